#pragma once
// Folder synchronisation between copies of the second shell, without a server.
//
// Copies exchange task and material changes as operation files in a shared folder (by default
// shared_data in the working folder, possibly a network share):
//   shared_data/sync/{id}.json        one operation, written by the sending copy and read by
//                                     every other copy; removed SYNC_FILE_RETENTION after it
//                                     was written
//   shared_data/conflicts/{id}.json   a conflict this copy met with the operation {id} of
//                                     another copy, and how it was resolved
//   shared_data/.sync_lock            the folder lock of the copy that synchronises
//   shared_data/.sync_test            the writability probe, deleted at once
//
// Each copy keeps its journal in its own database (see suite/store/sync_journal.h): the
// operations it made, pending until their files are in place; the ids of the operations of
// other copies it has taken in, so that each is taken in once however many copies read the
// folder; and per task the time stamp of the change it holds. Received operations are taken in
// in the order they were made (time stamp, then id). One that meets a pending or a more recent
// local change of the same entity is a conflict: the later time stamp wins, a tie keeps the
// local change. An operation older than the change a copy holds from another copy is taken in
// without effect, so a deleted task does not come back through an older change.
//
// Other copies, perhaps on other machines, write into this folder: nothing found there is
// trusted. Only regular files of at most 1 MiB are read, operation files must match their
// format exactly, ids are never used as paths unchecked, and the folder lock is created in one
// step and removed only while it is still this copy's own.
//
// One synchronisation: probe, folder lock, send, receive (conflicts met on the way are written
// and resolved), removal of expired files, release. A background
// thread runs one every 30 s (5 s after an error) between start_auto_sync and stop_auto_sync;
// a stop wakes it at once and the thread is joined before the service goes.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "suite/store/time_text.h"

namespace torva::sqlite {
class Connection;
}

namespace torva::suite {

class DataService;
class SyncJournal;

inline constexpr const char* DEFAULT_SHARED_FOLDER = "shared_data";
// Received files larger than this are not read.
inline constexpr std::uintmax_t MAX_OPERATION_FILE_BYTES = 1024 * 1024;
// A folder lock older than this is taken to be left behind by a copy that stopped.
inline constexpr std::chrono::minutes STALE_LOCK_AGE{5};
// How long an operation file stays in the shared folder (by its modification time): a copy
// that does not synchronise for longer misses the operations whose files went meanwhile.
inline constexpr std::chrono::days SYNC_FILE_RETENTION{30};
// How long the journal remembers received ids and sent operations: longer than their files
// can stay.
inline constexpr std::chrono::days SYNC_JOURNAL_RETENTION{60};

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

struct ConflictRecord {
    std::string id;
    std::string entity_type;
    std::string entity_id;
    SyncOperation local_operation;
    SyncOperation remote_operation;
    std::string conflict_type;
    std::string created_at;
    bool resolved = false;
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

class SyncService {
public:
    // Called after each operation file is in place, before the operation counts as sent.
    using SentFileHook = std::function<void(const SyncOperation&)>;
    // The local time that log_operation stamps operations with.
    using OperationClock = std::function<LocalDateTime()>;

    // Creates the shared folder, then its subfolders sync and conflicts, each when missing (the
    // shared folder's parent must exist; failures pass on), and the journal's tables in the
    // data service's file. Uses the process's data service.
    explicit SyncService(std::filesystem::path shared_folder = DEFAULT_SHARED_FOLDER);
    // The same over a given data service, which must outlive this service.
    SyncService(std::filesystem::path shared_folder, DataService& data_service);
    // Stops the background thread and waits for it.
    ~SyncService();
    SyncService(const SyncService&) = delete;
    SyncService& operator=(const SyncService&) = delete;

    const std::filesystem::path& shared_folder() const { return shared_folder_; }
    const std::filesystem::path& sync_folder() const { return sync_folder_; }
    const std::filesystem::path& conflicts_folder() const { return conflicts_folder_; }
    const std::filesystem::path& lock_file() const { return lock_file_; }

    // ---------------------------------------------------------------- background thread
    // Starts the thread (first synchronisation at once) unless it is running already.
    void start_auto_sync();
    // Wakes and stops the thread; waits for it at most 5 s (a synchronisation in progress
    // finishes first).
    void stop_auto_sync();
    bool is_auto_sync_running() const;
    // The pause after a synchronisation and after an error (30 s and 5 s unless changed).
    void set_intervals(std::chrono::milliseconds sync_interval, std::chrono::milliseconds retry_delay);

    // ---------------------------------------------------------------- one synchronisation
    // {operations_sent, operations_received, conflicts_detected, conflicts_resolved, errors};
    // never throws: each step logs its own failures, the outer ones are listed in `errors`.
    nlohmann::ordered_json sync_with_shared_folder();

    // Records one local change as a pending operation in the journal, in a transaction of its
    // own. Its time stamp is now, or just after the change the entity holds when that is later
    // (another machine's clock may be ahead). Never throws.
    void log_operation(const std::string& user_id, const std::string& entity_type, const std::string& entity_id,
                       const std::string& operation, const nlohmann::ordered_json& data) noexcept;
    // The same on the connection of the change itself, inside its transaction; logs and passes
    // on a failure, so that the caller undoes the record and keeps the change.
    void record_operation(sqlite::Connection& conn, const std::string& user_id, const std::string& entity_type,
                          const std::string& entity_id, const std::string& operation,
                          const nlohmann::ordered_json& data);
    // Makes this service the one the data service's task writes with a user id are recorded
    // by (the process's instance does this when it is built); undone when it goes.
    void record_task_writes();

    // {shared_folder_accessible, auto_sync_running, sync_interval (seconds), last_sync (the
    // local time the last completed synchronisation ended, or null), pending_operations,
    // conflicts_count (conflict files in the conflicts folder)}; runs the writability probe.
    // Never throws.
    nlohmann::ordered_json get_sync_status();

    // ---------------------------------------------------------------- steps, open for tests
    void set_sent_file_hook(SentFileHook hook);
    void set_operation_clock(OperationClock clock);
    const SyncJournal& journal() const { return *journal_; }
    // Writes "test" into .sync_test and deletes it; false when that fails.
    bool probe_shared_folder();
    // Takes the folder lock: creates .sync_lock only when it does not exist (one step), after
    // removing a lock older than 5 minutes. False when another copy holds it or on an error.
    bool acquire_sync_lock();
    // Deletes .sync_lock, but only while it still holds what this service wrote.
    void release_sync_lock();
    // Applies one operation by its entity type and operation; true when it counts as applied.
    // A task's fields are written under the operation's entity id when they carry no id of
    // their own, and the sender's row version is not held against this copy's.
    bool apply_operation(const SyncOperation& op);
    // The later time stamp wins and is applied; a tie or an earlier remote time stamp keeps the
    // local operation, whose change the database holds already. Returns the number resolved;
    // `remote_applied` (when given) receives, for each conflict, whether its remote operation
    // won and was applied.
    int resolve_conflicts(std::vector<ConflictRecord>& conflicts, std::vector<bool>* remote_applied = nullptr);

private:
    struct ReceiveCounts {
        int received = 0;
        int conflicts_detected = 0;
        int conflicts_resolved = 0;
    };
    // A received operation with its time stamp as a sort key.
    struct Incoming;
    // What one receive step holds of the journal: the entities' stamps, the entities with a
    // pending operation, and the operations taken in so far (recorded at its end).
    struct Round;

    int send_local_changes();
    // `pending` holds the entities whose operations were pending when the synchronisation
    // began: a change sent in this same synchronisation was made without the other copies'.
    ReceiveCounts receive_remote_changes(std::unordered_set<std::string> pending);
    // Takes in one received operation; false when it is to be tried again.
    bool take_in(const SyncOperation& op, const std::string& stamp, ReceiveCounts& counts, Round& round);
    void write_conflict_file(const ConflictRecord& conflict);
    void remove_expired_files();
    void write_operation_file(const SyncOperation& op);
    void auto_sync_loop();
    // Sleeps for the pause unless a stop comes first.
    void pause(std::chrono::milliseconds length);

    std::filesystem::path shared_folder_;
    std::filesystem::path sync_folder_;
    std::filesystem::path conflicts_folder_;
    std::filesystem::path lock_file_;
    DataService& data_service_;
    std::unique_ptr<SyncJournal> journal_;

    // The background thread and its state (under state_mutex_).
    mutable std::mutex state_mutex_;
    std::condition_variable wake_;
    std::chrono::milliseconds sync_interval_{std::chrono::seconds(30)};
    std::chrono::milliseconds retry_delay_{std::chrono::seconds(5)};
    bool stop_sync_ = false;
    bool thread_alive_ = false;
    std::thread sync_thread_;
    // Held by the background thread for each synchronisation.
    std::mutex sync_lock_;

    // What this service wrote into .sync_lock while it holds the lock (empty otherwise), the
    // operation files whose checksum was reported already, and the seams for tests.
    std::mutex files_mutex_;
    std::string lock_text_;
    std::set<std::string> reported_checksum_files_;
    SentFileHook sent_file_hook_;
    OperationClock clock_;
};

// The process's one sync service, built with the default folder on first use. Building it
// also connects the data service's task writes to it (record_task_writes).
SyncService& get_sync_service();
// Stops and drops the process's sync service (tests move the working folder).
void reset_sync_service();

}  // namespace torva::suite
