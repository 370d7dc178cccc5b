#pragma once
// How a received operation changes this copy's database: by its entity type and operation,
// through the data service, on the caller's connection (inside its transaction).
//
// A task or material is found by the operation's entity id. A change writes the fields it
// carries and keeps the stored ones it leaves out (the task form's own changes carry neither
// the id nor the status). A material's code that another material holds already is a conflict:
// that other row is never written.
#include <exception>
#include <string>

#include "sqlite/connection.h"
#include "suite/services/sync_operation.h"

namespace torva::suite {

class DataService;

struct ApplyOutcome {
    enum Kind {
        APPLIED,       // written, or nothing to do (a DELETE of a material, another entity type)
        CANNOT_APPLY,  // the database refuses the operation as it stands (reason)
        CODE_TAKEN,    // a new material's code is another material's (reason names it)
    };
    Kind kind = APPLIED;
    std::string reason;
};

// Applies the operation. A failure of the database itself (full, locked, unreadable) passes on
// as the error it is: the operation is then to be tried again; any other failure is the
// operation's own and answers CANNOT_APPLY.
ApplyOutcome apply_received_operation(const DataService& data, sqlite::Connection& conn, const SyncOperation& op);

// True when the error is one of the operation itself (a constraint, a value the statement
// cannot take), false for one of the database or the system.
bool is_operation_fault(const std::exception& e);

}  // namespace torva::suite
