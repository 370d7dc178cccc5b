#include "suite/services/report_scheduler.h"

// The jobs file, and the lock files of the jobs a copy runs: a job's final status, and the jobs
// whose copy ended before they did.

#include <algorithm>
#include <filesystem>

#include <openssl/evp.h>

#include "common/owner_only.h"
#include "suite/services/atomic_file.h"
#include "suite/services/report_scheduler_support.h"

namespace torva::suite {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace report_support;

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

std::unique_ptr<FileLock> report_support::take_job_lock(const std::string& job_id) {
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

// ---------------------------------------------------------------- the jobs file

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

bool ReportScheduler::save_jobs_locked() { return write_record_list(REPORT_JOBS_FILE, jobs_, "jobs", jobs_raw_); }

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

bool ReportScheduler::store_job_locked(const ReportJob& job) {
    auto it = std::find_if(jobs_.rbegin(), jobs_.rend(), [&](const ReportJob& j) { return j.id == job.id; });
    if (it != jobs_.rend()) {
        *it = job;
    } else {
        jobs_.push_back(job);
    }
    return save_jobs_locked();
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

}  // namespace torva::suite
