#pragma once
// The synchronisation journal of one copy of the second shell, in its own tables of
// torva_planning.db beside the data service's schema:
//   sync_operations  this copy's own operations, in the order they were made; sent_at stays
//                    empty until the operation's file is in the shared folder. Their ids are
//                    this copy's own ids: its own files are never applied by itself.
//   sync_applied     the ids of the operations of other copies this copy has taken in (applied,
//                    or found older than what it holds), so each is taken in once.
//   sync_entities    per entity, the time stamp (a sort key) and id of the latest operation
//                    taken in or made here, whether it was made here, and (`fields`) the
//                    latest deletion and, per field, the operation that last set it, as
//                    order keys, so that every copy ends with each field as its latest change
//                    left it, whatever order the changes came in.
//   sync_waiting     operations of other copies read but stamped too far ahead to be taken in
//                    yet, kept whole, so that none is lost when its file leaves the folder
//                    before its time comes.
//   sync_state       key/value texts: last_sync; clock, the latest stamp this copy has made or
//                    taken in (a sort key), which its next change is stamped after; copy_token,
//                    eight hexadecimal digits that mark this copy's temporary files in the
//                    shared folder.
//
// Every call opens its own connection of the data service, except the static ones, which work
// on the caller's connection: a change and its operation commit together, and so do a received
// operation and the record that it was taken in.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sqlite/connection.h"

namespace torva::suite {

class DataService;

// One operation as the journal keeps it; `data` is its JSON text and `stamp` the time stamp as
// a sort key of fixed width ("YYYY-MM-DDTHH:MM:SS.ffffff"), so that texts compare as times.
struct JournalOperation {
    std::string id;
    std::string user_id;
    std::string entity_type;
    std::string entity_id;
    std::string operation;
    std::string data;
    std::string timestamp;
    std::string checksum;
    std::string stamp;
};

// What the database holds of one entity: the stamp and id of the latest operation taken in or
// made here, and whether this copy made it.
struct EntityStamp {
    std::string stamp;
    std::string op_id;
    bool local = false;
};

// The entity's place in the order of changes: its latest operation, the order key of its latest
// deletion (empty for none) and, per field, the order key of the operation that last set it
// (a field without one holds the value a new row takes). Order keys are texts that compare as
// the operations' order and begin with their operation's stamp and a space.
struct EntityState : EntityStamp {
    // The latest operation's order key.
    std::string key;
    std::string deleted;
    std::vector<std::pair<std::string, std::string>> fields;
    // Kept by a version that held no field keys (or changed since by one): every field of a
    // stored row, or the row's absence, is then of the latest operation.
    bool legacy = false;

    const std::string* field_key(std::string_view field) const;
    void set_field(std::string_view field, const std::string& key);
};

// The fields of an entity type whose latest change every copy keeps (none for another type).
// A material's code is written with its row and never changed.
std::span<const char* const> synced_fields(const std::string& entity_type);

// An operation of another copy that waits for its time, as its file held it.
struct WaitingOperation {
    std::string id;
    std::string user_id;
    std::string text;
    std::string reason;
};

class SyncJournal {
public:
    // Creates the journal's tables when missing.
    explicit SyncJournal(const DataService& data);

    // The latest stamp this copy has made or taken in (a sort key), on the caller's connection.
    static std::optional<std::string> known_stamp(sqlite::Connection& conn);
    // Raises it to `stamp` when that is later.
    static void advance_clock(sqlite::Connection& conn, const std::string& stamp);
    // Eight hexadecimal digits of this copy, drawn once.
    const std::string& copy_token() const { return copy_token_; }
    // Gives pending operations new ids (old, new), in one transaction.
    void renew_ids(const std::vector<std::pair<std::string, std::string>>& renamed);

    // Records an operation of this copy as pending, and its entity's new state, on the
    // caller's connection (inside the caller's transaction when one is open).
    static void record_local(sqlite::Connection& conn, const JournalOperation& op, const EntityState& state);
    // The entity's state, read on the caller's connection.
    static std::optional<EntityState> entity_state(sqlite::Connection& conn, const std::string& entity_type,
                                                   const std::string& entity_id);
    static void set_entity_state(sqlite::Connection& conn, const std::string& entity_type,
                                 const std::string& entity_id, const EntityState& state);

    // Pending operations in the order they were made.
    std::vector<JournalOperation> pending() const;
    long long pending_count() const;
    // Every operation of this copy the journal keeps, sent or not.
    long long own_count() const;
    // The sent operations of this copy stamped after `stamp` (a sort key); none is counted when
    // the clock is not later than it.
    long long sent_stamped_after(const std::string& stamp) const;
    // Marks the operations sent, in one transaction.
    void mark_sent(const std::vector<std::string>& ids, const std::string& sent_at);
    // The latest operation of this copy on the entity (by stamp), sent or not.
    static std::optional<JournalOperation> latest_local(sqlite::Connection& conn, const std::string& entity_type,
                                                        const std::string& entity_id);
    // True while an operation of this copy on the entity waits to be sent.
    static bool has_pending(sqlite::Connection& conn, const std::string& entity_type, const std::string& entity_id);
    // The entities with a pending operation, keyed by entity_key.
    std::unordered_set<std::string> pending_entities() const;
    static std::string entity_key(const std::string& entity_type, const std::string& entity_id);

    // Own and taken-in ids together: the files not to take in again.
    std::unordered_set<std::string> known_ids() const;
    // A received operation taken in (applied, found older than what the copy holds, or set
    // aside).
    struct Received {
        std::string id;
        std::string entity_type;
        std::string entity_id;
        std::string stamp;
    };
    // Records one received operation on the caller's connection, inside the transaction that
    // applied it.
    static void record_received(sqlite::Connection& conn, const Received& received, const std::string& applied_at);
    long long received_count() const;

    // Keeps an operation that waits for its time (replacing what was kept under its id).
    void keep_waiting(const WaitingOperation& op);
    std::vector<WaitingOperation> waiting() const;
    std::unordered_set<std::string> waiting_ids() const;
    // Drops it once it is taken in, on the caller's connection.
    static void drop_waiting(sqlite::Connection& conn, const std::string& id);
    // Records it as taken in (set aside) and drops it, in one transaction.
    void set_aside_waiting(const Received& received, const std::string& applied_at);

    std::optional<std::string> last_sync() const;
    void set_last_sync(const std::string& when);

    // Forgets taken-in ids and sent own operations recorded before `before` (a UTC stamp of
    // the data service's form) whose files are no longer in the shared folder (`present`:
    // the ids of the files there): an id is remembered as long as its file can be read.
    void forget_before(const std::string& before, const std::unordered_set<std::string>& present);

private:
    const DataService& data_;
    std::string copy_token_;
};

}  // namespace torva::suite
