// Planning engine against a second program copy holding the write lock of the same file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/i18n.h"
#include "planning_fixture.h"
#include "write_lock_probe.h"

using namespace torva;
using namespace torva::plant;
using torva::testing::WriteLockProbe;
using torva::testing::wait_until;

namespace {

// Empty subclass, so these tests get PlanningFixture's database and engine under their own suite
// name.
class SecondCopyTest : public torva::testing::PlanningFixture {};

TEST_F(SecondCopyTest, ReservationWaitingForTheLockSeesTheFirstCopysReservation) {
    auto m = add_material("M1");
    add_stock(m, 8.0);
    auto v = add_version("P1");
    add_line(v, "P1", m, 1.0);
    auto first = add_order("P1", 6, "Planned", v);
    auto second = add_order("P1", 10, "Planned", v);

    // The probe counts callers waiting for the write lock. blocked() > 0 tells the test the engine
    // thread is inside that wait.
    WriteLockProbe probe;
    Connection holder = db.get_connection();
    // begin_immediate takes the file's write lock at once, acting as the second program copy.
    holder.begin_immediate();
    holder.execute("UPDATE inventory SET reserved_stock = reserved_stock + 6 WHERE material_id = ?", {m});
    holder.execute("INSERT INTO wo_reservations (id, wo_id, material_id, qty_reserved, status, created_at, "
                   "updated_at) VALUES ('r1', ?, ?, 6, 'Active', 'x', 'x')",
                   {first, m});

    std::atomic<int> answer{-1};
    // create_reservations runs on its own thread so the main thread can commit while it waits.
    std::thread other([&] { answer = engine.create_reservations(second) ? 1 : 0; });
    bool waited = wait_until([] { return WriteLockProbe::blocked() > 0; });
    // The commit comes only after the engine is seen waiting, so the result shows the engine reads
    // stock after it gets the lock.
    holder.commit();
    other.join();

    EXPECT_TRUE(waited) << "the engine never waited for the write lock";
    EXPECT_EQ(answer, 1);
    // 8 on hand, with 6 already taken by the first order, leaves 2 of the second order's 10: 20
    // percent, and 8 reserved in all.
    EXPECT_DOUBLE_EQ(reserved_stock(m), 8.0);
    EXPECT_DOUBLE_EQ(scalar("SELECT qty_reserved FROM wo_reservations WHERE wo_id = ?", {second}).as_double(), 2.0);
    EXPECT_DOUBLE_EQ(order_row(second)["qty_reserved_pct"].as_double(), 20.0);
}

TEST_F(SecondCopyTest, BackflushWaitingForTheLockSeesTheFirstCopysBackflush) {
    auto m = add_material("M1");
    add_stock(m, 110.0);
    auto first_layer = add_layer(m, 10.0, 1.0, "2025-01-01");
    auto second_layer = add_layer(m, 100.0, 2.0, "2025-02-01");
    add_product("P1");
    auto v = add_version("P1");
    add_line(v, "P1", m, 1.0);
    auto wo = add_order("P1", 100, "In Progress", v);

    WriteLockProbe probe;
    Connection holder = db.get_connection();
    holder.begin_immediate();
    // The first copy finishes 10 units from the oldest layer.
    holder.execute("UPDATE fifo_layers SET qty_remaining = 0 WHERE id = ?", {first_layer});
    holder.execute("UPDATE inventory SET current_stock = current_stock - 10 WHERE material_id = ?", {m});
    holder.execute("UPDATE work_orders SET qty_finished = 10, status = 'Partially Completed' WHERE id = ?", {wo});

    // "not run" remains if the thread never finishes its call, so an empty string proves the
    // backflush returned.
    std::string failure = "not run";
    std::thread other([&] {
        try {
            engine.backflush_wo(wo, 90);
            failure.clear();
        } catch (const ValidationError& e) {
            failure = e.what();
        }
    });
    bool waited = wait_until([] { return WriteLockProbe::blocked() > 0; });
    holder.commit();
    other.join();

    EXPECT_TRUE(waited) << "the engine never waited for the write lock";
    EXPECT_EQ(failure, "");
    auto cons = db.execute_query("SELECT qty, unit_price FROM inventory_moves WHERE move_type = 'CONS'");
    ASSERT_EQ(cons.size(), 1u);
    // A single move of 90 at price 2 shows the engine saw the first layer already emptied. The
    // second layer keeps 100 − 90 = 10, stock is 110 − 10 − 90 = 10, and 10 + 90 finished
    // completes the order.
    EXPECT_DOUBLE_EQ(cons[0][0].as_double(), 90.0);
    EXPECT_DOUBLE_EQ(cons[0][1].as_double(), 2.0);
    EXPECT_DOUBLE_EQ(scalar("SELECT qty_remaining FROM fifo_layers WHERE id = ?", {second_layer}).as_double(), 10.0);
    EXPECT_DOUBLE_EQ(current_stock(m), 10.0);
    auto row = order_row(wo);
    EXPECT_EQ(row["qty_finished"].as_int(), 100);
    EXPECT_EQ(row["status"].as_text(), "Completed");
}

TEST_F(SecondCopyTest, LockHeldPastTheBusyWaitFailsEveryOperationAndWritesNothing) {
    auto m = add_material("M1");
    add_stock(m, 10.0);
    add_layer(m, 10.0, 1.0, "2025-01-01");
    add_product("P1");
    auto v = add_version("P1");
    add_line(v, "P1", m, 1.0);
    auto wo = add_order("P1", 5, "Planned", v);
    auto running = add_order("P1", 5, "In Progress", v);
    add_reservation(wo, m, 1.0);
    std::string before = dump();

    // A 50 ms busy wait makes each operation give up while holder still has the lock.
    db.busy_timeout_ms = 50;
    Connection holder = db.get_connection();
    holder.begin_immediate();
    // The reservation and release calls report the held lock by returning false; the backflush
    // throws the user text instead.
    EXPECT_FALSE(engine.create_reservations(wo));
    EXPECT_FALSE(engine.cancel_reservations(wo));
    EXPECT_FALSE(engine.release_work_order(wo));
    try {
        engine.backflush_wo(running, 1);
        ADD_FAILURE() << "backflush went through a held lock";
    } catch (const ValidationError& e) {
        EXPECT_STREQ(e.what(), "Baza podataka je zaključana.\n\nMolimo sačekajte trenutak i pokušajte ponovo.");
    }
    // The lock is released before the dump, so the comparison can read the database.
    holder.rollback();
    EXPECT_EQ(dump(), before);

    std::string log = torva::testing::read_file(torva::testing::test_dir() / "logs" / "torva.log");
    // Each failed operation logs its own message, and the database's own "database is locked" text
    // appears as well.
    for (const char* line : {"Database operation error while creating reservations for WO ",
                             "Database operation error while cancelling reservations for WO ",
                             "Database operation error while releasing WO ",
                             "Database operation error while backflushing WO "})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_NE(log.find("database is locked"), std::string::npos);
}

}  // namespace
