#include "plant/store/database.h"

#include <sys/vfs.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "common/logger.h"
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

// A connection configured for one operation: busy wait while opening, foreign keys on, then
// the busy time-out of the operations.
Connection open_configured(const std::string& path, int busy_timeout_ms, sqlite::OpenMode mode) {
    Connection conn(path, 10000, mode);
    conn.execute("PRAGMA foreign_keys=ON");
    conn.execute("PRAGMA busy_timeout=" + std::to_string(busy_timeout_ms));
    return conn;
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
        bool new_file = false;
        Connection conn = marker_->open_checked([&] {
            Connection c = open_configured(db_path, busy_timeout_ms, sqlite::OpenMode::CreateIfMissing);
            // The first read opens the log, so a log the marker set aside is never read.
            new_file = c.query("PRAGMA page_count").at(0)[0].as_int() == 0;
            return c;
        });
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
        sqlite::throw_sqlite_error(e.sqlite_code(), "The database file " + db_path + " cannot be opened: " + what);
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

Connection Database::get_connection() const {
    marker_->check_before_connection();
    return open_configured(db_path, busy_timeout_ms, sqlite::OpenMode::ExistingOnly);
}

std::string default_database_path() { return (app_dir() / "torva_clean.db").string(); }

bool database_writable(const Database& db) { return db.writable(); }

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
