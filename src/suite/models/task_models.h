#pragma once
// Table models of the second shell's task and sample views: the Gantt view's task list, the
// dashboard's activity rows and the reports view's sample figures, with the generators of the
// sample rows (drawn anew at each call, never stored).
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <random>
#include <string>
#include <vector>

#include "suite/services/task_service.h"
#include "suite/store/field_types.h"
#include "widgets/record_table_model.h"

namespace torva::suite {

// A map's value as the views show it: empty for a missing or null value, a text as it stands,
// an integer in digits, a real in its shortest form, anything else as JSON.
QString field_text(const FieldMap& map, const char* key);

// ---------------------------------------------------------------- tasks

// One task as the task table shows it.
struct TaskRow {
    std::string id;
    QString name;
    QString start_date;  // empty when none
    QString end_date;    // empty when none
    QString progress;    // "50%"; empty when the task has none
    QString status;      // after its emoji: "⏳ Pending"
};

// The status after its emoji and a blank: Pending ⏳, In Progress 🔄, Completed ✅, Cancelled ❌,
// On Hold ⏸️, any other ❓.
QString status_with_emoji(const std::string& status);
// A stored task as a row.
TaskRow task_row_from(const TaskListFields& task);
// Every stored task as a row, in the order of read_tasks, each read straight into its row.
std::vector<TaskRow> read_task_rows();

// "Task ID", "Task Name", "Start Date", "End Date", "Progress", "Status". IdRole: the task's id.
class TaskTableModel : public RecordTableModel<TaskRow> {
public:
    explicit TaskTableModel(QObject* parent = nullptr);
};

// The 40 task names of the sample schedule.
const QStringList& sample_task_names();
// 50 made-up schedule rows T001 to T050: a start 0 to 30 days after `now`, an end 1 to 7 days
// after the start, a progress of 0, 25, 50, 75 or 100 %, a status of the sample list; sorted
// by start date.
std::vector<TaskRow> sample_schedule_rows(const QDateTime& now, std::mt19937& random);

// ---------------------------------------------------------------- dashboard activity

struct DashboardEventRow {
    QString time;  // "HH:mm"
    QString event;
    QString machine;
    QString status;
};

const QStringList& dashboard_events();    // 16
const QStringList& dashboard_machines();  // 12
const QStringList& dashboard_statuses();  // 8
// Sorts by the time text, largest first; equal times keep their order.
void sort_by_time_text(std::vector<DashboardEventRow>& rows);
// 50 rows, each 1 to 480 minutes before `now`, sorted by sort_by_time_text.
std::vector<DashboardEventRow> sample_activity_rows(const QDateTime& now, std::mt19937& random);

// "Time", "Event", "Machine", "Status".
class DashboardEventModel : public RecordTableModel<DashboardEventRow> {
public:
    explicit DashboardEventModel(QObject* parent = nullptr);
};

// ---------------------------------------------------------------- sample report figures

struct ReportSampleRow {
    QDate date;
    long long units = 0;
    double quality = 0.0;     // percent, shown to one decimal
    double efficiency = 0.0;  // percent, shown to one decimal
    double cost = 0.0;        // units × a unit cost of 8 to 12
};

// 50 rows from 50 days before `today` up to the day before, newest first.
std::vector<ReportSampleRow> sample_report_rows(const QDate& today, std::mt19937& random);

// "Date" ("yyyy-MM-dd"), "Production" ("1,234 units"), "Quality" ("97.3%"), "Efficiency"
// ("88.1%"), "Cost" ("$12,345").
class ReportSampleModel : public RecordTableModel<ReportSampleRow> {
public:
    explicit ReportSampleModel(QObject* parent = nullptr);
};

}  // namespace torva::suite
