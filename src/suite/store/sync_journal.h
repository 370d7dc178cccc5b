#pragma once
// The synchronisation journal of one copy of the second shell, in its own tables of
// torva_planning.db beside the data service's schema:
//   sync_operations  this copy's own operations, in the order they were made; sent_at stays
//                    empty until the operation's file is in the shared folder. Their ids are
//                    this copy's own ids: its own files are never applied by itself.
//   sync_applied     the ids of the operations of other copies this copy has taken in (applied,
//                    or found older than what it holds), so each is taken in once.
//   sync_entities    per entity, the time stamp (a sort key, see SyncStamp) and id of the
//                    operation the database holds, and whether it was made here.
//   sync_state       key/value texts: last_sync; clock, the latest stamp this copy has made or
//                    taken in (a sort key), which its next change is stamped after; copy_token,
//                    eight hexadecimal digits that mark this copy's temporary files in the
//                    shared folder.
//
// Every call opens its own connection of the data service, except the static ones, which work
// on the caller's connection: a change and its operation commit together, and so do a received
// operation and the record that it was taken in.
#include <optional>
#include <string>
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

// What the database holds of one entity: the stamp and id of the last operation that took
// effect, and whether this copy made it.
struct EntityStamp {
    std::string stamp;
    std::string op_id;
    bool local = false;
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

    // Records an operation of this copy as pending, and its entity's stamp, on the caller's
    // connection (inside the caller's transaction when one is open).
    static void record_local(sqlite::Connection& conn, const JournalOperation& op);
    // The entity's stamp, read on the caller's connection.
    static std::optional<EntityStamp> entity_stamp(sqlite::Connection& conn, const std::string& entity_type,
                                                   const std::string& entity_id);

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
    // A received operation taken in; when it took effect, its stamp becomes the entity's.
    struct Received {
        std::string id;
        std::string entity_type;
        std::string entity_id;
        std::string stamp;
        bool took_effect = false;
    };
    // Records one received operation on the caller's connection, inside the transaction that
    // applied it.
    static void record_received(sqlite::Connection& conn, const Received& received, const std::string& applied_at);
    long long received_count() const;

    std::optional<std::string> last_sync() const;
    void set_last_sync(const std::string& when);

    // Forgets taken-in ids and sent own operations recorded before `before` (a UTC stamp of
    // the data service's form): their files are gone from the shared folder by then.
    void forget_before(const std::string& before);

private:
    const DataService& data_;
    std::string copy_token_;
};

}  // namespace torva::suite
