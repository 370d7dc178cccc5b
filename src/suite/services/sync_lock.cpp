/*
 * Takes, watches, renews and drops the folder lock .sync_lock through the opened folder's root
 * descriptor, never following a link. acquire checks for a lock with fstatat and asks stale()
 * whether a lock found there has stayed unchanged long enough by this copy's steady clock. A stale
 * lock is set aside under a scratch name and deleted, and then this copy's own lock is created
 * exclusively, with its text kept in text_. release and keep act only while lock_is_mine still
 * finds that same text in the file. mutex_ guards text_, seen_, seen_since_ and clock_.
 */
#include "suite/services/sync_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "common/logger.h"
#include "suite/services/sync_log.h"
#include "suite/store/json_text.h"
#include "suite/store/time_text.h"

namespace torva::suite {

using json = nlohmann::ordered_json;

namespace {

// True while the lock file (not a link) still holds `mine`.
bool lock_is_mine(int root, const std::string& mine) {
    // An empty text means this copy holds no lock, so no file content counts as a match; keep
    // passes text_ here as it stands.
    if (mine.empty()) return false;
    struct stat st {};
    try {
        // 4096 bytes is the read limit: a longer file throws std::invalid_argument and is taken as
        // not ours.
        return read_regular_at(root, ".sync_lock", 4096, st) == mine;
    } catch (const std::invalid_argument&) {
        return false;  // a link or a folder there now: not ours
    } catch (const std::system_error& e) {
        // The lock vanished between calls, so it is not ours; any other system failure goes on to
        // the caller's catch.
        if (e.code().value() == ENOENT) return false;
        throw;
    }
}

}  // namespace

void FolderLock::set_clock(SteadyClock clock) {
    std::lock_guard lock(mutex_);
    // An empty function brings back the real steady clock, so clock_ is never left empty.
    clock_ = clock ? std::move(clock) : SteadyClock([] { return std::chrono::steady_clock::now(); });
}

bool FolderLock::stale(const struct stat& st) {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    // A first sighting, or a lock whose device, inode, size or times differ (renewed or replaced),
    // restarts the wait and is not stale yet. Example: a lock first noted at minute 0 and found
    // unchanged at minute 5 is stale, since 5 - 0 >= STALE_LOCK_AGE.
    if (!seen_ || !seen_->unchanged(st)) {
        seen_ = FileMemo::of(st, false, {}, 0);
        seen_since_ = now;
        return false;
    }
    return now - seen_since_ >= STALE_LOCK_AGE;
}

bool FolderLock::holds_off(const SharedFolder& folder) {
    struct stat st {};
    // No entry, or any failed stat, lets the caller go ahead; anything but a regular file at that
    // name always holds off, just as acquire refuses it.
    if (::fstatat(folder.root.get(), ".sync_lock", &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return !S_ISREG(st.st_mode) || !stale(st);
}

FolderLock::Outcome FolderLock::acquire(const SharedFolder& folder, const WallClock& wall,
                                        const std::string& copy_token) {
    const int root = folder.root.get();
    try {
        struct stat st {};
        if (::fstatat(root, ".sync_lock", &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(st.st_mode)) return Outcome::HELD;
            // stale() returns false on a first sighting, so the first acquire that meets a given
            // lock always returns HELD; removal needs a later call at least STALE_LOCK_AGE on.
            if (!stale(st)) return Outcome::HELD;
            // Set the stale lock aside under a name of our own and delete it only when it is
            // still that stale file: another copy may have replaced it meanwhile.
            const std::string aside = ".sync_lock" + scratch_suffix(copy_token);
            // renameat moves whatever stands at .sync_lock now, which may be newer than the file
            // just checked. ENOENT means another copy removed it first, and this copy goes on to
            // create its own.
            if (::renameat(root, ".sync_lock", root, aside.c_str()) == 0) {
                struct stat moved {};
                // The moved entry is compared with the stat taken before the rename; a failed stat
                // counts as not the stale file.
                bool is_stale_one = ::fstatat(root, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, moved);
                if (!is_stale_one) {
                    // A fresh lock of another copy: put it back (unless a newer one exists).
                    int restored = ::linkat(root, aside.c_str(), root, ".sync_lock", 0);
                    (void)restored;
                    ::unlinkat(root, aside.c_str(), 0);
                    // The result of linkat is ignored: the aside name is unlinked either way and
                    // the lock stays another copy's.
                    return Outcome::HELD;
                }
                // A failed deletion ends acquire as FAILED through the catch below, with no lock
                // taken.
                if (::unlinkat(root, aside.c_str(), 0) != 0) throw_errno("cannot delete the stale lock");
                get_logger().warning("Removed stale sync lock");
            } else if (errno != ENOENT) {
                throw_errno("cannot remove the stale lock");
            }
        } else if (errno != ENOENT) {
            throw_errno("cannot read " + folder.named(".sync_lock"));
        }

        json content;
        content["pid"] = static_cast<long long>(::getpid());
        content["timestamp"] = format_local_iso(to_local_time(wall()));
        content["hostname"] = host_name();
        // This exact text is what release and keep later compare with the file.
        std::string text = to_compact_json(content);
        // Another copy may create the lock between the removal above and this call; the exclusive
        // create then returns false and the outcome is HELD.
        if (!create_exclusive_at(root, ".sync_lock", text)) return Outcome::HELD;
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
        // With the lock held, the memo of another copy's lock is dropped, so any later lock is
        // watched afresh.
        seen_.reset();
        return Outcome::TAKEN;
    } catch (const std::exception& e) {
        log_sync_error(std::string("Error acquiring sync lock: ") + e.what(), e);
        return Outcome::FAILED;
    }
}

void FolderLock::release(const SharedFolder& folder) {
    try {
        std::string mine;
        {
            std::lock_guard lock(mutex_);
            // text_ is emptied first, so this copy counts as not holding the lock even when the
            // deletion below fails.
            mine = std::move(text_);
            text_.clear();
        }
        if (mine.empty()) return;
        const int root = folder.root.get();
        struct stat st {};
        if (::fstatat(root, ".sync_lock", &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // A lock already gone needs no release.
            if (errno == ENOENT) return;
            throw_errno("cannot read " + folder.named(".sync_lock"));
        }
        // Another copy may have judged this lock stale and replaced it; its file is then left.
        if (!lock_is_mine(root, mine)) {
            get_logger().warning("Sync lock was taken over by another instance, left in place");
            return;
        }
        if (::unlinkat(root, ".sync_lock", 0) != 0 && errno != ENOENT)
            throw_errno("cannot delete " + folder.named(".sync_lock"));
    } catch (const std::exception& e) {
        log_sync_error(std::string("Error releasing sync lock: ") + e.what(), e);
    }
}

void FolderLock::keep(const SharedFolder& folder) {
    try {
        std::string mine;
        {
            std::lock_guard lock(mutex_);
            mine = text_;
        }
        const int root = folder.root.get();
        // An empty text_ never matches, so keep does nothing while no lock is held.
        if (!lock_is_mine(root, mine)) return;
        Fd lock(::openat(root, ".sync_lock", O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        // futimens with null sets the times to now; another waiting copy's stale() sees that
        // change and restarts its wait.
        if (!lock.valid() || ::futimens(lock.get(), nullptr) != 0)
            throw_errno("cannot renew " + folder.named(".sync_lock"));
    } catch (const std::exception& e) {
        // A failed renewal is only logged, and the synchronisation goes on.
        log_sync_error(std::string("Error renewing sync lock: ") + e.what(), e);
    }
}

}  // namespace torva::suite
