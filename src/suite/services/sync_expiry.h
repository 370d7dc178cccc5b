#pragma once
// The removal of what has had its time in the shared folder: operation files once
// SYNC_FILE_RETENTION is over (of this copy or another), temporary files of writes that never
// finished once SCRATCH_FILE_AGE is over (this copy's own only), and the journal's memory of
// what is gone.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "suite/services/sync_folder.h"

namespace torva::suite {

class SyncJournal;

// How long an operation file stays in the shared folder (by its modification time): a copy
// that does not synchronise for longer misses the operations whose files went meanwhile.
inline constexpr std::chrono::days SYNC_FILE_RETENTION{30};
// How long the journal remembers received ids and sent operations at least: longer than their
// files stay, and as long as their files are still in the folder.
inline constexpr std::chrono::days SYNC_JOURNAL_RETENTION{60};
// Temporary files of a write that never finished (a copy killed while writing) go after this.
inline constexpr std::chrono::hours SCRATCH_FILE_AGE{24};
// How often a copy looks for expired and unfinished files (at its first synchronisation, then
// at the first one after this time): the pass looks at every file of the folder.
inline constexpr std::chrono::hours EXPIRY_PASS_INTERVAL{1};

class ExpiredFileSweeper {
public:
    // One pass over the folder, unless the last one is less than EXPIRY_PASS_INTERVAL ago.
    // `now` is the folder's clock (the time its file system gives a file written now), which
    // the files' times come from: a copy whose own clock is off removes nothing early. Logs
    // what it removed and its failures; never throws.
    void sweep(const SharedFolder& folder, SyncJournal& journal, std::chrono::system_clock::time_point now);

private:
    // Files of the sync folder that are not operation files: looked at once while they stay
    // the same.
    std::unordered_map<std::string, FileMemo> memo_;
    std::optional<std::chrono::steady_clock::time_point> last_pass_;
    std::uint64_t round_ = 0;
};

}  // namespace torva::suite
