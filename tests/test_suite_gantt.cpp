// The second shell's Gantt view and task dialog: what an accepted or cancelled dialog stores,
// the activity row and its user, the task table's texts, the refresh and its failure, a task
// whose activity cannot be written, the refusals by role, the export in each format with its
// failures, the dialog's duration rule and map, and the look of the view.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTableView>

#include <filesystem>
#include <fstream>
#include <regex>

#include "log_probe.h"
#include "pdf_text.h"
#include "scripted_dialogs.h"
#include "suite/models/task_models.h"
#include "suite/services/export_service.h"
#include "suite/services/sync_service.h"
#include "suite/store/data_service.h"
#include "suite/ui/dialogs/add_task_dialog.h"
#include "suite/ui/gantt.h"
#include "suite_seed.h"
#include "suite_ui_support.h"
#include "screenshots.h"
#include "test_env.h"
#include "view_probe.h"
#include "xlsx/workbook.h"

using namespace torva;
using namespace torva::suite;
namespace tt = torva::testing;
namespace fs = std::filesystem;
using tt::ScriptedDialogs;

namespace {

void exec(const std::string& sql) { get_data_service().get_connection().execute(sql); }

// A run_dialog handler that fills the task form (when `fill` is given) and presses Add Task.
std::function<int(QDialog&)> accept_task(std::function<void(AddTaskDialog&)> fill = {}) {
    // The handler captures `fill` by value, so it stays valid after accept_task returns. It
    // reports the dialog's own result after the click, so the view sees Accepted only if pressing
    // Add Task really accepted the dialog.
    return [fill](QDialog& d) {
        auto* dialog = dynamic_cast<AddTaskDialog*>(&d);
        EXPECT_NE(dialog, nullptr) << "the dialog is not the task dialog";
        // A wrong dialog type is recorded as a test failure and answered as Rejected, so the view
        // stores nothing rather than the handler dereferencing a null pointer.
        if (!dialog) return int(QDialog::Rejected);
        if (fill) fill(*dialog);
        dialog->add_button()->click();
        return dialog->result();
    };
}

// Presses Cancel and returns whatever result the dialog then holds. When the cast fails, nothing
// is clicked and the dialog's current result is passed back unchanged.
std::function<int(QDialog&)> cancel_task() {
    return [](QDialog& d) {
        auto* dialog = dynamic_cast<AddTaskDialog*>(&d);
        EXPECT_NE(dialog, nullptr);
        if (dialog) dialog->cancel_button()->click();
        return d.result();
    };
}

// Lists only the direct entries of the export folder, without recursing. An absent folder yields
// an empty list, so the "nothing was written" checks hold whether or not the folder was ever
// created.
std::vector<fs::path> export_files() {
    std::vector<fs::path> out;
    if (!fs::exists(EXPORT_DIRECTORY)) return out;
    for (const auto& e : fs::directory_iterator(EXPORT_DIRECTORY)) out.push_back(e.path());
    return out;
}

class Gantt : public ::testing::Test {
protected:
    // Each test starts with one admin and one operator. ana_ keeps the value add_account returns,
    // which the activity checks compare against the stored user_id.
    void SetUp() override {
        ana_ = tt::add_account("ana", UserRole::ADMIN);
        tt::add_account("otto", UserRole::OPERATOR);
    }
    // Each call builds a new widget for the named account. The widget reads the task table while
    // it is constructed, so a view opened after seeding already shows the seeded rows.
    std::unique_ptr<GanttWidget> open(const std::string& as = "ana") {
        return std::make_unique<GanttWidget>(tt::user_of(as));
    }
    std::string ana_;
    // The scripted answers (dialog handlers, a format choice, a cancel) and the record of every
    // box the code under test shows. count, at, last and shown read that record in the order the
    // boxes appeared.
    ScriptedDialogs dialogs_;
};

// ---------------------------------------------------------------- adding

TEST_F(Gantt, AnAcceptedDialogWithAnEmptyNameStoresTheTaskAndTheCreatorsActivity) {
    auto view = open();
    dialogs_.dialog(accept_task());
    // The button click goes through the same add path that later tests call directly as
    // add_task().
    view->add_button()->click();

    const FieldMaps tasks = get_data_service().get_tasks();
    ASSERT_EQ(tasks.size(), 1u) << dialogs_.describe();
    const std::string id = tasks[0]["id"].get<std::string>();
    // An empty name is not refused: the row is stored, and High, Pending and None are the form's
    // untouched defaults.
    EXPECT_EQ(tasks[0]["name"], "");
    EXPECT_EQ(tasks[0]["status"], "Pending");
    EXPECT_EQ(tasks[0]["priority"], "🔴 High");
    EXPECT_EQ(tasks[0]["dependencies"], "None");

    const auto& model = view->task_model();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(tt::cell(model, 0, 0).toStdString(), id);
    EXPECT_EQ(tt::cell(model, 0, 1), "");
    // The progress cell is the stored integer followed by "%", so the spin box's default of 0
    // shows as "0%".
    EXPECT_EQ(tt::cell(model, 0, 4), "0%");
    EXPECT_EQ(tt::cell(model, 0, 5), "⏳ Pending");

    const FieldMaps activity = get_data_service().get_recent_activities();
    ASSERT_EQ(activity.size(), 1u);
    EXPECT_EQ(activity[0]["user_id"], ana_);
    EXPECT_EQ(activity[0]["action"], "CREATE_TASK");
    EXPECT_EQ(activity[0]["entity_type"], "Task");
    EXPECT_EQ(activity[0]["entity_id"], id);
    // The details text is "Created task: " followed by the name, so an empty name leaves only the
    // prefix and its trailing space.
    EXPECT_EQ(activity[0]["details"], "Created task: ");

    // Two boxes are expected: the task dialog itself, then the success box.
    ASSERT_EQ(dialogs_.count(), 2) << dialogs_.describe();
    EXPECT_EQ(dialogs_.at(0).title, "➕ Add New Task");
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs_.last().title, "Task Added");
    EXPECT_EQ(tt::log_lines_with("Task '' created with ID: " + id, "INFO").size(), 1u);
}

// A task added in the view reaches the other copies: it waits to be sent as the creator's CREATE.
TEST_F(Gantt, ATaskAddedIsRecordedForTheOtherCopies) {
    SyncService& sync = get_sync_service();
    auto view = open();
    dialogs_.dialog(accept_task());
    view->add_button()->click();
    ASSERT_EQ(get_data_service().get_tasks().size(), 1u) << dialogs_.describe();
    // One queued operation means the add produced exactly one CREATE waiting to be sent.
    EXPECT_EQ(sync.get_sync_status()["pending_operations"], 1);

    // Sent, the form's task (its priority with the emoji, its one dependency text) is taken in
    // by another copy as it was stored here.
    EXPECT_EQ(sync.sync_with_shared_folder()["operations_sent"], 1);
    // The second copy has its own database file under the test folder but reads the same shared
    // folder, so the operation sent above is what it receives.
    DataService other_data((tt::test_dir() / "other_copy.db").string());
    SyncService other(sync.shared_folder(), other_data);
    const FieldMap received = other.sync_with_shared_folder();
    EXPECT_EQ(received["operations_received"], 1) << received.dump();
    EXPECT_EQ(received["operations_refused"], 0);
    const FieldMaps here = get_data_service().get_tasks();
    const FieldMaps there = other_data.get_tasks();
    ASSERT_EQ(there.size(), 1u);
    // Only these keys are compared; timestamps and row versions are left out of the check.
    for (const char* key : {"id", "name", "priority", "start_date", "end_date", "progress", "dependencies", "status"})
        EXPECT_EQ(there[0][key], here[0][key]) << key;
}

TEST_F(Gantt, TheTaskAddedBoxEchoesTheForm) {
    auto view = open();
    dialogs_.dialog(accept_task([](AddTaskDialog& d) {
        d.name_input()->setText("Weld frames");
        d.priority_combo()->setCurrentText("🟢 Low");
        d.start_date_edit()->setDate(QDate(2026, 3, 3));
        d.end_date_edit()->setDate(QDate(2026, 3, 5));
        d.machine_combo()->setCurrentText("QC Station");
        // Index 2 selects the third name of AddTaskDialog::worker_names(), which the expected text
        // below reads back.
        d.worker_combo()->setCurrentIndex(2);
    }));
    view->add_task();
    const std::string id = get_data_service().get_tasks().at(0)["id"].get<std::string>();
    // Dates are echoed as yyyy-MM-dd, and the last line joins the worker and the machine with " on
    // ".
    EXPECT_EQ(dialogs_.last().text.toStdString(),
              "Task 'Weld frames' has been added successfully!\n\nTask ID: " + id +
                  "\nStart Date: 2026-03-03\nEnd Date: 2026-03-05\nPriority: 🟢 Low\nAssigned to: " +
                  AddTaskDialog::worker_names()[2].toStdString() + " on QC Station");
    EXPECT_EQ(get_data_service().get_recent_activities().at(0)["details"], "Created task: Weld frames");
}

TEST_F(Gantt, ACancelledDialogStoresNothingAndShowsNoBox) {
    auto view = open();
    dialogs_.dialog(cancel_task());
    view->add_task();
    EXPECT_TRUE(get_data_service().get_tasks().empty());
    EXPECT_TRUE(get_data_service().get_recent_activities().empty());
    ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
    // The one recorded box is the task dialog itself, so a cancel shows neither a success box nor
    // an error.
    EXPECT_EQ(dialogs_.at(0).kind, DialogKind::Dialog);
}

TEST_F(Gantt, ATaskStoredWhoseActivityCannotBeWrittenShowsTheFailureAndAppearsAfterTheNextReload) {
    auto view = open();
    // The trigger aborts every insert into activity_log with the message 'trail refused'. The
    // tasks table has no such trigger, so the task row is written while the activity write fails.
    exec("CREATE TRIGGER refuse_activity BEFORE INSERT ON activity_log BEGIN SELECT RAISE(ABORT, 'trail refused'); "
         "END");
    dialogs_.dialog(accept_task([](AddTaskDialog& d) { d.name_input()->setText("Paint"); }));
    view->add_task();

    ASSERT_EQ(dialogs_.count(), 2) << dialogs_.describe();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs_.last().title, "Error");
    EXPECT_TRUE(dialogs_.last().text.startsWith("Failed to add task: ")) << dialogs_.last().text.toStdString();
    EXPECT_TRUE(dialogs_.last().text.contains("trail refused"));
    EXPECT_EQ(tt::log_lines_with("Error adding task: ", "ERROR").size(), 1u);
    // The task was stored even though the add reported failure.
    ASSERT_EQ(get_data_service().get_tasks().size(), 1u);
    // The failed add skips the table reload, so the new row only appears after an explicit
    // refresh.
    EXPECT_EQ(view->task_model().rowCount(), 0);

    view->refresh_gantt();
    ASSERT_EQ(view->task_model().rowCount(), 1);
    EXPECT_EQ(tt::cell(view->task_model(), 0, 1), "Paint");
}

TEST_F(Gantt, AnOperatorIsRefusedAddingAndExporting) {
    // A task is seeded so that, without the role check, export would go on rather than stop at the
    // "No Data" warning. The two Access Denied boxes therefore come from the permission check
    // alone.
    tt::SuiteSeed(get_data_service()).task({.name = "Cut"});
    auto view = open("otto");
    view->add_task();
    view->export_schedule();
    ASSERT_EQ(dialogs_.count(), 2) << dialogs_.describe();
    for (const auto& r : dialogs_.shown()) {
        EXPECT_EQ(r.kind, DialogKind::Warning);
        EXPECT_EQ(r.title, "Access Denied");
    }
    // Each refusal names the permission the action needs: create_task for adding, export_data for
    // exporting.
    EXPECT_EQ(dialogs_.at(0).text, "You don't have the 'create_task' permission for this action.");
    EXPECT_EQ(dialogs_.at(1).text, "You don't have the 'export_data' permission for this action.");
    EXPECT_EQ(get_data_service().get_tasks().size(), 1u);
    EXPECT_TRUE(export_files().empty());
}

// ---------------------------------------------------------------- the table

TEST_F(Gantt, TheTableShowsEachStatusAfterItsEmojiAndTheDatesAndProgressAsStored) {
    {
        tt::SuiteSeed seed(get_data_service());
        const std::vector<std::pair<std::string, std::string>> statuses = {
            {"Pending", "⏳ Pending"},     {"In Progress", "🔄 In Progress"}, {"Completed", "✅ Completed"},
            {"Cancelled", "❌ Cancelled"}, {"On Hold", "⏸️ On Hold"},         {"Delayed", "❓ Delayed"}};
        // Six tasks with starts on 2026-01-01 through 2026-01-06 and progress 0, 20, 40, 60, 80
        // and 100.
        for (std::size_t i = 0; i < statuses.size(); ++i)
            seed.task({.name = "T" + std::to_string(i),
                       .start_date = "2026-01-0" + std::to_string(i + 1),
                       .status = statuses[i].first,
                       .progress = static_cast<long long>(i * 20)});
        // A null progress shows as an empty cell with no "%". The task takes the default Pending
        // status.
        seed.task({.name = "No dates", .progress = std::nullopt});
    }
    auto view = open();
    const auto& m = view->task_model();
    ASSERT_EQ(m.rowCount(), 7);
    EXPECT_EQ(m.headers(), (QStringList{"Task ID", "Task Name", "Start Date", "End Date", "Progress", "Status"}));
    // Tasks without a start date come first.
    EXPECT_EQ(tt::column_texts(m, 1), (QStringList{"No dates", "T0", "T1", "T2", "T3", "T4", "T5"}));
    // The stored status "Delayed" is shown with the ❓ prefix.
    EXPECT_EQ(tt::column_texts(m, 5), (QStringList{"⏳ Pending", "⏳ Pending", "🔄 In Progress", "✅ Completed", "❌ Cancelled",
                                         "⏸️ On Hold", "❓ Delayed"}));
    EXPECT_EQ(tt::column_texts(m, 4), (QStringList{"", "0%", "20%", "40%", "60%", "80%", "100%"}));
    EXPECT_EQ(tt::cell(m, 0, 2), "");
    EXPECT_EQ(tt::cell(m, 0, 3), "");
    EXPECT_EQ(tt::cell(m, 1, 2), "2026-01-01");
    EXPECT_TRUE(dialogs_.shown().empty());
}

// Values another copy or an older version stored (a real or text progress, a status of no
// list, ties of start dates) show as the task's own map from get_tasks reads, in its order.
TEST_F(Gantt, TheTableShowsEachStoredValueAsTheTasksMapReadsIt) {
    {
        // Raw inserts bypass upsert_task, so they can store values the service itself would not
        // write. These are a real progress, a text progress, an integer name, a null status and a
        // progress of 1e21.
        auto c = get_data_service().get_connection();
        const char* insert =
            "INSERT INTO tasks (id, name, start_date, end_date, progress, status, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, 'x', 'x')";
        c.execute(insert, {"t-real", "Real progress", "2026-02-01", "2026-02-03", 12.5, "In Progress"});
        c.execute(insert, {"t-text", "Text progress", "2026-02-01", nullptr, "ca. 40", "Blocked"});
        // t-int has an integer name, no start date and a null status; having no start date puts it
        // first.
        c.execute(insert, {"t-int", 2024, nullptr, "2026-02-05", 7, nullptr});
        // A 300-character name and a progress too large for a 64-bit integer.
        c.execute(insert, {"t-long", std::string(300, 'n'), "2026-02-01", "2026-02-02", 1e21, "Pending"});
    }
    auto view = open();
    const auto& m = view->task_model();
    const FieldMaps tasks = get_data_service().get_tasks();
    ASSERT_EQ(m.rowCount(), static_cast<int>(tasks.size()));
    for (int r = 0; r < m.rowCount(); ++r) {
        const FieldMap& t = tasks[static_cast<std::size_t>(r)];
        // The expected row is built from the same field_text and status_with_emoji helpers. The
        // test therefore checks that the view renders each map value through them, not any
        // particular spelling of those values.
        const QString progress = field_text(t, "progress");
        EXPECT_EQ(tt::row_texts(m, r),
                  (QStringList{field_text(t, "id"), field_text(t, "name"), field_text(t, "start_date"),
                               field_text(t, "end_date"), progress.isEmpty() ? QString() : progress + "%",
                               status_with_emoji(field_text(t, "status").toStdString())}))
            << r;
    }
    // No start date first; one start date in the order the tasks were written.
    EXPECT_EQ(tt::column_texts(m, 0), (QStringList{"t-int", "t-real", "t-text", "t-long"}));
    // The "%" is appended to whatever text the value has, so "ca. 40" becomes "ca. 40%".
    EXPECT_EQ(tt::column_texts(m, 4).mid(0, 3), (QStringList{"7%", "12.5%", "ca. 40%"}));
}

TEST_F(Gantt, RefreshSaysSoOnlyWhenTheReloadWorked) {
    tt::SuiteSeed(get_data_service()).task({.name = "Cut"});
    auto view = open();
    // This second task is added after the view was opened, so only the refresh can make it appear.
    tt::SuiteSeed(get_data_service()).task({.name = "Weld", .id = "task-weld"});
    view->refresh_button()->click();
    EXPECT_EQ(view->task_model().rowCount(), 2);
    ASSERT_EQ(dialogs_.count(), 1);
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs_.last().title, "Refresh");
    EXPECT_EQ(dialogs_.last().text, "Gantt chart refreshed successfully!");

    // With the table gone the reload throws; the model keeps its previous two rows instead of
    // being cleared.
    exec("DROP TABLE tasks");
    view->refresh_gantt();
    ASSERT_EQ(dialogs_.count(), 2);
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs_.last().title, "Error");
    EXPECT_TRUE(dialogs_.last().text.startsWith("Failed to refresh tasks: ")) << dialogs_.last().text.toStdString();
    EXPECT_TRUE(dialogs_.last().text.contains("no such table"));
    EXPECT_EQ(view->task_model().rowCount(), 2);
    EXPECT_EQ(tt::log_lines_with("Error refreshing tasks table: ", "ERROR").size(), 1u);
}

// A load that fails inside the constructor shows no box and only writes the error log line.
TEST_F(Gantt, AFailedLoadAtConstructionIsOnlyLogged) {
    exec("DROP TABLE tasks");
    auto view = open();
    EXPECT_EQ(view->task_model().rowCount(), 0);
    EXPECT_TRUE(dialogs_.shown().empty());
    EXPECT_EQ(tt::log_lines_with("Error refreshing tasks table: ", "ERROR").size(), 1u);
}

TEST_F(Gantt, TheSampleFillerMakesFiftyRowsSortedByStart) {
    auto view = open();
    // populate_tasks_table fills the model with 50 generated sample rows instead of stored tasks.
    view->populate_tasks_table();
    const auto& m = view->task_model();
    ASSERT_EQ(m.rowCount(), 50);
    QStringList ids = tt::column_texts(m, 0);
    ids.sort();
    EXPECT_EQ(ids.front(), "T001");
    EXPECT_EQ(ids.back(), "T050");
    const QDate today = QDate::currentDate();
    const QStringList statuses = {"✅ Completed", "🔄 In Progress", "⏳ Pending", "⚠️ Delayed", "❌ Cancelled"};
    // Each generated start lies 0 to 30 days from today, and each end lies 1 to 7 days after its
    // start.
    for (int r = 0; r < 50; ++r) {
        const QDate start = QDate::fromString(tt::cell(m, r, 2), "yyyy-MM-dd");
        const QDate end = QDate::fromString(tt::cell(m, r, 3), "yyyy-MM-dd");
        EXPECT_GE(today.daysTo(start), 0);
        EXPECT_LE(today.daysTo(start), 30);
        EXPECT_GE(start.daysTo(end), 1);
        EXPECT_LE(start.daysTo(end), 7);
        if (r > 0) {
            // Comparing the fixed-width yyyy-MM-dd strings gives the same order as comparing the
            // dates.
            EXPECT_LE(tt::cell(m, r - 1, 2), tt::cell(m, r, 2));
        }
        EXPECT_TRUE(sample_task_names().contains(tt::cell(m, r, 1)));
        EXPECT_TRUE(QStringList({"0%", "25%", "50%", "75%", "100%"}).contains(tt::cell(m, r, 4)));
        EXPECT_TRUE(statuses.contains(tt::cell(m, r, 5)));
    }
    EXPECT_EQ(sample_task_names().size(), 40);
    // The 40 sample names are all distinct.
    EXPECT_EQ(QSet<QString>(sample_task_names().begin(), sample_task_names().end()).size(), 40);
}

// ---------------------------------------------------------------- export

class GanttExport : public Gantt {
protected:
    void SetUp() override {
        Gantt::SetUp();
        // The name holds a comma, which the CSV check relies on to see quoting. No id is given, so
        // upsert_task assigns one.
        const FieldMap form{{"name", "Cut, then weld"}, {"description", "line 1"}, {"priority", "🔴 High"},
                            {"start_date", "2026-03-03"},  {"end_date", "2026-03-05"}, {"progress", 25},
                            {"machine", "Line A"},         {"worker", "John Smith"},  {"dependencies", "None"}};
        get_data_service().upsert_task(form);
        // The copy differs only in its name and a later start, and it also gets its own assigned
        // id.
        FieldMap second = form;
        second["name"] = "Pack";
        second["start_date"] = "2026-03-06";
        get_data_service().upsert_task(second);
    }
};

// This uses the plain fixture, so the store is empty. The warning comes before the format choice,
// which is why only one box appears.
TEST_F(Gantt, ExportWithNoTaskWarnsAndWritesNothing) {
    auto view = open();
    view->export_button()->click();
    ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs_.last().title, "No Data");
    EXPECT_EQ(dialogs_.last().text, "No tasks found to export.");
    EXPECT_TRUE(export_files().empty());
}

TEST_F(GanttExport, SaveCancelOrClosingTheFormatBoxWritesNothing) {
    auto view = open();
    // The scripted cancel answers the format choice box, and nothing follows it.
    dialogs_.cancel();
    view->export_schedule();
    ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
    EXPECT_EQ(dialogs_.at(0).kind, DialogKind::Choice);
    EXPECT_EQ(dialogs_.at(0).title, "Export Format");
    EXPECT_EQ(dialogs_.at(0).text, "Choose export format:");
    EXPECT_EQ(dialogs_.at(0).choices, (QStringList{"Excel", "PDF", "CSV"}));
    EXPECT_TRUE(export_files().empty());
}

TEST_F(GanttExport, EachFormatWritesItsFileAndSaysWhere) {
    struct Case {
        const char* format;
        const char* pattern;
    };
    // Each file name carries an 8-digit and a 6-digit timestamp part and is given relative to the
    // exports folder.
    for (const Case& c : {Case{"Excel", R"(exports/tasks_export_\d{8}_\d{6}\.xlsx)"},
                          Case{"PDF", R"(exports/production_schedule_\d{8}_\d{6}\.pdf)"},
                          Case{"CSV", R"(exports/export_\d{8}_\d{6}\.csv)"}}) {
        SCOPED_TRACE(c.format);
        // The record is cleared in each pass, so count() sees only this format's two boxes: the
        // choice and the result.
        dialogs_.clear_shown();
        auto view = open();
        dialogs_.choose(c.format);
        view->export_schedule();
        ASSERT_EQ(dialogs_.count(), 2) << dialogs_.describe();
        EXPECT_EQ(dialogs_.last().kind, DialogKind::Success);
        EXPECT_EQ(dialogs_.last().title, "Export Complete");
        // Group 1 captures the file path, which is then checked for existence and against the INFO
        // log line.
        const std::regex text(std::string(R"(Schedule exported successfully!\n\nFile: ()") + c.pattern +
                              R"()\nTasks exported: 2\n\nThe file has been saved to the exports folder\.)");
        std::smatch m;
        const std::string shown = dialogs_.last().text.toStdString();
        ASSERT_TRUE(std::regex_match(shown, m, text)) << shown;
        EXPECT_TRUE(fs::exists(m[1].str()));
        EXPECT_EQ(tt::log_lines_with("Schedule exported to: " + m[1].str(), "INFO").size(), 1u);
        if (std::string(c.format) == "Excel") {
            const xlsx::Sheet sheet = xlsx::read_first_sheet(m[1].str());
            EXPECT_EQ(sheet.header_texts,
                      (std::vector<std::string>{"Task ID", "Task Name", "Description", "Start Date", "End Date",
                                                "Progress (%)", "Priority", "Machine", "Worker", "Status"}));
            ASSERT_EQ(sheet.rows.size(), 2u);
            EXPECT_EQ(sheet.rows[0].at(1).as_text(), "Cut, then weld");
            // Column 9 is Status, and the workbook writes it as the plain stored value.
            EXPECT_EQ(sheet.rows[1].at(9).as_text(), "Pending");
        } else if (std::string(c.format) == "PDF") {
            EXPECT_EQ(tt::read_file(m[1].str()).rfind("%PDF", 0), 0u);
        } else {
            // The first map's fourteen columns, the dependency text as the form stored it.
            std::ifstream in(m[1].str());
            std::string header, first;
            std::getline(in, header);
            std::getline(in, first);
            // The trailing "\r" remains because getline strips only "\n", so lines end in CRLF.
            // The header lists the fourteen keys in the order of the get_tasks map.
            EXPECT_EQ(header, "id,name,description,start_date,end_date,progress,priority,machine,worker,"
                              "dependencies,status,row_version,created_at,updated_at\r");
            // The name is quoted because it contains a comma. A fresh task's row_version is 0. The
            // leading comma follows the assigned id.
            EXPECT_NE(first.find(",\"Cut, then weld\",line 1,2026-03-03,2026-03-05,25,🔴 High,Line A,John Smith,"
                                 "None,Pending,0,"),
                      std::string::npos)
                << first;
        }
    }
}

// A task whose description is taller than a page: the PDF the view reports as exported holds
// every word of its three tasks' fourteen columns, a header on every page.
TEST_F(GanttExport, APdfOfATaskTallerThanAPageHoldsEveryWordOfEveryTask) {
    std::string description;
    // Appends "sheet0 ", "sheet1 " and so on until the text reaches 756 characters, then cuts it
    // to exactly 756; the last word may end up cut short.
    for (int i = 0; description.size() < 756; ++i) description += "sheet" + std::to_string(i) + " ";
    description.resize(756);
    get_data_service().upsert_task(FieldMap{{"id", "T-0001"}, {"name", "Press check"}, {"description", description},
                                            {"start_date", "2026-12-01"}, {"end_date", "2026-12-04"},
                                            {"progress", 0}, {"priority", "Medium"}, {"machine", "Press 2"},
                                            {"worker", "Ana"}, {"dependencies", "[]"}, {"status", "Pending"}});
    auto view = open();
    dialogs_.choose("PDF");
    view->export_schedule();
    ASSERT_EQ(dialogs_.count(), 2) << dialogs_.describe();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Success);
    EXPECT_NE(dialogs_.last().text.toStdString().find("Tasks exported: 3"), std::string::npos);
    std::smatch m;
    const std::string shown = dialogs_.last().text.toStdString();
    ASSERT_TRUE(std::regex_search(shown, m, std::regex(R"(File: (exports/\S+\.pdf))"))) << shown;

    const FieldMaps tasks = get_data_service().get_tasks();
    ASSERT_EQ(tasks.size(), 3u);
    std::vector<std::string> header;
    // The header is the first map's keys in its iteration order, matching the CSV's fourteen
    // columns.
    for (auto it = tasks.front().begin(); it != tasks.front().end(); ++it) header.push_back(it.key());
    EXPECT_EQ(header.size(), 14u);
    std::vector<std::vector<std::string>> cells;
    for (const auto& t : tasks) {
        std::vector<std::string> row;
        // A key missing from a task becomes an empty cell; every other value is rendered with
        // export_value_text, as the exporter is expected to do.
        for (const auto& key : header) row.push_back(t.contains(key) ? export_value_text(t[key]) : "");
        cells.push_back(row);
    }
    // The extracted text must show the title, the header and every expected cell.
    const auto text = tt::expect_pdf_table(m[1].str(), "Production Schedule", header, cells, false);
    // "sheet0" is the first word of the long description, so finding it shows the tall cell was
    // not dropped.
    for (const char* word : {"T-0001", "Press", "check", "2026-12-01", "2026-12-04", "Pending", "sheet0"})
        EXPECT_NE(std::find(text.body.begin(), text.body.end(), word), text.body.end()) << word;
}

// A description of one word of 320,000 letters (the field has no limit; a sync file may carry
// one), exported through the view in each format: the PDF and the CSV hold it whole, the
// workbook, whose cell holds at most 32,767 characters, is refused naming the task and the
// field.
TEST_F(GanttExport, ADescriptionOfOneLongWordIsExportedWholeOrRefusedByName) {
    // A single 320,000-character word with no spaces, so it cannot be wrapped at word boundaries.
    const std::string word(320000, 'B');
    const std::string id = get_data_service().upsert_task(
        FieldMap{{"name", "Press check"}, {"description", word}, {"start_date", "2026-12-01"}, {"end_date", "2026-12-04"},
                 {"progress", 0}, {"priority", "🔴 High"}, {"machine", "Press 2"}, {"worker", "Ana"},
                 {"dependencies", "None"}});
    for (const char* format : {"PDF", "CSV", "Excel"}) {
        SCOPED_TRACE(format);
        dialogs_.clear_shown();
        auto view = open();
        dialogs_.choose(format);
        view->export_schedule();
        ASSERT_EQ(dialogs_.count(), 2) << dialogs_.describe();
        const std::string shown = dialogs_.last().text.toStdString();
        if (std::string(format) == "Excel") {
            EXPECT_EQ(dialogs_.last().title, "Export Error");
            // The refusal names the row and the task id, writes the length with a thousands
            // separator and states the cell limit.
            for (const std::string& part : {"Description of row 3 (Task ID " + id + ")", std::string("320,000 characters"),
                                           std::string("32,767")})
                EXPECT_NE(shown.find(part), std::string::npos) << part << " in " << shown;
            tt::screenshot_box(dialogs_.last(), "suite_gantt_text_longer_than_a_cell");
            // Files from the PDF and CSV passes stay in the folder, so only the absence of any
            // .xlsx file is checked.
            for (const auto& file : export_files()) EXPECT_NE(file.extension(), ".xlsx") << file;
            continue;
        }
        EXPECT_EQ(dialogs_.last().title, "Export Complete") << shown;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(shown, m, std::regex(R"(File: (exports/\S+))"))) << shown;
        if (std::string(format) == "CSV") {
            // Because a comma sits on each side, the whole word has to appear as a single field
            // with no quoting or splitting.
            EXPECT_NE(tt::read_file(m[1].str()).find("," + word + ","), std::string::npos);
            continue;
        }
        // Every letter in the text layer, on lines of their own in the description's column.
        std::size_t letters = 0;
        // Counts the letters in every extracted word made only of "B". The sum equals the word's
        // length only if the word, broken across lines and pages, loses no letter.
        for (const auto& page : tt::pdf_page_words(m[1].str()))
            for (const auto& w : page)
                if (w.find_first_not_of('B') == std::string::npos) letters += w.size();
        EXPECT_EQ(letters, word.size());
    }
}

TEST_F(GanttExport, AMissingFacilityShowsOnlyItsWarning) {
    struct Case {
        const char* format;
        ExportFacilities facilities;
        const char* title;
        const char* text;
    };
    for (const Case& c :
         {Case{"PDF", {.excel = true, .pdf = false}, "PDF Export",
               "PDF export requires the PDF writer, which is not available."},
          Case{"Excel", {.excel = false, .pdf = true}, "Excel Export",
               "Excel export requires the workbook writer, which is not available."}}) {
        SCOPED_TRACE(c.format);
        dialogs_.clear_shown();
        // Each case sets both flags explicitly, so the previous case's override has no effect on
        // it.
        set_export_facilities_override(c.facilities);
        auto view = open();
        dialogs_.choose(c.format);
        view->export_schedule();
        ASSERT_EQ(dialogs_.count(), 2) << dialogs_.describe();
        EXPECT_EQ(dialogs_.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs_.last().title, c.title);
        EXPECT_EQ(dialogs_.last().text, c.text);
        // The missing facility is reported as a warning and no partial file is left behind.
        EXPECT_TRUE(export_files().empty());
    }
}

TEST_F(GanttExport, AFailedWriteShowsExportError) {
    // The export service is constructed before the folder is swapped for a regular file of the
    // same name, so the write hits that file.
    get_export_service();
    fs::remove_all(EXPORT_DIRECTORY);
    std::ofstream(EXPORT_DIRECTORY) << "not a folder";
    auto view = open();
    dialogs_.choose("CSV");
    view->export_schedule();
    ASSERT_EQ(dialogs_.count(), 2) << dialogs_.describe();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs_.last().title, "Export Error");
    EXPECT_TRUE(dialogs_.last().text.startsWith("Failed to export schedule:\n\n")) << dialogs_.last().text.toStdString();
    // The message carries the failure's reason after the fixed prefix.
    EXPECT_GT(dialogs_.last().text.size(), QString("Failed to export schedule:\n\n").size());
    EXPECT_EQ(tt::log_lines_with("Error exporting schedule: ", "ERROR").size(), 1u);
    // The export neither removes nor replaces the file standing in the folder's place.
    EXPECT_TRUE(fs::is_regular_file(EXPORT_DIRECTORY));
}

// ---------------------------------------------------------------- the task dialog

TEST(SuiteAddTaskDialog, StartsWithItsDefaults) {
    AddTaskDialog d;
    EXPECT_EQ(d.windowTitle(), "➕ Add New Task");
    EXPECT_TRUE(d.isModal());
    EXPECT_EQ(d.size(), QSize(400, 500));
    EXPECT_EQ(d.name_input()->placeholderText(), "Enter task name...");
    EXPECT_EQ(d.description_input()->placeholderText(), "Enter task description...");
    EXPECT_EQ(d.priority_combo()->currentText(), "🔴 High");
    EXPECT_EQ(d.start_date_edit()->date(), QDate::currentDate());
    // The end defaults to tomorrow, so the default range is today through tomorrow.
    EXPECT_EQ(d.end_date_edit()->date(), QDate::currentDate().addDays(1));
    // Both days are counted, from the first moment on.
    EXPECT_EQ(d.duration_label()->text(), "2 days");
    EXPECT_EQ(d.progress_spin()->value(), 0);
    EXPECT_EQ(d.progress_spin()->maximum(), 100);
    EXPECT_EQ(d.progress_spin()->suffix(), "%");
    // Eight machines and eight workers, and five dependency choices of which "None" is the first.
    EXPECT_EQ(d.machine_combo()->count(), 8);
    EXPECT_EQ(d.machine_combo()->currentText(), "Line A");
    EXPECT_EQ(d.worker_combo()->count(), 8);
    EXPECT_EQ(d.worker_combo()->currentText(), AddTaskDialog::worker_names().front());
    EXPECT_EQ(d.dependencies_combo()->count(), 5);
    EXPECT_EQ(d.dependencies_combo()->currentText(), "None");
    EXPECT_TRUE(d.add_button()->isDefault());
}

TEST(SuiteAddTaskDialog, TheDurationCountsBothDaysAndAnEarlierEndMovesToTheDayAfter) {
    struct Case {
        QDate start, end;
        QDate shown_end;
        const char* label;
    };
    const QDate march3(2026, 3, 3);
    // Both days count, so 3 to 5 March is 3 days and a single day is 1 day. An end before the
    // start is moved to the day after the start, 4 March, which gives 2 days.
    for (const Case& c : {Case{march3, QDate(2026, 3, 5), QDate(2026, 3, 5), "3 days"},
                          Case{march3, march3, march3, "1 day"},
                          Case{march3, QDate(2026, 3, 1), QDate(2026, 3, 4), "2 days"},
                          Case{march3, QDate(2026, 3, 2), QDate(2026, 3, 4), "2 days"}}) {
        SCOPED_TRACE(c.end.toString().toStdString());
        AddTaskDialog d;
        d.start_date_edit()->setDate(c.start);
        d.end_date_edit()->setDate(c.end);
        EXPECT_EQ(d.end_date_edit()->date(), c.shown_end);
        EXPECT_EQ(d.duration_label()->text(), c.label);
    }
    // A start moved past the end moves the end too.
    AddTaskDialog d;
    // The default end is tomorrow, so a start ten days out passes it and pushes the end to the
    // following day.
    d.start_date_edit()->setDate(QDate::currentDate().addDays(10));
    EXPECT_EQ(d.end_date_edit()->date(), QDate::currentDate().addDays(11));
}

TEST(SuiteAddTaskDialog, TheMapHoldsTheFormsValuesInOrder) {
    AddTaskDialog d;
    d.name_input()->setText("Paint");
    d.description_input()->setPlainText("two coats\nred");
    // Index 1 of the priority list is "🟡 Medium".
    d.priority_combo()->setCurrentIndex(1);
    d.start_date_edit()->setDate(QDate(2026, 3, 3));
    d.end_date_edit()->setDate(QDate(2026, 3, 5));
    d.progress_spin()->setValue(40);
    d.machine_combo()->setCurrentText("Assembly Line 2");
    d.worker_combo()->setCurrentIndex(7);
    d.dependencies_combo()->setCurrentText("T003 - Quality Control");
    const FieldMap expected{{"name", "Paint"},
                            {"description", "two coats\nred"},
                            {"priority", "🟡 Medium"},
                            {"start_date", "2026-03-03"},
                            {"end_date", "2026-03-05"},
                            {"progress", 40},
                            {"machine", "Assembly Line 2"},
                            {"worker", AddTaskDialog::worker_names()[7].toStdString()},
                            {"dependencies", "T003 - Quality Control"}};
    // Comparing the dumps also checks key order and value types, so progress must be the integer
    // 40 rather than text.
    EXPECT_EQ(d.get_task_data().dump(), expected.dump());
}

// ---------------------------------------------------------------- look

TEST_F(Gantt, TheViewDrawsItsControlsAndTable) {
    tt::SuiteSeed(get_data_service()).task({.name = "Cut"});
    auto view = open();
    view->resize(1000, 800);
    // The view is resized and shown before grabbing so that the layout gives the placeholder its
    // real height.
    view->show();
    const QImage image = view->grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(view->task_table()->isVisible());
    EXPECT_GE(view->findChild<QFrame*>("ganttChartPlaceholder")->height(), 400);
    // The placeholder's light grey background is drawn.
    int grey = 0;
    // Samples every fourth pixel in each direction and counts exact matches of the placeholder
    // colour. More than 1000 matches means the grey covers roughly 16,000 pixels or more.
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) grey += QColor(image.pixel(x, y)) == QColor(0xf8, 0xf9, 0xfa);
    EXPECT_GT(grey, 1000);
}

}  // namespace
