/*
 * Retries operations that met a locked database, using process-wide settings behind a mutex, and
 * provides optimistic locking on versioned tables. An update names the row_version it expects and
 * increments it, and it succeeds only when no other write changed that version in between. Table
 * names reach SQL only after a check against the schema's table list or the versioned list. Update
 * columns are checked against the schema's columns.
 */
#include "plant/store/multiuser_utils.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "plant/store/constants.h"
#include "common/logger.h"

namespace torva::plant {

namespace {

Logger& logger() { return get_logger("core.multiuser_utils"); }

// Function-local statics are built on first use, with initialisation that is thread-safe.
std::mutex& settings_mutex() {
    static std::mutex m;
    return m;
}

RetrySettings& current_settings() {
    static RetrySettings s;
    return s;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Table names reach the SQL text only through these checks.
void require_schema_table(const std::string& table) {
    if (!contains(schema_table_names(), table)) throw std::invalid_argument("Unauthorized table: " + table);
}

void require_versioned_table(const std::string& table) {
    if (!contains(versioned_tables(), table)) throw std::invalid_argument("Unauthorized table: " + table);
}

bool is_skipped_column(const std::string& column) { return column == "id" || column == "row_version"; }

}  // namespace

const std::vector<std::string>& versioned_tables() {
    static const std::vector<std::string> tables = {
        "materials",  "work_orders",     "inventory",      "inventory_moves", "bom_versions", "bom_items",
        "price_list", "wo_reservations", "finished_goods", "fifo_layers",     "work_centers"};
    return tables;
}

// ---------------------------------------------------------------- retry settings

RetrySettings retry_settings() {
    // Returns a copy, so a caller can run on_retry without holding the lock.
    std::lock_guard<std::mutex> lock(settings_mutex());
    return current_settings();
}

void set_retry_settings(RetrySettings settings) {
    std::lock_guard<std::mutex> lock(settings_mutex());
    current_settings() = std::move(settings);
}

// The old settings are taken before the new ones are set and are put back by the destructor,
// overwriting any set_retry_settings made in between.
ScopedRetrySettings::ScopedRetrySettings(RetrySettings settings) : previous_(retry_settings()) {
    set_retry_settings(std::move(settings));
}

ScopedRetrySettings::~ScopedRetrySettings() { set_retry_settings(std::move(previous_)); }

namespace retry_detail {

// attempt counts from 0; with max_retries 3, attempts 0 and 1 pause and attempt 2 throws. The
// pause grows linearly: retry_delay 0.5 gives 0.5 s, then 1.0 s, times delay_scale.
void after_failed_attempt(const OperationalError& error, int attempt, int max_retries, double retry_delay) {
    const bool locked = is_database_locked(error);
    if (!locked || attempt + 1 >= max_retries)
        throw DatabaseLockError("Database lock error after " + std::to_string(max_retries) +
                                " attempts: " + error.what());
    RetrySettings settings = retry_settings();
    RetryEvent event{attempt + 1, retry_delay * (attempt + 1), error.what()};
    logger().warning("Database locked (attempt " + std::to_string(event.attempt) + " of " +
                  std::to_string(max_retries) + "), retrying");
    if (settings.on_retry) settings.on_retry(event);
    double pause = event.delay_seconds * settings.delay_scale;
    // A delay_scale of 0 skips sleeping, but on_retry is still called.
    if (pause > 0) std::this_thread::sleep_for(std::chrono::duration<double>(pause));
}

}  // namespace retry_detail

// ---------------------------------------------------------------- versioned rows

bool update_with_optimistic_lock(Connection& conn, const std::string& table, const std::string& record_id,
                                 const ColumnUpdates& updates, std::optional<long long> expected_row_version) {
    // Checked before the name is concatenated into SQL.
    require_versioned_table(table);
    const std::vector<std::string>* columns = schema_table_columns(table);
    for (const auto& [column, value] : updates) {
        // id and row_version from the updates are never written; the statement sets the version
        // itself.
        if (is_skipped_column(column)) continue;
        // When the schema gives no column list, any update column other than id or row_version is
        // refused.
        if (!columns || !contains(*columns, column))
            throw std::invalid_argument("Unknown column " + column + " in " + table);
    }

    long long expected = 0;
    // Without an expected version the current one is read, so only a change between this read and
    // the update is caught.
    if (expected_row_version) {
        expected = *expected_row_version;
    } else {
        auto row = conn.query_one("SELECT row_version FROM " + table + " WHERE id = ?", {record_id});
        if (!row) throw std::invalid_argument("Record " + record_id + " not found in " + table);
        expected = (*row)[0].as_int();  // NULL counts as 0
    }

    std::string sql = "UPDATE " + table + " SET ";
    Params params;
    for (const auto& [column, value] : updates) {
        if (is_skipped_column(column)) continue;
        sql += column + " = ?, ";
        params.push_back(value);
    }
    // COALESCE treats a NULL version as 0 in both the match and the increment: such a row with
    // expected 0 becomes 1.
    sql += "row_version = COALESCE(row_version, 0) + 1, updated_at = ? WHERE id = ? AND COALESCE(row_version, 0) = ?";
    params.emplace_back(get_current_datetime_iso());
    params.emplace_back(record_id);
    params.emplace_back(expected);

    // Zero rows changed means the version differs or the row is gone; both cases are reported as a
    // change by another user.
    if (conn.execute(sql, params) == 0)
        throw OptimisticLockError("Record " + record_id + " was modified by another user. Expected row_version: " +
                                  std::to_string(expected) + ", but it was changed. Please refresh and try again.");
    return true;
}

std::optional<RowMap> get_with_version(Connection& conn, const std::string& table, const std::string& record_id) {
    require_schema_table(table);
    auto row = conn.query_one("SELECT * FROM " + table + " WHERE id = ?", {record_id});
    if (!row) return std::nullopt;
    RowMap map = row->to_map();
    auto it = map.find("row_version");
    // Returns a NULL version as 0, the value the update's COALESCE compares against.
    if (it != map.end() && it->second.is_null()) it->second = Value(0);
    return map;
}

bool check_row_version(Connection& conn, const std::string& table, const std::string& record_id,
                       long long expected_version) {
    require_schema_table(table);
    auto row = conn.query_one("SELECT row_version FROM " + table + " WHERE id = ?", {record_id});
    // A missing row gives false.
    return row && (*row)[0].as_int() == expected_version;
}

}  // namespace torva::plant
