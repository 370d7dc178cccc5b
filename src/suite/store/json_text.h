#pragma once
// JSON texts as the second shell writes them where other programs read or compare them
// (stored task dependencies, the synchronisation checksum and lock file): one line, ", "
// between items, ": " after keys, every non-ASCII character escaped as \uXXXX (a UTF-16
// surrogate pair beyond the basic plane), and keys sorted by code point when asked.
#include <nlohmann/json.hpp>
#include <string>

namespace torva::suite {

std::string to_compact_json(const nlohmann::ordered_json& value, bool sort_keys = false);

}  // namespace torva::suite
