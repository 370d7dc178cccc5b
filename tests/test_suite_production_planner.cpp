// The second shell's production planner view on a seeded second database: the board by
// status, MRP-lite, the capacity load, reservation, release and finish (also against a second
// connection that moved an order on), the simulation, permissions, failing statements, and
// the look of the view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextEdit>

#include <algorithm>
#include <memory>

#include "cell_pixels.h"
#include "log_probe.h"
#include "scripted_dialogs.h"
#include "suite/ui/main_window.h"
#include "suite/ui/mrp.h"
#include "suite/ui/production_planner.h"
#include "screenshots.h"
#include "suite_planning_fixture.h"
#include "suite_plant_seed.h"
#include "suite_ui_support.h"
#include "suite_write_lock_holder.h"
#include "view_probe.h"

using namespace torva;
using namespace torva::suite;
namespace tt = torva::testing;
using tt::ScriptedDialogs;

namespace {

// Indexes of the four status tables, passed to plan_table and plan_model, in the order Planned,
// Released, In Progress, Completed. There is no index for Cancelled because the board has no table
// for it: the first test checks that WO-X1 shows up in none of the four.
constexpr int PLANNED = 0, RELEASED = 1, IN_PROGRESS = 2, COMPLETED = 3;

// Collects every entry's display text in the combo's own order, so a test can compare the whole
// list, leading "Svi WO" or "Bez promene" entry included, in one expectation.
QStringList combo_texts(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

QDate qdate(int y, int m, int d) { return QDate(y, m, d); }

// Fixture for all the single-product tests. FG1 takes 2 steel and 1 paint per unit; there are 100
// steel and 5 paint, so paint is the short material almost everywhere. Eight orders cover every
// status, plus a planner account. seed, svc, engine, scalar, rows, count, reserved_stock,
// current_stock and written_state come from SuitePlanningFixture. A test builds its view with
// view_as only after any extra seeding, because the widget loads the board when it is constructed.
class SuitePlanner : public tt::SuitePlanningFixture {
protected:
    // Ids returned by the seed. Tests pass them as SQL parameters and to reserved_stock or
    // current_stock, so they must keep the values SetUp gave them.
    std::string steel, paint, wc1, wc2;

    // The fifth material argument shows up as the MRP "Lead Time" column ("3 dana" for M1, "0
    // dana" for M2). The work-center figures show up as daily capacity in hours (8.00 and 10.00 in
    // the capacity table).
    void SetUp() override {
        steel = seed.material("M1", "Steel", "Material", 1.5, 3);
        paint = seed.material("M2", "Paint", "Material", 2.0, 0);
        seed.material("FG1", "Chair", "FG");
        wc1 = seed.work_center("WC1", 8.0, "Saw");
        wc2 = seed.work_center("WC2", 10.0, "Press");
        const std::string v1 = seed.version("FG1");
        seed.line(v1, "FG1", steel, 2.0);
        seed.line(v1, "FG1", paint, 1.0);
        // Paint stock of 5 already falls short of a single WO-P1 (10 units × 1 paint). That makes
        // the partial-reservation messages, the 50.0 % and the MRP deficit of 26 follow from these
        // two lines.
        seed.stock(steel, 100);
        seed.stock(paint, 5);
        seed.layer(steel, "M1", 100, 1.5);
        seed.layer(paint, "M2", 5, 2.0);
        // WO-P2 and WO-P3 share 2025-03-05 so that the tie is broken by priority text. WO-N1 has
        // no due date to test the empty cell. The reserved percentages 95, 60 and 45 fall into the
        // green, orange and red bands. The Cancelled and Completed orders must stay out of the
        // MRP, the simulation and the capacity figures.
        order("WO-P1", "Planned", 10, "2025-03-10", "High", 95.0);
        order("WO-P2", "Planned", 5, "2025-03-05", "Low", 60.0);
        order("WO-P3", "Planned", 1, "2025-03-05", "High", 45.0);
        order("WO-N1", "Planned", 2, std::nullopt, "Medium", 10.0);
        order("WO-R1", "Released", 3, "2025-03-07");
        order("WO-I1", "In Progress", 10, "2025-03-08");
        order("WO-C1", "Completed", 4, "2025-03-01");
        order("WO-X1", "Cancelled", 7, "2025-03-02");
        // The planner role is allowed to compute and write. A viewer account is added only in the
        // permission test.
        tt::add_account("pia", UserRole::PLANNER);
    }

    // Every order made here is for FG1. The reserved percentage is written straight into the
    // work_orders row and no wo_reservations rows are created. That is why the board can show 45.0
    // % for WO-P3 while its release still asks as for an order with nothing reserved.
    void order(const std::string& number, const std::string& status, long long qty, std::optional<std::string> due,
               const std::string& priority = "Medium", double reserved_pct = 0.0) {
        const std::string id = seed.order({.order_number = number, .product_code = "FG1", .quantity = qty,
                                           .status = status, .priority = priority, .due_date = due});
        // Runs after the insert on the fixture's own connection, so the percentage is already in
        // place before any view_as builds a widget.
        seed.connection().execute("UPDATE work_orders SET qty_reserved_pct = ? WHERE id = ?", {reserved_pct, id});
    }
    // A write of another program copy on the same file.
    void other_copy(const std::string& sql, const sqlite::Params& params = {}) {
        // A fresh connection from the service for every call. The view's loaded board and
        // selection therefore stay as they were, as if a second program had written to the file.
        auto c = svc.get_connection();
        c.execute(sql, params);
    }
    // Reads the status from the database, not from the board, so it also sees writes the view has
    // not reloaded.
    std::string status_of(const std::string& number) {
        return scalar("SELECT status FROM work_orders WHERE order_number = ?", {number}).as_text();
    }

    // Builds a new widget that acts for the named account. Checks on the models can follow
    // immediately, since the constructor has already loaded them.
    std::unique_ptr<ProductionPlannerWidget> view_as(const std::string& username) {
        return std::make_unique<ProductionPlannerWidget>(tt::user_of(username));
    }
    // Linear search through the board rows by order number. Returns -1 when the number is absent,
    // which select turns into a fatal assertion.
    static int row_of(const PlanBoardModel& m, const std::string& number) {
        for (int r = 0; r < m.size(); ++r)
            if (m.row_at(r).order_number == number) return r;
        return -1;
    }
    // Selects the rows of the orders in the status table, in the order given.
    static void select(ProductionPlannerWidget& v, int status, std::initializer_list<const char*> numbers) {
        QTableView* table = v.plan_table(status);
        table->clearSelection();
        for (const char* n : numbers) {
            const int r = row_of(v.plan_model(status), n);
            ASSERT_GE(r, 0) << n;
            table->selectionModel()->select(v.plan_model(status).index(r, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // Matches by prefix, so "WO-P1" finds the simulation entry "WO-P1 - FG1 (10 pcs)" and "WC1"
    // finds "WC1 - Saw". A missing entry fails the helper before the index is changed.
    static void choose(QComboBox* combo, const QString& text) {
        const int i = combo->findText(text, Qt::MatchStartsWith);
        ASSERT_GE(i, 0) << text.toStdString();
        combo->setCurrentIndex(i);
    }

    // Records each message box and input the view raises, and answers questions from queued no(),
    // yes() and number() replies. A question left without a queued reply declines: the first
    // finish press below counts as cancelled, and the plant release leaves the order Planned.
    ScriptedDialogs dialogs;
};

}  // namespace

// ---------------------------------------------------------------- board and lists

TEST_F(SuitePlanner, TheBoardShowsEachStatusInDueDateAndPriorityOrderWithColours) {
    // No box may appear while the view loads; the error test shows a failing load does raise one.
    auto v = view_as("pia");
    EXPECT_EQ(dialogs.count(), 0) << dialogs.describe();
    QStringList tabs;
    for (int i = 0; i < v->tabs()->count(); ++i) tabs << v->tabs()->tabText(i);
    EXPECT_EQ(tabs, QStringList({"📋 Plan Tablo", "🔧 MRP-lite", "⚙️ Kapaciteti", "🎯 Simulacija"}));
    EXPECT_EQ(v->reserve_button()->text(), "🔒 Rezerviši materijal");
    EXPECT_EQ(v->release_button()->toolTip(), "Korak 4: Release WO (pita ako neki materijal nije potpuno rezervisan)");
    EXPECT_EQ(v->finish_button()->text(), "✅ Završi WO (Backflush)");
    const PlanBoardModel& planned = v->plan_model(PLANNED);
    EXPECT_EQ(tt::header_texts(planned),
              QStringList({"WO #", "Proizvod", "Qty", "Due Date", "Prioritet", "% Rezervisano", "% Potrošeno"}));
    // No due date first; on one day "High" before "Low" (priorities as text).
    EXPECT_EQ(tt::column_texts(planned, 0), QStringList({"WO-N1", "WO-P3", "WO-P2", "WO-P1"}));
    // Row 3 is WO-P1 because its due date, 2025-03-10, is the latest among the planned orders.
    // Percentages are shown with one decimal and a percent sign.
    EXPECT_EQ(tt::row_texts(planned, 3), QStringList({"WO-P1", "FG1", "10", "2025-03-10", "High", "95.0%", "0.0%"}));
    // WO-N1 heads the list and shows its missing due date as an empty cell, not as a placeholder.
    EXPECT_EQ(tt::cell(planned, 0, 3), "");
    // The thresholds follow from the seeded figures: 95 is green, 60 orange and 45 red. The
    // consumed column (6) never gets a colour.
    EXPECT_EQ(tt::cell_color(planned, 3, 5), planner_green());   // 95
    EXPECT_EQ(tt::cell_color(planned, 2, 5), planner_orange());  // 60
    EXPECT_EQ(tt::cell_color(planned, 1, 5), planner_red());     // 45
    EXPECT_FALSE(tt::cell_color(planned, 3, 6).has_value());
    EXPECT_EQ(tt::column_texts(v->plan_model(RELEASED), 0), QStringList({"WO-R1"}));
    EXPECT_EQ(tt::column_texts(v->plan_model(IN_PROGRESS), 0), QStringList({"WO-I1"}));
    EXPECT_EQ(tt::column_texts(v->plan_model(COMPLETED), 0), QStringList({"WO-C1"}));  // the cancelled order nowhere
    EXPECT_EQ(v->plan_table(RELEASED)->toolTip(), "Work Order-i u statusu 'Released'. Selektuj za akcije.");
    // Extended selection is what lets select() pick several planned orders for one reserve or
    // release press.
    EXPECT_EQ(v->plan_table(PLANNED)->selectionMode(), QAbstractItemView::ExtendedSelection);

    // The completed and the cancelled order take no material: neither is offered.
    EXPECT_EQ(combo_texts(v->mrp_wo_filter()),
              QStringList({"Svi WO", "WO-I1", "WO-N1", "WO-P1", "WO-P2", "WO-P3", "WO-R1"}));
    // Each filter entry carries the order id ("wo-" followed by the number) as its item data, next
    // to the number shown.
    EXPECT_EQ(v->mrp_wo_filter()->itemData(1).toString(), "wo-WO-I1");
    // The work-center chooser leads with a no-change entry, then "code - name" for each center.
    EXPECT_EQ(combo_texts(v->sim_work_center()), QStringList({"Bez promene", "WC1 - Saw", "WC2 - Press"}));
    // Only orders that take material are offered. Each entry reads "number - product (quantity
    // pcs)", sorted by number.
    EXPECT_EQ(combo_texts(v->sim_wo_combo()),
              QStringList({"WO-I1 - FG1 (10 pcs)", "WO-N1 - FG1 (2 pcs)", "WO-P1 - FG1 (10 pcs)", "WO-P2 - FG1 (5 pcs)",
                           "WO-P3 - FG1 (1 pcs)", "WO-R1 - FG1 (3 pcs)"}));
    // The simulation date is left at the QDateEdit default until a test sets it.
    EXPECT_EQ(v->sim_due_date()->date(), QDate(2000, 1, 1));
    EXPECT_EQ(v->sim_quantity()->minimum(), 1);
    EXPECT_EQ(v->sim_quantity()->maximum(), 10000);
    // The capacity range opens as a 30-day window from the "from" date.
    EXPECT_EQ(v->capacity_to()->date(), v->capacity_from()->date().addDays(30));

    // A refresh shows what another copy changed.
    other_copy("UPDATE work_orders SET status = 'Released' WHERE order_number = 'WO-P2'");
    v->refresh_button()->click();
    EXPECT_EQ(tt::column_texts(v->plan_model(RELEASED), 0), QStringList({"WO-P2", "WO-R1"}));
}

// ---------------------------------------------------------------- MRP-lite

TEST_F(SuitePlanner, MrpLiteCountsEveryOrderThatTakesMaterialOrTheFilteredOrderAlone) {
    auto v = view_as("pia");
    // With the filter on "Svi WO", one press computes over every order that takes material.
    v->mrp_button()->click();
    EXPECT_EQ(dialogs.count(), 0) << dialogs.describe();
    const PlannerMrpModel& m = v->mrp_model();
    EXPECT_EQ(tt::header_texts(m), QStringList({"Materijal", "Šifra", "Potreba", "Na zalihi", "Rezervisano", "Raspoloživo",
                                       "Deficit", "Predlog datuma nabavke", "Lead Time"}));
    // 10 + 5 + 1 + 2 + 3 + 10 units; the completed and the cancelled order (due 2025-03-02) are
    // left out, so the earliest due date is 2025-03-05.
    ASSERT_EQ(m.rowCount(), 2);
    // Paint: 31 units × 1 = 31.00 needed, 5 in stock, 0 reserved, 5 available, deficit 26, red.
    // Steel: 31 × 2 = 62 needed against 100, so no deficit, a green cell, and "-" instead of a
    // purchase date.
    EXPECT_EQ(tt::row_texts(m, 0),
              QStringList({"Paint", "M2", "31.00", "5.00", "0.00", "5.00", "26.00", "2025-03-05", "0 dana"}));
    EXPECT_EQ(tt::row_texts(m, 1), QStringList({"Steel", "M1", "62.00", "100.00", "0.00", "100.00", "0.00", "-", "3 dana"}));
    EXPECT_EQ(tt::cell_color(m, 0, 6), planner_red());
    EXPECT_EQ(tt::cell_color(m, 1, 6), planner_green());

    // An order chosen in the filter, or typed by its number, is computed alone; "Svi WO" typed,
    // or nothing, stands for all.
    choose(v->mrp_wo_filter(), "WO-P1");
    v->mrp_button()->click();
    ASSERT_EQ(m.rowCount(), 2);
    // WO-P1 alone: 10 units give 10 paint and 20 steel.
    EXPECT_EQ(tt::cell(m, 0, 2), "10.00");
    EXPECT_EQ(tt::cell(m, 1, 2), "20.00");
    const struct {
        const char* typed;
        const char* paint;  // Paint's requirement
    } computed[] = {{"WO-P2", "5.00"}, {" WO-P3 ", "1.00"}, {"Svi WO", "31.00"}, {"", "31.00"}};
    for (const auto& c : computed) {
        SCOPED_TRACE(c.typed);
        v->mrp_wo_filter()->setEditText(c.typed);
        v->mrp_button()->click();
        ASSERT_EQ(m.rowCount(), 2);
        // Finds the Paint row wherever it lands, since these typed cases only check the
        // requirement column.
        EXPECT_EQ(tt::cell(m, tt::cell(m, 0, 0) == "Paint" ? 0 : 1, 2), c.paint);
    }
    EXPECT_EQ(dialogs.count(), 0) << dialogs.describe();

    // A number that no order has, or of an order that takes no material (typed, or chosen and
    // then completed by another copy): a warning and no figures, from both buttons.
    const struct {
        const char* typed;  // nullptr: "WO-P1" chosen, completed meanwhile
        const char* text;
    } refused[] = {
        {"WO-P", "WO WO-P nije pronađen: MRP-lite nije izračunat."},
        {"WO-X1", "WO WO-X1 je u statusu Cancelled i ne troši materijal: MRP-lite nije izračunat."},
        {"WO-C1", "WO WO-C1 je u statusu Completed i ne troši materijal: MRP-lite nije izračunat."},
        {nullptr, "WO WO-P1 je u statusu Completed i ne troši materijal: MRP-lite nije izračunat."},
    };
    // Both buttons go through the same lookup and status check, so every refusal case is run once
    // for each.
    for (QPushButton* button : {v->mrp_button(), v->requirements_button()})
        for (const auto& c : refused) {
            SCOPED_TRACE(c.text);
            // Resets to all orders and computes first, so the model holds two rows. The later
            // check for zero rows then proves that a refusal clears earlier figures rather than
            // leaving them.
            v->mrp_wo_filter()->setCurrentIndex(0);
            v->mrp_button()->click();
            ASSERT_EQ(m.rowCount(), 2);
            dialogs.clear_shown();
            if (c.typed) {
                v->mrp_wo_filter()->setEditText(c.typed);
            } else {
                choose(v->mrp_wo_filter(), "WO-P1");
                // The chosen entry still names WO-P1, but another copy completes it after it was
                // chosen. The press must therefore re-read the order's status instead of trusting
                // the combo.
                other_copy("UPDATE work_orders SET status = 'Completed' WHERE order_number = 'WO-P1'");
            }
            button->click();
            EXPECT_EQ(m.rowCount(), 0);
            ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
            EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
            EXPECT_EQ(dialogs.last().title, "Greška");
            EXPECT_EQ(dialogs.last().text, c.text);
            // Puts WO-P1 back to Planned after every case, including those that never changed it,
            // so the next case and the second button's loop start from the same orders.
            other_copy("UPDATE work_orders SET status = 'Planned' WHERE order_number = 'WO-P1'");
        }
    dialogs.clear_shown();

    // The step button computes the same and says so; the tab stays.
    v->tabs()->setCurrentIndex(0);
    choose(v->mrp_wo_filter(), "WO-P1");
    v->requirements_button()->click();
    EXPECT_EQ(tt::cell(m, 0, 2), "10.00");
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs.last().title, "Izračunato");
    EXPECT_EQ(dialogs.last().text, "Potrebe za materijalom su izračunate.\nPregledaj rezultate u MRP-lite tabu.");
    EXPECT_EQ(v->tabs()->currentIndex(), 0);
}

// ---------------------------------------------------------------- capacity

TEST_F(SuitePlanner, CapacityLeavesCancelledOrdersOutAndDrawsTheThresholds) {
    // Puts the whole order on a single day (start equals end) at the given center and quantity.
    // Here one unit of FG1 counts as 8 planned hours: 1 unit shows 8.00 and 10 units show 80.00.
    auto span = [&](const char* number, const char* day, const std::string& center, long long qty) {
        other_copy("UPDATE work_orders SET start_date = ?, end_date = ?, work_center_id = ?, quantity = ? "
                   "WHERE order_number = ?",
                   {day, day, center, qty, number});
    };
    span("WO-P2", "2025-03-01", wc1, 1);  // 8 h of 8 = 100.0
    span("WO-X1", "2025-03-01", wc1, 50);  // cancelled: takes no capacity
    span("WO-P3", "2025-03-02", wc2, 1);  // 8 h of 10 = 80.0
    span("WO-C1", "2025-03-02", wc1, 4);  // completed: not counted
    span("WO-I1", "2025-03-03", wc1, 10);
    auto v = view_as("pia");
    v->capacity_from()->setDate(qdate(2025, 3, 1));
    v->capacity_to()->setDate(qdate(2025, 3, 3));
    v->capacity_button()->click();
    const PlannerCapacityModel& m = v->capacity_model();
    EXPECT_EQ(tt::header_texts(m), QStringList({"Radno mesto", "Datum", "Plan sati", "Kapacitet", "Opterećenje %", "Status"}));
    // One row for every center and day in the range, including days with no load: 2 centers × 3
    // days = 6 rows, Saw (WC1) first.
    ASSERT_EQ(m.rowCount(), 6);
    // 8 of 8 hours is exactly 100.0 %, which already counts as high ("Visoko") and is drawn
    // orange.
    EXPECT_EQ(tt::row_texts(m, 0), QStringList({"Saw", "2025-03-01", "8.00", "8.00", "100.0%", "Visoko"}));
    // WO-C1's 4 units on this day are not counted because it is completed, so Saw shows 0 hours
    // here.
    EXPECT_EQ(tt::row_texts(m, 1), QStringList({"Saw", "2025-03-02", "0.00", "8.00", "0.0%", "Normalno"}));
    // WO-I1: 10 units × 8 h = 80 hours against 8, which is 1,000.0 %, shown with a thousands
    // separator and drawn red.
    EXPECT_EQ(tt::row_texts(m, 2), QStringList({"Saw", "2025-03-03", "80.00", "8.00", "1,000.0%", "Preopterećenje"}));
    // Row 4 is Press on 2025-03-02: 8 of 10 hours is 80.0 %, which stays normal and green.
    EXPECT_EQ(tt::row_texts(m, 4), QStringList({"Press", "2025-03-02", "8.00", "10.00", "80.0%", "Normalno"}));
    EXPECT_EQ(tt::cell_color(m, 0, 4), planner_orange());
    EXPECT_EQ(tt::cell_color(m, 2, 4), planner_red());
    EXPECT_EQ(tt::cell_color(m, 4, 4), planner_green());
    EXPECT_FALSE(tt::cell_color(m, 2, 5).has_value());

    // A "from" date after the "to" date gives an empty table without a warning.
    v->capacity_from()->setDate(qdate(2025, 3, 4));
    v->capacity_button()->click();
    EXPECT_EQ(m.rowCount(), 0);
    EXPECT_EQ(dialogs.count(), 0) << dialogs.describe();
}

// ---------------------------------------------------------------- reservation

TEST_F(SuitePlanner, ReservationTakesTheSummedLinesUpToTheFreeStockAndSaysWhyAnOrderWasRefused) {
    // A second product lists steel twice, 2 and 3 per unit.
    const std::string v2 = seed.version("FG2");
    // The two steel lines of one version are summed to 5 per unit and reserved as a single row, as
    // the row check further down shows.
    seed.line(v2, "FG2", steel, 2.0);
    seed.line(v2, "FG2", steel, 3.0);
    seed.order({.order_number = "WO-D1", .product_code = "FG2", .quantity = 1, .due_date = "2025-03-20"});
    auto v = view_as("pia");

    // WO-P1 needs 20 steel and 10 paint, but only 5 paint are there: the paint, half short,
    // sets its figure (not 25 of 30 summed), and the box names what is short.
    select(*v, PLANNED, {"WO-P1", "WO-D1"});
    v->reserve_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().title, "Upozorenje");
    EXPECT_EQ(dialogs.last().text, "Rezervisano za 1 work order(s).\n\nDelimično rezervisano za 1 work order(s), nema "
                                   "dovoljno slobodne zalihe:\nWO WO-P1 (50.0%): nedostaje M2 5.00 pcs");
    // 20 steel for WO-P1 (10 × 2) plus 5 for WO-D1 (1 × 5). All 5 paint go to WO-P1.
    EXPECT_DOUBLE_EQ(reserved_stock(steel), 20.0 + 5.0);
    EXPECT_DOUBLE_EQ(reserved_stock(paint), 5.0);
    EXPECT_EQ(rows("SELECT qty_reserved FROM wo_reservations WHERE wo_id = 'wo-WO-D1'"),
              (FieldMaps{FieldMap{{"qty_reserved", 5.0}}}));
    const PlanBoardModel& planned = v->plan_model(PLANNED);
    // The percentage is both written to work_orders and shown on the board. An order with every
    // material in full reads 100.0 %.
    EXPECT_EQ(tt::cell(planned, row_of(planned, "WO-D1"), 5), "100.0%");
    EXPECT_EQ(tt::cell(planned, row_of(planned, "WO-P1"), 5), "50.0%");
    EXPECT_EQ(tt::cell_color(planned, row_of(planned, "WO-P1"), 5), planner_orange());
    EXPECT_EQ(scalar("SELECT qty_reserved_pct FROM work_orders WHERE order_number = 'WO-D1'").as_double(), 100.0);

    // The partly reserved order is asked about at its release.
    dialogs.clear_shown();
    select(*v, PLANNED, {"WO-P1"});
    // Queues a "no" so the question is recorded but WO-P1 stays Planned.
    dialogs.no();
    v->release_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().text, "WO WO-P1 ima samo 50.0% rezervisano.\nDa li želite da ga pustite u proizvodnju?");

    // WO-P2 finds the paint taken and gets steel only: nothing of its paint, 0.0 %, and the box
    // says so instead of counting it as reserved. An order another copy released meanwhile is
    // refused, and the box says why.
    dialogs.clear_shown();
    select(*v, PLANNED, {"WO-P2", "WO-P3"});
    // Released after the selection but before the press, so the view's board still lists WO-P3 as
    // planned when the button is clicked.
    other_copy("UPDATE work_orders SET status = 'Released' WHERE order_number = 'WO-P3'");
    v->reserve_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.at(0).text, "Delimično rezervisano za 1 work order(s), nema dovoljno slobodne zalihe:\n"
                                  "WO WO-P2 (0.0%): nedostaje M2 5.00 pcs");
    EXPECT_EQ(dialogs.count(DialogKind::Success), 0);
    EXPECT_EQ(dialogs.at(1).kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.at(1).title, "Greška");
    EXPECT_EQ(dialogs.at(1).text, "Rezervacija nije izvršena:\nWO WO-P3 nije više u statusu Planned.");
    // WO-P2 adds 10 steel (5 × 2), bringing it to 35. Its paint gets nothing because WO-P1 holds
    // all 5, hence 0.0 % and red.
    EXPECT_DOUBLE_EQ(reserved_stock(steel), 25.0 + 10.0);
    EXPECT_DOUBLE_EQ(reserved_stock(paint), 5.0);
    EXPECT_EQ(tt::cell(planned, row_of(planned, "WO-P2"), 5), "0.0%");
    EXPECT_EQ(tt::cell_color(planned, row_of(planned, "WO-P2"), 5), planner_red());
    // The refused WO-P3 keeps the 45.0 it was seeded with; nothing was rewritten for it.
    EXPECT_EQ(scalar("SELECT qty_reserved_pct FROM work_orders WHERE order_number = 'WO-P3'").as_double(), 45.0);
}

// Orders that got nothing: each under its own reason, those with a need naming what they are
// short of (code, quantity, unit), whether the material's stock is all reserved or it has no
// stock row at all; none of them counted as reserved, each at 0.0 % on the board.
TEST_F(SuitePlanner, AnOrderForWhichNothingWasReservedIsNamedNotCountedAndShowsNothingReserved) {
    // A product without BOM lines; one whose only material has nothing free; one whose only
    // material has no stock row, in a large amount of another unit.
    auto glue = seed.material("M3", "Glue");
    // Judging by this test's own comment, the third argument leaves none of the 4 units free, so
    // WO-G1 gets nothing.
    seed.stock(glue, 4, 4);
    const std::string v3 = seed.version("FG3");
    seed.line(v3, "FG3", glue, 1.0);
    auto box = seed.material("M-KARTON-5SL-1200X800", "Box", "Material", 0.4, 2, "kg");
    const std::string v7 = seed.version("FG7");
    // Per unit 1250.125 kg. WO-005's 10 units below ask 12,501.25 kg, shown with a thousands
    // separator and the material's own unit.
    seed.line(v7, "FG7", box, 1250.125);
    order("WO-E1", "Planned", 1, "2025-03-21", "Medium", 100.0);
    // WO-E1's product has no BOM version, so it lands in the "BOM needs no material" group. It is
    // seeded at 100.0 % to show that the press resets it to 0.0 %.
    other_copy("UPDATE work_orders SET product_code = 'NOBOM' WHERE order_number = 'WO-E1'");
    order("WO-G1", "Planned", 2, "2025-03-22");
    other_copy("UPDATE work_orders SET product_code = 'FG3' WHERE order_number = 'WO-G1'");
    order("WO-005", "Planned", 10, "2025-03-23", "High", 100.0);
    other_copy("UPDATE work_orders SET product_code = 'FG7' WHERE order_number = 'WO-005'");
    auto v = view_as("pia");

    const QString all_short = "Ništa nije rezervisano za 2 work order(s), nema slobodne zalihe:\n"
                              "WO WO-G1: nedostaje M3 2.00 pcs\n"
                              "WO WO-005: nedostaje M-KARTON-5SL-1200X800 12,501.25 kg";
    const QString no_need = "Ništa nije rezervisano za 1 work order(s), BOM ne traži nijedan materijal:\nWO-E1";
    struct Case {
        std::initializer_list<const char*> orders;
        QString text;
    };
    // One order short; all three kinds at once, with the short group first, a blank line, then the
    // no-need group; and the no-need order alone.
    const Case cases[] = {
        {{"WO-005"}, "Ništa nije rezervisano za 1 work order(s), nema slobodne zalihe:\n"
                     "WO WO-005: nedostaje M-KARTON-5SL-1200X800 12,501.25 kg"},
        {{"WO-E1", "WO-G1", "WO-005"}, all_short + "\n\n" + no_need},
        {{"WO-E1"}, no_need},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        dialogs.clear_shown();
        select(*v, PLANNED, c.orders);
        v->reserve_button()->click();
        ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().title, "Greška");
        EXPECT_EQ(dialogs.last().text, c.text);
        // Neither reservations nor stock moves are written in any case, and no inventory row is
        // created for the box material.
        EXPECT_EQ(count("wo_reservations"), 0);
        EXPECT_EQ(count("inventory_moves"), 0);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM inventory WHERE material_id = ?", {box}).as_int(), 0);
        const PlanBoardModel& planned = v->plan_model(PLANNED);
        // Every selected order ends at 0.0 %, including WO-E1, which started at 100.0.
        for (const char* n : c.orders) EXPECT_EQ(tt::cell(planned, row_of(planned, n), 5), "0.0%") << n;
    }

    // At its longest (many orders of each kind, each short of many materials with long codes and
    // large amounts) the box still fits the screen.
    const std::string v8 = seed.version("FG8");
    for (int i = 1; i <= 7; ++i)
        seed.line(v8, "FG8", seed.material("M-KARTON-5SL-1200X800-" + std::to_string(i), "Box", "Material", 0.4, 2, "kg"),
                  98765.4321);
    std::vector<std::string> many;
    for (int i = 10; i < 22; ++i) {
        for (const char* product : {"FG8", "NOBOM"}) {
            const std::string number = std::string("WO-") + product + "-" + std::to_string(i);
            order(number, "Planned", 1000, "2025-04-01");
            other_copy("UPDATE work_orders SET product_code = ? WHERE order_number = ?", {product, number});
            many.push_back(number);
        }
    }
    // The new orders came after the view was built, so the board has to be reloaded before they
    // can be selected.
    v->refresh_data();
    dialogs.clear_shown();
    QTableView* table = v->plan_table(PLANNED);
    table->clearSelection();
    for (const std::string& n : many)
        table->selectionModel()->select(v->plan_model(PLANNED).index(row_of(v->plan_model(PLANNED), n), 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    v->reserve_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    const QStringList lines = dialogs.last().text.split('\n');
    // With codes this long the order's line names two materials and counts the remaining five.
    // With the short S codes in the next test it names five.
    EXPECT_EQ(lines.at(1), "WO WO-FG8-10: nedostaje M-KARTON-5SL-1200X800-1 98,765,432.10 kg, "
                           "M-KARTON-5SL-1200X800-2 98,765,432.10 kg, još 5");
    // The last line lists the no-need orders: ten by number, then a count of the remaining two of
    // the twelve.
    EXPECT_EQ(lines.last(), "WO-NOBOM-10, WO-NOBOM-11, WO-NOBOM-12, WO-NOBOM-13, WO-NOBOM-14, WO-NOBOM-15, "
                            "WO-NOBOM-16, WO-NOBOM-17, WO-NOBOM-18, WO-NOBOM-19, … i još 2 WO");
    // Builds the same box the view would show and measures it, so the size limit is checked on the
    // real widget, not only on the text.
    auto shown = ui_detail::make_message_box(dialogs.last().kind, nullptr, dialogs.last().title, dialogs.last().text);
    shown->show();
    EXPECT_LE(shown->height(), 900);
    EXPECT_LE(shown->width(), 1400);
    tt::screenshot_box(dialogs.last(), "suite_planner_nothing_reserved");
}

// An order whose BOM holds only lines of quantity 0 needs nothing: the reservation names it,
// the board shows 0.0 % in red, and the release asks about it as about an order without BOM
// lines. A line of quantity 0 beside others does not hold a release back.
TEST_F(SuitePlanner, AnOrderWhoseBomNeedsNothingIsNotReservedAndItsReleaseAsks) {
    auto glue = seed.material("M3", "Glue");
    seed.stock(glue, 50);
    const std::string v4 = seed.version("FG4");
    // Every line of FG4 has quantity 0, so WO-Z1 needs nothing at all.
    seed.line(v4, "FG4", glue, 0.0);
    seed.line(v4, "FG4", steel, 0.0);
    order("WO-Z1", "Planned", 3, "2025-03-23");
    other_copy("UPDATE work_orders SET product_code = 'FG4' WHERE order_number = 'WO-Z1'");
    const std::string v5 = seed.version("FG5");
    seed.line(v5, "FG5", glue, 0.0);
    // FG5 mixes a zero glue line with 1 steel per unit. WO-Z2 reserves 2 steel, reaches 100.0 %,
    // and creates no glue row.
    seed.line(v5, "FG5", steel, 1.0);
    order("WO-Z2", "Planned", 2, "2025-03-24");
    other_copy("UPDATE work_orders SET product_code = 'FG5' WHERE order_number = 'WO-Z2'");
    auto v = view_as("pia");

    select(*v, PLANNED, {"WO-Z1", "WO-Z2"});
    v->reserve_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).text, "Rezervisano za 1 work order(s).");
    EXPECT_EQ(dialogs.at(1).kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.at(1).text,
              "Ništa nije rezervisano za 1 work order(s), BOM ne traži nijedan materijal:\nWO-Z1");
    const PlanBoardModel& planned = v->plan_model(PLANNED);
    EXPECT_EQ(tt::cell(planned, row_of(planned, "WO-Z1"), 5), "0.0%");
    EXPECT_EQ(tt::cell_color(planned, row_of(planned, "WO-Z1"), 5), planner_red());
    EXPECT_EQ(tt::cell(planned, row_of(planned, "WO-Z2"), 5), "100.0%");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM wo_reservations WHERE material_id = ?", {glue}).as_int(), 0);

    dialogs.clear_shown();
    select(*v, PLANNED, {"WO-Z1", "WO-Z2"});
    // One "no" for WO-Z1's question. WO-Z2 is released without being asked, so only two boxes
    // appear: the question and the success box.
    dialogs.no();
    v->release_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).kind, DialogKind::Confirm);
    EXPECT_EQ(dialogs.at(0).text, "WO WO-Z1 ima samo 0.0% rezervisano.\nDa li želite da ga pustite u proizvodnju?");
    EXPECT_EQ(dialogs.at(1).text, "Pušteno u proizvodnju: 1 WO(s).");
    EXPECT_EQ(status_of("WO-Z1"), "Planned");
    EXPECT_EQ(status_of("WO-Z2"), "Released");
}

// Many orders reserved in part, or one short of many materials: the box names the first ten
// orders and the first five materials of each, and says how many more there are.
TEST_F(SuitePlanner, ABoxOfManyShortOrdersNamesTheFirstOnesAndCountsTheRest) {
    // All paint is reserved elsewhere, so each of the twelve FG1 orders below gets its steel but 0
    // of its 1 paint, and reads 0.0 %.
    other_copy("UPDATE inventory SET reserved_stock = current_stock WHERE material_id = ?", {paint});
    static const char* const names[] = {"WO-M01", "WO-M02", "WO-M03", "WO-M04", "WO-M05", "WO-M06",
                                        "WO-M07", "WO-M08", "WO-M09", "WO-M10", "WO-M11", "WO-M12"};
    for (const char* n : names) order(n, "Planned", 1, "2025-04-01");
    const std::string v6 = seed.version("FG6");
    seed.line(v6, "FG6", steel, 1.0);
    // S1 to S7 have no stock row, so WO-S1 (2 units × 1.5) is short 3.00 of each. Its steel is
    // reserved, but the percentage still reads 0.0 %.
    for (int i = 1; i <= 7; ++i) seed.line(v6, "FG6", seed.material("S" + std::to_string(i)), 1.5);
    order("WO-S1", "Planned", 2, "2025-04-02");
    other_copy("UPDATE work_orders SET product_code = 'FG6' WHERE order_number = 'WO-S1'");
    auto v = view_as("pia");

    select(*v, PLANNED, {"WO-M01", "WO-M02", "WO-M03", "WO-M04", "WO-M05", "WO-M06", "WO-M07", "WO-M08", "WO-M09",
                         "WO-M10", "WO-M11", "WO-M12"});
    v->reserve_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    QStringList lines = dialogs.last().text.split('\n');
    // One header line, ten order lines, and one closing line that counts the other two orders.
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines.first(), "Delimično rezervisano za 12 work order(s), nema dovoljno slobodne zalihe:");
    EXPECT_EQ(lines.at(1), "WO WO-M01 (0.0%): nedostaje M2 1.00 pcs");
    EXPECT_EQ(lines.at(10), "WO WO-M10 (0.0%): nedostaje M2 1.00 pcs");
    EXPECT_EQ(lines.last(), "… i još 2 WO");
    {
        // Scoped so the measured box is destroyed before the screenshot helper runs.
        auto box = ui_detail::make_message_box(dialogs.last().kind, nullptr, dialogs.last().title, dialogs.last().text);
        box->show();
        EXPECT_LE(box->height(), 900);
        EXPECT_LE(box->width(), 1400);
    }
    tt::screenshot_box(dialogs.last(), "suite_planner_many_partly_reserved");

    dialogs.clear_shown();
    select(*v, PLANNED, {"WO-S1"});
    v->reserve_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().text, "Delimično rezervisano za 1 work order(s), nema dovoljno slobodne zalihe:\n"
                                   "WO WO-S1 (0.0%): nedostaje S1 3.00 pcs, S2 3.00 pcs, S3 3.00 pcs, S4 3.00 pcs, "
                                   "S5 3.00 pcs, još 2");
}

TEST_F(SuitePlanner, ReservationAndReleaseWithoutASelectionOrFoundOrderWarn) {
    auto v = view_as("pia");
    // With no row selected, each of the three buttons refuses with the same warning before doing
    // anything else.
    for (QPushButton* b : {v->reserve_button(), v->release_button(), v->finish_button()}) {
        dialogs.clear_shown();
        b->click();
        ASSERT_EQ(dialogs.count(), 1) << b->text().toStdString();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().title, "Greška");
        EXPECT_EQ(dialogs.last().text, "Selektuj najmanje jedan WO.");
    }
    // Rows of other tables do not count.
    dialogs.clear_shown();
    // A selection in the Released table does not count for the reserve button, which reads only
    // the Planned table.
    select(*v, RELEASED, {"WO-R1"});
    v->reserve_button()->click();
    EXPECT_EQ(dialogs.last().text, "Selektuj najmanje jedan WO.");

    dialogs.clear_shown();
    select(*v, PLANNED, {"WO-P3"});
    // The row is still selected, but the order is gone from the file when the button is pressed,
    // so the lookup finds nothing and writes nothing.
    other_copy("DELETE FROM work_orders WHERE order_number = 'WO-P3'");
    v->reserve_button()->click();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().text, "Nije moguće pronaći selektovane WO.");
    EXPECT_EQ(count("wo_reservations"), 0);
    EXPECT_EQ(count("inventory_moves"), 0);
}

// ---------------------------------------------------------------- release

TEST_F(SuitePlanner, ReleaseAsksWheneverAMaterialIsShortAndChangesOnlyOrdersStillPlanned) {
    // With 100 paint, WO-P1 can be reserved in full and released without a question.
    other_copy("UPDATE inventory SET current_stock = 100 WHERE material_id = ?", {paint});
    auto v = view_as("pia");
    // WO-P1 reserved in full; WO-P2 short of a quarter litre of paint (95 %, which the board
    // would show green); WO-P3 reserved nothing, whatever the board says (45.0 %).
    select(*v, PLANNED, {"WO-P1"});
    v->reserve_button()->click();
    // Gives WO-P2 all of its 10 steel but 4.75 of its 5 paint, through the engine directly, which
    // makes it 95 %.
    ASSERT_TRUE(engine.reserve("wo-WO-P2", FieldMap{{steel, 10.0}, {paint, 4.75}}).ok());
    dialogs.clear_shown();
    select(*v, PLANNED, {"WO-P1", "WO-P2", "WO-P3"});
    // Two "no" answers, one for each question, in the order the rows were selected.
    dialogs.no().no();
    v->release_button()->click();
    // The two questions come first and the success box counts only WO-P1, which had every material
    // in full.
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).kind, DialogKind::Confirm);
    EXPECT_EQ(dialogs.at(0).title, "Upozorenje");
    EXPECT_EQ(dialogs.at(0).text, "WO WO-P2 ima samo 95.0% rezervisano.\nDa li želite da ga pustite u proizvodnju?");
    EXPECT_EQ(dialogs.at(1).text, "WO WO-P3 ima samo 0.0% rezervisano.\nDa li želite da ga pustite u proizvodnju?");
    EXPECT_EQ(dialogs.at(2).kind, DialogKind::Success);
    EXPECT_EQ(dialogs.at(2).text, "Pušteno u proizvodnju: 1 WO(s).");
    EXPECT_EQ(status_of("WO-P1"), "Released");  // every material in full: no question
    EXPECT_EQ(status_of("WO-P2"), "Planned");
    EXPECT_EQ(status_of("WO-P3"), "Planned");
    // WO-R1 (due 03-07) sorts before the newly released WO-P1 (due 03-10).
    EXPECT_EQ(tt::column_texts(v->plan_model(RELEASED), 0), QStringList({"WO-R1", "WO-P1"}));

    // No to every question: nothing happens and nothing is said.
    dialogs.clear_shown();
    select(*v, PLANNED, {"WO-P3"});
    // The only question is declined, so only the question itself is recorded and no success box
    // follows.
    dialogs.no();
    v->release_button()->click();
    EXPECT_EQ(dialogs.count(), 1);
    EXPECT_EQ(status_of("WO-P3"), "Planned");

    // Another copy moved the order on after the board was loaded: it is not asked about and
    // stays as that copy left it.
    dialogs.clear_shown();
    select(*v, PLANNED, {"WO-P2", "WO-P3"});
    dialogs.yes();
    // Cancelled by another copy after the selection. WO-P2 is skipped without a question, and its
    // refusal comes after the success box for WO-P3.
    other_copy("UPDATE work_orders SET status = 'Cancelled' WHERE order_number = 'WO-P2'");
    v->release_button()->click();
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).text, "WO WO-P3 ima samo 0.0% rezervisano.\nDa li želite da ga pustite u proizvodnju?");
    EXPECT_EQ(dialogs.at(1).text, "Pušteno u proizvodnju: 1 WO(s).");
    EXPECT_EQ(dialogs.at(2).kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.at(2).title, "Greška");
    EXPECT_EQ(dialogs.at(2).text, "WO WO-P2 nije više u statusu Planned.");
    EXPECT_EQ(status_of("WO-P2"), "Cancelled");
    EXPECT_EQ(status_of("WO-P3"), "Released");
}

// ---------------------------------------------------------------- finish

TEST_F(SuitePlanner, FinishAsksForTheQuantityAndBackflushesAnOrderStillInProgress) {
    auto v = view_as("pia");
    select(*v, IN_PROGRESS, {"WO-I1"});
    // Snapshot of everything written, so a cancelled input can be shown to change nothing.
    const std::string before = written_state();
    v->finish_button()->click();  // cancelled
    ASSERT_EQ(dialogs.count(), 1);
    const DialogRequest input = dialogs.last();
    EXPECT_EQ(input.kind, DialogKind::IntInput);
    EXPECT_EQ(input.title, "Završi WO");
    EXPECT_EQ(input.text, "Količina gotovog za WO WO-I1:");
    // The input starts at the order's quantity, 10, and allows 1 to 20, twice that quantity.
    EXPECT_EQ(input.value, 10);
    EXPECT_EQ(input.minimum, 1);
    EXPECT_EQ(input.maximum, 20);
    EXPECT_EQ(input.step, 1);
    EXPECT_EQ(written_state(), before);

    // 10 paint needed, 5 there: asked first; going on consumes what is there.
    dialogs.number(10).yes();
    v->finish_button()->click();
    ASSERT_EQ(dialogs.count(), 4) << dialogs.describe();
    EXPECT_EQ(dialogs.at(2).kind, DialogKind::Confirm);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs.last().text, "WO WO-I1 završen i backflush izvršen.");
    EXPECT_EQ(status_of("WO-I1"), "Completed");
    EXPECT_EQ(count("finished_goods"), 1);
    // Backflush of 10 units consumed 10 × 2 = 20 of the 100 steel.
    EXPECT_DOUBLE_EQ(current_stock(steel), 80.0);
    EXPECT_EQ(tt::column_texts(v->plan_model(IN_PROGRESS), 0), QStringList());
    EXPECT_EQ(tt::column_texts(v->plan_model(COMPLETED), 0), QStringList({"WO-C1", "WO-I1"}));
}

TEST_F(SuitePlanner, FinishOfAnOrderMovedOnOrRefusedByTheEngineWritesNothing) {
    order("WO-I2", "In Progress", 4, "2025-03-09");
    order("WO-I3", "In Progress", 4, "2025-03-09");
    auto v = view_as("pia");
    // Completed after the view loaded, so the board still lists WO-I2 under In Progress.
    other_copy("UPDATE work_orders SET status = 'Completed' WHERE order_number = 'WO-I2'");
    const std::string before = written_state();
    select(*v, IN_PROGRESS, {"WO-I2"});
    dialogs.number(4);
    v->finish_button()->click();
    // The quantity is asked first; the status is checked after that, which gives the warning as
    // the second box.
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().title, "Greška");
    EXPECT_EQ(dialogs.last().text, "WO WO-I2 nije više u statusu In Progress.");
    EXPECT_EQ(written_state(), before);

    // The engine refuses (here a failing write): the critical box, nothing written.
    other_copy("CREATE TRIGGER refuse AFTER INSERT ON finished_goods BEGIN SELECT RAISE(ABORT, 'refused'); END");
    dialogs.clear_shown();
    select(*v, IN_PROGRESS, {"WO-I3"});
    dialogs.number(4);
    v->finish_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().text, "Backflush nije uspeo.");
    EXPECT_EQ(written_state(), before);
}

TEST_F(SuitePlanner, FinishWarnsWhenStockFreeOfOtherOrdersReservationsDoesNotCoverIt) {
    order("WO-I2", "In Progress", 2, "2025-03-09");  // needs 4 steel and 2 paint
    auto v = view_as("pia");
    // WO-P2 holds all 5 paint; the steel is free.
    select(*v, PLANNED, {"WO-P2"});
    // WO-P2 (5 units) takes all 5 paint and 10 steel, leaving the paint at 0 free for any other
    // order.
    v->reserve_button()->click();
    ASSERT_DOUBLE_EQ(reserved_stock(paint), 5.0);

    const std::string before = written_state();
    dialogs.clear_shown();
    select(*v, IN_PROGRESS, {"WO-I2"});
    // Two units are entered and the shortage question is declined, so nothing is consumed.
    dialogs.number(2).no();
    v->finish_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Confirm);
    EXPECT_EQ(dialogs.last().title, "Upozorenje");
    // Free stock is stock minus other orders' reservations: 5 − 5 = 0 paint against 2 needed.
    // Steel, 4 needed of 90 free, is not listed.
    EXPECT_EQ(dialogs.last().text,
              "Zaliha slobodna od rezervacija drugih WO ne pokriva WO WO-I2 (2 kom):\n"
              "  - Paint (M2): potrebno 2.00, slobodno 0.00\n\n"
              "Backflush bi potrošio materijal rezervisan za druge WO ili manje od potrebnog.\n"
              "Da li želite da nastavite?");
    EXPECT_EQ(written_state(), before);

    // The order's own reservation is its own: once WO-I2 holds the paint, nothing is asked.
    other_copy("UPDATE wo_reservations SET wo_id = 'wo-WO-I2' WHERE wo_id = 'wo-WO-P2' AND sifra = 'M2'");
    dialogs.clear_shown();
    select(*v, IN_PROGRESS, {"WO-I2"});
    dialogs.number(1);
    v->finish_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(status_of("WO-I2"), "Completed");
}

TEST_F(SuitePlanner, ALockHeldByAnotherCopyIsShownAsALockNotAsARefusal) {
    auto v = view_as("pia");
    const std::string before = written_state();
    const QString locked_text = "Baza podataka je zaključana.\n\nMolimo sačekajte trenutak i pokušajte ponovo.";
    {
        // Holds a write lock on the database file from outside the view for the length of this
        // scope.
        tt::SuiteWriteLockHolder other_copy_holds(std::filesystem::absolute(svc.db_path()));
        ASSERT_TRUE(other_copy_holds.holding());
        struct Press {
            const char* name;
            int table;
            const char* order;
            QPushButton* button;
        };
        for (const Press& p : {Press{"reserve", PLANNED, "WO-P1", v->reserve_button()},
                               Press{"release", PLANNED, "WO-P1", v->release_button()},
                               Press{"finish", IN_PROGRESS, "WO-I1", v->finish_button()}}) {
            SCOPED_TRACE(p.name);
            dialogs.clear_shown();
            select(*v, p.table, {p.order});
            // Finishing asks for a quantity first, so one is queued before the lock error can be
            // reached.
            if (p.table == IN_PROGRESS) dialogs.number(1);
            // WO-P1 has only its seeded percentage and no reservation rows, so its release asks;
            // "yes" lets the press reach the write.
            if (p.button == v->release_button()) dialogs.yes();  // nothing is reserved for it
            p.button->click();
            ASSERT_GE(dialogs.count(), 1);
            EXPECT_EQ(dialogs.last().kind, DialogKind::Error) << dialogs.describe();
            EXPECT_EQ(dialogs.last().title, "Baza je zaključana");
            EXPECT_EQ(dialogs.last().text, locked_text);
            EXPECT_EQ(dialogs.count(DialogKind::Success), 0);
            // A lock must never be reported as a success or as a refusal, only as the lock error.
            EXPECT_EQ(dialogs.count(DialogKind::Warning), 0) << dialogs.describe();
        }
    }
    // The holder has released the lock at the end of its scope, and nothing was written while it
    // was held.
    EXPECT_EQ(written_state(), before);

    // The lock gone, the same press goes through (as far as the paint goes).
    dialogs.clear_shown();
    select(*v, PLANNED, {"WO-P1"});
    v->reserve_button()->click();
    EXPECT_EQ(dialogs.last().text, "Delimično rezervisano za 1 work order(s), nema dovoljno slobodne zalihe:\n"
                                   "WO WO-P1 (50.0%): nedostaje M2 5.00 pcs");
}

TEST_F(SuitePlanner, WhatTheOrdersReservedCountsForThemInMrpLiteAndTheSimulation) {
    auto v = view_as("pia");
    // WO-P1 gets 20 of its steel and all 5 paint.
    select(*v, PLANNED, {"WO-P1"});  // 20 steel and all 5 paint
    v->reserve_button()->click();
    ASSERT_DOUBLE_EQ(reserved_stock(paint), 5.0);

    // "Svi WO" holds WO-P1: its own reservation does not count against it.
    v->mrp_button()->click();
    const PlannerMrpModel& m = v->mrp_model();
    ASSERT_EQ(m.rowCount(), 2);
    // All orders include WO-P1, so its reservations are not subtracted: Paint still shows 0.00
    // reserved and 5.00 available, with a deficit of 26.
    EXPECT_EQ(tt::row_texts(m, 0),
              QStringList({"Paint", "M2", "31.00", "5.00", "0.00", "5.00", "26.00", "2025-03-05", "0 dana"}));
    EXPECT_EQ(tt::cell(m, 1, 4), "0.00");

    // Another order alone: WO-P1's reservation is not free for it.
    choose(v->mrp_wo_filter(), "WO-P2");
    v->mrp_button()->click();
    ASSERT_EQ(m.rowCount(), 2);
    // WO-P2 alone: 5 paint needed, all 5 held for WO-P1, so 0 available and a deficit of 5. Steel:
    // 100 − 20 reserved = 80 free against 10 needed.
    EXPECT_EQ(tt::row_texts(m, 0),
              QStringList({"Paint", "M2", "5.00", "5.00", "5.00", "0.00", "5.00", "2025-03-05", "0 dana"}));
    EXPECT_EQ(tt::row_texts(m, 1),
              QStringList({"Steel", "M1", "10.00", "100.00", "20.00", "80.00", "0.00", "-", "3 dana"}));

    // The simulated copy of WO-P1 keeps its reservations; a copy of WO-P2 does not get them.
    choose(v->sim_wo_combo(), "WO-P1");
    v->sim_due_date()->setDate(qdate(2025, 3, 20));
    v->sim_quantity()->setValue(5);
    v->simulate_button()->click();
    EXPECT_EQ(v->sim_result()->toPlainText().indexOf("Paint"), -1) << v->sim_result()->toPlainText().toStdString();
    choose(v->sim_wo_combo(), "WO-P2");
    v->simulate_button()->click();
    // A copy of WO-P2 at 5 units shows paint needed 5 and deficit 5, in the fixed-width columns of
    // the result text.
    EXPECT_NE(v->sim_result()->toPlainText().indexOf(QStringLiteral("Paint").leftJustified(30) + " " +
                                                     QStringLiteral("5.00").leftJustified(15) + " 5.00"),
              -1)
        << v->sim_result()->toPlainText().toStdString();
}

// ---------------------------------------------------------------- simulation

TEST_F(SuitePlanner, SimulationListsDeficitsAndLoadedDaysOfACopyAndStoresNothing) {
    // WO-P1 runs on WC1 from 03-08 to 03-10, three days.
    other_copy("UPDATE work_orders SET start_date = '2025-03-08', end_date = '2025-03-10', work_center_id = ? "
               "WHERE order_number = 'WO-P1'",
               {wc1});
    auto v = view_as("pia");
    const std::string before = written_state();
    choose(v->sim_wo_combo(), "WO-P1");
    v->sim_due_date()->setDate(qdate(2025, 3, 20));
    v->sim_quantity()->setValue(10);
    v->simulate_button()->click();
    EXPECT_EQ(dialogs.count(), 0) << dialogs.describe();
    const QString overloaded = QStringLiteral(": 1,000.0% - ⚠️ Preopterećenje");
    // Only materials with a deficit are listed: paint 10 needed − 5 in stock = 5, while steel's 20
    // of 100 stays out. The center is shown by its id.
    EXPECT_EQ(v->sim_result()->toPlainText(),
              QStringList({"🎯 Simulacija za WO: WO-P1", "Novi parametri:", "  - Due Date: 2025-03-20",
                           "  - Količina: 10", "  - Radni Centar: wc-WC1", "", "MRP Rezultati:",
                           QString("Materijal").leftJustified(30) + " " + QString("Potreba").leftJustified(15) + " " +
                               QString("Deficit").leftJustified(15),
                           QString(60, '-'),
                           QString("Paint").leftJustified(30) + " " + QString("10.00").leftJustified(15) + " " +
                               QString("5.00").leftJustified(15),
                           "", "Kapacitet:",
                           // The copy keeps the order's span of two days, ending on the new due date.
                           "  Saw (2025-03-18)" + overloaded, "  Saw (2025-03-19)" + overloaded,
                           "  Saw (2025-03-20)" + overloaded})
                  .join("\n"));

    // An order without dates or center: no center to show and no load; with a center, a week.
    choose(v->sim_wo_combo(), "WO-P2");
    v->sim_quantity()->setValue(1);
    v->simulate_button()->click();
    QStringList lines = v->sim_result()->toPlainText().split("\n");
    EXPECT_EQ(lines.at(4), "  - Radni Centar: -");
    // With neither dates nor a center the load section stays empty.
    EXPECT_EQ(lines.last(), "Kapacitet:");
    choose(v->sim_work_center(), "WC1");
    v->simulate_button()->click();
    lines = v->sim_result()->toPlainText().split("\n");
    EXPECT_EQ(lines.at(4), "  - Radni Centar: wc-WC1");
    // The load lines start right after the "Kapacitet:" heading. There are eight, one for each day
    // from 2025-03-13 up to the due date 2025-03-20.
    const qsizetype load_from = lines.indexOf("Kapacitet:") + 1;
    ASSERT_EQ(lines.size() - load_from, 8);  // 2025-03-13 to 2025-03-20
    EXPECT_EQ(lines.at(load_from), "  Saw (2025-03-13): 100.0% - Visoko");
    // On WC2 the 8 hours fill only 80 % of 10, and only high loads are listed, so no line appears.
    choose(v->sim_work_center(), "WC2");  // 80.0 is no high load
    v->simulate_button()->click();
    EXPECT_EQ(v->sim_result()->toPlainText().split("\n").last(), "Kapacitet:");
    // None of the simulation runs changed anything in the file.
    EXPECT_EQ(written_state(), before);
}

TEST_F(SuitePlanner, SimulationTakesTheLinesOfTheOrdersOwnVersion) {
    const std::string rare = seed.material("M9", "Rare");
    // Two versions of FG3: v1 takes 1 Rare per unit, v2 takes 10. WO-V1 is pinned to v1 by its
    // version id.
    seed.line(seed.version("FG3", "v1"), "FG3", rare, 1.0);
    seed.line(seed.version("FG3", "v2"), "FG3", rare, 10.0);
    seed.order({.order_number = "WO-V1", .product_code = "FG3", .bom_version_id = "ver-FG3-v1"});
    auto v = view_as("pia");
    choose(v->sim_wo_combo(), "WO-V1");
    v->sim_quantity()->setValue(2);
    v->simulate_button()->click();
    const QStringList lines = v->sim_result()->toPlainText().split("\n");
    ASSERT_GT(lines.size(), 9);
    EXPECT_EQ(lines.at(9), QString("Rare").leftJustified(30) + " " + QString("2.00").leftJustified(15) + " " +
                               QString("2.00").leftJustified(15));
}

TEST_F(SuitePlanner, SimulationRefusesAQuantityTheFieldDoesNotRead) {
    auto v = view_as("pia");
    choose(v->sim_wo_combo(), "WO-P1");
    const QString before = v->sim_result()->toPlainText();
    for (const auto& [typed, refusal] : {std::pair{"12,5", "Nova Količina: '12,5' nije ceo broj."},
                                         std::pair{"12000", "Nova Količina: unesi broj od 1 do 10,000."}}) {
        SCOPED_TRACE(typed);
        dialogs.clear_shown();
        // Types into the spin box's own line edit, so the view has to read text that the spin box
        // does not accept as a value.
        QLineEdit* edit = v->sim_quantity()->findChild<QLineEdit*>();
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromLatin1(typed));
        v->simulate_button()->click();
        ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
        EXPECT_EQ(dialogs.last().title, QString::fromUtf8("Greška"));
        EXPECT_EQ(dialogs.last().text, QString::fromUtf8(refusal));
        // A refused quantity leaves both the earlier result and the typed text in place.
        EXPECT_EQ(v->sim_result()->toPlainText(), before);
        EXPECT_EQ(v->sim_quantity()->text(), QString::fromLatin1(typed));
    }
}

TEST_F(SuitePlanner, SimulationWithOnlyCompletedOrdersAsksForAWorkOrder) {
    // Only completed orders are left, and none of them takes material, so the simulation chooser
    // is empty.
    other_copy("DELETE FROM work_orders WHERE status <> 'Completed'");
    auto v = view_as("pia");
    EXPECT_EQ(v->sim_wo_combo()->count(), 0);
    v->simulate_button()->click();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().title, "Greška");
    EXPECT_EQ(dialogs.last().text, "Selektuj Work Order.");
}

// ---------------------------------------------------------------- permissions and failures

TEST_F(SuitePlanner, AViewerIsRefusedOnEveryComputingOrWritingActionAndNothingIsWritten) {
    tt::add_account("vic", UserRole::VIEWER);
    auto v = view_as("vic");
    // Orders are selected first so that each refusal comes from the permission check and not from
    // an empty selection.
    select(*v, PLANNED, {"WO-P1", "WO-P3"});
    select(*v, IN_PROGRESS, {"WO-I1"});
    const std::string before = written_state();
    for (QPushButton* b : {v->requirements_button(), v->mrp_button(), v->reserve_button(), v->release_button(),
                           v->finish_button(), v->simulate_button()}) {
        dialogs.clear_shown();
        b->click();
        ASSERT_EQ(dialogs.count(), 1) << b->text().toStdString() << "\n" << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().title, "Access Denied");
        // All six buttons report the same permission name, including reserve, release, finish and
        // simulate.
        EXPECT_EQ(dialogs.last().text, "You don't have the 'calculate_mrp' permission for this action.");
    }
    EXPECT_EQ(written_state(), before);
    EXPECT_EQ(v->mrp_model().rowCount(), 0);
    EXPECT_TRUE(v->sim_result()->toPlainText().isEmpty());
}

TEST_F(SuitePlanner, AFailingStatementOrRowShowsTheBoxAndTheViewStaysUsable) {
    auto v = view_as("pia");
    // The renamed table makes the board's load statement fail, so the database error text reaches
    // the box.
    other_copy("ALTER TABLE work_centers RENAME TO centers_away");
    v->refresh_button()->click();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Greška");
    EXPECT_NE(dialogs.last().text.indexOf("no such table: work_centers"), -1) << dialogs.describe();
    other_copy("ALTER TABLE centers_away RENAME TO work_centers");
    v->refresh_button()->click();
    // After the table is renamed back, a refresh raises no new box and the center chooser is full
    // again.
    EXPECT_EQ(dialogs.count(), 1);
    EXPECT_EQ(combo_texts(v->sim_work_center()).size(), 3);

    // A row that is no valid work order ends the reservation there; what was written stays.
    dialogs.clear_shown();
    select(*v, PLANNED, {"WO-P1", "WO-P2"});
    // Gives WO-P2 a priority value that its row type does not accept, after the orders were
    // selected.
    other_copy("UPDATE work_orders SET priority = 'Urgent' WHERE order_number = 'WO-P2'");
    v->reserve_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Greška");
    EXPECT_NE(dialogs.last().text.indexOf("'Urgent' is not a valid TaskPriority"), -1) << dialogs.describe();
    // WO-P1 was handled before the press reached WO-P2. Its 20 steel and 50.0 % remain, while
    // WO-P2 gets nothing.
    EXPECT_DOUBLE_EQ(reserved_stock(steel), 20.0);
    EXPECT_EQ(tt::cell(v->plan_model(PLANNED), row_of(v->plan_model(PLANNED), "WO-P1"), 5), "50.0%");
    EXPECT_FALSE(tt::log_lines_with("Reservation failed: ", "ERROR").empty());

    dialogs.clear_shown();
    // The MRP reads every order that takes material, so the bad WO-P2 row fails it as well until
    // another copy puts the priority back.
    v->mrp_button()->click();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    other_copy("UPDATE work_orders SET priority = 'Low' WHERE order_number = 'WO-P2'");
    v->mrp_button()->click();
    EXPECT_EQ(dialogs.count(), 1);
    EXPECT_EQ(v->mrp_model().rowCount(), 2);
}

// ---------------------------------------------------------------- look

TEST_F(SuitePlanner, TheViewDrawsItsTablesWithARedDeficit) {
    auto v = view_as("pia");
    v->resize(1400, 900);
    v->show();
    const PlanBoardModel& planned = v->plan_model(PLANNED);
    const QModelIndex low = planned.index(row_of(planned, "WO-P3"), 5);
    // WO-P3 (45.0 %) is red. The cell is scrolled into view so the pixel check has something to
    // look at.
    v->plan_table(PLANNED)->scrollTo(low);  // four tables side by side: the column may lie beyond the edge
    const QImage board = v->grab().toImage();
    EXPECT_FALSE(board.isNull());
    EXPECT_TRUE(tt::cell_has_pixel(board, v.get(), v->plan_table(PLANNED), low, tt::reddish));

    v->tabs()->setCurrentIndex(1);
    v->mrp_button()->click();
    QTableView* table = v->mrp_table();
    table->resizeColumnsToContents();
    const QImage image = v->grab().toImage();
    // Paint's deficit of 26 is drawn reddish; steel's 0 deficit in row 1 is not.
    EXPECT_TRUE(tt::cell_has_pixel(image, v.get(), table, v->mrp_model().index(0, 6), tt::reddish));
    EXPECT_FALSE(tt::cell_has_pixel(image, v.get(), table, v->mrp_model().index(1, 6), tt::reddish));
}

// Each chooser is wide enough for every one of its entries, also wide letters and letters
// beyond ASCII, and lists them all in their order.
TEST_F(SuitePlanner, EveryChooserShowsItsWidestEntryWhole) {
    // A long run of wide letters, a million units to lengthen the simulation entry, and non-ASCII
    // letters, each a test for the width check below.
    order("WO-WWWWWWWWWWWWWWWWWWWW", "Planned", 1000000, "2025-03-11");
    order("WO-ŠĐŽĆČ-ŠĐŽĆČ-ŠĐŽĆČ", "Released", 12, "2025-03-12");
    seed.work_center("WC-MMMMMMMMMMMM", 8.0, "Mašinska obrada šavova i čeličnih profila");
    auto v = view_as("pia");
    v->resize(1400, 860);
    v->show();
    QApplication::processEvents();
    for (QComboBox* combo : {v->mrp_wo_filter(), v->sim_wo_combo(), v->sim_work_center()}) {
        // Each chooser's own tab is made current (1 for MRP-lite, 3 for the simulation) so it has
        // its real laid-out size before measuring.
        v->tabs()->setCurrentIndex(combo == v->mrp_wo_filter() ? 1 : 3);
        QApplication::processEvents();
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.rect = combo->rect();
        // The part of the combo that can show text, as the current style computes it, minus frame
        // and arrow.
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        int widest = 0;
        for (int i = 0; i < combo->count(); ++i)
            widest = std::max(widest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
        EXPECT_LE(widest, field.width()) << combo_texts(combo).join(" | ").toStdString();
        // The combo's right edge must also stay inside the view, so a wider combo cannot simply
        // run past the window.
        EXPECT_LE(combo->mapTo(v.get(), QPoint(combo->width(), 0)).x(), v->width());
    }
    EXPECT_EQ(combo_texts(v->mrp_wo_filter()),
              QStringList({"Svi WO", "WO-I1", "WO-N1", "WO-P1", "WO-P2", "WO-P3", "WO-R1", "WO-WWWWWWWWWWWWWWWWWWWW",
                           "WO-ŠĐŽĆČ-ŠĐŽĆČ-ŠĐŽĆČ"}));
    // Entries are sorted by text, so "WC-MMMMMMMMMMMM" comes right after the no-change entry,
    // before WC1 and WC2.
    EXPECT_EQ(combo_texts(v->sim_work_center()).at(1), "WC-MMMMMMMMMMMM - Mašinska obrada šavova i čeličnih profila");
    EXPECT_EQ(combo_texts(v->sim_wo_combo()).size(), 8);
}

// ---------------------------------------------------------------- a seeded plant

namespace {

// The plant of suite_plant_seed.h: WO-001 needs 160 screws, 50 kg sheet and 5 l paint, and
// other orders hold all but 2 l of the paint.
class SuitePlannerPlant : public tt::SuitePlanningFixture {
protected:
    // The view is built only after the plant is seeded, so its board and choosers already hold the
    // plant's orders.
    void SetUp() override {
        plant = tt::seed_suite_plant(seed, engine);
        tt::add_account("pia", UserRole::PLANNER);
        view = std::make_unique<ProductionPlannerWidget>(tt::user_of("pia"));
    }
    // Reports a failure when the order is missing, then returns -1 so the caller's check fails in
    // turn.
    int row_of(const char* number) const {
        const PlanBoardModel& m = view->plan_model(PLANNED);
        for (int r = 0; r < m.size(); ++r)
            if (m.row_at(r).order_number == number) return r;
        ADD_FAILURE() << number;
        return -1;
    }
    // Replaces the Planned table's selection with one order's row, then clicks the given button.
    void press(QPushButton* button, const char* number) {
        QTableView* table = view->plan_table(PLANNED);
        table->clearSelection();
        table->selectRow(row_of(number));
        button->click();
    }
    // Column 5 is the reserved percentage shown on the board.
    QString reserved_cell(const char* number) const { return tt::cell(view->plan_model(PLANNED), row_of(number), 5); }
    // A write of another program copy on the same file.
    void other_copy(const std::string& sql, const sqlite::Params& params = {}) {
        auto c = svc.get_connection();
        c.execute(sql, params);
    }

    tt::SuitePlant plant;
    std::unique_ptr<ProductionPlannerWidget> view;
    ScriptedDialogs dialogs;
};

}  // namespace

TEST_F(SuitePlannerPlant, AShortMaterialShowsOnTheBoardAndItsReleaseAsks) {
    // Screws and sheet are reserved in full, but only 2 of 5 l paint. The lowest material share,
    // 2/5 = 40 %, sets the figure, which lies in the red band.
    press(view->reserve_button(), "WO-001");
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    // 160 of 160 screws, 50 of 50 kg sheet, 2 of 5 l paint: the paint's 40 %, red, and the box
    // names the paint.
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().text, "Delimično rezervisano za 1 work order(s), nema dovoljno slobodne zalihe:\n"
                                   "WO WO-001 (40.0%): nedostaje M003 3.00 l");
    tt::screenshot_box(dialogs.last(), "suite_planner_partly_reserved");
    EXPECT_EQ(reserved_cell("WO-001"), "40.0%");
    EXPECT_EQ(tt::cell_color(view->plan_model(PLANNED), row_of("WO-001"), 5), planner_red());
    EXPECT_DOUBLE_EQ(scalar("SELECT qty_reserved_pct FROM work_orders WHERE order_number = 'WO-001'").as_double(),
                     40.0);

    view->resize(1400, 900);
    view->show();
    const QModelIndex cell = view->plan_model(PLANNED).index(row_of("WO-001"), 5);
    view->plan_table(PLANNED)->clearSelection();
    view->plan_table(PLANNED)->scrollTo(cell);
    EXPECT_TRUE(tt::cell_has_pixel(view->grab().toImage(), view.get(), view->plan_table(PLANNED), cell, tt::reddish));
    tt::screenshot(view.get(), "suite_planner_short_material");

    dialogs.clear_shown();
    // No reply is queued for the question, so it declines and the order stays Planned.
    press(view->release_button(), "WO-001");
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Confirm);
    EXPECT_EQ(dialogs.last().text, "WO WO-001 ima samo 40.0% rezervisano.\nDa li želite da ga pustite u proizvodnju?");
    EXPECT_EQ(scalar("SELECT status FROM work_orders WHERE order_number = 'WO-001'").as_text(), "Planned");
}

TEST_F(SuitePlannerPlant, AllOrdersPlanNoMaterialForCancelledOrCompletedOrders) {
    EXPECT_EQ(combo_texts(view->mrp_wo_filter()),
              QStringList({"Svi WO", "WO-001", "WO-002", "WO-003", "WO-004", "WO-006"}));
    // Five of the six plant orders take material; WO-005 is offered in neither chooser.
    EXPECT_EQ(view->sim_wo_combo()->count(), 5);
    EXPECT_EQ(view->sim_wo_combo()->findText("WO-005", Qt::MatchStartsWith), -1);
    // The same figures before and after WO-001 holds its own reservation.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        view->mrp_button()->click();
        const PlannerMrpModel& m = view->mrp_model();
        ASSERT_EQ(m.rowCount(), 3);
        EXPECT_EQ(tt::row_texts(m, 0), QStringList({"Vijak M6 pocinkovani, DIN 933, klasa čvrstoće 8.8", "M001",
                                                    "580.00", "500.00", "0.00", "500.00", "80.00", "2025-02-27",
                                                    "7 dana"}));
        EXPECT_EQ(tt::row_texts(m, 1).mid(2), QStringList({"125.00", "100.00", "0.00", "100.00", "25.00", "2025-02-20",
                                                           "14 dana"}));
        EXPECT_EQ(tt::row_texts(m, 2).mid(2), QStringList({"30.50", "20.00", "0.00", "20.00", "10.50", "2025-03-03",
                                                           "3 dana"}));
        // The first pass reserves WO-001. In the second pass the press meets the cancel question
        // with no queued reply, which declines, so the figures above are checked before and after
        // the reservation.
        press(view->reserve_button(), "WO-001");
    }
    EXPECT_EQ(dialogs.count(DialogKind::Error), 0) << dialogs.describe();
}

TEST_F(SuitePlannerPlant, ReservingAnOrderThatHoldsReservationsOffersToCancelThemFirst) {
    press(view->reserve_button(), "WO-001");
    ASSERT_EQ(reserved_cell("WO-001"), "40.0%");
    const std::string reserved_once = written_state();
    const QString question = "Work Order WO-001 već ima aktivne rezervacije.\n\nDa li želiš da otkažeš postojeće "
                             "rezervacije?";

    // No: nothing more happens and nothing is said.
    dialogs.clear_shown();
    dialogs.no();
    // The order already has active reservations, so a second press asks whether to cancel them
    // instead of reserving again.
    press(view->reserve_button(), "WO-001");
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Confirm);
    EXPECT_EQ(dialogs.last().title, "Otkazivanje rezervacije");
    EXPECT_EQ(dialogs.last().text, question);
    tt::screenshot_box(dialogs.last(), "suite_planner_cancel_question");
    EXPECT_EQ(written_state(), reserved_once);

    // A cancellation that fails, and one another copy's lock keeps from running, say so.
    other_copy("CREATE TRIGGER refuse BEFORE UPDATE ON wo_reservations BEGIN SELECT RAISE(ABORT, 'refused'); END");
    dialogs.clear_shown();
    dialogs.yes();
    press(view->reserve_button(), "WO-001");
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().text, "Greška pri otkazivanju rezervacija!\n\nProveri da li su rezervacije već potrošene "
                                   "ili otkazane.\n\nWO: WO-001");
    other_copy("DROP TRIGGER refuse");
    {
        tt::SuiteWriteLockHolder other_copy_holds(std::filesystem::absolute(svc.db_path()));
        ASSERT_TRUE(other_copy_holds.holding());
        dialogs.clear_shown();
        dialogs.yes();
        // Under another copy's write lock the cancellation reports the lock instead of failing.
        press(view->reserve_button(), "WO-001");
        ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
        EXPECT_EQ(dialogs.last().title, "Baza je zaključana");
    }
    EXPECT_EQ(written_state(), reserved_once);

    // Yes: the reservations go and their stock is free again; the board says nothing is held.
    dialogs.clear_shown();
    dialogs.yes();
    press(view->reserve_button(), "WO-001");
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs.last().title, "Uspešno");
    EXPECT_EQ(dialogs.last().text,
              "Rezervacije su otkazane za WO WO-001!\n\nMaterijal je oslobođen i može se koristiti za druge WO.");
    tt::screenshot_box(dialogs.last(), "suite_planner_cancel_done");
    // All three of WO-001's rows are marked Cancelled, and each material's reserved total drops
    // back to what the other orders hold.
    EXPECT_DOUBLE_EQ(reserved_stock(plant.screw), 260.0);
    EXPECT_DOUBLE_EQ(reserved_stock(plant.sheet), 25.0);
    EXPECT_DOUBLE_EQ(reserved_stock(plant.paint), 18.0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM wo_reservations WHERE wo_id = 'wo-WO-001' AND status = 'Cancelled'").as_int(),
              3);
    EXPECT_EQ(reserved_cell("WO-001"), "0.0%");

    // Paint has come in: the order is reserved anew, in full, and released without a question.
    other_copy("UPDATE inventory SET current_stock = current_stock + 3 WHERE material_id = ?", {plant.paint});
    dialogs.clear_shown();
    press(view->reserve_button(), "WO-001");
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().text, "Rezervisano za 1 work order(s).");
    EXPECT_EQ(reserved_cell("WO-001"), "100.0%");
    dialogs.clear_shown();
    press(view->release_button(), "WO-001");
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(scalar("SELECT status FROM work_orders WHERE order_number = 'WO-001'").as_text(), "Released");
}

// ---------------------------------------------------------------- the window

TEST_F(SuitePlanner, BothViewsJoinTheWindowAtTheirTabsForTheLoggedInUser) {
    // Shortens the login wait for this test; the scripted login below answers as the planner.
    tt::ShortLoginDelay delay;
    dialogs.dialog(tt::log_in_as("pia"));
    MainWindow w;
    ASSERT_TRUE(w.is_logged_in()) << dialogs.describe();
    // The planner view sits at tab 5 and the MRP view at tab 2 of the main window.
    auto* planner = qobject_cast<ProductionPlannerWidget*>(w.tab_widget()->widget(5));
    ASSERT_NE(planner, nullptr);
    EXPECT_NE(qobject_cast<MRPWidget*>(w.tab_widget()->widget(2)), nullptr);
    EXPECT_EQ(w.tab_widget()->tabText(5), "🏭 Planer Proizvodnje");
    EXPECT_EQ(tt::column_texts(planner->plan_model(PLANNED), 0), QStringList({"WO-N1", "WO-P3", "WO-P2", "WO-P1"}));
    // It acts for the window's user: a planner may compute.
    planner->mrp_button()->click();
    EXPECT_EQ(planner->mrp_model().rowCount(), 2);
    // Stops the window's worker threads before the window is destroyed at the end of the scope.
    w.stop_background_threads();
}
