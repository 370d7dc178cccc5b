/*
 * Covers row-versioned updates and the retry wrapper over SQLite. A save through update_record or
 * update_with_optimistic_lock writes only while the stored row_version matches the caller's, then
 * raises the version by one and restamps updated_at. A stale version or a vanished row throws
 * OptimisticLockError. Table and column names are refused with invalid_argument before any SQL
 * reaches SQLite, as a statement counter proves. execute_with_retry reruns a unit of work after a
 * "database is locked" error, reports each retry to RetrySettings::on_retry, and throws
 * DatabaseLockError once attempts run out.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "plant/store/constants.h"
#include "plant/store/database.h"
#include "plant/store/multiuser_utils.h"
#include "test_env.h"

using namespace torva;
using namespace torva::plant;

// Checked at compile time: a catch for DatabaseError placed ahead of these handlers would not take
// them.
static_assert(!std::is_base_of_v<DatabaseError, DatabaseLockError>, "a type of the program, not a database error");
static_assert(!std::is_base_of_v<DatabaseError, OptimisticLockError>, "a type of the program, not a database error");

namespace {

class VersionedUpdate : public ::testing::Test {
protected:
    Database db = torva::testing::make_database();

    // row_version starts at 0, and both timestamps hold the marker "then". Tests can then see
    // whether a save restamped updated_at and left created_at alone.
    std::string add_material(const std::string& code, const std::string& name = "Steel") {
        std::string id = new_uuid();
        db.execute_update(
            "INSERT INTO materials (id, code, name, unit, row_version, created_at, updated_at) "
            "VALUES (?, ?, ?, 'kg', 0, 'then', 'then')",
            {id, code, name});
        return id;
    }
    // at(0) throws if the row is gone, so this also asserts existence.
    Row material(const std::string& id) { return db.execute_query("SELECT * FROM materials WHERE id = ?", {id}).at(0); }
};

// Counts the statements a connection runs.
int count_statements(unsigned, void* ctx, void*, void*) {
    ++*static_cast<int*>(ctx);
    return 0;
}

}  // namespace

TEST_F(VersionedUpdate, SavingWithTheReadVersionWritesInOrderRaisesVersionAndStamps) {
    std::string id = add_material("M00001");
    auto read = db.get_record_with_version("materials", id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->at("row_version").as_int(), 0);
    EXPECT_EQ(read->at("code").as_text(), "M00001");

    // The same column twice: the later value wins, as the order of the updates says.
    EXPECT_TRUE(db.update_record("materials", id, {{"name", "First"}, {"unit", "pcs"}, {"name", "Second"}},
                                 read->at("row_version").as_int()));
    // One save moves the version from 0 to 1 and stamps updated_at as a UTC time to the second.
    Row row = material(id);
    EXPECT_EQ(row["name"].as_text(), "Second");
    EXPECT_EQ(row["unit"].as_text(), "pcs");
    EXPECT_EQ(row["row_version"].as_int(), 1);
    EXPECT_TRUE(std::regex_match(row["updated_at"].as_text(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ(row["created_at"].as_text(), "then");

    // No updates at all still count as a save.
    EXPECT_TRUE(db.update_record("materials", id, {}, 1));
    // An empty list still passes the version check and moves the version from 1 to 2.
    EXPECT_EQ(material(id)["row_version"].as_int(), 2);
}

TEST_F(VersionedUpdate, IdAndRowVersionAmongTheUpdatesChangeNeither) {
    std::string id = add_material("M00001");
    // id and row_version among the updates are dropped. The row is still found by its id, and its
    // version goes from 0 to 1, not to 40.
    EXPECT_TRUE(db.update_record("materials", id, {{"id", "other"}, {"row_version", 40}, {"name", "X"}}, 0));
    Row row = material(id);
    EXPECT_EQ(row["name"].as_text(), "X");
    EXPECT_EQ(row["row_version"].as_int(), 1);
}

TEST_F(VersionedUpdate, ConflictThrowsOptimisticLockErrorAndChangesNothing) {
    std::string id = add_material("M00001", "Original");
    // The version is raised behind the caller's back, so the 3 passed below is stale.
    db.execute_update("UPDATE materials SET row_version = 4 WHERE id = ?", {id});
    try {
        db.update_record("materials", id, {{"name", "Mine"}}, 3);
        FAIL() << "expected a conflict";
    } catch (const OptimisticLockError& e) {
        EXPECT_EQ(std::string(e.what()), "Record " + id +
                                             " was modified by another user. Expected row_version: 3, but it was "
                                             "changed. Please refresh and try again.");
    }
    // The failed save left the name, the version and the updated_at marker untouched.
    Row row = material(id);
    EXPECT_EQ(row["name"].as_text(), "Original");
    EXPECT_EQ(row["row_version"].as_int(), 4);
    EXPECT_EQ(row["updated_at"].as_text(), "then");

    // Of two edits that read the same version, the second loses.
    EXPECT_TRUE(db.update_record("materials", id, {{"name", "A"}}, 4));
    // Both edits read version 4. The first moved it to 5, so the second, still passing 4,
    // conflicts.
    EXPECT_THROW(db.update_record("materials", id, {{"name", "B"}}, 4), OptimisticLockError);
    EXPECT_EQ(material(id)["name"].as_text(), "A");
}

TEST_F(VersionedUpdate, DeletedRowIsAConflict) {
    std::string id = add_material("M00001");
    db.execute_update("DELETE FROM materials WHERE id = ?", {id});
    // With an expected version, a missing row is a conflict. Without one, it is invalid_argument
    // instead.
    EXPECT_THROW(db.update_record("materials", id, {{"name", "X"}}, 0), OptimisticLockError);
    EXPECT_FALSE(db.get_record_with_version("materials", id));
}

TEST_F(VersionedUpdate, WithoutExpectedVersionAnyVersionIsUpdatedButTheRowMustExist) {
    std::string id = add_material("M00001");
    db.execute_update("UPDATE materials SET row_version = 7 WHERE id = ?", {id});
    // Omitting the expected version skips the comparison: 7 simply becomes 8.
    EXPECT_TRUE(db.update_record("materials", id, {{"name", "X"}}));
    EXPECT_EQ(material(id)["row_version"].as_int(), 8);

    try {
        db.update_record("materials", "no-such-id", {{"name", "X"}});
        FAIL() << "expected an error";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Record no-such-id not found in materials");
    }
}

TEST_F(VersionedUpdate, NullRowVersionCountsAsZero) {
    std::string id = add_material("M00001");
    std::string other = add_material("M00002");
    // NULL in every row is read as 0 by get_record_with_version and check_row_version. Both update
    // forms also treat it as 0, giving 1.
    db.execute_update("UPDATE materials SET row_version = NULL");

    auto read = db.get_record_with_version("materials", id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->at("row_version"), Value(0));
    {
        Connection conn = db.get_connection();
        EXPECT_TRUE(check_row_version(conn, "materials", id, 0));
    }
    EXPECT_TRUE(db.update_record("materials", id, {{"name", "X"}}, 0));
    EXPECT_EQ(material(id)["row_version"].as_int(), 1);
    EXPECT_TRUE(db.update_record("materials", other, {{"name", "Y"}}));
    EXPECT_EQ(material(other)["row_version"].as_int(), 1);
}

TEST_F(VersionedUpdate, CheckRowVersion) {
    std::string id = add_material("M00001");
    Connection conn = db.get_connection();
    // check_row_version answers with a bool instead of throwing, and a missing row gives false.
    EXPECT_TRUE(check_row_version(conn, "materials", id, 0));
    EXPECT_FALSE(check_row_version(conn, "materials", id, 1));
    EXPECT_FALSE(check_row_version(conn, "materials", "no-such-id", 0));
}

TEST_F(VersionedUpdate, ReadingAcceptsEverySchemaTableButUpdatingOnlyTheVersionedOnes) {
    std::string plant = new_uuid();
    db.execute_update(
        "INSERT INTO production_plants (id, code, name, created_at, updated_at) VALUES (?, 'P1', 'Plant', 'a', 'a')",
        {plant});
    auto read = db.get_record_with_version("production_plants", plant);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->at("code").as_text(), "P1");
    EXPECT_FALSE(db.get_record_with_version("production_plants", "no-such-id"));

    // Reading production_plants works, but updating it is refused. The plant id is reused for
    // every table, since the table check comes before any row lookup.
    for (const char* table : {"production_plants", "production_lines", "period_costs"}) {
        try {
            db.update_record(table, plant, {{"name", "X"}}, 0);
            ADD_FAILURE() << table << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Unauthorized table: ") + table);
        }
    }
}

TEST_F(VersionedUpdate, UnknownTablesAndColumnsAreRefusedBeforeAnySql) {
    std::string id = add_material("M00001");
    struct Case {
        std::string table;
        ColumnUpdates updates;
        std::string message;
    };
    // Table names match exactly and by case, and injected text is refused as one whole name.
    // order_number, a work_orders column, is unknown in materials.
    const std::vector<Case> cases = {
        {"period_costs", {{"notes", "x"}}, "Unauthorized table: period_costs"},
        {"sqlite_master", {{"name", "x"}}, "Unauthorized table: sqlite_master"},
        {"materials; DROP TABLE materials", {{"name", "x"}}, "Unauthorized table: materials; DROP TABLE materials"},
        {"Materials", {{"name", "x"}}, "Unauthorized table: Materials"},
        {"materials", {{"colour", "x"}}, "Unknown column colour in materials"},
        {"materials", {{"name", "x"}, {"name = 'y', code", "z"}}, "Unknown column name = 'y', code in materials"},
        {"materials", {{"order_number", "x"}}, "Unknown column order_number in materials"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        // A new connection per case starts its own counter at zero.
        Connection conn = db.get_connection();
        int statements = 0;
        // A count of zero proves the names were rejected before any statement reached SQLite.
        sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_STMT, count_statements, &statements);
        try {
            update_with_optimistic_lock(conn, c.table, id, c.updates, 0);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(statements, 0);
    }
    // The same check guards the reads.
    Connection conn = db.get_connection();
    int statements = 0;
    sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_STMT, count_statements, &statements);
    EXPECT_THROW(get_with_version(conn, "sqlite_master", id), std::invalid_argument);
    EXPECT_THROW(check_row_version(conn, "materials WHERE 1=1 --", id, 0), std::invalid_argument);
    EXPECT_EQ(statements, 0);
    EXPECT_THROW(db.get_record_with_version("nope", id), std::invalid_argument);

    // None of the refused calls changed or dropped anything.
    EXPECT_EQ(material(id)["row_version"].as_int(), 0);
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM materials")[0][0].as_int(), 1);
}

TEST_F(VersionedUpdate, MigratedColumnsCanBeUpdated) {
    std::string wo = new_uuid();
    db.execute_update(
        "INSERT INTO work_orders (id, order_number, product_code, quantity, created_at, updated_at) "
        "VALUES (?, 'WO-1', 'FG00001', 5, 'a', 'a')",
        {wo});
    // is_locked and status are accepted. The insert set no row_version, yet expecting 0 passes.
    EXPECT_TRUE(db.update_record("work_orders", wo, {{"is_locked", 1}, {"status", "Released"}}, 0));
    auto row = db.get_record_with_version("work_orders", wo);
    EXPECT_EQ(row->at("is_locked").as_int(), 1);
    EXPECT_EQ(row->at("status").as_text(), "Released");
}

// ---------------------------------------------------------------- retry

namespace {

class Retry : public VersionedUpdate {
protected:
    // Every on_retry call is recorded, in order.
    std::vector<RetryEvent> events;
    RetrySettings quick(int busy_ms = 20) {
        RetrySettings s;
        // A delay_scale of 0 removes real waiting. delay_seconds still reports the nominal backoff
        // of 0.1 and then 0.2, as the tests below show.
        s.delay_scale = 0.0;
        db.busy_timeout_ms = busy_ms;  // each attempt's connection waits this long on a lock
        s.on_retry = [this](const RetryEvent& e) { events.push_back(e); };
        return s;
    }
};

}  // namespace

TEST_F(Retry, IntegrityErrorPassesUnchangedWithoutRetry) {
    ScopedRetrySettings settings(quick());
    std::string id = add_material("M00001", "Kept");
    add_material("M00002");
    // Constraint failures (a NULL name, a duplicate code, a missing referenced row) surface as
    // IntegrityError with no retry event.
    EXPECT_THROW(db.update_record("materials", id, {{"name", nullptr}}, 0), IntegrityError);
    EXPECT_THROW(db.update_record("materials", id, {{"code", "M00002"}}, 0), IntegrityError);

    std::string price = new_uuid();
    db.execute_update(
        "INSERT INTO price_list (id, material_id, unit_price, valid_from, created_at, updated_at) "
        "VALUES (?, ?, 5.0, '2025-01-01', 'a', 'a')",
        {price, id});
    EXPECT_THROW(db.update_record("price_list", price, {{"material_id", "missing"}}, 0), IntegrityError);

    EXPECT_TRUE(events.empty());
    EXPECT_EQ(material(id)["name"].as_text(), "Kept");
    EXPECT_EQ(material(id)["row_version"].as_int(), 0);
}

TEST_F(Retry, LockReleasedByAnotherConnectionDuringTheRetryLetsTheNextAttemptSucceed) {
    std::string id = add_material("M00001");
    std::mutex m;
    std::condition_variable cv;
    bool held = false, attempt_failed = false, released = false;

    // The holder takes the write lock, signals that it holds it, waits until an attempt has
    // failed, and then commits.
    std::thread holder([&] {
        {
            Connection other(db.db_path);
            other.begin_immediate();
            other.execute("UPDATE materials SET description = 'held' WHERE id = ?", {id});
            {
                std::lock_guard<std::mutex> lock(m);
                held = true;
            }
            cv.notify_all();
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return attempt_failed; });
            }
            other.commit();
        }
        // Released only once the connection is closed too: closing may checkpoint the log,
        // which holds the file for a moment longer than the next attempt's short busy wait.
        {
            std::lock_guard<std::mutex> lock(m);
            released = true;
        }
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return held; });
    }

    RetrySettings s = quick();
    // On the first retry, this wakes the holder and blocks until the holder has released, up to 30
    // s, so the next attempt finds the lock free.
    s.on_retry = [&](const RetryEvent& e) {
        events.push_back(e);
        std::unique_lock<std::mutex> lock(m);
        attempt_failed = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    };
    bool ok = false;
    {
        ScopedRetrySettings settings(s);
        ok = db.update_record("materials", id, {{"name", "Saved"}}, 0);
    }
    {
        std::lock_guard<std::mutex> lock(m);
        // Keeps the holder from waiting forever if the save succeeded with no retry.
        attempt_failed = true;  // lets the holder finish even if no retry happened
    }
    cv.notify_all();
    holder.join();

    EXPECT_TRUE(ok);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].attempt, 1);
    EXPECT_DOUBLE_EQ(events[0].delay_seconds, 0.1);
    EXPECT_EQ(events[0].error, "database is locked");
    Row row = material(id);
    EXPECT_EQ(row["name"].as_text(), "Saved");
    // Both writes survive: the holder's committed description and the retried name. The version
    // moves from 0 to 1.
    EXPECT_EQ(row["description"].as_text(), "held");
    EXPECT_EQ(row["row_version"].as_int(), 1);
}

TEST_F(Retry, LastingLockGivesDatabaseLockErrorAfterThreeAttempts) {
    std::string id = add_material("M00001", "Kept");
    ScopedRetrySettings settings(quick());
    Connection other(db.db_path);
    // The write lock is held through every attempt, so each one is busy.
    other.begin_immediate();
    try {
        db.update_record("materials", id, {{"name", "X"}}, 0);
        FAIL() << "expected a lock error";
    } catch (const DatabaseLockError& e) {
        EXPECT_EQ(std::string(e.what()), "Database lock error after 3 attempts: database is locked");
    }
    other.rollback();
    // Three attempts give two retry events, with the delay doubling from 0.1 to 0.2. No event
    // follows the last attempt.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_DOUBLE_EQ(events[0].delay_seconds, 0.1);
    EXPECT_DOUBLE_EQ(events[1].delay_seconds, 0.2);
    EXPECT_EQ(material(id)["name"].as_text(), "Kept");
}

TEST_F(Retry, OtherOperationalErrorEndsAfterOneAttempt) {
    std::string id = add_material("M00001", "Kept");
    {
        Connection conn = db.get_connection();
        // The trigger makes every update fail with an operational error that is not a lock.
        conn.execute("CREATE TRIGGER broken BEFORE UPDATE ON materials BEGIN SELECT * FROM missing_table; END");
    }
    ScopedRetrySettings settings(quick());
    try {
        db.update_record("materials", id, {{"name", "X"}}, 0);
        FAIL() << "expected an error";
    } catch (const DatabaseLockError& e) {
        std::string msg = e.what();
        EXPECT_EQ(msg.rfind("Database lock error after 3 attempts: ", 0), 0u) << msg;
        EXPECT_NE(msg.find("no such table"), std::string::npos) << msg;
    }
    // No retry was reported. The error still arrives as a DatabaseLockError carrying SQLite's
    // text.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(material(id)["name"].as_text(), "Kept");
}

TEST_F(Retry, FailedAttemptLeavesNothingAndTheResultIsReturned) {
    ScopedRetrySettings settings(quick());
    int calls = 0;
    // The result of the callable is returned. The first attempt's WC1 insert is rolled back, so
    // only WC2 remains.
    int result = execute_with_retry(db, [&](Connection& c) {
        ++calls;
        c.execute("INSERT INTO work_centers (id, code, name, created_at, updated_at) VALUES (?, ?, 'WC', 'a', 'a')",
                  {new_uuid(), "WC" + std::to_string(calls)});
        // Differently cased text with the SQLITE_BUSY code is still retried.
        if (calls == 1) throw OperationalError("Database Is Locked", SQLITE_BUSY);
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(calls, 2);
    auto rows = db.execute_query("SELECT code FROM work_centers");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].as_text(), "WC2");

    // Other errors leave at once, unchanged; fewer attempts name their number.
    calls = 0;
    // OptimisticLockError passes out after a single call.
    EXPECT_THROW(execute_with_retry(db, [&](Connection&) { ++calls; throw OptimisticLockError("x"); }),
                 OptimisticLockError);
    EXPECT_EQ(calls, 1);
    try {
        execute_with_retry(
            db, [](Connection&) { throw OperationalError("database is locked", SQLITE_BUSY); }, 2);
        FAIL();
    } catch (const DatabaseLockError& e) {
        EXPECT_EQ(std::string(e.what()), "Database lock error after 2 attempts: database is locked");
    }
}
