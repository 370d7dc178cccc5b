// The second shell's planning engines over one generated second database (3,000 materials
// with stock, 500 products of 30 BOM lines, 50 work centers, 10,000 work orders), each beside
// a floor written plainly on SQLite's C API (plain_sqlite.h), without the engine's code:
// - MRP-lite over the orders beside the same answer from plain statements and plain loops;
// - the MRP engine over a plan beside its three reads (materials, BOM lines, stock) done plainly;
// - the capacity load beside reading the centers and building the empty grid of days plainly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "beside_floor.h"
#include "common/logger.h"
#include "common/paths.h"
#include "plain_sqlite.h"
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

using torva::bench::PlainDb;

// The process's database file (the data service's torva_planning.db in the benchmark's folder).
std::string planning_path() { return (torva::app_dir() / "torva_planning.db").string(); }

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

// MRP-lite of `orders` plainly: every material, every BOM line whose material exists (a
// product's lines, or its version's when the order names a version that has lines), the needs
// summed per material in the order first met, the stock, the orders' own active reservations
// taken off what others hold, the earliest due date less the lead time where short; sorted by
// deficit, largest first.
std::vector<planning::MRPRequirement> plain_mrp_lite(const std::vector<WorkOrder>& orders) {
    PlainDb db(planning_path());
    struct Material {
        std::string id, code, name;
        long long lead = 0;
        double on_hand = 0, reserved = 0, own = 0, required = 0;
        bool met = false;
    };
    std::vector<Material> materials;
    std::unordered_map<std::string, std::size_t> slot;
    db.each("SELECT id, code, name, lead_time_days FROM materials", [&](sqlite3_stmt* s) {
        if (slot.emplace(PlainDb::text(s, 0), materials.size()).second)
            materials.push_back({PlainDb::text(s, 0), PlainDb::text(s, 1), PlainDb::text(s, 2), PlainDb::integer(s, 3)});
    });
    struct Bom {
        std::vector<std::pair<std::size_t, double>> all;
        std::unordered_map<std::string, std::vector<std::pair<std::size_t, double>>> by_version;
    };
    std::unordered_map<std::string, Bom> boms;
    db.each("SELECT b.product_code, b.material_id, b.quantity_required, b.version_id FROM bom_items b "
            "JOIN materials m ON m.id = b.material_id",
            [&](sqlite3_stmt* s) {
                Bom& bom = boms[PlainDb::text(s, 0)];
                const std::pair<std::size_t, double> line(slot.at(PlainDb::text(s, 1)), PlainDb::real(s, 2));
                bom.all.push_back(line);
                if (!PlainDb::null(s, 3)) bom.by_version[PlainDb::text(s, 3)].push_back(line);
            });
    std::vector<std::size_t> order;
    std::unordered_set<std::string> ids;
    std::optional<Date> earliest;
    for (const WorkOrder& wo : orders) {
        if (wo.status == WorkOrderStatus::COMPLETED || wo.status == WorkOrderStatus::CANCELLED) continue;
        ids.insert(wo.id);
        if (wo.due_date && (!earliest || std::chrono::sys_days{*wo.due_date} < std::chrono::sys_days{*earliest}))
            earliest = wo.due_date;
        auto bom = boms.find(wo.product_code);
        if (bom == boms.end()) continue;
        const auto* lines = &bom->second.all;
        if (wo.bom_version_id && !wo.bom_version_id->empty())
            if (auto v = bom->second.by_version.find(*wo.bom_version_id); v != bom->second.by_version.end())
                lines = &v->second;
        for (const auto& [m, per_unit] : *lines) {
            if (!materials[m].met) order.push_back(m);
            materials[m].met = true;
            materials[m].required += per_unit * static_cast<double>(wo.quantity);
        }
    }
    db.each("SELECT material_id, current_stock, reserved_stock FROM inventory", [&](sqlite3_stmt* s) {
        auto it = slot.find(PlainDb::text(s, 0));
        if (it == slot.end()) return;
        materials[it->second].on_hand = PlainDb::real(s, 1);
        materials[it->second].reserved = PlainDb::real(s, 2);
    });
    db.each("SELECT wo_id, material_id, qty_reserved FROM wo_reservations WHERE status = 'Active'", [&](sqlite3_stmt* s) {
        if (!ids.count(PlainDb::text(s, 0))) return;
        if (auto it = slot.find(PlainDb::text(s, 1)); it != slot.end()) materials[it->second].own += PlainDb::real(s, 2);
    });
    std::vector<planning::MRPRequirement> out;
    for (std::size_t m : order) {
        const Material& mat = materials[m];
        planning::MRPRequirement& q = out.emplace_back();
        q.material_id = mat.id;
        q.sifra = mat.code;
        q.material_name = mat.name;
        q.required_qty = mat.required;
        q.on_hand = mat.on_hand;
        q.reserved = std::max(0.0, mat.reserved - mat.own);
        if (q.reserved <= 1e-9) q.reserved = 0.0;
        q.available = q.on_hand - q.reserved;
        q.deficit = std::max(0.0, q.required_qty - q.available);
        q.lead_time_days = mat.lead;
        if (earliest && q.deficit > 0)
            q.suggested_order_date = Date{std::chrono::sys_days{*earliest} - std::chrono::days{mat.lead}};
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.deficit > b.deficit; });
    return out;
}

void BM_SuiteMrpLiteBesideFloor(benchmark::State& state) {
    planning_database();
    const std::vector<WorkOrder> orders = first_orders(state);
    ProductionPlanningEngine& engine = get_production_planning_engine();
    const auto engine_rows = engine.calculate_mrp_lite(orders);
    const auto plain_rows = plain_mrp_lite(orders);
    if (engine_rows.size() != plain_rows.size() ||
        !std::equal(engine_rows.begin(), engine_rows.end(), plain_rows.begin(), [](const auto& a, const auto& b) {
            return a.material_id == b.material_id && std::abs(a.deficit - b.deficit) <= 1e-9 * std::max(1.0, a.deficit);
        })) {
        state.SkipWithError("the floor and MRP-lite disagree");
        return;
    }
    state.counters["materials"] = static_cast<double>(plain_rows.size());
    torva::bench::program_beside_floor(
        state, [&] { benchmark::DoNotOptimize(plain_mrp_lite(orders)); },
        [&] { benchmark::DoNotOptimize(engine.calculate_mrp_lite(orders)); });
}
BENCHMARK(BM_SuiteMrpLiteBesideFloor)->Arg(kOrders)->UseManualTime()->Unit(benchmark::kMillisecond);

std::vector<ProductionPlan> plan_of(int items) {
    std::vector<ProductionPlan> plan;
    for (int i = 0; i < items; ++i)
        plan.push_back({product_code((i * 3) % kProducts), 1 + i % 40, day_of_range(i % kDays), "Medium"});
    return plan;
}

// The MRP engine's three reads done plainly: every material, every BOM line, every stock row.
struct PlainMrpReads {
    struct Material {
        std::string id, code, name;
        double unit_cost = 0;
        long long lead = 0;
    };
    struct Line {
        std::string product_code, material_id, version_id;
        double quantity = 0;
    };
    struct Stock {
        std::string material_id;
        double current = 0, reserved = 0;
    };
    std::vector<Material> materials;
    std::vector<Line> lines;
    std::vector<Stock> stock;
};
PlainMrpReads plain_mrp_reads() {
    PlainDb db(planning_path());
    PlainMrpReads out;
    db.each("SELECT id, code, name, unit_cost, lead_time_days FROM materials", [&](sqlite3_stmt* s) {
        out.materials.push_back(
            {PlainDb::text(s, 0), PlainDb::text(s, 1), PlainDb::text(s, 2), PlainDb::real(s, 3), PlainDb::integer(s, 4)});
    });
    db.each("SELECT product_code, material_id, version_id, quantity_required FROM bom_items", [&](sqlite3_stmt* s) {
        out.lines.push_back({PlainDb::text(s, 0), PlainDb::text(s, 1), PlainDb::text(s, 2), PlainDb::real(s, 3)});
    });
    db.each("SELECT material_id, current_stock, reserved_stock FROM inventory", [&](sqlite3_stmt* s) {
        out.stock.push_back({PlainDb::text(s, 0), PlainDb::real(s, 1), PlainDb::real(s, 2)});
    });
    return out;
}

// The MRP engine over a plan beside its reads done plainly (the floor of what the engine must
// read before it computes anything).
void BM_SuiteMrpBesideReads(benchmark::State& state) {
    planning_database();
    const auto plan = plan_of(static_cast<int>(state.range(0)));
    std::size_t rows = 0;
    torva::bench::program_beside_floor(
        state, [&] { benchmark::DoNotOptimize(plain_mrp_reads()); },
        [&] {
            MRPEngine engine;
            auto result = engine.calculate_mrp(plan);
            rows = result.size();
            benchmark::DoNotOptimize(result);
        });
    state.counters["materials"] = static_cast<double>(rows);
}
BENCHMARK(BM_SuiteMrpBesideReads)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The centers read plainly and the grid of their days built with no hours.
std::vector<CapacityLoad> plain_capacity_grid() {
    PlainDb db(planning_path());
    std::vector<CapacityLoad> out;
    db.each("SELECT id, code, name, daily_capacity_h FROM work_centers", [&](sqlite3_stmt* s) {
        const std::string id = PlainDb::text(s, 0), code = PlainDb::text(s, 1), name = PlainDb::text(s, 2);
        const double capacity = PlainDb::real(s, 3);
        for (int d = 0; d < kDays; ++d) out.push_back({id, code, name, day_of_range(d), 0.0, capacity, 0.0});
    });
    return out;
}

// The capacity load of the orders beside the empty grid built plainly (the least a load of those
// centers and days must build).
void BM_CapacityLoadBesideGrid(benchmark::State& state) {
    planning_database();
    const std::vector<WorkOrder> orders = first_orders(state);
    ProductionPlanningEngine& engine = get_production_planning_engine();
    std::size_t rows = 0;
    torva::bench::program_beside_floor(
        state, [&] { benchmark::DoNotOptimize(plain_capacity_grid()); },
        [&] {
            auto result = engine.calculate_capacity_load(orders, day_of_range(0), day_of_range(kDays - 1));
            rows = result.size();
            benchmark::DoNotOptimize(result);
        });
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_CapacityLoadBesideGrid)->Arg(kOrders)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
