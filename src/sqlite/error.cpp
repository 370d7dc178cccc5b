/*
 * Maps SQLite result codes onto the program's three error kinds and reads the system error number
 * behind a failure. Callers may pass extended or primary codes, and both functions compare only
 * the low byte.
 */
#include "sqlite/error.h"

#include "common/text_case.h"

namespace torva::sqlite {

// ---------------------------------------------------------------- errors

bool is_database_locked(const std::exception& e) {
    // The match is on lower-cased text, so any exception whose message mentions it counts, whether
    // or not it is a DatabaseError.
    return ascii_lower(e.what()).find("database is locked") != std::string::npos;
}

int system_errno_of(sqlite3* db, int code) {
    // Extended codes keep their primary code in the low 8 bits, so SQLITE_IOERR_WRITE is treated
    // as SQLITE_IOERR.
    const int primary = code & 0xFF;
    if (!db || (primary != SQLITE_IOERR && primary != SQLITE_CANTOPEN && primary != SQLITE_FULL &&
                primary != SQLITE_READONLY && primary != SQLITE_PERM))
        return 0;
    return sqlite3_system_errno(db);
}

void throw_sqlite_error(int code, const std::string& message, int system_errno) {
    // The full code is still stored in the thrown error. Codes not listed here, such as
    // SQLITE_MISUSE or SQLITE_RANGE, become a plain DatabaseError.
    switch (code & 0xFF) {
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
            throw IntegrityError(message, code, system_errno);
        case SQLITE_ERROR:
        case SQLITE_PERM:
        case SQLITE_ABORT:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_READONLY:
        case SQLITE_INTERRUPT:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
        case SQLITE_EMPTY:
        case SQLITE_SCHEMA:
            throw OperationalError(message, code, system_errno);
        default:
            throw DatabaseError(message, code, system_errno);
    }
}

}  // namespace torva::sqlite
