// Enter and Escape in the dialogs of both programs, pressed where a planner presses them: Enter
// in a field does what the dialog's save does (a good entry is stored; a marked field is refused
// naming it and the dialog stays open), Escape cancels and stores nothing; where a dialog or page
// saves nothing, Enter presses no button (no refresh, no close).
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QInputDialog>
#include <QSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/i18n.h"
#include "planner_keys.h"
#include "plant/services/bom_service.h"
#include "plant/services/price_list_service.h"
#include "plant/services/reports_service.h"
#include "plant/services/stock_service.h"
#include "plant/services/work_orders.h"
#include "plant/store/database.h"
#include "plant/ui/dialogs/bom_dialogs.h"
#include "plant/ui/dialogs/create_material_dialog.h"
#include "plant/ui/dialogs/fg_inventory_dialogs.h"
#include "plant/ui/dialogs/inventory_dialogs.h"
#include "plant/ui/dialogs/period_cost_dialogs.h"
#include "plant/ui/dialogs/price_dialogs.h"
#include "plant/ui/dialogs/work_order_dialogs.h"
#include "report_scheduler_fixture.h"
#include "scripted_dialogs.h"
#include "seed.h"
#include "suite/ui/dialogs/add_task_dialog.h"
#include "suite/ui/dialogs/report_scheduler_dialog.h"
#include "suite/ui/dialogs/settings_dialogs.h"
#include "suite/ui/user_management_dialog.h"
#include "suite_ui_support.h"
#include "screenshots.h"
#include "test_env.h"
#include "widgets/qt_text.h"

using namespace torva;
using namespace torva::plant;
namespace tt = torva::testing;
using tt::DefaultLocale;
using tt::ScriptedDialogs;

namespace {

// Casts by reference, so a case whose lambda names the wrong dialog class throws std::bad_cast
// instead of handing back a null pointer.
template <class D>
D& as(QDialog& d) {
    return dynamic_cast<D&>(d);
}

// The caption the form shows beside `field` (or beside the compound field holding it),
// without its colon.
QString shown_caption(QWidget* field) {
    // Walks up from the field through its parents and, at each level, asks every form layout in
    // the window for a label attached to that widget. This lets a spin box's inner editor, or a
    // field wrapped in a compound widget, still find the caption of the row that holds it.
    for (QWidget* w = field; w; w = w->parentWidget())
        for (QFormLayout* form : w->window()->findChildren<QFormLayout*>())
            if (auto* label = qobject_cast<QLabel*>(form->labelForField(w))) {
                QString text = label->text();
                while (text.endsWith(':') || text.endsWith(QChar(0xFF1A))) text.chop(1);
                return text;
            }
    // Empty when no ancestor sits in a form row; a refusal check built on it then only tests the
    // quoted text.
    return {};
}

// A dialog of the working program as the test works it: opened with its choices made, a field
// and the good entry typed there, a number or date field and a text it cannot read (none for a
// dialog without such a field), its save button, and what a save changes in the database.
struct EnterDialog {
    // Shown by SCOPED_TRACE, so a failure names the dialog it came from.
    const char* name;
    // Builds a fresh dialog on each call with its choices already made; the test opens one dialog
    // per check.
    std::function<std::unique_ptr<QDialog>(Database&)> open;
    std::function<QWidget*(QDialog&)> field;
    const char* entry;
    // Left empty, together with unreadable, for a dialog with no number or date field; the refusal
    // block is skipped for such an entry.
    std::function<QAbstractSpinBox*(QDialog&)> markable;
    // Text typed into markable; the warning must quote it back exactly.
    const char* unreadable;
    std::function<QPushButton*(QDialog&)> save;
    // A text snapshot of what a save touches. It is taken before and after each step, and the step
    // counts as a save only if the snapshot changes.
    std::function<std::string(Database&)> saved;
};

// Reads the first column of the first row as text. It gives "-" when the query returns no rows and
// "null" when that value has no text, so a snapshot is always a string that can be compared.
std::string value_of(Database& db, const std::string& sql) {
    const auto rows = db.execute_query(sql);
    return rows.empty() ? std::string("-") : rows.front()[0].as_opt_text().value_or("null");
}

// M00001 with 10 in stock (one layer) and a price, FG00001 with 5 in stock, its version with one
// line, the order wo-1 and the period 2030-01.
void seed_dialogs(Database& db) {
    // The cases below find rows by fixed keys: 'wo-1', 'mat-M00001', 'mat-FG00001',
    // 'ver-FG00001-1.0' and period_year 2030. Those keys must stay in step with what is seeded
    // here.
    tt::PlantSeed seed(db);
    const std::string steel = seed.material("M00001", "Čelični profil 40x40x2 mm");
    seed.price(steel, 12.5, "2020-01-01");
    // Ten in stock is what lets "issue" take 2 without running short.
    seed.stock(steel, 10.0);
    seed.layer(steel, 10.0, 12.5, "2020-01-01");
    seed.material("M00002", "Boja");
    const std::string chair = seed.product("FG00001", "Kancelarijska stolica");
    // Five in stock is what lets "finished-good issue" take 1.
    seed.stock(chair, 5.0);
    const std::string version = seed.version("FG00001", "1.0", std::string("2020-01-01"));
    seed.line(version, "FG00001", steel, 2.0);
    seed.order({.product_code = "FG00001", .quantity = 40, .bom_version_id = version, .id = "wo-1"});
    seed.period(2030, 1, 100.0, 50.0);
}

// Builds the case table afresh on each call. Both Enter tests walk it, so a new dialog added here
// is checked by both.
std::vector<EnterDialog> enter_dialogs() {
    // The work-order dialogs take the service by reference, so it is kept in a static to outlive
    // the lambda that made it. Each open replaces it, so one work-order dialog must be finished
    // before the next is opened.
    static std::unique_ptr<WorkOrderService> orders;
    auto order_service = [](Database& db) -> WorkOrderService& {
        orders = std::make_unique<WorkOrderService>(db);
        return *orders;
    };
    // Probe for create dialogs: the row count of the table, which a stored insert raises, for
    // example 1 to 2 in price_list.
    auto count = [](const char* table) {
        return [table](Database& db) { return value_of(db, std::string("SELECT COUNT(*) FROM ") + table); };
    };
    // Probe for edit dialogs: the edited column joined with row_version, so the snapshot changes
    // if either one changes.
    auto row = [](const char* sql) { return [sql](Database& db) { return value_of(db, sql); }; };
    // A space splits the digits, so no number field can read it. The warning must begin with the
    // caption followed by ": '12 5'".
    const char* number = "12 5";
    // Month 13 does not exist, so a date field cannot accept this text.
    const char* date = "2031-13-20";
    // Each brace follows EnterDialog's field order: name, open, field, entry, markable,
    // unreadable, save, saved.
    return {
        {"receipt", [](Database& db) { return std::unique_ptr<QDialog>(std::make_unique<AddMaterialDialog>(db)); },
         [](QDialog& d) -> QWidget* { return as<AddMaterialDialog>(d).quantity_spin(); }, "5",
         [](QDialog& d) -> QAbstractSpinBox* { return as<AddMaterialDialog>(d).price_spin(); }, number,
         [](QDialog& d) { return as<AddMaterialDialog>(d).save_button(); }, count("fifo_layers")},
        {"issue", [](Database& db) { return std::unique_ptr<QDialog>(std::make_unique<IssueMaterialDialog>(db)); },
         [](QDialog& d) -> QWidget* { return as<IssueMaterialDialog>(d).quantity_spin(); }, "2",
         [](QDialog& d) -> QAbstractSpinBox* { return as<IssueMaterialDialog>(d).quantity_spin(); }, number,
         [](QDialog& d) { return as<IssueMaterialDialog>(d).issue_button(); }, count("inventory_moves")},
        {"add price",
         [](Database& db) {
             auto d = std::make_unique<AddPriceDialog>(db);
             // Chooses the first item, so the save has an item to price.
             d->item_combo()->setCurrentIndex(0);
             return std::unique_ptr<QDialog>(std::move(d));
         },
         [](QDialog& d) -> QWidget* { return as<AddPriceDialog>(d).fields().price; }, "12,5",
         [](QDialog& d) -> QAbstractSpinBox* { return as<AddPriceDialog>(d).fields().valid_from; }, date,
         [](QDialog& d) { return as<AddPriceDialog>(d).fields().save; }, count("price_list")},
        {"edit price",
         [](Database& db) {
             // The first price_list row by rowid; `at(0)` throws if the table is empty.
             const std::string id = db.execute_query("SELECT id FROM price_list ORDER BY rowid LIMIT 1").at(0)[0].as_text();
             // load_for_edit's result is dereferenced without a check, so the row must load.
             return std::unique_ptr<QDialog>(std::make_unique<EditPriceDialog>(db, *PriceListService(db).load_for_edit(id)));
         },
         [](QDialog& d) -> QWidget* { return as<EditPriceDialog>(d).fields().unit; }, "kg",
         [](QDialog& d) -> QAbstractSpinBox* { return as<EditPriceDialog>(d).fields().price; }, number,
         [](QDialog& d) { return as<EditPriceDialog>(d).fields().save; },
         row("SELECT uom || row_version FROM price_list ORDER BY rowid LIMIT 1")},
        {"new work order",
         [=](Database& db) {
             auto d = std::make_unique<CreateWorkOrderDialog>(order_service(db));
             // Chooses the first product; the quantity typed later is what the save turns into a
             // new work order.
             d->product_combo->setCurrentIndex(0);
             return std::unique_ptr<QDialog>(std::move(d));
         },
         [](QDialog& d) -> QWidget* { return as<CreateWorkOrderDialog>(d).quantity_spin; }, "7",
         [](QDialog& d) -> QAbstractSpinBox* { return as<CreateWorkOrderDialog>(d).due_date_edit; }, date,
         [](QDialog& d) { return as<CreateWorkOrderDialog>(d).save_button; }, count("work_orders")},
        {"edit work order",
         [=](Database& db) {
             WorkOrderService& service = order_service(db);
             // Edits the seeded order 'wo-1'. The probe reads quantity and row_version, so typing
             // 9 over 40 shows up as a change.
             return std::unique_ptr<QDialog>(std::make_unique<EditWorkOrderDialog>(service, *service.load_for_edit("wo-1")));
         },
         [](QDialog& d) -> QWidget* { return as<EditWorkOrderDialog>(d).quantity_spin; }, "9",
         [](QDialog& d) -> QAbstractSpinBox* { return as<EditWorkOrderDialog>(d).quantity_spin; }, number,
         [](QDialog& d) { return as<EditWorkOrderDialog>(d).save_button; },
         row("SELECT quantity || '/' || row_version FROM work_orders WHERE id = 'wo-1'")},
        {"new BOM version",
         [](Database& db) {
             auto d = std::make_unique<CreateBOMVersionDialog>(db);
             // Chooses a product, so the new version "2.0" has an owner.
             d->product_combo()->setCurrentIndex(0);
             return std::unique_ptr<QDialog>(std::move(d));
         },
         [](QDialog& d) -> QWidget* { return as<CreateBOMVersionDialog>(d).version_edit(); }, "2.0",
         [](QDialog& d) -> QAbstractSpinBox* { return as<CreateBOMVersionDialog>(d).valid_from_edit(); }, date,
         [](QDialog& d) { return as<CreateBOMVersionDialog>(d).save_button(); }, count("bom_versions")},
        {"edit BOM version",
         [](Database& db) {
             return std::unique_ptr<QDialog>(
                 std::make_unique<EditBOMVersionDialog>(db, *BomService(db).version_for_edit("ver-FG00001-1.0")));
         },
         [](QDialog& d) -> QWidget* { return as<EditBOMVersionDialog>(d).description_edit(); }, "Nova",
         [](QDialog& d) -> QAbstractSpinBox* { return as<EditBOMVersionDialog>(d).valid_from_edit(); }, date,
         [](QDialog& d) { return as<EditBOMVersionDialog>(d).save_button(); },
         row("SELECT row_version FROM bom_versions WHERE id = 'ver-FG00001-1.0'")},
        {"add BOM line",
         [](Database& db) {
             auto d = std::make_unique<AddBOMItemDialog>(db);
             // Chooses a version and the second material, so the new line has both.
             d->version_combo()->setCurrentIndex(0);
             d->material_combo()->setCurrentIndex(1);
             return std::unique_ptr<QDialog>(std::move(d));
         },
         [](QDialog& d) -> QWidget* { return as<AddBOMItemDialog>(d).quantity_spin(); }, "2,5",
         [](QDialog& d) -> QAbstractSpinBox* { return as<AddBOMItemDialog>(d).quantity_spin(); }, number,
         [](QDialog& d) { return as<AddBOMItemDialog>(d).save_button(); }, count("bom_items")},
        {"edit BOM line",
         [](Database& db) {
             // Edits the first BOM line, the one the seed added.
             const std::string id = db.execute_query("SELECT id FROM bom_items ORDER BY rowid LIMIT 1").at(0)[0].as_text();
             return std::unique_ptr<QDialog>(std::make_unique<EditBOMItemDialog>(db, *BomService(db).line_for_edit(id)));
         },
         [](QDialog& d) -> QWidget* { return as<EditBOMItemDialog>(d).unit_edit(); }, "kg",
         [](QDialog& d) -> QAbstractSpinBox* { return as<EditBOMItemDialog>(d).quantity_spin(); }, number,
         [](QDialog& d) { return as<EditBOMItemDialog>(d).save_button(); },
         row("SELECT row_version FROM bom_items ORDER BY rowid LIMIT 1")},
        {"finished-good receipt", [](Database& db) { return std::unique_ptr<QDialog>(std::make_unique<AddFGDialog>(db)); },
         [](QDialog& d) -> QWidget* { return as<AddFGDialog>(d).quantity_spin(); }, "4",
         [](QDialog& d) -> QAbstractSpinBox* { return as<AddFGDialog>(d).quantity_spin(); }, number,
         [](QDialog& d) { return as<AddFGDialog>(d).save_button(); }, count("inventory_moves")},
        {"finished-good issue", [](Database& db) { return std::unique_ptr<QDialog>(std::make_unique<IssueFGDialog>(db)); },
         [](QDialog& d) -> QWidget* { return as<IssueFGDialog>(d).quantity_spin(); }, "1",
         [](QDialog& d) -> QAbstractSpinBox* { return as<IssueFGDialog>(d).quantity_spin(); }, number,
         [](QDialog& d) { return as<IssueFGDialog>(d).issue_button(); }, count("inventory_moves")},
        {"finished-good limits",
         [](Database& db) {
             // Limits of the finished good, read through a StockService set to the finished-good
             // kind.
             return std::unique_ptr<QDialog>(std::make_unique<EditFGInventoryDialog>(
                 db, *StockService(db, StockKind::FinishedGood).limits_of("mat-FG00001")));
         },
         [](QDialog& d) -> QWidget* { return as<EditFGInventoryDialog>(d).min_spin(); }, "2",
         [](QDialog& d) -> QAbstractSpinBox* { return as<EditFGInventoryDialog>(d).max_spin(); }, number,
         [](QDialog& d) { return as<EditFGInventoryDialog>(d).save_button(); },
         row("SELECT min_stock || '/' || row_version FROM inventory WHERE material_id = 'mat-FG00001'")},
        {"stock limits",
         [](Database& db) {
             return std::unique_ptr<QDialog>(
                 std::make_unique<EditInventoryDialog>(db, *StockService(db).limits_of("mat-M00001")));
         },
         [](QDialog& d) -> QWidget* { return as<EditInventoryDialog>(d).min_spin(); }, "3",
         [](QDialog& d) -> QAbstractSpinBox* { return as<EditInventoryDialog>(d).max_spin(); }, number,
         [](QDialog& d) { return as<EditInventoryDialog>(d).save_button(); },
         row("SELECT min_stock || '/' || row_version FROM inventory WHERE material_id = 'mat-M00001'")},
        {"add period",
         [](Database& db) {
             auto d = std::make_unique<AddPeriodCostDialog>(db);
             // 2029 is a year the seed leaves free, so the new period does not land on the seeded
             // 2030.
             d->year_input()->setValue(2029);
             return std::unique_ptr<QDialog>(std::move(d));
         },
         [](QDialog& d) -> QWidget* { return as<AddPeriodCostDialog>(d).overhead_input(); }, "100",
         [](QDialog& d) -> QAbstractSpinBox* { return as<AddPeriodCostDialog>(d).labor_input(); }, number,
         [](QDialog& d) { return as<AddPeriodCostDialog>(d).save_button(); }, count("period_costs")},
        {"edit period",
         [](Database& db) {
             // Finds the seeded period by year; `at(0)` throws if it is absent.
             const std::string id = db.execute_query("SELECT id FROM period_costs WHERE period_year = 2030").at(0)[0].as_text();
             return std::unique_ptr<QDialog>(std::make_unique<EditPeriodCostDialog>(db, *ReportsService(db).period(id)));
         },
         [](QDialog& d) -> QWidget* { return as<EditPeriodCostDialog>(d).overhead_input(); }, "150",
         [](QDialog& d) -> QAbstractSpinBox* { return as<EditPeriodCostDialog>(d).labor_input(); }, number,
         [](QDialog& d) { return as<EditPeriodCostDialog>(d).save_button(); },
         row("SELECT overhead_cost FROM period_costs WHERE period_year = 2030")},
        {"new material", [](Database& db) { return std::unique_ptr<QDialog>(std::make_unique<CreateMaterialDialog>(db)); },
         [](QDialog& d) -> QWidget* { return as<CreateMaterialDialog>(d).name_edit(); }, "Bakar",
         nullptr, nullptr, [](QDialog& d) { return as<CreateMaterialDialog>(d).save_button(); }, count("materials")},
    };
}

// Opens the dialog in front and types `keys` over the field's text.
std::unique_ptr<QDialog> open_and_type(const EnterDialog& c, Database& db, QWidget* (*pick)(const EnterDialog&, QDialog&),
                                       const char* keys) {
    // `pick` chooses which field of the case receives the keys: the good-entry field or the field
    // that refuses text.
    auto dialog = c.open(db);
    tt::show_active(*dialog);
    tt::click_into(pick(c, *dialog));
    // Replaces the field's current text rather than adding to it, so a preset value, such as a
    // spin box's default, does not join the typed keys.
    tt::type_over(QString::fromUtf8(keys));
    return dialog;
}

// Plain functions that fit open_and_type's function-pointer parameter.
QWidget* entry_field(const EnterDialog& c, QDialog& d) { return c.field(d); }
// Call only for an entry whose markable is set; an empty std::function throws
// std::bad_function_call.
QWidget* markable_field(const EnterDialog& c, QDialog& d) { return c.markable(d); }

}  // namespace

TEST(EnterKey, EnterInAFieldSavesAsSaveDoesAndEscapeCancels) {
    // Runs the whole body once for each setting, each with its own database file named after the
    // setting's language.
    tt::under_each_setting([](const tt::WorkSetting& s) {
        Database db = tt::make_database(std::string("enter_") + s.language + ".db");
        seed_dialogs(db);
        // All cases share one database for a setting, so a case's save stays in place for the
        // cases after it. Each case's good save therefore comes last, after the checks that need
        // its `before` unchanged.
        for (const EnterDialog& c : enter_dialogs()) {
            SCOPED_TRACE(c.name);
            // Collects the message boxes shown while it lives. A new one per case keeps one case's
            // boxes out of the next case's counts.
            ScriptedDialogs dialogs;
            const std::string before = c.saved(db);
            {  // Save is the button Enter presses; Cancel is not.
                auto dialog = c.open(db);
                tt::show_active(*dialog);
                tt::click_into(c.field(*dialog));
                // Exactly one default button per dialog: every push button must be default if and
                // only if it is the save button.
                for (QPushButton* button : dialog->findChildren<QPushButton*>())
                    EXPECT_EQ(button->isDefault(), button == c.save(*dialog)) << button->text().toStdString();
            }
            {  // Escape: nothing stored, nothing said.
                auto dialog = open_and_type(c, db, entry_field, c.entry);
                tt::press(Qt::Key_Escape);
                // Escape must reject the dialog, not merely hide it.
                EXPECT_EQ(dialog->result(), QDialog::Rejected);
                EXPECT_FALSE(dialog->isVisible());
                EXPECT_EQ(dialogs.count(), 0) << dialogs.describe();
                // The snapshot must equal the one taken before the case, so Escape stored nothing.
                EXPECT_EQ(c.saved(db), before);
            }
            if (c.markable) {  // a marked field: refused naming it, the dialog stays open
                auto dialog = open_and_type(c, db, markable_field, c.unreadable);
                QAbstractSpinBox* field = c.markable(*dialog);
                tt::press(Qt::Key_Return);
                // Asserts a single box, so the checks after it do not read a missing or stale one.
                ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
                EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
                EXPECT_EQ(dialogs.last().title, tq("error", "Greška"));
                // The message must begin with the form's own caption, then ": '" and the exact
                // text typed, so the planner sees which field was refused.
                EXPECT_TRUE(dialogs.last().text.startsWith(shown_caption(field) + QString::fromUtf8(": '") +
                                                           QString::fromUtf8(c.unreadable) + "'"))
                    << dialogs.describe();
                EXPECT_TRUE(dialog->isVisible());
                EXPECT_NE(dialog->result(), QDialog::Accepted);
                // Compares only as many characters as were typed, so text the field shows after
                // the entry does not matter; the typed text must still be there.
                EXPECT_EQ(tt::text_of(field)->text().left(static_cast<int>(strlen(c.unreadable))),
                          QString::fromUtf8(c.unreadable));
                // Focus returns to the refused field so the planner can correct it at once.
                EXPECT_TRUE(field->hasFocus());
                EXPECT_EQ(c.saved(db), before);
                // Clears the refusal box so the Success count below starts from zero.
                dialogs.clear_shown();
            }
            // Enter in the field of a good entry: stored as Save stores it.
            auto dialog = open_and_type(c, db, entry_field, c.entry);
            // Return, pressed in the field the entry was typed into.
            tt::press(Qt::Key_Return);
            // Exactly one Success box; a refusal or a second save fails the case.
            ASSERT_EQ(dialogs.count(DialogKind::Success), 1) << dialogs.describe();
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            EXPECT_NE(c.saved(db), before);
        }
    });
}

namespace {

// The inputs of a dialog a planner can click into and press Enter in: its number, date, choice
// and one-line text fields and its check boxes (a multi-line text takes Enter as a new line).
std::vector<QWidget*> form_inputs(QDialog& d) {
    // Order follows findChildren. The caller depends on two opens of the same dialog listing the
    // same widgets in the same order.
    std::vector<QWidget*> out;
    for (QWidget* w : d.findChildren<QWidget*>()) {
        // Skips hidden, disabled and not click-focusable widgets, since a planner cannot click
        // into them.
        if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::ClickFocus)) continue;
        // A line edit whose parent is a spin box or combo box is that widget's own editor. It is
        // skipped so each field appears once.
        const bool inner_text = qobject_cast<QLineEdit*>(w) && (qobject_cast<QAbstractSpinBox*>(w->parentWidget()) ||
                                                               qobject_cast<QComboBox*>(w->parentWidget()));
        if (inner_text) continue;
        // Only number, date, choice and one-line text fields and check boxes count, so multi-line
        // text editors are never picked.
        if (qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w) ||
            qobject_cast<QCheckBox*>(w))
            out.push_back(w);
    }
    return out;
}

}  // namespace

// Enter reaches the save from every field of the form, not only the one last typed in: the good
// entry typed, another field clicked into and Enter pressed there stores it as Save does.
TEST(EnterKey, EnterInAnyFieldOfTheFormSaves) {
    // Every run uses the sr_RS locale. The local named `as` hides the cast helper inside this
    // test.
    DefaultLocale as("sr_RS");
    // Gives each database its own file, so no run sees another run's saves.
    int run = 0;
    for (const EnterDialog& c : enter_dialogs()) {
        SCOPED_TRACE(c.name);
        // Counts the inputs from a throwaway database and dialog, before any run changes the data.
        const int inputs = [&] {
            Database db = tt::make_database(std::string("inputs_") + std::to_string(++run) + ".db");
            seed_dialogs(db);
            auto dialog = c.open(db);
            tt::show_active(*dialog);
            return static_cast<int>(form_inputs(*dialog).size());
        }();
        // At least two inputs are needed, so that Enter is pressed from a field other than the one
        // typed in.
        ASSERT_GT(inputs, 1);
        for (int i = 0; i < inputs; ++i) {
            // A fresh seeded database per input, so each save starts from the same rows and
            // `before` stays valid.
            Database db = tt::make_database(std::string("any_field_") + std::to_string(++run) + ".db");
            seed_dialogs(db);
            ScriptedDialogs dialogs;
            const std::string before = c.saved(db);
            auto dialog = open_and_type(c, db, entry_field, c.entry);
            // at() throws if this open lists fewer inputs than the count, rather than reading past
            // the end.
            QWidget* field = form_inputs(*dialog).at(static_cast<std::size_t>(i));
            SCOPED_TRACE(field->metaObject()->className() + std::string(" ") + shown_caption(field).toStdString());
            // Moves the focus after typing; for one value of i this is the typed field itself.
            tt::click_into(field);
            tt::press(Qt::Key_Return);
            ASSERT_EQ(dialogs.count(DialogKind::Success), 1) << dialogs.describe();
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            EXPECT_NE(c.saved(db), before);
        }
    }
}

// ---------------------------------------------------------------- second shell

namespace {

class SuiteEnter : public tt::SchedulerTest {
protected:
    // Every test here opens its dialogs as "ana", an admin account added before it starts.
    void SetUp() override {
        SchedulerTest::SetUp();
        tt::add_account("ana", suite::UserRole::ADMIN);
    }
    // Shared by all steps of a test, so the tests clear it before each count they check.
    ScriptedDialogs dialogs_;
};

}  // namespace

// The report scheduler's settings page: an SMTP server typed and Enter saves it (the file holds
// it); on the other pages Enter presses nothing, Refresh least of all.
TEST_F(SuiteEnter, EnterOnTheSchedulersSettingsPageSavesThemAndRefreshesNothing) {
    auto s = make();
    suite::ReportSchedulerDialog d(*s, tt::user_of("ana"));
    tt::show_active(d);
    // Index 2 is the settings page; the table pages are 0 and 1.
    d.tab_widget()->setCurrentIndex(2);
    // Whichever of these fields has the focus, Save Settings stays the default, and Refresh and
    // Close never become it.
    for (QWidget* field : std::initializer_list<QWidget*>{d.smtp_server(), d.from_email(), d.smtp_port()}) {
        tt::click_into(field);
        EXPECT_TRUE(d.save_settings_button()->isDefault());
        EXPECT_FALSE(d.refresh_button()->isDefault());
        EXPECT_FALSE(d.close_button()->isDefault());
    }
    tt::click_into(d.smtp_server());
    tt::type_over("mail.plant.test");
    tt::press(Qt::Key_Return);
    ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
    EXPECT_EQ(dialogs_.last().title, "Success");
    EXPECT_EQ(dialogs_.last().text, "Email settings saved successfully.");
    // Checks both the scheduler's settings in memory and the config file, so a save that reaches
    // only one of them fails.
    EXPECT_EQ(s->get_email_settings()["smtp_server"], "mail.plant.test");
    EXPECT_EQ(read_json(tt::test_dir() / suite::REPORT_SCHEDULER_CONFIG_FILE)["email_settings"]["smtp_server"],
              "mail.plant.test");
    // Saving by Enter must leave the dialog open.
    EXPECT_TRUE(d.isVisible());

    // A port it cannot read: refused naming the field, nothing saved.
    tt::click_into(d.smtp_port());
    // A port with a space in it, which cannot be read as a number.
    tt::type_over("12 5");
    tt::press(Qt::Key_Return);
    ASSERT_EQ(dialogs_.count(), 2) << dialogs_.describe();
    EXPECT_EQ(dialogs_.last().title, "Invalid Number");
    // The message quotes the caption and the text exactly as typed.
    EXPECT_EQ(dialogs_.last().text, "SMTP Port: '12 5' is not a number.");
    dialogs_.clear_shown();

    // With the focus in each page's table, Return must show nothing and close nothing.
    for (int page : {0, 1}) {
        d.tab_widget()->setCurrentIndex(page);
        tt::click_into(page == 0 ? static_cast<QWidget*>(d.templates_table()) : d.jobs_table());
        tt::press(Qt::Key_Return);
        EXPECT_EQ(dialogs_.count(), 0) << dialogs_.describe();
        EXPECT_TRUE(d.isVisible());
    }
    // The refused port is an edit not saved: Escape asks before it drops it.
    dialogs_.yes();
    tt::press(Qt::Key_Escape);
    ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
    EXPECT_EQ(dialogs_.last().title, "Unsaved Settings");
    tt::screenshot_box(dialogs_.last(), "suite_scheduler_unsaved_settings");
    // The dialog closes only after the Yes answer.
    EXPECT_FALSE(d.isVisible());
}

// Enter from each field of the settings page saves what was typed there; an edit left unsaved
// is never dropped without a word: Escape, Close and the window's own close ask first, and No
// keeps the dialog open with the edit on its page.
TEST_F(SuiteEnter, EverySettingsFieldSavesOnEnterAndAnUnsavedEditIsNotClosedAwaySilently) {
    auto s = make();
    suite::ReportSchedulerDialog d(*s, tt::user_of("ana"));
    tt::show_active(d);
    d.tab_widget()->setCurrentIndex(2);
    // One field per case; `stored` is the JSON value the file must then hold under `key`.
    struct Case {
        const char* name;
        QWidget* field;
        const char* keys;  // typed over the field's text; none for the check box
        const char* key;
        nlohmann::ordered_json stored;
    };
    const Case cases[] = {
        {"server", d.smtp_server(), "mail.plant.test", "smtp_server", "mail.plant.test"},
        {"port", d.smtp_port(), "2525", "smtp_port", 2525},
        {"username", d.email_username(), "planer@plant.test", "username", "planer@plant.test"},
        {"from", d.from_email(), "izvestaji@plant.test", "from_email", "izvestaji@plant.test"},
        {"ca file", d.ca_file(), "/etc/ssl/plant-ca.pem", "ca_file", "/etc/ssl/plant-ca.pem"},
        {"tls", d.use_tls(), nullptr, "use_tls", false},
    };
    const auto file = tt::test_dir() / suite::REPORT_SCHEDULER_CONFIG_FILE;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs_.clear_shown();
        tt::click_into(c.field);
        // Space changes a check box the way typing changes a text field.
        if (c.keys) tt::type_over(QString::fromUtf8(c.keys));
        else tt::press(Qt::Key_Space);
        tt::press(Qt::Key_Return);
        ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
        EXPECT_EQ(dialogs_.last().text, "Email settings saved successfully.");
        // Reads the file back after each Enter, so each field's own save is checked on its own.
        EXPECT_EQ(read_json(file)["email_settings"][c.key], c.stored);
        EXPECT_TRUE(d.isVisible());
    }

    // Saved: Escape closes at once.
    dialogs_.clear_shown();
    tt::click_into(d.smtp_server());
    // With every edit saved, Escape closes with no question asked.
    tt::press(Qt::Key_Escape);
    EXPECT_EQ(dialogs_.count(), 0) << dialogs_.describe();
    EXPECT_FALSE(d.isVisible());

    // An edit not saved, then each way of closing: No keeps it, Yes drops it and stores nothing.
    const std::vector<std::pair<const char*, std::function<void()>>> closes = {
        {"Escape", [] { tt::press(Qt::Key_Escape); }},
        {"Close", [&] { d.close_button()->click(); }},
        {"window", [&] { d.close(); }},
    };
    // Kept so each round can prove that answering Yes wrote nothing to the file.
    const std::string saved = tt::read_file(file);
    for (const auto& [how, close] : closes) {
        SCOPED_TRACE(how);
        // Shows the dialog again, since the earlier step or round closed it.
        tt::show_active(d);
        d.tab_widget()->setCurrentIndex(2);
        tt::click_into(d.email_password());
        // Appends to the password field; it is cleared at the end of each round so the next round
        // starts empty.
        tt::type("Tajna-1");
        // Leaves the settings page before closing, so the test can see that No brings that page
        // back.
        d.tab_widget()->setCurrentIndex(0);
        tt::click_into(d.templates_table());
        dialogs_.clear_shown();
        // The next confirmation will be answered No.
        dialogs_.no();
        close();
        ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
        EXPECT_EQ(dialogs_.last().kind, DialogKind::Confirm);
        EXPECT_EQ(dialogs_.last().title, "Unsaved Settings");
        EXPECT_EQ(dialogs_.last().text,
                  "The email settings have changes that were not saved.\n\nClose and discard them?");
        EXPECT_TRUE(d.isVisible());
        // No brings the settings page back, showing the unsaved edit.
        EXPECT_EQ(d.tab_widget()->currentIndex(), 2);
        EXPECT_EQ(d.email_password()->text(), "Tajna-1");
        dialogs_.yes();
        close();
        EXPECT_FALSE(d.isVisible());
        // Yes discards the edit: the file still matches the text read before the rounds.
        EXPECT_EQ(tt::read_file(file), saved);
        d.email_password()->clear();
    }
}

// The KPI calculator saves nothing: Enter calculates from whatever field has the focus, refuses
// a number it does not read naming the field, and never closes the dialog.
TEST_F(SuiteEnter, EnterInTheKpiCalculatorCalculatesAndKeepsItOpen) {
    suite::KPICalculatorDialog d;
    tt::show_active(d);
    // Calculate is the default from the start, and Close never is.
    EXPECT_TRUE(d.calculate_button()->isDefault());
    EXPECT_FALSE(d.close_button()->isDefault());
    tt::click_into(d.good_units());
    tt::type_over("475");
    tt::press(Qt::Key_Return);
    // A calculation shows no box when it succeeds.
    EXPECT_EQ(dialogs_.count(), 0) << dialogs_.describe();
    EXPECT_EQ(d.quality_label()->text(), "50.0%");  // 475 of the 950 made
    EXPECT_TRUE(d.isVisible());
    tt::click_into(d.planned_time());
    tt::type_over("4 80");
    tt::press(Qt::Key_Return);
    ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
    // The refused entry is quoted after the field's caption.
    EXPECT_TRUE(dialogs_.last().text.startsWith("Planned Production Time: '4 80'")) << dialogs_.describe();
    // The refusal leaves the last result in place: 50.0% still shows.
    EXPECT_EQ(d.quality_label()->text(), "50.0%");
    EXPECT_TRUE(d.isVisible());
}

// The edit form: Enter in any of its fields saves what it changed, and only that.
TEST_F(SuiteEnter, EnterInTheUserEditFormSavesFromEveryField) {
    // Bob is the account edited; ana, the admin, does the editing.
    const std::string bob = tt::add_account("bob", suite::UserRole::PLANNER);
    struct Case {
        const char* name;
        std::function<QWidget*(suite::UserEditDialog&)> field;
        const char* keys;  // typed over; none: the key changes the field
        const char* column;
        nlohmann::ordered_json stored;
    };
    const Case cases[] = {
        {"full name", [](suite::UserEditDialog& e) { return e.full_name_input(); }, "Bob Babic-Kovacevic", "full_name",
         "Bob Babic-Kovacevic"},
        {"email", [](suite::UserEditDialog& e) { return e.email_input(); }, "bob.babic@plant.example", "email",
         "bob.babic@plant.example"},
        {"role", [](suite::UserEditDialog& e) { return e.role_combo(); }, nullptr, "role", "Viewer"},
        {"active", [](suite::UserEditDialog& e) { return e.active_checkbox(); }, nullptr, "is_active", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs_.clear_shown();
        // Reloads bob each round, since earlier rounds saved changes to him.
        const auto before = suite::get_user_manager().get_user_by_id(bob).value();
        suite::UserEditDialog e(tt::user_of("ana"), before);
        tt::show_active(e);
        QWidget* field = c.field(e);
        tt::click_into(field);
        if (c.keys) tt::type_over(QString::fromUtf8(c.keys));
        else if (field == e.role_combo()) e.role_combo()->setCurrentText("Viewer");
        else tt::press(Qt::Key_Space);
        tt::press(Qt::Key_Return);
        ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
        EXPECT_EQ(dialogs_.last().text, "User updated successfully.");
        EXPECT_EQ(e.result(), QDialog::Accepted);
        auto after = suite::get_user_manager().get_user_by_id(bob).value();
        EXPECT_EQ(after[c.column], c.stored);
        // Every other column must equal its value before the save, so each field saves only its
        // own change.
        for (const char* other : {"full_name", "email", "role", "is_active"})
            if (std::string(other) != c.column) EXPECT_EQ(after[other], before[other]) << other;
    }
}

// The shared inputs the second window asks with (the finished quantity of "Završi WO", the new
// password of Reset Password and Change Password): Enter in the field confirms what was typed,
// a quantity the field does not read is not taken, Escape cancels.
TEST_F(SuiteEnter, EnterInTheSharedInputsConfirmsWhatWasTyped) {
    DialogRequest quantity;
    quantity.kind = DialogKind::IntInput;
    quantity.title = "Završi WO";
    quantity.text = "Količina gotovog za WO WO-1:";
    // Range 1 to 20000, so "12500" fits and is taken as 12500.
    quantity.minimum = 1;
    quantity.maximum = 20000;
    quantity.value = 10000;
    // "12,5" is not an integer the field reads: the dialog must stay open and not be accepted.
    for (const auto& [keys, accepted] : {std::pair{"12500", true}, {"12,5", false}}) {
        SCOPED_TRACE(keys);
        auto d = ui_detail::make_int_input_dialog(quantity);
        tt::show_active(*d);
        tt::click_into(d->field());
        tt::type_over(QString::fromLatin1(keys));
        tt::press(Qt::Key_Return);
        EXPECT_EQ(d->result() == QDialog::Accepted, accepted);
        // Only an accepted entry is checked for its value; a refused one must leave the dialog
        // showing.
        if (accepted) EXPECT_EQ(d->field()->value(), 12500);
        else EXPECT_TRUE(d->isVisible());
    }
    DialogRequest password;
    password.kind = DialogKind::TextInput;
    password.title = "Reset Password";
    password.text = "Enter new password for user 'bob':";
    password.masked = true;
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        auto d = ui_detail::make_text_input_dialog(password);
        tt::show_active(*d);
        // Typed without a click, so this relies on the field having the focus once the dialog is
        // shown.
        tt::type(" Bob New 2 ");
        tt::press(key);
        EXPECT_EQ(d->result(), key == Qt::Key_Return ? QDialog::Accepted : QDialog::Rejected);
        // Both keys leave the typed text as it was, leading and trailing spaces included; only the
        // result differs.
        EXPECT_EQ(d->textValue(), " Bob New 2 ");
    }
}

TEST_F(SuiteEnter, EnterInUserManagementNeitherRefreshesNorCloses) {
    suite::UserManagementDialog d(tt::user_of("ana"));
    tt::show_active(d);
    // No button of this dialog may be the default, so Return has nothing to press.
    for (QPushButton* button : d.findChildren<QPushButton*>()) EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
    tt::click_into(d.users_view());
    tt::press(Qt::Key_Return);
    d.tab_widget()->setCurrentIndex(1);
    // The second Return goes to whatever has the focus on the second tab.
    tt::press(Qt::Key_Return);
    EXPECT_EQ(dialogs_.count(), 0) << dialogs_.describe();
    EXPECT_TRUE(d.isVisible());
}

// The second window's forms: Enter in a field does what their save does.
TEST_F(SuiteEnter, EnterInTheFormsOfTheSecondWindowSaves) {
    {
        suite::AddTaskDialog d;
        tt::show_active(d);
        // The name is typed into the empty field and Return accepts without a click on OK.
        tt::click_into(d.name_input());
        tt::type("Montaza linije 2");
        tt::press(Qt::Key_Return);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.get_task_data()["name"], "Montaza linije 2");
    }
    {
        suite::SettingsDialog d;
        tt::show_active(d);
        tt::click_into(d.company_name());
        // Typed over the preset company name, so only the new text is kept.
        tt::type_over("Torvanel Pogon 2");
        tt::press(Qt::Key_Return);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.get_settings()["company_name"], "Torvanel Pogon 2");
    }
    {
        // std::nullopt opens the form to create a user rather than edit one.
        suite::UserEditDialog d(tt::user_of("ana"), std::nullopt);
        tt::show_active(d);
        for (const auto& [field, text] : {std::pair{d.username_input(), "mia"}, {d.full_name_input(), "Mia Kovac"},
                                          {d.email_input(), "mia@plant.example"}, {d.password_input(), "Mia-Pass-1"}}) {
            tt::click_into(field);
            tt::type(QString::fromUtf8(text));
        }
        // A single Return after the last field, the password, creates the user.
        tt::press(Qt::Key_Return);
        ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
        EXPECT_EQ(dialogs_.last().text, "User created successfully.");
        EXPECT_EQ(d.result(), QDialog::Accepted);
        // Signing in as mia proves the password from the form was stored.
        EXPECT_TRUE(suite::get_user_manager().authenticate_user("mia", "Mia-Pass-1").has_value());
    }
}
