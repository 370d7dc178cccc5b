#pragma once
// The working program's one way into its SQLite file.
//
// Every operation opens a fresh connection and uses it as a transaction scope: no
// transaction is open until the first writing statement (INSERT, UPDATE, DELETE, REPLACE),
// which issues a deferred BEGIN just before it; reads and PRAGMAs before it run on their
// own. The scope commits at its end and rolls back on any error, passing the error on.
// Schema statements (CREATE, ALTER) never open a transaction.
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/error_trace.h"

namespace torva {

// One SQLite value with its storage type kept (integer, real, text, or NULL).
class Value {
public:
    enum class Type { Null, Integer, Real, Text };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(std::nullopt_t) {}
    Value(bool b) : v_(static_cast<long long>(b ? 1 : 0)) {}
    Value(int i) : v_(static_cast<long long>(i)) {}
    Value(long i) : v_(static_cast<long long>(i)) {}
    Value(long long i) : v_(i) {}
    Value(unsigned i) : v_(static_cast<long long>(i)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    template <class T>
    Value(const std::optional<T>& o) {
        if (o) *this = Value(*o);
    }

    Type type() const { return static_cast<Type>(v_.index()); }
    bool is_null() const { return v_.index() == 0; }
    bool is_int() const { return v_.index() == 1; }
    bool is_real() const { return v_.index() == 2; }
    bool is_text() const { return v_.index() == 3; }
    bool is_number() const { return is_int() || is_real(); }

    // Conversions: NULL gives 0 / empty text; text is parsed as a number where a number is asked.
    long long as_int() const;
    double as_double() const;
    // Text as stored; a whole number as its digits; a real number in its shortest form ("5.0").
    std::string as_text() const;
    std::optional<std::string> as_opt_text() const;
    std::optional<double> as_opt_double() const;
    std::optional<long long> as_opt_int() const;

    bool operator==(const Value& o) const { return v_ == o.v_; }

    const std::variant<std::monostate, long long, double, std::string>& raw() const { return v_; }

private:
    std::variant<std::monostate, long long, double, std::string> v_;
};

using Params = std::vector<Value>;
using RowMap = std::map<std::string, Value>;
// New column values of one row, applied in the order given.
using ColumnUpdates = std::vector<std::pair<std::string, Value>>;

// A result row: values readable by position and by column name, convertible to a map.
class Row {
public:
    Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
        : columns_(std::move(columns)), values_(std::move(values)) {}

    std::size_t size() const { return values_.size(); }
    const Value& operator[](std::size_t i) const { return values_.at(i); }
    const Value& operator[](int i) const { return values_.at(static_cast<std::size_t>(i)); }
    // Throws std::out_of_range naming the column when the row has no such column.
    const Value& operator[](std::string_view name) const;
    const Value& operator[](const char* name) const { return (*this)[std::string_view(name)]; }
    bool has(std::string_view name) const { return index_of(name) >= 0; }
    const std::vector<std::string>& columns() const { return *columns_; }
    const std::vector<Value>& values() const { return values_; }
    RowMap to_map() const;

private:
    int index_of(std::string_view name) const;
    std::shared_ptr<const std::vector<std::string>> columns_;
    std::vector<Value> values_;
};

// The database's error kinds, told apart by callers in this order:
// IntegrityError (a UNIQUE, NOT NULL or foreign-key constraint failed), OperationalError
// (among them "database is locked"), any other DatabaseError.
class DatabaseError : public TracedError {
public:
    DatabaseError(const std::string& message, int sqlite_code = SQLITE_ERROR)
        : TracedError(message), code_(sqlite_code) {}
    int sqlite_code() const { return code_; }

private:
    int code_;
};
class IntegrityError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};
class OperationalError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// True when the error's text, lower-cased, contains "database is locked".
bool is_database_locked(const std::exception& e);
// Raises the program's error kind for an SQLite result code and message.
[[noreturn]] void throw_sqlite_error(int code, const std::string& message);

// One open connection. Move-only; closed when destroyed, on every path.
class Connection {
public:
    // Opens (creating when missing) the file with the given busy wait; no PRAGMAs.
    explicit Connection(const std::string& path, int busy_wait_ms = 10000);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one statement and returns all its rows.
    std::vector<Row> query(std::string_view sql, const Params& params = {});
    // The first row, or none.
    std::optional<Row> query_one(std::string_view sql, const Params& params = {});
    // Runs one statement (rows, if any, are discarded) and returns the number of rows it changed.
    long long execute(std::string_view sql, const Params& params = {});
    // Runs the statement once per parameter list (a prepared statement reused).
    long long execute_many(std::string_view sql, const std::vector<Params>& param_lists);

    // Commits the open transaction, if any. A failed COMMIT rolls back and raises.
    void commit();
    // Rolls back the open transaction, if any.
    void rollback();
    // Rolls back without raising (for error paths).
    void rollback_quietly() noexcept;
    // Starts a transaction that takes the write lock at once (BEGIN IMMEDIATE).
    void begin_immediate();
    bool in_transaction() const;

    // Savepoints inside the open transaction; names are fixed identifiers of the caller.
    void savepoint(std::string_view name);
    void release_savepoint(std::string_view name);
    void rollback_to_savepoint(std::string_view name);

    long long last_insert_rowid() const;
    sqlite3* handle() const { return db_; }

private:
    struct StmtDeleter {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;
    sqlite3_stmt* prepare(std::string_view sql);
    void bind(sqlite3_stmt* stmt, const Params& params);
    void begin_if_writing(sqlite3_stmt* stmt, std::string_view sql);
    void exec_plain(const char* sql);
    [[noreturn]] void fail(int rc);
    void close() noexcept;

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, StmtPtr> cache_;
};

// Keeps a transaction scope on a connection: commit() at the end; leaving without it
// (an error) rolls back.
class TransactionScope {
public:
    explicit TransactionScope(Connection& c) : conn_(c) {}
    ~TransactionScope() {
        if (!done_) conn_.rollback_quietly();
    }
    void commit() {
        done_ = true;
        conn_.commit();
    }
    TransactionScope(const TransactionScope&) = delete;
    TransactionScope& operator=(const TransactionScope&) = delete;

private:
    Connection& conn_;
    bool done_ = false;
};

class Database {
public:
    // Opens (creating) the file and brings the schema up to date. Absent path: torva_clean.db
    // in the program's folder.
    explicit Database(std::optional<std::string> db_path = std::nullopt);

    std::string db_path;
    // How long a connection of get_connection waits for a lock held by another connection
    // before it fails with "database is locked".
    int busy_timeout_ms = 5000;

    // A new connection configured for one operation (foreign keys on, WAL, busy_timeout_ms wait).
    Connection get_connection() const;

    // Runs fn(connection) as one transaction scope on a fresh connection: commit at the end,
    // roll back and pass on any error. The connection is closed on every path.
    template <class F>
    decltype(auto) transaction(F&& fn) const {
        Connection conn = get_connection();
        return run_scope(conn, fn);
    }
    // The same, but the transaction takes the write lock at its start (BEGIN IMMEDIATE), so
    // everything fn reads is already protected against other program copies.
    template <class F>
    decltype(auto) immediate_transaction(F&& fn) const {
        Connection conn = get_connection();
        conn.begin_immediate();
        return run_scope(conn, fn);
    }

    std::vector<Row> execute_query(std::string_view query, const Params& params = {}) const;
    long long execute_update(std::string_view query, const Params& params = {}) const;
    std::optional<double> get_active_price(const std::string& material_id,
                                           std::optional<std::string> as_of_date = std::nullopt) const;

    // The row of `table` (one of the schema's tables) with that id, all columns by name and
    // `row_version` among them (NULL read as 0), or none. An edit dialog keeps the version
    // and hands it back to update_record. Throws std::invalid_argument for any other table.
    std::optional<RowMap> get_record_with_version(const std::string& table, const std::string& record_id) const;
    // Writes `updates` to the row only while it still has `expected_row_version` (absent: any
    // version, but the row must exist), raising row_version by one and stamping updated_at.
    // Retries a locked database (three attempts). Throws OptimisticLockError on a conflict,
    // DatabaseLockError on a lasting lock or another operational error, the IntegrityError of
    // a broken constraint unchanged, std::invalid_argument for a table or column it does not
    // accept (before any SQL runs). See core/multiuser_utils.h.
    bool update_record(const std::string& table, const std::string& record_id, const ColumnUpdates& updates,
                       std::optional<long long> expected_row_version = std::nullopt) const;

private:
    template <class F>
    static decltype(auto) run_scope(Connection& conn, F& fn) {
        TransactionScope scope(conn);
        if constexpr (std::is_void_v<decltype(fn(conn))>) {
            fn(conn);
            scope.commit();
        } else {
            decltype(auto) result = fn(conn);
            scope.commit();
            return result;
        }
    }
    void create_schema(Connection& conn) const;
};

// The fourteen tables of the schema, in creation order, and the thirty-five index names.
const std::vector<std::string>& schema_table_names();
// The columns the schema gives a table (migrated ones included), in the order of a new file;
// none when the schema has no such table.
const std::vector<std::string>* schema_table_columns(std::string_view table);
std::vector<std::string> schema_index_names();

// The process's one Database, created on first use in the default location.
Database& get_database();
// Drops the process's Database so the next get_database() opens anew (tests move folders).
void reset_database();

}  // namespace torva
