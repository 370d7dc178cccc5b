/*
 * Keeps the program's planning data in one SQLite file and opens a fresh autocommit connection for
 * each operation, always on the path fixed when the service was made. Tasks, materials, work
 * orders, work centres and price-list entries go through upserts: an existing row found by id (or,
 * for some tables, by its natural key) is updated with row_version raised and updated_at stamped,
 * otherwise a row is inserted with row_version 0. Task writes made for a user also go through the
 * process-wide task operation recorder, so that the write and its record commit in one immediate
 * transaction. Stock receipts write the FIFO layer and the inventory total in one transaction as
 * well. One service per process is built lazily by get_data_service and dropped by
 * reset_data_service.
 */
#include "suite/store/data_service.h"

#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/owner_only.h"
#include "common/time_text.h"
#include "suite/store/error_handler.h"
#include "suite/store/json_text.h"
#include "suite/store/time_text.h"

namespace torva::suite {

using sqlite::Connection;
using sqlite::Params;
using sqlite::Value;

// ---------------------------------------------------------------- the synchronisation seam

namespace {
// A function-local static, built on first use; it guards every read and write of the recorder
// slot.
std::mutex& recorder_mutex() {
    static std::mutex m;
    return m;
}
// Default-constructed, so it tests false and no task write is recorded until
// set_task_operation_recorder stores one.
TaskOperationRecorder& recorder_slot() {
    static TaskOperationRecorder r;
    return r;
}
// Returns a copy taken under the lock, so the caller can run the recorder after the lock is
// released, even while another thread replaces the slot.
TaskOperationRecorder current_recorder() {
    std::lock_guard lock(recorder_mutex());
    return recorder_slot();
}
}  // namespace

// Replaces the recorder for every later task write; storing an empty recorder turns recording off,
// because the callers test the copy before using it.
void set_task_operation_recorder(TaskOperationRecorder recorder) {
    std::lock_guard lock(recorder_mutex());
    recorder_slot() = std::move(recorder);
}

// ---------------------------------------------------------------- construction and connections

namespace {
// A relative name is taken in the working folder of the moment the service is made, so that
// every later connection opens that same file.
bool names_a_file(const std::string& path) {
    // rfind with position 0 is a starts-with test, so "file:x.db" counts as a URI and not a file.
    // Likewise "" and ":memory:" are not files, while "data/app.db" is.
    return !(path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0);
}

// For example, "data/app.db" opened from the folder /work becomes "/work/data/app.db"; ":memory:"
// and URIs are returned unchanged.
std::string fixed_path(std::string path) {
    if (!names_a_file(path)) return path;
    return std::filesystem::absolute(path).string();
}
}  // namespace

DataService::DataService(std::string db_path)
    : db_path_(std::move(db_path)), open_path_(fixed_path(db_path_)) {
    if (names_a_file(open_path_)) {
        // The file holds password hashes and session tokens: it is created for this user
        // alone, and SQLite gives its -wal and -shm the same rights.
        ensure_owner_only_file(open_path_);
        // Only the -wal and -shm files that already exist are touched; the error_code keeps a
        // failing exists() from throwing.
        for (const char* suffix : {"-wal", "-shm"}) {
            std::error_code ec;
            if (std::filesystem::exists(open_path_ + suffix, ec)) ensure_owner_only_file(open_path_ + suffix);
        }
    }
    // journal_mode=WAL is stored in the database file and so holds for every later connection; the
    // other settings here belong to this one connection, which then creates the schema.
    Connection conn = get_connection();
    conn.execute("PRAGMA journal_mode=WAL");
    conn.execute("PRAGMA synchronous=NORMAL");
    conn.execute("PRAGMA cache_size=10000");
    conn.execute("PRAGMA temp_store=MEMORY");
    conn.execute("PRAGMA mmap_size=268435456");
    conn.execute("PRAGMA foreign_keys=ON");
    conn.execute("PRAGMA busy_timeout=" + std::to_string(CONNECTION_BUSY_TIMEOUT_MS));
    create_schema(conn);
}

Connection DataService::get_connection() const {
    // Every connection carries the same busy wait, so a write lock held by another copy of the
    // program is waited for before a write fails.
    Connection conn(open_path_, CONNECTION_BUSY_TIMEOUT_MS, sqlite::TransactionMode::Autocommit);
    // The declared references are documentation only: no write is refused for a missing row.
    conn.execute("PRAGMA foreign_keys=OFF");
    return conn;
}

// Every new row id in this file comes from here.
std::string DataService::_generate_id() { return new_uuid(); }

// The created_at, updated_at and timestamp text of every write in this file comes from here, taken
// once per operation so that created_at and updated_at of a new row are equal.
std::string DataService::_get_timestamp() { return utc_timestamp(); }

// ---------------------------------------------------------------- helpers

namespace {

// The id given under `id` (text), or a new one when the map has none.
std::string id_of(const FieldMap& data) {
    // A non-empty text id is used as given. A null or empty text id, or no id at all, gets a new
    // one. Any other type, such as {"id": 7}, throws.
    if (has_field(data, "id")) {
        const FieldMap& v = *data.find("id");
        if (v.is_string() && !v.get_ref<const std::string&>().empty()) return v.get<std::string>();
        if (!v.is_null() && !v.is_string()) throw std::invalid_argument("The id of a record must be text");
    }
    return DataService::_generate_id();
}

// The values of the required columns, in their order.
Params required_fields(const FieldMap& data, const std::vector<std::string>& columns) {
    // The values come in the order of the columns, so they line up with the placeholders that
    // assignments() builds from the same list.
    Params values;
    values.reserve(columns.size());
    for (const auto& col : columns) values.push_back(required_field(data, col));
    return values;
}

// Adds the columns of the list that the map gives, with their values; a column the caller
// left out keeps its stored value.
void append_given_fields(const FieldMap& data, std::initializer_list<const char*> optional_columns,
                         std::vector<std::string>& columns, Params& values) {
    // A column the map does not name is skipped, so its stored value is left alone.
    for (const char* col : optional_columns) {
        if (!has_field(data, col)) continue;
        columns.push_back(col);
        values.push_back(required_field(data, col));
    }
}

// "col = ?" for each column, joined by ", ".
std::string assignments(const std::vector<std::string>& columns) {
    // For {"name", "unit"} the text is "name = ?, unit = ?"; an empty list gives "".
    std::string out;
    for (const auto& c : columns) {
        if (!out.empty()) out += ", ";
        out += c + " = ?";
    }
    return out;
}

// An update of one row by id with the given columns, version raised and stamped.
// Column names come from this file's fixed lists, never from a caller.
long long update_by_id(Connection& c, const char* table, const std::vector<std::string>& columns, Params values,
                       const std::string& stamp, const std::string& id) {
    // With no columns the comma is left out, giving "UPDATE t SET row_version = row_version + 1,
    // updated_at = ? WHERE id = ?", which still raises the version. The stamp and the id are
    // appended after the column values to match the last two placeholders. The number of rows
    // changed is returned. Unlike the task update, this checks no version.
    std::string sql = std::string("UPDATE ") + table + " SET " + assignments(columns);
    if (!columns.empty()) sql += ", ";
    sql += "row_version = row_version + 1, updated_at = ? WHERE id = ?";
    values.push_back(stamp);
    values.push_back(id);
    return c.execute(sql, values);
}

FieldMaps rows_of(Connection& c, std::string_view sql, const Params& params = {}) {
    return to_field_maps(c.query(sql, params));
}

// The id of the row with that id, else of the row whose natural key equals the map's.
std::optional<std::string> find_existing(Connection& c, const char* table, const char* key_column,
                                         const std::string& id, const FieldMap& data) {
    // The map's own id is tried first. If it matches no row, a row whose key column equals the
    // map's key is used; a map with no key is compared as empty text. The id returned is the
    // stored row's id, which can differ from the map's.
    std::string by_id = std::string("SELECT id FROM ") + table + " WHERE id = ?";
    if (auto r = c.query_one(by_id, {id})) return (*r)[0].as_text();
    Value key = field_or(data, key_column, std::string());
    std::string by_key = std::string("SELECT id FROM ") + table + " WHERE " + key_column + " = ?";
    if (auto r = c.query_one(by_key, {key})) return (*r)[0].as_text();
    return std::nullopt;
}

// A JSON array text of the given dependencies ("[]" for an empty value).
std::string dependencies_text(const FieldMap& v) {
    // Any non-null value is written as compact JSON: a list as "[...]" and a single text as a
    // quoted JSON string, which get_tasks parses back.
    if (v.is_null()) return "[]";
    return to_compact_json(v);
}

}  // namespace

// ---------------------------------------------------------------- tasks

namespace {

// Writes the task on the caller's connection: an insert when no row has its id, else an update
// while the row version still matches. True for an insert.
bool write_task(Connection& c, const FieldMap& data, const std::string& task_id, const std::string& stamp) {
    // Optimistic locking: the expected version is the map's row_version when it gives one, else
    // the stored one, so a map without row_version always matches. An update needs all nine
    // columns, and it changes dependencies only when the map gives them.
    auto stored = c.query_one("SELECT row_version FROM tasks WHERE id = ?", {task_id});
    if (stored) {
        Value expected =
            has_field(data, "row_version") ? to_sql_value(*data.find("row_version"), "row_version") : (*stored)[0];
        std::vector<std::string> cols = {"name",     "description", "start_date", "end_date", "progress",
                                         "priority", "machine",     "worker",     "status"};
        Params values = required_fields(data, cols);
        if (has_field(data, "dependencies")) {
            cols.push_back("dependencies");
            values.push_back(dependencies_text(*data.find("dependencies")));
        }
        std::string sql = "UPDATE tasks SET " + assignments(cols) +
                          ", row_version = row_version + 1, updated_at = ? WHERE id = ? AND row_version = ?";
        values.push_back(stamp);
        values.push_back(task_id);
        values.push_back(expected);
        // No row changed means another writer raised row_version after the caller read the task;
        // nothing is written.
        if (c.execute(sql, values) == 0) throw std::invalid_argument(TASK_CONFLICT_MESSAGE);
        return false;
    }
    // An insert gives dependencies "[]" and status "Pending" by default, and starts row_version at
    // 0.
    Params values = {task_id};
    for (const char* col : {"name", "description", "start_date", "end_date", "progress", "priority", "machine", "worker"})
        values.push_back(required_field(data, col));
    values.push_back(has_field(data, "dependencies") ? dependencies_text(*data.find("dependencies")) : "[]");
    values.push_back(field_or(data, "status", "Pending"));
    values.push_back(stamp);
    values.push_back(stamp);
    c.execute(
        "INSERT INTO tasks (id, name, description, start_date, end_date, progress, priority, machine, worker, "
        "dependencies, status, row_version, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?)",
        values);
    return true;
}

// Logged as a database error with the operation name, the task id (empty when id_of itself failed)
// and the user id.
void report_task_error(const std::exception& e, const std::string& task_id, const std::string& user_id) {
    handle_error(e, ErrorCategory::DATABASE,
                 FieldMap{{"operation", "upsert_task"}, {"task_id", task_id}, {"user_id", user_id}});
}

}  // namespace

// A recorder is used only when a user id is given and a recorder is set. Without one, the write
// runs in autocommit and nothing is recorded. Any failure is logged and rethrown.
std::string DataService::upsert_task(const FieldMap& task_data, const std::string& user_id) {
    const FieldMap data = task_data;
    std::string task_id;
    try {
        task_id = id_of(data);
        std::string stamp = _get_timestamp();
        Connection c = get_connection();
        TaskOperationRecorder record = user_id.empty() ? TaskOperationRecorder() : current_recorder();
        // A recorded change and its record commit together, or neither does: a change whose
        // operation cannot be recorded would never reach the other copies.
        if (record) c.begin_immediate();
        bool inserted = write_task(c, data, task_id, stamp);
        if (record) {
            record(c, user_id, "Task", task_id, inserted ? "CREATE" : "UPDATE", data);
            c.commit();
        }
    } catch (const std::exception& e) {
        report_task_error(e, task_id, user_id);
        throw;
    }
    return task_id;
}

// Runs on the caller's connection, with no recorder and no transaction of its own, so the caller
// decides when the write commits.
std::string DataService::upsert_task_on(Connection& conn, const FieldMap& task_data) const {
    std::string task_id;
    try {
        task_id = id_of(task_data);
        write_task(conn, task_data, task_id, _get_timestamp());
    } catch (const std::exception& e) {
        report_task_error(e, task_id, "");
        throw;
    }
    return task_id;
}

FieldMaps DataService::get_tasks(const std::string& status) const {
    Connection c = get_connection();
    // Both forms sort by start_date. The stored dependencies text is then decoded in each row.
    FieldMaps tasks = status.empty() ? rows_of(c, "SELECT * FROM tasks ORDER BY start_date")
                                     : rows_of(c, "SELECT * FROM tasks WHERE status = ? ORDER BY start_date", {status});
    for (auto& t : tasks) {
        FieldMap& deps = t["dependencies"];
        FieldMap decoded = FieldMap::array();
        if (deps.is_string() && !deps.get_ref<const std::string&>().empty()) {
            // A list, or the one text the task form stores, comes back as it was written.
            FieldMap parsed = FieldMap::parse(deps.get_ref<const std::string&>(), nullptr, false);
            if (parsed.is_array() || parsed.is_string()) decoded = std::move(parsed);
        }
        deps = std::move(decoded);
    }
    return tasks;
}

// Without a recorder the delete runs in autocommit. With one, the record is written only when a
// row was actually removed, yet the transaction is committed either way.
bool DataService::delete_task(const std::string& task_id, const std::string& user_id) {
    Connection c = get_connection();
    TaskOperationRecorder record = user_id.empty() ? TaskOperationRecorder() : current_recorder();
    if (!record) return delete_task_on(c, task_id);
    c.begin_immediate();
    bool deleted = delete_task_on(c, task_id);
    if (deleted) record(c, user_id, "Task", task_id, "DELETE", FieldMap::object());
    c.commit();
    return deleted;
}

// True when at least one row had the id.
bool DataService::delete_task_on(Connection& conn, const std::string& task_id) const {
    return conn.execute("DELETE FROM tasks WHERE id = ?", {task_id}) > 0;
}

std::optional<FieldMap> DataService::find_task_on(Connection& conn, const std::string& task_id) const {
    FieldMaps rows = rows_of(conn, "SELECT * FROM tasks WHERE id = ?", {task_id});
    if (rows.empty()) return std::nullopt;
    return std::move(rows[0]);
}

// ---------------------------------------------------------------- materials and stock

std::string DataService::upsert_material(const FieldMap& material_data) {
    // Runs in autocommit on a fresh connection, so the lookup and the write are separate
    // statements.
    Connection c = get_connection();
    return upsert_material_on(c, material_data);
}

// An existing material, found by id or code, gets its five core columns rewritten, plus supplier
// and type when the map gives them. A new one defaults to unit "pcs", unit_cost 0.0,
// lead_time_days 0 and type "Material".
std::string DataService::upsert_material_on(Connection& c, const FieldMap& material_data) const {
    const FieldMap data = material_data;
    std::string id = id_of(data);
    std::string stamp = _get_timestamp();
    if (auto found = find_existing(c, "materials", "code", id, data)) {
        std::vector<std::string> cols = {"name", "description", "unit", "unit_cost", "lead_time_days"};
        Params values = required_fields(data, cols);
        append_given_fields(data, {"supplier", "type"}, cols, values);
        update_by_id(c, "materials", cols, std::move(values), stamp, *found);
        return *found;
    }
    c.execute(
        "INSERT INTO materials (id, code, name, description, unit, unit_cost, lead_time_days, supplier, type, "
        "row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?)",
        {id, field_or(data, "code", {}), field_or(data, "name", {}), field_or(data, "description", {}),
         field_or(data, "unit", "pcs"), field_or(data, "unit_cost", 0.0), field_or(data, "lead_time_days", 0),
         field_or(data, "supplier", {}), field_or(data, "type", "Material"), stamp, stamp});
    return id;
}

std::optional<FieldMap> DataService::find_material_on(Connection& conn, const std::string& material_id) const {
    FieldMaps rows = rows_of(conn, "SELECT * FROM materials WHERE id = ?", {material_id});
    if (rows.empty()) return std::nullopt;
    return std::move(rows[0]);
}

// The id of the material with exactly this code, or empty when none has it.
std::optional<std::string> DataService::material_id_with_code_on(Connection& conn, const std::string& code) const {
    if (auto r = conn.query_one("SELECT id FROM materials WHERE code = ?", {code})) return (*r)[0].as_text();
    return std::nullopt;
}

FieldMaps DataService::get_materials() const {
    Connection c = get_connection();
    return rows_of(c, "SELECT * FROM materials ORDER BY code");
}

// An inner join, so a stock row whose material is gone is left out. available_stock is, for
// example, 120 current minus 20 reserved, giving 100.
FieldMaps DataService::get_inventory_status() const {
    Connection c = get_connection();
    return rows_of(c,
                   "SELECT i.*, m.code AS material_code, m.name AS material_name, m.unit, m.unit_cost, "
                   "m.lead_time_days, (i.current_stock - i.reserved_stock) AS available_stock "
                   "FROM inventory i JOIN materials m ON i.material_id = m.id ORDER BY m.code");
}

// ---------------------------------------------------------------- activity log

void DataService::log_activity(const std::optional<std::string>& user_id, const std::string& action,
                               const std::optional<std::string>& entity_type,
                               const std::optional<std::string>& entity_id, const std::optional<std::string>& details) {
    Connection c = get_connection();
    c.execute(
        "INSERT INTO activity_log (id, user_id, action, entity_type, entity_id, details, timestamp) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {_generate_id(), Value(user_id), action, Value(entity_type), Value(entity_id), Value(details),
         _get_timestamp()});
}

FieldMaps DataService::get_recent_activities(int limit) const {
    Connection c = get_connection();
    // Newest first by the timestamp text; the limit is passed as a bound parameter.
    return rows_of(c, "SELECT * FROM activity_log ORDER BY timestamp DESC LIMIT ?", {limit});
}

// ---------------------------------------------------------------- work orders

FieldMaps DataService::get_work_orders(const std::string& status) const {
    Connection c = get_connection();
    return status.empty() ? rows_of(c, "SELECT * FROM work_orders ORDER BY due_date")
                          : rows_of(c, "SELECT * FROM work_orders WHERE status = ? ORDER BY due_date", {status});
}

std::string DataService::upsert_work_order(const FieldMap& wo_data) {
    const FieldMap data = wo_data;
    std::string id = id_of(data);
    std::string stamp = _get_timestamp();
    Connection c = get_connection();
    // Only the columns the map gives are written. A map naming none of them still raises
    // row_version and stamps updated_at through update_by_id.
    if (auto found = find_existing(c, "work_orders", "order_number", id, data)) {
        // Only the fields the caller gives change; order_number, the actual dates and the
        // quantities the planning engine keeps are never written here.
        std::vector<std::string> cols;
        Params values;
        append_given_fields(data,
                            {"product_code", "quantity", "due_date", "priority", "status", "machine", "worker",
                             "start_date", "end_date", "bom_version_id", "work_center_id"},
                            cols, values);
        update_by_id(c, "work_orders", cols, std::move(values), stamp, *found);
        return *found;
    }
    // A new work order defaults to priority "Medium" and status "Planned".
    c.execute(
        "INSERT INTO work_orders (id, order_number, product_code, quantity, due_date, priority, status, machine, "
        "worker, start_date, end_date, bom_version_id, work_center_id, row_version, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?)",
        {id, field_or(data, "order_number", {}), field_or(data, "product_code", {}), field_or(data, "quantity", {}),
         field_or(data, "due_date", {}), field_or(data, "priority", "Medium"), field_or(data, "status", "Planned"),
         field_or(data, "machine", {}), field_or(data, "worker", {}), field_or(data, "start_date", {}),
         field_or(data, "end_date", {}), field_or(data, "bom_version_id", {}), field_or(data, "work_center_id", {}),
         stamp, stamp});
    return id;
}

// ---------------------------------------------------------------- BOM versions

std::string DataService::create_bom_version(const std::string& product_code, const std::string& version,
                                            const std::optional<std::string>& description,
                                            const std::optional<std::string>& valid_from,
                                            const std::optional<std::string>& valid_to) {
    Connection c = get_connection();
    // An existing product and version pair returns its id unchanged; the description and dates
    // given here are then ignored.
    if (auto r =
            c.query_one("SELECT id FROM bom_versions WHERE product_code = ? AND version = ?", {product_code, version}))
        return (*r)[0].as_text();
    std::string id = _generate_id();
    std::string stamp = _get_timestamp();
    // A new version starts active with row_version 0.
    c.execute(
        "INSERT INTO bom_versions (id, product_code, version, description, valid_from, valid_to, is_active, "
        "row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 1, 0, ?, ?)",
        {id, product_code, version, Value(description), Value(valid_from), Value(valid_to), stamp, stamp});
    return id;
}

FieldMaps DataService::get_bom_versions(const std::string& product_code) const {
    Connection c = get_connection();
    return rows_of(c, "SELECT * FROM bom_versions WHERE product_code = ? ORDER BY valid_from DESC", {product_code});
}

// ---------------------------------------------------------------- work centres

std::string DataService::upsert_work_center(const FieldMap& wc_data) {
    const FieldMap data = wc_data;
    std::string id = id_of(data);
    std::string stamp = _get_timestamp();
    Connection c = get_connection();
    // Found by id or code, an existing centre gets name, capacity and description rewritten. A new
    // one defaults to 8.0 hours of daily capacity.
    if (auto found = find_existing(c, "work_centers", "code", id, data)) {
        std::vector<std::string> cols = {"name", "daily_capacity_h", "description"};
        Params values = required_fields(data, cols);
        update_by_id(c, "work_centers", cols, std::move(values), stamp, *found);
        return *found;
    }
    c.execute(
        "INSERT INTO work_centers (id, code, name, daily_capacity_h, description, row_version, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, ?, 0, ?, ?)",
        {id, field_or(data, "code", {}), field_or(data, "name", {}), field_or(data, "daily_capacity_h", 8.0),
         field_or(data, "description", {}), stamp, stamp});
    return id;
}

FieldMaps DataService::get_work_centers() const {
    Connection c = get_connection();
    return rows_of(c, "SELECT * FROM work_centers ORDER BY code");
}

// ---------------------------------------------------------------- price list

std::string DataService::upsert_price_list_entry(const FieldMap& entry_data) {
    const FieldMap data = entry_data;
    std::string id = id_of(data);
    std::string stamp = _get_timestamp();
    Connection c = get_connection();
    // Price entries are matched by id alone, never by sifra. An update requires all six columns
    // and is_active, which is stored as 1 or 0.
    if (c.query_one("SELECT id FROM price_list WHERE id = ?", {id})) {
        std::vector<std::string> cols = {"naziv", "price", "uom", "type", "valid_from", "valid_to"};
        Params values = required_fields(data, cols);
        required_field(data, "is_active");
        cols.push_back("is_active");
        values.push_back(is_truthy(*data.find("is_active")) ? 1 : 0);
        update_by_id(c, "price_list", cols, std::move(values), stamp, id);
        return id;
    }
    // A new entry is active unless the map says otherwise, with uom "pcs" and type "Material" by
    // default.
    bool active = has_field(data, "is_active") ? is_truthy(*data.find("is_active")) : true;
    c.execute(
        "INSERT INTO price_list (id, sifra, naziv, price, uom, type, valid_from, valid_to, is_active, row_version, "
        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?)",
        {id, field_or(data, "sifra", {}), field_or(data, "naziv", {}), field_or(data, "price", {}),
         field_or(data, "uom", "pcs"), field_or(data, "type", "Material"), field_or(data, "valid_from", {}),
         field_or(data, "valid_to", {}), active ? 1 : 0, stamp, stamp});
    return id;
}

FieldMaps DataService::get_price_list(const std::string& sifra, const std::string& as_of_date) const {
    Connection c = get_connection();
    // With a date, an entry counts when valid_from <= date and valid_to is null, empty or >= date,
    // so a date equal to valid_to still matches. The comparison is on text, so dates must share
    // one sortable format.
    if (!sifra.empty() && !as_of_date.empty())
        return rows_of(c,
                       "SELECT * FROM price_list WHERE sifra = ? AND is_active = 1 AND valid_from <= ? "
                       "AND (valid_to IS NULL OR valid_to = '' OR valid_to >= ?) ORDER BY valid_from DESC",
                       {sifra, as_of_date, as_of_date});
    if (!sifra.empty())
        return rows_of(c, "SELECT * FROM price_list WHERE sifra = ? AND is_active = 1 ORDER BY valid_from DESC",
                       {sifra});
    return rows_of(c, "SELECT * FROM price_list WHERE is_active = 1 ORDER BY sifra, valid_from DESC");
}

// ---------------------------------------------------------------- FIFO layers and moves

std::string DataService::create_fifo_layer(const std::string& material_id, const std::string& sifra, double qty,
                                           double unit_price, const std::string& received_date) {
    // An empty received_date takes this operation's timestamp.
    std::string stamp = _get_timestamp();
    std::string layer_id = _generate_id();
    Connection c = get_connection();
    // The write lock first: the stock row read below cannot be created by another copy of the
    // program before this one's is, and a failure leaves none of these writes.
    c.begin_immediate();
    try {
        c.execute(
            "INSERT INTO fifo_layers (id, material_id, sifra, qty_remaining, unit_price, received_date, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {layer_id, material_id, sifra, qty, unit_price, received_date.empty() ? stamp : received_date, stamp});
        // An existing stock row grows by qty. Otherwise a new row starts at qty, with nothing
        // reserved.
        if (c.query_one("SELECT id FROM inventory WHERE material_id = ?", {material_id})) {
            c.execute("UPDATE inventory SET current_stock = current_stock + ?, last_updated = ? WHERE material_id = ?",
                      {qty, stamp, material_id});
        } else {
            c.execute(
                "INSERT INTO inventory (id, material_id, current_stock, reserved_stock, last_updated, created_at, "
                "updated_at) VALUES (?, ?, ?, 0, ?, ?, ?)",
                {_generate_id(), material_id, qty, stamp, stamp, stamp});
        }
        c.commit();
    } catch (...) {
        // Any failure, of any type, undoes the layer and the stock change before it is rethrown.
        c.rollback_quietly();
        throw;
    }
    return layer_id;
}

// The values are gathered before a connection opens, in column order: the id and the four required
// fields, then ref_wo, unit_price (0.0), fifo_layer_id, the timestamp (this operation's stamp when
// absent) and created_at.
std::string DataService::create_inventory_move(const FieldMap& move_data) {
    const FieldMap data = move_data;
    Params values = {id_of(data)};
    for (const char* col : {"material_id", "sifra", "qty", "move_type"}) values.push_back(required_field(data, col));
    std::string stamp = _get_timestamp();
    values.push_back(field_or(data, "ref_wo", {}));
    values.push_back(field_or(data, "unit_price", 0.0));
    values.push_back(field_or(data, "fifo_layer_id", {}));
    values.push_back(field_or(data, "timestamp", stamp));
    values.push_back(stamp);
    Connection c = get_connection();
    c.execute(
        "INSERT INTO inventory_moves (id, material_id, sifra, qty, move_type, ref_wo, unit_price, fifo_layer_id, "
        "timestamp, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        values);
    // The id is read back from the first value, which is the one id_of gave.
    return values[0].as_text();
}

// ---------------------------------------------------------------- the process's instance

namespace {
// Empty until the first get_data_service call and again after reset_data_service.
std::optional<DataService>& instance() {
    static std::optional<DataService> service;
    return service;
}
}  // namespace

DataService& get_data_service() {
    auto& service = instance();
    // The first call builds the service with no arguments; the same instance is returned after
    // that.
    if (!service) service.emplace();
    return *service;
}

// Destroys the service; the next get_data_service builds a new one over the path in force then.
void reset_data_service() { instance().reset(); }

}  // namespace torva::suite
