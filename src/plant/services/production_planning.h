#pragma once
// The planning engine of the working program: material requirements of the open work
// orders (MRP-lite), reservations, release to production and backflush with FIFO costing.
//
// Every writing operation runs as one transaction that takes the write lock at its start
// (BEGIN IMMEDIATE) and reads the order, the stock and the layers inside it, so two program
// copies sharing the file can never over-reserve, consume one layer twice or close one order
// twice. A failed call leaves nothing behind.
#include <optional>
#include <string>
#include <vector>

#include "plant/services/quantity.h"
#include "plant/store/database.h"
#include "common/error_trace.h"

namespace torva::plant {

// One material's requirement over the selected work orders.
struct MRPRequirement {
    std::string material_id;
    std::string sifra;
    std::string material_name;
    double required_qty = 0.0;
    double on_hand = 0.0;
    double reserved = 0.0;
    double available = 0.0;  // on_hand - reserved; may be negative
    double deficit = 0.0;    // max(0, required_qty - available)
    std::optional<std::string> suggested_order_date;  // YYYY-MM-DD, only with a deficit
    int lead_time_days = 0;
};

// The one failure of backflush_wo: its text is the complete message for the user.
class ValidationError : public TracedError {
public:
    using TracedError::TracedError;
};

// Inside the caller's transaction: gives back every "Active" reservation of the order (its
// quantity leaves the material's reserved stock) and marks the row `new_status`. Returns the
// number of rows closed.
std::size_t close_active_reservations(Connection& c, const std::string& wo_id, const char* new_status,
                                      const std::string& now);

class ProductionPlanningEngine {
public:
    explicit ProductionPlanningEngine(Database& database) : db(database) {}

    // Requirements of the work orders in status "Planned" or "Released": all of them when
    // `work_order_ids` is absent, those named when present (an empty list gives an empty
    // result without reading). Largest deficit first; ties keep first-need order.
    // Database failures pass to the caller.
    std::vector<MRPRequirement> calculate_mrp_lite(
        const std::optional<std::vector<std::string>>& work_order_ids = std::nullopt);

    // Reserves what is available of each line of the order's BOM version. False when the
    // order, its version or its lines are missing, or on any failure (logged); never throws.
    bool create_reservations(const std::string& wo_id);
    // Gives back every "Active" reservation of the order and, when there was one, sets its
    // reserved share to 0. True also when there was nothing to cancel; false on a failure
    // (logged).
    bool cancel_reservations(const std::string& wo_id);
    // The same inside the caller's open transaction on `c`, so that the caller can join the
    // cancellation with writes of its own; errors pass to the caller, who rolls back. Returns
    // the number of reservations cancelled. Take the write lock first (BEGIN IMMEDIATE), and
    // after the commit log the result with log_cancelled.
    std::size_t cancel_reservations_on(Connection& c, const std::string& wo_id);
    static void log_cancelled(const std::string& wo_id, std::size_t count);
    // Moves a "Planned" order to "In Progress" with today's start date. False when no order
    // changed (unknown id, or not "Planned" any more) or on a failure (logged).
    bool release_work_order(const std::string& wo_id);
    // Consumes the order's materials for `qty_finished` units from the FIFO layers, receives
    // the product and records its cost. True on success; every failure throws
    // ValidationError carrying the user-facing text, and nothing is stored.
    bool backflush_wo(const std::string& wo_id, long long qty_finished, double overhead_pct = 0.0);

    Database& db;
};

}  // namespace torva::plant
