#pragma once
// Reservation steps that services run inside their own write transactions (an order's delete,
// its edit to a closed status, the work-order import). Take the write lock first (BEGIN
// IMMEDIATE); errors pass to the caller, who rolls back.
#include <cstddef>
#include <string>

#include "plant/store/database.h"

namespace torva::plant::detail {

// Gives back every "Active" reservation of the order (its quantity leaves the material's
// reserved stock) and marks the row `new_status`. Returns the number of rows closed.
std::size_t close_active_reservations(Connection& c, const std::string& wo_id, const char* new_status,
                                      const std::string& now);

// Cancels the order's active reservations (status "Cancelled") and sets its reserved share
// to 0. Returns the number of reservations cancelled; log it after the commit with
// log_cancelled.
std::size_t cancel_order_reservations(Connection& c, const std::string& wo_id, const std::string& now);

// "No active reservations to cancel for WO {id}" or "Successfully cancelled {n} reservations
// for WO {id}", on the planning engine's logger.
void log_cancelled(const std::string& wo_id, std::size_t count);

}  // namespace torva::plant::detail
