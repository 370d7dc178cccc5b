/*
 * Opens bare SQLite connections in a chosen mode and copies one database's main file over
 * another's with the online backup API. FileHandle wraps an OpenedHandle, turns failed opens and
 * statements into raised errors through throw_sqlite_error, and rolls back any open transaction
 * before it closes. copy_database drives a BackupRun, a guard whose destructor finishes the backup
 * object on any exit. It steps until SQLite reports done, retries busy or locked steps until one
 * deadline fixed at entry, and reports progress after each successful step.
 */
#include "sqlite/online_backup.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <utility>

namespace torva::sqlite {

// ---------------------------------------------------------------- handle

std::string uri_path(const std::string& path) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    // Reading the bytes as unsigned char keeps std::isalnum defined for bytes above 127 and keeps
    // c >> 4 within 0..15. A space (0x20) becomes %20, and each byte of a multi-byte UTF-8
    // character is encoded on its own.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

FileHandle::FileHandle(const std::string& path, Mode mode, int busy_wait_ms) : path_(path) {
    // NOMUTEX opens the connection without SQLite's per-connection mutex, so one handle must not
    // be used from two threads at once.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
        case Mode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
        case Mode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
        case Mode::Create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
        // The URI flag is needed so that SQLite reads the immutable parameter from the name built
        // below.
        case Mode::AsItIs: flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI; break;
    }
    const std::string name =
        mode == Mode::AsItIs ? "file://" + uri_path(std::filesystem::absolute(path).string()) + "?immutable=1" : path;
    h_ = OpenedHandle::open(name, flags);
    // The message names the caller's path, not the built URI.
    if (!h_.db) throw_sqlite_error(h_.rc, h_.error + ": " + path, h_.system_errno);
    sqlite3_busy_timeout(h_.db, busy_wait_ms);
}

FileHandle::~FileHandle() { close(); }

// The moved-from handle is left with an empty OpenedHandle, so its destructor closes nothing.
FileHandle::FileHandle(FileHandle&& other) noexcept
    : h_(std::exchange(other.h_, OpenedHandle{})), path_(std::move(other.path_)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        // The self check keeps a self-move from closing the connection it is about to keep.
        close();
        h_ = std::exchange(other.h_, OpenedHandle{});
        path_ = std::move(other.path_);
    }
    return *this;
}

void FileHandle::close() noexcept {
    // Any open transaction is ended before the connection closes.
    rollback_quietly();
    h_.close();
}

// The message and errno are read from the connection, so this is only meaningful right after the
// call that failed.
void FileHandle::fail(int rc) { throw_sqlite_error(rc, sqlite3_errmsg(h_.db), system_errno_of(h_.db, rc)); }

void FileHandle::rollback_quietly() noexcept {
    // Autocommit being off means a transaction is open; the ROLLBACK result is ignored so this
    // never raises.
    if (h_.db && !sqlite3_get_autocommit(h_.db)) sqlite3_exec(h_.db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void FileHandle::exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(h_.db, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // SQLite's own message is preferred, and it is freed before the throw leaves this scope.
        std::string msg = err ? err : sqlite3_errmsg(h_.db);
        sqlite3_free(err);
        throw_sqlite_error(rc, msg, system_errno_of(h_.db, rc));
    }
}

std::vector<std::string> FileHandle::column(std::string_view sql, const std::vector<std::string>& params) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(h_.db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    // The statement is finalized on every exit, including the throws from fail().
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, &sqlite3_finalize);
    if (rc != SQLITE_OK) fail(rc);
    // SQL holding no statement (empty or only a comment) prepares with SQLITE_OK and a null
    // statement, giving no rows.
    if (!stmt) return {};
    for (std::size_t i = 0; i < params.size(); ++i) {
        // Parameters bind by 1-based index as text; SQLITE_TRANSIENT makes SQLite copy each one.
        rc = sqlite3_bind_text(stmt.get(), static_cast<int>(i) + 1, params[i].data(),
                               static_cast<int>(params[i].size()), SQLITE_TRANSIENT);
        if (rc != SQLITE_OK) fail(rc);
    }
    std::vector<std::string> out;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
        // The length comes from sqlite3_column_bytes, so a text holding zero bytes is kept whole;
        // a NULL cell gives an empty string.
        out.emplace_back(text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), 0)))
                              : std::string());
    }
    // Any other end than SQLITE_DONE raises, and the rows read so far are dropped.
    if (rc != SQLITE_DONE) fail(rc);
    return out;
}

std::string FileHandle::scalar(std::string_view sql) {
    auto values = column(sql);
    return values.empty() ? std::string() : values.front();
}

// sqlite3_db_readonly gives -1 when there is no such database, so only 1 counts as read-only.
bool FileHandle::read_only() const { return h_.db && sqlite3_db_readonly(h_.db, "main") == 1; }

// ---------------------------------------------------------------- backup

namespace {

// The backup object of one copy; finishing it (on every path) ends the copy, and before the
// last step rolls back the write on the destination.
class BackupRun {
public:
    BackupRun(FileHandle& from, FileHandle& to) : to_(to) {
        backup_ = sqlite3_backup_init(to.get(), "main", from.get(), "main");
        if (!backup_) {
            int rc = sqlite3_errcode(to.get());
            // An OK code is replaced by SQLITE_ERROR, so the raise always carries an error code.
            throw_sqlite_error(rc == SQLITE_OK ? SQLITE_ERROR : rc, sqlite3_errmsg(to.get()));
        }
    }
    ~BackupRun() {
        // This covers the paths that leave without finish(): a throwing on_step or a lock timeout.
        if (backup_) sqlite3_backup_finish(backup_);
    }
    BackupRun(const BackupRun&) = delete;
    BackupRun& operator=(const BackupRun&) = delete;

    int step(int pages) { return sqlite3_backup_step(backup_, pages); }
    int remaining() const { return sqlite3_backup_remaining(backup_); }
    int total() const { return sqlite3_backup_pagecount(backup_); }

    // Ends the copy; the error a failed step left on the destination, if any, is raised.
    void finish() {
        int rc = sqlite3_backup_finish(backup_);
        // Cleared first so the destructor does not finish the same object twice.
        backup_ = nullptr;
        if (rc != SQLITE_OK) throw_sqlite_error(rc, sqlite3_errmsg(to_.get()));
    }

private:
    sqlite3_backup* backup_ = nullptr;
    FileHandle& to_;
};

}  // namespace

void copy_database(FileHandle& from, FileHandle& to, int busy_wait_ms, int pages_per_step, const CopyStep& on_step,
                   bool* committed) {
    using Clock = std::chrono::steady_clock;
    // The deadline covers the whole copy, not each step: with busy_wait_ms 1000, busy steps are
    // retried with 20 ms sleeps for about 50 retries in all.
    const auto deadline = Clock::now() + std::chrono::milliseconds(busy_wait_ms);
    // Reset before the backup starts, so it stays false when BackupRun's constructor throws.
    if (committed) *committed = false;
    BackupRun run(from, to);
    for (;;) {
        int rc = run.step(pages_per_step);
        // Set before on_step runs, so a caller whose on_step throws after the last step still sees
        // true.
        if (rc == SQLITE_DONE && committed) *committed = true;
        if (rc == SQLITE_OK || rc == SQLITE_DONE) {
            if (on_step) on_step(run.remaining(), run.total());
            if (rc == SQLITE_DONE) break;
            continue;
        }
        // OpenedHandle turns extended result codes on, so masking the low byte reduces, for
        // example, SQLITE_BUSY_SNAPSHOT to SQLITE_BUSY.
        const int primary = rc & 0xFF;
        if ((primary == SQLITE_BUSY || primary == SQLITE_LOCKED) && Clock::now() < deadline) {
            sqlite3_sleep(20);
            continue;
        }
        // The BackupRun destructor finishes the backup as this throw leaves.
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw OperationalError("database is locked", rc);
        // If the destination recorded no error, finish() returns and the step's own code is raised
        // below.
        run.finish();  // raises the destination's error
        throw_sqlite_error(rc, sqlite3_errstr(rc));
    }
    // A final error from finishing is raised even though every page was copied.
    run.finish();
}

}  // namespace torva::sqlite
