#pragma once
// One change of one row as it travels between copies, its operation file and its checksum, and
// the conflict record written when two copies changed one row.
#include <nlohmann/json.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace torva::suite {

struct JournalOperation;

// Received files larger than this are not read.
inline constexpr std::uintmax_t MAX_OPERATION_FILE_BYTES = 1024 * 1024;

// One change of one row, as it travels between copies.
struct SyncOperation {
    std::string id;           // "{user_id}_{entity_type}_{entity_id}_{seconds since the epoch}_{8 hex digits}"
    std::string user_id;
    std::string entity_type;  // "Task", "Material"; other texts are carried and ignored
    std::string entity_id;
    std::string operation;    // "CREATE", "UPDATE", "DELETE"
    nlohmann::ordered_json data = nlohmann::ordered_json::object();  // the entity's fields
    std::string timestamp;    // local date-time, ISO form without a zone
    std::string checksum;     // operation_checksum(data)
    bool resolved = false;
};

// What a copy met with another copy's operation: two changes of one row ("same_time",
// "later_local_change", "pending_local_change"), a material code another material holds here
// ("same_code"), or an operation the database refused ("cannot_apply"), set aside with its
// reason.
struct ConflictRecord {
    std::string id;
    std::string entity_type;
    std::string entity_id;
    SyncOperation local_operation;  // none (an empty id) when no local change took part
    SyncOperation remote_operation;
    std::string conflict_type;
    std::string created_at;
    bool resolved = false;
    std::string reason;  // why the operation was not applied, when it was not
};

// 32 lower-case hexadecimal digits: the MD5 digest of the compact JSON text of `data` with its
// keys sorted (", " and ": ", non-ASCII escaped as \uXXXX), so every copy computes the same.
std::string operation_checksum(const nlohmann::ordered_json& data);

// The operation file: one JSON object, indented by 2, non-ASCII escaped, keys in field order.
std::string operation_file_text(const SyncOperation& op);
// Reads an operation file. It must be one JSON object holding exactly the operation's keys
// (`resolved` may be missing), the texts as texts, `data` an object and `resolved` a boolean;
// anything else fails with std::invalid_argument (or the JSON reader's error) saying why.
SyncOperation parse_operation_file(std::string_view text);

// True when the id can name a file in the sync folder: not empty, and no "/", "\", ".." or
// control character.
bool is_safe_operation_id(std::string_view id);

// A new operation id: "{user_id}_{entity_type}_{entity_id}_{seconds}_{8 hex digits}", each part
// as a file name allows it (a separator, point or control character becomes "-"), so the id
// never holds "/", "\" or "..".
std::string operation_id(const std::string& user_id, const std::string& entity_type, const std::string& entity_id,
                         long long seconds_since_epoch);

// An operation as the journal keeps it (with its stamp's sort key), and back.
JournalOperation to_journal(const SyncOperation& op, const std::string& stamp);
SyncOperation from_journal(const JournalOperation& j);

// The conflict file's object: the record's fields in order, each operation as its file holds it
// (null for none), then "reason" when there is one.
nlohmann::ordered_json conflict_json(const ConflictRecord& conflict);

}  // namespace torva::suite
