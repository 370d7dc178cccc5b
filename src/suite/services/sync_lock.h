#pragma once
// The folder lock, shared_data/.sync_lock, that keeps two copies from synchronising at once.
//
// It is created only when it does not exist, in one step, and removed only while it still
// holds what this copy wrote. A lock left behind by a copy that stopped while synchronising
// is stale after STALE_LOCK_AGE; a long synchronisation renews its lock (keep) so that no
// other copy takes it for stale.
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <string>

#include "suite/services/sync_folder.h"

namespace torva::suite {

// A folder lock older than this is taken to be left behind by a copy that stopped.
inline constexpr std::chrono::minutes STALE_LOCK_AGE{5};
// A folder lock stamped further ahead of this copy's clock than this was written by a machine
// whose clock runs fast: it is stale too.
inline constexpr std::chrono::minutes LOCK_CLOCK_TOLERANCE{2};

class FolderLock {
public:
    enum class Outcome { TAKEN, HELD, FAILED };

    // Takes the lock in the opened folder, after removing a stale one; logs its failures.
    Outcome acquire(const SharedFolder& folder);
    // Deletes the lock, but only while it still holds what this copy wrote.
    void release(const SharedFolder& folder);
    // Sets the lock file's time to now while it is still this copy's (a long synchronisation).
    void keep(const SharedFolder& folder);
    // True while another copy's lock, as found in the folder, holds this copy off.
    static bool holds_off(const struct stat& st);

private:
    // What this copy wrote into .sync_lock while it holds the lock (empty otherwise).
    std::mutex mutex_;
    std::string text_;
};

}  // namespace torva::suite
