// Planning engine: MRP-lite over a plant-sized database beside its floor (the same answer from
// plain statements on SQLite's C API and plain loops over their rows), and one backflush that
// walks many FIFO layers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "beside_floor.h"
#include "plain_sqlite.h"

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

// The whole answer of MRP-lite plainly, on one read snapshot: the counted orders ("Planned",
// "Released") summed into groups by the lines they take (their version's, or every line of
// their product without a version), each group's earliest due date (an ISO date at the start
// of the text); every BOM line read once and given to the groups it belongs to; the needs
// summed per material in the order the groups' first orders were entered; every material with
// its stock; the counted orders' own active reservations taken off what others hold; sorted by
// deficit, largest first (ties as met).
std::optional<std::chrono::sys_days> iso_day(std::string_view text) {
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int parts[3] = {0, 0, 0};
    const std::size_t at[3][2] = {{0, 4}, {5, 2}, {8, 2}};
    for (int p = 0; p < 3; ++p)
        for (std::size_t i = at[p][0]; i < at[p][0] + at[p][1]; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            parts[p] = parts[p] * 10 + (text[i] - '0');
        }
    const std::chrono::year_month_day day{std::chrono::year{parts[0]}, std::chrono::month{static_cast<unsigned>(parts[1])},
                                          std::chrono::day{static_cast<unsigned>(parts[2])}};
    if (!day.ok()) return std::nullopt;
    return std::chrono::sys_days{day};
}

std::vector<MRPRequirement> plain_mrp_lite(const std::string& path) {
    using torva::bench::PlainDb;
    using Day = std::chrono::sys_days;
    PlainDb db(path);
    db.exec("BEGIN");
    struct Group {
        long long first = 0;
        double quantity = 0;
        std::optional<Day> due;
        std::vector<std::pair<std::size_t, double>> lines;  // material, per unit
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> by_version, by_product;
    db.each("SELECT rowid, product_code, quantity, due_date, bom_version_id FROM work_orders "
            "WHERE status IN ('Planned', 'Released')",
            [&](sqlite3_stmt* s) {
                const std::string product = PlainDb::text(s, 1), version = PlainDb::text(s, 4);
                if (version.empty() && product.empty()) return;
                auto& index = version.empty() ? by_product : by_version;
                auto [it, added] = index.emplace(version.empty() ? product : version, groups.size());
                if (added) groups.push_back({PlainDb::integer(s, 0), 0.0, std::nullopt, {}});
                Group& g = groups[it->second];
                g.first = std::min(g.first, PlainDb::integer(s, 0));
                g.quantity += PlainDb::real(s, 2);
                if (!product.empty())
                    if (auto due = iso_day(PlainDb::view(s, 3)); due && (!g.due || *due < *g.due)) g.due = due;
            });
    std::vector<std::string> material_ids;
    std::unordered_map<std::string, std::size_t> slot;
    db.each("SELECT version_id, product_code, material_id, quantity_required FROM bom_items ORDER BY rowid",
            [&](sqlite3_stmt* s) {
                const auto v = by_version.find(PlainDb::text(s, 0));
                const auto p = by_product.find(PlainDb::text(s, 1));
                if (v == by_version.end() && p == by_product.end()) return;
                auto [m, added] = slot.emplace(PlainDb::text(s, 2), material_ids.size());
                if (added) material_ids.push_back(m->first);
                if (v != by_version.end()) groups[v->second].lines.emplace_back(m->second, PlainDb::real(s, 3));
                if (p != by_product.end()) groups[p->second].lines.emplace_back(m->second, PlainDb::real(s, 3));
            });
    std::vector<Group*> in_time;
    for (Group& g : groups) in_time.push_back(&g);
    std::sort(in_time.begin(), in_time.end(), [](const Group* a, const Group* b) { return a->first < b->first; });
    const std::size_t n = material_ids.size();
    std::vector<double> required(n, 0.0);
    std::vector<std::optional<Day>> due(n);
    std::vector<std::size_t> order;
    std::vector<char> placed(n, 0);
    for (const Group* g : in_time)
        for (const auto& [m, per_unit] : g->lines) {
            if (!placed[m]) order.push_back(m);
            placed[m] = 1;
            required[m] += per_unit * g->quantity;
            if (g->due && (!due[m] || *g->due < *due[m])) due[m] = g->due;
        }
    struct Stock {
        std::string code, name;
        int lead = 0;
        double on_hand = 0, reserved = 0, own = 0;
        bool found = false;
    };
    std::vector<Stock> stock(n);
    db.each("SELECT m.id, m.code, m.name, m.lead_time_days, i.current_stock, i.reserved_stock "
            "FROM materials m LEFT JOIN inventory i ON i.material_id = m.id",
            [&](sqlite3_stmt* s) {
                auto it = slot.find(PlainDb::text(s, 0));
                if (it == slot.end()) return;
                stock[it->second] = {PlainDb::text(s, 1), PlainDb::text(s, 2), static_cast<int>(PlainDb::integer(s, 3)),
                                     PlainDb::real(s, 4), PlainDb::real(s, 5), 0.0, true};
            });
    db.each("SELECT r.material_id, SUM(r.qty_reserved) FROM wo_reservations r JOIN work_orders w ON w.id = r.wo_id "
            "WHERE r.status = 'Active' AND w.status IN ('Planned', 'Released') GROUP BY r.material_id",
            [&](sqlite3_stmt* s) {
                auto it = slot.find(PlainDb::text(s, 0));
                if (it != slot.end()) stock[it->second].own += PlainDb::real(s, 1);
            });
    db.exec("COMMIT");
    std::vector<MRPRequirement> out;
    for (std::size_t m : order) {
        Stock& st = stock[m];
        if (!st.found) continue;
        MRPRequirement& q = out.emplace_back();
        q.material_id = material_ids[m];
        q.sifra = std::move(st.code);
        q.material_name = std::move(st.name);
        q.required_qty = required[m];
        q.on_hand = st.on_hand;
        q.reserved = std::max(0.0, st.reserved - st.own);
        if (q.reserved < 1e-9) q.reserved = 0.0;
        q.available = q.on_hand - q.reserved;
        q.deficit = std::max(0.0, q.required_qty - q.available);
        q.lead_time_days = st.lead;
        if (q.deficit > 0.0 && due[m]) {
            const std::chrono::year_month_day day{*due[m] - std::chrono::days{st.lead}};
            char text[16];
            std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                          static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
            q.suggested_order_date = std::string(text);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const MRPRequirement& a, const MRPRequirement& b) { return a.deficit > b.deficit; });
    return out;
}

bool near(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(a)); }

// Empty when both answers are the same (rows whose deficits tie may stand in either order).
std::string difference(const std::vector<MRPRequirement>& engine, const std::vector<MRPRequirement>& floor) {
    if (engine.size() != floor.size())
        return "rows: " + std::to_string(engine.size()) + " against " + std::to_string(floor.size());
    std::map<std::string, const MRPRequirement*> by_id;
    for (const auto& r : floor) by_id[r.material_id] = &r;
    for (std::size_t i = 0; i < engine.size(); ++i) {
        const MRPRequirement& a = engine[i];
        if (a.material_id != floor[i].material_id && !near(a.deficit, floor[i].deficit))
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

// MRP-lite beside its floor, both on the same database; their answers are checked once.
void BM_MrpLiteBesideFloor(benchmark::State& state) {
    Database& db = planning_database(static_cast<int>(state.range(0)));
    torva::plant::ProductionPlanningEngine engine(db);
    {
        const auto engine_rows = engine.calculate_mrp_lite();
        const auto plain_rows = plain_mrp_lite(db.db_path);
        if (const std::string diff = difference(engine_rows, plain_rows); !diff.empty()) {
            state.SkipWithError(("the floor and MRP-lite disagree: " + diff).c_str());
            return;
        }
        std::size_t short_rows = 0;
        for (const auto& r : plain_rows) short_rows += r.deficit > 0.0;
        state.counters["materials"] = static_cast<double>(plain_rows.size());
        state.counters["short"] = static_cast<double>(short_rows);
    }
    torva::bench::program_beside_floor(
        state, [&] { benchmark::DoNotOptimize(plain_mrp_lite(db.db_path)); },
        [&] { benchmark::DoNotOptimize(engine.calculate_mrp_lite()); });
}
BENCHMARK(BM_MrpLiteBesideFloor)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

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
