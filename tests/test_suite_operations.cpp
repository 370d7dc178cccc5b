// The data service's operations: tasks, materials and stock, the activity log, work orders,
// BOM versions, work centres, prices, FIFO layers and stock moves.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <stdexcept>
#include <thread>

#include "sqlite/error.h"
#include "suite/store/data_service.h"
#include "suite_seed.h"
#include "test_env.h"

using namespace torva;
using namespace torva::suite;
namespace tt = torva::testing;

namespace {

// Builds a task map with name, description, dates, progress, priority, machine and worker, but no
// id, status or dependencies. A new task made from it therefore takes the service's values for
// those three, and callers add or erase keys to reach each path.
FieldMap task_map(const std::string& name = "Cut") {
    return FieldMap{{"name", name},   {"description", "d"}, {"start_date", "2025-01-02"}, {"end_date", "2025-01-05"},
                    {"progress", 10}, {"priority", "High"}, {"machine", "Saw"},           {"worker", "Ana"}};
}

// Takes a fresh connection for each call and returns only the first matching row. It returns an
// empty map when nothing matches, so a missing row fails the comparison instead of dereferencing
// an empty result.
FieldMap row(DataService& svc, const std::string& sql, const sqlite::Params& params = {}) {
    auto c = svc.get_connection();
    auto r = c.query_one(sql, params);
    return r ? to_field_map(*r) : FieldMap();
}

// The table name is spliced into the SQL text rather than bound, because an identifier cannot be a
// bound parameter. COUNT(*) always yields exactly one row, so [0][0] always exists.
long long count(DataService& svc, const std::string& table) {
    auto c = svc.get_connection();
    return c.query("SELECT COUNT(*) FROM " + table)[0][0].as_int();
}

// gtest builds a new fixture object for each test, so each test gets its own DataService member.
class SuiteOps : public ::testing::Test {
protected:
    DataService svc;
};

}  // namespace

// ---------------------------------------------------------------- tasks

TEST_F(SuiteOps, NewTaskTakesItsDefaults) {
    // The map gives no status, id or dependencies, so the upsert must supply the status,
    // row_version 0, the empty list and both timestamps.
    std::string id = svc.upsert_task(task_map());
    FieldMap t = row(svc, "SELECT * FROM tasks WHERE id = ?", {id});
    EXPECT_EQ(t["status"], "Pending");
    EXPECT_EQ(t["row_version"], 0);
    EXPECT_EQ(t["dependencies"], "[]");
    // The test requires the two stamps of a fresh insert to be equal.
    EXPECT_EQ(t["created_at"], t["updated_at"]);
    EXPECT_EQ(t["priority"], "High");

    // A given id is used as it stands and is also what the upsert returns. A given list of
    // dependencies is written as JSON text.
    FieldMap given = task_map();
    given["id"] = "t-given";
    given["dependencies"] = {"a", "b"};
    given["description"] = nullptr;  // an empty value that is given is stored
    EXPECT_EQ(svc.upsert_task(given), "t-given");
    t = row(svc, "SELECT * FROM tasks WHERE id = 't-given'");
    // The stored text has a space after the comma, and tests elsewhere compare against this exact
    // form.
    EXPECT_EQ(t["dependencies"], R"(["a", "b"])");
    EXPECT_TRUE(t["description"].is_null());

    FieldMap escaped = task_map();
    escaped["dependencies"] = {"čep", "日"};
    id = svc.upsert_task(escaped);
    EXPECT_EQ(row(svc, "SELECT dependencies FROM tasks WHERE id = ?", {id})["dependencies"],
              R"(["\u010dep", "\u65e5"])");
}

// The first call creates t1 at version 0 with dependencies ["x"]. The second call gives neither
// row_version nor dependencies.
TEST_F(SuiteOps, TaskUpdateRaisesTheVersionAndKeepsWhatTheMapLeavesOut) {
    FieldMap m = task_map();
    m["id"] = "t1";
    m["dependencies"] = {"x"};
    svc.upsert_task(m);
    FieldMap update = task_map("Cut again");
    update["id"] = "t1";
    update["status"] = "In Progress";
    svc.upsert_task(update);  // no row_version: the stored one is expected
    FieldMap t = row(svc, "SELECT * FROM tasks WHERE id = 't1'");
    EXPECT_EQ(t["name"], "Cut again");
    EXPECT_EQ(t["status"], "In Progress");
    // The version goes from 0 to 1 on this first update.
    EXPECT_EQ(t["row_version"], 1);
    EXPECT_EQ(t["dependencies"], R"(["x"])");  // not given: kept

    // Giving 1 matches the stored version, so the write goes through and raises it to 2. An empty
    // array is a given value, so it replaces ["x"] with "[]".
    update["row_version"] = 1;
    update["dependencies"] = FieldMap::array();
    svc.upsert_task(update);
    t = row(svc, "SELECT * FROM tasks WHERE id = 't1'");
    EXPECT_EQ(t["row_version"], 2);
    EXPECT_EQ(t["dependencies"], "[]");
}

// The probe collects every call that reaches the error handler while it lives.
TEST_F(SuiteOps, TaskVersionConflictReachesTheErrorHandlerAndLeavesTheRow) {
    tt::ErrorHandlerProbe probe;
    FieldMap m = task_map();
    m["id"] = "t1";
    svc.upsert_task(m);
    // The whole row is snapshotted before the stale write and compared whole afterwards, proving
    // no column changed.
    FieldMap before = row(svc, "SELECT * FROM tasks WHERE id = 't1'");

    FieldMap stale = task_map("Other");
    stale["id"] = "t1";
    stale["status"] = "Completed";
    // The stored version is 0, so giving 5 must be refused as a conflict.
    stale["row_version"] = 5;
    try {
        svc.upsert_task(stale, "u1");
        FAIL() << "conflict not detected";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Task was modified by another user. Please refresh and try again.");
    }
    EXPECT_EQ(row(svc, "SELECT * FROM tasks WHERE id = 't1'"), before);
    auto calls = probe.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].category, ErrorCategory::DATABASE);
    // The context carries the operation name, the task id and the user id passed as the second
    // argument.
    EXPECT_EQ(calls[0].context, (FieldMap{{"operation", "upsert_task"}, {"task_id", "t1"}, {"user_id", "u1"}}));
    EXPECT_EQ(calls[0].message, TASK_CONFLICT_MESSAGE);
    // The handler logged it at error level with its context.
    std::string log = tt::read_file(tt::test_dir() / "logs" / "torva.log");
    // The conflict must also appear in the log file under the test directory, both as an
    // error-level line from handle_error and with its message and context.
    EXPECT_NE(log.find("| ERROR    | suite.error_handler:handle_error:"), std::string::npos) << log;
    EXPECT_NE(log.find(R"(DATABASE error: Task was modified by another user. Please refresh and try again. | )"
                       R"(context: {"operation": "upsert_task", "task_id": "t1", "user_id": "u1"})"),
              std::string::npos)
        << log;
}

// Each case erases one key. The worker and priority cases would insert a new task, while the
// status and name cases update the existing t1.
TEST_F(SuiteOps, TaskRequiredKeys) {
    tt::ErrorHandlerProbe probe;
    struct Case {
        const char* missing;
        bool existing;
    };
    svc.upsert_task([&] {
        FieldMap m = task_map();
        m["id"] = "t1";
        return m;
    }());
    for (auto [missing, existing] :
         {Case{"worker", false}, Case{"priority", false}, Case{"status", true}, Case{"name", true}}) {
        FieldMap m = task_map();
        // Status is set so that only the erased key is absent. In the "status" case the erase then
        // removes it again.
        m["status"] = "Pending";
        m.erase(missing);
        if (existing) m["id"] = "t1";
        // Each of the four failures must raise DatabaseError and pass once through the error
        // handler, which the count of 4 checks below.
        EXPECT_THROW(svc.upsert_task(m), sqlite::DatabaseError) << missing;
    }
    // No failed case inserted a row or raised t1's version, which stays at 0.
    EXPECT_EQ(count(svc, "tasks"), 1);
    EXPECT_EQ(row(svc, "SELECT row_version FROM tasks")["row_version"], 0);
    EXPECT_EQ(probe.calls().size(), 4u);
    // An empty name that is given reaches the NOT NULL constraint.
    FieldMap m = task_map();
    // A name that is given but null passes the key check and stops at the table constraint, a
    // different error type from the missing keys.
    m["name"] = nullptr;
    EXPECT_THROW(svc.upsert_task(m), sqlite::IntegrityError);
}

// The recorder is called inside the same transaction as the change it records.
TEST_F(SuiteOps, TaskOperationRecordCommitsWithTheChange) {
    struct Recorded {
        std::string user, entity, id, op;
        FieldMap data;
        long long rows_then;
    };
    std::vector<Recorded> recorded;
    // The recorder writes into record_marks, so the test can see whether its writes commit or roll
    // back together with the change.
    svc.get_connection().execute("CREATE TABLE record_marks (op TEXT)");
    set_task_operation_recorder([&](sqlite::Connection& conn, const std::string& user, const std::string& entity,
                                    const std::string& id, const std::string& op, const FieldMap& data) {
        // On the change's own connection, which sees the change before it commits.
        long long rows = conn.query_one("SELECT COUNT(*) FROM tasks")->operator[](0).as_int();
        conn.execute("INSERT INTO record_marks (op) VALUES (?)", {op});
        // rows_then captures the task count as seen from inside the transaction at the moment of
        // recording.
        recorded.push_back({user, entity, id, op, data, rows});
    });
    FieldMap m = task_map();
    m["dependencies"] = {"a"};
    std::string id = svc.upsert_task(m, "u1");
    FieldMap update = task_map("Renamed");
    update["id"] = id;
    update["status"] = "Completed";
    svc.upsert_task(update, "u2");
    svc.upsert_task(update);  // without a user id nothing is recorded
    EXPECT_FALSE(svc.delete_task("nobody", "u2"));  // nothing deleted, nothing recorded
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].user, "u1");
    EXPECT_EQ(recorded[0].entity, "Task");
    EXPECT_EQ(recorded[0].id, id);
    EXPECT_EQ(recorded[0].op, "CREATE");
    EXPECT_EQ(recorded[0].data, m);  // as the caller gave it: no id, the list still a list
    // The count is 1 because the new row is already visible on the change's own connection before
    // commit.
    EXPECT_EQ(recorded[0].rows_then, 1);
    EXPECT_EQ(recorded[1].op, "UPDATE");
    EXPECT_EQ(recorded[1].user, "u2");
    EXPECT_TRUE(svc.delete_task(id, "u3"));
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[2].op, "DELETE");
    EXPECT_EQ(recorded[2].id, id);
    // The count is 0 because the delete has already been applied when the recorder runs.
    EXPECT_EQ(recorded[2].rows_then, 0);
    // Three marks for three recorded operations: each recorder write committed along with its
    // change.
    EXPECT_EQ(count(svc, "record_marks"), 3);

    // A change whose record fails is not made: kept, it would never reach the other copies.
    set_task_operation_recorder([](sqlite::Connection& conn, auto&&...) {
        conn.execute("INSERT INTO record_marks (op) VALUES ('half')");
        throw std::runtime_error("journal full");
    });
    FieldMap refused = task_map("Not kept");
    refused["id"] = "t-refused";
    // The task count is 0 because the only task was deleted above. The marks stay at 3, so the
    // 'half' mark rolled back with the refused task.
    EXPECT_THROW(svc.upsert_task(refused, "u1"), std::runtime_error);
    EXPECT_EQ(count(svc, "tasks"), 0);
    EXPECT_EQ(count(svc, "record_marks"), 3);
    std::string kept = svc.upsert_task(task_map("Kept"));  // without a user id nothing is recorded
    // A delete that matches no row never calls the recorder, so it returns false without throwing.
    EXPECT_FALSE(svc.delete_task(kept + "-other", "u1"));
    // A delete that hits a row calls the throwing recorder, and the delete is rolled back, leaving
    // the task count at 1.
    EXPECT_THROW(svc.delete_task(kept, "u1"), std::runtime_error);
    EXPECT_EQ(count(svc, "tasks"), 1);
}

// The seed writes raw dependency text, including empty, invalid and non-array JSON, without going
// through upsert_task.
TEST_F(SuiteOps, GetTasksOrdersDecodesAndFilters) {
    tt::SuiteSeed seed(svc);
    seed.task({.name = "late", .start_date = "2025-02-01", .status = "Completed", .dependencies = R"(["t9"])"});
    seed.task({.name = "no date", .dependencies = ""});
    seed.task({.name = "early", .start_date = "2025-01-01", .dependencies = "not json"});
    seed.task({.name = "object", .start_date = "2025-01-15", .dependencies = R"({"a": 1})"});
    auto tasks = svc.get_tasks();
    std::vector<std::string> names;
    for (const auto& t : tasks) names.push_back(t["name"]);
    // The task seeded without a start date comes first, then the rest in ascending start_date.
    EXPECT_EQ(names, (std::vector<std::string>{"no date", "early", "object", "late"}));
    // Empty text, invalid JSON and a JSON object each decode to an empty array; only a JSON array
    // is kept as it is.
    EXPECT_EQ(tasks[0]["dependencies"], FieldMap::array());
    EXPECT_EQ(tasks[1]["dependencies"], FieldMap::array());
    EXPECT_EQ(tasks[2]["dependencies"], FieldMap::array());
    EXPECT_EQ(tasks[3]["dependencies"], FieldMap::parse(R"(["t9"])"));
    // Columns in file order, dependencies in its place.
    auto it = tasks[0].begin();
    EXPECT_EQ(it.key(), "id");
    // The decoded dependencies stay at the tenth key, counting from id, rather than being moved to
    // the end of the map.
    EXPECT_EQ(std::next(it, 9).key(), "dependencies");
    auto done = svc.get_tasks("Completed");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["name"], "late");

    // Deleting without a user id returns true for an existing id and false for an unknown one.
    EXPECT_TRUE(svc.delete_task(tasks[0]["id"].get<std::string>()));
    EXPECT_FALSE(svc.delete_task("no-such-task"));
    EXPECT_EQ(svc.get_tasks().size(), 3u);
}

// ---------------------------------------------------------------- materials and stock

TEST_F(SuiteOps, MaterialUpsertByIdOrCode) {
    // The new material gets unit "pcs", unit_cost 0 and lead time 0, and the absent description is
    // stored as null.
    std::string id =
        svc.upsert_material(FieldMap{{"code", "M1"}, {"name", "Steel"}, {"supplier", "Acme"}, {"type", "FG"}});
    FieldMap m = row(svc, "SELECT * FROM materials WHERE id = ?", {id});
    EXPECT_EQ(m["unit"], "pcs");
    EXPECT_EQ(m["unit_cost"], 0.0);
    EXPECT_EQ(m["lead_time_days"], 0);
    EXPECT_TRUE(m["description"].is_null());

    // By code, without id; supplier and type not given keep their values.
    FieldMap update{{"code", "M1"}, {"name", "Steel S235"}, {"description", "plate"},
                    {"unit", "kg"}, {"unit_cost", 2.5},     {"lead_time_days", 3}};
    // The update is matched by code M1, returns the same id and raises row_version from 0 to 1.
    EXPECT_EQ(svc.upsert_material(update), id);
    m = row(svc, "SELECT * FROM materials WHERE id = ?", {id});
    EXPECT_EQ(m["name"], "Steel S235");
    EXPECT_EQ(m["supplier"], "Acme");
    EXPECT_EQ(m["type"], "FG");
    EXPECT_EQ(m["row_version"], 1);
    EXPECT_EQ(m["unit"], "kg");

    // By id: the code is never changed; a given empty supplier is stored.
    update["id"] = id;
    update["code"] = "M-other";
    update["supplier"] = nullptr;
    EXPECT_EQ(svc.upsert_material(update), id);
    m = row(svc, "SELECT * FROM materials WHERE id = ?", {id});
    EXPECT_EQ(m["code"], "M1");
    EXPECT_TRUE(m["supplier"].is_null());
    EXPECT_EQ(m["type"], "FG");

    // A code not yet stored makes a new row with a new id.
    EXPECT_NE(svc.upsert_material(FieldMap{{"code", "M2"}, {"name", "Wood"}}), id);
    EXPECT_EQ(count(svc, "materials"), 2);
    // An update by an existing code with only code and name raises DatabaseError. A map with no
    // code raises IntegrityError from the constraint. Neither adds a row.
    EXPECT_THROW(svc.upsert_material(FieldMap{{"code", "M1"}, {"name", "no description"}}), sqlite::DatabaseError);
    EXPECT_THROW(svc.upsert_material(FieldMap{{"name", "no code"}}), sqlite::IntegrityError);
    EXPECT_EQ(count(svc, "materials"), 2);
    // The rows come back ordered by code.
    auto all = svc.get_materials();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["code"], "M1");
    EXPECT_EQ(all[1]["code"], "M2");
}

TEST_F(SuiteOps, InventoryStatusJoinsTheMaterial) {
    tt::SuiteSeed seed(svc);
    auto b = seed.material("B2", "Bolt", "Material", 0.5, 2);
    auto a = seed.material("A1", "Axle", "Material", 7.0, 5);
    // B2 is seeded with 100 and 30, which gives the available_stock of 70 checked below.
    seed.stock(b, 100, 30);
    seed.stock(a, 4, 0, 10, 20);
    // A stock row whose material does not exist is dropped by the join, so only two rows return.
    seed.stock("gone", 9);  // no material: left out
    auto rows = svc.get_inventory_status();
    ASSERT_EQ(rows.size(), 2u);
    // A1 comes first although B2 was seeded first, so the rows are ordered by material code.
    EXPECT_EQ(rows[0]["material_code"], "A1");
    EXPECT_EQ(rows[0]["material_name"], "Axle");
    EXPECT_EQ(rows[0]["lead_time_days"], 5);
    EXPECT_EQ(rows[0]["min_stock_level"], 10.0);
    EXPECT_EQ(rows[1]["available_stock"], 70.0);
    EXPECT_EQ(rows[1]["unit_cost"], 0.5);
    EXPECT_EQ(rows[1]["unit"], "pcs");
    EXPECT_EQ(rows[1].begin().key(), "id");
}

// ---------------------------------------------------------------- activity log

TEST_F(SuiteOps, ActivityLogNewestFirst) {
    // Logging with only a user and an action leaves entity_type null.
    svc.log_activity("u1", "login");
    FieldMap a = row(svc, "SELECT * FROM activity_log");
    EXPECT_EQ(a["user_id"], "u1");
    EXPECT_TRUE(a["entity_type"].is_null());
    // Twenty characters is the length of a stamp such as "2020-01-01T00:00:00Z".
    EXPECT_EQ(a["timestamp"].get<std::string>().size(), 20u);
    {
        auto c = svc.get_connection();
        // Three older rows are written directly with fixed timestamps so the ordering can be
        // checked.
        for (int i = 1; i <= 3; ++i)
            c.execute("INSERT INTO activity_log (id, action, timestamp) VALUES (?, 'x', ?)",
                      {"old" + std::to_string(i), "2020-01-0" + std::to_string(i) + "T00:00:00Z"});
    }
    // With a limit of 3 the newest come first: the fresh login, then old3, then old2. Without an
    // argument all four rows are returned.
    auto recent = svc.get_recent_activities(3);
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent[0]["action"], "login");
    EXPECT_EQ(recent[1]["id"], "old3");
    EXPECT_EQ(recent[2]["id"], "old2");
    EXPECT_EQ(svc.get_recent_activities().size(), 4u);
}

// ---------------------------------------------------------------- work orders

TEST_F(SuiteOps, WorkOrderUpsert) {
    // Only number, product and quantity are given, so priority, status, qty_finished and due_date
    // take their defaults.
    std::string id =
        svc.upsert_work_order(FieldMap{{"order_number", "WO-1"}, {"product_code", "FG1"}, {"quantity", 5}});
    FieldMap w = row(svc, "SELECT * FROM work_orders WHERE id = ?", {id});
    EXPECT_EQ(w["priority"], "Medium");
    EXPECT_EQ(w["status"], "Planned");
    EXPECT_EQ(w["qty_finished"], 0);
    EXPECT_TRUE(w["due_date"].is_null());

    // What the planner and backflush wrote stays; a field not given keeps its value.
    {
        // Direct SQL stands in for the other writers of status, dates, quantity finished and
        // machine.
        auto c = svc.get_connection();
        c.execute(
            "UPDATE work_orders SET status = 'Completed', actual_start_date = '2025-01-02', "
            "actual_end_date = '2025-01-03', qty_finished = 5, machine = 'Press' WHERE id = ?",
            {id});
    }
    // The upsert matches by order_number and returns the same id. Only quantity and due date
    // change, and row_version goes from 0 to 1.
    EXPECT_EQ(svc.upsert_work_order(FieldMap{{"order_number", "WO-1"}, {"quantity", 8}, {"due_date", "2025-02-01"}}),
              id);
    w = row(svc, "SELECT * FROM work_orders WHERE id = ?", {id});
    EXPECT_EQ(w["quantity"], 8);
    EXPECT_EQ(w["due_date"], "2025-02-01");
    EXPECT_EQ(w["status"], "Completed");
    EXPECT_EQ(w["machine"], "Press");
    EXPECT_EQ(w["product_code"], "FG1");
    EXPECT_EQ(w["actual_start_date"], "2025-01-02");
    EXPECT_EQ(w["actual_end_date"], "2025-01-03");
    EXPECT_EQ(w["qty_finished"], 5);
    EXPECT_EQ(w["row_version"], 1);

    // By id: order_number is never changed; a given empty value is stored.
    svc.upsert_work_order(FieldMap{{"id", id}, {"order_number", "WO-9"}, {"machine", nullptr}});
    w = row(svc, "SELECT * FROM work_orders WHERE id = ?", {id});
    EXPECT_EQ(w["order_number"], "WO-1");
    EXPECT_TRUE(w["machine"].is_null());
    EXPECT_EQ(w["row_version"], 2);

    // A new order without product_code stops at the constraint with IntegrityError.
    EXPECT_THROW(svc.upsert_work_order(FieldMap{{"order_number", "WO-2"}, {"quantity", 1}}), sqlite::IntegrityError);
    svc.upsert_work_order(
        FieldMap{{"order_number", "WO-0"}, {"product_code", "FG2"}, {"quantity", 1}, {"due_date", "2025-01-15"}});
    auto all = svc.get_work_orders();
    ASSERT_EQ(all.size(), 2u);
    // WO-0 comes first in the listing, and the status filter returns only the Completed order.
    EXPECT_EQ(all[0]["order_number"], "WO-0");
    EXPECT_EQ(svc.get_work_orders("Completed").size(), 1u);
}

// ---------------------------------------------------------------- BOM versions, work centres, prices

TEST_F(SuiteOps, BomVersionsAreCreatedOnce) {
    std::string v1 = svc.create_bom_version("FG1", "1.0", "first", "2025-01-01");
    // The same product and version return the existing id, and the stored description "first" is
    // not replaced by "again".
    EXPECT_EQ(svc.create_bom_version("FG1", "1.0", "again"), v1);
    svc.create_bom_version("FG1", "2.0", std::nullopt, "2025-06-01");
    svc.create_bom_version("FG2", "1.0");
    // Versions of FG1 come back newest first (2.0 before 1.0). is_active defaults to 1.
    auto versions = svc.get_bom_versions("FG1");
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0]["version"], "2.0");
    EXPECT_EQ(versions[1]["description"], "first");
    EXPECT_EQ(versions[1]["is_active"], 1);
}

TEST_F(SuiteOps, WorkCentersByIdOrCode) {
    std::string id = svc.upsert_work_center(FieldMap{{"code", "WC2"}, {"name", "Saw"}});
    // A work centre created without daily_capacity_h gets 8.0.
    EXPECT_EQ(row(svc, "SELECT daily_capacity_h FROM work_centers")["daily_capacity_h"], 8.0);
    // Matched by code WC2, the same id comes back and the version becomes 1.
    EXPECT_EQ(svc.upsert_work_center(
                  FieldMap{{"code", "WC2"}, {"name", "Saw 2"}, {"daily_capacity_h", 16.0}, {"description", nullptr}}),
              id);
    // An update by id that lacks code raises DatabaseError.
    EXPECT_THROW(svc.upsert_work_center(FieldMap{{"id", id}, {"name", "x"}}), sqlite::DatabaseError);
    svc.upsert_work_center(FieldMap{{"code", "WC1"}, {"name", "Lathe"}});
    // The rows are ordered by code, so WC1 comes before WC2.
    auto all = svc.get_work_centers();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["code"], "WC1");
    EXPECT_EQ(all[1]["daily_capacity_h"], 16.0);
    EXPECT_EQ(all[1]["row_version"], 1);
}

TEST_F(SuiteOps, PriceListEntriesAndTheirThreeQueries) {
    // valid_to and is_active are FieldMaps, so a call can pass null, a string or a bool.
    auto add = [&](const char* sifra, double price, const char* from, FieldMap to, FieldMap active = true) {
        return svc.upsert_price_list_entry(FieldMap{{"sifra", sifra},
                                                    {"naziv", "n"},
                                                    {"price", price},
                                                    {"valid_from", from},
                                                    {"valid_to", to},
                                                    {"is_active", active}});
    };
    add("M2", 1.0, "2025-01-01", nullptr);
    // The returned id is kept for the update below. Absent uom and type take "pcs" and "Material".
    std::string old = add("M1", 2.0, "2024-01-01", "2024-12-31");
    add("M1", 3.0, "2025-01-01", nullptr);
    add("M1", 4.0, "2025-06-01", "");
    // The inactive 9.0 entry is never returned by any of the queries below.
    add("M1", 9.0, "2025-02-01", nullptr, false);
    EXPECT_EQ(row(svc, "SELECT uom, type FROM price_list WHERE id = ?", {old}),
              (FieldMap{{"uom", "pcs"}, {"type", "Material"}}));

    auto prices = [](const FieldMaps& rows) {
        std::vector<double> out;
        for (const auto& r : rows) out.push_back(r["price"]);
        return out;
    };
    // On 2024-06-30 only the 2024 entry covers the date.
    EXPECT_EQ(prices(svc.get_price_list("M1", "2024-06-30")), (std::vector<double>{2.0}));
    // On 2025-07-01 the open 2025 entries at 4.0 and 3.0 qualify, later valid_from first. The 2024
    // entry has expired.
    EXPECT_EQ(prices(svc.get_price_list("M1", "2025-07-01")), (std::vector<double>{4.0, 3.0}));
    // With no date, every active M1 entry is returned, later valid_from first.
    EXPECT_EQ(prices(svc.get_price_list("M1")), (std::vector<double>{4.0, 3.0, 2.0}));
    // With an empty code, all four active entries of both codes come back in this order, including
    // the 2025 entries that start after the given date.
    EXPECT_EQ(prices(svc.get_price_list("", "2024-06-30")), (std::vector<double>{4.0, 3.0, 2.0, 1.0}));

    // An update by id only; without one of its keys it fails.
    svc.upsert_price_list_entry(FieldMap{{"id", old},
                                         {"sifra", "other"},
                                         {"naziv", "n2"},
                                         {"price", 2.5},
                                         {"uom", "kg"},
                                         {"type", "FG"},
                                         {"valid_from", "2024-01-01"},
                                         {"valid_to", nullptr},
                                         {"is_active", false}});
    // The update keeps sifra M1, stores false as 0 and raises row_version to 1.
    FieldMap p = row(svc, "SELECT * FROM price_list WHERE id = ?", {old});
    EXPECT_EQ(p["sifra"], "M1");
    EXPECT_EQ(p["is_active"], 0);
    EXPECT_EQ(p["row_version"], 1);
    // An update by id with only naziv raises DatabaseError.
    EXPECT_THROW(svc.upsert_price_list_entry(FieldMap{{"id", old}, {"naziv", "n3"}}), sqlite::DatabaseError);
}

// ---------------------------------------------------------------- FIFO layers and moves

TEST_F(SuiteOps, FifoLayersCreateThenRaiseTheStockRow) {
    // The first layer creates the stock row at 10, with reserved and minimum stock at 0. Without a
    // received date, the layer stores its full creation stamp.
    std::string first = svc.create_fifo_layer("m1", "M1", 10, 2.5);
    FieldMap layer = row(svc, "SELECT * FROM fifo_layers WHERE id = ?", {first});
    EXPECT_EQ(layer["qty_remaining"], 10.0);
    EXPECT_EQ(layer["received_date"], layer["created_at"]);  // the full UTC stamp
    FieldMap stock = row(svc, "SELECT * FROM inventory WHERE material_id = 'm1'");
    EXPECT_EQ(stock["current_stock"], 10.0);
    EXPECT_EQ(stock["reserved_stock"], 0.0);
    EXPECT_EQ(stock["min_stock_level"], 0.0);

    // The second layer adds 5, so 10 + 5 = 15 on the same row. That row's row_version and
    // updated_at stay unchanged.
    svc.create_fifo_layer("m1", "M1", 5, 3.0, "2025-01-02");
    FieldMap after = row(svc, "SELECT * FROM inventory WHERE material_id = 'm1'");
    EXPECT_EQ(after["current_stock"], 15.0);
    EXPECT_EQ(after["row_version"], stock["row_version"]);
    EXPECT_EQ(after["updated_at"], stock["updated_at"]);
    EXPECT_EQ(count(svc, "inventory"), 1);
    // A received date that is given is stored as it stands.
    EXPECT_EQ(row(svc, "SELECT received_date FROM fifo_layers WHERE qty_remaining = 5")["received_date"], "2025-01-02");
}

TEST_F(SuiteOps, FailedFifoLayerLeavesNoWrite) {
    {
        auto c = svc.get_connection();
        // The trigger makes every insert into inventory abort, so the stock write of a first layer
        // fails.
        c.execute("CREATE TRIGGER no_stock_rows BEFORE INSERT ON inventory BEGIN SELECT RAISE(ABORT, 'no stock'); END");
    }
    EXPECT_THROW(svc.create_fifo_layer("m1", "M1", 10, 2.5), sqlite::IntegrityError);
    // The layer row is rolled back along with the failed stock write.
    EXPECT_EQ(count(svc, "fifo_layers"), 0);
    EXPECT_EQ(count(svc, "inventory"), 0);
}

// Two program copies receiving the first layers of one material at the same time.
TEST_F(SuiteOps, ConcurrentFirstLayersLeaveOneStockRow) {
    // Each round uses a new material id, so both threads race to create its first stock row.
    constexpr int ROUNDS = 20;
    for (int round = 0; round < ROUNDS; ++round) {
        std::string material = "m" + std::to_string(round);
        // The barrier releases both threads together, so their creates overlap.
        std::barrier start(2);
        std::atomic<int> failures{0};
        auto receive = [&](double qty) {
            DataService copy;  // its own connections, as another program copy would have
            start.arrive_and_wait();
            try {
                copy.create_fifo_layer(material, "M", qty, 1.0);
            } catch (...) {
                ++failures;
            }
        };
        // The quantities are 3 + 4 = 7. One row holding 7 shows there is no duplicate row and no
        // lost quantity.
        std::thread a(receive, 3.0), b(receive, 4.0);
        a.join();
        b.join();
        // Neither thread may throw in any round.
        ASSERT_EQ(failures.load(), 0);
        auto c = svc.get_connection();
        auto rows = c.query("SELECT current_stock FROM inventory WHERE material_id = ?", {material});
        ASSERT_EQ(rows.size(), 1u) << "round " << round;
        EXPECT_EQ(rows[0][0].as_double(), 7.0);
    }
}

TEST_F(SuiteOps, InventoryMoves) {
    tt::SuiteSeed seed(svc);
    seed.stock("m1", 10);
    std::string id =
        svc.create_inventory_move(FieldMap{{"material_id", "m1"}, {"sifra", "M1"}, {"qty", 2.0}, {"move_type", "OUT"}});
    FieldMap move = row(svc, "SELECT * FROM inventory_moves WHERE id = ?", {id});
    EXPECT_EQ(move["unit_price"], 0.0);
    EXPECT_TRUE(move["ref_wo"].is_null());
    EXPECT_EQ(move["timestamp"], move["created_at"]);
    EXPECT_EQ(row(svc, "SELECT current_stock FROM inventory")["current_stock"], 10.0);  // no stock change

    // A given id and timestamp are used as they stand, and the given id is returned.
    EXPECT_EQ(svc.create_inventory_move(FieldMap{{"id", "mv2"},
                                                 {"material_id", "m1"},
                                                 {"sifra", "M1"},
                                                 {"qty", 1},
                                                 {"move_type", "RESV"},
                                                 {"timestamp", "2025-01-01"},
                                                 {"ref_wo", "wo1"}}),
              "mv2");
    // A move without move_type raises DatabaseError and adds no row.
    EXPECT_THROW(svc.create_inventory_move(FieldMap{{"material_id", "m1"}, {"sifra", "M1"}, {"qty", 1}}),
                 sqlite::DatabaseError);
    EXPECT_EQ(count(svc, "inventory_moves"), 2);
    // A qty given as an array is rejected with DatabaseError.
    EXPECT_THROW(svc.create_inventory_move(
                     FieldMap{{"material_id", "m1"}, {"sifra", "M1"}, {"qty", {1, 2}}, {"move_type", "IN"}}),
                 sqlite::DatabaseError);
}
