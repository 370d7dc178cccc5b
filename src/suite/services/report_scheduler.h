#pragma once
// Scheduled reports of the second shell: report templates (what, how often, which format, to
// whom), a background thread that checks once a minute which templates are due, one thread per
// generated report that writes the file through the export service and mails it over SMTP.
//
// Files under config/ (JSON, indent 2, non-ASCII escaped, each written whole under a temporary
// name and renamed, for the user alone: 0600): report_scheduler.json (the e-mail settings with
// an empty password; the password itself lives in the keyring), report_templates.json,
// report_jobs.json. A file that cannot be read is copied aside as "{name}.corrupt-{stamp}"
// before anything rewrites it.
//
// Several copies of the program may run on one installation. The files are what they share:
// every change takes the lock config/report_files.lock, reads the files back (what another
// copy wrote since comes in) and writes them before it lets go; every read takes in what the
// files hold. The schedule itself runs in one copy at a time: the scheduler thread holds
// config/report_scheduler.lock while it runs; a copy that finds it held checks no template,
// says so in its status ("scheduled_by_another_copy") and takes over when the other copy ends.
//
// A job belongs to the copy that scheduled it until its final status is in the jobs file: that
// copy holds the job's lock file in config/report_runs/ from the moment the job is made. The
// copy that runs the schedule marks a job still "PENDING" or "RUNNING" whose lock nobody holds
// (its copy ended: killed, crashed) as "FAILED" ("stopped: the copy that ran it ended"). A
// final status that cannot reach the jobs file (another copy keeps its lock) is kept beside
// the job's lock file and written again until it gets there; a copy that ends first leaves it
// there, and the copy that runs the schedule writes it for it.
//
// Within a copy, one lock guards the templates, the jobs, the e-mail settings and every file
// write. The scheduler thread holds it for a check; report threads take it to change their
// job; the dialog goes through the locked accessors below (copies in, copies out). Threads: a
// stop wakes the sleeping loop; stop_at_exit (and the destructor) also ends the mails in
// progress and joins every report thread.
//
// The class is written in several units: report_scheduler.cpp (construction, the templates and
// the cache of the files), report_settings.cpp (the e-mail settings and the keyring),
// report_schedule.cpp (the scheduler thread and the schedule's lock), report_jobs.cpp (the jobs
// file and the jobs' lock files), report_run.cpp (running a job) and report_mail.cpp (mailing
// its report).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "suite/services/credential_store.h"
#include "suite/services/file_lock.h"
#include "suite/services/report_records.h"
#include "suite/services/smtp_client.h"
#include "suite/store/field_types.h"
#include "suite/store/time_text.h"

namespace torva::suite {

class DataService;
class ExportService;

// Defaults of the e-mail settings (the settings dialog starts from these too).
inline constexpr const char* DEFAULT_SMTP_SERVER = "smtp.torvanel.rs";
inline constexpr long DEFAULT_SMTP_PORT = 587;
// The keyring items of the SMTP password. Each installation (its config folder) keeps its own
// item, the key below with the folder's absolute path beside it, so that two installations on
// one desktop never touch each other's password.
inline constexpr const char* SMTP_PASSWORD_KEY = "report_scheduler.smtp_password.installation";
// The one item that every installation once shared. An installation whose settings file comes
// from before the items were split still reads its password there (and copies it into its
// own item); nothing writes or removes it any more.
inline constexpr const char* SHARED_SMTP_PASSWORD_KEY = "report_scheduler.smtp_password";
// How long a keyring call may take before the keyring counts as unavailable.
inline constexpr std::chrono::milliseconds KEYRING_TIME_LIMIT{std::chrono::seconds(5)};

// The keyring item of the installation whose settings lie in `config_folder`, each call
// bounded by `limit`.
std::unique_ptr<CredentialStore> make_smtp_password_store(const std::filesystem::path& config_folder,
                                                          std::chrono::milliseconds limit = KEYRING_TIME_LIMIT);
// The item that every installation once shared, each call bounded by `limit`.
std::unique_ptr<CredentialStore> make_shared_smtp_password_store(std::chrono::milliseconds limit = KEYRING_TIME_LIMIT);

inline constexpr const char* REPORT_SCHEDULER_CONFIG_FILE = "config/report_scheduler.json";
inline constexpr const char* REPORT_TEMPLATES_FILE = "config/report_templates.json";
inline constexpr const char* REPORT_JOBS_FILE = "config/report_jobs.json";
// Held by the copy whose scheduler thread runs the installation's schedule.
inline constexpr const char* REPORT_SCHEDULE_LOCK_FILE = "config/report_scheduler.lock";
// Held by a copy while it reads the files back and changes them.
inline constexpr const char* REPORT_FILES_LOCK_FILE = "config/report_files.lock";
// The lock files of the jobs a copy runs ("{key}.lock", held from the job's making until its
// final status is in the jobs file), and beside one a final status still to be written
// ("{key}.json"); the key is a digest of the job's id.
inline constexpr const char* REPORT_RUNS_FOLDER = "config/report_runs";
// The error of a job whose copy ended before the job did.
inline constexpr const char* JOB_ORPHANED_ERROR = "stopped: the copy that ran it ended";

// The lock file and the final-status file of a job.
struct JobRunFiles {
    std::filesystem::path lock;
    std::filesystem::path final_status;
};
JobRunFiles job_run_files(const std::string& job_id);

struct ReportSchedulerOptions {
    // Between two checks of the scheduler thread.
    std::chrono::milliseconds check_interval{std::chrono::seconds(60)};
    // How long stop_scheduler waits for the thread.
    std::chrono::milliseconds stop_wait{std::chrono::seconds(5)};
    // The local clock of checks, job times and report names (tests give their own).
    std::function<LocalDateTime()> clock;
    // Where the SMTP password is kept; none: the installation's keyring item (and, for a
    // settings file from before the items were split, the item once shared as the fallback).
    std::shared_ptr<CredentialStore> credentials;
    // Read only, when the installation's own store holds nothing and the settings file comes
    // from before the items were split; none: no such fallback (unless `credentials` is none).
    std::shared_ptr<CredentialStore> shared_credentials;
    // The bound of each keyring call when the scheduler makes its own stores.
    std::chrono::milliseconds keyring_time_limit = KEYRING_TIME_LIMIT;
    long smtp_connect_timeout_seconds = 30;
    long smtp_timeout_seconds = 120;
    // How long a change waits for another copy that holds the files' lock.
    std::chrono::milliseconds files_lock_wait{std::chrono::seconds(10)};
    // The first pause between two tries to write a job's final status that could not be
    // written; each later pause is twice as long, up to a minute.
    std::chrono::milliseconds final_status_retry{std::chrono::seconds(1)};
};

class ReportScheduler {
public:
    // Loads the settings, templates and jobs (creating the settings and templates files when
    // missing). Never fails for a bad file: what could be read is kept, the error is logged.
    explicit ReportScheduler(ReportSchedulerOptions options = {});
    // Stops the loop and joins it and every report thread.
    ~ReportScheduler();
    ReportScheduler(const ReportScheduler&) = delete;
    ReportScheduler& operator=(const ReportScheduler&) = delete;

    // ------------------------------------------------------------ the scheduler thread
    // Starts the loop unless it runs; its first check comes at once.
    void start_scheduler();
    // Sets the stop flag, wakes the loop and waits for it at most `stop_wait`.
    void stop_scheduler();
    // The program ends: stops the loop, ends the mails in progress (their jobs fail with
    // "... stopped at exit"; later mails fail so before they connect, until the next start)
    // and waits for every report thread. Never throws.
    void stop_at_exit() noexcept;
    bool is_running() const;

    // ------------------------------------------------------------ templates and jobs (locked)
    // Gives the template the id "template_{epoch seconds}" ("_2", "_3", ... within one second)
    // and created_at now; returns the id. Errors are logged and passed on.
    std::string create_template(ReportTemplate report_template);
    // False for an unknown id (or an error, logged); true once the changes are written.
    bool update_template(const std::string& template_id, const TemplateChanges& changes);
    // False for an unknown id; the template's jobs stay.
    bool delete_template(const std::string& template_id);
    // Copies, in the order of the templates.
    std::vector<ReportTemplate> get_templates() const;
    std::optional<ReportTemplate> get_template(const std::string& template_id) const;
    // Latest started first (never-started last, list order among equals), at most `limit`.
    std::vector<ReportJob> get_jobs(std::size_t limit = 50) const;
    // scheduler_running, templates_count, enabled_templates, jobs_count, pending_jobs,
    // running_jobs, email_configured, scheduled_by_another_copy (the thread runs but found
    // another copy of this installation holding the schedule at its last pass), last_check
    // (the time of the thread's last pass; null before its first).
    FieldMap get_scheduler_status() const;

    // ------------------------------------------------------------ e-mail settings (locked)
    // A copy of the settings with the password left out (blank).
    FieldMap get_email_settings() const;
    // Overwrites the given keys, then writes the settings (see _save_configuration); throws
    // what that throws. Without a "password" key the credential store keeps the password it
    // holds (a password it has not taken yet, from an older settings file, is stored now); a
    // store that cannot be reached then throws PasswordNotStoredError after the file was
    // written. The settings dialog's save.
    void save_email_settings(const FieldMap& values);
    // Writes config/report_scheduler.json without the password, then keeps the password in
    // the credential store (an empty one removes it). A failure is logged and passed on; with
    // no keyring the file is written all the same. Only a save asked for by the user comes
    // here: writing the default settings of a fresh folder never touches the store.
    void _save_configuration();

    // ------------------------------------------------------------ one pass, for tests and the loop
    // Checks every enabled template at `now` and schedules the due ones (each on its own
    // report thread). A template that fails its test is logged and skipped. Checks nothing
    // (and answers false) while another copy of the installation holds the schedule.
    bool check_due_templates(LocalDateTime now);
    // Waits until every report thread started so far has ended (its final status written, or,
    // once the program ends, kept for the next copy).
    void wait_for_reports();

private:
    // A report's thread; `done` once it has ended (joined when the next one starts).
    struct ReportThread {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    // True when an existing settings file was read (its password is then looked up).
    bool _load_configuration();
    void _load_templates();
    void _load_jobs();
    // The settings file without the password (always marked as using the installation's own
    // keyring item); the caller holds the files' lock. Throws what the write throws.
    void write_settings_locked();
    // The password into the credential store (an empty one removes it); a failure is logged
    // and passed on, naming the keyring.
    void store_password_locked();
    void load_password_locked();
    void apply_settings_file_locked(const FieldMap& file) const;
    void save_templates_locked();
    // False when the jobs file could not be written (logged).
    bool save_jobs_locked();
    // Takes the files' lock and reads back what the files hold now; the lock ends with the
    // returned object.
    std::unique_ptr<FileLock> lock_files_locked();
    // Takes in what another copy wrote into the files since they were last read or written.
    void refresh_locked() const;
    bool is_due_locked(ReportTemplate& t, LocalDateTime now);
    void schedule_locked(ReportTemplate& t, LocalDateTime now);
    // True when this copy may check: it holds the schedule's lock, or takes it now (kept for
    // the loop's life with `keep`, else into `pass` for one pass).
    bool holds_schedule_locked(bool keep, std::unique_ptr<FileLock>& pass);
    bool check_pass(LocalDateTime now, bool from_loop);
    // Marks the jobs "PENDING" or "RUNNING" whose copy ended (their lock is free) with the
    // final status that copy left, else as failed; the caller holds the files' lock.
    void end_orphaned_jobs_locked(LocalDateTime now);
    void start_report_thread(ReportJob job, std::unique_ptr<FileLock> run);
    void generate_report(ReportJob job, std::unique_ptr<FileLock> run);
    // Writes the job's final status into the jobs file, waiting for the files' lock as long as
    // the program runs; when it ends first, the status stays in the job's final-status file.
    void save_final_status(const ReportJob& job, std::unique_ptr<FileLock> run);
    // Writes the job over the one of its id (or after the others when the list lost it); false
    // when the file could not be written.
    bool store_job_locked(const ReportJob& job);
    FieldMaps collect_report_rows(const std::string& template_id, LocalDateTime now);
    std::string export_report(const ReportTemplate& t, const FieldMaps& rows, LocalDateTime now);
    void send_report_email(const ReportTemplate& t, const std::vector<std::string>& recipients,
                           const std::string& file_path, const FieldMap& settings, LocalDateTime now);
    // The password a mail logs in with: the keyring's, read now, else one the keyring did not
    // take (left in an older settings file, or given while the keyring could not be reached);
    // never a copy of the keyring's kept from before. Throws, naming why, when there is none.
    std::string password_for_mail(const FieldMap& settings);
    void scheduler_loop();
    ReportTemplate* find_locked(const std::string& template_id);
    LocalDateTime now() const;

    ReportSchedulerOptions options_;
    DataService& data_;
    ExportService& export_;
    std::string config_folder_;  // absolute, as the keyring item names it

    // A cache of the files: read back whenever their bytes differ from what was last read or
    // written (the *_raw_ texts).
    mutable std::mutex mutex_;  // templates, jobs, e-mail settings, file writes
    mutable std::vector<ReportTemplate> templates_;
    mutable std::vector<ReportJob> jobs_;
    mutable FieldMap email_settings_;
    mutable bool file_uses_own_item_ = false;
    mutable std::string settings_raw_;
    mutable std::string templates_raw_;
    mutable std::string jobs_raw_;
    std::unique_ptr<FileLock> schedule_lock_;  // held while this copy runs the schedule
    bool scheduled_elsewhere_ = false;
    std::optional<std::string> last_check_;

    mutable std::mutex thread_mutex_;  // the loop's control
    std::condition_variable wake_;
    std::thread scheduler_thread_;
    bool stop_ = false;
    bool loop_alive_ = false;

    std::mutex reports_mutex_;
    std::vector<std::unique_ptr<ReportThread>> reports_;
    MailStop mail_stop_;
    // Set by stop_at_exit (until the next start): report threads stop waiting to write.
    std::mutex exit_mutex_;
    std::condition_variable exit_wake_;
    bool exiting_ = false;
};

// The process's one scheduler, built on first use.
ReportScheduler& get_report_scheduler();
// Stops and drops it so the next call builds anew (tests move the working folder).
void reset_report_scheduler();

}  // namespace torva::suite
