#pragma once
// Backups of the database file, the history of the newest copies, restore from a copy with a
// safety copy to fall back on, and the deletion of all business data.
//
// Every copy goes through SQLite's online backup API, never through the file's bytes: a
// backup holds every committed transaction, also those still in the write-ahead log of
// another program copy, and a restore writes into the live database as one transaction of
// it, so no stale log is replayed onto the restored data and a failure part-way leaves the
// old data. A copy is written under a temporary name the history does not list, and renamed
// to its name when complete.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plant/store/database_fwd.h"

namespace torva::plant {

enum class BackupKind {
    Manual,     // "torva_backup_" + stamp + ".db", the backup button
    Automatic,  // "torva_auto_backup_" + stamp + ".db", the timer
    Safety,     // "torva_safety_backup_" + stamp + ".db", every restore before the replacement
};

// The file name's beginning for a kind.
const char* backup_prefix(BackupKind kind);

// One copy in the backups folder.
struct BackupFile {
    std::string path;  // full path
    std::string name;  // file name
    std::uintmax_t size_bytes = 0;
    long long modified = 0;  // seconds since the epoch
};

// What the check of a chosen file before the restore's questions found.
enum class RestoreCheck {
    Ok,
    Missing,    // no such file
    SameFile,   // the live database itself (same device and inode: also a hard link)
    NotSqlite,  // SQLite cannot read it
    NoTables,   // a database without tables (a 0-byte file reads as one)
    Damaged,    // quick_check did not answer "ok"
    // Another program's database, such as the second window's torva_planning.db (see
    // foreign_database): its tables and columns are not this program's.
    NotProgramDatabase,
    // A file in WAL mode with commits in its log (FILE-wal) whose folder cannot be written, so
    // SQLite cannot make the log's index beside it to read them.
    LogUnreadable,
};
struct RestoreCheckResult {
    RestoreCheck status = RestoreCheck::Ok;
    std::string error;  // NotSqlite, Damaged, LogUnreadable: the database's text; NotProgramDatabase: why
    std::optional<ForeignDatabase> foreign;  // NotProgramDatabase: what is not this program's
};

enum class RestoreStatus {
    Restored,
    Locked,            // another connection holds the live database; nothing changed
    SafetyCopyFailed,  // the safety copy failed; the live database was not touched
    NoTables,          // the replaced database had no tables; the safety copy was put back
    Damaged,           // the replaced database failed its check; the safety copy was put back
    NotProgramDatabase,  // the replaced database is another program's; the safety copy was put back
    Failed,            // the replacement failed; the old data stays (safety copy put back)
    RollbackFailed,    // a failure after the safety copy, and putting it back failed too
};
// What this user may not write, where a restore fails for want of rights.
enum class DeniedWrite {
    None,
    LiveFile,       // the database file (read-only, or another user's)
    LiveFolder,     // the folder that holds it (the journal or log SQLite writes beside it)
    BackupsFolder,  // the backups folder, where the safety copy goes
    ReadOnlyDisk,   // the disk or share the database lies on is mounted read-only
};

struct RestoreOutcome {
    RestoreStatus status = RestoreStatus::Restored;
    std::string error;        // the failure's text
    bool permission = false;  // SafetyCopyFailed, Failed: a file or folder could not be written
    std::string safety_file;  // the safety copy, once made
    DeniedWrite denied = DeniedWrite::None;  // with `permission`: what, where the system tells
    std::string denied_path;                 // that file or folder
    std::optional<ForeignDatabase> foreign;  // NotProgramDatabase
};

// The copies a test can break into (see BackupOptions::on_copy_step).
enum class CopyPhase { Backup, SafetyCopy, Replace, PutBack };

struct BackupOptions {
    // The file names' time stamp; by default local time "%Y%m%d_%H%M%S".
    std::function<std::string()> stamp;
    // How long the restore's in-use probe waits for the exclusive lock.
    int lock_wait_ms = 1000;
    // How long a copy waits for the locks of writers.
    int busy_wait_ms = 5000;
    // A restore copies in steps of this many pages (-1: one step).
    int pages_per_step = 1024;
    // Runs after each step of every copy, with the pages still to copy and the pages in all;
    // a throw fails the copy there.
    std::function<void(CopyPhase, int remaining, int total)> on_copy_step;
};

// The eleven tables delete_all_data empties, in their order.
const std::vector<std::string>& deleted_tables();

class BackupService {
public:
    explicit BackupService(const Database& db, BackupOptions options = {});

    std::filesystem::path database_file() const;
    // The folder "backups" beside the database file.
    std::filesystem::path backups_dir() const;

    // Copies the live database into the backups folder (made when missing) as the kind's name
    // with the current stamp, in rollback-journal mode, with the live file's permission bits
    // and the time of the database's last change (the file's modification time, or its log's
    // when that is later and the log holds frames, both read before the copy opens the file);
    // a copy of the same name is replaced. Returns the copy's full path. Throws on failure (no
    // file is left).
    std::string create_backup(BackupKind kind) const;

    // The copies named "torva_*.db" in the backups folder, newest modification first (ties:
    // name, descending), at most `limit`. None when the folder is missing.
    std::vector<BackupFile> history(std::size_t limit = 10) const;

    // Opens the chosen file read-only and checks it; changes nothing, also beside it. (A file
    // in WAL mode without a log beside it is read as it lies, so no -wal and -shm are made
    // there and it reads on a read-only disk too; one with a log is read through its log.)
    RestoreCheckResult check_restore_source(const std::string& path) const;

    // Replaces the live database's content with the file's. Refuses at once (Locked) while
    // another copy of the program has the database open, even idle (its marker lock, see
    // plant/store/database_file.h); then takes the exclusive lock of the live database (within
    // lock_wait_ms, against connections of other programs) and holds both through the safety copy, the
    // replacement and its check, and releases it before returning. The live file keeps its
    // journal mode. Logs its steps and failures; never throws for a failure of the restore.
    RestoreOutcome restore(const std::string& path) const;

    // Empties the eleven tables in one transaction, foreign keys switched off around it;
    // a missing table is skipped. Throws the database's error, with nothing deleted.
    void delete_all_data() const;

private:
    const Database& db_;
    BackupOptions options_;
};

// "{name} ({size:.2f} MB) - {time}" with the size in MiB and the local time "%Y-%m-%d %H:%M".
std::string backup_history_text(const BackupFile& file);

}  // namespace torva::plant
