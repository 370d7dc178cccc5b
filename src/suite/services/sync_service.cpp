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

namespace {

Logger& logger() { return get_logger(); }

void log_error(const std::string& message, const std::exception& e,
               std::source_location loc = std::source_location::current()) noexcept {
    log_sync_error(message, e, loc);
}

// The id parts as a file name allows them: a separator, point or control character becomes
// "-", so the id never holds "/", "\\" or "..".
std::string id_part(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == '.' || u < 0x20 || u == 0x7f) c = '-';
    }
    return out;
}


JournalOperation to_journal(const SyncOperation& op, const std::string& stamp) {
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
    op.data = json::parse(j.data);
    op.timestamp = j.timestamp;
    op.checksum = j.checksum;
    return op;
}

}  // namespace

// ---------------------------------------------------------------- construction

SyncService::SyncService(fs::path shared_folder) : SyncService(std::move(shared_folder), get_data_service()) {}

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
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(sub, ec))) create_folder(sub);
    }
    logger().info("SyncService initialized with shared folder: " + shared_folder_.string());
}

namespace {
// The service the data service's task writes are recorded by (none before one is named).
std::atomic<SyncService*> g_recording_service{nullptr};
}  // namespace

SyncService::~SyncService() {
    SyncService* self = this;
    if (g_recording_service.compare_exchange_strong(self, nullptr)) set_task_operation_recorder({});
    std::thread thread;
    {
        std::lock_guard lock(state_mutex_);
        stop_sync_ = true;
        wake_.notify_all();
        thread = std::move(sync_thread_);
    }
    if (thread.joinable()) thread.join();
}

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
        sync_thread_ = std::thread([this] { auto_sync_loop(); });
        thread_alive_ = true;
    }
    logger().info("Auto-sync started");
}

void SyncService::stop_auto_sync() {
    {
        std::unique_lock lock(state_mutex_);
        stop_sync_ = true;
        wake_.notify_all();
        if (sync_thread_.joinable() &&
            wake_.wait_for(lock, std::chrono::seconds(5), [this] { return !thread_alive_; }))
            sync_thread_.join();
    }
    logger().info("Auto-sync stopped");
}

bool SyncService::is_auto_sync_running() const {
    std::lock_guard lock(state_mutex_);
    return thread_alive_;
}

void SyncService::set_intervals(std::chrono::milliseconds sync_interval, std::chrono::milliseconds retry_delay) {
    std::lock_guard lock(state_mutex_);
    sync_interval_ = sync_interval;
    retry_delay_ = retry_delay;
}

void SyncService::pause(std::chrono::milliseconds length) {
    std::unique_lock lock(state_mutex_);
    wake_.wait_for(lock, length, [this] { return stop_sync_; });
}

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
                std::lock_guard sync(sync_lock_);
                sync_with_shared_folder();
            }
            pause(interval);
        } catch (const std::exception& e) {
            log_error(std::string("Error in auto-sync loop: ") + e.what(), e);
            try {
                pause(retry);
            } catch (...) {
            }
        } catch (...) {
            log_error("Error in auto-sync loop: unknown error", std::runtime_error("unknown error"));
            try {
                pause(retry);
            } catch (...) {
            }
        }
    }
    std::lock_guard lock(state_mutex_);
    thread_alive_ = false;
    wake_.notify_all();
}

// ---------------------------------------------------------------- one synchronisation

namespace {

// "1 change", "4 changes".
std::string changes_text(long long n) { return format_grouped(n) + (n == 1 ? " change" : " changes"); }

// What the system said of a failed call, as the header shows it.
std::string failure_text(const std::exception& e) {
    if (const auto* sys = dynamic_cast<const std::system_error*>(&e)) return sys->code().message();
    return e.what();
}

long long seconds_of(std::chrono::system_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

std::chrono::system_clock::time_point SyncService::wall_now() const {
    WallClock clock;
    {
        std::lock_guard lock(files_mutex_);
        clock = clock_;
    }
    return clock();
}

json SyncService::sync_with_shared_folder() {
    json result = {{"operations_sent", 0},      {"operations_received", 0}, {"conflicts_detected", 0},
                   {"conflicts_resolved", 0},   {"operations_refused", 0},  {"operations_set_aside", 0},
                   {"operations_waiting", 0},   {"errors", json::array()}};
    auto fail = [&](const std::string& message, const std::exception& e) {
        log_error("Sync error: " + message, e);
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
            return 0;
        }
    };
    try {
        std::lock_guard round(round_mutex_);
        SharedFolder folder = open_folder(true);
        if (!folder.root.valid()) {
            logger().warning("Shared folder not accessible, skipping sync");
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
                first = !(health_ && health_->state == SyncState::REFUSED && health_->message == folder.refusal);
            }
            if (first) logger().error(message);
            result["errors"].push_back(message);
            set_health({SyncState::REFUSED, folder.refusal, notices(pending_count(), {}, {}), 0});
            return result;
        }
        const ProbeResult probe = folder.probe();
        if (!probe.ok) {
            logger().warning("Shared folder not accessible, skipping sync" +
                             (probe.error ? ": " + std::error_code(probe.error, std::generic_category()).message()
                                          : std::string()));
            set_health({SyncState::OFFLINE,
                        probe.error ? std::error_code(probe.error, std::generic_category()).message() : std::string(),
                        notices(pending_count(), {}, {}), count_conflict_files(folder)});
            return result;
        }
        // This copy's clock against the folder's, which the files' times come from.
        const auto wall = wall_now();
        const auto folder_now = probe.folder_time.value_or(wall);
        own_clock_offset_ = probe.folder_time ? std::optional<long long>(seconds_of(wall - folder_now)) : std::nullopt;
        WallClock clock;
        {
            std::lock_guard lock(files_mutex_);
            clock = clock_;
        }
        switch (folder_lock_.acquire(folder, clock, journal_->copy_token())) {
            case FolderLock::Outcome::TAKEN:
                break;
            case FolderLock::Outcome::HELD:
                logger().info("Another instance is syncing, skipping");
                set_health({SyncState::HELD_OFF, {}, notices(0, {}, {}), count_conflict_files(folder)});
                return result;
            case FolderLock::Outcome::FAILED:
                set_health({SyncState::OFFLINE, {}, notices(pending_count(), {}, {}), count_conflict_files(folder)});
                return result;
        }
        SendCounts sent;
        ReceiveCounts counts;
        try {
            std::unordered_set<std::string> pending = journal_->pending_entities();
            sent = send_local_changes(folder);
            counts = receive_remote_changes(folder, std::move(pending), std::max(wall, folder_now));
            result["operations_sent"] = sent.sent;
            result["operations_received"] = counts.received;
            result["conflicts_detected"] = counts.conflicts_detected;
            result["conflicts_resolved"] = counts.conflicts_resolved;
            result["operations_refused"] = counts.refused;
            result["operations_set_aside"] = counts.set_aside;
            result["operations_waiting"] = counts.waiting;
            if (!sent.failure.empty()) result["errors"].push_back("Sending stopped: " + sent.failure);
            if (!counts.failure.empty()) result["errors"].push_back("Receiving stopped: " + counts.failure);
            sweeper_.sweep(folder, *journal_, folder_now);
            logger().info("Sync completed: " + to_compact_json(result));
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

std::vector<std::string> SyncService::notices(long long pending, const std::string& send_failure,
                                              const std::string& receive_failure) const {
    std::vector<std::string> out;
    // Stops first: what waits, and why.
    if (pending > 0)
        out.push_back(changes_text(pending) + (pending == 1 ? " waits" : " wait") +
                      (send_failure.empty() ? std::string() : " (" + send_failure + ")"));
    if (!receive_failure.empty()) out.push_back("received changes wait (" + receive_failure + ")");
    for (const auto& [user, n] : set_aside_by_user_)
        out.push_back(changes_text(n) + " from " + printable(user) + (n == 1 ? " cannot" : " cannot") + " be applied");
    const auto tolerance = std::chrono::duration_cast<std::chrono::seconds>(CLOCK_NOTICE_TOLERANCE).count();
    if (own_clock_offset_ && std::llabs(*own_clock_offset_) > tolerance)
        out.push_back("this copy's clock is " + clock_offset_text(std::chrono::seconds(*own_clock_offset_)));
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
        log_error(std::string("Error counting the conflict files: ") + e.what(), e);
    }
    return conflicts;
}

bool SyncService::probe_shared_folder() {
    try {
        SharedFolder folder = open_folder(false);
        return folder.root.valid() && folder.refusal.empty() && folder.probe().ok;
    } catch (const std::exception&) {
        return false;
    }
}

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
        log_error(std::string("Error acquiring sync lock: ") + e.what(), e);
        return false;
    }
}

void SyncService::release_sync_lock() {
    try {
        SharedFolder folder = open_folder(false);
        if (!folder.root.valid()) throw_errno("cannot open " + shared_folder_.string());
        folder_lock_.release(folder);
    } catch (const std::exception& e) {
        log_error(std::string("Error releasing sync lock: ") + e.what(), e);
    }
}

// ---------------------------------------------------------------- health

void SyncService::set_health(SyncHealth health) {
    {
        std::lock_guard lock(health_mutex_);
        health_ = health;
    }
    try {
        std::lock_guard lock(listener_mutex_);
        if (listener_) listener_(health);
    } catch (const std::exception& e) {
        log_error(std::string("Error reporting the sync state: ") + e.what(), e);
    }
}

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
        return last.value_or(SyncHealth{SyncState::OFFLINE, {}, {}, 0});
    }
}

void SyncService::set_health_listener(HealthListener listener) {
    std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
}

// ---------------------------------------------------------------- sending

void SyncService::set_sent_file_hook(SentFileHook hook) {
    std::lock_guard lock(files_mutex_);
    sent_file_hook_ = std::move(hook);
}

void SyncService::set_received_hook(ReceivedHook hook) {
    std::lock_guard lock(files_mutex_);
    received_hook_ = std::move(hook);
}

void SyncService::set_clock(WallClock clock) {
    std::lock_guard lock(files_mutex_);
    clock_ = clock ? std::move(clock) : WallClock([] { return std::chrono::system_clock::now(); });
}

void SyncService::set_lock_clock(FolderLock::SteadyClock clock) { folder_lock_.set_clock(std::move(clock)); }

void SyncService::write_operation_file(const SharedFolder& folder, const SyncOperation& op) {
    if (!is_safe_operation_id(op.id))
        throw std::invalid_argument("the id cannot name a file (empty, or holding \"/\", \"\\\", \"..\" or a control "
                                    "character)");
    if (!op.data.is_object()) throw std::invalid_argument("\"data\" is not an object");
    // The operation's own name: a file there is this copy's own, written before it was killed.
    write_whole_file(folder.sync.get(), op.id, operation_file_text(op), true, journal_->copy_token());
}

namespace {

// An operation that waited this long for its file gets an id of the moment it is sent (no
// copy knows the older one yet): the seconds in the id tell the others how this copy's clock
// stands against the times the folder gives its files.
constexpr std::chrono::seconds ID_RENEWAL_AGE{30};

std::string operation_id(const std::string& user_id, const std::string& entity_type, const std::string& entity_id,
                         long long seconds) {
    return id_part(user_id) + "_" + id_part(entity_type) + "_" + id_part(entity_id) + "_" + std::to_string(seconds) +
           "_" + new_uuid().substr(0, 8);
}

}  // namespace

SyncService::SendCounts SyncService::send_local_changes(const SharedFolder& folder) {
    SendCounts counts;
    try {
        SentFileHook hook;
        {
            std::lock_guard lock(files_mutex_);
            hook = sent_file_hook_;
        }
        const long long now_seconds = seconds_of(wall_now().time_since_epoch());
        // Operations count as sent once their files are in place, marked a hundred at a time:
        // a copy stopped before the mark writes the same files again under the same ids.
        std::vector<JournalOperation> all = journal_->pending();
        for (std::size_t first = 0; first < all.size() && counts.failure.empty(); first += 100) {
            const std::size_t end = std::min(all.size(), first + 100);
            std::vector<std::pair<std::string, std::string>> renamed;
            for (std::size_t i = first; i < end; ++i) {
                JournalOperation& op = all[i];
                const std::optional<long long> made = id_seconds(op.id);
                if (made && *made <= now_seconds && now_seconds - *made < ID_RENEWAL_AGE.count()) continue;
                struct stat st {};
                if (::fstatat(folder.sync.get(), (op.id + ".json").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
                std::string renewed = operation_id(op.user_id, op.entity_type, op.entity_id, now_seconds);
                renamed.emplace_back(op.id, renewed);
                op.id = std::move(renewed);
            }
            journal_->renew_ids(renamed);
            std::vector<std::string> in_place;
            for (std::size_t i = first; i < end; ++i) {
                const JournalOperation& pending = all[i];
                try {
                    SyncOperation op = from_journal(pending);
                    write_operation_file(folder, op);
                    if (hook) hook(op);
                    in_place.push_back(op.id);
                } catch (const std::system_error& e) {
                    // The folder is full, gone or read-only: the rest waits for the next round.
                    counts.failure = folder.named("sync") + ": " + failure_text(e);
                    if (counts.failure != last_send_failure_)
                        log_error("Error sending operation " + printable(pending.id) + ": " + e.what(), e);
                    break;
                } catch (const std::exception& e) {
                    log_error("Error sending operation " + printable(pending.id) + ": " + e.what(), e);
                }
            }
            journal_->mark_sent(in_place, utc_timestamp());
            counts.sent += static_cast<int>(in_place.size());
            folder_lock_.keep(folder);
        }
        last_send_failure_ = counts.failure;
        logger().info("Sent " + std::to_string(counts.sent) + " local operations");
    } catch (const std::exception& e) {
        log_error(std::string("Error sending local changes: ") + e.what(), e);
        counts.failure = failure_text(e);
    }
    return counts;
}

// ---------------------------------------------------------------- receiving

struct SyncService::Incoming {
    std::string name;
    std::string stamp;
    SyncOperation op;
};

void SyncService::note_peer_clock(const SyncOperation& op, const struct stat& st) {
    const std::optional<long long> made = id_seconds(op.id);
    if (!made || op.user_id.empty()) return;
    const long long file_ns = nanoseconds_of(st.st_mtim);
    PeerClock& clock = peer_clocks_[op.user_id];
    // The latest file tells best: an operation is sent within moments of its id.
    if (clock.file_time_ns > file_ns) return;
    clock.file_time_ns = file_ns;
    clock.offset_seconds = *made - static_cast<long long>(st.st_mtim.tv_sec);
}

std::optional<SyncOperation> SyncService::read_incoming(const SharedFolder& folder, const std::string& name,
                                                        const std::string& latest_stamp, std::string& stamp,
                                                        ReceiveCounts& counts) {
    const int dir = folder.sync.get();
    struct stat st {};
    SyncOperation op;
    try {
        std::string text = read_regular_at(dir, name, MAX_OPERATION_FILE_BYTES, st);
        ++files_read_;
        op = parse_operation_file(text);
        if (op.id + ".json" != name) throw std::invalid_argument("the id differs from the file name");
        stamp = received_stamp_key(op.timestamp, latest_stamp);
        // One form of stamp from here on: the local one this copy writes.
        op.timestamp = local_stamp(op.timestamp);
        // Left for inspection.
        if (operation_checksum(op.data) != op.checksum)
            throw std::invalid_argument("the checksum does not match the data; the file is not applied");
        check_received_operation(op);
        note_peer_clock(op, st);
        return op;
    } catch (const StampAheadError& e) {
        // Not refused: read again once its time is within the bound.
        auto known = incoming_memo_.find(name);
        const bool reported = known != incoming_memo_.end() && known->second.reason == e.what() && known->second.unchanged(st);
        if (!reported)
            logger().warning("Operation " + printable(name) + " waits: " + printable(e.what()));
        FileMemo memo = FileMemo::of(st, false, e.what(), memo_round_);
        memo.waits_until = stamp_key(op.timestamp);
        memo.user_id = op.user_id;
        note_peer_clock(op, st);
        ++counts.waiting;
        ++waiting_by_user_[op.user_id];
        incoming_memo_.insert_or_assign(name, std::move(memo));
        return std::nullopt;
    } catch (const std::exception& e) {
        // What the file was: the opened file, else the name's own entry (a link, a folder).
        if (st.st_mode == 0 && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) st = {};
        // A failure of the system (a share that did not answer) is tried again; a file refused
        // for what it is or holds is not read again until it changes.
        const bool refused = dynamic_cast<const std::system_error*>(&e) == nullptr;
        FileMemo memo = FileMemo::of(st, refused, e.what(), memo_round_);
        auto known = incoming_memo_.find(name);
        const bool reported =
            known != incoming_memo_.end() && known->second.reason == memo.reason && known->second.unchanged(st);
        if (!reported) logger().error("Error processing operation " + printable(name) + ": " + printable(e.what()));
        if (refused) {
            ++counts.refused;
            ++files_refused_;
        }
        incoming_memo_.insert_or_assign(name, std::move(memo));
        return std::nullopt;
    }
}

SyncService::ReceiveCounts SyncService::receive_remote_changes(const SharedFolder& folder,
                                                               std::unordered_set<std::string> pending,
                                                               std::chrono::system_clock::time_point reference) {
    static constexpr std::string_view ending = ".json";
    ReceiveCounts counts;
    try {
        std::vector<std::string> names;
        each_name(folder.sync.get(), [&](std::string name) {
            if (name.size() > ending.size() && name.ends_with(ending)) names.push_back(std::move(name));
        });
        // This copy's own operations and those it has taken in already are not read again,
        // nor are files refused before while they stay as they were, nor those whose time has
        // not come yet.
        const std::unordered_set<std::string> known = journal_->known_ids();
        ++memo_round_;
        waiting_by_user_.clear();
        std::vector<Incoming> incoming;
        const std::string latest_stamp = latest_received_stamp(reference);
        for (std::string& name : names) {
            if (known.count(name.substr(0, name.size() - ending.size()))) continue;
            if (auto m = incoming_memo_.find(name); m != incoming_memo_.end()) {
                FileMemo& was = m->second;
                was.seen_round = memo_round_;
                struct stat st {};
                const bool same =
                    ::fstatat(folder.sync.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && was.unchanged(st);
                if (same && was.refused) continue;
                if (same && !was.waits_until.empty() && was.waits_until > latest_stamp) {
                    ++counts.waiting;
                    ++waiting_by_user_[was.user_id];
                    continue;
                }
            }
            std::string stamp;
            if (std::optional<SyncOperation> op = read_incoming(folder, name, latest_stamp, stamp, counts)) {
                incoming_memo_.erase(name);
                incoming.push_back(Incoming{std::move(name), std::move(stamp), std::move(*op)});
            }
        }
        // Files gone from the folder (or taken in) are forgotten.
        std::erase_if(incoming_memo_, [&](const auto& entry) { return entry.second.seen_round != memo_round_; });
        // In the order the operations were made, not the order the folder lists them.
        std::sort(incoming.begin(), incoming.end(), [](const Incoming& a, const Incoming& b) {
            return std::tie(a.stamp, a.op.id) < std::tie(b.stamp, b.op.id);
        });
        if (!incoming.empty()) {
            for (const std::string& key : journal_->pending_entities()) pending.insert(key);
            ReceivedHook hook;
            {
                std::lock_guard lock(files_mutex_);
                hook = received_hook_;
            }
            sqlite::Connection conn = data_service_.get_connection();
            // A batch lost to a power cut (not to a killed process) is taken in again from the
            // files that stay in the folder: its commit need not wait for the disk.
            conn.execute("PRAGMA synchronous=NORMAL");
            // Each batch is applied and recorded in one transaction, with the clock raised to
            // its latest stamp: a copy stopped part-way takes in the operations of the
            // unfinished batch again, once, at its next synchronisation. Other writers of the
            // database get their turn between batches.
            for (std::size_t first = 0; first < incoming.size(); first += RECEIVE_BATCH_OPERATIONS) {
                const std::size_t end = std::min(incoming.size(), first + RECEIVE_BATCH_OPERATIONS);
                ReceiveCounts batch;
                std::vector<ConflictRecord> conflicts;
                std::map<std::string, int> set_aside;
                const std::string applied_at = utc_timestamp();
                conn.begin_immediate();
                std::string latest;
                for (std::size_t i = first; i < end; ++i) {
                    const Incoming& in = incoming[i];
                    // An operation the database refuses wrote nothing: its one failed statement
                    // was undone. A failure of the database itself undoes the batch and ends
                    // the receiving; the batch is taken in at a later round.
                    const int set_aside_before = batch.set_aside;
                    if (take_in(conn, in.op, in.stamp, pending, applied_at, batch, conflicts)) ++batch.received;
                    if (batch.set_aside != set_aside_before) ++set_aside[in.op.user_id];
                    if (!conn.in_transaction())
                        throw std::runtime_error("the database ended the transaction of received operations");
                    latest = std::max(latest, in.stamp);
                    if (hook) hook(in.op);
                }
                SyncJournal::advance_clock(conn, latest);
                conn.commit();
                counts.received += batch.received;
                counts.conflicts_detected += batch.conflicts_detected;
                counts.conflicts_resolved += batch.conflicts_resolved;
                counts.set_aside += batch.set_aside;
                for (const auto& [user, n] : set_aside) set_aside_by_user_[user] += n;
                for (const ConflictRecord& conflict : conflicts) {
                    try {
                        write_conflict_file(folder, conflict);
                    } catch (const std::exception& e) {
                        log_error("Error writing conflict " + printable(conflict.id) + ": " + e.what(), e);
                    }
                }
                folder_lock_.keep(folder);
            }
        }
        logger().info("Received " + std::to_string(counts.received) + " remote operations");
    } catch (const std::exception& e) {
        log_error(std::string("Error receiving remote changes: ") + e.what(), e);
        counts.failure = failure_text(e);
    }
    return counts;
}

bool SyncService::take_in(sqlite::Connection& conn, const SyncOperation& op, const std::string& stamp,
                          const std::unordered_set<std::string>& pending, const std::string& applied_at,
                          ReceiveCounts& counts, std::vector<ConflictRecord>& conflicts) {
    auto taken = [&](bool took_effect) {
        SyncJournal::record_received(conn, {op.id, op.entity_type, op.entity_id, stamp, took_effect}, applied_at);
        return true;
    };
    auto conflict_with = [&](const std::optional<JournalOperation>& local, std::string type) {
        ConflictRecord conflict;
        // One file per conflict, also when several copies meet the same remote operation.
        conflict.id = op.id + "_" + new_uuid().substr(0, 8);
        conflict.entity_type = op.entity_type;
        conflict.entity_id = op.entity_id;
        if (local) conflict.local_operation = from_journal(*local);
        conflict.remote_operation = op;
        conflict.conflict_type = std::move(type);
        conflict.created_at = local_iso_now();
        return conflict;
    };
    // Applied, or else set aside for good with its reason (a material whose code another one
    // holds is a conflict, resolved by keeping that one).
    auto apply = [&](const std::optional<JournalOperation>& local) {
        const ApplyOutcome outcome = apply_received_operation(data_service_, conn, op);
        if (outcome.kind == ApplyOutcome::APPLIED) return taken(true);
        ConflictRecord conflict =
            conflict_with(local, outcome.kind == ApplyOutcome::CODE_TAKEN ? "same_code" : "cannot_apply");
        conflict.reason = outcome.reason;
        if (outcome.kind == ApplyOutcome::CODE_TAKEN) {
            conflict.resolved = true;
            if (!local) {
                ++counts.conflicts_detected;
                ++counts.conflicts_resolved;
            }
            logger().warning("Conflict with operation " + printable(op.id) + ": " + printable(outcome.reason) +
                             "; that material is kept");
            conflicts.push_back(std::move(conflict));
            return taken(false);
        }
        ++counts.set_aside;
        logger().error("Error applying " + printable(op.operation) + " operation " + printable(op.id) + ": " +
                       printable(outcome.reason) + "; set aside in the conflicts folder");
        conflicts.push_back(std::move(conflict));
        taken(false);
        return false;
    };
    const std::optional<EntityStamp> held = SyncJournal::entity_stamp(conn, op.entity_type, op.entity_id);
    // Another copy's later change is held already: this one is taken in without effect.
    if (held && !held->local && std::tie(stamp, op.id) <= std::tie(held->stamp, held->op_id)) return taken(false);
    // A local change made during this synchronisation left its stamp as the entity's own.
    const bool is_pending = pending.count(SyncJournal::entity_key(op.entity_type, op.entity_id)) > 0 ||
                            (held && held->local && SyncJournal::has_pending(conn, op.entity_type, op.entity_id));
    const bool local_newer = held && held->local && stamp <= held->stamp;
    if (!is_pending && !local_newer) return apply(std::nullopt);

    std::optional<JournalOperation> local = SyncJournal::latest_local(conn, op.entity_type, op.entity_id);
    // A later local change the journal no longer keeps: it stands.
    if (!local) return taken(false);

    // "same_time": the tie keeps the local change; "later_local_change": the local change
    // wins; "pending_local_change": a local change not yet seen by the other copies is older.
    ConflictRecord conflict = conflict_with(local, stamp == local->stamp  ? "same_time"
                                                   : local->stamp > stamp ? "later_local_change"
                                                                          : "pending_local_change");
    conflict.resolved = true;
    ++counts.conflicts_detected;
    ++counts.conflicts_resolved;
    conflicts.push_back(std::move(conflict));
    // The later stamp wins; the local change is in the database already.
    if (stamp > local->stamp) return apply(local);
    return taken(false);
}

void SyncService::write_conflict_file(const SharedFolder& folder, const ConflictRecord& conflict) {
    if (!is_safe_operation_id(conflict.id)) throw std::invalid_argument("the id cannot name a file");
    write_whole_file(folder.conflicts.get(), conflict.id, conflict_json(conflict).dump(2, ' ', true), false,
                     journal_->copy_token());
}

bool SyncService::apply_operation(const SyncOperation& op) {
    try {
        sqlite::Connection conn = data_service_.get_connection();
        conn.begin_immediate();
        const ApplyOutcome outcome = apply_received_operation(data_service_, conn, op);
        conn.commit();
        if (outcome.kind != ApplyOutcome::APPLIED)
            logger().error("Error applying " + printable(op.operation) + " operation: " + printable(outcome.reason));
        return outcome.kind == ApplyOutcome::APPLIED;
    } catch (const std::exception& e) {
        log_error("Error applying operation " + printable(op.id) + ": " + e.what(), e);
        return false;
    }
}

// ---------------------------------------------------------------- conflicts

int SyncService::resolve_on(sqlite::Connection& conn, std::vector<ConflictRecord>& conflicts,
                            std::vector<bool>* remote_applied) {
    int resolved = 0;
    if (remote_applied) remote_applied->assign(conflicts.size(), false);
    try {
        for (std::size_t i = 0; i < conflicts.size(); ++i) {
            ConflictRecord& conflict = conflicts[i];
            try {
                bool remote_wins = later_than(conflict.remote_operation.timestamp, conflict.local_operation.timestamp);
                // The local change is in the database already: only a remote winner is written.
                bool applied = remote_wins && apply_received_operation(data_service_, conn, conflict.remote_operation)
                                                      .kind == ApplyOutcome::APPLIED;
                if (remote_applied) (*remote_applied)[i] = applied;
                conflict.resolved = true;
                ++resolved;
            } catch (const std::exception& e) {
                log_error("Error resolving conflict " + printable(conflict.id) + ": " + e.what(), e);
            }
        }
    } catch (const std::exception& e) {
        log_error(std::string("Error resolving conflicts: ") + e.what(), e);
    }
    return resolved;
}

int SyncService::resolve_conflicts(std::vector<ConflictRecord>& conflicts, std::vector<bool>* remote_applied) {
    try {
        sqlite::Connection conn = data_service_.get_connection();
        conn.begin_immediate();
        int resolved = resolve_on(conn, conflicts, remote_applied);
        conn.commit();
        return resolved;
    } catch (const std::exception& e) {
        log_error(std::string("Error resolving conflicts: ") + e.what(), e);
        return 0;
    }
}

// ---------------------------------------------------------------- local changes and status

void SyncService::record_operation(sqlite::Connection& conn, const std::string& user_id,
                                   const std::string& entity_type, const std::string& entity_id,
                                   const std::string& operation, const json& data) {
    try {
        using namespace std::chrono;
        const system_clock::time_point wall = wall_now();
        // After every stamp this copy has made or taken in, and after the change the entity
        // holds, whichever copy made it and however its clock ran.
        std::optional<std::string> known = SyncJournal::known_stamp(conn);
        std::optional<EntityStamp> held = SyncJournal::entity_stamp(conn, entity_type, entity_id);
        if (held && (!known || held->stamp > *known)) known = held->stamp;
        const LocalDateTime when = next_stamp(to_local_time(wall), known);
        // Time stamps have four-digit years: a change that could only follow its entity's last
        // one beyond them fails, and says so, rather than being made without its operation.
        if (when >= LocalDateTime(local_days(year{10000} / 1 / 1)))
            throw std::runtime_error("the change of " + entity_type + " " + entity_id +
                                     " cannot be stamped after its last change, stamped " +
                                     (known ? *known : format_local_iso(when)));
        SyncOperation op;
        op.id = operation_id(user_id, entity_type, entity_id, seconds_of(wall.time_since_epoch()));
        op.user_id = user_id;
        op.entity_type = entity_type;
        op.entity_id = entity_id;
        op.operation = operation;
        op.data = data;
        op.timestamp = format_local_iso(when);
        op.checksum = operation_checksum(data);
        const std::string key = stamp_key(op.timestamp);
        SyncJournal::record_local(conn, to_journal(op, key));
        SyncJournal::advance_clock(conn, key);
        logger().debug("Saved sync operation: " + printable(op.id));
        logger().info("Logged sync operation: " + printable(operation) + " " + printable(entity_type) + ":" +
                      printable(entity_id));
    } catch (const std::exception& e) {
        log_error(std::string("Error logging sync operation: ") + e.what(), e);
        throw;
    }
}

void SyncService::log_operation(const std::string& user_id, const std::string& entity_type,
                                const std::string& entity_id, const std::string& operation,
                                const json& data) noexcept {
    auto failed = [](const std::exception& e) {
        log_error(std::string("Error logging sync operation: ") + e.what(), e);
    };
    try {
        sqlite::Connection conn = data_service_.get_connection();
        conn.begin_immediate();
        try {
            record_operation(conn, user_id, entity_type, entity_id, operation, data);
        } catch (...) {
            return;  // logged by record_operation; the connection rolls back
        }
        conn.commit();
    } catch (const std::exception& e) {
        failed(e);
    } catch (...) {
    }
}

json SyncService::get_sync_status() {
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
        log_error(std::string("Error reading the sync journal: ") + e.what(), e);
    }
    long long conflicts = 0;
    try {
        conflicts = count_conflict_files(open_folder(false));
    } catch (const std::exception& e) {
        log_error(std::string("Error counting the conflict files: ") + e.what(), e);
    }
    status["conflicts_count"] = conflicts;
    return status;
}

// ---------------------------------------------------------------- the process's instance

void SyncService::record_task_writes() {
    g_recording_service = this;
    set_task_operation_recorder([](sqlite::Connection& conn, const std::string& user_id,
                                   const std::string& entity_type, const std::string& entity_id,
                                   const std::string& operation, const FieldMap& data) {
        if (SyncService* service = g_recording_service.load())
            service->record_operation(conn, user_id, entity_type, entity_id, operation, data);
    });
}

namespace {

struct Instance {
    // The logger's registry is built first, so it outlives this holder and the thread it joins.
    Instance() { (void)get_logger(); }
    ~Instance() { service.reset(); }
    std::unique_ptr<SyncService> service;
};

Instance& instance() {
    static Instance holder;
    return holder;
}

}  // namespace

SyncService& get_sync_service() {
    Instance& holder = instance();
    if (!holder.service) {
        holder.service = std::make_unique<SyncService>();
        holder.service->record_task_writes();
    }
    return *holder.service;
}

void reset_sync_service() {
    g_recording_service = nullptr;
    set_task_operation_recorder({});
    instance().service.reset();
}

}  // namespace torva::suite