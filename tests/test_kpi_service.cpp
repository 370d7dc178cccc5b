// The production and cost indicators: the three aggregate statements over a seeded database,
// the price each finished good is valued at, the guarded divisions and the value texts.
#include <gtest/gtest.h>

#include "plant/services/kpi_service.h"
#include "plant/services/production_planning.h"
#include "plant/store/database.h"
#include "seed.h"
#include "test_env.h"

using namespace torva;
using namespace torva::plant;
using torva::testing::OrderSeed;
using torva::testing::PlantSeed;
using torva::testing::ReceiptSeed;

namespace {

// Display names in the fixed order calculate_kpis returns them. Entry i pairs with
// kDescriptions[i], and both are compared verbatim.
const char* const kNames[] = {"Ukupan broj WO",
                              "WO završeni",
                              "WO otvoreni",
                              "Stopa završetka",
                              "Planirana količina",
                              "Realizovana količina (WO)",
                              "Realizacija plana",
                              "Ukupno proizvedeno (FG)",
                              "Ukupni trošak",
                              "Prosečan trošak/jed.",
                              "Produktivnost",
                              "Efikasnost završetka WO",
                              "Tačnost plana (on-time WO)",
                              "Trošak materijala",
                              "Trošak Overhead",
                              "Trošak Labor",
                              "Bruto marža (GM)",
                              "Bruto marža %"};

const char* const kDescriptions[] = {
    "Ukupan broj Work Order-a u sistemu",
    "Broj završenih Work Order-a",
    "Broj WO u statusima Planned / Released / In Progress / Partially Completed",
    "Procenat završenih WO od ukupnog broja",
    "Ukupna planirana količina (WO quantity)",
    "Ukupna završena količina po WO (qty_finished)",
    "Odnos završene prema planiranoj količini",
    "Ukupna količina prijavljenih gotovih proizvoda",
    "Ukupni trošak proizvodnje (material + OH + LC)",
    "Prosečan trošak po jedinici proizvoda (svi FG)",
    "Prosečna količina gotovih proizvoda po završenom WO",
    "Procenat WO koji su završeni u odnosu na ukupan broj",
    "Procenat završenih WO koji su završeni na ili pre roka (due date)",
    "Ukupni trošak materijala",
    "Ukupni Overhead trošak",
    "Ukupni Labor Cost",
    "Ukupna bruto marža = prihod po prodajnim cenama - ukupni trošak (samo FG sa aktivnom cenom)",
    "Bruto marža u odnosu na prihod (samo FG sa aktivnom cenom)"};

// The eighteen triples with these values, the names and descriptions fixed.
std::vector<KpiIndicator> expected_with(const std::vector<std::string>& values) {
    // values is expected to hold eighteen entries, since each index also reads the two fixed
    // arrays.
    std::vector<KpiIndicator> out;
    for (std::size_t i = 0; i < values.size(); ++i) out.push_back({kNames[i], values[i], kDescriptions[i]});
    return out;
}

void expect_indicators(const std::vector<KpiIndicator>& got, const std::vector<std::string>& values) {
    const auto want = expected_with(values);
    // The size is asserted first so the loop below never reads past got. The trace tags each
    // failure with its 1-based row.
    ASSERT_EQ(got.size(), 18u);
    for (std::size_t i = 0; i < 18; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].value, want[i].value);
        EXPECT_EQ(got[i].description, want[i].description);
    }
}

// Members initialise in declaration order, so db exists before the seed and the service are given
// it.
class KpiServiceTest : public ::testing::Test {
protected:
    Database db = torva::testing::make_database();
    PlantSeed seed{db};
    KpiService service{db};
};

TEST_F(KpiServiceTest, EighteenIndicatorsOfASeededDatabase) {
    // Finished goods and their prices.
    const std::string ended = seed.product("FG-ENDED", "Istekla cena");
    // Only active prices take part, even one whose validity has ended. The later inactive 500.0 is
    // ignored.
    seed.price(ended, 10.0, "2020-01-01", "2020-12-31");                      // the only active one, ended: counts
    seed.price(ended, 500.0, "2024-01-01", std::nullopt, /*active=*/false);  // later, but inactive
    const std::string none = seed.product("FG-NONE", "Bez cene");
    // FG-NONE has no active price, so it adds neither revenue nor cost to the margin. Its receipt
    // still counts in the total cost.
    seed.price(none, 1000.0, "2024-01-01", std::nullopt, /*active=*/false);  // no active price: left out
    const std::string tie = seed.product("FG-TIE", "Ista cena od");
    // Of FG-TIE's three active prices, 3.0 is used, as the 100 x 3.0 in the trace below shows.
    seed.price(tie, 5.0, "2023-01-01");
    seed.price(tie, 3.0, "2024-01-01", std::nullopt, true, "2024-02-01T00:00:00Z");  // newest created_at wins
    seed.price(tie, 2.5, "2024-01-01", std::nullopt, true, "2024-01-15T00:00:00Z");  // though inserted later
    const std::string tie2 = seed.product("FG-TIE2", "Isto i vreme");
    // The two FG-TIE2 rows tie on valid_from and created_at. The margin uses 24.0, giving 5 x
    // 24.0.
    seed.price(tie2, 20.0, "2024-06-01", std::nullopt, true, "2024-06-01T00:00:00Z");
    seed.price(tie2, 24.0, "2024-06-01", std::nullopt, true, "2024-06-01T00:00:00Z");  // inserted last wins

    // Work orders.
    auto order = [&](const char* number, const char* product, const char* status, long long qty, long long finished,
                     std::optional<std::string> due, std::optional<std::string> end) {
        // Fields not named here take the seed's defaults.
        return seed.order({.product_code = product, .quantity = qty, .status = status, .due_date = due,
                           .qty_finished = finished, .order_number = number, .actual_end_date = end});
    };
    // On time means actual_end_date on or before due_date, so an end equal to the due date counts.
    const std::string on_time = order("WO-ONTIME", "FG-ENDED", "Completed", 10, 10, "2025-03-10", "2025-03-10");
    const std::string late = order("WO-LATE", "FG-NONE", "Completed", 20, 20, "2025-03-01", "2025-03-05");
    // Completed orders with no due date (here) or no end date (WO-NOEND) are not counted as on
    // time, only as completed.
    const std::string no_due = order("WO-NODUE", "FG-TIE2", "Completed", 5, 5, std::nullopt, "2025-03-07");
    order("WO-NOEND", "FG-TIE2", "Completed", 2, 2, "2025-12-31", std::nullopt);
    // WO-REL is the single open order. WO-CANCEL is neither open nor completed, yet its 8 still
    // enters the planned total of 1185.
    order("WO-REL", "FG-ENDED", "Released", 1040, 0, "2025-04-01", std::nullopt);
    order("WO-CANCEL", "FG-ENDED", "Cancelled", 8, 0, std::nullopt, std::nullopt);

    // One order received through the planning engine in 30 and then 70 pieces (1 M1 each at 2.0).
    const std::string m1 = seed.material("M1", "Lim");
    const std::string version = seed.version("FG-TIE", "v1");
    seed.line(version, "FG-TIE", m1, 1.0);
    seed.stock(m1, 100);
    seed.layer(m1, 100, 2.0, "2025-01-01");
    const std::string backflushed =
        seed.order({.product_code = "FG-TIE", .quantity = 100, .status = "Released", .bom_version_id = version,
                    .due_date = "2999-12-31", .order_number = "WO-BF"});
    // The two backflushes accumulate qty_finished to 100. They also record 100 pieces at 200 of
    // material (100 M1 at 2.0), which is why the totals exceed the three receipts below.
    ProductionPlanningEngine engine(db);
    ASSERT_TRUE(engine.backflush_wo(backflushed, 30));
    ASSERT_TRUE(engine.backflush_wo(backflushed, 70));
    ASSERT_EQ(db.execute_query("SELECT qty_finished, status FROM work_orders WHERE id = ?", {backflushed})
                  .at(0)[0]
                  .as_int(),
              100);

    // Receipts of the seeded orders (WO-NOEND has none).
    seed.receipt({.wo_id = on_time, .product_code = "FG-ENDED", .qty_produced = 10, .material_cost = 100.0,
                  .overhead_cost = 20.0, .labor_cost = 10.0});
    seed.receipt({.wo_id = late, .product_code = "FG-NONE", .qty_produced = 20, .material_cost = 3000.0,
                  .overhead_cost = 500.0, .labor_cost = 250.0});
    seed.receipt({.wo_id = no_due, .product_code = "FG-TIE2", .qty_produced = 5, .material_cost = 50.0,
                  .overhead_cost = 5.0, .labor_cost = 2.5});

    // 7 orders: 5 completed (on time: WO-ONTIME and WO-BF), 1 open; planned 1185, realised 137
    // (WO-BF adds its accumulated 100). Receipts: 135 pieces, material 3350, overhead 525,
    // labour 262.5, total 4137.5. Priced items: FG-ENDED 10 x 10.0 - 130, FG-TIE 100 x 3.0 -
    // 200, FG-TIE2 5 x 24.0 - 57.5: revenue 520, margin 132.5.
    const std::vector<std::string> values = {"7",
                                             "5",
                                             "1",
                                             "71.4%",
                                             "1,185 kom",
                                             "137 kom",
                                             "11.6%",
                                             "135 kom",
                                             "RSD 4,137.50",
                                             "RSD 30.65",
                                             "27 kom/WO",
                                             "71.4%",
                                             "40.0%",
                                             "RSD 3,350.00 (81.0%)",
                                             "RSD 525.00 (12.7%)",
                                             "RSD 262.50 (6.3%)",
                                             "RSD 132.50",
                                             "25.5%"};
    // Rates from the trace: 5/7 gives 71.4%, 137/1185 gives 11.6%, 4137.5/135 = 30.648 gives
    // 30.65, and 135/5 gives 27 kom/WO. The shares are 3350/4137.5 → 81.0%, 525 → 12.7% and 262.5
    // → 6.3%, and 132.5/520 gives 25.5%.
    expect_indicators(service.calculate_kpis(), values);
    // The same prices every time.
    EXPECT_EQ(service.calculate_kpis(), service.calculate_kpis());

    // figures returns the raw numbers the texts are formatted from.
    const KpiFigures f = service.figures();
    EXPECT_EQ(f.realised_qty, 137.0);
    EXPECT_EQ(f.produced_qty, 135.0);
    EXPECT_DOUBLE_EQ(f.revenue, 520.0);
    EXPECT_DOUBLE_EQ(f.gross_margin, 132.5);
}

// With every count at zero, each rate, average and share falls back to 0 instead of dividing by
// zero.
TEST_F(KpiServiceTest, AnEmptyDatabaseShowsZerosAndNoPriceLeavesTheMarginAtZero) {
    const std::vector<std::string> empty = {"0",        "0",        "0",          "0.0%",    "0 kom",          "0 kom",
                                            "0.0%",     "0 kom",    "RSD 0.00",   "RSD 0.00", "0 kom/WO",       "0.0%",
                                            "0.0%",     "RSD 0.00 (0.0%)",        "RSD 0.00 (0.0%)", "RSD 0.00 (0.0%)",
                                            "RSD 0.00", "0.0%"};
    expect_indicators(service.calculate_kpis(), empty);

    // Receipts, but no finished good with an active price.
    const std::string fg = seed.product("FG1", "Stolica");
    // The only price is inactive, so revenue and margin stay 0 while the total cost still includes
    // the 40 from the receipt.
    seed.price(fg, 50.0, "2024-01-01", std::nullopt, /*active=*/false);
    const std::string wo = seed.order({.product_code = "FG1", .quantity = 4, .status = "Completed", .qty_finished = 4,
                                       .actual_end_date = "2025-03-01"});
    seed.receipt({.wo_id = wo, .product_code = "FG1", .qty_produced = 4, .material_cost = 40.0});
    const auto kpis = service.calculate_kpis();
    // Indexes are 0-based: 8 is the total cost, and 16 and 17 are the margin amount and rate.
    EXPECT_EQ(kpis[8].value, "RSD 40.00");
    EXPECT_EQ(kpis[16].value, "RSD 0.00");
    EXPECT_EQ(kpis[17].value, "0.0%");
}

// kpi_indicators formats a KpiFigures directly, with no database. Fields left out of each
// designated initialiser are zero.
TEST(KpiIndicators, RatesRoundHalfEvenAndEveryDivisionIsGuarded) {
    struct Case {
        const char* what;
        KpiFigures figures;
        std::size_t row;  // 1-based
        const char* value;
    };
    // 6.25 and 18.75 are exact in binary, so they test true half-even rounding. In the
    // productivity case, 2469/2 = 1234.5 shows as 1,234 by the same rule, and 1234.5/2743.33 gives
    // 45.0%.
    const Case cases[] = {
        {"1 of 16 completed: 6.25 shown half-even", {.total_orders = 16, .completed_orders = 1}, 4, "6.2%"},
        {"3 of 16 completed: 18.75", {.total_orders = 16, .completed_orders = 3}, 12, "18.8%"},
        {"no completed order: on-time rate 0", {.total_orders = 3, .on_time_orders = 0}, 13, "0.0%"},
        {"no completed order: productivity 0", {.total_orders = 3, .produced_qty = 50.0}, 11, "0 kom/WO"},
        {"productivity grouped", {.completed_orders = 2, .produced_qty = 2469.0}, 11, "1,234 kom/WO"},
        {"planned 0: realisation 0", {.realised_qty = 5.0}, 7, "0.0%"},
        {"realised beyond plan", {.planned_qty = 4.0, .realised_qty = 5.0}, 7, "125.0%"},
        {"pieces grouped", {.planned_qty = 1234567.0}, 5, "1,234,567 kom"},
        {"nothing produced: average unit cost 0", {.total_cost = 10.0}, 10, "RSD 0.00"},
        {"negative total cost: no shares", {.material_cost = 5.0, .total_cost = -1.0}, 14, "RSD 5.00 (0.0%)"},
        {"share", {.material_cost = 1234.5, .total_cost = 2743.3333333333335}, 14, "RSD 1,234.50 (45.0%)"},
        {"revenue 0: margin rate 0", {.gross_margin = -10.0}, 18, "0.0%"},
        {"negative margin", {.revenue = 100.0, .gross_margin = -25.0}, 18, "-25.0%"},
        {"negative margin amount", {.revenue = 100.0, .gross_margin = -25.0}, 17, "RSD -25.00"},
    };
    // Every row of every case is scanned for "nan" and "inf", so an unguarded division anywhere
    // fails, not only in the checked row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto kpis = kpi_indicators(c.figures);
        ASSERT_EQ(kpis.size(), 18u);
        EXPECT_EQ(kpis[c.row - 1].value, c.value);
        for (const auto& k : kpis) {
            EXPECT_EQ(k.value.find("nan"), std::string::npos) << k.name;
            EXPECT_EQ(k.value.find("inf"), std::string::npos) << k.name;
        }
    }
}

}  // namespace
