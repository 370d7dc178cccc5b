#pragma once
// The reads of the material stock tab and the stock report, the work-order availability check,
// and the material stock workbook. Prices are the price of the day (pricing.h) for today.
#include <string>
#include <vector>

#include "plant/services/quantity.h"
#include "plant/services/import_result.h"
#include "plant/store/database_fwd.h"

namespace torva::plant {

// One raw material with a stock row, with the totals of its moves: inputs are the "IN" moves,
// outputs the "OUT" and "CONS" moves; reservations ("RESV"), product receipts ("PROD") and any
// other move count in neither.
struct MaterialStockRow {
    std::string material_id;
    std::string stock_id;
    std::string code;
    std::string name;
    double current_stock = 0.0;
    double reserved_stock = 0.0;
    double min_stock = 0.0;
    double max_stock = 0.0;
    double inputs = 0.0;
    double outputs = 0.0;
    double price = 0.0;  // 0.0 without a price of the day

    double available() const { return current_stock - reserved_stock; }
    // The stock before the moves counted: on hand less inputs plus outputs.
    double opening() const { return current_stock - inputs + outputs; }
    double value() const { return current_stock * price; }
};

// One item of any type in the stock report (0 on hand and reserved without a stock row).
struct StockReportRow {
    std::string item_id;
    std::string type;
    std::string code;
    std::string name;
    double current_stock = 0.0;
    double reserved_stock = 0.0;
    double price = 0.0;

    bool is_material() const;
    double available() const { return current_stock - reserved_stock; }
    double value() const { return current_stock * price; }
};

// A work order the availability check offers ("Planned" or "Released").
struct OpenWorkOrder {
    std::string id;
    std::string order_number;
    std::string product_code;
    long long quantity = 0;
};

// One BOM line of the checked order.
struct AvailabilityLine {
    std::string material_id;
    std::string code;
    std::string name;
    double required = 0.0;
    double on_hand = 0.0;
    // What the material has for this line: on hand less what other orders reserve (the order's
    // own reservations are its own), less what earlier lines of the order take of it.
    double available = 0.0;
    bool sufficient = false;
};

struct AvailabilityCheck {
    enum class Status {
        NoOrder,      // no work order with that id
        NoBomVersion, // the order has no BOM version
        Checked,
    };
    Status status = Status::NoOrder;
    std::vector<AvailabilityLine> lines;  // in the order of the version's lines
};

class InventoryService {
public:
    explicit InventoryService(Database& db) : db_(db) {}

    // Every raw material with a stock row, ordered by code; one statement.
    std::vector<MaterialStockRow> material_stock() const;
    // Every item whose code contains `search` (trimmed; letters of any script match whatever
    // their case; "%" and "_" act as wildcards; empty: every item), ordered by type, then code;
    // one statement.
    std::vector<StockReportRow> stock_report(const std::string& search = {}) const;

    // The orders in status "Planned" or "Released", ordered by order number.
    std::vector<OpenWorkOrder> open_work_orders() const;
    // Whether the stock covers the lines of the order's own BOM version for its quantity. Lines
    // of one material share what it has, first line first; a material without a stock row has
    // nothing (even a line that needs nothing is short then).
    AvailabilityCheck check_work_order(const std::string& wo_id) const;

    // The material stock sheet (every raw material's stock row, whatever a view shows). False
    // when it could not be written or there is no row (no file then); logged.
    bool export_material_stock(const std::string& file_path) const;
    // Replaces the FIFO layers, moves and stock rows of raw materials by the workbook's rows.
    // Imported when every row could be (a refused row replaces nothing); logged.
    ImportResult import_material_stock(const std::string& file_path) const;

private:
    Database& db_;
};

}  // namespace torva::plant
