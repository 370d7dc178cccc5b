// The report scheduler dialog: the templates and jobs tables, delete and toggle with their
// questions, warnings and rights, the notices of add and edit, the refresh, the e-mail
// settings page (stored values, the kept password, failures of the file and of the password
// store) and how the tables draw. Password stores here are in memory or unreachable; the
// tests with the real keyring are in test_suite_report_scheduler_dialog_keyring.cpp.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "cell_pixels.h"
#include "log_probe.h"
#include "report_scheduler_copy.h"
#include "report_scheduler_fixture.h"
#include "screenshots.h"
#include "scripted_dialogs.h"
#include "suite/ui/access.h"
#include "suite/ui/dialogs/report_scheduler_dialog.h"
#include "suite/ui/main_window.h"
#include "suite_ui_support.h"
#include "view_probe.h"

using namespace torva;
using namespace torva::suite;
namespace tt = torva::testing;
using tt::write_file;
namespace fs = std::filesystem;
using tt::ScriptedDialogs;

namespace {

// Selects a whole row of the templates table. Edit, delete and toggle act on the selected row, and
// without a selection they only warn, so the tests call this before pressing those buttons.
void select_row(ReportSchedulerDialog& d, int row) { d.templates_table()->selectRow(row); }

// A dialog whose table sources fail on demand.
class FailingSourceDialog : public ReportSchedulerDialog {
public:
    using ReportSchedulerDialog::ReportSchedulerDialog;
    // When set, fetch_templates throws instead of reading, so a refresh can be made to fail on one
    // table while the other still loads; fail_jobs below does the same for the jobs table.
    bool fail_templates = false;
    bool fail_jobs = false;

protected:
    // Overrides the protected source the dialog fills its templates table from. The thrown message
    // reaches the error box after the "Failed to load templates: " prefix and the log after "Error
    // loading templates: ", as ARefreshThatFailsShowsOnlyItsErrorBox checks.
    std::vector<ReportTemplate> fetch_templates() const override {
        if (fail_templates) throw std::runtime_error("templates unreadable (test)");
        return ReportSchedulerDialog::fetch_templates();
    }
    // Same as fetch_templates, for the jobs table; its message follows "Failed to load jobs: " in
    // the error box.
    std::vector<ReportJob> fetch_jobs() const override {
        if (fail_jobs) throw std::runtime_error("jobs unreadable (test)");
        return ReportSchedulerDialog::fetch_jobs();
    }
};

// Adds one planner and one viewer account to the base fixture's folder, so each test can pass
// either user to the dialog and check whether the action is allowed or refused with the Access
// Denied warning.
class SchedulerDialogTest : public tt::SchedulerTest {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        tt::add_account("pia", UserRole::PLANNER);
        tt::add_account("vic", UserRole::VIEWER);
    }

    // Returns an optional, which the dialog's constructor takes as it is; the viewer() accessor
    // works the same way.
    std::optional<User> planner() { return tt::user_of("pia"); }
    std::optional<User> viewer() { return tt::user_of("vic"); }

    // Reads the settings file as raw text. The tests compare it before and after an action, byte
    // for byte, and search it for passwords that must never be written there; templates_text does
    // the same for the templates file.
    std::string config_text() const { return tt::read_file(tt::test_dir() / REPORT_SCHEDULER_CONFIG_FILE); }
    std::string templates_text() const { return tt::read_file(tt::test_dir() / REPORT_TEMPLATES_FILE); }

    // The settings file cannot be replaced: a folder with content stands in its place.
    void block_config_file() {
        // The file is removed first because create_directories cannot make a folder where a
        // regular file already stands at that path.
        fs::remove(tt::test_dir() / REPORT_SCHEDULER_CONFIG_FILE);
        fs::create_directories(tt::test_dir() / REPORT_SCHEDULER_CONFIG_FILE / "blocked");
    }

    // Records every message box and dialog the code shows, with its kind, title and text, and
    // serves queued answers such as yes(), no() and dialog() handlers. As a fixture member it
    // starts empty in each test.
    ScriptedDialogs dialogs_;
};

}  // namespace

TEST_F(SchedulerDialogTest, AFreshFolderShowsTheDefaultTemplatesAndNoJobsUntilRefresh) {
    auto s = make();
    // Constructing the dialog fills the templates table at once. The jobs table stays empty until
    // a refresh, even when the jobs file has entries, as the next test shows.
    ReportSchedulerDialog d(*s, planner());
    EXPECT_EQ(d.windowTitle(), "📅 Report Scheduler");
    EXPECT_TRUE(d.isModal());
    EXPECT_EQ(d.size(), QSize(800, 600));
    QStringList tabs;
    // Collects the tab texts in order, so one comparison checks both the names and their order.
    for (int i = 0; i < d.tab_widget()->count(); ++i) tabs << d.tab_widget()->tabText(i);
    EXPECT_EQ(tabs, QStringList({"📋 Templates", "⚙️ Jobs", "⚙️ Settings"}));

    const auto& m = d.templates_model();
    EXPECT_EQ(tt::header_texts(m), QStringList({"Name", "Frequency", "Format", "Recipients", "Status", "Next Run"}));
    EXPECT_EQ(tt::column_texts(m, 0), QStringList({"Daily Production Report", "Weekly MRP Report", "Monthly KPI Report"}));
    EXPECT_EQ(tt::column_texts(m, 1), QStringList({"daily", "weekly", "monthly"}));
    EXPECT_EQ(tt::column_texts(m, 2), QStringList({"excel", "pdf", "pdf"}));
    EXPECT_EQ(tt::column_texts(m, 3), QStringList({"1", "2", "1"}));
    EXPECT_EQ(tt::column_texts(m, 4), QStringList({"Enabled", "Enabled", "Enabled"}));
    EXPECT_EQ(tt::column_texts(m, 5), QStringList({"Not scheduled", "Not scheduled", "Not scheduled"}));
    // Enabled status is drawn in green (#28a745), the same shade the jobs table uses for
    // COMPLETED.
    for (int r = 0; r < 3; ++r) EXPECT_EQ(tt::cell_color(m, r, 4), QColor("#28a745"));
    EXPECT_TRUE(d.templates_table()->alternatingRowColors());

    EXPECT_EQ(tt::header_texts(d.jobs_model()), QStringList({"Template", "Status", "Started", "Completed", "File", "Error"}));
    EXPECT_EQ(d.jobs_model().rowCount(), 0);
    // Construction shows no box; only the refresh below adds one.
    EXPECT_EQ(dialogs_.count(), 0) << dialogs_.describe();

    // After the scheduler's first check the next runs are set; they show after a refresh.
    s->check_due_templates(now());
    // The table is a snapshot. It does not follow changes made after the load until a refresh
    // reloads it.
    EXPECT_EQ(tt::column_texts(m, 5)[0], "Not scheduled");
    d.refresh_button()->click();
    // The next run is shown as the stored ISO 8601 text, to the second, with no time zone.
    EXPECT_EQ(tt::column_texts(m, 5)[0], "2024-05-07T07:08:09");
    EXPECT_EQ(d.jobs_model().rowCount(), 0);
    // A refresh through the button that succeeds ends with exactly one box, of kind Success.
    ASSERT_EQ(dialogs_.count(), 1);
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs_.last().title, "Refresh");
    EXPECT_EQ(dialogs_.last().text, "Data refreshed successfully.");
}

TEST_F(SchedulerDialogTest, JobsShowTheirTemplateOrItsIdAndTheStatusColours) {
    // std::ofstream creates no folders, so the config folder is made before the jobs file is
    // written into it.
    fs::create_directories(tt::test_dir() / "config");
    // Four jobs cover every status, a template id that no longer exists, a null error, and jobs
    // that have no start or completion fields.
    std::ofstream(tt::test_dir() / REPORT_JOBS_FILE) << R"([
 {"id": "j1", "template_id": "daily_production", "status": "COMPLETED", "started_at": "2024-05-01T08:00:00",
  "completed_at": "2024-05-01T08:00:05", "file_path": "exports/daily.xlsx", "error_message": null},
 {"id": "j2", "template_id": "removed_template", "status": "FAILED", "started_at": "2024-05-02T08:00:00",
  "completed_at": "2024-05-02T08:00:01", "error_message": "SMTP login refused"},
 {"id": "j3", "template_id": "weekly_mrp", "status": "RUNNING", "started_at": "2024-05-03T08:00:00"},
 {"id": "j4", "template_id": "monthly_kpi", "status": "PENDING"}
])";
    auto s = make();
    ReportSchedulerDialog d(*s, planner());
    // The jobs file was already there when the dialog was built, yet the table is empty: jobs load
    // only on refresh.
    EXPECT_EQ(d.jobs_model().rowCount(), 0);
    d.refresh_data();
    const auto& m = d.jobs_model();
    // Latest started first, never-started last.
    EXPECT_EQ(tt::column_texts(m, 0),
              QStringList({"Weekly MRP Report", "removed_template", "Daily Production Report", "Monthly KPI Report"}));
    // Ordering trace: j3 started latest, then j2, then j1, and j4 has no start time so it goes
    // last. Every column's texts follow that same row order.
    EXPECT_EQ(tt::column_texts(m, 1), QStringList({"RUNNING", "FAILED", "COMPLETED", "PENDING"}));
    EXPECT_EQ(tt::column_texts(m, 2),
              QStringList({"2024-05-03T08:00:00", "2024-05-02T08:00:00", "2024-05-01T08:00:00", ""}));
    // A missing or null field shows as empty text, not as a placeholder word.
    EXPECT_EQ(tt::column_texts(m, 3), QStringList({"", "2024-05-02T08:00:01", "2024-05-01T08:00:05", ""}));
    EXPECT_EQ(tt::column_texts(m, 4), QStringList({"", "", "exports/daily.xlsx", ""}));
    EXPECT_EQ(tt::column_texts(m, 5), QStringList({"", "SMTP login refused", "", ""}));
    // Status colours: RUNNING amber (#ffc107), FAILED red (#dc3545), COMPLETED green (#28a745).
    // PENDING gets no colour, so cell_color finds none and returns nullopt.
    EXPECT_EQ(tt::cell_color(m, 0, 1), QColor("#ffc107"));
    EXPECT_EQ(tt::cell_color(m, 1, 1), QColor("#dc3545"));
    EXPECT_EQ(tt::cell_color(m, 2, 1), QColor("#28a745"));
    EXPECT_EQ(tt::cell_color(m, 3, 1), std::nullopt);

    // Once its template is deleted, a job names the template's id.
    ASSERT_TRUE(s->delete_template("weekly_mrp"));
    d.refresh_data();
    EXPECT_EQ(tt::column_texts(m, 0)[0], "weekly_mrp");
}

TEST_F(SchedulerDialogTest, AJobWhoseMailWasNotSentShowsFailedWithTheReasonAndItsFile) {
    auto s = make();
    only_enabled(*s, "daily_production");
    due_every_check(*s, "daily_production", ReportFormat::CSV, {"plant@plant.test"});
    // E-mail is on, but no sender is set: the mail cannot go out.
    s->save_email_settings(FieldMap{{"smtp_server", "localhost"}, {"username", "reports@plant.test"}});
    check(*s);
    ReportSchedulerDialog d(*s, planner());
    d.refresh_data();
    const auto& m = d.jobs_model();
    // Only one job exists: the single check ran one template, and its mail step failed.
    ASSERT_EQ(m.rowCount(), 1);
    EXPECT_EQ(tt::column_texts(m, 0), QStringList({"Daily Production Report"}));
    EXPECT_EQ(tt::column_texts(m, 1), QStringList({"FAILED"}));
    EXPECT_EQ(tt::cell_color(m, 0, 1), QColor("#dc3545"));
    // The report file was still written although the mail failed. Its name comes from the template
    // name in snake case, a timestamp and the extension of the CSV format.
    EXPECT_EQ(tt::column_texts(m, 4), QStringList({"exports/daily_production_report_20240506_070809.csv"}));
    // The Error column holds the mail failure reason after the "Email not sent: " prefix.
    EXPECT_EQ(tt::column_texts(m, 5), QStringList({"Email not sent: The sender address (From Email) is empty"}));
    // A job whose mail fails must not be logged as a success.
    EXPECT_EQ(tt::log_text().find("Report generated successfully"), std::string::npos);
}

// At the dialog's 800 x 600 a long reason is cut at the Error column's edge; its tooltip
// holds it whole.
TEST_F(SchedulerDialogTest, TheWholeReasonOfAFailedJobIsReadableInItsTooltip) {
    auto s = make();
    only_enabled(*s, "daily_production");
    due_every_check(*s, "daily_production", ReportFormat::CSV, {"plant@plant.test"});
    // E-mail on, but this installation has no password: the longest reason of all.
    s->save_email_settings(FieldMap{{"smtp_server", "localhost"}, {"username", "reports@plant.test"},
                                    {"from_email", "noreply@plant.test"}});
    check(*s);
    ReportSchedulerDialog d(*s, planner());
    // The dialog is shown on the jobs tab, so the table has a real layout. visualRect and the
    // viewport size mean something only once the widget is laid out and exposed.
    d.show();
    d.tab_widget()->setCurrentIndex(1);
    d.refresh_data();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_EQ(d.size(), QSize(800, 600));
    const auto& m = d.jobs_model();
    ASSERT_EQ(m.rowCount(), 1);
    const QString reason = m.index(0, 5).data().toString();
    // Only the start is compared, because the reason goes on with further text.
    EXPECT_TRUE(reason.startsWith("Email not sent: no password for this installation in the keyring")) << reason.toStdString();

    QTableView* view = d.jobs_table();
    const QRect cell = view->visualRect(m.index(0, 5));
    // Precondition: the visible part of the cell must be narrower than the text's pixel width.
    // Otherwise the text is not cut and the tooltip check below would prove nothing.
    EXPECT_LT(view->viewport()->rect().intersected(cell).width(), view->fontMetrics().horizontalAdvance(reason))
        << "the reason is not cut at this size, nothing to show";
    // Builds the ToolTip help event a hover at the cell centre would produce, with both viewport
    // and global positions. The item view answers it from the index's ToolTipRole data.
    QHelpEvent help(QEvent::ToolTip, cell.center(), view->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(view->viewport(), &help);
    // QToolTip::text may hold rich text. Loading it into a QTextDocument and taking the plain text
    // strips any markup before the comparison.
    QTextDocument tip;
    tip.setHtml(QToolTip::text());
    EXPECT_EQ(tip.toPlainText(), reason);
    // Hides the tooltip so it does not stay up into later tests.
    QToolTip::hideText();
    EXPECT_FALSE(m.index(0, 3).data(Qt::ToolTipRole).isNull());  // every cell with a text has one
}

// A copy whose scheduler finds another copy of the installation running the schedule says so
// above its jobs; once that copy ends, this one takes the schedule and the note goes.
TEST_F(SchedulerDialogTest, ACopyThatDoesNotRunTheScheduleSaysSoAboveItsJobs) {
    // Starts another copy of the installation on the same test folder. The status query tells
    // whether that copy finds the schedule held by someone else.
    auto other = std::make_unique<tt::SchedulerCopy>(tt::test_dir(), std::string("pw"));
    ASSERT_EQ(other->status("await 0")["scheduled_by_another_copy"], false);  // it holds the schedule
    auto s = make();
    // The scheduler runs in the background. QTRY keeps processing events and polling, for up to 30
    // s, until the first check has recorded last_check.
    s->start_scheduler();
    QTRY_VERIFY_WITH_TIMEOUT(!s->get_scheduler_status()["last_check"].is_null(), 30000);
    ReportSchedulerDialog d(*s, planner());
    EXPECT_TRUE(d.schedule_note()->isHidden());  // until the jobs are loaded
    d.refresh_data();
    EXPECT_FALSE(d.schedule_note()->isHidden());
    EXPECT_TRUE(d.schedule_note()->text().contains("Another copy of the program runs the report schedule"));

    // The other copy must end with exit code 0. Only after that can this scheduler take the
    // schedule, which the QTRY below polls for.
    EXPECT_EQ(other->finish(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(s->get_scheduler_status()["scheduled_by_another_copy"] == false, 30000);
    d.refresh_data();
    EXPECT_TRUE(d.schedule_note()->isHidden());
    // The scheduler was started in this test, so it is stopped before the test ends.
    s->stop_scheduler();
}

TEST_F(SchedulerDialogTest, ToggleDisablesInRedAndTheNextCheckSkipsTheTemplate) {
    auto s = make();
    due_every_check(*s, "daily_production", ReportFormat::CSV);
    ReportSchedulerDialog d(*s, planner());
    select_row(d, 0);
    // A toggle flips the enabled flag, writes the templates file, reloads the table and shows one
    // success box.
    d.toggle_button()->click();
    ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs_.last().title, "Toggle Template");
    EXPECT_EQ(dialogs_.last().text, "Template status toggled successfully.");
    EXPECT_EQ(tt::column_texts(d.templates_model(), 4), QStringList({"Disabled", "Enabled", "Enabled"}));
    EXPECT_EQ(tt::cell_color(d.templates_model(), 0, 4), QColor("#dc3545"));
    EXPECT_FALSE(s->get_template("daily_production")->enabled);
    // The first entry of the templates file on disk is now disabled, so the change was saved, not
    // only held in memory.
    EXPECT_FALSE(read_json(tt::test_dir() / REPORT_TEMPLATES_FILE)[0]["enabled"].get<bool>());

    // The check after disabling creates no job for the disabled template.
    check(*s);
    for (const auto& j : s->get_jobs()) EXPECT_NE(j.template_id, "daily_production");

    select_row(d, 0);
    // The slot is called directly, as the button's click would. A second toggle enables the
    // template again, so it flips the state rather than setting it.
    d.toggle_template();
    EXPECT_EQ(tt::column_texts(d.templates_model(), 4)[0], "Enabled");
    EXPECT_TRUE(s->get_template("daily_production")->enabled);
}

TEST_F(SchedulerDialogTest, DeleteAsksAndOnlyYesDeletes) {
    auto s = make();
    ReportSchedulerDialog d(*s, planner());
    select_row(d, 1);
    // Queues a "no" answer for the confirmation the delete button asks.
    dialogs_.no();
    d.delete_button()->click();
    ASSERT_EQ(dialogs_.count(), 1);
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Confirm);
    EXPECT_EQ(dialogs_.last().title, "Confirm Delete");
    // The question names the template by its display name, not by its id.
    EXPECT_EQ(dialogs_.last().text, "Are you sure you want to delete template 'Weekly MRP Report'?");
    EXPECT_EQ(s->get_templates().size(), 3u);
    EXPECT_EQ(d.templates_model().rowCount(), 3);

    // Queues a "yes" for the second delete.
    dialogs_.yes();
    d.delete_template();
    // Three boxes: the first question answered no, the second question answered yes, and the
    // success notice.
    ASSERT_EQ(dialogs_.count(), 3) << dialogs_.describe();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs_.last().title, "Success");
    EXPECT_EQ(dialogs_.last().text, "Template 'Weekly MRP Report' deleted successfully.");
    EXPECT_FALSE(s->get_template("weekly_mrp"));
    // The template's id is gone from the templates file text itself.
    EXPECT_EQ(templates_text().find("weekly_mrp"), std::string::npos);
    EXPECT_EQ(tt::column_texts(d.templates_model(), 0), QStringList({"Daily Production Report", "Monthly KPI Report"}));
    // Both queued answers were used, so each delete asked exactly one question.
    EXPECT_TRUE(dialogs_.all_answers_used());
}

TEST_F(SchedulerDialogTest, ATemplateGoneSinceTheLoadIsReportedNotDeletedOrToggled) {
    auto s = make();
    ReportSchedulerDialog d(*s, planner());
    ASSERT_TRUE(s->delete_template("monthly_kpi"));  // elsewhere, after the load
    // Row 2 still shows Monthly KPI Report, because the table has not been reloaded since that
    // delete.
    select_row(d, 2);
    dialogs_.yes();
    d.delete_template();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Error);
    // The error names the stale row's display name, and no success box follows the confirmed
    // delete.
    EXPECT_EQ(dialogs_.last().text, "Failed to delete template: template 'Monthly KPI Report' no longer exists.");
    EXPECT_EQ(dialogs_.count(DialogKind::Success), 0);
    // After the failed delete the table is reloaded and shows only the two templates that still
    // exist.
    EXPECT_EQ(d.templates_model().rowCount(), 2);

    // Weekly MRP Report is now deleted elsewhere as well. The reloaded table has two rows, daily
    // then weekly, so row 1 is the one that is gone.
    ASSERT_TRUE(s->delete_template("weekly_mrp"));
    select_row(d, 1);
    d.toggle_template();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs_.last().text, "Failed to toggle template: template 'Weekly MRP Report' no longer exists.");
    EXPECT_EQ(dialogs_.count(DialogKind::Success), 0);
}

TEST_F(SchedulerDialogTest, WithoutASelectionOnlyWarningsAndAddAndEditOnlyShowNotices) {
    auto s = make();
    ReportSchedulerDialog d(*s, planner());
    const std::string before = templates_text();
    d.edit_button()->click();
    d.delete_button()->click();
    d.toggle_button()->click();
    // Edit, delete and toggle without a selection each show one warning, recorded in the order
    // they were clicked.
    ASSERT_EQ(dialogs_.count(), 3) << dialogs_.describe();
    const char* texts[] = {"Please select a template to edit.", "Please select a template to delete.",
                           "Please select a template to toggle."};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dialogs_.at(i).kind, DialogKind::Warning);
        EXPECT_EQ(dialogs_.at(i).title, "No Selection");
        EXPECT_EQ(dialogs_.at(i).text, texts[i]);
    }

    // Add needs no selection; like Edit below, it only shows a notice box and changes nothing.
    d.add_button()->click();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs_.last().title, "Add Template");
    EXPECT_EQ(dialogs_.last().text,
              "Add Template dialog will be implemented here.\n\nFeatures:\n• Template name and description\n"
              "• Report frequency (daily, weekly, monthly)\n• Output format (Excel, PDF, CSV)\n• Email recipients\n"
              "• Data source selection");
    select_row(d, 0);
    d.edit_button()->click();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs_.last().title, "Edit Template");
    EXPECT_EQ(dialogs_.last().text, "Edit Template dialog will be implemented here.");
    // Five boxes in all: the three warnings and the two notices.
    EXPECT_EQ(dialogs_.count(), 5);
    EXPECT_EQ(s->get_templates().size(), 3u);
    // The templates file is unchanged byte for byte.
    EXPECT_EQ(templates_text(), before);
}

TEST_F(SchedulerDialogTest, AViewerIsRefusedSavingDeletingAndTogglingAndNothingChanges) {
    auto s = make();
    // Settings and a password are stored before the dialog opens, so the test can check that the
    // viewer's typed values never replace them.
    s->save_email_settings(FieldMap{{"username", "kept@torvanel.test"}, {"password", "Kept-Secret1"}});
    const std::string config = config_text();
    const std::string templates = templates_text();
    ReportSchedulerDialog d(*s, viewer());
    select_row(d, 0);
    d.email_username()->setText("viewer@torvanel.test");
    d.email_password()->setText("viewer-Secret2");
    dialogs_.yes();  // would answer a delete question; none may come
    d.save_settings_button()->click();
    d.delete_button()->click();
    d.toggle_button()->click();
    // Save, delete and toggle are each refused with the same warning, built by access_denied_text
    // for SCHEDULE_REPORTS. The rights check comes before any question is asked.
    ASSERT_EQ(dialogs_.count(), 3) << dialogs_.describe();
    for (const auto& r : dialogs_.shown()) {
        EXPECT_EQ(r.kind, DialogKind::Warning);
        EXPECT_EQ(r.title, "Access Denied");
        EXPECT_EQ(r.text, access_denied_text(Permission::SCHEDULE_REPORTS));
    }
    // The queued "yes" stays unused, which shows the delete never asked its question.
    EXPECT_FALSE(dialogs_.all_answers_used());
    EXPECT_EQ(config_text(), config);
    EXPECT_EQ(templates_text(), templates);
    EXPECT_EQ(s->get_email_settings()["username"], "kept@torvanel.test");
    EXPECT_EQ(store_->load(), "Kept-Secret1");
    EXPECT_EQ(s->get_templates().size(), 3u);
    EXPECT_TRUE(s->get_template("daily_production")->enabled);
}

TEST_F(SchedulerDialogTest, ARefreshThatFailsShowsOnlyItsErrorBox) {
    auto s = make();
    FailingSourceDialog d(*s, planner());
    d.fail_jobs = true;
    // With the jobs source failing, the refresh shows only the error box and no success box.
    d.refresh_data();
    ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs_.last().title, "Error");
    EXPECT_EQ(dialogs_.last().text, "Failed to load jobs: jobs unreadable (test)");

    // Forgets the boxes recorded so far, so the next part counts from zero.
    dialogs_.clear_shown();
    d.fail_jobs = false;
    d.fail_templates = true;
    d.refresh_button()->click();
    // A refresh through the button that fails shows no success box. The templates error comes
    // first; more boxes may follow it.
    EXPECT_EQ(dialogs_.count(DialogKind::Success), 0) << dialogs_.describe();
    ASSERT_GE(dialogs_.count(), 1);
    EXPECT_EQ(dialogs_.at(0).text, "Failed to load templates: templates unreadable (test)");
    EXPECT_EQ(d.templates_model().rowCount(), 3);  // the last load stays
    // The failure is logged exactly once, at ERROR level.
    EXPECT_EQ(tt::log_lines_with("Error loading templates: templates unreadable (test)", "ERROR").size(), 1u);
}

TEST_F(SchedulerDialogTest, TheSettingsPageOpensWithTheStoredValuesAndNeverThePassword) {
    {
        // A fresh folder with no saved settings shows the default values.
        auto fresh = make();
        ReportSchedulerDialog d(*fresh, planner());
        EXPECT_EQ(d.smtp_server()->text(), QString(DEFAULT_SMTP_SERVER));
        // The port box allows 1 to 65535 and starts at 587.
        EXPECT_EQ(d.smtp_port()->value(), 587);
        EXPECT_EQ(d.smtp_port()->minimum(), 1);
        EXPECT_EQ(d.smtp_port()->maximum(), 65535);
        EXPECT_EQ(d.email_username()->text(), "");
        EXPECT_FALSE(d.email_username()->placeholderText().isEmpty());
        EXPECT_EQ(d.email_password()->text(), "");
        // Password echo mode hides what is typed.
        EXPECT_EQ(d.email_password()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(d.email_password()->placeholderText(), "App password");
        EXPECT_FALSE(d.from_email()->placeholderText().isEmpty());
        // TLS is on by default.
        EXPECT_TRUE(d.use_tls()->isChecked());
        EXPECT_EQ(d.use_tls()->text(), "Use TLS");
        // An empty CA file means the system certificate store, as the placeholder says.
        EXPECT_EQ(d.ca_file()->text(), "");
        EXPECT_EQ(d.ca_file()->placeholderText(), "System certificate store");
        EXPECT_EQ(d.save_settings_button()->text(), "💾 Save Settings");
    }
    auto s = make();
    // Saves all seven fields, so each one can be checked as it comes back into the form.
    s->save_email_settings(FieldMap{{"smtp_server", "mail.plant.test"},
                                    {"smtp_port", 2525},
                                    {"username", "reports@plant.test"},
                                    {"password", "Stored-Secret4"},
                                    {"from_email", "noreply@plant.test"},
                                    {"use_tls", false},
                                    {"ca_file", "/etc/plant/ca.pem"}});
    ReportSchedulerDialog d(*s, planner());
    EXPECT_EQ(d.ca_file()->text(), "/etc/plant/ca.pem");
    EXPECT_EQ(d.smtp_server()->text(), "mail.plant.test");
    EXPECT_EQ(d.smtp_port()->value(), 2525);
    EXPECT_EQ(d.email_username()->text(), "reports@plant.test");
    // The stored password is never put into the field. An empty field on save means the stored
    // password is kept.
    EXPECT_EQ(d.email_password()->text(), "");
    EXPECT_EQ(d.from_email()->text(), "noreply@plant.test");
    EXPECT_FALSE(d.use_tls()->isChecked());

    // Save unchanged: everything stays, the password too.
    d.save_settings_button()->click();
    ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs_.last().title, "Success");
    EXPECT_EQ(dialogs_.last().text, "Email settings saved successfully.");
    const FieldMap stored = s->get_email_settings();
    EXPECT_EQ(stored["smtp_server"], "mail.plant.test");
    EXPECT_EQ(stored["smtp_port"], 2525);
    EXPECT_EQ(stored["username"], "reports@plant.test");
    EXPECT_EQ(stored["from_email"], "noreply@plant.test");
    EXPECT_EQ(stored["use_tls"], false);
    EXPECT_EQ(stored["ca_file"], "/etc/plant/ca.pem");
    // The store still holds the password given before, because the empty field kept it.
    EXPECT_EQ(store_->load(), "Stored-Secret4");

    // An emptied CA file goes back to the system's store.
    d.ca_file()->setText("  ");
    // A CA file of only spaces is saved as empty text.
    d.save_email_settings();
    EXPECT_EQ(s->get_email_settings()["ca_file"], "");
    EXPECT_EQ(read_json(tt::test_dir() / REPORT_SCHEDULER_CONFIG_FILE)["email_settings"]["ca_file"], "");
    dialogs_.clear_shown();

    // A typed password replaces it, and the field is emptied again.
    d.email_password()->setText("Typed-Secret5");
    d.smtp_port()->setValue(465);
    // A typed password replaces the stored one, and after a successful save the field is emptied.
    d.save_email_settings();
    EXPECT_EQ(store_->load(), "Typed-Secret5");
    EXPECT_EQ(s->get_email_settings()["smtp_port"], 465);
    EXPECT_EQ(d.email_password()->text(), "");
    // The password field of the settings file stays empty; the password is kept only in the store.
    EXPECT_EQ(read_json(tt::test_dir() / REPORT_SCHEDULER_CONFIG_FILE)["email_settings"]["password"], "");
    // Neither password appears in the settings file, in the log or in any box the dialog showed.
    for (const char* secret : {"Stored-Secret4", "Typed-Secret5"}) {
        EXPECT_EQ(config_text().find(secret), std::string::npos);
        EXPECT_EQ(tt::log_text().find(secret), std::string::npos);
        for (const auto& r : dialogs_.shown()) EXPECT_FALSE(r.text.contains(secret));
    }
}

TEST_F(SchedulerDialogTest, AConfigThatCannotBeWrittenGivesTheErrorBoxNotSuccess) {
    auto s = make();
    ReportSchedulerDialog d(*s, planner());
    // The file is blocked only after the dialog was built, so the settings were loaded normally.
    block_config_file();
    d.email_username()->setText("new@plant.test");
    d.email_password()->setText("Blocked-Secret6");
    d.save_settings_button()->click();
    ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs_.last().title, "Error");
    // The error text carries the prefix and then the underlying message, which names the settings
    // file.
    EXPECT_TRUE(dialogs_.last().text.startsWith("Failed to save email settings: ")) << dialogs_.describe();
    EXPECT_TRUE(dialogs_.last().text.contains("report_scheduler.json")) << dialogs_.describe();
    EXPECT_FALSE(dialogs_.last().text.contains("Blocked-Secret6"));
    EXPECT_EQ(tt::log_text().find("Blocked-Secret6"), std::string::npos);
    EXPECT_EQ(store_->load(), std::nullopt);  // the file failed first: nothing reached the store
}

// What the box says is what was stored: the settings file with the password unchanged (no
// password typed), or the settings file without the new password, which the keyring refused.
TEST_F(SchedulerDialogTest, AnUnreachableStoreIsNamedAndTheBoxSaysWhatWasStored) {
    // The credential store in the options is replaced by one that cannot be reached, before make()
    // builds with them.
    auto o = options();
    o.credentials = std::make_shared<tt::UnavailableCredentialStore>();
    auto s = make(o);
    ReportSchedulerDialog d(*s, planner());
    d.smtp_server()->setText("mail.plant.test");

    d.save_email_settings();  // no password typed: the keyring keeps its own, but cannot be reached
    ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs_.last().title, "Email Settings Saved");
    // The store's own error message follows the explanation, after a newline.
    EXPECT_EQ(dialogs_.last().text, "The email settings were saved. The password was not changed, and the keyring "
                                    "that keeps it could not be reached:\nno keyring (test)");
    // The settings file was written even though the store could not be reached.
    EXPECT_NE(config_text().find("mail.plant.test"), std::string::npos);

    dialogs_.clear_shown();
    d.email_password()->setText("Typed-Secret7");
    d.save_email_settings();
    ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs_.last().title, "Password Not Stored");
    // The typed password could not be stored, but the box says reports use it until the program
    // ends.
    EXPECT_EQ(dialogs_.last().text, "The email settings were saved, except the new password:\nno keyring (test)\n\n"
                                    "The keyring keeps the password it held before. Until the program ends, reports "
                                    "are sent with the new password.");
    // Saves an image of the recorded box under this name.
    tt::screenshot_box(dialogs_.last(), "suite_keyring_password_not_stored");
    EXPECT_NE(config_text().find("mail.plant.test"), std::string::npos);
    EXPECT_EQ(d.email_password()->text(), "Typed-Secret7");  // kept for another try
    EXPECT_EQ(tt::log_text().find("Typed-Secret7"), std::string::npos);
    EXPECT_EQ(config_text().find("Typed-Secret7"), std::string::npos);
}

namespace {

// A keyring that serves its first read and then refuses, as one locked after the start does.
class LockedSinceTheStartStore : public CredentialStore {
public:
    std::optional<std::string> load() override {
        // reads_ counts the loads. Only the first load returns a password; every later one throws.
        if (reads_++ == 0) return std::string("Start-Secret5");
        throw CredentialStoreError("the keyring is locked (test)");
    }
    // Every store and clear call throws, so from the start no password can be written.
    void store(const std::string&) override { throw CredentialStoreError("the keyring is locked (test)"); }
    void clear() override { throw CredentialStoreError("the keyring is locked (test)"); }

private:
    int reads_ = 0;
};

}  // namespace

TEST_F(SchedulerDialogTest, AKeptPasswordTheKeyringCannotTakeAgainIsNamedAsUnchanged) {
    // The settings file says a password is kept in the store. By the comment at the start of the
    // bounded-store test, make() reads it at start-up, which is the one read this store answers.
    write_file(tt::test_dir() / REPORT_SCHEDULER_CONFIG_FILE,
                    R"({"email_settings": {"username": "r@plant.test"}, "password_item": "installation"})");
    auto o = options();
    o.credentials = std::make_shared<LockedSinceTheStartStore>();
    auto s = make(o);
    ReportSchedulerDialog d(*s, planner());
    d.smtp_server()->setText("mail2.plant.test");
    // A save without a typed password still reaches the store, which now throws. The box reports
    // the password as unchanged and names the lock message.
    d.save_email_settings();
    ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs_.last().title, "Email Settings Saved");
    EXPECT_EQ(dialogs_.last().text, "The email settings were saved. The password was not changed, and the keyring "
                                    "that keeps it could not be reached:\nthe keyring is locked (test)");
    EXPECT_NE(config_text().find("mail2.plant.test"), std::string::npos);
}

TEST_F(SchedulerDialogTest, WithNoSecretServiceTheSaveSaysTheKeyringIsMissing) {
    // The real keyring on a session bus that does not exist.
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved = old ? old : "";
    // Points the D-Bus session bus at a socket path in the test folder where nothing listens.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (tt::test_dir() / "no-bus").string()).c_str(), 1);
    {
        auto o = options();
        // No store is given in the options; the comment above says the real keyring is used, and
        // it reaches the bus set here.
        o.credentials = nullptr;
        auto s = make(o);
        ReportSchedulerDialog d(*s, planner());
        d.email_password()->setText("Bus-Secret8");
        d.save_email_settings();
        ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
        EXPECT_EQ(dialogs_.last().kind, DialogKind::Warning);
        // Only the start is checked, because the bus error wording depends on the library.
        EXPECT_TRUE(dialogs_.last().text.startsWith("The email settings were saved, except")) << dialogs_.describe();
        EXPECT_TRUE(dialogs_.last().text.contains("keyring")) << dialogs_.describe();
        EXPECT_FALSE(dialogs_.last().text.contains("Bus-Secret8"));
        EXPECT_EQ(tt::log_text().find("Bus-Secret8"), std::string::npos);
        EXPECT_EQ(config_text().find("Bus-Secret8"), std::string::npos);
    }
    // Restores the variable, or unsets it if it had not been set before.
    if (old) setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1); else unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

namespace {

// A password store that never answers (a keyring waiting on its own unlock prompt) until it
// is cancelled or released. Counts the calls that reached it.
class SilentStore : public CredentialStore {
public:
    // Every call waits in wait() until it is cancelled or the store is released.
    std::optional<std::string> load() override { return wait(); }
    void store(const std::string&) override { wait(); }
    void clear() override { wait(); }
    // Counts the cancel and wakes all waiters. A call that entered before this cancel sees the
    // count change and returns.
    void cancel() override {
        std::lock_guard lock(mutex_);
        ++cancelled_;
        answer_.notify_all();
    }
    // Lets every current and later call return.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        answer_.notify_all();
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int cancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

private:
    // seen is the cancel count at entry, so a cancel made before this call does not end it. The
    // call always ends with a throw, even after release.
    std::optional<std::string> wait() {
        std::unique_lock lock(mutex_);
        ++calls_;
        const int seen = cancelled_;
        // The predicate guards against spurious wake-ups and holds the lock while it reads the
        // shared counters.
        answer_.wait(lock, [&] { return released_ || cancelled_ != seen; });
        throw CredentialStoreError("the call was cancelled (test)");
    }
    // mutable, so the const getters calls() and cancelled() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable answer_;
    int calls_ = 0;
    int cancelled_ = 0;
    bool released_ = false;
};

}  // namespace

TEST_F(SchedulerDialogTest, AKeyringThatDoesNotAnswerCountsAsUnavailableAndTheWindowKeepsDrawing) {
    auto silent = std::make_shared<SilentStore>();
    auto o = options();
    // The silent store is wrapped with a 300 ms bound. A call that gets no answer in time is
    // reported as the keyring not answering, and is cancelled, as the cancel count at the end
    // shows.
    o.credentials = std::make_shared<BoundedCredentialStore>(silent, std::chrono::milliseconds(300));
    // The settings file names a kept password, so make() must read it and meets the bound.
    write_file(tt::test_dir() / REPORT_SCHEDULER_CONFIG_FILE,
                    R"({"email_settings": {"username": "r@plant.test"}, "password_item": "installation"})");
    // The start reads the password: bounded too, the scheduler comes up and says why.
    auto s = make(o);
    // The start-up read fails and is logged, yet make() still returns a working scheduler.
    EXPECT_NE(tt::log_text().find("Error loading configuration: Cannot read the password from the keyring: the "
                                  "keyring did not answer within 0.3 seconds"),
              std::string::npos)
        << tt::log_text();

    ReportSchedulerDialog d(*s, planner());
    d.show();
    // First without a password (the stored one must be read, and is not), then with one.
    for (const char* typed : {"", "Typed-Secret9"}) {
        SCOPED_TRACE(typed);
        dialogs_.clear_shown();
        d.email_password()->setText(typed);
        // Events of the window go on while the save waits for the keyring.
        bool drawn_while_waiting = false;
        bool disabled_while_waiting = false;
        // This zero-delay timer can only fire if the event loop runs while the save waits. It
        // records that, and whether the dialog was disabled at that moment.
        QTimer::singleShot(0, &d, [&] {
            drawn_while_waiting = true;
            disabled_while_waiting = !d.isEnabled();
        });
        // The click returns only after the bound expires and the box has been shown.
        d.save_settings_button()->click();
        EXPECT_TRUE(drawn_while_waiting);
        EXPECT_TRUE(disabled_while_waiting);
        // The dialog is enabled again once the save has returned.
        EXPECT_TRUE(d.isEnabled());
        ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
        EXPECT_TRUE(dialogs_.last().text.contains("the keyring did not answer within 0.3 seconds")) << dialogs_.describe();
        EXPECT_FALSE(dialogs_.last().text.contains("Typed-Secret9"));
        if (*typed) {
            // The file was written; the password may still reach the keyring when it answers.
            EXPECT_EQ(dialogs_.last().kind, DialogKind::Warning);
            EXPECT_EQ(dialogs_.last().title, "Password Not Confirmed");
            EXPECT_TRUE(dialogs_.last().text.startsWith("The email settings were saved, except perhaps the new "
                                                        "password:\nCannot store the password in the keyring: "))
                << dialogs_.describe();
            EXPECT_TRUE(dialogs_.last().text.endsWith("The keyring may still store it when it answers. Until the "
                                                      "program ends, reports are sent with the new password; save the "
                                                      "settings again once the keyring is unlocked to be sure it "
                                                      "keeps it."))
                << dialogs_.describe();
        } else {
            // The settings were saved; the keyring keeps its password, but did not answer.
            EXPECT_EQ(dialogs_.last().kind, DialogKind::Warning);
            EXPECT_EQ(dialogs_.last().title, "Email Settings Saved");
            EXPECT_TRUE(dialogs_.last().text.startsWith("The email settings were saved. The password was not changed"))
                << dialogs_.describe();
        }
    }
    // The start-up read and one timed-out call per save make at least three cancels.
    EXPECT_GE(silent->cancelled(), 3);  // every call that timed out was cancelled
    EXPECT_EQ(tt::log_text().find("Typed-Secret9"), std::string::npos);
    EXPECT_EQ(config_text().find("Typed-Secret9"), std::string::npos);
    // Releases the store so any call still blocked returns and its thread can end.
    silent->release();
}

namespace {

// A keyring that takes its time and then stores what it was given, cancelled or not.
class LateStore : public CredentialStore {
public:
    // Returns the password the late store call saved, or none before that.
    std::optional<std::string> load() override { return kept(); }
    // Blocks until release, then keeps the password whether or not the caller already gave up, and
    // wakes wait_kept.
    void store(const std::string& password) override {
        std::unique_lock lock(mutex_);
        answer_.wait(lock, [&] { return released_; });
        value_ = password;
        answer_.notify_all();
    }
    void clear() override {}
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        answer_.notify_all();
    }
    std::optional<std::string> kept() {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // The stored password once the late call has stored it (waiting at most 10 s).
    std::optional<std::string> wait_kept() {
        std::unique_lock lock(mutex_);
        // The predicate makes the wait return as soon as a value is set, or when the 10 s run out,
        // with the value possibly still empty.
        answer_.wait_for(lock, std::chrono::seconds(10), [&] { return value_.has_value(); });
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable answer_;
    bool released_ = false;
    std::optional<std::string> value_;
};

}  // namespace

TEST_F(SchedulerDialogTest, AKeyringThatAnswersAfterTheBoundMayStillStoreThePasswordAndTheBoxSaysSo) {
    auto late = std::make_shared<LateStore>();
    auto o = options();
    o.credentials = std::make_shared<BoundedCredentialStore>(late, std::chrono::milliseconds(300));
    auto s = make(o);
    ReportSchedulerDialog d(*s, planner());
    d.email_password()->setText("Late-Secret10");
    // The save returns after the 300 ms bound, while the store call is still blocked.
    d.save_email_settings();
    ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs_.last().title, "Password Not Confirmed");
    EXPECT_TRUE(dialogs_.last().text.contains("The keyring may still store it when it answers.")) << dialogs_.describe();
    // The outcome is unknown, not failed, so the box must not use the word "Failed".
    EXPECT_FALSE(dialogs_.last().text.contains("Failed")) << dialogs_.describe();
    tt::screenshot_box(dialogs_.last(), "suite_keyring_password_not_confirmed");
    // It answers: the password is stored, as the box allowed.
    EXPECT_EQ(late->kept(), std::nullopt);
    late->release();
    EXPECT_EQ(late->wait_kept(), "Late-Secret10");
}

TEST_F(SchedulerDialogTest, TheTablesDrawTheirStatusColours) {
    auto s = make();
    // Only the enabled field is set, so the update changes nothing else about the template.
    TemplateChanges off;
    off.enabled = false;
    ASSERT_TRUE(s->update_template("weekly_mrp", off));
    ReportSchedulerDialog d(*s, planner());
    d.show();
    // Renders the shown dialog into an image, which the pixel checks read cell by cell.
    const QImage image = d.grab().toImage();
    ASSERT_FALSE(image.isNull());
    const auto& m = d.templates_model();
    // The bounds accept #28a745, which is 40,167,69: red 40 < 90, green 167 > 130, blue 69 < 110.
    // The margin leaves room for anti-aliased edge pixels.
    auto green = [](const QColor& c) { return c.green() > 130 && c.red() < 90 && c.blue() < 110; };
    EXPECT_TRUE(tt::cell_has_pixel(image, &d, d.templates_table(), m.index(0, 4), green));
    EXPECT_FALSE(tt::cell_has_pixel(image, &d, d.templates_table(), m.index(0, 4), tt::reddish));
    // Row 1 was disabled above, so its status cell is drawn in red.
    EXPECT_TRUE(tt::cell_has_pixel(image, &d, d.templates_table(), m.index(1, 4), tt::reddish));
}

TEST_F(SchedulerDialogTest, TheWindowsMenuRunsTheDialogOnItsSchedulerForTheUser) {
    tt::ShortLoginDelay delay;
    // Queues a handler that answers the login dialog as the viewer, so the main window starts
    // logged in.
    dialogs_.dialog(tt::log_in_as("vic"));
    MainWindow w;
    ASSERT_TRUE(w.is_logged_in()) << dialogs_.describe();
    dialogs_.clear_shown();
    // Handles the next dialog, which the menu entry opens. The handler acts on the dialog while it
    // is modal and returns its result.
    dialogs_.dialog([](QDialog& d) {
        auto* scheduler = dynamic_cast<ReportSchedulerDialog*>(&d);
        EXPECT_NE(scheduler, nullptr);
        if (!scheduler) return int(QDialog::Rejected);
        EXPECT_EQ(scheduler->templates_model().rowCount(), 3);
        scheduler->templates_table()->selectRow(0);
        scheduler->toggle_template();  // a viewer: refused
        scheduler->close_button()->click();
        return d.result();
    });
    QAction* entry = nullptr;
    // Finds the entry by its text inside the Tools menu of the menu bar.
    for (QAction* a : w.menuBar()->actions())
        if (a->text() == "🛠️ Tools" && a->menu())
            for (QAction* e : a->menu()->actions())
                if (e->text() == "📅 Report Scheduler") entry = e;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    // Two records: the scheduler dialog itself, and the Access Denied box its toggle showed.
    ASSERT_EQ(dialogs_.count(), 2) << dialogs_.describe();
    EXPECT_EQ(dialogs_.at(0).kind, DialogKind::Dialog);
    EXPECT_EQ(dialogs_.at(0).title, "📅 Report Scheduler");
    EXPECT_EQ(dialogs_.at(1).title, "Access Denied");
    // The template stays enabled, because the viewer's toggle was refused.
    EXPECT_TRUE(get_report_scheduler().get_template("daily_production")->enabled);
    // The window's background threads are stopped before the window is destroyed at the end of the
    // test.
    w.stop_background_threads();
}
