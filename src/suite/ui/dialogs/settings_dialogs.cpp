/*
 * Builds two modal dialogs from spin boxes, a line edit, a combo box and check boxes, and does the
 * percentage arithmetic behind the second one. SettingsDialog fills its fields from the DEFAULT_
 * constants at the end of construction. get_settings and set_settings move the field values to and
 * from a FieldMap, and Save closes the dialog with Accepted only when numbers_readable agrees.
 * KPICalculatorDialog feeds its five inputs through compute_kpis into figures_ and prints them
 * with percent_text. It also recolours the OEE label from oee_color on every calculation,
 * including the one the constructor runs so the labels are filled when the dialog first shows.
 */
#include "suite/ui/dialogs/settings_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "suite/ui/action_guard.h"
#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"
#include "widgets/number_field.h"

namespace torva::suite {

namespace {

// set_defaults writes these values into the fields on construction and on Reset. Each number lies
// inside the range its spin box is given below, so setValue keeps it as written, and "UTC" is one
// of the six timezone items.
constexpr const char* DEFAULT_COMPANY = "Torva Manufacturing";
constexpr int DEFAULT_SHIFT_HOURS = 8;
constexpr const char* DEFAULT_TIMEZONE = "UTC";
constexpr int DEFAULT_OEE_TARGET = 85;
constexpr int DEFAULT_QUALITY_TARGET = 98;
constexpr int DEFAULT_EFFICIENCY_TARGET = 90;
constexpr int DEFAULT_AUTO_SAVE_INTERVAL = 5;

// Every numeric field in both dialogs comes from here. The range is set before any value, so a
// later setValue is clamped to [minimum, maximum], and the default empty suffix leaves the number
// bare.
QSpinBox* spin_box(int minimum, int maximum, const char* suffix = "") {
    auto* box = new WholeNumberField;
    box->setRange(minimum, maximum);
    box->setSuffix(QString::fromUtf8(suffix));
    return box;
}

// "93.8%": one decimal through the number helper.
QString percent_text(double value) { return number_text(value, 1) + QLatin1Char('%'); }

// QColor::name gives the "#rrggbb" form, so a label built with 14 pixels gets "font-size: 14px"
// and that hex colour.
QString result_style(int pixels, const QColor& color) {
    return QStringLiteral("font-size: %1px; font-weight: bold; color: %2;").arg(pixels).arg(color.name());
}

}  // namespace

// ---------------------------------------------------------------- SettingsDialog

SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("⚙️ Application Settings"));
    setModal(true);
    resize(500, 600);
    auto* layout = new QVBoxLayout(this);

    auto* general = new QGroupBox(QStringLiteral("🔧 General Settings"));
    auto* general_form = new QFormLayout(general);
    company_name_ = new QLineEdit;
    shift_hours_ = spin_box(1, 24);
    timezone_ = new QComboBox;
    // Only these six items exist and the combo is not made editable, so set_defaults and
    // set_settings can only select one of them.
    timezone_->addItems({"UTC", "UTC+1", "UTC+2", "UTC+3", "UTC-5", "UTC-8"});
    general_form->addRow(QStringLiteral("Company Name:"), company_name_);
    general_form->addRow(QStringLiteral("Default Shift Hours:"), shift_hours_);
    general_form->addRow(QStringLiteral("Timezone:"), timezone_);
    layout->addWidget(general);

    auto* production = new QGroupBox(QStringLiteral("🏭 Production Settings"));
    auto* production_form = new QFormLayout(production);
    oee_target_ = spin_box(0, 100, "%");
    quality_target_ = spin_box(0, 100, "%");
    efficiency_target_ = spin_box(0, 100, "%");
    production_form->addRow(QStringLiteral("OEE Target:"), oee_target_);
    production_form->addRow(QStringLiteral("Quality Target:"), quality_target_);
    production_form->addRow(QStringLiteral("Efficiency Target:"), efficiency_target_);
    layout->addWidget(production);

    auto* system = new QGroupBox(QStringLiteral("💻 System Settings"));
    auto* system_form = new QFormLayout(system);
    auto_save_ = new QCheckBox(QStringLiteral("Enable auto-save"));
    auto_save_interval_ = spin_box(1, 60, " minutes");
    backup_enabled_ = new QCheckBox(QStringLiteral("Enable automatic backups"));
    // addRow with a single widget spans both form columns, so each check box carries its own text
    // instead of a label beside it.
    system_form->addRow(auto_save_);
    system_form->addRow(QStringLiteral("Auto-save Interval:"), auto_save_interval_);
    system_form->addRow(backup_enabled_);
    layout->addWidget(system);

    auto* buttons = new QHBoxLayout;
    cancel_button_ = new QPushButton(QStringLiteral("❌ Cancel"));
    reset_button_ = new QPushButton(QStringLiteral("🔄 Reset to Defaults"));
    save_button_ = new QPushButton(QStringLiteral("💾 Save Settings"));
    buttons->addWidget(cancel_button_);
    buttons->addWidget(reset_button_);
    buttons->addStretch();
    buttons->addWidget(save_button_);
    layout->addLayout(buttons);
    // Enter saves; it never resets what was typed.
    set_enter_button(save_button_, {reset_button_});

    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
    // Reset runs inside guard_action under the name "Reset settings". reset_defaults then
    // overwrites every field, including any typed but unsaved values.
    connect(reset_button_, &QPushButton::clicked, this,
            [this] { guard_action(this, "Reset settings", [this] { reset_defaults(); }); });
    connect(save_button_, &QPushButton::clicked, this, [this] {
        // When numbers_readable(this) is false the dialog stays open with what was typed, and the
        // caller never sees Accepted.
        if (numbers_readable(this)) accept();
    });

    // Runs last, once all nine field pointers exist, because set_defaults dereferences every one
    // of them.
    set_defaults();
}

void SettingsDialog::set_defaults() {
    company_name_->setText(QString::fromUtf8(DEFAULT_COMPANY));
    shift_hours_->setValue(DEFAULT_SHIFT_HOURS);
    timezone_->setCurrentText(QString::fromUtf8(DEFAULT_TIMEZONE));
    oee_target_->setValue(DEFAULT_OEE_TARGET);
    quality_target_->setValue(DEFAULT_QUALITY_TARGET);
    efficiency_target_->setValue(DEFAULT_EFFICIENCY_TARGET);
    auto_save_->setChecked(true);
    auto_save_interval_->setValue(DEFAULT_AUTO_SAVE_INTERVAL);
    backup_enabled_->setChecked(true);
}

// Only the Reset path shows the message box; the constructor calls set_defaults directly, so
// opening the dialog is silent.
void SettingsDialog::reset_defaults() {
    set_defaults();
    show_success_message(this, QStringLiteral("Reset Complete"),
                         QStringLiteral("All settings have been reset to default values."));
}

// Integers and booleans go in as they are and the two texts as std::string, which are exactly the
// types set_settings checks for, so this map reads back unchanged.
FieldMap SettingsDialog::get_settings() const {
    return FieldMap{{"company_name", company_name_->text().toStdString()},
                    {"shift_hours", shift_hours_->value()},
                    {"timezone", timezone_->currentText().toStdString()},
                    {"oee_target", oee_target_->value()},
                    {"quality_target", quality_target_->value()},
                    {"efficiency_target", efficiency_target_->value()},
                    {"auto_save", auto_save_->isChecked()},
                    {"auto_save_interval", auto_save_interval_->value()},
                    {"backup_enabled", backup_enabled_->isChecked()}};
}

void SettingsDialog::set_settings(const FieldMap& settings) {
    // Returns a pointer to the stored value for key, or null when the key is absent; each helper
    // below tests it before reading.
    auto value = [&](const char* key) -> const FieldMap* {
        auto it = settings.find(key);
        return it == settings.end() ? nullptr : &*it;
    };
    auto text = [&](const char* key, auto&& apply) {
        if (const FieldMap* v = value(key); v && v->is_string()) apply(QString::fromStdString(v->get<std::string>()));
    };
    auto number = [&](const char* key, QSpinBox* field) {
        const FieldMap* v = value(key);
        if (!v || !v->is_number_integer()) return;
        // The value is read as long long and compared to the field's own range before narrowing.
        // So 5000000000 for shift_hours, or 0 for auto_save_interval (range 1 to 60), is skipped
        // rather than wrapped or clamped.
        const long long n = v->get<long long>();
        if (n >= field->minimum() && n <= field->maximum()) field->setValue(static_cast<int>(n));
    };
    auto flag = [&](const char* key, QCheckBox* box) {
        if (const FieldMap* v = value(key); v && v->is_boolean()) box->setChecked(v->get<bool>());
    };
    text("company_name", [this](const QString& t) { company_name_->setText(t); });
    number("shift_hours", shift_hours_);
    text("timezone", [this](const QString& t) {
        // findText gives -1 for a timezone that is not among the six items, such as "UTC+5", and
        // the current item then stays.
        const int i = timezone_->findText(t);
        if (i >= 0) timezone_->setCurrentIndex(i);
    });
    number("oee_target", oee_target_);
    number("quality_target", quality_target_);
    number("efficiency_target", efficiency_target_);
    flag("auto_save", auto_save_);
    number("auto_save_interval", auto_save_interval_);
    flag("backup_enabled", backup_enabled_);
}

// ---------------------------------------------------------------- KPI calculation

KpiFigures compute_kpis(double planned_time, double actual_time, double planned_units, double actual_units,
                        double good_units) {
    KpiFigures f;
    // Worked example with the calculator's starting inputs 480, 450, 1000, 950 and 920:
    // availability 93.75, performance 95, quality 96.84.
    f.availability = planned_time > 0 ? actual_time / planned_time * 100 : 0.0;
    f.performance = planned_units > 0 ? actual_units / planned_units * 100 : 0.0;
    f.quality = actual_units > 0 ? good_units / actual_units * 100 : 0.0;
    // Each factor is a percentage, so their product carries 100 cubed, and dividing by 10000
    // leaves a percentage: 93.75 × 95 × 96.84 / 10000 = 86.25. Factors above 100, such as actual
    // time over planned, pass through unchanged.
    f.oee = f.availability * f.performance * f.quality / 10000;
    return f;
}

// The tests run from the top, so 85 itself takes the first colour and 84.99 falls to the second;
// NaN fails both comparisons and takes the last.
QColor oee_color(double oee) {
    if (oee >= 85) return QColor(0x28, 0xa7, 0x45);
    if (oee >= 70) return QColor(0xff, 0xc1, 0x07);
    return QColor(0xdc, 0x35, 0x45);
}

// ---------------------------------------------------------------- KPICalculatorDialog

KPICalculatorDialog::KPICalculatorDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("📊 KPI Calculator"));
    setModal(true);
    resize(400, 500);
    auto* layout = new QVBoxLayout(this);

    auto* inputs = new QGroupBox(QStringLiteral("📈 Input Data"));
    auto* input_form = new QFormLayout(inputs);
    // Every input has 0 as its minimum, and the starting values give the worked figures when the
    // dialog opens.
    auto input = [](int maximum, int value, const char* suffix) {
        QSpinBox* box = spin_box(0, maximum, suffix);
        box->setValue(value);
        return box;
    };
    planned_time_ = input(10000, 480, " minutes");
    actual_time_ = input(10000, 450, " minutes");
    planned_units_ = input(100000, 1000, "");
    actual_units_ = input(100000, 950, "");
    good_units_ = input(100000, 920, "");
    input_form->addRow(QStringLiteral("Planned Production Time:"), planned_time_);
    input_form->addRow(QStringLiteral("Actual Production Time:"), actual_time_);
    input_form->addRow(QStringLiteral("Planned Units:"), planned_units_);
    input_form->addRow(QStringLiteral("Actual Units:"), actual_units_);
    input_form->addRow(QStringLiteral("Good Units:"), good_units_);
    layout->addWidget(inputs);

    auto* results = new QGroupBox(QStringLiteral("📊 Calculated KPIs"));
    auto* result_form = new QFormLayout(results);
    // Plain text format keeps a label from treating its text as rich text. The colour set here
    // stays fixed for every label except oee_label_, which calculate_kpis restyles.
    auto result = [](int pixels, const QColor& color) {
        auto* label = new QLabel;
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(result_style(pixels, color));
        return label;
    };
    availability_label_ = result(14, QColor(0x28, 0xa7, 0x45));
    performance_label_ = result(14, QColor(0x17, 0xa2, 0xb8));
    quality_label_ = result(14, QColor(0xff, 0xc1, 0x07));
    oee_label_ = result(16, QColor(0xdc, 0x35, 0x45));
    result_form->addRow(QStringLiteral("Availability:"), availability_label_);
    result_form->addRow(QStringLiteral("Performance:"), performance_label_);
    result_form->addRow(QStringLiteral("Quality:"), quality_label_);
    result_form->addRow(QStringLiteral("Overall OEE:"), oee_label_);
    layout->addWidget(results);

    auto* buttons = new QHBoxLayout;
    calculate_button_ = new QPushButton(QStringLiteral("🧮 Calculate KPIs"));
    close_button_ = new QPushButton(QStringLiteral("❌ Close"));
    buttons->addWidget(calculate_button_);
    buttons->addStretch();
    buttons->addWidget(close_button_);
    layout->addLayout(buttons);
    set_enter_button(calculate_button_);

    connect(calculate_button_, &QPushButton::clicked, this,
            [this] { guard_action(this, "KPI calculation", [this] { calculate_kpis(); }); });
    connect(close_button_, &QPushButton::clicked, this, &QDialog::accept);

    // Runs after the labels exist, so the dialog opens showing the figures for the starting
    // inputs.
    calculate_kpis();
}

void KPICalculatorDialog::calculate_kpis() {
    // When the numbers are not readable nothing changes: figures_ and the labels keep the previous
    // calculation.
    if (!numbers_readable(this)) return;
    figures_ = compute_kpis(planned_time_->value(), actual_time_->value(), planned_units_->value(),
                            actual_units_->value(), good_units_->value());
    availability_label_->setText(percent_text(figures_.availability));
    performance_label_->setText(percent_text(figures_.performance));
    quality_label_->setText(percent_text(figures_.quality));
    oee_label_->setText(percent_text(figures_.oee));
    // The style is rebuilt each time with the same 16 pixels, so only the colour follows the new
    // OEE. With the starting inputs, 86.25 takes the colour for 85 and above.
    oee_label_->setStyleSheet(result_style(16, oee_color(figures_.oee)));
}

}  // namespace torva::suite
