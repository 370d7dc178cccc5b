/*
 * Synchronises this copy's database with a shared folder. The constructor prepares the folder and
 * its sync and conflicts subfolders, and a background thread repeats one round at an interval.
 * Each round opens and checks the folder, takes the folder lock, sends pending local changes,
 * receives others' changes, sweeps, releases the lock and publishes a health record, which
 * health() and the listener read. state_mutex_ and the condition variable wake_ guard the thread's
 * flags and intervals, files_mutex_ guards the clock and hooks, and round_mutex_ keeps rounds
 * apart. The process-wide instance also records the data service's task writes through an atomic
 * pointer that is cleared before the service is destroyed.
 */
#include "suite/services/sync_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/logger.h"
#include "common/number_format.h"
#include "common/time_text.h"
#include "suite/services/atomic_file.h"
#include "suite/services/sync_apply.h"
#include "suite/services/sync_log.h"
#include "suite/store/data_service.h"
#include "suite/store/json_text.h"
#include "suite/store/sync_journal.h"
#include "suite/store/time_text.h"

namespace torva::suite {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// ---------------------------------------------------------------- construction

SyncService::SyncService(fs::path shared_folder) : SyncService(std::move(shared_folder), get_data_service()) {}

// Members initialise in declaration order, so the subfolder and lock paths built from
// shared_folder_ need it declared before them. The default clock reads system time until set_clock
// replaces it.
SyncService::SyncService(fs::path shared_folder, DataService& data_service)
    : shared_folder_(std::move(shared_folder)),
      sync_folder_(shared_folder_ / "sync"),
      conflicts_folder_(shared_folder_ / "conflicts"),
      lock_file_(shared_folder_ / ".sync_lock"),
      data_service_(data_service),
      journal_(std::make_unique<SyncJournal>(data_service)),
      clock_([] { return std::chrono::system_clock::now(); }) {
    create_folder(shared_folder_);
    // A link in a subfolder's place is left alone here: each synchronisation refuses it.
    for (const fs::path& sub : {sync_folder_, conflicts_folder_}) {
        // symlink_status does not follow links, so a link at sync or conflicts is seen as a link
        // and nothing is created over it. A missing path reports not-found with ec set, so a
        // missing subfolder is created.
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(sub, ec))) create_folder(sub);
    }
    get_logger().info("SyncService initialized with shared folder: " + shared_folder_.string());
}

namespace {
// The service the data service's task writes are recorded by (none before one is named).
std::atomic<SyncService*> g_recording_service{nullptr};
}  // namespace

// compare_exchange_strong nulls the pointer only when it still equals this, so destroying a
// service that was never registered leaves another service's recorder in place.
SyncService::~SyncService() {
    SyncService* self = this;
    if (g_recording_service.compare_exchange_strong(self, nullptr)) set_task_operation_recorder({});
    // The thread is moved out under the lock and joined after the lock is released, because the
    // loop's last step takes state_mutex_ to mark itself gone. Joining while holding that lock
    // would wait forever.
    std::thread thread;
    {
        std::lock_guard lock(state_mutex_);
        stop_sync_ = true;
        wake_.notify_all();
        thread = std::move(sync_thread_);
    }
    if (thread.joinable()) thread.join();
}

// Rounds pass true so missing folders are created; status queries pass false and create nothing.
SharedFolder SyncService::open_folder(bool create_missing) const {
    return SharedFolder::open(shared_folder_, create_missing);
}

// ---------------------------------------------------------------- background thread

void SyncService::start_auto_sync() {
    {
        std::lock_guard lock(state_mutex_);
        if (thread_alive_) {
            // A thread told to stop but still finishing its synchronisation carries on.
            stop_sync_ = false;
            return;
        }
        // A thread that has left its loop only needs to be joined.
        if (sync_thread_.joinable()) sync_thread_.join();
        stop_sync_ = false;
        // The thread captures this, so it must be joined before the members go, which the
        // destructor does. thread_alive_ is set under the same lock, so is_auto_sync_running
        // reports true at once.
        sync_thread_ = std::thread([this] { auto_sync_loop(); });
        thread_alive_ = true;
    }
    get_logger().info("Auto-sync started");
}

// Waits at most five seconds for the loop to clear thread_alive_, and wait_for releases
// state_mutex_ meanwhile so the loop can finish. A round that outlasts this is left running with
// stop_sync_ set; start_auto_sync or the destructor joins it later.
void SyncService::stop_auto_sync() {
    {
        std::unique_lock lock(state_mutex_);
        stop_sync_ = true;
        wake_.notify_all();
        if (sync_thread_.joinable() &&
            wake_.wait_for(lock, std::chrono::seconds(5), [this] { return !thread_alive_; }))
            sync_thread_.join();
    }
    get_logger().info("Auto-sync stopped");
}

// A thread told to stop but still inside its round counts as running until its loop ends.
bool SyncService::is_auto_sync_running() const {
    std::lock_guard lock(state_mutex_);
    return thread_alive_;
}

// The loop copies both values at the start of each pass, so new values apply from the next pass
// and a pause already begun keeps its length.
void SyncService::set_intervals(std::chrono::milliseconds sync_interval, std::chrono::milliseconds retry_delay) {
    std::lock_guard lock(state_mutex_);
    sync_interval_ = sync_interval;
    retry_delay_ = retry_delay;
}

// Returns early when stop_sync_ is set and notified by stop_auto_sync or the destructor. The
// predicate keeps a spurious wakeup from ending the pause.
void SyncService::pause(std::chrono::milliseconds length) {
    std::unique_lock lock(state_mutex_);
    wake_.wait_for(lock, length, [this] { return stop_sync_; });
}

// The intervals are copied under the lock so the round runs without holding state_mutex_. The stop
// flag is read only here, between rounds.
void SyncService::auto_sync_loop() {
    for (;;) {
        std::chrono::milliseconds interval{};
        std::chrono::milliseconds retry{};
        {
            std::lock_guard lock(state_mutex_);
            if (stop_sync_) break;
            interval = sync_interval_;
            retry = retry_delay_;
        }
        try {
            {
                // sync_lock_ is held for the round alone and released before the pause.
                std::lock_guard sync(sync_lock_);
                sync_with_shared_folder();
            }
            // A round that returns waits the full interval; one that throws waits the retry delay
            // instead.
            pause(interval);
        } catch (const std::exception& e) {
            log_sync_error(std::string("Error in auto-sync loop: ") + e.what(), e);
            try {
                pause(retry);
            } catch (...) {
            }
        } catch (...) {
            // A non-standard exception is logged with a runtime_error made for the purpose, since
            // log_sync_error takes a std::exception.
            log_sync_error("Error in auto-sync loop: unknown error", std::runtime_error("unknown error"));
            try {
                pause(retry);
            } catch (...) {
            }
        }
    }
    // Cleared and announced under the lock so stop_auto_sync's wait_for sees the loop has ended.
    std::lock_guard lock(state_mutex_);
    thread_alive_ = false;
    wake_.notify_all();
}

// ---------------------------------------------------------------- one synchronisation

namespace {

// "1 change", "4 changes".
std::string changes_text(long long n) { return format_grouped(n) + (n == 1 ? " change" : " changes"); }

}  // namespace

// The clock is copied under files_mutex_ and called outside it, so a slow clock does not hold the
// mutex that the setters and hooks share.
std::chrono::system_clock::time_point SyncService::wall_now() const {
    WallClock clock;
    {
        std::lock_guard lock(files_mutex_);
        clock = clock_;
    }
    return clock();
}

// Every count starts at zero and errors starts as an empty array, so an early return still gives
// callers the same keys.
json SyncService::sync_with_shared_folder() {
    json result = {{"operations_sent", 0},      {"operations_received", 0}, {"conflicts_detected", 0},
                   {"conflicts_resolved", 0},   {"operations_refused", 0},  {"operations_set_aside", 0},
                   {"operations_waiting", 0},   {"errors", json::array()}};
    auto fail = [&](const std::string& message, const std::exception& e) {
        log_sync_error("Sync error: " + message, e);
        // Guarded so that failing to record a message cannot escape the handlers that called this.
        try {
            result["errors"].push_back(message);
        } catch (...) {
        }
    };
    // The changes waiting to be sent, for the header of a round that could not send them.
    auto pending_count = [&]() -> long long {
        try {
            return journal_->pending_count();
        } catch (const std::exception&) {
            // An unreadable journal shows no waiting changes in the header rather than failing the
            // round's report.
            return 0;
        }
    };
    try {
        // Keeps two rounds apart, whether one comes from the loop or a direct call.
        std::lock_guard round(round_mutex_);
        SharedFolder folder = open_folder(true);
        if (!folder.root.valid()) {
            get_logger().warning("Shared folder not accessible, skipping sync");
            set_health({SyncState::OFFLINE, {}, notices(pending_count(), {}, {}), 0});
            return result;
        }
        if (!folder.refusal.empty()) {
            // Logged when it is first met; the header shows it while it lasts.
            const std::string message = "Shared folder refused: " + folder.refusal +
                                        "; this copy follows no link there and does not synchronise until it is mended";
            bool first = false;
            {
                std::lock_guard lock(health_mutex_);
                // The reason counts as met before only when the last health is REFUSED with the
                // same text; a new reason is logged again.
                first = !(health_ && health_->state == SyncState::REFUSED && health_->message == folder.refusal);
            }
            if (first) get_logger().error(message);
            result["errors"].push_back(message);
            set_health({SyncState::REFUSED, folder.refusal, notices(pending_count(), {}, {}), 0});
            return result;
        }
        const ProbeResult probe = folder.probe();
        if (!probe.ok) {
            get_logger().warning("Shared folder not accessible, skipping sync" +
                             (probe.error ? ": " + std::error_code(probe.error, std::generic_category()).message()
                                          : std::string()));
            set_health({SyncState::OFFLINE,
                        probe.error ? std::error_code(probe.error, std::generic_category()).message() : std::string(),
                        notices(pending_count(), {}, {}), count_conflict_files(folder)});
            return result;
        }
        // This copy's clock against the folder's, which the files' times come from.
        const auto wall = wall_now();
        // Without a folder time the wall clock takes its place and no offset is kept, so notices
        // shows no clock line. Example: wall 12:00:40 against folder 12:00:00 gives an offset of
        // 40 seconds.
        const auto folder_now = probe.folder_time.value_or(wall);
        own_clock_offset_ = probe.folder_time ? std::optional<long long>(epoch_seconds(wall - folder_now)) : std::nullopt;
        WallClock clock;
        {
            std::lock_guard lock(files_mutex_);
            clock = clock_;
        }
        // HELD and FAILED end the round before anything is sent, reporting HELD_OFF or OFFLINE
        // with the changes still waiting.
        switch (folder_lock_.acquire(folder, clock, journal_->copy_token())) {
            case FolderLock::Outcome::TAKEN:
                break;
            case FolderLock::Outcome::HELD:
                get_logger().info("Another instance is syncing, skipping");
                // What waits to be sent still waits, and says so.
                set_health({SyncState::HELD_OFF, {}, notices(pending_count(), {}, {}), count_conflict_files(folder)});
                return result;
            case FolderLock::Outcome::FAILED:
                set_health({SyncState::OFFLINE, {}, notices(pending_count(), {}, {}), count_conflict_files(folder)});
                return result;
        }
        SendCounts sent;
        ReceiveCounts counts;
        try {
            // Read before sending, since sending marks changes sent; receiving gets the entities
            // that had unsent changes when the round began.
            std::unordered_set<std::string> pending = journal_->pending_entities();
            sent = send_local_changes(folder);
            // The bound for receiving is whichever of the two clocks is later.
            counts = receive_remote_changes(folder, std::move(pending), std::max(wall, folder_now));
            // This copy's changes that the others make wait: stamped beyond the bound by the
            // folder's clock (while this copy's clock ran that far ahead, or after, when it was
            // set right, since a change is stamped after every stamp this copy has made).
            try {
                own_waiting_ = journal_->sent_stamped_after(latest_received_stamp(folder_now));
            } catch (const std::exception& e) {
                log_sync_error(std::string("Error reading the sync journal: ") + e.what(), e);
            }
            sweeper_.sweep(folder, *journal_, folder_now);
            // Changes read while they waited whose files have gone meanwhile (expired, or
            // removed by another copy): kept as set aside, never dropped unseen.
            set_aside_gone_waiting(folder, counts);
            result["operations_sent"] = sent.sent;
            result["operations_received"] = counts.received;
            result["conflicts_detected"] = counts.conflicts_detected;
            result["conflicts_resolved"] = counts.conflicts_resolved;
            result["operations_refused"] = counts.refused;
            result["operations_set_aside"] = counts.set_aside;
            result["operations_waiting"] = counts.waiting;
            if (!sent.failure.empty()) result["errors"].push_back("Sending stopped: " + sent.failure);
            if (!counts.failure.empty()) result["errors"].push_back("Receiving stopped: " + counts.failure);
            get_logger().info("Sync completed: " + to_compact_json(result));
            // Reached only when sending, receiving and the steps after them returned without
            // throwing.
            journal_->set_last_sync(local_iso_now());
        } catch (const std::exception& e) {
            // The copy's own database failed: what it was to take in waits for a later round.
            folder_lock_.release(folder);
            set_health({SyncState::OK, {},
                        notices(pending_count(), sent.failure, counts.failure.empty() ? failure_text(e) : counts.failure),
                        count_conflict_files(folder)});
            throw;
        }
        folder_lock_.release(folder);
        set_health({SyncState::OK, {}, notices(pending_count(), sent.failure, counts.failure),
                    count_conflict_files(folder)});
    } catch (const std::exception& e) {
        fail(e.what(), e);
    } catch (...) {
        fail("unknown error", std::runtime_error("unknown error"));
    }
    return result;
}

// Builds the header lines in a fixed order: waiting local changes, a receiving failure, set-aside
// changes per user, this copy's clock, its own waiting changes, then peers. Example: pending 1
// with send failure "disk full" gives "1 change waits (disk full)".
std::vector<std::string> SyncService::notices(long long pending, const std::string& send_failure,
                                              const std::string& receive_failure) const {
    std::vector<std::string> out;
    // Stops first: what waits, and why.
    if (pending > 0)
        out.push_back(changes_text(pending) + (pending == 1 ? " waits" : " wait") +
                      (send_failure.empty() ? std::string() : " (" + send_failure + ")"));
    if (!receive_failure.empty()) out.push_back("received changes wait (" + receive_failure + ")");
    for (const auto& [user, n] : set_aside_by_user_)
        out.push_back(changes_text(n) + " from " + printable(user) + " cannot be applied");
    // The tolerance in whole seconds; offsets at or below it produce no clock line.
    const auto tolerance = std::chrono::duration_cast<std::chrono::seconds>(CLOCK_NOTICE_TOLERANCE).count();
    if (own_clock_offset_ && std::llabs(*own_clock_offset_) > tolerance)
        out.push_back("this copy's clock is " + clock_offset_text(std::chrono::seconds(*own_clock_offset_)));
    if (own_waiting_ > 0)
        out.push_back(changes_text(own_waiting_) + " from this copy " + (own_waiting_ == 1 ? "waits" : "wait") +
                      " (stamped more than " + format_grouped(MAX_STAMP_LEAD.count()) + " days ahead)");
    // A user named for their clock gets their waiting note on the same line; named keeps them from
    // a second line in the loop below.
    std::set<std::string> named;
    for (const auto& [user, clock] : peer_clocks_) {
        if (std::llabs(clock.offset_seconds) <= tolerance) continue;
        named.insert(user);
        std::string text = printable(user) + "'s clock is " + clock_offset_text(std::chrono::seconds(clock.offset_seconds));
        if (waiting_by_user_.count(user)) text += "; its changes wait";
        out.push_back(std::move(text));
    }
    for (const auto& [user, n] : waiting_by_user_)
        if (!named.count(user))
            out.push_back(changes_text(n) + " from " + printable(user) + (n == 1 ? " waits" : " wait") +
                          " (stamped more than " + format_grouped(MAX_STAMP_LEAD.count()) + " days ahead)");
    return out;
}

// Counts regular files ending in ".json" with something before the suffix, without following
// links. If listing fails partway, the error is logged and the files counted so far are returned.
long long SyncService::count_conflict_files(const SharedFolder& folder) const {
    long long conflicts = 0;
    try {
        if (!folder.conflicts.valid()) return 0;
        const int dir = folder.conflicts.get();
        each_name(dir, [&](const std::string& name) {
            struct stat st {};
            if (name.size() > 5 && name.ends_with(".json") &&
                ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                ++conflicts;
        });
    } catch (const std::exception& e) {
        log_sync_error(std::string("Error counting the conflict files: ") + e.what(), e);
    }
    return conflicts;
}

// Opens without creating, so a missing folder reads as inaccessible; any exception also yields
// false.
bool SyncService::probe_shared_folder() {
    try {
        SharedFolder folder = open_folder(false);
        return folder.root.valid() && folder.refusal.empty() && folder.probe().ok;
    } catch (const std::exception&) {
        return false;
    }
}

// Takes the same lock with the same copy token a round uses. HELD and FAILED both return false, as
// do a refused folder and any error, which is logged.
bool SyncService::acquire_sync_lock() {
    try {
        SharedFolder folder = open_folder(false);
        if (!folder.root.valid()) throw_errno("cannot open " + shared_folder_.string());
        if (!folder.refusal.empty()) throw std::runtime_error("the shared folder is refused: " + folder.refusal);
        WallClock clock;
        {
            std::lock_guard lock(files_mutex_);
            clock = clock_;
        }
        return folder_lock_.acquire(folder, clock, journal_->copy_token()) == FolderLock::Outcome::TAKEN;
    } catch (const std::exception& e) {
        log_sync_error(std::string("Error acquiring sync lock: ") + e.what(), e);
        return false;
    }
}

// Errors are logged and not passed on, so a caller cleaning up is not interrupted.
void SyncService::release_sync_lock() {
    try {
        SharedFolder folder = open_folder(false);
        if (!folder.root.valid()) throw_errno("cannot open " + shared_folder_.string());
        folder_lock_.release(folder);
    } catch (const std::exception& e) {
        log_sync_error(std::string("Error releasing sync lock: ") + e.what(), e);
    }
}

// ---------------------------------------------------------------- health

void SyncService::set_health(SyncHealth health) {
    {
        // The record is stored before the listener is called. The listener runs under
        // listener_mutex_, so set_health_listener waits for a call in progress; a std::exception
        // from it is logged and does not end the round.
        std::lock_guard lock(health_mutex_);
        health_ = health;
    }
    try {
        std::lock_guard lock(listener_mutex_);
        if (listener_) listener_(health);
    } catch (const std::exception& e) {
        log_sync_error(std::string("Error reporting the sync state: ") + e.what(), e);
    }
}

// With a stored record, only the conflict count is refreshed, and not for REFUSED, whose folder is
// not read. Before any round, a state is derived from the folder as it stands, without creating
// folders or taking the lock.
SyncHealth SyncService::health() {
    std::optional<SyncHealth> last;
    {
        std::lock_guard lock(health_mutex_);
        last = health_;
    }
    try {
        if (last) {
            // The conflict files as the folder holds them now.
            if (last->state != SyncState::REFUSED) last->conflict_files = count_conflict_files(open_folder(false));
            return *last;
        }
        SharedFolder folder = open_folder(false);
        if (!folder.root.valid()) return {SyncState::OFFLINE, {}, {}, 0};
        if (!folder.refusal.empty()) return {SyncState::REFUSED, folder.refusal, {}, 0};
        const long long conflicts = count_conflict_files(folder);
        const ProbeResult probe = folder.probe();
        if (!probe.ok)
            return {SyncState::OFFLINE,
                    probe.error ? std::error_code(probe.error, std::generic_category()).message() : std::string(),
                    {},
                    conflicts};
        if (folder_lock_.holds_off(folder)) return {SyncState::HELD_OFF, {}, {}, conflicts};
        return {SyncState::OK, {}, {}, conflicts};
    } catch (const std::exception&) {
        // open_folder throws before the count is assigned, so the stored record is returned
        // unchanged, or OFFLINE when there is none.
        return last.value_or(SyncHealth{SyncState::OFFLINE, {}, {}, 0});
    }
}

void SyncService::set_health_listener(HealthListener listener) {
    std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
}

// ---------------------------------------------------------------- status

json SyncService::get_sync_status() {
    // Each part is read on its own, so a failing journal or folder leaves last_sync null and the
    // counts zero instead of failing the whole status.
    json status;
    status["shared_folder_accessible"] = probe_shared_folder();
    status["auto_sync_running"] = is_auto_sync_running();
    {
        std::lock_guard lock(state_mutex_);
        status["sync_interval"] = std::chrono::duration_cast<std::chrono::seconds>(sync_interval_).count();
    }
    status["last_sync"] = nullptr;
    status["pending_operations"] = 0;
    try {
        if (auto last = journal_->last_sync()) status["last_sync"] = *last;
        status["pending_operations"] = journal_->pending_count();
    } catch (const std::exception& e) {
        log_sync_error(std::string("Error reading the sync journal: ") + e.what(), e);
    }
    long long conflicts = 0;
    try {
        conflicts = count_conflict_files(open_folder(false));
    } catch (const std::exception& e) {
        log_sync_error(std::string("Error counting the conflict files: ") + e.what(), e);
    }
    status["conflicts_count"] = conflicts;
    return status;
}

// ---------------------------------------------------------------- the process's instance

void SyncService::record_task_writes() {
    g_recording_service = this;
    // The pointer is read at every call, so once it is cleared the registered recorder does
    // nothing. record_operation writes on the caller's connection and rethrows its errors, so a
    // failed record fails the task write with it.
    set_task_operation_recorder([](sqlite::Connection& conn, const std::string& user_id,
                                   const std::string& entity_type, const std::string& entity_id,
                                   const std::string& operation, const FieldMap& data) {
        if (SyncService* service = g_recording_service.load())
            service->record_operation(conn, user_id, entity_type, entity_id, operation, data);
    });
}

namespace {

// Holds the process's service; the function-local static in instance() is built once, even under
// concurrent first calls.
struct Instance {
    // The logger's registry is built first, so it outlives this holder and the thread it joins.
    Instance() { (void)get_logger(); }
    // Reset explicitly so the service stops and joins its thread while the logger still exists.
    ~Instance() { service.reset(); }
    std::unique_ptr<SyncService> service;
};

Instance& instance() {
    static Instance holder;
    return holder;
}

}  // namespace

// The first call builds the service over the default data service and makes it the recorder of
// task writes.
SyncService& get_sync_service() {
    Instance& holder = instance();
    if (!holder.service) {
        holder.service = std::make_unique<SyncService>();
        holder.service->record_task_writes();
    }
    return *holder.service;
}

void reset_sync_service() {
    // The recorder is cleared before the service is destroyed, so no task write reaches it while
    // it goes; its destructor's exchange then finds null and does nothing.
    g_recording_service = nullptr;
    set_task_operation_recorder({});
    instance().service.reset();
}

}  // namespace torva::suite
