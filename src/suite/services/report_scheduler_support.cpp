/*
 * Shared helpers of the scheduler's units: a thrower of std::invalid_argument, readers that check
 * a setting's type, whole-file reads, whole JSON writes that return the bytes written, strftime
 * formatting of a local time, and the logging of a file that failed to load.
 */
#include "suite/services/report_scheduler_support.h"

#include <ctime>
#include <fstream>
#include <sstream>

#include "suite/services/atomic_file.h"

namespace torva::suite::report_support {

namespace fs = std::filesystem;
using namespace std::chrono;

void bad(const std::string& what) { throw std::invalid_argument(what); }

std::string error_text(const std::exception& e) { return e.what(); }

long long whole_number(const FieldMap& v, const char* key) {
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        // A float counts only if it survives a round trip through long long: 3.0 gives 3, while
        // 3.5 falls through to the error.
        if (d == static_cast<double>(static_cast<long long>(d))) return static_cast<long long>(d);
    }
    // bad never returns, so no value follows.
    bad(std::string("The key '") + key + "' must hold a whole number");
}

std::string setting_text(const FieldMap& settings, const char* key) {
    auto it = settings.find(key);
    if (it == settings.end() || it->is_null()) return "";
    if (!it->is_string()) bad(std::string("The e-mail setting '") + key + "' is not a text");
    return it->get<std::string>();
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open " + path.string());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool read_bytes_if_present(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    // Any file that cannot be opened answers false, and `bytes` is left as it was.
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
    return true;
}

std::string write_json_file(const fs::path& path, const FieldMap& value) {
    // Indent 2 with non-ASCII escaped; callers keep the returned bytes as their raw text, so a
    // later change by another copy can be told apart.
    std::string bytes = value.dump(2, ' ', true);
    write_file_atomically(path, bytes, CONFIG_FILE_MODE);
    return bytes;
}

namespace {

// Fills the tm fields from the calendar parts, with no time-zone conversion; tm_wday counts from
// Sunday = 0 and tm_yday from 1 January (1 March 2024 gives 60), so %U can be worked out.
std::tm tm_of(LocalDateTime t) {
    auto day = floor<std::chrono::days>(t);
    year_month_day ymd{day};
    hh_mm_ss<microseconds> hms{t - day};
    std::tm tm{};
    tm.tm_year = static_cast<int>(ymd.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    tm.tm_hour = static_cast<int>(hms.hours().count());
    tm.tm_min = static_cast<int>(hms.minutes().count());
    tm.tm_sec = static_cast<int>(hms.seconds().count());
    tm.tm_wday = static_cast<int>(weekday{day}.c_encoding());
    tm.tm_yday = static_cast<int>((day - local_days{ymd.year() / January / 1}).count());
    return tm;
}

}  // namespace

std::string format_time(const char* pattern, LocalDateTime t) {
    std::tm tm = tm_of(t);
    char buf[64];
    // strftime answers 0 when the text exceeds 64 bytes, and the result is then empty.
    std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

void log_load_failure(const std::string& prefix, const std::exception& e, const fs::path& file) {
    logger().error(prefix + ": " + error_text(e), e);
    // The copy has its own try, so a failed copy is logged and never escapes a load.
    try {
        logger().warning("The unreadable file " + file.string() + " is kept as " + copy_aside_as_corrupt(file).string());
    } catch (const std::exception& copy_error) {
        logger().error(prefix + ": " + error_text(copy_error), copy_error);
    }
}

}  // namespace torva::suite::report_support
