// The second database: its schema and later columns, the connection scope and the process's
// one data service.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <stdexcept>

#include "sqlite/connection.h"
#include "suite/store/data_service.h"
#include "suite_seed.h"
#include "test_env.h"

using namespace torva;
using namespace torva::suite;
namespace tt = torva::testing;

namespace {

// Gives one line per sqlite_master entry (type, name, owning table, SQL) in rowid order. Two dumps
// compare equal only if no table, index or stored CREATE text was added, dropped or rewritten.
std::string master_of(sqlite::Connection& c) {
    std::string out;
    for (const auto& r : c.query("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid"))
        out += r[0].as_text() + " " + r[1].as_text() + " " + r[2].as_text() + " " + r[3].as_text() + "\n";
    return out;
}

// Each table's expected output of tt::table_columns, one string per column in declared order, read
// as name|type|not-null|default|primary-key. For example, "priority|TEXT|0|'Medium'|0" is a
// nullable TEXT column with default 'Medium' that is not a key.
const std::map<std::string, std::vector<std::string>> EXPECTED_TABLES = {
    {"tasks",
     {"id|TEXT|0||1", "name|TEXT|1||0", "description|TEXT|0||0", "start_date|TEXT|0||0", "end_date|TEXT|0||0",
      "progress|INTEGER|0|0|0", "priority|TEXT|0|'Medium'|0", "machine|TEXT|0||0", "worker|TEXT|0||0",
      "dependencies|TEXT|0||0", "status|TEXT|0|'Pending'|0", "row_version|INTEGER|0|0|0", "created_at|TEXT|1||0",
      "updated_at|TEXT|1||0"}},
    {"materials",
     {"id|TEXT|0||1", "code|TEXT|1||0", "name|TEXT|1||0", "description|TEXT|0||0", "unit|TEXT|0|'pcs'|0",
      "unit_cost|REAL|0|0.0|0", "lead_time_days|INTEGER|0|0|0", "supplier|TEXT|0||0", "row_version|INTEGER|0|0|0",
      "created_at|TEXT|1||0", "updated_at|TEXT|1||0", "type|TEXT|0|'Material'|0"}},
    {"bom_items",
     {"id|TEXT|0||1", "product_code|TEXT|1||0", "material_id|TEXT|1||0", "quantity_required|REAL|1||0",
      "unit|TEXT|0|'pcs'|0", "row_version|INTEGER|0|0|0", "created_at|TEXT|1||0", "updated_at|TEXT|1||0",
      "version_id|TEXT|0||0", "valid_from|TEXT|0||0", "valid_to|TEXT|0||0"}},
    {"inventory",
     {"id|TEXT|0||1", "material_id|TEXT|1||0", "current_stock|REAL|0|0.0|0", "reserved_stock|REAL|0|0.0|0",
      "min_stock_level|REAL|0|0.0|0", "max_stock_level|REAL|0|0.0|0", "location|TEXT|0||0", "last_updated|TEXT|0||0",
      "row_version|INTEGER|0|0|0", "created_at|TEXT|1||0", "updated_at|TEXT|1||0"}},
    {"work_orders",
     {"id|TEXT|0||1",
      "order_number|TEXT|1||0",
      "product_code|TEXT|1||0",
      "quantity|INTEGER|1||0",
      "due_date|TEXT|0||0",
      "priority|TEXT|0|'Medium'|0",
      "status|TEXT|0|'Planned'|0",
      "machine|TEXT|0||0",
      "worker|TEXT|0||0",
      "start_date|TEXT|0||0",
      "end_date|TEXT|0||0",
      "actual_start_date|TEXT|0||0",
      "actual_end_date|TEXT|0||0",
      "row_version|INTEGER|0|0|0",
      "created_at|TEXT|1||0",
      "updated_at|TEXT|1||0",
      "bom_version_id|TEXT|0||0",
      "qty_finished|INTEGER|0|0|0",
      "qty_reserved_pct|REAL|0|0.0|0",
      "qty_consumed_pct|REAL|0|0.0|0",
      "work_center_id|TEXT|0||0",
      "scrap_qty|INTEGER|0|0|0"}},
    {"activity_log",
     {"id|TEXT|0||1", "user_id|TEXT|0||0", "action|TEXT|1||0", "entity_type|TEXT|0||0", "entity_id|TEXT|0||0",
      "details|TEXT|0||0", "timestamp|TEXT|1||0"}},
    {"bom_versions",
     {"id|TEXT|0||1", "product_code|TEXT|1||0", "version|TEXT|1||0", "description|TEXT|0||0", "valid_from|TEXT|0||0",
      "valid_to|TEXT|0||0", "is_active|BOOLEAN|0|1|0", "row_version|INTEGER|0|0|0", "created_at|TEXT|1||0",
      "updated_at|TEXT|1||0"}},
    {"inventory_moves",
     {"id|TEXT|0||1", "material_id|TEXT|1||0", "sifra|TEXT|1||0", "qty|REAL|1||0", "move_type|TEXT|1||0",
      "ref_wo|TEXT|0||0", "unit_price|REAL|0|0.0|0", "fifo_layer_id|TEXT|0||0", "timestamp|TEXT|1||0",
      "created_at|TEXT|1||0"}},
    {"fifo_layers",
     {"id|TEXT|0||1", "material_id|TEXT|1||0", "sifra|TEXT|1||0", "qty_remaining|REAL|1||0", "unit_price|REAL|1||0",
      "received_date|TEXT|1||0", "created_at|TEXT|1||0"}},
    {"work_centers",
     {"id|TEXT|0||1", "code|TEXT|1||0", "name|TEXT|1||0", "daily_capacity_h|REAL|0|8.0|0", "description|TEXT|0||0",
      "row_version|INTEGER|0|0|0", "created_at|TEXT|1||0", "updated_at|TEXT|1||0"}},
    {"wo_reservations",
     {"id|TEXT|0||1", "wo_id|TEXT|1||0", "material_id|TEXT|1||0", "sifra|TEXT|1||0", "qty_reserved|REAL|1||0",
      "status|TEXT|0|'Active'|0", "timestamp|TEXT|1||0", "created_at|TEXT|1||0"}},
    {"price_list",
     {"id|TEXT|0||1", "sifra|TEXT|1||0", "naziv|TEXT|1||0", "price|REAL|1||0", "uom|TEXT|0|'pcs'|0",
      "type|TEXT|0|'Material'|0", "valid_from|TEXT|1||0", "valid_to|TEXT|0||0", "is_active|BOOLEAN|0|1|0",
      "row_version|INTEGER|0|0|0", "created_at|TEXT|1||0", "updated_at|TEXT|1||0"}},
    {"finished_goods",
     {"id|TEXT|0||1", "wo_id|TEXT|1||0", "product_code|TEXT|1||0", "qty_produced|REAL|1||0", "unit_cost|REAL|0|0.0|0",
      "material_cost|REAL|0|0.0|0", "overhead_cost|REAL|0|0.0|0", "production_date|TEXT|1||0", "created_at|TEXT|1||0"}},
};

// The work_orders table of a file written before the six later columns.
constexpr const char* OLD_WORK_ORDERS = R"(CREATE TABLE work_orders (
    id TEXT PRIMARY KEY, order_number TEXT UNIQUE NOT NULL, product_code TEXT NOT NULL, quantity INTEGER NOT NULL,
    due_date TEXT, priority TEXT DEFAULT 'Medium', status TEXT DEFAULT 'Planned', machine TEXT, worker TEXT,
    start_date TEXT, end_date TEXT, actual_start_date TEXT, actual_end_date TEXT, row_version INTEGER DEFAULT 0,
    created_at TEXT NOT NULL, updated_at TEXT NOT NULL))";

}  // namespace

// A DataService built with no file present creates the whole schema in a new file.
TEST(SuiteSchema, NewFileHasTheTablesColumnsConstraintsAndIndexes) {
    DataService svc;
    // db_path reports the bare name. The next line shows the file lands in tt::test_dir(), the
    // folder it resolves against here.
    EXPECT_EQ(svc.db_path(), "torva_planning.db");
    EXPECT_TRUE(std::filesystem::exists(tt::test_dir() / "torva_planning.db"));
    auto c = svc.get_connection();

    std::vector<std::string> tables;
    // A fresh file's rowids follow creation order, so this list also pins the order in which the
    // schema creates its tables.
    for (const auto& r : c.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"))
        tables.push_back(r[0].as_text());
    EXPECT_EQ(tables, (std::vector<std::string>{"tasks", "materials", "bom_items", "inventory", "work_orders",
                                                "activity_log", "bom_versions", "inventory_moves", "fifo_layers",
                                                "work_centers", "wo_reservations", "price_list", "finished_goods"}));
    // std::map walks tables alphabetically; table order was checked just above. Streaming the
    // table name tells which table's columns differed.
    for (const auto& [table, cols] : EXPECTED_TABLES) EXPECT_EQ(tt::table_columns(c, table), cols) << table;

    std::vector<std::string> indexes;
    // Automatic indexes are left out because they come from PRIMARY KEY and UNIQUE constraints;
    // the UNIQUE ones are checked separately below.
    for (const auto& idx : c.query("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                                   "'sqlite_autoindex_%' ORDER BY rowid")) {
        std::string cols;
        // Ordering by seqno keeps a multi-column index's key order, so price_list's index must
        // read "valid_from,valid_to" and not the reverse.
        for (const auto& col : c.query("SELECT name FROM pragma_index_info(?) ORDER BY seqno", {idx[0].as_text()}))
            cols += (cols.empty() ? "" : ",") + col[0].as_text();
        indexes.push_back(idx[0].as_text() + " " + idx[1].as_text() + "(" + cols + ")");
    }
    EXPECT_EQ(indexes, (std::vector<std::string>{
                           "idx_tasks_start_date tasks(start_date)",
                           "idx_tasks_status tasks(status)",
                           "idx_materials_code materials(code)",
                           "idx_bom_product bom_items(product_code)",
                           "idx_bom_version bom_items(version_id)",
                           "idx_inventory_material inventory(material_id)",
                           "idx_work_orders_due_date work_orders(due_date)",
                           "idx_work_orders_status work_orders(status)",
                           "idx_activity_timestamp activity_log(timestamp)",
                           "idx_inventory_moves_material inventory_moves(material_id)",
                           "idx_inventory_moves_type inventory_moves(move_type)",
                           "idx_inventory_moves_wo inventory_moves(ref_wo)",
                           "idx_wo_reservations_wo wo_reservations(wo_id)",
                           "idx_price_list_sifra price_list(sifra)",
                           "idx_price_list_valid price_list(valid_from,valid_to)",
                           "idx_fifo_material fifo_layers(material_id)",
                       }));

    // UNIQUE constraints and declared references.
    std::vector<std::string> unique;
    // Origin 'u' keeps only indexes made by UNIQUE constraints, excluding primary-key ones ('pk')
    // and CREATE INDEX ones ('c'). bom_versions is expected to have one two-column constraint
    // rather than two single ones.
    for (const char* table : {"materials", "work_orders", "bom_versions", "work_centers"})
        for (const auto& ix : c.query("SELECT name FROM pragma_index_list(?) WHERE origin = 'u'", {table})) {
            std::string cols;
            for (const auto& col : c.query("SELECT name FROM pragma_index_info(?) ORDER BY seqno", {ix[0].as_text()}))
                cols += (cols.empty() ? "" : ",") + col[0].as_text();
            unique.push_back(std::string(table) + "(" + cols + ")");
        }
    EXPECT_EQ(unique, (std::vector<std::string>{"materials(code)", "work_orders(order_number)",
                                                "bom_versions(product_code,version)", "work_centers(code)"}));
    std::vector<std::string> refs;
    for (const char* table :
         {"bom_items", "inventory", "inventory_moves", "fifo_layers", "wo_reservations", "finished_goods"})
        for (const auto& fk :
             c.query("SELECT \"from\", \"table\", \"to\" FROM pragma_foreign_key_list(?) ORDER BY id DESC", {table}))
            refs.push_back(std::string(table) + "." + fk[0].as_text() + "->" + fk[1].as_text() + "." + fk[2].as_text());
    EXPECT_EQ(refs, (std::vector<std::string>{
                        "bom_items.material_id->materials.id", "inventory.material_id->materials.id",
                        "inventory_moves.material_id->materials.id", "inventory_moves.ref_wo->work_orders.id",
                        "fifo_layers.material_id->materials.id", "wo_reservations.wo_id->work_orders.id",
                        "wo_reservations.material_id->materials.id", "finished_goods.wo_id->work_orders.id"}));
    // WAL mode is stored in the file, so a connection opened later reports it as well.
    EXPECT_EQ(c.query("PRAGMA journal_mode")[0][0].as_text(), "wal");
}

// Opening a file that already has the current layout must rewrite nothing and lose no rows.
TEST(SuiteSchema, SecondConstructionChangesNothing) {
    std::string before;
    {
        DataService svc;
        tt::SuiteSeed seed(svc);
        seed.material("M1");
        auto c = svc.get_connection();
        before = master_of(c);
    }
    DataService again;
    auto c = again.get_connection();
    // Any re-run CREATE or ALTER would show up here as a changed sql text or a new rowid.
    EXPECT_EQ(master_of(c), before);
    EXPECT_EQ(c.query("SELECT COUNT(*) FROM materials")[0][0].as_int(), 1);
}

// A file from before the six work_orders columns existed is upgraded in place, and its existing
// row gets the new columns' defaults.
TEST(SuiteSchema, OlderWorkOrdersLayoutGainsTheSixColumnsWithDefaults) {
    {
        // Autocommit makes the CREATE and INSERT durable before the connection closes at the end
        // of the scope.
        sqlite::Connection old("torva_planning.db", 1000, sqlite::TransactionMode::Autocommit);
        old.execute(OLD_WORK_ORDERS);
        old.execute(
            "INSERT INTO work_orders (id, order_number, product_code, quantity, created_at, updated_at) "
            "VALUES ('wo1', 'WO-1', 'FG1', 5, 'x', 'x')");
    }
    DataService svc;
    auto c = svc.get_connection();
    // The six columns appear after updated_at in the expected list, so they are appended to the
    // table rather than rebuilt into it.
    EXPECT_EQ(tt::table_columns(c, "work_orders"), EXPECTED_TABLES.at("work_orders"));
    auto row = c.query_one(
        "SELECT bom_version_id, qty_finished, qty_reserved_pct, qty_consumed_pct, work_center_id, "
        "scrap_qty, status FROM work_orders WHERE id = 'wo1'");
    ASSERT_TRUE(row);
    // Columns without a DEFAULT (bom_version_id, work_center_id) are NULL. Value(0) and Value(0.0)
    // tell integer storage from real storage, so the INTEGER and REAL defaults are each checked in
    // their own type.
    EXPECT_TRUE((*row)[0].is_null());
    EXPECT_EQ((*row)[1], sqlite::Value(0));
    EXPECT_EQ((*row)[2], sqlite::Value(0.0));
    EXPECT_EQ((*row)[3], sqlite::Value(0.0));
    EXPECT_TRUE((*row)[4].is_null());
    EXPECT_EQ((*row)[5], sqlite::Value(0));
    // The row was inserted without a status, so it holds the old table's default 'Planned'.
    EXPECT_EQ((*row)[6].as_text(), "Planned");
}

// Only "duplicate column name" is no failure: a column that cannot be added for any other
// reason fails the construction instead of leaving a file that later statements fail on.
TEST(SuiteSchema, AddedColumnFailingForAnotherReasonFailsTheConstruction) {
    {
        // work_orders is a view here: no column can be added to it.
        sqlite::Connection old("torva_planning.db", 1000, sqlite::TransactionMode::Autocommit);
        // The view takes the name work_orders, so construction reaches an ADD COLUMN against
        // something that can only fail.
        old.execute("CREATE VIEW work_orders AS SELECT 1 AS id");
    }
    try {
        DataService svc;
        FAIL() << "construction succeeded";
    } catch (const sqlite::OperationalError& e) {
        // SQLite's own message text reaches the caller inside the OperationalError.
        EXPECT_NE(std::string(e.what()).find("Cannot add a column to a view"), std::string::npos) << e.what();
    }
}

// Construction writes only when a column is missing, so a lock held by another connection blocks
// it only then.
TEST(SuiteSchema, LockedFileFailsTheConstructionOnlyWhenAColumnIsMissing) {
    { DataService first; }
    sqlite::Connection writer("torva_planning.db", 1000, sqlite::TransactionMode::Autocommit);
    // BEGIN IMMEDIATE takes the write lock and keeps it until commit or rollback.
    writer.begin_immediate();
    // A file of the current layout needs no write: another copy's open transaction is no obstacle.
    EXPECT_NO_THROW(DataService{});
    writer.commit();

    // Run outside a transaction, the drop is committed at once and makes materials lack a column
    // again.
    writer.execute("ALTER TABLE materials DROP COLUMN type");
    writer.begin_immediate();
    try {
        DataService svc;  // waits the 4-second busy time, then fails
        FAIL() << "construction succeeded";
    } catch (const sqlite::OperationalError& e) {
        // is_database_locked picks out the busy or locked failure from other OperationalErrors.
        EXPECT_TRUE(sqlite::is_database_locked(e)) << e.what();
    }
    // Once the lock is released, the same construction succeeds and re-adds type as the last
    // column with its default.
    writer.rollback();
    DataService svc;
    auto c = svc.get_connection();
    EXPECT_EQ(tt::table_columns(c, "materials").back(), "type|TEXT|0|'Material'|0");
}

// Statements run without an explicit transaction commit immediately. A scope left by an exception
// while a transaction is open discards that transaction's writes.
TEST(SuiteScope, StatementsCommitByThemselvesAndAnOpenTransactionRollsBackOnError) {
    DataService svc;
    {
        auto c = svc.get_connection();
        c.execute("INSERT INTO activity_log (id, action, timestamp) VALUES ('a1', 'x', 't')");
        EXPECT_FALSE(c.in_transaction());
        auto other = svc.get_connection();
        // A second connection sees the row while the first still exists, which proves the insert
        // was committed and not merely pending.
        EXPECT_EQ(other.query("SELECT COUNT(*) FROM activity_log")[0][0].as_int(), 1);  // before the scope ends
    }
    try {
        auto c = svc.get_connection();
        c.begin_immediate();
        c.execute("INSERT INTO activity_log (id, action, timestamp) VALUES ('a2', 'x', 't')");
        // The connection is destroyed with its transaction open; the final count shows a2 was not
        // kept.
        throw std::runtime_error("fails inside the scope");
    } catch (const std::runtime_error&) {
    }
    try {
        auto c = svc.get_connection();
        c.begin_immediate();
        c.execute("INSERT INTO activity_log (id, action, timestamp) VALUES ('a3', 'x', 't')");
        // The primary-key clash throws IntegrityError, and the first a3 insert, made in the same
        // transaction, is dropped with it.
        c.execute("INSERT INTO activity_log (id, action, timestamp) VALUES ('a3', 'x', 't')");  // duplicate id
        FAIL() << "duplicate id accepted";
    } catch (const sqlite::IntegrityError&) {
    }
    auto c = svc.get_connection();
    // Only a1 remains, so both failed scopes left nothing behind.
    EXPECT_EQ(c.query("SELECT group_concat(id) FROM activity_log")[0][0].as_text(), "a1");
}

TEST(SuiteScope, ConnectionSettings) {
    DataService svc;
    auto c = svc.get_connection();
    // Foreign-key enforcement is off on the service's connections even though the schema declares
    // references.
    EXPECT_EQ(c.query("PRAGMA foreign_keys")[0][0].as_int(), 0);
    // The busy timeout is in milliseconds, which is the 4-second wait the locked-file test relies
    // on.
    EXPECT_EQ(c.query("PRAGMA busy_timeout")[0][0].as_int(), 4000);
    // A reference to a missing row is not refused.
    c.execute("INSERT INTO inventory (id, material_id, created_at, updated_at) VALUES ('i1', 'no-such', 't', 't')");
    auto row = c.query_one("SELECT id, material_id FROM inventory");
    ASSERT_TRUE(row);
    // Row cells can be read by column name as well as by position.
    EXPECT_EQ((*row)["material_id"].as_text(), "no-such");
    EXPECT_EQ((*row)[0].as_text(), "i1");
}

// The mode decides only whether a plain write opens a transaction. BeginOnFirstWrite leaves the
// insert uncommitted until commit(); Autocommit commits it at once.
TEST(SqliteConnection, TransactionModes) {
    struct Case {
        sqlite::TransactionMode mode;
        bool open_after_write;
    };
    for (auto [mode, open_after_write] :
         {Case{sqlite::TransactionMode::BeginOnFirstWrite, true}, Case{sqlite::TransactionMode::Autocommit, false}}) {
        // Each mode starts on a new file; otherwise the second iteration's CREATE TABLE would fail
        // because t already exists.
        std::filesystem::remove("modes.db");
        sqlite::Connection c("modes.db", 1000, mode);
        c.execute("CREATE TABLE t (a)");
        c.execute("INSERT INTO t VALUES (1)");
        EXPECT_EQ(c.in_transaction(), open_after_write);
        // In Autocommit mode no transaction is open at this point, and the test relies on commit()
        // not throwing then.
        c.commit();
        c.begin_immediate();  // an explicit transaction works in both modes
        c.execute("INSERT INTO t VALUES (2)");
        EXPECT_TRUE(c.in_transaction());
        c.rollback();
        // One row remains: row 1 was committed by either path and row 2 was rolled back.
        EXPECT_EQ(c.query("SELECT COUNT(*) FROM t")[0][0].as_int(), 1);
    }
}

// get_data_service builds one instance on first use. A build that throws stores nothing, so a
// later call retries.
TEST(SuiteDataServiceInstance, BuiltOnceAFailedBuildLeavesNone) {
    // A folder at the database's path makes the open fail.
    std::filesystem::create_directory("torva_planning.db");  // no database can be opened here
    EXPECT_THROW(get_data_service(), sqlite::DatabaseError);
    std::filesystem::remove("torva_planning.db");
    // Because the failed build stored no instance, this call builds afresh once the folder is
    // gone.
    DataService& first = get_data_service();
    EXPECT_EQ(&get_data_service(), &first);
    EXPECT_TRUE(std::filesystem::is_regular_file(tt::test_dir() / "torva_planning.db"));

    // After a reset the next call builds anew, in the current working folder.
    std::filesystem::create_directory("elsewhere");
    std::filesystem::current_path("elsewhere");
    // After reset, the next call constructs again and resolves the relative file name against the
    // working folder current at that moment.
    reset_data_service();
    get_data_service();
    EXPECT_TRUE(std::filesystem::is_regular_file(tt::test_dir() / "elsewhere" / "torva_planning.db"));

    // Its connections keep opening that file after the working folder has changed.
    get_data_service().get_connection().execute(
        "INSERT INTO materials (id, code, name, created_at, updated_at) VALUES ('m1', 'M1', 'Steel', 'x', 'x')");
    std::filesystem::current_path(tt::test_dir());
    // The count of 1 comes from the row written in elsewhere's file, because test_dir's own file
    // got no materials. This shows the path was fixed when the instance was built.
    EXPECT_EQ(get_data_service().get_connection().query("SELECT COUNT(*) FROM materials")[0][0].as_int(), 1);
}

TEST(SuiteDataServiceInstance, IdsAndStamps) {
    // Lowercase hex with 4 as the version digit and 8, 9, a or b as the variant digit, which is
    // the shape of a random version-4 UUID.
    std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::string a = DataService::_generate_id();
    EXPECT_TRUE(std::regex_match(a, uuid)) << a;
    EXPECT_NE(a, DataService::_generate_id());
    std::string stamp = DataService::_get_timestamp();
    // The stamp is UTC to whole seconds, in the form 2025-03-01T08:15:00Z.
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)"))) << stamp;
}
