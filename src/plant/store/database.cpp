#include "plant/store/database.h"

#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "common/logger.h"
#include "common/number_format.h"
#include "common/paths.h"
#include "common/text_case.h"
#include "plant/store/constants.h"
#include "plant/store/multiuser_utils.h"

namespace torva::plant {

// ---------------------------------------------------------------- database

namespace {

Logger& logger() { return get_logger("core.database"); }

// How long the constructor waits for other connections to let go of a WAL file it must switch.
constexpr int kJournalSwitchWaitMs = 2000;

// How often an open is tried again when the file it opened was replaced meanwhile.
constexpr int kOpenAttempts = 8;

// stored_at(value, decimals) in SQL: the value as a field of that many decimals stores it, rounded
// on the exact value with ties to the even digit as every shown figure is (fixed_value). A
// relative update stores its result through it (current_stock = stored_at(current_stock + ?, 4)),
// so the sum keeps no float residue and a stock equals the sum of its layers. NULL stays NULL.
void stored_at_sql(sqlite3_context* ctx, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    constexpr int kMostDecimals = 15;
    const int decimals = std::clamp(sqlite3_value_int(args[1]), 0, kMostDecimals);
    sqlite3_result_double(ctx, fixed_value(sqlite3_value_double(args[0]), decimals));
}

// A connection configured for one operation: foreign keys on, then the busy time-out of the
// operations (the busy wait while opening is 10 s), the program's own SQL functions, and its
// first read.
void configure(Connection& conn, int busy_timeout_ms) {
    const int rc = sqlite3_create_function_v2(conn.handle(), "stored_at", 2,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                              stored_at_sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) sqlite::throw_sqlite_error(rc, "Cannot register the SQL function stored_at", 0);
    conn.execute("PRAGMA foreign_keys=ON");
    conn.execute("PRAGMA busy_timeout=" + std::to_string(busy_timeout_ms));
    conn.query_one("PRAGMA schema_version");
}

// The first column of a statement's rows as texts, on a connection.
TableColumnReader text_column_reader(Connection& conn) {
    return [&conn](std::string_view sql, const std::vector<std::string>& params) {
        Params bound(params.begin(), params.end());
        std::vector<std::string> out;
        for (const Row& r : conn.query(sql, bound)) out.push_back(r[0].as_text());
        return out;
    };
}

// The journal mode as SQLite reports it after a PRAGMA ("wal", "delete", ...).
std::string journal_mode_of(Connection& conn, const std::string& pragma) {
    auto rows = conn.query(pragma);
    return rows.empty() ? std::string() : ascii_lower(rows.front()[0].as_text());
}

}  // namespace

std::optional<std::string> network_file_system_of(const std::string& db_path) {
    std::error_code ec;
    std::filesystem::path p(db_path);
    if (!std::filesystem::exists(p, ec)) p = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    struct statfs st {};
    if (::statfs(p.c_str(), &st) != 0) return std::nullopt;
    switch (static_cast<unsigned long>(st.f_type)) {
        case 0x6969UL: return "nfs";
        case 0x517BUL: return "smb";
        case 0xFF534D42UL: return "cifs";
        case 0xFE534D42UL: return "smb2";
        case 0x01021997UL: return "9p";
        case 0x65735546UL: return "fuse";
        default: return std::nullopt;
    }
}

Database::Database(std::optional<std::string> path, const FileSystemProbe& probe) {
    db_path = path ? *path : default_database_path();
    try {
        marker_ = std::make_shared<DatabaseFileMarker>(db_path);
        std::optional<std::string> network_fs = probe ? probe(db_path) : std::nullopt;
        marker_->settle_at_start();
        Connection conn = open_checked<Connection>(
            [&] { return Connection(db_path, 10000, sqlite::OpenMode::CreateIfMissing); },
            [&](Connection& c) { configure(c, busy_timeout_ms); }, true);
        const bool new_file = conn.query("PRAGMA page_count").at(0)[0].as_int() == 0;
        // Another program's database (the second window's torva_planning.db put in its place)
        // stops the start before anything is written into it: the schema's tables and columns
        // would be added to that program's own. A log that came with it stays its own too, not
        // folded into the file when this connection closes.
        if (!new_file)
            if (auto foreign = foreign_database(text_column_reader(conn))) {
                conn.keep_log_on_close();
                sqlite::throw_sqlite_error(SQLITE_NOTADB, foreign->text());
            }
        settle_journal_mode(conn, new_file, network_fs);
        conn.execute(std::string("PRAGMA synchronous=") + SYNCHRONOUS_MODE);
        conn.execute("PRAGMA busy_timeout=" + std::to_string(BUSY_TIMEOUT_MS));
        conn.execute("PRAGMA cache_size=" + std::to_string(CACHE_SIZE_KB));
        conn.execute(std::string("PRAGMA temp_store=") + TEMP_STORE);
        conn.execute("PRAGMA foreign_keys=ON");
        conn.commit();
        create_schema(conn);
        conn.commit();
    } catch (const DatabaseError& e) {
        const std::string what = e.what();
        if (what.find(db_path) != std::string::npos) throw;
        const std::string cause = database_open_cause_text(database_open_cause(e, db_path));
        sqlite::throw_sqlite_error(e.sqlite_code(),
                                   "The database file " + db_path + " cannot be opened: " +
                                       (cause.empty() ? what : cause + " (" + what + ")"),
                                   e.system_errno());
    }
    logger().info("Database ready: " + db_path);
}

void Database::settle_journal_mode(Connection& conn, bool new_file, const std::optional<std::string>& network_fs) const {
    if (!network_fs) {
        // A file of our own on a local disk starts in WAL; an existing file keeps its mode.
        if (!new_file) return;
        std::string mode = journal_mode_of(conn, std::string("PRAGMA journal_mode=") + WAL_MODE);
        if (mode != "wal")
            logger().warning("SQLite kept the journal mode '" + mode + "' instead of WAL for " + db_path);
        return;
    }
    std::string mode = journal_mode_of(conn, "PRAGMA journal_mode");
    if (mode != "wal") {
        if (new_file)
            logger().warning("The database file " + db_path + " lies on a network file system (" + *network_fs +
                             "): it uses the rollback journal (journal_mode=DELETE) instead of WAL");
        return;
    }
    const std::string cannot_switch =
        "The database file " + db_path + " lies on a network file system (" + *network_fs +
        ") in WAL mode, which works only with every copy on one machine, and it cannot be switched to "
        "rollback-journal mode while another copy of the program has it open. Close the other copies and start again.";
    conn.execute("PRAGMA busy_timeout=" + std::to_string(kJournalSwitchWaitMs));
    try {
        mode = journal_mode_of(conn, "PRAGMA journal_mode=DELETE");
    } catch (const OperationalError& e) {
        if (!is_database_locked(e)) throw;
        throw OperationalError(cannot_switch + " (" + e.what() + ")", e.sqlite_code());
    }
    if (mode == "wal") throw OperationalError(cannot_switch, SQLITE_BUSY);
    logger().warning("The database file " + db_path + " lies on a network file system (" + *network_fs +
                     "): switched it from WAL to the rollback journal (journal_mode=DELETE)");
}

template <class Handle, class Open, class FirstRead>
Handle Database::open_checked(Open&& open, FirstRead&& first_read, bool at_start) const {
    for (int attempt = 1;; ++attempt) {
        marker_->check_before_connection();
        std::shared_ptr<const void> claim = marker_->connect();
        if (before_open) before_open();
        Handle handle = open();
        handle.hold_until_closed(std::move(claim));
        // Nothing is read before the file SQLite opened is known to be the file checked; the
        // first read opens the log by name, so the path must still name that file after it.
        if (marker_->is_checked_file(handle.opened_file(), at_start)) {
            try {
                first_read(handle);
            } catch (const DatabaseError&) {
                if (!handle.file_moved()) throw;  // a failure of the file itself
            }
            if (!handle.file_moved()) {
                if (marker_->kept_log()) keep_the_log(handle);
                return handle;
            }
        }
        handle.keep_log_on_close();
        marker_->forget_checked_file();
        if (attempt == kOpenAttempts)
            throw OperationalError("The database file " + db_path +
                                       " was replaced again and again while it was being opened; try again",
                                   SQLITE_BUSY);
        logger().warning("The database file " + db_path + " was replaced while it was being opened; opening it again");
    }
}

// While a log that fits is kept for lack of room, a connection reads through it and neither
// checkpoints nor deletes it (each attempt would rewrite the file's pages only to fail again);
// the fold-in is tried again just before its first write.
template <class Handle>
void Database::keep_the_log(Handle& handle) const {
    handle.keep_log_on_close();
    if constexpr (std::is_same_v<Handle, Connection>) {
        sqlite3_wal_autocheckpoint(handle.handle(), 0);
        handle.before_first_write([marker = marker_](Connection& c) {
            if (!marker->retry_fold_in(c.handle())) return;
            sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
            sqlite3_wal_autocheckpoint(c.handle(), 1000);
        });
    }
}

Connection Database::get_connection() const {
    return open_checked<Connection>([&] { return Connection(db_path, 10000, sqlite::OpenMode::ExistingOnly); },
                                    [&](Connection& c) { configure(c, busy_timeout_ms); }, false);
}

sqlite::FileHandle Database::open_file_handle(sqlite::FileHandle::Mode mode, int busy_wait_ms,
                                              const std::function<void(sqlite::FileHandle&)>& first_read) const {
    return open_checked<sqlite::FileHandle>(
        [&] { return sqlite::FileHandle(db_path, mode, busy_wait_ms); },
        [&](sqlite::FileHandle& h) {
            if (first_read)
                first_read(h);
            else
                h.scalar("PRAGMA schema_version");
        },
        false);
}

DatabaseOpenCause database_open_cause(const std::exception& error, const std::string& db_path) {
    if (const auto* recovery = dynamic_cast<const LogRecoveryError*>(&error)) return recovery->cause();
    std::error_code ec;
    if (std::filesystem::is_directory(db_path, ec)) return DatabaseOpenCause::FolderInPlace;
    const auto* de = dynamic_cast<const DatabaseError*>(&error);
    if (!de) return DatabaseOpenCause::Unknown;
    switch (de->system_errno()) {
        case ENOSPC:
        case EDQUOT: return DatabaseOpenCause::DiskFull;
        case EACCES:
        case EPERM: return DatabaseOpenCause::NoPermission;
        case EROFS: return DatabaseOpenCause::ReadOnlyDisk;
        case EISDIR: return DatabaseOpenCause::FolderInPlace;
        case EIO: return DatabaseOpenCause::DiskError;
        default: break;
    }
    if ((de->sqlite_code() & 0xFF) == SQLITE_CANTOPEN && !std::filesystem::exists(db_path, ec)) {
        // SQLite tries a missing file again read-only, so its error number is that of the file
        // not being there; the folder tells why it could not be made.
        const std::filesystem::path folder = std::filesystem::path(db_path).parent_path();
        if (::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0) {
            const int err = errno;
            if (err == EACCES || err == EPERM) return DatabaseOpenCause::NoPermission;
            if (err == EROFS) return DatabaseOpenCause::ReadOnlyDisk;
        }
    }
    switch (de->sqlite_code() & 0xFF) {
        case SQLITE_FULL: return DatabaseOpenCause::DiskFull;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT: return DatabaseOpenCause::NotADatabase;
        default: return DatabaseOpenCause::Unknown;
    }
}

std::string database_open_cause_text(DatabaseOpenCause cause) {
    switch (cause) {
        case DatabaseOpenCause::Unknown: return {};
        case DatabaseOpenCause::FolderInPlace: return "a folder stands in its place";
        case DatabaseOpenCause::DiskFull: return "the disk is full";
        case DatabaseOpenCause::NoPermission: return "the file or its folder may not be read or written by this user";
        case DatabaseOpenCause::ReadOnlyDisk: return "the disk is read-only";
        case DatabaseOpenCause::DiskError: return "the disk reports a read or write error";
        case DatabaseOpenCause::NotADatabase: return "it is no database of this program, or it is damaged";
        case DatabaseOpenCause::LogNotWritable:
            return "the file has unsaved work in its log and cannot be written: make it writable";
        case DatabaseOpenCause::JournalNotWritable:
            return "the file was left in the middle of a write that must be undone and cannot be written: make it writable";
    }
    return {};
}

std::string default_database_path() { return (app_dir() / "torva_clean.db").string(); }

bool database_writable(const Database& db) { return db.writable(); }

std::optional<KeptLog> database_kept_log(const Database& db) { return db.file_marker().kept_log(); }

bool Database::writable() const {
    Connection conn = get_connection();
    conn.query("SELECT count(*) FROM sqlite_master");
    return sqlite3_db_readonly(conn.handle(), "main") == 0;
}

std::vector<Row> Database::execute_query(std::string_view query, const Params& params) const {
    return transaction([&](Connection& c) { return c.query(query, params); });
}

long long Database::execute_update(std::string_view query, const Params& params) const {
    return transaction([&](Connection& c) { return c.execute(query, params); });
}

std::optional<double> Database::get_active_price(const std::string& material_id,
                                                 std::optional<std::string> as_of_date) const {
    std::string day = as_of_date ? *as_of_date : get_current_date_iso();
    // Entries with the same start are ordered further by creation, newest first, so the
    // answer never depends on the order SQLite happens to return them in.
    auto rows = execute_query(
        "SELECT unit_price FROM price_list WHERE material_id = ? AND is_active = 1 AND valid_from <= ? "
        "AND (valid_to IS NULL OR valid_to >= ?) ORDER BY valid_from DESC, created_at DESC, rowid DESC LIMIT 1",
        {material_id, day, day});
    if (rows.empty()) return std::nullopt;
    return rows.front()[0].as_double();
}

std::optional<RowMap> Database::get_record_with_version(const std::string& table,
                                                        const std::string& record_id) const {
    return transaction([&](Connection& c) { return get_with_version(c, table, record_id); });
}

bool Database::update_record(const std::string& table, const std::string& record_id, const ColumnUpdates& updates,
                             std::optional<long long> expected_row_version) const {
    return execute_with_retry(*this, [&](Connection& c) {
        return update_with_optimistic_lock(c, table, record_id, updates, expected_row_version);
    });
}

namespace {
std::unique_ptr<Database>& db_instance() {
    static std::unique_ptr<Database> instance;
    return instance;
}
}  // namespace

Database& get_database() {
    auto& inst = db_instance();
    if (!inst) inst = std::make_unique<Database>();
    return *inst;
}

void reset_database() { db_instance().reset(); }


}  // namespace torva::plant
