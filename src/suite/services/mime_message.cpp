#include "suite/services/mime_message.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <random>

namespace torva::suite {

namespace {

constexpr const char* CRLF = "\r\n";

bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

void check_header_value(std::string_view value, const char* header) {
    if (value.find_first_of("\r\n") != std::string_view::npos)
        throw MimeError(std::string("The e-mail header ") + header + " holds a line break");
}

std::string base64(std::string_view bytes) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        out += abc[v & 63];
    }
    if (i + 1 == bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// A non-ASCII header text as RFC 2047 encoded words of at most 75 characters each, folded
// onto continuation lines (CR LF and a blank) so that no line passes 76 characters; the first
// line already holds `used` characters ("Subject: "). A character is never split between two
// words. An ASCII text stays as it is.
std::string header_text(const std::string& s, std::size_t used) {
    if (is_ascii(s)) return s;
    // Bytes in a word of at most `room` characters: "=?utf-8?b?" and "?=" take 12, and every
    // 3 bytes take 4 of Base64.
    auto bytes_for = [](std::size_t room) { return room > 12 + 4 ? (room - 12) / 4 * 3 : std::size_t{3}; };
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t max_bytes = bytes_for(out.empty() ? std::min<std::size_t>(75, 76 - std::min<std::size_t>(used, 60)) : 75);
        std::size_t end = i;
        while (end < s.size()) {
            std::size_t n = std::min(utf8_length(static_cast<unsigned char>(s[end])), s.size() - end);
            if (end + n - i > max_bytes && end > i) break;
            end += n;
        }
        if (!out.empty()) out += "\r\n ";
        out += "=?utf-8?b?" + base64(std::string_view(s).substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

// RFC 2231 / 5987 value: UTF-8 with every byte outside the unreserved set %-encoded.
std::string percent_encoded(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// An ASCII stand-in for a file name: every non-ASCII character, quote, backslash or control
// character becomes "_".
std::string ascii_file_name(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            out += '_';
            i += std::min(utf8_length(c), s.size() - i);
            continue;
        }
        out += (c < 0x20 || c == 0x7F || c == '"' || c == '\\') ? '_' : static_cast<char>(c);
        ++i;
    }
    return out;
}

// The Content-Disposition value of an attachment. An ASCII name stands as it is; another
// is given as an RFC 2231 parameter (filename*=utf-8''...), which mail readers decode, with
// an ASCII filename= after it for readers that know only that one (a reader that knows both
// takes the first, as Python's email does).
std::string disposition_for(const std::string& file_name) {
    if (is_ascii(file_name) && file_name.find_first_of("\"\\;") == std::string::npos)
        return "attachment; filename= " + file_name;
    return "attachment; filename*=utf-8''" + percent_encoded(file_name) + ";\r\n filename=\"" +
           ascii_file_name(file_name) + "\"";
}

std::string crlf_lines(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c == '\n' || c == '\r') {
            out += CRLF;
        } else {
            out += c;
        }
    }
    return out;
}

std::string random_boundary() {
    std::random_device rd;
    std::uniform_int_distribution<unsigned long long> digits(0, 9'999'999'999'999'999'999ull);
    std::string n = std::to_string(digits(rd));
    return "===============" + std::string(19 - n.size(), '0') + n + "==";
}

std::string date_header() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    // RFC 5322 names days and months in English whatever the locale.
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    long off = tm.tm_gmtoff / 60;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 60, off % 60);
    return buf;
}

}  // namespace

void check_mail_address(std::string_view address) {
    if (address.empty()) throw MimeError("An e-mail address is empty");
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7F || c == ',' || c == '<' || c == '>')
            throw MimeError("The e-mail address '" + std::string(address.size() > 80 ? address.substr(0, 80) : address) +
                            "' holds a blank, a comma, an angle bracket or a control character");
}

std::string base64_lines(std::string_view bytes) {
    std::string all = base64(bytes);
    std::string out;
    out.reserve(all.size() + all.size() / 76 * 2 + 2);
    for (std::size_t i = 0; i < all.size(); i += 76) {
        out.append(all, i, 76);
        out += CRLF;
    }
    return out;
}

void check_mail_headers(const MailMessage& m) {
    check_header_value(m.from, "From");
    check_header_value(m.subject, "Subject");
    if (m.from.empty()) throw MimeError("The sender address (From Email) is empty");
    check_mail_address(m.from);
    if (m.to.empty()) throw MimeError("The e-mail has no recipient");
    for (const auto& address : m.to) {
        check_header_value(address, "To");
        check_mail_address(address);
    }
    if (m.attachment) check_header_value(m.attachment->file_name, "Content-Disposition");
}

std::string build_mime_message(const MailMessage& m, std::string boundary) {
    check_mail_headers(m);
    std::string to;
    for (const auto& address : m.to) {
        if (!to.empty()) to += ", ";
        to += address;
    }
    const std::string file_name = m.attachment ? m.attachment->file_name : std::string();
    if (boundary.empty()) boundary = random_boundary();

    std::string out;
    out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"" + CRLF;
    out += std::string("MIME-Version: 1.0") + CRLF;
    out += "From: " + m.from + CRLF;
    out += "To: " + to + CRLF;
    out += "Subject: " + header_text(m.subject, 9) + CRLF;
    out += "Date: " + date_header() + CRLF;
    out += CRLF;

    out += "--" + boundary + CRLF;
    if (is_ascii(m.body)) {
        out += std::string("Content-Type: text/plain; charset=\"us-ascii\"") + CRLF;
        out += std::string("MIME-Version: 1.0") + CRLF;
        out += std::string("Content-Transfer-Encoding: 7bit") + CRLF + CRLF;
        out += crlf_lines(m.body) + CRLF;
    } else {
        out += std::string("Content-Type: text/plain; charset=\"utf-8\"") + CRLF;
        out += std::string("MIME-Version: 1.0") + CRLF;
        out += std::string("Content-Transfer-Encoding: base64") + CRLF + CRLF;
        out += base64_lines(crlf_lines(m.body));
    }

    if (m.attachment) {
        out += "--" + boundary + CRLF;
        out += std::string("Content-Type: application/octet-stream") + CRLF;
        out += std::string("MIME-Version: 1.0") + CRLF;
        out += std::string("Content-Transfer-Encoding: base64") + CRLF;
        out += "Content-Disposition: " + disposition_for(file_name) + CRLF + CRLF;
        out += base64_lines(m.attachment->content);
    }
    out += "--" + boundary + "--" + CRLF;
    return out;
}

}  // namespace torva::suite
