#pragma once
// The second shell's planning engine: material requirements of given work orders (MRP-lite),
// reservations, their cancellation, backflush with FIFO costing, and the daily load of the
// work centers, over the second database.
//
// The three writing operations each run as one transaction that takes the write lock at its
// start (BEGIN IMMEDIATE) and read the order, the stock, the layers and the reservations
// inside it, so program copies sharing the file never consume one layer twice or finish one
// order twice; a failure leaves the database as it was and answers false. The two reading
// operations read statement by statement and let database errors pass.
//
// Stock rule kept by every write: a material's reserved_stock is the sum of its "Active"
// reservations (never below 0); consumption lowers current_stock by what it takes from the
// layers and reserved_stock by the reservations it closes.
//
// The writing operations also tell why they failed (WriteFailure), so a view can show a
// database locked by another program copy as a lock and not as a refusal.
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "suite/services/database_failure.h"
#include "suite/store/field_types.h"
#include "suite/store/models.h"
#include "suite/store/time_text.h"

namespace torva::suite {

class DataService;

namespace planning {

// One material's requirement over the given work orders.
struct MRPRequirement {
    std::string material_id;
    std::string sifra;          // the material's code; empty when no material has the id
    std::string material_name;  // empty likewise
    double required_qty = 0.0;
    double on_hand = 0.0;    // current_stock; 0.0 without a stock row or with an empty value
    // Reserved for orders outside the calculation: the material's reserved_stock less the
    // "Active" reservations of the given orders, whose own need is in required_qty (never
    // below 0); 0.0 without a stock row or with an empty value.
    double reserved = 0.0;
    double available = 0.0;  // on_hand - reserved; may be negative
    double deficit = 0.0;    // max(0, required_qty - available)
    // The earliest due date of the call minus the lead time, only with a deficit.
    std::optional<Date> suggested_order_date;
    long long lead_time_days = 0;
};

}  // namespace planning

// The planned load of one work center on one day.
struct CapacityLoad {
    std::string work_center_id;
    std::string work_center_code;
    std::string work_center_name;
    Date date{};
    double planned_hours = 0.0;
    double capacity_hours = 0.0;   // the center's daily_capacity_h (0.0 when empty)
    double utilization_pct = 0.0;  // planned / capacity x 100; 0.0 without capacity
};

// How reserve_materials guards the order it reserves for.
struct ReserveOptions {
    // Reserve only while the order is "Planned" and holds no "Active" reservation, both read
    // inside the reservation's transaction, so two presses (or two program copies) never
    // reserve one order twice. A refused order answers false with nothing written.
    bool only_planned_unreserved = false;
    // Reserve of each entry at most the material's free stock (current_stock less
    // reserved_stock, read inside the transaction after the entries before it); an entry with
    // nothing free, or without a stock row, writes nothing.
    bool up_to_free_stock = false;
};

// Why a writing operation did not do its work.
enum class WriteFailure {
    None,            // it did its work
    Refused,         // the order is unknown or not in a state for it; nothing written
    DatabaseLocked,  // another program copy held the write lock past the busy wait
    Failed,          // any other failure (logged); nothing written
};

// What an order needs of one material and what it holds reserved of it.
struct MaterialCover {
    std::string material_id;
    double required = 0.0;
    double reserved = 0.0;
};

// What of the material's need is not reserved: 0.0 when it is covered (up to a rounding
// tolerance).
double shortfall(const MaterialCover& material);
// How far the materials are reserved, in percent: the share of its need that the least-covered
// material holds (quantities of different materials are never added up). 100.0 only when every
// material is reserved in full; while one is short the figure stays below 100.0 also when
// rounded to one decimal (at most 99.9). 0.0 without any need.
double least_covered_pct(const std::vector<MaterialCover>& materials);
// Whether every material is reserved in full (false without any need).
bool fully_covered(const std::vector<MaterialCover>& materials);

// Why a guarded reservation was refused.
enum class ReservationRefusal {
    None,
    NotPlanned,       // the order is gone or no longer "Planned"
    AlreadyReserved,  // the order holds an "Active" reservation already
};

// What one reservation call did.
struct ReservationOutcome {
    WriteFailure failure = WriteFailure::None;
    ReservationRefusal refusal = ReservationRefusal::None;  // with WriteFailure::Refused
    // Per entry of a known material with a positive quantity, in the order given: the quantity
    // asked for and what was reserved of it.
    std::vector<MaterialCover> materials;
    std::size_t reservations = 0;  // reservation rows written
    bool ok() const { return failure == WriteFailure::None; }
    // least_covered_pct of the materials.
    double reserved_pct() const { return least_covered_pct(materials); }
};

// The statuses of orders that take no material and no capacity in the calculations.
inline constexpr WorkOrderStatus STATUSES_WITHOUT_MATERIAL[] = {WorkOrderStatus::COMPLETED,
                                                               WorkOrderStatus::CANCELLED};
// Whether an order takes material and capacity: its status is none of those above.
bool takes_material(WorkOrderStatus status);

// Hours a unit of any work order takes on its work center.
inline constexpr double HOURS_PER_UNIT = 8.0;

class ProductionPlanningEngine {
public:
    ProductionPlanningEngine();

    // Requirement per material of the given work orders' BOM lines, largest deficit first
    // (equal deficits keep the order in which the materials were first met). An order whose
    // bom_version_id names lines of its product uses only those; otherwise every line of the
    // product counts. A "Completed" or "Cancelled" order takes no material: it adds no need,
    // its due date plays no part and reservations it still holds count as other orders'.
    // as_of_date does not change the result.
    std::vector<planning::MRPRequirement> calculate_mrp_lite(const std::vector<WorkOrder>& work_orders,
                                                             std::optional<Date> as_of_date = std::nullopt) const;

    // Reserves, per entry of the object (material id -> quantity, in its order), the quantity
    // for the order: a "RESV" move, the material's reserved stock raised (when it has a stock
    // row) and an "Active" reservation. Entries of 0 or less and unknown materials are
    // skipped; available stock is not checked. False after any failure (logged) and when the
    // options refuse the order (logged as a warning).
    bool reserve_materials(const std::string& wo_id, const FieldMap& material_reservations,
                           ReserveOptions options = {});
    // The same, telling what was reserved against what was asked and why it failed.
    ReservationOutcome reserve(const std::string& wo_id, const FieldMap& material_reservations,
                               ReserveOptions options = {});

    // Sets the order's "Active" reservations to "Cancelled" and gives their quantities back.
    // False after any failure (logged).
    bool cancel_reservations(const std::string& wo_id);
    // The same, telling why it failed.
    WriteFailure cancel(const std::string& wo_id);

    // Consumes the BOM of `qty_finished` units from the FIFO layers (oldest first), closes the
    // order's reservations, receives the product when it is an "FG" material, writes the
    // finished-goods receipt with its unit costs and marks the order "Completed". False, with
    // nothing written, for an unknown order, a quantity below 1, an order already
    // "Completed" (warning logged), or any failure (logged with its trace).
    bool backflush_wo(const std::string& wo_id, long long qty_finished, double overhead_pct = 0.0);
    // The same, telling why it failed (Refused: an unknown or completed order, a quantity
    // below 1).
    WriteFailure finish(const std::string& wo_id, long long qty_finished, double overhead_pct = 0.0);

    // One row per work center (in the order read) and day from start_date to end_date, both
    // included: the hours of the given orders on that center whose span (start and end date
    // both given) covers the day, HOURS_PER_UNIT per unit on every day of the span. A
    // "Completed" or "Cancelled" order takes no capacity. Empty when start_date is after
    // end_date.
    std::vector<CapacityLoad> calculate_capacity_load(const std::vector<WorkOrder>& work_orders, Date start_date,
                                                      Date end_date) const;

private:
    DataService& data_service_;
};

// The process's one engine, built on first use.
ProductionPlanningEngine& get_production_planning_engine();
// Drops it so the next call builds it anew over the current data service (tests).
void reset_production_planning_engine();

}  // namespace torva::suite
