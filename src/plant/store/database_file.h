#pragma once
// What a running copy of the program keeps beside its database file, torva_clean.db, and how
// it makes sure that a log SQLite keeps beside the file is applied only to the file it belongs
// to and fits.
//
// - The marker torva_clean.db-open, made with the database file's rights (as SQLite makes its
//   -wal and -shm). Every copy holds a shared lock on it (an open-file description lock, which
//   works on a local disk and, through the lock services of NFS and SMB, on a network share)
//   for as long as its Database lives. A restore tests at once, without waiting, whether it is
//   the only copy: it tries to turn its own shared lock into an exclusive one, which fails while
//   any other copy holds its lock.
// - In the marker's content, the identity of the database file (inode and birth time) that the
//   copies opened last, and the marker's own identity. SQLite finds the write-ahead log and its
//   index by name only (torva_clean.db-wal, -shm; a rollback journal torva_clean.db-journal),
//   so a log left by a deleted file would be replayed onto any file put in its place. A log
//   beside a file that is missing, or beside a file other than the recorded one, belongs to no
//   file: it is renamed aside (torva_clean.db-wal.orphaned-<stamp>), never deleted, with a
//   warning naming it, before any connection opens the file. When the marker itself is another
//   file than the one its content names, the whole folder was copied or moved to another disk:
//   the database file and its log came together, and the log is kept.
// - While a copy has a connection open it holds a shared lock on a third byte of the marker.
//   The first connection of all copies to find a log with commits (a copy ended without closing
//   the file) takes that lock exclusively and recovers the log before anything is written back
//   into the file: it reads the file with its log on a connection that never checkpoints and
//   checks it. A log that fits is folded in, and the file keeps the time of its last change; a
//   log that does not fit (another file's content was copied over this one) is set aside like
//   a log of no file, and the file opens as it was. Only a failed check sets a log aside:
//   - when the check cannot run (the file or the disk cannot be written by this user, the disk
//     is full or fails), the log stays as it is, untouched, and the connection fails with a
//     LogRecoveryError naming the cause; a later copy with rights or room recovers it;
//   - when the log fits but cannot be folded in (no room left on the disk), it is kept: this
//     copy reads every commit through it, its connections neither checkpoint nor delete it,
//     and the fold-in is tried again just before a connection's first write.
//
// The check, the renaming and the recording run under a second, exclusive lock of the marker
// (the gate), so two copies never rename a log that the other has just begun to use.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plant/store/database_fwd.h"
#include "sqlite/error.h"
#include "sqlite/online_backup.h"
#include "sqlite/opened_file.h"

namespace torva::plant {

// The log beside the file cannot be recovered now (see above): nothing of it was changed.
class LogRecoveryError : public sqlite::OperationalError {
public:
    LogRecoveryError(const std::string& message, DatabaseOpenCause cause, int sqlite_code, int system_errno)
        : OperationalError(message, sqlite_code, system_errno), cause_(cause) {}
    DatabaseOpenCause cause() const { return cause_; }

private:
    DatabaseOpenCause cause_;
};

// The mount point of the disk a path lies on (the path's folder when it cannot be told).
std::string disk_of(const std::string& path);

using sqlite::FileIdentity;
using sqlite::file_identity;
using sqlite::same_file;

// The files SQLite keeps beside a database file, by suffix.
const std::vector<std::string>& database_log_suffixes();

class DatabaseFileMarker : public std::enable_shared_from_this<DatabaseFileMarker> {
public:
    // Opens (creating) the marker beside `db_path` and takes this copy's shared lock on it,
    // waiting while a restore of another copy holds the exclusive one. A marker this user may
    // only read still carries the shared lock (other copies' restores see this copy) but no
    // check; when the marker cannot be opened at all (a folder without rights) or the file
    // system refuses locks, it is unavailable. Either is logged with its cause.
    explicit DatabaseFileMarker(std::string db_path);
    ~DatabaseFileMarker();
    DatabaseFileMarker(const DatabaseFileMarker&) = delete;
    DatabaseFileMarker& operator=(const DatabaseFileMarker&) = delete;

    bool available() const { return fd_ >= 0; }
    std::filesystem::path path() const;

    // At the start, before the first connection and under the gate: sets aside a log that
    // belongs to no file (also one beside a missing file: the start creates a new one) and
    // records the file found.
    void settle_at_start();
    // Before each connection: when the file is gone or is no longer the file this copy opened,
    // sets aside its log (under the gate, checking again there) and, for a file put back,
    // records it. Costs one statx when nothing changed.
    void check_before_connection();
    // This copy's claim of a connection on the file, held until the connection has closed
    // (hand it to the connection's hold_until_closed). The first connection of all copies to
    // find a log with commits recovers it first (see above).
    std::shared_ptr<const void> connect();
    // True when `opened` (the file a new handle has open) is the file this copy checked, so the
    // handle may read. At the start (`adopt`), a file the open has just created is recorded.
    bool is_checked_file(const std::optional<FileIdentity>& opened, bool adopt);
    // The file a handle opened was not the one checked: the next check goes through the gate.
    void forget_checked_file();

    // The log that fits but could not be folded in, while it is kept (see above).
    std::optional<KeptLog> kept_log() const;
    // Before a connection's first write while a log is kept: folds it in through `db` (a
    // connection on the checked file with no transaction open). True when nothing is kept
    // any more.
    bool retry_fold_in(sqlite3* db);

    // Tries, without waiting, to become the only copy with the file open: true when no other
    // copy holds its lock; the exclusive lock is then held until release_sole_use(). Also
    // true when the marker is unavailable (nothing can be told then; logged).
    bool try_sole_use();
    void release_sole_use();

    // The logs set aside by this copy, newest last (for the log and tests).
    std::vector<std::string> set_aside_files() const;

private:
    class Gate {
    public:
        explicit Gate(DatabaseFileMarker& m);
        ~Gate();
        Gate(const Gate&) = delete;
        Gate& operator=(const Gate&) = delete;

    private:
        DatabaseFileMarker& m_;
        bool held_ = false;
    };
    // What the marker's content says.
    struct Recorded {
        FileIdentity database;
        std::optional<FileIdentity> marker;  // none in a marker written before it was recorded
    };
    // Under the gate. `at_start`: a log beside a missing file is set aside too.
    void settle(bool at_start);
    void set_aside_logs(const std::string& why);
    std::optional<Recorded> recorded() const;
    void record(const FileIdentity& database);
    void take_database_rights();
    // Under the gate, with no connection of any copy open.
    void recover_logs();
    void recover_wal();
    void recover_journal();
    void roll_back_journal();
    // Folds the checked log in; what is kept when that fails.
    std::optional<KeptLog> fold_in(sqlite::FileHandle& handle, const struct timespec& changed);
    void set_aside_misfit(const std::string& kind, const std::string& problem);
    void take_connected_lock();
    // Throws LogRecoveryError when no copy has a connection open (and, for a write-ahead log,
    // no other copy runs), so the log is one left by a copy that ended, and this copy may not
    // write the file (a marker it may only read).
    void refuse_a_log_it_cannot_write();
    // Another copy of the program has the file open (holds the marker's lock).
    bool another_copy_runs() const;
    // The files as they lie, to tell whether a kept log is still the one checked: the same
    // database file, unchanged since, and the same generation of the log (which the copies'
    // connections may have written on, but no other file's).
    struct LogState {
        std::string database;  // its identity's text
        std::uintmax_t database_size = 0;
        long long database_changed_ns = 0;
        std::string wal_head;
        bool operator==(const LogState&) const = default;
    };
    LogState log_state() const;
    struct Kept {
        KeptLog log;
        LogState state;       // after the last attempt
        struct timespec changed;  // the time of the file's last change before the first attempt
    };
    void disconnect();

    std::string db_path_;
    int fd_ = -1;
    bool writable_ = true;  // the marker was opened for writing: gate, record
    bool ofd_ = true;       // open-file description locks; else classic record locks
    std::optional<FileIdentity> marker_identity_;
    mutable std::mutex mutex_;            // the gate within the process, opened_, set_aside_
    std::mutex connect_mutex_;            // connections_
    int connections_ = 0;                 // this object's connections open on the file
    std::optional<FileIdentity> opened_;  // the file this copy opened last
    std::vector<std::string> set_aside_;
    std::optional<Kept> kept_;            // a log that fits, kept for lack of room
};

}  // namespace torva::plant
