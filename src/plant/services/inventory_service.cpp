/*
 * Answers the reads of the material stock tab and the stock report, runs the work-order
 * availability check, and hands the material stock workbook to ExcelService. Each read is one SQL
 * statement with today's price of the day. The report filters codes in C++ through like_folded, so
 * case folding covers every script. The availability check walks the lines of the order's BOM
 * version and shares each material's free stock among its lines, first to last.
 */
#include "plant/services/inventory_service.h"

#include <QString>

#include <algorithm>
#include <unordered_map>

#include "plant/services/detail/pricing_sql.h"
#include "plant/services/excel_service.h"
#include "plant/services/pricing.h"
#include "plant/store/constants.h"
#include "plant/store/database.h"

namespace torva::plant {

namespace {

// Whether `text` matches the LIKE pattern `pattern` ("%": any run of characters, "_": any one
// character), every letter compared by its case fold, not only the ASCII ones.
bool like_folded(const QString& text, const QString& pattern) {
    // Both sides are case-folded and widened to UTF-32, so each element is one code point and "_"
    // matches one character, not one UTF-16 unit.
    const std::u32string s = text.toCaseFolded().toStdU32String();
    const std::u32string p = pattern.toCaseFolded().toStdU32String();
    std::size_t si = 0, pi = 0;
    // star holds the last "%" seen and resume the text position it was last tried from, so a
    // mismatch backtracks there by one more character instead of retrying every earlier "%".
    std::size_t star = std::u32string::npos, resume = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == U'_' || p[pi] == s[si])) {
            ++si;
            ++pi;
        } else if (pi < p.size() && p[pi] == U'%') {
            star = pi++;
            resume = si;
        } else if (star != std::u32string::npos) {
            // The last "%" swallows one more character and matching restarts just after it.
            // Example: "ab" against "%b" first tries the "%" as empty and fails on "a", then lets
            // it take "a" and matches "b".
            pi = star + 1;
            si = ++resume;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'%') ++pi;
    return pi == p.size();
}

}  // namespace

bool StockReportRow::is_material() const { return type == MATERIAL_TYPE_MATERIAL; }

std::vector<MaterialStockRow> InventoryService::material_stock() const {
    // Inputs, outputs and the price in the one statement, not per material.
    const std::string sql = detail::price_day_cte() +
                            ", move_totals AS ("
                            "SELECT material_id, "
                            "SUM(CASE WHEN move_type = ? THEN qty ELSE 0.0 END) AS inputs, "
                            "SUM(CASE WHEN move_type IN (?, ?) THEN qty ELSE 0.0 END) AS outputs "
                            "FROM inventory_moves WHERE move_type IN (?, ?, ?) GROUP BY material_id) "
                            "SELECT i.material_id, i.id, m.code, m.name, COALESCE(i.current_stock, 0.0), "
                            "COALESCE(i.reserved_stock, 0.0), COALESCE(i.min_stock, 0.0), COALESCE(i.max_stock, 0.0), "
                            "COALESCE(t.inputs, 0.0), COALESCE(t.outputs, 0.0), COALESCE(" +
                            detail::price_of_day_sql("m.id") +
                            ", 0.0) "
                            "FROM inventory i JOIN materials m ON m.id = i.material_id "
                            "LEFT JOIN move_totals t ON t.material_id = i.material_id "
                            "WHERE m.type = ? ORDER BY m.code";
    // Bound in placeholder order: the price CTE's day first, then IN for the inputs CASE, OUT and
    // CONS for the outputs CASE, the same three for the WHERE filter, and the material type last.
    const Params params{price_day_today(), MOVE_TYPE_IN, MOVE_TYPE_OUT, MOVE_TYPE_CONS,
                        MOVE_TYPE_IN, MOVE_TYPE_OUT, MOVE_TYPE_CONS, MATERIAL_TYPE_MATERIAL};
    // Each row stepped straight into its record.
    return db_.transaction([&](Connection& c) {
        std::vector<MaterialStockRow> out;
        c.each_row(sql, params, [&](const sqlite::RowView& r) {
            MaterialStockRow& s = out.emplace_back();
            s.material_id = r.text(0);
            s.stock_id = r.text(1);
            s.code = r.text(2);
            s.name = r.text(3);
            // The statement's COALESCEs make every amount a real, so a material without moves
            // reads 0 inputs and 0 outputs.
            s.current_stock = r.real(4);
            s.reserved_stock = r.real(5);
            s.min_stock = r.real(6);
            s.max_stock = r.real(7);
            s.inputs = r.real(8);
            s.outputs = r.real(9);
            s.price = r.real(10);
        });
        return out;
    });
}

std::vector<StockReportRow> InventoryService::stock_report(const std::string& search) const {
    const QString text = QString::fromStdString(search).trimmed();
    const std::string sql = detail::price_day_cte() +
                            " SELECT m.id, m.type, m.code, m.name, COALESCE(i.current_stock, 0.0), "
                            "COALESCE(i.reserved_stock, 0.0), COALESCE(" +
                            detail::price_of_day_sql("m.id") +
                            ", 0.0) FROM materials m LEFT JOIN inventory i ON i.material_id = m.id "
                            "ORDER BY m.type, m.code";
    // The search folds the case of every letter, as the price list's does; SQLite's UPPER and
    // LIKE know only the ASCII ones. "%" and "_" in the text stay wildcards.
    const QString pattern = "%" + text + "%";
    // Each row kept is stepped straight into its record.
    return db_.transaction([&](Connection& c) {
        std::vector<StockReportRow> out;
        c.each_row(sql, {price_day_today()}, [&](const sqlite::RowView& r) {
            const std::string_view code = r.text(2);
            // An empty search keeps every row. Otherwise the code must contain the text: search
            // "ab" keeps "XAB1", since both fold to the same case.
            if (!text.isEmpty() &&
                !like_folded(QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size())), pattern))
                return;
            StockReportRow& s = out.emplace_back();
            s.item_id = r.text(0);
            s.type = r.text(1);
            s.code = code;
            s.name = r.text(3);
            s.current_stock = r.real(4);
            s.reserved_stock = r.real(5);
            s.price = r.real(6);
        });
        return out;
    });
}

std::vector<OpenWorkOrder> InventoryService::open_work_orders() const {
    std::vector<OpenWorkOrder> out;
    for (const Row& r : db_.execute_query("SELECT id, order_number, product_code, quantity FROM work_orders "
                                          "WHERE status IN (?, ?) ORDER BY order_number",
                                          {WO_STATUS_PLANNED, WO_STATUS_RELEASED}))
        out.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_int()});
    return out;
}

AvailabilityCheck InventoryService::check_work_order(const std::string& wo_id) const {
    return db_.transaction([&](Connection& c) {
        AvailabilityCheck check;
        auto wo = c.query_one("SELECT product_code, quantity, bom_version_id FROM work_orders WHERE id = ?", {wo_id});
        if (!wo) return check;
        const std::string version_id = (*wo)[2].as_text();
        if (version_id.empty()) {
            check.status = AvailabilityCheck::Status::NoBomVersion;
            return check;
        }
        check.status = AvailabilityCheck::Status::Checked;
        const double wo_qty = (*wo)[1].as_double();
        // The subquery sums only this order's Active reservations of the line's material. The LEFT
        // JOIN keeps materials without a stock row, whose stock id then reads null. Lines come in
        // rowid order, which decides which line gets shared stock first.
        const auto lines = c.query(
            "SELECT b.material_id, m.code, m.name, b.quantity_required, i.id, COALESCE(i.current_stock, 0.0), "
            "COALESCE(i.reserved_stock, 0.0), "
            "COALESCE((SELECT SUM(r.qty_reserved) FROM wo_reservations r WHERE r.wo_id = ? "
            "AND r.material_id = b.material_id AND r.status = ?), 0.0) "
            "FROM bom_items b JOIN materials m ON m.id = b.material_id "
            "LEFT JOIN inventory i ON i.material_id = b.material_id "
            "WHERE b.product_code = ? AND b.version_id = ? ORDER BY b.rowid",
            {wo_id, RESERVATION_STATUS_ACTIVE, (*wo)[0], version_id});
        // What each material still has for the order's next line.
        std::unordered_map<std::string, double> left;
        for (const Row& r : lines) {
            AvailabilityLine line;
            line.material_id = r[0].as_text();
            line.code = r[1].as_text();
            line.name = r[2].as_text();
            // At the decimals stock holds, as the stock tab shows it.
            constexpr int d = MATERIAL_STOCK_DECIMALS;
            // The per-piece BOM quantity times the order quantity, rounded by stored_at to the
            // stock's decimals, so it compares with stock as shown.
            line.required = stored_at(r[3].as_double() * wo_qty, d);
            // Without a stock row, on_hand and available stay 0 and sufficient stays false, and
            // the material never enters left.
            if (!r[4].is_null()) {
                line.on_hand = r[5].as_double();
                // The order's own reservations are stock set aside for it.
                auto it = left.try_emplace(line.material_id,
                                           stored_at(r[5].as_double() - r[6].as_double() + r[7].as_double(), d))
                              .first;
                line.available = it->second;
                line.sufficient = line.available >= line.required;
                // Takes what the line needs, at most the remainder and never below 0. From 9, a
                // line of 6 leaves 3; a next line of 5 sees 3, is short, and leaves 0. A pool
                // already below 0 stays as it is.
                it->second = stored_at(it->second - std::max(0.0, std::min(line.required, it->second)), d);
            }
            check.lines.push_back(std::move(line));
        }
        return check;
    });
}

bool InventoryService::export_material_stock(const std::string& file_path) const {
    return ExcelService(db_).export_inventory(file_path);
}

ImportResult InventoryService::import_material_stock(const std::string& file_path) const {
    ExcelService excel(db_);
    const bool imported = excel.import_inventory(file_path, db_);
    return import_result(imported, excel.last_import_counts());
}

}  // namespace torva::plant
