/*
 * Applies the price-of-the-day rule through the shared SQL fragments, for one item or for many.
 * Both paths put price_day_cte before a SELECT that evaluates price_of_day_sql, bind the day first
 * and the item ids after it, and read a NULL price as no price. Each call runs inside one
 * transaction.
 */
#include "plant/services/pricing.h"

#include "common/time_text.h"
#include "plant/services/detail/pricing_sql.h"
#include "plant/store/database.h"

namespace torva::plant {

std::string price_day_today() { return get_current_date_iso(); }

namespace detail {

std::optional<double> price_of_day(Connection& c, const std::string& material_id, const std::string& day) {
    auto row = c.query_one(price_day_cte() + " SELECT " + price_of_day_sql("?"), {day, material_id});
    // No row and a NULL price both mean the item has no price that day.
    if (!row || (*row)[0].is_null()) return std::nullopt;
    return (*row)[0].as_double();
}

}  // namespace detail

std::optional<double> PricingService::price_of_day(const std::string& material_id,
                                                   const std::optional<std::string>& day) const {
    const std::string d = day.value_or(price_day_today());
    return db_.transaction([&](Connection& c) { return detail::price_of_day(c, material_id, d); });
}

std::unordered_map<std::string, double> PricingService::prices_of_day(const std::vector<std::string>& material_ids,
                                                                       const std::optional<std::string>& day) const {
    std::unordered_map<std::string, double> out;
    if (material_ids.empty()) return out;
    // An absent day falls back to today's local date, once, so every slice uses the same day.
    const std::string d = day.value_or(price_day_today());
    db_.transaction([&](Connection& c) {
        // In slices below SQLite's variable limit.
        constexpr std::size_t slice = 500;
        for (std::size_t start = 0; start < material_ids.size(); start += slice) {
            const std::size_t end = std::min(material_ids.size(), start + slice);
            std::string marks;
            // Each slice binds the day first, then up to 500 ids: 1200 ids run as slices of 500,
            // 500 and 200.
            Params params{d};
            for (std::size_t i = start; i < end; ++i) {
                marks += i == start ? "?" : ", ?";
                params.emplace_back(material_ids[i]);
            }
            const auto rows = c.query(detail::price_day_cte() + " SELECT m.id, " + detail::price_of_day_sql("m.id") +
                                          " FROM materials m WHERE m.id IN (" + marks + ")",
                                      params);
            // Items without a price that day get no entry rather than a 0.
            for (const Row& r : rows)
                if (!r[1].is_null()) out[r[0].as_text()] = r[1].as_double();
        }
    });
    return out;
}

}  // namespace torva::plant
