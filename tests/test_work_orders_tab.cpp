/*
 * Tests the work orders screen through its widgets: the create and edit dialogs, the tab's list
 * with its search proxy, and its delete, export and import buttons, plus where the tab sits in the
 * main window. A fixture seeds a fresh database through PlantSeed and shares one WorkOrderService
 * with the dialogs. ScriptedDialogs records each message box, file chooser and modal dialog with
 * its kind, title and text, and answers them from the yes/no/file answers or dialog callbacks
 * queued beforehand. Cell helpers read through the tab's proxy, so the assertions see what the
 * view shows after search filtering.
 */
#include <gtest/gtest.h>

#include <QBrush>
#include <QDate>
#include <QImage>
#include <QPixmap>
#include <QTabWidget>
#include <QTableView>

#include <regex>
#include <string>
#include <vector>

#include "common/i18n.h"
#include "plant/store/constants.h"
#include "plant/store/database.h"
#include "plant/store/multiuser_utils.h"
#include "plant/ui/dialogs/work_order_dialogs.h"
#include "plant/ui/main_window.h"
#include "plant/ui/planner_tab.h"
#include "plant/ui/settings_tab.h"
#include "plant/ui/work_orders_tab.h"
#include "scripted_dialogs.h"
#include "seed.h"
#include "test_env.h"
#include "xlsx/workbook.h"

using namespace torva;
using namespace torva::plant;
using namespace torva::xlsx;
using torva::testing::ScriptedDialogs;

namespace {

// The created_at given to every seeded row; add_order swaps in an order's own created_at and then
// restores this value.
const char* const kStamp = "2024-01-01T08:00:00Z";

// The local day `offset` days from today, as the price of the day reads it.
std::string day(int offset) { return QDate::currentDate().addDays(offset).toString("yyyy-MM-dd").toStdString(); }

// A database with the rows these tests need, seeded through the shared seed builder.
class WorkOrdersFixture : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so db must stay above seed and service, which
    // both bind to it.
    Database db = torva::testing::make_database();
    torva::testing::PlantSeed seed{db};
    WorkOrderService service{db};

    // Only Tab calls this base SetUp; CreateDialog and EditDialog replace it, and add_order sets
    // the stamp itself in either case.
    void SetUp() override { seed.stamp = kStamp; }

    // Items default to finished goods, the only type the create dialog offers as products; raw
    // materials must pass MATERIAL_TYPE_MATERIAL.
    std::string add_item(const std::string& code, const std::string& name, const char* type = MATERIAL_TYPE_FG) {
        return seed.material(code, name, type);
    }
    // An active value of 0 seeds an inactive version, which the create dialog leaves out of its
    // version list.
    std::string add_version(const std::string& product_code, const std::string& version,
                            const std::string& description = "", int active = 1) {
        return seed.version(product_code, version, std::nullopt, std::nullopt, active != 0, description);
    }
    void add_bom_line(const std::string& version_id, const std::string& product_code, const std::string& material_id,
                      double qty) {
        seed.line(version_id, product_code, material_id, qty);
    }
    void add_price(const std::string& material_id, double price, const std::string& from,
                   std::optional<std::string> to = std::nullopt, bool active = true) {
        seed.price(material_id, price, from, std::move(to), active);
    }
    std::string add_plant(const std::string& code, const std::string& name) {
        return seed.production_plant(code, name);
    }
    std::string add_prod_line(const std::string& plant_id, const std::string& code, const std::string& name) {
        return seed.production_line(plant_id, code, name);
    }
    // The defaults describe a plain Planned, Medium order of 10 units of FG00001 due 2030-05-01;
    // each test overrides only what it checks.
    struct Order {
        std::string number = "WO-1";
        std::string product_code = "FG00001";
        long long quantity = 10;
        std::optional<std::string> due_date = "2030-05-01";
        std::string priority = "Medium";
        std::string status = "Planned";
        std::optional<std::string> bom_version_id;
        std::optional<std::string> plant_id;
        std::optional<std::string> line_id;
        long long qty_finished = 0;
        double reserved_pct = 0.0;
        double consumed_pct = 0.0;
        std::string created_at = kStamp;
    };
    // Copies the fields one by one into the shared OrderSeed. The stamp swap makes created_at, and
    // so the newest-first list order, follow o.created_at.
    std::string add_order(const Order& o) {
        torva::testing::OrderSeed s;
        s.order_number = o.number;
        s.product_code = o.product_code;
        s.quantity = o.quantity;
        s.due_date = o.due_date;
        s.priority = o.priority;
        s.status = o.status;
        s.bom_version_id = o.bom_version_id;
        s.plant_id = o.plant_id;
        s.line_id = o.line_id;
        s.qty_finished = o.qty_finished;
        s.qty_reserved_pct = o.reserved_pct;
        s.qty_consumed_pct = o.consumed_pct;
        seed.stamp = o.created_at;
        std::string id = seed.order(s);
        seed.stamp = kStamp;
        return id;
    }
    // A stock row; Active reservations seeded later add to its reserved stock.
    void add_stock(const std::string& material_id, double current, double reserved) {
        seed.stock(material_id, current, reserved);
    }
    void add_reservation(const std::string& wo_id, const std::string& material_id, double qty, const char* status) {
        seed.reservation(wo_id, material_id, qty, status);
    }
    void add_move(const std::string& wo_id, const std::string& material_id, double qty, const char* type) {
        seed.move(material_id, qty, type, std::nullopt, wo_id);
    }
    void add_receipt(const std::string& wo_id, const std::string& product_code, long long qty) {
        seed.receipt({.wo_id = wo_id, .product_code = product_code, .qty_produced = qty});
    }

    // Expects a single-value query such as COUNT(*) and returns the first column of its first row.
    long long count(const std::string& sql, const Params& params = {}) {
        return db.execute_query(sql, params).at(0)[0].as_int();
    }
    Row order(const std::string& id) { return db.execute_query("SELECT * FROM work_orders WHERE id = ?", {id}).at(0); }
    // A missing order is recorded as a test failure, but a default WorkOrderEdit is returned so
    // the test can still go on.
    WorkOrderEdit edit_data(const std::string& id) {
        auto e = service.load_for_edit(id);
        EXPECT_TRUE(e.has_value()) << id;
        return e.value_or(WorkOrderEdit{});
    }
};

// All item texts in combo order, so a comparison also checks sorting.
QStringList texts(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

using Col = WorkOrderListModel;

// The cells as the view shows them: through the search proxy, in the view's order.
QString cell(const WorkOrdersTab& tab, int row, int column) {
    return tab.proxy().index(row, column).data(Qt::DisplayRole).toString();
}
// The colour of the cell's foreground brush, compared in the tests with Qt's named colours.
QColor colour(const WorkOrdersTab& tab, int row, int column) {
    return tab.proxy().index(row, column).data(Qt::ForegroundRole).value<QBrush>().color();
}
int rows(const WorkOrdersTab& tab) { return tab.proxy().rowCount(); }
// Returns -1 when the number is not among the rows the proxy shows.
int row_of(const WorkOrdersTab& tab, const QString& number) {
    for (int r = 0; r < rows(tab); ++r)
        if (cell(tab, r, Col::COL_WO_NUMBER) == number) return r;
    return -1;
}
// The order numbers the view shows, sorted.
QStringList shown_numbers(const WorkOrdersTab& tab) {
    QStringList out;
    for (int r = 0; r < rows(tab); ++r) out << cell(tab, r, Col::COL_WO_NUMBER);
    out.sort();
    return out;
}
// Row numbers here are proxy rows, so a selection refers to what the search leaves visible.
void select_row(WorkOrdersTab& tab, int row) { tab.table_view()->selectRow(row); }

// Combos carry ids as item data. A failed ASSERT here returns only from this helper, and the
// calling test goes on.
void choose_data(QComboBox* combo, const std::string& id) {
    int i = combo->findData(QString::fromStdString(id));
    ASSERT_GE(i, 0) << id;
    combo->setCurrentIndex(i);
}

}  // namespace

// ====================================================================== create dialog

class CreateDialog : public WorkOrdersFixture {
protected:
    // One raw material plus two products, with only the chair (FG00001) given an active version;
    // table_fg is seeded first to show that products are sorted by code.
    std::string chair, table_fg, version;
    void SetUp() override {
        add_item("M00001", "Daska", MATERIAL_TYPE_MATERIAL);
        table_fg = add_item("FG00002", "Sto");
        chair = add_item("FG00001", "Stolica");
        version = add_version("FG00001", "1.0", "Osnovna");
    }
};

// FG00001 is listed before FG00002 although it was added later, and the material Daska is not
// offered. Nothing is chosen at first, so the version and line combos stay empty, and the due date
// defaults to a week from today.
TEST_F(CreateDialog, OpensWithNothingChosenAndTheDefaults) {
    add_plant("P1", "Pogon 1");
    CreateWorkOrderDialog dialog(service);
    EXPECT_EQ(dialog.windowTitle(), "Novi Work Order");
    EXPECT_EQ(texts(dialog.product_combo), QStringList({"FG00001 - Stolica", "FG00002 - Sto"}));
    EXPECT_EQ(dialog.product_combo->currentIndex(), -1);
    EXPECT_EQ(dialog.bom_version_combo->count(), 0);
    EXPECT_EQ(dialog.plant_combo->currentIndex(), -1);
    EXPECT_EQ(dialog.line_combo->count(), 0);
    EXPECT_EQ(dialog.quantity_spin->value(), 1);
    EXPECT_EQ(dialog.quantity_spin->minimum(), 1);
    EXPECT_EQ(dialog.quantity_spin->maximum(), 999999);
    EXPECT_EQ(dialog.due_date_edit->date(), QDate::currentDate().addDays(7));
    EXPECT_TRUE(dialog.due_date_edit->calendarPopup());
    EXPECT_EQ(texts(dialog.priority_combo), QStringList({"Low", "Medium", "High", "Urgent"}));
    EXPECT_EQ(dialog.priority_combo->currentText(), "Medium");
    EXPECT_EQ(texts(dialog.status_combo),
              QStringList({"Planned", "Released", "In Progress", "Partially Completed", "Completed"}));
    EXPECT_EQ(dialog.status_combo->currentText(), "Planned");
    EXPECT_EQ(dialog.save_button->text(), "💾 Sačuvaj");
    EXPECT_EQ(dialog.cancel_button->text(), "Otkaži");
}

// Active versions are sorted descending as text: "2.0" before "1.0", but "9" before "10" because
// '9' > '1'. Inactive ones are left out, a description is appended after " - ", and the first
// offered version is chosen; with none the index stays -1.
TEST_F(CreateDialog, OffersTheProductsActiveVersionsInDescendingTextOrder) {
    struct Case {
        std::vector<std::tuple<std::string, std::string, int>> versions;  // version, description, active
        QStringList offered;
    };
    const std::vector<Case> cases = {
        {{{"1.0", "", 1}, {"2.0", "", 1}, {"3.0", "", 0}}, {"v2.0", "v1.0"}},
        {{{"9", "", 1}, {"10", "", 1}}, {"v9", "v10"}},
        {{{"1.0", "Prva", 1}, {"2.0", "", 1}}, {"v2.0", "v1.0 - Prva"}},
        {{{"1.0", "", 0}}, {}},
    };
    // Versions stay in the database between cases, so each case gets a fresh product code FGX1,
    // FGX2 and so on.
    int n = 0;
    for (const auto& c : cases) {
        std::string code = "FGX" + std::to_string(++n);
        std::string id = add_item(code, "Proizvod");
        for (const auto& [v, d, active] : c.versions) add_version(code, v, d, active);
        CreateWorkOrderDialog dialog(service);
        choose_data(dialog.product_combo, id);
        SCOPED_TRACE(code);
        EXPECT_EQ(texts(dialog.bom_version_combo), c.offered);
        EXPECT_EQ(dialog.bom_version_combo->currentIndex(), c.offered.isEmpty() ? -1 : 0);
    }
}

// Plants and lines are both listed by code whatever order they were added in. Choosing a plant
// replaces the line list and picks its first line (L1); switching to P2 leaves only L9.
TEST_F(CreateDialog, ChoosingAPlantOffersItsLinesWithTheFirstChosen) {
    std::string p2 = add_plant("P2", "Drugi");
    std::string p1 = add_plant("P1", "Prvi");
    add_prod_line(p1, "L2", "Linija B");
    std::string l1 = add_prod_line(p1, "L1", "Linija A");
    add_prod_line(p2, "L9", "Druga linija");
    CreateWorkOrderDialog dialog(service);
    EXPECT_EQ(texts(dialog.plant_combo), QStringList({"P1 - Prvi", "P2 - Drugi"}));
    choose_data(dialog.plant_combo, p1);
    EXPECT_EQ(texts(dialog.line_combo), QStringList({"L1 - Linija A", "L2 - Linija B"}));
    EXPECT_EQ(dialog.line_combo->currentData().toString().toStdString(), l1);
    choose_data(dialog.plant_combo, p2);
    EXPECT_EQ(texts(dialog.line_combo), QStringList({"L9 - Druga linija"}));
}

// The version is not picked by hand: the product's only active version is taken, and choosing the
// plant picks its line L1. The number is "WO-", today's yyyyMMdd, "-" and six uppercase hex
// digits; the id is 36 characters.
TEST_F(CreateDialog, SavesTheOrderWithAGeneratedNumberAndClosesAccepted) {
    std::string plant = add_plant("P1", "Prvi");
    std::string line = add_prod_line(plant, "L1", "Linija A");
    ScriptedDialogs dialogs;
    CreateWorkOrderDialog dialog(service);
    choose_data(dialog.product_combo, chair);
    choose_data(dialog.plant_combo, plant);
    dialog.quantity_spin->setValue(25);
    dialog.due_date_edit->setDate(QDate(2031, 3, 9));
    dialog.priority_combo->setCurrentText("Urgent");
    dialog.status_combo->setCurrentText("Released");
    dialog.save_button->click();

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    Row row = db.execute_query("SELECT * FROM work_orders").at(0);
    const std::string number = row["order_number"].as_text();
    const std::string today = QDate::currentDate().toString("yyyyMMdd").toStdString();
    EXPECT_TRUE(std::regex_match(number, std::regex("WO-" + today + "-[0-9A-F]{6}"))) << number;
    EXPECT_EQ(row["id"].as_text().size(), 36u);
    EXPECT_EQ(row["product_code"].as_text(), "FG00001");
    EXPECT_EQ(row["quantity"], Value(25));
    EXPECT_EQ(row["due_date"].as_text(), "2031-03-09");
    EXPECT_EQ(row["priority"].as_text(), "Urgent");
    EXPECT_EQ(row["status"].as_text(), "Released");
    EXPECT_EQ(row["bom_version_id"].as_text(), version);
    EXPECT_EQ(row["plant_id"].as_text(), plant);
    EXPECT_EQ(row["line_id"].as_text(), line);
    EXPECT_EQ(row["qty_finished"], Value(0));
    EXPECT_EQ(row["qty_reserved_pct"], Value(0.0));
    EXPECT_EQ(row["qty_consumed_pct"], Value(0.0));
    EXPECT_EQ(row["row_version"], Value(0));
    EXPECT_EQ(row["is_locked"], Value(0));
    EXPECT_TRUE(row["work_center_id"].is_null());
    EXPECT_TRUE(std::regex_match(row["created_at"].as_text(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ(row["created_at"], row["updated_at"]);

    // One success box, naming the number, product, quantity and due date, and pointing to the
    // planner tab for reservations.
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs.last().title, "Uspešno");
    EXPECT_EQ(dialogs.last().text.toStdString(),
              "Work Order '" + number +
                  "' je kreiran!\n\nProizvod: FG00001\nKoličina: 25\nRok: 2031-03-09\n\nIdi na Planer Proizvodnje "
                  "tab za rezervacije.");

    // A second order of the same day: plant and line left empty are stored as none, and the
    // number differs in its last six characters only.
    CreateWorkOrderDialog second(service);
    choose_data(second.product_combo, chair);
    second.save_button->click();
    Row other = db.execute_query("SELECT * FROM work_orders WHERE order_number <> ?", {number}).at(0);
    EXPECT_TRUE(other["plant_id"].is_null());
    EXPECT_TRUE(other["line_id"].is_null());
    // "WO-" (3) plus the 8-digit date plus "-" makes a 12-character prefix, which both numbers
    // share on the same day.
    EXPECT_EQ(other["order_number"].as_text().substr(0, 12), number.substr(0, 12));
    EXPECT_NE(other["order_number"].as_text(), number);
}

// Both refusals raise a single warning, leave the dialog unaccepted so the user can correct it,
// and store no order. A product without an active version is refused because reservations and
// backflush need a version.
TEST_F(CreateDialog, RefusalsStoreNothingAndKeepTheDialogOpen) {
    std::string bare = add_item("FG00003", "Bez verzije");
    struct Case {
        const char* name;
        std::string product;  // empty: none chosen
        const char* text;
    };
    const Case cases[] = {
        {"no product", "", "Izaberi proizvod!"},
        {"no active version", bare,
         "BOM verzija nije izabrana!\n\nWork Order mora imati BOM verziju za rezervacije i backflush."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDialogs dialogs;
        CreateWorkOrderDialog dialog(service);
        if (!c.product.empty()) choose_data(dialog.product_combo, c.product);
        dialog.save_button->click();
        ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().title, "Greška");
        EXPECT_EQ(dialogs.last().text, c.text);
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(count("SELECT COUNT(*) FROM work_orders"), 0);
    }
}

// A due date of yesterday is questioned only for Released and In Progress. No keeps the dialog
// open and saves nothing, Yes saves, and the other statuses save without asking. all_answers_used
// confirms that every queued answer was taken.
TEST_F(CreateDialog, APastDueDateIsQuestionedOnlyForReleasedOrInProgress) {
    const QDate yesterday = QDate::currentDate().addDays(-1);
    struct Case {
        const char* status;
        bool asks;
        bool answer_yes;
        bool saved;
    };
    const Case cases[] = {
        {"Released", true, false, false},
        {"In Progress", true, true, true},
        {"Planned", false, false, true},
        {"Completed", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Each case starts with no orders so the count afterwards is 0 or 1 for this case alone.
        db.execute_update("DELETE FROM work_orders");
        ScriptedDialogs dialogs;
        if (c.asks) c.answer_yes ? dialogs.yes() : dialogs.no();
        CreateWorkOrderDialog dialog(service);
        choose_data(dialog.product_combo, chair);
        dialog.due_date_edit->setDate(yesterday);
        dialog.status_combo->setCurrentText(c.status);
        dialog.save_button->click();
        EXPECT_EQ(dialogs.count(DialogKind::Confirm), c.asks ? 1 : 0) << dialogs.describe();
        if (c.asks) {
            EXPECT_EQ(dialogs.at(0).title, "Potvrda");
            EXPECT_EQ(dialogs.at(0).text, "Rok je u prošlosti (" + yesterday.toString("yyyy-MM-dd") +
                                              ").\n\nDa li želite da nastavite?");
        }
        EXPECT_EQ(count("SELECT COUNT(*) FROM work_orders"), c.saved ? 1 : 0);
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.saved);
        EXPECT_TRUE(dialogs.all_answers_used());
    }
}

// Both vanish after the dialog has loaded its lists. A missing product is caught with a warning. A
// missing line only fails when the store rejects the reference, which shows the integrity error
// box while the product choice is kept for another try.
TEST_F(CreateDialog, AVanishedProductOrLineIsReportedAndNothingIsStored) {
    {
        ScriptedDialogs dialogs;
        CreateWorkOrderDialog dialog(service);
        choose_data(dialog.product_combo, table_fg);
        db.execute_update("DELETE FROM materials WHERE id = ?", {table_fg});
        dialog.save_button->click();
        ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().text, "Proizvod nije pronađen!");
    }
    {
        // A line removed by another user while the dialog was open: the store refuses the
        // order's reference to it.
        std::string plant = add_plant("P1", "Prvi");
        std::string line = add_prod_line(plant, "L1", "Linija A");
        ScriptedDialogs dialogs;
        CreateWorkOrderDialog dialog(service);
        choose_data(dialog.product_combo, chair);
        choose_data(dialog.plant_combo, plant);
        db.execute_update("DELETE FROM production_lines WHERE id = ?", {line});
        dialog.save_button->click();
        ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
        EXPECT_EQ(dialogs.last().title, "Greška Integriteta");
        EXPECT_TRUE(dialogs.last().text.startsWith("Greška integriteta podataka:\n")) << dialogs.describe();
        EXPECT_TRUE(dialogs.last().text.endsWith("Work Order sa ovim order_number možda već postoji."));
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.product_combo->currentData().toString().toStdString(), chair);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM work_orders"), 0);
}

// ====================================================================== edit dialog

class EditDialog : public WorkOrdersFixture {
protected:
    // A single Released order of 40 units with no version, loaded by each test through edit_data.
    std::string wo;
    void SetUp() override {
        add_item("FG00001", "Stolica");
        Order o;
        o.number = "WO-20240101-ABCDEF";
        o.quantity = 40;
        o.due_date = "2030-06-15";
        o.priority = "High";
        o.status = "Released";
        wo = add_order(o);
    }
};

// Number and product are shown as read-only labels. Without a product name the label falls back to
// the code alone, and an untouched dialog reports no changed fields.
TEST_F(EditDialog, ShowsTheOrderReadOnlyAndItsEditableFields) {
    EditWorkOrderDialog dialog(service, edit_data(wo));
    EXPECT_EQ(dialog.windowTitle(), "Izmeni Work Order");
    EXPECT_EQ(dialog.wo_number_label->text(), "WO-20240101-ABCDEF");
    EXPECT_EQ(dialog.product_label->text(), "FG00001 - Stolica");
    EXPECT_EQ(dialog.quantity_spin->value(), 40);
    EXPECT_EQ(dialog.due_date_edit->date(), QDate(2030, 6, 15));
    EXPECT_EQ(dialog.priority_combo->currentText(), "High");
    EXPECT_EQ(dialog.status_combo->currentText(), "Released");
    EXPECT_TRUE(dialog.changed_fields().empty());

    WorkOrderEdit nameless = edit_data(wo);
    nameless.product_name.clear();
    EditWorkOrderDialog without_name(service, nameless);
    EXPECT_EQ(without_name.product_label->text(), "FG00001");
}

// The direct update leaves row_version at 0, so the dialog's expected version still matches. Only
// quantity and priority were changed, so the Completed status written meanwhile survives and the
// version goes from 0 to 1.
TEST_F(EditDialog, SavesOnlyWhatTheUserChanged) {
    ScriptedDialogs dialogs;
    EditWorkOrderDialog dialog(service, edit_data(wo));
    // Meanwhile a backflush finishes the order; it does not raise the row version.
    db.execute_update("UPDATE work_orders SET status = 'Completed', qty_finished = 40 WHERE id = ?", {wo});
    dialog.quantity_spin->setValue(55);
    dialog.priority_combo->setCurrentText("Low");
    dialog.save_button->click();

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    Row row = order(wo);
    EXPECT_EQ(row["quantity"], Value(55));
    EXPECT_EQ(row["priority"].as_text(), "Low");
    EXPECT_EQ(row["status"].as_text(), "Completed");
    EXPECT_EQ(row["due_date"].as_text(), "2030-06-15");
    EXPECT_EQ(row["row_version"], Value(1));
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs.last().text, "Work Order je izmenjen!\n\nAžurirani podaci su sačuvani.");
}

// Status and priority values outside the combo lists are shown as they are and written back
// unchanged, and a NULL due date stays NULL while the date is left alone.
TEST_F(EditDialog, AStatusOrPriorityOutsideTheListsAndAMissingDueDateAreKept) {
    db.execute_update("UPDATE work_orders SET status = 'Cancelled', priority = 'Critical', due_date = NULL "
                      "WHERE id = ?",
                      {wo});
    {
        ScriptedDialogs dialogs;
        EditWorkOrderDialog dialog(service, edit_data(wo));
        EXPECT_EQ(dialog.status_combo->currentText(), "Cancelled");
        EXPECT_EQ(dialog.priority_combo->currentText(), "Critical");
        dialog.quantity_spin->setValue(41);
        dialog.save_button->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << dialogs.describe();
    }
    Row row = order(wo);
    EXPECT_EQ(row["status"].as_text(), "Cancelled");
    EXPECT_EQ(row["priority"].as_text(), "Critical");
    EXPECT_TRUE(row["due_date"].is_null());
    EXPECT_EQ(row["quantity"], Value(41));
    {
        // Setting a date and choosing a listed status writes both.
        ScriptedDialogs dialogs;
        EditWorkOrderDialog dialog(service, edit_data(wo));
        dialog.due_date_edit->setDate(QDate(2032, 1, 2));
        dialog.status_combo->setCurrentText("Planned");
        dialog.save_button->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << dialogs.describe();
    }
    row = order(wo);
    EXPECT_EQ(row["due_date"].as_text(), "2032-01-02");
    EXPECT_EQ(row["status"].as_text(), "Planned");
    EXPECT_EQ(row["priority"].as_text(), "Critical");
}

// The second connection's update_record with expected version 0 raises the row to version 1. The
// dialog still expects 0, so every save, including the retry, shows the conflict warning and
// writes nothing, and the other user's Urgent priority stays.
TEST_F(EditDialog, AnotherUsersEditIsAConflictThatChangesNothing) {
    ScriptedDialogs dialogs;
    EditWorkOrderDialog dialog(service, edit_data(wo));
    // Another program copy saves its own edit first.
    Database other(db.db_path);
    ASSERT_TRUE(other.update_record("work_orders", wo, {{"priority", "Urgent"}}, 0));

    dialog.quantity_spin->setValue(99);
    for (int attempt = 0; attempt < 2; ++attempt) {
        dialog.save_button->click();
        ASSERT_EQ(dialogs.count(), attempt + 1) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().title, "Podaci su izmenjeni");
        EXPECT_EQ(dialogs.last().text,
                  "Work Order je izmenjen od strane drugog korisnika.\n\nMolimo osvežite podatke i pokušajte ponovo.");
    }
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    Row row = order(wo);
    EXPECT_EQ(row["quantity"], Value(40));
    EXPECT_EQ(row["priority"].as_text(), "Urgent");
    EXPECT_EQ(row["row_version"], Value(1));
}

// A zero delay scale and a 20 ms busy timeout let the save give up quickly while holder keeps the
// write lock taken by begin_immediate. The lock is released only after the click, so the save sees
// it the whole time.
TEST_F(EditDialog, ALastingLockShowsTheLockedMessage) {
    RetrySettings quick;
    quick.delay_scale = 0.0;
    ScopedRetrySettings fast(quick);
    db.busy_timeout_ms = 20;
    ScriptedDialogs dialogs;
    EditWorkOrderDialog dialog(service, edit_data(wo));
    dialog.quantity_spin->setValue(12);
    {
        Connection holder(db.db_path);
        holder.begin_immediate();
        dialog.save_button->click();
        holder.rollback();
    }
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Baza je zaključana");
    EXPECT_EQ(dialogs.last().text, "Baza podataka je zaključana.\n\nMolimo sačekajte trenutak i pokušajte ponovo.");
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(order(wo)["quantity"], Value(40));
}

// ====================================================================== tab

class Tab : public WorkOrdersFixture {
protected:
    // Calls the base SetUp for the fixed stamp. A chair takes 2 steel at 1.50 and 1 paint with no
    // price, so the planned cost is 3.00 per chair.
    std::string steel, paint, chair_version;
    void SetUp() override {
        WorkOrdersFixture::SetUp();
        add_item("FG00001", "Stolica");
        steel = add_item("M00001", "Čelik", MATERIAL_TYPE_MATERIAL);
        paint = add_item("M00002", "Boja", MATERIAL_TYPE_MATERIAL);
        chair_version = add_version("FG00001", "1.0");
        add_bom_line(chair_version, "FG00001", steel, 2.0);
        add_bom_line(chair_version, "FG00001", paint, 1.0);
        add_price(steel, 1.50, day(-10));
    }
};

// created_at gives the order DONE (April), FULL (March), BARE (February). FULL: 4 of 10 finished
// is 40.0%, 6 remain, and the cost is 10 × 2 × 1.50 = 30.00. BARE shows its unknown code, a blank
// due date and 0 for the NULL finished count, with no division for quantity 0. DONE's 7 of 5 is
// 140.0% with 0 remaining rather than -2.
TEST_F(Tab, ListsEveryOrderNewestFirstWithItsFiguresAndColours) {
    std::string plant = add_plant("P1", "Glavni pogon");
    std::string line = add_prod_line(plant, "L1", "Montaža");
    Order full;
    full.number = "WO-FULL";
    full.quantity = 10;
    full.bom_version_id = chair_version;
    full.plant_id = plant;
    full.line_id = line;
    full.qty_finished = 4;
    full.reserved_pct = 95.0;
    full.consumed_pct = 50.0;
    full.status = "In Progress";
    full.created_at = "2024-03-01T10:00:00Z";
    std::string full_id = add_order(full);
    Order bare;
    bare.number = "WO-BARE";
    bare.product_code = "FG99999";  // no such item: the code is shown
    bare.quantity = 0;
    bare.due_date.reset();
    bare.reserved_pct = 49.9;
    bare.created_at = "2024-02-01T10:00:00Z";
    std::string bare_id = add_order(bare);
    // Order holds qty_finished as a number, so the NULL case is written straight to the row after
    // seeding.
    seed.exec("UPDATE work_orders SET qty_finished = NULL WHERE id = ?", {bare_id});
    Order done;
    done.number = "WO-DONE";
    done.quantity = 5;
    done.qty_finished = 7;
    done.created_at = "2024-04-01T10:00:00Z";
    add_order(done);

    WorkOrdersTab tab(db);
    ASSERT_EQ(rows(tab), 3);
    ASSERT_EQ(tab.proxy().columnCount(), 14);
    QStringList headers;
    for (int c = 0; c < 14; ++c) headers << tab.proxy().headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, QStringList({"WO #", "Proizvod", "Količina", "Rok", "Prioritet", "Status", "Pogon", "Linija",
                                    "% Rezervisano", "% Potrošeno", "Završeno", "% Završeno", "Preostalo",
                                    "Planirani Trošak"}));
    EXPECT_EQ(cell(tab, 0, 0), "WO-DONE");
    EXPECT_EQ(cell(tab, 1, 0), "WO-FULL");
    EXPECT_EQ(cell(tab, 2, 0), "WO-BARE");

    QStringList row;
    for (int c = 0; c < 14; ++c) row << cell(tab, 1, c);
    EXPECT_EQ(row, QStringList({"WO-FULL", "Stolica", "10", "2030-05-01", "Medium", "In Progress", "Glavni pogon",
                                "Montaža", "95.0%", "50.0%", "4", "40.0%", "6", "RSD 30.00"}));
    // Every column carries the order id under IdRole, so any selected cell leads back to its
    // order.
    for (int c = 0; c < 14; ++c)
        EXPECT_EQ(tab.proxy().index(1, c).data(IdRole).toString().toStdString(), full_id);
    EXPECT_EQ(colour(tab, 1, Col::COL_RESERVED_PCT), QColor(Qt::darkGreen));
    EXPECT_EQ(colour(tab, 1, Col::COL_CONSUMED_PCT), QColor(Qt::darkYellow));
    EXPECT_EQ(colour(tab, 1, Col::COL_COMPLETED_PCT), QColor(Qt::darkYellow));
    EXPECT_EQ(colour(tab, 1, Col::COL_PLANNED_COST), QColor(Qt::darkBlue));
    EXPECT_FALSE(tab.proxy().index(1, Col::COL_STATUS).data(Qt::ForegroundRole).isValid());

    row.clear();
    for (int c = 0; c < 14; ++c) row << cell(tab, 2, c);
    EXPECT_EQ(row, QStringList({"WO-BARE", "FG99999", "0", "", "Medium", "Planned", "", "", "49.9%", "0.0%", "0",
                                "0.0%", "0", "RSD 0.00"}));
    EXPECT_EQ(colour(tab, 2, Col::COL_RESERVED_PCT), QColor(Qt::red));
    EXPECT_EQ(colour(tab, 2, Col::COL_COMPLETED_PCT), QColor(Qt::red));

    EXPECT_EQ(cell(tab, 0, Col::COL_COMPLETED_PCT), "140.0%");
    EXPECT_EQ(colour(tab, 0, Col::COL_COMPLETED_PCT), QColor(Qt::darkGreen));
    EXPECT_EQ(cell(tab, 0, Col::COL_REMAINING), "0");
}

// Checks the colours as actually painted, not only the model's ForegroundRole. The grabbed image
// may be scaled by the device pixel ratio, so each cell's rectangle is moved from viewport to tab
// coordinates and then multiplied by that ratio.
TEST_F(Tab, DrawsTheStatusColoursOnScreen) {
    Order high;
    high.number = "WO-HIGH";
    high.reserved_pct = 100.0;
    high.bom_version_id = chair_version;
    high.created_at = "2024-03-01T10:00:00Z";
    add_order(high);
    Order low;
    low.number = "WO-LOW";
    low.reserved_pct = 10.0;
    low.consumed_pct = 60.0;
    low.created_at = "2024-02-01T10:00:00Z";
    add_order(low);
    WorkOrdersTab tab(db);
    tab.resize(1600, 600);
    tab.show();
    QTableView* view = tab.table_view();
    QImage image = tab.grab().toImage();
    ASSERT_FALSE(image.isNull());
    // Does some pixel of the cell's text have the wanted colour (the common style must not
    // paint the texts black)?
    auto has_pixel = [&](int row, int column, auto&& wanted) {
        QRect rect = view->visualRect(tab.proxy().index(row, column));
        rect.moveTopLeft(view->viewport()->mapTo(&tab, rect.topLeft()));
        const qreal ratio = image.devicePixelRatio();
        for (int y = static_cast<int>(rect.top() * ratio); y <= static_cast<int>(rect.bottom() * ratio); ++y)
            for (int x = static_cast<int>(rect.left() * ratio); x <= static_cast<int>(rect.right() * ratio); ++x)
                if (wanted(QColor(image.pixel(x, y)))) return true;
        return false;
    };
    // The colour ranges are loose because antialiased text blends with the background; they only
    // need to tell green, red, yellow and blue apart.
    auto greenish = [](const QColor& c) { return c.green() > 70 && c.red() < 60 && c.blue() < 60; };
    auto reddish = [](const QColor& c) { return c.red() > 180 && c.green() < 90 && c.blue() < 90; };
    auto yellowish = [](const QColor& c) { return c.red() > 90 && c.green() > 90 && c.blue() < 60; };
    auto bluish = [](const QColor& c) { return c.blue() > 90 && c.red() < 60 && c.green() < 60; };
    ASSERT_EQ(cell(tab, 0, 0), "WO-HIGH");
    EXPECT_TRUE(has_pixel(0, Col::COL_RESERVED_PCT, greenish));  // 100.0%
    EXPECT_TRUE(has_pixel(1, Col::COL_RESERVED_PCT, reddish));   // 10.0%
    EXPECT_TRUE(has_pixel(1, Col::COL_CONSUMED_PCT, yellowish)); // 60.0%
    EXPECT_TRUE(has_pixel(0, Col::COL_PLANNED_COST, bluish));
    EXPECT_FALSE(has_pixel(0, Col::COL_STATUS, greenish));
    EXPECT_FALSE(has_pixel(0, Col::COL_STATUS, reddish));
    // With TORVA_SCREENSHOT_DIR set, the grabbed image is also kept as a PNG for inspection.
    if (const char* keep = std::getenv("TORVA_SCREENSHOT_DIR"))
        image.save(QString::fromStdString((std::filesystem::path(keep) / "work_orders_tab.png").string()), "PNG");
}

// The 2.00 price replaces 1.50 only when it is active and valid today. An end date of today still
// counts, an empty end counts as open, and a start of today counts. So 10 chairs × 2 steel gives
// 10 × 2 × 2.00 = 40 in those cases and 10 × 2 × 1.50 = 30 otherwise.
TEST_F(Tab, PlannedCostTakesThePriceOfTheLocalDay) {
    struct Case {
        const char* name;
        std::string from;
        std::optional<std::string> to;
        bool active;
        const char* shown;  // 2 x steel per chair, 10 chairs; paint has no price
    };
    const std::vector<Case> cases = {
        {"a newer price from tomorrow", day(1), std::nullopt, true, "RSD 30.00"},
        {"a newer price valid until today", day(-1), day(0), true, "RSD 40.00"},
        {"a newer price that ended yesterday", day(-1), day(-1), true, "RSD 30.00"},
        {"a newer inactive price", day(-1), std::nullopt, false, "RSD 30.00"},
        {"a newer price with an empty end", day(-1), std::string(), true, "RSD 40.00"},
        {"a newer price starting today", day(0), std::nullopt, true, "RSD 40.00"},
    };
    Order o;
    o.bom_version_id = chair_version;
    std::string id = add_order(o);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Prices are cleared for each case so only the base price and the case's price are
        // present.
        db.execute_update("DELETE FROM price_list");
        add_price(steel, 1.50, day(-10));
        add_price(steel, 2.00, c.from, c.to, c.active);
        WorkOrdersTab tab(db);
        EXPECT_EQ(cell(tab, 0, Col::COL_PLANNED_COST), c.shown);
        // mid(4) drops "RSD " so the shown text also serves as the number that
        // calculate_planned_cost must return.
        double expected = QString(c.shown).mid(4).toDouble();
        EXPECT_DOUBLE_EQ(tab.calculate_planned_cost(id, chair_version, 10), expected);
    }
    WorkOrdersTab tab(db);
    EXPECT_EQ(tab.calculate_planned_cost(id, std::nullopt, 10), 0.0);
    EXPECT_EQ(tab.calculate_planned_cost(id, std::string("no such version"), 10), 0.0);
}

// The search text is trimmed and compared without case. "PLANNED" matches WO-A's status and WO-C's
// priority "planned-ish". "low completed" matches only WO-B, whose adjacent priority and status
// cells read "Low Completed" when joined by a blank.
TEST_F(Tab, SearchMatchesAnyCellInAnyCaseAndClearingShowsAll) {
    Order a;
    a.number = "WO-A";
    a.status = "Planned";
    add_order(a);
    Order b;
    b.number = "WO-B";
    b.status = "Completed";
    b.priority = "Low";
    add_order(b);
    Order c;
    c.number = "WO-C";
    c.status = "Released";
    c.priority = "planned-ish";
    add_order(c);
    WorkOrdersTab tab(db);
    tab.search_input()->setText("  PLANNED ");
    EXPECT_EQ(shown_numbers(tab), QStringList({"WO-A", "WO-C"}));
    tab.search_input()->setText("low completed");  // across two cells, joined by a blank
    EXPECT_EQ(shown_numbers(tab), QStringList({"WO-B"}));
    tab.search_input()->setText("nothing like it");
    EXPECT_EQ(shown_numbers(tab), QStringList());
    tab.search_input()->setText("");
    EXPECT_EQ(shown_numbers(tab), QStringList({"WO-A", "WO-B", "WO-C"}));
}

// The refresh reloads the model and applies the current search again. X1 is gone, X4 is new, Z5
// stays hidden, and Y2 now matches because "Extra" contains an x. The model still holds all four
// rows.
TEST_F(Tab, ARefreshAfterASearchShowsExactlyTheMatchingRows) {
    for (const char* number : {"WO-X1", "WO-Y2", "WO-X3"}) {
        Order o;
        o.number = number;
        add_order(o);
    }
    WorkOrdersTab tab(db);
    tab.search_input()->setText("x");
    ASSERT_EQ(shown_numbers(tab), QStringList({"WO-X1", "WO-X3"}));
    // Meanwhile: one match goes, a new match and a new other order come, and the other one
    // turns into a match.
    seed.exec("DELETE FROM work_orders WHERE order_number = 'WO-X1'");
    for (const char* number : {"WO-X4", "WO-Z5"}) {
        Order o;
        o.number = number;
        add_order(o);
    }
    seed.exec("UPDATE work_orders SET priority = 'Extra' WHERE order_number = 'WO-Y2'");
    tab.refresh_button()->click();
    EXPECT_EQ(shown_numbers(tab), QStringList({"WO-X3", "WO-X4", "WO-Y2"}));
    EXPECT_EQ(tab.model().size(), 4);
    tab.search_input()->clear();
    EXPECT_EQ(shown_numbers(tab), QStringList({"WO-X3", "WO-X4", "WO-Y2", "WO-Z5"}));
}

// The callback plays the user inside the modal dialog, which must have the tab as parent. Index 0
// is FG00001, the only product, so one chair at its only version gives 1 × 2 × 1.50 = 3.00 once
// the list reloads.
TEST_F(Tab, CreatingThroughTheDialogReloadsTheList) {
    WorkOrdersTab tab(db);
    int runs = 0;
    ScriptedDialogs dialogs;
    dialogs.dialog([&](QDialog& d) {
        ++runs;
        auto* dialog = qobject_cast<CreateWorkOrderDialog*>(&d);
        EXPECT_NE(dialog, nullptr);
        if (!dialog) return int(QDialog::Rejected);
        EXPECT_EQ(dialog->parentWidget(), &tab);
        dialog->product_combo->setCurrentIndex(0);
        dialog->save_button->click();
        return dialog->result();
    });
    tab.new_wo_button()->click();
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(rows(tab), 1);
    EXPECT_TRUE(cell(tab, 0, 0).startsWith("WO-"));
    EXPECT_EQ(cell(tab, 0, Col::COL_PLANNED_COST), "RSD 3.00");
    EXPECT_EQ(dialogs.of_kind(DialogKind::Dialog).at(0).title, "Novi Work Order");
}

// Without a selection only a warning appears. The dialog is given the version read from the row
// (3), so its save matches and raises it to 4, and the list shows the new quantity.
TEST_F(Tab, EditNeedsASelectionAndOpensTheDialogWithTheVersionRead) {
    Order o;
    o.number = "WO-E";
    std::string id = add_order(o);
    db.execute_update("UPDATE work_orders SET row_version = 3 WHERE id = ?", {id});
    WorkOrdersTab tab(db);
    ScriptedDialogs dialogs;
    tab.edit_button()->click();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().text, "Izaberi Work Order za izmenu!");

    dialogs.dialog([&](QDialog& d) {
        auto* dialog = qobject_cast<EditWorkOrderDialog*>(&d);
        EXPECT_NE(dialog, nullptr);
        if (!dialog) return int(QDialog::Rejected);
        EXPECT_EQ(dialog->wo_id(), id);
        EXPECT_EQ(dialog->expected_row_version(), 3);
        EXPECT_EQ(dialog->product_label->text(), "FG00001 - Stolica");
        dialog->quantity_spin->setValue(77);
        dialog->save_button->click();
        return dialog->result();
    });
    select_row(tab, 0);
    tab.edit_button()->click();
    EXPECT_EQ(order(id)["quantity"], Value(77));
    EXPECT_EQ(order(id)["row_version"], Value(4));
    EXPECT_EQ(cell(tab, 0, Col::COL_QUANTITY), "77");

    // The order vanished since the list was loaded.
    dialogs.clear_shown();
    db.execute_update("DELETE FROM work_orders");
    select_row(tab, 0);
    tab.edit_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().text, "Work Order nije pronađen!");
}

// A double click opens the edit like the button does. Inside the dialog another connection changes
// the row first, so the save is refused. Two entries are recorded, the dialog itself and the
// conflict warning, and the other user's quantity of 11 stays.
TEST_F(Tab, EditAfterAnotherUsersEditShowsTheConflictAndKeepsTheirData) {
    Order o;
    o.number = "WO-C";
    std::string id = add_order(o);
    WorkOrdersTab tab(db);
    Database other(db.db_path);
    ScriptedDialogs dialogs;
    bool refused = false;
    dialogs.dialog([&](QDialog& d) {
        auto* dialog = qobject_cast<EditWorkOrderDialog*>(&d);
        if (!dialog) return int(QDialog::Rejected);
        other.update_record("work_orders", id, {{"quantity", 11}}, 0);
        dialog->status_combo->setCurrentText("Released");
        dialog->save_button->click();
        refused = dialog->result() != QDialog::Accepted;
        return dialog->result();
    });
    select_row(tab, 0);
    emit tab.table_view()->doubleClicked(tab.proxy().index(0, 0));
    EXPECT_TRUE(refused);
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().title, "Podaci su izmenjeni");
    EXPECT_EQ(order(id)["status"].as_text(), "Planned");
    EXPECT_EQ(order(id)["quantity"], Value(11));
}

// The search leaves only WO-B2 at proxy row 0, and the delete question must name it rather than
// whichever order sits at source row 0.
TEST_F(Tab, SelectionFollowsTheSearchNotTheRowPosition) {
    for (const char* number : {"WO-A1", "WO-B2", "WO-A3"}) {
        Order o;
        o.number = number;
        add_order(o);
    }
    WorkOrdersTab tab(db);
    tab.search_input()->setText("b2");
    ASSERT_EQ(rows(tab), 1);
    select_row(tab, 0);
    ScriptedDialogs dialogs;
    tab.delete_button()->click();  // the question is answered No
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_TRUE(dialogs.last().text.contains("WO-B2")) << dialogs.describe();
}

// Steel reserved starts at 6 and paint at 2; the active reservations make them 10 and 3. Deleting
// WO-DEL releases only its active 4 steel, back to 6. Paint stays at 3 because WO-DEL's paint
// reservation was already cancelled, while the message counts all 3 of its reservations.
TEST_F(Tab, DeleteGivesBackActiveReservationsAndRemovesTheOrdersRows) {
    add_stock(steel, 50.0, 6.0);
    add_stock(paint, 20.0, 2.0);
    Order o;
    o.number = "WO-DEL";
    o.bom_version_id = chair_version;
    std::string id = add_order(o);
    Order keep;
    keep.number = "WO-KEEP";
    std::string kept = add_order(keep);
    add_reservation(id, steel, 4.0, RESERVATION_STATUS_ACTIVE);  // reserved steel: 10
    add_reservation(id, steel, 2.0, RESERVATION_STATUS_CANCELLED);
    add_reservation(id, paint, 3.0, RESERVATION_STATUS_CANCELLED);
    add_reservation(kept, paint, 1.0, RESERVATION_STATUS_ACTIVE);  // reserved paint: 3
    add_move(id, steel, 4.0, MOVE_TYPE_RESV);
    add_move(kept, paint, 1.0, MOVE_TYPE_RESV);

    WorkOrdersTab tab(db);
    select_row(tab, row_of(tab, "WO-DEL"));
    {
        ScriptedDialogs dialogs;
        // Answering No must leave every order and reservation in place.
        dialogs.no();
        tab.delete_button()->click();
        EXPECT_EQ(count("SELECT COUNT(*) FROM work_orders"), 2);
        EXPECT_EQ(count("SELECT COUNT(*) FROM wo_reservations"), 4);
    }
    ScriptedDialogs dialogs;
    dialogs.yes();
    tab.delete_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).kind, DialogKind::Confirm);
    EXPECT_EQ(dialogs.at(0).title, "Potvrda brisanja");
    EXPECT_EQ(dialogs.at(0).text,
              "Work Order 'WO-DEL' ima 3 rezervacija.\nBrisanjem WO će se obrisati i sve rezervacije.\n\nDa li ste "
              "sigurni?");
    EXPECT_EQ(dialogs.at(1).kind, DialogKind::Success);
    EXPECT_EQ(dialogs.at(1).text, "Work Order 'WO-DEL' je obrisan!\n\nObrisano je 3 rezervacija.");

    EXPECT_EQ(count("SELECT COUNT(*) FROM work_orders WHERE id = ?", {id}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM wo_reservations WHERE wo_id = ?", {id}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_moves WHERE wo_id = ?", {id}), 0);
    auto stock = [&](const std::string& m) {
        return db.execute_query("SELECT current_stock, reserved_stock FROM inventory WHERE material_id = ?", {m}).at(0);
    };
    EXPECT_DOUBLE_EQ(stock(steel)["reserved_stock"].as_double(), 6.0);
    EXPECT_DOUBLE_EQ(stock(steel)["current_stock"].as_double(), 50.0);
    EXPECT_DOUBLE_EQ(stock(paint)["reserved_stock"].as_double(), 3.0);  // cancelled ones were given back before
    // The other order keeps everything.
    EXPECT_EQ(count("SELECT COUNT(*) FROM wo_reservations WHERE wo_id = ?", {kept}), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_moves WHERE wo_id = ?", {kept}), 1);
    ASSERT_EQ(rows(tab), 1);
    EXPECT_EQ(cell(tab, 0, 0), "WO-KEEP");
}

// The first click has no selection and only warns. With a row selected, the question names the
// number and product name, and the success box reports 0 reservations. The counts add up because
// the recorded dialogs are not cleared in between.
TEST_F(Tab, DeleteWithoutReservationsAsksByNumberAndProduct) {
    Order o;
    o.number = "WO-PLAIN";
    add_order(o);
    WorkOrdersTab tab(db);
    ScriptedDialogs dialogs;
    tab.delete_button()->click();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().text, "Izaberi Work Order za brisanje!");

    dialogs.yes();
    select_row(tab, 0);
    tab.delete_button()->click();
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.at(1).text, "Da li ste sigurni da želite da obrišete Work Order:\nWO-PLAIN - Stolica?");
    EXPECT_EQ(dialogs.at(2).text, "Work Order 'WO-PLAIN' je obrisan!\n\nObrisano je 0 rezervacija.");
    EXPECT_EQ(rows(tab), 0);
}

// Only one box is recorded, so the receipt check refuses before the question is asked and the
// queued Yes goes unused. Reserved steel stays at 6 + 4 = 10.
TEST_F(Tab, DeleteIsRefusedAfterABackflushAndChangesNothing) {
    add_stock(steel, 50.0, 6.0);
    Order o;
    o.number = "WO-BF";
    o.status = "Partially Completed";
    std::string id = add_order(o);
    add_reservation(id, steel, 4.0, RESERVATION_STATUS_ACTIVE);
    add_move(id, steel, 2.0, MOVE_TYPE_CONS);
    add_receipt(id, "FG00001", 2);

    WorkOrdersTab tab(db);
    select_row(tab, 0);
    ScriptedDialogs dialogs;
    dialogs.yes();
    tab.delete_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().text,
              "Work Order 'WO-BF' ima 1 prijem(a) gotovih proizvoda i ne može biti obrisan.\n\nNišta nije promenjeno.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM work_orders"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM wo_reservations WHERE status = 'Active'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_moves"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM finished_goods"), 1);
    EXPECT_DOUBLE_EQ(db.execute_query("SELECT reserved_stock FROM inventory").at(0)[0].as_double(), 10.0);
}

// The trigger aborts the last step, deleting the order row. The earlier steps, releasing the
// reservation and removing its move, must roll back with it, so reserved steel stays at 10. The
// error also goes to the log with the order number.
TEST_F(Tab, AFailedDeleteLeavesReservationsStockAndOrderAsTheyWere) {
    add_stock(steel, 50.0, 6.0);
    Order o;
    o.number = "WO-STUCK";
    std::string id = add_order(o);
    add_reservation(id, steel, 4.0, RESERVATION_STATUS_ACTIVE);
    add_move(id, steel, 4.0, MOVE_TYPE_RESV);
    // The last step of the delete fails.
    db.execute_update("CREATE TRIGGER refuse_wo_delete BEFORE DELETE ON work_orders "
                      "BEGIN SELECT RAISE(ABORT, 'work order is kept'); END");

    WorkOrdersTab tab(db);
    select_row(tab, 0);
    ScriptedDialogs dialogs;
    dialogs.yes();
    tab.delete_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Greška Integriteta");
    EXPECT_TRUE(dialogs.last().text.contains("work order is kept"));
    EXPECT_DOUBLE_EQ(db.execute_query("SELECT reserved_stock FROM inventory").at(0)[0].as_double(), 10.0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM wo_reservations WHERE status = 'Active'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_moves"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM work_orders"), 1);
    EXPECT_NE(torva::testing::read_file(torva::testing::test_dir() / "logs" / "torva.log")
                  .find("Database integrity error while deleting WO WO-STUCK: "),
              std::string::npos);
}

// The export writes every order from the store, not the one row the search leaves. The proposed
// file name carries an 8-digit date and a 6-digit time.
TEST_F(Tab, ExportWritesEveryOrderWhateverTheSearchHides) {
    for (const char* number : {"WO-X1", "WO-X2", "WO-Y3"}) {
        Order o;
        o.number = number;
        add_order(o);
    }
    WorkOrdersTab tab(db);
    tab.search_input()->setText("x2");
    const std::string path = (torva::testing::test_dir() / "orders.xlsx").string();
    ScriptedDialogs dialogs;
    dialogs.file(path);
    tab.export_excel_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).kind, DialogKind::ExportFile);
    EXPECT_TRUE(std::regex_match(dialogs.at(0).text.toStdString(), std::regex(R"(.*/work_orders_\d{8}_\d{6}\.xlsx)")))
        << dialogs.describe();
    EXPECT_EQ(dialogs.at(1).kind, DialogKind::Success);
    EXPECT_EQ(dialogs.at(1).text.toStdString(), "Work Orders su izvezeni u:\n" + path + "\n\nUkupno 3 Work Order-a.");
    Sheet sheet = read_first_sheet(path);
    ASSERT_TRUE(sheet.has_column("wo_number"));
    QStringList numbers;
    for (const SheetRow& r : sheet.rows) numbers << QString::fromStdString(sheet.cell(r, "wo_number").as_text());
    numbers.sort();
    EXPECT_EQ(numbers, QStringList({"WO-X1", "WO-X2", "WO-Y3"}));
}

// With no file queued the chooser counts as cancelled and nothing else happens. With a file chosen
// but no orders there is a warning and no file is written, which makes three recorded boxes in
// all.
TEST_F(Tab, ExportWithoutOrdersWarnsAndACancelledChoiceDoesNothing) {
    WorkOrdersTab tab(db);
    ScriptedDialogs dialogs;
    tab.export_excel_button()->click();  // the file dialog is cancelled
    ASSERT_EQ(dialogs.count(), 1);
    dialogs.file((torva::testing::test_dir() / "empty.xlsx").string());
    tab.export_excel_button()->click();
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().title, "Upozorenje");
    EXPECT_TRUE(dialogs.last().text.startsWith("Greška pri izvozu Work Order-a!\n\nMogući uzroci:"));
    EXPECT_FALSE(std::filesystem::exists(torva::testing::test_dir() / "empty.xlsx"));
}

// The confirmation counts what would go: 1 order, 1 reservation, 1 receipt, and 2 moves (the RESV
// and the CONS). No keeps them all.
TEST_F(Tab, ImportAsksForTheWorkbookThenWhatItReplacesAndReportsItsAnswer) {
    add_stock(steel, 50.0, 0.0);
    Order o;
    o.number = "WO-OLD";
    o.status = "Partially Completed";
    std::string old_id = add_order(o);
    add_reservation(old_id, steel, 4.0, RESERVATION_STATUS_ACTIVE);
    add_move(old_id, steel, 4.0, MOVE_TYPE_RESV);
    add_move(old_id, steel, 2.0, MOVE_TYPE_CONS);
    add_receipt(old_id, "FG00001", 2);
    WorkOrdersTab tab(db);
    ScriptedDialogs dialogs;
    tab.import_excel_button()->click();  // cancelled
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().kind, DialogKind::ImportFile);
    EXPECT_EQ(dialogs.last().title, "Učitaj Work Orders iz Excel");
    EXPECT_EQ(dialogs.last().filter, "Excel Files (*.xlsx);;All Files (*)");

    const auto file = (torva::testing::test_dir() / "orders.xlsx").string();
    write_table_workbook(file, {"Proizvod", "Kolicina", "Prioritet"}, {{"FG00001", 4, "High"}});

    // The question names what goes; No (the default) changes nothing.
    dialogs.clear_shown();
    dialogs.file(file).no();
    tab.import_excel_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Confirm);
    EXPECT_EQ(dialogs.last().title, "Potvrda uvoza");
    EXPECT_EQ(dialogs.last().text,
              "Uvoz zamenjuje sve postojeće Work Order-e podacima iz fajla.\n\nBiće obrisano:\n- 1 Work Order-a\n- 1 "
              "rezervacija (aktivne se vraćaju na zalihe)\n- 1 prijema gotovih proizvoda\n- 2 kretanja zaliha Work "
              "Order-a\n\nDa li želite da nastavite?");
    EXPECT_EQ(count("SELECT COUNT(*) FROM work_orders WHERE id = ?", {old_id}), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM finished_goods"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_moves"), 2);
    EXPECT_EQ(rows(tab), 1);

    // A workbook without the required columns: the warning, and the list is not reloaded.
    const auto bad = (torva::testing::test_dir() / "bad.xlsx").string();
    write_table_workbook(bad, {"Proizvod"}, {{"FG00001"}});
    Order added;
    added.number = "WO-ADDED";
    add_order(added);
    dialogs.clear_shown();
    dialogs.file(bad).yes();
    tab.import_excel_button()->click();
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().title, "Upozorenje");
    EXPECT_TRUE(dialogs.last().text.startsWith("Greška pri uvozu Work Order-a!\n\nMogući uzroci:"));
    EXPECT_EQ(rows(tab), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM work_orders"), 2);

    // Yes replaces everything and reloads the list.
    dialogs.clear_shown();
    dialogs.file(file).yes();
    tab.import_excel_button()->click();
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs.last().text, "Work Orders su uvezeni iz Excel fajla!\n\nProveri tabelu za uvezene podatke.");
    EXPECT_EQ(rows(tab), 1);
    EXPECT_EQ(cell(tab, 0, Col::COL_PRIORITY), "High");
    EXPECT_EQ(count("SELECT COUNT(*) FROM finished_goods"), 0);
    EXPECT_DOUBLE_EQ(db.execute_query("SELECT reserved_stock FROM inventory").at(0)[0].as_double(), 0.0);
    EXPECT_TRUE(dialogs.all_answers_used());
}

// Two sheet rows become two orders; sorting by quantity puts the 4-unit High order first.
TEST_F(Tab, ImportedWorkbookShowsItsOrders) {
    WorkOrdersTab tab(db);
    ASSERT_TRUE(tab.import_excel_button()->isEnabled());
    const auto file = (torva::testing::test_dir() / "orders.xlsx").string();
    write_table_workbook(file, {"Proizvod", "Kolicina", "Prioritet"}, {{"FG00001", 4, "High"}, {"FG00001", 6, "Low"}});
    ScriptedDialogs dialogs;
    dialogs.file(file).yes();
    tab.import_excel_button()->click();
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(rows(tab), 2);
    auto rows_read = db.execute_query("SELECT quantity, priority FROM work_orders ORDER BY quantity");
    ASSERT_EQ(rows_read.size(), 2u);
    EXPECT_EQ(rows_read[0]["priority"].as_text(), "High");
}

// A sheet with refused rows replaces nothing; the box names the rows, the first ten of them and
// how many more.
TEST_F(Tab, RefusedRowsAreNamedAndNothingIsReplaced) {
    // WO-KEPT must survive every refused import, so the store and the list stay at one order.
    Order kept;
    kept.number = "WO-KEPT";
    add_order(kept);
    WorkOrdersTab tab(db);
    struct Case {
        int bad_rows;
        QString text;
    };
    QString many;
    // Sheet row 1 is the header and row 2 the valid order, so bad rows start at row 3; only rows 3
    // to 12 are named.
    for (int row = 3; row <= 12; ++row) many += "Red " + QString::number(row) + ": Količina '1.9' nije ceo broj\n";
    // For 1012 bad rows the box names the first ten and reports 1012 − 10 = 1,002 more, with both
    // counts grouped with a comma.
    const std::vector<Case> cases = {
        {1, "Uvoz je odbijen i ništa nije promenjeno: 1 redova fajla nije moguće uvesti.\n\nRed 3: Količina '1.9' "
            "nije ceo broj\n\nIspravi te redove u fajlu i uvezi ga ponovo."},
        {1012, "Uvoz je odbijen i ništa nije promenjeno: 1,012 redova fajla nije moguće uvesti.\n\n" + many +
                   "... i još 1,002 redova sa greškom\n\nIspravi te redove u fajlu i uvezi ga ponovo."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad_rows);
        std::vector<std::vector<Value>> sheet = {{"FG00001", 4}};
        // 1.9 is not a whole number, so every added row is refused while the first row on its own
        // would be valid.
        for (int i = 0; i < c.bad_rows; ++i) sheet.push_back({"FG00001", 1.9});
        const auto file = (torva::testing::test_dir() / "refused.xlsx").string();
        write_table_workbook(file, {"Proizvod", "Kolicina"}, sheet);
        ScriptedDialogs dialogs;
        dialogs.file(file).yes();
        tab.import_excel_button()->click();
        ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().title, "Upozorenje");
        EXPECT_EQ(dialogs.last().text, c.text);
        EXPECT_EQ(count("SELECT COUNT(*) FROM work_orders WHERE order_number = 'WO-KEPT'"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM work_orders"), 1);
        EXPECT_EQ(rows(tab), 1);
    }
}

// The work orders tab must come before the planner tab, and the planner before settings, under its
// own tab text.
TEST(WorkOrdersTabWindow, JoinsTheMainWindowBeforeTheSettingsTab) {
    MainWindow window;
    ASSERT_NE(window.wo_tab, nullptr);
    int index = window.tab_widget->indexOf(window.wo_tab);
    EXPECT_GE(index, 0);
    EXPECT_LT(index, window.tab_widget->indexOf(window.planner_tab));
    EXPECT_LT(window.tab_widget->indexOf(window.planner_tab), window.tab_widget->indexOf(window.settings_tab));
    EXPECT_EQ(window.tab_widget->tabText(index), "📋 Work Orders");
}
