/*
 * Drives the production planner tab through its buttons against a seeded database and checks both
 * what it shows and what it writes. The fixture builds a PlannerTab only when open_tab is called,
 * after a test has seeded its orders, and reads board cells by work-order id. A ScriptedDialogs
 * object is given its answers beforehand and records every dialog the tab raises, so each test
 * asserts the exact sequence of questions, warnings and results alongside the rows changed in the
 * database. The board reloads only on refresh, and several tests rely on that when they change
 * rows behind its back.
 */
#include <gtest/gtest.h>

#include <QBrush>
#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QImage>
#include <QPixmap>
#include <QTabWidget>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <unistd.h>

#include "plant/ui/main_window.h"
#include "xlsx/workbook.h"
#include "planning_fixture.h"
#include "scripted_dialogs.h"
#include "test_env.h"
#include "plant/models/model_roles.h"
#include "plant/ui/planner_tab.h"
#include "plant/ui/settings_tab.h"

using namespace torva;
using namespace torva::plant;
using namespace torva::xlsx;
using torva::testing::ScriptedDialogs;
using Board = torva::plant::PlanBoardModel;

namespace {

// The twelve board headers in column order. The export test compares the spreadsheet's header row
// with this same list, so board and file must keep one column order.
const char* const kPlanHeaders[] = {"WO #",          "Proizvod", "Količina", "% Završeno",      "Preostalo",  "Rok",
                                    "Pogon",         "Linija",   "% Rezervisano", "Status", "Datum završetka",
                                    "Rok status"};
// The seven MRP-lite headers in column order, also checked against the exported MRP sheet.
const char* const kMrpHeaders[] = {"Šifra", "Naziv", "Potrebno", "Na zalihama", "Rezervisano", "Raspoloživo", "Deficit"};

// The tab is built on demand, so whatever a test seeds before open_tab is already on the board
// when it first loads.
class PlannerTabTest : public torva::testing::PlanningFixture {
protected:
    std::unique_ptr<PlannerTab> tab;

    // Replaces any earlier tab, and the new tab loads the board from the database as it is at that
    // moment.
    PlannerTab& open_tab() {
        tab = std::make_unique<PlannerTab>(db);
        return *tab;
    }
    // find_id gives a negative row when the id is not on the board. The failure is recorded, but
    // the negative row is still returned so that the cell helpers can return an empty value
    // instead of indexing row -1.
    int row_of(const std::string& wo_id) {
        int r = tab->plan_model().find_id(wo_id);
        if (r < 0) ADD_FAILURE() << "no board row for " << wo_id;
        return r;
    }
    QString cell(const std::string& wo_id, int col) {
        int r = row_of(wo_id);
        return r < 0 ? QString() : tab->plan_model().index(r, col).data().toString();
    }
    // Reads the foreground brush's colour, which is how the board marks percentages and due
    // status. A missing row yields a default QColor that matches none of the expected colours.
    QColor color(const std::string& wo_id, int col) {
        int r = row_of(wo_id);
        return r < 0 ? QColor() : tab->plan_model().index(r, col).data(Qt::ForegroundRole).value<QBrush>().color();
    }
    QString mrp_cell(int row, int col) { return tab->mrp_model().index(row, col).data().toString(); }
    QColor mrp_color(int row, int col) {
        return tab->mrp_model().index(row, col).data(Qt::ForegroundRole).value<QBrush>().color();
    }
    // A selection that finds no board row fails the test on the spot, naming the order.
    void select(const std::string& wo_id) { ASSERT_TRUE(tab->select_work_order(wo_id)) << wo_id; }
    std::string text(const std::string& sql, const Params& params = {}) { return scalar(sql, params).as_text(); }

    // Orders are numbered WO-1, WO-2, ... in the order they are added.
    int wo_seq = 0;
    // Renumbers each order WO-1, WO-2 and so on, so that dialog texts and messages can be compared
    // against fixed numbers. The count belongs to one fixture instance and starts again in every
    // test.
    std::string add_order(const std::string& product_code, long long qty, const std::string& status,
                          const std::string& version_id = "", const std::string& due_date = "",
                          long long qty_finished = 0) {
        std::string id = PlanningFixture::add_order(product_code, qty, status, version_id, due_date, qty_finished);
        exec("UPDATE work_orders SET order_number = ? WHERE id = ?", {"WO-" + std::to_string(++wo_seq), id});
        return id;
    }

    // A product with one material of `per_unit` each, `stock` on hand in one FIFO layer at 10.00.
    struct Setup {
        std::string product_version;
        std::string material;
    };
    // Returns the version and material ids, so a test can order against the version and read that
    // material's stock. With zero stock the material gets a stock row but no FIFO layer, which the
    // backflush tests use to reach the engine's layer error.
    Setup product_with_material(const std::string& product, const std::string& material, double per_unit,
                                double stock) {
        add_product(product);
        std::string version = add_version(product);
        std::string mid = add_material(material);
        add_line(version, product, mid, per_unit);
        add_stock(mid, stock);
        if (stock > 0) add_layer(mid, stock, 10.0, "2025-01-05");
        return {version, mid};
    }
};

// ---------------------------------------------------------------- layout

TEST_F(PlannerTabTest, ShowsItsButtonsGroupsAndColumnsInOrder) {
    open_tab();
    // Buttons, captions and tooltips are parallel arrays in the expected left-to-right order. The
    // refresh button is the only one whose tooltip is empty.
    const QPushButton* buttons[] = {tab->mrp_button(),     tab->reserve_button(),     tab->lock_button(),
                                    tab->release_button(), tab->backflush_button(),   tab->refresh_button(),
                                    tab->export_plan_button(), tab->export_mrp_button()};
    const char* captions[] = {"🧮 Izračunaj MRP-lite",     "🔒 Rezerviši/Otkazi materijal", "🔐 Zaključaj/Otključaj WO",
                              "▶️ Pusti u proizvodnju",    "✅ Završi WO (Backflush)",     "🔄 Refresh",
                              "📤 Export Plan Excel",      "📤 Export MRP Excel"};
    const char* tips[] = {"Korak 2: Eksplodiraj BOM i izračunaj deficite",
                          "Korak 3: Zamrzni materijal za WO ili otkaži postojeće rezervacije",
                          "Zaključaj WO (oslobodi rezervacije) ili ga ponovo otključaj",
                          "Korak 4: Release WO",
                          "Korak 5: Potroši materijal, prijem gotovog",
                          "",
                          "Izvezi plan tablo u Excel",
                          "Izvezi MRP rezultate u Excel"};
    // Every button must share the MRP button's parent, which is the one button row.
    auto* row = tab->mrp_button()->parentWidget();
    int previous_x = -1;
    // The tab is shown at a fixed size so its layout places the buttons. The x positions compared
    // below come from that placement.
    tab->resize(1400, 800);
    tab->show();
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(buttons[i]->text(), QString::fromUtf8(captions[i]));
        EXPECT_EQ(buttons[i]->toolTip(), QString::fromUtf8(tips[i]));
        EXPECT_EQ(buttons[i]->parentWidget(), row);
        EXPECT_GT(buttons[i]->x(), previous_x);  // left to right in this order
        previous_x = buttons[i]->x();
    }
    EXPECT_EQ(tab->plan_group()->title(), "Plan Tablo (Kanban)");
    EXPECT_EQ(tab->mrp_group()->title(), "MRP-lite Rezultati (Deficiti Materijala)");
    // The plan group sits above the MRP group.
    EXPECT_LT(tab->plan_group()->y(), tab->mrp_group()->y());

    // Headers are read through each view's model, which is what the user sees, and compared with
    // the shared header lists.
    ASSERT_EQ(tab->plan_model().columnCount(), Board::COLUMN_COUNT);
    for (int c = 0; c < Board::COLUMN_COUNT; ++c)
        EXPECT_EQ(tab->plan_view()->model()->headerData(c, Qt::Horizontal).toString(), QString::fromUtf8(kPlanHeaders[c]));
    ASSERT_EQ(tab->mrp_model().columnCount(), MrpResultModel::COLUMN_COUNT);
    for (int c = 0; c < MrpResultModel::COLUMN_COUNT; ++c)
        EXPECT_EQ(tab->mrp_view()->model()->headerData(c, Qt::Horizontal).toString(), QString::fromUtf8(kMrpHeaders[c]));

    EXPECT_EQ(tab->plan_view()->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(tab->plan_view()->selectionMode(), QAbstractItemView::SingleSelection);
    for (QTableView* t : {tab->plan_view(), tab->mrp_view()}) {
        EXPECT_TRUE(t->alternatingRowColors());
        EXPECT_TRUE(t->horizontalHeader()->stretchLastSection());
        // Both tables use the common table style sheet. The screenshot test checks that this style
        // does not hide the cell colours.
        EXPECT_EQ(t->styleSheet(), table_style_sheet());
    }
    // With nothing seeded the board is empty, and the MRP table stays empty until the MRP button
    // is pressed.
    EXPECT_EQ(tab->plan_model().size(), 0);
    EXPECT_EQ(tab->mrp_model().size(), 0);
}

// The planner tab must appear in the main window with its caption and come before the settings
// tab.
TEST_F(PlannerTabTest, JoinsTheMainWindowBeforeTheSettingsTab) {
    MainWindow window;
    ASSERT_NE(window.planner_tab, nullptr);
    int index = window.tab_widget->indexOf(window.planner_tab);
    ASSERT_GE(index, 0);
    EXPECT_EQ(window.tab_widget->tabText(index), "🏭 Planer Proizvodnje");
    EXPECT_LT(index, window.tab_widget->indexOf(window.settings_tab));
}

// ---------------------------------------------------------------- the board

TEST(PlannerCells, CompletionReservedAndDueStatusTexts) {
    struct Pct {
        double quantity, finished;
        const char* text;
        Qt::GlobalColor color;
    };
    // Completion is shown with one decimal. It is red at 0%, dark yellow below 100% and dark green
    // from 100% up. 99.96 finished of 100 shows "100.0%" but stays yellow, so the colour is taken
    // from the unrounded value. A zero or negative quantity shows a red "0.0%".
    for (const Pct& c : {Pct{100, 0, "0.0%", Qt::red}, Pct{100, 1, "1.0%", Qt::darkYellow},
                         Pct{100, 99.96, "100.0%", Qt::darkYellow}, Pct{100, 100, "100.0%", Qt::darkGreen},
                         Pct{100, 150, "150.0%", Qt::darkGreen}, Pct{0, 5, "0.0%", Qt::red},
                         Pct{-3, 5, "0.0%", Qt::red}, Pct{3, 1, "33.3%", Qt::darkYellow}}) {
        SCOPED_TRACE(c.text);
        auto cell = completion_cell(c.quantity, c.finished);
        EXPECT_EQ(cell.text, c.text);
        EXPECT_EQ(cell.color, QColor(c.color));
    }
    struct Res {
        double pct;
        const char* text;
        Qt::GlobalColor color;
    };
    // Reservation colours: red below 50, dark yellow from 50 to below 90, dark green from 90.
    // 49.99 shows "50.0%" yet stays red, so again the threshold is applied to the raw value.
    for (const Res& c : {Res{0, "0.0%", Qt::red}, Res{49.99, "50.0%", Qt::red}, Res{50, "50.0%", Qt::darkYellow},
                         Res{89.9, "89.9%", Qt::darkYellow}, Res{90, "90.0%", Qt::darkGreen},
                         Res{100, "100.0%", Qt::darkGreen}}) {
        SCOPED_TRACE(c.pct);
        auto cell = reserved_cell(c.pct);
        EXPECT_EQ(cell.text, c.text);
        EXPECT_EQ(cell.color, QColor(c.color));
    }
    struct Due {
        const char* due;
        const char* status;
        const char* end;
        const char* today;
        const char* text;  // "" = empty cell
        Qt::GlobalColor color;
    };
    // Due-status cases. A completed order is judged by its end date against the due date, even
    // when today is earlier, and a lock mark on the status or a time part on the dates does not
    // change that. An open or partially completed order is judged by today: on the due day it is
    // "Pre roka", the next day late. A Completed order with no end date is judged like an open one
    // here. A missing, non-ISO or impossible date, or an unreadable end date, gives an empty cell.
    const Due cases[] = {
        {"", "Planned", "", "2025-05-01", "", Qt::black},
        {"2025-05-10", "Completed", "2025-05-10", "2025-06-01", "Na vreme", Qt::darkGreen},
        {"2025-05-10", "Completed", "2025-05-11", "2025-05-01", "Kasni (završeno)", Qt::red},
        {"2025-05-10", "Completed 🔒", "2025-05-09T10:00:00Z", "2025-06-01", "Na vreme", Qt::darkGreen},
        {"2025-05-10", "Partially Completed", "2025-05-09", "2025-05-11", "Kasni (otvoreno)", Qt::red},
        {"2025-05-10", "Completed", "", "2025-05-10", "Pre roka", Qt::darkYellow},
        {"2025-05-10T23:00:00", "Planned", "", "2025-05-10", "Pre roka", Qt::darkYellow},
        {"2025-05-10", "In Progress", "", "2025-05-11", "Kasni (otvoreno)", Qt::red},
        {"10.05.2025", "Planned", "", "2025-05-01", "", Qt::black},
        {"2025-02-30", "Planned", "", "2025-01-01", "", Qt::black},
        {"2025-05-10", "Completed", "garbage", "2025-05-01", "", Qt::black},
    };
    for (const Due& c : cases) {
        SCOPED_TRACE(std::string(c.due) + " " + c.status + " " + c.end);
        auto cell = due_status_cell(c.due, QString::fromUtf8(c.status), c.end, c.today);
        EXPECT_EQ(cell.text, QString::fromUtf8(c.text));
        // An empty expected text means the cell has no colour at all, which is different from
        // black, so the Qt::black entries in those cases are never compared.
        if (*c.text) EXPECT_EQ(cell.color, QColor(c.color));
        else EXPECT_FALSE(cell.color.has_value());
    }
}

TEST_F(PlannerTabTest, BoardShowsEveryOrderOrderedByDueDateThenPriorityText) {
    add_product("FG1");
    const std::string p1 = seed.production_plant("P1", "Pogon Sever");
    const std::string l1 = seed.production_line(p1, "L1", "Linija A");
    using Text = std::optional<std::string>;
    // Seeds one order with every board-relevant field set explicitly, under a readable id, so each
    // column can be checked against known input.
    auto wo = [&](const char* number, const char* product, long long qty, Text due, const char* priority,
                  const char* status, long long finished, double reserved_pct, bool locked, Text end, Text plant,
                  Text line) {
        torva::testing::OrderSeed o;
        o.id = std::string("id-") + number;
        o.order_number = number;
        o.product_code = product;
        o.quantity = qty;
        o.due_date = due;
        o.priority = priority;
        o.status = status;
        o.qty_finished = finished;
        o.qty_reserved_pct = reserved_pct;
        o.is_locked = locked;
        o.actual_end_date = end;
        o.plant_id = plant;
        o.line_id = line;
        return seed.order(o);
    };
    std::string a = wo("WO-A", "FG1", 100, "2025-05-10", "Urgent", "Planned", 0, 95.0, true, {}, p1, l1);
    std::string b = wo("WO-B", "FG1", 100, "2025-05-10", "High", "Completed", 100, 50.0, false, "2025-05-11", {}, {});
    std::string c = wo("WO-C", "NOITEM", 10, {}, "Medium", "Planned", 0, 0.0, false, {}, {}, {});
    std::string d = wo("WO-D", "FG1", 80, "2025-05-10", "Low", "Partially Completed", 20, 10.0, false, "2025-05-09",
                       p1, {});
    std::string e = wo("WO-E", "FG1", 5, "2025-01-02", "Medium", "In Progress", 7, 0.0, false, {}, {}, {});
    open_tab();

    ASSERT_EQ(tab->plan_model().size(), 5);
    // No due date first; within one due date the priority's text order: High, Low, Medium, Urgent.
    const std::string order[] = {c, e, b, d, a};
    // Checks the full row order, not only that all five orders are present.
    for (int r = 0; r < 5; ++r) EXPECT_EQ(row_of(order[r]), r);

    EXPECT_EQ(cell(a, Board::COL_WO_NUMBER), "WO-A");
    // A product with an item shows its name from the fixture; only an order without an item falls
    // back to the code.
    EXPECT_EQ(cell(a, Board::COL_PRODUCT), "Product FG1");
    EXPECT_EQ(cell(c, Board::COL_PRODUCT), "NOITEM");  // no item: the code
    EXPECT_EQ(cell(a, Board::COL_PLANT), "Pogon Sever");
    EXPECT_EQ(cell(a, Board::COL_LINE), "Linija A");
    // d has a plant but no line, so its plant cell is filled and its line cell is empty.
    EXPECT_EQ(cell(d, Board::COL_PLANT), "Pogon Sever");
    EXPECT_EQ(cell(d, Board::COL_LINE), "");
    EXPECT_EQ(cell(c, Board::COL_DUE_DATE), "");
    EXPECT_EQ(cell(a, Board::COL_DUE_DATE), "2025-05-10");

    // A locked order's status gets the lock mark appended; an unlocked status is shown as stored.
    EXPECT_EQ(cell(a, Board::COL_STATUS), "Planned 🔒");
    EXPECT_EQ(cell(d, Board::COL_STATUS), "Partially Completed");
    EXPECT_EQ(cell(d, Board::COL_QUANTITY), "80");
    // d has 20 finished of 80, so it shows 25.0% in yellow with 60 remaining. e has 7 of 5, so it
    // shows 140.0% in green, and its remaining is held at 0 instead of -2.
    EXPECT_EQ(cell(d, Board::COL_COMPLETED_PCT), "25.0%");
    EXPECT_EQ(color(d, Board::COL_COMPLETED_PCT), QColor(Qt::darkYellow));
    EXPECT_EQ(cell(d, Board::COL_REMAINING), "60");
    EXPECT_EQ(cell(e, Board::COL_REMAINING), "0");  // more finished than planned
    EXPECT_EQ(cell(e, Board::COL_COMPLETED_PCT), "140.0%");
    EXPECT_EQ(color(e, Board::COL_COMPLETED_PCT), QColor(Qt::darkGreen));
    EXPECT_EQ(color(a, Board::COL_COMPLETED_PCT), QColor(Qt::red));

    // a reserved 95 is green at the 90 threshold or above, b's 50 is yellow, and d's 10 is red.
    EXPECT_EQ(cell(a, Board::COL_RESERVED_PCT), "95.0%");
    EXPECT_EQ(color(a, Board::COL_RESERVED_PCT), QColor(Qt::darkGreen));
    EXPECT_EQ(color(b, Board::COL_RESERVED_PCT), QColor(Qt::darkYellow));
    EXPECT_EQ(color(d, Board::COL_RESERVED_PCT), QColor(Qt::red));

    EXPECT_EQ(cell(b, Board::COL_ACTUAL_END), "2025-05-11");
    // b was completed 05-11 against a due date of 05-10, so it is late and finished. d is partly
    // done with an end date, but it still counts as open and is late against today. c has no due
    // date, so its status cell is empty.
    EXPECT_EQ(cell(b, Board::COL_DUE_STATUS), "Kasni (završeno)");
    EXPECT_EQ(cell(d, Board::COL_DUE_STATUS), "Kasni (otvoreno)");  // partly done counts as open
    EXPECT_EQ(cell(c, Board::COL_DUE_STATUS), "");

    // The row's id rides on its cells; nothing on the board can be edited.
    int r = row_of(a);
    // Actions find their order through the id role, so several columns carry it, not just the
    // number column.
    for (int col : {Board::COL_WO_NUMBER, Board::COL_RESERVED_PCT, Board::COL_STATUS})
        EXPECT_EQ(tab->plan_model().index(r, col).data(IdRole).toString(), QString::fromStdString(a));
    EXPECT_FALSE(tab->plan_model().flags(tab->plan_model().index(r, Board::COL_QUANTITY)) & Qt::ItemIsEditable);
    EXPECT_EQ(tab->plan_view()->editTriggers(), QAbstractItemView::NoEditTriggers);

    // The board reloads on its refresh button only.
    exec("DELETE FROM work_orders WHERE id = ?", {c});
    EXPECT_EQ(tab->plan_model().size(), 5);
    tab->refresh_button()->click();
    EXPECT_EQ(tab->plan_model().size(), 4);
}

// ---------------------------------------------------------------- the road of one order

TEST_F(PlannerTabTest, WalksOneOrderFromPlannedToCompleted) {
    // 2 of M1 per piece with 300 on hand, so 100 pieces need 200. The due date is far in the
    // future, so the due status stays "Pre roka" until completion.
    Setup s = product_with_material("FG1", "M1", 2.0, 300.0);
    std::string wo = add_order("FG1", 100, "Planned", s.product_version, "2999-12-31");
    open_tab();
    ScriptedDialogs dialogs;
    select(wo);
    EXPECT_EQ(cell(wo, Board::COL_STATUS), "Planned");
    EXPECT_EQ(cell(wo, Board::COL_DUE_STATUS), "Pre roka");

    // Step 2: MRP-lite for the selected order.
    tab->mrp_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs.last().title, "MRP Rezultati");
    EXPECT_EQ(dialogs.last().text, "Svi materijali su dostupni!\nUkupno 1 materijala provereno.");
    ASSERT_EQ(tab->mrp_model().size(), 1);
    // Required 200, on hand 300, nothing reserved, 300 available, deficit 0 in green.
    const char* expected_mrp[] = {"M1", "Name M1", "200.00", "300.00", "0.00", "300.00", "0.00"};
    for (int c = 0; c < MrpResultModel::COLUMN_COUNT; ++c) EXPECT_EQ(mrp_cell(0, c), expected_mrp[c]);
    EXPECT_EQ(mrp_color(0, 6), QColor(Qt::darkGreen));

    // Step 3: reserve.
    dialogs.clear_shown();
    dialogs.yes();
    tab->reserve_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).title, "Potvrda rezervacije");
    EXPECT_EQ(dialogs.at(0).text, "Da li želiš da rezervišeš materijal za Work Order:\nWO-1?");
    EXPECT_EQ(dialogs.at(1).kind, DialogKind::Success);
    EXPECT_TRUE(dialogs.at(1).text.startsWith("Materijal je rezervisan za WO WO-1!"));
    // Reserving the full need of 200 puts the order at 100% reserved in a single active
    // reservation row.
    EXPECT_EQ(reserved_stock(s.material), 200.0);
    EXPECT_EQ(count("wo_reservations", "wo_id = ? AND status = 'Active'", {wo}), 1);
    EXPECT_EQ(cell(wo, Board::COL_RESERVED_PCT), "100.0%");
    EXPECT_EQ(color(wo, Board::COL_RESERVED_PCT), QColor(Qt::darkGreen));

    // Step 4: release. The order stays selected across the reloads.
    dialogs.clear_shown();
    dialogs.yes();
    tab->release_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).title, "Potvrda release");
    EXPECT_EQ(dialogs.at(1).text, "Work Order WO-1 je pušten u proizvodnju!");
    // Release sets the order to In Progress and stamps today's date as its actual start.
    EXPECT_EQ(text("SELECT status FROM work_orders WHERE id = ?", {wo}), "In Progress");
    EXPECT_EQ(text("SELECT actual_start_date FROM work_orders WHERE id = ?", {wo}), get_current_date_iso());
    EXPECT_EQ(cell(wo, Board::COL_STATUS), "In Progress");
    // Released into production, the order drops out of MRP-lite.
    EXPECT_TRUE(engine.calculate_mrp_lite().empty());

    // Step 5a: partial backflush of 60; an "In Progress" order gets no pre-check warning.
    dialogs.clear_shown();
    // The scripted answers are 60 for the quantity input and Yes for the confirmation that
    // follows.
    dialogs.number(60).yes();
    tab->backflush_button()->click();
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    const DialogRequest& input = dialogs.at(0);
    EXPECT_EQ(input.kind, DialogKind::IntInput);
    EXPECT_EQ(input.title, "Završi Work Order");
    EXPECT_EQ(input.text, "Količina gotovog proizvoda za WO WO-1:\n(Planirano: 100)");
    // The input defaults to the remaining quantity, 100, accepts whole pieces from 1, and caps at
    // 200. It offers 200 again when 40 remain, and 150 is accepted later, so the cap follows the
    // planned quantity rather than the remainder.
    EXPECT_EQ(input.value, 100);
    EXPECT_EQ(input.minimum, 1);
    EXPECT_EQ(input.maximum, 200);
    EXPECT_EQ(input.step, 1);
    EXPECT_EQ(dialogs.at(1).title, "Potvrda backflush");
    EXPECT_EQ(dialogs.at(1).text,
              "Da li želiš da završiš Work Order:\nWO-1?\n\nKoličina gotovog: 60\nOvo će potrošiti materijal i "
              "prihvatiti gotov proizvod.");
    EXPECT_EQ(dialogs.at(2).kind, DialogKind::Success);
    EXPECT_TRUE(dialogs.at(2).text.startsWith("Work Order WO-1 je završen!\n\nPotrošeno materijala i prihvaćeno 60"));
    EXPECT_EQ(text("SELECT status FROM work_orders WHERE id = ?", {wo}), "Partially Completed");
    EXPECT_EQ(scalar("SELECT qty_finished FROM work_orders WHERE id = ?", {wo}).as_int(), 60);
    // Consuming 60 pieces at 2 each takes 120: 300 - 120 = 180 on hand, and the reservation drops
    // from 200 to 80, exactly 2 × 40 for the pieces still to make.
    EXPECT_EQ(current_stock(s.material), 180.0);
    // What the 60 consumed leaves the reservation; the rest stays reserved for the 40 to make.
    EXPECT_EQ(reserved_stock(s.material), 80.0);
    EXPECT_EQ(cell(wo, Board::COL_RESERVED_PCT), "100.0%");
    // Each backflush writes its own finished-goods row. The actual end date is already set after
    // this partial completion.
    EXPECT_EQ(count("finished_goods", "wo_id = ?", {wo}), 1);
    EXPECT_EQ(cell(wo, Board::COL_STATUS), "Partially Completed");
    EXPECT_EQ(cell(wo, Board::COL_COMPLETED_PCT), "60.0%");
    EXPECT_EQ(color(wo, Board::COL_COMPLETED_PCT), QColor(Qt::darkYellow));
    EXPECT_EQ(cell(wo, Board::COL_REMAINING), "40");
    EXPECT_EQ(cell(wo, Board::COL_ACTUAL_END), QString::fromStdString(get_current_date_iso()));
    EXPECT_EQ(cell(wo, Board::COL_DUE_STATUS), "Pre roka");

    // Step 5b: the input now offers the remaining 40; accepting it completes the order.
    dialogs.clear_shown();
    dialogs.number(40).yes();
    tab->backflush_button()->click();
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).value, 40);
    EXPECT_EQ(dialogs.at(0).maximum, 200);
    EXPECT_EQ(dialogs.at(2).kind, DialogKind::Success);
    EXPECT_EQ(text("SELECT status FROM work_orders WHERE id = ?", {wo}), "Completed");
    EXPECT_EQ(scalar("SELECT qty_finished FROM work_orders WHERE id = ?", {wo}).as_int(), 100);
    // The last 40 consume 80 more, leaving 100 of M1 and no reservation. The finished product's
    // stock, kept under "mat-FG1", now holds the 100 pieces.
    EXPECT_EQ(current_stock(s.material), 100.0);
    EXPECT_EQ(reserved_stock(s.material), 0.0);
    EXPECT_EQ(count("wo_reservations", "wo_id = ? AND status = 'Active'", {wo}), 0);
    EXPECT_EQ(count("finished_goods", "wo_id = ?", {wo}), 2);
    EXPECT_EQ(current_stock("mat-FG1"), 100.0);
    EXPECT_EQ(cell(wo, Board::COL_STATUS), "Completed");
    EXPECT_EQ(cell(wo, Board::COL_COMPLETED_PCT), "100.0%");
    EXPECT_EQ(color(wo, Board::COL_COMPLETED_PCT), QColor(Qt::darkGreen));
    EXPECT_EQ(cell(wo, Board::COL_REMAINING), "0");
    // Completed on today's date, well before the due date, so the status reads "Na vreme" in
    // green.
    EXPECT_EQ(cell(wo, Board::COL_DUE_STATUS), "Na vreme");
    EXPECT_EQ(color(wo, Board::COL_DUE_STATUS), QColor(Qt::darkGreen));
    // Every scripted answer was consumed, so no step skipped a dialog it should have raised.
    EXPECT_TRUE(dialogs.all_answers_used());

    // A completed order is not backflushed again.
    dialogs.clear_shown();
    // With no answers scripted, the only dialog is the status refusal; no quantity input is
    // offered.
    tab->backflush_button()->click();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().text,
              "Work Order WO-1 mora biti u statusu 'Released', 'In Progress' ili 'Partially Completed'!");
}

// Every order action needs a selected board row and warns without one. MRP-lite is not in the list
// because without a selection it runs over all orders instead.
TEST_F(PlannerTabTest, EveryOrderActionWarnsWithoutASelection) {
    add_order("FG1", 10, "Planned");
    open_tab();
    ScriptedDialogs dialogs;
    struct Case {
        QPushButton* button;
        const char* text;
    };
    for (const Case& c : {Case{tab->reserve_button(), "Izaberi Work Order za rezervaciju!"},
                          Case{tab->lock_button(), "Izaberi Work Order za zaključavanje/otključavanje!"},
                          Case{tab->release_button(), "Izaberi Work Order za puštanje u proizvodnju!"},
                          Case{tab->backflush_button(), "Izaberi Work Order za backflush!"}}) {
        dialogs.clear_shown();
        c.button->click();
        ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().title, "Greška");
        EXPECT_EQ(dialogs.last().text, QString::fromUtf8(c.text));
    }
}

// ---------------------------------------------------------------- lock

TEST_F(PlannerTabTest, LockingCancelsTheReservationsAndBlocksReserveReleaseAndBackflush) {
    // Two active reservations, 4 and 6, hold 10 of the 50 on hand.
    Setup s = product_with_material("FG1", "M1", 1.0, 50.0);
    std::string wo = add_order("FG1", 10, "Planned", s.product_version);
    add_reservation(wo, s.material, 4);
    add_reservation(wo, s.material, 6);
    open_tab();
    ScriptedDialogs dialogs;
    select(wo);

    dialogs.yes();
    tab->lock_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).title, "Zaključavanje WO");
    EXPECT_TRUE(dialogs.at(0).text.startsWith("Da li želiš da ZAKLJUČAŠ Work Order:\nWO-1?\n\nAko postoje"));
    EXPECT_EQ(dialogs.at(1).kind, DialogKind::Success);
    EXPECT_EQ(dialogs.at(1).text,
              "Work Order WO-1 je zaključan.\n\nSve aktivne rezervacije (ako su postojale) su otkazane i materijal je "
              "oslobođen.");
    // Locking cancels both reservations and frees the reserved stock, while the stock on hand
    // stays at 50. The status stays Planned and row_version stays 0.
    EXPECT_EQ(count("wo_reservations", "wo_id = ? AND status = 'Cancelled'", {wo}), 2);
    EXPECT_EQ(reserved_stock(s.material), 0.0);
    EXPECT_EQ(current_stock(s.material), 50.0);
    EXPECT_EQ(scalar("SELECT is_locked FROM work_orders WHERE id = ?", {wo}).as_int(), 1);
    EXPECT_EQ(scalar("SELECT row_version FROM work_orders WHERE id = ?", {wo}).as_int(), 0);
    EXPECT_EQ(text("SELECT status FROM work_orders WHERE id = ?", {wo}), "Planned");
    // SQLite's own stamp (UTC, "YYYY-MM-DD HH:MM:SS").
    EXPECT_EQ(text("SELECT updated_at FROM work_orders WHERE id = ?", {wo}).size(), 19u);
    // The board reloads after the lock and shows the lock mark.
    EXPECT_EQ(cell(wo, Board::COL_STATUS), "Planned 🔒");

    struct Refusal {
        QPushButton* button;
        const char* text;
    };
    // Reserve, release and backflush each refuse a locked order with a single warning, before any
    // question, and change nothing.
    for (const Refusal& r :
         {Refusal{tab->reserve_button(),
                  "Work Order WO-1 je zaključan.\n\nOtključaj WO ako želiš da menjaš rezervacije."},
          Refusal{tab->release_button(),
                  "Work Order WO-1 je zaključan.\n\nOtključaj WO ako želiš da ga pustiš u proizvodnju."},
          Refusal{tab->backflush_button(), "Work Order WO-1 je zaključan.\n\nOtključaj WO ako želiš da radiš backflush."}}) {
        dialogs.clear_shown();
        r.button->click();
        ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().title, "WO je zaključan");
        EXPECT_EQ(dialogs.last().text, QString::fromUtf8(r.text));
    }
    EXPECT_EQ(text("SELECT status FROM work_orders WHERE id = ?", {wo}), "Planned");
    EXPECT_EQ(count("wo_reservations", "status = 'Active'"), 0);

    // MRP-lite still counts the locked order.
    dialogs.clear_shown();
    // MRP-lite is run with no answers scripted and still yields one row, so a locked Planned order
    // counts toward material needs.
    tab->mrp_button()->click();
    EXPECT_EQ(tab->mrp_model().size(), 1);

    // Unlock.
    dialogs.clear_shown();
    dialogs.yes();
    tab->lock_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).title, "Otključavanje WO");
    EXPECT_EQ(dialogs.at(0).text, "Da li želiš da OTKLJUČAŠ Work Order:\nWO-1?");
    EXPECT_EQ(dialogs.at(1).text, "Work Order WO-1 je otključan.");
    EXPECT_EQ(scalar("SELECT is_locked FROM work_orders WHERE id = ?", {wo}).as_int(), 0);
    EXPECT_EQ(cell(wo, Board::COL_STATUS), "Planned");
    // Unlocking only clears the flag; the cancelled reservations stay cancelled.
    EXPECT_EQ(count("wo_reservations", "status = 'Active'"), 0);  // unlocking restores nothing

    // Answering No changes nothing.
    dialogs.clear_shown();
    // Answering No to the lock question leaves only that one dialog and the flag untouched.
    dialogs.no();
    tab->lock_button()->click();
    EXPECT_EQ(dialogs.count(), 1);
    EXPECT_EQ(scalar("SELECT is_locked FROM work_orders WHERE id = ?", {wo}).as_int(), 0);
}

TEST_F(PlannerTabTest, AFailedLockKeepsTheReservations) {
    Setup s = product_with_material("FG1", "M1", 1.0, 50.0);
    std::string wo = add_order("FG1", 10, "Planned", s.product_version);
    add_reservation(wo, s.material, 7);
    open_tab();
    // Another program refuses the flag: the whole lock must be undone.
    exec("CREATE TRIGGER refuse_lock BEFORE UPDATE OF is_locked ON work_orders "
         "BEGIN SELECT RAISE(ABORT, 'lock refused'); END");
    ScriptedDialogs dialogs;
    select(wo);
    dialogs.yes();
    tab->lock_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    // The error follows the confirmation. Its text carries the database message, and the log line
    // names the order by its number.
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Greška");
    EXPECT_TRUE(dialogs.last().text.startsWith("Greška pri zaključavanju WO:\n"));
    EXPECT_TRUE(dialogs.last().text.contains("lock refused"));
    EXPECT_EQ(count("wo_reservations", "wo_id = ? AND status = 'Active'", {wo}), 1);
    EXPECT_EQ(reserved_stock(s.material), 7.0);
    EXPECT_EQ(scalar("SELECT is_locked FROM work_orders WHERE id = ?", {wo}).as_int(), 0);
    EXPECT_TRUE(torva::testing::read_file(torva::testing::test_dir() / "logs" / "torva.log").find("Error locking WO WO-1: ") !=
                std::string::npos);
}

// The order vanishes after the board loaded, so its row can still be selected, but the lock
// reports an error instead of succeeding on nothing.
TEST_F(PlannerTabTest, LockingAnOrderDeletedMeanwhileReportsAnError) {
    std::string wo = add_order("FG1", 10, "Planned");
    open_tab();
    exec("DELETE FROM work_orders WHERE id = ?", {wo});
    ScriptedDialogs dialogs;
    select(wo);
    dialogs.yes();
    tab->lock_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_TRUE(dialogs.last().text.startsWith("Greška pri zaključavanju WO:\n"));
}

// ---------------------------------------------------------------- reserve and cancel

TEST_F(PlannerTabTest, ReserveTogglesOnTheStoredReservations) {
    // The order needs 10 of M1 but only 6 are on hand.
    Setup s = product_with_material("FG1", "M1", 1.0, 6.0);
    std::string wo = add_order("FG1", 10, "In Progress", s.product_version);  // an open order in any status
    open_tab();
    ScriptedDialogs dialogs;
    select(wo);

    dialogs.yes();
    tab->reserve_button()->click();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    // Only 6 of 10 are reserved, yet the result is still a success and the board shows 60.0%.
    EXPECT_EQ(reserved_stock(s.material), 6.0);
    EXPECT_EQ(cell(wo, Board::COL_RESERVED_PCT), "60.0%");  // a partial reservation still succeeds

    // Now the order has active reservations: the same button cancels them.
    dialogs.clear_shown();
    dialogs.yes();
    // Whether the button reserves or cancels depends on the active reservations stored for the
    // order, not on anything shown on the board.
    tab->reserve_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).title, "Otkazivanje rezervacije");
    EXPECT_EQ(dialogs.at(0).text,
              "Work Order WO-1 već ima aktivne rezervacije.\n\nDa li želiš da otkažeš postojeće rezervacije?");
    EXPECT_TRUE(dialogs.at(1).text.startsWith("Rezervacije su otkazane za WO WO-1!"));
    EXPECT_EQ(reserved_stock(s.material), 0.0);
    EXPECT_EQ(count("wo_reservations", "status = 'Active'"), 0);

    // An order without BOM version cannot be reserved, nor can a closed one.
    std::string bare = add_order("FG1", 5, "Planned");
    std::string closed = add_order("FG1", 5, "Completed", s.product_version);
    // The new orders reach the board only through an explicit refresh.
    tab->refresh_data();
    // An order without a BOM version and a Completed order are both refused with a warning after
    // the confirmation, and nothing is reserved for either.
    for (const auto& refused : {bare, closed}) {
        select(refused);
        dialogs.clear_shown();
        dialogs.yes();
        tab->reserve_button()->click();
        ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_TRUE(dialogs.last().text.startsWith("Greška pri rezervaciji materijala!"));
    }
    EXPECT_EQ(count("wo_reservations", "status = 'Active'"), 0);
    EXPECT_EQ(reserved_stock(s.material), 0.0);
}

TEST_F(PlannerTabTest, AReservationThatReservesNothingWarnsInsteadOfReportingSuccess) {
    // Two ways of having nothing to reserve: a stock row holding zero, and a material with no
    // stock row at all. Both give the same warning.
    Setup empty = product_with_material("FG1", "M1", 1.0, 0.0);  // a stock row with nothing on hand
    add_product("FG2");
    std::string v2 = add_version("FG2");
    add_line(v2, "FG2", add_material("M2"), 1.0);  // no stock row at all
    std::string a = add_order("FG1", 10, "Planned", empty.product_version);
    std::string b = add_order("FG2", 10, "Planned", v2);
    open_tab();
    ScriptedDialogs dialogs;
    for (const auto& [wo, number] : {std::pair{a, "WO-1"}, std::pair{b, "WO-2"}}) {
        select(wo);
        dialogs.clear_shown();
        dialogs.yes();
        tab->reserve_button()->click();
        ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().title, "Upozorenje");
        EXPECT_EQ(dialogs.last().text, QString("Ništa nije rezervisano za WO %1.\n\nNema raspoloživog materijala na "
                                               "zalihama.").arg(number));
        EXPECT_EQ(cell(wo, Board::COL_RESERVED_PCT), "0.0%");
    }
    // Neither attempt wrote any reservation row.
    EXPECT_EQ(count("wo_reservations", "1"), 0);

    // A partial reservation keeps the success box.
    exec("UPDATE inventory SET current_stock = 4 WHERE material_id = ?", {empty.material});
    select(a);
    dialogs.clear_shown();
    dialogs.yes();
    tab->reserve_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(cell(a, Board::COL_RESERVED_PCT), "40.0%");
}

TEST_F(PlannerTabTest, AFailedReservationCountStopsTheAction) {
    Setup s = product_with_material("FG1", "M1", 1.0, 6.0);
    std::string wo = add_order("FG1", 10, "Planned", s.product_version);
    add_reservation(wo, s.material, 3);
    open_tab();
    // With the reservation table renamed, the count of the order's reservations fails before any
    // question is asked.
    exec("ALTER TABLE wo_reservations RENAME TO wo_reservations_gone");
    ScriptedDialogs dialogs;
    select(wo);
    dialogs.yes();
    tab->reserve_button()->click();
    // No question is asked: the order's reservations are unknown, so neither reserving nor
    // cancelling is offered.
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Greška Baze");
    EXPECT_TRUE(dialogs.last().text.startsWith("Greška pri radu sa bazom:\n"));
    // The scripted Yes is left unused, and the earlier reservation of 3 and the inventory are
    // untouched.
    EXPECT_FALSE(dialogs.all_answers_used());
    EXPECT_EQ(reserved_stock(s.material), 3.0);
    EXPECT_EQ(count("inventory_moves", "1"), 0);
}

// ---------------------------------------------------------------- MRP-lite

TEST_F(PlannerTabTest, MrpWithoutSelectionInformsFirstAndReportsDeficits) {
    // One piece needs 1 of M1 and 3 of M2. M1 has 8 on hand but 10 reserved, more than it holds.
    add_product("FG1");
    std::string version = add_version("FG1");
    std::string m1 = add_material("M1");
    std::string m2 = add_material("M2");
    add_line(version, "FG1", m1, 1.0);
    add_line(version, "FG1", m2, 3.0);
    add_stock(m1, 8.0, 10.0);  // reserved above stock on hand
    add_stock(m2, 100.0);
    // Only the Planned order of 5 counts, so the needs are 5 of M1 and 15 of M2.
    add_order("FG1", 5, "Planned", version);
    add_order("FG1", 100, "In Progress", version);  // does not count
    open_tab();
    ScriptedDialogs dialogs;
    tab->mrp_button()->click();
    // Without a selection an info box comes first, then the result: one material short.
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).kind, DialogKind::Success);
    EXPECT_EQ(dialogs.at(0).title, "Info");
    EXPECT_EQ(dialogs.at(0).text, "Nije izabran WO. Izračunava se MRP za sve Planned/Released WO.");
    EXPECT_EQ(dialogs.at(1).kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.at(1).text, "Pronađeno 1 materijala sa deficitom!\nProveri MRP tabelu za detalje.");
    ASSERT_EQ(tab->mrp_model().size(), 2);
    // M1's available stock is 8 - 10 = -2, and its deficit is 5 - (-2) = 7, shown in red. M2 has
    // 100 available for a need of 15 and shows green.
    const char* first[] = {"M1", "Name M1", "5.00", "8.00", "10.00", "-2.00", "7.00"};
    for (int c = 0; c < MrpResultModel::COLUMN_COUNT; ++c) EXPECT_EQ(mrp_cell(0, c), first[c]);
    EXPECT_EQ(mrp_color(0, 6), QColor(Qt::red));
    EXPECT_EQ(mrp_cell(1, 0), "M2");
    EXPECT_EQ(mrp_color(1, 6), QColor(Qt::darkGreen));

    // A selected order that MRP-lite does not count: the table empties, the warning says why.
    std::string done = add_order("FG1", 5, "Completed", version);
    tab->refresh_data();
    select(done);
    dialogs.clear_shown();
    tab->mrp_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_TRUE(dialogs.last().text.startsWith("Nema Work Order-a za izračunavanje MRP-a."));
    EXPECT_EQ(tab->mrp_model().size(), 0);
}

TEST_F(PlannerTabTest, AFailingMrpShowsTheDatabaseErrorAndKeepsTheTable) {
    Setup s = product_with_material("FG1", "M1", 1.0, 6.0);
    std::string wo = add_order("FG1", 10, "Planned", s.product_version);
    open_tab();
    ScriptedDialogs dialogs;
    select(wo);
    tab->mrp_button()->click();
    ASSERT_EQ(tab->mrp_model().size(), 1);

    // Renaming the BOM table makes the next calculation fail inside the database.
    exec("ALTER TABLE bom_items RENAME TO bom_items_gone");
    dialogs.clear_shown();
    tab->mrp_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Greška Baze");
    EXPECT_TRUE(dialogs.last().text.startsWith("Greška pri radu sa bazom:\n"));
    // The failed run leaves the previous result on screen and writes a log line.
    EXPECT_EQ(tab->mrp_model().size(), 1);
    EXPECT_EQ(mrp_cell(0, 0), "M1");
    EXPECT_TRUE(torva::testing::read_file(torva::testing::test_dir() / "logs" / "torva.log").find("Error calculating MRP-lite") !=
                std::string::npos);
}

// ---------------------------------------------------------------- release and backflush checks

TEST_F(PlannerTabTest, ReleaseAndBackflushActOnTheOrderAsStoredNow) {
    Setup s = product_with_material("FG1", "M1", 1.0, 100.0);
    std::string planned = add_order("FG1", 10, "Planned", s.product_version);
    std::string running = add_order("FG1", 10, "In Progress", s.product_version);
    std::string released = add_order("FG1", 10, "Released", s.product_version);
    open_tab();
    ScriptedDialogs dialogs;

    // A "Released" order is not "Planned".
    select(released);
    tab->release_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().text, "Work Order WO-3 nije u statusu 'Planned'!");

    // Another program copy released the order after the board was loaded.
    exec("UPDATE work_orders SET status = 'In Progress' WHERE id = ?", {planned});
    select(planned);
    dialogs.clear_shown();
    dialogs.yes();
    tab->release_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().text, "Work Order WO-1 nije u statusu 'Planned'!");
    EXPECT_EQ(cell(planned, Board::COL_STATUS), "Planned");  // the board is not rebuilt after a refusal

    // ... and another copy completed the running one, or locked it.
    exec("UPDATE work_orders SET status = 'Completed' WHERE id = ?", {running});
    select(running);
    dialogs.clear_shown();
    tab->backflush_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().text,
              "Work Order WO-2 mora biti u statusu 'Released', 'In Progress' ili 'Partially Completed'!");
    // Backflush also reads the stored lock flag, so a lock set by another writer is refused with
    // the lock warning.
    exec("UPDATE work_orders SET status = 'In Progress', is_locked = 1 WHERE id = ?", {running});
    dialogs.clear_shown();
    tab->backflush_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().title, "WO je zaključan");

    // An order deleted meanwhile is refused as well.
    exec("DELETE FROM work_orders WHERE id = ?", {released});
    select(released);
    dialogs.clear_shown();
    dialogs.yes();
    tab->release_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().text, "Work Order WO-3 nije u statusu 'Planned'!");
    EXPECT_EQ(count("inventory_moves", "1"), 0);
}

TEST_F(PlannerTabTest, BackflushInputRangeAndMoreThanPlanned) {
    Setup s = product_with_material("FG1", "M1", 1.0, 500.0);
    std::string wo = add_order("FG1", 100, "In Progress", s.product_version);
    open_tab();
    ScriptedDialogs dialogs;
    select(wo);

    // Cancelling the quantity input ends the action before any confirmation.
    dialogs.cancel();  // cancelling the input ends the action
    tab->backflush_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).value, 100);
    EXPECT_EQ(dialogs.at(0).minimum, 1);
    EXPECT_EQ(dialogs.at(0).maximum, 200);

    dialogs.clear_shown();
    // 150 pieces are more than the 100 planned; the input allows it and the order completes,
    // leaving 500 - 150 = 350 of M1.
    dialogs.number(150).yes();
    tab->backflush_button()->click();
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(text("SELECT status FROM work_orders WHERE id = ?", {wo}), "Completed");
    EXPECT_EQ(current_stock(s.material), 350.0);
}

TEST_F(PlannerTabTest, BackflushPreCheckNamesTheFirstFiveShortMaterials) {
    add_product("FG1");
    std::string version = add_version("FG1");
    // Seven materials at 1 per piece with stock 9 down to 3, so 10 pieces are short on every one
    // of them.
    for (int i = 1; i <= 7; ++i) {
        std::string mid = add_material("M" + std::to_string(i));
        add_line(version, "FG1", mid, 1.0);
        add_stock(mid, 10.0 - i);  // M7 is shortest
    }
    std::string wo = add_order("FG1", 10, "Released", version);
    open_tab();
    ScriptedDialogs dialogs;
    select(wo);
    // The warning is followed by a separate question, and the scripted No answers that question,
    // so the order stays Released.
    dialogs.number(10).no();
    tab->backflush_button()->click();
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.at(1).kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.at(1).title, "Upozorenje");
    // All seven shortages are counted, but only five are named, shortest first: M7 (3 on hand)
    // through M3.
    EXPECT_EQ(dialogs.at(1).text,
              "Nema dovoljno materijala za 10 komada!\n\nDeficiti: 7 materijala.\nPrimeri: M7, M6, M5, M4, M3\n\n"
              "Proveri MRP tabelu za detalje.\n\nŽeliš li ipak da nastaviš sa backflush-om?");
    EXPECT_EQ(dialogs.at(2).title, "Potvrda");
    EXPECT_EQ(dialogs.at(2).text, "Nastavi sa backflush-om uprkos deficitima?");
    EXPECT_EQ(text("SELECT status FROM work_orders WHERE id = ?", {wo}), "Released");
    EXPECT_EQ(tab->mrp_model().size(), 0);  // the pre-check shows nothing in the table
}

// The order holds all 100 on hand through its own reservation. The pre-check must count that
// reservation as covering the need, so no warning appears.
TEST_F(PlannerTabTest, BackflushOfAFullyReservedReleasedOrderDoesNotWarnOfItsOwnReservation) {
    Setup s = product_with_material("FG1", "M1", 1.0, 100.0);
    std::string wo = add_order("FG1", 100, "Released", s.product_version);
    add_reservation(wo, s.material, 100);
    open_tab();
    ScriptedDialogs dialogs;
    select(wo);
    dialogs.number(100).yes();
    tab->backflush_button()->click();
    // The input, the confirmation and the success: the stock the order holds covers its need.
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.count(DialogKind::Warning), 0);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(text("SELECT status FROM work_orders WHERE id = ?", {wo}), "Completed");
    EXPECT_EQ(reserved_stock(s.material), 0.0);
    // Completing consumes both the reservation and the stock, leaving 0 of each.
    EXPECT_EQ(current_stock(s.material), 0.0);
}

TEST_F(PlannerTabTest, BackflushShowsTheEngineTextUnchanged) {
    add_product("FG1");
    std::string version = add_version("FG1");
    std::string mid = add_material("M1", "Vijak");
    add_line(version, "FG1", mid, 1.0);
    // A stock row holding zero gives the material no FIFO layer, so the engine fails the
    // backflush.
    add_stock(mid, 0.0);
    std::string wo = add_order("FG1", 10, "In Progress", version);
    open_tab();
    ScriptedDialogs dialogs;
    select(wo);
    dialogs.number(10).yes();
    tab->backflush_button()->click();
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Greška pri Backflush-u");
    // The engine's message is shown as it is, naming the material as "code - name". The order's
    // status stays unchanged in the database and on the board.
    EXPECT_EQ(dialogs.last().text,
              "Materijal 'M1 - Vijak' nema FIFO layer-e!\n\nFIFO layer se kreira pri dodavanju materijala na "
              "zalihe.\nProveri Zalihe tab i dodaj materijal sa cenom.");
    EXPECT_EQ(text("SELECT status FROM work_orders WHERE id = ?", {wo}), "In Progress");
    EXPECT_EQ(cell(wo, Board::COL_STATUS), "In Progress");
}

// ---------------------------------------------------------------- exports

TEST_F(PlannerTabTest, ExportsWriteTheTablesAsShown) {
    Setup s = product_with_material("FG1", "M1", 2.0, 5.0);
    std::string wo = add_order("FG1", 10, "Planned", s.product_version, "2025-05-10");
    // A lock and a fractional reservation put the lock mark and "42.5%" on the board, and the
    // export must keep them as text.
    exec("UPDATE work_orders SET is_locked = 1, qty_reserved_pct = 42.5 WHERE id = ?", {wo});
    add_order("FG1", 3, "In Progress", s.product_version);
    open_tab();
    ScriptedDialogs dialogs;
    const std::string plan_path = (torva::testing::test_dir() / "plan.xlsx").string();
    dialogs.file(plan_path);
    tab->export_plan_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).kind, DialogKind::ExportFile);
    // The file dialog suggests a file name ending in plan_tablo.xlsx.
    EXPECT_TRUE(dialogs.at(0).text.endsWith("plan_tablo.xlsx"));
    EXPECT_EQ(dialogs.at(1).kind, DialogKind::Success);
    EXPECT_EQ(dialogs.at(1).text, QString::fromStdString("Plan tablo je izvezen u:\n" + plan_path));

    Sheet sheet = read_first_sheet(plan_path);
    ASSERT_EQ(sheet.header_texts.size(), 12u);
    for (int c = 0; c < 12; ++c) EXPECT_EQ(sheet.header_texts[c], kPlanHeaders[c]);
    ASSERT_EQ(sheet.rows.size(), 2u);
    // Every exported cell equals the board's shown text for the same row and column, so the file
    // follows the board's row order.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 12; ++c)
            EXPECT_EQ(sheet.rows[r].at(c).as_text(), tab->plan_model().index(r, c).data().toString().toStdString()) << r << "," << c;
    int row = row_of(wo);
    EXPECT_EQ(sheet.rows[row].at(Board::COL_STATUS).as_text(), "Planned 🔒");
    EXPECT_EQ(sheet.rows[row].at(Board::COL_RESERVED_PCT).as_text(), "42.5%");
    EXPECT_TRUE(torva::testing::read_file(torva::testing::test_dir() / "logs" / "torva.log").find("Exported plan tablo to " + plan_path) !=
                std::string::npos);

    // MRP table: empty first, so nothing is written.
    const std::string mrp_path = (torva::testing::test_dir() / "mrp.xlsx").string();
    dialogs.clear_shown();
    dialogs.file(mrp_path);
    tab->export_mrp_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_TRUE(dialogs.at(0).text.endsWith("mrp_results.xlsx"));
    EXPECT_EQ(dialogs.at(1).kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.at(1).text, "Nema podataka za export! Prvo izračunaj MRP-lite.");
    EXPECT_FALSE(std::filesystem::exists(mrp_path));

    // Only the Planned order of 10 counts toward MRP-lite: 10 × 2 = 20 needed against 5 on hand, a
    // deficit of 15.
    tab->mrp_button()->click();
    ASSERT_EQ(tab->mrp_model().size(), 1);
    dialogs.clear_shown();
    dialogs.file(mrp_path);
    tab->export_mrp_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.at(1).text, QString::fromStdString("MRP rezultati su izvezeni u:\n" + mrp_path));
    Sheet mrp = read_first_sheet(mrp_path);
    ASSERT_EQ(mrp.header_texts.size(), 7u);
    for (int c = 0; c < 7; ++c) EXPECT_EQ(mrp.header_texts[c], kMrpHeaders[c]);
    ASSERT_EQ(mrp.rows.size(), 1u);
    EXPECT_EQ(mrp.rows[0].at(0).as_text(), "M1");
    EXPECT_EQ(mrp.rows[0].at(2).as_text(), "20.00");  // the text as shown, not a number
    EXPECT_EQ(mrp.rows[0].at(6).as_text(), "15.00");

    // Cancelling the file dialog does nothing.
    dialogs.clear_shown();
    tab->export_plan_button()->click();
    EXPECT_EQ(dialogs.count(), 1);
}

TEST_F(PlannerTabTest, ExportRefusesAnEmptyBoardAndTellsFailuresApart) {
    open_tab();
    ScriptedDialogs dialogs;
    const std::string path = (torva::testing::test_dir() / "plan.xlsx").string();
    dialogs.file(path);
    tab->export_plan_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().text, "Nema podataka za export!");
    // An empty board is refused before anything is written.
    EXPECT_FALSE(std::filesystem::exists(path));

    add_order("FG1", 3, "Planned");
    tab->refresh_data();

    // A folder that does not exist: a general failure.
    dialogs.clear_shown();
    // A path in a folder that does not exist gives the general export error with details.
    dialogs.file((torva::testing::test_dir() / "missing" / "plan.xlsx").string());
    tab->export_plan_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_TRUE(dialogs.last().text.startsWith("Greška pri export-u:\n")) << dialogs.describe();

    // A folder that cannot be written: the permission message.
    auto locked = torva::testing::test_dir() / "locked";
    std::filesystem::create_directory(locked);
    bool protected_dir = false;
    // Without root, removing the owner's write permission locks the folder. As root, where that
    // check does not apply, an immutable flag is tried, and the test is skipped if neither works.
    if (geteuid() != 0) {
        std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        protected_dir = true;
    } else {
        protected_dir = std::system(("chattr +i '" + locked.string() + "' 2>/dev/null").c_str()) == 0;
    }
    if (!protected_dir) GTEST_SKIP() << "no way to make a folder unwritable here";
    dialogs.clear_shown();
    dialogs.file((locked / "plan.xlsx").string());
    tab->export_plan_button()->click();
    // Write access is restored before the assertions, so a failed assertion cannot leave the
    // folder unwritable.
    if (geteuid() == 0) std::system(("chattr -i '" + locked.string() + "'").c_str());
    else std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    // An unwritable target gets the dedicated message about a locked file or missing write
    // permission, not the general error.
    EXPECT_EQ(dialogs.last().text,
              "Fajl je zaključan ili nemaš dozvolu za upis.\n\nZatvori Excel fajl ako je otvoren i pokušaj ponovo.");
}

// ---------------------------------------------------------------- screenshot

TEST_F(PlannerTabTest, RendersWithSomeOrders) {
    Setup s = product_with_material("FG1", "M1", 2.0, 50.0);
    const std::string p1 = seed.production_plant("P1", "Pogon 1");
    // a is locked, has a plant and is 55% reserved; b is in progress with 5 finished and fully
    // reserved; c was completed on 02-27, before its due date of 03-01.
    std::string a = add_order("FG1", 100, "Planned", s.product_version, "2025-05-10");
    std::string b = add_order("FG1", 20, "In Progress", s.product_version, "2999-01-01");
    std::string c = add_order("FG1", 40, "Completed", s.product_version, "2025-03-01", 40);
    exec("UPDATE work_orders SET is_locked = 1, plant_id = ?, qty_reserved_pct = 55 WHERE id = ?", {p1, a});
    exec("UPDATE work_orders SET qty_finished = 5, qty_reserved_pct = 100 WHERE id = ?", {b});
    exec("UPDATE work_orders SET actual_end_date = '2025-02-27' WHERE id = ?", {c});
    open_tab();
    {
        // The dialogs object exists only for this click, to take the MRP result box. Only a
        // counts, so 200 are needed against 50 on hand: a deficit of 150.
        ScriptedDialogs dialogs;
        tab->mrp_button()->click();
    }
    tab->resize(1400, 800);
    tab->show();
    select(b);
    QImage image = tab->grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), tab->width() * static_cast<int>(image.devicePixelRatio()));
    std::set<QRgb> colours;
    // Sampling every fourth pixel for more than ten colours checks that the grab shows a drawn
    // table rather than a blank widget.
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 10u);
    // Coloured texts really show in their colours (the common table style must not paint them black).
    auto has_pixel = [&](QTableView* table, int row, int col, auto&& wanted) {
        QRect rect = table->visualRect(table->model()->index(row, col));
        // The cell rectangle is in the viewport's coordinates; it is mapped into the tab's, which
        // is what the grabbed image uses.
        rect.moveTopLeft(table->viewport()->mapTo(tab.get(), rect.topLeft()));
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (wanted(QColor(image.pixel(x, y)))) return true;
        return false;
    };
    auto reddish = [](const QColor& c) { return c.red() > 180 && c.green() < 90 && c.blue() < 90; };
    auto greenish = [](const QColor& c) { return c.green() > 90 && c.red() < 60 && c.blue() < 60; };
    // The deficit is drawn red and c's "Na vreme" green, while the due date next to it has no
    // green, so colour appears only where the model sets it.
    EXPECT_TRUE(has_pixel(tab->mrp_view(), 0, 6, reddish));                   // deficit 150.00
    EXPECT_TRUE(has_pixel(tab->plan_view(), row_of(c), Board::COL_DUE_STATUS, greenish));  // "Na vreme"
    EXPECT_FALSE(has_pixel(tab->plan_view(), row_of(c), Board::COL_DUE_DATE, greenish));

    const auto png = torva::testing::test_dir() / "planner_tab.png";
    ASSERT_TRUE(image.save(QString::fromStdString(png.string()), "PNG"));
    EXPECT_GT(std::filesystem::file_size(png), 1000u);
    // Setting TORVA_SCREENSHOT_DIR keeps an extra copy of the image outside the test folder.
    if (const char* keep = std::getenv("TORVA_SCREENSHOT_DIR"))
        image.save(QString::fromStdString((std::filesystem::path(keep) / "planner_tab.png").string()), "PNG");
}

}  // namespace
