// Two copies of the second shell on one installation, as real processes of the program's own
// scheduler (torva_report_scheduler_peer) against a real SMTP server on this machine: each due
// report is sent once, every job is recorded under an id of its own, one copy runs the
// schedule while the other says so, template changes of either copy survive the other's
// writes, and the schedule passes to the other copy when the first one ends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "report_scheduler_copy.h"
#include "smtp_test_server.h"
#include "suite/services/report_scheduler.h"
#include "suite/store/field_types.h"
#include "test_env.h"

namespace fs = std::filesystem;
using namespace torva::suite;
using torva::testing::read_file;
using torva::testing::SchedulerCopy;
using torva::testing::SmtpTestServer;
using torva::testing::test_dir;
using torva::testing::write_file;

namespace {

FieldMap template_due_long_ago(const std::string& id, const std::string& name, const std::string& format) {
    return FieldMap{{"id", id},
                    {"name", name},
                    {"description", ""},
                    {"frequency", "daily"},
                    {"frequency_value", 1},
                    {"format", format},
                    {"recipients", {"plant@torvanel.test"}},
                    {"enabled", true},
                    {"last_run", nullptr},
                    {"next_run", "2000-01-01T00:00:00"},
                    {"created_at", "2000-01-01T00:00:00"},
                    {"created_by", "system"}};
}

// The e-mail settings of `server` and the templates in the installation of `folder`.
void install(const fs::path& folder, const SmtpTestServer& server, const std::vector<FieldMap>& templates) {
    write_file(folder / REPORT_SCHEDULER_CONFIG_FILE,
               FieldMap{{"email_settings",
                         {{"smtp_server", "localhost"},
                          {"smtp_port", server.port()},
                          {"username", SmtpTestServer::USER},
                          {"password", ""},
                          {"from_email", "noreply@torvanel.test"},
                          {"use_tls", true},
                          {"ca_file", server.ca_file()}}},
                        {"last_updated", "2000-01-01T00:00:00"},
                        {"password_item", "installation"}}
                   .dump(2));
    write_file(folder / REPORT_TEMPLATES_FILE, FieldMap(templates).dump(2));
}

FieldMap jobs_in(const fs::path& folder) { return FieldMap::parse(read_file(folder / REPORT_JOBS_FILE)); }

// The files a copy keeps for the jobs it runs.
std::vector<fs::path> run_files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder / REPORT_RUNS_FOLDER, ec)) out.push_back(e.path().filename());
    return out;
}

// Waits (at most 60 s) until `done`, taking in what the copies print meanwhile.
template <class Done>
bool eventually(Done done, std::initializer_list<SchedulerCopy*> copies) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        for (SchedulerCopy* copy : copies) copy->pump(20);
    }
    return true;
}

}  // namespace

TEST(ReportSchedulerCopies, TwoCopiesOfOneInstallationSendEachDueReportOnceAndRecordEveryJob) {
    SmtpTestServer server(SmtpTestServer::Mode::StartTls);
    install(test_dir(), server,
            {template_due_long_ago("daily_production", "Daily Production Report", "csv"),
             template_due_long_ago("weekly_mrp", "Weekly MRP Report", "excel"),
             template_due_long_ago("monthly_kpi", "Monthly KPI Report", "csv")});

    // Both copies start at once, the same three templates due in each.
    auto first = std::make_unique<SchedulerCopy>(test_dir(), SmtpTestServer::PASSWORD);
    auto second = std::make_unique<SchedulerCopy>(test_dir(), SmtpTestServer::PASSWORD);
    FieldMap a = first->status("await 3");
    FieldMap b = second->status("await 3");

    // One mail per report, every job recorded once under its own id, all completed.
    const std::vector<std::string> mails = server.messages();
    ASSERT_EQ(mails.size(), 3u);
    std::set<std::string> subjects;
    for (const auto& m : mails) {
        const auto at = m.find("Subject: ");
        subjects.insert(m.substr(at, m.find("\r\n", at) - at));
    }
    EXPECT_EQ(subjects, (std::set<std::string>{"Subject: Automated Report: Daily Production Report",
                                               "Subject: Automated Report: Weekly MRP Report",
                                               "Subject: Automated Report: Monthly KPI Report"}));
    const FieldMap jobs = FieldMap::parse(read_file(test_dir() / REPORT_JOBS_FILE));
    ASSERT_EQ(jobs.size(), 3u) << jobs.dump(2);
    std::set<std::string> ids;
    std::set<std::string> templates;
    for (const auto& j : jobs) {
        ids.insert(j["id"].get<std::string>());
        templates.insert(j["template_id"].get<std::string>());
        EXPECT_EQ(j["status"], JOB_COMPLETED) << j.dump();
    }
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(templates, (std::set<std::string>{"daily_production", "weekly_mrp", "monthly_kpi"}));

    // One copy runs the schedule; the other says so and schedules nothing.
    ASSERT_TRUE(a.is_object() && b.is_object());
    EXPECT_EQ(a["scheduler_running"], true);
    EXPECT_EQ(b["scheduler_running"], true);
    EXPECT_NE(a["scheduled_by_another_copy"], b["scheduled_by_another_copy"]) << a.dump() << " / " << b.dump();
    const bool first_schedules = b["scheduled_by_another_copy"] == true;
    SchedulerCopy& scheduling = first_schedules ? *first : *second;
    SchedulerCopy& other = first_schedules ? *second : *first;
    EXPECT_EQ(other.status()["jobs_count"], 3);  // read from the files

    // Each copy switches a template off: neither write undoes the other's, nor the times the
    // scheduling copy set (a copy writing its old templates would make all three due again).
    EXPECT_EQ(scheduling.ask("toggle monthly_kpi"), "toggled");
    EXPECT_EQ(other.ask("toggle weekly_mrp"), "toggled");
    const FieldMap after = FieldMap::parse(read_file(test_dir() / REPORT_TEMPLATES_FILE));
    ASSERT_EQ(after.size(), 3u);
    for (const auto& t : after) {
        EXPECT_EQ(t["enabled"], t["id"] == "daily_production") << t.dump();
        EXPECT_NE(t["next_run"], "2000-01-01T00:00:00") << t.dump();
        EXPECT_FALSE(t["last_run"].is_null()) << t.dump();
    }
    EXPECT_EQ(scheduling.status()["enabled_templates"], 1);

    // The scheduling copy ends (killed, as a crash would): the other takes the schedule over.
    scheduling.kill();
    const FieldMap taken = other.status("await-schedule");
    EXPECT_EQ(taken["scheduled_by_another_copy"], false) << taken.dump();
    EXPECT_EQ(other.finish(), 0);
    EXPECT_EQ(server.messages().size(), 3u);
}

// The copy that sends a report is killed (kill -9) while its mail waits on the server: the job
// stays "RUNNING" while that copy lives, whichever copy runs the schedule meanwhile, and the
// copy that runs the schedule marks it FAILED within a check once the copy is gone. The job
// names its report file, written before the mail, all along.
TEST(ReportSchedulerCopies, AJobWhoseCopyWasKilledIsMarkedFailedByTheCopyThatRunsTheSchedule) {
    struct Case {
        std::string name;
        bool logged_out_first;  // the killed copy's scheduler stopped before, its mail still waiting
    };
    for (const Case& c : {Case{"killed while it runs the schedule", false},
                          Case{"killed after a logout, its mail still waiting", true}}) {
        SCOPED_TRACE(c.name);
        SmtpTestServer server(SmtpTestServer::Mode::StallInData);
        const fs::path folder = test_dir() / (c.logged_out_first ? "logged-out" : "scheduling");
        install(folder, server, {template_due_long_ago("daily_production", "Daily Production Report", "csv")});
        auto first = std::make_unique<SchedulerCopy>(folder, SmtpTestServer::PASSWORD);
        ASSERT_TRUE(server.wait_until_stalled()) << read_file(folder / "logs" / "torva.log");
        if (c.logged_out_first) EXPECT_EQ(first->ask("stop"), "stopped");

        SchedulerCopy second(folder, SmtpTestServer::PASSWORD);
        FieldMap status = second.status("await 0");  // its first check is done
        EXPECT_EQ(status["scheduled_by_another_copy"], !c.logged_out_first) << status.dump();
        FieldMap jobs = jobs_in(folder);
        ASSERT_EQ(jobs.size(), 1u) << jobs.dump(2);
        EXPECT_EQ(jobs[0]["status"], JOB_RUNNING);
        // The report was written before the mail began: the job names it from then on.
        ASSERT_TRUE(jobs[0]["file_path"].is_string()) << jobs[0].dump();
        const std::string report = jobs[0]["file_path"].get<std::string>();
        EXPECT_TRUE(fs::is_regular_file(folder / report)) << report;

        first->kill();
        status = second.status("await 1");
        EXPECT_EQ(status["scheduled_by_another_copy"], false) << status.dump();
        jobs = jobs_in(folder);
        ASSERT_EQ(jobs.size(), 1u) << jobs.dump(2);
        EXPECT_EQ(jobs[0]["status"], JOB_FAILED);
        EXPECT_EQ(jobs[0]["error_message"], JOB_ORPHANED_ERROR);
        EXPECT_EQ(jobs[0]["file_path"], report);
        EXPECT_TRUE(jobs[0]["started_at"].is_string() && jobs[0]["completed_at"].is_string()) << jobs[0].dump();
        EXPECT_TRUE(run_files_in(folder).empty());
        EXPECT_EQ(second.finish(), 0);
        EXPECT_TRUE(server.messages().empty());

        // Later starts find it as it was left.
        SchedulerCopy third(folder, SmtpTestServer::PASSWORD);
        third.status("await 1");
        EXPECT_EQ(third.finish(), 0);
        EXPECT_EQ(jobs_in(folder), jobs);
    }
}

// A job's final status meets config/report_files.lock held by another copy: the copy writes it
// once the lock is free; a copy that ends first leaves it beside the job's lock, and the copy
// that runs the schedule next writes it. The status is never lost nor replaced.
TEST(ReportSchedulerCopies, AFinalStatusThatMeetsTheFilesLockHeldIsWrittenLaterNeverDropped) {
    for (const bool ends_first : {false, true}) {
        SCOPED_TRACE(ends_first ? "the copy ends while the lock is held" : "the lock is let go while the copy runs");
        SmtpTestServer server(SmtpTestServer::Mode::StallInData);
        const fs::path folder = test_dir() / (ends_first ? "ends-first" : "lock-let-go");
        install(folder, server, {template_due_long_ago("daily_production", "Daily Production Report", "csv")});
        SchedulerCopy first(folder, SmtpTestServer::PASSWORD, {"files-lock-wait=300"});
        ASSERT_TRUE(server.wait_until_stalled()) << read_file(folder / "logs" / "torva.log");
        SchedulerCopy holder(folder, SmtpTestServer::PASSWORD);
        holder.status("await 0");
        const std::string job_id = jobs_in(folder)[0]["id"].get<std::string>();
        const fs::path left = folder / job_run_files(job_id).final_status;
        ASSERT_EQ(holder.ask("hold-files"), "held");

        std::string error;
        if (ends_first) {
            // The mail ends with the program; its status cannot reach the jobs file in time.
            EXPECT_EQ(first.finish(), 0);
            error = "Email not sent: SMTP delivery through localhost:" + std::to_string(server.port()) + " stopped at exit";
            ASSERT_TRUE(fs::exists(left));
            EXPECT_EQ(FieldMap::parse(read_file(left))["error_message"], error);
            EXPECT_EQ(jobs_in(folder)[0]["status"], JOB_RUNNING);
            ASSERT_EQ(holder.ask("release-files"), "released");
            holder.status("await 1");  // the holder takes the schedule over and writes it
        } else {
            // The mail fails while the copy runs; its status waits for the lock.
            server.unstall();
            ASSERT_TRUE(eventually([&] { return fs::exists(left); }, {&first, &holder}));
            EXPECT_EQ(jobs_in(folder)[0]["status"], JOB_RUNNING);
            ASSERT_EQ(holder.ask("release-files"), "released");
            ASSERT_TRUE(eventually([&] { return jobs_in(folder)[0]["status"] == JOB_FAILED; }, {&first, &holder}));
            error = jobs_in(folder)[0]["error_message"].get<std::string>();
            EXPECT_EQ(error.rfind("Email not sent: ", 0), 0u) << error;
            EXPECT_EQ(first.finish(), 0);
        }
        const FieldMap jobs = jobs_in(folder);
        ASSERT_EQ(jobs.size(), 1u) << jobs.dump(2);
        EXPECT_EQ(jobs[0]["status"], JOB_FAILED);
        EXPECT_EQ(jobs[0]["error_message"], error);
        EXPECT_TRUE(run_files_in(folder).empty());
        EXPECT_EQ(holder.finish(), 0);
    }
}
