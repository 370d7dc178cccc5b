// The reports service: period costs, the distribution of a month's costs over its receipts,
// and the costing report.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "plant/services/reports_service.h"
#include "plant/store/database.h"
#include "seed.h"
#include "test_env.h"

using namespace torva;
using namespace torva::plant;
using torva::testing::OrderSeed;
using torva::testing::PlantSeed;
using torva::testing::ReceiptSeed;

namespace {

// Google Test builds a new fixture object for each test, so db, seed and service start afresh
// every time. db is declared first, so seed and service bind to a database that is already
// constructed.
class ReportsServiceTest : public ::testing::Test {
protected:
    Database db = torva::testing::make_database();
    PlantSeed seed{db};
    ReportsService service{db};

    // Every receipt helper below uses product code FG1, so its item must exist before any order is
    // seeded; the costing report then finds the name Stolica for it.
    void SetUp() override { seed.product("FG1", "Stolica"); }

    // A work order with the given status and end date.
    std::string order(const std::string& status, std::optional<std::string> end_date) {
        // Every order is seeded for 100 units of FG1. Only the status and the end date vary, and
        // those are the two fields the month filter checks.
        return seed.order({.product_code = "FG1", .quantity = 100, .status = status, .actual_end_date = end_date});
    }
    // unit_cost defaults to 0.0. The refusal test relies on receipts seeded here showing 0 in
    // overhead, labor and unit cost until a distribution writes them.
    std::string receipt(const std::string& wo, long long qty, double material, double unit_cost = 0.0) {
        return seed.receipt({.wo_id = wo, .product_code = "FG1", .qty_produced = qty, .material_cost = material,
                             .unit_cost = unit_cost});
    }
    // Callers index the row by position: 0 overhead, 1 labor, 2 unit cost, 3 material, 4 quantity,
    // 5 updated_at.
    Row costs(const std::string& receipt_id) {
        return db.execute_query("SELECT overhead_cost, labor_cost, unit_cost, material_cost, qty_produced, updated_at "
                                "FROM finished_goods WHERE id = ?",
                                {receipt_id})
            .at(0);
    }
    // Returns the plan's receipt ids in plan order, so a vector comparison checks both which
    // receipts are in the plan and how they are sorted.
    std::vector<std::string> receipt_ids(const DistributionPlan& plan) {
        std::vector<std::string> out;
        for (const auto& r : plan.receipts) out.push_back(r.id);
        return out;
    }
    // Prepares and, when ready, distributes.
    DistributionOutcome run(const std::string& period_id) {
        // This uses EXPECT rather than ASSERT, so a refusal is recorded and distribute still runs
        // on whatever plan came back.
        const DistributionPreview p = service.prepare_distribution(period_id);
        EXPECT_EQ(p.status, DistributionCheck::Ready);
        return service.distribute(p.plan);
    }
};

// The display text pads the month to two digits and uses a dash. The key uses an underscore and no
// padding. parse_period_key accepts only the key form, with a month from 1 to 12 and nothing
// trailing.
TEST(PeriodTexts, DisplayKeyAndMonthRange) {
    EXPECT_EQ(period_display_text(2025, 3), "2025-03");
    EXPECT_EQ(period_key_text(2025, 3), "2025_3");
    EXPECT_EQ(period_key_text(2025, 12), "2025_12");
    EXPECT_EQ(parse_period_key("2025_3"), (YearMonth{2025, 3}));
    EXPECT_EQ(parse_period_key("2025_12"), (YearMonth{2025, 12}));
    // Each bad key must yield an empty result: the dash form, months 0 and 13, a missing year or
    // month, trailing characters, and a non-numeric year.
    for (const char* bad : {"", "2025-3", "2025_13", "2025_0", "2025_", "_3", "2025_3x", "x_3"})
        EXPECT_FALSE(parse_period_key(bad)) << bad;
    // month_range gives a half-open span. first_day lies inside the month and next_first_day is
    // the first day after it, so December rolls over into January of the next year.
    EXPECT_EQ(month_range(2025, 3).first_day, "2025-03-01");
    EXPECT_EQ(month_range(2025, 3).next_first_day, "2025-04-01");
    EXPECT_EQ(month_range(2025, 12).first_day, "2025-12-01");
    EXPECT_EQ(month_range(2025, 12).next_first_day, "2026-01-01");
}

// ---------------------------------------------------------------- distribution

TEST_F(ReportsServiceTest, SharesFollowTheMaterialCostAndAddUpToTheAmounts) {
    // March 2025 has 1000 overhead and 500 labor. The total material is 100 + 300 + 0 = 400, so a
    // takes 100/400 = 0.25 of each amount and b takes 0.75.
    const std::string period = seed.period(2025, 3, 1000.0, 500.0);
    const std::string a = receipt(order("Completed", "2025-03-05"), 10, 100.0, 10.0);
    const std::string b = receipt(order("Completed", "2025-03-10"), 20, 300.0, 15.0);
    // Receipt c has no material, so it takes a zero share, and its unit cost is (0 + 0 + 0) / 5 =
    // 0.
    const std::string c = receipt(order("Completed", "2025-03-20"), 5, 0.0);

    const DistributionPreview preview = service.prepare_distribution(period);
    ASSERT_EQ(preview.status, DistributionCheck::Ready);
    // Here wo_count is 3, one per receipt. total_qty is 10 + 20 + 5 and total_material is 100 +
    // 300 + 0.
    EXPECT_EQ(preview.plan.wo_count(), 3);
    EXPECT_EQ(preview.plan.total_qty, 35);
    EXPECT_EQ(preview.plan.total_material, 400.0);
    // A receipt with zero material still belongs to the plan; it only takes a zero share.
    EXPECT_EQ(receipt_ids(preview.plan), (std::vector<std::string>{a, b, c}));  // oldest end date first
    ASSERT_EQ(service.distribute(preview.plan), DistributionOutcome::Distributed);

    // Unit cost is (material + overhead share + labor share) / quantity. For a that is (100 + 250
    // + 125) / 10 = 47.5, and for b (300 + 750 + 375) / 20 = 71.25.
    struct Expected {
        std::string id;
        double overhead, labor, unit;
    } expected[] = {{a, 250.0, 125.0, (100.0 + 250.0 + 125.0) / 10}, {b, 750.0, 375.0, (300.0 + 750.0 + 375.0) / 20},
                    {c, 0.0, 0.0, 0.0}};
    double overhead_sum = 0, labor_sum = 0;
    // Holds the previous receipt's updated_at, so every later receipt must carry the same stamp;
    // all rows of one run are written with a single time.
    std::string stamp;
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        Row r = costs(e.id);
        EXPECT_DOUBLE_EQ(r[0].as_double(), e.overhead);
        EXPECT_DOUBLE_EQ(r[1].as_double(), e.labor);
        EXPECT_DOUBLE_EQ(r[2].as_double(), e.unit);
        overhead_sum += r[0].as_double();
        labor_sum += r[1].as_double();
        // Material and quantity stay as backflush wrote them; one time stamp for the run.
        EXPECT_TRUE(std::regex_match(r[5].as_text(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
        if (!stamp.empty()) {
            EXPECT_EQ(r[5].as_text(), stamp);
        }
        stamp = r[5].as_text();
    }
    // The shares must sum back to the period amounts within 1e-9, so splitting over receipts
    // neither loses nor adds money.
    EXPECT_NEAR(overhead_sum, 1000.0, 1e-9);
    EXPECT_NEAR(labor_sum, 500.0, 1e-9);
    // Material and quantity read back exactly as the seed wrote them.
    EXPECT_EQ(costs(a)[3].as_double(), 100.0);
    EXPECT_EQ(costs(a)[4].as_int(), 10);
    // Writing the shares leaves row_version at 0, so a distribution does not count as a versioned
    // edit of the receipt.
    EXPECT_EQ(db.execute_query("SELECT row_version FROM finished_goods WHERE id = ?", {a}).at(0)[0].as_int(), 0);
}

// Two receipts of one order are shared separately. Materials 300 and 700 take 300 and 700 of the
// 1000 overhead, and each unit cost is (300 + 300) / 30 = (700 + 700) / 70 = 20.
TEST_F(ReportsServiceTest, EachReceiptOfAnOrderGetsItsOwnShare) {
    const std::string period = seed.period(2025, 3, 1000.0, 0.0);
    const std::string wo = order("Completed", "2025-03-15");
    const std::string first = receipt(wo, 30, 300.0);
    const std::string second = receipt(wo, 70, 700.0);
    const DistributionPreview preview = service.prepare_distribution(period);
    ASSERT_EQ(preview.status, DistributionCheck::Ready);
    // wo_count is 2 for two receipts of a single order, so it counts receipts, not distinct
    // orders.
    EXPECT_EQ(preview.plan.wo_count(), 2);
    EXPECT_EQ(preview.plan.total_qty, 100);
    ASSERT_EQ(service.distribute(preview.plan), DistributionOutcome::Distributed);
    EXPECT_DOUBLE_EQ(costs(first)[0].as_double(), 300.0);
    EXPECT_DOUBLE_EQ(costs(second)[0].as_double(), 700.0);
    EXPECT_DOUBLE_EQ(costs(first)[2].as_double(), 20.0);
    EXPECT_DOUBLE_EQ(costs(second)[2].as_double(), 20.0);
}

// A receipt takes part only when its order's status is exactly Completed and its end date falls in
// the half-open range from month_range. The cases probe both edges, a missing date, another status
// and the change of year after December.
TEST_F(ReportsServiceTest, OnlyCompletedOrdersEndingInsideTheMonthTakePart) {
    struct Case {
        const char* status;
        std::optional<std::string> end_date;
        int year, month;
        bool in;
    } cases[] = {
        {"Completed", "2025-03-01", 2025, 3, true},
        {"Completed", "2025-03-31", 2025, 3, true},
        {"Completed", "2025-04-01", 2025, 3, false},
        {"Completed", "2025-02-28", 2025, 3, false},
        {"Partially Completed", "2025-03-15", 2025, 3, false},
        {"Completed", std::nullopt, 2025, 3, false},
        {"Completed", "2025-12-31", 2025, 12, true},
        {"Completed", "2026-01-01", 2025, 12, false},
        {"Completed", "2026-01-01", 2026, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + c.end_date.value_or("-") + " in " +
                     period_display_text(c.year, c.month));
        // Each case starts with no receipts, orders or periods, so nothing from an earlier case
        // joins this one.
        db.execute_update("DELETE FROM finished_goods");
        db.execute_update("DELETE FROM work_orders");
        db.execute_update("DELETE FROM period_costs");
        // Overhead 100 keeps the cost check from refusing, so when a case is out the only possible
        // status is NoReceipts.
        const std::string period = seed.period(c.year, c.month, 100.0, 0.0);
        const std::string id = receipt(order(c.status, c.end_date), 1, 10.0);
        const DistributionPreview preview = service.prepare_distribution(period);
        EXPECT_EQ(preview.status, c.in ? DistributionCheck::Ready : DistributionCheck::NoReceipts);
        EXPECT_EQ(receipt_ids(preview.plan), c.in ? std::vector<std::string>{id} : std::vector<std::string>{});
        // costing_report applies the same month filter, so it lists the receipt exactly when the
        // distribution would take it.
        EXPECT_EQ(service.costing_report(c.year, c.month).size(), c.in ? 1u : 0u);
    }
}

// The checks run in a fixed order and the first one that fails gives the status: missing period,
// then both amounts 0, then no receipt in the month, then zero total material.
TEST_F(ReportsServiceTest, RefusalsComeInOrderAndWriteNothing) {
    // January has a receipt with material, so its NoCosts result shows the amount check comes
    // before any receipt check.
    const std::string zero = seed.period(2025, 1, 0.0, 0.0);
    receipt(order("Completed", "2025-01-10"), 5, 50.0);
    const std::string empty_month = seed.period(2025, 2, 100.0, 0.0);
    const std::string no_material = seed.period(2025, 3, 100.0, 50.0);
    // Both March receipts have material 0, giving a total of 0, so March has receipts but no basis
    // for shares.
    receipt(order("Completed", "2025-03-10"), 5, 0.0);
    receipt(order("Completed", "2025-03-11"), 5, 0.0);
    struct Case {
        std::string id;
        DistributionCheck status;
    } cases[] = {{"missing", DistributionCheck::PeriodNotFound},
                 {zero, DistributionCheck::NoCosts},
                 {empty_month, DistributionCheck::NoReceipts},
                 {no_material, DistributionCheck::NoMaterialCost}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(service.prepare_distribution(c.id).status, c.status);
    }
    // No refusal may write: every seeded receipt still has zero overhead, labor and unit cost.
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM finished_goods WHERE overhead_cost <> 0 OR labor_cost <> 0 "
                               "OR unit_cost <> 0")
                  .at(0)[0]
                  .as_int(),
              0);
}

// Amounts 900 and 300 over materials 100 and 200. Receipt a takes 100/300 of each amount, that is
// 300 overhead and 100 labor, and b takes 600 and 200.
TEST_F(ReportsServiceTest, RunsAreIdempotentAndFollowEditedAmounts) {
    const std::string period = seed.period(2025, 3, 900.0, 300.0);
    const std::string a = receipt(order("Completed", "2025-03-05"), 3, 100.0);
    const std::string b = receipt(order("Completed", "2025-03-06"), 7, 200.0);
    ASSERT_EQ(run(period), DistributionOutcome::Distributed);
    const Row a1 = costs(a), b1 = costs(b);
    // A second run on unchanged data writes the same overhead, labor and unit cost, so the new
    // shares replace the earlier ones rather than add to them.
    ASSERT_EQ(run(period), DistributionOutcome::Distributed);
    for (int col = 0; col < 3; ++col) {
        EXPECT_EQ(costs(a)[col], a1[col]);
        EXPECT_EQ(costs(b)[col], b1[col]);
    }
    const auto stored = service.period(period);
    ASSERT_TRUE(stored);
    // update_period is given the row_version read just before it. Saving 90 overhead and 0 labor
    // returns Saved.
    ASSERT_EQ(service.update_period(period, stored->row_version, 90.0, 0.0, ""), PeriodSaveStatus::Saved);
    // The edit alone leaves the shares; the next run replaces them.
    EXPECT_EQ(costs(a)[0], a1[0]);
    // The next run shares 90 by 100/300 and 200/300, so a gets 30 and b gets 60, and labor becomes
    // 0. Receipt b's unit cost is then (200 + 60 + 0) / 7 = 260 / 7.
    ASSERT_EQ(run(period), DistributionOutcome::Distributed);
    EXPECT_DOUBLE_EQ(costs(a)[0].as_double(), 30.0);
    EXPECT_DOUBLE_EQ(costs(a)[1].as_double(), 0.0);
    EXPECT_DOUBLE_EQ(costs(b)[0].as_double(), 60.0);
    EXPECT_DOUBLE_EQ(costs(b)[2].as_double(), 260.0 / 7);
}

// Each change below is made between prepare_distribution and distribute. It must make distribute
// return Changed and write nothing, even though the preview was Ready.
TEST_F(ReportsServiceTest, AChangeSinceTheConfirmationWritesNothing) {
    struct Case {
        const char* what;
        std::string sql;
    } cases[] = {
        {"an order of the month completed", "UPDATE work_orders SET status = 'Completed' WHERE id = 'late'"},
        {"a receipt added", "INSERT INTO finished_goods (id, wo_id, product_code, qty_produced, material_cost, "
                            "production_date, created_at, updated_at) VALUES ('extra', 'early', 'FG1', 1, 5, "
                            "'2025-03-01', 'x', 'x')"},
        {"the amounts edited", "UPDATE period_costs SET overhead_cost = 1 WHERE period_month = 3"},
        {"the period gone", "DELETE FROM period_costs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db.execute_update("DELETE FROM finished_goods");
        db.execute_update("DELETE FROM work_orders");
        db.execute_update("DELETE FROM period_costs");
        // The period has 100 overhead and 10 labor, so a run that went through would leave
        // non-zero costs for the check below to catch.
        const std::string period = seed.period(2025, 3, 100.0, 10.0);
        // The order ids are fixed as early and late because the SQL of the cases names them.
        const std::string first = receipt(seed.order({.product_code = "FG1", .status = "Completed",
                                                      .actual_end_date = "2025-03-02", .id = "early"}),
                                          1, 10.0);
        // The late order ends inside March but is In Progress, so the preview leaves it out. The
        // first case completes it afterwards and so adds a receipt to the month.
        receipt(seed.order({.product_code = "FG1", .status = "In Progress", .actual_end_date = "2025-03-03", .id = "late"}),
                1, 10.0);
        const DistributionPreview preview = service.prepare_distribution(period);
        ASSERT_EQ(preview.status, DistributionCheck::Ready);
        db.execute_update(c.sql);
        // After Changed, every cost stays 0 and the first receipt keeps the updated_at the seed
        // gave it.
        EXPECT_EQ(service.distribute(preview.plan), DistributionOutcome::Changed);
        EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM finished_goods WHERE overhead_cost <> 0 OR labor_cost <> 0")
                      .at(0)[0]
                      .as_int(),
                  0);
        EXPECT_EQ(costs(first)[5].as_text(), seed.stamp);
    }
}

// ---------------------------------------------------------------- periods

TEST_F(ReportsServiceTest, AddingAPeriodRefusesNoCostsAndAnExistingMonth) {
    // add_period refuses when overhead and labor are both 0, but one non-zero amount, such as
    // labor 250.5, is enough to save.
    EXPECT_EQ(service.add_period({2025, 3, 0.0, 0.0, ""}), PeriodSaveStatus::NoCosts);
    EXPECT_EQ(service.add_period({2025, 3, 0.0, 250.5, ""}), PeriodSaveStatus::Saved);
    // A month that is already stored returns Exists, whatever the new amounts and notes are.
    EXPECT_EQ(service.add_period({2025, 3, 10.0, 0.0, "x"}), PeriodSaveStatus::Exists);
    // The largest amount, 999999999.99, reads back exactly as it was entered.
    EXPECT_EQ(service.add_period({2024, 12, 999999999.99, 0.0, "kraj godine"}), PeriodSaveStatus::Saved);
    EXPECT_EQ(service.add_period({2025, 1, 1.0, 0.0, ""}), PeriodSaveStatus::Saved);

    // periods() lists newest first by year and month, not in insert order: March 2025, January
    // 2025, December 2024.
    const std::vector<PeriodCostRow> periods = service.periods();
    ASSERT_EQ(periods.size(), 3u);
    EXPECT_EQ(periods[0].display(), "2025-03");
    EXPECT_EQ(periods[0].key(), "2025_3");
    EXPECT_EQ(periods[1].display(), "2025-01");
    EXPECT_EQ(periods[2].display(), "2024-12");
    // period_months gives the same months in the same order as periods().
    EXPECT_EQ(service.period_months(), (std::vector<YearMonth>{{2025, 3}, {2025, 1}, {2024, 12}}));
    const PeriodCostRow& march = periods[0];
    EXPECT_EQ(march.overhead_cost, 0.0);
    EXPECT_EQ(march.labor_cost, 250.5);
    // total_cost is overhead plus labor: 0 + 250.5.
    EXPECT_EQ(march.total_cost, 250.5);
    EXPECT_EQ(march.notes, "");
    EXPECT_FALSE(march.is_locked);
    EXPECT_EQ(march.row_version, 0);
    // A new period gets a 36-character id, row_version 0 and equal created and updated stamps.
    EXPECT_EQ(march.id.size(), 36u);
    EXPECT_EQ(march.created_at, march.updated_at);
    EXPECT_TRUE(std::regex_match(march.created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ(periods[2].notes, "kraj godine");
    EXPECT_EQ(periods[2].overhead_cost, 999999999.99);
}

TEST_F(ReportsServiceTest, TheMonthStoredByAnotherCopyFailsTheInsert) {
    // Another copy stores the month between the look-up and the insert (the trigger writes it
    // just before this insert).
    db.execute_update("CREATE TRIGGER other_copy BEFORE INSERT ON period_costs WHEN NEW.id <> 'other' BEGIN "
                      "INSERT INTO period_costs (id, period_year, period_month, created_at, updated_at) "
                      "VALUES ('other', NEW.period_year, NEW.period_month, 'x', 'x'); END");
    // The month clash is not reported as Exists: add_period throws IntegrityError instead.
    EXPECT_THROW(service.add_period({2025, 3, 10.0, 0.0, ""}), IntegrityError);
    // The failed insert is undone together with the trigger's row, so no period remains.
    EXPECT_TRUE(service.periods().empty());
}

// update_period writes only when the version passed in equals the stored one, and a save raises
// row_version by 1.
TEST_F(ReportsServiceTest, AnEditWritesOnlyOverTheVersionItRead) {
    const std::string id = seed.period(2025, 3, 100.0, 50.0, "stare");
    const auto read = service.period(id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->notes, "stare");
    // The no-costs refusal writes nothing, so the same version still saves on the next call.
    EXPECT_EQ(service.update_period(id, read->row_version, 0.0, 0.0, ""), PeriodSaveStatus::NoCosts);
    ASSERT_EQ(service.update_period(id, read->row_version, 200.0, 0.0, "nove"), PeriodSaveStatus::Saved);
    // A second edit opened on the same version finds the row moved on.
    EXPECT_EQ(service.update_period(id, read->row_version, 1.0, 1.0, "kasnije"), PeriodSaveStatus::Conflict);
    const auto now = service.period(id);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->overhead_cost, 200.0);
    EXPECT_EQ(now->labor_cost, 0.0);
    EXPECT_EQ(now->notes, "nove");
    // One save raised the version by exactly 1 and moved updated_at away from the seed's stamp.
    EXPECT_EQ(now->row_version, read->row_version + 1);
    EXPECT_NE(now->updated_at, seed.stamp);
    // An id that matches no row gives Conflict, the same status as a stale version.
    EXPECT_EQ(service.update_period("gone", 0, 1.0, 1.0, ""), PeriodSaveStatus::Conflict);
    // The versioned update of other tables still refuses this one.
    EXPECT_THROW(db.update_record("period_costs", id, {{"overhead_cost", 1.0}}, now->row_version), std::invalid_argument);
}

// ---------------------------------------------------------------- costing report

TEST_F(ReportsServiceTest, CostingReportListsTheMonthsReceiptsNewestFirst) {
    // WO-B ends later than WO-A, so it comes first in the report. Its product FG9 has no item row.
    const std::string wo1 = seed.order({.product_code = "FG1", .status = "Completed", .order_number = "WO-A",
                                        .actual_end_date = "2025-03-02"});
    const std::string wo2 = seed.order({.product_code = "FG9", .status = "Completed", .order_number = "WO-B",
                                        .actual_end_date = "2025-03-20"});
    seed.receipt({.wo_id = wo1, .product_code = "FG1", .qty_produced = 4, .material_cost = 80.0, .unit_cost = 25.0,
                  .overhead_cost = 12.0, .labor_cost = 8.0});
    // Quantity 0 makes the expected unit cost 0, and the stored 0.005 still counts as a match.
    seed.receipt({.wo_id = wo2, .product_code = "FG9", .qty_produced = 0, .material_cost = 3.0, .unit_cost = 0.005});
    const auto rows = service.costing_report(2025, 3);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].order_number, "WO-B");
    EXPECT_EQ(rows[0].product_name, "");  // no item of that code
    EXPECT_EQ(rows[0].product_text(), "FG9");
    EXPECT_EQ(rows[0].expected_unit_cost(), 0.0);
    EXPECT_TRUE(rows[0].unit_cost_matches());
    EXPECT_EQ(rows[1].order_number, "WO-A");
    EXPECT_EQ(rows[1].product_text(), "Stolica");
    EXPECT_EQ(rows[1].qty_produced, 4);
    // total_cost is material + overhead + labor = 80 + 12 + 8 = 100, and 100 / 4 = 25 equals the
    // stored unit cost.
    EXPECT_EQ(rows[1].total_cost, 100.0);
    EXPECT_EQ(rows[1].unit_cost, 25.0);
    EXPECT_TRUE(rows[1].unit_cost_matches());
    EXPECT_EQ(rows[1].actual_end_date, "2025-03-02");
    // A copy with an altered unit cost shows the tolerance: 25.02 is 0.02 off and fails, while
    // 24.995 is 0.005 off and still matches.
    CostingRow off = rows[1];
    off.unit_cost = 25.02;
    EXPECT_FALSE(off.unit_cost_matches());
    off.unit_cost = 24.995;
    EXPECT_TRUE(off.unit_cost_matches());
}

}  // namespace
