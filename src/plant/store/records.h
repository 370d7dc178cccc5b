#pragma once
// Typed records of the main rows of the working program's tables (column order, without
// row_version and the time stamps). Absent fields are empty optionals.
#include <optional>
#include <string>

#include "plant/store/database.h"

namespace torva::plant {

struct Material {
    std::string id;
    std::string code;
    std::string name;
    std::optional<std::string> description;
    std::string unit = "pcs";
    double unit_cost = 0.0;
    long long lead_time_days = 0;
    std::optional<std::string> supplier;
    std::string type = "Material";

    // Takes the keys that are fields and ignores all others, so a whole row map converts.
    static Material from_dict(const RowMap& m);
};

struct BOMVersion {
    std::string id;
    std::string product_code;
    std::string version;
    std::optional<std::string> description;
    std::optional<std::string> valid_from;
    std::optional<std::string> valid_to;
    bool is_active = true;
};

struct BOMItem {
    std::string id;
    std::string product_code;
    std::string material_id;
    double quantity_required = 0.0;
    std::string unit = "pcs";
    std::optional<std::string> version_id;
    std::optional<std::string> valid_from;
    std::optional<std::string> valid_to;
};

struct Inventory {
    std::string id;
    std::string material_id;
    std::optional<std::string> sifra;
    double current_stock = 0.0;
    double reserved_stock = 0.0;
    double min_stock = 0.0;
    double max_stock = 0.0;

    // On hand less reserved: the one availability rule of stock tabs and the planning engine.
    double available_stock() const { return current_stock - reserved_stock; }
};

struct PriceListEntry {
    std::string id;
    std::string material_id;
    std::optional<std::string> sifra;
    double unit_price = 0.0;
    std::string uom = "pcs";
    std::string valid_from;
    std::optional<std::string> valid_to;
    bool is_active = true;
};

struct WorkCenter {
    std::string id;
    std::string code;
    std::string name;
    double daily_capacity_h = 8.0;
    std::optional<std::string> description;
};

struct WorkOrder {
    std::string id;
    std::string order_number;
    std::string product_code;
    long long quantity = 0;
    std::optional<std::string> due_date;
    std::string priority = "Medium";
    std::string status = "Planned";
    std::optional<std::string> bom_version_id;
    std::optional<std::string> work_center_id;
    long long qty_finished = 0;
    double qty_reserved_pct = 0.0;
    double qty_consumed_pct = 0.0;
    std::optional<std::string> actual_start_date;
    std::optional<std::string> actual_end_date;
};

struct InventoryMove {
    std::string id;
    std::string material_id;
    double qty = 0.0;
    std::string move_type;
    std::optional<std::string> sifra;
    std::optional<double> unit_price;
    std::string timestamp;
    std::optional<std::string> wo_id;
    std::optional<std::string> reference;
};

struct WOReservation {
    std::string id;
    std::string wo_id;
    std::string material_id;
    double qty_reserved = 0.0;
    std::string status = "Active";
};

}  // namespace torva::plant
