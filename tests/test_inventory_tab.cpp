// The material stock tab with its four dialogs and the stock report tab, headless: the tables
// are read from the tabs' models, every box and dialog is answered through the dialog seam.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>


#include "common/i18n.h"
#include "plant/models/inventory_models.h"
#include "plant/services/stock_service.h"
#include "plant/store/database.h"
#include "plant/store/multiuser_utils.h"
#include "plant/ui/dialogs/inventory_dialogs.h"
#include "plant/ui/inventory_report_tab.h"
#include "plant/ui/inventory_tab.h"
#include "plant/ui/work_orders_tab.h"
#include "plant/ui/main_window.h"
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

using Col = MaterialStockModel::Column;

// Each test gets a fresh database from make_database, plus a seeding helper and a StockService
// bound to it. Members are built in declaration order, so db exists before seed and stock take a
// reference to it.
class InventoryTabTest : public ::testing::Test {
protected:
    Database db = torva::testing::make_database();
    PlantSeed seed{db};
    StockService stock{db};

    // find_id maps a material id to its model row. The ASSERT_GE checks treat a negative row as a
    // missing id.
    static int row_of(const InventoryTab& tab, const std::string& material_id) {
        return tab.model().find_id(material_id);
    }
    double current_stock(const std::string& mid) {
        // Reads the stored stock straight from the inventory table, bypassing the tab's model, so
        // a test sees what was actually written.
        return db.execute_query("SELECT current_stock FROM inventory WHERE material_id = ?", {mid}).at(0)[0].as_double();
    }
    // Every exported or imported file goes into the per-test directory.
    std::string path(const std::string& name) const { return (torva::testing::test_dir() / name).string(); }
};

// ---------------------------------------------------------------- the table

TEST_F(InventoryTabTest, StatusAndAvailableColoursFollowTheAvailableQuantity) {
    // One material per case: its seeded on-hand, reserved, min and max stock, and the expected
    // text and colour of the Available and Status cells. A nullopt status colour means the cell
    // carries no colour.
    struct Case {
        std::string code;
        double current, reserved, min, max;
        QString available;
        QColor available_color;
        QString status;
        std::optional<QColor> status_color;
    };
    // Available is on hand minus reserved. It is green above zero, dark yellow at zero and red
    // below. Status compares available with the limits: M00001 has 10 - 8 = 2, which is under its
    // minimum of 5. M00007 has exactly 5 against a minimum of 5 and is OK. Status stays empty when
    // both limits are zero.
    const std::vector<Case> cases = {
        {"M00001", 10, 8, 5, 0, "2.00", dark_green(), "Ispod minimuma", red()},
        {"M00002", 10, 0, 0, 0, "10.00", dark_green(), "", std::nullopt},
        {"M00003", 10, 0, 0, 50, "10.00", dark_green(), "OK", dark_green()},
        {"M00004", 60, 0, 0, 50, "60.00", dark_green(), "Preko maksimuma", dark_yellow()},
        {"M00005", 5, 5, 0, 0, "0.00", dark_yellow(), "", std::nullopt},
        {"M00006", 1, 3, 0, 0, "-2.00", red(), "", std::nullopt},
        {"M00007", 5, 0, 5, 10, "5.00", dark_green(), "OK", dark_green()},
        // Residue: 0.7 - 0.4 on hand, 0.3 reserved is nothing available, not a shortfall.
        {"M00008", 0.7 - 0.4, 0.3, 0, 0, "0.00", dark_yellow(), "", std::nullopt},
        {"M00009", 1234.5, 0, 0, 0, "1,234.50", dark_green(), "", std::nullopt},
    };
    // All stock is seeded before the tab is built, so its first load sees every row.
    for (const Case& c : cases) seed.stock(seed.material(c.code), c.current, c.reserved, c.min, c.max);
    InventoryTab tab(db);
    ASSERT_EQ(tab.model().rowCount(), static_cast<int>(cases.size()));
    for (const Case& c : cases) {
        // seed.material makes ids by prefixing the code with "mat-", as the IdRole check in
        // FiguresOfOneRow also shows.
        const int r = row_of(tab, "mat-" + c.code);
        ASSERT_GE(r, 0) << c.code;
        EXPECT_EQ(cell(tab.model(), r, Col::COL_AVAILABLE), c.available) << c.code;
        EXPECT_EQ(cell_color(tab.model(), r, Col::COL_AVAILABLE), c.available_color) << c.code;
        EXPECT_EQ(cell(tab.model(), r, Col::COL_STATUS), c.status) << c.code;
        EXPECT_EQ(cell_color(tab.model(), r, Col::COL_STATUS), c.status_color) << c.code;
    }
}

// Builds one material with one move of each type and checks all 14 columns. Only IN counts as an
// input (10). OUT 2 and CONS 1 make outputs 3. RESV, PROD and ADJUSTMENT move neither column.
// Closing is 0 + 10 - 3 = 7. Available is 7 - 2 = 5. Value is 7 × 2.5 = 17.5.
TEST_F(InventoryTabTest, FiguresOfOneRow) {
    auto m = seed.material("M00002", "Steel");
    seed.material("M00001");  // no stock row: not listed
    seed.stock(seed.product("FG00001"), 3);  // finished goods: not listed
    seed.stock(m, 7.0, 2.0);
    // Each move goes through seed.move with its type text.
    for (auto [qty, type] : {std::pair{10.0, "IN"}, {2.0, "OUT"}, {1.0, "CONS"}, {4.0, "RESV"}, {3.0, "PROD"},
                             {5.0, "ADJUSTMENT"}})
        seed.move(m, qty, type);
    seed.price(m, 2.5, "2020-01-01");
    InventoryTab tab(db);
    ASSERT_EQ(tab.model().rowCount(), 1);
    const QStringList expected = {"M00002", "Steel", "0.00", "10.00", "3.00", "7.00", "7.00",
                                  "2.00",   "5.00",  qs(format_currency(2.5)), qs(format_currency(17.5)), "0.00",
                                  "0.00",   ""};
    ASSERT_EQ(tab.model().columnCount(), 14);
    for (int c = 0; c < 14; ++c) EXPECT_EQ(cell(tab.model(), 0, c), expected[c]) << c;
    EXPECT_EQ(cell_color(tab.model(), 0, Col::COL_INPUTS), dark_green());
    EXPECT_EQ(cell_color(tab.model(), 0, Col::COL_OUTPUTS), red());
    EXPECT_EQ(cell_color(tab.model(), 0, Col::COL_CLOSING), dark_blue());
    EXPECT_EQ(cell_color(tab.model(), 0, Col::COL_VALUE), dark_blue());
    EXPECT_EQ(tab.model().headerData(13, Qt::Horizontal).toString(), "Status");
    EXPECT_EQ(tab.model().index(0, Col::COL_AVAILABLE).data(IdRole).toString(), "mat-M00002");
}

// Index 0 lists all three materials, and each of the other two filters keeps one row. M00003's
// negative reservation falls into neither.
TEST_F(InventoryTabTest, FilterByReservationsAndAFilteredExportWritesEveryRow) {
    seed.stock(seed.material("M00001"), 5, 2);
    seed.stock(seed.material("M00002"), 5, 0);
    seed.stock(seed.material("M00003"), 5, -1);  // shows under neither filter
    InventoryTab tab(db);
    const int expected[] = {3, 1, 1};
    // Setting the combo index alone must be enough to refilter the proxy.
    for (int f = 0; f < 3; ++f) {
        tab.filter_combo()->setCurrentIndex(f);
        EXPECT_EQ(tab.proxy().rowCount(), expected[f]) << f;
    }
    tab.filter_combo()->setCurrentIndex(InventoryTab::FILTER_WITH_RESERVATIONS);

    ScriptedDialogs dialogs;
    dialogs.file(path("zalihe.xlsx"));
    tab.export_to_excel();
    // The first box is the file chooser, whose suggested name contains zalihe_. The second is the
    // success box. The box counts the one row left by the filter, but the sheet holds all three
    // materials.
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_TRUE(dialogs.at(0).text.contains("zalihe_"));
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs.last().text, qs("Zalihe su izvezene u:\n" + path("zalihe.xlsx") + "\n\nUkupno 1 materijala."));
    EXPECT_EQ(xlsx::read_first_sheet(path("zalihe.xlsx")).rows.size(), 3u);
}

// Exports stock of 5, changes it to 9 outside the tab, then imports the file. The import asks
// first because it replaces every material's stock. Answering No keeps 9. Answering Yes restores 5
// and refreshes the table.
TEST_F(InventoryTabTest, ReplacingImportAsksFirstAndNoChangesNothing) {
    auto m = seed.material("M00001");
    seed.stock(m, 5);
    InventoryTab tab(db);
    {
        ScriptedDialogs dialogs;
        dialogs.file(path("stock.xlsx"));
        tab.export_to_excel();
    }
    seed.exec("UPDATE inventory SET current_stock = 9");
    {
        ScriptedDialogs dialogs;
        dialogs.file(path("stock.xlsx")).no();
        tab.import_from_excel();
        ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
        EXPECT_EQ(dialogs.at(0).title, "Učitaj Zalihe iz Excel");
        EXPECT_EQ(dialogs.at(1).kind, DialogKind::Confirm);
        EXPECT_TRUE(dialogs.at(1).text.contains("zamenjuje zalihe svih materijala"));
        EXPECT_EQ(current_stock(m), 9.0);
    }
    ScriptedDialogs dialogs;
    dialogs.file(path("stock.xlsx")).yes();
    tab.import_from_excel();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success) << dialogs.describe();
    EXPECT_EQ(current_stock(m), 5.0);
    EXPECT_EQ(cell(tab.model(), 0, Col::COL_ON_HAND), "5.00");
}

// ---------------------------------------------------------------- limits

TEST_F(InventoryTabTest, EditNeedsASelectedRow) {
    // A freshly built tab has no selected row, so editing only warns.
    seed.stock(seed.material("M00001"), 5);
    InventoryTab tab(db);
    ScriptedDialogs dialogs;
    tab.edit_inventory();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().text, "Izaberi materijal za izmenu!");
}

// First round: a minimum of 5 over a maximum of 3 is refused, and the dialog stays open. A maximum
// of 0 means no maximum, so the next save succeeds. Available is 10 - 8 = 2, which is under the
// new minimum of 5, so the status turns to below-minimum. Second round: another writer updates the
// row using the dialog's expected version first. The dialog's own save then meets a newer row and
// shows a conflict warning instead of writing.
TEST_F(InventoryTabTest, EditSavesLimitsRefusesMinAboveMaxAndReportsAConflict) {
    auto m = seed.material("M00001");
    const std::string stock_id = seed.stock(m, 10, 8, 0, 0);
    InventoryTab tab(db);
    tab.table()->selectRow(0);

    ScriptedDialogs dialogs;
    dialogs.dialog([&](QDialog& d) {
        // A reference dynamic_cast throws std::bad_cast if a different dialog opens, which fails
        // the test at once.
        auto& edit = dynamic_cast<EditInventoryDialog&>(d);
        EXPECT_EQ(d.windowTitle(), "Izmeni Zalihe");
        edit.min_spin()->setValue(5);
        edit.max_spin()->setValue(3);
        edit.save_button()->click();  // refused, the dialog stays open
        edit.max_spin()->setValue(0);  // no maximum: any minimum
        edit.save_button()->click();
        return d.result();
    });
    tab.edit_inventory();
    // Three boxes are recorded: the edit dialog itself, the refusal and the success message.
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.at(1).text, "Min stock ne može biti veći od Max stock!");
    // The limits are printed in format_plain's form, hence 5.0 and 0.0.
    EXPECT_EQ(dialogs.at(2).text, "Zalihe su izmenjene!\n\nMin stock: 5.0\nMax stock: 0.0");
    EXPECT_EQ(cell(tab.model(), 0, Col::COL_STATUS), "Ispod minimuma");

    // Another copy's versioned edit while the dialog is open (the refresh left no row selected).
    dialogs.clear_shown();
    tab.table()->selectRow(0);
    dialogs.dialog([&](QDialog& d) {
        auto& edit = dynamic_cast<EditInventoryDialog&>(d);
        // Passing the dialog's own expected version lets this update go through and moves the
        // row's version on beyond what the dialog holds.
        db.update_record("inventory", stock_id, {{"max_stock", 100.0}}, edit.expected_row_version());
        edit.min_spin()->setValue(1);
        edit.save_button()->click();
        return d.result();
    });
    tab.edit_inventory();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().title, "Podaci su izmenjeni");
    // The conflicted save wrote nothing: min_stock is still the 5 from the first round, not the 1
    // just typed.
    EXPECT_EQ(db.execute_query("SELECT min_stock FROM inventory").at(0)[0].as_double(), 5.0);
}

// A double-click on the on-hand cell of the second row must open the limits dialog for that row's
// material, M00002. The tab is shown and exposed first so that the simulated mouse event reaches
// the view.
TEST_F(InventoryTabTest, DoubleClickOnAnyCellOpensTheLimitsOfItsRow) {
    seed.stock(seed.material("M00001"), 5);
    seed.stock(seed.material("M00002"), 7);
    InventoryTab tab(db);
    tab.resize(1600, 400);
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    ScriptedDialogs dialogs;
    std::string opened;
    dialogs.dialog([&](QDialog& d) {
        opened = ss(d.findChildren<QLabel*>().at(0)->text());
        // Rejecting closes the dialog without saving, so only which material it opened is checked.
        return QDialog::Rejected;
    });
    torva::testing::double_click(tab.table(), tab.proxy().index(1, Col::COL_ON_HAND));
    ASSERT_EQ(dialogs.count(DialogKind::Dialog), 1) << dialogs.describe();
    EXPECT_TRUE(opened.starts_with("M00002")) << opened;
}

// A write lock held by another copy past the busy wait: each action's own boxes, nothing written
// and the dialog left open.
TEST_F(InventoryTabTest, LockedDatabaseBoxesOfReceiptIssueAndLimits) {
    // Another connection holds an immediate transaction, so each dialog's write waits out the 50
    // ms busy timeout. Retry pauses scaled to zero keep the test short. The add and limits dialogs
    // report a locked database, while the issue dialog shows its generic error. No dialog is
    // accepted, stock stays at 5 and no move is written. The log lines show which path each action
    // took.
    auto m = seed.material("M00001");
    seed.stock(m, 5);
    seed.layer(m, 5, 1.0, "2025-01-01");
    db.busy_timeout_ms = 50;
    ScopedRetrySettings no_pause({.delay_scale = 0.0});
    AddMaterialDialog add(db);
    IssueMaterialDialog issue(db);
    EditInventoryDialog edit(db, *stock.limits_of(m));
    add.quantity_spin()->setValue(1);
    issue.quantity_spin()->setValue(1);
    edit.min_spin()->setValue(1);

    // The holder keeps the write lock from here until the rollback after the three clicks.
    Connection holder = db.get_connection();
    holder.begin_immediate();
    ScriptedDialogs dialogs;
    add.save_button()->click();
    issue.issue_button()->click();
    edit.save_button()->click();
    holder.rollback();

    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).title, "Baza je zaključana");
    EXPECT_EQ(dialogs.at(1).title, "Nepredviđena Greška");  // the issue tells only integrity apart
    EXPECT_EQ(dialogs.at(2).title, "Baza je zaključana");
    for (const auto& r : dialogs.shown()) EXPECT_EQ(r.kind, DialogKind::Error);
    // A result of 0 is QDialog::Rejected, which shows that no failed save accepted its dialog.
    for (QDialog* d : std::initializer_list<QDialog*>{&add, &issue, &edit}) EXPECT_EQ(d->result(), 0);
    EXPECT_EQ(current_stock(m), 5.0);
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM inventory_moves").at(0)[0].as_int(), 0);
    const std::string log = torva::testing::read_file(torva::testing::test_dir() / "logs" / "torva.log");
    for (const char* line : {"Database operation error while adding material to inventory: database is locked",
                             "Error issuing material: database is locked",
                             "Database operation error while updating inventory: Database lock error after 3"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// ---------------------------------------------------------------- receipt and issue

TEST_F(InventoryTabTest, ReceiptPresetsThePriceOfTheDayAndRefreshesTheTable) {
    // M00002 has two prices, and the one dated in the future is ignored, so the price of the day
    // is 4.5. The combo also lists materials without stock rows. The first entry, M00001, has no
    // price and presets 0. A quantity of 0 is refused. A quantity of 2.5 creates the stock row, so
    // the refreshed table goes from 0 to 1 row with inputs 2.50.
    seed.material("M00001");
    auto m = seed.material("M00002");
    seed.price(m, 4.5, "2020-01-01");
    seed.price(m, 99.0, "2999-01-01");
    InventoryTab tab(db);
    // Neither material has a stock row yet, so the tab lists nothing.
    ASSERT_EQ(tab.model().rowCount(), 0);

    ScriptedDialogs dialogs;
    dialogs.dialog([&](QDialog& d) {
        auto& add = dynamic_cast<AddMaterialDialog&>(d);
        EXPECT_EQ(add.material_combo()->count(), 2);  // without stock rows too
        EXPECT_EQ(add.price_spin()->value(), 0.0);    // M00001 has no price
        add.material_combo()->setCurrentIndex(1);
        EXPECT_EQ(add.material_combo()->currentText(), "M00002 - Name M00002");
        EXPECT_EQ(add.price_spin()->value(), 4.5);
        EXPECT_EQ(add.quantity_spin()->value(), 0.0);
        add.save_button()->click();  // 0.00: refused
        add.quantity_spin()->setValue(2.5);
        add.save_button()->click();
        return d.result();
    });
    tab.show_add_material_dialog();
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.at(1).text, "Količina mora biti veća od 0!");
    EXPECT_EQ(dialogs.at(2).text, qs("Materijal je dodat na zalihe!\n\nKoličina: 2.5\nCena po jedinici: " +
                                     format_currency(4.5) + "\n\nFIFO layer je kreiran."));
    ASSERT_EQ(tab.model().rowCount(), 1);
    EXPECT_EQ(cell(tab.model(), 0, Col::COL_INPUTS), "2.50");
}

// On hand 10 and reserved 4 leave 6 available, and 6 is also the spin maximum. Issuing all 6 takes
// 5 + 1 from the two FIFO layers. On hand becomes 4, and the reported remainder is what stays
// available, 4 - 4 = 0.
TEST_F(InventoryTabTest, IssueReportsWhatStaysAvailable) {
    auto m = seed.material("M00001");
    seed.stock(m, 10, 4);
    seed.layer(m, 5, 1.0, "2025-01-01");
    seed.layer(m, 5, 2.0, "2025-02-01");
    InventoryTab tab(db);
    ScriptedDialogs dialogs;
    dialogs.dialog([&](QDialog& d) {
        auto& issue = dynamic_cast<IssueMaterialDialog&>(d);
        EXPECT_EQ(issue.available_label()->text(), "6.00");
        EXPECT_EQ(issue.quantity_spin()->maximum(), 6.0);
        issue.quantity_spin()->setValue(6);
        issue.issue_button()->click();
        return d.result();
    });
    tab.show_issue_material_dialog();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().text, "Materijal je izdat!\n\nKoličina: 6.0\nPreostalo na zalihama: 0.00");
    EXPECT_EQ(cell(tab.model(), 0, Col::COL_ON_HAND), "4.00");
    EXPECT_EQ(cell(tab.model(), 0, Col::COL_OUTPUTS), "6.00");
}

// The two layers hold 10 in total. An issue of 10 is fully covered and succeeds. An issue of 11
// still goes through, taking stock from 15 to 4 and accepting the dialog, but it warns that both
// layers were emptied and one unit had no layer.
TEST_F(InventoryTabTest, AnIssueBeyondTheFifoLayersWarnsThePlanner) {
    struct Case {
        const char* what;
        double on_hand;
        double issued;
        DialogKind kind;
        QString text;
    };
    const QString short_text =
        "Materijal je izdat!\n\nKoličina: 11.0\nPreostalo na zalihama: 4.00\n\nFIFO slojevi su imali samo 10.00 od "
        "izdatih 11.00 i svi su ispražnjeni.\nZalihe bez FIFO sloja backflush ne može da potroši dok se materijal "
        "ponovo ne primi sa cenom.";
    const std::vector<Case> cases = {
        {"layers cover the issue", 15, 10, DialogKind::Success,
         "Materijal je izdat!\n\nKoličina: 10.0\nPreostalo na zalihama: 5.00"},
        // Older stock of 15 on layers of 5 + 5: the issue of 11 empties both.
        {"layers short of the issue", 15, 11, DialogKind::Warning, short_text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every stock table and the materials are cleared, so each case recreates M00001 from
        // nothing.
        db.execute_update("DELETE FROM fifo_layers");
        db.execute_update("DELETE FROM inventory");
        db.execute_update("DELETE FROM inventory_moves");
        db.execute_update("DELETE FROM materials");
        auto m = seed.material("M00001");
        seed.stock(m, c.on_hand);
        seed.layer(m, 5, 1.0, "2025-01-01");
        seed.layer(m, 5, 2.0, "2025-02-01");
        ScriptedDialogs dialogs;
        IssueMaterialDialog dialog(db);
        dialog.quantity_spin()->setValue(c.issued);
        dialog.issue_button()->click();
        ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, c.kind);
        EXPECT_EQ(dialogs.last().title, c.kind == DialogKind::Warning ? "Upozorenje" : "Uspešno");
        EXPECT_EQ(dialogs.last().text, c.text);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(current_stock(m), c.on_hand - c.issued);
    }
}

TEST_F(InventoryTabTest, IssueBoxOffersTheAvailableQuantityAsItShowsIt) {
    // cut holds 0.125, bare has no stock row, and residue is received at 0.7 and then 0.4 is
    // issued through StockService. The issue dialog must offer exactly the quantity it displays.
    // For bare that is 0, so nothing can be typed and the issue is refused. For residue the
    // maximum equals 0.3 exactly, and issuing it leaves stock at exactly 0, shown as "0.00" in
    // dark yellow.
    auto cut = seed.material("M00001");
    auto bare = seed.material("M00002");  // no stock row
    auto residue = seed.material("M00003");
    seed.stock(cut, 0.125);
    (void)bare;
    stock.receive(residue, 0.7, 1.0);
    stock.issue(residue, 0.4);
    InventoryTab tab(db);

    ScriptedDialogs dialogs;
    dialogs.dialog([&](QDialog& d) {
        auto& issue = dynamic_cast<IssueMaterialDialog&>(d);
        EXPECT_EQ(issue.available_label()->text(), "0.125");  // whole: a material's stock holds four decimals
        EXPECT_EQ(issue.quantity_spin()->maximum(), 0.125);
        issue.material_combo()->setCurrentIndex(1);
        EXPECT_EQ(issue.available_label()->text(), "0.00");
        EXPECT_EQ(issue.quantity_spin()->maximum(), 0.0);
        issue.issue_button()->click();  // nothing can be entered
        issue.material_combo()->setCurrentIndex(2);
        EXPECT_EQ(issue.quantity_spin()->maximum(), 0.3);
        issue.quantity_spin()->setValue(0.3);
        issue.issue_button()->click();
        return d.result();
    });
    tab.show_issue_material_dialog();
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.at(1).text, "Količina mora biti veća od 0!");
    EXPECT_EQ(dialogs.at(2).text, "Materijal je izdat!\n\nKoličina: 0.3\nPreostalo na zalihama: 0.00");
    EXPECT_EQ(current_stock(residue), 0.0);
    const int r = row_of(tab, residue);
    EXPECT_EQ(cell(tab.model(), r, Col::COL_AVAILABLE), "0.00");
    EXPECT_EQ(cell_color(tab.model(), r, Col::COL_AVAILABLE), dark_yellow());
}

TEST_F(InventoryTabTest, IssueLosingTheLastUnitsToAnotherCopyShowsTheFigureReadUnderTheLock) {
    // Another connection takes the write lock and zeros both the stock and the layers before the
    // click's write runs. The issue reads availability under the lock, so its warning shows 0.00
    // rather than the 5 the dialog displayed. Nothing is issued, and the dialog stays open.
    auto m = seed.material("M00001");
    seed.stock(m, 5);
    seed.layer(m, 5, 1.0, "2025-01-01");
    IssueMaterialDialog dialog(db);
    dialog.quantity_spin()->setValue(5);

    ScriptedDialogs dialogs;
    EXPECT_TRUE(torva::testing::race_for_write_lock(
        db,
        [&](Connection& other) {
            other.execute("UPDATE inventory SET current_stock = 0 WHERE material_id = ?", {m});
            other.execute("UPDATE fifo_layers SET qty_remaining = 0");
        },
        [&] { dialog.issue_button()->click(); }));

    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().text, "Nedovoljno materijala! Dostupno: 0.00");
    EXPECT_EQ(current_stock(m), 0.0);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

// ---------------------------------------------------------------- availability

TEST_F(InventoryTabTest, AvailabilityWarnsForAnOrderWithoutVersionAtOpening) {
    // WO-1 has no BOM version, so opening the check with it selected warns and lists no rows. WO-2
    // needs 2.0 per unit × 6 = 12.00 of M00001 against 10 on hand and 10 available, so the status
    // reads NEDOVOLJNO in red.
    auto m = seed.material("M00001");
    seed.stock(m, 10);
    seed.product("FG00001");
    auto v = seed.version("FG00001");
    seed.line(v, "FG00001", m, 2.0);
    seed.order({.product_code = "FG00001", .quantity = 3, .order_number = "WO-1"});
    seed.order({.product_code = "FG00001", .quantity = 6, .bom_version_id = v, .order_number = "WO-2"});
    InventoryTab tab(db);

    ScriptedDialogs dialogs;
    dialogs.dialog([&](QDialog& d) {
        auto& check = dynamic_cast<CheckWOAvailabilityDialog&>(d);
        EXPECT_EQ(check.work_order_combo()->itemText(0), "WO-1 - FG00001 x 3");
        EXPECT_EQ(check.model().rowCount(), 0);
        check.work_order_combo()->setCurrentIndex(1);
        EXPECT_EQ(check.model().rowCount(), 1);
        return QDialog::Accepted;
    });
    tab.check_wo_availability();
    ASSERT_GE(dialogs.count(), 1);
    EXPECT_EQ(dialogs.at(0).kind, DialogKind::Warning) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).text, "Work Order nema dodeljenu BOM verziju!");

    // A second dialog built directly, outside the seam, lets the model be read after switching to
    // WO-2.
    CheckWOAvailabilityDialog check(db);
    check.work_order_combo()->setCurrentIndex(1);
    const auto& model = check.model();
    const QStringList row = {"M00001 - Name M00001", "12.00", "10.00", "10.00", "NEDOVOLJNO"};
    for (int c = 0; c < 5; ++c) EXPECT_EQ(cell(model, 0, c), row[c]) << c;
    EXPECT_EQ(cell_color(model, 0, AvailabilityModel::COL_STATUS), red());
}

// ---------------------------------------------------------------- drawn colours

TEST_F(InventoryTabTest, ColouredCellsAreDrawnInTheirColours) {
    // The cells are checked as actually painted, not only through the model's colour role.
    // Clearing the selection keeps the highlight from covering the colours. The name cell is
    // expected to carry no red.
    seed.stock(seed.material("M00001"), 1, 3);  // available -2.00: red
    seed.stock(seed.material("M00002"), 5, 0, 0, 10);  // "OK": dark green
    InventoryTab tab(db);
    tab.resize(1600, 400);
    tab.show();
    QApplication::processEvents();
    tab.table()->clearSelection();
    EXPECT_TRUE(draws_color(tab.table(), tab.proxy().index(0, Col::COL_AVAILABLE), red()));
    EXPECT_TRUE(draws_color(tab.table(), tab.proxy().index(1, Col::COL_STATUS), dark_green()));
    EXPECT_FALSE(draws_color(tab.table(), tab.proxy().index(0, Col::COL_NAME), red()));
}

// ---------------------------------------------------------------- decimals held

// A material holds four decimals (a backflush of a four-decimal BOM line leaves 0.0044): the
// stock tab, the stock report, the availability check and the issue dialog show every quantity
// with the decimals it holds, so the figures of one row agree, and the issue takes all of it.
TEST_F(InventoryTabTest, QuantitiesShowTheDecimalsTheyHoldAndAllOfThemCanBeIssued) {
    // left ends with 0.0044 on hand after 10 in and 9.9956 used. Its minimum of 0.01 puts it below
    // minimum, and its value is 0.0044 × 1543.21. split is received as 6.173 + 6.172 = 12.345, and
    // used keeps 10 - 0.125 = 9.875. Every quantity shows at least two decimals and up to the four
    // it holds. WO-1 needs 0.125 of left against 0.0044, so the check reads NEDOVOLJNO.
    auto left = seed.material("M00001");
    seed.stock(left, 0.0044, 0.0, 0.01);
    seed.move(left, 10.0, "IN");
    seed.move(left, 9.9956, "CONS");
    seed.layer(left, 10.0, 1543.21, "2025-01-01", std::nullopt, 0.0044);
    seed.price(left, 1543.21);
    auto split = seed.material("M00002");
    seed.stock(split, 12.345);
    seed.move(split, 6.173, "IN");
    seed.move(split, 6.172, "IN");
    auto used = seed.material("M00003");
    seed.stock(used, 9.875);
    seed.move(used, 10.0, "IN");
    seed.move(used, 0.125, "CONS");
    seed.product("FG00001");
    auto v = seed.version("FG00001");
    seed.line(v, "FG00001", left, 0.125);
    seed.order({.product_code = "FG00001", .quantity = 1, .bom_version_id = v, .order_number = "WO-1"});

    InventoryTab tab(db);
    const std::vector<std::pair<std::string, QStringList>> rows = {
        // opening, inputs, outputs, closing, on hand, reserved, available
        {left, {"0.00", "10.00", "9.9956", "0.0044", "0.0044", "0.00", "0.0044"}},
        {split, {"0.00", "12.345", "0.00", "12.345", "12.345", "0.00", "12.345"}},
        {used, {"0.00", "10.00", "0.125", "9.875", "9.875", "0.00", "9.875"}},
    };
    // Columns from opening to available follow each other, so texts[c - COL_OPENING] lines each
    // expected text up with its column.
    for (const auto& [id, texts] : rows)
        for (int c = Col::COL_OPENING; c <= Col::COL_AVAILABLE; ++c)
            EXPECT_EQ(cell(tab.model(), row_of(tab, id), c), texts[c - Col::COL_OPENING]) << id << " column " << c;
    const int r = row_of(tab, left);
    EXPECT_EQ(cell_color(tab.model(), r, Col::COL_AVAILABLE), dark_green());
    EXPECT_EQ(cell(tab.model(), r, Col::COL_VALUE), qs(format_currency(0.0044 * 1543.21)));
    EXPECT_EQ(cell(tab.model(), r, Col::COL_STATUS), "Ispod minimuma");

    // The stock report must show the same four-decimal figures as the stock tab for the same
    // material.
    InventoryReportTab report(db);
    const int reported = report.model().find_id(left);
    EXPECT_EQ(cell(report.model(), reported, StockReportModel::COL_ON_HAND), "0.0044");
    EXPECT_EQ(cell(report.model(), reported, StockReportModel::COL_AVAILABLE), "0.0044");

    CheckWOAvailabilityDialog check(db);
    const QStringList needed = {"M00001 - Name M00001", "0.125", "0.0044", "0.0044", "NEDOVOLJNO"};
    for (int c = 0; c < 5; ++c) EXPECT_EQ(cell(check.model(), 0, c), needed[c]) << c;

    ScriptedDialogs dialogs;
    dialogs.dialog([&](QDialog& d) {
        auto& issue = dynamic_cast<IssueMaterialDialog&>(d);
        EXPECT_EQ(issue.material_combo()->currentData().toString(), qs(left));
        EXPECT_EQ(issue.available_label()->text(), "0.0044");
        EXPECT_EQ(issue.quantity_spin()->maximum(), 0.0044);
        // More than there is is refused with the range; the whole stock is taken.
        for (const char* typed : {"0.0049", "0.0044"}) {
            // Typing into the spin's line edit matters here, because setValue would clamp 0.0049
            // to the 0.0044 maximum before the button sees it. The refusal names the range from
            // 0.0001, the smallest four-decimal quantity, up to what is available.
            QLineEdit* edit = issue.quantity_spin()->findChild<QLineEdit*>();
            edit->selectAll();
            QTest::keyClicks(edit, typed);
            issue.issue_button()->click();
        }
        return d.result();
    });
    tab.show_issue_material_dialog();
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.at(1).text, "Količina za izdavanje: unesi broj od 0.0001 do 0.0044.");
    EXPECT_EQ(dialogs.at(2).text, "Materijal je izdat!\n\nKoličina: 0.0044\nPreostalo na zalihama: 0.00");
    EXPECT_EQ(current_stock(left), 0.0);
    // The single layer's 0.0044 remainder is used up as well, not just the stock row.
    EXPECT_EQ(db.execute_query("SELECT qty_remaining FROM fifo_layers WHERE material_id = ?", {left}).at(0)[0].as_double(),
              0.0);
    EXPECT_EQ(cell(tab.model(), row_of(tab, left), Col::COL_ON_HAND), "0.00");
}

// ---------------------------------------------------------------- stock report

TEST_F(InventoryTabTest, ReportSearchesByCodeWithFinishedGoodsFirst) {
    // The report lists finished goods before materials, including rows without stock, and colours
    // each type. The search text is trimmed and matched case-insensitively: " m000" finds M00003
    // and M00012. The underscores in "M_0_12" match any single character, so M00012 alone remains.
    // M00012 has 4 - 1 = 3 available and a value of 4 × 2 = 8.
    auto m = seed.material("M00012");
    seed.material("M00003");
    auto fg = seed.product("FG00001");
    seed.stock(m, 4, 1);
    seed.price(m, 2.0);
    (void)fg;
    InventoryReportTab tab(db);
    const auto& model = tab.model();
    // FG00001, M00003 and M00012 make three rows, although only M00012 has stock.
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(cell(model, 0, StockReportModel::COL_TYPE), "GP");
    EXPECT_EQ(cell_color(model, 0, StockReportModel::COL_TYPE), dark_green());
    EXPECT_EQ(cell(model, 1, StockReportModel::COL_TYPE), "Materijal");
    EXPECT_EQ(cell_color(model, 1, StockReportModel::COL_TYPE), dark_blue());
    // A row without stock: 0.00 available in dark yellow.
    EXPECT_EQ(cell(model, 0, StockReportModel::COL_AVAILABLE), "0.00");
    EXPECT_EQ(cell_color(model, 0, StockReportModel::COL_AVAILABLE), dark_yellow());

    tab.search_edit()->setText(" m000");
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(cell(model, 1, StockReportModel::COL_CODE), "M00012");
    EXPECT_EQ(cell(model, 1, StockReportModel::COL_AVAILABLE), "3.00");
    EXPECT_EQ(cell(model, 1, StockReportModel::COL_VALUE), qs(format_currency(8.0)));
    tab.search_edit()->setText("M_0_12");
    EXPECT_EQ(model.rowCount(), 1);
}

TEST_F(InventoryTabTest, ReportExportWritesTheShownTextsAndAnEmptyResultToo) {
    // The sheet holds the texts the report shows: "3.00" in the Raspoloživo column and the
    // currency text for the value. After a search that matches nothing, exporting still succeeds
    // and writes a sheet with no rows.
    auto m = seed.material("M00012");
    seed.stock(m, 4, 1);
    seed.price(m, 2.0);
    InventoryReportTab tab(db);
    {
        ScriptedDialogs dialogs;
        dialogs.file(path("report.xlsx"));
        tab.export_to_excel();
        EXPECT_TRUE(dialogs.at(0).text.contains("izvestaj_zaliha_"));
        EXPECT_EQ(dialogs.last().text, qs("Izveštaj je izvezen u:\n" + path("report.xlsx") + "\n\nUkupno 1 stavki."));
        const auto sheet = xlsx::read_first_sheet(path("report.xlsx"));
        // rows excludes the header, which is read separately through header_texts.
        ASSERT_EQ(sheet.rows.size(), 1u);
        EXPECT_EQ(sheet.header_texts.at(5), "Raspoloživo");
        EXPECT_EQ(sheet.rows[0].at(5).as_text(), "3.00");
        EXPECT_EQ(sheet.rows[0].at(7).as_text(), format_currency(8.0));
    }
    tab.search_edit()->setText("nothing like it");
    ASSERT_EQ(tab.model().rowCount(), 0);
    ScriptedDialogs dialogs;
    dialogs.file(path("empty.xlsx"));
    tab.export_to_excel();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success) << dialogs.describe();
    EXPECT_EQ(dialogs.last().text, qs("Izveštaj je izvezen u:\n" + path("empty.xlsx") + "\n\nUkupno 0 stavki."));
    EXPECT_TRUE(xlsx::read_first_sheet(path("empty.xlsx")).rows.empty());
}

// The stock tab must sit directly before the work orders tab, and the stock report must be second
// to last.
TEST(InventoryTabsInTheMainWindow, StandAtTheirPlaces) {
    MainWindow w;
    ASSERT_NE(w.inventory_tab, nullptr);
    ASSERT_NE(w.inventory_report_tab, nullptr);
    const int stock = w.tab_widget->indexOf(w.inventory_tab);
    EXPECT_EQ(stock, w.tab_widget->indexOf(w.wo_tab) - 1);
    EXPECT_EQ(w.tab_widget->tabText(stock), "📊 Zalihe");
    const int report = w.tab_widget->indexOf(w.inventory_report_tab);
    EXPECT_EQ(report, w.tab_widget->count() - 2);
    EXPECT_EQ(w.tab_widget->tabText(report), "📈 Izveštaj Zaliha");
}

}  // namespace
