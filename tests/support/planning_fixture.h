/*
 * Each test gets a new database, a planning engine built on it, and a seed builder that inserts
 * rows with SQL. The add_ helpers pass their arguments to the seed builder and return whatever it
 * returns. The read helpers query the fixture's database directly and return one value, a count,
 * an order row, or a text dump of every table. Members are initialised in the order they are
 * declared, so db exists before engine and seed are built from it.
 */
#pragma once
// A fresh database with the planning engine over it, and short helpers that seed the
// tables directly with SQL and read figures back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plant/store/constants.h"
#include "plant/store/database.h"
#include "plant/services/production_planning.h"
#include "seed.h"
#include "test_env.h"

namespace torva::testing {

using namespace torva::plant;

class PlanningFixture : public ::testing::Test {
protected:
    // Declared first so that it is built before the engine and the seed builder, which are both
    // constructed from it.
    Database db = make_database();
    plant::ProductionPlanningEngine engine{db};
    // The seed builder on its own connection (each statement committed).
    PlantSeed seed{db};

    void exec(const std::string& sql, const Params& params = {}) { seed.exec(sql, params); }

    std::string stamp() const { return seed.stamp; }

    std::string add_material(const std::string& code, const std::string& name = "", int lead_time_days = 0,
                             const std::string& type = MATERIAL_TYPE_MATERIAL) {
        return seed.material(code, name, type, lead_time_days);
    }
    // A product is an MATERIAL_TYPE_FG material with a zero lead time, named "Product " plus its
    // code; code P1 gives "Product P1".
    std::string add_product(const std::string& code) { return add_material(code, "Product " + code, 0, MATERIAL_TYPE_FG); }
    void add_stock(const std::string& material_id, double current, double reserved = 0.0) {
        seed.stock(material_id, current, reserved);
    }
    std::string add_version(const std::string& product_code, const std::string& version = "v1") {
        return seed.version(product_code, version);
    }
    // A BOM line of a version (product code taken from it), or of a product without a version.
    void add_line(const std::string& version_id, const std::string& product_code, const std::string& material_id,
                  double qty) {
        seed.line(version_id, product_code, material_id, qty);
    }
    std::string add_order(const std::string& product_code, long long qty, const std::string& status,
                          const std::string& version_id = "", const std::string& due_date = "",
                          long long qty_finished = 0) {
        OrderSeed o;
        o.product_code = product_code;
        o.quantity = qty;
        o.status = status;
        // An empty version or due date leaves the OrderSeed field at its default instead of
        // setting it to an empty string.
        if (!version_id.empty()) o.bom_version_id = version_id;
        if (!due_date.empty()) o.due_date = due_date;
        o.qty_finished = qty_finished;
        return seed.order(o);
    }
    std::string add_layer(const std::string& material_id, double qty, double price, const std::string& received,
                          const std::string& created = "2025-01-01T00:00:00Z") {
        return seed.layer(material_id, qty, price, received, created);
    }
    void add_reservation(const std::string& wo_id, const std::string& material_id, double qty) {
        seed.reservation(wo_id, material_id, qty);
    }

    Value scalar(const std::string& sql, const Params& params = {}) {
        auto rows = db.execute_query(sql, params);
        // An empty result gives a default-constructed Value instead of touching front(). Only the
        // first column of the first row is used.
        return rows.empty() ? Value() : rows.front()[0];
    }
    double current_stock(const std::string& mid) {
        return scalar("SELECT current_stock FROM inventory WHERE material_id = ?", {mid}).as_double();
    }
    double reserved_stock(const std::string& mid) {
        return scalar("SELECT reserved_stock FROM inventory WHERE material_id = ?", {mid}).as_double();
    }
    // The default where of "1" matches every row, so count("work_orders") counts the whole table.
    // The table name and where clause are pasted into the SQL text; only params are bound.
    long long count(const std::string& table, const std::string& where = "1", const Params& params = {}) {
        return scalar("SELECT COUNT(*) FROM " + table + " WHERE " + where, params).as_int();
    }
    Row order_row(const std::string& wo_id) { return db.execute_query("SELECT * FROM work_orders WHERE id = ?", {wo_id}).at(0); }

    // Every row of every table, as text, to show that a failed call changed nothing.
    std::string dump() {
        std::string out;
        for (const auto& table : schema_table_names()) {
            out += "## " + table + "\n";
            // Ordering by rowid makes two dumps of an unchanged database come out identical.
            for (const Row& r : db.execute_query("SELECT * FROM " + table + " ORDER BY rowid")) {
                // A null is written as NULL so it can be told apart from an empty text, and every
                // value ends with "|".
                for (const Value& v : r.values()) out += (v.is_null() ? "NULL" : v.as_text()) + "|";
                out += "\n";
            }
        }
        return out;
    }
};

}  // namespace torva::testing
