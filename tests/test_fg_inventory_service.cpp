// Finished goods without widgets: receipts, issues and limits through the stock service (also
// between two program copies), the stock rows of the tab and the cost table of one product.
#include <gtest/gtest.h>


#include "common/time_text.h"
#include "plant/services/fg_inventory_service.h"
#include "plant/services/stock_service.h"
#include "plant/store/multiuser_utils.h"
#include "planning_fixture.h"
#include "write_lock_probe.h"

using namespace torva;
using namespace torva::plant;
using torva::testing::ReceiptSeed;

namespace {

// Every test gets the fixture's database and its helpers. fg and service both work on that same
// db, so the raw SELECTs below see their writes at once.
class FGInventoryServiceTest : public torva::testing::PlanningFixture {
protected:
    // All receipts, issues and limit saves in these tests go through this finished-good stock
    // service; service is used here only for the cost table.
    StockService fg{db, StockKind::FinishedGood};
    FGInventoryService service{db};

    // Reads the optimistic-lock counter of the item's stock row. Receipts and issues leave it at
    // 0, while a limit save raises it by one.
    long long row_version(const std::string& id) {
        return scalar("SELECT row_version FROM inventory WHERE material_id = ?", {id}).as_int();
    }
    // Runs other on a second connection and action on db. The check fails with the streamed
    // message when race_for_write_lock reports that action never waited for the write lock other
    // took, so a passing test means action worked on the state other left.
    template <class Other, class Action>
    void race(Other&& other, Action&& action) {
        EXPECT_TRUE(torva::testing::race_for_write_lock(db, other, action))
            << "the second copy never waited for the write lock";
    }
};

// ---------------------------------------------------------------- receipt and issue

TEST_F(FGInventoryServiceTest, ReceiptsMakeTheRowThenAddWithoutLayerPriceOrVersionChange) {
    auto p = add_product("FG00001");
    // The first receipt of a product without a stock row creates that row. The outcome reports the
    // product's code and name.
    ReceiptOutcome first = fg.receive(p, 5.0);
    ASSERT_EQ(first.status, ReceiptOutcome::Status::Received);
    EXPECT_TRUE(first.created_stock_row);
    EXPECT_EQ(first.code, "FG00001");
    EXPECT_EQ(first.name, "Product FG00001");
    // The new row copies the product code into sifra and starts with zero limits and zero
    // reservation.
    auto row = db.execute_query("SELECT * FROM inventory WHERE material_id = ?", {p});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0]["sifra"].as_text(), "FG00001");
    EXPECT_EQ(row[0]["min_stock"].as_double(), 0.0);
    EXPECT_EQ(row[0]["max_stock"].as_double(), 0.0);
    EXPECT_EQ(row[0]["reserved_stock"].as_double(), 0.0);

    // A second receipt only adds to the existing row, 5.0 + 2.5 = 7.5, and makes no new row.
    EXPECT_FALSE(fg.receive(p, 2.5).created_stock_row);
    EXPECT_DOUBLE_EQ(current_stock(p), 7.5);
    // Neither receipt bumps row_version, so a limits dialog opened before them can still save;
    // finished goods also get no FIFO layers.
    EXPECT_EQ(row_version(p), 0);
    EXPECT_EQ(count("fifo_layers"), 0);
    // Sorting by qty DESC gives the 5.0 move, then the 2.5 move. Each is an IN move with the
    // manual-receipt reference, no unit price, no work order and today's date.
    auto moves = db.execute_query("SELECT * FROM inventory_moves WHERE material_id = ? ORDER BY qty DESC", {p});
    ASSERT_EQ(moves.size(), 2u);
    for (const Row& m : moves) {
        EXPECT_EQ(m["move_type"].as_text(), "IN");
        EXPECT_EQ(m["reference"].as_text(), "Ručno dodavanje FG");
        EXPECT_EQ(m["sifra"].as_text(), "FG00001");
        EXPECT_TRUE(m["unit_price"].is_null());
        EXPECT_TRUE(m["wo_id"].is_null());
        EXPECT_EQ(m["timestamp"].as_text(), get_current_date_iso());
        EXPECT_EQ(m["row_version"].as_int(), 0);
    }
}

TEST_F(FGInventoryServiceTest, TheWholeStockMayGoAndNoMore) {
    auto p = add_product("FG00001");
    auto bare = add_product("FG00002");
    fg.receive(p, 0.7);
    fg.issue(p, 0.4);  // leaves 0.29999999999999993
    // 0.31 is above the 0.29999999999999993 that is left, so it is refused as Insufficient.
    EXPECT_EQ(fg.issue(p, 0.31).status, IssueOutcome::Status::Insufficient);
    // With the third argument 2, a request of 0.3 is accepted against the residue and the whole
    // stock goes.
    IssueOutcome all = fg.issue(p, 0.3, 2);  // the 0.30 the issue dialog shows
    ASSERT_EQ(all.status, IssueOutcome::Status::Issued);
    EXPECT_EQ(all.remaining, 0.0);
    EXPECT_EQ(current_stock(p), 0.0);  // stored as 0, not as residue
    // Once the row holds exactly 0, even 0.01 is refused and the reported available figure is 0.
    IssueOutcome more = fg.issue(p, 0.01);
    EXPECT_EQ(more.status, IssueOutcome::Status::Insufficient);
    EXPECT_EQ(more.available, 0.0);
    // A product with no stock row gives NotOnStock, not Insufficient.
    EXPECT_EQ(fg.issue(bare, 1.0).status, IssueOutcome::Status::NotOnStock);
    // Only the two successful issues, 0.4 and 0.3, wrote moves; the refused ones wrote none.
    // Issues also leave row_version at 0.
    EXPECT_EQ(count("inventory_moves", "reference = 'Ručno izdavanje FG' AND unit_price IS NULL"), 2);
    EXPECT_EQ(row_version(p), 0);
}

TEST_F(FGInventoryServiceTest, TwoIssuesOfTheLastUnitsLeaveZeroAndTheLoserSeesIt) {
    auto p = add_product("FG00001");
    add_stock(p, 5.0);
    IssueOutcome loser;
    // The other copy takes all 5 units first. The issue then waits for the lock and has to reread
    // the stock, finding 0 rather than the 5 it could have read before.
    race([&](Connection& c) { c.execute("UPDATE inventory SET current_stock = current_stock - 5 WHERE material_id = ?", {p}); },
         [&] { loser = fg.issue(p, 5.0); });
    EXPECT_EQ(loser.status, IssueOutcome::Status::Insufficient);
    EXPECT_EQ(loser.available, 0.0);
    EXPECT_EQ(current_stock(p), 0.0);
    // The other copy's raw UPDATE writes no move and the refused issue writes none, so the move
    // table stays empty.
    EXPECT_EQ(count("inventory_moves"), 0);
}

TEST_F(FGInventoryServiceTest, TwoFirstReceiptsMakeOneRowWithTheSum) {
    auto p = add_product("FG00001");
    ReceiptOutcome second;
    // The other copy inserts the stock row with 3 while the receipt waits for the lock. The
    // receipt must then find that row and add to it rather than insert a second one: 3 + 4 = 7 in
    // one row.
    race(
        [&](Connection& c) {
            c.execute("INSERT INTO inventory (id, material_id, sifra, current_stock, created_at, updated_at) "
                      "VALUES ('other', ?, 'FG00001', 3, 'x', 'x')",
                      {p});
        },
        [&] { second = fg.receive(p, 4.0); });
    EXPECT_FALSE(second.created_stock_row);
    EXPECT_EQ(count("inventory", "material_id = ?", {p}), 1);
    EXPECT_DOUBLE_EQ(current_stock(p), 7.0);
}

// ---------------------------------------------------------------- limits

TEST_F(FGInventoryServiceTest, LimitsWithoutAStockRowMakeOneUnlessAnotherCopyDidMeanwhile) {
    auto p = add_product("FG00001");
    // For a product with no stock row, limits_of still returns limits, carrying an empty stock id.
    StockLimits read = *fg.limits_of(p);
    ASSERT_TRUE(read.stock_id.empty());
    // Saving with that empty id creates the row with stock 0, min 2, max 8, the product code and
    // version 0.
    fg.save_limits({p, "", read.row_version, 2.0, 8.0});
    auto row = db.execute_query("SELECT current_stock, min_stock, max_stock, sifra, row_version FROM inventory "
                                "WHERE material_id = ?",
                                {p});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][0].as_double(), 0.0);
    EXPECT_EQ(row[0][1].as_double(), 2.0);
    EXPECT_EQ(row[0][2].as_double(), 8.0);
    EXPECT_EQ(row[0][3].as_text(), "FG00001");
    EXPECT_EQ(row[0][4].as_int(), 0);

    // Read without a row; another copy's receipt makes one before the save.
    auto q = add_product("FG00002");
    // This read happens before the other copy's receipt, so it still carries an empty stock id.
    StockLimits stale = *fg.limits_of(q);
    StockService(db, StockKind::FinishedGood).receive(q, 3.0);
    const std::string before = dump();
    // A save that would create a row which now exists throws OptimisticLockError, and the full
    // dump() shows that nothing was written.
    EXPECT_THROW(fg.save_limits({q, stale.stock_id, stale.row_version, 1.0, 5.0}), OptimisticLockError);
    EXPECT_EQ(dump(), before);
}

TEST_F(FGInventoryServiceTest, LimitsConflictWithAnotherLimitEditButNotWithStockMoves) {
    // One material with 10 on stock and a layer feeds a released order of 2 built from version v,
    // so the backflush below can consume it.
    auto m = add_material("M00001");
    add_stock(m, 10.0);
    add_layer(m, 10.0, 1.0, "2025-01-01");
    auto p = add_product("FG00001");
    auto v = add_version("FG00001");
    add_line(v, "FG00001", m, 1.0);
    auto wo = add_order("FG00001", 2, "Released", v);
    fg.receive(p, 5.0);

    StockLimits read = *fg.limits_of(p);
    fg.receive(p, 1.0);
    fg.issue(p, 2.0);
    // After the read, a receipt, an issue and the backflush of 2 finished units change the stock:
    // 5 + 1 − 2 + 2 = 6.
    ASSERT_TRUE(engine.backflush_wo(wo, 2));
    EXPECT_DOUBLE_EQ(current_stock(p), 6.0);
    // None of these stock moves touched row_version, so the save with the old version goes through
    // and raises it by one.
    EXPECT_NO_THROW(fg.save_limits({p, read.stock_id, read.row_version, 1.0, 9.0}));
    EXPECT_EQ(row_version(p), read.row_version + 1);

    StockLimits again = *fg.limits_of(p);
    // Another limit edit with the right version raises row_version, so a save with the same read
    // now conflicts. Min stays at the other's 4 and max at the earlier 9.
    db.update_record("inventory", again.stock_id, {{"min_stock", 4.0}}, again.row_version);
    EXPECT_THROW(fg.save_limits({p, again.stock_id, again.row_version, 2.0, 20.0}), OptimisticLockError);
    EXPECT_EQ(scalar("SELECT min_stock FROM inventory WHERE material_id = ?", {p}).as_double(), 4.0);
    EXPECT_EQ(scalar("SELECT max_stock FROM inventory WHERE material_id = ?", {p}).as_double(), 9.0);
}

// ---------------------------------------------------------------- the tab's reads

TEST_F(FGInventoryServiceTest, StockListsEveryFinishedGoodByCodeWithZerosWithoutAStockRow) {
    // Products are added in reverse code order to show that items() sorts by code.
    auto b = add_product("FG00002");
    auto a = add_product("FG00001");
    add_stock(add_material("M00001"), 9.0);  // raw materials are not listed
    // Stock row of b with 4 on hand, min 1 and max 6.
    seed.stock(b, 4.0, 0.0, 1.0, 6.0);
    (void)a;
    auto rows = fg.items();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].code, "FG00001");
    EXPECT_FALSE(rows[0].has_stock_row);
    EXPECT_EQ(rows[0].current_stock, 0.0);
    EXPECT_EQ(rows[0].min_stock, 0.0);
    EXPECT_EQ(rows[1].id, b);
    EXPECT_TRUE(rows[1].has_stock_row);
    EXPECT_EQ(rows[1].current_stock, 4.0);
    EXPECT_EQ(rows[1].min_stock, 1.0);
    EXPECT_EQ(rows[1].max_stock, 6.0);
}

TEST_F(FGInventoryServiceTest, CostingListsReceiptsOfCompletedOrdersNewestFirstWithThePriceOfTheDay) {
    auto p = add_product("FG00001");
    add_product("FG00002");
    // The 2999 price is not valid yet, so the price of the day is the 2024 one, 12.
    seed.price(p, 10.0, "2020-01-01");
    seed.price(p, 12.0, "2024-01-01");
    seed.price(p, 99.0, "2999-01-01");  // not valid yet
    // Four orders: two completed with end dates, one only partially completed, and one completed
    // without an end date.
    torva::testing::OrderSeed o{.product_code = "FG00001", .quantity = 10, .status = "Completed"};
    o.order_number = "WO-OLD";
    o.actual_end_date = "2025-01-10";
    const std::string old_wo = seed.order(o);
    o.order_number = "WO-NEW";
    o.actual_end_date = "2025-03-05T10:00:00Z";
    const std::string new_wo = seed.order(o);
    o.order_number = "WO-PART";
    o.status = "Partially Completed";
    const std::string part_wo = seed.order(o);
    o.order_number = "WO-NO-END";
    o.status = "Completed";
    o.actual_end_date.reset();
    const std::string no_end = seed.order(o);
    // The WO-PART receipt is left out while its order is not completed, and the FG00002 receipt
    // belongs to another product.
    seed.receipt({.wo_id = old_wo, .product_code = "FG00001", .qty_produced = 4, .material_cost = 20.0,
                  .unit_cost = 6.0, .overhead_cost = 2.0, .labor_cost = 2.0});
    seed.receipt({.wo_id = new_wo, .product_code = "FG00001", .qty_produced = 6, .material_cost = 60.0,
                  .unit_cost = 14.0, .overhead_cost = 12.0, .labor_cost = 12.0});
    seed.receipt({.wo_id = part_wo, .product_code = "FG00001", .qty_produced = 5, .material_cost = 5.0});
    seed.receipt({.wo_id = no_end, .product_code = "FG00001", .qty_produced = 1, .material_cost = 1.0,
                  .unit_cost = 1.0, .production_date = "2024-12-31"});
    seed.receipt({.wo_id = old_wo, .product_code = "FG00002", .qty_produced = 1});  // another product

    auto costing = service.costing(p);
    ASSERT_TRUE(costing);
    EXPECT_EQ(costing->code, "FG00001");
    EXPECT_EQ(costing->selling_price, 12.0);
    // Three receipts remain, newest first by end date. WO-NO-END sorts last by its production
    // date, 2024-12-31.
    ASSERT_EQ(costing->receipts.size(), 3u);
    EXPECT_EQ(costing->receipts[0].order_number, "WO-NEW");
    EXPECT_EQ(costing->receipts[0].date(), "2025-03-05");
    EXPECT_EQ(costing->receipts[1].order_number, "WO-OLD");
    EXPECT_EQ(costing->receipts[2].order_number, "WO-NO-END");
    EXPECT_EQ(costing->receipts[2].date(), "2024-12-31");  // no end date: the production date
    for (const auto& r : costing->receipts) EXPECT_EQ(r.selling_price, 12.0);
    const FGReceiptCost& newest = costing->receipts[0];
    // Total is material plus overhead plus labor: 60 + 12 + 12 = 84. The margin uses the unit
    // cost, (12 − 14) × 6 = −12, which is −12 / (12 × 6) = −16.67 % of revenue.
    EXPECT_DOUBLE_EQ(newest.total_cost(), 84.0);
    EXPECT_DOUBLE_EQ(newest.gm(), (12.0 - 14.0) * 6);
    EXPECT_NEAR(newest.gm_pct(), -16.6667, 1e-4);

    const FGCostTotals totals = costing->totals();
    // Sums over the three rows: qty 4 + 6 + 1 = 11, material 20 + 60 + 1 = 81, total 24 + 84 + 1 =
    // 109, margin (12 − 6) × 4 − 12 + (12 − 1) × 1 = 23.
    EXPECT_EQ(totals.qty, 11);
    EXPECT_DOUBLE_EQ(totals.material, 81.0);
    EXPECT_DOUBLE_EQ(totals.total, 109.0);
    EXPECT_DOUBLE_EQ(totals.gm, -12.0 + 24.0 + 11.0);
    // The average margin percent compares the price with the average unit cost, 109 / 11.
    EXPECT_NEAR(*totals.average_gm_pct(12.0), (12.0 - 109.0 / 11) / 12.0 * 100.0, 1e-9);

    // Once the order is completed all its receipts count.
    exec("UPDATE work_orders SET status = 'Completed' WHERE id = ?", {part_wo});
    EXPECT_EQ(service.costing(p)->receipts.size(), 4u);

    // A raw material id and an unknown id both give no costing at all.
    EXPECT_FALSE(service.costing(add_material("M00001")));  // no finished good
    EXPECT_FALSE(service.costing("missing"));
}

TEST_F(FGInventoryServiceTest, WithoutReceiptsOrPriceThereIsNoAverageMargin) {
    auto p = add_product("FG00001");
    auto costing = *service.costing(p);
    EXPECT_FALSE(costing.has_price());
    EXPECT_TRUE(costing.receipts.empty());
    const FGCostTotals none = costing.totals();
    // With zero quantity the average unit cost is 0, not a division by zero.
    EXPECT_EQ(none.average_unit_cost(), 0.0);
    EXPECT_FALSE(none.average_gm_pct(10.0));  // no receipts: not 100 %
    FGCostTotals some{.qty = 2, .total = 10.0};
    // A price of 0 also gives no percent. With price 10 and an average cost of 10 / 2 = 5, the
    // margin is (10 − 5) / 10 = 50 %.
    EXPECT_FALSE(some.average_gm_pct(0.0));
    EXPECT_DOUBLE_EQ(*some.average_gm_pct(10.0), 50.0);
}

}  // namespace
