#pragma once
// Folder synchronisation between copies of the second shell, without a server.
//
// Copies exchange task and material changes as operation files in a shared folder (by default
// shared_data in the working folder, possibly a network share):
//   shared_data/sync/{id}.json        one operation, written by the sending copy and read by
//                                     every other copy; removed SYNC_FILE_RETENTION after it
//                                     was written
//   shared_data/conflicts/{id}_{8 hex digits}.json
//                                     a conflict this copy met with the operation {id} of
//                                     another copy, and how it was resolved (one file per
//                                     conflict, never replacing another)
//   shared_data/.sync_lock            the folder lock of the copy that synchronises
//   shared_data/.sync_test            the writability probe, deleted at once
//
// Each copy keeps its journal in its own database (see suite/store/sync_journal.h): the
// operations it made, pending until their files are in place; the ids of the operations of
// other copies it has taken in, so that each is taken in once however many copies read the
// folder; per task or material the latest change it holds, its latest deletion and the change
// that last set each field; its clock, the latest stamp it has made or taken in, which its next
// change is stamped after (see sync_clock.h); and the operations of others it read that wait
// for their time.
//
// Every copy puts the same operations in the same order: by time stamp, a tie by operation id
// (order_key in sync_clock.h). Each field of a row holds the value of the latest operation that
// carries it, and a deletion undoes the older ones, so the copies end with the same rows
// whatever order the operations reach them in (see sync_apply.h). One that meets a pending or a
// later local change of the same entity is a conflict, written down as resolved the same way.
// An operation already taken in, or older than everything it would change, changes nothing
// and is not counted as received.
//
// Other copies, perhaps on other machines, write into this folder: nothing found there is
// trusted. The shared folder is opened once per synchronisation, and its subfolders sync and
// conflicts and the lock file are reached only through it without following a link: a link
// there refuses the whole folder (logged, and shown in the window's header), so nothing outside
// it is ever read, written or deleted. Only regular files of at most 1 MiB are read, operation
// files must match their format exactly, their time stamps must be date-times, and their values
// must take the form of the records they change; a file that fails any of this is refused
// whole, logged once per process and not read again until it changes. A stamp more than
// MAX_STAMP_LEAD ahead is no fault of the file: it waits, and is taken in once its time is
// within the bound. An operation that passes the checks but that the database refuses is set
// aside once, with its reason, in a conflict file, and not tried again; so is one that waited
// and whose file left the folder before its time came. Ids are never used as paths unchecked,
// the folder lock is created in one step and removed only while it is still this copy's own, a
// conflict file never replaces another, and the removal of old files takes only files in the
// forms this program writes.
//
// Received operations are applied, and recorded as taken in, in transactions of at most
// RECEIVE_BATCH_OPERATIONS operations on one connection: a copy killed at any moment has each
// operation either applied and recorded or neither.
//
// The parts, each in its own file: sync_folder (the folder access that never follows a link),
// sync_operation (the operation file), sync_checks (the checks of received values),
// sync_clock (time stamps), sync_lock (the folder lock), sync_apply (how a received operation
// changes the database), sync_expiry (removal of old files), sync_send (recording and sending
// this copy's changes), sync_receive (taking in the others'); sync_service.cpp runs the round,
// the thread and the health.
//
// One synchronisation: probe, folder checks, folder lock, send, receive (conflicts met on the
// way are resolved, and written once their batch is committed), removal of expired files and
// of temporary files of unfinished writes (at most once an hour), release. A background
// thread runs one every 30 s (5 s after an error) between start_auto_sync and stop_auto_sync;
// a stop wakes it at once and the thread is joined before the service goes. After each
// synchronisation its health (done, offline, held off by another copy's lock, folder refused,
// and what else the window is to show: changes that wait and why, changes set aside, clocks
// that are off) is kept for health() and told to the listener, whom the window's header
// follows.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "suite/services/sync_checks.h"
#include "suite/services/sync_clock.h"
#include "suite/services/sync_expiry.h"
#include "suite/services/sync_folder.h"
#include "suite/services/sync_lock.h"
#include "suite/services/sync_operation.h"
#include "suite/store/time_text.h"

namespace torva::sqlite {
class Connection;
}

namespace torva::suite {

class DataService;
class SyncJournal;

inline constexpr const char* DEFAULT_SHARED_FOLDER = "shared_data";
// Received operations applied in one transaction.
inline constexpr std::size_t RECEIVE_BATCH_OPERATIONS = 1000;

// What the last synchronisation met (before the first one: what the folder shows now).
enum class SyncState {
    OK,        // the folder was synchronised
    OFFLINE,   // the shared folder cannot be written
    HELD_OFF,  // another copy holds the folder lock
    REFUSED,   // a link (or something else than a folder or file) stands where the program's
               // own folders or files belong
};
struct SyncHealth {
    SyncState state = SyncState::OK;
    // For REFUSED: what is refused, e.g. "shared_data/sync is a link"; for OFFLINE, why the
    // folder took no write when the system said ("No space left on device").
    std::string message;
    // What else is to be shown, most pressing first: "4 changes wait (...)", "1 change from
    // uz cannot be applied", "this copy's clock is 25 h ahead", "ua's clock is 25 h ahead".
    std::vector<std::string> notices;
    // Files in the conflicts folder.
    long long conflict_files = 0;
    bool operator==(const SyncHealth&) const = default;
};

class SyncService {
public:
    // Called after each operation file is in place, before the operation counts as sent.
    using SentFileHook = std::function<void(const SyncOperation&)>;
    // Called after each received operation is taken in, inside its batch's transaction.
    using ReceivedHook = std::function<void(const SyncOperation&)>;
    // Told the health after each synchronisation, on the thread that ran it.
    using HealthListener = std::function<void(const SyncHealth&)>;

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
    // {operations_sent, operations_received (operations that changed this copy),
    // conflicts_detected, conflicts_resolved, operations_refused (files refused in this
    // synchronisation), operations_set_aside (operations the database refused, or whose files
    // went while they waited, set aside in this synchronisation),
    // operations_waiting (operations stamped too far ahead, waiting), errors}; never throws: each
    // step logs its own failures, the outer ones (a refused folder among them) are listed in
    // `errors`. Synchronisations of one service run one at a time.
    nlohmann::ordered_json sync_with_shared_folder();

    // Records one local change as a pending operation in the journal, in a transaction of its
    // own. Its time stamp is now, or just after the latest stamp this copy has made or taken in
    // when that is later (another machine's clock may be ahead). Never throws.
    void log_operation(const std::string& user_id, const std::string& entity_type, const std::string& entity_id,
                       const std::string& operation, const nlohmann::ordered_json& data) noexcept;
    // The same on the connection of the change itself, inside its transaction; logs and passes
    // on a failure, which fails the change: a change is recorded, or it is not made.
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
    // The last synchronisation's health; before the first one, the folder's as it is now.
    // Never throws.
    SyncHealth health();
    // Replaces the listener (an empty function removes it); a call in progress ends first.
    void set_health_listener(HealthListener listener);
    // Operation files read, and files refused, since the service was made.
    long long files_read() const { return files_read_; }
    long long files_refused() const { return files_refused_; }

    // ---------------------------------------------------------------- steps, open for tests
    void set_sent_file_hook(SentFileHook hook);
    void set_received_hook(ReceivedHook hook);
    // The wall clock this service reads (stamps, the lock's content, how far clocks are off);
    // an empty function restores the system's.
    void set_clock(WallClock clock);
    // The steady clock the waiting for a stale folder lock is measured on.
    void set_lock_clock(FolderLock::SteadyClock clock);
    const SyncJournal& journal() const { return *journal_; }
    // Writes "test" into .sync_test and deletes it; false when that fails or the folder is
    // refused.
    bool probe_shared_folder();
    // Takes the folder lock: creates .sync_lock only when it does not exist (one step), after
    // removing a stale lock (seen unchanged for STALE_LOCK_AGE). False when another copy holds
    // it or on an error.
    bool acquire_sync_lock();
    // Deletes .sync_lock, but only while it still holds what this service wrote.
    void release_sync_lock();
    // Applies one operation by its entity type and operation (see sync_apply.h), in a
    // transaction of its own; true when it was applied.
    bool apply_operation(const SyncOperation& op);
    // The later operation in the order of changes wins (time stamp, a tie by id) and is
    // applied; a local winner's change the database holds already. Returns the number resolved;
    // `remote_applied` (when given) receives, for each conflict, whether its remote operation
    // won and was applied.
    int resolve_conflicts(std::vector<ConflictRecord>& conflicts, std::vector<bool>* remote_applied = nullptr);

private:
    struct ReceiveCounts {
        int received = 0;
        int conflicts_detected = 0;
        int conflicts_resolved = 0;
        int refused = 0;
        int set_aside = 0;
        int waiting = 0;
        // Why receiving stopped when the database failed (the rest waits for the next round).
        std::string failure;
    };
    struct SendCounts {
        int sent = 0;
        // Why sending stopped when the folder or the system failed.
        std::string failure;
    };
    // A received operation with its time stamp as a sort key.
    struct Incoming;
    // How far another copy's clock is off, from the times of its last file read.
    struct PeerClock {
        long long offset_seconds = 0;
        long long file_time_ns = 0;
    };

    SharedFolder open_folder(bool create_missing) const;
    SendCounts send_local_changes(const SharedFolder& folder);
    // `pending` holds the entities whose operations were pending when the synchronisation
    // began: a change sent in this same synchronisation was made without the other copies'.
    ReceiveCounts receive_remote_changes(const SharedFolder& folder, std::unordered_set<std::string> pending,
                                         std::chrono::system_clock::time_point reference);
    // Reads, checks and returns the operation of one file; nullopt when the file is refused
    // (logged once while it stays the same), waits for its time, or cannot be read this time.
    std::optional<SyncOperation> read_incoming(const SharedFolder& folder, const std::string& name,
                                               const std::string& latest_stamp, std::string& stamp,
                                               ReceiveCounts& counts);
    // Takes in one received operation on the batch's connection; true when it counts as
    // received (applied, or older than what the copy holds). Conflicts met, and operations set
    // aside, are appended, to be written once the batch is committed. A failure of the
    // database passes on.
    bool take_in(sqlite::Connection& conn, const SyncOperation& op, const std::string& stamp,
                 const std::unordered_set<std::string>& pending, const std::string& applied_at,
                 ReceiveCounts& counts, std::vector<ConflictRecord>& conflicts);
    int resolve_on(sqlite::Connection& conn, std::vector<ConflictRecord>& conflicts,
                   std::vector<bool>* remote_applied);
    void write_conflict_file(const SharedFolder& folder, const ConflictRecord& conflict);
    // Sets aside the changes kept while they waited whose files are no longer in the folder:
    // each is written with its reason to the conflicts folder, recorded as taken in, counted
    // and named in the notices. One whose conflict file cannot be written stays kept.
    void set_aside_gone_waiting(const SharedFolder& folder, ReceiveCounts& counts);
    // Writes the operation's file; `found`: a file of its name was seen in the folder.
    void write_operation_file(const SharedFolder& folder, const SyncOperation& op, bool found);
    // Notes how far the sender of a file read is ahead of the folder's clock.
    void note_peer_clock(const SyncOperation& op, const struct stat& st);
    // The health's notices after a round: the state's own, then what the copy met.
    std::vector<std::string> notices(long long pending, const std::string& send_failure,
                                     const std::string& receive_failure) const;
    long long count_conflict_files(const SharedFolder& folder) const;
    void set_health(SyncHealth health);
    std::chrono::system_clock::time_point wall_now() const;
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

    // One synchronisation at a time; the files of the sync folder it did not take in, by name.
    std::mutex round_mutex_;
    std::unordered_map<std::string, FileMemo> incoming_memo_;
    std::uint64_t memo_round_ = 0;
    ExpiredFileSweeper sweeper_;
    std::atomic<long long> files_read_{0};
    std::atomic<long long> files_refused_{0};

    FolderLock folder_lock_;
    // The seams for tests.
    mutable std::mutex files_mutex_;
    SentFileHook sent_file_hook_;
    ReceivedHook received_hook_;
    WallClock clock_;

    // What the rounds met, for the notices (under round_mutex_): this copy's clock against the
    // folder's, its sent operations stamped too far ahead for the others to take in yet, the
    // other copies' clocks and their waiting operations, operations set aside since the start
    // by sender, and the last failure to send (logged when it changes).
    std::optional<long long> own_clock_offset_;
    long long own_waiting_ = 0;
    std::map<std::string, PeerClock> peer_clocks_;
    std::map<std::string, int> waiting_by_user_;
    std::map<std::string, int> set_aside_by_user_;
    std::string last_send_failure_;

    // The last synchronisation's health and who is told of it.
    std::mutex health_mutex_;
    std::optional<SyncHealth> health_;
    std::mutex listener_mutex_;
    HealthListener listener_;
};

// The process's one sync service, built with the default folder on first use. Building it
// also connects the data service's task writes to it (record_task_writes).
SyncService& get_sync_service();
// Stops and drops the process's sync service (tests move the working folder).
void reset_sync_service();

}  // namespace torva::suite
