// The one price-of-the-day rule.
#include <gtest/gtest.h>

#include "plant/services/pricing.h"
#include "plant/store/database.h"
#include "seed.h"
#include "test_env.h"

using namespace torva::plant;
using torva::testing::PlantSeed;

// Each case seeds prices on a fresh material, then checks the single-day lookup and the batch
// lookup against the same expected price for 2025-06-15.
TEST(PricingService, PriceOfTheDayByTheOneRule) {
    Database db = torva::testing::make_database();
    PlantSeed seed(db);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> prices;  // seeds the material's prices
        std::optional<double> expected;                  // on 2025-06-15
    };
    const std::vector<Case> cases = {
        {"none", [](const std::string&) {}, std::nullopt},
        {"inactive", [&](const std::string& m) { seed.price(m, 5, "2025-01-01", std::nullopt, false); }, std::nullopt},
        {"ended the day before", [&](const std::string& m) { seed.price(m, 5, "2025-01-01", "2025-06-14"); },
         std::nullopt},
        {"ends that day", [&](const std::string& m) { seed.price(m, 5, "2025-01-01", "2025-06-15"); }, 5.0},
        {"starts the next day", [&](const std::string& m) { seed.price(m, 5, "2025-06-16"); }, std::nullopt},
        {"empty end is open", [&](const std::string& m) { seed.price(m, 6, "2025-01-01", ""); }, 6.0},
        {"latest start wins",
         [&](const std::string& m) {
             // All three starts are on or before the day and open-ended, so the latest start,
             // 2025-05-01, gives 8 whatever the insert order.
             seed.price(m, 7, "2025-03-01");
             seed.price(m, 8, "2025-05-01");
             seed.price(m, 9, "2025-02-01");
         },
         8.0},
        {"same start: newest created wins",
         [&](const std::string& m) {
             // The first row carries the later created stamp, so 10 wins over 11 even though 11 is
             // inserted after it.
             seed.price(m, 10, "2025-01-01", std::nullopt, true, "2025-01-02T00:00:00Z");
             seed.price(m, 11, "2025-01-01", std::nullopt, true, "2025-01-01T00:00:00Z");
         },
         10.0},
        {"same start and stamp: inserted last wins",
         [&](const std::string& m) {
             seed.price(m, 12, "2025-01-01");
             seed.price(m, 13, "2025-01-01");
         },
         13.0},
    };
    PricingService pricing(db);
    std::vector<std::string> ids;
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives each case its own material code, so one case's prices never reach
        // another case's lookup.
        const std::string id = seed.material("M9000" + std::to_string(n++));
        c.prices(id);
        ids.push_back(id);
        EXPECT_EQ(pricing.price_of_day(id, "2025-06-15"), c.expected) << c.name;
    }
    // A material without a price is left out of the map. The check below reads a missing key as
    // nullopt.
    const auto all = pricing.prices_of_day(ids, "2025-06-15");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto it = all.find(ids[i]);
        EXPECT_EQ(it == all.end() ? std::nullopt : std::optional<double>(it->second), cases[i].expected)
            << cases[i].name;
    }
}
