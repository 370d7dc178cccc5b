#pragma once
// Two modal dialogs of the Tools menu: SettingsDialog, a form of application settings whose
// accepted map the main window keeps for the session, logs and echoes (it opens with the
// defaults, or with the map the session keeps; nothing of it is stored in a file), and
// KPICalculatorDialog, an OEE calculator from planned and actual times and quantities. Neither
// touches a database or a file.
#include <QColor>
#include <QDialog>
#include <QString>

#include "suite/store/field_types.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace torva::suite {

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget* parent = nullptr);

    // Every field back to its default, then the box "Reset Complete".
    void reset_defaults();
    // company_name, shift_hours, timezone, oee_target, quality_target, efficiency_target,
    // auto_save, auto_save_interval, backup_enabled (in this order) of the fields' values.
    FieldMap get_settings() const;
    // Puts a map as get_settings gives it into the fields; a key that is missing, of another
    // type or outside its field's range leaves that field as it is.
    void set_settings(const FieldMap& settings);

    // For tests.
    QLineEdit* company_name() const { return company_name_; }
    QSpinBox* shift_hours() const { return shift_hours_; }
    QComboBox* timezone() const { return timezone_; }
    QSpinBox* oee_target() const { return oee_target_; }
    QSpinBox* quality_target() const { return quality_target_; }
    QSpinBox* efficiency_target() const { return efficiency_target_; }
    QCheckBox* auto_save() const { return auto_save_; }
    QSpinBox* auto_save_interval() const { return auto_save_interval_; }
    QCheckBox* backup_enabled() const { return backup_enabled_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    QPushButton* reset_button() const { return reset_button_; }
    QPushButton* save_button() const { return save_button_; }

private:
    void set_defaults();

    QLineEdit* company_name_ = nullptr;
    QSpinBox* shift_hours_ = nullptr;
    QComboBox* timezone_ = nullptr;
    QSpinBox* oee_target_ = nullptr;
    QSpinBox* quality_target_ = nullptr;
    QSpinBox* efficiency_target_ = nullptr;
    QCheckBox* auto_save_ = nullptr;
    QSpinBox* auto_save_interval_ = nullptr;
    QCheckBox* backup_enabled_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* reset_button_ = nullptr;
    QPushButton* save_button_ = nullptr;
};

// The figures of one calculation, in percent.
struct KpiFigures {
    double availability = 0;
    double performance = 0;
    double quality = 0;
    double oee = 0;
};

// Availability = actual / planned time, performance = actual / planned units, quality = good /
// actual units (each × 100, 0 for a zero divisor, never capped); OEE = A × P × Q / 10000.
KpiFigures compute_kpis(double planned_time, double actual_time, double planned_units, double actual_units,
                        double good_units);
// The OEE label's colour: green from 85, amber from 70, else red (judged on the value).
QColor oee_color(double oee);

class KPICalculatorDialog : public QDialog {
    Q_OBJECT
public:
    explicit KPICalculatorDialog(QWidget* parent = nullptr);

    // Computes the figures from the inputs and shows them (one decimal and "%").
    void calculate_kpis();
    // The figures of the last calculation.
    const KpiFigures& figures() const { return figures_; }

    // For tests.
    QSpinBox* planned_time() const { return planned_time_; }
    QSpinBox* actual_time() const { return actual_time_; }
    QSpinBox* planned_units() const { return planned_units_; }
    QSpinBox* actual_units() const { return actual_units_; }
    QSpinBox* good_units() const { return good_units_; }
    QLabel* availability_label() const { return availability_label_; }
    QLabel* performance_label() const { return performance_label_; }
    QLabel* quality_label() const { return quality_label_; }
    QLabel* oee_label() const { return oee_label_; }
    QPushButton* calculate_button() const { return calculate_button_; }
    QPushButton* close_button() const { return close_button_; }

private:
    QSpinBox* planned_time_ = nullptr;
    QSpinBox* actual_time_ = nullptr;
    QSpinBox* planned_units_ = nullptr;
    QSpinBox* actual_units_ = nullptr;
    QSpinBox* good_units_ = nullptr;
    QLabel* availability_label_ = nullptr;
    QLabel* performance_label_ = nullptr;
    QLabel* quality_label_ = nullptr;
    QLabel* oee_label_ = nullptr;
    QPushButton* calculate_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    KpiFigures figures_;
};

}  // namespace torva::suite
