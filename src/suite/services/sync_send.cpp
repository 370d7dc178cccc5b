#include "suite/services/sync_service.h"

// Recording this copy's changes and sending them to the shared folder.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/logger.h"
#include "common/time_text.h"
#include "suite/services/sync_apply.h"
#include "suite/services/sync_log.h"
#include "suite/store/data_service.h"
#include "suite/store/json_text.h"
#include "suite/store/sync_journal.h"
#include "suite/store/time_text.h"

namespace torva::suite {

using json = nlohmann::ordered_json;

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

namespace {

// True when the folder holds a plain file of that name with exactly this text.
bool holds_text(int dir, const std::string& name, const std::string& text) {
    struct stat st {};
    try {
        return read_regular_at(dir, name, MAX_OPERATION_FILE_BYTES, st) == text;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

void SyncService::write_operation_file(const SharedFolder& folder, const SyncOperation& op, bool found) {
    if (!is_safe_operation_id(op.id))
        throw std::invalid_argument("the id cannot name a file (empty, or holding \"/\", \"\\\", \"..\" or a control "
                                    "character)");
    if (!op.data.is_object()) throw std::invalid_argument("\"data\" is not an object");
    // The operation's own name: a file there is this copy's own, written before it was killed.
    // One found there that holds this operation whole stays as it is: its time tells the others
    // when it was sent, against the seconds in its id.
    const std::string text = operation_file_text(op);
    if (found && holds_text(folder.sync.get(), op.id + ".json", text)) return;
    write_whole_file(folder.sync.get(), op.id, text, true, journal_->copy_token());
}

namespace {

// An operation that waited this long for its file gets an id of the moment it is sent (no
// copy knows the older one yet): the seconds in the id tell the others how this copy's clock
// stands against the times the folder gives its files.
constexpr std::chrono::seconds ID_RENEWAL_AGE{30};

}  // namespace

SyncService::SendCounts SyncService::send_local_changes(const SharedFolder& folder) {
    SendCounts counts;
    try {
        SentFileHook hook;
        {
            std::lock_guard lock(files_mutex_);
            hook = sent_file_hook_;
        }
        const long long now_seconds = epoch_seconds(wall_now().time_since_epoch());
        // Operations count as sent once their files are in place, marked a hundred at a time:
        // a copy stopped before the mark writes the same files again under the same ids.
        std::vector<JournalOperation> all = journal_->pending();
        for (std::size_t first = 0; first < all.size() && counts.failure.empty(); first += 100) {
            const std::size_t end = std::min(all.size(), first + 100);
            std::vector<std::pair<std::string, std::string>> renamed;
            // Those older whose files are in place already (the copy stopped before it marked
            // them); a younger one written again tells its clock within moments all the same.
            std::vector<bool> found(end - first, false);
            for (std::size_t i = first; i < end; ++i) {
                JournalOperation& op = all[i];
                const std::optional<long long> made = id_seconds(op.id);
                if (made && *made <= now_seconds && now_seconds - *made < ID_RENEWAL_AGE.count()) continue;
                struct stat st {};
                if (::fstatat(folder.sync.get(), (op.id + ".json").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    found[i - first] = true;
                    continue;
                }
                // The same id but for its seconds: the operation keeps its place in the order of
                // changes, which this copy may have held against others' already.
                std::string renewed = renewed_operation_id(op.id, now_seconds);
                if (renewed.empty()) renewed = operation_id(op.user_id, op.entity_type, op.entity_id, now_seconds);
                renamed.emplace_back(op.id, renewed);
                op.id = std::move(renewed);
            }
            journal_->renew_ids(renamed);
            std::vector<std::string> in_place;
            for (std::size_t i = first; i < end; ++i) {
                const JournalOperation& pending = all[i];
                try {
                    SyncOperation op = from_journal(pending);
                    write_operation_file(folder, op, found[i - first]);
                    if (hook) hook(op);
                    in_place.push_back(op.id);
                } catch (const std::system_error& e) {
                    // The folder is full, gone or read-only: the rest waits for the next round.
                    counts.failure = failure_text(e);
                    if (counts.failure != last_send_failure_)
                        log_sync_error("Error sending operation " + std::string(pending.id) + ": " + e.what(), e);
                    break;
                } catch (const std::exception& e) {
                    log_sync_error("Error sending operation " + std::string(pending.id) + ": " + e.what(), e);
                }
            }
            journal_->mark_sent(in_place, utc_timestamp());
            counts.sent += static_cast<int>(in_place.size());
            folder_lock_.keep(folder);
        }
        last_send_failure_ = counts.failure;
        get_logger().info("Sent " + std::to_string(counts.sent) + " local operations");
    } catch (const std::exception& e) {
        log_sync_error(std::string("Error sending local changes: ") + e.what(), e);
        counts.failure = failure_text(e);
    }
    return counts;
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
        std::optional<EntityState> held = SyncJournal::entity_state(conn, entity_type, entity_id);
        if (held && (!known || held->stamp > *known)) known = held->stamp;
        const LocalDateTime when = next_stamp(to_local_time(wall), known);
        // Time stamps have four-digit years: a change that could only follow its entity's last
        // one beyond them fails, and says so, rather than being made without its operation.
        if (when >= LocalDateTime(local_days(year{10000} / 1 / 1)))
            throw std::runtime_error("the change of " + entity_type + " " + entity_id +
                                     " cannot be stamped after its last change, stamped " +
                                     (known ? *known : format_local_iso(when)));
        SyncOperation op;
        op.id = operation_id(user_id, entity_type, entity_id, epoch_seconds(wall.time_since_epoch()));
        op.user_id = user_id;
        op.entity_type = entity_type;
        op.entity_id = entity_id;
        op.operation = operation;
        op.data = data;
        op.timestamp = format_local_iso(when);
        op.checksum = operation_checksum(data);
        const std::string key = stamp_key(op.timestamp);
        // Made after every change this copy knows of: its fields are the entity's latest.
        EntityState state = held.value_or(EntityState{});
        const std::string place = order_key(key, op.id);
        record_local_change(state, entity_type, operation, data, place, operation != "DELETE");
        state.stamp = key;
        state.op_id = op.id;
        state.key = place;
        state.local = true;
        SyncJournal::record_local(conn, to_journal(op, key), state);
        SyncJournal::advance_clock(conn, key);
        get_logger().debug("Saved sync operation: " + std::string(op.id));
        get_logger().info("Logged sync operation: " + std::string(operation) + " " + std::string(entity_type) + ":" +
                      std::string(entity_id));
    } catch (const std::exception& e) {
        log_sync_error(std::string("Error logging sync operation: ") + e.what(), e);
        throw;
    }
}

void SyncService::log_operation(const std::string& user_id, const std::string& entity_type,
                                const std::string& entity_id, const std::string& operation,
                                const json& data) noexcept {
    auto failed = [](const std::exception& e) {
        log_sync_error(std::string("Error logging sync operation: ") + e.what(), e);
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

}  // namespace torva::suite
