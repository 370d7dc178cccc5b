/*
 * Wraps one SQLite handle. Statements are prepared once, cached by their exact text, bound from
 * Params, and then stepped by query, each_row, query_one or execute. Each of these calls prepare,
 * bind and begin_if_writing in that order, so the deferred BEGIN comes only after the statement
 * has compiled and bound, and just before its first step. A one-time before_write_ hook runs ahead
 * of that first BEGIN. Closing finalizes the cache and rolls back any open transaction before the
 * handle closes, and failures become the error kinds of error.cpp through fail or
 * throw_sqlite_error.
 */
#include "sqlite/connection.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace torva::sqlite {

// ---------------------------------------------------------------- connection

namespace {

// The first keyword of a statement, upper-cased, skipping blanks and comments.
std::string first_keyword(std::string_view sql) {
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
    // Only letters are collected, so the keyword stops at a blank or a parenthesis. A statement
    // that opens with a digit or a symbol yields an empty keyword, which begin_if_writing treats
    // as not writing.
    std::string kw;
    while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
        kw.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++]))));
    return kw;
}

}  // namespace

Connection::Connection(const std::string& path, int busy_wait_ms, OpenMode open, TransactionMode mode)
    : mode_(mode) {
    // NOMUTEX puts the handle in SQLite's multi-thread mode with no per-connection mutex, so one
    // connection must not be used by two threads at once.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (open == OpenMode::CreateIfMissing) flags |= SQLITE_OPEN_CREATE;
    h_ = OpenedHandle::open(path, flags);
    if (!h_.db) {
        std::string msg = h_.error;
        std::error_code ec;
        // Masking with 0xFF turns an extended code into its primary one. The existence check only
        // rewords the message for a missing file, and the error_code overload keeps the check
        // itself from throwing.
        if (open == OpenMode::ExistingOnly && (h_.rc & 0xFF) == SQLITE_CANTOPEN && !std::filesystem::exists(path, ec))
            msg = "The database file does not exist (deleted or moved?): " + path;
        throw_sqlite_error(h_.rc, msg, h_.system_errno);
    }
    // A locked database is retried for up to busy_wait_ms before a statement fails with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(h_.db, busy_wait_ms);
}

Connection::~Connection() { close(); }

// The source is left with an empty handle, so its later close() issues no ROLLBACK on the handle
// that now belongs here.
Connection::Connection(Connection&& other) noexcept
    : h_(std::exchange(other.h_, OpenedHandle{})),
      mode_(other.mode_),
      cache_(std::move(other.cache_)),
      before_write_(std::move(other.before_write_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // The current handle is closed first, so its open transaction is rolled back and its
        // statements are finalized before it is replaced.
        close();
        h_ = std::exchange(other.h_, OpenedHandle{});
        mode_ = other.mode_;
        cache_ = std::move(other.cache_);
        before_write_ = std::move(other.before_write_);
    }
    return *this;
}

void Connection::close() noexcept {
    // Cached statements are finalized before the handle they were prepared on is closed.
    cache_.clear();
    // Uncommitted work is rolled back explicitly; the result is ignored because close() must not
    // throw.
    if (h_.db && !sqlite3_get_autocommit(h_.db)) sqlite3_exec(h_.db, "ROLLBACK", nullptr, nullptr, nullptr);
    h_.close();
}

// The message and the system errno are read from the handle right after the failing call, before
// another call can replace them.
void Connection::fail(int rc) { throw_sqlite_error(rc, sqlite3_errmsg(h_.db), system_errno_of(h_.db, rc)); }

// The cache key is the exact SQL text, so two spellings of one statement that differ only in
// whitespace are prepared and cached separately.
sqlite3_stmt* Connection::prepare(std::string_view sql) {
    std::string key(sql);
    auto it = cache_.find(key);
    if (it != cache_.end()) {
        // On a cache hit, the statement is reset and its bindings cleared so nothing from the
        // previous run carries over.
        sqlite3_reset(it->second.get());
        sqlite3_clear_bindings(it->second.get());
        return it->second.get();
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(h_.db, key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        fail(rc);
    }
    if (!stmt) {  // blank statement or only a comment
        throw DatabaseError("Empty SQL statement", SQLITE_MISUSE);
    }
    // Only whitespace and semicolons may follow the first statement: "SELECT 1;;\n" is accepted,
    // but "SELECT 1; SELECT 2" is finalized and rejected.
    if (tail && std::string_view(tail).find_first_not_of(" \t\r\n;") != std::string_view::npos) {
        sqlite3_finalize(stmt);
        throw DatabaseError("You can only execute one statement at a time.", SQLITE_MISUSE);
    }
    // The cache owns the statement; the returned pointer stays valid until close() clears the
    // cache.
    return cache_.emplace(std::move(key), StmtPtr(stmt)).first->second.get();
}

void Connection::bind(sqlite3_stmt* stmt, const Params& params) {
    // The count is checked before anything is bound, so a statement with two placeholders given
    // three params fails with SQLITE_RANGE.
    int expected = sqlite3_bind_parameter_count(stmt);
    if (expected != static_cast<int>(params.size()))
        throw DatabaseError("Incorrect number of bindings supplied. The current statement uses " +
                                std::to_string(expected) + ", and there are " + std::to_string(params.size()) +
                                " supplied.",
                            SQLITE_RANGE);
    for (std::size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers its parameters from 1.
        int idx = static_cast<int>(i) + 1;
        const auto& raw = params[i].raw();
        int rc = SQLITE_OK;
        // The variant's alternatives are, in order, null, long long, double and std::string.
        switch (raw.index()) {
            case 0: rc = sqlite3_bind_null(stmt, idx); break;
            case 1: rc = sqlite3_bind_int64(stmt, idx, std::get<long long>(raw)); break;
            case 2: rc = sqlite3_bind_double(stmt, idx, std::get<double>(raw)); break;
            case 3: {
                const auto& s = std::get<std::string>(raw);
                // SQLITE_TRANSIENT makes SQLite copy the text, so params need not outlive the
                // call.
                rc = sqlite3_bind_text(stmt, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
                break;
            }
        }
        if (rc != SQLITE_OK) fail(rc);
    }
}

void Connection::exec_plain(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(h_.db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // The text sqlite3_exec filled in is preferred, and it is freed before the throw.
        std::string msg = err ? err : sqlite3_errmsg(h_.db);
        sqlite3_free(err);
        throw_sqlite_error(rc, msg, system_errno_of(h_.db, rc));
    }
}

// Nothing is begun in Autocommit mode or while a transaction is open. WITH counts as writing only
// when SQLite reports the compiled statement as not read-only, so "WITH x AS (...) DELETE FROM t"
// begins a transaction and "WITH ... SELECT" does not.
void Connection::begin_if_writing(sqlite3_stmt* stmt, std::string_view sql) {
    if (mode_ == TransactionMode::Autocommit) return;
    if (!sqlite3_get_autocommit(h_.db)) return;  // a transaction is open already
    std::string kw = first_keyword(sql);
    bool writes = kw == "INSERT" || kw == "UPDATE" || kw == "DELETE" || kw == "REPLACE" ||
                  (kw == "WITH" && !sqlite3_stmt_readonly(stmt));
    if (writes) begin_writing("BEGIN");
}

void Connection::begin_writing(const char* begin) {
    // The hook is cleared before it is called, so it runs at most once; if it throws, no BEGIN is
    // issued and the hook is not run again.
    if (before_write_) std::exchange(before_write_, nullptr)(*this);
    exec_plain(begin);
}

std::vector<Row> Connection::query(std::string_view sql, const Params& params) {
    sqlite3_stmt* stmt = prepare(sql);
    bind(stmt, params);
    begin_if_writing(stmt, sql);
    int ncol = sqlite3_column_count(stmt);
    // Column names are read once into a shared vector that every returned Row points to.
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
        if (rc != SQLITE_ROW) {
            // The statement is reset before the throw so the cached statement can run again.
            sqlite3_reset(stmt);
            fail(rc);
        }
        std::vector<Value> vals;
        vals.reserve(static_cast<std::size_t>(ncol));
        for (int c = 0; c < ncol; ++c) {
            // A blob falls to the default case and is read as text of its full byte length, so
            // embedded zero bytes are kept.
            switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER: vals.emplace_back(static_cast<long long>(sqlite3_column_int64(stmt, c))); break;
                case SQLITE_FLOAT: vals.emplace_back(sqlite3_column_double(stmt, c)); break;
                case SQLITE_NULL: vals.emplace_back(); break;
                default: {
                    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                    int n = sqlite3_column_bytes(stmt, c);
                    vals.emplace_back(std::string(p ? p : "", static_cast<std::size_t>(n)));
                }
            }
        }
        rows.emplace_back(shared_cols, std::move(vals));
    }
    sqlite3_reset(stmt);
    return rows;
}

void Connection::each_row(std::string_view sql, const Params& params,
                          const std::function<void(const RowView&)>& on_row) {
    sqlite3_stmt* stmt = prepare(sql);
    bind(stmt, params);
    begin_if_writing(stmt, sql);
    // Reset on every path, also when on_row throws, so the cached statement can run again.
    struct Reset {
        sqlite3_stmt* s;
        ~Reset() { sqlite3_reset(s); }
    } reset{stmt};
    // The one view refers to the statement itself, so on_row sees each new row through it; texts
    // read from it are valid only during that call.
    const RowView view(stmt);
    for (;;) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) return;
        if (rc != SQLITE_ROW) {
            sqlite3_reset(stmt);
            fail(rc);
        }
        on_row(view);
    }
}

std::optional<Row> Connection::query_one(std::string_view sql, const Params& params) {
    // The whole result is stepped and built; every row but the first is discarded.
    auto rows = query(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

long long Connection::execute(std::string_view sql, const Params& params) {
    sqlite3_stmt* stmt = prepare(sql);
    bind(stmt, params);
    begin_if_writing(stmt, sql);
    int rc;
    // Rows are stepped and dropped; the reset comes before the result check so a failure still
    // leaves the statement reusable.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) fail(rc);
    // For a statement that changes nothing, such as a SELECT, this is the count left by the last
    // writing statement on this handle.
    return sqlite3_changes64(h_.db);
}

long long Connection::execute_many(std::string_view sql, const std::vector<Params>& param_lists) {
    long long total = 0;
    // Each list goes through execute, reusing the cached statement. Three lists that change one
    // row each return 3, and an empty vector runs nothing and returns 0.
    for (const auto& p : param_lists) total += execute(sql, p);
    return total;
}

bool Connection::in_transaction() const { return h_.db && !sqlite3_get_autocommit(h_.db); }

void Connection::commit() {
    if (!in_transaction()) return;
    int rc = sqlite3_exec(h_.db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // The message and errno are captured before rollback_quietly, whose ROLLBACK would replace
        // the handle's error.
        std::string msg = sqlite3_errmsg(h_.db);
        const int system_errno = system_errno_of(h_.db, rc);
        rollback_quietly();
        throw_sqlite_error(rc, msg, system_errno);
    }
}

void Connection::rollback() {
    if (in_transaction()) exec_plain("ROLLBACK");
}

void Connection::rollback_quietly() noexcept {
    if (in_transaction()) sqlite3_exec(h_.db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// This goes through begin_writing, so the before_first_write hook runs here too if it has not run
// yet.
void Connection::begin_immediate() { begin_writing("BEGIN IMMEDIATE"); }

namespace {
// Names are spliced into SQL text, so only non-empty runs of letters, digits and underscores pass;
// "" or "sp 1" throws invalid_argument before any SQL runs.
std::string checked_name(std::string_view name) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; }))
        throw std::invalid_argument("Invalid savepoint name: " + std::string(name));
    return std::string(name);
}
}  // namespace

// Outside a transaction, SAVEPOINT itself opens one, and the before_first_write hook does not run
// for it.
void Connection::savepoint(std::string_view name) { exec_plain(("SAVEPOINT " + checked_name(name)).c_str()); }
void Connection::release_savepoint(std::string_view name) {
    exec_plain(("RELEASE SAVEPOINT " + checked_name(name)).c_str());
}
void Connection::rollback_to_savepoint(std::string_view name) {
    exec_plain(("ROLLBACK TO SAVEPOINT " + checked_name(name)).c_str());
}

long long Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(h_.db); }

}  // namespace torva::sqlite
