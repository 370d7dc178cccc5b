// Planning engine: MRP-lite, reservations, cancellation and release.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "planning_fixture.h"

using namespace torva;
using torva::plant::MRPRequirement;

namespace {

class MrpLiteTest : public torva::testing::PlanningFixture {
protected:
    // Keys rows by material code. A second row with the same code would overwrite the first, so
    // callers rely on one row per material.
    std::map<std::string, MRPRequirement> by_code(const std::vector<MRPRequirement>& rows) {
        std::map<std::string, MRPRequirement> out;
        for (const auto& r : rows) out[r.sifra] = r;
        return out;
    }
};

// Deleting the file first makes any database access visible. The call with an empty list is
// expected to leave the file absent.
TEST_F(MrpLiteTest, EmptyIdListAnswersAtOnceWithoutTouchingTheDatabase) {
    std::filesystem::remove(db.db_path);
    EXPECT_TRUE(engine.calculate_mrp_lite(std::vector<std::string>{}).empty());
    EXPECT_FALSE(std::filesystem::exists(db.db_path));
}

// Each unit needs 2 of M1. Only the Planned 10 and the Released 5 count: (10 + 5) × 2 = 30.
TEST_F(MrpLiteTest, CountsOnlyPlannedAndReleasedOrders) {
    auto m = add_material("M1");
    auto v = add_version("P1");
    add_line(v, "P1", m, 2.0);
    auto planned = add_order("P1", 10, "Planned", v);
    add_order("P1", 5, "Released", v);
    std::vector<std::string> closed;
    for (const char* s : {"In Progress", "Partially Completed", "Completed", "Cancelled"})
        closed.push_back(add_order("P1", 100, s, v));

    auto all = engine.calculate_mrp_lite();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_DOUBLE_EQ(all[0].required_qty, 30.0);
    // A list made only of closed orders yields no rows. Adding the planned order gives 10 × 2 =
    // 20.
    EXPECT_TRUE(engine.calculate_mrp_lite(closed).empty());
    closed.push_back(planned);
    EXPECT_DOUBLE_EQ(engine.calculate_mrp_lite(closed).at(0).required_qty, 20.0);
}

// v2 is deactivated, yet the order naming v2 still takes its line: 10 × 3 = 30. The order without
// a version takes the lines of both versions of P1: 10 × (2 + 3) = 50. Together they need 80.
TEST_F(MrpLiteTest, OrderTakesItsOwnVersionAndOnlyAnOrderWithoutVersionTakesAllLinesOfItsProduct) {
    auto m = add_material("M1");
    auto v1 = add_version("P1", "v1");
    auto v2 = add_version("P1", "v2");
    exec("UPDATE bom_versions SET is_active = 0 WHERE id = ?", {v2});
    add_line(v1, "P1", m, 2.0);
    add_line(v2, "P1", m, 3.0);
    auto with_version = add_order("P1", 10, "Planned", v2);
    auto without_version = add_order("P1", 10, "Planned");

    EXPECT_DOUBLE_EQ(engine.calculate_mrp_lite(std::vector<std::string>{with_version}).at(0).required_qty, 30.0);
    EXPECT_DOUBLE_EQ(engine.calculate_mrp_lite(std::vector<std::string>{without_version}).at(0).required_qty, 50.0);
    EXPECT_DOUBLE_EQ(engine.calculate_mrp_lite().at(0).required_qty, 80.0);
}

// SH is needed by both products: 10 × 1 + 5 × 2 = 20 against 100 available. NS has no stock row,
// so it reads as zeros and its need of 10 × 0.5 = 5 is all deficit. OR has 8 on hand and 10
// reserved, so 2 is available. The negative availability adds to its need of 5, giving a deficit
// of 7.
TEST_F(MrpLiteTest, FiguresPerMaterialAgainstStock) {
    auto shared = add_material("SH");
    auto no_stock = add_material("NS");
    auto over_reserved = add_material("OR");
    add_stock(shared, 100.0);
    add_stock(over_reserved, 8.0, 10.0);
    auto va = add_version("PA");
    auto vb = add_version("PB");
    add_line(va, "PA", shared, 1.0);
    add_line(va, "PA", no_stock, 0.5);
    add_line(vb, "PB", shared, 2.0);
    add_line(vb, "PB", over_reserved, 1.0);
    add_order("PA", 10, "Planned", va);
    add_order("PB", 5, "Released", vb);

    auto rows = by_code(engine.calculate_mrp_lite());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_DOUBLE_EQ(rows["SH"].required_qty, 20.0);
    EXPECT_DOUBLE_EQ(rows["SH"].available, 100.0);
    EXPECT_DOUBLE_EQ(rows["SH"].deficit, 0.0);
    EXPECT_EQ(rows["SH"].material_id, shared);
    EXPECT_EQ(rows["SH"].material_name, "Name SH");

    EXPECT_DOUBLE_EQ(rows["NS"].on_hand, 0.0);
    EXPECT_DOUBLE_EQ(rows["NS"].reserved, 0.0);
    EXPECT_DOUBLE_EQ(rows["NS"].available, 0.0);
    EXPECT_DOUBLE_EQ(rows["NS"].deficit, 5.0);

    EXPECT_DOUBLE_EQ(rows["OR"].on_hand, 8.0);
    EXPECT_DOUBLE_EQ(rows["OR"].reserved, 10.0);
    EXPECT_DOUBLE_EQ(rows["OR"].available, -2.0);
    EXPECT_DOUBLE_EQ(rows["OR"].deficit, 7.0);
}

// The order's own 100 reserved units are not taken off the stock it asks about, so reserved reads
// 0 and availability stays 100.
TEST_F(MrpLiteTest, AnOrdersOwnReservationIsNotCountedAgainstItsNeed) {
    auto m = add_material("M1");
    add_stock(m, 100.0);
    auto v = add_version("P1");
    add_line(v, "P1", m, 1.0);
    auto wo = add_order("P1", 100, "Released", v);
    ASSERT_TRUE(engine.create_reservations(wo));
    ASSERT_DOUBLE_EQ(reserved_stock(m), 100.0);

    auto own = engine.calculate_mrp_lite(std::vector<std::string>{wo}).at(0);
    EXPECT_DOUBLE_EQ(own.required_qty, 100.0);
    EXPECT_DOUBLE_EQ(own.on_hand, 100.0);
    EXPECT_DOUBLE_EQ(own.reserved, 0.0);
    EXPECT_DOUBLE_EQ(own.available, 100.0);
    EXPECT_DOUBLE_EQ(own.deficit, 0.0);

    // Reservations of orders outside the calculation are taken off the stock: an order in
    // production, and a planned one that is not among the ids asked for.
    exec("UPDATE inventory SET current_stock = 150 WHERE material_id = ?", {m});
    // With stock at 150, this order reserves 30 and the next one reserves 20. Total reserved is
    // 100 + 30 + 20 = 150.
    auto running = add_order("P1", 30, "In Progress", v);
    ASSERT_TRUE(engine.create_reservations(running));
    auto planned = add_order("P1", 20, "Planned", v);
    ASSERT_TRUE(engine.create_reservations(planned));
    ASSERT_DOUBLE_EQ(reserved_stock(m), 150.0);

    // Asking only for wo, the other two orders' 30 + 20 = 50 counts as reserved, leaving 150 − 50
    // = 100, which is enough for its need of 100.
    auto only_wo = engine.calculate_mrp_lite(std::vector<std::string>{wo}).at(0);
    EXPECT_DOUBLE_EQ(only_wo.reserved, 50.0);
    EXPECT_DOUBLE_EQ(only_wo.available, 100.0);
    EXPECT_DOUBLE_EQ(only_wo.deficit, 0.0);
    // With all orders, the need is wo's 100 plus the planned order's 20. The In Progress order is
    // not counted as a need, but its 30 stays reserved: 150 − 30 = 120 available.
    auto all = engine.calculate_mrp_lite().at(0);
    EXPECT_DOUBLE_EQ(all.required_qty, 120.0);
    EXPECT_DOUBLE_EQ(all.reserved, 30.0);
    EXPECT_DOUBLE_EQ(all.available, 120.0);
    EXPECT_DOUBLE_EQ(all.deficit, 0.0);
}

// SHORT has a lead time of 5 and no stock, so it gets a date. The earliest readable due date is
// 2025-03-10; its time part is dropped. Five days before that is 2025-03-05. ENOUGH has no deficit
// and gets no date.
TEST_F(MrpLiteTest, SuggestedOrderDateFromEarliestParsableDueDateMinusLeadTime) {
    auto short_m = add_material("SHORT", "", 5);
    auto enough = add_material("ENOUGH", "", 5);
    add_stock(enough, 1000.0);
    auto v = add_version("P1");
    add_line(v, "P1", short_m, 1.0);
    add_line(v, "P1", enough, 1.0);
    add_order("P1", 1, "Planned", v, "2025-03-20");
    add_order("P1", 1, "Planned", v, "2025-03-10T08:00:00");
    add_order("P1", 1, "Planned", v, "01.03.2025");  // not a date here, but its quantity counts

    auto rows = by_code(engine.calculate_mrp_lite());
    EXPECT_DOUBLE_EQ(rows["SHORT"].required_qty, 3.0);
    EXPECT_EQ(rows["SHORT"].lead_time_days, 5);
    EXPECT_EQ(rows["SHORT"].suggested_order_date, std::optional<std::string>("2025-03-05"));
    EXPECT_EQ(rows["ENOUGH"].suggested_order_date, std::nullopt);
}

// D's deficit of 30 comes first. A and B tie at 10 and keep the order of their lines. C has no
// deficit and comes last.
TEST_F(MrpLiteTest, LargestDeficitFirstAndTiesKeepFirstNeedOrder) {
    std::vector<std::string> ids;
    for (const char* code : {"A", "B", "C", "D"}) ids.push_back(add_material(code));
    add_stock(ids[2], 1000.0);
    auto v = add_version("P1");
    add_line(v, "P1", ids[0], 1.0);  // deficit 10
    add_line(v, "P1", ids[1], 1.0);  // deficit 10
    add_line(v, "P1", ids[2], 1.0);  // none
    add_line(v, "P1", ids[3], 3.0);  // deficit 30
    add_order("P1", 10, "Planned", v);

    std::vector<std::string> order;
    for (const auto& r : engine.calculate_mrp_lite()) order.push_back(r.sifra);
    EXPECT_EQ(order, (std::vector<std::string>{"D", "A", "B", "C"}));
}

// One order has a version with no lines. The P2 order has neither a version nor any lines for its
// product. Neither yields a requirement row.
TEST_F(MrpLiteTest, OrdersWithoutBomLinesGiveNothing) {
    add_version("P1");
    add_order("P1", 10, "Planned", "ver-P1-v1");
    add_order("P2", 10, "Planned");
    EXPECT_TRUE(engine.calculate_mrp_lite().empty());
}

// 700 materials and 600 orders make an id list of over 600 entries. The listed run must match the
// unfiltered run row by row, in the same order.
TEST_F(MrpLiteTest, LongIdListsAreReadInSlicesWithTheSameAnswer) {
    std::vector<std::string> mats;
    for (int i = 0; i < 700; ++i) {
        mats.push_back(add_material("M" + std::to_string(i)));
        add_stock(mats.back(), i);
    }
    std::vector<std::string> ids;
    for (int p = 0; p < 600; ++p) {
        std::string code = "P" + std::to_string(p);
        // Half the products without a version: their lines are found by product code.
        std::string v = p % 2 ? add_version(code) : "";
        // Each product uses its own material mats[p] plus mats[(p × 7) % 700]. This gives over 600
        // distinct materials, as the size check below requires.
        add_line(v, code, mats[p], 1.0);
        add_line(v, code, mats[(p * 7) % 700], 0.5);
        // Quantities cycle through 2, 3 and 4. Every third order is Released and the rest are
        // Planned, so every order counts in the full run.
        ids.push_back(add_order(code, 2 + p % 3, p % 3 ? "Planned" : "Released", v));
    }
    // A repeated id and an unknown id must not change the result compared with the full run.
    ids.push_back(ids.front());    // named twice
    ids.push_back("no-such-order");

    auto all = engine.calculate_mrp_lite();
    auto listed = engine.calculate_mrp_lite(ids);
    ASSERT_EQ(all.size(), listed.size());
    ASSERT_GT(all.size(), 600u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].material_id, listed[i].material_id);
        EXPECT_DOUBLE_EQ(all[i].required_qty, listed[i].required_qty);
        EXPECT_DOUBLE_EQ(all[i].on_hand, listed[i].on_hand);
    }
}

// ---------------------------------------------------------------- reservations

class ReservationTest : public torva::testing::PlanningFixture {
protected:
    double active_sum(const std::string& mid) {
        return scalar("SELECT COALESCE(SUM(qty_reserved), 0) FROM wo_reservations WHERE material_id = ? AND "
                      "status = 'Active'",
                      {mid})
            .as_double();
    }
    // Reads the share of the order's need that the last reservation call covered, as a percentage.
    double reserved_pct(const std::string& wo) { return order_row(wo)["qty_reserved_pct"].as_double(); }
};

// 6 on hand with 2 reserved leaves 4 available against a need of 10. Reserving 4 raises reserved
// stock to 6 but leaves current stock at 6, and the share is 4 / 10 = 40%.
TEST_F(ReservationTest, ReservesWhatIsAvailableAndWritesMoveStockReservationAndShare) {
    auto m = add_material("M1");
    add_stock(m, 6.0, 2.0);
    auto v = add_version("P1");
    add_line(v, "P1", m, 1.0);
    auto wo = add_order("P1", 10, "Planned", v);

    ASSERT_TRUE(engine.create_reservations(wo));
    auto moves = db.execute_query("SELECT qty, move_type, unit_price, sifra, reference, timestamp, wo_id "
                                  "FROM inventory_moves");
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_DOUBLE_EQ(moves[0]["qty"].as_double(), 4.0);
    EXPECT_EQ(moves[0]["move_type"].as_text(), "RESV");
    EXPECT_DOUBLE_EQ(moves[0]["unit_price"].as_double(), 0.0);
    EXPECT_EQ(moves[0]["sifra"].as_text(), "M1");
    EXPECT_EQ(moves[0]["reference"].as_text(), "Rezervacija za WO");
    EXPECT_EQ(moves[0]["timestamp"].as_text(), get_current_date_iso());
    EXPECT_DOUBLE_EQ(reserved_stock(m), 6.0);
    EXPECT_DOUBLE_EQ(current_stock(m), 6.0);
    EXPECT_EQ(count("wo_reservations", "status = 'Active' AND qty_reserved = 4"), 1);
    EXPECT_DOUBLE_EQ(reserved_pct(wo), 40.0);
}

// FULL gets its whole 10. NONE has nothing free and NOROW has no stock row, so neither gets a row,
// and no inventory row is created for NOROW. TWICE's two lines share 8: the first takes 6 and the
// second takes 2. The zero line is skipped. The share is (10 + 6 + 2) / (10 + 10 + 10 + 6 + 6) =
// 18 / 42.
TEST_F(ReservationTest, LinesShareAvailabilityAndMissingStockStillCountsInTheShare) {
    auto full = add_material("FULL");
    auto none = add_material("NONE");
    auto no_row = add_material("NOROW");
    auto twice = add_material("TWICE");
    add_stock(full, 100.0);
    add_stock(none, 5.0, 5.0);
    add_stock(twice, 8.0);
    auto v = add_version("P1");
    add_line(v, "P1", full, 10.0);
    add_line(v, "P1", none, 10.0);
    add_line(v, "P1", no_row, 10.0);
    add_line(v, "P1", twice, 6.0);
    add_line(v, "P1", twice, 6.0);
    add_line(v, "P1", full, 0.0);  // needs nothing: not counted
    auto wo = add_order("P1", 1, "Planned", v);

    ASSERT_TRUE(engine.create_reservations(wo));
    auto rows = db.execute_query("SELECT material_id, qty_reserved FROM wo_reservations ORDER BY rowid");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0].as_text(), full);
    EXPECT_DOUBLE_EQ(rows[1][1].as_double(), 6.0);
    EXPECT_DOUBLE_EQ(rows[2][1].as_double(), 2.0);
    EXPECT_DOUBLE_EQ(reserved_stock(twice), 8.0);
    EXPECT_EQ(count("inventory", "material_id = ?", {no_row}), 0);
    EXPECT_DOUBLE_EQ(reserved_pct(wo), 18.0 / 42.0 * 100.0);
}

// Stock 15, need 10. The first call reserves 10, giving 100%. The second reserves the remaining 5
// and the share is overwritten to 50% rather than added. The third finds nothing free, writes no
// row and sets 0%, so only two rows exist.
TEST_F(ReservationTest, SecondCallReservesOnlyWhatIsLeftAndOverwritesTheShare) {
    auto m = add_material("M1");
    add_stock(m, 15.0);
    auto v = add_version("P1");
    add_line(v, "P1", m, 1.0);
    auto wo = add_order("P1", 10, "Planned", v);
    ASSERT_TRUE(engine.create_reservations(wo));
    EXPECT_DOUBLE_EQ(reserved_pct(wo), 100.0);
    ASSERT_TRUE(engine.create_reservations(wo));
    EXPECT_DOUBLE_EQ(reserved_pct(wo), 50.0);
    EXPECT_DOUBLE_EQ(reserved_stock(m), 15.0);
    ASSERT_TRUE(engine.create_reservations(wo));
    EXPECT_DOUBLE_EQ(reserved_pct(wo), 0.0);
    EXPECT_EQ(count("wo_reservations"), 2);
}

TEST_F(ReservationTest, FalseAndNothingWrittenWithoutOrderVersionOrLinesOrForAClosedOrder) {
    auto m = add_material("M1");
    add_stock(m, 10.0);
    auto empty_version = add_version("P1", "empty");
    auto v = add_version("P1", "full");
    add_line(v, "P1", m, 1.0);
    struct Case {
        const char* name;
        std::string wo;
    } cases[] = {
        {"unknown order", "no-such-order"},
        {"no version", add_order("P1", 10, "Planned")},
        {"version without lines", add_order("P1", 10, "Planned", empty_version)},
        // Stock set aside for a closed order would have nobody to give it back.
        {"completed order", add_order("P1", 10, "Completed", v)},
        {"cancelled order", add_order("P1", 10, "Cancelled", v)},
    };
    // The snapshot is compared after every case, so any stray write by a refused call fails that
    // case.
    std::string before = dump();
    for (const auto& c : cases) {
        EXPECT_FALSE(engine.create_reservations(c.wo)) << c.name;
        EXPECT_EQ(dump(), before) << c.name;
    }
}

// wo reserves 4 A and 8 B; the other order reserves 1 A and 2 B. Cancelling wo turns its three
// Active rows, the empty one included, to Cancelled. Reserved stock drops back to the other
// order's 1 and 2, and the other order's share stays at 100%.
TEST_F(ReservationTest, CancelGivesEverythingBackAndClearsTheShare) {
    auto a = add_material("A");
    auto b = add_material("B");
    add_stock(a, 10.0);
    add_stock(b, 10.0);
    auto v = add_version("P1");
    add_line(v, "P1", a, 1.0);
    add_line(v, "P1", b, 2.0);
    auto wo = add_order("P1", 4, "Planned", v);
    auto other = add_order("P1", 1, "Planned", v);
    ASSERT_TRUE(engine.create_reservations(wo));
    ASSERT_TRUE(engine.create_reservations(other));
    add_reservation(wo, a, 0.0);  // an empty "Active" row counts as reserved nothing

    ASSERT_TRUE(engine.cancel_reservations(wo));
    EXPECT_EQ(count("wo_reservations", "wo_id = ? AND status = 'Active'", {wo}), 0);
    EXPECT_EQ(count("wo_reservations", "wo_id = ? AND status = 'Cancelled'", {wo}), 3);
    EXPECT_DOUBLE_EQ(reserved_stock(a), 1.0);
    EXPECT_DOUBLE_EQ(reserved_stock(b), 2.0);
    EXPECT_DOUBLE_EQ(current_stock(a), 10.0);
    EXPECT_DOUBLE_EQ(reserved_pct(wo), 0.0);
    EXPECT_DOUBLE_EQ(reserved_pct(other), 100.0);
    // The four moves come from the two orders' reservations of two materials each. Cancelling adds
    // none.
    EXPECT_EQ(count("inventory_moves"), 4);  // the reservations' moves only

    std::string before = dump();
    // A second cancel finds nothing Active, returns true and changes nothing.
    EXPECT_TRUE(engine.cancel_reservations(wo));
    EXPECT_EQ(dump(), before);
}

TEST_F(ReservationTest, ACancelWithNothingLeftToCancelStillClearsTheShare) {
    auto m = add_material("M1");
    add_stock(m, 100.0);
    auto v = add_version("P1");
    add_line(v, "P1", m, 1.0);
    auto wo = add_order("P1", 10, "Released", v);
    ASSERT_TRUE(engine.create_reservations(wo));
    EXPECT_DOUBLE_EQ(reserved_pct(wo), 100.0);
    // A backflush consumed the rows: nothing is Active any more.
    exec("UPDATE wo_reservations SET status = 'Consumed'");
    exec("UPDATE inventory SET reserved_stock = 0");
    // With no Active rows, cancelling still succeeds, resets the share to 0 and leaves the
    // Consumed row as it is.
    ASSERT_TRUE(engine.cancel_reservations(wo));
    EXPECT_DOUBLE_EQ(reserved_pct(wo), 0.0);
    EXPECT_EQ(count("wo_reservations", "status = 'Consumed'"), 1);
}

// All 4 on hand is already reserved, so the call succeeds but reserves nothing of the 10 required.
// Once stock rises to 10, 10 − 4 = 6 is free, and it goes into one reservation.
TEST_F(ReservationTest, OutcomeTellsANothingReservedCallFromAPartialOne) {
    auto m = add_material("M1");
    add_stock(m, 4.0, 4.0);
    auto v = add_version("P1");
    add_line(v, "P1", m, 1.0);
    auto wo = add_order("P1", 10, "Planned", v);
    auto nothing = engine.reserve(wo);
    EXPECT_TRUE(nothing.ok);
    EXPECT_TRUE(nothing.nothing_reserved());
    EXPECT_DOUBLE_EQ(nothing.required, 10.0);
    exec("UPDATE inventory SET current_stock = 10");
    auto partial = engine.reserve(wo);
    EXPECT_FALSE(partial.nothing_reserved());
    EXPECT_DOUBLE_EQ(partial.reserved, 6.0);
    EXPECT_EQ(partial.reservations, 1u);
    EXPECT_FALSE(engine.reserve("no-such-order").ok);
}

TEST_F(ReservationTest, LockGivesTheReservationsBackAndUnlockRestoresNothing) {
    auto m = add_material("M1");
    add_stock(m, 50.0);
    auto v = add_version("P1");
    add_line(v, "P1", m, 1.0);
    auto wo = add_order("P1", 10, "Planned", v);
    ASSERT_TRUE(engine.create_reservations(wo));
    // Locking cancels the order's single active reservation. Reserved stock returns to 0, the
    // share clears, and row_version stays 0.
    auto locked = engine.lock_work_order(wo);
    EXPECT_TRUE(locked.found);
    EXPECT_EQ(locked.cancelled, 1u);
    EXPECT_TRUE(engine.is_locked(wo));
    EXPECT_DOUBLE_EQ(reserved_stock(m), 0.0);
    EXPECT_EQ(engine.active_reservation_count(wo), 0);
    EXPECT_DOUBLE_EQ(reserved_pct(wo), 0.0);
    EXPECT_EQ(order_row(wo)["row_version"].as_int(), 0);
    // Unlocking does not restore the cancelled reservation; the count stays 0.
    EXPECT_TRUE(engine.unlock_work_order(wo));
    EXPECT_FALSE(engine.is_locked(wo));
    EXPECT_EQ(engine.active_reservation_count(wo), 0);

    std::string before = dump();
    // For an unknown order, lock reports not found, and unlock and is_locked return false. The
    // snapshot shows none of them writes.
    EXPECT_FALSE(engine.lock_work_order("no-such-order").found);
    EXPECT_FALSE(engine.unlock_work_order("no-such-order"));
    EXPECT_FALSE(engine.is_locked("no-such-order"));
    EXPECT_EQ(dump(), before);
}

TEST_F(ReservationTest, ReleaseMovesOnlyAPlannedOrder) {
    auto planned = add_order("P1", 1, "Planned");
    // Releasing a Planned order sets its status to In Progress and its actual start date to today.
    ASSERT_TRUE(engine.release_work_order(planned));
    auto row = order_row(planned);
    EXPECT_EQ(row["status"].as_text(), "In Progress");
    EXPECT_EQ(row["actual_start_date"].as_text(), get_current_date_iso());

    // The order just released is no longer Planned, so it is refused too, as are the unknown id
    // and the Released, Partially Completed and Completed orders. None of them changes the
    // database.
    std::vector<std::string> refused = {planned, "no-such-order"};
    for (const char* s : {"Released", "Partially Completed", "Completed"}) refused.push_back(add_order("P1", 1, s));
    std::string before = dump();
    for (const auto& id : refused) EXPECT_FALSE(engine.release_work_order(id)) << id;
    EXPECT_EQ(dump(), before);
}

}  // namespace
