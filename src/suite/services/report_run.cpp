/*
 * Runs one scheduled job on a thread of its own and keeps the list of those threads.
 * start_report_thread joins threads that have finished, then starts one that calls
 * generate_report. generate_report marks the job RUNNING in the jobs file, reads its template,
 * builds the rows with collect_report_rows, writes the file through export_report, records the
 * file's path, mails the file when a mail username and recipients are set, and always ends in
 * save_final_status. Every write to the jobs file happens under mutex_ and the files' lock, and
 * the FileLock handed in with the job stays with the thread until save_final_status takes it.
 */
#include "suite/services/report_scheduler.h"

// Running a job on a thread of its own: its report's rows, the file, the mail, its final status.

#include <filesystem>

#include "suite/services/export_service.h"
#include "suite/services/report_scheduler_support.h"
#include "suite/store/data_service.h"
#include "suite/store/field_map.h"

namespace torva::suite {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace report_support;

// Joining here is quick: a thread sets done only as its last step.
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
    // The lambda keeps a raw pointer to its own entry. That pointer stays valid because the entry
    // is owned by reports_, or by wait_for_reports' local list, until the thread has been joined.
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

// Joining happens outside reports_mutex_, and start_report_thread can add an entry meanwhile. The
// loop therefore swaps the list out again after each round and returns only when a swap finds it
// empty.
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

void ReportScheduler::generate_report(ReportJob job, std::unique_ptr<FileLock> run) {
    // The job as this thread has it; each step writes it over its entry in the jobs file.
    const std::string template_id = job.template_id;
    std::string name;
    try {
        // The RUNNING status is written before any work, so a reread of the jobs file shows the
        // job as started. A failure in this step already ends the job as FAILED.
        job.status = JOB_RUNNING;
        job.started_at = format_local_iso(now());
        {
            std::lock_guard lock(mutex_);
            auto files = lock_files_locked();
            store_job_locked(job);
        }
        // The recipients are the ones copied into the job when it was scheduled, not the
        // template's current list.
        const std::vector<std::string> recipients = job.recipients.value_or(std::vector<std::string>{});
        // get_template rereads the templates file, so a template deleted since scheduling fails
        // the job here.
        std::optional<ReportTemplate> t = get_template(template_id);
        if (!t) throw std::runtime_error("Template not found: " + template_id);
        name = t->name;
        // One timestamp feeds the rows' dates, the file name and the mail, so all three agree.
        const LocalDateTime at = now();
        FieldMaps rows = collect_report_rows(t->id, at);
        std::string path = export_report(*t, rows, at);
        // A job names only a file that is there (no rows write none; a failed write leaves none).
        std::error_code missing;
        // The error_code overloads report failure through missing instead of throwing. file_size
        // then returns -1 converted to an unsigned value, which the final test catches.
        if (!fs::is_regular_file(path, missing) || fs::file_size(path, missing) == 0 || missing)
            throw std::runtime_error("The report file was not written: " + path +
                                     (rows.empty() ? " (the report has no rows)" : ""));
        job.file_path = path;
        FieldMap settings;
        {
            std::lock_guard lock(mutex_);
            // The job names its file as soon as it is written: a copy that ends during the mail
            // (killed, crashed) leaves the file known to whoever marks the job failed. Not
            // written now, it is with the final status.
            try {
                auto files = lock_files_locked();
                store_job_locked(job);
            } catch (const std::exception& e) {
                logger().error("Error saving jobs: " + error_text(e), e);
            }
            // mutex_ is still held, so the settings copied next cannot change while they are read.
            refresh_locked();  // settings another copy saved since count for this mail
            settings = email_settings_;
        }
        // With no username or no recipients the job still completes, just without mail.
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

// Returns one row for the three built-in template ids. Any other id, such as one from
// create_template, gets an empty list, so generate_report ends that job with the "has no rows"
// failure.
FieldMaps ReportScheduler::collect_report_rows(const std::string& template_id, LocalDateTime at) {
    // Reads the tasks once and wraps the built row in a one-element list. A failed read, or a
    // failure while building (for example bad on a non-numeric progress), is logged and yields no
    // rows.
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
            // Stays the integer 0 when there are no tasks. A task without progress still counts in
            // the divisor: progress 50, null and 100 give 150 / 3 = 50.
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
        // The row does not use the tasks, but a failed read of them still yields no row.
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
            // Three of four tasks Completed gives 3 / 4 * 100 = 75.0; with no tasks the rate stays
            // 0.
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

// The file name is the title-derived name, then _YYYYMMDD_HHMMSS, then the extension of the
// format. Errors are logged and rethrown so that generate_report marks the job FAILED.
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

}  // namespace torva::suite
