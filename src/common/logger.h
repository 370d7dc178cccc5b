#pragma once
// Named loggers writing each record to standard output (INFO and above) and to the
// shared log file logs/torva.log (appended, UTF-8) in one fixed line format:
//   2025-03-14 09:05:07 | WARNING  | torva:load_data:42 | message
// An error record's trace follows on lines of its own. Every part of a record (name, function,
// message, each trace line) goes through escape_log_text, so no text from outside can break a
// line and start a record of its own.
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace torva {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

const char* log_level_name(LogLevel level);

class LogHandler {
public:
    virtual ~LogHandler() = default;
    LogLevel level = LogLevel::Debug;
    virtual void write(const std::string& line) = 0;
};

class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    LogLevel level() const { return level_; }
    bool has_handlers() const;

    using Loc = std::source_location;
    void debug(std::string_view msg, Loc loc = Loc::current()) { log(LogLevel::Debug, msg, loc); }
    void info(std::string_view msg, Loc loc = Loc::current()) { log(LogLevel::Info, msg, loc); }
    void warning(std::string_view msg, Loc loc = Loc::current()) { log(LogLevel::Warning, msg, loc); }
    void error(std::string_view msg, Loc loc = Loc::current()) { log(LogLevel::Error, msg, loc); }
    void critical(std::string_view msg, Loc loc = Loc::current()) { log(LogLevel::Critical, msg, loc); }
    // An error record with the error's type, message and raising stack on the following lines.
    void error(std::string_view msg, const std::exception& e, Loc loc = Loc::current());
    // Inside a catch block: an error record carrying the exception being handled.
    void exception(std::string_view msg, Loc loc = Loc::current());

    // `trace`: the lines of an error's trace (describe_exception_lines), each written as a line
    // of its own after the record's line.
    void log(LogLevel level, std::string_view msg, const Loc& loc, const std::vector<std::string>* trace = nullptr);

private:
    friend Logger& setup_logger(const std::string&, LogLevel, const std::optional<std::string>&);
    friend void reset_loggers();
    std::string name_;
    LogLevel level_ = LogLevel::Debug;  // an unconfigured logger lets everything through to no handler
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<LogHandler>> handlers_;
};

// Configures the named logger once (console then file handler); later calls return it unchanged.
// When the log folder or file cannot be made (no rights, a read-only or full disk) the logger
// writes to the console only, and says so once on standard error.
Logger& setup_logger(const std::string& name = "torva", LogLevel level = LogLevel::Info,
                     const std::optional<std::string>& log_file = std::nullopt);
// From now on a logger set up creates logs/ and its file for the program's user alone (0700 and
// 0600); turned on, it also takes others' rights from logs/ and the files in it at once. Off by
// default: the log files are then created under the umask.
void set_owner_only_logs(bool owner_only);
// The named logger, configured with the defaults on first use. Units look their logger up
// where they log (a map look-up), e.g. `Logger& logger() { return get_logger("ui.bom_tab"); }`.
Logger& get_logger(const std::string& name = "torva");

// The bare function name out of a compiler's full signature ("void a::B::load_data(int)" -> "load_data").
std::string function_name_of(std::string_view signature);
// A message as one line of the log: line breaks, tabs and other control characters (C0, DEL,
// C1, U+2028/U+2029, the bidi controls) become escapes (a line break \n, ESC \x1b, NEL \u0085,
// RLO \u202e), so a text from outside can never start a record of its own or turn round what
// the rest of its line shows; a backslash is doubled (\\), so every escape reads back as what
// was logged.
std::string escape_log_text(std::string_view text);
// Formats one record as it appears on the console and in the file (without the final newline);
// the logger's name, the function and the message are escaped by escape_log_text.
std::string format_log_line(const std::string& time_text, LogLevel level, const std::string& logger,
                            std::string_view function, unsigned line, std::string_view message);

// Forgets every configured logger and closes their files, and sets the logs back to the umask's
// rights. Tests call it when they move the
// program's folder; the program itself never does.
void reset_loggers();

}  // namespace torva
