/*
 * Sorts a caught exception into a FailureKind, testing in a fixed order; the lock test comes
 * before the general database types, so a DatabaseError that is_database_locked accepts counts as
 * DatabaseLocked, not Database.
 */
#include "plant/services/failure.h"

#include "plant/store/database.h"
#include "plant/store/multiuser_utils.h"

namespace torva::plant {

FailureKind classify_failure(const std::exception& e) {
    if (dynamic_cast<const OptimisticLockError*>(&e)) return FailureKind::VersionConflict;
    if (dynamic_cast<const IntegrityError*>(&e)) return FailureKind::Integrity;
    if (is_database_locked(e)) return FailureKind::DatabaseLocked;
    if (dynamic_cast<const DatabaseError*>(&e) || dynamic_cast<const DatabaseLockError*>(&e))
        return FailureKind::Database;
    return FailureKind::Other;
}

}  // namespace torva::plant
