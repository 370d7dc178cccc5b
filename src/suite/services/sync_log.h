#pragma once
// Log helpers of the synchronisation: texts from other machines shown safely in the header,
// and logging inside a catch block that never raises again.
#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace torva::suite {

// Names from other machines may carry control characters; the header shows them escaped
// ("\x0a"). Log lines need no such step: the logger escapes every message itself.
std::string printable(std::string_view text);
// Logs the message with the error's trace at error level; never throws (the logger may fail
// to open its file).
void log_sync_error(const std::string& message, const std::exception& e,
                    std::source_location loc = std::source_location::current()) noexcept;

// What the system said of a failed call ("No space left on device"), else the error's text.
std::string failure_text(const std::exception& e);

}  // namespace torva::suite
