#pragma once
// How a received operation changes this copy's database: by its entity type and operation,
// through the data service, on the caller's connection (inside its transaction).
#include "sqlite/connection.h"
#include "suite/services/sync_operation.h"

namespace torva::suite {

class DataService;

// Applies the operation; true when it counts as applied. A task's or material's fields are
// written under the operation's entity id when they carry no id of their own, and the
// sender's row version is not held against this copy's. A failure is logged and answers false.
bool apply_received_operation(const DataService& data, sqlite::Connection& conn, const SyncOperation& op);

}  // namespace torva::suite
