#pragma once
// The Gantt planning view of the second shell: the controls (add, refresh, export), a
// placeholder panel where the chart will stand, and the table of the stored tasks. Adding
// needs the permission create_task, exporting export_data.
#include <QWidget>

#include <optional>
#include <string>

#include "suite/services/user_manager.h"

class QPushButton;
class QTableView;

namespace torva::suite {

class TaskTableModel;

class GanttWidget : public QWidget {
    Q_OBJECT
public:
    // Builds the layout and loads the task table (a failed load is only logged).
    explicit GanttWidget(std::optional<User> current_user, QWidget* parent = nullptr);

    // Fills the table with 50 made-up rows (sorted by start date). No action calls it.
    void populate_tasks_table();
    // Reloads the table from the stored tasks. A failure is logged and the table keeps its
    // rows; the error's message is returned then, none after a good reload. Never throws.
    std::optional<std::string> refresh_tasks_table() noexcept;
    // The Refresh button: reloads and says how it went.
    void refresh_gantt();
    // The Add Task button: the task dialog, then the stored task and its activity row.
    void add_task();
    // The Export Schedule button: the format box, then the file through the export service.
    void export_schedule();

    // ------------------------------------------------------------ for tests
    const TaskTableModel& task_model() const { return *task_model_; }
    QTableView* task_table() const { return task_table_; }
    QPushButton* add_button() const { return add_button_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    QPushButton* export_button() const { return export_button_; }

private:
    void setup_ui();

    std::optional<User> current_user_;
    TaskTableModel* task_model_ = nullptr;
    QTableView* task_table_ = nullptr;
    QPushButton* add_button_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPushButton* export_button_ = nullptr;
};

}  // namespace torva::suite
