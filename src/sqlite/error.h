#pragma once
// The database's error kinds.
#if defined(TORVA_NO_SQLITE_HEADERS)
#error "Views and dialogs reach the database only through services: no SQLite header here."
#endif
#include <sqlite3.h>

#include <exception>
#include <string>

#include "common/error_trace.h"

namespace torva::sqlite {

// The database's error kinds, told apart by callers in this order:
// IntegrityError (a UNIQUE, NOT NULL or foreign-key constraint failed), OperationalError
// (among them "database is locked"), any other DatabaseError.
class DatabaseError : public TracedError {
public:
    DatabaseError(const std::string& message, int sqlite_code = SQLITE_ERROR, int system_errno = 0)
        : TracedError(message), code_(sqlite_code), errno_(system_errno) {}
    int sqlite_code() const { return code_; }
    // The system's error number of the call that failed underneath (ENOSPC, EISDIR, ...), as
    // SQLite reported it; 0 when none is known.
    int system_errno() const { return errno_; }

private:
    int code_;
    int errno_;
};
class IntegrityError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};
class OperationalError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// True when the error's text, lower-cased, contains "database is locked".
bool is_database_locked(const std::exception& e);
// Raises the program's error kind for an SQLite result code and message.
[[noreturn]] void throw_sqlite_error(int code, const std::string& message, int system_errno = 0);
// The system's error number behind the handle's last failure, for an I/O or open failure only.
int system_errno_of(sqlite3* db, int code);

}  // namespace torva::sqlite
