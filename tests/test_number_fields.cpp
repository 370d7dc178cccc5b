// The number fields of both programs under the system locales planners have: what is typed key
// by key is what the field shows and what the dialog stores, "." the decimal point and "," read
// as one, never as a thousands separator.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/i18n.h"
#include "plant/store/database.h"
#include "plant/ui/dialogs/bom_dialogs.h"
#include "plant/ui/dialogs/inventory_dialogs.h"
#include "plant/ui/dialogs/price_dialogs.h"
#include "plant/ui/dialogs/stock_dialog_parts.h"
#include "plant/services/stock_service.h"
#include "plant/ui/dialogs/work_order_dialogs.h"
#include "plant/services/price_list_service.h"
#include "plant/services/work_orders.h"
#include "common/number_format.h"
#include "scripted_dialogs.h"
#include "seed.h"
#include "suite/ui/dialogs/add_task_dialog.h"
#include "suite/ui/dialogs/settings_dialogs.h"
#include "test_env.h"
#include "widgets/number_field.h"
#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"

using namespace torva;
using namespace torva::plant;
using torva::testing::PlantSeed;
using torva::testing::ScriptedDialogs;

namespace {

// The locales the dialogs are tried under: the programs' own form and two with a decimal comma.
const std::vector<const char*> kLocales = {"C", "de_DE", "sr_RS"};

// Sets QLocale's default for its lifetime, as the system's locale would at start-up.
class DefaultLocale {
public:
    explicit DefaultLocale(const char* name) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
    ~DefaultLocale() { QLocale::setDefault(previous_); }

private:
    QLocale previous_;
};

QLineEdit* editor_of(QAbstractSpinBox* box) { return box->findChild<QLineEdit*>(); }

// A field's text without its prefix and suffix.
QString number_part(QAbstractSpinBox& box) {
    QString text = editor_of(&box)->text();
    if (auto* d = dynamic_cast<QDoubleSpinBox*>(&box)) text = text.mid(d->prefix().size(), text.size() - d->prefix().size() - d->suffix().size());
    if (auto* w = dynamic_cast<QSpinBox*>(&box)) text = text.mid(w->prefix().size(), text.size() - w->prefix().size() - w->suffix().size());
    return text;
}

// Shows the dialog in front, as the planner has it, so that focus changes reach its fields.
void show_active(QWidget& dialog) {
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
}

// Types `keys` into the box as a planner does: the whole text selected, then key by key, then
// the field left.
void type_into(QAbstractSpinBox* box, const QString& keys) {
    QLineEdit* edit = editor_of(box);
    edit->selectAll();
    QTest::keyClicks(edit, keys);
    QFocusEvent left(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(box, &left);
}

}  // namespace

TEST(NumberFields, ReadTheTypedTextWholeOrMarkItUnderEveryLocale) {
    struct Case {
        const char* keys;
        bool reads;    // the field reads the text (else: marked, its value stays)
        double value;  // what it reads
    };
    // A price: two decimals, 0 to 999,999.99.
    const std::vector<Case> decimal_cases = {
        {"12,5", true, 12.5},
        {"12.5", true, 12.5},
        {"0,25", true, 0.25},
        {",5", true, 0.5},
        {"1234", true, 1234.0},
        {"1,234.5", true, 1234.5},  // the tables' own form
        {"1.234,5", true, 1234.5},
        {"123.456,78", true, 123456.78},
        {"999999.99", true, 999999.99},
        {"1,234,567", false, 0},   // exact groups, beyond the range
        {"1234567.89", false, 0},  // beyond the range, every digit kept
        {"123,456", false, 0},     // one separator: three decimals the field cannot hold
        {"12,345", false, 0},
        {"1,23.5", false, 0},  // groups that are not three digits
        {"1,2,3", false, 0},
        {"1.234.5,6", false, 0},
        {"1.2,3.4", false, 0},
        {".", false, 0},
    };
    // A work-order quantity: a whole number, 1 to 999,999.
    const std::vector<Case> whole_cases = {
        {"15", true, 15},       {"1,500", true, 1500}, {"1.500", true, 1500},    {"999.999", true, 999999},
        {"12,5", false, 0},     {"1,5", false, 0},     {"2,0", false, 0},        {"12,", false, 0},
        {"1,500.0", false, 0},  {"0,500", false, 0},   {"1.000.000", false, 0},  {"0", false, 0},
    };
    for (const char* locale : kLocales) {
        SCOPED_TRACE(locale);
        DefaultLocale as(locale);
        for (const Case& c : decimal_cases) {
            SCOPED_TRACE(c.keys);
            DecimalField field;
            field.setDecimals(2);
            field.setRange(0.0, 999999.99);
            field.setSuffix(" RSD");
            field.setValue(7.0);
            QLineEdit* edit = editor_of(&field);
            edit->selectAll();
            QTest::keyClicks(edit, QString::fromLatin1(c.keys));
            EXPECT_EQ(edit->text(), QString::fromLatin1(c.keys) + " RSD");  // every key as typed
            EXPECT_EQ(field.text_acceptable(), c.reads);
            EXPECT_EQ(field.property("unreadable").toBool(), !c.reads);
            if (c.reads) {
                EXPECT_DOUBLE_EQ(field.value(), c.value);
            }
        }
        for (const Case& c : whole_cases) {
            SCOPED_TRACE(c.keys);
            WholeNumberField field;
            field.setRange(1, 999999);
            QLineEdit* edit = editor_of(&field);
            edit->selectAll();
            QTest::keyClicks(edit, QString::fromLatin1(c.keys));
            EXPECT_EQ(edit->text(), QString::fromLatin1(c.keys));
            EXPECT_EQ(field.text_acceptable(), c.reads);
            if (c.reads) {
                EXPECT_EQ(field.value(), static_cast<int>(c.value));
            }
        }
        // A minus where the field takes none, and letters, are refused as typed.
        DecimalField amount;
        amount.setDecimals(2);
        amount.setRange(0.0, 999999.99);
        editor_of(&amount)->selectAll();
        QTest::keyClicks(editor_of(&amount), "-1a2");
        EXPECT_EQ(amount.text(), "12");
        // Set values show with the field's decimals and no groups.
        amount.setValue(12345.5);
        EXPECT_EQ(amount.text(), "12345.50");
        WholeNumberField count;
        count.setRange(0, 100000);
        count.setValue(12345);
        EXPECT_EQ(count.text(), "12345");
    }
}

TEST(NumberFields, EndingTheEditKeepsATextTheFieldDoesNotRead) {
    DefaultLocale as("de_DE");
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* price = new DecimalField(&dialog);
    price->setDecimals(2);
    price->setRange(0.0, 999999.99);
    auto* next = new QPushButton("next", &dialog);
    layout->addWidget(price);
    layout->addWidget(next);
    show_active(dialog);

    struct Case {
        const char* keys;
        std::function<void()> end;  // how the editing ends
        const char* shown;          // afterwards
        bool reads;
    };
    const std::vector<Case> cases = {
        {"1234567.89", [&] { next->setFocus(Qt::MouseFocusReason); }, "1234567.89", false},
        {"1234567.89", [&] { QTest::keyClick(price, Qt::Key_Return); }, "1234567.89", false},
        {"1234567.89", [&] { QTest::keyClick(price, Qt::Key_Up); }, "1234567.89", false},
        {"1234567.89", [&] { price->hide(); price->show(); }, "1234567.89", false},
        {"3", [&] { price->set_limits(0.0, 1.0); }, "3", false},  // a range that changes keeps it too
        // A text the field reads shows in the programs' form when the editing ends.
        {"1.234,5", [&] { next->setFocus(Qt::MouseFocusReason); }, "1234.50", true},
        {"12,5", [&] { QTest::keyClick(price, Qt::Key_Return); }, "12.50", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        price->set_limits(0.0, 999999.99);
        price->setValue(5.0);
        price->setFocus(Qt::TabFocusReason);
        editor_of(price)->selectAll();
        QTest::keyClicks(price, QString::fromLatin1(c.keys));
        c.end();
        EXPECT_EQ(price->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(price->text_acceptable(), c.reads);
        EXPECT_EQ(price->property("unreadable").toBool(), !c.reads);
    }

    // A value the field cannot hold shows whole and marked, never cut to fit.
    price->set_limits(0.0, 999999.99);
    price->show_value(1850000.0);
    EXPECT_EQ(price->text(), "1850000.00");
    EXPECT_FALSE(price->text_acceptable());
    const QColor ground = dialog.palette().color(QPalette::Base);
    EXPECT_NE(editor_of(price)->palette().color(QPalette::Base), ground);  // the mark shows where the text is
    EXPECT_FALSE(price->keeps_stored_value());
    EXPECT_EQ(first_unreadable_number(&dialog), price);
    price->show_stored_value(1234567.89);
    EXPECT_EQ(price->text(), "1234567.89");
    EXPECT_TRUE(price->keeps_stored_value());
    EXPECT_EQ(first_unreadable_number(&dialog), nullptr);  // a stored value kept aside while untouched
    price->setFocus();
    QTest::keyClick(price, Qt::Key_End);
    QTest::keyClick(price, Qt::Key_Backspace);
    EXPECT_FALSE(price->keeps_stored_value());
    EXPECT_EQ(first_unreadable_number(&dialog), price);
    price->show_value(0.125);
    EXPECT_EQ(price->text(), "0.125");
    EXPECT_FALSE(price->text_acceptable());
    price->show_value(12.5);
    EXPECT_EQ(price->text(), "12.50");
    EXPECT_TRUE(price->text_acceptable());
    EXPECT_FALSE(price->property("unreadable").toBool());
    EXPECT_EQ(editor_of(price)->palette().color(QPalette::Base), ground);
}

TEST(NumberFields, PlantDialogsStoreWhatWasTypedUnderEveryLocale) {
    for (const char* locale : kLocales) {
        SCOPED_TRACE(locale);
        DefaultLocale as(locale);
        Database db = torva::testing::make_database(std::string("fields_") + locale + ".db");
        PlantSeed seed(db);
        const std::string steel = seed.material("M00001", "Steel");
        ScriptedDialogs dialogs;

        AddPriceDialog price(db);
        price.item_combo()->setCurrentIndex(0);
        type_into(price.fields().price, "12,5");
        EXPECT_TRUE(price.fields().price->text().startsWith("12.5")) << price.fields().price->text().toStdString();
        EXPECT_TRUE(price.fields().price->text().endsWith(" " + qs(get_currency())));
        price.fields().save->click();
        ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
        EXPECT_TRUE(dialogs.last().text.contains("Cena: 12.5 pcs")) << dialogs.describe();
        EXPECT_EQ(db.execute_query("SELECT unit_price FROM price_list").at(0)[0].as_double(), 12.5);

        AddMaterialDialog receipt(db);
        type_into(receipt.quantity_spin(), "1,5");
        type_into(receipt.price_spin(), "2.25");
        receipt.save_button()->click();
        ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
        EXPECT_TRUE(dialogs.last().text.contains("Količina: 1.5\n")) << dialogs.describe();
        const Row layer = db.execute_query("SELECT qty_received, unit_price FROM fifo_layers").at(0);
        EXPECT_EQ(layer[0].as_double(), 1.5);
        EXPECT_EQ(layer[1].as_double(), 2.25);

        IssueMaterialDialog issue(db);
        type_into(issue.quantity_spin(), "0,75");
        EXPECT_EQ(issue.quantity_spin()->value(), 0.75);
        issue.issue_button()->click();
        ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
        EXPECT_EQ(dialogs.last().text, "Materijal je izdat!\n\nKoličina: 0.75\nPreostalo na zalihama: 0.75");
        EXPECT_EQ(db.execute_query("SELECT current_stock FROM inventory").at(0)[0].as_double(), 0.75);
    }
}

TEST(NumberFields, TheWholeNumberInputAndTheSecondShellsFieldsAreTheProgramsOwn) {
    DefaultLocale as("de_DE");
    DialogRequest r;
    r.minimum = 1;
    r.maximum = 5000;
    r.value = 1;
    auto input = ui_detail::make_int_input_dialog(r);
    type_into(input->field(), "1.500");
    EXPECT_EQ(input->field()->value(), 1500);
    EXPECT_TRUE(input->ok_button()->isEnabled());
    // A text it does not read greys OK, and accepting it is refused: never the last number read.
    editor_of(input->field())->selectAll();
    QTest::keyClicks(editor_of(input->field()), "12,5");
    EXPECT_FALSE(input->ok_button()->isEnabled());
    input->accept();
    EXPECT_EQ(input->result(), QDialog::Rejected);
    EXPECT_EQ(input->field()->text(), "12,5");

    suite::SettingsDialog settings;
    for (QSpinBox* box : settings.findChildren<QSpinBox*>())
        EXPECT_NE(dynamic_cast<WholeNumberField*>(box), nullptr) << box->objectName().toStdString();
    suite::KPICalculatorDialog kpi;
    for (QSpinBox* box : kpi.findChildren<QSpinBox*>())
        EXPECT_NE(dynamic_cast<WholeNumberField*>(box), nullptr) << box->objectName().toStdString();

    // The second shell's saves ask their fields too.
    ScriptedDialogs dialogs;
    QSpinBox* hours = settings.shift_hours();
    editor_of(hours)->selectAll();
    QTest::keyClicks(editor_of(hours), "12,5");
    settings.save_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().title, "Invalid Number");
    const auto* limits = dynamic_cast<NumberField*>(hours);
    EXPECT_EQ(dialogs.last().text, "Default Shift Hours: enter a number from " + limits->minimum_text() + " to " +
                                       limits->maximum_text() + ".");
    EXPECT_EQ(settings.result(), QDialog::Rejected);
}

namespace {

// One dialog of the working program with a number field, as a test opens, types into and
// saves it.
struct NumberDialog {
    const char* name;
    std::function<std::unique_ptr<QDialog>(Database&)> open;
    std::function<QAbstractSpinBox*(QDialog&)> field;
    std::function<QPushButton*(QDialog&)> save;
    std::function<std::optional<double>(Database&)> stored;  // the newest stored value, if any
    const char* refusal;                                     // the box for a text refused
};

template <class D>
D& as(QDialog& d) {
    return dynamic_cast<D&>(d);
}

std::optional<double> newest(Database& db, const std::string& sql) {
    const auto rows = db.execute_query(sql);
    if (rows.empty()) return std::nullopt;
    return rows.front()[0].as_double();
}

std::vector<NumberDialog> number_dialogs() {
    return {
        {"add price",
         [](Database& db) {
             auto d = std::make_unique<AddPriceDialog>(db);
             d->item_combo()->setCurrentIndex(0);
             return std::unique_ptr<QDialog>(std::move(d));
         },
         [](QDialog& d) -> QAbstractSpinBox* { return as<AddPriceDialog>(d).fields().price; },
         [](QDialog& d) { return as<AddPriceDialog>(d).fields().save; },
         [](Database& db) { return newest(db, "SELECT unit_price FROM price_list WHERE id <> 'price-1' ORDER BY rowid DESC"); },
         "Cena: unesi broj od 0.00 do 999,999.99."},
        {"edit price",
         [](Database& db) {
             return std::unique_ptr<QDialog>(
                 std::make_unique<EditPriceDialog>(db, *PriceListService(db).load_for_edit("price-1")));
         },
         [](QDialog& d) -> QAbstractSpinBox* { return as<EditPriceDialog>(d).fields().price; },
         [](QDialog& d) { return as<EditPriceDialog>(d).fields().save; },
         [](Database& db) { return newest(db, "SELECT unit_price FROM price_list WHERE id = 'price-1' AND row_version > 0"); },
         "Cena: unesi broj od 0.00 do 999,999.99."},
        {"receipt",
         [](Database& db) { return std::unique_ptr<QDialog>(std::make_unique<AddMaterialDialog>(db)); },
         [](QDialog& d) -> QAbstractSpinBox* { return as<AddMaterialDialog>(d).quantity_spin(); },
         [](QDialog& d) { return as<AddMaterialDialog>(d).save_button(); },
         [](Database& db) { return newest(db, "SELECT qty_received FROM fifo_layers ORDER BY rowid DESC"); },
         "Količina: unesi broj od 0.00 do 999,999.99."},
        {"new work order",
         [](Database& db) {
             static std::unique_ptr<WorkOrderService> service;
             service = std::make_unique<WorkOrderService>(db);
             auto d = std::make_unique<CreateWorkOrderDialog>(*service);
             d->product_combo->setCurrentIndex(0);
             return std::unique_ptr<QDialog>(std::move(d));
         },
         [](QDialog& d) -> QAbstractSpinBox* { return as<CreateWorkOrderDialog>(d).quantity_spin; },
         [](QDialog& d) { return as<CreateWorkOrderDialog>(d).save_button; },
         [](Database& db) { return newest(db, "SELECT quantity FROM work_orders WHERE id <> 'wo-1' ORDER BY rowid DESC"); },
         "Količina: unesi broj od 1 do 999,999."},
        {"edit work order",
         [](Database& db) {
             static std::unique_ptr<WorkOrderService> service;
             service = std::make_unique<WorkOrderService>(db);
             return std::unique_ptr<QDialog>(
                 std::make_unique<EditWorkOrderDialog>(*service, *service->load_for_edit("wo-1")));
         },
         [](QDialog& d) -> QAbstractSpinBox* { return as<EditWorkOrderDialog>(d).quantity_spin; },
         [](QDialog& d) { return as<EditWorkOrderDialog>(d).save_button; },
         [](Database& db) { return newest(db, "SELECT quantity FROM work_orders WHERE id = 'wo-1' AND row_version > 0"); },
         "Količina: unesi broj od 1 do 999,999."},
    };
}

}  // namespace

// The typed numbers a planner meets, key by key in the real dialogs under each locale: the
// field shows every key typed, and the save stores exactly the number read, or refuses with the
// field's caption and range and stores nothing.
TEST(NumberFields, TheDialogsStoreTheTypedNumberOrRefuseItNamingTheFieldAndItsRange) {
    struct Typed {
        const char* dialog;
        const char* keys;
        std::optional<double> stored;  // none: refused
        const char* shown;             // the field's number afterwards
    };
    const auto refused = std::nullopt;
    const std::vector<Typed> typed = {
        {"add price", "1,234.5", 1234.5, "1234.50"},
        {"add price", "1.234,5", 1234.5, "1234.50"},
        {"add price", "1234567.89", refused, "1234567.89"},
        {"add price", "12,345", refused, "12,345"},
        {"edit price", "1.234,5", 1234.5, "1234.50"},
        {"edit price", "1234567.89", refused, "1234567.89"},
        {"receipt", "1,234.5", 1234.5, "1234.50"},
        {"receipt", "1.234,5", 1234.5, "1234.50"},
        {"receipt", "1234567.89", refused, "1234567.89"},
        {"new work order", "12,5", refused, "12,5"},
        {"new work order", "1.500", 1500, "1500"},
        {"new work order", "1,500", 1500, "1500"},
        {"new work order", "1234567", refused, "1234567"},
        {"edit work order", "1,500", 1500, "1500"},
        {"edit work order", "12,5", refused, "12,5"},
    };
    const std::vector<NumberDialog> kinds = number_dialogs();
    for (const char* locale : kLocales) {
        SCOPED_TRACE(locale);
        DefaultLocale as_locale(locale);
        int n = 0;
        for (const Typed& t : typed) {
            SCOPED_TRACE(std::string(t.dialog) + ": " + t.keys);
            const NumberDialog& kind =
                *std::find_if(kinds.begin(), kinds.end(), [&](const NumberDialog& k) { return k.name == std::string(t.dialog); });
            Database db = torva::testing::make_database(std::string("typed_") + locale + std::to_string(++n) + ".db");
            PlantSeed seed(db);
            const std::string steel = seed.material("M00001", "Čelični profil 40x40x2 mm, pocinkovan, dužina 6 m");
            seed.price(steel, 12.5, "2020-01-01");  // price-1
            seed.product("FG00001", "Kancelarijska stolica");
            const std::string version = seed.version("FG00001", "1.0");
            seed.order({.product_code = "FG00001", .quantity = 40, .bom_version_id = version, .id = "wo-1"});
            ScriptedDialogs dialogs;

            auto dialog = kind.open(db);
            QAbstractSpinBox* field = kind.field(*dialog);
            QPushButton* save = kind.save(*dialog);
            show_active(*dialog);
            field->setFocus(Qt::TabFocusReason);
            editor_of(field)->selectAll();
            QTest::keyClicks(field, QString::fromLatin1(t.keys));
            save->setFocus(Qt::MouseFocusReason);  // as a click on Save takes the focus
            save->click();

            EXPECT_EQ(number_part(*field), QString::fromLatin1(t.shown));
            if (t.stored) {
                ASSERT_EQ(dialogs.count(DialogKind::Success), 1) << dialogs.describe();
                ASSERT_TRUE(kind.stored(db));
                EXPECT_DOUBLE_EQ(*kind.stored(db), *t.stored);
            } else {
                ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
                EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
                EXPECT_EQ(dialogs.last().title, QString::fromUtf8("Greška"));
                EXPECT_EQ(dialogs.last().text, QString::fromUtf8(kind.refusal));
                EXPECT_FALSE(kind.stored(db));
                EXPECT_TRUE(field->property("unreadable").toBool());
                EXPECT_EQ(QApplication::focusWidget(), field);
                EXPECT_EQ(dialog->result(), QDialog::Rejected);
            }
        }
    }
}

// A stored value beyond its field's range, as an older import could leave it: the dialog shows
// it whole and marked and never stores it cut to fit. A receipt or a limits save, which write
// the field, refuse until the planner types a number the field takes; an edit that writes only
// what changed keeps the stored value while its field is left alone.
TEST(NumberFields, StoredValuesBeyondTheirFieldShowWholeAndAreNeverClamped) {
    Database db = torva::testing::make_database("beyond.db");
    PlantSeed seed(db);
    const std::string steel = seed.material("M00001", "Čelični profil 40x40x2 mm");
    const std::string list_price = seed.price(steel, 1850000.0, "2020-01-01");
    const std::string desk = seed.material("M00002", "Radni sto");
    const std::string desk_price = seed.price(desk, 1234567.89, "2020-01-01");
    seed.stock(steel, 10.0, 0.0, 5.0, 1500000.0);
    seed.product("FG00001", "Kancelarijska stolica");
    const std::string version = seed.version("FG00001", "1.0");
    const std::string order =
        seed.order({.product_code = "FG00001", .quantity = 1500000, .bom_version_id = version, .due_date = "2030-01-01"});
    ScriptedDialogs dialogs;
    auto count = [&](const char* sql) { return db.execute_query(sql).at(0)[0].as_int(); };

    {  // The receipt: the list price pre-fills whole, and the receipt waits for a price the field takes.
        AddMaterialDialog receipt(db);
        ASSERT_EQ(chosen_item_id(receipt.findChild<QComboBox*>()), steel);
        EXPECT_EQ(receipt.price_spin()->text(), "1850000.00 RSD");
        EXPECT_TRUE(receipt.price_spin()->property("unreadable").toBool());
        type_into(receipt.quantity_spin(), "5");
        receipt.save_button()->click();
        ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
        EXPECT_EQ(dialogs.last().text, "Cena po jedinici: unesi broj od 0.00 do 999,999.99.");
        EXPECT_EQ(count("SELECT COUNT(*) FROM fifo_layers"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_moves"), 0);
        type_into(receipt.price_spin(), "999999.99");
        receipt.save_button()->click();
        ASSERT_EQ(dialogs.count(DialogKind::Success), 1) << dialogs.describe();
        EXPECT_DOUBLE_EQ(db.execute_query("SELECT unit_price FROM fifo_layers").at(0)[0].as_double(), 999999.99);
        EXPECT_EQ(db.execute_query("SELECT unit_price FROM price_list WHERE id = ?", {list_price}).at(0)[0].as_double(),
                  1850000.0);
    }
    dialogs.clear_shown();
    {  // The price edit: shown whole; a price typed replaces it.
        EditPriceDialog edit(db, *PriceListService(db).load_for_edit(desk_price));
        EXPECT_EQ(edit.fields().price->text(), "1234567.89 RSD");
        type_into(edit.fields().price, "1,500.25");
        edit.fields().save->click();
        ASSERT_EQ(dialogs.count(DialogKind::Success), 1) << dialogs.describe();
        EXPECT_DOUBLE_EQ(db.execute_query("SELECT unit_price FROM price_list WHERE id = ?", {desk_price}).at(0)[0].as_double(),
                         1500.25);
    }
    dialogs.clear_shown();
    {  // The limits: both are written, so a maximum beyond the field stops the save.
        EditInventoryDialog limits(db, *StockService(db).limits_of(steel));
        EXPECT_EQ(limits.max_spin()->text(), "1500000.00");
        EXPECT_EQ(limits.min_spin()->text(), "5.00");
        limits.save_button()->click();
        ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
        EXPECT_EQ(dialogs.last().text, "Max Stock: unesi broj od 0.00 do 999,999.99.");
        EXPECT_EQ(count("SELECT row_version FROM inventory"), 0);
        EXPECT_EQ(db.execute_query("SELECT max_stock FROM inventory").at(0)[0].as_double(), 1500000.0);
    }
    dialogs.clear_shown();
    {  // The work-order edit writes what changed: the quantity left alone stays as stored.
        WorkOrderService service(db);
        EditWorkOrderDialog edit(service, *service.load_for_edit(order));
        EXPECT_EQ(edit.quantity_spin->text(), "1500000");
        EXPECT_TRUE(edit.quantity_spin->property("unreadable").toBool());
        edit.due_date_edit->setDate(QDate(2031, 2, 3));
        edit.save_button->click();
        ASSERT_EQ(dialogs.count(DialogKind::Success), 1) << dialogs.describe();
        const Row row = db.execute_query("SELECT quantity, due_date FROM work_orders WHERE id = ?", {order}).at(0);
        EXPECT_EQ(row[0].as_int(), 1500000);
        EXPECT_EQ(row[1].as_text(), "2031-02-03");
    }
}

// The refusal speaks the window's language and names the field by its caption there.
TEST(NumberFields, TheRefusalSpeaksTheWindowsLanguage) {
    struct Case {
        const char* language;
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {"sr", "Greška", "Cena: unesi broj od 0.00 do 999,999.99."},
        {"en", "Error", "Price: enter a number from 0.00 to 999,999.99."},
        {"de_de", "Fehler", "Preis: Geben Sie eine Zahl von 0.00 bis 999,999.99 ein."},
        {"es_es", "Error", "Precio: introduce un número de 0.00 a 999,999.99."},
        {"zh_cn", "错误", "价格：请输入 0.00 到 999,999.99 之间的数字。"},
    };
    Database db = torva::testing::make_database("languages.db");
    PlantSeed seed(db);
    seed.material("M00001", "Steel");
    DefaultLocale as_locale("de_DE");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        set_language(c.language);
        ScriptedDialogs dialogs;
        AddPriceDialog price(db);
        price.item_combo()->setCurrentIndex(0);
        type_into(price.fields().price, "1234567.89");
        price.fields().save->click();
        ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
        EXPECT_EQ(dialogs.last().title, QString::fromUtf8(c.title));
        EXPECT_EQ(dialogs.last().text, QString::fromUtf8(c.text));
    }
    set_language(DEFAULT_LANGUAGE);
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM price_list").at(0)[0].as_int(), 0);
}

// The issue's most is the stock available for the chosen material. A quantity typed for one
// material stays as typed when another one with less stock is chosen: marked, and the issue is
// refused naming the new most, never issued cut to it.
TEST(NumberFields, AnIssueKeepsTheTypedQuantityWhenTheMaterialChanges) {
    Database db = torva::testing::make_database("issue.db");
    PlantSeed seed(db);
    const std::string steel = seed.material("M00001", "Steel");
    seed.stock(steel, 10.0);
    seed.layer(steel, 10.0, 2.5, "2025-01-01");
    seed.stock(seed.material("M00002", "Brass"), 3.0);
    ScriptedDialogs dialogs;
    IssueMaterialDialog issue(db);
    issue.material_combo()->setCurrentIndex(0);
    type_into(issue.quantity_spin(), "8");
    EXPECT_EQ(issue.quantity_spin()->text(), "8.00");
    issue.material_combo()->setCurrentIndex(1);
    EXPECT_EQ(issue.quantity_spin()->text(), "8.00");
    EXPECT_TRUE(issue.quantity_spin()->property("unreadable").toBool());
    issue.issue_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().text, QString::fromUtf8("Količina za izdavanje: unesi broj od 0.00 do 3.00."));
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM inventory_moves").at(0)[0].as_int(), 0);
    // Back on the first material the same text reads again, and issues.
    issue.material_combo()->setCurrentIndex(0);
    EXPECT_TRUE(issue.quantity_spin()->text_acceptable());
    issue.issue_button()->click();
    ASSERT_EQ(dialogs.count(DialogKind::Success), 1) << dialogs.describe();
    EXPECT_EQ(db.execute_query("SELECT current_stock FROM inventory WHERE material_id = 'mat-M00001'").at(0)[0].as_double(),
              2.0);
}
