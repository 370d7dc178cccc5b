#pragma once
// The production planner view's own reads and writes over the second database: the plan
// board, the lists of its choosers, the orders handed to the planning engine, the reservation
// quantities of an order, and its two writes (the reserved percentage and the release). Every
// value is a bound parameter; each operation runs on a connection of its own.
#include <optional>
#include <string>
#include <vector>

#include "suite/services/production_planning.h"
#include "suite/store/field_types.h"
#include "suite/store/models.h"
#include "suite/store/time_text.h"

namespace torva::suite {

class DataService;

// One entry of the view's choosers: the record's id and the text shown for it.
struct PlannerListEntry {
    std::string id;
    std::string text;
};

// One work order as the plan board shows it.
struct PlanBoardOrder {
    std::string id;
    std::string order_number;
    std::string product_code;
    std::string quantity;  // the stored value as text
    std::string due_date;  // empty when none
    std::string priority;
    std::string status;
    double qty_reserved_pct = 0.0;  // 0.0 when empty
    double qty_consumed_pct = 0.0;
};

// A material as the planner's messages name it.
struct MaterialName {
    std::string code;
    std::string unit;  // "pcs" when empty
};

class ProductionPlannerService {
public:
    // Over the process's data service.
    ProductionPlannerService();
    explicit ProductionPlannerService(DataService& data);

    // Every work order, by due_date, then priority, both as stored text (orders without a due
    // date first).
    std::vector<PlanBoardOrder> plan_board_orders() const;
    // Every work order that takes material (takes_material: neither "Completed" nor
    // "Cancelled") as its order_number, by order_number.
    std::vector<PlannerListEntry> order_numbers() const;
    // Every work center as "{code} - {name}", by code.
    std::vector<PlannerListEntry> work_center_entries() const;
    // Every work order that takes material as "{order_number} - {product_code} ({quantity}
    // pcs)", by order_number.
    std::vector<PlannerListEntry> simulation_orders() const;

    // The id of the work order with that number, none when there is none.
    std::optional<std::string> find_order_id(const std::string& order_number) const;
    // The work order's row, none when it is gone.
    std::optional<FieldMap> get_order(const std::string& id) const;
    // The work order's stored status, none when it is gone.
    std::optional<std::string> order_status(const std::string& id) const;
    // Every work order that takes material, read straight from the rows (as from_dict reads
    // them, with its failures).
    std::vector<WorkOrder> open_orders() const;
    // The orders that take material whose start_date is empty or not after `to` and whose
    // end_date is empty or not before `from` (as "YYYY-MM-DD" text), read likewise.
    std::vector<WorkOrder> capacity_orders(const Date& from, const Date& to) const;

    // Material id -> quantity to reserve for the order: the BOM lines the engine's MRP-lite
    // and backflush take (those of the order's version when it names lines of its product,
    // else every line of the product), a material's lines summed, times the order's quantity;
    // materials in the order first read. A material whose need is not above 0 is left out:
    // an order whose BOM needs nothing has nothing to reserve and counts as not reserved.
    FieldMap reservation_quantities(const WorkOrder& order) const;
    // Per material of reservation_quantities (in its order): the order's need and what its
    // "Active" reservations of that material hold.
    std::vector<MaterialCover> reservation_cover(const WorkOrder& order) const;
    // The material's code and unit; none when no material has the id.
    std::optional<MaterialName> material_name(const std::string& material_id) const;
    // How many "Active" reservations the order holds.
    long long active_reservations(const std::string& id) const;

    // Sets the order's qty_reserved_pct (what was reserved against what the order needs).
    void mark_reserved(const std::string& id, double reserved_pct) const;
    // Sets "Released" on those of the orders that are still "Planned" (the condition is part
    // of the update), in one transaction; the ids changed, in the order given.
    std::vector<std::string> release_planned(const std::vector<std::string>& ids) const;

private:
    DataService& data_;
};

}  // namespace torva::suite
