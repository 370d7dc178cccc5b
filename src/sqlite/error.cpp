#include "sqlite/error.h"

#include "common/text_case.h"

namespace torva::sqlite {

// ---------------------------------------------------------------- errors

bool is_database_locked(const std::exception& e) {
    return ascii_lower(e.what()).find("database is locked") != std::string::npos;
}

void throw_sqlite_error(int code, const std::string& message) {
    switch (code & 0xFF) {
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
            throw IntegrityError(message, code);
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
            throw OperationalError(message, code);
        default:
            throw DatabaseError(message, code);
    }
}

}  // namespace torva::sqlite
