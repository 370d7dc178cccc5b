#pragma once
// Whole-file work on SQLite databases: a bare handle opened in exactly the mode asked (it never
// creates a file unless told to), and SQLite's online backup API between two such handles.
//
// The backup API copies pages through SQLite's own locking and journal, so a copy holds every
// transaction committed into a write-ahead log, and a copy INTO a live database is one write
// transaction of it: a failure part-way leaves the old content.
#if defined(TORVA_NO_SQLITE_HEADERS)
#error "Views and dialogs reach the database only through services: no SQLite header here."
#endif
#include <sqlite3.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite/error.h"
#include "sqlite/opened_file.h"

namespace torva::sqlite {

// One bare connection: no PRAGMAs of its own, closed when destroyed. Move-only.
class FileHandle {
public:
    enum class Mode {
        ReadOnly,   // reads only; the file must exist
        ReadWrite,  // reads and writes; the file must exist
        Create,     // reads and writes; the file is created when missing
        // Reads the main file as it lies on the disk, without its write-ahead log or journal,
        // taking no lock (SQLite's immutable open): only for a file no other connection writes.
        AsItIs,
    };

    FileHandle(const std::string& path, Mode mode, int busy_wait_ms = 0);
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    sqlite3* get() const { return h_.db; }
    const std::string& path() const { return path_; }

    // The main file SQLite opened, whether the path still names it, a close without a
    // checkpoint, and what to release after the close (see Connection).
    const std::optional<FileIdentity>& opened_file() const { return h_.file; }
    bool file_moved() const { return main_file_moved(h_.db); }
    void keep_log_on_close() { sqlite::keep_log_on_close(h_.db); }
    void hold_until_closed(std::shared_ptr<const void> held) { h_.held = std::move(held); }

    // Runs statements whose rows are not needed (PRAGMAs, BEGIN, COMMIT).
    void exec(const std::string& sql);
    // The first column of every row of one statement, as text (NULL as an empty text).
    std::vector<std::string> column(std::string_view sql, const std::vector<std::string>& params = {});
    // The first column of the first row, or an empty text.
    std::string scalar(std::string_view sql);
    // True when SQLite opened the main database read-only (also a read-write open of a file
    // that cannot be written).
    bool read_only() const;
    // How long a statement waits for a lock from now on.
    void busy_wait(int ms) { sqlite3_busy_timeout(h_.db, ms); }
    // Ends an open transaction without raising.
    void rollback_quietly() noexcept;

private:
    [[noreturn]] void fail(int rc);
    void close() noexcept;

    OpenedHandle h_;
    std::string path_;
};

// A path as the path part of a file: URI (every byte but letters, digits, "/", "-", ".", "_"
// and "~" percent-encoded).
std::string uri_path(const std::string& path);

// After each step of a copy: the pages still to copy and the pages in all.
using CopyStep = std::function<void(int remaining, int total)>;

// Copies the main database of `from` over the main database of `to` with SQLite's online
// backup API. `to` must have no open transaction. pages_per_step -1 copies everything in one
// step, under one read snapshot of `from`; with smaller steps `from` should hold a read
// transaction so that the copy stays one snapshot. `on_step` runs after each step, the last
// one too, and may throw: the copy is then abandoned and the error passes on; before the last
// step that rolls back `to`'s write, after it `to` holds the complete copy.
// Locks held by others are waited for up to busy_wait_ms, then the copy fails with
// "database is locked". `committed`, where given, turns true as the last step has written the
// complete copy to `to`, so a caller whose copy failed knows whether `to` still holds its own.
void copy_database(FileHandle& from, FileHandle& to, int busy_wait_ms, int pages_per_step = -1,
                   const CopyStep& on_step = {}, bool* committed = nullptr);

}  // namespace torva::sqlite
