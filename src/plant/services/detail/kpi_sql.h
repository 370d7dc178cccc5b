#pragma once
// The three aggregate statements of the indicators, with their parameters, for the service and
// for measuring them on their own.
#include <string>

#include "plant/services/detail/pricing_sql.h"
#include "plant/services/kpi_service.h"
#include "plant/store/constants.h"
#include "plant/store/database.h"

namespace torva::plant::detail {

// Over every work order: total, completed, open, planned quantity, realised quantity, on time.
// ?1 the completed status, ?2 to ?5 the open ones. An empty date counts as absent.
inline constexpr const char* KPI_ORDERS_SQL =
    "SELECT COUNT(*), "
    "COALESCE(SUM(status = ?1), 0), "
    "COALESCE(SUM(status IN (?2, ?3, ?4, ?5)), 0), "
    "COALESCE(SUM(quantity), 0), "
    "COALESCE(SUM(qty_finished), 0), "
    "COALESCE(SUM(status = ?1 AND COALESCE(actual_end_date, '') <> '' AND COALESCE(due_date, '') <> '' "
    "AND actual_end_date <= due_date), 0) "
    "FROM work_orders";

inline Params kpi_orders_params() {
    return {WO_STATUS_COMPLETED, WO_STATUS_PLANNED, WO_STATUS_RELEASED, WO_STATUS_IN_PROGRESS,
            WO_STATUS_PARTIALLY_COMPLETED};
}

// Over every receipt: produced quantity, material, overhead, labour, total cost.
inline constexpr const char* KPI_RECEIPTS_SQL =
    "SELECT COALESCE(SUM(qty_produced), 0), COALESCE(SUM(material_cost), 0.0), COALESCE(SUM(overhead_cost), 0.0), "
    "COALESCE(SUM(labor_cost), 0.0), "
    "COALESCE(SUM(COALESCE(material_cost, 0.0) + COALESCE(overhead_cost, 0.0) + COALESCE(labor_cost, 0.0)), 0.0) "
    "FROM finished_goods";

// Per finished good with receipts (joined by code) its quantity, total cost and selling price;
// summed over the items that have a price: revenue, gross margin. Grouped by the receipts' code
// (one item each, codes being unique), so the statement walks the receipts and looks their
// items up, and never every item of a large price list.
inline std::string kpi_margin_sql() {
    return std::string(
               "SELECT COALESCE(SUM(qty * price), 0.0), COALESCE(SUM(qty * price - cost), 0.0) FROM ("
               "SELECT SUM(fg.qty_produced) AS qty, "
               "SUM(COALESCE(fg.material_cost, 0.0) + COALESCE(fg.overhead_cost, 0.0) + "
               "COALESCE(fg.labor_cost, 0.0)) AS cost, "
               "(SELECT p.unit_price FROM price_list p WHERE p.material_id = m.id AND p.is_active = 1 ") +
           PRICE_ROW_ORDER +
           " LIMIT 1) AS price "
           "FROM finished_goods fg JOIN materials m ON m.code = fg.product_code GROUP BY fg.product_code"
           ") WHERE price IS NOT NULL";
}

// The three statements on the caller's connection.
KpiFigures read_kpi_figures(Connection& c);

}  // namespace torva::plant::detail
