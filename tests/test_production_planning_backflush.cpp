// Planning engine: backflush with FIFO costing, its failures and the stock invariants.
#include <gtest/gtest.h>

#include <cmath>

#include "common/i18n.h"
#include "planning_fixture.h"
#include "plant/services/work_orders.h"

using namespace torva;
using torva::plant::ValidationError;
using torva::plant::WorkOrderService;

namespace {

// Fixture for every backflush test. SetUp gives M1 24 on hand in two FIFO layers: 20 at price 12
// dated 2025-02-01 is inserted first, and 4 at price 10 dated 2025-01-05 second. The older layer
// is the later row, so consumption must follow the date, not the insertion order.
class BackflushTest : public torva::testing::PlanningFixture {
protected:
    // Ids returned by the add_ helpers in SetUp, kept for the test bodies and for helper calls.
    std::string mat, product, version, wo;

    // One material used 2 per unit; product P1 with an FG item; an order of 100 in progress.
    void SetUp() override {
        mat = add_material("M1", "Steel");
        // The 24 on hand equals the two layers' sum of 20 + 4, which the invariant test compares
        // at every step.
        add_stock(mat, 24.0);
        add_layer(mat, 20.0, 12.0, "2025-02-01");
        add_layer(mat, 4.0, 10.0, "2025-01-05");
        product = add_product("P1");
        version = add_version("P1");
        // 2 per unit, so an order of n units consumes 2n of M1; a backflush of 5 needs 10.
        add_line(version, "P1", mat, 2.0);
        wo = add_order("P1", 100, "In Progress", version);
    }

    // The text of the failure, or "" when the call succeeded.
    std::string failure_of(const std::string& wo_id, long long qty, double overhead = 0.0) {
        try {
            // A false return without a throw still gives "" but is recorded here as a failure, so
            // callers checking only for "" do not miss it.
            EXPECT_TRUE(engine.backflush_wo(wo_id, qty, overhead));
            return "";
        } catch (const ValidationError& e) {
            return e.what();
        }
    }
    double active_sum(const std::string& mid) {
        // COALESCE turns the sum over no rows into 0, so a material with no Active reservation
        // compares as 0 against its inventory reserved_stock.
        return scalar("SELECT COALESCE(SUM(qty_reserved), 0) FROM wo_reservations WHERE material_id = ? AND "
                      "status = 'Active'",
                      {mid})
            .as_double();
    }
    double layer_sum(const std::string& mid) {
        // What the FIFO layers still hold; the tests expect current_stock to move by exactly the
        // same amounts.
        return scalar("SELECT COALESCE(SUM(qty_remaining), 0) FROM fifo_layers WHERE material_id = ?", {mid})
            .as_double();
    }
};

// 5 units need 10 of M1: 4 from the 2025-01-05 layer at 10, then 6 from the 2025-02-01 layer at
// 12. Material cost is 4·10 + 6·12 = 112, and unit cost is 112 / 5 = 22.40.
TEST_F(BackflushTest, ConsumesOldestLayersFirstAndRecordsCostsAndTheReceipt) {
    ASSERT_EQ(failure_of(wo, 5), "");

    auto cons = db.execute_query(
        "SELECT qty, unit_price, sifra, reference, wo_id, timestamp FROM inventory_moves WHERE move_type = 'CONS' "
        "ORDER BY rowid");
    // One CONS move per layer drawn, in consumption order, hence ORDER BY rowid.
    ASSERT_EQ(cons.size(), 2u);
    EXPECT_DOUBLE_EQ(cons[0]["qty"].as_double(), 4.0);
    EXPECT_DOUBLE_EQ(cons[0]["unit_price"].as_double(), 10.0);
    EXPECT_DOUBLE_EQ(cons[1]["qty"].as_double(), 6.0);
    EXPECT_DOUBLE_EQ(cons[1]["unit_price"].as_double(), 12.0);
    EXPECT_EQ(cons[0]["reference"].as_text(), "Backflush");
    EXPECT_EQ(cons[0]["sifra"].as_text(), "M1");
    EXPECT_EQ(cons[0]["wo_id"].as_text(), wo);
    EXPECT_EQ(cons[0]["timestamp"].as_text(), get_current_date_iso());
    // 24 − 10 leaves 14 on hand, and the layers drop by the same 10 (0 + 14).
    EXPECT_DOUBLE_EQ(current_stock(mat), 14.0);
    EXPECT_DOUBLE_EQ(layer_sum(mat), 14.0);

    auto prod = db.execute_query("SELECT material_id, sifra, qty, unit_price, reference FROM inventory_moves "
                                 "WHERE move_type = 'PROD'");
    ASSERT_EQ(prod.size(), 1u);
    EXPECT_EQ(prod[0]["material_id"].as_text(), product);
    EXPECT_DOUBLE_EQ(prod[0]["qty"].as_double(), 5.0);
    // The receipt of the finished product is priced at the computed unit cost.
    EXPECT_NEAR(prod[0]["unit_price"].as_double(), 22.40, 1e-9);
    EXPECT_EQ(prod[0]["reference"].as_text(), "Backflush - prijem gotovog");
    EXPECT_DOUBLE_EQ(current_stock(product), 5.0);  // stock row created on the first receipt

    auto fg = db.execute_query("SELECT * FROM finished_goods");
    ASSERT_EQ(fg.size(), 1u);
    EXPECT_EQ(fg[0]["product_code"].as_text(), "P1");
    EXPECT_EQ(fg[0]["qty_produced"].as_int(), 5);
    EXPECT_NEAR(fg[0]["material_cost"].as_double(), 112.0, 1e-9);
    EXPECT_NEAR(fg[0]["unit_cost"].as_double(), 22.40, 1e-9);
    // With no overhead argument, both overhead_cost and labor_cost stay zero.
    EXPECT_DOUBLE_EQ(fg[0]["overhead_cost"].as_double(), 0.0);
    EXPECT_DOUBLE_EQ(fg[0]["labor_cost"].as_double(), 0.0);

    auto row = order_row(wo);
    // 5 of 100 is short of the order quantity, so the status becomes Partially Completed and
    // qty_consumed_pct is 5 / 100 · 100 = 5.
    EXPECT_EQ(row["status"].as_text(), "Partially Completed");
    EXPECT_EQ(row["qty_finished"].as_int(), 5);
    EXPECT_DOUBLE_EQ(row["qty_consumed_pct"].as_double(), 5.0);
    EXPECT_EQ(row["actual_end_date"].as_text(), get_current_date_iso());

    // A second receipt raises the product's existing stock row.
    ASSERT_EQ(failure_of(wo, 1), "");
    EXPECT_DOUBLE_EQ(current_stock(product), 6.0);
    // Still one inventory row for the product: the second receipt raises the existing row instead
    // of adding another.
    EXPECT_EQ(count("inventory", "material_id = ?", {product}), 1);
}

// An overhead of 10 raises the unit cost as a percentage, 22.40 · 1.10 = 24.64. material_cost
// stays 112 and overhead_cost is still stored as 0.
TEST_F(BackflushTest, OverheadRaisesOnlyTheUnitCost) {
    ASSERT_EQ(failure_of(wo, 5, 10.0), "");
    auto fg = db.execute_query("SELECT unit_cost, material_cost, overhead_cost FROM finished_goods").at(0);
    EXPECT_NEAR(fg[0].as_double(), 24.64, 1e-9);
    EXPECT_NEAR(fg[1].as_double(), 112.0, 1e-9);
    EXPECT_DOUBLE_EQ(fg[2].as_double(), 0.0);
    // The PROD receipt carries the raised unit cost as its price.
    EXPECT_NEAR(scalar("SELECT unit_price FROM inventory_moves WHERE move_type = 'PROD'").as_double(), 24.64, 1e-9);
}

TEST_F(BackflushTest, FinishedQuantityAccumulatesOverBackflushes) {
    // The order shrinks to 10 units. Stock goes to 1000 with a 976-unit layer at price 1, so stock
    // still equals the layers' sum (24 + 976) and no backflush below runs short.
    exec("UPDATE work_orders SET quantity = 10 WHERE id = ?", {wo});
    exec("UPDATE inventory SET current_stock = 1000 WHERE material_id = ?", {mat});
    add_layer(mat, 976.0, 1.0, "2025-03-01");
    ASSERT_EQ(failure_of(wo, 6), "");
    auto row = order_row(wo);
    EXPECT_EQ(row["status"].as_text(), "Partially Completed");
    EXPECT_EQ(row["qty_finished"].as_int(), 6);
    // 6 of 10 gives 60 percent, still Partially Completed.
    EXPECT_DOUBLE_EQ(row["qty_consumed_pct"].as_double(), 60.0);
    ASSERT_EQ(failure_of(wo, 4), "");
    row = order_row(wo);
    // 6 + 4 reaches the quantity of 10, so the order turns Completed at 100 percent.
    EXPECT_EQ(row["status"].as_text(), "Completed");
    EXPECT_EQ(row["qty_finished"].as_int(), 10);
    EXPECT_DOUBLE_EQ(row["qty_consumed_pct"].as_double(), 100.0);
    EXPECT_EQ(count("finished_goods"), 2);
    // Each backflush writes its own finished_goods row rather than adding to an earlier one.
    EXPECT_EQ(scalar("SELECT group_concat(qty_produced) FROM finished_goods").as_text(), "6,4");

    // More than planned completes with the whole quantity kept.
    auto big = add_order("P1", 100, "Released", version);
    // 150 against a planned 100: qty_finished keeps all 150, while qty_consumed_pct stops at 100.
    ASSERT_EQ(failure_of(big, 150), "");
    row = order_row(big);
    EXPECT_EQ(row["status"].as_text(), "Completed");
    EXPECT_EQ(row["qty_finished"].as_int(), 150);
    EXPECT_DOUBLE_EQ(row["qty_consumed_pct"].as_double(), 100.0);
}

TEST_F(BackflushTest, PartialBackflushReleasesOnlyWhatItConsumedAndCompletionReleasesTheRest) {
    auto spare = add_material("SPARE");
    add_stock(spare, 50.0);
    exec("UPDATE inventory SET current_stock = 1000 WHERE material_id = ?", {mat});
    add_layer(mat, 976.0, 1.0, "2025-03-01");
    // seed.stamp sets the created time of the next seeded reservation, which makes `older` the
    // first row released.
    seed.stamp = "2025-01-01T00:00:00Z";
    auto older = seed.reservation(wo, mat, 8.0);
    seed.stamp = "2025-01-02T00:00:00Z";
    auto newer = seed.reservation(wo, mat, 6.0);
    auto spare_row = seed.reservation(wo, spare, 7.0);  // no line consumes it
    auto status_of = [&](const std::string& id) {
        return scalar("SELECT status FROM wo_reservations WHERE id = ?", {id}).as_text();
    };
    auto qty_of = [&](const std::string& id) {
        return scalar("SELECT qty_reserved FROM wo_reservations WHERE id = ?", {id}).as_double();
    };

    // 5 of 100 consume 10: the older row is used up, the newer one keeps 4 for the rest.
    ASSERT_EQ(failure_of(wo, 5), "");
    EXPECT_EQ(status_of(older), "Consumed");
    EXPECT_EQ(status_of(newer), "Active");
    EXPECT_DOUBLE_EQ(qty_of(newer), 4.0);
    // Inventory reserved_stock falls by the 10 released, 14 − 10 = 4, and matches the sum of
    // Active rows.
    EXPECT_DOUBLE_EQ(reserved_stock(mat), 4.0);
    EXPECT_DOUBLE_EQ(active_sum(mat), 4.0);
    // SPARE has no BOM line, so a partial backflush leaves its reservation as it was.
    EXPECT_EQ(status_of(spare_row), "Active");
    EXPECT_DOUBLE_EQ(reserved_stock(spare), 7.0);
    // What is still reserved for the 95 to make: 4 of 190.
    EXPECT_NEAR(order_row(wo)["qty_reserved_pct"].as_double(), 4.0 / 190.0 * 100.0, 1e-9);

    // A consumption above what is reserved releases no more than the rows hold.
    ASSERT_EQ(failure_of(wo, 10), "");
    // This backflush consumes 20, but only the 4 still held are released. Reserved stock stops at
    // 0 instead of going negative.
    EXPECT_EQ(status_of(newer), "Consumed");
    EXPECT_DOUBLE_EQ(reserved_stock(mat), 0.0);
    EXPECT_DOUBLE_EQ(order_row(wo)["qty_reserved_pct"].as_double(), 0.0);

    // Completing the order gives back what is left of any material.
    ASSERT_EQ(failure_of(wo, 85), "");
    EXPECT_EQ(order_row(wo)["status"].as_text(), "Completed");
    EXPECT_EQ(status_of(spare_row), "Cancelled");
    EXPECT_DOUBLE_EQ(reserved_stock(spare), 0.0);
    // Cancelling the SPARE reservation frees its 7 reserved and leaves the 50 on hand alone.
    EXPECT_DOUBLE_EQ(current_stock(spare), 50.0);
}

// An order of 10 needs 20, all reserved out of 24. A backflush of 6 consumes 12: reserved 20 − 12
// = 8 and stock 24 − 12 = 12. The 8 kept cover the remaining 4 units · 2 exactly, so the reserved
// percent stays 100.
TEST_F(BackflushTest, AFullyReservedOrderStaysFullyReservedForWhatIsLeft) {
    exec("UPDATE work_orders SET quantity = 10 WHERE id = ?", {wo});
    ASSERT_TRUE(engine.create_reservations(wo));  // 20 of the 24 on hand
    EXPECT_DOUBLE_EQ(reserved_stock(mat), 20.0);
    ASSERT_EQ(failure_of(wo, 6), "");
    EXPECT_DOUBLE_EQ(reserved_stock(mat), 8.0);
    EXPECT_DOUBLE_EQ(current_stock(mat), 12.0);
    EXPECT_DOUBLE_EQ(order_row(wo)["qty_reserved_pct"].as_double(), 100.0);
    // Another order cannot take the stock kept for the remaining 4.
    auto other = add_order("P1", 10, "Planned", version);
    // The other order needs 20, but only 12 − 8 = 4 is free, so its reservation takes 4.
    ASSERT_TRUE(engine.create_reservations(other));
    EXPECT_DOUBLE_EQ(active_sum(mat) - 8.0, 4.0);
    ASSERT_EQ(failure_of(wo, 4), "");
    EXPECT_EQ(order_row(wo)["status"].as_text(), "Completed");
    // The last 8 consumed release all of wo's 8; only the other order's 4 stays reserved.
    EXPECT_DOUBLE_EQ(reserved_stock(mat), 4.0);  // the other order's
    EXPECT_EQ(count("wo_reservations", "wo_id = ? AND status = 'Active'", {wo}), 0);
}

TEST_F(BackflushTest, ARowWithinTheToleranceOfItsConsumptionIsConsumed) {
    // 10 + 1e-12 reserved against 10 consumed is within the engine's tolerance. The row is marked
    // Consumed instead of keeping a remainder of 1e-12.
    add_reservation(wo, mat, 10.0 + 1e-12);
    ASSERT_EQ(failure_of(wo, 5), "");
    EXPECT_EQ(scalar("SELECT status FROM wo_reservations").as_text(), "Consumed");
    EXPECT_NEAR(reserved_stock(mat), 0.0, 1e-9);
}

TEST_F(BackflushTest, TwoLinesOfOneMaterialWalkTheLayersInTurn) {
    // A second line of 3 per unit for the same material; with 2 units, the lines need 4 and then
    // 6.
    add_line(version, "P1", mat, 3.0);
    ASSERT_EQ(failure_of(wo, 2), "");  // 4 from the first layer, then 6 more: 0 from it, 6 from the next
    auto cons = db.execute_query("SELECT qty, unit_price FROM inventory_moves WHERE move_type = 'CONS' ORDER BY rowid");
    // Two CONS rows, not three: drawing 0 from the emptied first layer writes no move.
    ASSERT_EQ(cons.size(), 2u);
    EXPECT_DOUBLE_EQ(cons[0][0].as_double(), 4.0);
    EXPECT_DOUBLE_EQ(cons[0][1].as_double(), 10.0);
    EXPECT_DOUBLE_EQ(cons[1][0].as_double(), 6.0);
    EXPECT_DOUBLE_EQ(cons[1][1].as_double(), 12.0);
    // Same 112 as the single-line case, since the same 10 units leave the same layers.
    EXPECT_NEAR(scalar("SELECT material_cost FROM finished_goods").as_double(), 112.0, 1e-9);
    EXPECT_DOUBLE_EQ(current_stock(mat), 14.0);
}

// All three layers share one date. The 09:00 layer (price 2) goes first. Between the two 10:00
// layers, the one inserted first (price 3) goes before price 4. So 2 units at 1 per unit take
// prices 2.0 and 3.0.
TEST_F(BackflushTest, LayersWithTheSameDateGoByCreationThenInsertion) {
    auto m = add_material("M2");
    add_stock(m, 3.0);
    add_layer(m, 1.0, 3.0, "2025-01-01", "2025-01-01T10:00:00Z");
    add_layer(m, 1.0, 2.0, "2025-01-01", "2025-01-01T09:00:00Z");
    add_layer(m, 1.0, 4.0, "2025-01-01", "2025-01-01T10:00:00Z");
    auto v = add_version("P1", "v2");
    add_line(v, "P1", m, 1.0);
    auto order = add_order("P1", 10, "Released", v);
    ASSERT_EQ(failure_of(order, 2), "");
    EXPECT_EQ(scalar("SELECT group_concat(unit_price) FROM (SELECT unit_price FROM inventory_moves WHERE "
                     "move_type = 'CONS' ORDER BY rowid)")
                  .as_text(),
              "2.0,3.0");
}

TEST_F(BackflushTest, FractionalLayersLeaveNoResidueAndNoFalseShortage) {
    // 0.1 * 3 is a hair above 0.3: the single layer of 0.3 covers it.
    auto hair_above = add_material("FA");
    add_stock(hair_above, 0.3);
    add_layer(hair_above, 0.3, 1.0, "2025-01-01");
    // 0.3 is a hair below 0.1 + 0.2: both layers are used up to exactly 0.
    auto hair_below = add_material("FB");
    add_stock(hair_below, 0.6);
    auto l1 = add_layer(hair_below, 0.1, 1.0, "2025-01-01");
    auto l2 = add_layer(hair_below, 0.2, 1.0, "2025-01-02");
    auto l3 = add_layer(hair_below, 0.3, 1.0, "2025-01-03");
    auto free_line = add_material("FREE");  // needs nothing and has no layer
    auto v = add_version("P1", "frac");
    add_line(v, "P1", hair_above, 0.1);
    add_line(v, "P1", hair_below, 0.3 / 3.0);  // times 3 gives exactly 0.3
    // A zero-quantity line whose material has no layer must not raise the no-layer failure; the
    // backflush still succeeds.
    add_line(v, "P1", free_line, 0.0);
    auto order = add_order("P1", 10, "Released", v);

    // 3 units: FA needs 0.1·3 from its single layer, and FB needs (0.3/3)·3 from l1 and l2.
    ASSERT_EQ(failure_of(order, 3), "");
    EXPECT_EQ(count("fifo_layers", "material_id = ? AND qty_remaining <> 0", {hair_above}), 0);
    EXPECT_EQ(scalar("SELECT qty_remaining FROM fifo_layers WHERE id = ?", {l1}).as_double(), 0.0);
    EXPECT_EQ(scalar("SELECT qty_remaining FROM fifo_layers WHERE id = ?", {l2}).as_double(), 0.0);
    EXPECT_EQ(scalar("SELECT qty_remaining FROM fifo_layers WHERE id = ?", {l3}).as_double(), 0.3);
    // Only l1 and l2 are drawn, so FB gets two CONS moves and l3 keeps its full 0.3.
    EXPECT_EQ(count("inventory_moves", "move_type = 'CONS' AND material_id = ?", {hair_below}), 2);
    EXPECT_NEAR(current_stock(hair_below), 0.3, 1e-12);
    EXPECT_NEAR(current_stock(hair_above), 0.0, 1e-12);
}

// Every case runs against one database, and a dump taken once is compared after each failure. A
// partial write left by any case shows up there.
TEST_F(BackflushTest, FailuresStoreNothingAndCarryTheUserText) {
    auto no_layers = add_material("NL", "Bolt");
    auto v_no_layers = add_version("P1", "nl");
    add_line(v_no_layers, "P1", no_layers, 1.0);
    auto empty_version = add_version("P1", "empty");
    // A backflush of a four-decimal line left 0.0044: the figures show the decimals they hold.
    auto small = add_material("SM", "Screw");
    add_stock(small, 0.0044);
    add_layer(small, 0.0044, 1.0, "2025-01-01");
    auto v_small = add_version("P1", "small");
    add_line(v_small, "P1", small, 0.125);
    add_version("NOFG", "v1");
    add_line("ver-NOFG-v1", "NOFG", mat, 1.0);
    // Completed and Planned are both outside the statuses a backflush accepts.
    auto completed = add_order("P1", 10, "Completed", version);
    auto planned = add_order("P1", 10, "Planned", version);
    // Builds the expected status refusal from the order's own order_number.
    auto status_text = [&](const std::string& id) {
        return "Work Order " + order_row(id)["order_number"].as_text() +
               " mora biti u statusu 'Released', 'In Progress' ili 'Partially Completed'!";
    };

    // Texts are compared whole. Too small: 13 units · 2 = 26 against 24 on hand, deficit 2.00.
    // Small: 0.125 against 0.0044, deficit 0.1206, printed with four decimals because the figures
    // carry them. The NOFG product has a version and a line but was never added as a product.
    struct Case {
        const char* name;
        std::string wo;
        long long qty;
        std::string text;
    } cases[] = {
        {"unknown order", "no-such-order", 1, "Work Order nije pronađen!\n\nProveri da li je Work Order validan."},
        {"no version", add_order("P1", 10, "Released"), 1,
         "Work Order nema BOM verziju!\n\nProveri BOM tab i dodeli BOM verziju Work Order-u."},
        {"version without lines", add_order("P1", 10, "Released", empty_version), 1,
         "BOM verzija nema stavki!\n\nProveri BOM tab i dodaj materijale u BOM verziju."},
        {"no layers", add_order("P1", 10, "Released", v_no_layers), 1,
         "Materijal 'NL - Bolt' nema FIFO layer-e!\n\nFIFO layer se kreira pri dodavanju materijala na zalihe.\n"
         "Proveri Zalihe tab i dodaj materijal sa cenom."},
        {"layers too small", wo, 13,
         "Nedovoljno materijala 'M1 - Steel' na zalihama!\n\nPotrebno: 26.00\nDostupno: 24.00\nDeficit: 2.00\n\n"
         "Proveri Zalihe tab i dodaj materijal pre backflush-a."},
        {"layers holding less than a hundredth", add_order("P1", 10, "Released", v_small), 1,
         "Nedovoljno materijala 'SM - Screw' na zalihama!\n\nPotrebno: 0.125\nDostupno: 0.0044\nDeficit: 0.1206\n\n"
         "Proveri Zalihe tab i dodaj materijal pre backflush-a."},
        {"no FG item", add_order("NOFG", 10, "Released", "ver-NOFG-v1"), 1,
         "Gotov proizvod 'NOFG' ne postoji kao FG artikal!\n\nGotov proizvod ne može biti primljen na zalihe.\n"
         "Proveri BOM tab i kreiraj gotov proizvod pre backflush-a."},
        {"already completed", completed, 1, status_text(completed)},
        {"not released", planned, 1, status_text(planned)},
    };

    // Taken after the array initializer has created all the orders, so they belong to the
    // baseline.
    std::string before = dump();
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of(c.wo, c.qty), c.text) << c.name;
        EXPECT_EQ(dump(), before) << c.name;
    }
}

// Lines are M1 at 2, B at 1 and C at 1. 10 units need 20 of 24 M1 and 10 of 100 B, then 10 C with
// only 7 across two layers. The failure comes after the first two lines were processed, and the
// unchanged dump shows their consumption and the release of the reservation of 5 were rolled back.
TEST_F(BackflushTest, ShortageOnTheThirdLineUndoesTheFirstTwo) {
    auto b = add_material("B");
    auto c = add_material("C");
    add_stock(b, 100.0);
    add_layer(b, 100.0, 1.0, "2025-01-01");
    add_stock(c, 7.0);
    add_layer(c, 3.0, 1.0, "2025-01-01");
    add_layer(c, 4.0, 1.0, "2025-01-02");
    add_line(version, "P1", b, 1.0);
    add_line(version, "P1", c, 1.0);
    add_reservation(wo, mat, 5.0);

    std::string before = dump();
    EXPECT_EQ(failure_of(wo, 10),
              "Nedovoljno materijala 'C - Name C' na zalihama!\n\nPotrebno: 10.00\nDostupno: 7.00\nDeficit: 3.00\n\n"
              "Proveri Zalihe tab i dodaj materijal pre backflush-a.");
    EXPECT_EQ(dump(), before);
}

// A trigger on the finished_goods insert makes the backflush fail late, after consumption. Each
// kind gets its own user text. For the operation case, only the prefix is compared because the
// database message follows it.
TEST_F(BackflushTest, DatabaseFailuresAreToldApartAndUndoEverything) {
    struct Case {
        const char* name;
        const char* trigger_body;
        std::string prefix;
    } cases[] = {
        {"integrity", "SELECT RAISE(ABORT, 'receipt refused');",
         "Greška integriteta podataka pri backflush-u:\nreceipt refused\n\nProveri da li su svi podaci validni."},
        {"operation", "INSERT INTO missing_table VALUES (1);", "Greška pri radu sa bazom:\n"},
    };
    for (const auto& c : cases) {
        // Dropping the trigger first lets each case install its own body under the same name.
        exec("DROP TRIGGER IF EXISTS refuse_receipt");
        // A trigger may name a table that does not exist; it fails only when it fires.
        db.get_connection().execute(std::string("CREATE TRIGGER refuse_receipt BEFORE INSERT ON finished_goods BEGIN ") +
                                    c.trigger_body + " END");
        std::string before = dump();
        std::string text = failure_of(wo, 5);
        EXPECT_EQ(text.substr(0, c.prefix.size()), c.prefix) << c.name << ": " << text;
        EXPECT_EQ(dump(), before) << c.name;
    }
}

// After every step: inventory reserved_stock equals the sum of Active reservations, current_stock
// equals the layer sum, and no Active reservation belongs to a Completed or Cancelled order.
TEST_F(BackflushTest, ReservedStockFollowsActiveReservationsThroughAnySequence) {
    auto b = add_material("B");
    add_stock(b, 300.0);
    add_layer(b, 300.0, 2.0, "2025-01-01");
    // 1000 on hand with a 976 layer keeps M1's stock equal to its layer sum of 24 + 976 from the
    // first check on.
    exec("UPDATE inventory SET current_stock = 1000 WHERE material_id = ?", {mat});
    add_layer(mat, 976.0, 1.0, "2025-03-01");
    add_line(version, "P1", b, 1.0);
    auto other = add_order("P1", 50, "Released", version);
    auto edited = add_order("P1", 30, "Released", version);
    auto dropped = add_order("P1", 20, "Planned", version);
    // wo is raised to 60 units so it completes after backflushes of 20 + 15 + 25.
    exec("UPDATE work_orders SET quantity = 60 WHERE id = ?", {wo});
    WorkOrderService orders(db);

    auto check = [&](const std::string& step) {
        for (const auto& m : {mat, b}) {
            EXPECT_NEAR(reserved_stock(m), active_sum(m), 1e-9) << step << " " << m;
            EXPECT_NEAR(current_stock(m), layer_sum(m), 1e-9) << step << " " << m;
        }
        EXPECT_EQ(count("wo_reservations r JOIN work_orders w ON w.id = r.wo_id",
                        "r.status = 'Active' AND w.status IN ('Completed', 'Cancelled')"),
                  0)
            << step;
    };
    auto edit_status = [&](const std::string& id, const char* status) {
        // update takes the row_version read just before as its optimistic check.
        orders.update(id, {.status = std::string(status)}, order_row(id)["row_version"].as_int());
    };
    ASSERT_TRUE(engine.create_reservations(wo));
    check("reserve");
    ASSERT_TRUE(engine.create_reservations(other));
    check("reserve other");
    ASSERT_TRUE(engine.cancel_reservations(wo));
    check("cancel");
    ASSERT_TRUE(engine.create_reservations(wo));
    check("reserve again");
    ASSERT_EQ(failure_of(wo, 20), "");
    check("partial backflush");
    ASSERT_EQ(failure_of(wo, 15), "");
    check("second partial backflush");
    ASSERT_TRUE(engine.create_reservations(wo));
    check("reserve after partial");
    ASSERT_TRUE(engine.create_reservations(edited));
    ASSERT_EQ(failure_of(edited, 10), "");
    check("partial backflush of the edited one");
    edit_status(edited, "Completed");
    check("edited to Completed");
    ASSERT_TRUE(engine.create_reservations(dropped));
    check("reserve the dropped one");
    edit_status(dropped, "Cancelled");
    check("edited to Cancelled");
    // A Cancelled order is refused a new reservation, and the check confirms nothing was written.
    EXPECT_FALSE(engine.create_reservations(dropped));
    check("a closed order takes no reservation");
    ASSERT_TRUE(engine.cancel_reservations(other));
    ASSERT_TRUE(engine.create_reservations(other));
    check("other cancelled and reserved again");
    ASSERT_EQ(failure_of(wo, 25), "");
    check("final backflush");
    EXPECT_EQ(order_row(wo)["status"].as_text(), "Completed");
    EXPECT_EQ(count("wo_reservations", "wo_id = ? AND status = 'Active'", {wo}), 0);
    // The other order's 50 units finish over 30 + 20, after which nothing of either material is
    // reserved.
    ASSERT_EQ(failure_of(other, 30), "");
    check("other partly done");
    ASSERT_EQ(failure_of(other, 20), "");
    check("other completed");
    EXPECT_NEAR(reserved_stock(mat), 0.0, 1e-9);
    EXPECT_NEAR(reserved_stock(b), 0.0, 1e-9);
}

// The line log carries required 10, total cost 112, and 12, the price of the last layer drawn; the
// logger name is checked too.
TEST_F(BackflushTest, LogsEachLineAndTheSuccess) {
    ASSERT_EQ(failure_of(wo, 5), "");
    std::string log = torva::testing::read_file(torva::testing::test_dir() / "logs" / "torva.log");
    EXPECT_NE(log.find("Backflush WO " + wo + ", Material M1: required_qty=10.00, material_cost_for_this=112.00, "
                                              "layer_price=12.00"),
              std::string::npos);
    EXPECT_NE(log.find("Successfully backflushed WO " + wo + ", qty_finished: 5"), std::string::npos);
    EXPECT_NE(log.find("core.production_planning_clean"), std::string::npos);
}

}  // namespace
