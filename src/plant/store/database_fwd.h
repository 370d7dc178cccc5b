#pragma once
// The working program's Database by name only, for the views that hand it on to services.

namespace torva::plant {

class Database;

// The process's one Database, created on first use in the default location.
Database& get_database();
// Drops the process's Database so the next get_database() opens anew (tests move folders).
void reset_database();

}  // namespace torva::plant
