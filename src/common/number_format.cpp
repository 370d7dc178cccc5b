#include "common/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace torva {

namespace {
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
}  // namespace

std::string format_fixed(double value, int decimals, bool group_thousands) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (decimals < 0) decimals = 0;
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, decimals);
    if (res.ec != std::errc()) return "0";
    std::string body(buf, res.ptr);
    bool all_zero = body.find_first_not_of("0.") == std::string::npos;
    std::string int_part = body, frac;
    if (auto dot = body.find('.'); dot != std::string::npos) {
        int_part = body.substr(0, dot);
        frac = body.substr(dot);
    }
    std::string out = (value < 0 && !all_zero) ? "-" : "";
    out += group_thousands ? group(int_part) : int_part;
    out += frac;
    return out;
}

std::string format_grouped(long long value) {
    unsigned long long mag = static_cast<unsigned long long>(value);
    if (value < 0) mag = 0ULL - mag;
    std::string digits = std::to_string(mag);
    return (value < 0 ? "-" : "") + group(digits);
}

std::string format_plain(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buf[64];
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
    if (exp < -4 || exp >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char eb[8];
        auto er = std::to_chars(eb, eb + sizeof eb, std::abs(exp));
        std::string es(eb, er.ptr);
        if (es.size() < 2) es = "0" + es;
        out += std::string("e") + (exp < 0 ? "-" : "+") + es;
    } else if (exp < 0) {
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
