/*
 * Builds the task entry form in three groups, keeps its duration label in step with the two date
 * fields, and turns the fields into a FieldMap for the caller. setup_ui creates every widget,
 * fills the fixed choice lists and wires the signals. show_duration only redraws the label, while
 * update_duration first applies the end-after-start rule and then redraws. add_task checks the
 * fields and applies the rule once more before accepting, so get_task_data, read after acceptance,
 * sees dates that keep the rule.
 */
#include "suite/ui/dialogs/add_task_dialog.h"
#include "common/number_format.h"
#include "suite/store/models.h"
#include "suite/ui/action_guard.h"
#include "widgets/number_field.h"
#include "widgets/ui_helpers.h"

#include <QComboBox>
#include <QDate>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace torva::suite {

namespace {

// Both dates leave the form in this format, which get_task_data applies to start_date and end_date
// alike.
const QString DATE_FORMAT = QStringLiteral("yyyy-MM-dd");

// Qt's toStdString gives UTF-8, so emoji in the priority text survive into the map.
std::string text_of(const QString& s) { return s.toStdString(); }

}  // namespace

// A function-local static is built on its first call and shared by every dialog, so the combo and
// any caller see the same list.
const QStringList& AddTaskDialog::worker_names() {
    static const QStringList names = {"John Smith",   "Maria Garcia", "Ahmed Hassan",  "Li Wei",
                                      "Anna Novak",   "David Brown",  "Elena Petrova", "James Wilson"};
    return names;
}

AddTaskDialog::AddTaskDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("➕ Add New Task"));
    setModal(true);
    resize(400, 500);
    setup_ui();
}

void AddTaskDialog::setup_ui() {
    auto* layout = new QVBoxLayout(this);

    auto* info_group = new QGroupBox(QStringLiteral("📋 Task Information"), this);
    auto* info = new QFormLayout(info_group);
    // Seven rows and two more groups fit the dialog's 500 px with rows a little closer.
    info->setVerticalSpacing(4);
    name_input_ = new QLineEdit(info_group);
    name_input_->setPlaceholderText(QStringLiteral("Enter task name..."));
    info->addRow(QStringLiteral("Task Name:"), name_input_);
    description_input_ = new QPlainTextEdit(info_group);
    description_input_->setMaximumHeight(80);
    description_input_->setPlaceholderText(QStringLiteral("Enter task description..."));
    info->addRow(QStringLiteral("Description:"), description_input_);
    priority_combo_ = new QComboBox(info_group);
    // The entries are string_views, which need not end in a null byte, so the text is built from
    // pointer and size.
    for (std::string_view entry : TASK_FORM_PRIORITIES)
        priority_combo_->addItem(QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size())));
    info->addRow(QStringLiteral("Priority:"), priority_combo_);
    // The dates open as today and tomorrow, so the end already lies after the start and the rule
    // has nothing to move.
    start_date_edit_ = new DateField(QDate::currentDate(), info_group);
    start_date_edit_->setCalendarPopup(true);
    info->addRow(QStringLiteral("Start Date:"), start_date_edit_);
    end_date_edit_ = new DateField(QDate::currentDate().addDays(1), info_group);
    end_date_edit_->setCalendarPopup(true);
    info->addRow(QStringLiteral("End Date:"), end_date_edit_);
    duration_label_ = new QLabel(info_group);
    info->addRow(QStringLiteral("Duration:"), duration_label_);
    // The 0 to 100 range caps what can be typed, so get_task_data always answers a progress in
    // that range.
    progress_spin_ = new WholeNumberField(info_group);
    progress_spin_->setRange(0, 100);
    progress_spin_->setSuffix(QStringLiteral("%"));
    progress_spin_->setValue(0);
    info->addRow(QStringLiteral("Progress:"), progress_spin_);
    layout->addWidget(info_group);

    auto* resource_group = new QGroupBox(QStringLiteral("👥 Resource Assignment"), this);
    auto* resources = new QFormLayout(resource_group);
    machine_combo_ = new QComboBox(resource_group);
    machine_combo_->addItems({"Line A", "Line B", "Line C", "QC Station", "Warehouse", "Packaging Unit",
                              "Assembly Line 1", "Assembly Line 2"});
    resources->addRow(QStringLiteral("Machine:"), machine_combo_);
    worker_combo_ = new QComboBox(resource_group);
    worker_combo_->addItems(worker_names());
    resources->addRow(QStringLiteral("Worker:"), worker_combo_);
    layout->addWidget(resource_group);

    auto* dependency_group = new QGroupBox(QStringLiteral("🔗 Dependencies"), this);
    auto* dependencies = new QVBoxLayout(dependency_group);
    auto* hint = new QLabel(QStringLiteral("Select tasks that must be completed before this task:"), dependency_group);
    hint->setStyleSheet(QStringLiteral("color: #6c757d; font-size: 12px;"));
    dependencies->addWidget(hint);
    dependencies_combo_ = new QComboBox(dependency_group);
    dependencies_combo_->addItems({"None", "T001 - Material Preparation", "T002 - Assembly Setup",
                                   "T003 - Quality Control", "T004 - Packaging"});
    dependencies->addWidget(dependencies_combo_);
    layout->addWidget(dependency_group);

    auto* buttons = new QHBoxLayout;
    cancel_button_ = new QPushButton(QStringLiteral("❌ Cancel"), this);
    add_button_ = new QPushButton(QStringLiteral("✅ Add Task"), this);
    buttons->addWidget(cancel_button_);
    buttons->addStretch();
    buttons->addWidget(add_button_);
    layout->addLayout(buttons);
    // Makes Enter press "Add Task", which goes through the same checks as a click.
    set_enter_button(add_button_);

    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
    connect(add_button_, &QPushButton::clicked, this, &AddTaskDialog::add_task);
    // The rule once a date is entered; the label follows the keys.
    for (DateField* date : {start_date_edit_, end_date_edit_}) {
        connect(date, &DateField::date_entered, this, [this] { update_duration(); });
        connect(date, &QDateEdit::dateChanged, this, [this] { show_duration(); });
    }
    // The label counts from the first moment: today to tomorrow are two days.
    update_duration();
}

void AddTaskDialog::show_duration() {
    // The count includes both ends. Start and end on the same day give 0 + 1 = 1, shown as "1
    // day". Today to tomorrow gives 2, shown as "2 days". Larger counts are grouped by
    // format_grouped.
    const qint64 days = start_date_edit_->date().daysTo(end_date_edit_->date()) + 1;
    // An end before the start waits for the rule when its date is entered.
    if (days < 1) return;
    duration_label_->setText(days == 1 ? QStringLiteral("1 day")
                                       : QString::fromStdString(format_grouped(days)) + QStringLiteral(" days"));
}

void AddTaskDialog::update_duration() {
    const QDate start = start_date_edit_->date();
    // The end moves to the day after the start; the label then counts those two days.
    if (start.daysTo(end_date_edit_->date()) < 0) end_date_edit_->setDate(start.addDays(1));
    show_duration();
}

void AddTaskDialog::add_task() {
    if (!numbers_readable(this) || !dates_readable(this)) return;
    // A date typed but never entered has not had the rule applied yet; applying it here keeps an
    // accepted task's end after its start.
    update_duration();
    accept();
}

FieldMap AddTaskDialog::get_task_data() const {
    FieldMap task = FieldMap::object();
    task["name"] = text_of(name_input_->text());
    task["description"] = text_of(description_input_->toPlainText());
    task["priority"] = text_of(priority_combo_->currentText());
    task["start_date"] = text_of(start_date_edit_->date().toString(DATE_FORMAT));
    task["end_date"] = text_of(end_date_edit_->date().toString(DATE_FORMAT));
    task["progress"] = progress_spin_->value();
    task["machine"] = text_of(machine_combo_->currentText());
    task["worker"] = text_of(worker_combo_->currentText());
    task["dependencies"] = text_of(dependencies_combo_->currentText());
    return task;
}

}  // namespace torva::suite
