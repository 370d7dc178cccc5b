#pragma once
// The planner analytics' selection as one statement put together from fixed fragments: each
// filter adds its own condition with a placeholder, its value goes into the parameters.
#include <string>
#include <utility>

#include "plant/services/planner_analytics_service.h"
#include "plant/store/database.h"

namespace torva::plant::detail {

// The statement and its parameters for `filter` (the due range as first day and the day after
// the last).
std::pair<std::string, Params> planner_report_query(const PlannerFilter& filter);

// One typed row of the statement's result, read in place.
PlannerReportRow planner_row_from(const sqlite::RowView& r);

}  // namespace torva::plant::detail
