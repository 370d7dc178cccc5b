#include "plant/store/database.h"

#include <map>
#include <memory>
#include <stdexcept>

#include "common/logger.h"
#include "common/paths.h"
#include "plant/store/constants.h"
#include "plant/store/multiuser_utils.h"

namespace torva::plant {

// ---------------------------------------------------------------- database

Database::Database(std::optional<std::string> path) {
    db_path = path ? *path : (app_dir() / "torva_clean.db").string();
    Connection conn = get_connection();
    conn.execute(std::string("PRAGMA journal_mode=") + WAL_MODE);
    conn.execute(std::string("PRAGMA synchronous=") + SYNCHRONOUS_MODE);
    conn.execute("PRAGMA busy_timeout=" + std::to_string(BUSY_TIMEOUT_MS));
    conn.execute("PRAGMA cache_size=" + std::to_string(CACHE_SIZE_KB));
    conn.execute(std::string("PRAGMA temp_store=") + TEMP_STORE);
    conn.execute("PRAGMA foreign_keys=ON");
    conn.commit();
    create_schema(conn);
    conn.commit();
    get_logger("core.database").info("Database ready: " + db_path);
}

Connection Database::get_connection() const {
    Connection conn(db_path, 10000);
    conn.execute("PRAGMA foreign_keys=ON");
    try {
        conn.execute("PRAGMA journal_mode=WAL");
    } catch (const OperationalError&) {
        // A lock while another connection switches the mode: the file keeps its mode.
    }
    conn.execute("PRAGMA busy_timeout=" + std::to_string(busy_timeout_ms));
    return conn;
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
