#pragma once
// The cost table of the finished-goods stock tab and its workbook exchange: for one finished
// good, the receipts of its completed work orders with their costs and the gross margin against
// the price of the day (pricing.h).
//
// The stock table, receipts, issues and limits of finished goods go through StockService
// (StockKind::FinishedGood).
#include <optional>
#include <string>
#include <vector>

#include "plant/services/import_result.h"
#include "plant/store/database_fwd.h"

namespace torva::plant {

// One receipt (a finished_goods row) of a completed work order, with the product's selling
// price; absent amounts read as 0.
struct FGReceiptCost {
    std::string order_number;
    long long qty_produced = 0;
    double material_cost = 0.0;
    double overhead_cost = 0.0;
    double labor_cost = 0.0;
    double unit_cost = 0.0;  // as stored
    std::string production_date;
    std::string actual_end_date;  // the order's
    double selling_price = 0.0;   // 0 without a price of the day

    // Material + overhead + labour.
    double total_cost() const { return material_cost + overhead_cost + labor_cost; }
    // A selling price above 0; without one the margins are not shown.
    bool has_price() const { return selling_price > 0.0; }
    // (price - stored unit cost) x quantity.
    double gm() const { return (selling_price - unit_cost) * static_cast<double>(qty_produced); }
    // (price - stored unit cost) / price x 100; 0 without a price.
    double gm_pct() const { return has_price() ? (selling_price - unit_cost) / selling_price * 100.0 : 0.0; }
    // The order's end date, else the receipt's production date, cut to "YYYY-MM-DD".
    std::string date() const;
};

// The sums over the receipts of one product.
struct FGCostTotals {
    long long qty = 0;
    double material = 0.0;
    double overhead = 0.0;
    double labor = 0.0;
    double total = 0.0;
    double gm = 0.0;  // the rows' GM (with a price)

    // Total cost / quantity; 0 without a quantity.
    double average_unit_cost() const { return qty > 0 ? total / static_cast<double>(qty) : 0.0; }
    // (price - average unit cost) / price x 100; none without a price above 0 or without a
    // quantity (no receipts: there is no average cost to weigh against the price).
    std::optional<double> average_gm_pct(double selling_price) const;
};

// The cost table of one finished good.
struct FGCosting {
    std::string item_id;
    std::string code;
    std::string name;
    double selling_price = 0.0;          // 0 without a price of the day
    std::vector<FGReceiptCost> receipts;  // by the order's end date, newest first

    bool has_price() const { return selling_price > 0.0; }
    FGCostTotals totals() const;
};

class FGInventoryService {
public:
    explicit FGInventoryService(Database& db) : db_(db) {}

    // The receipts of the finished good's work orders in status "Completed" and its price of
    // the day (one look-up for all rows); none when there is no finished good with that id.
    std::optional<FGCosting> costing(const std::string& item_id) const;

    // The finished-goods stock sheet (every finished good with a stock row, whatever a view
    // shows). False when it could not be written or there is no row; logged.
    bool export_fg_stock(const std::string& file_path) const;
    // Replaces the stock moves (backflush receipts among them) and stock rows of finished goods
    // by the workbook's rows; imported when every row could be (a refused row replaces
    // nothing); logged.
    ImportResult import_fg_stock(const std::string& file_path) const;

private:
    Database& db_;
};

}  // namespace torva::plant
