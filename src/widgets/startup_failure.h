#pragma once
// How both programs tell that they cannot start. A program started from a desktop launcher has
// no console, so the failure shows in a box as well as on the console.
#include <QString>

#include <exception>
#include <functional>
#include <string>

namespace torva {

// Writes one line on standard output and flushes it.
void print_line(const std::string& text);

// "Error: {message}" on standard output and the failure's trace on standard error, then `log`
// (the caller's log record; a failure of the log itself is swallowed: the log may be what
// failed), then the modal error box with `title` and `text` (through the dialog seam).
void report_startup_failure(const std::string& message, const std::exception& failure,
                            const std::function<void()>& log, const QString& title, const QString& text);

}  // namespace torva
