#include "common/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "plant/store/constants.h"
#include "common/error_trace.h"
#include "common/paths.h"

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
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd_ < 0) throw std::runtime_error("Cannot open log file " + path.string());
    }
    ~FileHandler() override {
        if (fd_ >= 0) ::close(fd_);
    }
    // One write per record, so lines of several loggers or program copies never interleave.
    void write(const std::string& line) override {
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

std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::unique_ptr<Logger>>& registry() {
    static std::map<std::string, std::unique_ptr<Logger>> r;
    return r;
}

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

std::string function_name_of(std::string_view sig) {
    auto paren = sig.find('(');
    if (paren == std::string_view::npos) return std::string(sig);
    std::string_view head = sig.substr(0, paren);
    // Drop template arguments written right before the parameter list.
    if (!head.empty() && head.back() == '>') {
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

std::string format_log_line(const std::string& time_text, LogLevel level, const std::string& logger,
                            std::string_view function, unsigned line, std::string_view message) {
    std::string lvl = log_level_name(level);
    if (lvl.size() < 8) lvl.append(8 - lvl.size(), ' ');
    std::string out;
    out.reserve(time_text.size() + logger.size() + function.size() + message.size() + 32);
    out += time_text;
    out += " | ";
    out += lvl;
    out += " | ";
    out += logger;
    out += ':';
    out += function;
    out += ':';
    out += std::to_string(line);
    out += " | ";
    out += message;
    return out;
}

bool Logger::has_handlers() const {
    std::lock_guard lock(mutex_);
    return !handlers_.empty();
}

void Logger::log(LogLevel level, std::string_view msg, const Loc& loc, const std::string* trace) {
    if (static_cast<int>(level) < static_cast<int>(level_)) return;
    std::lock_guard lock(mutex_);
    if (handlers_.empty()) return;
    std::string line = format_log_line(format_local_time("%Y-%m-%d %H:%M:%S", std::time(nullptr)), level, name_,
                                       function_name_of(loc.function_name()), loc.line(), msg);
    if (trace && !trace->empty()) {
        line.push_back('\n');
        line += *trace;
    }
    line.push_back('\n');
    for (auto& h : handlers_)
        if (static_cast<int>(level) >= static_cast<int>(h->level)) h->write(line);
}

void Logger::error(std::string_view msg, const std::exception& e, Loc loc) {
    std::string trace = describe_exception(e);
    log(LogLevel::Error, msg, loc, &trace);
}

void Logger::exception(std::string_view msg, Loc loc) {
    std::string trace = describe_current_exception();
    log(LogLevel::Error, msg, loc, &trace);
}

Logger& setup_logger(const std::string& name, LogLevel level, const std::optional<std::string>& log_file) {
    std::lock_guard reg(registry_mutex());
    Logger& logger = logger_entry(name);
    std::lock_guard lock(logger.mutex_);
    if (!logger.handlers_.empty()) return logger;
    logger.level_ = level;
    auto console = std::make_unique<ConsoleHandler>();
    console->level = LogLevel::Info;
    std::filesystem::path dir = app_dir() / "logs";
    std::filesystem::create_directory(dir);  // the parent must exist; throws otherwise
    auto file = std::make_unique<FileHandler>(dir / log_file.value_or("torva.log"));
    file->level = LogLevel::Debug;
    logger.handlers_.push_back(std::move(console));
    logger.handlers_.push_back(std::move(file));
    return logger;
}

Logger& get_logger(const std::string& name) {
    {
        std::lock_guard reg(registry_mutex());
        Logger& logger = logger_entry(name);
        if (logger.has_handlers()) return logger;
    }
    return setup_logger(name);
}

void reset_loggers() {
    std::lock_guard reg(registry_mutex());
    // Loggers stay alive (callers may hold references); only their handlers go.
    for (auto& [name, logger] : registry()) {
        std::lock_guard lock(logger->mutex_);
        logger->handlers_.clear();
        logger->level_ = LogLevel::Debug;
    }
}

}  // namespace torva
