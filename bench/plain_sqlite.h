#pragma once
// The floors of the benchmarks: SQLite straight through its C API (sqlite3_prepare_v3, bind,
// step, column) on a connection of one thread, nothing of the program's own database layer, so
// that a figure of the program set beside a floor can fail.
//
//     torva::bench::PlainDb db(path);                   // read-only, SQLite's defaults
//     db.each("SELECT id, name FROM materials WHERE type = ?", [&](sqlite3_stmt* s) {
//         rows.push_back({PlainDb::text(s, 0), PlainDb::text(s, 1)});
//     }, "Material");
//
// Statements are prepared once and kept by the address of their text: give literals, or texts
// that outlive the PlainDb. Bound texts must live until the call that binds them returns (each
// call steps its statement before it returns).
#include <sqlite3.h>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace torva::bench {

class PlainDb {
public:
    enum class Mode { ReadOnly, ReadWrite };

    // Opens the file; `pragmas` run first, in order (the program's connections' own settings
    // where a floor is to read as they read).
    explicit PlainDb(const std::string& path, Mode mode = Mode::ReadOnly,
                     std::initializer_list<const char*> pragmas = {}) {
        // One thread uses the connection: no mutex around every call, as the program opens its own.
        const int flags = (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error("floor: cannot open " + path + ": " + why);
        }
        sqlite3_busy_timeout(db_, 30000);
        for (const char* pragma : pragmas) exec(pragma);
    }
    ~PlainDb() {
        for (auto& [sql, stmt] : stmts_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }
    PlainDb(const PlainDb&) = delete;
    PlainDb& operator=(const PlainDb&) = delete;

    sqlite3* handle() const { return db_; }

    void exec(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail();
    }
    // Runs a writing statement; the rows it changed.
    template <class... A>
    long long run(const char* sql, const A&... args) {
        if (sqlite3_step(bound(sql, args...)) != SQLITE_DONE) fail();
        return sqlite3_changes64(db_);
    }
    // Calls fn(statement) on the first row; false without one.
    template <class Fn, class... A>
    bool first(const char* sql, Fn&& fn, const A&... args) {
        sqlite3_stmt* stmt = bound(sql, args...);
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW)
            fn(stmt);
        else if (rc != SQLITE_DONE)
            fail();
        return rc == SQLITE_ROW;
    }
    template <class... A>
    bool exists(const char* sql, const A&... args) {
        return first(sql, [](sqlite3_stmt*) {}, args...);
    }
    // Calls fn(statement) on every row.
    template <class Fn, class... A>
    void each(const char* sql, Fn&& fn, const A&... args) {
        sqlite3_stmt* stmt = bound(sql, args...);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) fn(stmt);
        if (rc != SQLITE_DONE) fail();
    }

    // A column's text (empty for NULL), copied or in place (valid until the next step).
    static std::string text(sqlite3_stmt* s, int i) { return std::string(view(s, i)); }
    static std::string_view view(sqlite3_stmt* s, int i) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string_view();
    }
    static std::optional<std::string> opt_text(sqlite3_stmt* s, int i) {
        if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
        return text(s, i);
    }
    static double real(sqlite3_stmt* s, int i) { return sqlite3_column_double(s, i); }
    static long long integer(sqlite3_stmt* s, int i) { return sqlite3_column_int64(s, i); }
    static bool null(sqlite3_stmt* s, int i) { return sqlite3_column_type(s, i) == SQLITE_NULL; }

private:
    [[noreturn]] void fail() const { throw std::runtime_error(std::string("floor: ") + sqlite3_errmsg(db_)); }
    static void bind(sqlite3_stmt* s, int i, std::string_view v) {
        sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    }
    static void bind(sqlite3_stmt* s, int i, const std::string& v) { bind(s, i, std::string_view(v)); }
    static void bind(sqlite3_stmt* s, int i, const char* v) { bind(s, i, std::string_view(v)); }
    static void bind(sqlite3_stmt* s, int i, double v) { sqlite3_bind_double(s, i, v); }
    static void bind(sqlite3_stmt* s, int i, int v) { sqlite3_bind_int64(s, i, v); }
    static void bind(sqlite3_stmt* s, int i, long long v) { sqlite3_bind_int64(s, i, v); }
    static void bind(sqlite3_stmt* s, int i, std::nullptr_t) { sqlite3_bind_null(s, i); }
    static void bind(sqlite3_stmt* s, int i, const std::optional<std::string>& v) {
        if (v)
            bind(s, i, *v);
        else
            sqlite3_bind_null(s, i);
    }
    template <class... A>
    sqlite3_stmt* bound(const char* sql, const A&... args) {
        sqlite3_stmt*& stmt = stmts_[sql];
        if (!stmt && sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) fail();
        sqlite3_reset(stmt);
        int i = 0;
        (bind(stmt, ++i, args), ...);
        return stmt;
    }

    sqlite3* db_ = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> stmts_;
};

}  // namespace torva::bench
