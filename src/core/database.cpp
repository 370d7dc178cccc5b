#include "core/database.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include "core/constants.h"
#include "core/logger.h"
#include "core/multiuser_utils.h"
#include "core/number_format.h"
#include "core/paths.h"
#include "core/text_case.h"

namespace torva {

// ---------------------------------------------------------------- values and rows

long long Value::as_int() const {
    // The variant's index order is monostate, long long, double, string; the case numbers here, in
    // as_double, in as_text and in Connection::bind all follow it, so reordering the variant means
    // changing every one of them.
    switch (v_.index()) {
        case 1: return std::get<long long>(v_);
        case 2: return static_cast<long long>(std::get<double>(v_));
        // Text is parsed as a double first and then truncated toward zero, so "3.9" gives 3 and
        // "12abc" gives 12; text with no leading number gives 0.
        case 3: {
            const auto& s = std::get<std::string>(v_);
            char* end = nullptr;
            double d = std::strtod(s.c_str(), &end);
            return static_cast<long long>(d);
        }
        default: return 0;
    }
}

double Value::as_double() const {
    switch (v_.index()) {
        case 1: return static_cast<double>(std::get<long long>(v_));
        case 2: return std::get<double>(v_);
        // strtod reads the longest numeric prefix, so text that has none yields 0.0.
        case 3: return std::strtod(std::get<std::string>(v_).c_str(), nullptr);
        default: return 0.0;
    }
}

std::string Value::as_text() const {
    switch (v_.index()) {
        case 1: return std::to_string(std::get<long long>(v_));
        case 2: return format_plain(std::get<double>(v_));
        case 3: return std::get<std::string>(v_);
        // NULL becomes empty text here; as_opt_text is the way to tell it apart from a stored
        // empty string.
        default: return {};
    }
}

// The optional forms map only NULL to nullopt; everything else goes through the plain conversion,
// so text "abc" gives 0 from as_opt_int, not nullopt.
std::optional<std::string> Value::as_opt_text() const {
    if (is_null()) return std::nullopt;
    return as_text();
}
std::optional<double> Value::as_opt_double() const {
    if (is_null()) return std::nullopt;
    return as_double();
}
std::optional<long long> Value::as_opt_int() const {
    if (is_null()) return std::nullopt;
    return as_int();
}

// Linear, case-sensitive scan over the shared column list; when a result has two columns with the
// same name, the first one wins.
int Row::index_of(std::string_view name) const {
    const auto& cols = *columns_;
    for (std::size_t i = 0; i < cols.size(); ++i)
        if (cols[i] == name) return static_cast<int>(i);
    return -1;
}

const Value& Row::operator[](std::string_view name) const {
    int i = index_of(name);
    if (i < 0) throw std::out_of_range("No such column: " + std::string(name));
    return values_[static_cast<std::size_t>(i)];
}

// Duplicate column names collapse into one key holding the later column's value, since each
// assignment overwrites the one before.
RowMap Row::to_map() const {
    RowMap m;
    for (std::size_t i = 0; i < values_.size(); ++i) m[(*columns_)[i]] = values_[i];
    return m;
}

// ---------------------------------------------------------------- errors

bool is_database_locked(const std::exception& e) {
    // Works on any exception, not only DatabaseError, because it checks only the message text;
    // lower-casing makes "Database is locked" match too.
    return ascii_lower(e.what()).find("database is locked") != std::string::npos;
}

void throw_sqlite_error(int code, const std::string& message) {
    // Extended result codes are switched on for every connection, so the low byte is masked off to
    // get the primary code, while the full code is kept in the thrown error;
    // SQLITE_CONSTRAINT_UNIQUE, for example, reduces to SQLITE_CONSTRAINT and becomes
    // IntegrityError.
    switch (code & 0xFF) {
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
            throw IntegrityError(message, code);
        case SQLITE_ERROR:
        case SQLITE_PERM:
        case SQLITE_ABORT:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_READONLY:
        case SQLITE_INTERRUPT:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
        case SQLITE_EMPTY:
        case SQLITE_SCHEMA:
            throw OperationalError(message, code);
        // Codes not listed, such as SQLITE_MISUSE or SQLITE_RANGE, become the plain DatabaseError.
        default:
            throw DatabaseError(message, code);
    }
}

// ---------------------------------------------------------------- connection

namespace {

// The first keyword of a statement, upper-cased, skipping blanks and comments.
std::string first_keyword(std::string_view sql) {
    // Whitespace, line comments and block comments are skipped in any order and number; an
    // unterminated comment consumes the rest of the text and leaves an empty keyword.
    std::size_t i = 0;
    while (i < sql.size()) {
        if (std::isspace(static_cast<unsigned char>(sql[i]))) {
            ++i;
        } else if (sql.compare(i, 2, "--") == 0) {
            auto nl = sql.find('\n', i);
            i = nl == std::string_view::npos ? sql.size() : nl + 1;
        } else if (sql.compare(i, 2, "/*") == 0) {
            auto end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else {
            break;
        }
    }
    // Only letters are collected, so "insert(" and "UPDATE\t" both yield the bare keyword; a
    // statement starting with a digit or bracket gives empty text, which begin_if_writing treats
    // as not writing.
    std::string kw;
    while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
        kw.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++]))));
    return kw;
}

}  // namespace

Connection::Connection(const std::string& path, int busy_wait_ms) {
    // NOMUTEX drops SQLite's per-connection lock, so a Connection must be used by only one thread
    // at a time.
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // A handle can come back even when opening fails; it carries the message and is closed
        // before the throw.
        std::string msg = db_ ? sqlite3_errmsg(db_) : "unable to open database file";
        close();
        throw_sqlite_error(rc, msg);
    }
    // With extended codes on, throw_sqlite_error and its callers receive the detailed constraint
    // or I/O code rather than only the primary one.
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, busy_wait_ms);
}

Connection::~Connection() { close(); }

// The moved-from object is left with a null handle, so its destructor closes nothing; the cached
// statements move along because they belong to this handle.
Connection::Connection(Connection&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) {
    other.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // The current handle and its statements are released first, so assigning over an open
        // connection rolls back any transaction it had.
        close();
        db_ = other.db_;
        cache_ = std::move(other.cache_);
        other.db_ = nullptr;
    }
    return *this;
}

void Connection::close() noexcept {
    // Statements are finalized before the handle; otherwise close_v2 would keep the handle alive
    // as a zombie until every statement was gone.
    cache_.clear();
    if (db_) {
        // An open transaction is rolled back explicitly, so destroying a connection in the middle
        // of one never commits partial work.
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

// Reads the message from the handle, so this must run right after the failing call, before another
// SQLite call replaces that message.
void Connection::fail(int rc) { throw_sqlite_error(rc, sqlite3_errmsg(db_)); }

// The cache is keyed by the exact SQL text, so the same query with different spacing is prepared
// twice. A cached statement is reset and its bindings cleared before reuse. The returned pointer
// stays owned by the cache and must not be finalized by callers.
sqlite3_stmt* Connection::prepare(std::string_view sql) {
    std::string key(sql);
    auto it = cache_.find(key);
    if (it != cache_.end()) {
        sqlite3_reset(it->second.get());
        sqlite3_clear_bindings(it->second.get());
        return it->second.get();
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // PERSISTENT tells SQLite the statement will be kept and reused, which suits the cache.
    int rc = sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        fail(rc);
    }
    // Text holding only whitespace or a comment prepares without error but to a null statement.
    if (!stmt) {  // blank statement or only a comment
        throw DatabaseError("Empty SQL statement", SQLITE_MISUSE);
    }
    // Anything after the first statement other than whitespace and semicolons is refused, so
    // "SELECT 1;;" passes while "SELECT 1; SELECT 2", or even a trailing "-- note", throws.
    if (tail && std::string_view(tail).find_first_not_of(" \t\r\n;") != std::string_view::npos) {
        sqlite3_finalize(stmt);
        throw DatabaseError("You can only execute one statement at a time.", SQLITE_MISUSE);
    }
    return cache_.emplace(std::move(key), StmtPtr(stmt)).first->second.get();
}

void Connection::bind(sqlite3_stmt* stmt, const Params& params) {
    // The count must match exactly; SQLite reports the highest placeholder index, and the values
    // are bound to positions 1 to n in order.
    int expected = sqlite3_bind_parameter_count(stmt);
    if (expected != static_cast<int>(params.size()))
        throw DatabaseError("Incorrect number of bindings supplied. The current statement uses " +
                                std::to_string(expected) + ", and there are " + std::to_string(params.size()) +
                                " supplied.",
                            SQLITE_RANGE);
    for (std::size_t i = 0; i < params.size(); ++i) {
        int idx = static_cast<int>(i) + 1;
        const auto& raw = params[i].raw();
        int rc = SQLITE_OK;
        switch (raw.index()) {
            case 0: rc = sqlite3_bind_null(stmt, idx); break;
            case 1: rc = sqlite3_bind_int64(stmt, idx, std::get<long long>(raw)); break;
            case 2: rc = sqlite3_bind_double(stmt, idx, std::get<double>(raw)); break;
            case 3: {
                const auto& s = std::get<std::string>(raw);
                // SQLITE_TRANSIENT makes SQLite copy the text, so the Params may be destroyed
                // before the statement is stepped.
                rc = sqlite3_bind_text(stmt, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
                break;
            }
        }
        if (rc != SQLITE_OK) fail(rc);
    }
}

void Connection::exec_plain(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw_sqlite_error(rc, msg);
    }
}

void Connection::begin_if_writing(sqlite3_stmt* stmt, std::string_view sql) {
    if (!sqlite3_get_autocommit(db_)) return;  // a transaction is open already
    std::string kw = first_keyword(sql);
    bool writes = kw == "INSERT" || kw == "UPDATE" || kw == "DELETE" || kw == "REPLACE" ||
                  (kw == "WITH" && !sqlite3_stmt_readonly(stmt));
    if (writes) exec_plain("BEGIN");
}

std::vector<Row> Connection::query(std::string_view sql, const Params& params) {
    sqlite3_stmt* stmt = prepare(sql);
    bind(stmt, params);
    begin_if_writing(stmt, sql);
    // The column names are read once per call and shared by every Row of the result.
    int ncol = sqlite3_column_count(stmt);
    auto cols = std::make_shared<std::vector<std::string>>();
    cols->reserve(static_cast<std::size_t>(ncol));
    for (int c = 0; c < ncol; ++c) {
        const char* n = sqlite3_column_name(stmt, c);
        cols->emplace_back(n ? n : "");
    }
    std::shared_ptr<const std::vector<std::string>> shared_cols = cols;
    std::vector<Row> rows;
    for (;;) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        // The statement is reset before throwing so the cached copy is ready for its next use;
        // rows collected so far are dropped.
        if (rc != SQLITE_ROW) {
            sqlite3_reset(stmt);
            fail(rc);
        }
        std::vector<Value> vals;
        vals.reserve(static_cast<std::size_t>(ncol));
        for (int c = 0; c < ncol; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER: vals.emplace_back(static_cast<long long>(sqlite3_column_int64(stmt, c))); break;
                case SQLITE_FLOAT: vals.emplace_back(sqlite3_column_double(stmt, c)); break;
                case SQLITE_NULL: vals.emplace_back(); break;
                // TEXT and BLOB both end up here as a string of exactly the reported byte count,
                // so embedded zero bytes survive; the text pointer is fetched before the byte
                // count, as SQLite requires.
                default: {
                    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                    int n = sqlite3_column_bytes(stmt, c);
                    vals.emplace_back(std::string(p ? p : "", static_cast<std::size_t>(n)));
                }
            }
        }
        rows.emplace_back(shared_cols, std::move(vals));
    }
    // Resetting releases the statement's read and lets the cache reuse it; a transaction opened by
    // begin_if_writing stays open.
    sqlite3_reset(stmt);
    return rows;
}

// All rows are fetched and all but the first are dropped, so this costs as much as the full query
// unless the SQL limits it.
std::optional<Row> Connection::query_one(std::string_view sql, const Params& params) {
    auto rows = query(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

long long Connection::execute(std::string_view sql, const Params& params) {
    sqlite3_stmt* stmt = prepare(sql);
    bind(stmt, params);
    begin_if_writing(stmt, sql);
    int rc;
    // Result rows, such as those of a RETURNING clause, are stepped through and discarded.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    sqlite3_reset(stmt);
    // The reset comes before the error check so the statement is reusable even when this throws.
    if (rc != SQLITE_DONE) fail(rc);
    // sqlite3_changes64 reports the rows changed by the latest INSERT, UPDATE or DELETE on this
    // handle, so for other statements the count can be left over from an earlier write.
    return sqlite3_changes64(db_);
}

// Each list goes through execute and reuses the cached statement; the first list that fails
// throws, and the changes from earlier lists stay in the open transaction for the caller to commit
// or roll back.
long long Connection::execute_many(std::string_view sql, const std::vector<Params>& param_lists) {
    long long total = 0;
    for (const auto& p : param_lists) total += execute(sql, p);
    return total;
}

// Autocommit being off means BEGIN has run and neither COMMIT nor ROLLBACK has followed; a closed
// connection reports false.
bool Connection::in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

// Without an open transaction this is a no-op, so committing after read-only work does nothing.
void Connection::commit() {
    if (!in_transaction()) return;
    int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // The message is copied before the rollback, which could replace it on the handle.
        std::string msg = sqlite3_errmsg(db_);
        rollback_quietly();
        throw_sqlite_error(rc, msg);
    }
}

void Connection::rollback() {
    if (in_transaction()) exec_plain("ROLLBACK");
}

// The result is ignored so this can run in destructors and on error paths.
void Connection::rollback_quietly() noexcept {
    if (in_transaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Throws when a transaction is already open, since SQLite does not nest BEGIN.
void Connection::begin_immediate() { exec_plain("BEGIN IMMEDIATE"); }

namespace {
// Savepoint names are put into the SQL unquoted, so only non-empty runs of letters, digits and
// underscores are accepted; "a b" or "x;y" throws before any SQL runs.
std::string checked_name(std::string_view name) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; }))
        throw std::invalid_argument("Invalid savepoint name: " + std::string(name));
    return std::string(name);
}
}  // namespace

// Outside a transaction, SAVEPOINT starts one itself, and the matching RELEASE then ends it.
void Connection::savepoint(std::string_view name) { exec_plain(("SAVEPOINT " + checked_name(name)).c_str()); }
void Connection::release_savepoint(std::string_view name) {
    exec_plain(("RELEASE SAVEPOINT " + checked_name(name)).c_str());
}
void Connection::rollback_to_savepoint(std::string_view name) {
    exec_plain(("ROLLBACK TO SAVEPOINT " + checked_name(name)).c_str());
}

// Counts only inserts made on this connection and is 0 when there has been none.
long long Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// ---------------------------------------------------------------- database

Database::Database(std::optional<std::string> path) {
    db_path = path ? *path : (app_dir() / "torva_clean.db").string();
    Connection conn = get_connection();
    conn.execute(std::string("PRAGMA journal_mode=") + WAL_MODE);
    conn.execute(std::string("PRAGMA synchronous=") + SYNCHRONOUS_MODE);
    conn.execute("PRAGMA busy_timeout=" + std::to_string(BUSY_TIMEOUT_MS));
    conn.execute("PRAGMA cache_size=" + std::to_string(CACHE_SIZE_KB));
    conn.execute(std::string("PRAGMA temp_store=") + TEMP_STORE);
    conn.execute("PRAGMA foreign_keys=ON");
    conn.commit();
    create_schema(conn);
    conn.commit();
    get_logger("core.database").info("Database ready: " + db_path);
}

Connection Database::get_connection() const {
    // Each call opens a new handle with an empty statement cache; foreign-key enforcement is per
    // connection and off by default in SQLite, so it is switched on every time.
    Connection conn(db_path, 10000);
    conn.execute("PRAGMA foreign_keys=ON");
    try {
        conn.execute("PRAGMA journal_mode=WAL");
    } catch (const OperationalError&) {
        // A lock while another connection switches the mode: the file keeps its mode.
    }
    // This replaces the 10000 ms wait given to the constructor with the member's value, so a
    // change to busy_timeout_ms affects only connections opened afterwards.
    conn.execute("PRAGMA busy_timeout=" + std::to_string(busy_timeout_ms));
    return conn;
}

// Each call is its own transaction on its own connection, so two calls do not share one consistent
// snapshot; transaction() groups several statements.
std::vector<Row> Database::execute_query(std::string_view query, const Params& params) const {
    return transaction([&](Connection& c) { return c.query(query, params); });
}

long long Database::execute_update(std::string_view query, const Params& params) const {
    return transaction([&](Connection& c) { return c.execute(query, params); });
}

std::optional<double> Database::get_active_price(const std::string& material_id,
                                                 std::optional<std::string> as_of_date) const {
    // Dates are compared as text, so day and the valid_from and valid_to columns must share one
    // format, such as the one get_current_date_iso returns, for the range test to hold.
    std::string day = as_of_date ? *as_of_date : get_current_date_iso();
    // Entries with the same start are ordered further by creation, newest first, so the
    // answer never depends on the order SQLite happens to return them in.
    auto rows = execute_query(
        "SELECT unit_price FROM price_list WHERE material_id = ? AND is_active = 1 AND valid_from <= ? "
        "AND (valid_to IS NULL OR valid_to >= ?) ORDER BY valid_from DESC, created_at DESC, rowid DESC LIMIT 1",
        {material_id, day, day});
    // When no active entry covers the day, the result is none rather than 0, so callers can tell a
    // missing price from a zero price.
    if (rows.empty()) return std::nullopt;
    return rows.front()[0].as_double();
}

std::optional<RowMap> Database::get_record_with_version(const std::string& table,
                                                        const std::string& record_id) const {
    return transaction([&](Connection& c) { return get_with_version(c, table, record_id); });
}

bool Database::update_record(const std::string& table, const std::string& record_id, const ColumnUpdates& updates,
                             std::optional<long long> expected_row_version) const {
    return execute_with_retry(*this, [&](Connection& c) {
        return update_with_optimistic_lock(c, table, record_id, updates, expected_row_version);
    });
}

namespace {
// A function-local static is created on the first call; access is not locked, so get_database and
// reset_database must be called from one thread at a time.
std::unique_ptr<Database>& db_instance() {
    static std::unique_ptr<Database> instance;
    return instance;
}
}  // namespace

Database& get_database() {
    auto& inst = db_instance();
    // The first call opens the default file and builds the schema, so it can throw; a throw leaves
    // no instance, and the next call tries again.
    if (!inst) inst = std::make_unique<Database>();
    return *inst;
}

// Any Database reference obtained earlier dangles after this call.
void reset_database() { db_instance().reset(); }

}  // namespace torva

// ---------------------------------------------------------------- schema

namespace torva {

namespace {

// Every table ends with these shared columns: the optimistic-lock version and two timestamps.
#define TORVA_CLOSING "row_version INTEGER DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL"

// Run in this order by create_schema and schema_table_columns; each table that a foreign key
// references is created before the tables that reference it.
const char* const kTables[] = {
    "CREATE TABLE IF NOT EXISTS materials ("
    "id TEXT PRIMARY KEY, code TEXT UNIQUE NOT NULL, name TEXT NOT NULL, description TEXT, "
    "unit TEXT DEFAULT 'pcs', unit_cost REAL DEFAULT 0.0, lead_time_days INTEGER DEFAULT 0, supplier TEXT, "
    "type TEXT DEFAULT 'Material', " TORVA_CLOSING ")",

    "CREATE TABLE IF NOT EXISTS bom_versions ("
    "id TEXT PRIMARY KEY, product_code TEXT NOT NULL, version TEXT NOT NULL, description TEXT, "
    "valid_from TEXT, valid_to TEXT, is_active INTEGER DEFAULT 1, " TORVA_CLOSING
    ", UNIQUE(product_code, version))",

    "CREATE TABLE IF NOT EXISTS bom_items ("
    "id TEXT PRIMARY KEY, product_code TEXT NOT NULL, material_id TEXT NOT NULL, "
    "quantity_required REAL NOT NULL, unit TEXT, version_id TEXT, valid_from TEXT, valid_to TEXT, " TORVA_CLOSING
    ", FOREIGN KEY (material_id) REFERENCES materials(id), FOREIGN KEY (version_id) REFERENCES bom_versions(id))",

    "CREATE TABLE IF NOT EXISTS inventory ("
    "id TEXT PRIMARY KEY, material_id TEXT UNIQUE NOT NULL, sifra TEXT, current_stock REAL DEFAULT 0.0, "
    "reserved_stock REAL DEFAULT 0.0, min_stock REAL DEFAULT 0.0, max_stock REAL DEFAULT 0.0, " TORVA_CLOSING
    ", FOREIGN KEY (material_id) REFERENCES materials(id))",

    "CREATE TABLE IF NOT EXISTS price_list ("
    "id TEXT PRIMARY KEY, material_id TEXT NOT NULL, sifra TEXT, unit_price REAL NOT NULL, uom TEXT DEFAULT 'pcs', "
    "valid_from TEXT NOT NULL, valid_to TEXT, is_active INTEGER DEFAULT 1, " TORVA_CLOSING
    ", FOREIGN KEY (material_id) REFERENCES materials(id))",

    "CREATE TABLE IF NOT EXISTS work_centers ("
    "id TEXT PRIMARY KEY, code TEXT UNIQUE NOT NULL, name TEXT NOT NULL, daily_capacity_h REAL DEFAULT 8.0, "
    "description TEXT, " TORVA_CLOSING ")",

    "CREATE TABLE IF NOT EXISTS production_plants ("
    "id TEXT PRIMARY KEY, code TEXT UNIQUE NOT NULL, name TEXT NOT NULL, description TEXT, " TORVA_CLOSING ")",

    "CREATE TABLE IF NOT EXISTS production_lines ("
    "id TEXT PRIMARY KEY, plant_id TEXT NOT NULL, code TEXT NOT NULL, name TEXT NOT NULL, description TEXT, "
    "is_active INTEGER DEFAULT 1, " TORVA_CLOSING
    ", FOREIGN KEY (plant_id) REFERENCES production_plants(id), UNIQUE(plant_id, code))",

    "CREATE TABLE IF NOT EXISTS work_orders ("
    "id TEXT PRIMARY KEY, order_number TEXT UNIQUE NOT NULL, product_code TEXT NOT NULL, quantity INTEGER NOT NULL, "
    "due_date TEXT, priority TEXT DEFAULT 'Medium', status TEXT DEFAULT 'Planned', bom_version_id TEXT, "
    "work_center_id TEXT, qty_finished INTEGER DEFAULT 0, qty_reserved_pct REAL DEFAULT 0.0, "
    "qty_consumed_pct REAL DEFAULT 0.0, actual_start_date TEXT, actual_end_date TEXT, plant_id TEXT, line_id TEXT, "
    "is_locked INTEGER DEFAULT 0, " TORVA_CLOSING
    ", FOREIGN KEY (bom_version_id) REFERENCES bom_versions(id), FOREIGN KEY (work_center_id) REFERENCES "
    "work_centers(id), FOREIGN KEY (plant_id) REFERENCES production_plants(id), FOREIGN KEY (line_id) REFERENCES "
    "production_lines(id))",

    "CREATE TABLE IF NOT EXISTS inventory_moves ("
    "id TEXT PRIMARY KEY, material_id TEXT NOT NULL, sifra TEXT, qty REAL NOT NULL, move_type TEXT NOT NULL, "
    "unit_price REAL, timestamp TEXT NOT NULL, wo_id TEXT, reference TEXT, " TORVA_CLOSING
    ", FOREIGN KEY (material_id) REFERENCES materials(id), FOREIGN KEY (wo_id) REFERENCES work_orders(id))",

    "CREATE TABLE IF NOT EXISTS wo_reservations ("
    "id TEXT PRIMARY KEY, wo_id TEXT NOT NULL, material_id TEXT NOT NULL, qty_reserved REAL NOT NULL, "
    "status TEXT DEFAULT 'Active', " TORVA_CLOSING
    ", FOREIGN KEY (wo_id) REFERENCES work_orders(id), FOREIGN KEY (material_id) REFERENCES materials(id))",

    "CREATE TABLE IF NOT EXISTS fifo_layers ("
    "id TEXT PRIMARY KEY, material_id TEXT NOT NULL, sifra TEXT, qty_received REAL NOT NULL, "
    "qty_remaining REAL NOT NULL, unit_price REAL NOT NULL, received_date TEXT NOT NULL, " TORVA_CLOSING
    ", FOREIGN KEY (material_id) REFERENCES materials(id))",

    "CREATE TABLE IF NOT EXISTS finished_goods ("
    "id TEXT PRIMARY KEY, wo_id TEXT NOT NULL, product_code TEXT NOT NULL, qty_produced INTEGER NOT NULL, "
    "unit_cost REAL DEFAULT 0.0, material_cost REAL DEFAULT 0.0, overhead_cost REAL DEFAULT 0.0, "
    "labor_cost REAL DEFAULT 0.0, production_date TEXT NOT NULL, " TORVA_CLOSING
    ", FOREIGN KEY (wo_id) REFERENCES work_orders(id))",

    "CREATE TABLE IF NOT EXISTS period_costs ("
    "id TEXT PRIMARY KEY, period_year INTEGER NOT NULL, period_month INTEGER NOT NULL, "
    "overhead_cost REAL DEFAULT 0.0, labor_cost REAL DEFAULT 0.0, is_locked INTEGER DEFAULT 0, notes TEXT, "
    TORVA_CLOSING ", UNIQUE(period_year, period_month))",
};

#undef TORVA_CLOSING

// Each statement adds a column that older files may lack; the same columns are already in kTables,
// so on a new file each one fails with a duplicate-column error, which create_schema ignores.
const char* const kMigrations[] = {
    "ALTER TABLE finished_goods ADD COLUMN labor_cost REAL DEFAULT 0.0",
    "ALTER TABLE work_orders ADD COLUMN plant_id TEXT",
    "ALTER TABLE work_orders ADD COLUMN line_id TEXT",
    "ALTER TABLE work_orders ADD COLUMN is_locked INTEGER DEFAULT 0",
};

// columns is pasted verbatim between the parentheses, so a composite index lists its columns
// separated by commas.
struct IndexDef {
    const char* name;
    const char* table;
    const char* columns;
};

// Each entry becomes CREATE INDEX IF NOT EXISTS, so an existing index with the same name is kept
// as it is, even if its columns here change.
const IndexDef kIndexes[] = {
    {"idx_materials_code", "materials", "code"},
    {"idx_materials_type", "materials", "type"},
    {"idx_work_orders_status", "work_orders", "status"},
    {"idx_work_orders_product_code", "work_orders", "product_code"},
    {"idx_work_orders_due_date", "work_orders", "due_date"},
    {"idx_work_orders_bom_version_id", "work_orders", "bom_version_id"},
    {"idx_work_orders_actual_end_date", "work_orders", "actual_end_date"},
    {"idx_work_orders_status_date", "work_orders", "status, actual_end_date"},
    {"idx_work_orders_plant_id", "work_orders", "plant_id"},
    {"idx_work_orders_line_id", "work_orders", "line_id"},
    {"idx_inventory_material_id", "inventory", "material_id"},
    {"idx_bom_versions_product_code", "bom_versions", "product_code"},
    {"idx_bom_versions_is_active", "bom_versions", "is_active"},
    {"idx_bom_items_product_code", "bom_items", "product_code"},
    {"idx_bom_items_material_id", "bom_items", "material_id"},
    {"idx_bom_items_version_id", "bom_items", "version_id"},
    {"idx_price_list_material_id", "price_list", "material_id"},
    {"idx_price_list_valid_from", "price_list", "valid_from"},
    {"idx_price_list_valid_to", "price_list", "valid_to"},
    {"idx_price_list_is_active", "price_list", "is_active"},
    {"idx_inventory_moves_material_id", "inventory_moves", "material_id"},
    {"idx_inventory_moves_wo_id", "inventory_moves", "wo_id"},
    {"idx_inventory_moves_move_type", "inventory_moves", "move_type"},
    {"idx_inventory_moves_timestamp", "inventory_moves", "timestamp"},
    {"idx_wo_reservations_wo_id", "wo_reservations", "wo_id"},
    {"idx_wo_reservations_material_id", "wo_reservations", "material_id"},
    {"idx_wo_reservations_status", "wo_reservations", "status"},
    {"idx_finished_goods_wo_id", "finished_goods", "wo_id"},
    {"idx_finished_goods_product_code", "finished_goods", "product_code"},
    {"idx_fifo_layers_material_id", "fifo_layers", "material_id"},
    {"idx_fifo_layers_timestamp", "fifo_layers", "received_date"},
    {"idx_fifo_layers_material_qty", "fifo_layers", "material_id, qty_remaining"},
    {"idx_bom_items_product_material", "bom_items", "product_code, material_id"},
    {"idx_price_list_material_active", "price_list", "material_id, is_active"},
    {"idx_work_orders_status_product", "work_orders", "status, product_code"},
};

}  // namespace

const std::vector<std::string>& schema_table_names() {
    // Must name the tables of kTables; schema_table_columns reads columns only for the names
    // listed here.
    static const std::vector<std::string> names = {
        "materials",       "bom_versions", "bom_items",       "inventory",        "price_list",
        "work_centers",    "production_plants", "production_lines", "work_orders", "inventory_moves",
        "wo_reservations", "fifo_layers",  "finished_goods",  "period_costs"};
    return names;
}

const std::vector<std::string>* schema_table_columns(std::string_view table) {
    // Read once from the schema itself, built in a private in-memory database.
    static const std::map<std::string, std::vector<std::string>, std::less<>> columns = [] {
        std::map<std::string, std::vector<std::string>, std::less<>> out;
        // Only kTables runs here, not kMigrations; the migrated columns still appear because
        // kTables already declares them.
        Connection mem(":memory:");
        for (const char* sql : kTables) mem.execute(sql);
        for (const auto& name : schema_table_names())
            for (const auto& row : mem.query("SELECT name FROM pragma_table_info(?)", {name}))
                out[name].push_back(row[0].as_text());
        return out;
    }();
    auto it = columns.find(table);
    // The pointer refers to a static map and stays valid for the rest of the run.
    return it == columns.end() ? nullptr : &it->second;
}

std::vector<std::string> schema_index_names() {
    std::vector<std::string> out;
    for (const auto& ix : kIndexes) out.emplace_back(ix.name);
    return out;
}

// Tables come first, then migrations, then indexes, because some indexes name migrated columns
// such as plant_id and line_id.
void Database::create_schema(Connection& conn) const {
    for (const char* sql : kTables) conn.execute(sql);
    for (const char* sql : kMigrations) {
        try {
            conn.execute(sql);
        } catch (const OperationalError& e) {
            // The column exists already (a new file, or a later start). Anything else, such as
            // a lock or a read-only file, must stop the start-up instead of running on
            // with a column missing.
            if (std::string(e.what()).find("duplicate column name") == std::string::npos) throw;
        }
    }
    // Names and columns are pasted straight into the SQL text, and they come only from the fixed
    // kIndexes entries.
    for (const auto& ix : kIndexes)
        conn.execute(std::string("CREATE INDEX IF NOT EXISTS ") + ix.name + " ON " + ix.table + "(" + ix.columns + ")");
    // None of these statements opens a transaction, so this commit matters only if the caller left
    // one open.
    conn.commit();
}

}  // namespace torva
