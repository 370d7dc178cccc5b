#include "suite/services/mime_message.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <random>

namespace torva::suite {

namespace {

constexpr const char* CRLF = "\r\n";
// RFC 5322 2.1.1: a line of a message should hold at most 78 characters and must hold at most
// 998 (without its CR LF); servers refuse longer ones ("500 Line too long").
constexpr std::size_t FOLD_AT = 78;
constexpr std::size_t LINE_LIMIT = 998;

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

// A header text as RFC 2047 encoded words of at most 75 characters each, folded onto
// continuation lines (CR LF and a blank) so that no line passes 76 characters; the first line
// already holds `used` characters ("Subject: "). A character is never split between two words.
std::string encoded_words(const std::string& s, std::size_t used) {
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

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Every line of `text` (lines ended by CR LF) holds at most `limit` characters.
bool lines_within(std::string_view text, std::size_t limit) {
    for (std::size_t from = 0; from <= text.size();) {
        std::size_t end = text.find(CRLF, from);
        if (end == std::string_view::npos) end = text.size();
        if (end - from > limit) return false;
        from = end + 2;
    }
    return true;
}

// The header "{name}: {value}" folded before blanks (RFC 5322 2.2.3) so that each line holds at
// most 78 characters wherever a blank allows it; a word longer than that keeps a line of its
// own. A continuation line starts with the blank it was folded before, so the value unfolds to
// what it was; the value's first word stays beside the name, and a line of blanks alone is
// never made.
std::string folded_header(const std::string& name, std::string_view value) {
    std::string out = name + ":";
    std::size_t line_start = 0;
    bool first_word = true;
    for (std::size_t i = 0; i < value.size();) {
        // The next piece: the blanks before a word, then the word.
        std::size_t end = i;
        while (end < value.size() && is_blank(value[end])) ++end;
        const bool has_word = end < value.size();
        while (end < value.size() && !is_blank(value[end])) ++end;
        std::string_view piece = value.substr(i, end - i);
        if (!first_word && has_word && is_blank(piece.front()) && out.size() - line_start + piece.size() > FOLD_AT) {
            out += CRLF;
            line_start = out.size();
        }
        if (first_word) {
            out += ' ';
            // The value's own leading blanks stay as they are, after the one that follows the colon.
        }
        out += piece;
        if (has_word) first_word = false;
        i = end;
    }
    if (first_word) out += ' ';  // an empty value
    return out;
}

// The Subject header: an ASCII subject folded at its blanks when every line then fits 78
// characters; otherwise (a word too long for a line, or a letter outside ASCII) the subject as
// encoded words, which may break anywhere between letters.
std::string subject_header(const std::string& subject) {
    if (is_ascii(subject)) {
        std::string line = folded_header("Subject", subject);
        if (lines_within(line, FOLD_AT)) return line;
    }
    return "Subject: " + encoded_words(subject, 9);
}

// Quoted-printable (RFC 2045 6.7) of a text whose lines end in CR LF: lines of at most 76
// characters (soft breaks "=" where a line is longer), "=" and bytes outside printable ASCII as
// =XX, and a blank that ends a line as =20 or =09 so that no transport strips it.
std::string quoted_printable(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    std::size_t column = 0;
    auto put = [&](std::string_view token) {
        if (column + token.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += token;
        column += token.size();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (text.substr(i, 2) == CRLF) {
            out += CRLF;
            column = 0;
            ++i;
            continue;
        }
        const bool line_ends = i + 1 == text.size() || text.substr(i + 1, 2) == CRLF;
        if ((c >= 33 && c <= 126 && c != '=') || (is_blank(static_cast<char>(c)) && !line_ends)) {
            put(text.substr(i, 1));
        } else {
            const char escaped[3] = {'=', hex[c >> 4], hex[c & 15]};
            put(std::string_view(escaped, 3));
        }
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

// The Content-Disposition header of an attachment. A name of ASCII token characters stands
// as it is (the header folded before it when the line grows long); another (letters outside
// ASCII, or a blank, "=", "(", "," and the other characters a parameter's token cannot hold) is
// given as an RFC 2231 parameter (filename*=utf-8''...), which mail readers decode, with an
// ASCII filename= after it for readers that know only that one (a reader that knows both takes
// the first, as Python's email does).
std::string disposition_header(const std::string& file_name) {
    const bool token = std::all_of(file_name.begin(), file_name.end(), [](char c) {
        return c > 0x20 && c < 0x7F && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
    });
    if (token && !file_name.empty())
        return folded_header("Content-Disposition", "attachment; filename= " + file_name);
    return "Content-Disposition: attachment; filename*=utf-8''" + percent_encoded(file_name) + ";\r\n filename=\"" +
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
    // RFC 5321 4.5.3.1.3: a path holds at most 256 characters, the angle brackets included.
    if (address.size() > MAX_ADDRESS_LENGTH)
        throw MimeError("The e-mail address '" + std::string(address.substr(0, 80)) + "...' is longer than " +
                        std::to_string(MAX_ADDRESS_LENGTH) + " characters");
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
    out += folded_header("To", to) + CRLF;
    out += subject_header(m.subject) + CRLF;
    out += "Date: " + date_header() + CRLF;
    out += CRLF;

    out += "--" + boundary + CRLF;
    const std::string body = crlf_lines(m.body);
    if (is_ascii(body) && lines_within(body, FOLD_AT)) {
        out += std::string("Content-Type: text/plain; charset=\"us-ascii\"") + CRLF;
        out += std::string("MIME-Version: 1.0") + CRLF;
        out += std::string("Content-Transfer-Encoding: 7bit") + CRLF + CRLF;
        out += body + CRLF;
    } else if (is_ascii(body)) {
        // Longer lines (a long report name) go out in lines a server takes.
        out += std::string("Content-Type: text/plain; charset=\"us-ascii\"") + CRLF;
        out += std::string("MIME-Version: 1.0") + CRLF;
        out += std::string("Content-Transfer-Encoding: quoted-printable") + CRLF + CRLF;
        out += quoted_printable(body) + CRLF;
    } else {
        out += std::string("Content-Type: text/plain; charset=\"utf-8\"") + CRLF;
        out += std::string("MIME-Version: 1.0") + CRLF;
        out += std::string("Content-Transfer-Encoding: base64") + CRLF + CRLF;
        out += base64_lines(body);
    }

    if (m.attachment) {
        out += "--" + boundary + CRLF;
        out += std::string("Content-Type: application/octet-stream") + CRLF;
        out += std::string("MIME-Version: 1.0") + CRLF;
        out += std::string("Content-Transfer-Encoding: base64") + CRLF;
        out += disposition_header(file_name) + CRLF + CRLF;
        out += base64_lines(m.attachment->content);
    }
    out += "--" + boundary + "--" + CRLF;
    // Folding and the encodings keep every line within the limit; a message that would still
    // pass it is never handed to a server.
    if (!lines_within(out, LINE_LIMIT))
        throw MimeError("The e-mail would hold a line longer than " + std::to_string(LINE_LIMIT) + " characters");
    return out;
}

}  // namespace torva::suite
