/*
 * Escapes control characters for display, logs a caught error so that the logger cannot throw out
 * of it, and prefers the system's message for system errors.
 */
#include "suite/services/sync_log.h"

#include <cstdio>
#include <system_error>

#include "common/logger.h"

namespace torva::suite {

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // Bytes below 0x20, and 0x7f, become four characters: a newline gives \x0a. Bytes from
        // 0x80 pass unchanged, so UTF-8 stays intact.
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void log_sync_error(const std::string& message, const std::exception& e, std::source_location loc) noexcept {
    try {
        get_logger().error(message, e, loc);
    } catch (...) {
    }
}

std::string failure_text(const std::exception& e) {
    if (const auto* sys = dynamic_cast<const std::system_error*>(&e)) return sys->code().message();
    return e.what();
}

}  // namespace torva::suite
