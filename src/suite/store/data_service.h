#pragma once
// The second shell's data-access layer over its own SQLite file, torva_planning.db.
//
// Every construction creates what is missing of the schema (tables, later columns, indexes);
// every operation opens its own connection, in which each statement commits by itself (no
// implicit transaction), and closes it before it returns. Rows and the fields of a write are
// field maps (keys in column order, values as stored). Except for the task upsert, which
// first hands its failure to handle_error, operations neither catch nor log: every error
// passes to the caller.
#include <functional>
#include <optional>
#include <string>

#include "sqlite/connection.h"
#include "suite/store/field_map.h"

namespace torva::suite {

inline constexpr const char* DEFAULT_DB_PATH = "torva_planning.db";
// How long a connection waits for another writer before "database is locked".
inline constexpr int CONNECTION_BUSY_TIMEOUT_MS = 4000;
inline constexpr const char* TASK_CONFLICT_MESSAGE = "Task was modified by another user. Please refresh and try again.";

// Receives each task change made with a user id (upsert_task, delete_task) on the connection
// that wrote it, inside the change's transaction, so that the change and its record commit
// together: the connection, the user id, the entity type "Task", the task's id, "CREATE",
// "UPDATE" or "DELETE", and the caller's field map as given (empty for a delete). The
// synchronisation service plugs its operation log in here. A recorder that fails fails the
// change: nothing of it is written and the error passes to the caller, so no change is kept
// that the other copies would never receive.
using TaskOperationRecorder =
    std::function<void(sqlite::Connection& conn, const std::string& user_id, const std::string& entity_type,
                       const std::string& entity_id, const std::string& operation, const FieldMap& data)>;
// Installs the recorder for the whole process (an empty function removes it).
void set_task_operation_recorder(TaskOperationRecorder recorder);

class DataService {
public:
    // Opens (creating when missing) the file, a relative name in the working folder of this
    // moment (every later connection opens that same file), and brings the schema up to date.
    // Fails when the file cannot be opened or any schema statement fails (an added column that
    // exists already is no failure).
    explicit DataService(std::string db_path = DEFAULT_DB_PATH);

    const std::string& db_path() const { return db_path_; }

    // A new connection for one operation: every statement commits as soon as it completes
    // unless the caller begins a transaction itself (begin_immediate()); rows readable by
    // column name and by position; a 4-second busy wait; foreign keys not enforced. The
    // connection is the scope: destroying it (on every path) rolls back a transaction the
    // caller left open, e.g. when an error leaves the scope, and closes it.
    sqlite::Connection get_connection() const;

    // A new random UUID4 text.
    static std::string _generate_id();
    // UTC now as "%Y-%m-%dT%H:%M:%SZ".
    static std::string _get_timestamp();

    // ---------------------------------------------------------------- tasks
    // Inserts the task, or updates it while its row_version still matches (the map's
    // `row_version`, else the stored one); returns its id. A conflict fails with
    // std::invalid_argument(TASK_CONFLICT_MESSAGE). Every failure is first handed to
    // handle_error (category DATABASE, context operation/task_id/user_id), then passed on.
    std::string upsert_task(const FieldMap& task_data, const std::string& user_id = "");
    // The same without a user id on the caller's connection, inside the caller's transaction
    // (the synchronisation applies a batch of received changes in one): nothing is recorded.
    std::string upsert_task_on(sqlite::Connection& conn, const FieldMap& task_data) const;
    // Tasks (all, or of one status) ordered by start_date; `dependencies` decoded from its
    // JSON text (a list, or the one text the task form stores; an empty list for an empty or
    // unreadable text or any other JSON value).
    FieldMaps get_tasks(const std::string& status = "") const;
    // Deletes the task; true when a row went. With a user id the deletion is recorded as a
    // synchronisation operation (see TaskOperationRecorder).
    bool delete_task(const std::string& task_id, const std::string& user_id = "");
    bool delete_task_on(sqlite::Connection& conn, const std::string& task_id) const;
    // The stored task with that id, on the caller's connection (`dependencies` as stored text).
    std::optional<FieldMap> find_task_on(sqlite::Connection& conn, const std::string& task_id) const;

    // ---------------------------------------------------------------- materials and stock
    std::string upsert_material(const FieldMap& material_data);
    std::string upsert_material_on(sqlite::Connection& conn, const FieldMap& material_data) const;
    // The stored material with that id, and the id of the material holding a code, on the
    // caller's connection.
    std::optional<FieldMap> find_material_on(sqlite::Connection& conn, const std::string& material_id) const;
    std::optional<std::string> material_id_with_code_on(sqlite::Connection& conn, const std::string& code) const;
    FieldMaps get_materials() const;
    // Stock rows joined with their material (material_code, material_name, unit, unit_cost,
    // lead_time_days, available_stock), ordered by the material's code.
    FieldMaps get_inventory_status() const;

    // ---------------------------------------------------------------- activity log
    void log_activity(const std::optional<std::string>& user_id, const std::string& action,
                      const std::optional<std::string>& entity_type = std::nullopt,
                      const std::optional<std::string>& entity_id = std::nullopt,
                      const std::optional<std::string>& details = std::nullopt);
    FieldMaps get_recent_activities(int limit = 50) const;

    // ---------------------------------------------------------------- work orders, BOM, centres, prices
    FieldMaps get_work_orders(const std::string& status = "") const;
    std::string upsert_work_order(const FieldMap& wo_data);
    std::string create_bom_version(const std::string& product_code, const std::string& version,
                                   const std::optional<std::string>& description = std::nullopt,
                                   const std::optional<std::string>& valid_from = std::nullopt,
                                   const std::optional<std::string>& valid_to = std::nullopt);
    FieldMaps get_bom_versions(const std::string& product_code) const;
    std::string upsert_work_center(const FieldMap& wc_data);
    FieldMaps get_work_centers() const;
    std::string upsert_price_list_entry(const FieldMap& entry_data);
    // Active entries: of one code valid on a day, of one code, or all (by code); newest
    // valid_from first.
    FieldMaps get_price_list(const std::string& sifra = "", const std::string& as_of_date = "") const;

    // ---------------------------------------------------------------- FIFO layers and moves
    // One transaction that takes the write lock first: the layer, then the material's stock
    // row raised by qty (or created holding qty). Empty received_date: the UTC stamp.
    std::string create_fifo_layer(const std::string& material_id, const std::string& sifra, double qty,
                                  double unit_price, const std::string& received_date = "");
    std::string create_inventory_move(const FieldMap& move_data);

private:
    void create_schema(sqlite::Connection& conn) const;
    std::string db_path_;
    std::string open_path_;  // db_path_ made absolute when the service was made
};

// Runs one "ALTER TABLE ... ADD COLUMN" of a later layout; a column that exists already (a file
// of the current layout) is no failure, any other failure passes on.
void add_missing_column(sqlite::Connection& conn, const std::string& sql);

// The process's one DataService, built with the default path on first use. A failed build
// leaves none (the next call tries again) and passes its error on.
DataService& get_data_service();
// Drops the process's DataService so the next get_data_service() builds anew (tests move
// the working folder).
void reset_data_service();

}  // namespace torva::suite
