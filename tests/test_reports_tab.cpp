// The reports tab driven headless: period table and dialogs, the distribution with its
// confirmations, races and failures, the costing report's colours and its export.
#include <gtest/gtest.h>

#include <QDate>
#include <QHeaderView>
#include <QImage>
#include <QLocale>
#include <QTabWidget>

#include <filesystem>
#include <memory>

#include "common/i18n.h"
#include "plant/store/database.h"
#include "plant/ui/dialogs/period_cost_dialogs.h"
#include "plant/ui/main_window.h"
#include "plant/ui/planner_tab.h"
#include "plant/ui/settings_tab.h"
#include "plant/ui/reports_tab.h"
#include "cell_pixels.h"
#include "scripted_dialogs.h"
#include "seed.h"
#include "test_env.h"
#include "widgets/ui_helpers.h"
#include "xlsx/workbook.h"

using namespace torva;
using namespace torva::plant;
using torva::testing::PlantSeed;
using torva::testing::ScriptedDialogs;

namespace {

// Formats through the program's format_currency, so the expected texts follow the same rules as
// the tab, whatever the Qt locale.
QString fc(double amount) { return QString::fromStdString(format_currency(amount)); }

// The header texts the period model must return, one per column, in order.
const char* const kPeriodHeaders[] = {"Period", "Overhead", "Labor Cost", "Ukupno", "Status", "Akcija"};
// The costing table has nine columns; the export below adds a product name column to these.
const char* const kCostingHeaders[] = {"WO #",          "Proizvod",    "Količina",       "Materijal", "OH", "LC",
                                       "Ukupno Trošak", "Trošak/Jed.", "Datum Završetka"};

// The tab loads its data when it is constructed, so each test seeds first and only then calls
// open_tab.
class ReportsTabTest : public ::testing::Test {
protected:
    Database db = torva::testing::make_database();
    PlantSeed seed{db};
    // Stays empty until open_tab and is destroyed with the fixture.
    std::unique_ptr<ReportsTab> tab;

    void SetUp() override { seed.product("FG1", "Stolica"); }

    void open_tab() { tab = std::make_unique<ReportsTab>(db); }

    // An empty number leaves the seed's own order number in place.
    std::string completed_order(const std::string& end_date, const std::string& number = "") {
        torva::testing::OrderSeed o{.product_code = "FG1", .quantity = 100, .status = "Completed", .actual_end_date = end_date};
        if (!number.empty()) o.order_number = number;
        return seed.order(o);
    }
    // Overhead and labor keep the seed's values; only the unit cost is given.
    std::string receipt(const std::string& wo, long long qty, double material, double unit_cost) {
        return seed.receipt({.wo_id = wo, .product_code = "FG1", .qty_produced = qty, .material_cost = material,
                             .unit_cost = unit_cost});
    }
    // Selects by id rather than by row index because the model sorts newest first. An ASSERT
    // failure here returns only from this helper.
    void select_period(const std::string& id) {
        const int row = tab->period_model().find_id(id);
        ASSERT_GE(row, 0);
        tab->period_table()->selectRow(row);
    }
    // The cost columns of every receipt, to see that nothing was written.
    std::vector<std::vector<Value>> cost_columns() {
        // Rows are ordered by id so two snapshots compare position by position. updated_at is
        // included, so even a rewrite with equal values shows up.
        std::vector<std::vector<Value>> out;
        for (const Row& r : db.execute_query(
                 "SELECT id, overhead_cost, labor_cost, unit_cost, updated_at FROM finished_goods ORDER BY id"))
            out.push_back(r.values());
        return out;
    }
    // Runs the SQL on a second connection and commits it, so the tab's next reads see it like a
    // change made by another copy of the program.
    void exec(const std::string& sql) {
        Connection other = db.get_connection();
        other.execute(sql);
        other.commit();
    }
    // Reads the log file under the test directory; tests search it for the line each action
    // writes.
    std::string log_text() { return torva::testing::read_file(torva::testing::test_dir() / "logs" / "torva.log"); }
    // Returns the colour of the foreground brush that the model gives for the cell.
    QColor colour(const QAbstractItemModel& model, int row, int col) {
        return qvariant_cast<QBrush>(model.index(row, col).data(Qt::ForegroundRole)).color();
    }
};

// ---------------------------------------------------------------- frame

TEST_F(ReportsTabTest, ShowsItsButtonsGroupsAndTablesInOrder) {
    open_tab();
    // The width gives room for all six top buttons in one row, so their positions can be compared.
    tab->resize(1400, 800);
    tab->show();
    QPushButton* buttons[] = {tab->add_period_button(),  tab->edit_period_button(), tab->distribute_button(),
                              tab->recalculate_button(), tab->refresh_button(),     tab->export_costing_button()};
    const char* captions[] = {"➕ Dodaj Period Troškova", "✏️ Izmeni Period", "🔄 Raspodeli Troškove",
                              "🔁 Preracunaj Period",     "🔄 Refresh",        "📤 Export Costing Excel"};
    const char* tips[] = {"Dodaj OH i LC troškove za period",
                          "Izmeni troškove za period",
                          "Raspodeli troškove na završene WO u periodu",
                          "Preracunaj troškove za period",
                          "",
                          "Izvezi obračun cene koštanja u Excel"};
    // Each button must sit to the right of the one before it and above the period group.
    int previous_x = -1;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(buttons[i]->text(), QString::fromUtf8(captions[i]));
        EXPECT_EQ(buttons[i]->toolTip(), QString::fromUtf8(tips[i]));
        EXPECT_GT(buttons[i]->x(), previous_x);
        EXPECT_LT(buttons[i]->y(), tab->period_group()->y());
        previous_x = buttons[i]->x();
    }
    // The last button ends more than 200 pixels short of the right edge, so the row does not
    // spread over the full width.
    EXPECT_LT(buttons[5]->x() + buttons[5]->width(), tab->width() - 200);  // left-aligned, then a stretch

    EXPECT_EQ(tab->period_group()->title(), "Troškovi po Periodima");
    EXPECT_EQ(tab->costing_group()->title(), "Obračun Cene Koštanja");
    // The period group is on the left and the costing group on the right.
    EXPECT_LT(tab->period_group()->x(), tab->costing_group()->x());
    // The right column is twice as wide as the period group.
    EXPECT_GT(tab->costing_group()->width(), tab->period_group()->width() * 3 / 2);

    // The six period headers match kPeriodHeaders in order; the nine costing headers are checked
    // the same way below.
    ASSERT_EQ(tab->period_model().columnCount(), 6);
    for (int c = 0; c < 6; ++c) EXPECT_EQ(tab->period_model().headerData(c, Qt::Horizontal).toString(), kPeriodHeaders[c]);
    ASSERT_EQ(tab->costing_model().columnCount(), 9);
    for (int c = 0; c < 9; ++c)
        EXPECT_EQ(tab->costing_model().headerData(c, Qt::Horizontal).toString(), QString::fromUtf8(kCostingHeaders[c]));
    // Whole-row single selection, so one selected row always means one period for the buttons to
    // act on.
    EXPECT_EQ(tab->period_table()->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(tab->period_table()->selectionMode(), QAbstractItemView::SingleSelection);
    // Both tables use alternating row colours, a stretched last column and the program's common
    // table style sheet.
    for (QTableView* t : {tab->period_table(), tab->costing_table()}) {
        EXPECT_TRUE(t->alternatingRowColors());
        EXPECT_TRUE(t->horizontalHeader()->stretchLastSection());
        EXPECT_EQ(t->styleSheet(), table_style_sheet());
    }

    // A second export button sits inside the costing group, below the table and in its right half,
    // with the same text and tip as the top one.
    QPushButton* lower = tab->costing_export_button();
    EXPECT_EQ(lower->text(), "📤 Export Costing Excel");  // the table's text, as on the top-row button
    EXPECT_EQ(lower->toolTip(), "Izvezi obračun cene koštanja u Excel");
    EXPECT_EQ(lower->parentWidget(), tab->costing_group());
    EXPECT_GT(lower->y(), tab->costing_table()->y());
    EXPECT_GT(lower->x(), tab->costing_table()->x() + tab->costing_table()->width() / 2);
    // The period selector sits above the costing table, inside the same right-hand column.
    EXPECT_LT(tab->period_selector()->y(), tab->costing_table()->y());

    // No period yet: every table and the selector are empty.
    EXPECT_EQ(tab->period_model().rowCount(), 0);
    EXPECT_EQ(tab->costing_model().rowCount(), 0);
    EXPECT_EQ(tab->period_selector()->count(), 0);
}

// In the main window the reports tab lies after the planner tab and before the settings tab.
TEST_F(ReportsTabTest, JoinsTheMainWindowAfterThePlannerAndBeforeTheSettings) {
    MainWindow window;
    ASSERT_NE(window.reports_tab, nullptr);
    const int index = window.tab_widget->indexOf(window.reports_tab);
    EXPECT_EQ(window.tab_widget->tabText(index), "📊 Reports");
    EXPECT_GT(index, window.tab_widget->indexOf(window.planner_tab));
    EXPECT_LT(index, window.tab_widget->indexOf(window.settings_tab));
}

// Three periods are inserted as December, March, January, and the model must still sort them
// newest first.
TEST_F(ReportsTabTest, PeriodsNewestFirstAndTheSelectorFollowsThem) {
    const std::string dec = seed.period(2024, 12, 10.0, 0.0);
    const std::string march = seed.period(2025, 3, 1000.0, 500.25, "napomena");
    seed.period(2025, 1, 0.0, 7.5);
    // Only December is marked locked, so the two status texts and colours can be compared.
    db.execute_update("UPDATE period_costs SET is_locked = 1 WHERE id = ?", {dec});
    // One receipt in March and one in January show which month the costing table follows.
    receipt(completed_order("2025-03-10", "WO-MARCH"), 10, 100.0, 10.0);
    receipt(completed_order("2025-01-10", "WO-JAN"), 10, 100.0, 10.0);
    open_tab();

    const auto& m = tab->period_model();
    ASSERT_EQ(m.rowCount(), 3);
    const char* order[] = {"2025-03", "2025-01", "2024-12"};
    for (int r = 0; r < 3; ++r) EXPECT_EQ(m.index(r, PeriodCostModel::COL_PERIOD).data().toString(), order[r]);
    // Amounts go through fc; the total column is 1000 + 500.25 = 1500.25.
    EXPECT_EQ(m.index(0, PeriodCostModel::COL_OVERHEAD).data().toString(), fc(1000.0));
    EXPECT_EQ(m.index(0, PeriodCostModel::COL_LABOR).data().toString(), fc(500.25));
    EXPECT_EQ(m.index(0, PeriodCostModel::COL_TOTAL).data().toString(), fc(1500.25));
    EXPECT_EQ(m.index(0, PeriodCostModel::COL_STATUS).data().toString(), "Otvoreno");
    // An open period shows its status in dark yellow, a locked one in dark green.
    EXPECT_EQ(colour(m, 0, PeriodCostModel::COL_STATUS), QColor(Qt::darkYellow));
    EXPECT_EQ(m.index(2, PeriodCostModel::COL_STATUS).data().toString(), "Zaključano");
    EXPECT_EQ(colour(m, 2, PeriodCostModel::COL_STATUS), QColor(Qt::darkGreen));
    EXPECT_EQ(m.index(0, PeriodCostModel::COL_ID).data().toString().toStdString(), march);
    // The id column gives the period id both as display text and under IdRole.
    EXPECT_EQ(m.index(0, PeriodCostModel::COL_ID).data(IdRole).toString().toStdString(), march);

    QComboBox* selector = tab->period_selector();
    ASSERT_EQ(selector->count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(selector->itemText(i), order[i]);
    // The selector shows the display text and keeps the period key as item data.
    EXPECT_EQ(selector->itemData(0).toString(), "2025_3");
    EXPECT_EQ(selector->itemData(2).toString(), "2024_12");
    // The newest period is current after loading, so the costing table shows March at once.
    EXPECT_EQ(selector->currentIndex(), 0);
    ASSERT_EQ(tab->costing_model().rowCount(), 1);
    EXPECT_EQ(tab->costing_model().index(0, 0).data().toString(), "WO-MARCH");

    // Changing the selector reloads the costing table for that month. December has no receipt, so
    // it shows no rows.
    selector->setCurrentIndex(1);
    ASSERT_EQ(tab->costing_model().rowCount(), 1);
    EXPECT_EQ(tab->costing_model().index(0, 0).data().toString(), "WO-JAN");
    selector->setCurrentIndex(2);
    EXPECT_EQ(tab->costing_model().rowCount(), 0);
    // A refresh makes the newest period current again.
    tab->refresh_button()->click();
    // After a refresh, index 0 is current again and the March row is back.
    EXPECT_EQ(selector->currentIndex(), 0);
    EXPECT_EQ(tab->costing_model().rowCount(), 1);
}

// ---------------------------------------------------------------- distribution

TEST_F(ReportsTabTest, DistributionConfirmsTheMonthsFiguresAndRecalculationAsksTwice) {
    // One order ends on the last day of March with two receipts. Their materials, 300 and 700,
    // share 1000 overhead and 500 labor.
    const std::string period = seed.period(2025, 3, 1000.0, 500.0);
    const std::string wo = completed_order("2025-03-31");
    const std::string partial = receipt(wo, 30, 300.0, 10.0);
    const std::string final_part = receipt(wo, 70, 700.0, 10.0);
    open_tab();
    select_period(period);
    ScriptedDialogs dialogs;
    // One Yes is scripted, and the confirmation uses it.
    dialogs.yes();
    tab->distribute_button()->click();
    // Two boxes are shown: the confirmation and the success message.
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).kind, DialogKind::Confirm);
    EXPECT_EQ(dialogs.at(0).title, "Potvrda raspodele");
    // The confirmation lists the two amounts, the receipt count (2 for the two receipts of one
    // order), the total quantity 30 + 70 and the total material 300 + 700.
    EXPECT_EQ(dialogs.at(0).text, "Raspodeli troškove za period 2025-03?\n\nOverhead: " + fc(1000) +
                                      "\nLabor Cost: " + fc(500) +
                                      "\n\nBroj WO: 2\nUkupna količina: 100 kom\nUkupan trošak materijala: " +
                                      fc(1000) +
                                      "\n\nTroškovi će biti raspoređeni proporcionalno VREDNOSTI materijala po WO-u.");
    EXPECT_EQ(dialogs.at(1).kind, DialogKind::Success);
    EXPECT_EQ(dialogs.at(1).title, "Uspešno");
    // The success text also counts receipts as work orders.
    EXPECT_EQ(dialogs.at(1).text, "Troškovi su raspoređeni za period 2025-03!\n\nRaspoređeno na 2 Work Order-a.");
    // The log line is written in English.
    EXPECT_NE(log_text().find("Successfully distributed costs for period 2025-03"), std::string::npos);

    // The tab reloaded: the report shows the shares (newest first, the later receipt on top).
    const auto& report = tab->costing_model();
    ASSERT_EQ(report.rowCount(), 2);
    // The later receipt is on top; it takes 700/1000 of each amount, that is 700 overhead and 350
    // labor.
    EXPECT_EQ(report.index(0, CostingReportModel::COL_QTY).data().toString(), "70");
    EXPECT_EQ(report.index(0, CostingReportModel::COL_OH).data().toString(), fc(700));
    EXPECT_EQ(report.index(0, CostingReportModel::COL_LC).data().toString(), fc(350));
    EXPECT_EQ(report.index(1, CostingReportModel::COL_OH).data().toString(), fc(300));
    // The 30-unit receipt costs (300 + 300 + 150) / 30 = 25 per unit.
    EXPECT_EQ(report.index(1, CostingReportModel::COL_UNIT_COST).data().toString(), fc(25));
    // A snapshot of the first run, to compare with the recalculation below.
    const auto first_run = cost_columns();

    // Recalculation: its own question first, then the distribution's.
    select_period(period);
    dialogs.clear_shown();
    // Two Yes answers are scripted, one for each question.
    dialogs.yes().yes();
    tab->recalculate_button()->click();
    // Three boxes are shown: the recalculation question, the distribution confirmation and the
    // success message.
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).title, "Potvrda preracuna");
    EXPECT_EQ(dialogs.at(0).text, "Preracunati troškove za period 2025-03?\n\nOvo će ponovo rasporediti OH i LC "
                                  "troškove\nna sve završene WO u tom periodu.");
    EXPECT_EQ(dialogs.at(1).title, "Potvrda raspodele");
    EXPECT_EQ(dialogs.at(2).kind, DialogKind::Success);
    const auto second_run = cost_columns();
    ASSERT_EQ(second_run.size(), first_run.size());
    // The first four columns (id, overhead, labor, unit cost) match after the recalculation.
    // updated_at, at index 4, is not compared.
    for (std::size_t i = 0; i < first_run.size(); ++i)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(second_run[i][c], first_run[i][c]);
    (void)partial;
    (void)final_part;
}

// Each refusal shows its boxes, runs no distribution and changes no cost column.
TEST_F(ReportsTabTest, RefusalsComeInTheirOrderAndWriteNothing) {
    // January has a receipt but both amounts are 0, so the amount warning comes before any receipt
    // check.
    const std::string zero = seed.period(2025, 1, 0.0, 0.0);
    receipt(completed_order("2025-01-05"), 5, 50.0, 10.0);
    const std::string empty_month = seed.period(2025, 2, 100.0, 0.0);
    // March has one receipt, and its material is 0.
    const std::string no_material = seed.period(2025, 3, 100.0, 0.0);
    receipt(completed_order("2025-03-05"), 5, 0.0, 0.0);
    // April passes every check; it is the period the No answers are given on.
    const std::string ready = seed.period(2025, 4, 100.0, 0.0);
    receipt(completed_order("2025-04-05"), 5, 50.0, 10.0);
    open_tab();
    const auto before = cost_columns();

    // answers are fed to the script in order. kinds lists every box expected. title and text
    // describe the last box, and an empty text means the text is not compared.
    struct Case {
        const char* what;
        std::optional<std::string> period;  // none: nothing selected
        bool recalculate;
        std::vector<bool> answers;          // the questions' answers, in order
        std::vector<DialogKind> kinds;
        QString title, text;                // of the last box
    } cases[] = {
        {"no selection", std::nullopt, false, {}, {DialogKind::Warning}, "Greška",
         "Izaberi period za raspodelu troškova!"},
        {"no selection, recalculation", std::nullopt, true, {}, {DialogKind::Warning}, "Greška",
         "Izaberi period za preracun!"},
        {"both amounts 0", zero, false, {}, {DialogKind::Warning}, "Upozorenje", "Troškovi za period su 0!"},
        {"no receipt", empty_month, false, {}, {DialogKind::Warning}, "Greška", "Nema završenih WO u periodu 2025-02!"},
        {"material 0", no_material, false, {}, {DialogKind::Warning}, "Upozorenje",
         "Ukupan trošak materijala je 0 - nema osnove za raspodelu po vrednosti!"},
        {"No at the distribution", ready, false, {false}, {DialogKind::Confirm}, "Potvrda raspodele", {}},
        {"No at the recalculation", ready, true, {false}, {DialogKind::Confirm}, "Potvrda preracuna", {}},
        {"No at the second question", ready, true, {true, false}, {DialogKind::Confirm, DialogKind::Confirm},
         "Potvrda raspodele", {}},
        {"recalculation of a month without receipts", empty_month, true, {true},
         {DialogKind::Confirm, DialogKind::Warning}, "Greška", "Nema završenih WO u periodu 2025-02!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no row selected; a case without a period tests the selection
        // check.
        tab->period_table()->clearSelection();
        if (c.period) select_period(*c.period);
        ScriptedDialogs dialogs;
        // Queues the answers in order before the click.
        for (bool yes : c.answers) yes ? dialogs.yes() : dialogs.no();
        (c.recalculate ? tab->recalculate_button() : tab->distribute_button())->click();
        // The exact number of boxes shows the action stopped where expected.
        ASSERT_EQ(dialogs.count(), static_cast<int>(c.kinds.size())) << dialogs.describe();
        for (std::size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(dialogs.at(static_cast<int>(i)).kind, c.kinds[i]);
        EXPECT_EQ(dialogs.last().title, c.title);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(dialogs.last().text, c.text);
        }
        // Every scripted answer must have been asked for, so no question was skipped.
        EXPECT_TRUE(dialogs.all_answers_used());
        // Compared against the one snapshot taken before all the cases.
        EXPECT_EQ(cost_columns(), before);
    }
}

// Answers every question Yes; while the distribution's confirmation is open another program
// copy writes `sql` on a connection of its own.
class RacingDialogs {
public:
    // guard_ sends each dialog request to this lambda. shown is declared before guard_, so it is
    // constructed first and can take the lambda's records.
    RacingDialogs(const Database& db, std::string sql)
        : guard_([this, &db, sql = std::move(sql)](const DialogRequest& r) {
              shown.push_back(r);
              // Boxes other than a confirmation are recorded and answered OK.
              if (r.kind != DialogKind::Confirm) return DialogResponse::ok();
              // The change is committed on its own connection before Yes is returned, so the
              // distribution that follows sees it.
              Connection other = db.get_connection();
              other.execute(sql);
              other.commit();
              return DialogResponse::yes();
          }) {}
    // Every request, in the order shown, including the confirmation.
    std::vector<DialogRequest> shown;

private:
    ScopedDialogResponder guard_;
};

// Each of two changes is made while the confirmation is open. Each must turn the run into the
// changed-data warning, and nothing may be written.
TEST_F(ReportsTabTest, AChangeDuringTheConfirmationWarnsAndWritesNothing) {
    const std::string period = seed.period(2025, 3, 600.0, 60.0);
    receipt(completed_order("2025-03-03"), 5, 50.0, 10.0);
    // This order ends in March but is In Progress, so the first preview leaves it out; completing
    // it adds its receipt to the month.
    const std::string late = seed.order({.product_code = "FG1", .status = "In Progress", .actual_end_date = "2025-03-20"});
    receipt(late, 5, 50.0, 10.0);
    open_tab();
    const auto before = cost_columns();
    // Both changes are committed and stay, so the final run sees two receipts and overhead 700.
    const std::string changes[] = {
        "UPDATE work_orders SET status = 'Completed' WHERE id = '" + late + "'",
        "UPDATE period_costs SET overhead_cost = 700.0 WHERE id = '" + period + "'",
    };
    for (const std::string& sql : changes) {
        SCOPED_TRACE(sql);
        select_period(period);
        // A new responder for each case, so each case's confirmation makes its own change.
        RacingDialogs dialogs(db, sql);
        tab->distribute_button()->click();
        // Two boxes: the confirmation, then the warning in place of a success message.
        ASSERT_EQ(dialogs.shown.size(), 2u);
        EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Confirm);
        EXPECT_EQ(dialogs.shown[1].kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.shown[1].title, "Podaci su izmenjeni");
        EXPECT_EQ(dialogs.shown[1].text,
                  "Podaci za period 2025-03 su izmenjeni u međuvremenu.\n\nNišta nije raspoređeno. Pokušaj ponovo.");
        EXPECT_EQ(cost_columns(), before);
    }
    // Asked again, the run covers what is there now.
    select_period(period);
    ScriptedDialogs dialogs;
    dialogs.yes();
    tab->distribute_button()->click();
    // The confirmation now counts both receipts, including the one whose order was completed
    // meanwhile.
    EXPECT_NE(dialogs.at(0).text.indexOf("Broj WO: 2"), -1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    // The edited 700 overhead is shared out in full across the two receipts.
    EXPECT_EQ(db.execute_query("SELECT SUM(overhead_cost) FROM finished_goods").at(0)[0].as_double(), 700.0);
}

// A trigger refuses the third receipt update, and the whole run must be undone, including the two
// updates already made.
TEST_F(ReportsTabTest, AFailingUpdateRollsTheWholeRunBack) {
    const std::string period = seed.period(2025, 3, 400.0, 40.0);
    // Four receipts end on March 1 to 4, with material 10, 20, 30 and 40 and a unit cost equal to
    // the material.
    for (int i = 1; i <= 4; ++i) receipt(completed_order("2025-03-0" + std::to_string(i)), 1, 10.0 * i, 10.0 * i);
    db.execute_update("CREATE TABLE updates_seen (n INTEGER)");
    // Each update of a receipt adds one row to updates_seen.
    db.execute_update("CREATE TRIGGER count_updates AFTER UPDATE ON finished_goods BEGIN "
                      "INSERT INTO updates_seen VALUES (1); END");
    // Once two updates are counted, the next one aborts with the message checked below.
    db.execute_update("CREATE TRIGGER refuse_third BEFORE UPDATE ON finished_goods "
                      "WHEN (SELECT COUNT(*) FROM updates_seen) >= 2 BEGIN SELECT RAISE(ABORT, 'third update refused'); END");
    open_tab();
    const auto before = cost_columns();
    select_period(period);
    ScriptedDialogs dialogs;
    dialogs.yes();
    tab->distribute_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    // The error box starts with a fixed line and carries the database message.
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Greška");
    EXPECT_TRUE(dialogs.last().text.startsWith("Greška pri raspodeli troškova:\n")) << dialogs.describe();
    EXPECT_NE(dialogs.last().text.indexOf("third update refused"), -1);
    // No cost column changed.
    EXPECT_EQ(cost_columns(), before);
    // The trigger's two rows are gone too, which shows the two earlier updates were rolled back
    // with the failing one.
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM updates_seen").at(0)[0].as_int(), 0);
    // The failure is also logged.
    EXPECT_NE(log_text().find("Error distributing costs: "), std::string::npos);
}

// ---------------------------------------------------------------- period dialogs

TEST_F(ReportsTabTest, AddDialogRefusesNoCostsAndAnExistingMonthAndSavesANewOne) {
    // The three attempts share one tab. The first and third are refused, and the second saves
    // March 2025.
    open_tab();
    struct Attempt {
        const char* what;
        int month;
        double overhead, labor;
        int result;
        DialogKind kind;
        QString title, text;
    } attempts[] = {
        {"both 0", 3, 0.0, 0.0, QDialog::Rejected, DialogKind::Warning, "Greška", "Unesi barem jedan trošak!"},
        {"new month", 3, 1000.0, 0.0, QDialog::Accepted, DialogKind::Success, "Uspešno",
         "Troškovi su dodati za period 2025-03!\n\nOverhead: " + fc(1000) + "\nLabor Cost: " + fc(0)},
        {"the same month", 3, 5.0, 5.0, QDialog::Rejected, DialogKind::Warning, "Greška",
         "Troškovi za period 2025-03 već postoje!\n\nKoristi 'Izmeni Period' za ažuriranje."},
    };
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(a.what);
        ScriptedDialogs dialogs;
        int result = -1;
        // The handler fills the add dialog, clicks save and returns the dialog's result, which it
        // also keeps in result for the check below.
        dialogs.dialog([&](QDialog& d) {
            auto& dialog = dynamic_cast<AddPeriodCostDialog&>(d);
            dialog.year_input()->setValue(2025);
            // Month items start with January at index 0, hence month - 1.
            dialog.month_input()->setCurrentIndex(a.month - 1);
            dialog.overhead_input()->setValue(a.overhead);
            dialog.labor_input()->setValue(a.labor);
            // The notes have spaces and a newline around the text; they must be saved trimmed.
            dialog.notes_input()->setPlainText("  prvi kvartal \n");
            dialog.save_button()->click();
            result = d.result();
            return result;
        });
        tab->add_period_button()->click();
        // A refused save leaves the dialog Rejected; only a successful save leaves it Accepted.
        EXPECT_EQ(result, a.result);
        // Two boxes per attempt: the add dialog itself and the message after saving.
        ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
        EXPECT_EQ(dialogs.at(0).title, "Dodaj Troškove za Period");
        EXPECT_EQ(dialogs.at(1).kind, a.kind);
        EXPECT_EQ(dialogs.at(1).title, a.title);
        EXPECT_EQ(dialogs.at(1).text, a.text);
    }
    // Accepted: the tab reloaded.
    ASSERT_EQ(tab->period_model().rowCount(), 1);
    // The notes are stored without the surrounding blanks.
    EXPECT_EQ(tab->period_model().row_at(0).notes, "prvi kvartal");
    EXPECT_EQ(tab->period_selector()->itemData(0).toString(), "2025_3");
    EXPECT_NE(log_text().find("Successfully added period costs for 2025-03"), std::string::npos);
}

TEST_F(ReportsTabTest, AddDialogInputsAndTheMonthStoredMeanwhile) {
    // The dialog is built on its own, without the tab.
    AddPeriodCostDialog dialog(db);
    EXPECT_EQ(dialog.windowTitle(), "Dodaj Troškove za Period");
    EXPECT_EQ(dialog.year_input()->minimum(), 2020);
    EXPECT_EQ(dialog.year_input()->maximum(), 2100);
    // The year runs from 2020 to 2100 and defaults to the current year; the month defaults to the
    // current month.
    EXPECT_EQ(dialog.year_input()->value(), QDate::currentDate().year());
    ASSERT_EQ(dialog.month_input()->count(), 12);
    EXPECT_EQ(dialog.month_input()->itemText(0), "Januar");
    EXPECT_EQ(dialog.month_input()->itemText(11), "Decembar");
    // Item data holds the month number, 12 for the last item.
    EXPECT_EQ(dialog.month_input()->itemData(11).toInt(), 12);
    EXPECT_EQ(dialog.month_input()->currentData().toInt(), QDate::currentDate().month());
    // Both amount inputs run from 0 to 999999999.99, with two decimals and a " RSD" suffix, and
    // start at 0.
    for (QDoubleSpinBox* spin : {dialog.overhead_input(), dialog.labor_input()}) {
        EXPECT_EQ(spin->minimum(), 0.0);
        EXPECT_EQ(spin->maximum(), 999999999.99);
        EXPECT_EQ(spin->decimals(), 2);
        EXPECT_EQ(spin->suffix(), " RSD");
        EXPECT_EQ(spin->value(), 0.0);
    }
    EXPECT_EQ(dialog.notes_input()->placeholderText(), "Napomene (opciono)");
    EXPECT_EQ(dialog.notes_input()->maximumHeight(), 80);

    // Another copy stores the month between the look-up and the insert.
    db.execute_update("CREATE TRIGGER other_copy BEFORE INSERT ON period_costs WHEN NEW.id <> 'other' BEGIN "
                      "INSERT INTO period_costs (id, period_year, period_month, created_at, updated_at) "
                      "VALUES ('other', NEW.period_year, NEW.period_month, 'x', 'x'); END");
    ScriptedDialogs dialogs;
    dialog.year_input()->setValue(2025);
    // Index 3 is month 4 of 2025; labor 12.5 gets past the no-costs check.
    dialog.month_input()->setCurrentIndex(3);
    dialog.labor_input()->setValue(12.5);
    dialog.save_button()->click();
    // Only the error box appears, and the dialog is not accepted.
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Greška Integriteta");
    // The box joins a fixed first line, the database message and a closing hint.
    EXPECT_TRUE(dialogs.last().text.startsWith("Greška integriteta podataka:\nUNIQUE constraint failed"))
        << dialogs.describe();
    EXPECT_TRUE(dialogs.last().text.endsWith("\n\nPeriod možda već postoji."));
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // Both the insert and the trigger's row are undone.
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM period_costs").at(0)[0].as_int(), 0);
    EXPECT_NE(log_text().find("Database integrity error: "), std::string::npos);

    // Any other failure: the dialogs' shorter unexpected-error box.
    db.execute_update("DROP TRIGGER other_copy");
    db.execute_update("ALTER TABLE period_costs RENAME TO period_costs_old");
    dialogs.clear_shown();
    dialog.save_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().title, "Nepredviđena Greška");
    // Serbian holds the message and shows its text; the shorter fallback shows in the languages
    // without the key.
    EXPECT_EQ(dialogs.last().text, "Nepredviđena greška:\nno such table: period_costs\n\nKontaktiraj administratora.");
    EXPECT_NE(log_text().find("Error adding period costs: "), std::string::npos);
    // With English chosen, the message ends right after the database text.
    set_language("en");
    dialogs.clear_shown();
    dialog.save_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().text, "Nepredviđena greška:\nno such table: period_costs");
}

// A saved edit changes the period but not the receipts' shares, which stay at the old amounts
// until another distribution.
TEST_F(ReportsTabTest, EditDialogSavesTheAmountsAndTheReportKeepsItsShares) {
    const std::string period = seed.period(2025, 3, 100.0, 50.0, "stara");
    receipt(completed_order("2025-03-05"), 10, 100.0, 10.0);
    open_tab();
    {
        ScriptedDialogs dialogs;
        dialogs.yes();
        select_period(period);
        tab->distribute_button()->click();
        // The first run shares all 100 overhead onto the single receipt.
        ASSERT_EQ(dialogs.last().kind, DialogKind::Success) << dialogs.describe();
    }
    ScriptedDialogs dialogs;
    // The edit dialog opens filled from the stored period: the label, both amounts and the notes.
    // Its notes field has no placeholder.
    dialogs.dialog([&](QDialog& d) {
        auto& dialog = dynamic_cast<EditPeriodCostDialog&>(d);
        EXPECT_EQ(dialog.period_label()->text(), "2025-03");
        EXPECT_EQ(dialog.overhead_input()->value(), 100.0);
        EXPECT_EQ(dialog.labor_input()->value(), 50.0);
        EXPECT_EQ(dialog.notes_input()->toPlainText(), "stara");
        EXPECT_EQ(dialog.notes_input()->placeholderText(), "");
        // First both amounts are set to 0, which brings a warning and keeps the dialog open; then
        // 300 overhead is saved.
        dialog.overhead_input()->setValue(0.0);
        dialog.labor_input()->setValue(0.0);
        dialog.save_button()->click();
        EXPECT_NE(d.result(), QDialog::Accepted);  // both 0: stays open
        dialog.overhead_input()->setValue(300.0);
        // Notes with spaces around them are saved trimmed.
        dialog.notes_input()->setPlainText(" nova ");
        dialog.save_button()->click();
        return d.result();
    });
    select_period(period);
    tab->edit_period_button()->click();
    // Three boxes: the edit dialog, the no-costs warning and the success message.
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).title, "Izmeni Troškove za Period");
    EXPECT_EQ(dialogs.at(1).text, "Unesi barem jedan trošak!");
    EXPECT_EQ(dialogs.at(2).kind, DialogKind::Success);
    EXPECT_EQ(dialogs.at(2).text, "Troškovi su ažurirani za period 2025-03!\n\nOverhead: " + fc(300) +
                                      "\nLabor Cost: " + fc(0) +
                                      "\n\nKoristi 'Preracunaj Period' za ponovnu raspodelu.");
    // The period table reloaded, and its total is 300 + 0.
    EXPECT_EQ(tab->period_model().index(0, PeriodCostModel::COL_TOTAL).data().toString(), fc(300));
    EXPECT_EQ(tab->period_model().row_at(0).notes, "nova");
    // The one save raised row_version from 0 to 1.
    EXPECT_EQ(tab->period_model().row_at(0).row_version, 1);
    // The shares stay until the month is distributed again.
    EXPECT_EQ(tab->costing_model().index(0, CostingReportModel::COL_OH).data().toString(), fc(100));
}

// Both dialogs start from version 0. The first save moves the row to version 1, so the second save
// finds its version stale.
TEST_F(ReportsTabTest, TwoEditsOfOnePeriodKeepTheFirstAndWarnTheSecond) {
    const std::string period = seed.period(2025, 3, 100.0, 50.0);
    ReportsService service(db);
    EditPeriodCostDialog first(db, *service.period(period));
    EditPeriodCostDialog second(db, *service.period(period));
    ScriptedDialogs dialogs;
    first.overhead_input()->setValue(111.0);
    first.save_button()->click();
    // The first save is accepted.
    EXPECT_EQ(first.result(), QDialog::Accepted);
    second.overhead_input()->setValue(222.0);
    second.labor_input()->setValue(0.0);
    second.save_button()->click();
    // The second dialog stays open with the warning, and its amounts are not written.
    EXPECT_NE(second.result(), QDialog::Accepted);
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).kind, DialogKind::Success);
    EXPECT_EQ(dialogs.at(1).kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.at(1).title, "Podaci su izmenjeni");
    EXPECT_EQ(dialogs.at(1).text, "Troškovi za period 2025-03 su izmenjeni od strane drugog korisnika.\n\n"
                                  "Molimo osvežite podatke i pokušajte ponovo.");
    const auto stored = service.period(period);
    EXPECT_EQ(stored->overhead_cost, 111.0);
    // Labor keeps 50 because the first dialog left it unchanged and the second was refused.
    EXPECT_EQ(stored->labor_cost, 50.0);

    // The period gone (a restore without it): the same warning, nothing written.
    EditPeriodCostDialog third(db, *stored);
    // With the row gone the save finds no row, and the warning is the same as for a stale version.
    db.execute_update("DELETE FROM period_costs");
    dialogs.clear_shown();
    third.save_button()->click();
    EXPECT_NE(third.result(), QDialog::Accepted);
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().title, "Podaci su izmenjeni");
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM period_costs").at(0)[0].as_int(), 0);

    // The box's title speaks the chosen language.
    for (const auto& [language, title] : std::vector<std::pair<std::string, std::string>>{
             {"en", "Data Changed"}, {"de_de", "Daten geändert"}, {"es_es", "Datos modificados"}, {"zh_cn", "数据已更改"}}) {
        // The language change shows in the next box without reopening the dialog.
        set_language(language);
        dialogs.clear_shown();
        third.save_button()->click();
        ASSERT_EQ(dialogs.count(), 1) << language;
        EXPECT_EQ(dialogs.last().title.toStdString(), title) << language;
    }
}

// With no selection, edit asks for one. With a selected period whose row is gone, edit and
// distribute both report it as not found.
TEST_F(ReportsTabTest, EditRefusesWithoutASelectionOrAPeriod) {
    const std::string period = seed.period(2025, 3, 100.0, 50.0);
    open_tab();
    ScriptedDialogs dialogs;
    tab->edit_period_button()->click();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().title, "Greška");
    EXPECT_EQ(dialogs.last().text, "Izaberi period za izmenu!");
    select_period(period);
    // The row is deleted without a refresh, so the table still shows the period.
    db.execute_update("DELETE FROM period_costs");
    for (QPushButton* button : {tab->edit_period_button(), tab->distribute_button()}) {
        dialogs.clear_shown();
        button->click();
        ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().text, "Period nije pronađen!");
    }
}

// ---------------------------------------------------------------- refresh failures

TEST_F(ReportsTabTest, AFailingRefreshShowsTheDatabaseErrorOnceAndKeepsTheRows) {
    seed.period(2025, 3, 100.0, 50.0);
    receipt(completed_order("2025-03-05"), 10, 100.0, 10.0);
    open_tab();
    // The rename is committed on another connection, so the tab's next read fails with no such
    // table.
    exec("ALTER TABLE period_costs RENAME TO period_costs_renamed");
    ScriptedDialogs dialogs;
    tab->refresh_button()->click();
    // Only one box appears, even though a refresh loads more than one table.
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Greška Baze");
    EXPECT_EQ(dialogs.last().text, "Greška pri radu sa bazom:\nno such table: period_costs");
    // Each model keeps the rows it had before the failed refresh.
    EXPECT_EQ(tab->period_model().rowCount(), 1);
    EXPECT_EQ(tab->period_selector()->count(), 1);
    EXPECT_EQ(tab->costing_model().rowCount(), 1);
    EXPECT_NE(log_text().find("Error refreshing reports: no such table: period_costs"), std::string::npos);
}

TEST_F(ReportsTabTest, AFailingLoadWhileTheTabIsBuiltEndsStartUp) {
    // Renaming the table before construction makes the tab's first load fail.
    db.execute_update("ALTER TABLE period_costs RENAME TO period_costs_renamed");
    ScriptedDialogs dialogs;
    // The constructor throws instead of showing a box.
    EXPECT_THROW(ReportsTab broken(db), std::exception);
    EXPECT_EQ(dialogs.count(), 0);
}

// ---------------------------------------------------------------- costing report

TEST_F(ReportsTabTest, UnitCostsShowGreenWhenTheyMatchTheirAmountsAndRedOtherwise) {
    // The receipts keep zero overhead and labor until the distribution further down.
    const std::string period = seed.period(2025, 3, 500.0, 100.0);
    // FG-X has no item row, so the product column falls back to the code.
    seed.order({.product_code = "FG-X", .status = "Completed", .order_number = "WO-NONAME",
                .actual_end_date = "2025-03-10", .id = "wo-noname"});
    // Quantity 0 with unit cost 0.
    const std::string zero_qty = seed.receipt({.wo_id = "wo-noname", .product_code = "FG-X", .qty_produced = 0,
                                               .material_cost = 20.0, .unit_cost = 0.0});
    // Before the distribution the expected unit costs are 100 / 10 = 10 and 80 / 4 = 20, which
    // equal the stored values.
    const std::string plain = receipt(completed_order("2025-03-05", "WO-PLAIN"), 10, 100.0, 10.0);
    const std::string off = receipt(completed_order("2025-03-01", "WO-OFF"), 4, 80.0, 20.0);
    open_tab();
    const auto& report = tab->costing_model();
    // Finds a row by its order number, since rows are sorted by end date.
    auto row_of = [&](const char* number) {
        for (int r = 0; r < report.rowCount(); ++r)
            if (report.index(r, 0).data().toString() == number) return r;
        return -1;
    };
    auto unit_colour = [&](const char* number) { return colour(report, row_of(number), CostingReportModel::COL_UNIT_COST); };
    ASSERT_EQ(report.rowCount(), 3);
    // WO-NONAME ends on March 10, the latest date.
    EXPECT_EQ(row_of("WO-NONAME"), 0);  // newest end date first
    EXPECT_EQ(report.index(0, CostingReportModel::COL_PRODUCT).data().toString(), "FG-X");
    EXPECT_EQ(report.index(row_of("WO-PLAIN"), CostingReportModel::COL_PRODUCT).data().toString(), "Stolica");
    EXPECT_EQ(report.index(row_of("WO-PLAIN"), CostingReportModel::COL_END_DATE).data().toString(), "2025-03-05");
    EXPECT_EQ(report.index(row_of("WO-PLAIN"), CostingReportModel::COL_TOTAL).data().toString(), fc(100));
    // The total column is shown in dark blue.
    EXPECT_EQ(colour(report, 0, CostingReportModel::COL_TOTAL), QColor(Qt::darkBlue));
    // All three unit costs match before the distribution.
    for (const char* number : {"WO-NONAME", "WO-PLAIN", "WO-OFF"}) EXPECT_EQ(unit_colour(number), QColor(Qt::darkGreen)) << number;

    {
        ScriptedDialogs dialogs;
        dialogs.yes();
        select_period(period);
        tab->distribute_button()->click();
        ASSERT_EQ(dialogs.last().kind, DialogKind::Success) << dialogs.describe();
    }
    // 500 and 100 are shared by materials 20, 100 and 80. WO-PLAIN gets 250 and 50, so (100 + 250
    // + 50) / 10 = 40, and WO-OFF gets 200 and 40, so (80 + 240) / 4 = 80; stored and expected
    // values agree.
    for (const char* number : {"WO-NONAME", "WO-PLAIN", "WO-OFF"}) EXPECT_EQ(unit_colour(number), QColor(Qt::darkGreen)) << number;
    // The zero-quantity receipt still shows unit cost 0 despite its shares.
    EXPECT_EQ(report.index(row_of("WO-NONAME"), CostingReportModel::COL_UNIT_COST).data().toString(), fc(0));

    // One unit cost set 0.02 off by hand.
    db.execute_update("UPDATE finished_goods SET unit_cost = unit_cost + 0.02 WHERE id = ?", {off});
    // refresh_data reloads the models directly, without the button.
    tab->refresh_data();
    EXPECT_EQ(unit_colour("WO-OFF"), QColor(Qt::red));
    EXPECT_EQ(unit_colour("WO-PLAIN"), QColor(Qt::darkGreen));

    // The colours reach the screen under the common table style.
    tab->resize(1400, 800);
    tab->show();
    // The image grabbed from the shown tab is searched for red and green pixels inside each unit
    // cost cell.
    const QImage image = tab->grab().toImage();
    ASSERT_FALSE(image.isNull());
    auto has_pixel = [&](int row, int col, bool (*wanted)(const QColor&)) {
        return torva::testing::cell_has_pixel(image, tab.get(), tab->costing_table(), report.index(row, col), wanted);
    };
    using torva::testing::greenish;
    using torva::testing::reddish;
    // The mismatched cell shows red and no green, and the matching one the reverse.
    EXPECT_TRUE(has_pixel(row_of("WO-OFF"), CostingReportModel::COL_UNIT_COST, reddish));
    EXPECT_FALSE(has_pixel(row_of("WO-OFF"), CostingReportModel::COL_UNIT_COST, greenish));
    EXPECT_TRUE(has_pixel(row_of("WO-PLAIN"), CostingReportModel::COL_UNIT_COST, greenish));
    EXPECT_FALSE(has_pixel(row_of("WO-PLAIN"), CostingReportModel::COL_UNIT_COST, reddish));
    (void)zero_qty;
    (void)plain;
}

// With a German default locale set, the amounts must still show RSD, comma grouping and a decimal
// point.
TEST_F(ReportsTabTest, AmountsFollowTheProgramsNumberRulesWhateverTheLocale) {
    struct LocaleGuard {
        QLocale previous;
        // Restores the previous default locale when the test ends.
        ~LocaleGuard() { QLocale::setDefault(previous); }
    } guard;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // 1234.125 shows as 1,234.12, 2.675 as 2.67, and the total as 1,236.80.
    const std::string period = seed.period(2025, 3, 1234.125, 2.675);  // 2.675 is stored just below
    // Quantity 12345 shows grouped as 12,345 in the confirmation, and material 0.125 shows as
    // 0.12.
    receipt(completed_order("2025-03-05"), 12345, 0.125, 0.0);
    open_tab();
    const auto& periods = tab->period_model();
    EXPECT_EQ(periods.index(0, PeriodCostModel::COL_OVERHEAD).data().toString(), "RSD 1,234.12");
    EXPECT_EQ(periods.index(0, PeriodCostModel::COL_LABOR).data().toString(), "RSD 2.67");
    EXPECT_EQ(periods.index(0, PeriodCostModel::COL_TOTAL).data().toString(), "RSD 1,236.80");
    EXPECT_EQ(tab->costing_model().index(0, CostingReportModel::COL_MATERIAL).data().toString(), "RSD 0.12");
    select_period(period);
    ScriptedDialogs dialogs;
    // No answer is scripted, and only the confirmation box is recorded.
    tab->distribute_button()->click();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_NE(dialogs.last().text.indexOf("Ukupna količina: 12,345 kom\nUkupan trošak materijala: RSD 0.12"), -1)
        << dialogs.describe();
}

// ---------------------------------------------------------------- export

TEST_F(ReportsTabTest, ExportWritesTheMonthsReceiptsWithNumbers) {
    // February is added so the selector can switch to a month without receipts.
    seed.period(2025, 3, 500.0, 100.0);
    seed.period(2025, 2, 500.0, 100.0);
    seed.order({.product_code = "FG-X", .status = "Completed", .order_number = "WO-NONAME",
                .actual_end_date = "2025-03-10", .id = "wo-noname"});
    // A receipt with every cost part given: the total is 30 + 5 + 2.5 = 37.5 and the unit cost
    // 12.5.
    seed.receipt({.wo_id = "wo-noname", .product_code = "FG-X", .qty_produced = 3, .material_cost = 30.0,
                  .unit_cost = 12.5, .overhead_cost = 5.0, .labor_cost = 2.5});
    receipt(completed_order("2025-03-05", "WO-PLAIN"), 10, 100.0, 10.0);
    open_tab();

    const std::string path = (torva::testing::test_dir() / "costing.xlsx").string();
    ScriptedDialogs dialogs;
    // The file dialog is answered with this path.
    dialogs.file(path);
    tab->export_costing_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).kind, DialogKind::ExportFile);
    // The proposed file name uses the period's year and its unpadded month.
    EXPECT_TRUE(dialogs.at(0).text.endsWith("/costing_report_2025-3.xlsx")) << dialogs.describe();
    EXPECT_EQ(dialogs.at(1).kind, DialogKind::Success);
    EXPECT_EQ(dialogs.at(1).text, QString::fromStdString("Obračun cene koštanja je izvezen u:\n" + path));
    EXPECT_NE(log_text().find("Exported costing report to " + path), std::string::npos);

    const xlsx::Sheet sheet = xlsx::read_first_sheet(path);
    // The export adds Naziv Proizvoda after the code and titles the material column Material.
    const std::vector<std::string> headers = {"WO #",     "Proizvod", "Naziv Proizvoda", "Količina",
                                              "Material", "OH",       "LC",              "Ukupno Trošak",
                                              "Trošak/Jed.", "Datum Završetka"};
    EXPECT_EQ(sheet.header_texts, headers);
    ASSERT_EQ(sheet.rows.size(), 2u);
    const auto& noname = sheet.rows[0];
    EXPECT_EQ(noname.at(0).as_text(), "WO-NONAME");
    EXPECT_EQ(noname.at(1).as_text(), "FG-X");
    // The name cell is empty for a product with no item row.
    EXPECT_TRUE(noname.at(2).is_empty());
    // Quantity, material, OH, LC, total and unit cost are written as numbers, not text.
    const double numbers[] = {3, 30.0, 5.0, 2.5, 37.5, 12.5};
    for (int c = 3; c <= 8; ++c) {
        EXPECT_TRUE(noname.at(c).is_number()) << c;
        EXPECT_EQ(noname.at(c).raw_number(), numbers[c - 3]) << c;
        EXPECT_TRUE(sheet.rows[1].at(c).is_number()) << c;
    }
    EXPECT_EQ(noname.at(9).as_text(), "2025-03-10");
    EXPECT_EQ(sheet.rows[1].at(1).as_text(), "FG1");
    EXPECT_EQ(sheet.rows[1].at(2).as_text(), "Stolica");

    // The lower button does the same; a month without receipts warns after the file choice.
    tab->period_selector()->setCurrentIndex(1);
    // Index 1 is February, which has no receipts.
    const std::string empty_path = (torva::testing::test_dir() / "empty.xlsx").string();
    dialogs.clear_shown();
    dialogs.file(empty_path);
    tab->costing_export_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_TRUE(dialogs.at(0).text.endsWith("/costing_report_2025-2.xlsx"));
    // The warning comes after the file choice, and no file is created.
    EXPECT_EQ(dialogs.at(1).kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.at(1).title, "Greška");
    EXPECT_EQ(dialogs.at(1).text, "Nema podataka za export!");
    EXPECT_FALSE(std::filesystem::exists(empty_path));

    // Cancelled: nothing more.
    dialogs.clear_shown();
    // With no path scripted, the file dialog is the only box and nothing follows.
    tab->export_costing_button()->click();
    EXPECT_EQ(dialogs.count(), 1);
}

TEST_F(ReportsTabTest, ExportWithoutAPeriodAsksForOne) {
    // No period exists, so the selector is empty.
    open_tab();
    ScriptedDialogs dialogs;
    tab->export_costing_button()->click();
    // The warning comes before any file dialog.
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().title, "Greška");
    EXPECT_EQ(dialogs.last().text, "Izaberi period za export!");
}

}  // namespace
