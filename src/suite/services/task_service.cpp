/*
 * Reads and adds tasks and computes the dashboard figures, all through the process's data service.
 * read_tasks, store_new_task and record_activity pass straight to DataService. each_listed_task
 * and read_task_metrics instead run their own statement on one of its connections and stream the
 * rows. The listing turns columns into text in per-column buffers that are reused from row to row.
 * The metrics pass a count, a completed count and a progress sum to task_metrics_from, which does
 * the arithmetic.
 */
#include "suite/services/task_service.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "common/number_format.h"
#include "suite/store/data_service.h"

namespace torva::suite {

namespace {

// A column as its value in a task map reads as text (see TaskListFields); a number is
// written into `buffer`.
std::string_view listed_text(const sqlite::RowView& r, int i, std::string& buffer) {
    // A null gives an empty view. An integer or real is formatted into `buffer` and viewed there,
    // so the view lasts until that buffer is written again. A text is viewed where the row holds
    // it.
    switch (r.type(i)) {
        case sqlite::Value::Type::Null: return {};
        case sqlite::Value::Type::Integer: buffer = std::to_string(r.integer(i)); return buffer;
        case sqlite::Value::Type::Real: buffer = format_plain(r.real(i)); return buffer;
        case sqlite::Value::Type::Text: break;
    }
    return r.text(i);
}

}  // namespace

FieldMaps read_tasks() { return get_data_service().get_tasks(); }

void each_listed_task(const std::function<void(const TaskListFields&)>& on_task) {
    sqlite::Connection c = get_data_service().get_connection();
    // One buffer per column, so the six views of one row never share storage; the next row
    // overwrites them, which is why TaskListFields is valid only during the call.
    std::string buffers[6];
    // The statement and order of DataService::get_tasks, of the listed columns only.
    c.each_row("SELECT id, name, start_date, end_date, progress, status FROM tasks ORDER BY start_date", {},
               [&](const sqlite::RowView& r) {
                   on_task({listed_text(r, 0, buffers[0]), listed_text(r, 1, buffers[1]), listed_text(r, 2, buffers[2]),
                            listed_text(r, 3, buffers[3]), listed_text(r, 4, buffers[4]),
                            listed_text(r, 5, buffers[5])});
               });
}

std::string store_new_task(const FieldMap& task, const std::string& user_id) {
    return get_data_service().upsert_task(task, user_id);
}

void record_activity(const std::optional<std::string>& user_id, const std::string& action,
                     const std::string& entity_type, const std::string& entity_id, const std::string& details) {
    get_data_service().log_activity(user_id, action, entity_type, entity_id, details);
}

TaskMetrics task_metrics_from(std::size_t task_count, std::size_t completed_count, double progress_sum) {
    TaskMetrics m;
    m.task_count = task_count;
    // Returning before the divisions keeps an empty list at zero instead of dividing by zero.
    if (task_count == 0) return m;
    const auto n = static_cast<double>(task_count);
    // For 4 tasks, 1 completed and a progress sum of 200: completion 25, average 50, efficiency
    // 37.5, oee 10 + 15 + 11.25 = 36.25.
    m.completion_rate = static_cast<double>(completed_count) / n * 100.0;
    m.average_progress = progress_sum / n;
    m.efficiency = std::min(100.0, (m.completion_rate + m.average_progress) / 2.0);
    m.oee = std::min(100.0, 0.4 * m.completion_rate + 0.3 * m.average_progress + 0.3 * m.efficiency);
    return m;
}

TaskMetrics read_task_metrics() { return read_task_metrics(get_data_service()); }

TaskMetrics read_task_metrics(const DataService& service) {
    sqlite::Connection c = service.get_connection();
    std::size_t count = 0;
    std::size_t completed = 0;
    double progress_sum = 0.0;
    // Only the two columns the figures need, streamed: one pass over the table without
    // building a map per task.
    c.each_row("SELECT id, status, progress, typeof(progress) FROM tasks", {}, [&](const sqlite::RowView& row) {
        // typeof gives the stored kind of progress, so a text or null value fails the read instead
        // of counting as 0; the id is read only for that message.
        const std::string_view type = row.text(3);
        if (type == "integer")
            progress_sum += static_cast<double>(row.integer(2));
        else if (type == "real")
            progress_sum += row.real(2);
        else
            throw std::runtime_error("task '" + std::string(row.text(0)) + "' has no numeric progress");
        ++count;
        // The status must equal "Completed" exactly, letter case included.
        if (row.text(1) == "Completed") ++completed;
    });
    return task_metrics_from(count, completed, progress_sum);
}

}  // namespace torva::suite
