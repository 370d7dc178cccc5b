// Planning engine: MRP-lite over a plant-sized database against one SQL statement that gives
// the whole answer (requirements, stock, reserved, deficits, suggested order dates, sorted),
// and one backflush that walks many FIFO layers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/logger.h"
#include "common/paths.h"
#include "plant/services/production_planning.h"
#include "plant/store/constants.h"
#include "plant/store/database.h"
#include "seed.h"

namespace {

using torva::plant::Connection;
using torva::plant::Database;
using torva::plant::MRPRequirement;
using torva::testing::OrderSeed;
using torva::testing::PlantSeed;

constexpr int kProducts = 500;
constexpr int kLinesPerProduct = 30;
constexpr int kMaterials = 3000;

std::string material_code(int m) { return "M" + std::to_string(10000 + m); }
std::string product_code(int p) { return "FG" + std::to_string(10000 + p); }

// A database of `orders` open work orders over 500 products (one BOM version of 30 lines
// each, and for every fifth product an older inactive version of 5 lines) and 3,000 materials
// with stock rows; one order in 20 has no version (it takes all lines of its product), one in
// 25 is in production (it does not count but holds reservations), one in 40 has reserved its
// first materials; due dates are ISO, ISO with a time, missing or unreadable. Built once per
// process and size.
Database& planning_database(int orders) {
    static std::map<int, std::unique_ptr<Database>> built;
    auto& slot = built[orders];
    if (slot) return *slot;
    slot = std::make_unique<Database>((torva::app_dir() / ("bench_mrp_" + std::to_string(orders) + ".db")).string());
    PlantSeed seed(*slot);
    seed.begin();
    std::vector<std::string> materials;
    for (int m = 0; m < kMaterials; ++m) {
        materials.push_back(seed.material(material_code(m), "Material " + std::to_string(m),
                                          torva::plant::MATERIAL_TYPE_MATERIAL, m % 15));
        seed.stock(materials.back(), static_cast<double>((m * 37) % 5000), static_cast<double>((m * 11) % 300));
    }
    std::vector<std::string> versions;
    for (int p = 0; p < kProducts; ++p) {
        seed.product(product_code(p));
        versions.push_back(seed.version(product_code(p), "v2"));
        for (int k = 0; k < kLinesPerProduct; ++k)  // 30 distinct materials per product
            seed.line(versions.back(), product_code(p), materials[static_cast<std::size_t>((p * 97 + k * 101) % kMaterials)],
                      0.25 * (1 + (p + k) % 8));
        if (p % 5 == 0) {
            std::string old = seed.version(product_code(p), "v1", std::nullopt, std::nullopt, false);
            for (int k = 0; k < 5; ++k)
                seed.line(old, product_code(p), materials[static_cast<std::size_t>((p * 13 + k * 7) % kMaterials)], 1.0);
        }
    }
    for (int w = 0; w < orders; ++w) {
        int p = (w * 7) % kProducts;
        OrderSeed o;
        o.product_code = product_code(p);
        o.quantity = 1 + w % 50;
        o.status = w % 25 == 0 ? torva::plant::WO_STATUS_IN_PROGRESS
                   : w % 3     ? torva::plant::WO_STATUS_PLANNED
                               : torva::plant::WO_STATUS_RELEASED;
        if (w % 20 != 0) o.bom_version_id = versions[static_cast<std::size_t>(p)];
        char due[32];
        std::snprintf(due, sizeof due, "2025-%02d-%02d", 1 + w % 12, 1 + w % 28);
        switch (w % 10) {
            case 7: o.due_date = std::string(due) + "T08:00:00"; break;
            case 8: break;  // none
            case 9: o.due_date = "10.05.2025"; break;
            default: o.due_date = due;
        }
        std::string wo = seed.order(o);
        if (w % 40 == 0 || w % 25 == 0)
            for (int k = 0; k < 3; ++k)
                seed.reservation(wo, materials[static_cast<std::size_t>((p * 97 + k * 101) % kMaterials)], 0.5);
    }
    seed.commit();
    return *slot;
}

// The whole answer of MRP-lite in one statement: the counted orders grouped by the lines they
// take (their version, or their product's lines without one), exploded, summed per material,
// set against the stock less what others hold reserved, with the suggested order date, sorted
// by deficit and then by the order in which a material first received a quantity (its first
// order's rowid, then its line's rowid, packed in one number).
constexpr const char* kMrpLiteStatement = R"(
WITH sel AS (
  SELECT rowid AS rid, product_code, quantity, bom_version_id,
         CASE WHEN product_code <> '' AND date(substr(due_date, 1, 10)) = substr(due_date, 1, 10)
              THEN substr(due_date, 1, 10) END AS due
  FROM work_orders WHERE status IN (?, ?)
),
grp AS (
  SELECT CASE WHEN bom_version_id <> '' THEN 'v' ELSE 'p' END AS kind,
         CASE WHEN bom_version_id <> '' THEN bom_version_id ELSE product_code END AS key,
         MIN(rid) AS first_rid, SUM(quantity) AS qty, MIN(due) AS due
  FROM sel WHERE bom_version_id <> '' OR product_code <> '' GROUP BY 1, 2
),
need AS (
  SELECT b.material_id, g.first_rid * 4294967296 + b.rowid AS first_need, b.quantity_required * g.qty AS qty, g.due
  FROM grp g JOIN bom_items b ON b.version_id = g.key WHERE g.kind = 'v'
  UNION ALL
  SELECT b.material_id, g.first_rid * 4294967296 + b.rowid, b.quantity_required * g.qty, g.due
  FROM grp g JOIN bom_items b ON b.product_code = g.key WHERE g.kind = 'p'
),
per_material AS (
  SELECT material_id, SUM(qty) AS required, MIN(due) AS due, MIN(first_need) AS first_need FROM need
  GROUP BY material_id
),
own AS (
  SELECT r.material_id, SUM(r.qty_reserved) AS qty FROM wo_reservations r JOIN work_orders w ON w.id = r.wo_id
  WHERE r.status = ? AND w.status IN (?, ?) GROUP BY r.material_id
),
figures AS (
  SELECT m.id, m.code, m.name, p.required, COALESCE(i.current_stock, 0.0) AS on_hand,
         MAX(0.0, COALESCE(i.reserved_stock, 0.0) - COALESCE(o.qty, 0.0)) AS reserved,
         COALESCE(m.lead_time_days, 0) AS lead, p.due, p.first_need
  FROM per_material p JOIN materials m ON m.id = p.material_id
  LEFT JOIN inventory i ON i.material_id = m.id LEFT JOIN own o ON o.material_id = m.id
)
SELECT id, code, name, required, on_hand, reserved, on_hand - reserved AS available,
       MAX(0.0, required - (on_hand - reserved)) AS deficit,
       CASE WHEN required - (on_hand - reserved) > 0 AND due IS NOT NULL
            THEN date(due, printf('%+d days', -lead)) END AS suggested,
       lead
FROM figures ORDER BY deficit DESC, first_need
)";

std::vector<MRPRequirement> mrp_lite_in_one_statement(Database& db) {
    return db.transaction([&](Connection& c) {
        std::vector<MRPRequirement> out;
        c.each_row(kMrpLiteStatement,
                   {torva::plant::WO_STATUS_PLANNED, torva::plant::WO_STATUS_RELEASED,
                    torva::plant::RESERVATION_STATUS_ACTIVE, torva::plant::WO_STATUS_PLANNED,
                    torva::plant::WO_STATUS_RELEASED},
                   [&](const torva::sqlite::RowView& r) {
                       MRPRequirement& q = out.emplace_back();
                       q.material_id = r.text(0);
                       q.sifra = r.text(1);
                       q.material_name = r.text(2);
                       q.required_qty = r.real(3);
                       q.on_hand = r.real(4);
                       q.reserved = r.real(5);
                       q.available = r.real(6);
                       q.deficit = r.real(7);
                       if (!r.is_null(8)) q.suggested_order_date = std::string(r.text(8));
                       q.lead_time_days = static_cast<int>(r.integer(9));
                   });
        return out;
    });
}

bool near(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(a)); }

// Empty when both answers are the same (rows whose deficits tie may stand in either order).
std::string difference(const std::vector<MRPRequirement>& engine, const std::vector<MRPRequirement>& sql) {
    if (engine.size() != sql.size())
        return "rows: " + std::to_string(engine.size()) + " against " + std::to_string(sql.size());
    std::map<std::string, const MRPRequirement*> by_id;
    for (const auto& r : sql) by_id[r.material_id] = &r;
    for (std::size_t i = 0; i < engine.size(); ++i) {
        const MRPRequirement& a = engine[i];
        if (a.material_id != sql[i].material_id && !near(a.deficit, sql[i].deficit))
            return "order differs at row " + std::to_string(i);
        auto it = by_id.find(a.material_id);
        if (it == by_id.end()) return "material " + a.material_id + " missing";
        const MRPRequirement& b = *it->second;
        if (a.sifra != b.sifra || a.material_name != b.material_name || !near(a.required_qty, b.required_qty) ||
            !near(a.on_hand, b.on_hand) || !near(a.reserved, b.reserved) || !near(a.available, b.available) ||
            !near(a.deficit, b.deficit) || a.suggested_order_date != b.suggested_order_date ||
            a.lead_time_days != b.lead_time_days)
            return "figures of " + a.sifra + " differ";
    }
    return {};
}

void BM_MrpLite(benchmark::State& state) {
    Database& db = planning_database(static_cast<int>(state.range(0)));
    torva::plant::ProductionPlanningEngine engine(db);
    std::size_t rows = 0;
    for (auto _ : state) {
        auto result = engine.calculate_mrp_lite();
        rows = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["materials"] = static_cast<double>(rows);
}
BENCHMARK(BM_MrpLite)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same answer from one SQL statement on one fresh connection, checked once against
// MRP-lite's on the same database.
void BM_MrpLiteSqlBaseline(benchmark::State& state) {
    Database& db = planning_database(static_cast<int>(state.range(0)));
    {
        torva::plant::ProductionPlanningEngine engine(db);
        const auto engine_rows = engine.calculate_mrp_lite();
        const auto sql_rows = mrp_lite_in_one_statement(db);
        std::size_t short_rows = 0;
        for (const auto& r : sql_rows) short_rows += r.deficit > 0.0;
        if (const std::string diff = difference(engine_rows, sql_rows); !diff.empty()) {
            state.SkipWithError(("the statement and MRP-lite disagree: " + diff).c_str());
            return;
        }
        state.counters["short"] = static_cast<double>(short_rows);
    }
    std::size_t rows = 0;
    for (auto _ : state) {
        auto result = mrp_lite_in_one_statement(db);
        rows = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["materials"] = static_cast<double>(rows);
}
BENCHMARK(BM_MrpLiteSqlBaseline)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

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
        PlantSeed seed(*db);
        seed.begin();
        seed.product("FG00001", "Product");
        const std::string version = seed.version("FG00001", "v1");
        const std::string wo = seed.order({.product_code = "FG00001",
                                           .quantity = 1,
                                           .status = torva::plant::WO_STATUS_IN_PROGRESS,
                                           .bom_version_id = version,
                                           .id = std::string("wo")});
        for (int m = 0; m < kLines; ++m) {
            const std::string id = seed.material(material_code(m), "Material " + material_code(m));
            seed.stock(id, static_cast<double>(kLayers));
            seed.line(version, "FG00001", id, static_cast<double>(kLayers));
            seed.reservation(wo, id, static_cast<double>(kLayers));
            for (int l = 0; l < kLayers; ++l) {
                char received[16];
                std::snprintf(received, sizeof received, "2025-01-%02d", 1 + l);
                seed.layer(id, 1.0, 1.0 + l, received);
            }
        }
        seed.commit();
    }
    auto reseed = [&] {
        Connection c = db->get_connection();
        c.begin_immediate();
        c.execute("DELETE FROM inventory_moves");
        c.execute("DELETE FROM finished_goods");
        c.execute("DELETE FROM inventory WHERE material_id = 'mat-FG00001'");
        c.execute("UPDATE fifo_layers SET qty_remaining = qty_received");
        c.execute("UPDATE inventory SET current_stock = ?, reserved_stock = ?", {kLayers, kLayers});
        c.execute("UPDATE wo_reservations SET status = 'Active', qty_reserved = ?", {kLayers});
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
