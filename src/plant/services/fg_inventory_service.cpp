/*
 * Builds the cost table of one finished good and hands its stock workbook exchange to
 * ExcelService. costing reads the item, its price of the day and the receipts of its completed
 * orders in one transaction. FGCosting::totals then sums those receipts, and FGCostTotals turns
 * the sums into an average cost and margin.
 */
#include "plant/services/fg_inventory_service.h"

#include "plant/services/detail/pricing_sql.h"
#include "plant/services/excel_service.h"
#include "plant/services/pricing.h"
#include "plant/store/constants.h"
#include "plant/store/database.h"

namespace torva::plant {

std::string FGReceiptCost::date() const {
    // The order's end date wins when set. substr keeps the first 10 characters, so "YYYY-MM-DD
    // hh:mm:ss" becomes "YYYY-MM-DD", and a shorter text comes back whole.
    const std::string& day = actual_end_date.empty() ? production_date : actual_end_date;
    return day.substr(0, 10);
}

std::optional<double> FGCostTotals::average_gm_pct(double selling_price) const {
    // The negated test also refuses a NaN price. Example: a total of 60 over qty 10 gives an
    // average cost of 6, and at price 10 that is (10 - 6) / 10 x 100 = 40.
    if (!(selling_price > 0.0) || qty <= 0) return std::nullopt;
    return (selling_price - average_unit_cost()) / selling_price * 100.0;
}

FGCostTotals FGCosting::totals() const {
    FGCostTotals sums;
    for (const FGReceiptCost& r : receipts) {
        sums.qty += r.qty_produced;
        sums.material += r.material_cost;
        sums.overhead += r.overhead_cost;
        sums.labor += r.labor_cost;
        // Total sums material, overhead and labour, while each row's GM uses its stored unit cost,
        // so the two sums need not agree.
        sums.total += r.total_cost();
        if (r.has_price()) sums.gm += r.gm();
    }
    return sums;
}

std::optional<FGCosting> FGInventoryService::costing(const std::string& item_id) const {
    const std::string today = price_day_today();
    return db_.transaction([&](Connection& c) -> std::optional<FGCosting> {
        auto item = c.query_one("SELECT code, name FROM materials WHERE id = ? AND type = ?", {item_id, MATERIAL_TYPE_FG});
        if (!item) return std::nullopt;
        FGCosting out;
        out.item_id = item_id;
        out.code = (*item)[0].as_text();
        out.name = (*item)[1].as_text();
        // One price for all of the product's rows.
        out.selling_price = detail::price_of_day(c, item_id, today).value_or(0.0);
        // Receipts match on the product code, not the item id, and only Completed orders count.
        // created_at and rowid break ties among equal end dates.
        const auto rows = c.query(
            "SELECT w.order_number, f.qty_produced, COALESCE(f.material_cost, 0.0), COALESCE(f.overhead_cost, 0.0), "
            "COALESCE(f.labor_cost, 0.0), COALESCE(f.unit_cost, 0.0), f.production_date, w.actual_end_date "
            "FROM finished_goods f JOIN work_orders w ON w.id = f.wo_id "
            "WHERE f.product_code = ? AND w.status = ? "
            "ORDER BY w.actual_end_date DESC, f.created_at DESC, f.rowid DESC",
            {out.code, WO_STATUS_COMPLETED});
        out.receipts.reserve(rows.size());
        for (const Row& r : rows) {
            FGReceiptCost cost;
            cost.order_number = r[0].as_text();
            cost.qty_produced = r[1].as_int();
            cost.material_cost = r[2].as_double();
            cost.overhead_cost = r[3].as_double();
            cost.labor_cost = r[4].as_double();
            cost.unit_cost = r[5].as_double();
            cost.production_date = r[6].as_text();
            cost.actual_end_date = r[7].as_text();
            cost.selling_price = out.selling_price;
            out.receipts.push_back(std::move(cost));
        }
        return out;
    });
}

bool FGInventoryService::export_fg_stock(const std::string& file_path) const {
    return ExcelService(db_).export_finished_goods_inventory(file_path);
}

ImportResult FGInventoryService::import_fg_stock(const std::string& file_path) const {
    ExcelService excel(db_);
    // last_import_counts is read from the same ExcelService right after the import, so the counts
    // are this run's.
    const bool imported = excel.import_finished_goods_inventory(file_path, db_);
    return import_result(imported, excel.last_import_counts());
}

}  // namespace torva::plant
