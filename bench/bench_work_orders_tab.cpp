// Work orders tab: building the tab (list, figures, planned cost) over many orders, headless.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plant/store/constants.h"
#include "plant/store/database.h"
#include "common/paths.h"
#include "plant/ui/work_orders_tab.h"

namespace {

// A database with `orders` work orders over 20 products (each with two BOM versions of eight
// priced lines), 4 plants with 3 lines each; seeded once per process and size.
torva::plant::Database& seeded_database(int orders) {
    static std::map<int, std::unique_ptr<torva::plant::Database>> databases;
    auto& slot = databases[orders];
    if (slot) return *slot;
    using torva::plant::Params;
    using torva::new_uuid;
    slot = std::make_unique<torva::plant::Database>(
        (torva::app_dir() / ("bench_work_orders_" + std::to_string(orders) + ".db")).string());
    const std::string now = torva::get_current_datetime_iso();
    slot->transaction([&](torva::plant::Connection& c) {
        std::vector<std::string> materials;
        for (int m = 0; m < 40; ++m) {
            std::string id = new_uuid();
            char code[16];
            std::snprintf(code, sizeof code, "M%05d", m + 1);
            c.execute("INSERT INTO materials (id, code, name, type, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                      {id, code, std::string("Materijal ") + code, torva::plant::MATERIAL_TYPE_MATERIAL, now, now});
            c.execute("INSERT INTO price_list (id, material_id, sifra, unit_price, valid_from, is_active, created_at, "
                      "updated_at) VALUES (?, ?, ?, ?, '2020-01-01', 1, ?, ?)",
                      {new_uuid(), id, code, 1.0 + m * 0.25, now, now});
            materials.push_back(id);
        }
        std::vector<std::pair<std::string, std::string>> versions;  // product code, version id
        for (int p = 0; p < 20; ++p) {
            char code[16];
            std::snprintf(code, sizeof code, "FG%05d", p + 1);
            c.execute("INSERT INTO materials (id, code, name, type, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                      {new_uuid(), code, std::string("Proizvod ") + code, torva::plant::MATERIAL_TYPE_FG, now, now});
            for (int v = 0; v < 2; ++v) {
                std::string vid = new_uuid();
                c.execute("INSERT INTO bom_versions (id, product_code, version, is_active, created_at, updated_at) "
                          "VALUES (?, ?, ?, 1, ?, ?)",
                          {vid, code, std::to_string(v + 1) + ".0", now, now});
                for (int l = 0; l < 8; ++l)
                    c.execute("INSERT INTO bom_items (id, product_code, material_id, quantity_required, version_id, "
                              "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                              {new_uuid(), code, materials[static_cast<std::size_t>((p + l * 3) % 40)], 0.5 + l,
                               vid, now, now});
                versions.emplace_back(code, vid);
            }
        }
        std::vector<std::pair<std::string, std::string>> lines;  // plant id, line id
        for (int pl = 0; pl < 4; ++pl) {
            std::string plant = new_uuid();
            c.execute("INSERT INTO production_plants (id, code, name, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
                      {plant, "P" + std::to_string(pl + 1), "Pogon " + std::to_string(pl + 1), now, now});
            for (int l = 0; l < 3; ++l) {
                std::string line = new_uuid();
                c.execute("INSERT INTO production_lines (id, plant_id, code, name, created_at, updated_at) "
                          "VALUES (?, ?, ?, ?, ?, ?)",
                          {line, plant, "L" + std::to_string(l + 1), "Linija " + std::to_string(l + 1), now, now});
                lines.emplace_back(plant, line);
            }
        }
        const char* statuses[] = {"Planned", "Released", "In Progress", "Partially Completed", "Completed"};
        std::vector<Params> rows;
        rows.reserve(static_cast<std::size_t>(orders));
        for (int i = 0; i < orders; ++i) {
            const auto& [product, version] = versions[static_cast<std::size_t>(i) % versions.size()];
            const auto& [plant, line] = lines[static_cast<std::size_t>(i) % lines.size()];
            char number[32], stamp[32];
            std::snprintf(number, sizeof number, "WO-20240101-%06X", i);
            std::snprintf(stamp, sizeof stamp, "2024-01-%02dT%02d:%02d:%02dZ", 1 + i % 28, i / 3600 % 24, i / 60 % 60,
                          i % 60);
            rows.push_back({new_uuid(), number, product, 10 + i % 90, "2024-06-30", "Medium", statuses[i % 5],
                            (i % 10 == 0) ? torva::plant::Value() : torva::plant::Value(version), plant, line, i % 10,
                            static_cast<double>(i % 101), static_cast<double>(i % 77), stamp, now});
        }
        c.execute_many("INSERT INTO work_orders (id, order_number, product_code, quantity, due_date, priority, status, "
                       "bom_version_id, plant_id, line_id, qty_finished, qty_reserved_pct, qty_consumed_pct, "
                       "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       rows);
    });
    return *slot;
}

}  // namespace

static void BM_WorkOrdersTabLoad(benchmark::State& state) {
    torva::plant::Database& db = seeded_database(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        torva::plant::WorkOrdersTab tab(db);
        benchmark::DoNotOptimize(tab.table->rowCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WorkOrdersTabLoad)->Arg(10000)->Unit(benchmark::kMillisecond);
