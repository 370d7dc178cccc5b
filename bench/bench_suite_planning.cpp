// The second shell's planning engines over one generated second database (3,000 materials
// with stock, 500 products of 30 BOM lines, 50 work centers, 10,000 work orders), each beside
// the least work that gives or feeds the same answer:
// - MRP-lite over the orders against one SQL aggregate of the same requirement with stock;
// - the MRP engine over a plan against its three reads alone;
// - the capacity load against reading the centers and building the empty grid of days.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/logger.h"
#include "common/paths.h"
#include "suite/services/mrp_engine.h"
#include "suite/services/production_planning.h"
#include "suite/store/data_service.h"
#include "suite/store/models.h"
#include "suite_seed.h"

namespace {

using namespace torva::suite;

constexpr int kMaterials = 3000;
constexpr int kProducts = 500;
constexpr int kLinesPerProduct = 30;
constexpr int kCenters = 50;
constexpr int kOrders = 10000;
constexpr int kDays = 90;

Date day_of_range(int offset) {
    return Date{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + std::chrono::days{offset}};
}

std::string product_code(int p) { return "FG" + std::to_string(10000 + p); }

// The process's data service (torva_planning.db in the benchmark's folder, not the caller's
// working folder), seeded once.
DataService& planning_database() {
    static bool seeded = false;
    DataService& svc = []() -> DataService& {
        const std::filesystem::path caller = std::filesystem::current_path();
        std::filesystem::current_path(torva::app_dir());
        struct Back {
            std::filesystem::path to;
            ~Back() { std::filesystem::current_path(to); }
        } back{caller};
        return get_data_service();
    }();
    if (seeded) return svc;
    seeded = true;
    // One progress line per call would flood the benchmark's output.
    torva::setup_logger("torva", torva::LogLevel::Warning);

    torva::testing::SuiteSeed seed(svc);
    seed.begin();
    std::vector<std::string> materials;
    for (int m = 0; m < kMaterials; ++m) {
        materials.push_back(seed.material("M" + std::to_string(10000 + m), "", "Material", 0.5 + m % 7, m % 21));
        seed.stock(materials.back(), (m * 37) % 5000, (m * 11) % 300, (m * 13) % 400);
    }
    for (int p = 0; p < kProducts; ++p) {
        const std::string version = seed.version(product_code(p));
        for (int k = 0; k < kLinesPerProduct; ++k)  // 30 distinct materials per product
            seed.line(version, product_code(p), materials[(p * 97 + k * 101) % kMaterials], 0.25 * (1 + (p + k) % 8));
    }
    std::vector<std::string> centers;
    for (int c = 0; c < kCenters; ++c)
        centers.push_back(seed.work_center("WC" + std::to_string(100 + c), 8.0 + 8.0 * (c % 3)));
    for (int w = 0; w < kOrders; ++w) {
        const int p = (w * 7) % kProducts;
        const int start = -5 + (w * 13) % (kDays + 5);  // some spans cross the range's edges
        seed.order({.order_number = "WO-" + std::to_string(w),
                    .product_code = product_code(p),
                    .quantity = 1 + w % 50,
                    .status = w % 3 ? "Planned" : "Released",
                    .due_date = format_date(day_of_range(start + 14)),
                    .bom_version_id = "ver-" + product_code(p) + "-v1",
                    .start_date = format_date(day_of_range(start)),
                    .end_date = format_date(day_of_range(start + w % 10)),
                    .work_center_id = centers[w % kCenters]});
    }
    seed.commit();
    return svc;
}

// The stored orders as the planner view hands them to the engine, in the order stored.
const std::vector<WorkOrder>& stored_orders() {
    static std::vector<WorkOrder> orders;
    if (orders.empty()) {
        auto c = planning_database().get_connection();
        for (const auto& row : c.query("SELECT * FROM work_orders ORDER BY rowid"))
            orders.push_back(WorkOrder::from_dict(to_field_map(row)));
    }
    return orders;
}

std::vector<WorkOrder> first_orders(benchmark::State& state) {
    const auto& all = stored_orders();
    return {all.begin(), all.begin() + std::min<std::size_t>(all.size(), static_cast<std::size_t>(state.range(0)))};
}

void BM_SuiteMrpLite(benchmark::State& state) {
    planning_database();
    const std::vector<WorkOrder> orders = first_orders(state);
    ProductionPlanningEngine& engine = get_production_planning_engine();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto result = engine.calculate_mrp_lite(orders);
        rows = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["materials"] = static_cast<double>(rows);
}
BENCHMARK(BM_SuiteMrpLite)->Arg(kOrders)->Unit(benchmark::kMillisecond);

// The same requirement in one statement on one fresh connection: the orders' quantities
// summed per product and version, exploded through the version's lines (every line of the
// product when the order's version names none), summed per material and joined to its stock.
void BM_SuiteMrpLiteSqlBaseline(benchmark::State& state) {
    DataService& svc = planning_database();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto c = svc.get_connection();
        auto result = c.query(
            "WITH wo AS (SELECT product_code, bom_version_id, quantity FROM work_orders ORDER BY rowid LIMIT ?), "
            "q AS (SELECT product_code AS p, bom_version_id AS v, SUM(quantity) AS qty FROM wo "
            "GROUP BY product_code, bom_version_id), "
            "g AS (SELECT b.material_id, SUM(b.quantity_required * q.qty) AS required_qty FROM q "
            "JOIN bom_items b ON b.product_code = q.p AND (b.version_id = q.v OR NOT EXISTS "
            "(SELECT 1 FROM bom_items x WHERE x.product_code = q.p AND x.version_id = q.v)) "
            "GROUP BY b.material_id) "
            "SELECT g.material_id, m.code, m.name, m.lead_time_days, g.required_qty, "
            "COALESCE(i.current_stock, 0) AS on_hand, COALESCE(i.reserved_stock, 0) AS reserved "
            "FROM g JOIN materials m ON m.id = g.material_id LEFT JOIN inventory i ON i.material_id = g.material_id",
            {static_cast<long long>(state.range(0))});
        rows = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["materials"] = static_cast<double>(rows);
}
BENCHMARK(BM_SuiteMrpLiteSqlBaseline)->Arg(kOrders)->Unit(benchmark::kMillisecond);

std::vector<ProductionPlan> plan_of(int items) {
    std::vector<ProductionPlan> plan;
    for (int i = 0; i < items; ++i)
        plan.push_back({product_code((i * 3) % kProducts), 1 + i % 40, day_of_range(i % kDays), "Medium"});
    return plan;
}

void BM_SuiteMrp(benchmark::State& state) {
    planning_database();
    const auto plan = plan_of(static_cast<int>(state.range(0)));
    std::size_t rows = 0;
    for (auto _ : state) {
        MRPEngine engine;
        auto result = engine.calculate_mrp(plan);
        rows = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["materials"] = static_cast<double>(rows);
}
BENCHMARK(BM_SuiteMrp)->Arg(1000)->Unit(benchmark::kMillisecond);

// The MRP engine's three reads: materials, BOM lines and stock.
void BM_SuiteMrpReads(benchmark::State& state) {
    planning_database();
    for (auto _ : state) {
        MRPEngine engine;
        auto materials = engine._get_materials();
        auto bom = engine._get_bom_data();
        auto stock = engine._get_inventory_data();
        benchmark::DoNotOptimize(materials);
        benchmark::DoNotOptimize(bom);
        benchmark::DoNotOptimize(stock);
    }
}
BENCHMARK(BM_SuiteMrpReads)->Unit(benchmark::kMillisecond);

void BM_CapacityLoad(benchmark::State& state) {
    planning_database();
    const std::vector<WorkOrder> orders = first_orders(state);
    ProductionPlanningEngine& engine = get_production_planning_engine();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto result = engine.calculate_capacity_load(orders, day_of_range(0), day_of_range(kDays - 1));
        rows = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_CapacityLoad)->Arg(kOrders)->Unit(benchmark::kMillisecond);

// The centers read on a fresh connection and the 4,500 rows of the grid built with no hours.
void BM_CapacityLoadGrid(benchmark::State& state) {
    DataService& svc = planning_database();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto c = svc.get_connection();
        std::vector<CapacityLoad> result;
        const auto centers = c.query("SELECT id, code, name, daily_capacity_h FROM work_centers");
        result.reserve(centers.size() * kDays);
        for (const auto& r : centers) {
            const std::string id = r[0].as_text(), code = r[1].as_text(), name = r[2].as_text();
            const double capacity = r[3].as_double();
            for (int d = 0; d < kDays; ++d) result.push_back({id, code, name, day_of_range(d), 0.0, capacity, 0.0});
        }
        rows = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_CapacityLoadGrid)->Unit(benchmark::kMillisecond);

}  // namespace
