#include "suite/services/report_scheduler.h"

// The scheduler thread, the schedule's lock that one copy of an installation holds, and the
// check of the due templates.

#include <algorithm>
#include <ctime>

#include "suite/services/report_scheduler_support.h"

namespace torva::suite {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace report_support;

namespace {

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

}  // namespace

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

}  // namespace torva::suite
