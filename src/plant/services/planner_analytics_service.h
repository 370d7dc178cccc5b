#pragma once
// The planner analytics of the reports tab: work orders chosen by plant, line, product and a
// range of due dates, with their progress and reservation, and the lists the filters choose
// from.
//
// Each filter is optional; the due-date range is not: an order is listed when its due_date
// lies from the first day through the last day (ISO dates compared as text), so an order
// without a due date is never listed and a range whose first day lies after its last is
// empty. Every filter value is a bound parameter.
#include <optional>
#include <string>
#include <vector>

#include "plant/store/database_fwd.h"

namespace torva::plant {

// One entry of a filter list: the text shown and the id (or product code) it stands for.
struct FilterOption {
    std::string id;
    std::string text;
    bool operator==(const FilterOption&) const = default;
};

struct PlannerFilter {
    std::optional<std::string> plant_id;
    std::optional<std::string> line_id;
    std::optional<std::string> product_code;
    std::string due_from;  // "YYYY-MM-DD", inclusive
    std::string due_to;    // "YYYY-MM-DD", inclusive
};

// One selected work order (absent texts read as "", absent numbers as 0).
struct PlannerReportRow {
    std::string order_number;
    std::string product_code;
    std::string product_name;
    long long quantity = 0;
    long long qty_finished = 0;
    std::string due_date;
    std::string actual_end_date;
    std::string status;
    double qty_reserved_pct = 0.0;
    std::string plant_name;
    std::string line_name;

    // The item's name, or the code when the item has none.
    const std::string& product_text() const { return product_name.empty() ? product_code : product_name; }
    // max(0, quantity - finished).
    long long remaining() const;
    // finished x 100 / quantity, 0 for a quantity that is not positive.
    double completion_pct() const;
};

// The day after an ISO date ("2025-02-28" -> "2025-03-01"); std::invalid_argument for text
// that is no valid date.
std::string day_after_iso(const std::string& date);

class PlannerAnalyticsService {
public:
    explicit PlannerAnalyticsService(Database& db) : db_(db) {}

    // Every plant by name (id, name).
    std::vector<FilterOption> plants() const;
    // The lines of one plant by name (id, line name); without a plant every line, by plant
    // name and then line name, as "plant - line" (the line's name alone without a plant name).
    std::vector<FilterOption> lines(const std::optional<std::string>& plant_id) const;
    // Each product code of the work orders (code, the item's name or else the code), by text.
    std::vector<FilterOption> products() const;

    // The orders of the filter: by plant name, line name and product name, each with empty
    // names last, then by due date.
    std::vector<PlannerReportRow> report(const PlannerFilter& filter) const;

private:
    Database& db_;
};

}  // namespace torva::plant
