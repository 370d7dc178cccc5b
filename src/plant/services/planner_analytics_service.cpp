/*
 * Builds and runs the planner report selection, and serves the three lists the report's filters
 * choose from. planner_report_query starts from the fixed selection. It appends one bound
 * condition for each filter value that is present, in the order plant, line, product, and then the
 * ordering, so the parameter list always lines up with the placeholders. report runs that
 * statement in one transaction and maps each row through planner_row_from by column position. The
 * select list and that reader must therefore change together. The filter lists are plain queries
 * ordered by name, then rowid.
 */
#include "plant/services/planner_analytics_service.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "plant/services/detail/planner_analytics_sql.h"
#include "plant/store/database.h"

namespace torva::plant {

namespace {

// The fixed fragments of the selection; only placeholders stand where values go.
constexpr const char* kReportSelect =
    "SELECT wo.order_number, wo.product_code, m.name, wo.quantity, wo.qty_finished, wo.due_date, "
    "wo.actual_end_date, wo.status, wo.qty_reserved_pct, pp.name, pl.name "
    "FROM work_orders wo "
    "LEFT JOIN materials m ON m.code = wo.product_code "
    "LEFT JOIN production_plants pp ON pp.id = wo.plant_id "
    "LEFT JOIN production_lines pl ON pl.id = wo.line_id "
    "WHERE wo.due_date >= ? AND wo.due_date < ?";
// Each condition adds exactly one placeholder, and planner_report_query binds its value in the
// same step that appends the text.
constexpr const char* kPlantCondition = " AND wo.plant_id = ?";
constexpr const char* kLineCondition = " AND wo.line_id = ?";
constexpr const char* kProductCondition = " AND wo.product_code = ?";
// `COALESCE(x, '') = ''` is 0 for a present, non-empty name and 1 otherwise, so at each level rows
// without a plant, line or item name sort after the named ones. rowid settles the remaining ties,
// so equal orders keep a fixed order.
constexpr const char* kReportOrder =
    " ORDER BY COALESCE(pp.name, '') = '', pp.name, COALESCE(pl.name, '') = '', pl.name, "
    "COALESCE(m.name, '') = '', m.name, wo.due_date, wo.rowid";

// The decimal number making up all of `text`, or -1 when the text is empty or has other
// characters. A leading minus parses as a negative number, which the caller's negative check then
// rejects.
int parse_part(std::string_view text) {
    int value = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (err != std::errc() || end != text.data() + text.size()) return -1;
    return value;
}

}  // namespace

// A finished quantity above the plan gives 0, not a negative rest: quantity 10 with 12 finished
// gives 0.
long long PlannerReportRow::remaining() const { return quantity > qty_finished ? quantity - qty_finished : 0; }

// Quantity 8 with 6 finished gives 75.0. More finished than planned gives more than 100, because
// nothing clamps it.
double PlannerReportRow::completion_pct() const {
    return quantity > 0 ? static_cast<double>(qty_finished) * 100.0 / static_cast<double>(quantity) : 0.0;
}

std::string day_after_iso(const std::string& date) {
    using namespace std::chrono;
    const std::string_view text(date);
    // Only the exact ten-character form with dashes at positions 4 and 7 passes; the three number
    // fields are checked after parsing.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') throw std::invalid_argument("not a date: " + date);
    const int y = parse_part(text.substr(0, 4)), m = parse_part(text.substr(5, 2)), d = parse_part(text.substr(8, 2));
    const year_month_day day{year{y}, month{static_cast<unsigned>(m)}, std::chrono::day{static_cast<unsigned>(d)}};
    // ok() rejects impossible dates such as 2025-02-30 or month 13, and the negative checks catch
    // fields that were not plain digits.
    if (y < 0 || m < 0 || d < 0 || !day.ok()) throw std::invalid_argument("not a date: " + date);
    // Adding the day through sys_days carries over month and year ends: 2024-12-31 gives
    // 2025-01-01, and 2024-02-28 gives 2024-02-29.
    const year_month_day next{sys_days{day} + days{1}};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(next.year()), static_cast<unsigned>(next.month()),
                  static_cast<unsigned>(next.day()));
    return buf;
}

namespace detail {

std::pair<std::string, Params> planner_report_query(const PlannerFilter& filter) {
    // The upper bound is the day after due_to, compared with `<`, so every due_date text beginning
    // with the last day still counts. For example, due_to 2025-03-31 gives wo.due_date <
    // '2025-04-01'. An invalid due_to throws here, before any SQL runs.
    std::pair<std::string, Params> out{kReportSelect, {filter.due_from, day_after_iso(filter.due_to)}};
    // Appends a condition only when its value is present, and pushes the value at the same moment
    // so placeholders and parameters stay in step.
    auto add = [&](const char* condition, const std::optional<std::string>& value) {
        if (!value) return;
        out.first += condition;
        out.second.emplace_back(*value);
    };
    add(kPlantCondition, filter.plant_id);
    add(kLineCondition, filter.line_id);
    add(kProductCondition, filter.product_code);
    out.first += kReportOrder;
    return out;
}

// Column positions follow kReportSelect: 0 is the order number, 8 the reserved percent and 10 the
// line name.
PlannerReportRow planner_row_from(const sqlite::RowView& r) {
    PlannerReportRow row;
    row.order_number = r.text(0);
    row.product_code = r.text(1);
    row.product_name = r.text(2);
    row.quantity = r.integer(3);
    row.qty_finished = r.integer(4);
    row.due_date = r.text(5);
    row.actual_end_date = r.text(6);
    row.status = r.text(7);
    row.qty_reserved_pct = r.real(8);
    row.plant_name = r.text(9);
    row.line_name = r.text(10);
    return row;
}

}  // namespace detail

std::vector<FilterOption> PlannerAnalyticsService::plants() const {
    std::vector<FilterOption> out;
    for (const Row& r : db_.execute_query("SELECT id, name FROM production_plants ORDER BY name, rowid"))
        out.push_back({r[0].as_text(), r[1].as_text()});
    return out;
}

// With a plant given, the labels are the bare line names. Without one, each line carries its
// plant's name so that equally named lines of different plants can be told apart.
std::vector<FilterOption> PlannerAnalyticsService::lines(const std::optional<std::string>& plant_id) const {
    std::vector<FilterOption> out;
    if (plant_id) {
        for (const Row& r :
             db_.execute_query("SELECT id, name FROM production_lines WHERE plant_id = ? ORDER BY name, rowid", {*plant_id}))
            out.push_back({r[0].as_text(), r[1].as_text()});
        return out;
    }
    for (const Row& r : db_.execute_query("SELECT pl.id, pl.name, pp.name FROM production_lines pl "
                                          "LEFT JOIN production_plants pp ON pp.id = pl.plant_id "
                                          "ORDER BY pp.name, pl.name, pl.rowid")) {
        const std::string plant_name = r[2].as_text();
        const std::string line_name = r[1].as_text();
        // A line whose plant is missing or has an empty name shows its own name alone.
        out.push_back({r[0].as_text(), plant_name.empty() ? line_name : plant_name + " - " + line_name});
    }
    return out;
}

std::vector<FilterOption> PlannerAnalyticsService::products() const {
    std::vector<FilterOption> out;
    // A material with an absent or empty name is labelled by its code, so every option has a text.
    // DISTINCT gives one entry per code and label.
    for (const Row& r : db_.execute_query(
             "SELECT DISTINCT wo.product_code, COALESCE(NULLIF(m.name, ''), wo.product_code) AS label "
             "FROM work_orders wo LEFT JOIN materials m ON m.code = wo.product_code ORDER BY label, wo.product_code"))
        out.push_back({r[0].as_text(), r[1].as_text()});
    return out;
}

std::vector<PlannerReportRow> PlannerAnalyticsService::report(const PlannerFilter& filter) const {
    // The statement is built before the transaction opens, so a bad due_to raises
    // std::invalid_argument before the database is touched.
    const auto query = detail::planner_report_query(filter);
    return db_.transaction([&](Connection& c) {
        std::vector<PlannerReportRow> out;
        c.each_row(query.first, query.second,
                   [&](const sqlite::RowView& r) { out.push_back(detail::planner_row_from(r)); });
        return out;
    });
}

}  // namespace torva::plant
