#pragma once
// The folder lock, shared_data/.sync_lock, that keeps two copies from synchronising at once.
//
// It is created only when it does not exist, in one step, and removed only while it still
// holds what this copy wrote. A lock is stale, left behind by a copy that stopped while
// synchronising, once this copy has seen it unchanged (the same file, size and times) for
// STALE_LOCK_AGE by its own steady clock. No time stamp inside it or on it is compared with
// this copy's clock, so a copy whose clock is off takes no live lock for stale. A long
// synchronisation renews its lock (keep), which the waiting copies see as a change.
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "suite/services/sync_clock.h"
#include "suite/services/sync_folder.h"

namespace torva::suite {

// A folder lock seen unchanged for this long is taken to be left behind by a copy that stopped.
inline constexpr std::chrono::minutes STALE_LOCK_AGE{5};

class FolderLock {
public:
    enum class Outcome { TAKEN, HELD, FAILED };
    // The clock the waiting is measured on (a seam for tests).
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

    // Takes the lock in the opened folder, after removing a stale one; logs its failures. The
    // lock file names this process, the machine and the local time of `wall`.
    Outcome acquire(const SharedFolder& folder, const WallClock& wall, const std::string& copy_token);
    // Deletes the lock, but only while it still holds what this copy wrote.
    void release(const SharedFolder& folder);
    // Sets the lock file's time to now while it is still this copy's (a long synchronisation).
    void keep(const SharedFolder& folder);
    // True while a lock stands in the folder that this copy has not yet seen unchanged for
    // STALE_LOCK_AGE.
    bool holds_off(const SharedFolder& folder);
    void set_clock(SteadyClock clock);

private:
    // True when the lock found (st) is still the one seen for STALE_LOCK_AGE; starts watching a
    // lock seen for the first time or changed since.
    bool stale(const struct stat& st);

    std::mutex mutex_;
    // What this copy wrote into .sync_lock while it holds the lock (empty otherwise).
    std::string text_;
    // Another copy's lock as last seen, and since when it has stayed so.
    std::optional<FileMemo> seen_;
    std::chrono::steady_clock::time_point seen_since_{};
    SteadyClock clock_ = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace torva::suite
