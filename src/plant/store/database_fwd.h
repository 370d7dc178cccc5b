#pragma once
// The working program's Database by name only, for the views that hand it on to services.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace torva::plant {

class Database;

// Where get_database() opens the file: torva_clean.db in the program's folder.
std::string default_database_path();
// False when SQLite can only read the database file (its permissions or the file system
// refuse writing), so every save would fail.
bool database_writable(const Database& db);

// Why the database file could not be opened, as far as the system tells (the failure of the
// Database constructor, or of any later open).
enum class DatabaseOpenCause {
    Unknown,        // only SQLite's own text tells
    FolderInPlace,  // a folder stands where the file must be
    DiskFull,       // no space left on the disk (or the user's quota is used up)
    NoPermission,   // the file or its folder refuses this user
    ReadOnlyDisk,   // the disk or share is mounted read-only
    DiskError,      // the disk reports a read or write error
    NotADatabase,   // the file is no SQLite database, or is damaged
    // A copy of the program ended without closing the file, and what it left beside it must be
    // written into the file, which this user or this disk may not write. The log stays as it is.
    LogNotWritable,      // commits in the write-ahead log, to be folded in
    JournalNotWritable,  // a write interrupted half-way, to be undone from the rollback journal
};
DatabaseOpenCause database_open_cause(const std::exception& error, const std::string& db_path);
// The cause in a few English words for the log and the console ("a folder stands in its
// place", ...); empty for Unknown.
std::string database_open_cause_text(DatabaseOpenCause cause);

// What shows a database file to be another program's (such as the second window's
// torva_planning.db): a table of this program's schema that lacks columns the schema gives it
// (the columns later versions added aside: an older file of this program gets them at its next
// start), or tables of which none is this program's.
struct ForeignDatabase {
    std::string table;                         // empty: none of the file's tables is this program's
    std::vector<std::string> missing_columns;  // the table's, in the schema's order
    // In a few English words, for the log and an error's text.
    std::string text() const;
};

// A log left by a copy that ended without closing the file that fits the file but could not be
// folded into it (for lack of room, or a failing disk). Its commits are kept in the log and
// every connection reads them through it; the fold-in is tried again before the next write.
struct KeptLog {
    std::string log;    // the log's path
    bool no_space = false;
    std::string disk;   // the mount point of the disk the file lies on
    std::string error;  // SQLite's text of the failed fold-in
};
// None while nothing is kept.
std::optional<KeptLog> database_kept_log(const Database& db);

// What the opening of the file is doing about a log left by a copy that ended without closing
// the file, for a window that says so. Told on the thread that opens the connection.
enum class RecoveryStage {
    Recovering,             // this copy checks the log and folds it in
    WaitingForAnotherCopy,  // another copy does, and this one waits for it
    Finished,
};
// The process's one listener (none: nobody is told).
void set_recovery_listener(std::function<void(RecoveryStage)> listener);
// Runs at the start of every recovery of this process, after the listener heard of it, on the
// recovering thread (tests hold a recovery there).
void set_recovery_hook(std::function<void()> hook);

// The process's one Database, created on first use in the default location.
Database& get_database();
// Drops the process's Database so the next get_database() opens anew (tests move folders).
void reset_database();

}  // namespace torva::plant
