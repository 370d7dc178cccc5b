// The number fields of both programs under the system locales planners have: what is typed key
// by key is what the field shows and what the dialog stores, "." the decimal point and "," read
// as one, never as a thousands separator.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <string>
#include <vector>

#include "common/i18n.h"
#include "plant/store/database.h"
#include "plant/ui/dialogs/bom_dialogs.h"
#include "plant/ui/dialogs/inventory_dialogs.h"
#include "plant/ui/dialogs/price_dialogs.h"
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

// Types `keys` into the box as a planner does: the whole text selected, then key by key, then
// the field left.
void type_into(QAbstractSpinBox* box, const QString& keys) {
    QLineEdit* edit = editor_of(box);
    edit->selectAll();
    QTest::keyClicks(edit, keys);
    box->interpretText();
}

}  // namespace

TEST(NumberFields, ReadAndShowTheProgramsFormUnderEveryLocale) {
    struct Case {
        const char* keys;
        double value;
        const char* shown;  // the field's text after the typing
    };
    const std::vector<Case> decimal_cases = {
        {"12,5", 12.5, "12.5"},
        {"12.5", 12.5, "12.5"},
        {"0,25", 0.25, "0.25"},
        {"1,234.5", 1.23, "1.23"},  // no groups: the second separator and a third decimal are refused
        {"1234", 1234.0, "1234"},
        {"12,345", 12.34, "12.34"},
    };
    const std::vector<Case> whole_cases = {
        {"15", 15, "15"},
        {"1,5", 1, "1."},  // the point shows, the 5 after it is refused
        {"1.5", 1, "1."},
        {"1.000", 1, "1.000"},
        {"2,0", 2, "2.0"},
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
            QLineEdit* edit = editor_of(&field);
            edit->selectAll();
            QTest::keyClicks(edit, QString::fromLatin1(c.keys));
            EXPECT_EQ(edit->text(), QString::fromLatin1(c.shown) + " RSD");
            EXPECT_DOUBLE_EQ(field.value(), c.value);
            field.interpretText();
            EXPECT_DOUBLE_EQ(field.value(), c.value);
        }
        for (const Case& c : whole_cases) {
            SCOPED_TRACE(c.keys);
            WholeNumberField field;
            field.setRange(0, 100000);
            QLineEdit* edit = editor_of(&field);
            edit->selectAll();
            QTest::keyClicks(edit, QString::fromLatin1(c.keys));
            EXPECT_EQ(edit->text(), QString::fromLatin1(c.shown));
            EXPECT_EQ(field.value(), static_cast<int>(c.value));
        }
        // Set values show with the field's decimals and no groups.
        DecimalField amount;
        amount.setDecimals(2);
        amount.setRange(0.0, 999999.99);
        amount.setValue(12345.5);
        EXPECT_EQ(amount.text(), "12345.50");
        WholeNumberField count;
        count.setRange(0, 100000);
        count.setValue(12345);
        EXPECT_EQ(count.text(), "12345");
    }
}

TEST(NumberFields, AWholeNumberLeftWithAPointIsThatNumberWhenEditingEnds) {
    DefaultLocale as("de_DE");
    WholeNumberField field;
    field.setRange(0, 1000);
    field.setValue(7);
    type_into(&field, "12,");
    EXPECT_EQ(field.value(), 12);
    EXPECT_EQ(field.text(), "12");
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
    EXPECT_EQ(input->field()->value(), 1);  // never 1500

    suite::SettingsDialog settings;
    for (QSpinBox* box : settings.findChildren<QSpinBox*>())
        EXPECT_NE(dynamic_cast<WholeNumberField*>(box), nullptr) << box->objectName().toStdString();
    suite::KPICalculatorDialog kpi;
    for (QSpinBox* box : kpi.findChildren<QSpinBox*>())
        EXPECT_NE(dynamic_cast<WholeNumberField*>(box), nullptr) << box->objectName().toStdString();
}
