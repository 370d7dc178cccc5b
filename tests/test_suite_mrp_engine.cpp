// The second shell's MRP engine: gross and net requirements with the top-up to the minimum,
// planned orders dated from today, the order of the result, draft purchase orders, the
// summary, the sample plan, and reads that fail.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <tuple>

#include "common/time_text.h"
#include "suite/services/mrp_engine.h"
#include "suite_planning_fixture.h"

using namespace torva;
using namespace torva::suite;
namespace tt = torva::testing;

namespace {

// Adds a helper that gives each product a one-line bill of materials, so that planned quantity
// equals gross requirement.
class SuiteMrpEngine : public tt::SuitePlanningFixture {
protected:
    // A product of one line of one unit of a new material, so that a plan of `gross` units
    // gives that gross requirement.
    std::string product_of(const std::string& product, const std::string& material_id) {
        // The line has an empty version and one unit of the material per product.
        seed.line("", product, material_id, 1.0);
        return product;
    }
    // Every plan is due on March 1 with priority High; the test on gross requirements shows the
    // due date does not change the result.
    ProductionPlan plan(const std::string& product, long long qty) { return {product, qty, tt::march(1), "High"}; }
};

// Throws instead of returning, so a missing material fails the test rather than leaving a dangling
// reference.
const mrp::MRPRequirement& find(const std::vector<mrp::MRPRequirement>& reqs, const std::string& code) {
    for (const auto& r : reqs)
        if (r.material_code == code) return r;
    throw std::runtime_error("no requirement for " + code);
}

}  // namespace

// With projected = current − reserved, the rows fit net = max(0, gross − projected) + max(0,
// minimum − max(projected, 0)). For the first row, 100 − 20 = 80 plus 50 − 20 = 30 gives 110. For
// the fifth, 10 − (−20) = 30 plus 5 − 0 gives 35, because a negative projection adds no extra
// top-up.
TEST_F(SuiteMrpEngine, NetRequirementTopsUpToTheMinimumFromAPositiveProjectedOnHandOnly) {
    struct Case {
        const char* label;
        double gross, current, reserved, minimum;
        bool stock_row;
        double projected, net;
    };
    const Case cases[] = {
        {"below the minimum", 100, 30, 10, 50, true, 20, 110},
        {"top-up only", 10, 50, 10, 50, true, 40, 10},
        {"covered", 10, 40, 0, 0, true, 40, 0},
        {"reserved above stock", 10, 0, 20, 0, true, -20, 30},
        {"reserved above stock with a minimum", 10, 0, 20, 5, true, -20, 35},
        {"no stock row", 7, 0, 0, 0, false, 0, 7},
    };
    std::vector<ProductionPlan> plans;
    int n = 0;
    for (const Case& c : cases) {
        // The pre-increment names the materials M00001 to M00006, and the second loop rebuilds the
        // same codes to find each case's row.
        std::string code = "M0000" + std::to_string(++n);
        // The 2.5 and the 4 come back below as the cost factor of total_cost and as
        // lead_time_days.
        auto m = seed.material(code, "", "Material", 2.5, 4);
        if (c.stock_row) seed.stock(m, c.current, c.reserved, c.minimum);
        plans.push_back(plan(product_of("P" + code, m), static_cast<long long>(c.gross)));
    }
    MRPEngine engine;
    auto reqs = engine.calculate_mrp(plans);
    // Covered materials still get a row, with a net of zero.
    ASSERT_EQ(reqs.size(), std::size(cases));
    n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto& r = find(reqs, "M0000" + std::to_string(++n));
        EXPECT_DOUBLE_EQ(r.gross_requirement, c.gross);
        EXPECT_DOUBLE_EQ(r.scheduled_receipts, 0.0);
        EXPECT_DOUBLE_EQ(r.projected_on_hand, c.projected);
        EXPECT_DOUBLE_EQ(r.net_requirement, c.net);
        EXPECT_DOUBLE_EQ(r.planned_order_receipt, c.net);
        EXPECT_DOUBLE_EQ(r.planned_order_release, c.net);
        EXPECT_DOUBLE_EQ(r.total_cost, c.net * 2.5);
        EXPECT_EQ(r.lead_time_days, 4);
        // Dates appear only when something must be ordered: the order date is today and the need
        // date is today plus the four days of lead time.
        if (c.net > 0) {
            EXPECT_EQ(r.order_date, tt::days_from_today(0));
            EXPECT_EQ(r.need_date, tt::days_from_today(4));
        } else {
            EXPECT_FALSE(r.order_date);
            EXPECT_FALSE(r.need_date);
        }
    }
}

// x gets 10 × 2 + 5 × 3 + 1 × 2 = 37 and y gets (10 + 1) × 1 = 11. NOBOM has no lines and gives
// nothing, and the result comes out as x, then y.
TEST_F(SuiteMrpEngine, GrossRequirementSumsThePlanOverEveryLineOfTheProduct) {
    auto x = seed.material("X1");
    auto y = seed.material("Y1");
    seed.line("v1", "P1", x, 2.0);
    seed.line("v2", "P1", y, 1.0);  // lines of every version count
    seed.line("v1", "P2", x, 3.0);
    MRPEngine engine;
    const std::vector<ProductionPlan> plans = {plan("P1", 10), plan("P2", 5), plan("NOBOM", 99), plan("P1", 1)};
    // Calls the engine's underscore members directly, with the BOM read and a horizon of 30 days.
    auto gross = engine._calculate_gross_requirements(plans, engine._get_bom_data(), 30);
    ASSERT_EQ(gross.size(), 2u);
    EXPECT_EQ(gross[0], (std::pair<std::string, double>{x, 37.0}));
    EXPECT_EQ(gross[1], (std::pair<std::string, double>{y, 11.0}));

    // Neither due dates nor the horizon change anything.
    auto near = engine.calculate_mrp(plans, 1);
    auto far_plans = plans;
    for (auto& p : far_plans) p.due_date = tt::march(300);
    auto far = engine.calculate_mrp(far_plans, 365);
    ASSERT_EQ(near.size(), far.size());
    for (std::size_t i = 0; i < near.size(); ++i) EXPECT_EQ(near[i].net_requirement, far[i].net_requirement);

    // No plans, or plans only for products without lines, give no requirements.
    EXPECT_TRUE(engine.calculate_mrp({}).empty());
    EXPECT_TRUE(engine.calculate_mrp({plan("NOBOM", 5)}).empty());
}

// Materials that need ordering come first, then shorter lead time, then code descending: M00002 is
// before M00001 at 3 days, and M00004 at 1 day is before M00005 at 3.
TEST_F(SuiteMrpEngine, OrdersNeedsFirstThenShorterLeadTimeThenCodeDescending) {
    struct Mat {
        const char* code;
        long long lead;
        bool needs;
    };
    const Mat mats[] = {{"M00001", 3, true},  {"M00003", 10, true}, {"M00004", 1, false},
                        {"M00002", 3, true},  {"M00005", 3, false}};
    std::vector<ProductionPlan> plans;
    for (const Mat& m : mats) {
        auto id = seed.material(m.code, "", "Material", 1.0, m.lead);
        // Stock of 0 against a gross of 10 means an order is needed; stock of 100 covers it.
        seed.stock(id, m.needs ? 0.0 : 100.0);
        plans.push_back(plan(product_of(std::string("P") + m.code, id), 10));
    }
    MRPEngine engine;
    std::vector<std::string> codes;
    for (const auto& r : engine.calculate_mrp(plans)) codes.push_back(r.material_code);
    EXPECT_EQ(codes, (std::vector<std::string>{"M00002", "M00001", "M00003", "M00004", "M00005"}));
}

TEST_F(SuiteMrpEngine, DraftPurchaseOrdersForReleasedRequirementsOnly) {
    mrp::MRPRequirement a{"id-a", "A", "Steel", 5, 0, 0, 5, 5, 5, 3, 2.0, 10.0, tt::march(1), tt::march(4)};
    mrp::MRPRequirement b = a;
    b.material_id = "id-b";
    b.material_code = "B";
    mrp::MRPRequirement none = a;
    none.material_code = "C";
    // A release of zero means no draft, so only a and b give drafts, in input order.
    none.planned_order_release = 0;

    MRPEngine engine;
    // The stamps bracket the call in the same fourteen-digit local-time form as the id suffix, so
    // comparing the strings compares the times.
    const std::string before = format_local_time("%Y%m%d%H%M%S", static_cast<long long>(std::time(nullptr)));
    auto drafts = engine.generate_purchase_orders({a, none, b});
    const std::string after = format_local_time("%Y%m%d%H%M%S", static_cast<long long>(std::time(nullptr)));
    ASSERT_EQ(drafts.size(), 2u);

    std::vector<std::string> keys;
    for (auto it = drafts[0].begin(); it != drafts[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "material_id", "material_code", "material_name", "quantity",
                                              "unit_cost", "total_cost", "order_date", "need_date", "lead_time_days",
                                              "status"}));
    std::smatch ma, mb;
    const std::string ida = drafts[0]["id"], idb = drafts[1]["id"];
    ASSERT_TRUE(std::regex_match(ida, ma, std::regex("PO-A-(\\d{14})")));
    ASSERT_TRUE(std::regex_match(idb, mb, std::regex("PO-B-(\\d{14})")));
    EXPECT_GE(ma[1].str(), before);
    EXPECT_LE(mb[1].str(), after);
    // When no second passed during the call, both drafts carry the same stamp.
    if (before == after) EXPECT_EQ(ma[1].str(), mb[1].str());

    EXPECT_EQ(drafts[0]["quantity"], 5.0);
    EXPECT_EQ(drafts[0]["total_cost"], 10.0);
    EXPECT_EQ(drafts[0]["order_date"], "2025-03-01");
    EXPECT_EQ(drafts[0]["need_date"], "2025-03-04");
    EXPECT_EQ(drafts[0]["lead_time_days"], 3);
    EXPECT_EQ(drafts[0]["status"], "Draft");
    EXPECT_EQ(drafts[1]["material_id"], "id-b");
}

TEST_F(SuiteMrpEngine, SummaryCountsOrdersCostsAndLongLeadTimes) {
    auto req = [](long long lead, double release, double cost) {
        mrp::MRPRequirement r;
        r.lead_time_days = lead;
        r.planned_order_release = release;
        r.total_cost = cost;
        return r;
    };
    MRPEngine engine;
    // Lead times of 15 and 14 days show that "critical" means more than 14 days. Two requirements
    // have a release above zero, and their costs add to 7.5 + 2.5 = 10.
    FieldMap s = engine.get_mrp_summary({req(15, 0, 0), req(14, 3, 7.5), req(2, 1, 2.5)});
    EXPECT_EQ(s["total_materials"], 3);
    EXPECT_EQ(s["materials_needing_orders"], 2);
    EXPECT_EQ(s["total_cost"], 10.0);
    EXPECT_EQ(s["critical_items"], 1);
    // The calculation date is local time with no zone, and its six-digit fraction may be missing.
    EXPECT_TRUE(std::regex_match(s["calculation_date"].get<std::string>(),
                                 std::regex("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d{6})?")));
    EXPECT_EQ(engine.get_mrp_summary({})["total_materials"], 0);
}

TEST_F(SuiteMrpEngine, SamplePlanIsDueInOneTwoAndThreeWeeks) {
    auto p = create_sample_production_plan();
    ASSERT_EQ(p.size(), 3u);
    const std::tuple<const char*, long long, int, const char*> expected[] = {
        {"PROD001", 100, 7, "High"}, {"PROD002", 50, 14, "Medium"}, {"PROD003", 200, 21, "Low"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(p[i].product_code, std::get<0>(expected[i]));
        EXPECT_EQ(p[i].quantity, std::get<1>(expected[i]));
        EXPECT_EQ(p[i].due_date, tt::days_from_today(std::get<2>(expected[i])));
        EXPECT_EQ(p[i].priority, std::get<3>(expected[i]));
    }
}

// Dropping inventory makes the stock read fail; the failure is logged and the engine carries on
// with nothing on hand, so the net equals the gross of 8.
TEST_F(SuiteMrpEngine, AFailedReadIsLoggedAndLeavesFewerRows) {
    auto m = seed.material("M00001");
    seed.stock(m, 5, 0, 0);
    product_of("P1", m);

    seed.connection().execute("DROP TABLE inventory");
    MRPEngine engine;
    auto reqs = engine.calculate_mrp({plan("P1", 8)});
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_DOUBLE_EQ(reqs[0].net_requirement, 8.0);  // no stock read: nothing on hand
    EXPECT_NE(log_text().find("Error getting inventory data: "), std::string::npos);

    // Without the materials table the result is empty, and both the materials error and the BOM
    // error are logged.
    seed.connection().execute("DROP TABLE materials");
    EXPECT_TRUE(engine.calculate_mrp({plan("P1", 8)}).empty());
    EXPECT_NE(log_text().find("Error getting materials: "), std::string::npos);
    EXPECT_NE(log_text().find("Error getting BOM data: "), std::string::npos);
}
