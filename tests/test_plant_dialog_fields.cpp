// The working program's dialogs as a planner meets them: the open end of a validity is one
// click away and shows as the field's own choice, and items with long names leave every
// dialog inside the window's 1400 x 900 with its buttons in reach.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QHelpEvent>
#include <QToolTip>
#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/i18n.h"
#include "plant/services/bom_service.h"
#include "plant/services/price_list_service.h"
#include "plant/services/stock_service.h"
#include "plant/services/work_orders.h"
#include "plant/store/database.h"
#include "plant/ui/dialogs/bom_dialogs.h"
#include "plant/ui/dialogs/fg_inventory_dialogs.h"
#include "plant/ui/dialogs/form_fields.h"
#include "plant/ui/dialogs/inventory_dialogs.h"
#include "plant/ui/dialogs/price_dialogs.h"
#include "plant/ui/dialogs/work_order_dialogs.h"
#include "reachable_controls.h"
#include "scripted_dialogs.h"
#include "screenshots.h"
#include "seed.h"
#include "test_env.h"

using namespace torva;
using namespace torva::plant;
using torva::testing::PlantSeed;
using torva::testing::ScriptedDialogs;

namespace {

// One dialog with an end date: how to open it, its field, how to save it, and the stored end.
struct EndDateDialog {
    // Printed by SCOPED_TRACE, so a failing expectation names the dialog it came from.
    const char* name;
    // Builds the dialog with its other required fields already filled, so the save at the end of
    // the test can be accepted and the end date is the only thing under test.
    std::function<std::unique_ptr<QDialog>(Database&, PlantSeed&)> open;
    std::function<EndDateField*(QDialog&)> field;
    std::function<void(QDialog&)> save;
    // Reads the saved end back from the database; an empty optional means the row was stored with
    // no end.
    std::function<std::optional<std::string>(Database&)> stored_end;
    bool starts_open = false;  // the stored row has no end
};

// Reads the first column of the only row of sql. Any other row count records a non-fatal failure
// and returns "?" rather than an empty optional, so the caller's comparison with std::nullopt also
// fails and cannot pass by accident.
std::optional<std::string> only(Database& db, const std::string& sql) {
    const auto rows = db.execute_query(sql);
    if (rows.size() != 1) {
        ADD_FAILURE() << rows.size() << " rows for " << sql;
        return std::string("?");
    }
    return rows[0][0].as_opt_text();
}

std::vector<EndDateDialog> end_date_dialogs() {
    return {
        {"add price",
         [](Database& db, PlantSeed&) {
             // Picks the first item and a nonzero price, leaving only the validity to the test.
             auto d = std::make_unique<AddPriceDialog>(db);
             d->item_combo()->setCurrentIndex(0);
             d->fields().price->setValue(5.0);
             return std::unique_ptr<QDialog>(std::move(d));
         },
         [](QDialog& d) { return dynamic_cast<AddPriceDialog&>(d).fields().valid_to_field; },
         [](QDialog& d) { dynamic_cast<AddPriceDialog&>(d).fields().save->click(); },
         [](Database& db) { return only(db, "SELECT valid_to FROM price_list"); }},
        {"edit price",
         [](Database& db, PlantSeed& seed) {
             // Seeded with a dated end, so this dialog starts on a date and starts_open stays
             // false.
             const std::string id = seed.price("mat-M00001", 5.0, "2020-01-01", std::string("2030-01-01"));
             return std::unique_ptr<QDialog>(
                 std::make_unique<EditPriceDialog>(db, *PriceListService(db).load_for_edit(id)));
         },
         [](QDialog& d) { return dynamic_cast<EditPriceDialog&>(d).fields().valid_to_field; },
         [](QDialog& d) { dynamic_cast<EditPriceDialog&>(d).fields().save->click(); },
         [](Database& db) { return only(db, "SELECT valid_to FROM price_list"); }},
        {"new BOM version",
         [](Database& db, PlantSeed&) {
             // A product and a version text are needed before the version can be saved.
             auto d = std::make_unique<CreateBOMVersionDialog>(db);
             d->product_combo()->setCurrentIndex(0);
             d->version_edit()->setText("1.0");
             return std::unique_ptr<QDialog>(std::move(d));
         },
         [](QDialog& d) { return dynamic_cast<CreateBOMVersionDialog&>(d).valid_to_field(); },
         [](QDialog& d) { dynamic_cast<CreateBOMVersionDialog&>(d).save_button()->click(); },
         [](Database& db) { return only(db, "SELECT valid_to FROM bom_versions"); }},
        {"edit BOM version",
         [](Database& db, PlantSeed& seed) {
             // Seeded without an end, which is why this entry passes true for starts_open.
             const std::string id = seed.version("FG00001", "1.0", std::string("2020-01-01"));
             return std::unique_ptr<QDialog>(
                 std::make_unique<EditBOMVersionDialog>(db, *BomService(db).version_for_edit(id)));
         },
         [](QDialog& d) { return dynamic_cast<EditBOMVersionDialog&>(d).valid_to_field(); },
         [](QDialog& d) { dynamic_cast<EditBOMVersionDialog&>(d).save_button()->click(); },
         [](Database& db) { return only(db, "SELECT valid_to FROM bom_versions"); }, true},
    };
}

}  // namespace

TEST(OpenEndDates, TheOpenEndIsOneClickAwayAndStoredAsNoEnd) {
    int n = 0;
    for (const EndDateDialog& c : end_date_dialogs()) {
        SCOPED_TRACE(c.name);
        // Each case gets its own database file, so rows saved by an earlier case cannot give
        // only() more than one row.
        Database db = torva::testing::make_database("open_end_" + std::to_string(n++) + ".db");
        PlantSeed seed(db);
        // The material and product that the combos select at index 0 and that the edit seeds refer
        // to.
        seed.material("M00001", "Steel");
        seed.product("FG00001", "Chair");
        // Its describe() output is attached to the failure if the save is not accepted.
        ScriptedDialogs dialogs;
        auto dialog = c.open(db, seed);
        EndDateField* field = c.field(*dialog);
        QCheckBox* open_end = field->open_end_box();
        EXPECT_EQ(open_end->text(), "Bez ograničenja");
        // The check box and the field must agree on the starting state taken from the stored row.
        EXPECT_EQ(open_end->isChecked(), c.starts_open);
        EXPECT_EQ(field->is_open(), c.starts_open);

        if (c.starts_open) {
            // While open, the date edit shows the open-end text instead of a date.
            EXPECT_EQ(field->date_edit()->text(), "Bez ograničenja");
            open_end->click();  // back to a date: the ten years on the dialog shows for none
            EXPECT_FALSE(field->is_open());
            EXPECT_TRUE(field->date_edit()->isEnabled());
        }
        // Remembered so that unticking the box can be checked to return to this date rather than
        // to some other date.
        const QDate dated = field->date_edit()->date();
        open_end->click();
        EXPECT_TRUE(field->is_open());
        EXPECT_EQ(field->date_edit()->text(), "Bez ograničenja");
        // An open end disables the date edit, so no date can be typed while there is no end.
        EXPECT_FALSE(field->date_edit()->isEnabled());
        open_end->click();  // and back to the date it left
        EXPECT_FALSE(field->is_open());
        EXPECT_EQ(field->date_edit()->date(), dated);
        // The lowest date reached by hand is the open end too.
        field->date_edit()->setDate(field->date_edit()->minimumDate());
        // Reaching the minimum date by hand ticks the box, so the minimum and the open end are the
        // same state.
        EXPECT_TRUE(open_end->isChecked());
        field->date_edit()->setDate(dated);
        // Whatever the box showed after the date was restored, this click must leave the field
        // open, because the saved end is expected to be null.
        open_end->click();

        c.save(*dialog);
        EXPECT_EQ(dialog->result(), QDialog::Accepted) << dialogs.describe();
        EXPECT_EQ(c.stored_end(db), std::nullopt);
    }
}

// ---------------------------------------------------------------- long names

TEST(LongNames, EveryItemDialogFitsTheWindowWithAThreeHundredCharacterName) {
    Database db = torva::testing::make_database();
    PlantSeed seed(db);
    // Three hundred letters with no spaces give no place to wrap, so the widgets must elide the
    // name to keep within their width.
    const std::string name(300, 'W');
    // The same length made of words, which can wrap at its spaces, exercises the other layout
    // path.
    const std::string words = [] {
        std::string s;
        while (s.size() < 300) s += "Aluminium ";
        return s.substr(0, 300);
    }();
    const std::string steel = seed.material("M00001", name);
    seed.material("M00002", words);
    const std::string chair = seed.product("FG00001", name);
    seed.stock(steel, 10);
    seed.stock(chair, 5);
    // Stock, a layer, a version with a line, a price and an order are seeded so that each edit
    // dialog below has a row to load and each combo has the long names to list.
    seed.layer(steel, 10, 1.0, "2025-01-01");
    const std::string version = seed.version("FG00001", "1.0");
    const std::string line = seed.line(version, "FG00001", steel, 2.0);
    const std::string price = seed.price(steel, 5.0);
    const std::string order = seed.order({.product_code = "FG00001", .quantity = 5, .bom_version_id = version});
    // Services whose loaded records and objects the limits and work-order dialogs are built from.
    StockService materials(db, StockKind::Material);
    StockService goods(db, StockKind::FinishedGood);
    WorkOrderService work_orders(db);

    struct Case {
        const char* name;
        std::function<std::unique_ptr<QDialog>()> open;
    };
    // Fourteen dialogs. Each lambda captures the seeded ids by reference and builds a new dialog
    // on each call, so every language gets a fresh dialog.
    const std::vector<Case> cases = {
        {"add price", [&] { return std::unique_ptr<QDialog>(std::make_unique<AddPriceDialog>(db)); }},
        {"edit price",
         [&] {
             return std::unique_ptr<QDialog>(
                 std::make_unique<EditPriceDialog>(db, *PriceListService(db).load_for_edit(price)));
         }},
        {"new BOM version", [&] { return std::unique_ptr<QDialog>(std::make_unique<CreateBOMVersionDialog>(db)); }},
        {"edit BOM version",
         [&] {
             return std::unique_ptr<QDialog>(
                 std::make_unique<EditBOMVersionDialog>(db, *BomService(db).version_for_edit(version)));
         }},
        {"add BOM line", [&] { return std::unique_ptr<QDialog>(std::make_unique<AddBOMItemDialog>(db)); }},
        {"edit BOM line",
         [&] {
             return std::unique_ptr<QDialog>(
                 std::make_unique<EditBOMItemDialog>(db, *BomService(db).line_for_edit(line)));
         }},
        {"receipt", [&] { return std::unique_ptr<QDialog>(std::make_unique<AddMaterialDialog>(db)); }},
        {"issue", [&] { return std::unique_ptr<QDialog>(std::make_unique<IssueMaterialDialog>(db)); }},
        {"stock limits",
         [&] {
             return std::unique_ptr<QDialog>(std::make_unique<EditInventoryDialog>(db, *materials.limits_of(steel)));
         }},
        {"finished-good receipt", [&] { return std::unique_ptr<QDialog>(std::make_unique<AddFGDialog>(db)); }},
        {"finished-good issue", [&] { return std::unique_ptr<QDialog>(std::make_unique<IssueFGDialog>(db)); }},
        {"finished-good limits",
         [&] {
             return std::unique_ptr<QDialog>(std::make_unique<EditFGInventoryDialog>(db, *goods.limits_of(chair)));
         }},
        {"new work order",
         [&] { return std::unique_ptr<QDialog>(std::make_unique<CreateWorkOrderDialog>(work_orders)); }},
        {"edit work order",
         [&] {
             return std::unique_ptr<QDialog>(
                 std::make_unique<EditWorkOrderDialog>(work_orders, *work_orders.load_for_edit(order)));
         }},
    };
    ScriptedDialogs dialogs;
    for (const auto& [language, language_name] : supported_languages())
    for (const Case& c : cases) {
        SCOPED_TRACE(language + " " + c.name);
        // Set before the dialog is built, so its texts and layout are in this language.
        set_language(language);
        auto dialog = c.open();
        // Shown at its own size, as a dialog opens.
        dialog->adjustSize();
        // The size the dialog picks for itself must fit the 1400 x 900 window.
        const QSize own = dialog->size();
        EXPECT_LE(own.width(), 1400);
        EXPECT_LE(own.height(), 900);
        // Faults are looked for within the dialog's own size clipped to the window. For example, a
        // size of 1500 x 800 would be checked as 1400 x 800, although the width check above fails
        // first.
        const QStringList faults = torva::testing::layout_faults(dialog.get(), own.boundedTo(QSize(1400, 900)));
        EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
        // Screenshots are saved only when the variable names a folder, one file per language and
        // dialog.
        if (const char* keep = std::getenv("TORVA_SCREENSHOT_DIR"))
            dialog->grab().save(QString::fromStdString(
                (std::filesystem::path(keep) / ("dialog_" + language + "_" + c.name + ".png")).string()));
        // The long name is still all there for the save, only drawn shorter.
        for (QComboBox* combo : dialog->findChildren<QComboBox*>())
            for (int i = 0; i < combo->count(); ++i)
                if (combo->itemText(i).contains(QString::fromStdString(name))) {
                    // A combo that lists the long name stays at most 700 pixels wide; the item's
                    // length is printed on failure to show that the text itself was not cut.
                    EXPECT_LE(combo->width(), 700) << combo->itemText(i).size();
                }
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->text().contains(QString::fromStdString(name))) {
                EXPECT_LE(label->width(), 700);
                auto* elided = dynamic_cast<ElidedLabel*>(label);
                // Any label holding the long name must be an ElidedLabel. Its full text stays in
                // text() while shown_text() differs, which means a shorter form is drawn.
                ASSERT_NE(elided, nullptr);
                EXPECT_NE(elided->shown_text(), label->text());
            }
    }
    // Restores the default language, so later tests do not run in the last language of the loop.
    set_language(DEFAULT_LANGUAGE);
}

// The edit of a work order shows its read-only number and product whole ("FG00001 - Stolica
// kancelarijska Ergo", not its end alone), in every language at the dialog's own size within
// 1400 x 900; a name too long for the dialog is elided at its end, the code first and the whole
// text in the tooltip.
TEST(LongNames, TheWorkOrderEditShowsItsNumberAndProductWhole) {
    Database db = torva::testing::make_database();
    PlantSeed seed(db);
    seed.product("FG00001", "Stolica kancelarijska Ergo");
    seed.product("FG00002", std::string(300, 'W'));
    // A long explicit order number checks that the number label shows it whole.
    const std::string usual = seed.order(
        {.product_code = "FG00001", .quantity = 5, .order_number = std::string("WO-ORDER-NUMBER-005000")});
    const std::string long_name = seed.order({.product_code = "FG00002", .quantity = 5});
    WorkOrderService service(db);
    ScriptedDialogs dialogs;
    for (const auto& [language, language_name] : supported_languages()) {
        SCOPED_TRACE(language);
        set_language(language);
        {
            // Each block destroys its dialog before the next is built, so only one is open at a
            // time.
            EditWorkOrderDialog dialog(service, *service.load_for_edit(usual));
            dialog.adjustSize();
            dialog.show();
            // Showing the dialog and processing events lets the layout give the labels their real
            // widths before shown_text() is read.
            QApplication::processEvents();
            EXPECT_LE(dialog.width(), 1400);
            EXPECT_LE(dialog.height(), 900);
            const QStringList faults = torva::testing::layout_faults(&dialog, dialog.size().boundedTo(QSize(1400, 900)));
            EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
            EXPECT_EQ(dialog.wo_number_label->shown_text(), "WO-ORDER-NUMBER-005000");
            // Code, separator and name are shown in full, not only the end of the text.
            EXPECT_EQ(dialog.product_label->shown_text(), "FG00001 - Stolica kancelarijska Ergo");
            torva::testing::screenshot(&dialog, QString::fromStdString("edit_work_order_" + language));
        }
        {
            EditWorkOrderDialog dialog(service, *service.load_for_edit(long_name));
            dialog.adjustSize();
            dialog.show();
            QApplication::processEvents();
            EXPECT_LE(dialog.width(), 1400);
            // The full text is the product code, " - " and the 300-letter name.
            const QString whole = QString::fromStdString("FG00002 - " + std::string(300, 'W'));
            EXPECT_EQ(dialog.product_label->text(), whole);
            const QString shown = dialog.product_label->shown_text();
            EXPECT_TRUE(shown.startsWith("FG00002 - W")) << shown.toStdString();
            // Cut at its end: the code stays at the front and a horizontal ellipsis closes the
            // shown text.
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            // The whole text shows as the tooltip where it is cut.
            QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), dialog.product_label->mapToGlobal(QPoint(2, 2)));
            // sendEvent delivers the tooltip request synchronously at a point inside the label, so
            // QToolTip::text() can be read at once.
            QApplication::sendEvent(dialog.product_label, &help);
            EXPECT_EQ(QToolTip::text(), whole);
            // Hidden so the tooltip does not stay open into the next language's checks.
            QToolTip::hideText();
            torva::testing::screenshot(&dialog, QString::fromStdString("edit_work_order_long_" + language));
        }
    }
    // Restores the default language for the tests that follow.
    set_language(DEFAULT_LANGUAGE);
}
