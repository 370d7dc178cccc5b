#pragma once
// The second shell's MRP engine: explodes a production plan one level through the BOM lines,
// sets each material's gross requirement against its stock and minimum level, and proposes a
// planned order per material dated from today (order today, need after the lead time). It
// also turns the result into draft purchase orders and a summary. It reads the second
// database through the data service and writes nothing.
//
// Every calculation builds an engine of its own; there is no process-wide instance.
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "suite/store/field_types.h"
#include "suite/store/time_text.h"

namespace torva::suite {

class DataService;

// One planned production.
struct ProductionPlan {
    std::string product_code;  // matched against bom_items.product_code
    long long quantity = 0;
    Date due_date{};                // not used by the engine
    std::string priority = "Medium";  // not used by the engine
};

namespace mrp {

// One material's requirement over a production plan.
struct MRPRequirement {
    std::string material_id;
    std::string material_code;
    std::string material_name;
    double gross_requirement = 0.0;      // sum of plan quantity x BOM quantity
    double scheduled_receipts = 0.0;     // always 0.0
    double projected_on_hand = 0.0;      // current - reserved stock
    double net_requirement = 0.0;        // see MRPEngine::net_requirement
    double planned_order_receipt = 0.0;  // the net requirement when positive
    double planned_order_release = 0.0;  // the receipt when positive
    long long lead_time_days = 0;
    double unit_cost = 0.0;
    double total_cost = 0.0;             // receipt x unit cost
    std::optional<Date> order_date;      // today, when an order is released
    std::optional<Date> need_date;       // today + lead time, likewise
};

}  // namespace mrp

// A BOM line as the engine reads it, with its material's code and name.
struct MrpBomLine {
    std::string product_code;
    std::string material_id;
    std::string material_code;
    std::string material_name;
    double quantity_required = 0.0;
};

class MRPEngine {
public:
    using MaterialRows = std::unordered_map<std::string, FieldMap>;          // id -> materials row
    using BomData = std::unordered_map<std::string, std::vector<MrpBomLine>>;  // product -> its lines
    using InventoryRows = std::unordered_map<std::string, FieldMap>;         // material id -> stock row
    // Material id -> gross requirement, materials in the order of their first addition.
    using GrossRequirements = std::vector<std::pair<std::string, double>>;

    MRPEngine();

    // Requirements of the plan's materials: those with a net requirement first, then shorter
    // lead time first, then material code descending. The horizon changes nothing. Failures
    // of the three reads are logged and leave fewer rows; any other failure passes on.
    std::vector<mrp::MRPRequirement> calculate_mrp(const std::vector<ProductionPlan>& production_plan,
                                                   int planning_horizon_days = 30);
    // One draft per requirement with a release above 0: keys id ("PO-{code}-{local
    // %Y%m%d%H%M%S}"), material_id, material_code, material_name, quantity, unit_cost,
    // total_cost, order_date, need_date, lead_time_days, status ("Draft").
    FieldMaps generate_purchase_orders(const std::vector<mrp::MRPRequirement>& mrp_requirements);
    // total_materials, materials_needing_orders, total_cost, critical_items (lead time above
    // 14 days), calculation_date (local ISO time).
    FieldMap get_mrp_summary(const std::vector<mrp::MRPRequirement>& mrp_requirements) const;

    // The reads, each logging its own failure and keeping what it collected.
    MaterialRows _get_materials();
    BomData _get_bom_data();
    InventoryRows _get_inventory_data();
    GrossRequirements _calculate_gross_requirements(const std::vector<ProductionPlan>& production_plan,
                                                    const BomData& bom_data, int planning_horizon_days) const;
    double _calculate_planned_order_quantity(double net_requirement, const FieldMap& material) const;

    // max(0, gross - projected) + max(0, minimum - max(projected, 0)): a negative projected on
    // hand (reserved above stock) is ordered by the first term only.
    static double net_requirement(double gross, double projected_on_hand, double minimum);

private:
    DataService& data_service_;
};

// Three planned productions: "PROD001" 100 due in 7 days ("High"), "PROD002" 50 in 14 days
// ("Medium"), "PROD003" 200 in 21 days ("Low").
std::vector<ProductionPlan> create_sample_production_plan();

}  // namespace torva::suite
