/*
 * Builds, checks and converts the operation and conflict files that copies exchange.
 * operation_checksum hashes the data's compact JSON with MD5, and operation_file_text writes the
 * file. parse_operation_file reads a file back only after check_nesting has bounded its depth, and
 * it refuses unknown, missing or mistyped keys. operation_id and is_safe_operation_id keep ids
 * usable as file names, to_journal and from_journal map to and from the journal's row, and
 * conflict_json nests each operation in its file form.
 */
#include "suite/services/sync_operation.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "common/time_text.h"
#include "suite/store/json_text.h"
#include "suite/store/sync_journal.h"

namespace torva::suite {

using json = nlohmann::ordered_json;

namespace {

// Deeper nesting than any operation needs is refused before the text is parsed: the writers
// and copies of JSON values recurse.
constexpr int MAX_OPERATION_NESTING = 32;

// Counts brackets outside JSON strings in one pass, skipping escaped characters inside strings, so
// a "[" inside a text does not count. Example: [{"a":[1]}] reaches depth 3. Only depth is checked
// here; the parser judges whether the text is well formed.
void check_nesting(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > MAX_OPERATION_NESTING)
                throw std::invalid_argument("nested deeper than " + std::to_string(MAX_OPERATION_NESTING) + " levels");
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
}

// The keys whose values must be texts; together with data and resolved they are all the keys an
// operation file may hold.
constexpr const char* OPERATION_TEXT_KEYS[] = {"id",        "user_id",  "entity_type", "entity_id",
                                               "operation", "timestamp", "checksum"};

}  // namespace

// ---------------------------------------------------------------- the operation file

std::string operation_checksum(const json& data) {
    // Copies that differ in this text compute different checksums, and a received file whose
    // checksum differs from its data is refused.
    const std::string text = to_compact_json(data, true);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 digest failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // Each digest byte gives two hex digits, high nibble first: 0x3f gives "3f", so MD5's 16 bytes
    // give 32 digits.
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0f];
    }
    return out;
}

std::string operation_file_text(const SyncOperation& op) {
    json j;
    j["id"] = op.id;
    j["user_id"] = op.user_id;
    j["entity_type"] = op.entity_type;
    j["entity_id"] = op.entity_id;
    j["operation"] = op.operation;
    j["data"] = op.data;
    j["timestamp"] = op.timestamp;
    j["checksum"] = op.checksum;
    j["resolved"] = op.resolved;
    // Indent 2 with non-ASCII escaped; ordered_json keeps the key order set above.
    return j.dump(2, ' ', true);
}

SyncOperation parse_operation_file(std::string_view text) {
    check_nesting(text);
    json j = json::parse(text.begin(), text.end());
    if (!j.is_object()) throw std::invalid_argument("an operation file holds one JSON object");
    // Keys in messages are quoted and escaped as JSON, so a key from another machine holding
    // quotes or control characters shows as plain text.
    auto key_text = [](const std::string& key) { return json(key).dump(-1, ' ', true); };
    // Every key is checked before any value is read, so an unknown key fails even when a required
    // key is also missing.
    for (const auto& [key, value] : j.items()) {
        bool known = key == "data" || key == "resolved";
        for (const char* k : OPERATION_TEXT_KEYS) known = known || key == k;
        if (!known) throw std::invalid_argument("unexpected key " + key_text(key));
    }
    auto text_of = [&](const char* key) -> std::string {
        auto it = j.find(key);
        if (it == j.end()) throw std::invalid_argument(std::string("missing key \"") + key + "\"");
        if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
        return it->get<std::string>();
    };
    SyncOperation op;
    op.id = text_of("id");
    op.user_id = text_of("user_id");
    op.entity_type = text_of("entity_type");
    op.entity_id = text_of("entity_id");
    op.operation = text_of("operation");
    auto data = j.find("data");
    if (data == j.end()) throw std::invalid_argument("missing key \"data\"");
    if (!data->is_object()) throw std::invalid_argument("\"data\" is not an object");
    op.data = std::move(*data);
    op.timestamp = text_of("timestamp");
    op.checksum = text_of("checksum");
    // A missing resolved keeps the default false.
    if (auto resolved = j.find("resolved"); resolved != j.end()) {
        if (!resolved->is_boolean()) throw std::invalid_argument("\"resolved\" is not a boolean");
        op.resolved = resolved->get<bool>();
    }
    return op;
}

bool is_safe_operation_id(std::string_view id) {
    // "a..b" and "a/b" are refused, but "a.b" is accepted: only two points together are refused.
    if (id.empty() || id.find("..") != std::string_view::npos) return false;
    for (unsigned char c : id)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    return true;
}

namespace {

std::string id_part(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        // Example: entity id "3/4.5" gives "3-4-5". Bytes from 0x80 are kept.
        if (c == '/' || c == '\\' || c == '.' || u < 0x20 || u == 0x7f) c = '-';
    }
    return out;
}

}  // namespace

std::string operation_id(const std::string& user_id, const std::string& entity_type, const std::string& entity_id,
                         long long seconds_since_epoch) {
    // id_part leaves "_" as it is, so user "u", type "Task", entity "7" at 1000 seconds gives an
    // id beginning "u_Task_7_1000_".
    return id_part(user_id) + "_" + id_part(entity_type) + "_" + id_part(entity_id) + "_" +
           std::to_string(seconds_since_epoch) + "_" + new_uuid().substr(0, 8);
}

JournalOperation to_journal(const SyncOperation& op, const std::string& stamp) {
    // data goes to the journal as compact JSON text; resolved is not carried.
    return JournalOperation{op.id,        op.user_id,   op.entity_type, op.entity_id, op.operation,
                            to_compact_json(op.data), op.timestamp, op.checksum, stamp};
}

SyncOperation from_journal(const JournalOperation& j) {
    SyncOperation op;
    op.id = j.id;
    op.user_id = j.user_id;
    op.entity_type = j.entity_type;
    op.entity_id = j.entity_id;
    op.operation = j.operation;
    // The journal's text is parsed back and throws if malformed; resolved keeps its default false.
    op.data = json::parse(j.data);
    op.timestamp = j.timestamp;
    op.checksum = j.checksum;
    return op;
}

json conflict_json(const ConflictRecord& c) {
    auto operation_json = [](const SyncOperation& op) {
        // Each operation is parsed back from its own file text, so the conflict file holds it
        // exactly as an operation file would.
        return op.id.empty() ? json(nullptr) : json::parse(operation_file_text(op));
    };
    json j;
    j["id"] = c.id;
    j["entity_type"] = c.entity_type;
    j["entity_id"] = c.entity_id;
    j["local_operation"] = operation_json(c.local_operation);
    j["remote_operation"] = operation_json(c.remote_operation);
    j["conflict_type"] = c.conflict_type;
    j["created_at"] = c.created_at;
    j["resolved"] = c.resolved;
    // Conflicts without a reason carry no "reason" key at all.
    if (!c.reason.empty()) j["reason"] = c.reason;
    return j;
}


}  // namespace torva::suite
