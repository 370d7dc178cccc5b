/*
 * Lays out a controls row, a styled placeholder frame and a task table, and routes each button to
 * one action on the stored tasks. The table's TaskTableModel is filled from read_task_rows at
 * construction, on Refresh and after a task is added. refresh_tasks_table is the only loader, and
 * it reports failure as a returned message instead of throwing. Adding and exporting first pass
 * require_permission with current_user_. Each keeps an inner try that shows an error box around
 * the store or export work and an outer try that only logs, so no exception leaves a slot.
 */
#include "suite/ui/gantt.h"

#include <QDateTime>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>
#include <random>
#include <string>

#include "common/logger.h"
#include "suite/models/task_models.h"
#include "suite/services/export_service.h"
#include "suite/services/task_service.h"
#include "suite/ui/access.h"
#include "suite/ui/dialogs/add_task_dialog.h"
#include "suite/ui/table_setup.h"
#include "widgets/ui_helpers.h"

namespace torva::suite {

namespace {

Logger& logger() { return get_logger("torva"); }

QString q(const std::string& s) { return QString::fromStdString(s); }

// Gives the text of a key as std::string through field_text, for building log lines and message
// text.
std::string text_field(const FieldMap& map, const char* key) { return field_text(map, key).toStdString(); }

// True only for a present key that holds the boolean true. A missing key, or a value such as the
// string "true" or the number 1, counts as not available.
bool capability(const FieldMap& capabilities, const char* key) {
    auto it = capabilities.find(key);
    return it != capabilities.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// The user is kept by value for every later permission check, and an empty optional is passed to
// require_permission as it is.
GanttWidget::GanttWidget(std::optional<User> current_user, QWidget* parent)
    : QWidget(parent), current_user_(std::move(current_user)) {
    setup_ui();
}

void GanttWidget::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* controls = new QGroupBox(QStringLiteral("🎛️ Gantt Controls"), this);
    auto* controls_row = new QHBoxLayout(controls);
    add_button_ = new QPushButton(QStringLiteral("➕ Add Task"), controls);
    refresh_button_ = new QPushButton(QStringLiteral("🔄 Refresh"), controls);
    export_button_ = new QPushButton(QStringLiteral("📤 Export Schedule"), controls);
    controls_row->addWidget(add_button_);
    controls_row->addWidget(refresh_button_);
    controls_row->addWidget(export_button_);
    controls_row->addStretch();
    layout->addWidget(controls);

    auto* schedule = new QGroupBox(QStringLiteral("📅 Production Schedule"), this);
    auto* schedule_layout = new QVBoxLayout(schedule);
    auto* chart = new QFrame(schedule);
    // The object name lets the stylesheet selector match this frame alone, so the dashed border
    // does not spread to the label inside it.
    chart->setObjectName(QStringLiteral("ganttChartPlaceholder"));
    chart->setMinimumHeight(400);
    chart->setStyleSheet(QStringLiteral(
        "QFrame#ganttChartPlaceholder { background-color: #f8f9fa; border: 2px dashed #dee2e6; border-radius: 8px; }"));
    auto* chart_layout = new QVBoxLayout(chart);
    auto* chart_label = new QLabel(QStringLiteral("📅 Interactive Gantt Chart\n\nFeatures:\n"
                                                  "• Drag & drop task scheduling\n• Resource allocation\n"
                                                  "• Dependency management\n• Progress tracking\n"
                                                  "• Critical path analysis\n• Timeline visualization"),
                                   chart);
    chart_label->setAlignment(Qt::AlignCenter);
    chart_label->setStyleSheet(QStringLiteral("color: #6c757d; font-size: 16px; padding: 40px;"));
    chart_layout->addWidget(chart_label);
    schedule_layout->addWidget(chart);

    auto* tasks_group = new QGroupBox(QStringLiteral("📋 Production Tasks"), schedule);
    auto* tasks_layout = new QVBoxLayout(tasks_group);
    // Parented to the widget so it lives as long as the view; set_up_table attaches it to the
    // table with multi-row selection.
    task_model_ = new TaskTableModel(this);
    task_table_ = new QTableView(tasks_group);
    set_up_table(task_table_, task_model_, QAbstractItemView::ExtendedSelection);
    tasks_layout->addWidget(task_table_);
    schedule_layout->addWidget(tasks_group);
    layout->addWidget(schedule);

    connect(add_button_, &QPushButton::clicked, this, [this] { add_task(); });
    connect(refresh_button_, &QPushButton::clicked, this, [this] { refresh_gantt(); });
    connect(export_button_, &QPushButton::clicked, this, [this] { export_schedule(); });

    // The returned error is dropped here, so a failed first load leaves the table empty and is
    // only logged.
    refresh_tasks_table();
}

void GanttWidget::populate_tasks_table() {
    // Seeded from random_device on each call, so two calls give different rows.
    std::mt19937 random{std::random_device{}()};
    task_model_->set_rows(sample_schedule_rows(QDateTime::currentDateTime(), random));
    task_table_->horizontalHeader()->setStretchLastSection(true);
    task_table_->setAlternatingRowColors(true);
}

// Both catches turn a failure into a log entry plus the returned text. set_rows is not reached
// after a throwing read, so the model keeps its rows.
std::optional<std::string> GanttWidget::refresh_tasks_table() noexcept {
    try {
        task_model_->set_rows(read_task_rows());
        return std::nullopt;
    } catch (const std::exception& e) {
        logger().error(std::string("Error refreshing tasks table: ") + e.what(), e);
        return std::string(e.what());
    } catch (...) {
        logger().exception("Error refreshing tasks table: unknown error");
        return std::string("unknown error");
    }
}

void GanttWidget::refresh_gantt() {
    // On failure the error box replaces the success box; only a good reload reports success.
    if (auto error = refresh_tasks_table()) {
        show_error_message(this, QStringLiteral("Error"), QStringLiteral("Failed to refresh tasks: ") + q(*error));
        return;
    }
    show_success_message(this, QStringLiteral("Refresh"), QStringLiteral("Gantt chart refreshed successfully!"));
}

void GanttWidget::add_task() {
    try {
        // A refused permission, or a dialog closed without Accepted, ends here with nothing
        // stored.
        if (!require_permission(this, current_user_, Permission::CREATE_TASK)) return;
        AddTaskDialog dialog(this);
        if (run_dialog(dialog) != QDialog::Accepted) return;
        const FieldMap task = dialog.get_task_data();
        const std::string name = text_field(task, "name");
        try {
            // Stored with its creator, so that the task also reaches the other copies.
            const std::string task_id = store_new_task(task, current_user_ ? current_user_->id : std::string());
            // The trail names who created the task.
            const std::optional<std::string> user_id =
                current_user_ ? std::optional<std::string>(current_user_->id) : std::nullopt;
            // The store gets an empty string when there is no user, while the activity trail gets
            // no id at all.
            record_activity(user_id, "CREATE_TASK", "Task", task_id, "Created task: " + name);
            // Its result is ignored, so a failed reload still ends in the success box, and the new
            // task appears only on the next good refresh.
            refresh_tasks_table();
            logger().info("Task '" + name + "' created with ID: " + task_id);
            show_success_message(
                this, QStringLiteral("Task Added"),
                q("Task '" + name + "' has been added successfully!\n\nTask ID: " + task_id +
                  "\nStart Date: " + text_field(task, "start_date") + "\nEnd Date: " + text_field(task, "end_date") +
                  "\nPriority: " + text_field(task, "priority") + "\nAssigned to: " + text_field(task, "worker") +
                  " on " + text_field(task, "machine")));
        } catch (const std::exception& e) {
            // Any throw from storing, recording the activity or building the message lands here
            // and gets an error box.
            logger().error(std::string("Error adding task: ") + e.what(), e);
            show_error_message(this, QStringLiteral("Error"), QStringLiteral("Failed to add task: ") + q(e.what()));
        }
    } catch (const std::exception& e) {
        // Reached by throws outside the inner try, such as the permission check, the dialog or
        // reading its data; these are logged without a box.
        logger().error(std::string("Error adding task: ") + e.what(), e);
    } catch (...) {
        logger().exception("Error adding task: unknown error");
    }
}

void GanttWidget::export_schedule() {
    try {
        if (!require_permission(this, current_user_, Permission::EXPORT_DATA)) return;
        try {
            const FieldMaps tasks = read_tasks();
            // Checked before the format box, so an empty store never asks for a format.
            if (tasks.empty()) {
                show_warning_message(this, QStringLiteral("No Data"), QStringLiteral("No tasks found to export."));
                return;
            }
            const std::optional<QString> format =
                ask_choice(this, QStringLiteral("Export Format"), QStringLiteral("Choose export format:"),
                           {QStringLiteral("Excel"), QStringLiteral("PDF"), QStringLiteral("CSV")});
            // A dismissed choice box ends the export without any message.
            if (!format) return;
            ExportService& exports = get_export_service();
            std::string path;
            if (*format == QLatin1String("Excel")) {
                // Capabilities are asked for on each export, not cached. Excel and PDF each need
                // their own flag, while CSV has no check.
                if (!capability(exports.get_export_capabilities(), "excel")) {
                    show_warning_message(this, QStringLiteral("Excel Export"),
                                         QStringLiteral("Excel export requires the workbook writer, which is not "
                                                        "available."));
                    return;
                }
                path = exports.export_tasks_to_excel(tasks);
            } else if (*format == QLatin1String("PDF")) {
                if (!capability(exports.get_export_capabilities(), "pdf")) {
                    show_warning_message(this, QStringLiteral("PDF Export"),
                                         QStringLiteral("PDF export requires the PDF writer, which is not available."));
                    return;
                }
                path = exports.export_to_pdf(tasks, "Production Schedule");
            } else if (*format == QLatin1String("CSV")) {
                path = exports.export_to_csv(tasks);
            } else {
                return;
            }
            // An empty path ends the export without a success box or a log line.
            if (path.empty()) return;
            logger().info("Schedule exported to: " + path);
            // tasks.size() counts the rows read before the export, not what the service wrote.
            show_success_message(this, QStringLiteral("Export Complete"),
                                 q("Schedule exported successfully!\n\nFile: " + path +
                                   "\nTasks exported: " + std::to_string(tasks.size()) +
                                   "\n\nThe file has been saved to the exports folder."));
        } catch (const std::exception& e) {
            logger().error(std::string("Error exporting schedule: ") + e.what(), e);
            show_error_message(this, QStringLiteral("Export Error"),
                               QStringLiteral("Failed to export schedule:\n\n") + q(e.what()));
        }
    } catch (const std::exception& e) {
        // Throws from the permission check reach here and are only logged.
        logger().error(std::string("Error exporting schedule: ") + e.what(), e);
    } catch (...) {
        logger().exception("Error exporting schedule: unknown error");
    }
}

}  // namespace torva::suite
