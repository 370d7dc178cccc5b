#include "suite/services/report_scheduler.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/logger.h"
#include "common/owner_only.h"
#include "suite/services/atomic_file.h"
#include "suite/services/export_service.h"
#include "suite/services/mime_message.h"
#include "suite/services/smtp_client.h"
#include "suite/store/data_service.h"

#include <openssl/evp.h>

namespace torva::suite {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

Logger& logger() { return get_logger(); }

// ---------------------------------------------------------------- enumerations

struct FrequencyName {
    ReportFrequency value;
    const char* text;
};
constexpr FrequencyName FREQUENCIES[] = {{ReportFrequency::DAILY, "daily"},
                                         {ReportFrequency::WEEKLY, "weekly"},
                                         {ReportFrequency::MONTHLY, "monthly"},
                                         {ReportFrequency::CUSTOM, "custom"}};
struct FormatName {
    ReportFormat value;
    const char* text;
};
constexpr FormatName FORMATS[] = {{ReportFormat::EXCEL, "excel"}, {ReportFormat::PDF, "pdf"}, {ReportFormat::CSV, "csv"}};

// ---------------------------------------------------------------- JSON fields

[[noreturn]] void bad(const std::string& what) { throw std::invalid_argument(what); }

const FieldMap& required(const FieldMap& entry, const char* key, const char* record) {
    auto it = entry.find(key);
    if (it == entry.end()) bad(std::string("A report ") + record + " lacks the key '" + key + "'");
    return *it;
}

std::string text_of(const FieldMap& v, const char* key) {
    if (!v.is_string()) bad(std::string("The key '") + key + "' must hold a text");
    return v.get<std::string>();
}

std::optional<std::string> optional_text(const FieldMap& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return std::nullopt;
    return text_of(*it, key);
}

std::vector<std::string> texts_of(const FieldMap& v, const char* key) {
    if (!v.is_array()) bad(std::string("The key '") + key + "' must hold a list of texts");
    std::vector<std::string> out;
    for (const auto& item : v) out.push_back(text_of(item, key));
    return out;
}

long long whole_number(const FieldMap& v, const char* key) {
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (d == static_cast<double>(static_cast<long long>(d))) return static_cast<long long>(d);
    }
    bad(std::string("The key '") + key + "' must hold a whole number");
}

void only_keys(const FieldMap& entry, std::initializer_list<const char*> keys, const char* record) {
    if (!entry.is_object()) bad(std::string("A report ") + record + " is not an object");
    for (auto it = entry.begin(); it != entry.end(); ++it)
        if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return it.key() == k; }))
            bad(std::string("A report ") + record + " holds the unknown key '" + it.key() + "'");
}

FieldMap text_or_null(const std::optional<std::string>& v) { return v ? FieldMap(*v) : FieldMap(); }

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open " + path.string());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The file's bytes into `bytes`; false when there is no such file.
bool read_bytes_if_present(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
    return true;
}

// The settings name the mail account: the files are for the user alone, whatever the umask.
constexpr unsigned CONFIG_FILE_MODE = 0600;

// Writes the file whole and answers the bytes written.
std::string write_json_file(const fs::path& path, const FieldMap& value) {
    std::string bytes = value.dump(2, ' ', true);
    write_file_atomically(path, bytes, CONFIG_FILE_MODE);
    return bytes;
}

// ---------------------------------------------------------------- times

// The interval of a frequency; CUSTOM counts its days (kept within a few centuries).
microseconds interval_of(const ReportTemplate& t) {
    switch (t.frequency) {
        case ReportFrequency::DAILY: return days(1);
        case ReportFrequency::WEEKLY: return days(7);
        case ReportFrequency::MONTHLY: return days(30);
        case ReportFrequency::CUSTOM: return days(std::clamp(t.frequency_value, -100000LL, 100000LL));
    }
    return days(1);
}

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

std::string format_time(const char* pattern, LocalDateTime t) {
    std::tm tm = tm_of(t);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

std::string error_text(const std::exception& e) { return e.what(); }

// A file that failed to load: the failure is logged as "{prefix}: {e}" and the file copied
// aside before any later write replaces it.
void log_load_failure(const std::string& prefix, const std::exception& e, const fs::path& file) {
    logger().error(prefix + ": " + error_text(e), e);
    try {
        logger().warning("The unreadable file " + file.string() + " is kept as " + copy_aside_as_corrupt(file).string());
    } catch (const std::exception& copy_error) {
        logger().error(prefix + ": " + error_text(copy_error), copy_error);
    }
}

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

// ---------------------------------------------------------------- defaults

// The settings file's mark that the password lives in the installation's own keyring item
// (files written before the items were split lack it).
constexpr const char* PASSWORD_ITEM_KEY = "password_item";
constexpr const char* PASSWORD_ITEM_OWN = "installation";

FieldMap default_email_settings() {
    return FieldMap{{"smtp_server", DEFAULT_SMTP_SERVER}, {"smtp_port", DEFAULT_SMTP_PORT}, {"username", ""},
                    {"password", ""},                     {"from_email", ""},               {"use_tls", true},
                    {"ca_file", ""}};
}

std::string setting_text(const FieldMap& settings, const char* key) {
    auto it = settings.find(key);
    if (it == settings.end() || it->is_null()) return "";
    if (!it->is_string()) bad(std::string("The e-mail setting '") + key + "' is not a text");
    return it->get<std::string>();
}

}  // namespace

// ---------------------------------------------------------------- the password's keyring items

std::unique_ptr<CredentialStore> make_smtp_password_store(const fs::path& config_folder, milliseconds limit) {
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(fs::absolute(config_folder), ec);
    if (ec) folder = fs::absolute(config_folder).lexically_normal();
    std::shared_ptr<CredentialStore> item = make_keyring_store(
        SMTP_PASSWORD_KEY, "Torvanel report e-mail password (" + folder.string() + ")", folder.string());
    return std::make_unique<BoundedCredentialStore>(std::move(item), limit);
}

std::unique_ptr<CredentialStore> make_shared_smtp_password_store(milliseconds limit) {
    std::shared_ptr<CredentialStore> item = make_keyring_store(SHARED_SMTP_PASSWORD_KEY, "Torvanel report e-mail password");
    return std::make_unique<BoundedCredentialStore>(std::move(item), limit);
}

// ---------------------------------------------------------------- the files of a running job

JobRunFiles job_run_files(const std::string& job_id) {
    // A digest: a job id comes from the files and may hold any character.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(job_id.data(), job_id.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("Cannot make the key of report job " + job_id);
    static const char* hex = "0123456789abcdef";
    std::string key;
    for (unsigned int i = 0; i < std::min(size, 16u); ++i) {
        key += hex[digest[i] >> 4];
        key += hex[digest[i] & 15];
    }
    const fs::path folder = REPORT_RUNS_FOLDER;
    return {folder / (key + ".lock"), folder / (key + ".json")};
}

namespace {

// The folder of the jobs' lock files, for the user alone as config/ is.
void make_runs_folder() {
    create_folder(REPORT_RUNS_FOLDER);
    ensure_owner_only_directory(REPORT_RUNS_FOLDER);
}

// The lock of a job, taken by the copy that makes it; none when its file cannot be made (a
// config folder that cannot be written): the report is made and sent all the same.
std::unique_ptr<FileLock> take_job_lock(const std::string& job_id) {
    std::unique_ptr<FileLock> run;
    try {
        make_runs_folder();
        run = std::make_unique<FileLock>(job_run_files(job_id).lock);
    } catch (const std::exception& e) {
        logger().error("Report job " + job_id + " runs without its lock file: " + error_text(e), e);
        return nullptr;
    }
    if (!run->try_lock()) throw std::runtime_error("The lock file of report job " + job_id + " is held");
    return run;
}

// The final status a copy left for the job, when the file holds one of that id.
std::optional<ReportJob> left_final_status(const fs::path& file, const std::string& job_id) {
    std::string bytes;
    if (!read_bytes_if_present(file, bytes)) return std::nullopt;
    try {
        ReportJob job = ReportJob::from_json(FieldMap::parse(bytes));
        if (job.id == job_id && (job.status == JOB_COMPLETED || job.status == JOB_FAILED)) return job;
    } catch (const std::exception& e) {
        logger().error("Error loading jobs: " + error_text(e), e);
    }
    return std::nullopt;
}

// The files of a job whose final status is in the jobs file; its lock is still held.
void remove_job_files(const JobRunFiles& files) {
    std::error_code ec;
    fs::remove(files.final_status, ec);
    fs::remove(files.lock, ec);
}

}  // namespace

// ---------------------------------------------------------------- enumerations and records

const char* to_value(ReportFrequency f) {
    for (const auto& n : FREQUENCIES)
        if (n.value == f) return n.text;
    return "daily";
}

const char* to_value(ReportFormat f) {
    for (const auto& n : FORMATS)
        if (n.value == f) return n.text;
    return "excel";
}

ReportFrequency report_frequency_from_value(std::string_view text) {
    for (const auto& n : FREQUENCIES)
        if (text == n.text) return n.value;
    bad("'" + std::string(text) + "' is not a valid ReportFrequency");
}

ReportFormat report_format_from_value(std::string_view text) {
    for (const auto& n : FORMATS)
        if (text == n.text) return n.value;
    bad("'" + std::string(text) + "' is not a valid ReportFormat");
}

FieldMap ReportTemplate::to_json() const {
    return FieldMap{{"id", id},
                    {"name", name},
                    {"description", description},
                    {"frequency", to_value(frequency)},
                    {"frequency_value", frequency_value},
                    {"format", to_value(format)},
                    {"recipients", recipients},
                    {"enabled", enabled},
                    {"last_run", text_or_null(last_run)},
                    {"next_run", text_or_null(next_run)},
                    {"created_at", created_at},
                    {"created_by", created_by}};
}

ReportTemplate ReportTemplate::from_json(const FieldMap& e) {
    only_keys(e,
              {"id", "name", "description", "frequency", "frequency_value", "format", "recipients", "enabled",
               "last_run", "next_run", "created_at", "created_by"},
              "template");
    ReportTemplate t;
    t.id = text_of(required(e, "id", "template"), "id");
    t.name = text_of(required(e, "name", "template"), "name");
    t.description = text_of(required(e, "description", "template"), "description");
    t.frequency = report_frequency_from_value(text_of(required(e, "frequency", "template"), "frequency"));
    t.frequency_value = whole_number(required(e, "frequency_value", "template"), "frequency_value");
    t.format = report_format_from_value(text_of(required(e, "format", "template"), "format"));
    t.recipients = texts_of(required(e, "recipients", "template"), "recipients");
    if (auto it = e.find("enabled"); it != e.end()) {
        if (!it->is_boolean()) bad("The key 'enabled' must hold true or false");
        t.enabled = it->get<bool>();
    }
    t.last_run = optional_text(e, "last_run");
    t.next_run = optional_text(e, "next_run");
    t.created_at = optional_text(e, "created_at").value_or("");
    t.created_by = optional_text(e, "created_by").value_or("");
    return t;
}

FieldMap ReportJob::to_json() const {
    return FieldMap{{"id", id},
                    {"template_id", template_id},
                    {"status", status},
                    {"started_at", text_or_null(started_at)},
                    {"completed_at", text_or_null(completed_at)},
                    {"file_path", text_or_null(file_path)},
                    {"error_message", text_or_null(error_message)},
                    {"recipients", recipients ? FieldMap(*recipients) : FieldMap()}};
}

ReportJob ReportJob::from_json(const FieldMap& e) {
    only_keys(e,
              {"id", "template_id", "status", "started_at", "completed_at", "file_path", "error_message",
               "recipients"},
              "job");
    ReportJob j;
    j.id = text_of(required(e, "id", "job"), "id");
    j.template_id = text_of(required(e, "template_id", "job"), "template_id");
    j.status = text_of(required(e, "status", "job"), "status");
    j.started_at = optional_text(e, "started_at");
    j.completed_at = optional_text(e, "completed_at");
    j.file_path = optional_text(e, "file_path");
    j.error_message = optional_text(e, "error_message");
    if (auto it = e.find("recipients"); it != e.end() && !it->is_null()) j.recipients = texts_of(*it, "recipients");
    return j;
}

// ---------------------------------------------------------------- construction

struct ReportScheduler::ReportThread {
    std::thread thread;
    std::atomic<bool> done{false};
};

ReportScheduler::ReportScheduler(ReportSchedulerOptions options)
    : options_(std::move(options)), data_(get_data_service()), export_(get_export_service()) {
    if (!options_.clock) options_.clock = [] { return local_now(); };
    create_folder("config");
    ensure_owner_only_directory("config");  // the settings name the mail account
    std::error_code ec;
    config_folder_ = fs::absolute("config", ec).lexically_normal().string();
    if (!options_.credentials) {
        options_.credentials = make_smtp_password_store("config", options_.keyring_time_limit);
        if (!options_.shared_credentials)
            options_.shared_credentials = make_shared_smtp_password_store(options_.keyring_time_limit);
    }
    email_settings_ = default_email_settings();
    bool settings_read = false;
    {
        // Another copy starting at the same moment writes its defaults first or reads ours.
        std::unique_ptr<FileLock> files;
        try {
            files = std::make_unique<FileLock>(REPORT_FILES_LOCK_FILE);
            files->lock(options_.files_lock_wait);
        } catch (const std::exception& e) {
            logger().error("Error loading configuration: " + error_text(e), e);
        }
        settings_read = _load_configuration();
        _load_templates();
        _load_jobs();
    }
    if (settings_read) {
        // The keyring may take seconds: the files' lock is free meanwhile.
        std::lock_guard lock(mutex_);
        load_password_locked();
    }
    logger().info("ReportScheduler initialized");
}

ReportScheduler::~ReportScheduler() { stop_at_exit(); }

LocalDateTime ReportScheduler::now() const { return options_.clock(); }

// ---------------------------------------------------------------- loading and saving

void ReportScheduler::apply_settings_file_locked(const FieldMap& file) const {
    if (!file.is_object()) bad("the settings file holds no object");
    bool own_item = false;
    if (auto it = file.find(PASSWORD_ITEM_KEY); it != file.end())
        own_item = it->is_string() && it->get<std::string>() == PASSWORD_ITEM_OWN;
    FieldMap merged = default_email_settings();
    if (auto it = file.find("email_settings"); it != file.end()) {
        if (!it->is_object()) bad("'email_settings' is not an object");
        for (auto kv = it->begin(); kv != it->end(); ++kv) merged[kv.key()] = kv.value();
    }
    // The file keeps no password (but one left in an older file); one that the keyring did not
    // take stays.
    if (setting_text(merged, "password").empty()) merged["password"] = setting_text(email_settings_, "password");
    email_settings_ = std::move(merged);
    file_uses_own_item_ = own_item;
}

bool ReportScheduler::_load_configuration() {
    std::lock_guard lock(mutex_);
    const fs::path path = REPORT_SCHEDULER_CONFIG_FILE;
    if (!fs::exists(path)) {
        // The defaults only: a password another installation, or this one before its settings
        // file went missing, keeps in the keyring stays where it is.
        try {
            write_settings_locked();
        } catch (const std::exception& e) {
            logger().error("Error loading configuration: " + error_text(e), e);
        }
        return false;
    }
    try {
        settings_raw_ = read_bytes(path);
        apply_settings_file_locked(FieldMap::parse(settings_raw_));
        logger().info("Report scheduler configuration loaded");
    } catch (const std::exception& e) {
        email_settings_ = default_email_settings();
        log_load_failure("Error loading configuration", e, path);
        return false;
    }
    return true;
}

void ReportScheduler::load_password_locked() {
    // The password: one left in an older file moves into the keyring and is blanked in the
    // file only once the keyring holds it; otherwise it lives in the installation's keyring
    // item, or, for a settings file from before the items were split, in the item every
    // installation once shared (copied into the own item, after which the file is marked).
    // Only a password the keyring did not take stays in memory: each mail reads the keyring.
    const std::string in_file = setting_text(email_settings_, "password");
    try {
        if (!in_file.empty()) {
            options_.credentials->store(in_file);
            auto files = lock_files_locked();
            write_settings_locked();
            email_settings_["password"] = "";  // the keyring has it now
            return;
        }
        if (options_.credentials->load()) return;
        // Only an installation whose e-mail is on takes the shared item's password.
        if (file_uses_own_item_ || !options_.shared_credentials || setting_text(email_settings_, "username").empty())
            return;
        auto shared = options_.shared_credentials->load();
        if (!shared) return;
        options_.credentials->store(*shared);
        auto files = lock_files_locked();
        write_settings_locked();
        logger().info("The e-mail password moved into this installation's own keyring item");
    } catch (const std::exception& e) {
        logger().error("Error loading configuration: " + error_text(e), e);
    }
}

void ReportScheduler::_load_templates() {
    std::lock_guard lock(mutex_);
    const fs::path path = REPORT_TEMPLATES_FILE;
    if (!fs::exists(path)) {
        const std::string stamp = format_local_iso(now());
        auto make = [&](const char* id, const char* name, const char* description, ReportFrequency f, long long v,
                        ReportFormat format, std::vector<std::string> recipients) {
            ReportTemplate t;
            t.id = id;
            t.name = name;
            t.description = description;
            t.frequency = f;
            t.frequency_value = v;
            t.format = format;
            t.recipients = std::move(recipients);
            t.created_at = stamp;
            t.created_by = "system";
            templates_.push_back(std::move(t));
        };
        make("daily_production", "Daily Production Report", "Daily production performance and metrics",
             ReportFrequency::DAILY, 1, ReportFormat::EXCEL, {"production@torvanel.rs"});
        make("weekly_mrp", "Weekly MRP Report", "Weekly material requirements planning report", ReportFrequency::WEEKLY, 7,
             ReportFormat::PDF, {"planning@torvanel.rs", "procurement@torvanel.rs"});
        make("monthly_kpi", "Monthly KPI Report", "Monthly key performance indicators summary",
             ReportFrequency::MONTHLY, 30, ReportFormat::PDF, {"management@torvanel.rs"});
        save_templates_locked();
        logger().info("Created default report templates");
        return;
    }
    try {
        templates_raw_ = read_bytes(path);
        FieldMap list = FieldMap::parse(templates_raw_);
        if (!list.is_array()) bad("the templates file holds no list");
        for (const auto& entry : list) {
            ReportTemplate t = ReportTemplate::from_json(entry);
            if (ReportTemplate* known = find_locked(t.id)) {
                *known = std::move(t);
            } else {
                templates_.push_back(std::move(t));
            }
        }
        logger().info("Loaded " + std::to_string(templates_.size()) + " report templates");
    } catch (const std::exception& e) {
        log_load_failure("Error loading templates", e, path);
    }
}

void ReportScheduler::_load_jobs() {
    std::lock_guard lock(mutex_);
    const fs::path path = REPORT_JOBS_FILE;
    if (!fs::exists(path)) return;
    try {
        jobs_raw_ = read_bytes(path);
        jobs_ = records_of<ReportJob>(FieldMap::parse(jobs_raw_), "jobs");
        logger().info("Loaded " + std::to_string(jobs_.size()) + " report jobs");
    } catch (const std::exception& e) {
        jobs_.clear();
        log_load_failure("Error loading jobs", e, path);
    }
}

void ReportScheduler::refresh_locked() const {
    // Each file whose bytes differ from what this copy last read or wrote is read anew. A
    // missing file changes nothing; a faulty one is logged and copied aside once, and what
    // this copy holds stays (its next write puts it back).
    auto refresh = [](const char* path, std::string& raw, const char* failure, const auto& take) {
        std::string bytes;
        if (!read_bytes_if_present(path, bytes) || bytes == raw) return;
        raw = bytes;
        try {
            take(FieldMap::parse(bytes));
        } catch (const std::exception& e) {
            log_load_failure(failure, e, path);
        }
    };
    refresh(REPORT_SCHEDULER_CONFIG_FILE, settings_raw_, "Error loading configuration",
            [this](const FieldMap& file) { apply_settings_file_locked(file); });
    refresh(REPORT_TEMPLATES_FILE, templates_raw_, "Error loading templates", [this](const FieldMap& list) {
        std::vector<ReportTemplate> read;
        for (auto& t : records_of<ReportTemplate>(list, "templates")) {
            auto known = std::find_if(read.begin(), read.end(), [&](const ReportTemplate& r) { return r.id == t.id; });
            if (known != read.end()) {
                *known = std::move(t);
            } else {
                read.push_back(std::move(t));
            }
        }
        templates_ = std::move(read);
    });
    refresh(REPORT_JOBS_FILE, jobs_raw_, "Error loading jobs",
            [this](const FieldMap& list) { jobs_ = records_of<ReportJob>(list, "jobs"); });
}

std::unique_ptr<FileLock> ReportScheduler::lock_files_locked() {
    auto files = std::make_unique<FileLock>(REPORT_FILES_LOCK_FILE);
    files->lock(options_.files_lock_wait);
    refresh_locked();
    return files;
}

void ReportScheduler::_save_configuration() {
    std::lock_guard lock(mutex_);
    try {
        auto files = lock_files_locked();
        write_settings_locked();
    } catch (const std::exception& e) {
        logger().error("Error saving configuration: " + error_text(e), e);
        throw;
    }
    store_password_locked();  // the keyring may take seconds: the files' lock is free meanwhile
}

void ReportScheduler::write_settings_locked() {
    FieldMap file = FieldMap{{"email_settings", email_settings_},
                             {"last_updated", local_iso_now()},
                             {PASSWORD_ITEM_KEY, PASSWORD_ITEM_OWN}};
    file["email_settings"]["password"] = "";
    settings_raw_ = write_json_file(REPORT_SCHEDULER_CONFIG_FILE, file);
    file_uses_own_item_ = true;
}

void ReportScheduler::store_password_locked() {
    const std::string password = setting_text(email_settings_, "password");
    try {
        if (password.empty()) {
            options_.credentials->clear();
        } else {
            options_.credentials->store(password);
        }
        // The keyring has it: mails read it there, so a password removed from the keyring later
        // is not used from memory.
        email_settings_["password"] = "";
    } catch (const CredentialStoreError& e) {
        PasswordNotStoredError failure(
            std::string("The e-mail settings were saved without the password, which needs the keyring: ") + e.what(), e);
        logger().error("Error saving configuration: " + error_text(failure), failure);
        throw failure;
    }
}

void ReportScheduler::save_templates_locked() {
    write_record_list(REPORT_TEMPLATES_FILE, templates_, "templates", templates_raw_);
}

bool ReportScheduler::save_jobs_locked() { return write_record_list(REPORT_JOBS_FILE, jobs_, "jobs", jobs_raw_); }

// ---------------------------------------------------------------- templates and jobs

ReportTemplate* ReportScheduler::find_locked(const std::string& template_id) {
    for (auto& t : templates_)
        if (t.id == template_id) return &t;
    return nullptr;
}

std::string ReportScheduler::create_template(ReportTemplate t) {
    std::lock_guard lock(mutex_);
    try {
        auto files = lock_files_locked();
        const std::string base = "template_" + std::to_string(static_cast<long long>(std::time(nullptr)));
        std::string id = base;
        for (int n = 2; find_locked(id); ++n) id = base + "_" + std::to_string(n);
        t.id = id;
        t.created_at = format_local_iso(now());
        templates_.push_back(t);
        save_templates_locked();
        logger().info("Created report template: " + t.name);
        return id;
    } catch (const std::exception& e) {
        logger().error("Error creating template: " + error_text(e), e);
        throw;
    }
}

bool ReportScheduler::update_template(const std::string& template_id, const TemplateChanges& c) {
    std::lock_guard lock(mutex_);
    try {
        auto files = lock_files_locked();
        ReportTemplate* t = find_locked(template_id);
        if (!t) return false;
        if (c.name) t->name = *c.name;
        if (c.description) t->description = *c.description;
        if (c.frequency) t->frequency = *c.frequency;
        if (c.frequency_value) t->frequency_value = *c.frequency_value;
        if (c.format) t->format = *c.format;
        if (c.recipients) t->recipients = *c.recipients;
        if (c.enabled) t->enabled = *c.enabled;
        if (c.last_run) t->last_run = *c.last_run;
        if (c.next_run) t->next_run = *c.next_run;
        if (c.created_at) t->created_at = *c.created_at;
        if (c.created_by) t->created_by = *c.created_by;
        save_templates_locked();
        logger().info("Updated report template: " + template_id);
        return true;
    } catch (const std::exception& e) {
        logger().error("Error updating template: " + error_text(e), e);
        return false;
    }
}

bool ReportScheduler::delete_template(const std::string& template_id) {
    std::lock_guard lock(mutex_);
    try {
        auto files = lock_files_locked();
        auto it = std::find_if(templates_.begin(), templates_.end(),
                               [&](const ReportTemplate& t) { return t.id == template_id; });
        if (it == templates_.end()) return false;
        templates_.erase(it);
        save_templates_locked();
        logger().info("Deleted report template: " + template_id);
        return true;
    } catch (const std::exception& e) {
        logger().error("Error deleting template: " + error_text(e), e);
        return false;
    }
}

std::vector<ReportTemplate> ReportScheduler::get_templates() const {
    std::lock_guard lock(mutex_);
    refresh_locked();
    return templates_;
}

std::optional<ReportTemplate> ReportScheduler::get_template(const std::string& template_id) const {
    std::lock_guard lock(mutex_);
    refresh_locked();
    for (const auto& t : templates_)
        if (t.id == template_id) return t;
    return std::nullopt;
}

std::vector<ReportJob> ReportScheduler::get_jobs(std::size_t limit) const {
    std::vector<ReportJob> jobs;
    {
        std::lock_guard lock(mutex_);
        refresh_locked();
        jobs = jobs_;
    }
    std::stable_sort(jobs.begin(), jobs.end(), [](const ReportJob& a, const ReportJob& b) {
        return a.started_at.value_or("") > b.started_at.value_or("");
    });
    if (jobs.size() > limit) jobs.resize(limit);
    return jobs;
}

FieldMap ReportScheduler::get_scheduler_status() const {
    const bool running = is_running();
    std::lock_guard lock(mutex_);
    refresh_locked();
    auto count_jobs = [&](const char* status) {
        return std::count_if(jobs_.begin(), jobs_.end(), [&](const ReportJob& j) { return j.status == status; });
    };
    auto enabled = std::count_if(templates_.begin(), templates_.end(), [](const ReportTemplate& t) { return t.enabled; });
    bool configured = false;
    if (auto it = email_settings_.find("username"); it != email_settings_.end()) configured = is_truthy(*it);
    return FieldMap{{"scheduler_running", running},
                    {"templates_count", templates_.size()},
                    {"enabled_templates", enabled},
                    {"jobs_count", jobs_.size()},
                    {"pending_jobs", count_jobs(JOB_PENDING)},
                    {"running_jobs", count_jobs(JOB_RUNNING)},
                    {"email_configured", configured},
                    {"scheduled_by_another_copy", running && scheduled_elsewhere_},
                    {"last_check", running && last_check_ ? FieldMap(*last_check_) : FieldMap()}};
}

FieldMap ReportScheduler::get_email_settings() const {
    std::lock_guard lock(mutex_);
    refresh_locked();
    FieldMap copy = email_settings_;
    copy["password"] = "";
    return copy;
}

void ReportScheduler::save_email_settings(const FieldMap& values) {
    std::lock_guard lock(mutex_);
    if (!values.is_object()) throw std::invalid_argument("The e-mail settings must be a map");
    try {
        // What another copy saved since stays, but for the keys given here.
        auto files = lock_files_locked();
        for (auto it = values.begin(); it != values.end(); ++it) email_settings_[it.key()] = it.value();
        write_settings_locked();
    } catch (const std::exception& e) {
        logger().error("Error saving configuration: " + error_text(e), e);
        throw;
    }
    // Outside the files' lock: the keyring may take seconds.
    if (values.contains("password") || !setting_text(email_settings_, "password").empty()) {
        // The password given, or one the keyring has not taken yet (an older file's, or one
        // given while the keyring could not be reached).
        store_password_locked();
        return;
    }
    // No password given: the keyring keeps the one it holds. It is asked whether it can be
    // reached all the same, since every mail reads the password there.
    try {
        options_.credentials->load();
    } catch (const CredentialStoreError& e) {
        PasswordNotStoredError failure(
            std::string("The e-mail settings were saved; the password was not changed, and the keyring that keeps it "
                        "cannot be reached: ") +
                e.what(),
            e);
        logger().error("Error saving configuration: " + error_text(failure), failure);
        throw failure;
    }
}

// ---------------------------------------------------------------- the scheduler thread

void ReportScheduler::start_scheduler() {
    std::lock_guard lock(thread_mutex_);
    if (loop_alive_) return;
    if (scheduler_thread_.joinable()) scheduler_thread_.join();  // a loop that ended already
    stop_ = false;
    loop_alive_ = true;
    mail_stop_.resume();
    {
        std::lock_guard exit_lock(exit_mutex_);
        exiting_ = false;
    }
    try {
        scheduler_thread_ = std::thread([this] { scheduler_loop(); });
    } catch (...) {
        loop_alive_ = false;
        throw;
    }
    logger().info("Report scheduler started");
}

void ReportScheduler::stop_scheduler() {
    std::unique_lock lock(thread_mutex_);
    stop_ = true;
    wake_.notify_all();
    if (scheduler_thread_.joinable()) {
        bool ended = wake_.wait_for(lock, options_.stop_wait, [this] { return !loop_alive_; });
        if (ended) scheduler_thread_.join();
    }
    lock.unlock();
    logger().info("Report scheduler stopped");
}

void ReportScheduler::stop_at_exit() noexcept {
    try {
        {
            std::unique_lock lock(thread_mutex_);
            stop_ = true;
            wake_.notify_all();
            if (scheduler_thread_.joinable() && wake_.wait_for(lock, options_.stop_wait, [this] { return !loop_alive_; }))
                scheduler_thread_.join();
        }
        // A mail waiting on a silent server ends now, not at its time-out; a keyring call
        // in progress too; a final status waiting for the files' lock gets one more wait.
        {
            std::lock_guard exit_lock(exit_mutex_);
            exiting_ = true;
        }
        exit_wake_.notify_all();
        mail_stop_.stop();
        if (options_.credentials) options_.credentials->cancel();
        if (options_.shared_credentials) options_.shared_credentials->cancel();
        wait_for_reports();
        std::lock_guard lock(thread_mutex_);
        if (scheduler_thread_.joinable() && !loop_alive_) scheduler_thread_.join();
    } catch (const std::exception& e) {
        logger().error(std::string("Error stopping the report scheduler: ") + e.what(), e);
    } catch (...) {
    }
}

bool ReportScheduler::is_running() const {
    std::lock_guard lock(thread_mutex_);
    return loop_alive_;
}

void ReportScheduler::scheduler_loop() {
    for (;;) {
        {
            std::lock_guard lock(thread_mutex_);
            if (stop_) break;
        }
        try {
            check_pass(now(), true);
        } catch (const std::exception& e) {
            logger().error("Error in scheduler loop: " + error_text(e), e);
        } catch (...) {
            logger().exception("Error in scheduler loop: unknown error");
        }
        std::unique_lock lock(thread_mutex_);
        wake_.wait_for(lock, options_.check_interval, [this] { return stop_; });
    }
    {
        // The schedule is free for another copy once this one's loop ends.
        std::lock_guard lock(mutex_);
        schedule_lock_.reset();
        scheduled_elsewhere_ = false;
        last_check_.reset();
    }
    std::lock_guard lock(thread_mutex_);
    loop_alive_ = false;
    wake_.notify_all();
}

bool ReportScheduler::holds_schedule_locked(bool keep, std::unique_ptr<FileLock>& pass) {
    if (schedule_lock_ && schedule_lock_->held()) return true;
    auto lock = std::make_unique<FileLock>(REPORT_SCHEDULE_LOCK_FILE);
    if (!lock->try_lock()) {
        if (!scheduled_elsewhere_)
            logger().info("Another copy of the program runs the report schedule of this installation (it holds " +
                          std::string(REPORT_SCHEDULE_LOCK_FILE) + "); this copy schedules no report while it does");
        scheduled_elsewhere_ = true;
        return false;
    }
    if (scheduled_elsewhere_) logger().info("The report schedule of this installation runs in this copy now");
    scheduled_elsewhere_ = false;
    (keep ? schedule_lock_ : pass) = std::move(lock);
    return true;
}

bool ReportScheduler::check_due_templates(LocalDateTime at) { return check_pass(at, false); }

bool ReportScheduler::check_pass(LocalDateTime at, bool from_loop) {
    std::lock_guard lock(mutex_);
    // One copy of the installation schedules: the loop keeps the lock from its first pass to
    // its end, a pass called on its own holds it for that pass.
    std::unique_ptr<FileLock> pass;
    if (from_loop) last_check_ = format_local_iso(at);
    if (!holds_schedule_locked(from_loop, pass)) return false;
    auto files = lock_files_locked();
    end_orphaned_jobs_locked(at);
    for (std::size_t i = 0; i < templates_.size(); ++i) {
        ReportTemplate& t = templates_[i];
        if (!t.enabled) continue;
        try {
            if (is_due_locked(t, at)) schedule_locked(t, at);
        } catch (const std::exception& e) {
            logger().error("Error checking report template " + t.id + ": " + error_text(e), e);
        }
    }
    return true;
}

bool ReportScheduler::is_due_locked(ReportTemplate& t, LocalDateTime at) {
    if (!t.next_run || t.next_run->empty()) {
        t.next_run = format_local_iso(at + interval_of(t));
        save_templates_locked();
        return false;
    }
    return at >= parse_local_iso(*t.next_run);
}

void ReportScheduler::schedule_locked(ReportTemplate& t, LocalDateTime at) {
    const microseconds interval = interval_of(t);
    ReportJob job;
    // Unique among the jobs of every copy: the list was just read back under the files' lock.
    const std::string base = t.id + "_" + std::to_string(static_cast<long long>(std::time(nullptr)));
    job.id = base;
    for (int n = 2; std::any_of(jobs_.begin(), jobs_.end(), [&](const ReportJob& j) { return j.id == job.id; }); ++n)
        job.id = base + "_" + std::to_string(n);
    job.template_id = t.id;
    job.status = JOB_PENDING;
    job.recipients = t.recipients;
    // The job is this copy's from its first line in the jobs file on.
    std::unique_ptr<FileLock> run = take_job_lock(job.id);
    jobs_.push_back(job);
    save_jobs_locked();

    t.last_run = format_local_iso(at);
    t.next_run = format_local_iso(at + interval);
    save_templates_locked();

    start_report_thread(std::move(job), std::move(run));
    logger().info("Scheduled report: " + t.name);
}

void ReportScheduler::start_report_thread(ReportJob job, std::unique_ptr<FileLock> run) {
    std::lock_guard lock(reports_mutex_);
    // Finished threads are joined here, so the list does not grow with every report.
    for (auto it = reports_.begin(); it != reports_.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = reports_.erase(it);
        } else {
            ++it;
        }
    }
    auto entry = std::make_unique<ReportThread>();
    ReportThread* raw = entry.get();
    raw->thread = std::thread([this, job = std::move(job), run = std::move(run), raw]() mutable {
        try {
            generate_report(std::move(job), std::move(run));
        } catch (...) {
            logger().exception("Error generating report");
        }
        raw->done = true;
    });
    reports_.push_back(std::move(entry));
}

void ReportScheduler::wait_for_reports() {
    for (;;) {
        std::vector<std::unique_ptr<ReportThread>> running;
        {
            std::lock_guard lock(reports_mutex_);
            running.swap(reports_);
        }
        if (running.empty()) return;
        for (auto& r : running)
            if (r->thread.joinable()) r->thread.join();
    }
}

// ---------------------------------------------------------------- generating a report

bool ReportScheduler::store_job_locked(const ReportJob& job) {
    auto it = std::find_if(jobs_.rbegin(), jobs_.rend(), [&](const ReportJob& j) { return j.id == job.id; });
    if (it != jobs_.rend()) {
        *it = job;
    } else {
        jobs_.push_back(job);
    }
    return save_jobs_locked();
}

void ReportScheduler::generate_report(ReportJob job, std::unique_ptr<FileLock> run) {
    // The job as this thread has it; each step writes it over its entry in the jobs file.
    const std::string template_id = job.template_id;
    std::string name;
    try {
        job.status = JOB_RUNNING;
        job.started_at = format_local_iso(now());
        {
            std::lock_guard lock(mutex_);
            auto files = lock_files_locked();
            store_job_locked(job);
        }
        const std::vector<std::string> recipients = job.recipients.value_or(std::vector<std::string>{});
        std::optional<ReportTemplate> t = get_template(template_id);
        if (!t) throw std::runtime_error("Template not found: " + template_id);
        name = t->name;
        const LocalDateTime at = now();
        FieldMaps rows = collect_report_rows(t->id, at);
        std::string path = export_report(*t, rows, at);
        // A job names only a file that is there (no rows write none; a failed write leaves none).
        std::error_code missing;
        if (!fs::is_regular_file(path, missing) || fs::file_size(path, missing) == 0 || missing)
            throw std::runtime_error("The report file was not written: " + path +
                                     (rows.empty() ? " (the report has no rows)" : ""));
        job.file_path = path;
        FieldMap settings;
        {
            std::lock_guard lock(mutex_);
            refresh_locked();  // settings another copy saved since count for this mail
            settings = email_settings_;
        }
        if (is_truthy(settings.value("username", FieldMap())) && !recipients.empty())
            send_report_email(*t, recipients, path, settings, at);
        job.status = JOB_COMPLETED;
        job.completed_at = format_local_iso(now());
        logger().info("Report generated successfully: " + name);
    } catch (const std::exception& e) {
        job.status = JOB_FAILED;
        job.error_message = e.what();
        job.completed_at = format_local_iso(now());
        logger().error("Error generating report " + template_id + ": " + error_text(e), e);
    } catch (...) {
        job.status = JOB_FAILED;
        job.error_message = "unknown error";
        job.completed_at = format_local_iso(now());
        logger().exception("Error generating report " + template_id + ": unknown error");
    }
    save_final_status(job, std::move(run));
}

void ReportScheduler::save_final_status(const ReportJob& job, std::unique_ptr<FileLock> run) {
    const JobRunFiles run_files = job_run_files(job.id);
    bool kept_aside = false;
    bool failed_before = false;  // a failure is logged once, not at every try
    milliseconds pause = options_.final_status_retry;
    for (;;) {
        bool ending = false;
        {
            std::lock_guard lock(exit_mutex_);
            ending = exiting_;
        }
        try {
            std::lock_guard lock(mutex_);
            auto files = lock_files_locked();
            if (store_job_locked(job)) {
                // In the jobs file now: the job is no longer this copy's to finish.
                if (run) remove_job_files(run_files);
                if (kept_aside) logger().info("The final status of report job " + job.id + " is saved now");
                return;
            }
        } catch (const std::exception& e) {
            if (!failed_before) logger().error("Error saving jobs: " + error_text(e), e);
        } catch (...) {
            if (!failed_before) logger().exception("Error saving jobs");
        }
        failed_before = true;
        // Kept beside the job's lock, so that it outlives this copy: whoever runs the schedule
        // next writes it into the jobs file.
        if (!kept_aside && run) {
            try {
                write_json_file(run_files.final_status, job.to_json());
                kept_aside = true;
            } catch (const std::exception& e) {
                logger().error("Error saving jobs: " + error_text(e), e);
            }
        }
        if (ending) {
            logger().warning("The program ends before the final status of report job " + job.id + " (" + job.status +
                             ") reached " + REPORT_JOBS_FILE +
                             (kept_aside ? "; the copy that runs the schedule next writes it from " +
                                               run_files.final_status.string()
                                         : std::string("; the copy that runs the schedule next marks it FAILED")));
            return;
        }
        // Tried again while the program runs, after a pause that grows to a minute (at once
        // when the program ends).
        std::unique_lock lock(exit_mutex_);
        exit_wake_.wait_for(lock, pause, [this] { return exiting_; });
        pause = std::min<milliseconds>(pause * 2, minutes(1));
    }
}

void ReportScheduler::end_orphaned_jobs_locked(LocalDateTime at) {
    // The lock of each job still open is tried: held, a live copy (this one too) runs the job.
    std::vector<std::unique_ptr<FileLock>> ended;
    std::vector<JobRunFiles> ended_files;
    for (auto& job : jobs_) {
        if (job.status != JOB_PENDING && job.status != JOB_RUNNING) continue;
        try {
            make_runs_folder();
            const JobRunFiles files = job_run_files(job.id);
            auto run = std::make_unique<FileLock>(files.lock);
            if (!run->try_lock()) continue;
            const std::string was = job.status;
            if (std::optional<ReportJob> left = left_final_status(files.final_status, job.id)) {
                job = std::move(*left);
                logger().info("Report job " + job.id + " was left " + was + " by a copy of the program that ended; " +
                              "its final status " + job.status + " is written now");
            } else {
                job.status = JOB_FAILED;
                job.error_message = JOB_ORPHANED_ERROR;
                job.completed_at = format_local_iso(at);
                logger().warning("Report job " + job.id + " was left " + was +
                                 " by a copy of the program that ended: marked FAILED");
            }
            ended.push_back(std::move(run));
            ended_files.push_back(files);
        } catch (const std::exception& e) {
            logger().error("Error checking report job " + job.id + ": " + error_text(e), e);
        }
    }
    if (ended.empty() || !save_jobs_locked()) return;
    for (const auto& files : ended_files) remove_job_files(files);
}

FieldMaps ReportScheduler::collect_report_rows(const std::string& template_id, LocalDateTime at) {
    auto tasks_or_log = [&](const char* what, auto&& build) -> FieldMaps {
        try {
            FieldMaps tasks = data_.get_tasks();
            return {build(tasks)};
        } catch (const std::exception& e) {
            logger().error(std::string("Error getting ") + what + " data: " + error_text(e), e);
            return {};
        }
    };
    auto count_status = [](const FieldMaps& tasks, const char* status) {
        long long n = 0;
        for (const auto& t : tasks) {
            auto it = t.find("status");
            if (it != t.end() && it->is_string() && it->get_ref<const std::string&>() == status) ++n;
        }
        return n;
    };
    if (template_id == "daily_production") {
        return tasks_or_log("daily production", [&](const FieldMaps& tasks) {
            FieldMap average = 0;
            if (!tasks.empty()) {
                double sum = 0;
                for (const auto& t : tasks) {
                    auto it = t.find("progress");
                    if (it == t.end() || it->is_null()) continue;  // no progress counts as 0
                    if (!it->is_number()) bad("The progress of task " + t.value("id", std::string()) + " is not a number");
                    sum += it->get<double>();
                }
                average = sum / static_cast<double>(tasks.size());
            }
            return FieldMap{{"Date", format_time("%Y-%m-%d", at)},
                            {"Total Tasks", tasks.size()},
                            {"Completed Tasks", count_status(tasks, "Completed")},
                            {"In Progress", count_status(tasks, "In Progress")},
                            {"Average Progress", average}};
        });
    }
    if (template_id == "weekly_mrp") {
        return tasks_or_log("weekly MRP", [&](const FieldMaps&) {
            return FieldMap{{"Week", format_time("%Y-W%U", at)},
                            {"Materials Analyzed", 0},
                            {"Orders Required", 0},
                            {"Total Cost", 0}};
        });
    }
    if (template_id == "monthly_kpi") {
        return tasks_or_log("monthly KPI", [&](const FieldMaps& tasks) {
            long long completed = count_status(tasks, "Completed");
            FieldMap rate = 0;
            if (!tasks.empty()) rate = static_cast<double>(completed) / static_cast<double>(tasks.size()) * 100.0;
            return FieldMap{{"Month", format_time("%Y-%m", at)},
                            {"Completion Rate", rate},
                            {"Total Tasks", tasks.size()},
                            {"Completed Tasks", completed},
                            {"Efficiency", 85.2},
                            {"OEE", 78.5}};
        });
    }
    return {};
}

std::string ReportScheduler::export_report(const ReportTemplate& t, const FieldMaps& rows, LocalDateTime at) {
    try {
        const std::string base = export_name_from_title(t.name) + "_" + format_time("%Y%m%d_%H%M%S", at);
        switch (t.format) {
            case ReportFormat::PDF: return export_.export_to_pdf(rows, t.name, base + ".pdf");
            case ReportFormat::CSV: return export_.export_to_csv(rows, base + ".csv");
            case ReportFormat::EXCEL: return export_.export_rows_to_excel(rows, base + ".xlsx");
        }
        throw std::invalid_argument(std::string("Unsupported format: ") + to_value(t.format));
    } catch (const std::exception& e) {
        logger().error("Error exporting report: " + error_text(e), e);
        throw;
    }
}

void ReportScheduler::send_report_email(const ReportTemplate& t, const std::vector<std::string>& recipients,
                                        const std::string& file_path, const FieldMap& settings, LocalDateTime at) {
    try {
        SmtpSettings smtp;
        smtp.username = setting_text(settings, "username");
        if (smtp.username.empty()) {
            logger().warning("Email not configured, skipping email send");
            return;
        }
        smtp.server = setting_text(settings, "smtp_server");
        const std::string from = setting_text(settings, "from_email");
        if (auto it = settings.find("smtp_port"); it != settings.end()) smtp.port = static_cast<long>(whole_number(*it, "smtp_port"));
        if (auto it = settings.find("use_tls"); it != settings.end()) smtp.use_tls = is_truthy(*it);
        smtp.ca_file = setting_text(settings, "ca_file");
        smtp.connect_timeout_seconds = options_.smtp_connect_timeout_seconds;
        smtp.timeout_seconds = options_.smtp_timeout_seconds;

        MailMessage m;
        m.from = from;
        m.to = recipients;
        m.subject = "Automated Report: " + t.name;
        const std::string pad(12, ' ');
        m.body = "\n" + pad + "Hello,\n" + pad + "\n" + pad + "Please find attached the automated report: " + t.name +
                 "\n" + pad + "\n" + pad + "Generated on: " + format_time("%Y-%m-%d %H:%M:%S", at) + "\n" + pad + "\n" +
                 pad + "Best regards,\n" + pad + "Torvanel System\n" + pad;
        // Headers are checked before the file is read or a connection is made.
        check_mail_headers(m);
        std::ifstream in(file_path, std::ios::binary);
        if (!in) throw std::runtime_error("Cannot open the report file: " + file_path);
        std::stringstream bytes;
        bytes << in.rdbuf();
        m.attachment = MailAttachment{fs::path(file_path).filename().string(), bytes.str()};
        const std::string message = build_mime_message(m);
        // No login without the password: a missing one is the reason, not the server's refusal.
        smtp.password = password_for_mail(settings);
        send_mail(smtp, from, recipients, message, &mail_stop_);
        logger().info("Report email sent to " + std::to_string(recipients.size()) + " recipients");
    } catch (const std::exception& e) {
        logger().error("Error sending report email: " + error_text(e), e);
        // The job records that its mail was not sent, and why.
        throw std::runtime_error("Email not sent: " + error_text(e));
    }
}

std::string ReportScheduler::password_for_mail(const FieldMap& settings) {
    if (mail_stop_.stopped()) throw std::runtime_error("stopped at exit");
    const std::string known = setting_text(settings, "password");
    // The keyring is asked now: it may have been locked or silent when the scheduler started,
    // and another copy may have saved a new password since.
    std::optional<std::string> stored;
    try {
        stored = options_.credentials->load();
    } catch (const std::exception& e) {
        if (!known.empty()) return known;
        throw std::runtime_error("the password of this installation cannot be read from the keyring (" +
                                 error_text(e) + ")");
    }
    if (stored && !stored->empty()) return *stored;
    // One the keyring did not take: left in an older settings file, or saved while it could
    // not be reached. A password removed from the keyring is gone for good.
    if (!known.empty()) return known;
    bool own_item = true;
    {
        std::lock_guard lock(mutex_);
        own_item = file_uses_own_item_;
    }
    if (!own_item && options_.shared_credentials) {
        try {
            if (auto shared = options_.shared_credentials->load(); shared && !shared->empty()) return *shared;
        } catch (const std::exception& e) {
            logger().warning("The keyring item every installation once shared cannot be read: " + error_text(e));
        }
    }
    throw std::runtime_error("no password for this installation in the keyring (its settings folder " + config_folder_ +
                             "; a copied or moved installation has none yet): save the e-mail settings with the "
                             "password under Tools → Report Scheduler → Settings");
}

// ---------------------------------------------------------------- the process's scheduler

namespace {
std::unique_ptr<ReportScheduler>& instance() {
    static std::unique_ptr<ReportScheduler> scheduler;
    return scheduler;
}
}  // namespace

ReportScheduler& get_report_scheduler() {
    // What the scheduler's threads use is built before the scheduler's holder, so at the
    // process's end it is destroyed after the scheduler has joined them.
    get_logger();
    get_data_service();
    get_export_service();
    auto& s = instance();
    if (!s) s = std::make_unique<ReportScheduler>();
    return *s;
}

void reset_report_scheduler() { instance().reset(); }

}  // namespace torva::suite
