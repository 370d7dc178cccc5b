/*
 * Works out material requirements for a production plan. calculate_mrp reads the materials, the
 * BOM lines joined to their materials, and the inventory status through the data service, then
 * sums gross needs per material in the order each is first met. It nets each total against
 * projected stock and the minimum level, and dates a planned order from today. Each read logs its
 * own failure and returns what it collected, so a material missing from the materials read is
 * dropped and one missing from stock counts as having none. generate_purchase_orders and
 * get_mrp_summary only read the finished list.
 */
#include "suite/services/mrp_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "common/logger.h"
#include "common/numeric_locale.h"
#include "common/time_text.h"
#include "sqlite/connection.h"
#include "suite/store/data_service.h"

namespace torva::suite {

namespace {

Logger& logger() { return get_logger(); }

// A row's number under `key`: 0.0 when missing or empty; a text must read as a number.
double number_of(const FieldMap& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return 0.0;
    if (it->is_number()) return it->get<double>();
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (it->is_string()) {
        const std::string& s = it->get_ref<const std::string&>();
        if (s.empty()) return 0.0;
        char* end = nullptr;
        // The whole text must be read as a number: for "12abc", end stops at 'a' and the call
        // falls through to the throw, while "12" returns 12.0.
        double v = c_strtod(s.c_str(), &end);
        if (end && *end == '\0') return v;
    }
    throw std::invalid_argument(std::string("The value of ") + key + " is not a number: " + it->dump());
}

std::string text_of(const FieldMap& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return {};
    // A value that is not a string comes back as its dumped text, so a numeric id 7 is keyed as
    // "7".
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// A missing date becomes a default FieldMap, so the purchase order still carries the key.
FieldMap date_value(const std::optional<Date>& d) { return d ? FieldMap(format_date(*d)) : FieldMap(); }

}  // namespace

MRPEngine::MRPEngine() : data_service_(get_data_service()) {}

// ---------------------------------------------------------------- reads

MRPEngine::MaterialRows MRPEngine::_get_materials() {
    MaterialRows materials;
    try {
        for (FieldMap& row : data_service_.get_materials()) {
            std::string id = text_of(row, "id");
            // emplace keeps the first row for a repeated id and drops later ones.
            materials.emplace(std::move(id), std::move(row));
        }
    } catch (const std::exception& e) {
        logger().error(std::string("Error getting materials: ") + e.what());
    }
    return materials;
}

MRPEngine::BomData MRPEngine::_get_bom_data() {
    BomData bom;
    try {
        sqlite::Connection c = data_service_.get_connection();
        for (const sqlite::Row& r :
             c.query("SELECT b.product_code, b.material_id, b.quantity_required, m.code, m.name FROM bom_items b "
                     "JOIN materials m ON m.id = b.material_id ORDER BY b.product_code, b.material_id")) {
            // The SELECT yields quantity third, but MrpBomLine takes code and name before
            // quantity, hence the column order r[0], r[1], r[3], r[4], r[2].
            MrpBomLine line{r[0].as_text(), r[1].as_text(), r[3].as_text(), r[4].as_text(), r[2].as_double()};
            // The ORDER BY sorts each product's lines by material_id, which fixes the order in
            // which the gross requirements first meet each material.
            bom[line.product_code].push_back(std::move(line));
        }
    } catch (const std::exception& e) {
        logger().error(std::string("Error getting BOM data: ") + e.what());
    }
    return bom;
}

MRPEngine::InventoryRows MRPEngine::_get_inventory_data() {
    InventoryRows stock;
    try {
        for (FieldMap& row : data_service_.get_inventory_status()) {
            std::string id = text_of(row, "material_id");
            // As with materials, a repeated material_id keeps its first stock row.
            stock.emplace(std::move(id), std::move(row));
        }
    } catch (const std::exception& e) {
        logger().error(std::string("Error getting inventory data: ") + e.what());
    }
    return stock;
}

// ---------------------------------------------------------------- calculation

MRPEngine::GrossRequirements MRPEngine::_calculate_gross_requirements(
    const std::vector<ProductionPlan>& production_plan, const BomData& bom_data, int /*planning_horizon_days*/) const {
    GrossRequirements gross;
    std::unordered_map<std::string, std::size_t> index;
    for (const ProductionPlan& item : production_plan) {
        auto lines = bom_data.find(item.product_code);
        // A product with no BOM lines adds no requirement at all.
        if (lines == bom_data.end()) continue;
        const double qty = static_cast<double>(item.quantity);
        for (const MrpBomLine& line : lines->second) {
            // index maps a material id to its slot in gross. Example: PROD001 ×100 with M1 at 2.0,
            // then PROD002 ×50 with M1 at 1.5, gives M1 = 200 + 75 = 275, kept at the slot M1 took
            // first.
            auto [it, added] = index.emplace(line.material_id, gross.size());
            if (added) gross.emplace_back(line.material_id, 0.0);
            gross[it->second].second += qty * line.quantity_required;
        }
    }
    return gross;
}

double MRPEngine::_calculate_planned_order_quantity(double net_requirement, const FieldMap& /*material*/) const {
    return net_requirement > 0 ? net_requirement : 0.0;
}

double MRPEngine::net_requirement(double gross, double projected_on_hand, double minimum) {
    // Example: gross 100, on hand 30, minimum 50 gives max(0, 70) + max(0, 50 − 30) = 70 + 20 =
    // 90.
    return std::max(0.0, gross - projected_on_hand) + std::max(0.0, minimum - std::max(projected_on_hand, 0.0));
}

std::vector<mrp::MRPRequirement> MRPEngine::calculate_mrp(const std::vector<ProductionPlan>& production_plan,
                                                         int planning_horizon_days) {
    logger().info("Starting MRP calculation for " + std::to_string(production_plan.size()) + " production orders");
    const MaterialRows materials = _get_materials();
    const BomData bom = _get_bom_data();
    const InventoryRows stock = _get_inventory_data();
    const GrossRequirements gross = _calculate_gross_requirements(production_plan, bom, planning_horizon_days);

    const auto today = std::chrono::sys_days{local_today()};
    // An empty object, so number_of reads current, reserved and minimum stock as 0 for a material
    // without a stock row.
    const FieldMap no_stock = FieldMap::object();
    std::vector<mrp::MRPRequirement> result;
    result.reserve(gross.size());
    for (const auto& [material_id, gross_qty] : gross) {
        auto m = materials.find(material_id);
        // A material with a gross need but no materials row gets no requirement row.
        if (m == materials.end()) continue;
        const FieldMap& material = m->second;
        auto s = stock.find(material_id);
        const FieldMap& row = s == stock.end() ? no_stock : s->second;

        mrp::MRPRequirement req;
        req.material_id = material_id;
        req.material_code = text_of(material, "code");
        req.material_name = text_of(material, "name");
        req.gross_requirement = gross_qty;
        req.projected_on_hand = number_of(row, "current_stock") - number_of(row, "reserved_stock");
        req.net_requirement = net_requirement(gross_qty, req.projected_on_hand, number_of(row, "min_stock_level"));
        req.planned_order_receipt = _calculate_planned_order_quantity(req.net_requirement, material);
        // The receipt is never negative, so the release equals it.
        req.planned_order_release = req.planned_order_receipt > 0 ? req.planned_order_receipt : 0.0;
        // The lead time is truncated toward zero: 2.7 days becomes 2.
        req.lead_time_days = static_cast<long long>(number_of(material, "lead_time_days"));
        req.unit_cost = number_of(material, "unit_cost");
        req.total_cost = req.planned_order_receipt * req.unit_cost;
        if (req.planned_order_release > 0) {
            // Both dates are set only when an order is released; otherwise they stay empty.
            req.order_date = Date{today};
            req.need_date = Date{today + std::chrono::days{req.lead_time_days}};
        }
        result.push_back(std::move(req));
    }
    // stable_sort keeps the gross-requirement order among rows that tie on all three keys.
    std::stable_sort(result.begin(), result.end(), [](const mrp::MRPRequirement& a, const mrp::MRPRequirement& b) {
        const bool a_needs = a.net_requirement > 0, b_needs = b.net_requirement > 0;
        if (a_needs != b_needs) return a_needs;
        if (a.lead_time_days != b.lead_time_days) return a.lead_time_days < b.lead_time_days;
        return a.material_code > b.material_code;
    });
    logger().info("MRP calculation completed. " + std::to_string(result.size()) + " materials analyzed");
    return result;
}

// ---------------------------------------------------------------- purchase orders and summary

FieldMaps MRPEngine::generate_purchase_orders(const std::vector<mrp::MRPRequirement>& mrp_requirements) {
    FieldMaps orders;
    for (const mrp::MRPRequirement& req : mrp_requirements) {
        // Written as !(x > 0), so a NaN release is skipped as well.
        if (!(req.planned_order_release > 0)) continue;
        // The stamp is read from the local clock for each order, at one-second resolution.
        const std::string stamp = format_local_time("%Y%m%d%H%M%S", static_cast<long long>(std::time(nullptr)));
        FieldMap po = FieldMap::object();
        po["id"] = "PO-" + req.material_code + "-" + stamp;
        po["material_id"] = req.material_id;
        po["material_code"] = req.material_code;
        po["material_name"] = req.material_name;
        po["quantity"] = req.planned_order_release;
        po["unit_cost"] = req.unit_cost;
        po["total_cost"] = req.total_cost;
        po["order_date"] = date_value(req.order_date);
        po["need_date"] = date_value(req.need_date);
        po["lead_time_days"] = req.lead_time_days;
        po["status"] = "Draft";
        orders.push_back(std::move(po));
    }
    logger().info("Generated " + std::to_string(orders.size()) + " purchase orders");
    return orders;
}

FieldMap MRPEngine::get_mrp_summary(const std::vector<mrp::MRPRequirement>& mrp_requirements) const {
    long long needing = 0, critical = 0;
    double total_cost = 0.0;
    for (const mrp::MRPRequirement& req : mrp_requirements) {
        if (req.planned_order_release > 0) ++needing;
        // Critical counts every requirement with a lead time above 14 days, whether or not it
        // needs an order.
        if (req.lead_time_days > 14) ++critical;
        // A row without a planned receipt has total_cost 0, so only ordered materials add to the
        // sum.
        total_cost += req.total_cost;
    }
    FieldMap summary = FieldMap::object();
    summary["total_materials"] = static_cast<long long>(mrp_requirements.size());
    summary["materials_needing_orders"] = needing;
    summary["total_cost"] = total_cost;
    summary["critical_items"] = critical;
    summary["calculation_date"] = local_iso_now();
    return summary;
}

std::vector<ProductionPlan> create_sample_production_plan() {
    // The due dates are 7, 14 and 21 days after the local date at the time of the call.
    const auto today = std::chrono::sys_days{local_today()};
    return {
        {"PROD001", 100, Date{today + std::chrono::days{7}}, "High"},
        {"PROD002", 50, Date{today + std::chrono::days{14}}, "Medium"},
        {"PROD003", 200, Date{today + std::chrono::days{21}}, "Low"},
    };
}

}  // namespace torva::suite
