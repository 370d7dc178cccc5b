#pragma once
// What the units of the report scheduler share: its logger, the JSON files read and written
// whole (a faulty one copied aside before anything rewrites it), the readers of the settings'
// and records' values, and the local times of its texts.
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/logger.h"
#include "suite/services/file_lock.h"
#include "suite/store/field_types.h"
#include "suite/store/time_text.h"

namespace torva::suite::report_support {

inline Logger& logger() { return get_logger(); }

[[noreturn]] void bad(const std::string& what);

std::string error_text(const std::exception& e);

// A whole number of a file (a float without a fraction too); throws naming the key.
long long whole_number(const FieldMap& v, const char* key);
// The text of an e-mail setting ("" when missing or null); throws for another type.
std::string setting_text(const FieldMap& settings, const char* key);
// The e-mail settings of a fresh installation.
FieldMap default_email_settings();

std::string read_bytes(const std::filesystem::path& path);
// The file's bytes into `bytes`; false when there is no such file.
bool read_bytes_if_present(const std::filesystem::path& path, std::string& bytes);

// The settings name the mail account: the files are for the user alone, whatever the umask.
inline constexpr unsigned CONFIG_FILE_MODE = 0600;

// Writes the file whole and answers the bytes written.
std::string write_json_file(const std::filesystem::path& path, const FieldMap& value);

// A file that failed to load: the failure is logged as "{prefix}: {e}" and the file copied
// aside before any later write replaces it.
void log_load_failure(const std::string& prefix, const std::exception& e, const std::filesystem::path& file);

// A list file of records; a failed write is logged (the records in memory stay) and answers
// false. `raw` takes the bytes written.
template <class Record>
bool write_record_list(const char* path, const std::vector<Record>& records, const char* what, std::string& raw) {
    try {
        FieldMap list = FieldMap::array();
        for (const auto& r : records) list.push_back(r.to_json());
        raw = write_json_file(path, list);
        return true;
    } catch (const std::exception& e) {
        logger().error(std::string("Error saving ") + what + ": " + error_text(e), e);
        return false;
    }
}

// Every record of a list file, or an error for the first faulty one.
template <class Record>
std::vector<Record> records_of(const FieldMap& list, const char* what) {
    if (!list.is_array()) bad(std::string("the ") + what + " file holds no list");
    std::vector<Record> out;
    for (const auto& entry : list) out.push_back(Record::from_json(entry));
    return out;
}

// A local time written with a strftime pattern ("%Y-%m-%d", "%Y-W%U", "%Y%m%d_%H%M%S").
std::string format_time(const char* pattern, LocalDateTime t);

// The lock of a job, taken by the copy that makes it; none when its file cannot be made (a
// config folder that cannot be written): the report is made and sent all the same.
std::unique_ptr<FileLock> take_job_lock(const std::string& job_id);

}  // namespace torva::suite::report_support
