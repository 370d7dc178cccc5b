#pragma once
// The working program's Database by name only, for the views that hand it on to services.

#include <exception>
#include <string>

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
};
DatabaseOpenCause database_open_cause(const std::exception& error, const std::string& db_path);
// The cause in a few English words for the log and the console ("a folder stands in its
// place", ...); empty for Unknown.
std::string database_open_cause_text(DatabaseOpenCause cause);

// The process's one Database, created on first use in the default location.
Database& get_database();
// Drops the process's Database so the next get_database() opens anew (tests move folders).
void reset_database();

}  // namespace torva::plant
