// The report scheduler driven by a given "now": its files on a fresh folder and after faults,
// the due test, scheduling and report threads, the three report kinds, templates and jobs
// through the locked accessors, the password's way into the credential store, and the thread.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "report_scheduler_fixture.h"
#include "suite/services/export_service.h"
#include "suite_seed.h"
#include "xlsx/workbook.h"

namespace fs = std::filesystem;
using namespace torva::suite;
using namespace std::chrono;
using torva::testing::read_file;
using torva::testing::SchedulerTest;
using torva::testing::test_dir;
using torva::testing::write_file;

namespace {

// Collects the entries in config/ whose names begin with the given file name followed by
// ".corrupt-". The rfind with position 0 is a prefix test. The directory order is unspecified, so
// callers rely only on the count or on a single match.
std::vector<fs::path> corrupt_copies(const std::string& name) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(test_dir() / "config"))
        if (e.path().filename().string().rfind(name + ".corrupt-", 0) == 0) out.push_back(e.path());
    return out;
}

// Builds the text of one templates-file entry with the keys that the loading tests treat as a
// complete entry. The extra text is spliced in before the closing brace, so it must begin with a
// comma, as in ", \"next_run\": \"soon\"".
std::string template_entry(const std::string& id, const std::string& frequency = "daily",
                           const std::string& extra = "") {
    return "{\"id\": \"" + id + "\", \"name\": \"Report " + id + "\", \"description\": \"\", \"frequency\": \"" +
           frequency + "\", \"frequency_value\": 1, \"format\": \"csv\", \"recipients\": []" + extra + "}";
}

}  // namespace

// On an empty test folder, construction writes the settings file and the three default templates,
// but no jobs file, and logs both steps.
TEST_F(SchedulerTest, FreshFolderGetsTheSettingsFileAndTheThreeDefaultTemplates) {
    auto s = make();
    std::string settings_text = read_file(test_dir() / REPORT_SCHEDULER_CONFIG_FILE);
    // Checking that the text begins with this exact two-space indented prefix pins the key order
    // and layout on disk, not just the parsed content.
    EXPECT_EQ(settings_text.rfind("{\n  \"email_settings\": {\n    \"smtp_server\"", 0), 0u) << settings_text;
    FieldMap settings = FieldMap::parse(settings_text);
    // Comparing dump() strings also checks key order: the default e-mail keys come in this fixed
    // sequence.
    EXPECT_EQ(settings["email_settings"].dump(),
              FieldMap({{"smtp_server", DEFAULT_SMTP_SERVER}, {"smtp_port", 587}, {"username", ""}, {"password", ""},
                        {"from_email", ""}, {"use_tls", true}, {"ca_file", ""}})
                  .dump());
    // Only the form of last_updated is checked, since its value comes from the time of the write.
    EXPECT_NO_THROW(parse_local_iso(settings["last_updated"].get<std::string>()));
    EXPECT_EQ(settings["password_item"], "installation");

    // The defaults come in a fixed order, which the index-based loop below relies on.
    FieldMap templates = read_json(test_dir() / REPORT_TEMPLATES_FILE);
    ASSERT_EQ(templates.size(), 3u);
    const char* ids[] = {"daily_production", "weekly_mrp", "monthly_kpi"};
    const char* freq[] = {"daily", "weekly", "monthly"};
    const char* fmt[] = {"excel", "pdf", "pdf"};
    const std::size_t recipients[] = {1, 2, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        const FieldMap& t = templates[i];
        EXPECT_EQ(t["id"], ids[i]);
        EXPECT_EQ(t["frequency"], freq[i]);
        EXPECT_EQ(t["format"], fmt[i]);
        EXPECT_EQ(t["recipients"].size(), recipients[i]);
        EXPECT_EQ(t["enabled"], true);
        EXPECT_TRUE(t["last_run"].is_null());
        EXPECT_TRUE(t["next_run"].is_null());
        // Every default carries the fixture's frozen start time and the "system" creator.
        EXPECT_EQ(t["created_at"], "2024-05-06T07:08:09");
        EXPECT_EQ(t["created_by"], "system");
        std::vector<std::string> keys;
        // Walking the map's iterator checks the order in which each template's keys are stored.
        for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "frequency", "frequency_value",
                                                  "format", "recipients", "enabled", "last_run", "next_run",
                                                  "created_at", "created_by"}));
    }
    EXPECT_EQ(templates[0]["name"], "Daily Production Report");
    // The jobs file is only written once a job exists.
    EXPECT_FALSE(fs::exists(test_dir() / REPORT_JOBS_FILE));
    EXPECT_NE(log_text().find("Created default report templates"), std::string::npos);
    EXPECT_NE(log_text().find("ReportScheduler initialized"), std::string::npos);
    // None of the three defaults has run yet, and with no user name the e-mail counts as not
    // configured.
    EXPECT_EQ(s->get_scheduler_status(),
              (FieldMap{{"scheduler_running", false}, {"templates_count", 3}, {"enabled_templates", 3},
                        {"jobs_count", 0}, {"pending_jobs", 0}, {"running_jobs", 0}, {"email_configured", false},
                        {"scheduled_by_another_copy", false}, {"last_check", nullptr}}));
}

// The first check only gives each template a next_run of now plus its interval. The daily one gets
// one day, the weekly one seven days and the monthly one thirty days, and no job is made.
TEST_F(SchedulerTest, ATemplateIsNotRunAtItsFirstCheckAndIsDueOneIntervalLater) {
    auto s = make();
    check(*s);
    EXPECT_TRUE(s->get_jobs().empty());
    std::vector<ReportTemplate> t = s->get_templates();
    EXPECT_EQ(t[0].next_run, "2024-05-07T07:08:09");
    EXPECT_EQ(t[1].next_run, "2024-05-13T07:08:09");
    EXPECT_EQ(t[2].next_run, "2024-06-05T07:08:09");  // 30 days, not a calendar month
    // The new next_run is written to the templates file at once, not only kept in memory.
    EXPECT_EQ(read_json(test_dir() / REPORT_TEMPLATES_FILE)[0]["next_run"], "2024-05-07T07:08:09");

    // After 23h59m the clock is still one minute short of the daily template's next_run, so this
    // check must not run it.
    advance(hours(23) + minutes(59));
    check(*s);
    EXPECT_TRUE(s->get_jobs().empty());

    // Late by five hours: the next run counts from the moment of scheduling.
    advance(hours(5) + minutes(1));
    // The clock is now 29h past the start, five hours after next_run, so the daily report runs.
    // Its next_run becomes the run time plus one day, 12:08:09 the following day, not the old
    // 07:08:09 plus one day.
    check(*s);
    std::vector<ReportJob> jobs = s->get_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].template_id, "daily_production");
    // Job ids are the template id followed by an underscore and digits.
    EXPECT_TRUE(std::regex_match(jobs[0].id, std::regex("daily_production_\\d+"))) << jobs[0].id;
    // The job is already finished when check returns, so the report has completed by then.
    EXPECT_EQ(jobs[0].status, JOB_COMPLETED);
    // Start and end match because the test clock does not move during the report.
    EXPECT_EQ(jobs[0].started_at, "2024-05-07T12:08:09");
    EXPECT_EQ(jobs[0].completed_at, "2024-05-07T12:08:09");
    EXPECT_EQ(jobs[0].recipients, (std::vector<std::string>{"production@torvanel.rs"}));
    // The path is relative to the test folder. The name is the report name, lower-cased with
    // underscores, followed by the run time as date_time and the .xlsx extension of the Excel
    // format.
    EXPECT_EQ(jobs[0].file_path, "exports/daily_production_report_20240507_120809.xlsx");
    t = s->get_templates();
    EXPECT_EQ(t[0].last_run, "2024-05-07T12:08:09");
    EXPECT_EQ(t[0].next_run, "2024-05-08T12:08:09");
    // Only the template that ran gets a last_run.
    EXPECT_EQ(t[1].last_run, std::nullopt);

    // The Excel report: the row's own keys as captions.
    torva::xlsx::Sheet sheet = torva::xlsx::read_first_sheet((test_dir() / *jobs[0].file_path).string());
    // The report row's keys, in their order, become the sheet's header captions.
    EXPECT_EQ(sheet.header_texts,
              (std::vector<std::string>{"Date", "Total Tasks", "Completed Tasks", "In Progress", "Average Progress"}));
    ASSERT_EQ(sheet.rows.size(), 1u);
    // The first cell holds the run's day.
    EXPECT_EQ(sheet.rows[0].at(0).as_text(), "2024-05-07");

    FieldMap file = read_json(test_dir() / REPORT_JOBS_FILE);
    ASSERT_EQ(file.size(), 1u);
    // Statuses are stored as upper-case text and an unset error as JSON null.
    EXPECT_EQ(file[0]["status"], "COMPLETED");
    EXPECT_TRUE(file[0]["error_message"].is_null());
    EXPECT_NE(log_text().find("Scheduled report: Daily Production Report"), std::string::npos);
    EXPECT_NE(log_text().find("Report generated successfully: Daily Production Report"), std::string::npos);
}

// Seeds four tasks with known statuses and progress, so each report's figures can be traced
// exactly.
TEST_F(SchedulerTest, TheThreeReportKindsCountTheTasks) {
    torva::testing::SuiteSeed seed(*data_);
    const std::pair<const char*, int> tasks[] = {{"Completed", 100}, {"In Progress", 50}, {"Pending", 0}, {"Pending", 10}};
    for (const auto& [status, progress] : tasks) {
        std::string id = seed.task({.name = "t", .status = status});
        // The progress is set by a direct SQL update after each task is created, since the seed
        // call here takes only a name and a status.
        seed.connection().execute("UPDATE tasks SET progress = ? WHERE id = ?", {progress, id});
    }
    auto s = make();
    // All three defaults are made due at the next check and switched to CSV, so their outputs can
    // be compared as plain text.
    for (const char* id : {"daily_production", "weekly_mrp", "monthly_kpi"}) due_every_check(*s, id, ReportFormat::CSV);
    check(*s);
    std::map<std::string, std::string> csv;
    for (const auto& job : s->get_jobs()) {
        // The error message is streamed so that a failed report shows why.
        ASSERT_EQ(job.status, JOB_COMPLETED) << job.error_message.value_or("");
        csv[job.template_id] = read_file(test_dir() / *job.file_path);
    }
    // CSV lines end in CRLF. Total 4, one Completed, one In Progress, and an average progress of
    // (100 + 50 + 0 + 10) / 4 = 40.0.
    EXPECT_EQ(csv["daily_production"],
              "Date,Total Tasks,Completed Tasks,In Progress,Average Progress\r\n2024-05-06,4,1,1,40.0\r\n");
    EXPECT_EQ(csv["weekly_mrp"], "Week,Materials Analyzed,Orders Required,Total Cost\r\n2024-W18,0,0,0\r\n");
    // The completion rate is 1 of 4 tasks, 25.0. Efficiency and OEE are the same fixed figures as
    // in the empty case below.
    EXPECT_EQ(csv["monthly_kpi"],
              "Month,Completion Rate,Total Tasks,Completed Tasks,Efficiency,OEE\r\n2024-05,25.0,4,1,85.2,78.5\r\n");
}

// With no tasks, the averages and rates come out as a plain 0 rather than a division by zero or
// 0.0. The efficiency figures stay fixed.
TEST_F(SchedulerTest, ReportsWithoutTasksCountZero) {
    auto s = make();
    for (const char* id : {"daily_production", "monthly_kpi"}) due_every_check(*s, id, ReportFormat::CSV);
    check(*s);
    std::map<std::string, std::string> csv;
    for (const auto& job : s->get_jobs()) csv[job.template_id] = read_file(test_dir() / *job.file_path);
    EXPECT_EQ(csv["daily_production"],
              "Date,Total Tasks,Completed Tasks,In Progress,Average Progress\r\n2024-05-06,0,0,0,0\r\n");
    EXPECT_EQ(csv["monthly_kpi"],
              "Month,Completion Rate,Total Tasks,Completed Tasks,Efficiency,OEE\r\n2024-05,0,0,0,85.2,78.5\r\n");
}

// A custom template with zero days is due again at every check, so three checks give three jobs,
// and their ids must never collide.
TEST_F(SchedulerTest, ACustomTemplateOfZeroDaysIsDueAtEveryCheckWithDistinctJobIds) {
    auto s = make();
    // only_enabled leaves weekly_mrp as the only enabled template, so no other report adds jobs.
    only_enabled(*s, "weekly_mrp");
    due_every_check(*s, "weekly_mrp", ReportFormat::CSV);
    for (int i = 0; i < 3; ++i) check(*s);
    std::vector<ReportJob> jobs = s->get_jobs();
    ASSERT_EQ(jobs.size(), 3u);
    std::set<std::string> ids;
    for (const auto& j : jobs) {
        ids.insert(j.id);
        // A suffix of _2 or _3 is allowed because ids made within the same second are numbered
        // apart.
        EXPECT_TRUE(std::regex_match(j.id, std::regex("weekly_mrp_\\d+(_[23])?"))) << j.id;
    }
    EXPECT_EQ(ids.size(), 3u);
    // Within one second the later ids get "_2", "_3".
    if (jobs[2].id == jobs[1].id.substr(0, jobs[2].id.size()) && jobs[1].id.size() > jobs[2].id.size()) {
        EXPECT_EQ(jobs[1].id, jobs[2].id + "_2");
    }
}

// Three templates created back to back in the same second still get distinct "template_" ids. A
// collision adds a numeric suffix.
TEST_F(SchedulerTest, TemplatesCreatedInOneSecondKeepDistinctIds) {
    auto s = make();
    ReportTemplate t;
    t.name = "Shift report";
    t.frequency = ReportFrequency::CUSTOM;
    t.frequency_value = 2;
    t.format = ReportFormat::CSV;
    std::string a = s->create_template(t);
    std::string b = s->create_template(t);
    std::string c = s->create_template(t);
    EXPECT_TRUE(std::regex_match(a, std::regex("template_\\d+")));
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_NE(a, c);
    if (b.rfind(a, 0) == 0) {
        EXPECT_EQ(b, a + "_2");
    }
    // New templates are appended after the three defaults, so the first one sits at index 3 and
    // carries the frozen creation time.
    std::vector<ReportTemplate> all = s->get_templates();
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[3].id, a);
    EXPECT_EQ(all[3].created_at, "2024-05-06T07:08:09");
    EXPECT_EQ(read_json(test_dir() / REPORT_TEMPLATES_FILE).size(), 6u);
    EXPECT_NE(log_text().find("Created report template: Shift report"), std::string::npos);
}

// A template whose id names no report kind yields no rows. The CSV writer refuses to write, and
// the job fails before any e-mail step.
TEST_F(SchedulerTest, AnUnknownTemplateIdGivesNoRowsAndItsMailCannotAttachTheFile) {
    auto s = make();
    only_enabled(*s, "none");
    // A user name and server are set so that e-mail would count as configured. The test then shows
    // that no send is attempted without a file.
    s->save_email_settings(FieldMap{{"smtp_server", "localhost"}, {"smtp_port", 1}, {"username", "u@torvanel.test"}});
    ReportTemplate t;
    t.name = "Odd Report";
    t.frequency = ReportFrequency::CUSTOM;
    // A frequency_value of 0 sets next_run to the check's own time, so the second check finds the
    // template due.
    t.frequency_value = 0;
    t.format = ReportFormat::CSV;
    t.recipients = {"boss@torvanel.test"};
    s->create_template(t);
    check(*s);  // sets next_run
    check(*s);
    std::vector<ReportJob> jobs = s->get_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    // No file was written: the job fails, names none and says why; no mail is tried.
    EXPECT_EQ(jobs[0].status, JOB_FAILED);
    EXPECT_EQ(jobs[0].file_path, std::nullopt);
    // The intended file name comes from "Odd Report" lower-cased with spaces replaced, followed by
    // the run time. The message names the path and the reason, even though the job's file_path
    // stays empty.
    EXPECT_EQ(jobs[0].error_message,
              "The report file was not written: exports/odd_report_20240506_070809.csv (the report has no rows)");
    EXPECT_FALSE(fs::exists(test_dir() / "exports/odd_report_20240506_070809.csv"));
    std::string log = log_text();
    EXPECT_NE(log.find("No data to export to CSV"), std::string::npos);
    EXPECT_EQ(log.find("Error sending report email"), std::string::npos);
    EXPECT_EQ(log.find("Report generated successfully"), std::string::npos);
}

TEST_F(SchedulerTest, AReportFileThatCannotBeWrittenFailsTheJobWithoutAFile) {
    auto s = make();
    only_enabled(*s, "daily_production");
    // The exports folder is a file: nothing can be written in it.
    fs::remove_all(test_dir() / "exports");
    // A plain file now stands where the exports folder belongs, so creating any report file under
    // it fails.
    write_file(test_dir() / "exports", "not a folder");
    // Both writers are tried, and each must turn the write error into a failed job rather than
    // throwing out of the check.
    for (auto format : {ReportFormat::CSV, ReportFormat::EXCEL}) {
        due_every_check(*s, "daily_production", format);
        // The count is taken before each check so that each pass asserts exactly one new job. The
        // large limit keeps get_jobs from cutting the list short.
        std::size_t before = s->get_jobs(1000).size();
        check(*s);
        std::vector<ReportJob> jobs = s->get_jobs(1000);
        ASSERT_EQ(jobs.size(), before + 1);
        const ReportJob& job = jobs.back();
        EXPECT_EQ(job.status, JOB_FAILED) << to_value(format);
        EXPECT_EQ(job.file_path, std::nullopt) << to_value(format);
        EXPECT_FALSE(job.error_message.value_or("").empty()) << to_value(format);
    }
    EXPECT_EQ(log_text().find("Report generated successfully"), std::string::npos);
    fs::remove(test_dir() / "exports");
}

// A name longer than a file name allows must be shortened to fit, for each of the three formats,
// and the job must still complete.
TEST_F(SchedulerTest, AReportNameTooLongForAFileNameGivesAShorterFileNotAFailure) {
    std::string name;
    for (int i = 0; i < 45; ++i) name += "报告";  // 90 characters, 270 bytes
    for (ReportFormat format : {ReportFormat::PDF, ReportFormat::CSV, ReportFormat::EXCEL}) {
        SCOPED_TRACE(to_value(format));
        // A fresh scheduler per format. The jobs file is deleted at the end of each pass, so
        // front() is always that pass's single job.
        auto s = make();
        only_enabled(*s, "daily_production");
        due_every_check(*s, "daily_production", format);
        // The name is changed after the template is made due, so the run uses the long name.
        s->update_template("daily_production", TemplateChanges{.name = name});
        check(*s);
        const ReportJob job = s->get_jobs().front();
        EXPECT_EQ(job.status, JOB_COMPLETED) << job.error_message.value_or("");
        ASSERT_TRUE(job.file_path.has_value());
        EXPECT_TRUE(fs::is_regular_file(test_dir() / *job.file_path));
        const std::string file = fs::path(*job.file_path).filename().string();
        // The file name stays within 241 bytes, which keeps the 270-byte name from reaching the
        // file system whole.
        EXPECT_LE(file.size(), 241u);
        // The shortened name keeps the start of the report name and the run-time stamp with its
        // extension.
        EXPECT_EQ(file.rfind("报告报告报告", 0), 0u) << file;
        EXPECT_NE(file.find("_20240506_070809."), std::string::npos) << file;
        fs::remove(test_dir() / REPORT_JOBS_FILE);
    }
}

// The settings name the mail account: every file in config/ is the user's alone, whatever the
// umask, and a file an older version left readable to others becomes so at its next write.
TEST_F(SchedulerTest, TheFilesInConfigAreTheUsersAloneWhateverTheUmask) {
    // With umask 022, new files would normally be 0644. The templates file is also set to 0644 up
    // front, so the test can see whether a rewrite tightens it.
    const mode_t old_mask = ::umask(022);
    write_file(test_dir() / REPORT_TEMPLATES_FILE, "[" + template_entry("daily_production") + "]");
    fs::permissions(test_dir() / REPORT_TEMPLATES_FILE, fs::perms(0644));
    {
        auto s = make();
        s->save_email_settings(FieldMap{{"username", "u@torvanel.test"}, {"smtp_server", "localhost"}});
        // Running one job makes the jobs file, the lock files and the runs folder exist, so their
        // modes are checked as well.
        due_every_check(*s, "daily_production", ReportFormat::CSV);
        check(*s);
    }
    ::umask(old_mask);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(test_dir() / "config")) {
        names.push_back(e.path().filename().string());
        // Folders must be 0700 and files 0600, whatever the umask.
        EXPECT_EQ(static_cast<unsigned>(fs::status(e.path()).permissions()) & 0777u, e.is_directory() ? 0700u : 0600u)
            << e.path();
    }
    // Sorted because the directory order is unspecified. The list pins exactly which files config/
    // holds after a run.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"report_files.lock", "report_jobs.json", "report_runs",
                                               "report_scheduler.json", "report_scheduler.lock",
                                               "report_templates.json"}));
    EXPECT_TRUE(fs::is_empty(test_dir() / REPORT_RUNS_FOLDER));  // the job's lock went with its end
    EXPECT_EQ(static_cast<unsigned>(fs::status(test_dir() / "config").permissions()) & 0777u, 0700u);
}

TEST_F(SchedulerTest, WritingTheDefaultsNeverTouchesAStoredPassword) {
    // The store holds a password (another installation's, or this one's before its settings
    // file went missing): a start on a folder without a settings file leaves it.
    store_->store("kept-Secret8");
    // Construction writes the default settings file but must leave the password already in the
    // store.
    auto s = make();
    EXPECT_TRUE(fs::exists(test_dir() / REPORT_SCHEDULER_CONFIG_FILE));
    EXPECT_EQ(store_->load(), "kept-Secret8");
    // Removing the settings file before a second start covers the case of the same store with a
    // settings file that has gone missing.
    s.reset();
    fs::remove(test_dir() / REPORT_SCHEDULER_CONFIG_FILE);
    s = make();
    EXPECT_EQ(store_->load(), "kept-Secret8");

    // Only a save asked for by the user changes it.
    s->save_email_settings(FieldMap{{"password", ""}});
    EXPECT_EQ(store_->load(), std::nullopt);
    EXPECT_EQ(read_file(test_dir() / REPORT_SCHEDULER_CONFIG_FILE).find("kept-Secret8"), std::string::npos);
}

TEST_F(SchedulerTest, WithoutAUserNameNoMailIsTried) {
    auto s = make();
    only_enabled(*s, "daily_production");
    // The template has a recipient, but the settings have no user name, so the mail step must be
    // skipped without logging a send or an error.
    due_every_check(*s, "daily_production", ReportFormat::CSV, {"a@torvanel.test"});
    check(*s);
    ASSERT_EQ(s->get_jobs().size(), 1u);
    EXPECT_EQ(s->get_jobs()[0].status, JOB_COMPLETED);
    EXPECT_EQ(log_text().find("Error sending report email"), std::string::npos);
    EXPECT_EQ(log_text().find("Report email sent"), std::string::npos);
}

TEST_F(SchedulerTest, APdfReportWithoutThePdfWriterFailsOnlyItsJob) {
    // Reports the PDF writer as unavailable, so only PDF exports fail.
    set_export_facilities_override(ExportFacilities{.excel = true, .pdf = false});
    auto s = make();
    due_every_check(*s, "weekly_mrp", ReportFormat::PDF);
    due_every_check(*s, "monthly_kpi", ReportFormat::CSV);
    // only_enabled disables monthly_kpi along with the rest, so it is enabled again by hand. The
    // daily report stays off.
    only_enabled(*s, "weekly_mrp");
    s->update_template("monthly_kpi", TemplateChanges{.enabled = true});
    check(*s);
    std::map<std::string, ReportJob> by_template;
    for (const auto& j : s->get_jobs()) by_template[j.template_id] = j;
    ASSERT_EQ(by_template.size(), 2u);
    EXPECT_EQ(by_template["weekly_mrp"].status, JOB_FAILED);
    EXPECT_NE(by_template["weekly_mrp"].error_message.value_or("").find("PDF export requires"), std::string::npos);
    // A failed job still gets a completion time.
    EXPECT_TRUE(by_template["weekly_mrp"].completed_at.has_value());
    EXPECT_EQ(by_template["monthly_kpi"].status, JOB_COMPLETED);
    std::string log = log_text();
    // The failure is logged twice, once by the export step and once by the report run that wraps
    // it.
    EXPECT_NE(log.find("Error exporting report: PDF export requires"), std::string::npos);
    EXPECT_NE(log.find("Error generating report weekly_mrp: PDF export requires"), std::string::npos);
    // Both jobs, the failed one and the completed one, reach the jobs file.
    EXPECT_EQ(read_json(test_dir() / REPORT_JOBS_FILE).size(), 2u);
}

// Many report threads finish at about the same time. Each job's record must land in the jobs file
// without being lost to another thread's write.
TEST_F(SchedulerTest, JobsOfManyReportThreadsAllReachTheJobsFile) {
    auto s = make();
    // Three defaults plus five extras make eight due templates. Two checks make 8 × 2 = 16 jobs.
    for (const char* id : {"daily_production", "weekly_mrp", "monthly_kpi"}) due_every_check(*s, id, ReportFormat::CSV);
    for (int i = 0; i < 5; ++i) {
        ReportTemplate t;
        t.name = "Extra " + std::to_string(i);
        t.frequency = ReportFrequency::CUSTOM;
        t.frequency_value = 0;
        t.format = ReportFormat::EXCEL;
        // Setting next_run to now makes the extra templates due at the first check without a
        // warm-up check. Their zero-day interval keeps them due at the second.
        t.next_run = format_local_iso(now());
        s->create_template(t);
    }
    // Two checks whose reports overlap with the second check.
    s->check_due_templates(now());
    s->check_due_templates(now());
    s->wait_for_reports();
    FieldMap file = read_json(test_dir() / REPORT_JOBS_FILE);
    ASSERT_EQ(file.size(), 16u);
    std::set<std::string> ids;
    for (const auto& j : file) {
        EXPECT_EQ(j["status"], "COMPLETED") << j.dump();
        ids.insert(j["id"].get<std::string>());
    }
    // Sixteen distinct ids in the file show that no record overwrote another.
    EXPECT_EQ(ids.size(), 16u);
    EXPECT_EQ(s->get_scheduler_status()["jobs_count"], 16);
}

TEST_F(SchedulerTest, TwoDueTemplatesAreScheduledInTheirOrder) {
    auto s = make();
    // The templates are made due and enabled monthly first, to show that the scheduling order does
    // not follow the order of these calls.
    due_every_check(*s, "monthly_kpi", ReportFormat::CSV);
    due_every_check(*s, "daily_production", ReportFormat::CSV);
    // An empty name disables every template, so only the two enabled below can run.
    only_enabled(*s, "");
    s->update_template("monthly_kpi", TemplateChanges{.enabled = true});
    s->update_template("daily_production", TemplateChanges{.enabled = true});
    s->check_due_templates(now());
    s->wait_for_reports();
    std::string log = log_text();
    auto daily = log.find("Scheduled report: Daily Production Report");
    auto monthly = log.find("Scheduled report: Monthly KPI Report");
    ASSERT_NE(daily, std::string::npos);
    ASSERT_NE(monthly, std::string::npos);
    EXPECT_LT(daily, monthly);  // the map's order, not the order of the changes
    // The jobs file keeps the same order as the scheduling.
    FieldMap file = read_json(test_dir() / REPORT_JOBS_FILE);
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[0]["template_id"], "daily_production");
    EXPECT_EQ(file[1]["template_id"], "monthly_kpi");
}

TEST_F(SchedulerTest, AFaultyTemplateIsLoggedAndTheNextOneStillRuns) {
    // "broken" has a next_run that cannot be parsed as a time. "fine" is overdue and, through
    // template_entry, repeats daily.
    write_file(test_dir() / REPORT_TEMPLATES_FILE,
               "[" + template_entry("broken", "daily", ", \"next_run\": \"soon\"") + ", " +
                   template_entry("fine", "custom", ", \"next_run\": \"2024-05-01T00:00:00\"") + "]");
    auto s = make();
    ASSERT_EQ(s->get_templates().size(), 2u);
    check(*s);
    check(*s);  // "fine" is due once, then a day later
    std::vector<ReportJob> jobs = s->get_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].template_id, "fine");
    // The bad entry is logged once per check, two in all, and never stops the later template from
    // being checked.
    EXPECT_EQ(count(log_text(), "Error checking report template broken"), 2u);
}

TEST_F(SchedulerTest, ADisabledTemplateKeepsItsTimesAndIsSkipped) {
    auto s = make();
    due_every_check(*s, "daily_production", ReportFormat::CSV);
    // The next_run set by due_every_check is kept so it can be compared after the checks.
    const auto before = s->get_template("daily_production");
    // update_template returns true when the id exists.
    EXPECT_TRUE(s->update_template("daily_production", TemplateChanges{.enabled = false}));
    only_enabled(*s, "");
    check(*s);
    check(*s);
    EXPECT_TRUE(s->get_jobs().empty());
    // Checks skip a disabled template without moving its times.
    EXPECT_EQ(s->get_template("daily_production")->next_run, before->next_run);
    EXPECT_EQ(read_json(test_dir() / REPORT_TEMPLATES_FILE)[0]["enabled"], false);
}

TEST_F(SchedulerTest, UpdateAndDeleteTemplates) {
    auto s = make();
    // Unknown ids are reported by returning false, not by throwing.
    EXPECT_FALSE(s->update_template("nope", TemplateChanges{.enabled = false}));
    EXPECT_FALSE(s->delete_template("nope"));

    TemplateChanges c;
    c.name = "Daily";
    c.format = ReportFormat::PDF;
    c.recipients = std::vector<std::string>{"x@torvanel.test", "y@torvanel.test"};
    // Only the fields set in TemplateChanges are replaced. The rest of the template stays as it
    // was.
    EXPECT_TRUE(s->update_template("daily_production", c));
    FieldMap file = read_json(test_dir() / REPORT_TEMPLATES_FILE);
    EXPECT_EQ(file[0]["name"], "Daily");
    EXPECT_EQ(file[0]["format"], "pdf");
    EXPECT_EQ(file[0]["recipients"].size(), 2u);
    EXPECT_EQ(file[0]["frequency"], "daily");  // untouched
    EXPECT_NE(log_text().find("Updated report template: daily_production"), std::string::npos);

    due_every_check(*s, "weekly_mrp", ReportFormat::CSV);
    only_enabled(*s, "weekly_mrp");
    check(*s);
    // Deleting removes the template from the file and from memory. Jobs already made from it are
    // kept.
    EXPECT_TRUE(s->delete_template("weekly_mrp"));
    EXPECT_EQ(read_json(test_dir() / REPORT_TEMPLATES_FILE).size(), 2u);
    EXPECT_EQ(s->get_templates().size(), 2u);
    ASSERT_EQ(s->get_jobs().size(), 1u);  // its job stays
    EXPECT_EQ(s->get_jobs()[0].template_id, "weekly_mrp");
    EXPECT_NE(log_text().find("Deleted report template: weekly_mrp"), std::string::npos);
}

TEST_F(SchedulerTest, JobsAreListedLatestStartFirstAndNeverStartedLast) {
    // The jobs file mixes complete records and records that leave out optional keys or set them to
    // null, with two equal start times and two jobs that never started.
    write_file(test_dir() / REPORT_JOBS_FILE,
               R"([{"id": "a", "template_id": "t", "status": "COMPLETED", "started_at": "2024-05-01T10:00:00"},
                   {"id": "b", "template_id": "t", "status": "PENDING"},
                   {"id": "c", "template_id": "t", "status": "COMPLETED", "started_at": "2024-05-03T09:00:00",
                    "completed_at": null, "file_path": null, "error_message": null, "recipients": null},
                   {"id": "d", "template_id": "t", "status": "PENDING", "started_at": null},
                   {"id": "e", "template_id": "t", "status": "RUNNING", "started_at": "2024-05-01T10:00:00"}])");
    auto s = make();
    auto ids = [](const std::vector<ReportJob>& jobs) {
        std::vector<std::string> out;
        for (const auto& j : jobs) out.push_back(j.id);
        return out;
    };
    // The latest start comes first. "a" and "e" start at the same time and appear here in file
    // order. Jobs with no start time come last, in file order.
    EXPECT_EQ(ids(s->get_jobs()), (std::vector<std::string>{"c", "a", "e", "b", "d"}));
    // The limit cuts the list after sorting, so the two latest starts remain.
    EXPECT_EQ(ids(s->get_jobs(2)), (std::vector<std::string>{"c", "a"}));
    EXPECT_NE(log_text().find("Loaded 5 report jobs"), std::string::npos);
    FieldMap status = s->get_scheduler_status();
    // Counts come from the statuses: "b" and "d" are pending, and "e" is running.
    EXPECT_EQ(status["pending_jobs"], 2);
    EXPECT_EQ(status["running_jobs"], 1);
}

// Jobs that copies which ended left open in the jobs file (also from before copies kept a lock
// per job): the first check of the copy that runs the schedule closes them, with the final
// status a copy left beside the job's lock where there is one; finished jobs stay as they are.
TEST_F(SchedulerTest, JobsLeftOpenByCopiesThatEndedAreClosedAtTheNextCheck) {
    // The last job's id contains a slash and "..", so the final-status file name made from it must
    // still stay inside the runs folder.
    write_file(test_dir() / REPORT_JOBS_FILE,
               R"([{"id": "done", "template_id": "t", "status": "COMPLETED", "started_at": "2024-05-01T10:00:00",
                    "completed_at": "2024-05-01T10:00:02"},
                   {"id": "running", "template_id": "t", "status": "RUNNING", "started_at": "2024-05-02T10:00:00"},
                   {"id": "pending", "template_id": "t", "status": "PENDING"},
                   {"id": "left/../odd id", "template_id": "t", "status": "RUNNING", "started_at": "2024-05-03T10:00:00"}])");
    // The fields follow ReportJob's order: id, template, status, start, end, file, error,
    // recipients. This is the final record a copy that ended would leave behind.
    const ReportJob left{"left/../odd id", "t", JOB_COMPLETED, "2024-05-03T10:00:00", "2024-05-03T10:00:05",
                         "exports/r.csv", std::nullopt, std::vector<std::string>{"plant@torvanel.test"}};
    const fs::path left_file = test_dir() / job_run_files(left.id).final_status;
    write_file(left_file, left.to_json().dump(2));
    // Even with "/../" in the id, the final-status file sits directly in the runs folder.
    EXPECT_EQ(left_file.parent_path(), test_dir() / REPORT_RUNS_FOLDER);

    auto s = make();
    // Every template is disabled, so the check does nothing but close open jobs.
    for (const auto& t : s->get_templates()) s->update_template(t.id, TemplateChanges{.enabled = false});
    check(*s);
    const FieldMap jobs = read_json(test_dir() / REPORT_JOBS_FILE);
    ASSERT_EQ(jobs.size(), 4u);
    // A job that had already finished keeps its status and end time.
    EXPECT_EQ(jobs[0]["status"], JOB_COMPLETED);
    EXPECT_EQ(jobs[0]["completed_at"], "2024-05-01T10:00:02");
    for (int i : {1, 2}) {
        EXPECT_EQ(jobs[i]["status"], JOB_FAILED) << jobs[i].dump();
        EXPECT_EQ(jobs[i]["error_message"], JOB_ORPHANED_ERROR);
        // Open jobs with no final-status file become failed, with the orphan message and the
        // check's time as their end.
        EXPECT_EQ(jobs[i]["completed_at"], format_local_iso(now()));
    }
    EXPECT_EQ(jobs[1]["started_at"], "2024-05-02T10:00:00");
    // The job with a final-status file takes that record exactly, and the file is removed, which
    // leaves the runs folder empty.
    EXPECT_EQ(jobs[3], left.to_json());
    EXPECT_TRUE(fs::is_empty(test_dir() / REPORT_RUNS_FOLDER));
    // Three messages, one for each job closed: the running job, the pending job and the job with
    // the odd id.
    EXPECT_EQ(count(log_text(), "by a copy of the program that ended"), 3u);
}

// Where the job's lock file cannot be made, the report is made all the same.
TEST_F(SchedulerTest, AJobWhoseLockFileCannotBeMadeStillRuns) {
    auto s = make();
    // A plain file is put in place of the runs folder, so no per-job lock file can be created.
    write_file(test_dir() / REPORT_RUNS_FOLDER, "a file where the folder belongs");
    only_enabled(*s, "daily_production");
    due_every_check(*s, "daily_production", ReportFormat::CSV);
    check(*s);
    ASSERT_EQ(s->get_jobs().size(), 1u);
    EXPECT_EQ(s->get_jobs()[0].status, JOB_COMPLETED) << s->get_jobs()[0].error_message.value_or("");
    EXPECT_NE(log_text().find("runs without its lock file"), std::string::npos);
}

TEST_F(SchedulerTest, ATemplatesFileWithAnUnknownFrequencyKeepsTheEntriesBeforeItAndTheOriginal) {
    // The third entry has a frequency that is not known. The fourth entry is well formed but comes
    // after it.
    const std::string original = "[" + template_entry("one") + ", " + template_entry("two", "weekly") + ", " +
                                 template_entry("three", "hourly") + ", " + template_entry("four") + "]";
    write_file(test_dir() / REPORT_TEMPLATES_FILE, original);
    auto s = make();
    std::vector<ReportTemplate> t = s->get_templates();
    // Loading stops at the faulty entry, so only the two entries before it are kept and "four" is
    // dropped.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].id, "one");
    EXPECT_EQ(t[1].frequency, ReportFrequency::WEEKLY);
    EXPECT_NE(log_text().find("Error loading templates: 'hourly' is not a valid ReportFrequency"), std::string::npos);
    auto copies = corrupt_copies("report_templates.json");
    ASSERT_EQ(copies.size(), 1u);
    // The untouched file is copied aside under its name, ".corrupt-" and a date_time stamp.
    EXPECT_TRUE(std::regex_match(copies[0].filename().string(),
                                 std::regex("report_templates\\.json\\.corrupt-\\d{8}_\\d{6}")));
    check(*s);  // rewrites the templates file with the two it holds
    EXPECT_EQ(read_json(test_dir() / REPORT_TEMPLATES_FILE).size(), 2u);
    // The copy keeps the original bytes, so the dropped entries can still be recovered by hand.
    EXPECT_EQ(read_file(copies[0]), original);
}

// Each case starts from an empty config folder. kept is how many leading entries survive, and the
// first of them must be "one".
TEST_F(SchedulerTest, FaultyTemplateEntriesStopTheLoadingWhereTheyStand) {
    struct Case {
        std::string name;
        std::string file;
        std::size_t kept;
    };
    const std::vector<Case> cases = {
        {"unreadable JSON", "[" + template_entry("one") + ", {", 0},
        {"not a list", "{}", 0},
        {"a key outside the format", "[" + template_entry("one") + ", " + template_entry("two", "daily", ", \"owner\": 1") + "]", 1},
        {"a missing key", "[" + template_entry("one") + ", {\"id\": \"x\", \"name\": \"X\"}]", 1},
        {"a value of the wrong type", "[" + template_entry("one") + ", " + template_entry("one", "daily", ", \"enabled\": \"yes\"") + "]", 1},
        {"a later entry of the same id replaces", "[" + template_entry("one") + ", " + template_entry("one", "weekly") + "]", 1},
    };
    for (const auto& c : cases) {
        // Removing the folder also clears earlier cases' corrupt copies and settings, so each case
        // is loaded alone.
        fs::remove_all(test_dir() / "config");
        write_file(test_dir() / REPORT_TEMPLATES_FILE, c.file);
        auto s = make();
        EXPECT_EQ(s->get_templates().size(), c.kept) << c.name;
        // The empty string stands in for the first id when nothing is kept, so the zero-kept cases
        // compare "" with "".
        EXPECT_EQ(s->get_templates().empty() ? "" : s->get_templates()[0].id, c.kept ? "one" : "") << c.name;
    }
}

TEST_F(SchedulerTest, UnreadableFilesAreCopiedAsideAndTheSchedulerComesUp) {
    // All three config files hold text that is not JSON.
    for (const char* name : {"report_scheduler.json", "report_templates.json", "report_jobs.json"})
        write_file(test_dir() / "config" / name, "{not json");
    auto s = make();
    EXPECT_TRUE(s->get_templates().empty());  // no defaults over a faulty file
    EXPECT_TRUE(s->get_jobs().empty());
    // The settings fall back to their defaults.
    EXPECT_EQ(s->get_email_settings()["smtp_server"], DEFAULT_SMTP_SERVER);
    for (const char* name : {"report_scheduler.json", "report_templates.json", "report_jobs.json"}) {
        auto copies = corrupt_copies(name);
        // Each faulty file is copied aside once, with its content unchanged.
        ASSERT_EQ(copies.size(), 1u) << name;
        EXPECT_EQ(read_file(copies[0]), "{not json");
    }
    std::string log = log_text();
    EXPECT_NE(log.find("Error loading configuration"), std::string::npos);
    EXPECT_NE(log.find("Error loading templates"), std::string::npos);
    EXPECT_NE(log.find("Error loading jobs"), std::string::npos);
}

TEST_F(SchedulerTest, SettingsFileKeysMergeOverTheDefaultsAndAPasswordMovesIntoTheStore) {
    // The file sets only some e-mail keys, adds the unknown key "signature" and holds a password
    // in plain text.
    write_file(test_dir() / REPORT_SCHEDULER_CONFIG_FILE,
               R"({"email_settings": {"smtp_port": 2525, "username": "r@torvanel.test", "password": "old-Secret9",
                   "signature": "Plant"}, "last_updated": "2024-01-01T00:00:00"})");
    auto s = make();
    // Loading moves the plain-text password into the credential store.
    EXPECT_EQ(store_->load(), "old-Secret9");
    FieldMap file = read_json(test_dir() / REPORT_SCHEDULER_CONFIG_FILE);
    // The file is rewritten with the defaults merged under the given keys, known keys in their
    // fixed order with unknown keys after them, and an empty password.
    EXPECT_EQ(file["email_settings"].dump(),
              FieldMap({{"smtp_server", DEFAULT_SMTP_SERVER}, {"smtp_port", 2525}, {"username", "r@torvanel.test"},
                        {"password", ""}, {"from_email", ""}, {"use_tls", true}, {"ca_file", ""}, {"signature", "Plant"}})
                  .dump());
    EXPECT_EQ(s->get_email_settings()["password"], "");  // not handed out
    // A user name with the default server is enough for e-mail to count as configured.
    EXPECT_TRUE(s->get_scheduler_status()["email_configured"]);
    // The password never appears in the log.
    EXPECT_EQ(log_text().find("old-Secret9"), std::string::npos);
    EXPECT_NE(log_text().find("Report scheduler configuration loaded"), std::string::npos);

    // The next start reads it back from the store.
    s.reset();
    // The store's value changes while no scheduler runs. The next start reads it from the store
    // and never writes it into the settings file.
    store_->store("new-Secret7");
    s = make();
    EXPECT_EQ(store_->load(), "new-Secret7");
    EXPECT_EQ(read_file(test_dir() / REPORT_SCHEDULER_CONFIG_FILE).find("new-Secret7"), std::string::npos);
}

TEST_F(SchedulerTest, WithoutAKeyringTheOldFileKeepsItsPasswordAndASaveFailsAfterWritingTheRest) {
    write_file(test_dir() / REPORT_SCHEDULER_CONFIG_FILE,
               R"({"email_settings": {"username": "r@torvanel.test", "password": "old-Secret9"}})");
    auto o = options();
    // A store that cannot be reached at all, so the plain-text password cannot be moved.
    o.credentials = std::make_shared<torva::testing::UnavailableCredentialStore>();
    auto s = make(o);
    // With nowhere to move it, the password stays in the old file rather than being lost.
    EXPECT_NE(read_file(test_dir() / REPORT_SCHEDULER_CONFIG_FILE).find("old-Secret9"), std::string::npos);
    EXPECT_NE(log_text().find("Error loading configuration: no keyring (test)"), std::string::npos);

    try {
        // A save with a new password must throw, after writing the other settings.
        s->save_email_settings(FieldMap{{"username", "n@torvanel.test"}, {"password", "fresh-Secret3"}});
        ADD_FAILURE() << "the save did not fail";
    } catch (const CredentialStoreError& e) {
        EXPECT_NE(std::string(e.what()).find("saved without the password"), std::string::npos);
    }
    // The file then holds neither the new password nor the old one, but it does hold the new user
    // name.
    std::string text = read_file(test_dir() / REPORT_SCHEDULER_CONFIG_FILE);
    EXPECT_EQ(text.find("fresh-Secret3"), std::string::npos);
    EXPECT_EQ(text.find("old-Secret9"), std::string::npos);
    EXPECT_NE(text.find("n@torvanel.test"), std::string::npos);
    EXPECT_NE(log_text().find("Error saving configuration: The e-mail settings were saved without the password"),
              std::string::npos);
    // The log names the failure but never the password.
    EXPECT_EQ(log_text().find("fresh-Secret3"), std::string::npos);
}

TEST_F(SchedulerTest, WithNoSecretServiceTheSchedulerStartsAndSaysWhy) {
    // The settings name a password item, so the start tries to read the keyring.
    write_file(test_dir() / REPORT_SCHEDULER_CONFIG_FILE,
               R"({"email_settings": {"username": "r@torvanel.test"}, "password_item": "installation"})");
    // A session bus that does not exist: the keyring cannot be reached.
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string saved = old ? old : "";
    // Points the session bus at a socket that does not exist under the test folder.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (test_dir() / "no-bus").string()).c_str(), 1);
    auto o = options();
    o.credentials = nullptr;  // the real keyring
    std::unique_ptr<ReportScheduler> s;
    // The scheduler is built inside EXPECT_NO_THROW, so a failing start is reported as a failure
    // of this check and s stays empty.
    EXPECT_NO_THROW(s = make(o));
    // The variable is restored before the ASSERT below, because an ASSERT failure returns from the
    // test and would otherwise leave it changed.
    if (old) setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1); else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(s);
    // A keyring that cannot be reached still leaves the defaults written and loaded.
    EXPECT_EQ(s->get_templates().size(), 3u);
    EXPECT_TRUE(fs::exists(test_dir() / REPORT_SCHEDULER_CONFIG_FILE));
    std::string log = log_text();
    EXPECT_NE(log.find("Error loading configuration: Cannot read the password from the keyring"), std::string::npos)
        << log;
}

TEST_F(SchedulerTest, StopWithoutAStartOnlyLogs) {
    auto s = make();
    // Stopping a scheduler that never started only writes the log line.
    s->stop_scheduler();
    EXPECT_FALSE(s->is_running());
    EXPECT_NE(log_text().find("Report scheduler stopped"), std::string::npos);
}

TEST_F(SchedulerTest, TheThreadChecksAtOnceAndAStopWakesItsSleep) {
    auto o = options();
    // The one-hour interval means next_run can only be set by the check the thread makes as soon
    // as it starts.
    o.check_interval = hours(1);
    auto s = make(o);
    s->start_scheduler();
    // The second start must not start a second thread. The single "started" log line below shows
    // it.
    s->start_scheduler();  // running already: nothing more
    EXPECT_TRUE(s->is_running());
    EXPECT_TRUE(s->get_scheduler_status()["scheduler_running"]);
    auto deadline = steady_clock::now() + seconds(10);
    while (!s->get_templates()[0].next_run && steady_clock::now() < deadline) std::this_thread::yield();
    // The first check sets next_run one day after the frozen start time.
    EXPECT_EQ(s->get_templates()[0].next_run, "2024-05-07T07:08:09");

    auto before = steady_clock::now();
    s->stop_scheduler();
    // Stopping must wake the thread out of its hour-long sleep, so it returns well within four
    // seconds.
    EXPECT_LT(steady_clock::now() - before, seconds(4));
    EXPECT_FALSE(s->is_running());
    EXPECT_EQ(count(log_text(), "Report scheduler started"), 1u);

    s->start_scheduler();  // a stopped scheduler starts again
    EXPECT_TRUE(s->is_running());
    // Destroyed while running: the loop and its reports are joined first.
}

TEST_F(SchedulerTest, TheLoopRunsReportsOnShortenedIntervals) {
    // Default options, whose interval lets the loop check several times within the wait below.
    auto s = make();
    due_every_check(*s, "daily_production", ReportFormat::CSV);
    only_enabled(*s, "daily_production");
    s->start_scheduler();
    auto deadline = steady_clock::now() + seconds(20);
    while (s->get_jobs().size() < 3 && steady_clock::now() < deadline) std::this_thread::yield();
    s->stop_scheduler();
    // Stopping ends the loop but not reports already started. wait_for_reports lets them finish
    // before their statuses are read.
    s->wait_for_reports();
    // GE because the loop may make more jobs before the stop takes effect.
    EXPECT_GE(s->get_jobs().size(), 3u);
    for (const auto& j : s->get_jobs()) EXPECT_EQ(j.status, JOB_COMPLETED);
}

TEST_F(SchedulerTest, TheProcessHasOneScheduler) {
    // Built with the real keyring, on a session bus that does not exist.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (test_dir() / "no-bus").string()).c_str(), 1);
    ReportScheduler& a = get_report_scheduler();
    // Each call returns the same instance.
    EXPECT_EQ(&a, &get_report_scheduler());
    reset_report_scheduler();
    // The instance wrote its templates file into the test folder before the reset.
    EXPECT_TRUE(fs::exists(test_dir() / REPORT_TEMPLATES_FILE));
}

namespace {

// A password store that cannot be read until `readable` is set (a keyring locked at first).
class LockedStore : public CredentialStore {
public:
    // Until a test sets this flag, reads fail but writes succeed.
    bool readable = false;
    std::optional<std::string> load() override {
        // Throws while locked, in the way an unreadable keyring fails.
        if (!readable) throw CredentialStoreError("the keyring is locked (test)");
        return inner.load();
    }
    // Writes and clears go straight to the inner store even while reads are locked.
    void store(const std::string& password) override { inner.store(password); }
    void clear() override { inner.clear(); }
    // Tests read this directly to see the stored password without going through the lock.
    MemoryCredentialStore inner;
};

}  // namespace

TEST_F(SchedulerTest, ASaveWithoutAPasswordKeepsOneTheStartCouldNotRead) {
    // The settings name a user but no password.
    write_file(test_dir() / REPORT_SCHEDULER_CONFIG_FILE, R"({"email_settings": {"username": "r@torvanel.test"}})");
    auto locked = std::make_shared<LockedStore>();
    locked->inner.store("kept-Secret1");
    auto o = options();
    o.credentials = locked;
    // The start tries to read the password while the store is locked, so it cannot learn whether
    // one is stored.
    auto s = make(o);

    // Still locked: the settings are saved, the keyring keeps its password, and the save says
    // that the keyring cannot be reached.
    try {
        // No password key is given, unlike the explicit empty password that clears the store
        // elsewhere. The save must keep the stored password and report that the keyring could not
        // be reached.
        s->save_email_settings(FieldMap{{"username", "n@torvanel.test"}});
        ADD_FAILURE() << "the save did not say that the keyring cannot be reached";
    } catch (const PasswordNotStoredError& e) {
        EXPECT_EQ(e.cause(), "the keyring is locked (test)");
    }
    EXPECT_EQ(s->get_email_settings()["username"], "n@torvanel.test");
    EXPECT_EQ(read_json(test_dir() / REPORT_SCHEDULER_CONFIG_FILE)["email_settings"]["username"], "n@torvanel.test");
    // The settings were written in memory and on disk, yet the locked store's password survived
    // the save.
    EXPECT_EQ(locked->inner.load(), "kept-Secret1");

    // Unlocked since: the save leaves the stored password as it is.
    locked->readable = true;
    // With the store readable, a save without a password key leaves the stored password unchanged
    // and throws nothing.
    s->save_email_settings(FieldMap{{"username", "m@torvanel.test"}});
    EXPECT_EQ(locked->inner.load(), "kept-Secret1");
    EXPECT_EQ(s->get_email_settings()["username"], "m@torvanel.test");
    // The kept password never reaches the log.
    EXPECT_EQ(log_text().find("kept-Secret1"), std::string::npos);
}
