/*
 * Reports a failed start on the console, in the caller's log and in an error box, flushing each
 * stream before the next step so the text is out even if a later step fails. An empty log function
 * is skipped.
 */
#include "widgets/startup_failure.h"

#include <cstdio>

#include "common/error_trace.h"
#include "widgets/ui_helpers.h"

namespace torva {

void print_line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void report_startup_failure(const std::string& message, const std::exception& failure,
                            const std::function<void()>& log, const QString& title, const QString& text) {
    print_line("Error: " + message);
    const std::string trace = describe_exception(failure);
    std::fprintf(stderr, "%s\n", trace.c_str());
    std::fflush(stderr);
    try {
        if (log) log();
    } catch (...) {
        // The console and the box still tell the user.
    }
    show_error_message(nullptr, title, text);
}

}  // namespace torva
