#include "suite/services/sync_expiry.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <unordered_set>

#include "common/logger.h"
#include "suite/services/sync_log.h"
#include "suite/services/sync_operation.h"
#include "suite/store/sync_journal.h"

namespace torva::suite {

namespace {

// A UTC time as the data service stamps it ("%Y-%m-%dT%H:%M:%SZ").
std::string utc_stamp(std::chrono::system_clock::time_point t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

void ExpiredFileSweeper::sweep(const SharedFolder& folder, SyncJournal& journal,
                               std::chrono::system_clock::time_point now) {
    const auto started = std::chrono::steady_clock::now();
    if (last_pass_ && started - *last_pass_ < EXPIRY_PASS_INTERVAL) return;
    last_pass_ = started;
    try {
        const auto cutoff = now - SYNC_FILE_RETENTION;
        const auto scratch_cutoff = now - SCRATCH_FILE_AGE;
        int removed = 0;
        int scratch_removed = 0;
        // This copy's temporary files of writes that never finished, in the three folders
        // written; those of other programs and other copies are theirs.
        const std::string& token = journal.copy_token();
        auto remove_scratch = [&](int dir, const std::string& name, const struct stat& st) {
            if (is_own_scratch_name(name, token) && modification_time(st) < scratch_cutoff && ::unlinkat(dir, name.c_str(), 0) == 0)
                ++scratch_removed;
        };
        for (int dir : {folder.root.get(), folder.conflicts.get()}) {
            each_name(dir, [&](const std::string& name) {
                struct stat st {};
                if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                    remove_scratch(dir, name, st);
            });
        }
        // Operation files, of this copy or another, once their time is over; a file of another
        // form is not this program's and stays (looked at once while it stays the same).
        const int dir = folder.sync.get();
        ++round_;
        // The ids of the operation files that stay: the journal remembers them.
        std::unordered_set<std::string> staying;
        each_name(dir, [&](const std::string& name) {
            struct stat st {};
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
            const bool json_file = name.ends_with(".json");
            if (!json_file && !name.ends_with(".processed")) {
                remove_scratch(dir, name, st);
                return;
            }
            const std::string stem = name.substr(0, name.size() - (json_file ? 5 : 10));
            if (modification_time(st) >= cutoff) {
                staying.insert(stem);
                return;
            }
            staying.insert(stem);
            if (auto m = memo_.find(name); m != memo_.end()) {
                FileMemo& was = m->second;
                was.seen_round = round_;
                if (was.unchanged(st)) return;
            }
            struct stat opened {};
            try {
                SyncOperation op = parse_operation_file(read_regular_at(dir, name, MAX_OPERATION_FILE_BYTES, opened));
                if (op.id == stem && ::unlinkat(dir, name.c_str(), 0) == 0) {
                    staying.erase(stem);
                    ++removed;
                    return;
                }
            } catch (const std::exception&) {
            }
            if (opened.st_mode != 0) st = opened;
            memo_[name] = FileMemo::of(st, true, "no operation file", round_);
        });
        std::erase_if(memo_, [&](const auto& entry) { return entry.second.seen_round != round_; });
        if (removed > 0) get_logger().info("Removed " + std::to_string(removed) + " expired operation files");
        if (scratch_removed > 0)
            get_logger().info("Removed " + std::to_string(scratch_removed) + " temporary files of unfinished writes");
        journal.forget_before(utc_stamp(std::chrono::system_clock::now() - SYNC_JOURNAL_RETENTION), staying);
    } catch (const std::exception& e) {
        log_sync_error(std::string("Error removing expired operation files: ") + e.what(), e);
    }
}

}  // namespace torva::suite
