#pragma once
// The checks of a received operation's values before anything of it is applied.
#include <nlohmann/json.hpp>
#include <string>

#include "suite/services/sync_operation.h"

namespace torva::suite {

// Checks that a received operation can be applied as it stands: a known operation, an entity
// id, and for a task or material change every field in the form its record takes (texts as
// texts, dates as dates, progress a whole number from 0 to 100, statuses and priorities from
// their lists), the data's id, when it has one, equal to the entity id. Throws
// std::invalid_argument naming the first fault.
void check_received_operation(const SyncOperation& op);

// Throws std::invalid_argument with the reason a received operation is refused.
[[noreturn]] void refuse(const std::string& why);
// A JSON value as a message shows it (non-ASCII escaped).
std::string quoted(const nlohmann::ordered_json& value);

}  // namespace torva::suite
