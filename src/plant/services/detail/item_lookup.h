#pragma once
// The look-up of a typed item text (plant/services/item_lookup.h), for the services' own
// transactions.
#include <string>

#include "plant/services/item_lookup.h"
#include "plant/store/database.h"

namespace torva::plant::detail {

// The item of `type` that `text` (trimmed by the caller) names, inside the caller's
// transaction.
ItemLookup look_up_item(Connection& c, const std::string& text, const std::string& type, EntryName entry_name);

}  // namespace torva::plant::detail
