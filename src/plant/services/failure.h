#pragma once
// What kind of failure an action met, told apart in the fixed order every save and delete
// uses: version conflict, broken constraint, locked database, other database error, anything
// else. Views decide their boxes on this without seeing the database's error types.
#include <exception>

namespace torva::plant {

enum class FailureKind {
    VersionConflict,  // the row changed (or went) since the edit read it
    Integrity,        // a UNIQUE, NOT NULL or foreign-key constraint failed
    DatabaseLocked,   // the error's text holds "database is locked" (any case)
    Database,         // any other error of the database, or a lasting lock of the retry
    Other,            // anything else
};

FailureKind classify_failure(const std::exception& e);

}  // namespace torva::plant
