/*
 * Turns doubles and integers into text with ',' between thousands and '.' as the point, built on
 * std::to_chars. format_fixed gets its digits from fixed_digits, which rounds small values on a
 * quick scaled-integer path and hands anything near a tie or too large to to_chars' exact fixed
 * conversion; format_fixed then adds the sign and the commas. fixed_value reads that text back.
 */
#include "common/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace torva {

namespace {
// For example, '1234567' has a lead group of 7 % 3 = 1 digit, giving '1,234,567'; six digits give
// a lead of 3, giving '123,456'.
std::string group(const std::string& digits) {
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    std::size_t lead = digits.size() % 3;
    if (lead == 0) lead = 3;
    out.append(digits, 0, lead);
    for (std::size_t i = lead; i < digits.size(); i += 3) {
        out.push_back(',');
        out.append(digits, i, 3);
    }
    return out;
}

// The digits of `magnitude` (not negative, finite) with `decimals` places, rounded on the exact
// stored double with exact ties to the even digit, written from `buf` on ("1234.50"); the end
// of the digits, or none when they do not fit.
char* fixed_digits(double magnitude, int decimals, char* buf, char* buf_end) {
    constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
    constexpr int kQuickDecimals = 6;
    // Below this the scaled product is within 2^-53 * 1e12 (about 1e-4) of the exact value.
    constexpr double kQuickLimit = 1e12;
    constexpr double kTieMargin = 1e-3;
    if (decimals <= kQuickDecimals && buf_end - buf > 32) {
        const double scaled = magnitude * kPow10[decimals];
        if (scaled < kQuickLimit) {
            const double below = std::floor(scaled);
            const double fraction = scaled - below;
            // Away from a half the nearer whole number is the exactly rounded one; a value at or
            // near a tie takes the exact conversion below.
            if (std::fabs(fraction - 0.5) > kTieMargin) {
                // For example, 1.237 at two decimals scales to about 123.7 with fraction 0.7, so
                // units is 124.
                const auto units = static_cast<unsigned long long>(below) + (fraction > 0.5 ? 1U : 0U);
                char raw[24];
                const char* raw_end = std::to_chars(raw, raw + sizeof raw, units).ptr;
                // At least one digit before the point: 5 at two places is "0.05".
                char* out = buf;
                // Writes units with leading zeros until there is at least one digit before the
                // point.
                for (auto pad = decimals + 1 - (raw_end - raw); pad > 0; --pad) *out++ = '0';
                out = std::copy(static_cast<const char*>(raw), raw_end, out);
                if (decimals > 0) {
                    // Shifts the last `decimals` digits one place right to open a slot for the
                    // point: '124' becomes '1.24'.
                    std::copy_backward(out - decimals, out, out + 1);
                    *(out - decimals) = '.';
                    ++out;
                }
                return out;
            }
        }
    }
    // to_chars with a precision rounds the exact binary value and reports an error when the buffer
    // is too small.
    const auto res = std::to_chars(buf, buf_end, magnitude, std::chars_format::fixed, decimals);
    return res.ec == std::errc() ? res.ptr : nullptr;
}

}  // namespace

std::string format_fixed(double value, int decimals, bool group_thousands) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (decimals < 0) decimals = 0;
    char buf[400];
    char* end = fixed_digits(std::fabs(value), decimals, buf, buf + sizeof buf);
    if (!end) return "0";
    const char* begin = buf;
    const char* dot = std::find(begin, static_cast<const char*>(end), '.');
    // Rounding can leave only zeros: -0.001 at two decimals gives '0.00', shown without a minus.
    const bool all_zero = std::all_of(begin, static_cast<const char*>(end), [](char c) { return c == '0' || c == '.'; });
    const bool minus = value < 0 && !all_zero;
    const auto int_len = static_cast<std::size_t>(dot - begin);
    // For example, seven integer digits need (7 - 1) / 3 = 2 commas, as in '1,234,567.89'.
    const std::size_t commas = group_thousands && int_len > 3 ? (int_len - 1) / 3 : 0;
    std::string out;
    out.reserve(static_cast<std::size_t>(end - buf) + commas + (minus ? 1 : 0));
    if (minus) out.push_back('-');
    if (commas > 0) {
        std::size_t lead = int_len % 3;
        if (lead == 0) lead = 3;
        out.append(buf, lead);
        for (std::size_t i = lead; i < int_len; i += 3) {
            out.push_back(',');
            out.append(buf + i, 3);
        }
    } else {
        out.append(begin, dot);
    }
    out.append(dot, static_cast<const char*>(end));
    return out;
}

double fixed_value(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    const std::string text = format_fixed(value, decimals);
    double shown = 0.0;
    // The text has no commas, since grouping is off by default, and no 'nan' or 'inf', which
    // returned above.
    std::from_chars(text.data(), text.data() + text.size(), shown);
    return shown;
}

std::string format_grouped(long long value) {
    unsigned long long mag = static_cast<unsigned long long>(value);
    // Unsigned negation also covers the most negative long long, whose magnitude does not fit in a
    // signed value.
    if (value < 0) mag = 0ULL - mag;
    std::string digits = std::to_string(mag);
    return (value < 0 ? "-" : "") + group(digits);
}

std::string format_plain(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buf[64];
    // Scientific form without a precision is the shortest text that reads back to the same double;
    // its digits and exponent are split apart below.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string s(buf, res.ptr);  // e.g. "-1.2345e+03"
    bool neg = s[0] == '-';
    if (neg) s.erase(0, 1);
    auto e = s.find('e');
    int exp = std::atoi(s.c_str() + e + 1);
    std::string digits;
    for (std::size_t i = 0; i < e; ++i)
        if (s[i] != '.') digits.push_back(s[i]);
    std::string out;
    // For example, 1234.5 is '1.2345e+03', giving digits '12345' and exp 3, so four integer digits
    // give '1234.5'. 5 is padded to '5.0', while 1e-05 has exp -5 and keeps the exponent form.
    if (exp < -4 || exp >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char eb[8];
        auto er = std::to_chars(eb, eb + sizeof eb, std::abs(exp));
        std::string es(eb, er.ptr);
        if (es.size() < 2) es = "0" + es;
        out += std::string("e") + (exp < 0 ? "-" : "+") + es;
    } else if (exp < 0) {
        // For example, 0.00012 has exp -4, so three zeros follow '0.' to give '0.00012'.
        out = "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    } else {
        std::size_t int_len = static_cast<std::size_t>(exp) + 1;
        if (digits.size() <= int_len) {
            out = digits + std::string(int_len - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, int_len) + "." + digits.substr(int_len);
        }
    }
    return neg ? "-" + out : out;
}

}  // namespace torva
