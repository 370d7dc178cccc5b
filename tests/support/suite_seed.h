/*
 * Writes rows of the planning tables straight into SQL on the one connection the seed holds for
 * its whole life, with the columns bound in the order each INSERT names them and stamp in both
 * time columns. Ids come either from the code or order number passed in, or from a counter that
 * stock, layer, line and task share. For example, a fresh seed's first stock call gives "inv-1"
 * and a layer after it gives "layer-2". ErrorHandlerProbe is independent of the seed: it captures
 * what the error observer is handed while the probe exists.
 */
#pragma once
// Test and benchmark support for the second shell: rows of its tables written directly with
// SQL on one connection of the data service (each statement commits by itself; wrap bulk
// seeding in begin() / commit()), and a probe that records the calls of handle_error.
//
//     suite::DataService svc;                    // torva_planning.db in the working folder
//     SuiteSeed seed(svc);
//     auto steel = seed.material("M001", "Steel");
//     seed.stock(steel, 100, 10);
//     auto wo = seed.order({.order_number = "WO-1", .product_code = "FG001", .quantity = 5});
//
// Ids are readable and unique within one seed ("mat-M001", "wo-WO-1", ...).
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "suite/store/data_service.h"
#include "suite/store/error_handler.h"

namespace torva::testing {

struct SuiteOrderSeed {
    std::string order_number;
    std::string product_code;
    long long quantity = 1;
    std::string status = "Planned";
    std::string priority = "Medium";
    std::optional<std::string> due_date;
    std::optional<std::string> bom_version_id;
    std::optional<std::string> actual_start_date;
    std::optional<std::string> actual_end_date;
    long long qty_finished = 0;
    std::optional<std::string> start_date;
    std::optional<std::string> end_date;
    std::optional<std::string> work_center_id;
};

struct SuiteTaskSeed {
    std::string name;
    std::optional<std::string> start_date;
    std::optional<std::string> end_date;
    std::string status = "Pending";
    std::optional<std::string> dependencies;  // stored text, e.g. "[\"t1\"]"
    std::optional<long long> progress = 0;    // none: an empty progress
    std::optional<std::string> id;            // default "task-{n}"
};

class SuiteSeed {
public:
    // The connection comes from the service and stays with the seed. With synchronous=OFF, SQLite
    // stops waiting for the disk on this connection's commits, which speeds up seeding many rows
    // at the cost of durability if the process crashes.
    explicit SuiteSeed(const suite::DataService& svc) : c_(svc.get_connection()) {
        c_.execute("PRAGMA synchronous=OFF");
    }
    // Copying is blocked because a copy would carry the same counter value and hand out ids the
    // original also produces.
    SuiteSeed(const SuiteSeed&) = delete;
    SuiteSeed& operator=(const SuiteSeed&) = delete;

    sqlite::Connection& connection() { return c_; }
    // An immediate transaction takes the write lock at once, so the inserts that follow until
    // commit() land as one transaction.
    void begin() { c_.begin_immediate(); }
    void commit() { c_.commit(); }

    // Written into created_at / updated_at.
    std::string stamp = "2025-01-01T00:00:00Z";

    // The id depends only on the code, so calling this twice with one code builds the same id
    // twice. An empty name becomes "Name " plus the code, e.g. "Name M001".
    std::string material(const std::string& code, const std::string& name = "", const std::string& type = "Material",
                         double unit_cost = 0.0, long long lead_time_days = 0, const std::string& unit = "pcs") {
        std::string id = "mat-" + code;
        c_.execute(
            "INSERT INTO materials (id, code, name, unit, unit_cost, lead_time_days, type, created_at, "
            "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {id, code, name.empty() ? "Name " + code : name, unit, unit_cost, lead_time_days, type, stamp, stamp});
        return id;
    }

    // The id comes from the counter, not the material, so several inventory rows for one material
    // still get distinct ids.
    std::string stock(const std::string& material_id, double current, double reserved = 0.0, double min_level = 0.0,
                      double max_level = 0.0) {
        std::string id = "inv-" + next();
        c_.execute(
            "INSERT INTO inventory (id, material_id, current_stock, reserved_stock, min_stock_level, "
            "max_stock_level, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {id, material_id, current, reserved, min_level, max_level, stamp, stamp});
        return id;
    }

    // By default the layer's received date equals the default stamp, so layers seeded without a
    // date cannot be told apart by age.
    std::string layer(const std::string& material_id, const std::string& sifra, double qty, double unit_price,
                      const std::string& received_date = "2025-01-01T00:00:00Z") {
        std::string id = "layer-" + next();
        c_.execute(
            "INSERT INTO fifo_layers (id, material_id, sifra, qty_remaining, unit_price, received_date, "
            "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {id, material_id, sifra, qty, unit_price, received_date, stamp});
        return id;
    }

    // The id is "ver-FG001-v1" for product FG001 and version "v1", so a second version of a
    // product needs different version text. Every version is written with is_active set to 1.
    std::string version(const std::string& product_code, const std::string& version = "v1",
                        std::optional<std::string> valid_from = std::nullopt) {
        std::string id = "ver-" + product_code + "-" + version;
        c_.execute(
            "INSERT INTO bom_versions (id, product_code, version, valid_from, is_active, created_at, "
            "updated_at) VALUES (?, ?, ?, ?, 1, ?, ?)",
            {id, product_code, version, sqlite::Value(valid_from), stamp, stamp});
        return id;
    }

    // The unit column is always 'pcs', whatever unit the material carries. An empty version_id is
    // bound as a default sqlite::Value rather than as empty text.
    std::string line(const std::string& version_id, const std::string& product_code, const std::string& material_id,
                     double quantity) {
        std::string id = "line-" + next();
        c_.execute(
            "INSERT INTO bom_items (id, product_code, material_id, quantity_required, unit, version_id, "
            "created_at, updated_at) VALUES (?, ?, ?, ?, 'pcs', ?, ?, ?)",
            {id, product_code, material_id, quantity, version_id.empty() ? sqlite::Value() : sqlite::Value(version_id),
             stamp, stamp});
        return id;
    }

    // The id is "wo-" plus the order number, e.g. "WO-1" gives "wo-WO-1", so callers can name the
    // order later without keeping the returned id.
    std::string order(const SuiteOrderSeed& o) {
        std::string id = "wo-" + o.order_number;
        c_.execute(
            "INSERT INTO work_orders (id, order_number, product_code, quantity, due_date, priority, status, "
            "actual_start_date, actual_end_date, bom_version_id, qty_finished, start_date, end_date, "
            "work_center_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {id, o.order_number, o.product_code, o.quantity, sqlite::Value(o.due_date), o.priority, o.status,
             sqlite::Value(o.actual_start_date), sqlite::Value(o.actual_end_date), sqlite::Value(o.bom_version_id),
             o.qty_finished, sqlite::Value(o.start_date), sqlite::Value(o.end_date), sqlite::Value(o.work_center_id),
             stamp, stamp});
        return id;
    }

    // A work center; daily_capacity_h given as none stays empty.
    std::string work_center(const std::string& code, std::optional<double> daily_capacity_h = 8.0,
                            const std::string& name = "") {
        // The id is built from the code alone; an empty name becomes "Center " plus the code.
        std::string id = "wc-" + code;
        c_.execute(
            "INSERT INTO work_centers (id, code, name, daily_capacity_h, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {id, code, name.empty() ? "Center " + code : name, sqlite::Value(daily_capacity_h), stamp, stamp});
        return id;
    }

    std::string task(const SuiteTaskSeed& t) {
        // next() runs even when t.id is given, because the argument of value_or is evaluated
        // before the call, so the counter advances either way.
        std::string id = t.id.value_or("task-" + next());
        c_.execute(
            "INSERT INTO tasks (id, name, start_date, end_date, status, dependencies, progress, created_at, "
            "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {id, t.name, sqlite::Value(t.start_date), sqlite::Value(t.end_date), t.status,
             sqlite::Value(t.dependencies), sqlite::Value(t.progress), stamp, stamp});
        return id;
    }

private:
    // Pre-increment makes the first id suffix "1", and n_ is never reset during the seed's life.
    std::string next() { return std::to_string(++n_); }
    sqlite::Connection c_;
    int n_ = 0;
};

// "name|TYPE|notnull|default|pk" per column of the table, in file order.
inline std::vector<std::string> table_columns(sqlite::Connection& c, const std::string& table) {
    std::vector<std::string> out;
    for (const auto& r :
         c.query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?) ORDER BY cid", {table}))
        out.push_back(r[0].as_text() + "|" + r[1].as_text() + "|" + r[2].as_text() + "|" + r[3].as_text() + "|" +
                      r[4].as_text());
    return out;
}

// One call of handle_error as a test sees it.
struct HandledError {
    std::string message;
    suite::ErrorCategory category;
    suite::FieldMap context;
};

// Records every handle_error call while it lives.
class ErrorHandlerProbe {
public:
    // The observer captures this, which is why copying is deleted: a copy would leave the
    // registered observer writing into the original object.
    ErrorHandlerProbe() {
        suite::set_error_observer(
            [this](const std::exception& e, suite::ErrorCategory cat, const suite::FieldMap& ctx) {
                // The lock lets the observer be called from any thread while calls() reads.
                std::lock_guard lock(mutex_);
                calls_.push_back({e.what(), cat, ctx});
            });
    }
    // Setting an empty observer ends the recording, so no call can reach a destroyed probe after
    // this runs.
    ~ErrorHandlerProbe() { suite::set_error_observer({}); }
    ErrorHandlerProbe(const ErrorHandlerProbe&) = delete;
    ErrorHandlerProbe& operator=(const ErrorHandlerProbe&) = delete;

    // Returns a copy taken under the lock, so the caller can look through it while recording goes
    // on.
    std::vector<HandledError> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<HandledError> calls_;
};

}  // namespace torva::testing
