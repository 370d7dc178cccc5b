#pragma once
// The working program's Database by name only, for the views that hand it on to services.

#include <string>

namespace torva::plant {

class Database;

// Where get_database() opens the file: torva_clean.db in the program's folder.
std::string default_database_path();
// False when SQLite can only read the database file (its permissions or the file system
// refuse writing), so every save would fail.
bool database_writable(const Database& db);

// The process's one Database, created on first use in the default location.
Database& get_database();
// Drops the process's Database so the next get_database() opens anew (tests move folders).
void reset_database();

}  // namespace torva::plant
