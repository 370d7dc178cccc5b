#pragma once
// A fresh database with the planning engine over it, and short helpers that seed the
// tables directly with SQL and read figures back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plant/store/constants.h"
#include "plant/store/database.h"
#include "plant/services/production_planning.h"
#include "test_env.h"

namespace torva::testing {

using namespace torva::plant;

class PlanningFixture : public ::testing::Test {
protected:
    Database db = make_database();
    plant::ProductionPlanningEngine engine{db};
    int seq = 0;

    // Seeding runs on one connection without waiting for the disk, each statement committed.
    Connection seed_conn = [this] {
        Connection c = db.get_connection();
        c.execute("PRAGMA synchronous=OFF");
        return c;
    }();
    void exec(const std::string& sql, const Params& params = {}) {
        seed_conn.execute(sql, params);
        seed_conn.commit();
    }

    std::string stamp() { return "2025-01-01T00:00:00Z"; }

    std::string add_material(const std::string& code, const std::string& name = "", int lead_time_days = 0,
                             const std::string& type = MATERIAL_TYPE_MATERIAL) {
        std::string id = "mat-" + code;
        exec(
            "INSERT INTO materials (id, code, name, lead_time_days, type, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {id, code, name.empty() ? "Name " + code : name, lead_time_days, type, stamp(), stamp()});
        return id;
    }
    std::string add_product(const std::string& code) { return add_material(code, "Product " + code, 0, MATERIAL_TYPE_FG); }

    void add_stock(const std::string& material_id, double current, double reserved = 0.0) {
        exec(
            "INSERT INTO inventory (id, material_id, sifra, current_stock, reserved_stock, created_at, updated_at) "
            "VALUES (?, ?, (SELECT code FROM materials WHERE id = ?), ?, ?, ?, ?)",
            {"inv-" + material_id, material_id, material_id, current, reserved, stamp(), stamp()});
    }

    std::string add_version(const std::string& product_code, const std::string& version = "v1") {
        std::string id = "ver-" + product_code + "-" + version;
        exec(
            "INSERT INTO bom_versions (id, product_code, version, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
            {id, product_code, version, stamp(), stamp()});
        return id;
    }

    // A BOM line of a version (product code taken from it), or of a product without a version.
    void add_line(const std::string& version_id, const std::string& product_code, const std::string& material_id,
                  double qty) {
        exec(
            "INSERT INTO bom_items (id, product_code, material_id, quantity_required, version_id, created_at, "
            "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {"line-" + std::to_string(++seq), product_code, material_id, qty,
             version_id.empty() ? Value() : Value(version_id), stamp(), stamp()});
    }

    std::string add_order(const std::string& product_code, long long qty, const std::string& status,
                          const std::string& version_id = "", const std::string& due_date = "",
                          long long qty_finished = 0) {
        std::string id = "wo-" + std::to_string(++seq);
        exec(
            "INSERT INTO work_orders (id, order_number, product_code, quantity, due_date, status, bom_version_id, "
            "qty_finished, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {id, "WO-" + std::to_string(seq), product_code, qty, due_date.empty() ? Value() : Value(due_date), status,
             version_id.empty() ? Value() : Value(version_id), qty_finished, stamp(), stamp()});
        return id;
    }

    std::string add_layer(const std::string& material_id, double qty, double price, const std::string& received,
                          const std::string& created = "2025-01-01T00:00:00Z") {
        std::string id = "layer-" + std::to_string(++seq);
        exec(
            "INSERT INTO fifo_layers (id, material_id, qty_received, qty_remaining, unit_price, received_date, "
            "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {id, material_id, qty, qty, price, received, created, created});
        return id;
    }

    void add_reservation(const std::string& wo_id, const std::string& material_id, double qty) {
        exec(
            "INSERT INTO wo_reservations (id, wo_id, material_id, qty_reserved, status, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, 'Active', ?, ?)",
            {"res-" + std::to_string(++seq), wo_id, material_id, qty, stamp(), stamp()});
        exec("UPDATE inventory SET reserved_stock = reserved_stock + ? WHERE material_id = ?",
                          {qty, material_id});
    }

    Value scalar(const std::string& sql, const Params& params = {}) {
        auto rows = db.execute_query(sql, params);
        return rows.empty() ? Value() : rows.front()[0];
    }
    double current_stock(const std::string& mid) {
        return scalar("SELECT current_stock FROM inventory WHERE material_id = ?", {mid}).as_double();
    }
    double reserved_stock(const std::string& mid) {
        return scalar("SELECT reserved_stock FROM inventory WHERE material_id = ?", {mid}).as_double();
    }
    long long count(const std::string& table, const std::string& where = "1", const Params& params = {}) {
        return scalar("SELECT COUNT(*) FROM " + table + " WHERE " + where, params).as_int();
    }
    Row order_row(const std::string& wo_id) { return db.execute_query("SELECT * FROM work_orders WHERE id = ?", {wo_id}).at(0); }

    // Every row of every table, as text, to show that a failed call changed nothing.
    std::string dump() {
        std::string out;
        for (const auto& table : schema_table_names()) {
            out += "## " + table + "\n";
            for (const Row& r : db.execute_query("SELECT * FROM " + table + " ORDER BY rowid")) {
                for (const Value& v : r.values()) out += (v.is_null() ? "NULL" : v.as_text()) + "|";
                out += "\n";
            }
        }
        return out;
    }
};

}  // namespace torva::testing
