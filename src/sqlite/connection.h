#pragma once
// One SQLite connection with its statement cache, and the transaction scope over it.
//
// In the default mode no transaction is open until the first writing statement (INSERT,
// UPDATE, DELETE, REPLACE), which issues a deferred BEGIN just before it; reads and PRAGMAs
// before it run on their own. Schema statements (CREATE, ALTER) never open a transaction.
// In the autocommit mode no statement opens a transaction: each one is committed as soon as
// it completes, unless the caller began a transaction explicitly (begin_immediate()).
#if defined(TORVA_NO_SQLITE_HEADERS)
#error "Views and dialogs reach the database only through services: no SQLite header here."
#endif
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sqlite/error.h"
#include "sqlite/opened_file.h"
#include "sqlite/value.h"

namespace torva::sqlite {

// How a connection groups its writes.
enum class TransactionMode {
    BeginOnFirstWrite,  // a deferred BEGIN before the first write; commit() ends it
    Autocommit,         // every statement commits by itself; only an explicit begin opens one
};

// The current row of a statement being stepped: its values read in place, without copies. A
// text stays valid until the next row. Reading follows Value's conversions: NULL is 0 or an
// empty text, a text asked for as a number is read as one.
class RowView {
public:
    explicit RowView(sqlite3_stmt* stmt) : stmt_(stmt) {}
    int size() const { return sqlite3_column_count(stmt_); }
    bool is_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
    // The value's storage type, as Value keeps it (a blob reads as text).
    Value::Type type(int i) const {
        switch (sqlite3_column_type(stmt_, i)) {
            case SQLITE_NULL: return Value::Type::Null;
            case SQLITE_INTEGER: return Value::Type::Integer;
            case SQLITE_FLOAT: return Value::Type::Real;
            default: return Value::Type::Text;
        }
    }
    // The column's name.
    std::string_view name(int i) const {
        const char* n = sqlite3_column_name(stmt_, i);
        return n ? std::string_view(n) : std::string_view();
    }
    long long integer(int i) const { return sqlite3_column_int64(stmt_, i); }
    double real(int i) const { return sqlite3_column_double(stmt_, i); }
    std::string_view text(int i) const {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        int n = sqlite3_column_bytes(stmt_, i);
        return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
    }

private:
    sqlite3_stmt* stmt_;
};

// Whether opening a connection may create a missing database file.
enum class OpenMode {
    CreateIfMissing,
    // The file must exist already: a missing file fails with an OperationalError naming it,
    // and nothing is created in its place.
    ExistingOnly,
};

// One open connection. Move-only; closed when destroyed, on every path.
class Connection {
public:
    // Opens the file with the given busy wait; no PRAGMAs.
    explicit Connection(const std::string& path, int busy_wait_ms = 10000, OpenMode open = OpenMode::CreateIfMissing,
                        TransactionMode mode = TransactionMode::BeginOnFirstWrite);
    Connection(const std::string& path, int busy_wait_ms, TransactionMode mode)
        : Connection(path, busy_wait_ms, OpenMode::CreateIfMissing, mode) {}
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one statement and returns all its rows.
    std::vector<Row> query(std::string_view sql, const Params& params = {});
    // Runs one statement and hands each row to `on_row` as it is stepped, building no rows.
    void each_row(std::string_view sql, const Params& params, const std::function<void(const RowView&)>& on_row);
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
    TransactionMode mode() const { return mode_; }

    // Savepoints inside the open transaction; names are fixed identifiers of the caller.
    void savepoint(std::string_view name);
    void release_savepoint(std::string_view name);
    void rollback_to_savepoint(std::string_view name);

    long long last_insert_rowid() const;
    sqlite3* handle() const { return h_.db; }

    // The main file SQLite opened (see sqlite/opened_file.h); none in memory.
    const std::optional<FileIdentity>& opened_file() const { return h_.file; }
    // True when the path no longer names the file this connection has open.
    bool file_moved() const { return main_file_moved(h_.db); }
    // The close neither checkpoints nor deletes the log.
    void keep_log_on_close() { sqlite::keep_log_on_close(h_.db); }
    // Keeps `held` until the connection is closed (released after SQLite's last work on it).
    void hold_until_closed(std::shared_ptr<const void> held) { h_.held = std::move(held); }
    // Runs `hook` once, just before the first write transaction begins (the deferred BEGIN of
    // the first writing statement, or begin_immediate()); no transaction is open then.
    void before_first_write(std::function<void(Connection&)> hook) { before_write_ = std::move(hook); }

private:
    struct StmtDeleter {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;
    sqlite3_stmt* prepare(std::string_view sql);
    void bind(sqlite3_stmt* stmt, const Params& params);
    void begin_if_writing(sqlite3_stmt* stmt, std::string_view sql);
    void exec_plain(const char* sql);
    void begin_writing(const char* begin);
    [[noreturn]] void fail(int rc);
    void close() noexcept;

    OpenedHandle h_;
    TransactionMode mode_ = TransactionMode::BeginOnFirstWrite;
    std::unordered_map<std::string, StmtPtr> cache_;
    std::function<void(Connection&)> before_write_;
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

}  // namespace torva::sqlite
