/*
 * Keeps named loggers in a process-wide map, each with handlers that write formatted records to
 * standard output and to an appended log file. get_logger finds or makes the entry, and on its
 * first use setup_logger attaches a console handler (INFO and up) and, when the folder and file
 * can be made, a file handler (everything). Logger::log filters by the logger's level, builds one
 * escaped line plus any trace lines, and passes it to each handler whose own level admits it.
 * Where both are held, the registry mutex is taken before a logger's mutex.
 */
#include "common/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <atomic>
#include <map>
#include <stdexcept>

#include "common/error_trace.h"
#include "common/owner_only.h"
#include "common/paths.h"
#include "common/time_text.h"

namespace torva {

namespace {

class ConsoleHandler : public LogHandler {
public:
    void write(const std::string& line) override {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
};

class FileHandler : public LogHandler {
public:
    explicit FileHandler(const std::filesystem::path& path) {
        // O_APPEND puts each write at the current end of the file, so several writers add records
        // rather than overwrite them; 0644 is further narrowed by the umask.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        // setup_logger catches this and falls back to the console alone.
        if (fd_ < 0) throw std::runtime_error("Cannot open log file " + path.string());
    }
    ~FileHandler() override {
        if (fd_ >= 0) ::close(fd_);
    }
    // One write per record, so lines of several loggers or program copies never interleave.
    void write(const std::string& line) override {
        // ::write may take fewer bytes than asked, so the loop resumes where it stopped; an error
        // or a zero-byte write returns and leaves the rest of that record unwritten.
        const char* p = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n <= 0) return;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }

private:
    int fd_ = -1;
};

// Read by setup_logger when it makes the log folder and file; set by set_owner_only_logs and
// cleared by reset_loggers.
std::atomic<bool> g_owner_only_logs{false};

std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::unique_ptr<Logger>>& registry() {
    static std::map<std::string, std::unique_ptr<Logger>> r;
    return r;
}

// The caller must hold registry_mutex. An unknown name gets a new Logger with no handlers, and map
// nodes never move, so the returned reference stays valid as entries are added.
Logger& logger_entry(const std::string& name) {
    auto& r = registry();
    auto it = r.find(name);
    if (it == r.end()) it = r.emplace(name, std::make_unique<Logger>(name)).first;
    return *it->second;
}

}  // namespace

const char* log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return "INFO";
        case LogLevel::Warning: return "WARNING";
        case LogLevel::Error: return "ERROR";
        case LogLevel::Critical: return "CRITICAL";
    }
    return "INFO";
}

// Cuts at the first '(' and keeps what follows the last ':', space, '*' or '&'. For example,
// 'std::vector<int> ns::f<int>(x)' loses '<int>' and ends as 'f'. A text without '(' comes back
// whole.
std::string function_name_of(std::string_view sig) {
    auto paren = sig.find('(');
    if (paren == std::string_view::npos) return std::string(sig);
    std::string_view head = sig.substr(0, paren);
    // Drop template arguments written right before the parameter list.
    if (!head.empty() && head.back() == '>') {
        // Counting '>' against '<' drops nested arguments such as f<std::pair<a, b>> as one block;
        // i ends on the matching '<'.
        int depth = 0;
        std::size_t i = head.size();
        while (i > 0) {
            --i;
            if (head[i] == '>') ++depth;
            else if (head[i] == '<' && --depth == 0) break;
        }
        head = head.substr(0, i);
    }
    auto cut = head.find_last_of(": *&");
    return std::string(cut == std::string_view::npos ? head : head.substr(cut + 1));
}

namespace {

// The line and paragraph separators and the bidi controls (Unicode's Bidi_Control: ALM, LRM,
// RLM, the embeddings and overrides U+202A..U+202E, the isolates U+2066..U+2069) when the UTF-8
// sequence at `i` is one of them, else 0.
char32_t hidden_format_character(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    if (byte(i) == 0xd8 && i + 1 < text.size() && byte(i + 1) == 0x9c) return 0x061c;
    if (byte(i) != 0xe2 || i + 2 >= text.size()) return 0;
    if (byte(i + 1) < 0x80 || byte(i + 1) > 0x81 || byte(i + 2) < 0x80 || byte(i + 2) > 0xbf) return 0;
    // The code point is rebuilt from the continuation bytes: E2 80 AE gives 0x2000 | (0x00 << 6) |
    // 0x2e = 0x202e.
    const char32_t c = 0x2000 | (static_cast<char32_t>(byte(i + 1) & 0x3f) << 6) | (byte(i + 2) & 0x3f);
    const bool hidden = c == 0x200e || c == 0x200f || c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e) ||
                        (c >= 0x2066 && c <= 0x2069);
    return hidden ? c : 0;
}

}  // namespace

std::string escape_log_text(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";  // so that a message's own "\n" never reads as an escaped line break
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // C1 controls (U+0080..U+009F), NEL among them.
            const auto c1 = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += hex[c1 >> 4];
            out += hex[c1 & 0xf];
        } else if (const char32_t hidden = hidden_format_character(text, i)) {
            // U+2028 and U+2029 start a new line in many viewers; the bidi controls reorder
            // what a viewer shows of the rest of the line.
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(hidden >> shift) & 0xf];
            // Skips the sequence's remaining bytes: one for the two-byte U+061C, two for the
            // three-byte E2 forms.
            i += hidden < 0x800 ? 1 : 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string format_log_line(const std::string& time_text, LogLevel level, const std::string& logger,
                            std::string_view function, unsigned line, std::string_view message) {
    // Pads the level to eight characters so the columns line up: 'INFO' becomes 'INFO    ', while
    // 'CRITICAL' stays as it is.
    std::string lvl = log_level_name(level);
    if (lvl.size() < 8) lvl.append(8 - lvl.size(), ' ');
    std::string out;
    out.reserve(time_text.size() + logger.size() + function.size() + message.size() + 32);
    out += time_text;
    out += " | ";
    out += lvl;
    out += " | ";
    out += escape_log_text(logger);
    out += ':';
    out += escape_log_text(function);
    out += ':';
    out += std::to_string(line);
    out += " | ";
    out += escape_log_text(message);
    return out;
}

bool Logger::has_handlers() const {
    std::lock_guard lock(mutex_);
    return !handlers_.empty();
}

void Logger::log(LogLevel level, std::string_view msg, const Loc& loc, const std::vector<std::string>* trace) {
    // The enum values (10..50) rise with severity; the test runs before the lock and any
    // formatting, so a filtered record costs one comparison.
    if (static_cast<int>(level) < static_cast<int>(level_)) return;
    std::lock_guard lock(mutex_);
    // A logger that was never set up, or one after reset_loggers, returns here before building the
    // line.
    if (handlers_.empty()) return;
    std::string line = format_log_line(format_local_time("%Y-%m-%d %H:%M:%S", std::time(nullptr)), level, name_,
                                       function_name_of(loc.function_name()), loc.line(), msg);
    // Each trace line is escaped on its own, so only the newlines added here split the record into
    // lines.
    if (trace)
        for (const auto& trace_line : *trace) {
            line.push_back('\n');
            line += escape_log_text(trace_line);
        }
    line.push_back('\n');
    // Each handler applies its own threshold: with the defaults, a DEBUG record on a logger set to
    // DEBUG reaches the file but not the console.
    for (auto& h : handlers_)
        if (static_cast<int>(level) >= static_cast<int>(h->level)) h->write(line);
}

void Logger::error(std::string_view msg, const std::exception& e, Loc loc) {
    const std::vector<std::string> trace = describe_exception_lines(e);
    log(LogLevel::Error, msg, loc, &trace);
}

void Logger::exception(std::string_view msg, Loc loc) {
    const std::vector<std::string> trace = describe_current_exception_lines();
    log(LogLevel::Error, msg, loc, &trace);
}

Logger& setup_logger(const std::string& name, LogLevel level, const std::optional<std::string>& log_file) {
    std::lock_guard reg(registry_mutex());
    Logger& logger = logger_entry(name);
    std::lock_guard lock(logger.mutex_);
    // Handlers already present mean the logger is set up, so the level and file given now are
    // ignored.
    if (!logger.handlers_.empty()) return logger;
    logger.level_ = level;
    auto console = std::make_unique<ConsoleHandler>();
    console->level = LogLevel::Info;
    std::filesystem::path dir = app_dir() / "logs";
    std::filesystem::path path = dir / log_file.value_or("torva.log");
    std::unique_ptr<FileHandler> file;
    try {
        // The parent must exist; these throw otherwise.
        if (g_owner_only_logs) {
            ensure_owner_only_directory(dir);
            ensure_owner_only_file(path);
        } else {
            std::filesystem::create_directory(dir);
        }
        file = std::make_unique<FileHandler>(path);
        file->level = LogLevel::Debug;
    } catch (const std::exception& e) {
        // A folder the user may not write, or a read-only or full disk: the program goes on
        // (and can say so in its boxes) with the records on the console only.
        const std::string note = "Cannot write the log file " + path.string() + " (" + e.what() +
                                 "): the records of '" + name + "' go to the console only\n";
        std::fwrite(note.data(), 1, note.size(), stderr);
    }
    logger.handlers_.push_back(std::move(console));
    if (file) logger.handlers_.push_back(std::move(file));
    return logger;
}

void set_owner_only_logs(bool owner_only) {
    g_owner_only_logs = owner_only;
    if (!owner_only) return;
    // A logger already writing keeps its file; the folder and its files lose others' rights now.
    const std::filesystem::path dir = app_dir() / "logs";
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return;
    ensure_owner_only_directory(dir);
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.is_regular_file(ec) && !entry.is_symlink(ec)) ensure_owner_only_file(entry.path());
}

Logger& get_logger(const std::string& name) {
    {
        std::lock_guard reg(registry_mutex());
        Logger& logger = logger_entry(name);
        if (logger.has_handlers()) return logger;
    }
    // The registry lock is released first because setup_logger takes it again; a setup done by
    // another thread in between is found there by its handlers.
    return setup_logger(name);
}

void reset_loggers() {
    std::lock_guard reg(registry_mutex());
    g_owner_only_logs = false;
    // Loggers stay alive (callers may hold references); only their handlers go.
    for (auto& [name, logger] : registry()) {
        // Clearing destroys the handlers, which closes each file descriptor; level_ goes back to a
        // new Logger's value.
        std::lock_guard lock(logger->mutex_);
        logger->handlers_.clear();
        logger->level_ = LogLevel::Debug;
    }
}

}  // namespace torva
