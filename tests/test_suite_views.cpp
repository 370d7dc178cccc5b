// The second shell's dashboard, Kanban and reports views: the cards' figures from the stored
// tasks and their start values, a failed read, the timer, the activity rows and their order,
// the board's columns, cards and boxes, the report catalogue, its boxes and the sample figures,
// the views' places in the window and the look of each view.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <regex>

#include "log_probe.h"
#include "scripted_dialogs.h"
#include "suite/models/task_models.h"
#include "suite/services/task_service.h"
#include "suite/store/data_service.h"
#include "suite/ui/dashboard.h"
#include "suite/ui/dialogs/add_task_dialog.h"
#include "suite/ui/kanban.h"
#include "suite/ui/main_window.h"
#include "suite/ui/reports.h"
#include "suite_seed.h"
#include "suite_ui_support.h"
#include "test_env.h"
#include "view_probe.h"

using namespace torva;
using namespace torva::suite;
namespace tt = torva::testing;
using tt::ScriptedDialogs;

namespace {

QStringList card_values(const DashboardWidget& d) {
    return {d.efficiency_value()->text(), d.oee_value()->text(), d.completion_value()->text(),
            d.progress_value()->text()};
}

const QStringList START_VALUES = {"85.2%", "78.5%", "96.8%", "92.1%"};

// Adds one task per pair through SuiteSeed with the given status and progress; a nullopt progress
// leaves the task with an empty progress, which later tests use to make the metrics read fail.
void seed_tasks(const std::vector<std::pair<std::string, std::optional<long long>>>& status_progress) {
    // Static, so the names run T0, T1, T2 and on across every call and every test in the process;
    // without it two calls in one test would both seed task-T0.
    static int n = 0;  // ids stay unique over several calls
    tt::SuiteSeed seed(get_data_service());
    for (const auto& [status, progress] : status_progress) {
        const std::string name = "T" + std::to_string(n++);
        seed.task({.name = name, .status = status, .progress = progress, .id = "task-" + name});
    }
}

// How many pixels of the image, on a grid of 2, lie near `want`.
int pixels_near(const QImage& image, const QRect& rect, QColor want) {
    // Counts matching sample points, not area: a 200 by 100 rect gives 100 columns times 50 rows,
    // so 5000 samples in all.
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); y += 2)
        for (int x = rect.left(); x <= rect.right(); x += 2) {
            // A rect that reaches past the grabbed image is clipped here instead of reading
            // outside it.
            if (!image.rect().contains(x, y)) continue;
            const QColor c(image.pixel(x, y));
            // The comparison yields 0 or 1 per sample; a pixel counts only when each of red, green
            // and blue is within 11 of the wanted value.
            n += std::abs(c.red() - want.red()) < 12 && std::abs(c.green() - want.green()) < 12 &&
                 std::abs(c.blue() - want.blue()) < 12;
        }
    return n;
}

// ---------------------------------------------------------------- dashboard

TEST(SuiteDashboard, ShowsTheStartValuesUntilTheFirstUpdate) {
    // One completed task would give 100.0% on every card, so seeing the start values proves the
    // constructor does not read the store.
    seed_tasks({{"Completed", 100}});
    DashboardWidget d;
    EXPECT_EQ(card_values(d), START_VALUES);
    ASSERT_EQ(d.kpi_cards().size(), 4u);
    QStringList titles;
    for (QFrame* card : d.kpi_cards()) {
        // Every card has a fixed size of 200 by 100, which the colour test relies on for its
        // sample count.
        EXPECT_EQ(card->size(), QSize(200, 100));
        titles << card->findChild<QLabel*>("kpiTitle")->text();
    }
    EXPECT_EQ(titles, (QStringList{"Production Efficiency", "OEE Score", "Quality Rate", "On-Time Delivery"}));
    // The timer is already running once construction ends, at the default interval of 5000 ms.
    EXPECT_TRUE(d.timer()->isActive());
    EXPECT_EQ(d.timer()->interval(), 5000);
}

TEST(SuiteDashboard, TheCardsFollowTheStoredTasks) {
    // Each case lists the tasks to store and the four card texts expected after one update_metrics
    // call.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::optional<long long>>> tasks;
        QStringList cards;  // efficiency, OEE, completion, progress
    };
    // In the first case, completion is 1 of 3 tasks done, 33.3%, and progress is the mean of 100,
    // 50 and 0, which is 50.0%.
    const std::vector<Case> cases = {
        {"one of each", {{"Completed", 100}, {"In Progress", 50}, {"Pending", 0}}, {"41.7%", "40.8%", "33.3%", "50.0%"}},
        {"all completed", {{"Completed", 100}, {"Completed", 100}}, {"100.0%", "100.0%", "100.0%", "100.0%"}},
        {"no task", {}, {"0.0%", "0.0%", "0.0%", "0.0%"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is emptied between cases so each case sees only its own tasks; the counter in
        // seed_tasks keeps the ids fresh regardless.
        get_data_service().get_connection().execute("DELETE FROM tasks");
        seed_tasks(c.tasks);
        // A new widget per case, updated once, so one case's figures cannot carry into the next.
        DashboardWidget d;
        d.update_metrics();
        EXPECT_EQ(card_values(d), c.cards);
    }
    // One line per update with tasks; none for the empty table.
    EXPECT_EQ(tt::log_lines_with("Dashboard metrics updated: Completion=33.3%, Progress=50.0%", "INFO").size(), 1u);
    // The all-completed case logs its own line once.
    EXPECT_EQ(tt::log_lines_with("Dashboard metrics updated: Completion=100.0%, Progress=100.0%", "INFO").size(), 1u);
    // Two lines in total means the empty table logs no update line, even though its cards change
    // to 0.0%.
    EXPECT_EQ(tt::log_lines_with("Dashboard metrics updated:").size(), 2u);
}

TEST(SuiteDashboard, AFailedReadKeepsTheCards) {
    // One of two tasks completed and a progress mean of (100 + 0) / 2 gives 50.0% on all four
    // cards.
    seed_tasks({{"Completed", 100}, {"Pending", 0}});
    DashboardWidget d;
    d.update_metrics();
    const QStringList updated = card_values(d);
    EXPECT_EQ(updated, (QStringList{"50.0%", "50.0%", "50.0%", "50.0%"}));

    // A task with an empty progress, then an unreadable table.
    seed_tasks({{"Pending", std::nullopt}});
    // The task with no progress makes the read fail, so the cards keep the figures from the last
    // good update.
    d.update_metrics();
    EXPECT_EQ(card_values(d), updated);
    // Dropping the table gives a second, different failure on the same widget.
    get_data_service().get_connection().execute("DROP TABLE tasks");
    d.update_metrics();
    EXPECT_EQ(card_values(d), updated);
    // Each failed update logs one ERROR line, so exactly two are expected.
    EXPECT_EQ(tt::log_lines_with("Error updating dashboard metrics: ", "ERROR").size(), 2u);

    // A widget whose first update fails keeps its start values, not zeros.
    DashboardWidget fresh;
    fresh.update_metrics();
    EXPECT_EQ(card_values(fresh), START_VALUES);
}

TEST(SuiteDashboard, ATextProgressFailsTheReadLikeAnEmptyOne) {
    tt::SuiteSeed(get_data_service()).task({.name = "A", .status = "Completed", .progress = 100});
    // A text progress makes read_task_metrics throw std::runtime_error instead of counting the
    // value as zero.
    get_data_service().get_connection().execute("UPDATE tasks SET progress = 'half'");
    EXPECT_THROW(read_task_metrics(), std::runtime_error);
    // With the one task set to 62.5, the average progress is 62.5 itself.
    get_data_service().get_connection().execute("UPDATE tasks SET progress = 62.5");
    EXPECT_DOUBLE_EQ(read_task_metrics().average_progress, 62.5);
}

TEST(SuiteDashboard, TheTimerUpdatesTheCardsAtTheSetInterval) {
    // The interval is class-wide, so it is saved here and put back after construction, leaving
    // other tests on the default.
    const int previous = DashboardWidget::update_interval_ms();
    DashboardWidget::set_update_interval_ms(10);
    seed_tasks({{"Completed", 100}, {"Pending", 0}});
    DashboardWidget d;
    // Restoring the value does not touch the built widget, which keeps the 10 ms it took when
    // constructed.
    DashboardWidget::set_update_interval_ms(previous);
    EXPECT_EQ(d.timer()->interval(), 10);
    // update_metrics is never called here, so only a timer tick can turn completion into 50.0%;
    // the wait gives up after 10 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.completion_value()->text() == "50.0%"; }, 10000));
}

TEST(SuiteDashboard, TheActivityRowsAreDrawnFromTheListsAndListedByTimeText) {
    DashboardWidget d;
    const auto& m = d.activity_model();
    // The model is filled at construction with 50 sampled rows.
    ASSERT_EQ(m.rowCount(), 50);
    EXPECT_EQ(m.headers(), (QStringList{"Time", "Event", "Machine", "Status"}));
    EXPECT_EQ(d.activity_table()->maximumHeight(), 300);
    for (int r = 0; r < 50; ++r) {
        EXPECT_TRUE(QTime::fromString(tt::cell(m, r, 0), "HH:mm").isValid()) << tt::cell(m, r, 0).toStdString();
        if (r > 0) {
            // Each time text is at most the one above it, so the rows run newest first when
            // compared as strings.
            EXPECT_GE(tt::cell(m, r - 1, 0), tt::cell(m, r, 0));
        }
        // Each event, machine and status is taken from the three fixed lists whose sizes are
        // checked below.
        EXPECT_TRUE(dashboard_events().contains(tt::cell(m, r, 1)));
        EXPECT_TRUE(dashboard_machines().contains(tt::cell(m, r, 2)));
        EXPECT_TRUE(dashboard_statuses().contains(tt::cell(m, r, 3)));
    }
    EXPECT_EQ(dashboard_events().size(), 16);
    EXPECT_EQ(dashboard_machines().size(), 12);
    EXPECT_EQ(dashboard_statuses().size(), 8);

    // Shortly after midnight the evening's rows stand above the night's: text order.
    std::vector<DashboardEventRow> rows = {
        {"00:10", "a", "", ""}, {"23:50", "b", "", ""}, {"00:10", "c", "", ""}, {"23:55", "d", "", ""}};
    // Sorting is descending on the time text and keeps equal times in input order, so 00:10a stays
    // ahead of 00:10c; as text, 23:55 ranks above 00:10 even though 00:10 comes later across
    // midnight.
    sort_by_time_text(rows);
    QStringList order;
    for (const auto& r : rows) order << r.time + r.event;
    EXPECT_EQ(order, (QStringList{"23:55d", "23:50b", "00:10a", "00:10c"}));

    // A fixed seed of 7 makes the drawn rows the same on every run.
    std::mt19937 random(7);
    // At 00:15, going back 480 minutes reaches 16:15 of the day before and going back 1 minute
    // reaches 00:14, so valid times wrap past midnight.
    const QDateTime now(QDate(2026, 3, 4), QTime(0, 15));
    const auto drawn = sample_activity_rows(now, random);
    ASSERT_EQ(drawn.size(), 50u);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const QTime t = QTime::fromString(drawn[i].time, "HH:mm");
        // 1 to 480 minutes back: from 16:15 of the day before up to 00:14.
        EXPECT_TRUE(t >= QTime(16, 15) || t <= QTime(0, 14)) << drawn[i].time.toStdString();
        if (i > 0) {
            // The drawn rows come back already sorted by text, newest first.
            EXPECT_GE(drawn[i - 1].time, drawn[i].time);
        }
    }
}

// ---------------------------------------------------------------- Kanban

TEST(SuiteKanban, FourColumnsWithTheirCountsCardsPrioritiesAndDueLabel) {
    KanbanWidget k;
    const auto& columns = k.columns();
    ASSERT_EQ(columns.size(), 4u);
    const QStringList titles = {"📝 To Do", "🔄 In Progress", "🧪 Testing", "✅ Done"};
    const QStringList counts = {"20 tasks", "15 tasks", "10 tasks", "5 tasks"};
    // Priorities go by position modulo 3: card 0 is High, card 1 Medium, card 2 Low, and card 3
    // starts over at High.
    const QStringList by_position = {"🔴 High", "🟡 Medium", "🟢 Low"};
    for (std::size_t c = 0; c < columns.size(); ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(columns[c].title->text(), titles[static_cast<int>(c)]);
        EXPECT_EQ(columns[c].count->text(), counts[static_cast<int>(c)]);
        // The expected card texts come from the same kanban_columns() list the widget builds from.
        const QStringList& texts = kanban_columns()[c].cards;
        ASSERT_EQ(columns[c].cards.size(), static_cast<std::size_t>(texts.size()));
        for (std::size_t i = 0; i < columns[c].cards.size(); ++i) {
            QFrame* card = columns[c].cards[i];
            EXPECT_EQ(card->findChild<QLabel*>("cardText")->text(), texts[static_cast<int>(i)]);
            EXPECT_EQ(card->findChild<QLabel*>("cardPriority")->text(), by_position[static_cast<int>(i % 3)]);
            // Every starting card shows the same due date.
            EXPECT_EQ(card->findChild<QLabel*>("cardDue")->text(), "Due: 2024-01-20");
            EXPECT_GE(card->minimumHeight(), 80);
        }
    }
    // Anchors the list ends, so a reordered or shortened list fails here.
    EXPECT_EQ(kanban_columns()[0].cards.front(), "Setup production line");
    EXPECT_EQ(kanban_columns()[3].cards.back(), "Hardware installation");
}

TEST(SuiteKanban, ACancelledTaskDialogShowsNoBox) {
    ScriptedDialogs dialogs;
    KanbanWidget k;
    // The script clicks Cancel and returns the dialog's result, so add_task sees the dialog as
    // rejected.
    dialogs.dialog([](QDialog& d) {
        dynamic_cast<AddTaskDialog&>(d).cancel_button()->click();
        return d.result();
    });
    k.add_task_button()->click();
    // Only the form itself is recorded; a cancel produces no confirmation box.
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).kind, DialogKind::Dialog);
    // The To Do count stays at its starting 20.
    EXPECT_EQ(k.columns()[0].count->text(), "20 tasks");
}

TEST(SuiteKanban, AnAcceptedTaskIsConfirmedAndJoinsToDoWithoutBeingStored) {
    ScriptedDialogs dialogs;
    KanbanWidget k;
    dialogs.dialog([](QDialog& d) {
        auto& form = dynamic_cast<AddTaskDialog&>(d);
        form.name_input()->setText("Label pallets");
        form.priority_combo()->setCurrentText("🟡 Medium");
        form.start_date_edit()->setDate(QDate(2026, 5, 1));
        form.end_date_edit()->setDate(QDate(2026, 5, 4));
        form.machine_combo()->setCurrentText("Warehouse");
        form.add_button()->click();
        return d.result();
    });
    // add_task is called directly; the button route is covered by the cancel test.
    k.add_task();
    // Two dialogs are recorded: the form, then the confirmation box.
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs.last().title, "Task Added to Kanban");
    // The due date is the form's end date, and the assignee is the first worker name because the
    // worker choice is left unchanged.
    EXPECT_EQ(dialogs.last().text,
              "Task 'Label pallets' is shown in the To Do column of this board.\n\nTask Details:\n• Name: Label pallets\n"
              "• Priority: 🟡 Medium\n• Due Date: 2026-05-04\n• Assignee: " +
                  AddTaskDialog::worker_names().front() +
                  "\n• Machine: Warehouse\n\nThe card was not stored: it is gone when the window closes.\n"
                  "To keep a task, add it in the Gantt view.");
    const auto& todo = k.columns()[0];
    EXPECT_EQ(todo.count->text(), "21 tasks");
    ASSERT_EQ(todo.cards.size(), 21u);
    EXPECT_EQ(todo.cards.back()->findChild<QLabel*>("cardText")->text(), "Label pallets");
    EXPECT_EQ(todo.cards.back()->findChild<QLabel*>("cardPriority")->text(), "🟡 Medium");
    EXPECT_EQ(todo.cards.back()->findChild<QLabel*>("cardDue")->text(), "Due: 2026-05-04");
    // The new card sits at layout index 20, directly after the 20 starting cards.
    EXPECT_EQ(todo.cards_layout->indexOf(todo.cards.back()), 20);
    // The store stays empty, so the card lives only on this board.
    EXPECT_TRUE(get_data_service().get_tasks().empty());
}

TEST(SuiteKanban, AddColumnAndBoardSettingsShowTheirNotices) {
    ScriptedDialogs dialogs;
    KanbanWidget k;
    k.add_column_button()->click();
    k.board_settings_button()->click();
    ASSERT_EQ(dialogs.count(), 2);
    EXPECT_EQ(dialogs.at(0).title, "Add Column");
    EXPECT_EQ(dialogs.at(0).text, "Add Column dialog will be implemented here.\n\nFeatures:\n• Column name\n"
                                  "• Column color\n• WIP limits\n• Column position");
    EXPECT_EQ(dialogs.at(1).title, "Board Settings");
    EXPECT_EQ(dialogs.at(1).text, "Board Settings dialog will be implemented here.\n\nFeatures:\n"
                                  "• Board name and description\n• Column configuration\n• WIP limits\n"
                                  "• Automation rules\n• Access permissions");
    // Both notices are Success-kind boxes, not warnings.
    for (const auto& r : dialogs.shown()) EXPECT_EQ(r.kind, DialogKind::Success);
}

// ---------------------------------------------------------------- reports

TEST(SuiteReports, TwentyReportButtonsInFiveGroupsEachSayingItsReportIsNotOpened) {
    ScriptedDialogs dialogs;
    ReportsWidget r;
    // 5 groups of 4 reports make the 20 buttons.
    ASSERT_EQ(r.report_buttons().size(), 20u);
    QStringList groups;
    for (const auto& g : report_catalogue()) {
        groups << g.title;
        EXPECT_EQ(g.reports.size(), 4);
    }
    EXPECT_EQ(groups, (QStringList{"📈 Production Reports", "📊 Quality Reports", "💰 Financial Reports",
                                   "👥 Workforce Reports", "📦 Inventory Reports"}));
    for (std::size_t i = 0; i < 20; ++i) {
        QPushButton* b = r.report_buttons()[i];
        // Button i maps to group i / 4 and report i % 4; for i = 6 that is group 1, the quality
        // group, and its third report.
        const QString name = report_catalogue()[i / 4].reports[static_cast<int>(i % 4)];
        EXPECT_EQ(b->text(), "📄 " + name);
        // Each button is laid out directly inside the group box of its own group.
        EXPECT_EQ(qobject_cast<QGroupBox*>(b->parentWidget())->title(), report_catalogue()[i / 4].title);
    }
    // The first button, one from a middle group and the last button are clicked.
    for (std::size_t i : {0u, 6u, 19u}) {
        // Clearing first makes the count below apply to this click alone.
        dialogs.clear_shown();
        r.report_buttons()[i]->click();
        ASSERT_EQ(dialogs.count(), 1);
        EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
        EXPECT_EQ(dialogs.last().title, "Open Report");
        EXPECT_EQ(dialogs.last().text, "Opening reports is not available in this view yet: the " +
                                           report_catalogue()[i / 4].reports[static_cast<int>(i % 4)] +
                                           " was not opened.\n\nNothing was generated, exported or stored.\n"
                                           "The table shows sample data only.");
        // The box must not claim that the report is being opened.
        EXPECT_FALSE(dialogs.last().text.contains("Opening:"));
    }
}

TEST(SuiteReports, TheControlButtonsSayThatNothingWasMadeOrStored) {
    ScriptedDialogs dialogs;
    ReportsWidget r;
    r.generate_button()->click();
    r.export_button()->click();
    r.schedule_button()->click();
    ASSERT_EQ(dialogs.count(), 3);
    EXPECT_EQ(dialogs.at(0).title, "Generate Report");
    EXPECT_EQ(dialogs.at(0).text, "Report generation is not available in this view yet.\n\n"
                                  "Nothing was generated, exported or stored.\nThe table shows sample data only.");
    EXPECT_EQ(dialogs.at(1).title, "Export Report");
    EXPECT_EQ(dialogs.at(1).text, "Exporting from this view is not available yet.\n\n"
                                  "Nothing was generated, exported or stored.\n\n"
                                  "Exports of real data: the Gantt and MRP views.");
    EXPECT_EQ(dialogs.at(2).title, "Schedule Report");
    EXPECT_EQ(dialogs.at(2).text, "No schedule was set up here.\n\nNothing was generated, exported or stored.\n\n"
                                  "Scheduled e-mail reports: Tools → 📅 Report Scheduler.");
    // All three boxes are Success kind.
    for (const auto& d : dialogs.shown()) EXPECT_EQ(d.kind, DialogKind::Success);
}

TEST(SuiteReports, TheSampleTableRunsFromYesterdayBackFiftyDaysInTheNumberForms) {
    ReportsWidget r;
    const auto& m = r.sample_model();
    // The sample model is filled at construction with 50 rows, one per day.
    ASSERT_EQ(m.rowCount(), 50);
    EXPECT_EQ(m.headers(), (QStringList{"Date", "Production", "Quality", "Efficiency", "Cost"}));
    const QDate today = QDate::currentDate();
    // Row 0 is yesterday, not today, and row 49 is 50 days back.
    EXPECT_EQ(tt::cell(m, 0, 0), today.addDays(-1).toString("yyyy-MM-dd"));
    EXPECT_EQ(tt::cell(m, 49, 0), today.addDays(-50).toString("yyyy-MM-dd"));
    // Units are shown as three digits below 1000 and as 1,ddd with a comma from 1000 to 1500.
    const std::regex units(R"((\d{3}|1,\d{3}) units)");
    const std::regex percent(R"(\d{2}\.\d%)");
    // Cost has one or two digits before the comma, so the text runs from $1,000 to $99,999.
    const std::regex dollars(R"(\$\d{1,2},\d{3})");
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tt::cell(m, i, 0), today.addDays(-1 - i).toString("yyyy-MM-dd"));
        const auto& row = m.row_at(i);
        EXPECT_GE(row.units, 800);
        EXPECT_LE(row.units, 1500);
        EXPECT_TRUE(std::regex_match(tt::cell(m, i, 1).toStdString(), units)) << tt::cell(m, i, 1).toStdString();
        // chopped(1) removes the trailing % before parsing.
        const double quality = tt::cell(m, i, 2).chopped(1).toDouble();
        EXPECT_TRUE(std::regex_match(tt::cell(m, i, 2).toStdString(), percent));
        EXPECT_GE(quality, 95.0);
        EXPECT_LE(quality, 99.5);
        const double efficiency = tt::cell(m, i, 3).chopped(1).toDouble();
        EXPECT_TRUE(std::regex_match(tt::cell(m, i, 3).toStdString(), percent));
        EXPECT_GE(efficiency, 80.0);
        EXPECT_LE(efficiency, 95.0);
        EXPECT_TRUE(std::regex_match(tt::cell(m, i, 4).toStdString(), dollars)) << tt::cell(m, i, 4).toStdString();
        // mid(1) removes the $ and remove(',') drops the thousands separator before parsing.
        const double cost = tt::cell(m, i, 4).mid(1).remove(',').toDouble();
        // Cost lies between 8 and 12 times the units; the 0.5 margin allows for rounding to whole
        // dollars, so 800 units gives 6399.5 to 9600.5.
        EXPECT_GE(cost, row.units * 8.0 - 0.5);
        EXPECT_LE(cost, row.units * 12.0 + 0.5);
    }
}

TEST(SuiteReports, TheSampleFiguresRoundHalfToEvenOnTheStoredValue) {
    ReportSampleModel m;
    // Each row holds the date, units, quality, efficiency and cost, in that order.
    m.set_rows({{QDate(2026, 1, 2), 1234, 97.25, 80.05, 12345.5}, {QDate(2026, 1, 1), 800, 95.35, 94.95, 12346.5}});
    EXPECT_EQ(tt::cell(m, 0, 1), "1,234 units");
    EXPECT_EQ(tt::cell(m, 0, 2), "97.2%");  // 97.25 is exact: the tie goes to the even digit
    EXPECT_EQ(tt::cell(m, 0, 3), "80.0%");  // 80.05 is stored a little below
    // 12345.5 is exact in binary, so the tie goes up to the even 12346.
    EXPECT_EQ(tt::cell(m, 0, 4), "$12,346");
    EXPECT_EQ(tt::cell(m, 1, 1), "800 units");
    EXPECT_EQ(tt::cell(m, 1, 2), "95.3%");  // 95.35 is stored a little below
    EXPECT_EQ(tt::cell(m, 1, 3), "95.0%");  // 94.95 is stored a little above
    // 12346.5 is also an exact tie and goes down to the even 12346, so both rows show the same
    // text.
    EXPECT_EQ(tt::cell(m, 1, 4), "$12,346");
}

// ---------------------------------------------------------------- the window and the look

TEST(SuiteViews, TheFourViewsStandAtTheirTabs) {
    tt::ShortLoginDelay delay;
    tt::add_account("ana", UserRole::ADMIN);
    ScriptedDialogs dialogs;
    // The login script must be queued before the window is built, since login is checked straight
    // after construction.
    dialogs.dialog(tt::log_in_as("ana"));
    MainWindow w;
    ASSERT_TRUE(w.is_logged_in()) << dialogs.describe();
    QTabWidget* tabs = w.tab_widget();
    EXPECT_NE(qobject_cast<DashboardWidget*>(tabs->widget(0)), nullptr);
    EXPECT_NE(qobject_cast<GanttWidget*>(tabs->widget(1)), nullptr);
    EXPECT_NE(qobject_cast<KanbanWidget*>(tabs->widget(3)), nullptr);
    EXPECT_NE(qobject_cast<ReportsWidget*>(tabs->widget(4)), nullptr);
    // The widget at tab 1 is the same object that gantt() returns.
    EXPECT_EQ(tabs->widget(1), w.gantt());
    // The Gantt view acts for the logged-in user.
    dialogs.dialog([](QDialog& d) {
        // Clicking Add on the unchanged form accepts a task with the form's defaults.
        dynamic_cast<AddTaskDialog&>(d).add_button()->click();
        return d.result();
    });
    w.gantt()->add_task();
    // The newest activity row carries ana's user id, so the Gantt view acts as the logged-in user.
    EXPECT_EQ(get_data_service().get_recent_activities().at(0)["user_id"], tt::user_of("ana").id);
    // The window's background threads are stopped before it goes out of scope.
    w.stop_background_threads();
}

TEST(SuiteViews, TheDashboardDrawsItsCardsInTheirColours) {
    DashboardWidget d;
    // A fixed size and show() give the cards a real layout before grab() draws them.
    d.resize(1100, 700);
    d.show();
    const QImage image = d.grab().toImage();
    ASSERT_FALSE(image.isNull());
    const std::vector<QColor> colours = {QColor("#28a745"), QColor("#20c997"), QColor("#17a2b8"), QColor("#6f42c1")};
    for (std::size_t i = 0; i < 4; ++i) {
        QFrame* card = d.kpi_cards()[i];
        // The card's origin is mapped into the dashboard's coordinates, which the grabbed image
        // uses.
        const QRect rect(card->mapTo(&d, QPoint(0, 0)), card->size());
        // More than 500 of a card's 5000 samples must be near that card's own colour, given in
        // card order.
        EXPECT_GT(pixels_near(image, rect, colours[i]), 500) << i;
    }
}

TEST(SuiteViews, TheKanbanBoardDrawsItsColumnHeaders) {
    KanbanWidget k;
    k.resize(1200, 800);
    k.show();
    const QImage image = k.grab().toImage();
    ASSERT_FALSE(image.isNull());
    for (const auto& column : k.columns()) {
        // Only the title label's rect is sampled, so the colour must appear in the header itself.
        const QRect rect(column.title->mapTo(&k, QPoint(0, 0)), column.title->size());
        EXPECT_GT(pixels_near(image, rect, QColor("#2a5298")), 100);
    }
    // The whole board is searched for white, so white must show up somewhere in it.
    EXPECT_GT(pixels_near(image, image.rect(), QColor(Qt::white)), 1000);
}

TEST(SuiteViews, TheReportsViewDrawsItsCatalogueAndPreview) {
    ReportsWidget r;
    r.resize(1200, 900);
    r.show();
    const QImage image = r.grab().toImage();
    ASSERT_FALSE(image.isNull());
    // The preview is found by its object name, so renaming reportPreview breaks this lookup.
    QFrame* preview = r.findChild<QFrame*>("reportPreview");
    ASSERT_NE(preview, nullptr);
    EXPECT_GE(preview->height(), 300);
    const QRect rect(preview->mapTo(&r, QPoint(0, 0)), preview->size());
    // The preview's rect must show more than 1000 samples near its background colour.
    EXPECT_GT(pixels_near(image, rect, QColor("#f8f9fa")), 1000);
    // Both the first report button and the sample table must be visible once the view is shown.
    EXPECT_TRUE(r.report_buttons().front()->isVisible());
    EXPECT_TRUE(r.sample_table()->isVisible());
}

}  // namespace
