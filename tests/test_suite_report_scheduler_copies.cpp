// Two copies of the second shell on one installation, as real processes of the program's own
// scheduler (torva_report_scheduler_peer) against a real SMTP server on this machine: each due
// report is sent once, every job is recorded under an id of its own, one copy runs the
// schedule while the other says so, template changes of either copy survive the other's
// writes, and the schedule passes to the other copy when the first one ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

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

}  // namespace

TEST(ReportSchedulerCopies, TwoCopiesOfOneInstallationSendEachDueReportOnceAndRecordEveryJob) {
    SmtpTestServer server(SmtpTestServer::Mode::StartTls);
    write_file(test_dir() / REPORT_SCHEDULER_CONFIG_FILE,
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
    write_file(test_dir() / REPORT_TEMPLATES_FILE,
               FieldMap::array({template_due_long_ago("daily_production", "Daily Production Report", "csv"),
                                template_due_long_ago("weekly_mrp", "Weekly MRP Report", "excel"),
                                template_due_long_ago("monthly_kpi", "Monthly KPI Report", "csv")})
                   .dump(2));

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
