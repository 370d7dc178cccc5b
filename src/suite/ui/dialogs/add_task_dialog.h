#pragma once
// The task entry form of the second shell: name, description, priority, start and end dates
// with the duration counted in days, progress, machine, worker and one prerequisite task. It
// checks only that its number and date fields read what was typed (an empty name is
// accepted); the caller decides what happens to its map. The duration rule (an end before the
// start moves to the day after it) applies once a date is entered, never between the keys of a
// date being typed. Enter adds the task, as "✅ Add Task" does.
#include <QDialog>

#include "suite/store/field_types.h"
#include "widgets/date_field.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace torva::suite {

class AddTaskDialog : public QDialog {
    Q_OBJECT
public:
    explicit AddTaskDialog(QWidget* parent = nullptr);

    // Recounts the duration label from the two dates; an end before the start moves to the day
    // after the start.
    void update_duration();
    // "✅ Add Task": accepts when every number and date field reads its text, the duration rule
    // applied; else the refusal names the field and the dialog stays open.
    void add_task();
    // name, description, priority (with its emoji), start_date, end_date ("yyyy-MM-dd"),
    // progress, machine, worker, dependencies (the chosen entry's text), in this order.
    FieldMap get_task_data() const;

    // The eight names of the "Worker:" choice.
    static const QStringList& worker_names();

    // ------------------------------------------------------------ for tests
    QLineEdit* name_input() const { return name_input_; }
    QPlainTextEdit* description_input() const { return description_input_; }
    QComboBox* priority_combo() const { return priority_combo_; }
    DateField* start_date_edit() const { return start_date_edit_; }
    DateField* end_date_edit() const { return end_date_edit_; }
    QLabel* duration_label() const { return duration_label_; }
    QSpinBox* progress_spin() const { return progress_spin_; }
    QComboBox* machine_combo() const { return machine_combo_; }
    QComboBox* worker_combo() const { return worker_combo_; }
    QComboBox* dependencies_combo() const { return dependencies_combo_; }
    QPushButton* add_button() const { return add_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

private:
    void setup_ui();
    // The label for the two dates as they stand, while they are being typed.
    void show_duration();

    QLineEdit* name_input_ = nullptr;
    QPlainTextEdit* description_input_ = nullptr;
    QComboBox* priority_combo_ = nullptr;
    DateField* start_date_edit_ = nullptr;
    DateField* end_date_edit_ = nullptr;
    QLabel* duration_label_ = nullptr;
    QSpinBox* progress_spin_ = nullptr;
    QComboBox* machine_combo_ = nullptr;
    QComboBox* worker_combo_ = nullptr;
    QComboBox* dependencies_combo_ = nullptr;
    QPushButton* add_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

}  // namespace torva::suite
