/*
 * Passes the locked-database test on to the SQLite layer and gives the planning database's path,
 * made absolute when possible.
 */
#include "suite/services/database_failure.h"

#include "sqlite/error.h"
#include "suite/store/data_service.h"

namespace torva::suite {

bool is_database_locked_failure(const std::exception& e) { return sqlite::is_database_locked(e); }

std::filesystem::path planning_database_file() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(DEFAULT_DB_PATH, ec);
    return ec ? std::filesystem::path(DEFAULT_DB_PATH) : path;
}

}  // namespace torva::suite
