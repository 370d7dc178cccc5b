#pragma once
// The price of the day: one rule for every tab that shows a price or a cost.
//
// For an item and a day: among its active price-list rows valid that day (`valid_from` on or
// before the day, `valid_to` empty or on or after it) the one with the latest `valid_from`; of
// several with that start the newest `created_at`, then the row inserted last. "Today" is the
// local calendar date. No row: no price.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "plant/store/database_fwd.h"

namespace torva::plant {

// The local date "YYYY-MM-DD" the price of the day is taken for.
std::string price_day_today();

class PricingService {
public:
    explicit PricingService(Database& db) : db_(db) {}

    // The price of one item on `day` (absent: today).
    std::optional<double> price_of_day(const std::string& material_id,
                                       const std::optional<std::string>& day = std::nullopt) const;
    // Prices of many items in one statement; items without a price are left out.
    std::unordered_map<std::string, double> prices_of_day(const std::vector<std::string>& material_ids,
                                                          const std::optional<std::string>& day = std::nullopt) const;

private:
    Database& db_;
};

}  // namespace torva::plant
