#pragma once
// Floors of the working program's tabs: the rows each tab shows, read by plain statements on
// SQLite's C API (plain_sqlite.h) into plain structs, one statement and one pass per table,
// with nothing of the program's own code. Written from the schema, not from the program's
// statements, and checked against the program's rows where the benchmarks use them.
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "plain_sqlite.h"

namespace torva::bench::plain {

// The local date as "YYYY-MM-DD" (the day whose prices the tabs show).
inline std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// The price of the day of the item whose id is `item`, an SQL expression; ?1 is the day. The
// active row valid that day with the latest start, then the newest, then the last inserted.
#define TORVA_PLAIN_PRICE_OF_DAY(item)                                                              \
    "(SELECT p.unit_price FROM price_list p WHERE p.material_id = " item " AND p.is_active = 1 "  \
    "AND p.valid_from <= ?1 AND (p.valid_to IS NULL OR p.valid_to = '' OR p.valid_to >= ?1) "    \
    "ORDER BY p.valid_from DESC, p.created_at DESC, p.rowid DESC LIMIT 1)"

// ---------------------------------------------------------------- the price list

struct Price {
    std::string id, code, name;
    double unit_price = 0;
    std::string uom;
    std::optional<std::string> valid_from, valid_to;
    bool is_active = true;
};

inline std::vector<Price> prices(PlainDb& db) {
    std::vector<Price> out;
    db.each("SELECT p.id, m.code, m.name, p.unit_price, p.uom, p.valid_from, p.valid_to, p.is_active "
            "FROM price_list p JOIN materials m ON m.id = p.material_id ORDER BY m.code, p.valid_from DESC",
            [&](sqlite3_stmt* s) {
                out.push_back({PlainDb::text(s, 0), PlainDb::text(s, 1), PlainDb::text(s, 2), PlainDb::real(s, 3),
                               PlainDb::text(s, 4), PlainDb::opt_text(s, 5), PlainDb::opt_text(s, 6),
                               PlainDb::integer(s, 7) != 0});
            });
    return out;
}

// ---------------------------------------------------------------- material stock

struct MaterialStock {
    std::string material_id, stock_id, code, name;
    double current = 0, reserved = 0, min = 0, max = 0, inputs = 0, outputs = 0, price = 0;
};

// Every raw material with a stock row, its moves summed ("IN" in, "OUT" and "CONS" out) and
// its price of the day, by code.
inline std::vector<MaterialStock> material_stock(PlainDb& db, const std::string& day) {
    std::vector<MaterialStock> out;
    db.each("SELECT i.material_id, i.id, m.code, m.name, COALESCE(i.current_stock, 0.0), "
            "COALESCE(i.reserved_stock, 0.0), COALESCE(i.min_stock, 0.0), COALESCE(i.max_stock, 0.0), "
            "COALESCE(t.inputs, 0.0), COALESCE(t.outputs, 0.0), COALESCE(" TORVA_PLAIN_PRICE_OF_DAY("m.id") ", 0.0) "
            "FROM inventory i JOIN materials m ON m.id = i.material_id "
            "LEFT JOIN (SELECT material_id, SUM(CASE WHEN move_type = 'IN' THEN qty ELSE 0.0 END) AS inputs, "
            "SUM(CASE WHEN move_type IN ('OUT', 'CONS') THEN qty ELSE 0.0 END) AS outputs FROM inventory_moves "
            "WHERE move_type IN ('IN', 'OUT', 'CONS') GROUP BY material_id) t ON t.material_id = i.material_id "
            "WHERE m.type = 'Material' ORDER BY m.code",
            [&](sqlite3_stmt* s) {
                out.push_back({PlainDb::text(s, 0), PlainDb::text(s, 1), PlainDb::text(s, 2), PlainDb::text(s, 3),
                               PlainDb::real(s, 4), PlainDb::real(s, 5), PlainDb::real(s, 6), PlainDb::real(s, 7),
                               PlainDb::real(s, 8), PlainDb::real(s, 9), PlainDb::real(s, 10)});
            },
            day);
    return out;
}

// ---------------------------------------------------------------- the stock report

struct StockReport {
    std::string id, type, code, name;
    double current = 0, reserved = 0, price = 0;
};

// Every item with its stock and price of the day, by type and code; with `search` only those
// whose code holds it (letters of either case: the searches here are ASCII).
inline std::vector<StockReport> stock_report(PlainDb& db, const std::string& day, const std::string& search = {}) {
    std::vector<StockReport> out;
    auto lower = [](std::string_view s) {
        std::string l(s);
        for (char& c : l)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return l;
    };
    const std::string wanted = lower(search);
    db.each("SELECT m.id, m.type, m.code, m.name, COALESCE(i.current_stock, 0.0), COALESCE(i.reserved_stock, 0.0), "
            "COALESCE(" TORVA_PLAIN_PRICE_OF_DAY("m.id") ", 0.0) "
            "FROM materials m LEFT JOIN inventory i ON i.material_id = m.id ORDER BY m.type, m.code",
            [&](sqlite3_stmt* s) {
                if (!wanted.empty() && lower(PlainDb::view(s, 2)).find(wanted) == std::string::npos) return;
                out.push_back({PlainDb::text(s, 0), PlainDb::text(s, 1), PlainDb::text(s, 2), PlainDb::text(s, 3),
                               PlainDb::real(s, 4), PlainDb::real(s, 5), PlainDb::real(s, 6)});
            },
            day);
    return out;
}

}  // namespace torva::bench::plain
