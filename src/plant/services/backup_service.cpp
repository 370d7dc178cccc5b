#include "plant/services/backup_service.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <optional>
#include <system_error>

#include "common/logger.h"
#include "common/number_format.h"
#include "common/text_case.h"
#include "common/time_text.h"
#include "plant/store/database.h"
#include "sqlite/online_backup.h"

namespace torva::plant {

namespace fs = std::filesystem;
using sqlite::FileHandle;
using Mode = sqlite::FileHandle::Mode;

namespace {

Logger& logger() { return get_logger("services.backup"); }

// The modification time of a file in nanoseconds since the epoch; none when it is missing.
std::optional<long long> modified_ns(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// The database's last change: the file's modification time, or its write-ahead log's when
// that is later and the log holds frames. A log without frames (SQLite makes an empty one
// when a connection opens a file in WAL mode, for instance the copy's own source) is no change.
// Read before the copy opens the file.
fs::file_time_type last_change(const fs::path& db_file) {
    fs::file_time_type when = fs::last_write_time(db_file);
    std::error_code ec;
    const fs::path wal = db_file.string() + "-wal";
    constexpr std::uintmax_t kWalHeaderBytes = 32;
    const std::uintmax_t wal_size = fs::file_size(wal, ec);
    if (!ec && wal_size > kWalHeaderBytes) {
        auto wal_time = fs::last_write_time(wal, ec);
        if (!ec && wal_time > when) when = wal_time;
    }
    return when;
}

// Switches the handle's journal mode and checks the mode SQLite actually set.
void set_journal_mode(FileHandle& handle, const std::string& mode) {
    static const std::array<const char*, 6> modes = {"delete", "truncate", "persist", "memory", "wal", "off"};
    if (std::find(modes.begin(), modes.end(), mode) == modes.end())
        throw std::invalid_argument("Unknown journal mode: " + mode);
    const std::string set = ascii_lower(handle.scalar("PRAGMA journal_mode=" + mode));
    if (set != mode)
        throw sqlite::OperationalError("The journal mode could not be switched to " + mode + " (it stays " + set + ")");
}

std::string journal_mode_of(FileHandle& handle) { return ascii_lower(handle.scalar("PRAGMA journal_mode")); }

// A copy's temporary file and the journal SQLite may leave beside it.
void remove_partial_copy(const fs::path& tmp) noexcept {
    std::error_code ec;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(tmp.string() + suffix, ec);
}

// True when the failure is a refused permission: a file or folder that cannot be written.
// SQLite's "readonly" counts only when the handle really is read-only (in WAL mode SQLite
// refuses a copy of another page size with the same code on a writable file).
bool is_permission_failure(const std::exception& e, const FileHandle* target) {
    if (const auto* fe = dynamic_cast<const fs::filesystem_error*>(&e)) {
        const auto code = fe->code();
        return code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
               code == std::errc::read_only_file_system;
    }
    if (const auto* de = dynamic_cast<const sqlite::DatabaseError*>(&e)) {
        const int primary = de->sqlite_code() & 0xFF;
        if (primary == SQLITE_PERM || primary == SQLITE_AUTH) return true;
        if (primary == SQLITE_READONLY) return target && target->read_only();
    }
    return false;
}

bool is_lock_failure(const std::exception& e) {
    if (const auto* de = dynamic_cast<const sqlite::DatabaseError*>(&e)) {
        const int primary = de->sqlite_code() & 0xFF;
        return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
    }
    return false;
}

// What the check of a database's content found: tables, then quick_check.
RestoreCheckResult check_content(FileHandle& handle) {
    std::vector<std::string> tables;
    try {
        tables = handle.column("SELECT name FROM sqlite_master WHERE type = 'table'");
    } catch (const sqlite::DatabaseError& e) {
        return {RestoreCheck::NotSqlite, e.what()};
    }
    if (tables.empty()) return {RestoreCheck::NoTables, {}};
    try {
        const auto answer = handle.column("PRAGMA quick_check");
        if (answer.size() != 1 || answer.front() != "ok") {
            std::string text;
            for (const auto& line : answer) text += (text.empty() ? "" : "\n") + line;
            return {RestoreCheck::Damaged, text};
        }
        // A sound database of another program (the second window's lies in the same folder):
        // this program could not start on it.
        if (auto foreign = foreign_database([&handle](std::string_view sql, const std::vector<std::string>& params) {
                return handle.column(sql, params);
            }))
            return {RestoreCheck::NotProgramDatabase, foreign->text(), foreign};
        return {RestoreCheck::Ok, {}};
    } catch (const sqlite::DatabaseError& e) {
        return {RestoreCheck::Damaged, e.what()};
    }
}

// A restore source in WAL mode whose log holds commits but cannot be read in its folder.
class LogUnreadableError : public sqlite::OperationalError {
public:
    using OperationalError::OperationalError;
};

// True when the file's header says it uses a write-ahead log (bytes 18 and 19 are 2).
bool uses_wal(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[20] = {};
    return in.read(head, sizeof head) && head[18] == 2 && head[19] == 2;
}

// Opens a file chosen for a restore for reading, leaving its folder as it was. A file in WAL
// mode without a log beside it holds all its content itself: it is read as it lies, which makes
// no log and index beside it (SQLite would leave them there) and works in a folder that cannot
// be written. One with a log is read through it, which needs the log's index beside it.
FileHandle open_restore_source(const std::string& path, int busy_wait_ms) {
    const std::string wal = path + "-wal";
    std::error_code ec;
    const bool wal_mode = uses_wal(path);
    if (wal_mode && !fs::exists(fs::symlink_status(wal, ec))) return FileHandle(path, Mode::AsItIs, busy_wait_ms);
    try {
        FileHandle handle(path, Mode::ReadOnly, busy_wait_ms);
        handle.scalar("PRAGMA schema_version");  // opens the log, where it is read through one
        return handle;
    } catch (const sqlite::DatabaseError& e) {
        const int primary = e.sqlite_code() & 0xFF;
        if (!wal_mode || (primary != SQLITE_CANTOPEN && primary != SQLITE_READONLY)) throw;
        constexpr std::uintmax_t kWalHeaderBytes = 32;
        const std::uintmax_t size = fs::file_size(wal, ec);
        if (!ec && size <= kWalHeaderBytes) return FileHandle(path, Mode::AsItIs, busy_wait_ms);  // a log without commits
        throw LogUnreadableError("The file " + path + " cannot be read without its log " + wal +
                                     ", and SQLite cannot make the log's index beside it (its folder cannot be written: " +
                                     "a read-only disk or no rights; " + e.what() +
                                     "). Copy the file with its -wal and -shm into a folder that can be written and "
                                     "restore from there",
                                 e.sqlite_code(), e.system_errno());
    }
}

// What keeps this user from writing `path` (EACCES, EPERM: its rights or owner; EROFS: the
// disk), as a denial of `kind`; None when it may be written or does not exist.
std::pair<DeniedWrite, int> write_denied(const fs::path& path, DeniedWrite kind) {
    if (::access(path.c_str(), W_OK) == 0) return {DeniedWrite::None, 0};
    const int err = errno;
    if (err == EROFS) return {DeniedWrite::ReadOnlyDisk, err};
    if (err == EACCES || err == EPERM) return {kind, err};
    return {DeniedWrite::None, 0};
}

// What of the restore's files this user may not write: the live file, the folder that holds it
// (SQLite keeps its journal or log beside the file), then the backups folder (the safety copy).
// The path, and the system's text; None when all of them may be written.
struct Denial {
    DeniedWrite what = DeniedWrite::None;
    fs::path path;
    std::string reason;
};
Denial what_is_denied(const fs::path& live, const fs::path& backups) {
    std::error_code ec;
    for (const auto& [path, kind] : {std::pair{live, DeniedWrite::LiveFile},
                                     std::pair{live.parent_path(), DeniedWrite::LiveFolder},
                                     std::pair{backups, DeniedWrite::BackupsFolder}}) {
        if (!fs::exists(path, ec)) continue;
        const auto [what, err] = write_denied(path, kind);
        if (what != DeniedWrite::None) return {what, path, std::error_code(err, std::generic_category()).message()};
    }
    return {};
}

RestoreOutcome failed(RestoreStatus status, const std::exception& e, bool permission, std::string safety_file) {
    if (permission)
        logger().error(std::string("Permission error while restoring backup: ") + e.what(), e);
    else
        logger().error(std::string("Error restoring backup: ") + e.what(), e);
    return {status, e.what(), permission, std::move(safety_file)};
}

// A failed restore that names what this user may not write, where the system shows that a file
// or folder it needs cannot be written: that is the cause, whatever error SQLite met on the way
// (a read-only file can fail as a disk I/O error of its log).
RestoreOutcome failed_naming_denial(RestoreStatus status, const std::exception& e, bool permission,
                                    std::string safety_file, const fs::path& live, const fs::path& backups) {
    const Denial denial = what_is_denied(live, backups);
    if (denial.what != DeniedWrite::None)
        logger().error("The restore cannot write " + denial.path.string() + " (" + denial.reason + ")");
    RestoreOutcome outcome = failed(status, e, permission || denial.what != DeniedWrite::None, std::move(safety_file));
    outcome.denied = denial.what;
    if (denial.what != DeniedWrite::None) outcome.denied_path = denial.path.string();
    return outcome;
}

}  // namespace

const char* backup_prefix(BackupKind kind) {
    switch (kind) {
        case BackupKind::Manual: return "torva_backup_";
        case BackupKind::Automatic: return "torva_auto_backup_";
        case BackupKind::Safety: return "torva_safety_backup_";
    }
    return "torva_backup_";
}

const std::vector<std::string>& deleted_tables() {
    static const std::vector<std::string> tables = {
        "finished_goods", "inventory_moves", "wo_reservations", "fifo_layers", "bom_items",    "work_orders",
        "bom_versions",   "inventory",       "price_list",      "materials",   "work_centers"};
    return tables;
}

std::string backup_history_text(const BackupFile& file) {
    return file.name + " (" + format_fixed(static_cast<double>(file.size_bytes) / 1048576.0, 2) + " MB) - " +
           format_local_time("%Y-%m-%d %H:%M", file.modified);
}

BackupService::BackupService(const Database& db, BackupOptions options) : db_(db), options_(std::move(options)) {
    if (!options_.stamp) options_.stamp = [] { return get_current_datetime_excel(); };
}

fs::path BackupService::database_file() const { return fs::absolute(db_.db_path); }

fs::path BackupService::backups_dir() const { return database_file().parent_path() / "backups"; }

// ---------------------------------------------------------------- backups

namespace {

// Writes a copy of `source`'s database into `dir` as `name`: under a temporary name that the
// history does not list, in rollback-journal mode, with the live file's permission bits and
// the time of its last change (`changed`), renamed when complete (replacing a copy of the
// same name).
std::string write_copy(FileHandle& source, const fs::path& live, fs::file_time_type changed, const fs::path& dir,
                       const std::string& name, int busy_wait_ms, const sqlite::CopyStep& on_step) {
    fs::create_directories(dir);
    if (::access(dir.c_str(), W_OK) != 0) {
        const int err = errno;
        throw fs::filesystem_error("Cannot write into the backups folder", dir, std::error_code(err, std::generic_category()));
    }
    const fs::path target = dir / name;
    const fs::path tmp = dir / ("." + name + "." + std::to_string(::getpid()) + ".part");
    remove_partial_copy(tmp);
    try {
        {
            FileHandle copy(tmp.string(), Mode::Create, busy_wait_ms);
            sqlite::copy_database(source, copy, busy_wait_ms, -1, on_step);
            set_journal_mode(copy, "delete");
        }
        fs::permissions(tmp, fs::status(live).permissions(), fs::perm_options::replace);
        fs::last_write_time(tmp, changed);
        fs::rename(tmp, target);
    } catch (...) {
        remove_partial_copy(tmp);
        throw;
    }
    return target.string();
}

}  // namespace

std::string BackupService::create_backup(BackupKind kind) const {
    const fs::path live = database_file();
    // Through the database's own checks: a log that belongs to no file or does not fit is set
    // aside before the copy reads anything.
    FileHandle source = db_.open_file_handle(Mode::ReadWrite, options_.busy_wait_ms);
    const fs::file_time_type changed = last_change(live);
    sqlite::CopyStep step;
    if (options_.on_copy_step)
        step = [this](int remaining, int total) { options_.on_copy_step(CopyPhase::Backup, remaining, total); };
    return write_copy(source, live, changed, backups_dir(), backup_prefix(kind) + options_.stamp() + ".db",
                      options_.busy_wait_ms, step);
}

std::vector<BackupFile> BackupService::history(std::size_t limit) const {
    const fs::path dir = backups_dir();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return {};
    struct Entry {
        BackupFile file;
        long long sort_ns;
    };
    std::vector<Entry> entries;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (fnmatch("torva_*.db", name.c_str(), FNM_PERIOD) != 0) continue;
        std::error_code fec;
        if (!entry.is_regular_file(fec)) continue;
        const auto ns = modified_ns(entry.path());
        if (!ns) continue;
        BackupFile f{entry.path().string(), name, entry.file_size(fec), *ns / 1000000000LL};
        entries.push_back({std::move(f), *ns});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.sort_ns != b.sort_ns) return a.sort_ns > b.sort_ns;
        return a.file.name > b.file.name;
    });
    std::vector<BackupFile> out;
    for (std::size_t i = 0; i < entries.size() && i < limit; ++i) out.push_back(std::move(entries[i].file));
    return out;
}

// ---------------------------------------------------------------- restore

RestoreCheckResult BackupService::check_restore_source(const std::string& path) const {
    std::error_code ec;
    if (!fs::exists(path, ec)) return {RestoreCheck::Missing, {}};
    if (fs::equivalent(path, database_file(), ec)) return {RestoreCheck::SameFile, {}};
    try {
        FileHandle handle = open_restore_source(path, options_.busy_wait_ms);
        return check_content(handle);
    } catch (const LogUnreadableError& e) {
        return {RestoreCheck::LogUnreadable, e.what()};
    } catch (const sqlite::DatabaseError& e) {
        return {RestoreCheck::NotSqlite, e.what()};
    }
}

namespace {

// Replaces the content of the locked live database (`live`, holding the exclusive lock) with
// `source`'s, through the backup API, and leaves the live file in `live_mode`. In WAL mode
// SQLite cannot copy a database of another page size, so such a copy runs in rollback mode
// and the mode is switched back under the same lock.
// `replaced` turns true once the copy has committed (callers start it false): a failure before
// that leaves the live content as it was (the copy's write transaction is rolled back).
void replace_content(FileHandle& live, const std::string& source, const std::string& live_mode, int busy_wait_ms,
                     int pages_per_step, const sqlite::CopyStep& on_step, bool& replaced) {
    FileHandle from = open_restore_source(source, busy_wait_ms);
    from.exec("BEGIN");
    from.scalar("SELECT count(*) FROM sqlite_master");  // one read snapshot through every step
    if (from.scalar("PRAGMA page_size") != live.scalar("PRAGMA page_size") && journal_mode_of(live) == "wal")
        set_journal_mode(live, "delete");
    sqlite::copy_database(from, live, busy_wait_ms, pages_per_step, on_step, &replaced);
    from.rollback_quietly();
    // The copy brings the source's journal mode in its header; the live file keeps its own.
    set_journal_mode(live, live_mode);
}

// Whether a file whose replacement never committed still reads whole.
bool kept_whole(FileHandle& live) {
    try {
        return check_content(live).status == RestoreCheck::Ok;
    } catch (const std::exception& e) {
        logger().warning(std::string("Could not check the database after the failed restore: ") + e.what());
        return false;
    }
}

}  // namespace

RestoreOutcome BackupService::restore(const std::string& path) const {
    const fs::path live = database_file();
    auto step_of = [this](CopyPhase phase) -> sqlite::CopyStep {
        if (!options_.on_copy_step) return {};
        return [this, phase](int remaining, int total) { options_.on_copy_step(phase, remaining, total); };
    };
    {
        std::error_code ec;
        if (fs::equivalent(path, live, ec)) {
            const std::invalid_argument e("The chosen file is the live database: " + path);
            return failed(RestoreStatus::Failed, e, false, {});
        }
    }

    // The in-use probe, in two parts. First the marker: every running copy of the program
    // holds its shared lock for as long as it runs, also while idle with no connection open;
    // this copy's lock becomes exclusive only when no other copy holds one, tested at once.
    // While it is exclusive no other copy can start. Then an exclusive lock of the database
    // itself, which any open connection refuses (in WAL mode every open connection keeps a
    // shared lock). Both are held from here through the safety copy, the replacement and the
    // check.
    DatabaseFileMarker& marker = db_.file_marker();
    if (!marker.try_sole_use()) {
        const std::string text = "Another copy of the program has the database open (" + marker.path().string() + ")";
        logger().warning("Restore refused, the database is in use: " + text);
        return {RestoreStatus::Locked, text, false, {}};
    }
    struct SoleUse {
        DatabaseFileMarker& marker;
        ~SoleUse() { marker.release_sole_use(); }
    } sole_use{marker};

    // The restore writes into the live file: a file this user may not write (read-only, another
    // user's, on a read-only disk) is refused before anything is opened or copied.
    if (const auto [what, err] = write_denied(live, DeniedWrite::LiveFile); what != DeniedWrite::None) {
        const fs::filesystem_error e("The database file cannot be written", live,
                                     std::error_code(err, std::generic_category()));
        RestoreOutcome outcome = failed(RestoreStatus::Failed, e, true, {});
        outcome.denied = what;
        outcome.denied_path = live.string();
        return outcome;
    }

    std::optional<FileHandle> probe;
    std::string live_mode;
    fs::file_time_type changed{};
    try {
        // The exclusive lock is the handle's first read, taken once the handle is known to have
        // the checked file open.
        probe.emplace(db_.open_file_handle(Mode::ReadWrite, options_.lock_wait_ms, [](FileHandle& h) {
            h.exec("PRAGMA locking_mode=EXCLUSIVE");
            h.exec("BEGIN EXCLUSIVE");
            h.exec("COMMIT");
        }));
        changed = last_change(live);
        live_mode = journal_mode_of(*probe);
    } catch (const std::exception& e) {
        const bool permission = is_permission_failure(e, probe ? &*probe : nullptr);
        probe.reset();
        if (is_lock_failure(e)) {
            logger().warning(std::string("Restore refused, the database is in use: ") + e.what());
            return {RestoreStatus::Locked, e.what(), false, {}};
        }
        return failed_naming_denial(RestoreStatus::Failed, e, permission, {}, live, backups_dir());
    }

    std::string safety_file;
    try {
        safety_file = write_copy(*probe, live, changed, backups_dir(),
                                 std::string(backup_prefix(BackupKind::Safety)) + options_.stamp() + ".db",
                                 options_.busy_wait_ms, step_of(CopyPhase::SafetyCopy));
        logger().info("Created safety backup before restore: " + safety_file);
    } catch (const std::exception& e) {
        logger().warning(std::string("Could not create safety backup: ") + e.what());
        const bool permission = is_permission_failure(e, nullptr);
        probe.reset();
        return failed_naming_denial(RestoreStatus::SafetyCopyFailed, e, permission, {}, live, backups_dir());
    }

    RestoreOutcome outcome{RestoreStatus::Restored, {}, false, safety_file};
    bool replaced = false;
    try {
        replace_content(*probe, path, live_mode, options_.busy_wait_ms, options_.pages_per_step,
                        step_of(CopyPhase::Replace), replaced);
        const RestoreCheckResult check = check_content(*probe);
        if (check.status == RestoreCheck::NoTables) {
            outcome.status = RestoreStatus::NoTables;
            logger().error("Restored database has no tables: " + path);
        } else if (check.status == RestoreCheck::NotProgramDatabase) {
            outcome.status = RestoreStatus::NotProgramDatabase;
            outcome.error = check.error;
            outcome.foreign = check.foreign;
            logger().error("Restored database is not this program's: " + path + ": " + check.error);
        } else if (check.status != RestoreCheck::Ok) {
            outcome.status = RestoreStatus::Damaged;
            outcome.error = check.error;
            logger().error("Restored database failed its check: " + check.error);
        }
    } catch (const std::exception& e) {
        outcome = failed_naming_denial(RestoreStatus::Failed, e, is_permission_failure(e, &*probe), safety_file, live,
                                       backups_dir());
    }

    if (outcome.status != RestoreStatus::Restored && !replaced && kept_whole(*probe)) {
        // The copy never committed (a full disk, a broken read of the backup): the file keeps
        // its own content, and writing the safety copy over it would only meet the same fault.
        try {
            if (journal_mode_of(*probe) != live_mode) set_journal_mode(*probe, live_mode);
        } catch (const std::exception& e) {
            logger().warning(std::string("Could not set the journal mode back after the failed restore: ") +
                             e.what());
        }
        logger().info("The database keeps its content: the restore stopped before it replaced anything");
        probe.reset();
        return outcome;
    }
    if (outcome.status != RestoreStatus::Restored) {
        try {
            bool put_back = false;
            replace_content(*probe, safety_file, live_mode, options_.busy_wait_ms, options_.pages_per_step,
                            step_of(CopyPhase::PutBack), put_back);
            logger().info("Database put back from the safety backup: " + safety_file);
        } catch (const std::exception& e) {
            logger().error(std::string("Could not put the safety backup back: ") + e.what(), e);
            probe.reset();
            std::string error = outcome.error.empty() ? std::string(e.what()) : outcome.error + "\n" + e.what();
            return {RestoreStatus::RollbackFailed, std::move(error), false, safety_file};
        }
        probe.reset();
        return outcome;
    }
    probe.reset();
    logger().info("Successfully restored database from backup: " + path);
    return outcome;
}

// ---------------------------------------------------------------- delete all

void BackupService::delete_all_data() const {
    Connection conn = db_.get_connection();
    // Inside a transaction SQLite ignores this PRAGMA, so it is switched before BEGIN.
    const bool foreign_keys = conn.query_one("PRAGMA foreign_keys").value()[0].as_int() != 0;
    if (foreign_keys) conn.execute("PRAGMA foreign_keys=OFF");
    struct ForeignKeysBack {
        Connection& conn;
        bool on;
        ~ForeignKeysBack() {
            if (!on) return;
            try {
                conn.execute("PRAGMA foreign_keys=ON");
            } catch (const std::exception& e) {
                logger().error(std::string("Could not switch foreign keys on again: ") + e.what(), e);
            }
        }
    } back{conn, foreign_keys};

    conn.begin_immediate();
    TransactionScope scope(conn);
    for (const std::string& table : deleted_tables()) {
        if (!conn.query_one("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {table})) {
            logger().warning("Table " + table + " does not exist, skipping");
            continue;
        }
        conn.execute("DELETE FROM " + table);  // a fixed name of the list above
        logger().info("Successfully deleted all records from " + table);
    }
    scope.commit();
}

}  // namespace torva::plant
