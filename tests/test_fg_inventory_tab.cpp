// The finished-goods stock tab with its three dialogs, headless: the tables are read from the
// tab's models, every box and dialog is answered through the dialog seam.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <cstdio>

#include "common/i18n.h"
#include "plant/models/fg_inventory_models.h"
#include "plant/services/stock_service.h"
#include "plant/store/database.h"
#include "plant/store/multiuser_utils.h"
#include "plant/ui/backup_tab.h"
#include "plant/ui/dialogs/fg_inventory_dialogs.h"
#include "plant/ui/fg_inventory_tab.h"
#include "plant/ui/main_window.h"
#include "plant/ui/planner_tab.h"
#include "scripted_dialogs.h"
#include "seed.h"
#include "test_env.h"
#include "view_probe.h"
#include "widgets/qt_text.h"
#include "write_lock_probe.h"
#include "xlsx/workbook.h"

using namespace torva;
using namespace torva::plant;
using torva::testing::PlantSeed;
using torva::testing::ScriptedDialogs;
using torva::testing::cell;
using torva::testing::cell_color;
using torva::testing::draws_color;

namespace {

using Col = FGStockModel::Column;
using Cost = FGCostingModel::Column;

// Each test starts from a fresh database made by make_database. seed and fg write straight into
// it, and every tab or dialog built in a test reads the same db.
class FGInventoryTabTest : public ::testing::Test {
protected:
    Database db = torva::testing::make_database();
    PlantSeed seed{db};
    StockService fg{db, StockKind::FinishedGood};

    // Selects the shown row of the finished good.
    static void select(FGInventoryTab& tab, const std::string& item_id) {
        // The model keeps its rows in source order while the table shows the filtering proxy, so
        // the source row is mapped through the proxy before it is selected. An id the model lacks
        // fails the test here.
        const int source = tab.model().find_id(item_id);
        ASSERT_GE(source, 0) << item_id;
        tab.table()->selectRow(tab.proxy().mapFromSource(tab.model().index(source, 0)).row());
    }
    double current_stock(const std::string& id) {
        // at(0) turns a missing stock row into a thrown error instead of a read past the result.
        return db.execute_query("SELECT current_stock FROM inventory WHERE material_id = ?", {id}).at(0)[0].as_double();
    }
    long long count(const std::string& table) {
        return db.execute_query("SELECT COUNT(*) FROM " + table).at(0)[0].as_int();
    }
    std::string path(const std::string& name) const { return (torva::testing::test_dir() / name).string(); }
    // The tab's actions write their success and error lines to this log under the test directory.
    std::string log_text() const {
        return torva::testing::read_file(torva::testing::test_dir() / "logs" / "torva.log");
    }
    // A completed order of the product with one receipt.
    std::string completed(const std::string& code, const std::string& number, torva::testing::ReceiptSeed r,
                          std::optional<std::string> end = "2025-02-01", const std::string& status = "Completed") {
        const std::string wo = seed.order({.product_code = code,
                                           .quantity = 10,
                                           .status = status,
                                           .order_number = number,
                                           .actual_end_date = end});
        r.wo_id = wo;
        r.product_code = code;
        seed.receipt(r);
        return wo;
    }
};

// ---------------------------------------------------------------- the stock table

TEST_F(FGInventoryTabTest, StockColourStatusAndFilterOfEachCase) {
    // One finished good per case: its stock row if it has one, what the on-hand and status cells
    // must show, and which filter it falls under.
    struct Case {
        std::string code;
        std::optional<double> current;  // none: no stock row
        double min, max;
        QString on_hand;
        QColor on_hand_color;
        QString status;
        std::optional<QColor> status_color;
        bool with_stock, without_stock;
    };
    // The cases cover no row, below minimum, above maximum, exactly at minimum, no limits, zero
    // stock under a minimum, a thousands separator, and residue at the minimum.
    const std::vector<Case> cases = {
        {"FG00001", std::nullopt, 0, 0, "0.00", dark_green(), "", std::nullopt, false, true},
        {"FG00002", 3, 5, 0, "3.00", red(), "Ispod minimuma", red(), true, false},
        {"FG00003", 60, 0, 50, "60.00", dark_yellow(), "Preko maksimuma", dark_yellow(), true, false},
        {"FG00004", 5, 5, 10, "5.00", dark_green(), "OK", dark_green(), true, false},
        {"FG00005", 7, 0, 0, "7.00", dark_green(), "", std::nullopt, true, false},
        {"FG00006", 0, 2, 0, "0.00", red(), "Ispod minimuma", red(), false, true},
        {"FG00007", 1234.5, 0, 2000, "1,234.50", dark_green(), "OK", dark_green(), true, false},
        // Received 0.7 and issued 0.4: 0.29999999999999993 on hand is the minimum of 0.3.
        {"FG00008", std::nullopt, 0.3, 0, "0.30", dark_green(), "OK", dark_green(), true, false},
    };
    // Only cases with a current figure get a stock row from seed.stock.
    for (const Case& c : cases) {
        const std::string id = seed.product(c.code);
        if (c.current) seed.stock(id, *c.current, 0.0, c.min, c.max);
    }
    // Ids from seed.product are mat- plus the code, and the find_id calls below rely on that.
    const std::string residue = "mat-FG00008";
    // FG00008's row is made by a real receipt and issue, so it holds the floating residue. Its
    // minimum is then set to 0.3 through a limit save.
    fg.receive(residue, 0.7);
    fg.issue(residue, 0.4);
    const StockLimits read = *fg.limits_of(residue);
    fg.save_limits({residue, read.stock_id, read.row_version, 0.3, 0.0});
    // A stock issued down to residue of 0 counts as none.
    const std::string emptied = seed.product("FG00009");
    fg.receive(emptied, 0.7);
    fg.issue(emptied, 0.4);
    fg.issue(emptied, 0.3);

    FGInventoryTab tab(db);
    ASSERT_EQ(tab.model().rowCount(), static_cast<int>(cases.size()) + 1);
    int with_stock = 0, without_stock = 1;  // FG00009
    for (const Case& c : cases) {
        const int r = tab.model().find_id("mat-" + c.code);
        ASSERT_GE(r, 0) << c.code;
        // FG00002 (3 < 5) and FG00006 (0 < 2) show red, FG00003 (60 > 50) dark yellow, and FG00004
        // at its minimum shows OK. Products without limits show no status and no status colour.
        EXPECT_EQ(cell(tab.model(), r, Col::COL_ON_HAND), c.on_hand) << c.code;
        EXPECT_EQ(cell_color(tab.model(), r, Col::COL_ON_HAND), c.on_hand_color) << c.code;
        EXPECT_EQ(cell(tab.model(), r, Col::COL_STATUS), c.status) << c.code;
        EXPECT_EQ(cell_color(tab.model(), r, Col::COL_STATUS), c.status_color) << c.code;
        with_stock += c.with_stock;
        without_stock += c.without_stock;
    }
    // Model row 0 is FG00001, so the model keeps code order. Its limits read 0.00 without a stock
    // row, and IdRole gives the item id.
    EXPECT_EQ(cell(tab.model(), 0, Col::COL_CODE), "FG00001");
    EXPECT_EQ(cell(tab.model(), 0, Col::COL_MIN), "0.00");
    EXPECT_EQ(cell(tab.model(), 0, Col::COL_MAX), "0.00");
    EXPECT_EQ(tab.model().index(0, Col::COL_ON_HAND).data(IdRole).toString(), "mat-FG00001");
    EXPECT_EQ(tab.model().headerData(Col::COL_STATUS, Qt::Horizontal).toString(), "Status");

    // Filter 0 shows all 9 rows, filter 1 the 6 with stock above zero, and filter 2 the 3 without:
    // FG00001, FG00006 and the emptied FG00009.
    const int expected[] = {tab.model().rowCount(), with_stock, without_stock};
    for (int f = 0; f < 3; ++f) {
        tab.filter_combo()->setCurrentIndex(f);
        EXPECT_EQ(tab.proxy().rowCount(), expected[f]) << f;
    }
}

TEST_F(FGInventoryTabTest, TheFilterWorksInAnotherLanguage) {
    seed.product("FG00001");
    seed.stock(seed.product("FG00002"), 4);
    // The tab is built while German is active and the language is switched back before filtering,
    // so filtering by index must not depend on the combo's caption text.
    set_language("de_de");
    FGInventoryTab tab(db);
    set_language("sr");
    ASSERT_EQ(tab.filter_combo()->count(), 3);
    tab.filter_combo()->setCurrentIndex(FGInventoryTab::FILTER_WITHOUT_STOCK);
    ASSERT_EQ(tab.proxy().rowCount(), 1);
    EXPECT_EQ(cell(tab.proxy(), 0, Col::COL_CODE), "FG00001");
    tab.filter_combo()->setCurrentIndex(FGInventoryTab::FILTER_WITH_STOCK);
    ASSERT_EQ(tab.proxy().rowCount(), 1);
    EXPECT_EQ(cell(tab.proxy(), 0, Col::COL_CODE), "FG00002");
    // The German caption list of the cost table.
    EXPECT_EQ(tab.costing_model().headerData(0, Qt::Horizontal).toString(), "PA-Nr.");
}

// ---------------------------------------------------------------- the cost table

TEST_F(FGInventoryTabTest, CostTableShowsCompletedReceiptsWithMarginsAgainstThePrice) {
    auto p = seed.product("FG00001", "Chair");
    // Price 20. WO-1 has 4 units, total 40 + 5 + 5 = 50 and margin (20 − 12.5) × 4 = 30. WO-2 has
    // 2 units, total 40 + 0 + 10 = 50 and margin (20 − 25) × 2 = −10. WO-3 is only partly
    // completed and stays out.
    seed.price(p, 20.0, "2020-01-01");
    completed("FG00001", "WO-1", {.qty_produced = 4, .material_cost = 40.0, .unit_cost = 12.5, .overhead_cost = 5.0,
                                  .labor_cost = 5.0});
    completed("FG00001", "WO-2", {.qty_produced = 2, .material_cost = 40.0, .unit_cost = 25.0, .labor_cost = 10.0},
              "2025-03-01T08:00:00Z");
    const std::string partial = completed("FG00001", "WO-3", {.qty_produced = 1, .material_cost = 1.0}, "2025-04-01",
                                          "Partially Completed");
    FGInventoryTab tab(db);
    const auto& costs = tab.costing_model();
    // Before any selection the summary only asks for a product.
    EXPECT_EQ(tab.summary_label()->text(), "Izaberi proizvod za prikaz detalja");

    select(tab, p);
    ASSERT_EQ(costs.rowCount(), 2);
    // WO-2 ended later, so it comes first. Its margin percent is −10 / (20 × 2) = −25 %, and its
    // date loses the time.
    const QStringList newest = {"WO-2", "2", qs(format_currency(40.0)), qs(format_currency(0.0)),
                                qs(format_currency(10.0)), qs(format_currency(50.0)), qs(format_currency(25.0)),
                                qs(format_currency(20.0)), qs(format_currency(-10.0)), "-25.00%", "2025-03-01"};
    ASSERT_EQ(costs.columnCount(), 11);
    for (int c = 0; c < 11; ++c) EXPECT_EQ(cell(costs, 0, c), newest[c]) << c;
    // The total is dark blue, a negative margin red and a positive one dark green.
    EXPECT_EQ(cell_color(costs, 0, Cost::COL_TOTAL), dark_blue());
    EXPECT_EQ(cell_color(costs, 0, Cost::COL_GM), red());
    EXPECT_EQ(cell_color(costs, 0, Cost::COL_GM_PCT), red());
    EXPECT_EQ(cell(costs, 1, Cost::COL_GM), qs(format_currency(30.0)));
    // 30 / (20 × 4) = 37.50 %.
    EXPECT_EQ(cell(costs, 1, Cost::COL_GM_PCT), "37.50%");
    EXPECT_EQ(cell_color(costs, 1, Cost::COL_GM), dark_green());
    // The summary adds both rows: 6 units, 80 material, 100 total, average 100 / 6, and margin 30
    // − 10 = 20, which is 20 / (20 × 6) = 16.67 %.
    EXPECT_EQ(tab.summary_label()->text(),
              qs("FG00001 - Chair | Ukupno: 6 kom | Material: " + format_currency(80.0) +
                 " | OH: " + format_currency(5.0) + " | LC: " + format_currency(15.0) + " | Ukupni Trošak: " +
                 format_currency(100.0) + " | Prosečan Trošak/Jed: " + format_currency(100.0 / 6) +
                 " | Prodajna Cena: " + format_currency(20.0) + " | GM: " + format_currency(20.0) +
                 " | GM%: 16.67%"));

    // The partly completed order's receipt shows once the order is completed.
    seed.exec("UPDATE work_orders SET status = 'Completed' WHERE id = ?", {partial});
    // The reload clears the selection, so the cost table and summary reset until a product is
    // picked again. After that, WO-3, ended 2025-04-01, comes first.
    tab.refresh_data();
    EXPECT_EQ(costs.rowCount(), 0);  // the reload left nothing selected
    EXPECT_EQ(tab.summary_label()->text(), "Izaberi proizvod za prikaz detalja");
    select(tab, p);
    ASSERT_EQ(costs.rowCount(), 3);
    EXPECT_EQ(cell(costs, 0, Cost::COL_ORDER), "WO-3");
}

TEST_F(FGInventoryTabTest, WithoutAPriceTheMarginsReadNA) {
    // none has only a price valid from 2999 and zero a price of 0; both count as having no price.
    auto none = seed.product("FG00001", "Chair");
    auto zero = seed.product("FG00002", "Table");
    seed.price(zero, 0.0, "2020-01-01");
    seed.price(none, 50.0, "2999-01-01");  // not valid yet
    // With no end date, the row's date comes from the production date.
    completed("FG00001", "WO-1", {.qty_produced = 3, .material_cost = 30.0, .unit_cost = 10.0,
                                  .production_date = "2025-01-20"},
              std::nullopt);
    completed("FG00002", "WO-2", {.qty_produced = 1, .material_cost = 5.0, .unit_cost = 5.0});
    FGInventoryTab tab(db);
    for (const auto& id : {none, zero}) {
        select(tab, id);
        const auto& costs = tab.costing_model();
        ASSERT_EQ(costs.rowCount(), 1) << id;
        // Price, margin and margin percent read N/A and carry no colour.
        for (int c : {Cost::COL_PRICE, Cost::COL_GM, Cost::COL_GM_PCT}) {
            EXPECT_EQ(cell(costs, 0, c), "N/A") << id << " " << c;
            EXPECT_EQ(cell_color(costs, 0, c), std::nullopt) << id << " " << c;
        }
        EXPECT_TRUE(tab.summary_label()->text().endsWith(" | Prodajna cena nije postavljena u cenovniku")) << id;
    }
    select(tab, none);
    EXPECT_EQ(cell(tab.costing_model(), 0, Cost::COL_DATE), "2025-01-20");  // no end date: the production date
}

TEST_F(FGInventoryTabTest, WithoutReceiptsTheSummaryHasZeroTotalsAndNoAverageMargin) {
    auto p = seed.product("FG00001", "Chair");
    seed.price(p, 20.0, "2020-01-01");
    FGInventoryTab tab(db);
    select(tab, p);
    EXPECT_EQ(tab.costing_model().rowCount(), 0);
    // Without receipts every total is zero, the price still shows, and the margin percent is N/A
    // rather than 100 %.
    const std::string zero = format_currency(0.0);
    EXPECT_EQ(tab.summary_label()->text(),
              qs("FG00001 - Chair | Ukupno: 0 kom | Material: " + zero + " | OH: " + zero + " | LC: " + zero +
                 " | Ukupni Trošak: " + zero + " | Prosečan Trošak/Jed: " + zero +
                 " | Prodajna Cena: " + format_currency(20.0) + " | GM: " + zero + " | GM%: N/A"));
}

// fg_costing_captions falls back to the fixed list unless it gets a list of exactly 11, which it
// then uses as given.
TEST(FGCostingCaptions, FixedCaptionsWithoutATranslatedListOfEleven) {
    const QStringList fixed = {"WO #", "Količina", "Material", "OH", "LC", "Ukupno", "Trošak/Jed.", "Prodajna Cena",
                               "GM", "GM%", "Datum"};
    EXPECT_EQ(fg_costing_captions(std::nullopt), fixed);
    EXPECT_EQ(fg_costing_captions(std::vector<std::string>{"A", "B"}), fixed);
    std::vector<std::string> translated(11, "x");
    translated[0] = "Order";
    EXPECT_EQ(fg_costing_captions(translated).front(), "Order");
    // A model built from the captions reports them back through headers().
    FGCostingModel model(fg_costing_captions(std::nullopt));
    EXPECT_EQ(model.headers(), fixed);
}

// ---------------------------------------------------------------- receipt and issue

TEST_F(FGInventoryTabTest, ReceiptOfAProductWithoutStockMakesItsRowAndRefreshes) {
    // Products are made out of code order and a raw material is stocked, to show that the combo
    // lists only finished goods, sorted by code.
    seed.product("FG00002", "Table");
    auto p = seed.product("FG00001", "Chair");
    seed.stock(seed.material("M00001"), 5);  // raw materials are not offered
    FGInventoryTab tab(db);

    ScriptedDialogs dialogs;
    // The answer first saves at 0.00, which a warning refuses while the dialog stays open, then
    // saves 5.
    dialogs.dialog([&](QDialog& d) {
        auto& add = dynamic_cast<AddFGDialog&>(d);
        EXPECT_EQ(d.windowTitle(), "Dodaj Gotov Proizvod na Zalihe");
        EXPECT_EQ(add.product_combo()->count(), 2);
        EXPECT_EQ(add.product_combo()->itemText(0), "FG00001 - Chair");
        EXPECT_EQ(add.quantity_spin()->value(), 0.0);
        add.save_button()->click();  // 0.00: refused
        add.quantity_spin()->setValue(5);
        add.save_button()->click();
        return d.result();
    });
    tab.show_add_fg_dialog();
    // Three recorded boxes: the dialog itself, the warning and the success message, which shows
    // the quantity with one decimal.
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.at(1).kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.at(1).text, "Količina mora biti veća od 0!");
    EXPECT_EQ(dialogs.at(2).kind, DialogKind::Success);
    EXPECT_EQ(dialogs.at(2).text, "Gotov proizvod je dodat na zalihe!\n\nProizvod: FG00001 - Chair\nKoličina: 5.0");
    EXPECT_EQ(current_stock(p), 5.0);
    // The tab refreshes after the save, so the new row shows 5.00.
    EXPECT_EQ(cell(tab.model(), tab.model().find_id(p), Col::COL_ON_HAND), "5.00");
    EXPECT_NE(log_text().find("Successfully added FG FG00001 to inventory, qty: 5.0"), std::string::npos);
}

TEST_F(FGInventoryTabTest, IssueOffersWhatIsInStockAndMayTakeItAll) {
    // Only products with stock above zero are offered: FG00002 has no row and FG00003 was issued
    // down to 0.
    auto p = seed.product("FG00001", "Chair");
    seed.product("FG00002");  // no stock row
    auto emptied = seed.product("FG00003");
    fg.receive(emptied, 0.7);
    fg.issue(emptied, 0.4);
    fg.issue(emptied, 0.3);  // residue: nothing left
    auto cut = seed.product("FG00004", "Lamp");
    seed.stock(p, 7.5);
    seed.stock(cut, 0.125);
    FGInventoryTab tab(db);

    ScriptedDialogs dialogs;
    dialogs.dialog([&](QDialog& d) {
        auto& issue = dynamic_cast<IssueFGDialog&>(d);
        EXPECT_EQ(d.windowTitle(), "Izdaj Gotov Proizvod sa Zaliha");
        EXPECT_EQ(issue.product_combo()->count(), 2);
        EXPECT_EQ(issue.product_combo()->itemText(0), "FG00001 - Chair (7.50)");
        // 0.125 shows as 0.12 and caps the spin box at 0.12; the maximum follows the chosen
        // product.
        EXPECT_EQ(issue.product_combo()->itemText(1), "FG00004 - Lamp (0.12)");
        EXPECT_EQ(issue.available_label()->text(), "7.50");
        EXPECT_EQ(issue.quantity_spin()->maximum(), 7.5);
        issue.product_combo()->setCurrentIndex(1);
        EXPECT_EQ(issue.quantity_spin()->maximum(), 0.12);
        issue.product_combo()->setCurrentIndex(0);
        // The spin box clamps 9 to the 7.5 on stock, so the whole stock is issued and 0.00
        // remains.
        issue.quantity_spin()->setValue(9);  // the box stops at the stock
        issue.issue_button()->click();
        return d.result();
    });
    tab.show_issue_fg_dialog();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().text,
              "Gotov proizvod je izdat!\n\nProizvod: FG00001 - Chair\nKoličina: 7.5\nPreostalo na zalihama: 0.00");
    EXPECT_EQ(current_stock(p), 0.0);
    EXPECT_EQ(cell(tab.model(), tab.model().find_id(p), Col::COL_ON_HAND), "0.00");
    EXPECT_NE(log_text().find("Successfully issued FG FG00001, qty: 7.5"), std::string::npos);
}

TEST_F(FGInventoryTabTest, IssueLosingTheLastUnitsToAnotherCopyShowsTheFreshFigure) {
    auto p = seed.product("FG00001");
    seed.stock(p, 5);
    // The dialog is opened directly, not through the tab, so only the warning gets recorded.
    IssueFGDialog dialog(db);
    dialog.quantity_spin()->setValue(5);

    ScriptedDialogs dialogs;
    // The other copy zeroes the stock and holds the lock while the click waits. The issue must
    // then read 0 and warn with that figure, not with the 5 it showed.
    EXPECT_TRUE(torva::testing::race_for_write_lock(
        db, [&](Connection& other) { other.execute("UPDATE inventory SET current_stock = 0 WHERE material_id = ?", {p}); },
        [&] { dialog.issue_button()->click(); }));

    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().title, "Greška");
    EXPECT_EQ(dialogs.last().text, "Nedovoljno zaliha! Dostupno: 0.00");
    EXPECT_EQ(current_stock(p), 0.0);
    EXPECT_EQ(count("inventory_moves"), 0);
    // Nothing is written and the dialog is not accepted.
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

// A write lock held by another copy past the busy wait: each action's own box, nothing written,
// the dialog left open.
TEST_F(FGInventoryTabTest, LockedDatabaseBoxesOfReceiptIssueAndLimits) {
    auto p = seed.product("FG00001");
    seed.stock(p, 5);
    // A 50 ms busy timeout and a zero retry delay keep the waits on the held lock short.
    db.busy_timeout_ms = 50;
    ScopedRetrySettings no_pause({.delay_scale = 0.0});
    AddFGDialog add(db);
    IssueFGDialog issue(db);
    // The limits dialog is built from a fresh read of the row.
    EditFGInventoryDialog edit(db, *fg.limits_of(p));
    add.quantity_spin()->setValue(1);
    issue.quantity_spin()->setValue(1);
    edit.min_spin()->setValue(1);

    // holder takes the write lock with BEGIN IMMEDIATE and keeps it through all three clicks, then
    // rolls back.
    Connection holder = db.get_connection();
    holder.begin_immediate();
    ScriptedDialogs dialogs;
    add.save_button()->click();
    issue.issue_button()->click();
    edit.save_button()->click();
    holder.rollback();

    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).title, "Nepredviđena Greška");  // receipt and issue tell only integrity apart
    EXPECT_EQ(dialogs.at(1).title, "Nepredviđena Greška");
    // The limits save has its own locked-database box, while receipt and issue fall into the
    // unexpected-error box.
    EXPECT_EQ(dialogs.at(2).title, "Baza je zaključana");
    for (const auto& r : dialogs.shown()) EXPECT_EQ(r.kind, DialogKind::Error);
    // Result 0 means none of the three dialogs was accepted.
    for (QDialog* d : std::initializer_list<QDialog*>{&add, &issue, &edit}) EXPECT_EQ(d->result(), 0);
    EXPECT_EQ(current_stock(p), 5.0);
    EXPECT_EQ(count("inventory_moves"), 0);
    const std::string log = log_text();
    // Each action logs its own error line.
    for (const char* line : {"Error adding FG to inventory: database is locked", "Error issuing FG: database is locked",
                             "Database operation error while updating FG inventory: Database lock error after 3"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// ---------------------------------------------------------------- limits

TEST_F(FGInventoryTabTest, EditNeedsASelectedRow) {
    seed.product("FG00001");
    FGInventoryTab tab(db);
    ScriptedDialogs dialogs;
    // With nothing selected, the edit shows only a warning and opens no dialog.
    tab.edit_fg_inventory();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().text, "Izaberi proizvod za izmenu!");
}

TEST_F(FGInventoryTabTest, LimitsOfAProductWithoutStockMakeItsRowAfterRefusingMinAboveMax) {
    auto p = seed.product("FG00001", "Chair");
    FGInventoryTab tab(db);
    select(tab, p);
    ScriptedDialogs dialogs;
    dialogs.dialog([&](QDialog& d) {
        auto& edit = dynamic_cast<EditFGInventoryDialog&>(d);
        EXPECT_EQ(d.windowTitle(), "Izmeni Zalihe Gotovog Proizvoda");
        EXPECT_TRUE(d.findChildren<QLabel*>().size() >= 2);
        // Min 10 above max 5 is refused with a warning and the dialog stays open; min equal to max
        // is accepted.
        edit.min_spin()->setValue(10);
        edit.max_spin()->setValue(5);
        edit.save_button()->click();  // refused, the dialog stays open
        edit.max_spin()->setValue(10);  // equal: accepted
        edit.save_button()->click();
        return d.result();
    });
    tab.edit_fg_inventory();
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.at(1).text, "Min stock ne može biti veći od Max stock!");
    // The save created the stock row with 0 on hand, so 0 < 10 shows as below minimum.
    EXPECT_EQ(dialogs.at(2).text, "Zalihe su izmenjene!\n\nMin stock: 10.0\nMax stock: 10.0");
    EXPECT_EQ(current_stock(p), 0.0);
    const int r = tab.model().find_id(p);
    EXPECT_EQ(cell(tab.model(), r, Col::COL_STATUS), "Ispod minimuma");
    EXPECT_NE(log_text().find("Successfully updated FG inventory for material FG00001"), std::string::npos);
}

// Another copy makes the stock row (its receipt) or changes its limits while the dialog is open.
TEST_F(FGInventoryTabTest, LimitsChangedByAnotherCopyMeanwhileGiveTheConflictWarning) {
    auto bare = seed.product("FG00001");
    auto stocked = seed.product("FG00002");
    const std::string stock_id = seed.stock(stocked, 4);
    FGInventoryTab tab(db);
    struct Case {
        std::string item;
        std::function<void(const EditFGInventoryDialog&)> other;
    };
    // For bare, the other copy's receipt creates the row the dialog read as missing. For stocked,
    // another limit edit with the dialog's own expected version bumps the row version.
    const Case cases[] = {
        {bare, [&](const EditFGInventoryDialog&) { StockService(db, StockKind::FinishedGood).receive(bare, 3.0); }},
        {stocked, [&](const EditFGInventoryDialog& d) {
             db.update_record("inventory", stock_id, {{"max_stock", 100.0}}, d.expected_row_version());
         }},
    };
    for (const Case& c : cases) {
        select(tab, c.item);
        ScriptedDialogs dialogs;
        dialogs.dialog([&](QDialog& d) {
            auto& edit = dynamic_cast<EditFGInventoryDialog&>(d);
            // The other copy acts while the dialog is open, before the save.
            c.other(edit);
            edit.min_spin()->setValue(1);
            edit.save_button()->click();
            return d.result();
        });
        tab.edit_fg_inventory();
        ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning) << c.item;
        EXPECT_EQ(dialogs.last().title, "Podaci su izmenjeni") << c.item;
        EXPECT_EQ(dialogs.last().text,
                  "Zalihe su izmenjene od strane drugog korisnika.\n\nMolimo osvežite podatke i pokušajte ponovo.");
        // The save that hit the conflict left min_stock at 0 in both cases.
        EXPECT_EQ(db.execute_query("SELECT min_stock FROM inventory WHERE material_id = ?", {c.item}).at(0)[0].as_double(),
                  0.0)
            << c.item;
    }
    // The other copy's receipt of 3 still stands.
    EXPECT_EQ(current_stock(bare), 3.0);
    const std::string log = log_text();
    // The conflict is logged as a WARNING with its own message.
    EXPECT_NE(log.find("WARNING"), std::string::npos);
    EXPECT_NE(log.find("Optimistic lock conflict while updating FG inventory: "), std::string::npos);
}

TEST_F(FGInventoryTabTest, DoubleClickOnAnyCellOpensTheLimitsOfItsRow) {
    seed.product("FG00001");
    seed.stock(seed.product("FG00002"), 7);
    FGInventoryTab tab(db);
    // The tab is sized, shown and exposed so the double click lands on a drawn cell.
    tab.resize(1400, 600);
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    ScriptedDialogs dialogs;
    std::string opened;
    dialogs.dialog([&](QDialog& d) {
        opened = ss(d.findChildren<QLabel*>().at(0)->text());
        // Records the first label's text and closes the dialog without saving.
        return QDialog::Rejected;
    });
    // Proxy row 1 is FG00002. The click is on its max column, not its code, and still opens that
    // row's limits.
    torva::testing::double_click(tab.table(), tab.proxy().index(1, Col::COL_MAX));
    ASSERT_EQ(dialogs.count(DialogKind::Dialog), 1) << dialogs.describe();
    EXPECT_TRUE(opened.starts_with("FG00002")) << opened;
}

// ---------------------------------------------------------------- workbook exchange

TEST_F(FGInventoryTabTest, AFilteredExportCountsTheShownRowsAndWritesAllWithAStockRow) {
    // With the with-stock filter only FG00001 shows, as FG00002 holds 0, and the message counts
    // that one row. The file is still written from both stocked products, and FG00003 is left out.
    seed.stock(seed.product("FG00001"), 5);
    seed.stock(seed.product("FG00002"), 0);
    seed.product("FG00003");  // no stock row: not written
    FGInventoryTab tab(db);
    tab.filter_combo()->setCurrentIndex(FGInventoryTab::FILTER_WITH_STOCK);
    ScriptedDialogs dialogs;
    dialogs.file(path("fg.xlsx"));
    tab.export_to_excel();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    // The first box is the save-file dialog, whose suggested name contains zalihe_fg_.
    EXPECT_TRUE(dialogs.at(0).text.contains("zalihe_fg_")) << ss(dialogs.at(0).text);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs.last().text,
              qs("Zalihe gotovih proizvoda su izvezene u:\n" + path("fg.xlsx") + "\n\nUkupno 1 proizvoda."));
    EXPECT_EQ(xlsx::read_first_sheet(path("fg.xlsx")).rows.size(), 2u);
}

TEST_F(FGInventoryTabTest, ImportAsksFirstNoChangesNothingAndAnotherFormatEndsInTheWarning) {
    auto p = seed.product("FG00001");
    seed.stock(p, 5);
    FGInventoryTab tab(db);
    {
        ScriptedDialogs dialogs;
        dialogs.file(path("fg.xlsx"));
        tab.export_to_excel();
    }
    // The stock becomes 9 after the export, so an import visibly restores 5.
    seed.exec("UPDATE inventory SET current_stock = 9");
    tab.refresh_data();
    {
        ScriptedDialogs dialogs;
        // Answering no to the confirmation leaves the stock at 9.
        dialogs.file(path("fg.xlsx")).no();
        tab.import_from_excel();
        ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
        EXPECT_EQ(dialogs.at(0).kind, DialogKind::ImportFile);
        EXPECT_EQ(dialogs.at(0).title, "Učitaj Zalihe Gotovih Proizvoda iz Excel");
        EXPECT_EQ(dialogs.at(1).kind, DialogKind::Confirm);
        EXPECT_TRUE(dialogs.at(1).text.contains("zamenjuje zalihe svih gotovih proizvoda")) << ss(dialogs.at(1).text);
        EXPECT_EQ(current_stock(p), 9.0);
    }
    {
        // Not a workbook, chosen through "All Files (*)".
        {
            std::FILE* f = std::fopen(path("notes.txt").c_str(), "w");
            std::fputs("Sifra;Na_zalihama\nFG00001;1\n", f);
            std::fclose(f);
        }
        ScriptedDialogs dialogs;
        // Confirming the import of the text file ends in the warning and leaves both the stock and
        // the table at 9.
        dialogs.file(path("notes.txt")).yes();
        tab.import_from_excel();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning) << dialogs.describe();
        EXPECT_EQ(dialogs.last().text, "Greška pri uvozu zaliha gotovih proizvoda!");
        EXPECT_EQ(current_stock(p), 9.0);
        EXPECT_EQ(cell(tab.model(), 0, Col::COL_ON_HAND), "9.00");
    }
    ScriptedDialogs dialogs;
    // The confirmed import of the exported workbook puts the stock back to 5 and refreshes the
    // table.
    dialogs.file(path("fg.xlsx")).yes();
    tab.import_from_excel();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success) << dialogs.describe();
    EXPECT_EQ(dialogs.last().text, "Zalihe gotovih proizvoda su uvezena iz Excel fajla!");
    EXPECT_EQ(current_stock(p), 5.0);
    EXPECT_EQ(cell(tab.model(), 0, Col::COL_ON_HAND), "5.00");
}

// ---------------------------------------------------------------- drawn colours and place

TEST_F(FGInventoryTabTest, ColouredCellsAreDrawnInTheirColours) {
    auto p = seed.product("FG00001");
    seed.price(p, 10.0, "2020-01-01");
    completed("FG00001", "WO-1", {.qty_produced = 1, .material_cost = 12.0, .unit_cost = 12.0});  // GM below 0: red
    seed.stock(seed.product("FG00002"), 1, 0, 5, 0);  // below the minimum: red
    FGInventoryTab tab(db);
    tab.resize(1400, 700);
    // The tab is shown and events are processed before and after the selection, so both tables
    // have painted when draws_color inspects them.
    tab.show();
    QApplication::processEvents();
    select(tab, p);
    QApplication::processEvents();
    ASSERT_EQ(tab.costing_model().rowCount(), 1);
    // Coloured cells are drawn in their colour, while the order cell and the name cell are not
    // drawn red.
    EXPECT_TRUE(draws_color(tab.costing_table(), tab.costing_model().index(0, Cost::COL_GM), red()));
    EXPECT_TRUE(draws_color(tab.costing_table(), tab.costing_model().index(0, Cost::COL_TOTAL), dark_blue()));
    EXPECT_FALSE(draws_color(tab.costing_table(), tab.costing_model().index(0, Cost::COL_ORDER), red()));
    EXPECT_TRUE(draws_color(tab.table(), tab.proxy().index(1, Col::COL_ON_HAND), red()));
    EXPECT_FALSE(draws_color(tab.table(), tab.proxy().index(1, Col::COL_NAME), red()));
}

// The finished-goods tab sits right after the planner tab and right before the backup tab, under
// its own caption.
TEST(FGInventoryTabInTheMainWindow, StandsSixthBetweenThePlannerAndTheBackup) {
    MainWindow w;
    ASSERT_NE(w.fg_inventory_tab, nullptr);
    const int index = w.tab_widget->indexOf(w.fg_inventory_tab);
    EXPECT_EQ(index, w.tab_widget->indexOf(w.planner_tab) + 1);
    EXPECT_EQ(index, w.tab_widget->indexOf(w.backup_tab) - 1);
    EXPECT_EQ(w.tab_widget->tabText(index), "📦 Zalihe Gotovih Proizvoda");
}

}  // namespace
