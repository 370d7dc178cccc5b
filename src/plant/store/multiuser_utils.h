#pragma once
// Keeping the edits of several program copies on one database file apart.
//
// Every row carries `row_version`. An edit reads the row with its version
// (Database::get_record_with_version), lets the user change it and writes it back with
// Database::update_record, which succeeds only while the row still has the version read;
// each successful write raises the version by one. A short database lock is ridden out by
// retrying the whole operation on a new connection (execute_with_retry).
//
// Table and column names are written into the SQL text, so they are checked first: a table
// must be one of the schema's (the versioned update accepts only versioned_tables()) and each
// updated column one of that table's. Anything else throws std::invalid_argument before any
// SQL runs. Every value travels as a bound parameter.
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "plant/store/database.h"
#include "common/error_trace.h"

namespace torva::plant {

// The row no longer has the version the edit read (or is gone).
class OptimisticLockError : public TracedError {
public:
    using TracedError::TracedError;
};

// The database stayed locked through every attempt, or an attempt failed with another
// operational error. A type of the program, none of the database's error kinds, so handlers
// that catch IntegrityError / OperationalError / DatabaseError do not catch it.
class DatabaseLockError : public TracedError {
public:
    using TracedError::TracedError;
};

// The eleven tables the versioned update accepts: materials, work_orders, inventory,
// inventory_moves, bom_versions, bom_items, price_list, wo_reservations, finished_goods,
// fifo_layers, work_centers.
const std::vector<std::string>& versioned_tables();

// ---------------------------------------------------------------- retry settings
// The retry waits retry_delay x attempt seconds between attempts (0.1 s, then 0.2 s with the
// defaults), and each attempt's statements first meet a lock with the connection's busy wait
// of 5000 ms. Tests shorten both and watch the retries through these settings; the program
// never changes them.

// One failed attempt that is about to be retried.
struct RetryEvent {
    int attempt = 0;             // the attempt that failed, counted from 1
    double delay_seconds = 0.0;  // the pause before the next attempt (retry_delay x attempt), unscaled
    std::string error;           // the operational error's message ("database is locked")
};

struct RetrySettings {
    // Multiplies every pause between attempts (0 = no pause).
    double delay_scale = 1.0;
    // Called on the retrying thread after a locked attempt, before the pause.
    std::function<void(const RetryEvent&)> on_retry;
};

RetrySettings retry_settings();
void set_retry_settings(RetrySettings settings);

// Sets retry settings for its lifetime and restores the previous ones after it.
class ScopedRetrySettings {
public:
    explicit ScopedRetrySettings(RetrySettings settings);
    ~ScopedRetrySettings();
    ScopedRetrySettings(const ScopedRetrySettings&) = delete;
    ScopedRetrySettings& operator=(const ScopedRetrySettings&) = delete;

private:
    RetrySettings previous_;
};

namespace retry_detail {
// After an operational error in attempt `attempt` (from 0): pauses and returns when the
// database was locked and attempts remain; otherwise throws DatabaseLockError.
void after_failed_attempt(const OperationalError& error, int attempt, int max_retries, double retry_delay);
}  // namespace retry_detail

// Runs operation(connection) as one transaction scope on a fresh connection of `db` and
// returns its result. When an attempt fails with "database is locked" (any case) and attempts
// remain, it is rolled back and retried on a new connection after retry_delay x (attempt + 1)
// seconds. A lock in the last attempt, or any other operational error at once, throws
// DatabaseLockError "Database lock error after {max_retries} attempts: {error}". Every other
// error (IntegrityError, OptimisticLockError, std::invalid_argument, ...) leaves at once,
// unchanged. A failed attempt leaves nothing written. `max_retries` below 1 counts as 1.
template <class Operation>
auto execute_with_retry(const Database& db, Operation&& operation, int max_retries = 3, double retry_delay = 0.1)
    -> std::invoke_result_t<Operation&, Connection&> {
    using Result = std::invoke_result_t<Operation&, Connection&>;
    const int attempts = max_retries < 1 ? 1 : max_retries;
    for (int attempt = 0;; ++attempt) {
        try {
            Connection conn = db.get_connection();
            TransactionScope scope(conn);
            if constexpr (std::is_void_v<Result>) {
                operation(conn);
                scope.commit();
                return;
            } else {
                Result result = operation(conn);
                scope.commit();
                return result;
            }
        } catch (const OperationalError& e) {
            // The attempt's connection is closed (and its writes rolled back) by now.
            retry_detail::after_failed_attempt(e, attempt, attempts, retry_delay);
        }
    }
}

// Writes `updates` (in their order; entries named id or row_version are skipped) to the row
// of `table` with `record_id`, only while its row_version (NULL counts as 0) equals the
// expected one, and sets row_version = row_version + 1 and updated_at = now. With no expected
// version the stored one is taken, so only the row's existence is checked. Returns true.
// Throws std::invalid_argument "Unauthorized table: {table}" for a table outside
// versioned_tables(), "Unknown column {column} in {table}" for a column the table lacks, and
// "Record {record_id} not found in {table}" when no version is given and no row exists;
// OptimisticLockError when no row changed. Commits nothing (the caller's scope does).
bool update_with_optimistic_lock(Connection& conn, const std::string& table, const std::string& record_id,
                                 const ColumnUpdates& updates, std::optional<long long> expected_row_version);

// All columns of the row by name (row_version NULL read as 0), or none. `table` must be one
// of the schema's tables, else std::invalid_argument "Unauthorized table: {table}".
std::optional<RowMap> get_with_version(Connection& conn, const std::string& table, const std::string& record_id);

// True when the row exists and its row_version (NULL counts as 0) equals `expected_version`.
// The same table check as get_with_version.
bool check_row_version(Connection& conn, const std::string& table, const std::string& record_id,
                       long long expected_version);

}  // namespace torva::plant
