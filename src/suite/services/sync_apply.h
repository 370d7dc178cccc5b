#pragma once
// How a received operation changes this copy's database: by its entity type and operation,
// through the data service, on the caller's connection (inside its transaction).
//
// A task or material is found by the operation's entity id. A change writes the fields it
// carries and keeps the stored ones it leaves out (the task form's own changes carry neither
// the id nor the status). A material's code that another material holds already is a conflict:
// that other row is never written.
//
// Every copy ends with the same rows from the same operations, whatever order they arrive in:
// each field holds the value of the latest operation (by order key, see sync_clock.h) that
// carries it, and a deletion undoes what older operations set, so that a row exists after it
// only through later operations (holding what they carry, and for the rest what a new row
// takes). An operation older than the latest deletion of its row has no effect.
#include <exception>
#include <string>

#include "sqlite/connection.h"
#include "suite/services/sync_operation.h"
#include "suite/store/sync_journal.h"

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

// Merges the operation, of order key `key`, into the entity as this copy holds it and into its
// state (given as the journal keeps it, read on `conn`; to be kept only when the answer is
// APPLIED). `changed` tells whether the operation changed anything here: a field, the row, or
// what the copy knows of the entity (an operation already taken in changes nothing). A failure
// of the database itself passes on; one of the operation answers CANNOT_APPLY.
ApplyOutcome merge_received_operation(const DataService& data, sqlite::Connection& conn, const SyncOperation& op,
                                      const std::string& key, EntityState& state, bool& changed);

// The order key of the entity's latest operation.
std::string latest_order_key(const EntityState& state);
// The state after an operation of this copy, of order key `key`, with `data` (a change) or as
// a deletion; `row_exists` tells whether the row stands after it.
void record_local_change(EntityState& state, const std::string& entity_type, const std::string& operation,
                         const nlohmann::ordered_json& data, const std::string& key, bool row_exists);

// True when the error is one of the operation itself (a constraint, a value the statement
// cannot take), false for one of the database or the system.
bool is_operation_fault(const std::exception& e);

}  // namespace torva::suite
