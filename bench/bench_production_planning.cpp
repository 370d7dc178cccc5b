// Planning engine: MRP-lite over a plant-sized database against the one SQL statement that
// gives the same gross requirement per material with its stock, and one backflush that walks
// many FIFO layers.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "plant/store/constants.h"
#include "plant/store/database.h"
#include "common/logger.h"
#include "common/paths.h"
#include "plant/services/production_planning.h"

namespace {

using torva::plant::Connection;
using torva::plant::Database;

constexpr int kProducts = 500;
constexpr int kLinesPerProduct = 30;
constexpr int kMaterials = 3000;

const char* const kStamp = "2025-01-01T00:00:00Z";


// A database of `orders` open work orders over 500 products (one BOM version of 30 lines
// each) and 3,000 materials with stock rows, built once per process and size.
Database& planning_database(int orders) {
    static std::map<int, std::unique_ptr<Database>> built;
    auto& slot = built[orders];
    if (slot) return *slot;
    slot = std::make_unique<Database>((torva::app_dir() / ("bench_mrp_" + std::to_string(orders) + ".db")).string());
    Connection c = slot->get_connection();
    c.execute("PRAGMA synchronous=OFF");
    c.begin_immediate();
    for (int m = 0; m < kMaterials; ++m) {
        std::string id = "mat-" + std::to_string(m);
        c.execute(
           "INSERT INTO materials (id, code, name, lead_time_days, type, created_at, updated_at) "
               "VALUES (?, ?, ?, ?, 'Material', ?, ?)",
               {id, "M" + std::to_string(10000 + m), "Material " + std::to_string(m), m % 15, kStamp, kStamp});
        c.execute(
           "INSERT INTO inventory (id, material_id, sifra, current_stock, reserved_stock, created_at, updated_at) "
               "VALUES (?, ?, ?, ?, ?, ?, ?)",
               {"inv-" + id, id, "M" + std::to_string(10000 + m), static_cast<double>((m * 37) % 5000),
                static_cast<double>((m * 11) % 300), kStamp, kStamp});
    }
    for (int p = 0; p < kProducts; ++p) {
        std::string code = "FG" + std::to_string(10000 + p);
        std::string version = "ver-" + std::to_string(p);
        c.execute( "INSERT INTO bom_versions (id, product_code, version, created_at, updated_at) VALUES (?, ?, 'v1', ?, ?)",
               {version, code, kStamp, kStamp});
        for (int k = 0; k < kLinesPerProduct; ++k) {
            int material = (p * 97 + k * 101) % kMaterials;  // 30 distinct materials per product
            c.execute(
                   "INSERT INTO bom_items (id, product_code, material_id, quantity_required, version_id, created_at, "
                   "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                   {"line-" + std::to_string(p) + "-" + std::to_string(k), code, "mat-" + std::to_string(material),
                    0.25 * (1 + (p + k) % 8), version, kStamp, kStamp});
        }
    }
    for (int w = 0; w < orders; ++w) {
        int p = (w * 7) % kProducts;
        char due[16];
        std::snprintf(due, sizeof due, "2025-%02d-%02d", 1 + w % 12, 1 + w % 28);
        c.execute(
           "INSERT INTO work_orders (id, order_number, product_code, quantity, due_date, status, bom_version_id, "
               "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {"wo-" + std::to_string(w), "WO-" + std::to_string(w), "FG" + std::to_string(10000 + p), 1 + w % 50,
                std::string(due), w % 3 ? torva::plant::WO_STATUS_PLANNED : torva::plant::WO_STATUS_RELEASED,
                "ver-" + std::to_string(p), kStamp, kStamp});
    }
    c.commit();
    return *slot;
}

void BM_MrpLite(benchmark::State& state) {
    Database& db = planning_database(static_cast<int>(state.range(0)));
    torva::plant::ProductionPlanningEngine engine(db);
    std::size_t rows = 0;
    for (auto _ : state) {
        auto result = engine.calculate_mrp_lite();
        rows = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["materials"] = static_cast<double>(rows);
}
BENCHMARK(BM_MrpLite)->Arg(10000)->Unit(benchmark::kMillisecond);

// The least work SQLite can do for the same answer: the open quantity summed per BOM version,
// exploded through the version's lines, summed per material and joined to its stock, in one
// statement on one fresh connection.
void BM_MrpLiteSqlBaseline(benchmark::State& state) {
    Database& db = planning_database(static_cast<int>(state.range(0)));
    std::size_t rows = 0;
    for (auto _ : state) {
        auto result = db.execute_query(
            "WITH q AS (SELECT bom_version_id AS v, SUM(quantity) AS qty FROM work_orders "
            "WHERE status IN (?, ?) GROUP BY bom_version_id), "
            "g AS (SELECT b.material_id, SUM(b.quantity_required * q.qty) AS required_qty FROM q "
            "JOIN bom_items b ON b.version_id = q.v GROUP BY b.material_id) "
            "SELECT g.material_id, m.code, m.name, g.required_qty, COALESCE(i.current_stock, 0) AS on_hand, "
            "COALESCE(i.reserved_stock, 0) AS reserved FROM g JOIN materials m ON m.id = g.material_id "
            "LEFT JOIN inventory i ON i.material_id = g.material_id",
            {torva::plant::WO_STATUS_PLANNED, torva::plant::WO_STATUS_RELEASED});
        rows = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["materials"] = static_cast<double>(rows);
}
BENCHMARK(BM_MrpLiteSqlBaseline)->Arg(10000)->Unit(benchmark::kMillisecond);

// One order of 30 lines, each consuming 20 FIFO layers of its material and closing its
// reservation; the order, layers, stock and reservations are put back between runs.
void BM_Backflush(benchmark::State& state) {
    constexpr int kLines = 30;
    constexpr int kLayers = 20;
    // The engine's per-line progress records would flood the benchmark's output.
    torva::setup_logger("core.production_planning_clean", torva::LogLevel::Warning);
    static std::unique_ptr<Database> db;
    if (!db) {
        db = std::make_unique<Database>((torva::app_dir() / "bench_backflush.db").string());
        Connection c = db->get_connection();
        c.begin_immediate();
        c.execute("INSERT INTO materials (id, code, name, type, created_at, updated_at) "
                  "VALUES ('fg', 'FG00001', 'Product', 'FG', ?, ?)",
                  {kStamp, kStamp});
        c.execute("INSERT INTO bom_versions (id, product_code, version, created_at, updated_at) "
                  "VALUES ('ver', 'FG00001', 'v1', ?, ?)",
                  {kStamp, kStamp});
        c.execute("INSERT INTO work_orders (id, order_number, product_code, quantity, status, bom_version_id, "
                  "created_at, updated_at) VALUES ('wo', 'WO-1', 'FG00001', 1, 'In Progress', 'ver', ?, ?)",
                  {kStamp, kStamp});
        for (int m = 0; m < kLines; ++m) {
            std::string id = "mat-" + std::to_string(m);
            std::string code = "M" + std::to_string(10000 + m);
            c.execute("INSERT INTO materials (id, code, name, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
                      {id, code, "Material " + code, kStamp, kStamp});
            c.execute("INSERT INTO inventory (id, material_id, sifra, current_stock, created_at, updated_at) "
                      "VALUES (?, ?, ?, ?, ?, ?)",
                      {"inv-" + id, id, code, static_cast<double>(kLayers), kStamp, kStamp});
            c.execute("INSERT INTO bom_items (id, product_code, material_id, quantity_required, version_id, "
                      "created_at, updated_at) VALUES (?, 'FG00001', ?, ?, 'ver', ?, ?)",
                      {"line-" + id, id, static_cast<double>(kLayers), kStamp, kStamp});
            c.execute("INSERT INTO wo_reservations (id, wo_id, material_id, qty_reserved, status, created_at, "
                      "updated_at) VALUES (?, 'wo', ?, ?, 'Active', ?, ?)",
                      {"res-" + id, id, static_cast<double>(kLayers), kStamp, kStamp});
            for (int l = 0; l < kLayers; ++l) {
                char received[16];
                std::snprintf(received, sizeof received, "2025-01-%02d", 1 + l);
                c.execute("INSERT INTO fifo_layers (id, material_id, sifra, qty_received, qty_remaining, unit_price, "
                          "received_date, created_at, updated_at) VALUES (?, ?, ?, 1, 1, ?, ?, ?, ?)",
                          {id + "-layer-" + std::to_string(l), id, code, 1.0 + l, std::string(received), kStamp,
                           kStamp});
            }
        }
        c.commit();
    }
    auto reseed = [&] {
        Connection c = db->get_connection();
        c.begin_immediate();
        c.execute("DELETE FROM inventory_moves");
        c.execute("DELETE FROM finished_goods");
        c.execute("DELETE FROM inventory WHERE material_id = 'fg'");
        c.execute("UPDATE fifo_layers SET qty_remaining = qty_received");
        c.execute("UPDATE inventory SET current_stock = ?, reserved_stock = ?", {kLayers, kLayers});
        c.execute("UPDATE wo_reservations SET status = 'Active'");
        c.execute("UPDATE work_orders SET status = 'In Progress', qty_finished = 0 WHERE id = 'wo'");
        c.commit();
    };
    torva::plant::ProductionPlanningEngine engine(*db);
    for (auto _ : state) {
        state.PauseTiming();
        reseed();
        state.ResumeTiming();
        engine.backflush_wo("wo", 1);
    }
}
BENCHMARK(BM_Backflush)->Unit(benchmark::kMillisecond);

}  // namespace
