// The second shell's planning engine, reading side: MRP-lite over given work orders (BOM
// versions, stock, suggested order dates, order of the result, many products) and the daily
// load of the work centers against its definition evaluated day by day.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "suite_planning_fixture.h"
#include "suite_plant_seed.h"

using namespace torva;
using namespace torva::suite;
namespace tt = torva::testing;
using tt::march;
using tt::work_order;

namespace {

// Empty subclasses that only give the MRP and capacity tests their own suite names; every test
// below uses the shared planning fixture's seed and engine.
class SuiteMrpLite : public tt::SuitePlanningFixture {};
class SuiteCapacity : public tt::SuitePlanningFixture {};

// Keys on the material code, so a later row with the same code would overwrite an earlier one.
// Callers read the map with operator[], which yields 0.0 for a code absent from the result, as the
// "another version" case relies on for Y.
std::map<std::string, double> required_by_code(const std::vector<planning::MRPRequirement>& reqs) {
    std::map<std::string, double> out;
    for (const auto& r : reqs) out[r.sifra] = r.required_qty;
    return out;
}

}  // namespace

// ---------------------------------------------------------------- MRP-lite

TEST_F(SuiteMrpLite, RequirementMeetsStockPerMaterial) {
    // The trailing 5 is read back below as the lead time in days; the stock row gives 30 on hand
    // and 10 reserved.
    auto steel = seed.material("M1", "Steel", "Material", 0.0, 5);
    auto paint = seed.material("M2", "Paint");
    seed.material("M3", "Unused");
    seed.stock(steel, 30, 10);
    seed.line("", "P1", steel, 2.0);
    seed.line("", "P1", paint, 1.0);  // no stock row
    seed.line("", "P1", steel, 3.0);  // the same material twice: 5 per unit
    seed.line("", "P1", "mat-gone", 1.0);  // no material row: the line drops out

    // Steel per P1 unit is 2 + 3 = 5, so 4 units need 20 against 30 − 10 = 20 available, a deficit
    // of 0. Paint needs 4 with nothing available, a deficit of 4. NOBOM has no lines and M3 is on
    // no line, so only two rows come back, the larger deficit first.
    auto reqs = engine.calculate_mrp_lite({work_order("P1", 4), work_order("NOBOM", 7)});
    ASSERT_EQ(reqs.size(), 2u);
    const auto& s = reqs[1];  // no deficit: after the paint
    EXPECT_EQ(s.material_id, steel);
    EXPECT_EQ(s.sifra, "M1");
    EXPECT_EQ(s.material_name, "Steel");
    EXPECT_DOUBLE_EQ(s.required_qty, 20.0);
    EXPECT_DOUBLE_EQ(s.on_hand, 30.0);
    EXPECT_DOUBLE_EQ(s.reserved, 10.0);
    EXPECT_DOUBLE_EQ(s.available, 20.0);
    EXPECT_DOUBLE_EQ(s.deficit, 0.0);
    EXPECT_EQ(s.lead_time_days, 5);
    EXPECT_FALSE(s.suggested_order_date);  // no due date
    const auto& p = reqs[0];
    EXPECT_EQ(p.sifra, "M2");
    EXPECT_DOUBLE_EQ(p.on_hand, 0.0);
    EXPECT_DOUBLE_EQ(p.reserved, 0.0);
    EXPECT_DOUBLE_EQ(p.deficit, 4.0);

    // An empty order list, and orders whose product has no BOM lines, both give an empty result
    // rather than rows with zero need.
    EXPECT_TRUE(engine.calculate_mrp_lite({}).empty());
    EXPECT_TRUE(engine.calculate_mrp_lite({work_order("NOBOM", 3)}).empty());
}

TEST_F(SuiteMrpLite, AnOrderUsesTheLinesOfItsVersionWhenItNamesOne) {
    auto x = seed.material("X");
    auto y = seed.material("Y");
    seed.line("v1", "P1", x, 1.0);
    seed.line("v2", "P1", x, 2.0);
    seed.line("v2", "P1", y, 1.0);
    struct Case {
        const char* label;
        std::optional<std::string> version;
        double x, y;
    };
    // Expected X and Y for one unit. A named version uses only its own lines; no version, or a
    // version with no lines for P1, falls back to every line of the product, so X is 1 + 2 = 3.
    const Case cases[] = {
        {"its version", "v2", 2.0, 1.0},
        {"another version", "v1", 1.0, 0.0},
        {"no version", std::nullopt, 3.0, 1.0},
        {"a version without lines of the product", "v9", 3.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WorkOrder wo = work_order("P1", 1);
        wo.bom_version_id = c.version;
        auto req = required_by_code(engine.calculate_mrp_lite({wo}));
        EXPECT_DOUBLE_EQ(req["X"], c.x);
        EXPECT_DOUBLE_EQ(req["Y"], c.y);
    }
}

TEST_F(SuiteMrpLite, SuggestedOrderDateIsTheEarliestDueDateOfTheCallLessTheLeadTime) {
    auto x = seed.material("X", "", "Material", 0.0, 3);
    auto y = seed.material("Y", "", "Material", 0.0, 2);
    seed.stock(y, 100);
    seed.line("", "PA", x, 1.0);
    seed.line("", "PB", y, 1.0);
    // A due on day 10 uses X; B due on day 1 does not, yet its date counts for X.
    auto reqs = engine.calculate_mrp_lite({work_order("PA", 5, march(10)), work_order("PB", 1, march(1))});
    // The date is taken over all orders of the call. The earliest due date is PB's March 1, and
    // X's lead time of 3 gives march(-2), even though PB uses no X. Y's 100 in stock covers the 1
    // needed.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].sifra, "X");
    EXPECT_EQ(reqs[0].suggested_order_date, march(-2));
    EXPECT_EQ(reqs[1].sifra, "Y");
    EXPECT_FALSE(reqs[1].suggested_order_date);  // no deficit

    // With no due date on any order there is nothing to subtract from, so even a row in deficit
    // gets no date.
    EXPECT_FALSE(engine.calculate_mrp_lite({work_order("PA", 5)})[0].suggested_order_date);
}

TEST_F(SuiteMrpLite, LargestDeficitFirstAndEqualDeficitsInTheOrderFirstMet) {
    const char* codes[] = {"A", "B", "C", "D"};
    const double per_unit[] = {1.0, 3.0, 1.0, 2.0};
    // No material has stock, so for one unit each deficit equals its per-unit quantity: A 1, B 3,
    // C 1, D 2.
    for (int i = 0; i < 4; ++i) seed.line("", "P1", seed.material(codes[i]), per_unit[i]);
    std::vector<std::string> order;
    for (const auto& r : engine.calculate_mrp_lite({work_order("P1", 1)})) order.push_back(r.sifra);
    // B (3) comes before D (2); A and C tie at 1 and keep the order in which their lines were met.
    EXPECT_EQ(order, (std::vector<std::string>{"B", "D", "A", "C"}));
}

TEST_F(SuiteMrpLite, OnlyReservationsOfOrdersOutsideTheCalculationCountAgainstIt) {
    // Bolts: 500 on hand; A needs 300 and B 285 and both reserved what was free (300 and 200);
    // an order outside holds 20 more of a second stock. Paint: 2 on hand, all reserved to A.
    auto bolt = seed.material("M6", "Bolt");
    auto paint = seed.material("P2", "Paint");
    seed.stock(bolt, 520);
    seed.stock(paint, 2);
    seed.line("", "FA", bolt, 3.0);
    seed.line("", "FA", paint, 1.0);
    seed.line("", "FB", bolt, 57.0);
    // A needs 3 × 100 = 300 bolts and 100 paint; B needs 57 × 5 = 285 bolts. The cases depend on
    // these ids matching the names passed to reserve below.
    WorkOrder a = work_order("FA", 100);
    a.id = "wo-A";
    WorkOrder b = work_order("FB", 5);
    b.id = "wo-B";
    ASSERT_TRUE(engine.reserve("wo-A", FieldMap{{bolt, 300.0}, {paint, 2.0}}).ok());
    ASSERT_TRUE(engine.reserve("wo-B", FieldMap{{bolt, 200.0}}).ok());
    ASSERT_TRUE(engine.reserve("wo-outside", FieldMap{{bolt, 20.0}}).ok());
    ASSERT_TRUE(engine.reserve("wo-done", FieldMap{{bolt, 7.0}}).ok());
    ASSERT_TRUE(engine.cancel_reservations("wo-done"));  // no longer active: counts for nobody

    struct Case {
        const char* name;
        std::vector<WorkOrder> orders;
        double bolt_reserved, bolt_deficit, paint_reserved, paint_deficit;
    };
    // In "both" only the outside 20 counts, so 500 available against 585 leaves 85 short. "A
    // alone" counts B's 200 plus 20, leaving exactly A's 300. "B alone" counts A's 300 plus 20,
    // leaving 200 against 285. "A twice" doubles the need to 600 bolts and 200 paint, but
    // reservations stay at 220, giving 300 and 198.
    const Case cases[] = {
        // 585 needed of 520 on hand, of which only the outside order's 20 is not theirs.
        {"both", {a, b}, 20.0, 85.0, 0.0, 98.0},
        // A alone: B's 200 and the outside 20 are not free for it.
        {"A alone", {a}, 220.0, 0.0, 0.0, 98.0},
        // B alone: A's paint does not matter, A's bolts do.
        {"B alone", {b}, 320.0, 85.0, -1.0, -1.0},
        // An order listed twice counts its reservations once.
        {"A twice", {a, a}, 220.0, 300.0, 0.0, 198.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, planning::MRPRequirement> by_code;
        for (const auto& r : engine.calculate_mrp_lite(c.orders)) by_code[r.sifra] = r;
        ASSERT_TRUE(by_code.count("M6"));
        EXPECT_DOUBLE_EQ(by_code["M6"].on_hand, 520.0);
        EXPECT_DOUBLE_EQ(by_code["M6"].reserved, c.bolt_reserved);
        EXPECT_DOUBLE_EQ(by_code["M6"].available, 520.0 - c.bolt_reserved);
        EXPECT_DOUBLE_EQ(by_code["M6"].deficit, c.bolt_deficit);
        // A negative paint_reserved marks a case where no paint row may appear, since B's product
        // has no paint line.
        if (c.paint_reserved < 0) {
            EXPECT_FALSE(by_code.count("P2"));
            continue;
        }
        EXPECT_DOUBLE_EQ(by_code["P2"].reserved, c.paint_reserved);
        EXPECT_DOUBLE_EQ(by_code["P2"].deficit, c.paint_deficit);
    }
}

TEST_F(SuiteMrpLite, CancelledAndCompletedOrdersTakeNoMaterialAndSetNoDate) {
    // Orders are read back from the work_orders table through from_dict rather than built here, so
    // the engine sees the plant's stored statuses and due dates.
    const tt::SuitePlant plant = tt::seed_suite_plant(seed, engine);
    std::vector<WorkOrder> every_order;
    for (const FieldMap& row : rows("SELECT * FROM work_orders ORDER BY order_number"))
        every_order.push_back(WorkOrder::from_dict(row));
    ASSERT_EQ(every_order.size(), 7u);
    // Looks an order up by its number. A missing number fails the test without stopping it and
    // returns a default order.
    auto order = [&](const char* number) {
        for (const WorkOrder& wo : every_order)
            if (wo.order_number == number) return wo;
        ADD_FAILURE() << number;
        return WorkOrder{};
    };
    struct Row {
        const char* sifra;
        double required, on_hand, reserved, deficit;
        const char* order_date;
    };
    // Compares row by row, so the expected list must follow the engine's order, and every expected
    // row is in deficit and so must carry a date. With the earliest due date of 2025-03-06, the
    // dates imply lead times of 7, 14 and 3 days for M001, M002 and M003.
    auto expect_rows = [&](const std::vector<WorkOrder>& orders, const std::vector<Row>& expected) {
        const auto reqs = engine.calculate_mrp_lite(orders);
        ASSERT_EQ(reqs.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].sifra);
            EXPECT_EQ(reqs[i].sifra, expected[i].sifra);
            EXPECT_DOUBLE_EQ(reqs[i].required_qty, expected[i].required);
            EXPECT_DOUBLE_EQ(reqs[i].on_hand, expected[i].on_hand);
            EXPECT_DOUBLE_EQ(reqs[i].reserved, expected[i].reserved);
            EXPECT_DOUBLE_EQ(reqs[i].deficit, expected[i].deficit);
            ASSERT_TRUE(reqs[i].suggested_order_date);
            EXPECT_EQ(format_date(*reqs[i].suggested_order_date), expected[i].order_date);
        }
    };
    // Every order given, as "Svi WO" once handed them: WO-005 (Cancelled, due 2025-03-01) and
    // WO-007 (Completed) add nothing, and the earliest due date is WO-004's 2025-03-06.
    expect_rows(every_order, {{"M001", 580.0, 500.0, 0.0, 80.0, "2025-02-27"},
                              {"M002", 125.0, 100.0, 0.0, 25.0, "2025-02-20"},
                              {"M003", 30.5, 20.0, 0.0, 10.5, "2025-03-03"}});
    // Each of these orders on its own contributes nothing, so the result is empty rather than a
    // row with zero need.
    for (const char* alone : {"WO-005", "WO-007"}) {
        SCOPED_TRACE(alone);
        EXPECT_TRUE(engine.calculate_mrp_lite({order(alone)}).empty());
    }
    // What the cancelled order still holds is stock taken from the others.
    ASSERT_TRUE(engine.reserve("wo-WO-005", FieldMap{{plant.paint, 5.0}}).ok());
    // WO-005 is in the list, yet its 5 of plant.paint, which shows up as M003, still counts as
    // reserved, unlike in-list reservations of active orders. Available falls to 20 − 5 = 15 and
    // the deficit to 30.5 − 15 = 15.5; the dates are unchanged.
    expect_rows(every_order, {{"M001", 580.0, 500.0, 0.0, 80.0, "2025-02-27"},
                              {"M002", 125.0, 100.0, 0.0, 25.0, "2025-02-20"},
                              {"M003", 30.5, 20.0, 5.0, 15.5, "2025-03-03"}});
}

TEST_F(SuiteMrpLite, ManyProductsAndMaterialsGiveTheSumOverEveryOrder) {
    // More products and materials than one IN list holds, with versions and stock.
    constexpr int kMaterials = 700, kProducts = 1200, kOrders = 1500;
    // A fixed seed makes the random plant the same on every run.
    std::mt19937 rng(7);
    std::vector<std::string> mats;
    std::map<std::string, std::pair<double, double>> stock;
    seed.begin();
    for (int m = 0; m < kMaterials; ++m) {
        mats.push_back(seed.material("M" + std::to_string(1000 + m)));
        // Materials whose index is a multiple of 7, 0 included, get no stock row and must come
        // back with 0 on hand and 0 reserved.
        if (m % 7) {
            double cur = rng() % 50, res = rng() % 10;
            seed.stock(mats.back(), cur, res);
            stock[mats.back()] = {cur, res};
        }
    }
    struct Line {
        std::string version, material;
        double qty;
    };
    std::vector<std::vector<Line>> boms(kProducts);
    for (int p = 0; p < kProducts; ++p) {
        // Each product gets one line in v1-p and one in v2-p, each with a random material and a
        // quantity of 0.5, 1, 1.5 or 2. Both lines may land on the same material.
        for (int k = 0; k < 2; ++k) {
            Line l{k ? "v2-" + std::to_string(p) : "v1-" + std::to_string(p), mats[rng() % kMaterials],
                   0.5 * (1 + rng() % 4)};
            seed.line(l.version, "P" + std::to_string(p), l.material, l.qty);
            boms[p].push_back(l);
        }
    }
    seed.commit();

    std::vector<WorkOrder> orders;
    std::map<std::string, double> expected;
    for (int w = 0; w < kOrders; ++w) {
        int p = static_cast<int>(rng() % kProducts);
        WorkOrder wo = work_order("P" + std::to_string(p), 1 + rng() % 9);
        // Every third order names v2 and so needs only its v2 line. The rest name no version and
        // need both lines, as the filter just below mirrors.
        if (w % 3 == 1) wo.bom_version_id = "v2-" + std::to_string(p);
        orders.push_back(wo);
        for (const Line& l : boms[p])
            if (!wo.bom_version_id || l.version == *wo.bom_version_id)
                expected[l.material] += l.qty * static_cast<double>(wo.quantity);
    }

    auto reqs = engine.calculate_mrp_lite(orders);
    // expected holds only materials some order actually needs, so equal sizes also mean no unused
    // material gets a row.
    ASSERT_EQ(reqs.size(), expected.size());
    // Guards that the random data spread over more than 500 distinct materials.
    ASSERT_GT(reqs.size(), 500u);
    for (const auto& r : reqs) {
        SCOPED_TRACE(r.sifra);
        EXPECT_DOUBLE_EQ(r.required_qty, expected[r.material_id]);
        auto s = stock.find(r.material_id);
        EXPECT_DOUBLE_EQ(r.on_hand, s == stock.end() ? 0.0 : s->second.first);
        EXPECT_DOUBLE_EQ(r.reserved, s == stock.end() ? 0.0 : s->second.second);
    }
    // Only the order is checked here: deficits must not increase down the list.
    for (std::size_t i = 1; i < reqs.size(); ++i) EXPECT_GE(reqs[i - 1].deficit, reqs[i].deficit);
}

// ---------------------------------------------------------------- capacity load

TEST_F(SuiteCapacity, AnOrderLoadsItsCenterInFullOnEveryDayOfItsSpan) {
    // Capacities of 8, 0 and none. Rows come back grouped by center in the order seeded, five
    // dates each.
    auto wc8 = seed.work_center("WC8", 8.0, "Press");
    auto wc0 = seed.work_center("WC0", 0.0);
    auto wcn = seed.work_center("WCN", std::nullopt);
    std::vector<WorkOrder> orders;
    for (const auto& wc : {wc8, wc0, wcn}) {
        WorkOrder wo = work_order("P1", 2);
        wo.work_center_id = wc;
        wo.start_date = march(1);
        wo.end_date = march(3);
        orders.push_back(wo);
    }
    // Copies of the WC8 order: if the open-ended, cancelled or completed copy counted, WC8 would
    // show more than 16 hours.
    WorkOrder open_ended = orders[0];
    open_ended.end_date.reset();  // without an end date an order never counts
    orders.push_back(open_ended);
    for (WorkOrderStatus done : {WorkOrderStatus::CANCELLED, WorkOrderStatus::COMPLETED}) {
        WorkOrder finished = orders[0];
        finished.status = done;  // takes no capacity
        orders.push_back(finished);
    }

    // The inclusive range March 0 to 4 is five days times three centers, so 15 rows, including
    // days with no load.
    auto load = engine.calculate_capacity_load(orders, march(0), march(4));
    ASSERT_EQ(load.size(), 15u);
    for (int d = 0; d < 5; ++d) {
        SCOPED_TRACE(d);
        const CapacityLoad& row = load[d];
        EXPECT_EQ(row.work_center_id, wc8);
        EXPECT_EQ(row.work_center_code, "WC8");
        EXPECT_EQ(row.work_center_name, "Press");
        EXPECT_EQ(row.date, march(d));
        EXPECT_DOUBLE_EQ(row.capacity_hours, 8.0);
        const bool inside = d >= 1 && d <= 3;
        // Each order loads 2 units × 8 hours = 16 hours on every day from start to end, rather
        // than spreading them over the span; against 8 hours of capacity that is 200 percent.
        EXPECT_DOUBLE_EQ(row.planned_hours, inside ? 16.0 : 0.0);
        EXPECT_DOUBLE_EQ(row.utilization_pct, inside ? 200.0 : 0.0);
        // Each center's rows sit five apart. Centers with capacity 0 or none report capacity 0 and
        // utilization 0.
        for (int other : {1, 2}) {
            const CapacityLoad& r = load[other * 5 + d];
            EXPECT_DOUBLE_EQ(r.planned_hours, inside ? 16.0 : 0.0);
            EXPECT_DOUBLE_EQ(r.capacity_hours, 0.0);
            EXPECT_DOUBLE_EQ(r.utilization_pct, 0.0);
        }
    }
    EXPECT_EQ(load[5].work_center_id, wc0);
    EXPECT_EQ(load[10].work_center_id, wcn);

    // A from date after the to date gives no rows; a one-day range gives one row per center.
    EXPECT_TRUE(engine.calculate_capacity_load(orders, march(5), march(4)).empty());
    EXPECT_EQ(engine.calculate_capacity_load(orders, march(4), march(4)).size(), 3u);
}

TEST_F(SuiteCapacity, LoadEqualsTheSumOverOrdersCoveringEachDay) {
    std::vector<std::string> centers = {seed.work_center("A", 8.0), seed.work_center("B", 16.0),
                                        seed.work_center("C", 0.0)};
    std::mt19937 rng(11);
    std::vector<WorkOrder> orders;
    for (int i = 0; i < 60; ++i) {
        WorkOrder wo = work_order("P" + std::to_string(i), 1 + rng() % 5);
        const int pick = static_cast<int>(rng() % 5);  // 3 and 4: an unknown center, or none
        if (pick < 3) wo.work_center_id = centers[pick];
        if (pick == 3) wo.work_center_id = "wc-unknown";
        // Starts run from day −10 to 29 and ends from two days before the start to nine after.
        // Some orders straddle March 5 or March 20, and some cover no day at all.
        const int start = -10 + static_cast<int>(rng() % 40);  // crosses both edges of the range
        const int end = start - 2 + static_cast<int>(rng() % 12);  // some end before they start
        // About one order in eight lacks a start date or an end date and must add nothing.
        if (rng() % 8) wo.start_date = march(start);
        if (rng() % 8) wo.end_date = march(end);
        orders.push_back(wo);
    }
    const Date from = march(5), to = march(20);
    auto load = engine.calculate_capacity_load(orders, from, to);
    // Only the three seeded centers get rows, 16 days each for March 5 to 20 inclusive. Orders on
    // wc-unknown or with no center produce none.
    ASSERT_EQ(load.size(), centers.size() * 16);

    std::size_t i = 0;
    // Walks centers and days in the engine's row order, so index i lines up with load.
    for (const std::string& center : centers) {
        const double capacity = center == centers[0] ? 8.0 : center == centers[1] ? 16.0 : 0.0;
        // Reference model: each order on this center whose inclusive start-to-end span covers the
        // day adds quantity × 8 hours.
        for (auto day = std::chrono::sys_days{from}; day <= std::chrono::sys_days{to}; day += std::chrono::days{1}) {
            double planned = 0.0;
            for (const WorkOrder& wo : orders)
                if (wo.work_center_id == center && wo.start_date && wo.end_date &&
                    std::chrono::sys_days{*wo.start_date} <= day && day <= std::chrono::sys_days{*wo.end_date})
                    planned += static_cast<double>(wo.quantity) * 8.0;
            const CapacityLoad& row = load[i++];
            SCOPED_TRACE(format_date(Date{day}));
            EXPECT_EQ(row.work_center_id, center);
            EXPECT_EQ(row.date, Date{day});
            // Exact comparison holds because every sum is a whole multiple of 8, which a double
            // holds exactly.
            EXPECT_EQ(row.planned_hours, planned);
            // Utilization is planned over capacity times 100, and 0 for center C, whose capacity
            // is 0.
            EXPECT_EQ(row.utilization_pct, capacity > 0 ? planned / capacity * 100.0 : 0.0);
        }
    }
}
