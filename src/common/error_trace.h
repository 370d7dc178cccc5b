#pragma once
// Errors that remember where they were raised, so a failure logged far from its cause
// still shows its call stack.
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace torva {

// The calling thread's current call stack, one frame per line (innermost first).
std::string capture_trace(int skip = 1);

// Base of the program's own error types: a message and the stack at construction.
class TracedError : public std::runtime_error {
public:
    explicit TracedError(const std::string& message);
    const std::string& trace() const noexcept { return trace_; }

private:
    std::string trace_;
};

// "TypeName: message", with the raising stack on the following lines when the error
// carries one. Used for the start-up failure on standard error.
std::string describe_exception(const std::exception& e);
// The same for the exception currently being handled (inside a catch block).
std::string describe_current_exception();
// The same as lines: "Traceback (most recent call first):", one line per frame, and last
// "TypeName: message" whole (the message as it stands, line breaks and all), for a log
// that writes each line as one escaped line of its own.
std::vector<std::string> describe_exception_lines(const std::exception& e);
std::vector<std::string> describe_current_exception_lines();
// The demangled dynamic type name of an exception.
std::string exception_type_name(const std::exception& e);

}  // namespace torva
