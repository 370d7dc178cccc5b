// The number fields of both programs under the system locales planners have: what is typed key
// by key is what the field shows and what the dialog stores, "." the decimal point and "," read
// as one, never as a thousands separator.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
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
#include "plant/ui/dialogs/fg_inventory_dialogs.h"
#include "plant/ui/dialogs/inventory_dialogs.h"
#include "plant/ui/dialogs/period_cost_dialogs.h"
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
        // A minus where the field takes none, and letters, stay as typed: the field never ends
        // on a part of what was typed.
        DecimalField amount;
        amount.setDecimals(2);
        amount.setRange(0.0, 999999.99);
        editor_of(&amount)->selectAll();
        QTest::keyClicks(editor_of(&amount), "-1a2");
        EXPECT_EQ(amount.text(), "-1a2");
        EXPECT_FALSE(amount.text_acceptable());
        EXPECT_EQ(amount.refusal().fault, NumberFault::NotANumber);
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
    EXPECT_EQ(dialogs.last().text, "Default Shift Hours: '12,5' is not a whole number.");
    EXPECT_EQ(settings.result(), QDialog::Rejected);
    const auto* limits = dynamic_cast<NumberField*>(hours);
    for (const auto& [typed, text] :
         {std::pair{"1e3", QString("Default Shift Hours: '1e3' is not a number.")},
          std::pair{"12 5", QString("Default Shift Hours: '12 5' is not a number.")},
          std::pair{"-5", "Default Shift Hours: enter a number from " + limits->minimum_text() + " to " +
                              limits->maximum_text() + "."}}) {
        editor_of(hours)->selectAll();
        QTest::keyClicks(editor_of(hours), typed);
        EXPECT_EQ(editor_of(hours)->text(), typed);
        settings.save_button()->click();
        EXPECT_EQ(dialogs.last().text, text);
    }
    EXPECT_EQ(settings.result(), QDialog::Rejected);
}

namespace {

// The kinds of number field the working program's dialogs have.
enum class Kind { TwoDecimals, FourDecimals, WholeNumber };

// One number field of a working-program dialog, as a test opens the dialog, enters a text in
// the field and saves it.
struct NumberDialog {
    const char* name;
    Kind kind;
    const char* caption;  // the field's caption in Serbian
    const char* minimum;  // the range a refusal names
    const char* maximum;
    std::function<std::unique_ptr<QDialog>(Database&)> open;
    std::function<QAbstractSpinBox*(QDialog&)> field;
    std::function<QPushButton*(QDialog&)> save;
    std::function<std::optional<double>(Database&)> stored;  // the value the save writes, if any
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

// The data the dialogs open on: M00001 with a list price (price-1) and stock, FG00001 with a
// version, the order wo-1 and the period 2030-01.
void seed_number_dialogs(Database& db) {
    PlantSeed seed(db);
    const std::string steel = seed.material("M00001", "Čelični profil 40x40x2 mm, pocinkovan, dužina 6 m");
    seed.price(steel, 12.5, "2020-01-01");  // price-1
    seed.stock(steel, 10.0);
    seed.product("FG00001", "Kancelarijska stolica");
    const std::string version = seed.version("FG00001", "1.0");
    seed.order({.product_code = "FG00001", .quantity = 40, .bom_version_id = version, .id = "wo-1"});
    seed.period(2030, 1, 100.0, 50.0);
}

WorkOrderService& order_service(Database& db) {
    static std::unique_ptr<WorkOrderService> service;
    service = std::make_unique<WorkOrderService>(db);
    return *service;
}

std::vector<NumberDialog> number_dialogs() {
    const char* to_999999_99 = "999,999.99";
    return {
        {"add price", Kind::TwoDecimals, "Cena", "0.01", to_999999_99,
         [](Database& db) {
             auto d = std::make_unique<AddPriceDialog>(db);
             d->item_combo()->setCurrentIndex(0);
             return std::unique_ptr<QDialog>(std::move(d));
         },
         [](QDialog& d) -> QAbstractSpinBox* { return as<AddPriceDialog>(d).fields().price; },
         [](QDialog& d) { return as<AddPriceDialog>(d).fields().save; },
         [](Database& db) { return newest(db, "SELECT unit_price FROM price_list WHERE id <> 'price-1' ORDER BY rowid DESC"); }},
        {"edit price", Kind::TwoDecimals, "Cena", "0.01", to_999999_99,
         [](Database& db) {
             return std::unique_ptr<QDialog>(
                 std::make_unique<EditPriceDialog>(db, *PriceListService(db).load_for_edit("price-1")));
         },
         [](QDialog& d) -> QAbstractSpinBox* { return as<EditPriceDialog>(d).fields().price; },
         [](QDialog& d) { return as<EditPriceDialog>(d).fields().save; },
         [](Database& db) { return newest(db, "SELECT unit_price FROM price_list WHERE id = 'price-1'"); }},
        {"receipt quantity", Kind::TwoDecimals, "Količina", "0.01", to_999999_99,
         [](Database& db) { return std::unique_ptr<QDialog>(std::make_unique<AddMaterialDialog>(db)); },
         [](QDialog& d) -> QAbstractSpinBox* { return as<AddMaterialDialog>(d).quantity_spin(); },
         [](QDialog& d) { return as<AddMaterialDialog>(d).save_button(); },
         [](Database& db) { return newest(db, "SELECT qty_received FROM fifo_layers ORDER BY rowid DESC"); }},
        {"receipt price", Kind::TwoDecimals, "Cena po jedinici", "0.00", to_999999_99,
         [](Database& db) {
             auto d = std::make_unique<AddMaterialDialog>(db);
             d->quantity_spin()->setValue(1.0);
             return std::unique_ptr<QDialog>(std::move(d));
         },
         [](QDialog& d) -> QAbstractSpinBox* { return as<AddMaterialDialog>(d).price_spin(); },
         [](QDialog& d) { return as<AddMaterialDialog>(d).save_button(); },
         [](Database& db) { return newest(db, "SELECT unit_price FROM fifo_layers ORDER BY rowid DESC"); }},
        {"stock limits", Kind::TwoDecimals, "Min Stock", "0.00", to_999999_99,
         [](Database& db) {
             return std::unique_ptr<QDialog>(
                 std::make_unique<EditInventoryDialog>(db, *StockService(db).limits_of("mat-M00001")));
         },
         [](QDialog& d) -> QAbstractSpinBox* { return as<EditInventoryDialog>(d).min_spin(); },
         [](QDialog& d) { return as<EditInventoryDialog>(d).save_button(); },
         [](Database& db) { return newest(db, "SELECT min_stock FROM inventory"); }},
        {"period costs", Kind::TwoDecimals, "Overhead Cost", "0.00", "999,999,999.99",
         [](Database& db) {
             db.execute_query("DELETE FROM period_costs WHERE period_year = 2029");
             auto d = std::make_unique<AddPeriodCostDialog>(db);
             d->year_input()->setValue(2029);
             return std::unique_ptr<QDialog>(std::move(d));
         },
         [](QDialog& d) -> QAbstractSpinBox* { return as<AddPeriodCostDialog>(d).overhead_input(); },
         [](QDialog& d) { return as<AddPeriodCostDialog>(d).save_button(); },
         [](Database& db) { return newest(db, "SELECT overhead_cost FROM period_costs WHERE period_year = 2029"); }},
        {"BOM line", Kind::FourDecimals, "Količina po jedinici", "0.0001", to_999999_99,
         [](Database& db) {
             auto d = std::make_unique<AddBOMItemDialog>(db);
             d->version_combo()->setCurrentIndex(0);
             d->material_combo()->setCurrentIndex(0);
             return std::unique_ptr<QDialog>(std::move(d));
         },
         [](QDialog& d) -> QAbstractSpinBox* { return as<AddBOMItemDialog>(d).quantity_spin(); },
         [](QDialog& d) { return as<AddBOMItemDialog>(d).save_button(); },
         [](Database& db) { return newest(db, "SELECT quantity_required FROM bom_items ORDER BY rowid DESC"); }},
        {"new work order", Kind::WholeNumber, "Količina", "1", "999,999",
         [](Database& db) {
             auto d = std::make_unique<CreateWorkOrderDialog>(order_service(db));
             d->product_combo->setCurrentIndex(0);
             return std::unique_ptr<QDialog>(std::move(d));
         },
         [](QDialog& d) -> QAbstractSpinBox* { return as<CreateWorkOrderDialog>(d).quantity_spin; },
         [](QDialog& d) { return as<CreateWorkOrderDialog>(d).save_button; },
         [](Database& db) { return newest(db, "SELECT quantity FROM work_orders WHERE id <> 'wo-1' ORDER BY rowid DESC"); }},
        {"edit work order", Kind::WholeNumber, "Količina", "1", "999,999",
         [](Database& db) {
             WorkOrderService& service = order_service(db);
             return std::unique_ptr<QDialog>(std::make_unique<EditWorkOrderDialog>(service, *service.load_for_edit("wo-1")));
         },
         [](QDialog& d) -> QAbstractSpinBox* { return as<EditWorkOrderDialog>(d).quantity_spin; },
         [](QDialog& d) { return as<EditWorkOrderDialog>(d).save_button; },
         [](Database& db) { return newest(db, "SELECT quantity FROM work_orders WHERE id = 'wo-1'"); }},
    };
}

// A text entered in a field and what the save does with it: stores `stored`, or refuses with
// `refusal`, in which {field}, {min} and {max} stand for the field's caption and range.
struct Entered {
    const char* text;
    std::optional<double> stored;
    const char* refusal = nullptr;
};

const char* const kNotANumber = "{field}: '%1' nije broj. Upiši ga kao 1234.5, 1234,5 ili 1,234.5.";
const char* const kRange = "{field}: unesi broj od {min} do {max}.";

// The texts planners type or paste, per kind of field (the table of the fault as reported
// first: "12 500" stored as 12, "-5" as 5, "1e3" as 13).
std::vector<Entered> entered_texts(Kind kind) {
    const auto refused = std::nullopt;
    switch (kind) {
        case Kind::TwoDecimals:
            return {
                {"12,5", 12.5},
                {"12.5", 12.5},
                {" 12.5 ", 12.5},
                {"1,234.5", 1234.5},
                {"1.234,5", 1234.5},
                {"12 500", 12500.0},
                {"1 234,56", 1234.56},
                {"1\u00a0234,56", 1234.56},  // a non-breaking space between the groups
                {"1'234.5", 1234.5},
                {"12 5", refused, kNotANumber},
                {"1 23,5", refused, kNotANumber},
                {"1e3", refused, kNotANumber},
                {"12a", refused, kNotANumber},
                {"-5", refused, kRange},
                {"99999999999", refused, kRange},
                {"1,234", refused,
                 "{field}: '1,234' ima više decimala nego što polje prima (najviše 2). Ako je to 1234, upiši 1234."},
                {"12.345", refused,
                 "{field}: '12.345' ima više decimala nego što polje prima (najviše 2). Ako je to 12345, upiši 12345."},
                {"1.000", refused,
                 "{field}: '1.000' ima više decimala nego što polje prima (najviše 2). Ako je to 1000, upiši 1000."},
                {"0,125", refused, "{field}: '0,125' ima više decimala nego što polje prima (najviše 2)."},
                {"-1,500", refused, kRange},  // no reading of it is taken: its range, not a number to type
            };
        case Kind::FourDecimals:
            return {
                {"1,5", 1.5},
                {"0,500", 0.5},
                {"1,5000", 1.5},
                {"1 500", 1500.0},
                {"1 500,25", 1500.25},
                {"1,500.25", 1500.25},
                {"1,500", refused, "{field}: '1,500' može biti 1.5 ili 1500. Upiši 1.5 ili 1500."},
                {"1.500", refused, "{field}: '1.500' može biti 1.5 ili 1500. Upiši 1.5 ili 1500."},
                {"2,12345", refused, "{field}: '2,12345' ima više decimala nego što polje prima (najviše 4)."},
                {"1e3", refused, kNotANumber},
                {"-5", refused, kRange},
                {"-1,500", refused, kRange},
            };
        case Kind::WholeNumber:
            return {
                {"1500", 1500.0},
                {"1,500", 1500.0},
                {"1.500", 1500.0},
                {"1 500", 1500.0},
                {"2 000", 2000.0},
                {"1'500", 1500.0},
                {"12,5", refused, "{field}: '12,5' nije ceo broj."},
                {"1 500,0", refused, "{field}: '1 500,0' nije ceo broj."},
                {"12 5", refused, kNotANumber},
                {"1e3", refused, kNotANumber},
                {"-5", refused, kRange},
                {"-1,500", refused, kRange},
                {"1.000.000", refused, kRange},
            };
    }
    return {};
}

QString expected_refusal(const NumberDialog& d, const Entered& e) {
    QString text = QString::fromUtf8(e.refusal);
    if (text.contains("%1")) text = text.arg(QString::fromUtf8(e.text).trimmed());
    return text.replace("{field}", QString::fromUtf8(d.caption))
        .replace("{min}", QString::fromLatin1(d.minimum))
        .replace("{max}", QString::fromLatin1(d.maximum));
}

// Enters `text` over the whole field, key by key or pasted at once, checking that the field
// shows all of it at every step.
void enter(QAbstractSpinBox* field, const QString& text, bool pasted) {
    QLineEdit* edit = editor_of(field);
    const QString suffix =
        dynamic_cast<QDoubleSpinBox*>(field) ? dynamic_cast<QDoubleSpinBox*>(field)->suffix() : QString();
    edit->selectAll();
    if (pasted) {
        QApplication::clipboard()->setText(text);
        edit->paste();
        EXPECT_EQ(number_part(*field), text);
        return;
    }
    edit->del();
    for (qsizetype i = 0; i < text.size(); ++i) {
        QTest::keyClicks(edit, text.mid(i, 1));
        EXPECT_EQ(edit->text(), text.left(i + 1) + suffix) << "after key " << i + 1;
    }
}

}  // namespace

// The texts a planner types or pastes, in the real dialogs of every kind of number field under
// each locale: the field shows all that was entered, and the save stores exactly the number
// the whole text reads, or refuses naming the field and the cause and stores nothing. A text is
// never cut to what came before a character the field does not take. (A save that stores
// writes the database file; those run for the typed texts under C, and elsewhere the field
// must read the same number.)
TEST(NumberFields, EveryDialogStoresTheWholeTextEnteredOrRefusesItNamingTheCause) {
    const std::vector<NumberDialog> dialogs_of_kinds = number_dialogs();
    for (const char* locale : kLocales) {
        SCOPED_TRACE(locale);
        DefaultLocale as_locale(locale);
        Database db = torva::testing::make_database(std::string("entered_") + locale + ".db");
        seed_number_dialogs(db);
        for (const NumberDialog& kind : dialogs_of_kinds) {
            // One dialog takes text after text, as a planner corrects a refused one; a new one
            // opens after each save that stored.
            std::unique_ptr<QDialog> dialog;
            for (const Entered& e : entered_texts(kind.kind))
                for (const bool pasted : {false, true}) {
                    const QString text = QString::fromUtf8(e.text);
                    SCOPED_TRACE(std::string(kind.name) + (pasted ? ", pasted: '" : ", typed: '") + e.text + "'");
                    ScriptedDialogs dialogs;
                    if (!dialog) dialog = kind.open(db);
                    QAbstractSpinBox* field = kind.field(*dialog);
                    enter(field, text, pasted);
                    if (e.stored) {
                        EXPECT_TRUE(dynamic_cast<NumberField*>(field)->text_acceptable());
                        EXPECT_FALSE(field->property("unreadable").toBool());
                        const double read = dynamic_cast<QDoubleSpinBox*>(field)
                                                ? dynamic_cast<QDoubleSpinBox*>(field)->value()
                                                : dynamic_cast<QSpinBox*>(field)->value();
                        EXPECT_DOUBLE_EQ(read, *e.stored);
                        if (pasted || std::string(locale) != "C") continue;
                        kind.save(*dialog)->click();
                        ASSERT_EQ(dialogs.count(DialogKind::Success), 1) << dialogs.describe();
                        ASSERT_TRUE(kind.stored(db));
                        EXPECT_DOUBLE_EQ(*kind.stored(db), *e.stored);
                        EXPECT_EQ(dialog->result(), QDialog::Accepted);
                        dialog.reset();
                    } else {
                        const std::optional<double> before = kind.stored(db);
                        kind.save(*dialog)->click();
                        ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
                        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
                        EXPECT_EQ(dialogs.last().title, QString::fromUtf8("Greška"));
                        EXPECT_EQ(dialogs.last().text, expected_refusal(kind, e));
                        EXPECT_EQ(kind.stored(db), before);
                        EXPECT_EQ(number_part(*field), text);  // kept as it stands
                        EXPECT_TRUE(field->property("unreadable").toBool());
                        EXPECT_EQ(dialog->result(), QDialog::Rejected);
                    }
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

// The refusal speaks the window's language, names the field by its caption there and says
// what is wrong: a number beyond the range, more decimals than the field takes (with the
// thousand the text may have meant), a text that is no number.
TEST(NumberFields, TheRefusalSpeaksTheWindowsLanguage) {
    struct Case {
        const char* language;
        const char* title;
        std::vector<std::pair<const char*, const char*>> refusals;  // typed, the refusal
    };
    const Case cases[] = {
        {"sr", "Greška",
         {{"1234567.89", "Cena: unesi broj od 0.01 do 999,999.99."},
          {"1,234", "Cena: '1,234' ima više decimala nego što polje prima (najviše 2). Ako je to 1234, upiši 1234."},
          {"0,125", "Cena: '0,125' ima više decimala nego što polje prima (najviše 2)."},
          {"1e3", "Cena: '1e3' nije broj. Upiši ga kao 1234.5, 1234,5 ili 1,234.5."}}},
        {"en", "Error",
         {{"1234567.89", "Price: enter a number from 0.01 to 999,999.99."},
          {"1,234", "Price: '1,234' has more decimals than the field takes (at most 2). If you mean 1234, type 1234."},
          {"0,125", "Price: '0,125' has more decimals than the field takes (at most 2)."},
          {"1e3", "Price: '1e3' is not a number. Type it as 1234.5, 1234,5 or 1,234.5."}}},
        {"de_de", "Fehler",
         {{"1234567.89", "Preis: Geben Sie eine Zahl von 0.01 bis 999,999.99 ein."},
          {"1,234", "Preis: '1,234' hat mehr Nachkommastellen, als das Feld aufnimmt (höchstens 2). Falls 1234 gemeint "
                    "ist, geben Sie 1234 ein."},
          {"0,125", "Preis: '0,125' hat mehr Nachkommastellen, als das Feld aufnimmt (höchstens 2)."},
          {"1e3", "Preis: '1e3' ist keine Zahl. Geben Sie sie als 1234.5, 1234,5 oder 1,234.5 ein."}}},
        {"es_es", "Error",
         {{"1234567.89", "Precio: introduce un número de 0.01 a 999,999.99."},
          {"1,234", "Precio: '1,234' tiene más decimales de los que admite el campo (como máximo 2). Si quieres decir "
                    "1234, escribe 1234."},
          {"0,125", "Precio: '0,125' tiene más decimales de los que admite el campo (como máximo 2)."},
          {"1e3", "Precio: '1e3' no es un número. Escríbelo como 1234.5, 1234,5 o 1,234.5."}}},
        {"zh_cn", "错误",
         {{"1234567.89", "价格：请输入 0.01 到 999,999.99 之间的数字。"},
          {"1,234", "价格：'1,234' 的小数位数超过该字段允许的位数（最多 2 位）。如果是 1234，请输入 1234。"},
          {"0,125", "价格：'0,125' 的小数位数超过该字段允许的位数（最多 2 位）。"},
          {"1e3", "价格：'1e3' 不是数字。请按 1234.5、1234,5 或 1,234.5 的格式输入。"}}},
    };
    Database db = torva::testing::make_database("languages.db");
    PlantSeed seed(db);
    seed.material("M00001", "Steel");
    DefaultLocale as_locale("de_DE");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        set_language(c.language);
        for (const auto& [typed, refusal] : c.refusals) {
            SCOPED_TRACE(typed);
            ScriptedDialogs dialogs;
            AddPriceDialog price(db);
            price.item_combo()->setCurrentIndex(0);
            type_into(price.fields().price, QString::fromUtf8(typed));
            price.fields().save->click();
            ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
            EXPECT_EQ(dialogs.last().title, QString::fromUtf8(c.title));
            EXPECT_EQ(dialogs.last().text, QString::fromUtf8(refusal));
        }
    }
    set_language(DEFAULT_LANGUAGE);
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM price_list").at(0)[0].as_int(), 0);
}

// A range a refusal names starts at the lowest value the dialog takes: a price or a received
// quantity of 0 has the dialog's own refusal, and their range starts at 0.01; an issue with
// nothing available names no range at all.
TEST(NumberFields, ARangeNeverStartsAtAValueTheDialogRefuses) {
    Database db = torva::testing::make_database("lowest.db");
    PlantSeed seed(db);
    const std::string steel = seed.material("M00001", "Steel");
    seed.stock(steel, 0.0);
    ScriptedDialogs dialogs;
    {
        AddPriceDialog price(db);
        price.item_combo()->setCurrentIndex(0);
        type_into(price.fields().price, "0");
        price.fields().save->click();
        EXPECT_EQ(dialogs.last().text, QString::fromUtf8("Cena mora biti veća od 0!"));
        type_into(price.fields().price, "-0.01");
        price.fields().save->click();
        EXPECT_EQ(dialogs.last().text, QString::fromUtf8("Cena: unesi broj od 0.01 do 999,999.99."));
    }
    {
        AddMaterialDialog receipt(db);
        type_into(receipt.quantity_spin(), "0,00");
        receipt.save_button()->click();
        EXPECT_EQ(dialogs.last().text, QString::fromUtf8("Količina mora biti veća od 0!"));
        type_into(receipt.quantity_spin(), "1000000");
        receipt.save_button()->click();
        EXPECT_EQ(dialogs.last().text, QString::fromUtf8("Količina: unesi broj od 0.01 do 999,999.99."));
    }
    {
        IssueMaterialDialog issue(db);
        type_into(issue.quantity_spin(), "1");
        issue.issue_button()->click();
        EXPECT_EQ(dialogs.last().text,
                  QString::fromUtf8("Količina za izdavanje: sada se ne može uneti nijedan broj (najviše 0.00)."));
    }
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM price_list").at(0)[0].as_int(), 0);
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM inventory_moves").at(0)[0].as_int(), 0);
}

// What the issue dialog shows as available it issues: 12,345.678 shows as 12,345.68, that
// figure reads within the field's range, and issuing it takes the whole stock and leaves
// exactly 0 (not -0.002, nor 0.008 from 12,345.67); with part of the stock reserved, all that is
// available goes and the reserved part stays exactly. The same for finished goods.
TEST(NumberFields, TheAvailableStockShownIsTheStockIssued) {
    struct Case {
        double current, reserved;
        const char* shown;     // "Available" of a material: the decimals it holds, up to four
        const char* fg_shown;  // of a finished good: two decimals
        double left;           // current stock afterwards
    };
    for (const Case& c : {Case{12345.678, 0.0, "12,345.678", "12,345.68", 0.0},
                          Case{12345.672, 0.0, "12,345.672", "12,345.67", 0.0}, Case{10.3, 0.1, "10.20", "", 0.1},
                          Case{0.7 - 0.4, 0.0, "0.30", "0.30", 0.0}}) {
        SCOPED_TRACE(c.shown);
        for (const char* locale : kLocales) {
            SCOPED_TRACE(locale);
            DefaultLocale as_locale(locale);
            Database db = torva::testing::make_database(std::string("issue_all_") + locale + c.shown + ".db");
            PlantSeed seed(db);
            const std::string steel = seed.material("M00001", "Steel");
            seed.stock(steel, c.current, c.reserved);
            seed.layer(steel, c.current, 2.0, "2025-01-01");
            const std::string chair = seed.product("FG00001", "Chair");
            seed.stock(chair, c.current);
            ScriptedDialogs dialogs;

            IssueMaterialDialog issue(db);
            const auto labels = issue.findChildren<QLabel*>();
            EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == c.shown; }));
            type_into(issue.quantity_spin(), QString::fromLatin1(c.shown));
            EXPECT_TRUE(issue.quantity_spin()->text_acceptable());
            issue.issue_button()->click();
            ASSERT_EQ(dialogs.count(DialogKind::Success), 1) << dialogs.describe();
            EXPECT_TRUE(dialogs.last().text.endsWith("Preostalo na zalihama: 0.00")) << dialogs.describe();
            const Row stock =
                db.execute_query("SELECT current_stock, reserved_stock FROM inventory WHERE material_id = ?", {steel}).at(0);
            EXPECT_EQ(stock[0].as_double(), c.left);
            EXPECT_EQ(stock[0].as_double() - stock[1].as_double(), 0.0);
            EXPECT_EQ(db.execute_query("SELECT qty FROM inventory_moves WHERE move_type = 'OUT'").at(0)[0].as_double(),
                      stored_at(c.current - c.reserved, MATERIAL_STOCK_DECIMALS));

            if (c.reserved == 0.0) {
                IssueFGDialog fg_issue(db);
                const auto fg_labels = fg_issue.findChildren<QLabel*>();
                EXPECT_TRUE(
                    std::any_of(fg_labels.begin(), fg_labels.end(), [&](QLabel* l) { return l->text() == c.fg_shown; }));
                type_into(fg_issue.quantity_spin(), QString::fromLatin1(c.fg_shown));
                fg_issue.issue_button()->click();
                ASSERT_EQ(dialogs.count(DialogKind::Success), 2) << dialogs.describe();
                EXPECT_EQ(
                    db.execute_query("SELECT current_stock FROM inventory WHERE material_id = ?", {chair}).at(0)[0].as_double(),
                    0.0);
            }
        }
    }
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
    EXPECT_EQ(issue.quantity_spin()->text(), "8.0000");
    issue.material_combo()->setCurrentIndex(1);
    EXPECT_EQ(issue.quantity_spin()->text(), "8.0000");
    EXPECT_TRUE(issue.quantity_spin()->property("unreadable").toBool());
    issue.issue_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    // A material's issue takes the four decimals its stock holds.
    EXPECT_EQ(dialogs.last().text, QString::fromUtf8("Količina za izdavanje: unesi broj od 0.0001 do 3.00."));
    // "1,500" reads two ways in a field of four decimals.
    type_into(issue.quantity_spin(), "1,500");
    issue.issue_button()->click();
    EXPECT_EQ(dialogs.last().text,
              QString::fromUtf8("Količina za izdavanje: '1,500' može biti 1.5 ili 1500. Upiši 1.5 ili 1500."));
    type_into(issue.quantity_spin(), "8");
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM inventory_moves").at(0)[0].as_int(), 0);
    // Back on the first material the same text reads again, and issues.
    issue.material_combo()->setCurrentIndex(0);
    EXPECT_TRUE(issue.quantity_spin()->text_acceptable());
    issue.issue_button()->click();
    ASSERT_EQ(dialogs.count(DialogKind::Success), 1) << dialogs.describe();
    EXPECT_EQ(db.execute_query("SELECT current_stock FROM inventory WHERE material_id = 'mat-M00001'").at(0)[0].as_double(),
              2.0);
}

// A year is no amount: its range reads without group separators.
TEST(NumberFields, AYearOutOfItsRangeIsNamedWithoutGroupSeparators) {
    Database db = torva::testing::make_database("year.db");
    ScriptedDialogs dialogs;
    AddPeriodCostDialog add(db);
    add.overhead_input()->setValue(100.0);
    type_into(add.year_input(), "1999");
    add.save_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().text, QString::fromUtf8("Godina: unesi broj od 2020 do 2100."));
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM period_costs").at(0)[0].as_int(), 0);
}
