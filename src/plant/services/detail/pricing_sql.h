#pragma once
// The price-of-the-day rule as SQL, for services that join prices into their own statements.
//
// A statement that uses it starts with price_day_cte() ("WITH price_day(d) AS (SELECT ?)"), whose
// one parameter is the day and comes first among the statement's parameters; then
// price_of_day_sql("m.id") stands wherever the price of the item with that id is wanted (NULL
// when it has none).
#include <string>
#include <string_view>

#include "plant/store/database.h"

namespace torva::plant::detail {

inline std::string price_day_cte() { return "WITH price_day(d) AS (SELECT ?)"; }

// The order that picks one row among an item's prices (alias p): the latest valid_from, then
// the newest created_at, then the row inserted last.
inline constexpr const char* PRICE_ROW_ORDER = "ORDER BY p.valid_from DESC, p.created_at DESC, p.rowid DESC";

inline std::string price_of_day_sql(std::string_view material_id_expr) {
    return "(SELECT p.unit_price FROM price_list p WHERE p.material_id = " + std::string(material_id_expr) +
           " AND p.is_active = 1 AND p.valid_from <= (SELECT d FROM price_day)"
           " AND (p.valid_to IS NULL OR p.valid_to = '' OR p.valid_to >= (SELECT d FROM price_day))"
           " " + PRICE_ROW_ORDER + " LIMIT 1)";
}

// The price of one item on `day`, on the caller's connection.
std::optional<double> price_of_day(Connection& c, const std::string& material_id, const std::string& day);

}  // namespace torva::plant::detail
