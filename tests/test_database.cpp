// The database layer: the transaction scope, error kinds, the schema and its migrations,
// and the active price of an item on a day.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "plant/store/constants.h"
#include "plant/store/database.h"
#include "comma_locale.h"
#include "test_env.h"

using namespace torva;
using namespace torva::plant;
namespace tt = torva::testing;

namespace {

// Adds a materials row named "Item " plus the code, with both timestamps set to the current time;
// a code already in use is expected to fail as an integrity error, as the errors test below shows.
void insert_material(Connection& c, const std::string& id, const std::string& code) {
    c.execute("INSERT INTO materials (id, code, name, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
              {id, code, "Item " + code, get_current_datetime_iso(), get_current_datetime_iso()});
}

// Reads the first column of the first row as an integer, so the SQL should return exactly one row,
// like a COUNT(*).
long long count(const Database& db, const std::string& sql, const Params& p = {}) {
    return db.execute_query(sql, p).at(0)[0].as_int();
}

// Lists schema objects of one type in name order so they can be compared with a sorted list; in
// LIKE the underscore matches any single character, so the filter drops every name that starts
// with "sqlite" followed by any character.
std::vector<std::string> names_of(const Database& db, const char* type) {
    std::vector<std::string> out;
    for (const auto& r : db.execute_query("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' "
                                          "ORDER BY name",
                                          {type}))
        out.push_back(r["name"].as_text());
    return out;
}

}  // namespace

// A fresh file must hold exactly the schema's tables and indexes; both expected lists are sorted
// because names_of returns them ordered by name.
TEST(DatabaseSchema, FreshFileHasAllTablesIndexesAndWal) {
    Database db((tt::test_dir() / "torva_clean.db").string());
    auto tables = names_of(db, "table");
    auto expected = schema_table_names();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tables, expected);
    auto indexes = names_of(db, "index");
    auto expected_ix = schema_index_names();
    std::sort(expected_ix.begin(), expected_ix.end());
    EXPECT_EQ(indexes, expected_ix);
    // Pins the index count, so adding or dropping an index without updating this figure fails
    // here.
    EXPECT_EQ(expected_ix.size(), 35u);
    EXPECT_EQ(db.execute_query("PRAGMA journal_mode")[0][0].as_text(), "wal");
}

// Each table must start with id and end with row_version, created_at, updated_at; the size check
// runs first because cols.size() - 3 needs at least four columns.
TEST(DatabaseSchema, ColumnOrderFollowsTheRecordConvention) {
    auto db = tt::make_database();
    for (const auto& table : schema_table_names()) {
        auto cols = db.execute_query("SELECT name FROM pragma_table_info(?) ORDER BY cid", {table});
        ASSERT_GE(cols.size(), 4u) << table;
        EXPECT_EQ(cols.front()["name"].as_text(), "id") << table;
        EXPECT_EQ(cols[cols.size() - 3]["name"].as_text(), "row_version") << table;
        EXPECT_EQ(cols[cols.size() - 2]["name"].as_text(), "created_at") << table;
        EXPECT_EQ(cols.back()["name"].as_text(), "updated_at") << table;
    }
    // In a fresh file the migrated columns plant_id, line_id and is_locked sit before row_version,
    // unlike in a migrated old file, where they are appended at the end.
    auto wo = db.execute_query("SELECT name FROM pragma_table_info('work_orders') ORDER BY cid");
    std::vector<std::string> names;
    for (auto& r : wo) names.push_back(r[0].as_text());
    std::vector<std::string> want = {"id", "order_number", "product_code", "quantity", "due_date", "priority", "status",
                                     "bom_version_id", "work_center_id", "qty_finished", "qty_reserved_pct",
                                     "qty_consumed_pct", "actual_start_date", "actual_end_date", "plant_id", "line_id",
                                     "is_locked", "row_version", "created_at", "updated_at"};
    EXPECT_EQ(names, want);
}

// Opening an existing file again must leave every stored CREATE statement unchanged; the inner
// block closes the first Database before the second opens the same path.
TEST(DatabaseSchema, SecondStartChangesNothing) {
    auto path = (tt::test_dir() / "torva_clean.db").string();
    std::string before;
    {
        Database db(path);
        for (auto& r : db.execute_query("SELECT sql FROM sqlite_master ORDER BY name")) before += r[0].as_text() + "\n";
    }
    Database again(path);
    std::string after;
    for (auto& r : again.execute_query("SELECT sql FROM sqlite_master ORDER BY name")) after += r[0].as_text() + "\n";
    EXPECT_EQ(before, after);
}

// Builds by hand a work_orders table without plant_id, line_id and is_locked, and a finished_goods
// table without labor_cost, then commits one row so the opening Database finds data to migrate.
TEST(DatabaseSchema, OldFileGainsMigratedColumnsAndTheirIndexes) {
    auto path = (tt::test_dir() / "old.db").string();
    {
        Connection c(path);
        c.execute("CREATE TABLE work_orders (id TEXT PRIMARY KEY, order_number TEXT UNIQUE NOT NULL, "
                  "product_code TEXT NOT NULL, quantity INTEGER NOT NULL, due_date TEXT, priority TEXT DEFAULT 'Medium', "
                  "status TEXT DEFAULT 'Planned', bom_version_id TEXT, work_center_id TEXT, qty_finished INTEGER DEFAULT 0, "
                  "qty_reserved_pct REAL DEFAULT 0.0, qty_consumed_pct REAL DEFAULT 0.0, actual_start_date TEXT, "
                  "actual_end_date TEXT, row_version INTEGER DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL)");
        c.execute("CREATE TABLE finished_goods (id TEXT PRIMARY KEY, wo_id TEXT NOT NULL, product_code TEXT NOT NULL, "
                  "qty_produced INTEGER NOT NULL, unit_cost REAL DEFAULT 0.0, material_cost REAL DEFAULT 0.0, "
                  "overhead_cost REAL DEFAULT 0.0, production_date TEXT NOT NULL, row_version INTEGER DEFAULT 0, "
                  "created_at TEXT NOT NULL, updated_at TEXT NOT NULL)");
        c.execute("INSERT INTO work_orders (id, order_number, product_code, quantity, created_at, updated_at) "
                  "VALUES ('w1', 'WO-1', 'FG1', 5, 'x', 'x')");
        c.commit();
    }
    Database db(path);
    // The old row gets NULL for the new plant and line columns and 0 for is_locked.
    auto row = db.execute_query("SELECT plant_id, line_id, is_locked FROM work_orders WHERE id = 'w1'").at(0);
    EXPECT_TRUE(row["plant_id"].is_null());
    EXPECT_TRUE(row["line_id"].is_null());
    EXPECT_EQ(row["is_locked"].as_int(), 0);
    // SQLite's ALTER TABLE ADD COLUMN always appends, so a migrated file does not keep the
    // id-first, timestamps-last column order checked above.
    auto cols = db.execute_query("SELECT name FROM pragma_table_info('finished_goods') ORDER BY cid");
    EXPECT_EQ(cols.back()[0].as_text(), "labor_cost");  // after updated_at in an old file
    // The migration also creates the indexes on the two new work_orders columns.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('idx_work_orders_plant_id', "
                        "'idx_work_orders_line_id')"),
              2);
}

TEST(DatabaseSchema, MigrationFailureOtherThanDuplicateColumnStopsTheConstructor) {
    // A damaged file of the program whose finished_goods is no table: the migration's ALTER fails
    // with an error other than "duplicate column name", which must stop the start instead of
    // being ignored.
    auto path = (tt::test_dir() / "odd.db").string();
    {
        Connection c(path);
        c.execute("CREATE TABLE production_plants (id TEXT PRIMARY KEY, code TEXT, name TEXT, description TEXT, "
                  "row_version INTEGER, created_at TEXT, updated_at TEXT)");
        c.execute("CREATE TABLE base (x)");
        c.execute("CREATE VIEW finished_goods AS SELECT x FROM base");
    }
    // The exception is caught by type so its message can be checked to name the view behind the
    // failed ALTER.
    try {
        Database db(path);
        FAIL() << "the constructor must fail";
    } catch (const OperationalError& e) {
        EXPECT_NE(std::string(e.what()).find("view"), std::string::npos) << e.what();
    }
}

// Every connection offers stored_at(value, decimals), so a relative update stores its result at
// the field's decimals, rounded on the exact value with ties to the even digit as every shown
// figure (and as stored_at of the services) is.
TEST(DatabaseFunctions, StoredAtRoundsARelativeUpdateAsTheFieldHoldsIt) {
    auto db = tt::make_database();
    struct Case {
        const char* expression;
        double expected;
    };
    // Worked cases: 0.125 and 0.375 are exact in binary, so they are true ties and go to the even
    // digit, giving 0.12 and 0.38; 2.5 goes to 2; 12345.67849 is no tie and rounds up to
    // 12345.6785; the text '12.345' is rounded as a number. EXPECT_EQ needs the result to be
    // exactly the double nearest each literal.
    for (const Case& c : {Case{"stored_at(30.61 + 51.9 + 17.49, 4)", 100.0}, Case{"stored_at(6543.085 - 6543.08, 4)", 0.005},
                          Case{"stored_at(0.125, 2)", 0.12}, Case{"stored_at(0.375, 2)", 0.38},
                          Case{"stored_at(2.5, 0)", 2.0}, Case{"stored_at(-0.00004, 4)", 0.0},
                          Case{"stored_at(12345.67849, 4)", 12345.6785}, Case{"stored_at('12.345', 2)", 12.35}}) {
        const Value v = db.execute_query(std::string("SELECT ") + c.expression).at(0)[0];
        EXPECT_EQ(v.as_double(), c.expected) << c.expression;
    }
    // A NULL argument stays NULL instead of becoming 0.
    EXPECT_TRUE(db.execute_query("SELECT stored_at(NULL, 4)").at(0)[0].is_null());
}

// A number the file holds as text (a column without a numeric type) reads as that number under
// the comma-decimal locale that Qt's application takes from LANG, as under any other.
TEST(DatabaseValues, NumbersHeldAsTextReadWithTheirPointUnderACommaLocale) {
    // The test is skipped on machines where the comma locale cannot be set.
    tt::CommaLocale comma;
    if (!comma.available()) GTEST_SKIP() << tt::kNoCommaLocale;
    auto db = tt::make_database();
    // Each literal is a text value, so as_double and as_int must parse the text themselves, always
    // with a point as the decimal separator.
    const Row r = db.execute_query("SELECT '12345.67' AS price, '-2.5e-3' AS small, '7.9' AS qty, '4,5' AS comma").at(0);
    EXPECT_EQ(r["price"].as_double(), 12345.67);
    EXPECT_EQ(r["small"].as_double(), -0.0025);
    // Read as an integer, the text 7.9 loses its fraction and gives 7.
    EXPECT_EQ(r["qty"].as_int(), 7);
    EXPECT_EQ(r["comma"].as_double(), 4.0);  // a comma is no decimal point in a file
}

TEST(DatabaseScope, ReadOnlyScopeOpensNoTransaction) {
    auto db = tt::make_database();
    db.transaction([](Connection& c) {
        c.query("SELECT COUNT(*) FROM materials");
        EXPECT_FALSE(c.in_transaction());
        c.execute("PRAGMA foreign_keys=ON");
        EXPECT_FALSE(c.in_transaction());
    });
}

// The insert is the first write, so it opens the transaction; leaving the lambda normally commits
// it, which the count made after the scope confirms.
TEST(DatabaseScope, FirstWriteOpensTransactionAndEndCommits) {
    auto db = tt::make_database();
    db.transaction([](Connection& c) {
        insert_material(c, "m1", "M00001");
        EXPECT_TRUE(c.in_transaction());
    });
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM materials"), 1);
}

// An exception thrown inside the scope rolls back every uncommitted write and is then passed on to
// the caller.
TEST(DatabaseScope, ErrorAfterTwoInsertsLeavesNeitherRow) {
    auto db = tt::make_database();
    EXPECT_THROW(db.transaction([](Connection& c) {
        insert_material(c, "m1", "M00001");
        insert_material(c, "m2", "M00002");
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM materials"), 0);
}

// The explicit commit makes m1 permanent; the next insert opens a new transaction, and only that
// one is rolled back by the error.
TEST(DatabaseScope, WritesCommittedInsideTheScopeSurviveALaterError) {
    auto db = tt::make_database();
    EXPECT_THROW(db.transaction([](Connection& c) {
        insert_material(c, "m1", "M00001");
        c.commit();
        insert_material(c, "m2", "M00002");
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    auto rows = db.execute_query("SELECT id FROM materials");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["id"].as_text(), "m1");
}

TEST(DatabaseScope, PragmaBeforeFirstWriteTakesEffect) {
    auto db = tt::make_database();
    db.transaction([](Connection& c) {
        c.execute("PRAGMA foreign_keys=OFF");
        // With foreign keys off, a price of an unknown item is accepted.
        c.execute("INSERT INTO price_list (id, material_id, unit_price, valid_from, created_at, updated_at) "
                  "VALUES ('p1', 'nobody', 1.0, '2025-01-01', 'x', 'x')");
    });
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM price_list"), 1);
}

// holder takes the write lock with BEGIN IMMEDIATE; busy_timeout=0 makes the scope's insert fail
// at once instead of waiting. The rollback frees the lock before the count is made.
TEST(DatabaseScope, WriteMeetingALockRaisesLockedAndLeavesNothing) {
    auto db = tt::make_database();
    // Another copy holds the write lock: the scope's write fails with the lock, nothing stays.
    Connection holder = db.get_connection();
    holder.begin_immediate();
    try {
        db.transaction([](Connection& c) {
            c.execute("PRAGMA busy_timeout=0");
            insert_material(c, "m1", "M00001");
        });
        FAIL() << "expected a lock error";
    } catch (const OperationalError& e) {
        EXPECT_TRUE(is_database_locked(e)) << e.what();
    }
    holder.rollback();
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM materials"), 0);
}

// Each failure must arrive as its own exception type: a foreign-key or unique violation as
// IntegrityError, a missing table or column as OperationalError.
TEST(DatabaseErrors, KindsAreToldApart) {
    auto db = tt::make_database();
    db.transaction([](Connection& c) { insert_material(c, "m1", "M00001"); });
    // Foreign keys are on for every connection: deleting a referenced item fails.
    db.execute_update("INSERT INTO price_list (id, material_id, unit_price, valid_from, created_at, updated_at) "
                      "VALUES ('p1', 'm1', 1.0, '2025-01-01', 'x', 'x')");
    EXPECT_THROW(db.execute_update("DELETE FROM materials WHERE id = 'm1'"), IntegrityError);
    // The second item reuses the code M00001, which must fail as an integrity error.
    EXPECT_THROW(db.transaction([](Connection& c) { insert_material(c, "m2", "M00001"); }), IntegrityError);
    EXPECT_THROW(db.execute_query("SELECT * FROM no_such_table"), OperationalError);
    // IntegrityError is caught first, so a missing column that surfaced as that type would fail
    // the test instead of reaching the OperationalError handler.
    try {
        db.execute_query("SELECT nope FROM materials");
    } catch (const IntegrityError&) {
        FAIL() << "a missing column is not an integrity error";
    } catch (const OperationalError& e) {
        EXPECT_FALSE(is_database_locked(e));
    }
}

// A folder in place of the file, and a file inside a folder that does not exist, must both make
// the constructor throw OperationalError.
TEST(DatabaseErrors, UnopenableFileFailsTheConstructor) {
    std::filesystem::create_directory(tt::test_dir() / "torva_clean.db");  // a folder where the file should be
    EXPECT_THROW(Database((tt::test_dir() / "torva_clean.db").string()), OperationalError);
    EXPECT_THROW(Database((tt::test_dir() / "missing" / "x.db").string()), OperationalError);
}

// A row's values can be read by column name or by position, and to_map gives one entry per column;
// an unknown name throws std::out_of_range, and execute_update returns the number of changed rows,
// 0 on the empty materials table.
TEST(DatabaseRows, ReadableByNameAndPositionAndConvertibleToMap) {
    auto db = tt::make_database();
    auto rows = db.execute_query("SELECT 1 AS i, 2.5 AS r, 'x' AS s, NULL AS n");
    ASSERT_EQ(rows.size(), 1u);
    const Row& r = rows[0];
    EXPECT_TRUE(r["i"].is_int());
    EXPECT_TRUE(r[1].is_real());
    EXPECT_EQ(r["s"].as_text(), "x");
    EXPECT_TRUE(r[3].is_null());
    auto m = r.to_map();
    EXPECT_EQ(m.size(), 4u);
    EXPECT_EQ(m["r"].as_double(), 2.5);
    EXPECT_THROW(r["missing"], std::out_of_range);
    EXPECT_EQ(db.execute_update("UPDATE materials SET name = 'x'"), 0);
}

// The active price is the active row whose valid_from is the latest one not after the day and
// whose valid_to, if set, is not before it. Traced: m1 on 2025-04-02 skips the inactive row c and
// returns b's 12.0; m2 on 2025-01-31 still matches d; e's 0.0 is returned as a price, not as
// nullopt.
TEST(DatabaseActivePrice, LatestValidStartWinsOnTheDay) {
    auto db = tt::make_database();
    db.transaction([](Connection& c) {
        insert_material(c, "m1", "M00001");
        insert_material(c, "m2", "M00002");
        auto add = [&](const char* id, const char* mat, double price, const char* from, Value to, int active,
                       const char* created) {
            c.execute("INSERT INTO price_list (id, material_id, unit_price, valid_from, valid_to, is_active, created_at, "
                      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                      {id, mat, price, from, to, active, created, created});
        };
        add("a", "m1", 10.0, "2025-01-01", nullptr, 1, "2025-01-01T08:00:00Z");
        add("b", "m1", 12.0, "2025-03-01", nullptr, 1, "2025-01-02T08:00:00Z");
        add("c", "m1", 99.0, "2025-04-01", nullptr, 0, "2025-01-03T08:00:00Z");
        add("d", "m2", 5.0, "2025-01-01", "2025-01-31", 1, "2025-01-01T08:00:00Z");
        add("e", "m2", 0.0, "2025-02-01", nullptr, 1, "2025-01-01T08:00:00Z");
    });
    struct Case {
        const char* material;
        const char* day;
        std::optional<double> price;
    };
    const Case cases[] = {
        {"m1", "2025-03-01", 12.0}, {"m1", "2025-02-28", 10.0}, {"m1", "2025-04-02", 12.0},  // inactive never counts
        {"m1", "2024-12-31", std::nullopt}, {"m2", "2025-01-31", 5.0},                       // valid_to inclusive
        {"m2", "2025-02-01", 0.0},                                                            // a zero price is a price
        {"nobody", "2025-02-01", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(db.get_active_price(c.material, c.day), c.price) << c.material << " " << c.day;
}

// All four rows start on the same day: the latest created_at wins, and between the two rows with
// equal created_at the later-inserted b-same2 wins with 4.0. The ids run against insertion order,
// so the tie is not settled by id.
TEST(DatabaseActivePrice, SameStartIsDecidedByCreationThenInsertion) {
    auto db = tt::make_database();
    db.transaction([](Connection& c) {
        insert_material(c, "m1", "M00001");
        const char* sql = "INSERT INTO price_list (id, material_id, unit_price, valid_from, created_at, updated_at) "
                          "VALUES (?, 'm1', ?, '2025-01-01', ?, ?)";
        c.execute(sql, {"z-old", 1.0, "2025-01-01T08:00:00Z", "x"});
        c.execute(sql, {"a-new", 2.0, "2025-01-02T08:00:00Z", "x"});
        c.execute(sql, {"m-same1", 3.0, "2025-01-03T08:00:00Z", "x"});
        c.execute(sql, {"b-same2", 4.0, "2025-01-03T08:00:00Z", "x"});
    });
    EXPECT_EQ(db.get_active_price("m1", "2025-06-01"), 4.0);
}

// Repeated calls return the same instance, opened on torva_clean.db in the test folder, and the
// file exists once the first call returns.
TEST(DatabaseSingleton, GetDatabaseOpensOneInstanceInTheProgramFolder) {
    Database& a = get_database();
    Database& b = get_database();
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(std::filesystem::path(a.db_path), tt::test_dir() / "torva_clean.db");
    EXPECT_TRUE(std::filesystem::exists(tt::test_dir() / "torva_clean.db"));
}
