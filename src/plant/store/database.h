#pragma once
// The working program's one way into its SQLite file.
//
// Every operation opens a fresh connection and uses it as a transaction scope: no
// transaction is open until the first writing statement, which issues a deferred BEGIN just
// before it; reads and PRAGMAs before it run on their own. The scope commits at its end and
// rolls back on any error, passing the error on.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "plant/store/database_file.h"
#include "plant/store/database_fwd.h"
#include "sqlite/connection.h"
#include "sqlite/online_backup.h"

namespace torva::plant {

// The SQLite layer's types, as the working program's store hands them out.
using sqlite::ColumnUpdates;
using sqlite::Connection;
using sqlite::DatabaseError;
using sqlite::IntegrityError;
using sqlite::OperationalError;
using sqlite::Params;
using sqlite::Row;
using sqlite::RowMap;
using sqlite::TransactionScope;
using sqlite::Value;
using sqlite::is_database_locked;

// The network file system a database path lies on ("nfs", "smb", "cifs", "smb2", "9p",
// "fuse"), or none for a local disk. Looks at the file when it exists, else at its folder.
using FileSystemProbe = std::function<std::optional<std::string>(const std::string& db_path)>;
std::optional<std::string> network_file_system_of(const std::string& db_path);

class Database {
public:
    // Opens the file, creating it when missing, and brings the schema up to date. Absent path:
    // torva_clean.db in the program's folder. Only this constructor ever creates the file.
    //
    // The journal mode belongs to the file: a file created on a local disk is set to WAL; a
    // file that `probe` finds on a network file system, where WAL's shared memory does not
    // work, is switched to rollback-journal mode (DELETE) with one warning, and nothing
    // switches it back. Throws when such a file is in WAL mode and another copy holds it open,
    // so it cannot be switched. Every failure names the file.
    //
    // For as long as the object (or a copy of it) lives it holds the marker beside the file
    // (see database_file.h): other copies' restores see it, and a log that belongs to no file,
    // or that does not fit the file, is set aside before the first connection and before each
    // later one. A failure that tells its cause names it (database_open_cause).
    explicit Database(std::optional<std::string> db_path = std::nullopt, const FileSystemProbe& probe = network_file_system_of);

    std::string db_path;
    // How long a connection of get_connection waits for a lock held by another connection
    // before it fails with "database is locked".
    int busy_timeout_ms = 5000;
    // Runs after the checks and just before SQLite opens the file for a handle (tests put
    // another file in its place there).
    std::function<void()> before_open;

    // A new connection configured for one operation (foreign keys on, busy_timeout_ms wait).
    // It never creates the file: a missing file fails with an OperationalError naming it.
    // A file found gone or put back has its old log set aside first. The connection reads only
    // the file that was checked: the identity of the file SQLite actually opened is compared
    // before its first read, and the path must still name it once the first read has opened
    // the log.
    Connection get_connection() const;
    // A bare handle on the live file for whole-file work (backups, the restore), opened through
    // the same checks as get_connection. `first_read` is its first statement (by default it
    // reads the schema version), for instance a lock to take before anything else is read.
    sqlite::FileHandle open_file_handle(sqlite::FileHandle::Mode mode, int busy_wait_ms,
                                        const std::function<void(sqlite::FileHandle&)>& first_read = {}) const;

    // False when SQLite can only read the file (its permissions or the file system refuse
    // writing), so every save would fail.
    bool writable() const;

    // The marker this object holds beside the file.
    DatabaseFileMarker& file_marker() const { return *marker_; }

    // Runs fn(connection) as one transaction scope on a fresh connection: commit at the end,
    // roll back and pass on any error. The connection is closed on every path.
    template <class F>
    decltype(auto) transaction(F&& fn) const {
        Connection conn = get_connection();
        return run_scope(conn, fn);
    }
    // The same, but the transaction takes the write lock at its start (BEGIN IMMEDIATE), so
    // everything fn reads is already protected against other program copies.
    template <class F>
    decltype(auto) immediate_transaction(F&& fn) const {
        Connection conn = get_connection();
        conn.begin_immediate();
        return run_scope(conn, fn);
    }

    std::vector<Row> execute_query(std::string_view query, const Params& params = {}) const;
    long long execute_update(std::string_view query, const Params& params = {}) const;
    std::optional<double> get_active_price(const std::string& material_id,
                                           std::optional<std::string> as_of_date = std::nullopt) const;

    // The row of `table` (one of the schema's tables) with that id, all columns by name and
    // `row_version` among them (NULL read as 0), or none. An edit dialog keeps the version
    // and hands it back to update_record. Throws std::invalid_argument for any other table.
    std::optional<RowMap> get_record_with_version(const std::string& table, const std::string& record_id) const;
    // Writes `updates` to the row only while it still has `expected_row_version` (absent: any
    // version, but the row must exist), raising row_version by one and stamping updated_at.
    // Retries a locked database (three attempts). Throws OptimisticLockError on a conflict,
    // DatabaseLockError on a lasting lock or another operational error, the IntegrityError of
    // a broken constraint unchanged, std::invalid_argument for a table or column it does not
    // accept (before any SQL runs). See core/multiuser_utils.h.
    bool update_record(const std::string& table, const std::string& record_id, const ColumnUpdates& updates,
                       std::optional<long long> expected_row_version = std::nullopt) const;

private:
    std::shared_ptr<DatabaseFileMarker> marker_;

    template <class F>
    static decltype(auto) run_scope(Connection& conn, F& fn) {
        TransactionScope scope(conn);
        if constexpr (std::is_void_v<decltype(fn(conn))>) {
            fn(conn);
            scope.commit();
        } else {
            decltype(auto) result = fn(conn);
            scope.commit();
            return result;
        }
    }
    // Opens a handle with `open` until it has the checked file open, then runs `first_read`.
    template <class Handle, class Open, class FirstRead>
    Handle open_checked(Open&& open, FirstRead&& first_read, bool at_start) const;
    template <class Handle>
    void keep_the_log(Handle& handle) const;
    void create_schema(Connection& conn) const;
    void settle_journal_mode(Connection& conn, bool new_file, const std::optional<std::string>& network_fs) const;
};

// The fourteen tables of the schema, in creation order, and the thirty-five index names.
const std::vector<std::string>& schema_table_names();
// The columns the schema gives a table (migrated ones included), in the order of a new file;
// none when the schema has no such table.
const std::vector<std::string>* schema_table_columns(std::string_view table);
std::vector<std::string> schema_index_names();

// Reads the first column of a statement's rows as texts, on whatever handle holds the file.
using TableColumnReader =
    std::function<std::vector<std::string>(std::string_view sql, const std::vector<std::string>& params)>;
// What shows a database file to be another program's (ForeignDatabase, database_fwd.h). None when the file is this program's (an older one too) or holds no table at all (a new or
// emptied file); reads only.
std::optional<ForeignDatabase> foreign_database(const TableColumnReader& read);

// The process's one Database, created on first use in the default location.
Database& get_database();
// Drops the process's Database so the next get_database() opens anew (tests move folders).
void reset_database();



}  // namespace torva::plant
