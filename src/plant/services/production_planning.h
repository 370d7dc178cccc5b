#pragma once
// The planning engine of the working program: material requirements of the open work
// orders (MRP-lite), reservations, release to production, locking, and backflush with FIFO
// costing.
//
// Every writing operation runs as one transaction that takes the write lock at its start
// (BEGIN IMMEDIATE) and reads the order, the stock and the layers inside it, so two program
// copies sharing the file can never over-reserve, consume one layer twice or close one order
// twice. A failed call leaves nothing behind.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_trace.h"
#include "plant/services/quantity.h"
#include "plant/store/database_fwd.h"

namespace torva::plant {

// One material's requirement over the selected work orders.
struct MRPRequirement {
    std::string material_id;
    std::string sifra;
    std::string material_name;
    double required_qty = 0.0;
    double on_hand = 0.0;
    // Reserved for orders outside the calculation: the material's reserved stock less the
    // active reservations of the orders being computed, whose own need is in required_qty.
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

// The statuses MRP-lite counts: "Planned" and "Released".
bool counts_in_mrp(std::string_view status);
// The statuses a backflush starts from: "Released", "In Progress", "Partially Completed".
bool backflush_allowed(std::string_view status);
// A closed order ("Completed" or "Cancelled") holds no reservation and takes none.
bool is_closed_status(std::string_view status);

// What one reservation call did.
struct ReservationOutcome {
    bool ok = false;             // false: no such order, a closed order, no version or lines, or a failure
    double required = 0.0;       // the order's whole need over its version's lines
    double reserved = 0.0;       // what this call reserved
    std::size_t reservations = 0;  // rows written
    // The call succeeded but found nothing available to reserve.
    bool nothing_reserved() const { return ok && reservations == 0; }
};

// What a lock did.
struct LockOutcome {
    bool found = false;         // false: no such order, nothing changed
    std::size_t cancelled = 0;  // active reservations given back
};

class ProductionPlanningEngine {
public:
    explicit ProductionPlanningEngine(Database& database) : db_(database) {}

    // Requirements of the work orders in status "Planned" or "Released": all of them when
    // `work_order_ids` is absent, those named when present (an empty list gives an empty
    // result without reading). Largest deficit first; ties keep first-need order.
    // Database failures pass to the caller.
    std::vector<MRPRequirement> calculate_mrp_lite(
        const std::optional<std::vector<std::string>>& work_order_ids = std::nullopt);

    // Reserves what is available of each line of the order's BOM version. A closed order is
    // refused. Never throws; failures are logged and answer ok = false.
    ReservationOutcome reserve(const std::string& wo_id);
    // reserve(wo_id).ok
    bool create_reservations(const std::string& wo_id);
    // Gives back every "Active" reservation of the order and sets its reserved share to 0.
    // True also when there was nothing to cancel; false on a failure (logged).
    bool cancel_reservations(const std::string& wo_id);
    // The order's reservations in status "Active". Database failures pass on.
    long long active_reservation_count(const std::string& wo_id) const;
    // Moves a "Planned" order to "In Progress" with today's start date. False when no order
    // changed (unknown id, or not "Planned" any more) or on a failure (logged).
    bool release_work_order(const std::string& wo_id);

    // Locks the order: its active reservations are given back and the flag set, in one
    // transaction. Failures pass on (nothing changed).
    LockOutcome lock_work_order(const std::string& wo_id);
    // Clears the flag; false when there is no such order. Failures pass on.
    bool unlock_work_order(const std::string& wo_id);
    // The stored lock flag; an unknown order counts as unlocked. Failures pass on.
    bool is_locked(const std::string& wo_id) const;

    // Consumes the order's materials for `qty_finished` units from the FIFO layers, receives
    // the product and records its cost. True on success; every failure throws
    // ValidationError carrying the user-facing text, and nothing is stored.
    bool backflush_wo(const std::string& wo_id, long long qty_finished, double overhead_pct = 0.0);

private:
    Database& db_;
};

}  // namespace torva::plant
