/*
 * Builds rows for the task table from stored tasks and draws the schedule, dashboard activity and
 * report sample rows from a caller-supplied std::mt19937, so the same seed and the same `now` or
 * `today` give the same rows. Each generator draws all 50 rows, in a fixed order of draws per row,
 * and then sorts them with a stable sort. field_text turns one value of a field map into display
 * text. The models only register their columns; the rows come from the functions here.
 */
#include "suite/models/task_models.h"

#include <algorithm>

#include "common/number_format.h"

namespace torva::suite {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Draws a uniform index from 0 to size - 1, so the list must hold at least one entry; the returned
// reference points into the list, which is safe here only because every caller passes a static
// list and copies the result.
const QString& pick(const QStringList& list, std::mt19937& random) {
    std::uniform_int_distribution<qsizetype> draw(0, list.size() - 1);
    return list[draw(random)];
}

// Formats to one decimal with format_fixed and appends "%", giving the "97.3%" form of the Quality
// and Efficiency columns.
QString percent_text(double value) { return q(format_fixed(value, 1)) + QLatin1Char('%'); }

}  // namespace

// The checks run in this order: missing or null gives empty, a string stays as it is, an integer
// becomes digits (42 to "42"), a real goes through format_plain, and a boolean, array or object is
// dumped as JSON text, so true shows as "true".
QString field_text(const FieldMap& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || it->is_null()) return {};
    if (it->is_string()) return q(it->get<std::string>());
    if (it->is_number_integer()) return q(std::to_string(it->get<long long>()));
    if (it->is_number_float()) return q(format_plain(it->get<double>()));
    return q(it->dump());
}

// ---------------------------------------------------------------- tasks

QString status_with_emoji(const std::string& status) {
    // The match is exact and case-sensitive, so "pending" or any unlisted status gets the
    // question-mark emoji.
    const char* emoji = "❓";
    if (status == "Pending")
        emoji = "⏳";
    else if (status == "In Progress")
        emoji = "🔄";
    else if (status == "Completed")
        emoji = "✅";
    else if (status == "Cancelled")
        emoji = "❌";
    else if (status == "On Hold")
        emoji = "⏸️";
    return QString::fromUtf8(emoji) + QLatin1Char(' ') + q(status);
}

// The task fields are string_views, so each is converted with its explicit size rather than
// relying on a terminating null.
TaskRow task_row_from(const TaskListFields& task) {
    auto text = [](std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); };
    TaskRow row;
    row.id = task.id;
    row.name = text(task.name);
    row.start_date = text(task.start_date);
    row.end_date = text(task.end_date);
    // A task without progress stays blank instead of showing a bare "%".
    if (!task.progress.empty()) row.progress = text(task.progress) + QLatin1Char('%');
    row.status = status_with_emoji(std::string(task.status));
    return row;
}

// Rows are appended in the order each_listed_task hands tasks over, each converted as it arrives.
std::vector<TaskRow> read_task_rows() {
    std::vector<TaskRow> rows;
    each_listed_task([&](const TaskListFields& task) { rows.push_back(task_row_from(task)); });
    return rows;
}

TaskTableModel::TaskTableModel(QObject* parent) : RecordTableModel<TaskRow>(parent) {
    add_column_caption(QStringLiteral("Task ID"), [](const TaskRow& r) { return QVariant(q(r.id)); });
    add_column_caption(QStringLiteral("Task Name"), [](const TaskRow& r) { return QVariant(r.name); }, {.name = true});
    add_column_caption(QStringLiteral("Start Date"), [](const TaskRow& r) { return QVariant(r.start_date); });
    add_column_caption(QStringLiteral("End Date"), [](const TaskRow& r) { return QVariant(r.end_date); });
    add_column_caption(QStringLiteral("Progress"), [](const TaskRow& r) { return QVariant(r.progress); });
    add_column_caption(QStringLiteral("Status"), [](const TaskRow& r) { return QVariant(r.status); });
    set_id_function([](const TaskRow& r) { return r.id; });
}

// Built once on first call; pick returns references into it.
const QStringList& sample_task_names() {
    static const QStringList names = {
        "Material Preparation", "Assembly Setup",      "Quality Control",     "Packaging",
        "Machine Calibration",  "Tool Change",         "Line Cleaning",       "Component Welding",
        "Surface Painting",     "Final Assembly",      "Electrical Testing",  "Pressure Testing",
        "Label Printing",       "Pallet Loading",      "Shipment Staging",    "Inventory Count",
        "Raw Material Intake",  "Cutting",             "Drilling",            "Milling",
        "Grinding",             "Heat Treatment",      "Deburring",           "Powder Coating",
        "Sub-assembly A",       "Sub-assembly B",      "Wiring Harness",      "Firmware Loading",
        "Functional Test",      "Burn-in Test",        "Visual Inspection",   "Dimensional Check",
        "Rework",               "Documentation",       "Operator Training",   "Preventive Maintenance",
        "Changeover",           "Batch Release",       "Customer Sample",     "Warehouse Transfer"};
    return names;
}

std::vector<TaskRow> sample_schedule_rows(const QDateTime& now, std::mt19937& random) {
    static const QStringList progress = {"0%", "25%", "50%", "75%", "100%"};
    static const QStringList statuses = {"✅ Completed", "🔄 In Progress", "⏳ Pending", "⚠️ Delayed", "❌ Cancelled"};
    // Keeps each row's start as a QDateTime, so the sort compares real times rather than date
    // texts.
    struct Drawn {
        TaskRow row;
        QDateTime start;
    };
    std::vector<Drawn> drawn;
    std::uniform_int_distribution<int> start_days(0, 30);
    std::uniform_int_distribution<int> length_days(1, 7);
    // Per row the draws come in this order: name, start offset, length, progress, status;
    // reordering them changes every row drawn from a given seed.
    for (int i = 1; i <= 50; ++i) {
        TaskRow row;
        // Pads to three digits for the range used: 7 gives "T007" and 42 gives "T042".
        row.id = "T" + std::string(i < 10 ? "00" : "0") + std::to_string(i);
        row.name = pick(sample_task_names(), random);
        const QDateTime start = now.addDays(start_days(random));
        const QDateTime end = start.addDays(length_days(random));
        row.start_date = start.toString(QStringLiteral("yyyy-MM-dd"));
        row.end_date = end.toString(QStringLiteral("yyyy-MM-dd"));
        row.progress = pick(progress, random);
        row.status = pick(statuses, random);
        drawn.push_back({std::move(row), start});
    }
    // All starts share the time of day of `now`, so rows drawn with the same day offset tie, and
    // the stable sort keeps them in T-number order.
    std::stable_sort(drawn.begin(), drawn.end(), [](const Drawn& a, const Drawn& b) { return a.start < b.start; });
    std::vector<TaskRow> rows;
    rows.reserve(drawn.size());
    for (auto& d : drawn) rows.push_back(std::move(d.row));
    return rows;
}

// ---------------------------------------------------------------- dashboard activity

const QStringList& dashboard_events() {
    static const QStringList events = {"Production Started", "Production Stopped", "Quality Check", "Maintenance",
                                       "Material Delivery",  "Shift Change",       "Equipment Check", "Setup Change",
                                       "Tool Change",        "Calibration",        "Inspection",      "Packaging",
                                       "Loading",            "Unloading",          "Cleaning",        "Testing"};
    return events;
}

const QStringList& dashboard_machines() {
    static const QStringList machines = {"Line A",          "Line B",          "Line C",          "QC Station",
                                         "Warehouse",       "Packaging Unit",  "Assembly Line 1", "Assembly Line 2",
                                         "Testing Station", "Storage Area",    "Loading Dock",    "All Lines"};
    return machines;
}

const QStringList& dashboard_statuses() {
    static const QStringList statuses = {"✅ Running", "✅ Completed", "✅ Passed", "⚠️ In Progress",
                                         "❌ Failed",  "⏸️ Paused",    "🔄 Starting", "🛑 Stopped"};
    return statuses;
}

// The texts are zero-padded "HH:mm", so comparing them as strings orders times within one day the
// same way as the clock does.
void sort_by_time_text(std::vector<DashboardEventRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const DashboardEventRow& a, const DashboardEventRow& b) { return a.time > b.time; });
}

std::vector<DashboardEventRow> sample_activity_rows(const QDateTime& now, std::mt19937& random) {
    // Each row lies 1 to 480 minutes, up to eight hours, before `now`.
    std::uniform_int_distribution<int> minutes(1, 480);
    std::vector<DashboardEventRow> rows;
    rows.reserve(50);
    for (int i = 0; i < 50; ++i) {
        // Minutes become negative seconds: a draw of 90 moves 5400 seconds back.
        const QDateTime at = now.addSecs(-60LL * minutes(random));
        // Each list is drawn from on its own, in this order.
        DashboardEventRow row;
        row.time = at.toString(QStringLiteral("HH:mm"));
        row.event = pick(dashboard_events(), random);
        row.machine = pick(dashboard_machines(), random);
        row.status = pick(dashboard_statuses(), random);
        rows.push_back(std::move(row));
    }
    sort_by_time_text(rows);
    return rows;
}

DashboardEventModel::DashboardEventModel(QObject* parent) : RecordTableModel<DashboardEventRow>(parent) {
    add_column_caption(QStringLiteral("Time"), [](const DashboardEventRow& r) { return QVariant(r.time); });
    add_column_caption(QStringLiteral("Event"), [](const DashboardEventRow& r) { return QVariant(r.event); }, {.name = true});
    add_column_caption(QStringLiteral("Machine"), [](const DashboardEventRow& r) { return QVariant(r.machine); });
    add_column_caption(QStringLiteral("Status"), [](const DashboardEventRow& r) { return QVariant(r.status); });
}

// ---------------------------------------------------------------- sample report figures

std::vector<ReportSampleRow> sample_report_rows(const QDate& today, std::mt19937& random) {
    // One draw from each distribution per row, in the order units, quality, efficiency, unit cost.
    std::uniform_int_distribution<long long> units(800, 1500);
    std::uniform_real_distribution<double> quality(95.0, 99.5);
    std::uniform_real_distribution<double> efficiency(80.0, 95.0);
    std::uniform_real_distribution<double> unit_cost(8.0, 12.0);
    std::vector<ReportSampleRow> rows;
    rows.reserve(50);
    for (int i = 0; i < 50; ++i) {
        ReportSampleRow row;
        // i = 0 gives the day 50 days back and i = 49 the day before `today`, so `today` itself
        // never appears and every date is distinct.
        row.date = today.addDays(-50 + i);
        row.units = units(random);
        row.quality = quality(random);
        row.efficiency = efficiency(random);
        // The unit cost is drawn anew for each row and multiplied by that row's units: 1000 units
        // at 9.5 cost 9500.
        row.cost = static_cast<double>(row.units) * unit_cost(random);
        rows.push_back(row);
    }
    // Dates are distinct, so this simply reverses them to newest first.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ReportSampleRow& a, const ReportSampleRow& b) { return a.date > b.date; });
    return rows;
}

ReportSampleModel::ReportSampleModel(QObject* parent) : RecordTableModel<ReportSampleRow>(parent) {
    add_column_caption(QStringLiteral("Date"), [](const ReportSampleRow& r) {
        return QVariant(r.date.toString(QStringLiteral("yyyy-MM-dd")));
    });
    add_column_caption(QStringLiteral("Production"), [](const ReportSampleRow& r) {
        return QVariant(q(format_grouped(r.units)) + QStringLiteral(" units"));
    });
    add_column_caption(QStringLiteral("Quality"), [](const ReportSampleRow& r) { return QVariant(percent_text(r.quality)); });
    add_column_caption(QStringLiteral("Efficiency"),
                       [](const ReportSampleRow& r) { return QVariant(percent_text(r.efficiency)); });
    add_column_caption(QStringLiteral("Cost"), [](const ReportSampleRow& r) {
        // Rounds the cost to a whole number with format_fixed and puts "$" in front.
        return QVariant(QLatin1Char('$') + q(format_fixed(r.cost, 0, true)));
    });
}

}  // namespace torva::suite
