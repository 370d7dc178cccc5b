#pragma once
// What the second shell's views need to know of the database without holding the database
// layer: whether a failure means that another program copy held the write lock past the busy
// wait ("database is locked", in any case), which a view shows as a lock to wait out rather
// than as an error or a refusal, and where the database file is.
#include <exception>
#include <filesystem>

namespace torva::suite {

bool is_database_locked_failure(const std::exception& e);

// The second database's file (torva_planning.db in the working folder), made absolute, for a
// message that names it.
std::filesystem::path planning_database_file();

}  // namespace torva::suite
