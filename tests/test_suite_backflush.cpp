// The second shell's planning engine, writing side: reservations, their cancellation and
// backflush with FIFO costing; the reserved stock kept equal to the active reservations;
// failures that leave nothing behind; and a second program copy holding the write lock.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "suite_planning_fixture.h"
#include "suite_plant_seed.h"
#include "suite_write_lock_holder.h"
#include "write_lock_probe.h"

using namespace torva;
using namespace torva::suite;
namespace tt = torva::testing;

namespace {

// The fixture is reused unchanged. Each reservation test seeds its own materials, stock and
// orders, so the database starts without them.
class SuiteReservation : public tt::SuitePlanningFixture {};

// SetUp seeds 15 of M1 in stock, one P1 line needing 2.0 of M1 per unit, and an In Progress order
// for 10 units. No FIFO layers are seeded, so each test adds the layers its costing needs.
class SuiteBackflush : public tt::SuitePlanningFixture {
protected:
    // A product P1 of one line of `per_unit` of material M1, with stock, and an order of it.
    std::string m1;
    // Id returned by seed.order. It is passed to backflush_wo and used to query the order's row.
    std::string wo;
    // Without a layer, consumption has no cost. AProductWithAStockRowReceivesIntoIt relies on
    // this.
    void SetUp() override {
        m1 = seed.material("M1", "Steel");
        seed.stock(m1, 15);
        seed.line("", "P1", m1, 2.0);
        wo = seed.order({.order_number = "WO-1", .product_code = "P1", .quantity = 10, .status = "In Progress"});
    }
    // Rereads the order on each call. at(0) throws if the order row is gone.
    FieldMap order_row() { return rows("SELECT * FROM work_orders WHERE id = ?", {wo}).at(0); }
    // Ordered by rowid, so index 0 is the first move written. The FIFO checks rely on this to see
    // the layers in the order they were taken.
    FieldMaps moves(const std::string& type) {
        return rows("SELECT * FROM inventory_moves WHERE move_type = ? ORDER BY rowid", {type});
    }
};

}  // namespace

// ---------------------------------------------------------------- reservations

TEST_F(SuiteReservation, ReservesEachEntryWithAMoveAStockRiseAndAnActiveRow) {
    // Steel gets a stock row. Paint gets none, to show that a reservation does not need one.
    auto steel = seed.material("M1");
    auto paint = seed.material("M2");
    // Current stock 5 with 1 already reserved. The 17 checked below is 1 + 8 + 8.
    seed.stock(steel, 5, 1);
    const std::string before = written_state();

    // An empty object and a default FieldMap are both accepted, and the written state is
    // unchanged.
    EXPECT_TRUE(engine.reserve_materials("wo-1", FieldMap::object()));
    EXPECT_TRUE(engine.reserve_materials("wo-1", FieldMap()));
    EXPECT_EQ(written_state(), before);

    // More than is available, a material without a stock row, and entries that are skipped.
    FieldMap map = {{steel, 8.0}, {"mat-none", 3.0}, {paint, 2}, {"mat-M1-zero", 0}};
    // The negative entry, together with the zero one and the unknown mat-none, produces no
    // reservation row. Only three rows result from both calls.
    map["mat-neg"] = -1.0;
    ASSERT_TRUE(engine.reserve_materials("wo-1", map));
    // A second call for the same order and material adds a second row rather than merging with the
    // first.
    ASSERT_TRUE(engine.reserve_materials("wo-1", FieldMap{{steel, 8.0}}));

    // Reservations are not capped by the 5 in stock without the up_to_free_stock option.
    EXPECT_DOUBLE_EQ(reserved_stock(steel), 17.0);
    // Reserving moves only reserved_stock and never current_stock.
    EXPECT_DOUBLE_EQ(current_stock(steel), 5.0);
    EXPECT_EQ(count("inventory"), 1);  // no stock row made for the paint
    // sifra holds the material's code, copied into each reservation row.
    auto res = rows("SELECT material_id, sifra, qty_reserved, status, wo_id FROM wo_reservations ORDER BY rowid");
    ASSERT_EQ(res.size(), 3u);
    EXPECT_EQ(res[0], (FieldMap{{"material_id", steel}, {"sifra", "M1"}, {"qty_reserved", 8.0}, {"status", "Active"},
                                {"wo_id", "wo-1"}}));
    EXPECT_EQ(res[1]["material_id"], paint);
    EXPECT_EQ(res[2]["material_id"], steel);

    // One RESV move per reservation row, including the paint that has no stock row.
    auto mv = rows("SELECT * FROM inventory_moves ORDER BY rowid");
    ASSERT_EQ(mv.size(), 3u);
    EXPECT_EQ(mv[0]["move_type"], "RESV");
    EXPECT_EQ(mv[0]["sifra"], "M1");
    EXPECT_EQ(mv[0]["qty"], 8.0);
    // A reservation move carries no price and no FIFO layer, and its timestamp equals created_at.
    EXPECT_EQ(mv[0]["unit_price"], 0.0);
    EXPECT_TRUE(mv[0]["fifo_layer_id"].is_null());
    EXPECT_EQ(mv[0]["ref_wo"], "wo-1");
    EXPECT_EQ(mv[0]["timestamp"], mv[0]["created_at"]);
}

TEST_F(SuiteReservation, AFailureWritesNothing) {
    auto steel = seed.material("M1");
    seed.stock(steel, 5);
    const std::string before = written_state();
    // The first entry is good; the second cannot be read as a quantity.
    EXPECT_FALSE(engine.reserve_materials("wo-1", FieldMap{{steel, 2.0}, {"mat-x", "two"}}));
    // An array where an object of material quantities is expected is rejected.
    EXPECT_FALSE(engine.reserve_materials("wo-1", FieldMap::array({1, 2})));
    // The trigger makes any insert into wo_reservations abort. This forces a database error after
    // the input has been accepted.
    seed.connection().execute(
        "CREATE TRIGGER refuse AFTER INSERT ON wo_reservations BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(engine.reserve_materials("wo-1", FieldMap{{steel, 2.0}}));
    // The single comparison covers all three failed calls.
    EXPECT_EQ(written_state(), before);
    // The SQLite error text is appended to the logged message.
    EXPECT_NE(log_text().find("Error reserving materials: refused"), std::string::npos);
}

TEST_F(SuiteReservation, CancellationGivesTheActiveReservationsBack) {
    auto steel = seed.material("M1");
    auto paint = seed.material("M2");
    seed.stock(steel, 10);
    seed.stock(paint, 10);
    ASSERT_TRUE(engine.reserve_materials("wo-1", FieldMap{{steel, 4.0}, {paint, 1.5}}));
    ASSERT_TRUE(engine.reserve_materials("wo-2", FieldMap{{steel, 3.0}}));
    // Taken before cancelling, to show that cancellation writes no inventory move.
    const long long moves = count("inventory_moves");

    // Both active rows of wo-1 become Cancelled. The row of wo-2 is left Active.
    ASSERT_TRUE(engine.cancel_reservations("wo-1"));
    // Steel held 4 + 3 = 7. Releasing wo-1's 4 leaves 3.
    EXPECT_DOUBLE_EQ(reserved_stock(steel), 3.0);
    EXPECT_DOUBLE_EQ(reserved_stock(paint), 0.0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM wo_reservations WHERE wo_id = 'wo-1' AND status = 'Cancelled'").as_int(), 2);
    EXPECT_EQ(scalar("SELECT status FROM wo_reservations WHERE wo_id = 'wo-2'").as_text(), "Active");
    EXPECT_EQ(count("inventory_moves"), moves);

    // Cancelling again changes nothing; a stock row lowered by hand never goes below 0.
    ASSERT_TRUE(engine.cancel_reservations("wo-1"));
    EXPECT_DOUBLE_EQ(reserved_stock(steel), 3.0);
    // Reserved stock is set by hand to 1, below wo-2's 3. Cancelling subtracts 3 and stops at 0
    // instead of reaching -2.
    seed.connection().execute("UPDATE inventory SET reserved_stock = 1 WHERE material_id = ?", {steel});
    ASSERT_TRUE(engine.cancel_reservations("wo-2"));
    EXPECT_DOUBLE_EQ(reserved_stock(steel), 0.0);
}

TEST_F(SuiteReservation, TheGuardReservesOnlyAPlannedOrderWithoutAnActiveReservation) {
    auto steel = seed.material("M1");
    seed.stock(steel, 50);
    // With this option a reservation is refused unless the order is Planned and holds no active
    // reservation.
    const ReserveOptions guarded{.only_planned_unreserved = true};
    // No status is given, yet the guarded reserve below accepts the order as Planned.
    const std::string planned = seed.order({.order_number = "WO-P", .product_code = "P1", .quantity = 1});
    const std::string released =
        seed.order({.order_number = "WO-R", .product_code = "P1", .quantity = 1, .status = "Released"});

    ASSERT_TRUE(engine.reserve_materials(planned, FieldMap{{steel, 4.0}}, guarded));
    const std::string after_first = written_state();
    // A second press, an order moved on, and an order that is gone: refused, saying why, and
    // nothing written.
    const std::pair<std::string, ReservationRefusal> refused[] = {{planned, ReservationRefusal::AlreadyReserved},
                                                                  {released, ReservationRefusal::NotPlanned},
                                                                  {"wo-gone", ReservationRefusal::NotPlanned}};
    // reserve returns a ReservationOutcome carrying the failure kind and refusal reason, where
    // reserve_materials gives only a bool.
    for (const auto& [wo, why] : refused) {
        const ReservationOutcome outcome = engine.reserve(wo, FieldMap{{steel, 4.0}}, guarded);
        EXPECT_EQ(outcome.failure, WriteFailure::Refused) << wo;
        EXPECT_EQ(outcome.refusal, why) << wo;
    }
    // None of the three refusals wrote anything.
    EXPECT_EQ(written_state(), after_first);
    EXPECT_DOUBLE_EQ(reserved_stock(steel), 4.0);
    // Each refusal reason is logged in words.
    EXPECT_NE(log_text().find("it already holds an active reservation"), std::string::npos);
    EXPECT_NE(log_text().find("the work order is not Planned"), std::string::npos);

    // Once its reservation is cancelled the order may be reserved again; without the guard a
    // second reservation adds to the first.
    ASSERT_TRUE(engine.cancel_reservations(planned));
    EXPECT_TRUE(engine.reserve_materials(planned, FieldMap{{steel, 4.0}}, guarded));
    // The unguarded call adds a further 4, giving 8.
    EXPECT_TRUE(engine.reserve_materials(planned, FieldMap{{steel, 4.0}}));
    EXPECT_DOUBLE_EQ(reserved_stock(steel), 8.0);
}

TEST_F(SuiteReservation, TwoCopiesPressingAtOnceReserveTheOrderOnce) {
    auto steel = seed.material("M1");
    seed.stock(steel, 50);
    const std::string wo = seed.order({.order_number = "WO-P", .product_code = "P1", .quantity = 1});
    // Atomic because the four threads increment it concurrently.
    std::atomic<int> reserved{0};
    std::vector<std::thread> copies;
    for (int i = 0; i < 4; ++i)
        copies.emplace_back([&] {
            // No engine or connection is shared, so the only thing ordering the threads is the
            // database's write lock.
            ProductionPlanningEngine own;  // each copy its own engine and connections
            if (own.reserve_materials(wo, FieldMap{{steel, 3.0}}, ReserveOptions{.only_planned_unreserved = true}))
                ++reserved;
        });
    for (auto& t : copies) t.join();
    // Exactly one of the four succeeds. The others find its active reservation and are refused,
    // leaving one row and 3 reserved.
    EXPECT_EQ(reserved.load(), 1);
    EXPECT_DOUBLE_EQ(reserved_stock(steel), 3.0);
    EXPECT_EQ(count("wo_reservations"), 1);
}

TEST_F(SuiteReservation, UpToFreeStockTakesWhatOtherReservationsLeaveAndSaysWhatItGot) {
    auto steel = seed.material("M1");
    auto paint = seed.material("M2");
    auto glue = seed.material("M3");  // no stock row
    auto bolt = seed.material("M4");
    // Current 10 with 3 reserved, so 7 is free.
    seed.stock(steel, 10, 3);  // 3 held by another order
    seed.stock(paint, 2);
    // Current 4 with 4 reserved, so 0 is free.
    seed.stock(bolt, 4, 4);  // nothing free
    const ReserveOptions capped{.up_to_free_stock = true};

    const ReservationOutcome first =
        engine.reserve("wo-1", FieldMap{{steel, 5.0}, {paint, 5.0}, {glue, 1.0}, {"mat-none", 9.0}}, capped);
    ASSERT_TRUE(first.ok());
    // Per known material (the unknown one is no need of the order): asked, then reserved.
    ASSERT_EQ(first.materials.size(), 3u);
    // Each pair is {required, reserved}, in the map's order.
    const double got[][2] = {{5.0, 5.0}, {5.0, 2.0}, {1.0, 0.0}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(first.materials[i].required, got[i][0]) << i;
        EXPECT_DOUBLE_EQ(first.materials[i].reserved, got[i][1]) << i;
    }
    EXPECT_EQ(first.materials[0].material_id, steel);
    // Counts rows written. Glue's zero writes no row.
    EXPECT_EQ(first.reservations, 2u);
    // The percentage follows the least-covered material: glue's 0 of 1 gives 0, not the steel or
    // paint figures.
    EXPECT_DOUBLE_EQ(first.reserved_pct(), 0.0);  // the glue got nothing
    // The 3 held before plus the 5 reserved now.
    EXPECT_DOUBLE_EQ(reserved_stock(steel), 8.0);
    EXPECT_DOUBLE_EQ(reserved_stock(paint), 2.0);
    EXPECT_EQ(rows("SELECT sifra, qty_reserved FROM wo_reservations ORDER BY rowid"),
              (FieldMaps{FieldMap{{"sifra", "M1"}, {"qty_reserved", 5.0}}, FieldMap{{"sifra", "M2"}, {"qty_reserved", 2.0}}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM inventory_moves WHERE move_type = 'RESV'").as_int(), 2);

    // What the first order took is not free for the next; nothing free writes nothing.
    const std::string after_first = written_state();
    // Paint's 2 free were all taken by wo-1, bolt has none free, and glue has no row. Nothing can
    // be reserved.
    const ReservationOutcome second = engine.reserve("wo-2", FieldMap{{paint, 1.0}, {bolt, 2.0}, {glue, 1.0}}, capped);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.materials.size(), 3u);
    // Getting nothing is still ok(). Only the count and the percentage show it.
    EXPECT_EQ(second.reservations, 0u);
    EXPECT_DOUBLE_EQ(second.reserved_pct(), 0.0);
    EXPECT_EQ(written_state(), after_first);

    // With no materials at all the percentage is 0, not 100.
    const ReservationOutcome empty = engine.reserve("wo-3", FieldMap::object(), capped);
    EXPECT_TRUE(empty.ok());
    EXPECT_DOUBLE_EQ(empty.reserved_pct(), 0.0);

    // Without the option the whole quantity is reserved, as asked.
    const ReservationOutcome whole = engine.reserve("wo-4", FieldMap{{paint, 5.0}});
    ASSERT_EQ(whole.materials.size(), 1u);
    EXPECT_DOUBLE_EQ(whole.materials[0].reserved, 5.0);
    // 5 of 5 reserved reads 100.
    EXPECT_DOUBLE_EQ(whole.reserved_pct(), 100.0);
    EXPECT_DOUBLE_EQ(reserved_stock(paint), 7.0);
}

TEST_F(SuiteReservation, AnOrderIsReservedOnlyAsFarAsItsLeastCoveredMaterial) {
    // WO-001 needs 160 screws, 50 kg sheet and 5 l paint; others hold all but 2 l of the paint.
    const tt::SuitePlant plant = tt::seed_suite_plant(seed, engine);
    const ReservationOutcome outcome =
        engine.reserve("wo-WO-001", FieldMap{{plant.screw, 160.0}, {plant.sheet, 50.0}, {plant.paint, 5.0}},
                       ReserveOptions{.only_planned_unreserved = true, .up_to_free_stock = true});
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.reservations, 3u);
    ASSERT_EQ(outcome.materials.size(), 3u);
    // The paint got 2 of the 5 needed, since others hold the rest.
    EXPECT_DOUBLE_EQ(outcome.materials[2].reserved, 2.0);
    // Not 212 of 215 = 98.6 %: the paint, 60 % short, sets the figure.
    EXPECT_DOUBLE_EQ(outcome.reserved_pct(), 40.0);
    EXPECT_FALSE(fully_covered(outcome.materials));

    // MaterialCover is built as {id, required, reserved}.
    struct Case {
        const char* name;
        std::vector<MaterialCover> materials;
        double pct;
        bool full;
    };
    // One over, one short: a's 30 of 10 counts as 100 %, b's 1 of 4 gives 25 %. A crumb short:
    // 4999.8 / 5000 = 99.996 reads 99.9, so it is cut to one decimal, not rounded up to 100. A
    // zero requirement is skipped, so b's 1 of 2 gives 50. An empty list gives 0 and is not fully
    // covered.
    const Case cases[] = {
        {"every material in full", {{"a", 160, 160}, {"b", 50, 50}}, 100.0, true},
        {"one over, one short", {{"a", 10, 30}, {"b", 4, 1}}, 25.0, false},
        {"nothing of one", {{"a", 10, 10}, {"b", 4, 0}}, 0.0, false},
        {"short by a crumb still reads below 100", {{"a", 5000, 4999.8}}, 99.9, false},
        {"a line of nothing needs nothing", {{"a", 0, 0}, {"b", 2, 1}}, 50.0, false},
        {"no need at all", {}, 0.0, false},
    };
    for (const Case& c : cases) {
        // Tags any failing expectation with the case name.
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(least_covered_pct(c.materials), c.pct);
        EXPECT_EQ(fully_covered(c.materials), c.full);
    }
}

TEST_F(SuiteReservation, EachWriteTellsARefusalAFailureAndALockApart) {
    auto steel = seed.material("M1");
    seed.stock(steel, 50);
    // A costed layer of 50, so finishing can consume and price M1.
    seed.layer(steel, "M1", 50, 1.0);
    seed.line("", "P1", steel, 1.0);
    const std::string planned = seed.order({.order_number = "WO-P", .product_code = "P1", .quantity = 1});
    const std::string running =
        seed.order({.order_number = "WO-I", .product_code = "P1", .quantity = 1, .status = "In Progress"});
    const ReserveOptions guarded{.only_planned_unreserved = true};

    // The guard refuses the In Progress order, since it is not Planned.
    EXPECT_EQ(engine.reserve(running, FieldMap{{steel, 1.0}}, guarded).failure, WriteFailure::Refused);
    // Finishing an unknown order, or finishing zero units, is a refusal rather than a failure.
    EXPECT_EQ(engine.finish("wo-gone", 1), WriteFailure::Refused);
    EXPECT_EQ(engine.finish(running, 0), WriteFailure::Refused);
    // An unreadable quantity is an error, reported as Failed and not Refused.
    EXPECT_EQ(engine.reserve(planned, FieldMap{{steel, "one"}}).failure, WriteFailure::Failed);

    // Another copy of the program holds the write lock past the busy wait: a lock, not a refusal.
    const std::string before = written_state();
    {
        // Opens the same database file from a separate holder and keeps its write lock until the
        // holder is destroyed at the closing brace.
        tt::SuiteWriteLockHolder other_copy(std::filesystem::absolute(svc.db_path()));
        ASSERT_TRUE(other_copy.holding());
        // All three writes wait out the busy timeout, then report DatabaseLocked instead of
        // Refused or Failed.
        EXPECT_EQ(engine.reserve(planned, FieldMap{{steel, 1.0}}, guarded).failure, WriteFailure::DatabaseLocked);
        EXPECT_EQ(engine.cancel(planned), WriteFailure::DatabaseLocked);
        EXPECT_EQ(engine.finish(running, 1), WriteFailure::DatabaseLocked);
    }
    // Nothing was written while the lock was held.
    EXPECT_EQ(written_state(), before);
    EXPECT_NE(log_text().find("Error reserving materials: database is locked"), std::string::npos);

    // Once the other copy is done, the same calls go through.
    EXPECT_TRUE(engine.reserve(planned, FieldMap{{steel, 1.0}}, guarded).ok());
    EXPECT_EQ(engine.cancel(planned), WriteFailure::None);
    EXPECT_EQ(engine.finish(running, 1), WriteFailure::None);
}

// ---------------------------------------------------------------- backflush

TEST_F(SuiteBackflush, FifoLayersOldestFirstWithTheirCosts) {
    auto older = seed.layer(m1, "M1", 5, 2.0, "2025-01-01");
    auto newer = seed.layer(m1, "M1", 10, 3.0, "2025-02-01");
    // P1 exists as an FG material, so the finished units are received into stock.
    auto fg = seed.material("P1", "Product", "FG");

    // 10.0 is the overhead percentage applied to the material cost below.
    ASSERT_TRUE(engine.backflush_wo(wo, 4, 10.0));  // 8 needed: 5 at 2.0, then 3 at 3.0
    auto cons = moves("CONS");
    ASSERT_EQ(cons.size(), 2u);
    EXPECT_EQ(cons[0]["qty"], 5.0);
    EXPECT_EQ(cons[0]["unit_price"], 2.0);
    EXPECT_EQ(cons[0]["fifo_layer_id"], older);
    EXPECT_EQ(cons[1]["qty"], 3.0);
    EXPECT_EQ(cons[1]["unit_price"], 3.0);
    EXPECT_EQ(cons[1]["fifo_layer_id"], newer);
    EXPECT_EQ(cons[1]["sifra"], "M1");
    EXPECT_EQ(cons[1]["ref_wo"], wo);
    // The older layer of 5 is emptied. The newer one keeps 10 - 3 = 7, and stock drops from 15 by
    // 8 to 7.
    EXPECT_DOUBLE_EQ(scalar("SELECT qty_remaining FROM fifo_layers WHERE id = ?", {older}).as_double(), 0.0);
    EXPECT_DOUBLE_EQ(scalar("SELECT qty_remaining FROM fifo_layers WHERE id = ?", {newer}).as_double(), 7.0);
    EXPECT_DOUBLE_EQ(current_stock(m1), 7.0);

    // Line cost 19.0 over 4 units: 4.75, overhead 10 % 0.475, unit cost 5.225.
    auto fgrow = rows("SELECT * FROM finished_goods").at(0);
    EXPECT_EQ(fgrow["wo_id"], wo);
    EXPECT_EQ(fgrow["product_code"], "P1");
    EXPECT_EQ(fgrow["qty_produced"], 4.0);
    EXPECT_DOUBLE_EQ(fgrow["material_cost"].get<double>(), 4.75);
    EXPECT_DOUBLE_EQ(fgrow["overhead_cost"].get<double>(), 0.475);
    EXPECT_DOUBLE_EQ(fgrow["unit_cost"].get<double>(), 5.225);
    // Dated with the local date of the finish.
    EXPECT_EQ(fgrow["production_date"], format_date(local_today()));
    auto prod = moves("PROD");
    ASSERT_EQ(prod.size(), 1u);
    EXPECT_EQ(prod[0]["material_id"], fg);
    EXPECT_EQ(prod[0]["sifra"], "P1");
    EXPECT_EQ(prod[0]["qty"], 4.0);
    // The receipt is priced at the computed unit cost.
    EXPECT_DOUBLE_EQ(prod[0]["unit_price"].get<double>(), 5.225);
    // The product had no stock row: one is made holding the finished quantity.
    EXPECT_DOUBLE_EQ(current_stock(fg), 4.0);
    EXPECT_DOUBLE_EQ(reserved_stock(fg), 0.0);

    // Below the order's quantity, the order is still completed with the quantity given.
    FieldMap o = order_row();
    // Completed at 4 finished units though the order asked for 10.
    EXPECT_EQ(o["status"], "Completed");
    EXPECT_EQ(o["qty_finished"], 4);
    EXPECT_EQ(o["qty_consumed_pct"], 100.0);
    EXPECT_EQ(o["actual_end_date"], format_date(local_today()));
    EXPECT_EQ(o["row_version"], 0);
    // The unit cost is logged with two decimals, so 5.225 appears as 5.22.
    EXPECT_NE(log_text().find("Backflushed WO " + wo + ": 4 units, cost: 5.22"), std::string::npos);
}

TEST_F(SuiteBackflush, LayersOfOneDayGoInTheOrderTheyWereMade) {
    struct Layer {
        const char* received;
        const char* created;
        double price;
    };
    // Taken in the order: same day made earlier, then the same stamp in insertion order.
    const Layer layers[] = {{"2025-01-02", "2025-01-05T00:00:00Z", 4.0},
                            {"2025-01-02", "2025-01-01T00:00:00Z", 1.0},
                            {"2025-01-02", "2025-01-05T00:00:00Z", 5.0},
                            {"2025-01-01", "2025-01-09T00:00:00Z", 0.5}};
    // The stamp set before each layer becomes its creation time. Order is by received date, then
    // creation time, then insertion: 0.5 is received earliest, 1.0 was created first among the
    // rest, and 4.0 precedes 5.0 only by insertion.
    for (const Layer& l : layers) {
        seed.stamp = l.created;
        seed.layer(m1, "M1", 1, l.price, l.received);
    }
    // 2 per unit × 2 units = 4, one unit from each layer of 1.
    ASSERT_TRUE(engine.backflush_wo(wo, 2));  // 4 units: one from each
    std::vector<double> prices;
    for (const auto& m : moves("CONS")) prices.push_back(m["unit_price"]);
    EXPECT_EQ(prices, (std::vector<double>{0.5, 1.0, 4.0, 5.0}));
}

TEST_F(SuiteBackflush, QuantitiesWithinTheToleranceLeaveNoCrumbs) {
    struct Case {
        const char* label;
        double layer, per_unit;
        double remaining;
        std::size_t moves;
    };
    // In doubles 0.1 + 0.2 is slightly above 0.3. The first two cases therefore differ by a
    // rounding hair only.
    const Case cases[] = {
        {"requirement a hair above the layer", 0.3, 0.1 + 0.2, 0.0, 1},
        {"layer a hair above the requirement", 0.1 + 0.2, 0.3, 0.0, 1},
        {"a real remainder", 1.0, 0.25, 0.75, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string code = "T" + std::to_string(++n);
        auto m = seed.material(code);
        seed.stock(m, c.layer);
        // The first layer equals the stock. The second is received later at a different price and
        // must stay at 5, so no extra move takes the hair from it.
        auto layer = seed.layer(m, code, c.layer, 1.0);
        auto second = seed.layer(m, code, 5.0, 9.0, "2025-06-01");
        seed.line("", "Q" + code, m, c.per_unit);
        auto order = seed.order({.order_number = "WO-" + code, .product_code = "Q" + code, .status = "Released"});
        ASSERT_TRUE(engine.backflush_wo(order, 1));
        // Exact equality: within the tolerance the layer ends at exactly 0.0, not at a tiny
        // leftover.
        EXPECT_EQ(scalar("SELECT qty_remaining FROM fifo_layers WHERE id = ?", {layer}).as_double(), c.remaining);
        EXPECT_EQ(scalar("SELECT qty_remaining FROM fifo_layers WHERE id = ?", {second}).as_double(), 5.0);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM inventory_moves WHERE material_id = ? AND move_type = 'CONS'", {m})
                      .as_int(),
                  static_cast<long long>(c.moves));
    }
    // A difference within the tolerance is not logged as a shortfall.
    EXPECT_EQ(log_text().find("is short by"), std::string::npos);
}

TEST_F(SuiteBackflush, AShortfallIsLoggedAndTheOrderStillCompletes) {
    seed.layer(m1, "M1", 3, 2.0);
    // 2 per unit × 5 = 10 needed, with only 3 in layers.
    ASSERT_TRUE(engine.backflush_wo(wo, 5));  // 10 needed, 3 in the layers
    // Only the 3 the layers yielded leave stock: 15 - 3 = 12.
    EXPECT_DOUBLE_EQ(current_stock(m1), 12.0);
    EXPECT_EQ(order_row()["status"], "Completed");
    // The cost covers only what was taken: 3 × 2.0 = 6 over 5 units.
    EXPECT_DOUBLE_EQ(rows("SELECT material_cost FROM finished_goods").at(0)["material_cost"].get<double>(), 6.0 / 5);
    // 10 needed - 3 found = 7 short.
    EXPECT_NE(log_text().find("material M1 is short by 7.0"), std::string::npos);
    // A product that is no "FG" material: no receipt into stock, the rest as always.
    EXPECT_TRUE(moves("PROD").empty());
    EXPECT_EQ(count("inventory"), 1);
    EXPECT_EQ(count("finished_goods"), 1);
}

TEST_F(SuiteBackflush, AProductWithAStockRowReceivesIntoIt) {
    auto fg = seed.material("P1", "Product", "FG");
    // Current 2 with 1 reserved.
    seed.stock(fg, 2, 1);
    ASSERT_TRUE(engine.backflush_wo(wo, 3));
    // 2 + 3 = 5. The reserved 1 is left as it was.
    EXPECT_DOUBLE_EQ(current_stock(fg), 5.0);
    EXPECT_DOUBLE_EQ(reserved_stock(fg), 1.0);
    EXPECT_EQ(count("inventory"), 2);
    EXPECT_DOUBLE_EQ(moves("PROD").at(0)["unit_price"].get<double>(), 0.0);  // no layers: no cost
}

TEST_F(SuiteBackflush, AnOrderUsesTheLinesOfItsVersionOnly) {
    auto v1 = seed.material("V1");
    auto v2 = seed.material("V2");
    for (const auto& m : {v1, v2}) {
        seed.stock(m, 100);
        seed.layer(m, "X", 100, 1.0);
    }
    // ver-1 uses 1.0 of V1. ver-2 uses 2.0 of V1 and 1.0 of V2.
    seed.line("ver-1", "P2", v1, 1.0);
    seed.line("ver-2", "P2", v1, 2.0);
    seed.line("ver-2", "P2", v2, 1.0);
    auto named = seed.order({.order_number = "WO-2", .product_code = "P2", .bom_version_id = "ver-2"});
    auto unnamed = seed.order({.order_number = "WO-3", .product_code = "P2"});
    ASSERT_TRUE(engine.backflush_wo(named, 1));
    // Only ver-2's lines are consumed: V1 100 - 2, V2 100 - 1.
    EXPECT_DOUBLE_EQ(current_stock(v1), 98.0);
    EXPECT_DOUBLE_EQ(current_stock(v2), 99.0);
    ASSERT_TRUE(engine.backflush_wo(unnamed, 1));  // every line, v1 once per line
    // V1 98 - (1 + 2) = 95. V2 99 - 1 = 98.
    EXPECT_DOUBLE_EQ(current_stock(v1), 95.0);
    EXPECT_DOUBLE_EQ(current_stock(v2), 98.0);
}

TEST_F(SuiteBackflush, RefusedBackflushesWriteNothing) {
    seed.layer(m1, "M1", 50, 1.0);
    // Already completed before any call, to exercise the refusal for a completed order.
    auto done = seed.order({.order_number = "WO-9", .product_code = "P1", .status = "Completed"});
    const std::string before = written_state();
    struct Case {
        const char* label;
        std::string wo_id;
        long long qty;
        const char* logged;  // nullptr: nothing logged
    };
    const Case cases[] = {
        {"unknown order", "wo-none", 1, nullptr},
        {"no finished units", wo, 0, "the finished quantity 0 is below 1"},
        {"a negative quantity", wo, -3, "the finished quantity -3 is below 1"},
        {"an order already completed", done, 1, "the work order is already completed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Size before the call, so only this case's log lines are examined.
        const std::size_t log_before = log_text().size();
        EXPECT_FALSE(engine.backflush_wo(c.wo_id, c.qty));
        EXPECT_EQ(written_state(), before);
        const std::string logged = log_text().substr(log_before);
        if (c.logged) {
            EXPECT_NE(logged.find("WARNING"), std::string::npos);
            EXPECT_NE(logged.find(c.logged), std::string::npos);
        } else {
            // An unknown order is refused without any log line.
            EXPECT_EQ(logged, "");
        }
    }

    // The stale board's second finish of an order finished a moment ago.
    ASSERT_TRUE(engine.backflush_wo(wo, 5));
    const std::string finished = written_state();
    EXPECT_FALSE(engine.backflush_wo(wo, 5));
    EXPECT_EQ(written_state(), finished);
}

TEST_F(SuiteBackflush, AFailureLateInTheBackflushRollsEverythingBack) {
    seed.layer(m1, "M1", 50, 1.0);
    // A reservation exists, so the rollback must also undo its change of status and reserved
    // stock.
    ASSERT_TRUE(engine.reserve_materials(wo, FieldMap{{m1, 20.0}}));
    // Any update of work_orders aborts, so the failure comes after consumption has begun.
    seed.connection().execute(
        "CREATE TRIGGER refuse BEFORE UPDATE ON work_orders BEGIN SELECT RAISE(ABORT, 'no more'); END");
    const std::string before = written_state();
    EXPECT_FALSE(engine.backflush_wo(wo, 5));
    EXPECT_EQ(written_state(), before);
    const std::string log = log_text();
    // Logged at ERROR level under the torva:finish name.
    EXPECT_NE(log.find("ERROR    | torva:finish"), std::string::npos);
    EXPECT_NE(log.find("Error in backflush: no more"), std::string::npos);
}

// ---------------------------------------------------------------- reserved stock

TEST_F(SuiteBackflush, ReservedStockStaysTheSumOfActiveReservations) {
    // Orders over products whose materials overlap; reservations that miss BOM materials
    // (consumed unreserved) and that name materials outside the BOM (surplus).
    std::vector<std::string> mats = {m1};
    // M1 from SetUp plus M2 to M5.
    for (int i = 2; i <= 5; ++i) mats.push_back(seed.material("M" + std::to_string(i)));
    // M1 keeps the 15 from SetUp. The others get 200 each.
    for (std::size_t i = 1; i < mats.size(); ++i) seed.stock(mats[i], 200);
    // 500 in a layer per material, so layers do not run out.
    for (const auto& m : mats) seed.layer(m, "X", 500, 1.0);
    seed.line("", "P2", mats[1], 1.5);
    seed.line("", "P2", mats[2], 0.5);
    seed.line("", "P3", mats[2], 1.0);
    seed.line("", "P3", mats[3], 2.0);
    std::vector<std::string> orders = {wo};
    // Odd i makes a P2 order and even i a P3 order, each for 4 units.
    for (int i = 0; i < 6; ++i)
        orders.push_back(seed.order({.order_number = "WO-R" + std::to_string(i),
                                     .product_code = i % 2 ? "P2" : "P3",
                                     .quantity = 4,
                                     .status = "Released"}));

    // After every step, each material's reserved stock must equal the sum of its active
    // reservations. COALESCE makes the sum 0 when none is active.
    auto check = [&](const std::string& step) {
        for (const auto& m : mats) {
            double active =
                scalar("SELECT COALESCE(SUM(qty_reserved), 0) FROM wo_reservations WHERE material_id = ? AND "
                       "status = 'Active'",
                       {m})
                    .as_double();
            ASSERT_DOUBLE_EQ(reserved_stock(m), active) << step << ", material " << m;
        }
    };
    // The fixed seed makes every run take the same steps.
    std::mt19937 rng(3);
    for (int step = 0; step < 60; ++step) {
        const std::string& order = orders[rng() % orders.size()];
        // Values 0 and 1 both reserve, so about half the steps are reservations.
        switch (rng() % 4) {
            case 0:
            case 1: {
                FieldMap map = FieldMap::object();
                for (const auto& m : mats)
                    if (rng() % 2) map[m] = 0.25 * (1 + rng() % 12);
                // Results are ignored. Refused calls, such as a second backflush of a completed
                // order, must keep the equality too.
                engine.reserve_materials(order, map);
                break;
            }
            case 2:
                engine.cancel_reservations(order);
                break;
            default:
                engine.backflush_wo(order, 1 + rng() % 3);
        }
        check("step " + std::to_string(step));
    }
    // Both checks make sure the run reached consumption and completion, not only reservations.
    EXPECT_GT(scalar("SELECT COUNT(*) FROM wo_reservations WHERE status = 'Consumed'").as_int(), 0);
    EXPECT_GT(scalar("SELECT COUNT(*) FROM work_orders WHERE status = 'Completed'").as_int(), 0);
}

TEST_F(SuiteBackflush, ConsumedAndSurplusReservationsLeaveTheirStock) {
    auto other = seed.order({.order_number = "WO-2", .product_code = "P1", .status = "Released"});
    auto spare = seed.material("M9");
    seed.stock(spare, 10);
    seed.layer(m1, "M1", 50, 1.0);
    // M1 is in P1's BOM. M9 is not, so its 4 is surplus.
    ASSERT_TRUE(engine.reserve_materials(wo, FieldMap{{m1, 3.0}, {spare, 4.0}}));
    ASSERT_TRUE(engine.reserve_materials(other, FieldMap{{m1, 5.0}}));

    // 2 per unit × 5 = 10 of M1 taken.
    ASSERT_TRUE(engine.backflush_wo(wo, 5));  // takes 10 of M1, 3 of them reserved
    // 15 - 10 = 5.
    EXPECT_DOUBLE_EQ(current_stock(m1), 5.0);
    // 3 + 5 were reserved. Only this order's 3 is released.
    EXPECT_DOUBLE_EQ(reserved_stock(m1), 5.0);  // the other order's reservation stands
    // The surplus 4 is released as well.
    EXPECT_DOUBLE_EQ(reserved_stock(spare), 0.0);
    auto res = rows("SELECT material_id, status FROM wo_reservations WHERE wo_id = ? ORDER BY rowid", {wo});
    // The BOM material's row is Consumed. The surplus row is Cancelled.
    EXPECT_EQ(res[0]["status"], "Consumed");
    EXPECT_EQ(res[1]["status"], "Cancelled");
}

// ---------------------------------------------------------------- two program copies

TEST_F(SuiteBackflush, ASecondCopysBackflushWaitingForTheLockFindsTheOrderFinished) {
    auto layer = seed.layer(m1, "M1", 50, 1.0);
    // blocked() is polled below to see the backflush waiting on the write lock.
    tt::WriteLockProbe probe;
    // The first copy is in the middle of finishing the order.
    sqlite::Connection first = svc.get_connection();
    // Takes the write lock at once, so any other writer must wait.
    first.begin_immediate();
    // Does by hand what a finish writes: the layer goes 50 to 40, stock 15 to 5, and the order is
    // Completed.
    first.execute("UPDATE fifo_layers SET qty_remaining = 40 WHERE id = ?", {layer});
    first.execute("UPDATE inventory SET current_stock = current_stock - 10 WHERE material_id = ?", {m1});
    first.execute("UPDATE work_orders SET status = 'Completed', qty_finished = 5 WHERE id = ?", {wo});

    std::atomic<int> answer{-1};
    // Run on its own thread because it blocks until the first copy commits.
    std::thread second([&] { answer = engine.backflush_wo(wo, 5) ? 1 : 0; });
    // Committing before the backflush waits would let it start after the commit and skip the race.
    const bool waited = tt::wait_until([] { return tt::WriteLockProbe::blocked() > 0; });
    // Releases the lock. The waiting backflush then finds the order Completed.
    first.commit();
    second.join();

    EXPECT_TRUE(waited) << "the backflush never waited for the write lock";
    // 0 means backflush_wo returned false.
    EXPECT_EQ(answer, 0);
    // Only the first copy's changes remain. The second wrote no layer, stock, move or finished
    // goods.
    EXPECT_DOUBLE_EQ(scalar("SELECT qty_remaining FROM fifo_layers WHERE id = ?", {layer}).as_double(), 40.0);
    EXPECT_DOUBLE_EQ(current_stock(m1), 5.0);
    EXPECT_EQ(count("inventory_moves"), 0);
    EXPECT_EQ(count("finished_goods"), 0);
}
