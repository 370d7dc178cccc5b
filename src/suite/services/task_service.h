#pragma once
// The task list as the second shell's views use it: reading and adding tasks, the activity row
// of an added task, and the four dashboard figures, over the process's data service. No SQLite
// type in this header: the views are built without SQLite headers.
//
// Every call passes the data service's errors on; nothing is logged or shown here.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "suite/store/field_types.h"

namespace torva::suite {

class DataService;

// Every task, ordered by start date (see DataService::get_tasks).
FieldMaps read_tasks();

// The columns of one stored task that the task table shows, each as the task's map of
// get_tasks gives it as text: empty for a missing or null value, a text as it stands, an
// integer in digits, a real in its shortest form. Valid only during the call it is handed to.
struct TaskListFields {
    std::string_view id;
    std::string_view name;
    std::string_view start_date;
    std::string_view end_date;
    std::string_view progress;
    std::string_view status;
};
// Hands every task to `on_task`, in the order of read_tasks, straight from the statement:
// nothing is built per task but what `on_task` makes of it.
void each_listed_task(const std::function<void(const TaskListFields&)>& on_task);
// Stores a new task from the map; its new id. Made by a user (their id given), the change is
// also recorded for the other copies that share the synchronisation folder.
std::string store_new_task(const FieldMap& task, const std::string& user_id = "");
// One activity row (see DataService::log_activity).
void record_activity(const std::optional<std::string>& user_id, const std::string& action,
                     const std::string& entity_type, const std::string& entity_id, const std::string& details);

// The dashboard's figures of a task list, in percent.
struct TaskMetrics {
    std::size_t task_count = 0;
    double completion_rate = 0.0;   // tasks "Completed" / all × 100
    double average_progress = 0.0;  // sum of progress / all
    double efficiency = 0.0;        // min(100, (completion + progress) / 2)
    double oee = 0.0;               // min(100, 0.4 completion + 0.3 progress + 0.3 efficiency)
};

// The figures from the counts: all zero for no task.
TaskMetrics task_metrics_from(std::size_t task_count, std::size_t completed_count, double progress_sum);

// The figures of the stored tasks (of the process's data service, or of `service`), from one
// read of every task's status and progress. A task whose progress is empty or not a number
// fails the read (std::runtime_error naming the task), as any database error does.
TaskMetrics read_task_metrics();
TaskMetrics read_task_metrics(const DataService& service);

}  // namespace torva::suite
