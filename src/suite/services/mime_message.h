#pragma once
// A small MIME builder for the report e-mails: a multipart/mixed message with a plain-text
// part and one file attached in Base64. Lines end in CR LF and hold at most 78 characters
// wherever a header can be folded or a text encoded, never more than 998 (servers refuse
// longer lines). Header values are checked before anything is built: a CR or LF in any of
// them, an empty sender, or an address holding a blank, a comma or an angle bracket, or longer
// than 254 characters, is refused with MimeError.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_trace.h"

namespace torva::suite {

class MimeError : public TracedError {
public:
    using TracedError::TracedError;
};

struct MailAttachment {
    std::string file_name;  // without its folder
    std::string content;    // the file's bytes
};

struct MailMessage {
    std::string from;             // required
    std::vector<std::string> to;  // at least one
    std::string subject;
    std::string body;             // plain text with "\n" line breaks
    std::optional<MailAttachment> attachment;
};

inline constexpr std::size_t MAX_ADDRESS_LENGTH = 254;

// Throws MimeError for an address that cannot stand in a header or an SMTP envelope as it is
// (empty, longer than MAX_ADDRESS_LENGTH, or holding a blank, ",", "<", ">", a control
// character).
void check_mail_address(std::string_view address);

// Checks the headers of the message as build_mime_message would; throws MimeError.
void check_mail_headers(const MailMessage& message);

// The whole message, headers first: From, To (joined by ", "), Subject, Date, MIME-Version,
// Content-Type with the boundary. `boundary` empty: a random one. Headers are folded before
// blanks at 78 characters (To between addresses). A subject that cannot be folded so (a word
// too long for a line) or that is not ASCII is encoded as RFC 2047 words of at most 75
// characters on folded lines; an ASCII body with a line over 78 characters goes out
// quoted-printable, a non-ASCII body as UTF-8 in Base64, a non-ASCII attachment name as an
// RFC 2231 parameter beside an ASCII one. Throws MimeError when a line would still pass 998
// characters.
std::string build_mime_message(const MailMessage& message, std::string boundary = "");

// Base64 of the bytes in lines of at most 76 characters, each ended by CR LF.
std::string base64_lines(std::string_view bytes);

}  // namespace torva::suite
