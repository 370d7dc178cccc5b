/*
 * Builds rows of the plant tables for tests by binding values into prepared INSERTs, one method
 * per table, each returning the id it wrote so later calls can refer to it. Every call goes
 * through exec(), which commits straight away unless begin() has set bulk_. That flag and the
 * counter behind next() are shared by all the methods. Order matters: price, stock, layer and move
 * look up the material's code from materials, and reservation updates inventory, so the material
 * and its stock row have to exist first.
 */
#pragma once
// Test and benchmark support: builds rows of the working program's tables directly with SQL,
// on one connection, so tests and benchmarks share one way of seeding instead of copying INSERT
// blocks. Every insert is committed at once (no transaction is left open between calls); for
// bulk seeding wrap the calls in `begin()` / `commit()`.
//
//     PlantSeed seed(db);                       // its own connection, synchronous=OFF
//     auto steel = seed.material("M00001", "Steel");
//     seed.price(steel, 12.5, "2025-01-01");
//     auto chair = seed.product("FG00001", "Chair");
//     auto v1 = seed.version("FG00001", "1.0");
//     seed.line(v1, "FG00001", steel, 2.0);
//     seed.stock(steel, 100);
//     seed.layer(steel, 100, 12.5, "2025-01-02");
//     auto wo = seed.order({.product_code = "FG00001", .quantity = 10, .bom_version_id = v1});
//
// Ids are readable and unique within one seed ("mat-M00001", "wo-3", ...).
#include <optional>
#include <string>
#include <vector>

#include "plant/store/constants.h"
#include "plant/store/database.h"

namespace torva::testing {

// A work order as a test sets it up; absent fields stay NULL (or take the column default).
struct OrderSeed {
    std::string product_code;
    long long quantity = 1;
    // Defaults to the planned status constant. quantity and priority also have defaults, so an
    // order needs only product_code to be inserted.
    std::string status = plant::WO_STATUS_PLANNED;
    std::optional<std::string> bom_version_id;
    std::optional<std::string> due_date;
    long long qty_finished = 0;
    std::string priority = "Medium";
    std::optional<std::string> order_number;  // default "WO-{n}"
    std::optional<std::string> plant_id;
    std::optional<std::string> line_id;
    std::optional<std::string> actual_start_date;
    std::optional<std::string> actual_end_date;
    double qty_reserved_pct = 0.0;
    double qty_consumed_pct = 0.0;
    bool is_locked = false;
    std::optional<std::string> id;  // default "wo-{n}"
};

// A finished-goods receipt (a row of finished_goods).
struct ReceiptSeed {
    std::string wo_id;
    std::string product_code;
    long long qty_produced = 1;
    double material_cost = 0.0;
    double unit_cost = 0.0;
    double overhead_cost = 0.0;
    double labor_cost = 0.0;
    std::string production_date = "2025-01-01";
};

// Holds either a connection it owns or a pointer to the caller's. Every insert goes through c_, so
// both constructors seed the same way.
class PlantSeed {
public:
    // Seeds through a connection of its own on `db`.
    explicit PlantSeed(const plant::Database& db) : owned_(db.get_connection()), c_(&*owned_) {
        // exec() commits after every single row. Turning synchronous off saves SQLite from syncing
        // to disk on each of those commits.
        c_->execute("PRAGMA synchronous=OFF");
    }
    // Seeds through the caller's connection (inside the caller's transaction, if one is open).
    explicit PlantSeed(plant::Connection& conn) : c_(&conn) {}

    PlantSeed(const PlantSeed&) = delete;
    PlantSeed& operator=(const PlantSeed&) = delete;

    plant::Connection& connection() { return *c_; }

    // Bulk seeding: one transaction from begin() to commit().
    void begin() {
        // While bulk_ is set, exec() skips its commit, so every insert up to commit() lands in
        // this one immediate transaction.
        c_->begin_immediate();
        bulk_ = true;
    }
    void commit() {
        // The flag is cleared before committing, so it is already false even if the commit throws.
        bulk_ = false;
        c_->commit();
    }

    // The time stamp written into created_at / updated_at unless a call gives its own.
    std::string stamp = "2025-01-01T00:00:00Z";

    // The single path for every write. Outside begin()/commit() it commits after each statement,
    // and a method that runs two statements, such as reservation, commits twice.
    void exec(const std::string& sql, const plant::Params& params = {}) {
        c_->execute(sql, params);
        if (!bulk_) c_->commit();
    }

    std::string material(const std::string& code, const std::string& name = "",
                         const std::string& type = plant::MATERIAL_TYPE_MATERIAL, long long lead_time_days = 0,
                         const std::string& unit = "pcs") {
        // The id is derived from the code, so material("M00001") returns "mat-M00001". Seeding the
        // same code twice produces the same id.
        std::string id = "mat-" + code;
        exec("INSERT INTO materials (id, code, name, unit, lead_time_days, type, created_at, updated_at) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
             {id, code, name.empty() ? "Name " + code : name, unit, lead_time_days, type, stamp, stamp});
        return id;
    }
    std::string product(const std::string& code, const std::string& name = "") {
        // A finished good is a materials row of the FG type. Its default name "Product FG00001"
        // reaches material() already non-empty, so the "Name " default never applies here.
        return material(code, name.empty() ? "Product " + code : name, plant::MATERIAL_TYPE_FG);
    }

    std::string price(const std::string& material_id, double unit_price, const std::string& valid_from = "2020-01-01",
                      std::optional<std::string> valid_to = std::nullopt, bool active = true,
                      std::optional<std::string> created_at = std::nullopt, const std::string& uom = "pcs") {
        // next() draws from one counter shared by every kind of row. A first price() gets
        // "price-1", and a following line() gets "line-2", never "line-1".
        std::string id = "price-" + next();
        const std::string created = created_at.value_or(stamp);
        // sifra is filled by a subselect on materials, so the material must be inserted first.
        // Otherwise the subselect finds no row.
        exec("INSERT INTO price_list (id, material_id, sifra, unit_price, uom, valid_from, valid_to, is_active, "
             "created_at, updated_at) VALUES (?, ?, (SELECT code FROM materials WHERE id = ?), ?, ?, ?, ?, ?, ?, ?)",
             {id, material_id, material_id, unit_price, uom, valid_from, plant::Value(valid_to), active ? 1 : 0,
              created, created});
        return id;
    }

    std::string version(const std::string& product_code, const std::string& version = "v1",
                        std::optional<std::string> valid_from = std::nullopt,
                        std::optional<std::string> valid_to = std::nullopt, bool active = true,
                        std::optional<std::string> description = std::nullopt) {
        // The id is built from the product code and the version text, for example
        // "ver-FG00001-1.0". That is the version_id that line() expects.
        std::string id = "ver-" + product_code + "-" + version;
        exec("INSERT INTO bom_versions (id, product_code, version, description, valid_from, valid_to, is_active, "
             "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {id, product_code, version, plant::Value(description), plant::Value(valid_from), plant::Value(valid_to),
              active ? 1 : 0, stamp, stamp});
        return id;
    }

    // A BOM line of a version (empty version id: a line of the product without a version).
    std::string line(const std::string& version_id, const std::string& product_code, const std::string& material_id,
                     double quantity, const std::string& unit = "pcs") {
        std::string id = "line-" + next();
        exec("INSERT INTO bom_items (id, product_code, material_id, quantity_required, unit, version_id, created_at, "
             "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
             {id, product_code, material_id, quantity, unit,
              version_id.empty() ? plant::Value() : plant::Value(version_id), stamp, stamp});
        return id;
    }

    std::string stock(const std::string& material_id, double current, double reserved = 0.0, double min_stock = 0.0,
                      double max_stock = 0.0) {
        // There is one inventory row per material, keyed by the material id: "inv-mat-M00001".
        std::string id = "inv-" + material_id;
        exec("INSERT INTO inventory (id, material_id, sifra, current_stock, reserved_stock, min_stock, max_stock, "
             "created_at, updated_at) VALUES (?, ?, (SELECT code FROM materials WHERE id = ?), ?, ?, ?, ?, ?, ?)",
             {id, material_id, material_id, current, reserved, min_stock, max_stock, stamp, stamp});
        return id;
    }

    std::string layer(const std::string& material_id, double qty, double unit_price, const std::string& received_date,
                      std::optional<std::string> created_at = std::nullopt, std::optional<double> remaining = {}) {
        std::string id = "layer-" + next();
        const std::string created = created_at.value_or(stamp);
        exec("INSERT INTO fifo_layers (id, material_id, sifra, qty_received, qty_remaining, unit_price, received_date, "
             "created_at, updated_at) VALUES (?, ?, (SELECT code FROM materials WHERE id = ?), ?, ?, ?, ?, ?, ?)",
             {id, material_id, material_id, qty, remaining.value_or(qty), unit_price, received_date, created, created});
        return id;
    }

    // A stock move (the move's timestamp is its local date).
    std::string move(const std::string& material_id, double qty, const std::string& move_type,
                     std::optional<double> unit_price = std::nullopt, std::optional<std::string> wo_id = std::nullopt,
                     std::optional<std::string> reference = std::nullopt, const std::string& day = "2025-01-01") {
        std::string id = "move-" + next();
        // The day text goes into the timestamp column as given, while created_at and updated_at
        // still take stamp.
        exec("INSERT INTO inventory_moves (id, material_id, sifra, qty, move_type, unit_price, timestamp, wo_id, "
             "reference, created_at, updated_at) VALUES (?, ?, (SELECT code FROM materials WHERE id = ?), ?, ?, ?, ?, "
             "?, ?, ?, ?)",
             {id, material_id, material_id, qty, move_type, plant::Value(unit_price), day, plant::Value(wo_id),
              plant::Value(reference), stamp, stamp});
        return id;
    }

    std::string order(const OrderSeed& o) {
        // n is drawn once and used for both defaults, so the id "wo-3" is paired with the order
        // number "WO-3". The counter advances even when both id and order_number are given.
        const std::string n = next();
        std::string id = o.id.value_or("wo-" + n);
        exec("INSERT INTO work_orders (id, order_number, product_code, quantity, due_date, priority, status, "
             "bom_version_id, qty_finished, qty_reserved_pct, qty_consumed_pct, actual_start_date, actual_end_date, "
             "plant_id, line_id, is_locked, created_at, updated_at) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {id, o.order_number.value_or("WO-" + n), o.product_code, o.quantity, plant::Value(o.due_date), o.priority,
              o.status, plant::Value(o.bom_version_id), o.qty_finished, o.qty_reserved_pct, o.qty_consumed_pct,
              plant::Value(o.actual_start_date), plant::Value(o.actual_end_date), plant::Value(o.plant_id),
              plant::Value(o.line_id), o.is_locked ? 1 : 0, stamp, stamp});
        return id;
    }

    // An Active reservation (other statuses as given); an Active one also raises the material's
    // reserved stock, as the planning engine does.
    std::string reservation(const std::string& wo_id, const std::string& material_id, double qty,
                            const std::string& status = plant::RESERVATION_STATUS_ACTIVE) {
        std::string id = "res-" + next();
        exec("INSERT INTO wo_reservations (id, wo_id, material_id, qty_reserved, status, created_at, updated_at) "
             "VALUES (?, ?, ?, ?, ?, ?, ?)",
             {id, wo_id, material_id, qty, status, stamp, stamp});
        // Only an Active reservation touches inventory. The update matches rows by material_id, so
        // without a stock() row for the material it changes nothing. For example, stock(steel,
        // 100) followed by reservation(wo, steel, 10) leaves reserved_stock at 10.
        if (status == plant::RESERVATION_STATUS_ACTIVE)
            exec("UPDATE inventory SET reserved_stock = reserved_stock + ? WHERE material_id = ?", {qty, material_id});
        return id;
    }

    std::string receipt(const ReceiptSeed& r) {
        // Costs are written as given; nothing here derives unit_cost from the other amounts.
        std::string id = "fg-" + next();
        exec("INSERT INTO finished_goods (id, wo_id, product_code, qty_produced, unit_cost, material_cost, "
             "overhead_cost, labor_cost, production_date, created_at, updated_at) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {id, r.wo_id, r.product_code, r.qty_produced, r.unit_cost, r.material_cost, r.overhead_cost, r.labor_cost,
              r.production_date, stamp, stamp});
        return id;
    }

    std::string production_plant(const std::string& code, const std::string& name = "",
                                 std::optional<std::string> description = std::nullopt) {
        // Like material(), the id comes from the code: "plant-P1". An empty name becomes "Plant
        // P1".
        std::string id = "plant-" + code;
        exec("INSERT INTO production_plants (id, code, name, description, created_at, updated_at) "
             "VALUES (?, ?, ?, ?, ?, ?)",
             {id, code, name.empty() ? "Plant " + code : name, plant::Value(description), stamp, stamp});
        return id;
    }

    std::string production_line(const std::string& plant_id, const std::string& code, const std::string& name = "",
                                bool active = true) {
        // The id nests the plant id, for example "pline-plant-P1-L1", so a line code may repeat
        // across plants.
        std::string id = "pline-" + plant_id + "-" + code;
        exec("INSERT INTO production_lines (id, plant_id, code, name, is_active, created_at, updated_at) "
             "VALUES (?, ?, ?, ?, ?, ?, ?)",
             {id, plant_id, code, name.empty() ? "Line " + code : name, active ? 1 : 0, stamp, stamp});
        return id;
    }

    std::string period(int year, int month, double overhead, double labor, std::optional<std::string> notes = {}) {
        // The month is not zero-padded, so month 3 gives an id ending "-3", not "-03". One row per
        // year and month.
        std::string id = "period-" + std::to_string(year) + "-" + std::to_string(month);
        exec("INSERT INTO period_costs (id, period_year, period_month, overhead_cost, labor_cost, notes, created_at, "
             "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
             {id, year, month, overhead, labor, plant::Value(notes), stamp, stamp});
        return id;
    }

private:
    // Pre-increment makes the first id suffix 1.
    std::string next() { return std::to_string(++seq_); }

    // Empty when seeding through the caller's connection. In that case c_ points at that
    // connection instead.
    std::optional<plant::Connection> owned_;
    plant::Connection* c_;
    // Set only between begin() and commit(); exec() reads it to decide whether to commit.
    bool bulk_ = false;
    // Per object, so two PlantSeed objects on the same database hand out the same suffixes.
    long long seq_ = 0;
};

}  // namespace torva::testing
