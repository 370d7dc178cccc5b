/*
 * Builds the report scheduler, manages its templates, and caches the three files it shares with
 * other copies of the program: settings, templates and jobs. For each file the bytes last read or
 * written are kept. refresh_locked rereads a file only when its bytes differ, and
 * lock_files_locked takes the files' FileLock and then refreshes, so every change starts from
 * current lists and is written back before that lock is released. Methods that change templates
 * take mutex_ first and the files' lock second, while readers take mutex_ and refresh without the
 * files' lock. get_report_scheduler builds one scheduler per process on first use.
 */
#include "suite/services/report_scheduler.h"

// Construction, the templates, and the cache of the scheduler's files.

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "common/owner_only.h"
#include "suite/services/atomic_file.h"
#include "suite/services/export_service.h"
#include "suite/services/report_scheduler_support.h"
#include "suite/store/data_service.h"
#include "suite/store/field_map.h"

namespace torva::suite {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace report_support;

// ---------------------------------------------------------------- construction

ReportScheduler::ReportScheduler(ReportSchedulerOptions options)
    : options_(std::move(options)), data_(get_data_service()), export_(get_export_service()) {
    // Every timestamp goes through now(), so a clock given in the options governs all of them.
    if (!options_.clock) options_.clock = [] { return local_now(); };
    create_folder("config");
    ensure_owner_only_directory("config");  // the settings name the mail account
    std::error_code ec;
    config_folder_ = fs::absolute("config", ec).lexically_normal().string();
    // The shared store is built only when this copy also builds its own. A credentials store given
    // in the options leaves shared_credentials as given, which may be empty.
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
        // If the files' lock cannot be taken, the error is logged and loading goes on without it.
        try {
            files = std::make_unique<FileLock>(REPORT_FILES_LOCK_FILE);
            files->lock(options_.files_lock_wait);
        } catch (const std::exception& e) {
            logger().error("Error loading configuration: " + error_text(e), e);
        }
        // The password is read only when _load_configuration returns true.
        settings_read = _load_configuration();
        _load_templates();
        _load_jobs();
    }
    if (settings_read) {
        // The keyring may take seconds: the files' lock is free meanwhile.
        std::lock_guard lock(mutex_);
        // The files' lock was released when files went out of scope, so only mutex_ is held here.
        load_password_locked();
    }
    logger().info("ReportScheduler initialized");
}

// Stops the loop and joins every report thread before the members those threads use are destroyed.
ReportScheduler::~ReportScheduler() { stop_at_exit(); }

LocalDateTime ReportScheduler::now() const { return options_.clock(); }

// With no templates file, three defaults are made with created_at set to now and no next_run;
// their first check pass sets next_run. Otherwise the file's list is merged in by id. A faulty
// entry ends the loading there: it is logged, and the templates already taken stay.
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
        // The bytes are recorded before parsing, so a later refresh_locked does not reread this
        // same content even if it fails to parse.
        templates_raw_ = read_bytes(path);
        FieldMap list = FieldMap::parse(templates_raw_);
        if (!list.is_array()) bad("the templates file holds no list");
        for (const auto& entry : list) {
            ReportTemplate t = ReportTemplate::from_json(entry);
            // A second entry with an id already seen replaces the first instead of being added.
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

// ---------------------------------------------------------------- the files

void ReportScheduler::refresh_locked() const {
    // Each file whose bytes differ from what this copy last read or wrote is read anew. A
    // missing file changes nothing; a faulty one is logged and copied aside once, and what
    // this copy holds stays (its next write puts it back).
    auto refresh = [](const char* path, std::string& raw, const char* failure, const auto& take) {
        std::string bytes;
        // The bytes are recorded before parsing, so a faulty file is logged and copied aside once,
        // not on every call.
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
    // Unlike the startup load, the whole list is replaced. Duplicate ids collapse to the last
    // entry, and a failure in records_of leaves templates_ as it was.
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

// The caller keeps the returned lock while it changes and writes the lists; the lock is released
// when the pointer is destroyed.
std::unique_ptr<FileLock> ReportScheduler::lock_files_locked() {
    auto files = std::make_unique<FileLock>(REPORT_FILES_LOCK_FILE);
    files->lock(options_.files_lock_wait);
    refresh_locked();
    return files;
}

void ReportScheduler::save_templates_locked() {
    // Passing templates_raw_ makes the bytes just written the known bytes, so this copy's own
    // write is not read back.
    write_record_list(REPORT_TEMPLATES_FILE, templates_, "templates", templates_raw_);
}

// ---------------------------------------------------------------- templates and status

ReportTemplate* ReportScheduler::find_locked(const std::string& template_id) {
    for (auto& t : templates_)
        if (t.id == template_id) return &t;
    return nullptr;
}

// The id is template_ plus Unix seconds, with _2, _3 and so on appended while that id is taken.
// Two creates in the same second give template_T and template_T_2. The caller's id and created_at
// are replaced, and errors are logged and rethrown.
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

// Returns false for an unknown id or any logged error, whereas create_template rethrows. The
// nested optionals of last_run and next_run let a change clear the value by holding an empty inner
// optional.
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

// Jobs of the deleted template stay in the jobs list.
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

// is_running is asked before mutex_ is taken, so thread_mutex_ is never waited for while mutex_ is
// held here. scheduled_by_another_copy and last_check report values only while the loop runs.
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

// ---------------------------------------------------------------- the process's scheduler

namespace {
std::unique_ptr<ReportScheduler>& instance() {
    static std::unique_ptr<ReportScheduler> scheduler;
    return scheduler;
}
}  // namespace

// Built on the first call, and the same object is returned afterwards.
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

// The destructor stops the scheduler's threads, and the next get_report_scheduler builds a new
// one.
void reset_report_scheduler() { instance().reset(); }

}  // namespace torva::suite
