// The planner analytics: the filter lists, the selection by plant, line, product and due
// dates with its order, and the derived progress figures.
#include <gtest/gtest.h>

#include <stdexcept>

#include "plant/services/planner_analytics_service.h"
#include "plant/store/database.h"
#include "seed.h"
#include "test_env.h"

using namespace torva;
using namespace torva::plant;
using torva::testing::OrderSeed;
using torva::testing::PlantSeed;

namespace {

// Each test gets a fresh database, a seeder and the service in that member order, because the
// seeder and the service both take the database. SetUp seeds Beta before Alfa and line L2 before
// L1, so every order the tests expect has to come from sorting by name, not from insertion order.
class PlannerAnalyticsTest : public ::testing::Test {
protected:
    Database db = torva::testing::make_database();
    PlantSeed seed{db};
    PlannerAnalyticsService service{db};
    // Ids handed back by the seeder, used both as filter values and as expected list entries.
    std::string alfa, beta, line_a, line_b, line_c;

    void SetUp() override {
        beta = seed.production_plant("P2", "Beta");
        alfa = seed.production_plant("P1", "Alfa");
        line_b = seed.production_line(alfa, "L2", "Linija B");
        line_a = seed.production_line(alfa, "L1", "Linija A");
        line_c = seed.production_line(beta, "L1", "Linija C");
        seed.product("FG1", "Stolica");
        seed.product("FG2", "Sto");
        // The code holds a quote and a per-cent sign, and "K'%2" differs from it only by a
        // trailing digit. A filter on "K'%" must return o4 alone, so the code is matched as
        // literal text; treated as a pattern, it would also catch o5's "K'%2".
        seed.product("K'%", "Kvaka");
        seed.product("Kx", "Kvaka X");
        // "K'%2" has no item.

        order("o1", "FG1", alfa, line_a, "2025-03-10");
        order("o2", "FG1", alfa, line_b, "2025-03-05");
        // o3 has a plant but no line, so it sorts after every Alfa order that has a line.
        order("o3", "FG2", alfa, std::nullopt, "2025-03-01");
        order("o4", "K'%", beta, line_c, "2025-03-31");
        // o5 has neither plant nor line and a code without an item, so it sorts last and its row
        // carries empty names.
        order("o5", "K'%2", std::nullopt, std::nullopt, "2025-03-15");
        order("o6", "FG2", alfa, line_a, "2025-04-01");
        // o7 has no due date, so no date range selects it, not even the whole year.
        order("o7", "FG1", alfa, line_a, std::nullopt);
        order("o8", "Kx", beta, line_c, "2025-02-28");
        order("o9", "FG2", alfa, line_a, "2025-03-20");
    }

    // Every order is seeded with quantity 10. Plant, line and due date may each be left empty.
    void order(const char* number, const char* product, std::optional<std::string> plant,
               std::optional<std::string> line, std::optional<std::string> due) {
        seed.order({.product_code = product, .quantity = 10, .due_date = due, .order_number = number,
                    .plant_id = plant, .line_id = line});
    }

    // Keeps the report's row order, so comparing against a vector checks the sort as well as the
    // selection.
    std::vector<std::string> numbers(const PlannerFilter& filter) {
        std::vector<std::string> out;
        for (const auto& r : service.report(filter)) out.push_back(r.order_number);
        return out;
    }
};

// A trace for March: o9 and o1 share Alfa and Linija A, and o9's product "Sto" sorts before
// "Stolica", so o9 leads despite its later due date. Then come o2 on Linija B, o3 with no line, o4
// in Beta and o5 with no plant. o6 (April) and o8 (February) fall outside the range.
TEST_F(PlannerAnalyticsTest, FiltersSelectTheirOrdersInTheFixedOrder) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        PlannerFilter filter;
        V want;
    };
    const std::string march_1 = "2025-03-01", march_31 = "2025-03-31";
    // Over the whole year, o6 follows o9 because both have the same plant, line and product and
    // 04-01 comes after 03-20. o8 follows o4 because "Kvaka" sorts before "Kvaka X".
    const Case cases[] = {
        {"March, no filter: plants by name (none last), lines by name (none last), then product and due",
         {.due_from = march_1, .due_to = march_31},
         {"o9", "o1", "o2", "o3", "o4", "o5"}},
        {"plant", {.plant_id = alfa, .due_from = march_1, .due_to = march_31}, {"o9", "o1", "o2", "o3"}},
        {"line", {.line_id = line_a, .due_from = march_1, .due_to = march_31}, {"o9", "o1"}},
        {"product", {.product_code = "FG1", .due_from = march_1, .due_to = march_31}, {"o1", "o2"}},
        {"a code with a quote and a per-cent sign", {.product_code = "K'%", .due_from = "2025-01-01", .due_to = "2025-12-31"},
         {"o4"}},
        {"plant and product that never meet", {.plant_id = beta, .product_code = "FG1", .due_from = march_1, .due_to = march_31},
         {}},
        {"due on the to-date is in", {.due_from = march_31, .due_to = march_31}, {"o4"}},
        {"due the day after the to-date is out", {.due_from = "2025-03-21", .due_to = "2025-03-30"}, {}},
        {"due on the from-date is in, the day before out", {.due_from = march_1, .due_to = march_1}, {"o3"}},
        {"from-date after the to-date", {.due_from = "2025-03-02", .due_to = march_1}, {}},
        {"the whole year, but never without a due date",
         {.due_from = "2025-01-01", .due_to = "2025-12-31"},
         {"o9", "o6", "o1", "o2", "o3", "o4", "o8", "o5"}},
    };
    // All cases run in one test, so SCOPED_TRACE labels any failure with its case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(numbers(c.filter), c.want);
    }
}

// From 03-15 to 03-31 the report holds o9, o4 and o5. o5 has no plant, line or item, so its name
// fields are empty and product_text falls back to its code. It was seeded without a status or end
// date and comes back as "Planned" with an empty end date.
TEST_F(PlannerAnalyticsTest, RowsCarryTheirNamesAndEmptyTextsWhereNone) {
    const auto rows = service.report({.due_from = "2025-03-15", .due_to = "2025-03-31"});
    ASSERT_EQ(rows.size(), 3u);  // o9, o4, o5
    EXPECT_EQ(rows[0].plant_name, "Alfa");
    EXPECT_EQ(rows[0].line_name, "Linija A");
    EXPECT_EQ(rows[0].product_name, "Sto");
    EXPECT_EQ(rows[0].product_text(), "Sto");
    EXPECT_EQ(rows[2].order_number, "o5");
    EXPECT_EQ(rows[2].plant_name, "");
    EXPECT_EQ(rows[2].line_name, "");
    EXPECT_EQ(rows[2].product_name, "");
    EXPECT_EQ(rows[2].product_text(), "K'%2");
    EXPECT_EQ(rows[2].status, "Planned");
    EXPECT_EQ(rows[2].actual_end_date, "");
}

// Plant lists and per-plant line lists sort by name and show the bare name. The line list over all
// plants shows "plant - line". Products sort by their shown text, so "K'%2", whose text is its
// code, comes before "Kvaka", because a quote sorts before a lower-case letter.
TEST_F(PlannerAnalyticsTest, FilterLists) {
    using O = std::vector<FilterOption>;
    EXPECT_EQ(service.plants(), (O{{alfa, "Alfa"}, {beta, "Beta"}}));
    EXPECT_EQ(service.lines(alfa), (O{{line_a, "Linija A"}, {line_b, "Linija B"}}));
    EXPECT_EQ(service.lines(beta), (O{{line_c, "Linija C"}}));
    EXPECT_EQ(service.lines(std::nullopt),
              (O{{line_a, "Alfa - Linija A"}, {line_b, "Alfa - Linija B"}, {line_c, "Beta - Linija C"}}));
    // Each code once, by its text: the name, or the code without an item.
    EXPECT_EQ(service.products(),
              (O{{"K'%2", "K'%2"}, {"K'%", "Kvaka"}, {"Kx", "Kvaka X"}, {"FG2", "Sto"}, {"FG1", "Stolica"}}));
}

// remaining is quantity minus finished, but never below zero: 10 and 12 give 0. completion is
// finished over quantity times 100 and may pass 100: 12 of 10 gives 120. A zero or negative
// quantity gives 0 instead of a division by zero.
TEST(PlannerReportRowFigures, RemainingAndCompletion) {
    struct Case {
        long long quantity, finished;
        long long remaining;
        double completion;
    };
    const Case cases[] = {{10, 3, 7, 30.0}, {3, 1, 2, 100.0 / 3.0}, {0, 0, 0, 0.0}, {0, 5, 0, 0.0}, {10, 12, 0, 120.0},
                          {-4, 0, 0, 0.0}};
    for (const Case& c : cases) {
        PlannerReportRow r;
        r.quantity = c.quantity;
        r.qty_finished = c.finished;
        EXPECT_EQ(r.remaining(), c.remaining) << c.quantity << "/" << c.finished;
        EXPECT_DOUBLE_EQ(r.completion_pct(), c.completion) << c.quantity << "/" << c.finished;
    }
}

// Adds one calendar day to a strict YYYY-MM-DD text, rolling over months, years and leap days. An
// empty, impossible, unpadded, wrongly separated or trailing-text date throws
// std::invalid_argument.
TEST(DayAfter, CalendarAndRefusals) {
    EXPECT_EQ(day_after_iso("2025-03-31"), "2025-04-01");
    EXPECT_EQ(day_after_iso("2025-02-28"), "2025-03-01");
    EXPECT_EQ(day_after_iso("2024-02-28"), "2024-02-29");
    EXPECT_EQ(day_after_iso("2025-12-31"), "2026-01-01");
    for (const char* bad : {"", "2025-02-30", "2025-13-01", "2025-3-01", "2025/03/01", "abcd-ef-gh", "2025-03-01x"})
        EXPECT_THROW(day_after_iso(bad), std::invalid_argument) << bad;
}

}  // namespace
