#include "suite/services/sync_service.h"

// Receiving other copies' operations: reading and checking their files, taking them in in
// batches, and the conflicts met on the way.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/logger.h"
#include "common/number_format.h"
#include "common/time_text.h"
#include "suite/services/sync_apply.h"
#include "suite/services/sync_log.h"
#include "suite/store/data_service.h"
#include "suite/store/json_text.h"
#include "suite/store/sync_journal.h"
#include "suite/store/time_text.h"

namespace torva::suite {

using json = nlohmann::ordered_json;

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
    std::string text;
    try {
        text = read_regular_at(dir, name, MAX_OPERATION_FILE_BYTES, st);
        ++files_read_;
        op = parse_operation_file(text);
        if (op.id + ".json" != name) throw std::invalid_argument("the id differs from the file name");
        // A change stamped too far ahead is checked like any other before it waits: what waits
        // is a change that will be taken in once its time has come.
        std::optional<StampAheadError> ahead;
        try {
            stamp = received_stamp_key(op.timestamp, latest_stamp);
        } catch (const StampAheadError& e) {
            ahead = e;
        }
        // One form of stamp from here on: the local one this copy writes.
        op.timestamp = local_stamp(op.timestamp);
        // Left for inspection.
        if (operation_checksum(op.data) != op.checksum)
            throw std::invalid_argument("the checksum does not match the data; the file is not applied");
        check_received_operation(op);
        if (ahead) throw *ahead;
        note_peer_clock(op, st);
        return op;
    } catch (const StampAheadError& e) {
        // Not refused: read again once its time is within the bound. It is kept here whole,
        // so that it is not lost should its file go before then.
        auto known = incoming_memo_.find(name);
        const bool reported = known != incoming_memo_.end() && known->second.reason == e.what() && known->second.unchanged(st);
        if (!reported)
            get_logger().warning("Operation " + std::string(name) + " waits: " + std::string(e.what()));
        journal_->keep_waiting({op.id, op.user_id, text, e.what()});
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
        if (!reported) get_logger().error("Error processing operation " + std::string(name) + ": " + std::string(e.what()));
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
            // Kept while they waited: dropped once taken in.
            const std::unordered_set<std::string> kept_waiting = journal_->waiting_ids();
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
                    if (kept_waiting.count(in.op.id)) SyncJournal::drop_waiting(conn, in.op.id);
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
                        log_sync_error("Error writing conflict " + std::string(conflict.id) + ": " + e.what(), e);
                    }
                }
                folder_lock_.keep(folder);
            }
        }
        get_logger().info("Received " + std::to_string(counts.received) + " remote operations");
    } catch (const std::exception& e) {
        log_sync_error(std::string("Error receiving remote changes: ") + e.what(), e);
        counts.failure = failure_text(e);
    }
    return counts;
}

bool SyncService::take_in(sqlite::Connection& conn, const SyncOperation& op, const std::string& stamp,
                          const std::unordered_set<std::string>& pending, const std::string& applied_at,
                          ReceiveCounts& counts, std::vector<ConflictRecord>& conflicts) {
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
    const std::string key = order_key(stamp, op.id);
    std::optional<EntityState> held = SyncJournal::entity_state(conn, op.entity_type, op.entity_id);
    // Two changes of one row made without each other: a local one not yet sent, or one made
    // here that follows this one in the order of changes. Each field goes to the later of the
    // two on every copy (the merge below); the meeting is written down.
    std::optional<JournalOperation> local;
    bool met = false;
    if (held && held->local) {
        const bool is_pending = pending.count(SyncJournal::entity_key(op.entity_type, op.entity_id)) > 0 ||
                                SyncJournal::has_pending(conn, op.entity_type, op.entity_id);
        const bool local_later = key < latest_order_key(*held);
        if (is_pending || local_later) local = SyncJournal::latest_local(conn, op.entity_type, op.entity_id);
    } else if (pending.count(SyncJournal::entity_key(op.entity_type, op.entity_id))) {
        local = SyncJournal::latest_local(conn, op.entity_type, op.entity_id);
    }
    if (local) {
        // "same_time": stamped alike, told apart by their ids; "later_local_change": the local
        // change follows; "pending_local_change": the local change, not yet seen by the other
        // copies, comes first.
        const std::string local_key = order_key(local->stamp, local->id);
        ConflictRecord conflict = conflict_with(local, stamp == local->stamp ? "same_time"
                                                       : local_key > key     ? "later_local_change"
                                                                             : "pending_local_change");
        conflict.resolved = true;
        ++counts.conflicts_detected;
        ++counts.conflicts_resolved;
        conflicts.push_back(std::move(conflict));
        met = true;
    }

    EntityState state = held ? std::move(*held) : EntityState{};
    bool changed = false;
    const ApplyOutcome outcome = merge_received_operation(data_service_, conn, op, key, state, changed);
    SyncJournal::record_received(conn, {op.id, op.entity_type, op.entity_id, stamp}, applied_at);
    if (outcome.kind == ApplyOutcome::APPLIED) {
        if (changed) SyncJournal::set_entity_state(conn, op.entity_type, op.entity_id, state);
        return changed;
    }
    ConflictRecord conflict =
        conflict_with(local, outcome.kind == ApplyOutcome::CODE_TAKEN ? "same_code" : "cannot_apply");
    conflict.reason = outcome.reason;
    if (outcome.kind == ApplyOutcome::CODE_TAKEN) {
        // A material whose code another one holds: that one is kept.
        conflict.resolved = true;
        if (!met) {
            ++counts.conflicts_detected;
            ++counts.conflicts_resolved;
        }
        get_logger().warning("Conflict with operation " + std::string(op.id) + ": " + std::string(outcome.reason) +
                             "; that material is kept");
        conflicts.push_back(std::move(conflict));
        return false;
    }
    // Set aside for good with its reason.
    ++counts.set_aside;
    get_logger().error("Error applying " + std::string(op.operation) + " operation " + std::string(op.id) + ": " +
                       std::string(outcome.reason) + "; set aside in the conflicts folder");
    conflicts.push_back(std::move(conflict));
    return false;
}

void SyncService::set_aside_gone_waiting(const SharedFolder& folder, ReceiveCounts& counts) {
    try {
        const std::vector<WaitingOperation> kept = journal_->waiting();
        if (kept.empty()) return;
        std::unordered_set<std::string> names;
        each_name(folder.sync.get(), [&](std::string name) { names.insert(std::move(name)); });
        for (const WaitingOperation& waiting : kept) {
            const std::string name = waiting.id + ".json";
            if (names.count(name)) continue;
            try {
                SyncOperation op = parse_operation_file(waiting.text);
                const std::string stamped = op.timestamp;
                op.timestamp = local_stamp(op.timestamp);
                ConflictRecord conflict;
                conflict.id = op.id + "_" + new_uuid().substr(0, 8);
                conflict.entity_type = op.entity_type;
                conflict.entity_id = op.entity_id;
                conflict.remote_operation = op;
                conflict.conflict_type = "cannot_apply";
                conflict.created_at = local_iso_now();
                conflict.reason = "its file left the shared folder before its time came: the time stamp " +
                                  quoted(json(stamped)) + " lay more than " + format_grouped(MAX_STAMP_LEAD.count()) +
                                  " days ahead of the clocks here";
                // The file first: a copy stopped in between writes it again rather than never.
                write_conflict_file(folder, conflict);
                journal_->set_aside_waiting({op.id, op.entity_type, op.entity_id, stamp_key(op.timestamp)},
                                            utc_timestamp());
                ++counts.set_aside;
                ++set_aside_by_user_[op.user_id];
                // Counted as waiting in this round, it waits no more.
                if (auto m = incoming_memo_.find(name); m != incoming_memo_.end()) {
                    if (m->second.seen_round == memo_round_ && !m->second.waits_until.empty()) {
                        --counts.waiting;
                        if (auto w = waiting_by_user_.find(op.user_id); w != waiting_by_user_.end() && --w->second <= 0)
                            waiting_by_user_.erase(w);
                    }
                    incoming_memo_.erase(m);
                }
                get_logger().error("Error applying " + std::string(op.operation) + " operation " + std::string(op.id) +
                                   ": " + conflict.reason + "; set aside in the conflicts folder");
            } catch (const std::exception& e) {
                log_sync_error("Error setting aside operation " + std::string(waiting.id) + ": " + e.what(), e);
            }
        }
    } catch (const std::exception& e) {
        log_sync_error(std::string("Error setting aside waiting operations: ") + e.what(), e);
    }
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
            get_logger().error("Error applying " + std::string(op.operation) + " operation: " + std::string(outcome.reason));
        return outcome.kind == ApplyOutcome::APPLIED;
    } catch (const std::exception& e) {
        log_sync_error("Error applying operation " + std::string(op.id) + ": " + e.what(), e);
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
                // The later in the order of changes: by time stamp, a tie by the operations' ids.
                const SyncOperation& remote = conflict.remote_operation;
                const SyncOperation& local = conflict.local_operation;
                bool remote_wins = order_key(stamp_key(remote.timestamp), remote.id) >
                                   order_key(stamp_key(local.timestamp), local.id);
                // The local change is in the database already: only a remote winner is written.
                bool applied = remote_wins && apply_received_operation(data_service_, conn, conflict.remote_operation)
                                                      .kind == ApplyOutcome::APPLIED;
                if (remote_applied) (*remote_applied)[i] = applied;
                conflict.resolved = true;
                ++resolved;
            } catch (const std::exception& e) {
                log_sync_error("Error resolving conflict " + std::string(conflict.id) + ": " + e.what(), e);
            }
        }
    } catch (const std::exception& e) {
        log_sync_error(std::string("Error resolving conflicts: ") + e.what(), e);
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
        log_sync_error(std::string("Error resolving conflicts: ") + e.what(), e);
        return 0;
    }
}

}  // namespace torva::suite
