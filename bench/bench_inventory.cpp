// Material stock tab and stock report over many materials with moves and reservations: the
// tab's load and one search keystroke of the report, each shown and painted beside its floor
// (the statement on SQLite's C API into plain structs, plain_plant.h) and its service.
#include <benchmark/benchmark.h>

#include <QLineEdit>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "common/paths.h"
#include "plain_plant.h"
#include "plant/services/inventory_service.h"
#include "plant/store/database.h"
#include "plant/ui/inventory_report_tab.h"
#include "plant/ui/inventory_tab.h"
#include "seed.h"
#include "shown_tab.h"

namespace {

using torva::plant::Database;

// `materials` raw materials, each with a stock row, a price, a receipt, an issue and a
// consumption; every third one reserved by one of 100 work orders; 50 finished goods. Seeded
// once per process and size.
Database& seeded_database(int materials) {
    static std::map<int, std::unique_ptr<Database>> databases;
    auto& slot = databases[materials];
    if (slot) return *slot;
    slot = std::make_unique<Database>(
        (torva::app_dir() / ("bench_inventory_" + std::to_string(materials) + ".db")).string());
    torva::testing::PlantSeed seed(*slot);
    seed.begin();
    std::vector<std::string> orders;
    for (int p = 0; p < 50; ++p) {
        char code[16];
        std::snprintf(code, sizeof code, "FG%05d", p + 1);
        seed.stock(seed.product(code), 10.0 + p);
        if (p < 2)
            for (int o = 0; o < 50; ++o) orders.push_back(seed.order({.product_code = code, .quantity = 10}));
    }
    for (int m = 0; m < materials; ++m) {
        char code[16];
        std::snprintf(code, sizeof code, "M%05d", m + 1);
        const std::string id = seed.material(code);
        seed.stock(id, 100.0, 0.0, m % 4 == 0 ? 50.0 : 0.0, m % 5 == 0 ? 90.0 : 0.0);
        seed.price(id, 1.0 + (m % 100) * 0.5, "2020-01-01");
        seed.layer(id, 110.0, 1.0, "2024-01-01");
        seed.move(id, 110.0, "IN", 1.0);
        seed.move(id, 6.0, "OUT");
        seed.move(id, 4.0, "CONS", 1.0, orders[static_cast<std::size_t>(m) % orders.size()]);
        if (m % 3 == 0) {
            const std::string& wo = orders[static_cast<std::size_t>(m) % orders.size()];
            seed.reservation(wo, id, 20.0);
            seed.move(id, 20.0, "RESV", 0.0, wo);
        }
    }
    seed.commit();
    return *slot;
}

void BM_InventoryQuery(benchmark::State& state) {
    torva::plant::InventoryService service(seeded_database(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        auto rows = service.material_stock();
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_InventoryQuery)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_InventoryTabLoad(benchmark::State& state) {
    torva::plant::InventoryTab tab(seeded_database(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        tab.refresh_data();
        benchmark::DoNotOptimize(tab.proxy().rowCount());
    }
}
BENCHMARK(BM_InventoryTabLoad)->Arg(10000)->Unit(benchmark::kMillisecond);

// The shown tab's refresh, painted, beside its floor and the service.
void BM_InventoryShownReload(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::InventoryService service(db);
    torva::plant::InventoryTab tab(db);
    auto floor = [&] {
        torva::bench::PlainDb plain_db(db.db_path);
        return torva::bench::plain::material_stock(plain_db, torva::bench::plain::today());
    };
    if (floor().size() != service.material_stock().size()) {
        state.SkipWithError("the floor and the service read another number of rows");
        return;
    }
    std::vector<torva::bench::plain::MaterialStock> plain;
    std::vector<torva::plant::MaterialStockRow> rows;
    torva::bench::reload_beside_floor(
        state, tab, [&] { plain = floor(); }, [&] { rows = service.material_stock(); }, [&] { tab.refresh_data(); });
}
BENCHMARK(BM_InventoryShownReload)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The searches a user types: each keystroke runs the report again.
const char* const kSearches[] = {"M0", "M00"};

void BM_InventoryReportSearchQuery(benchmark::State& state) {
    torva::plant::InventoryService service(seeded_database(static_cast<int>(state.range(0))));
    std::size_t i = 0;
    for (auto _ : state) {
        auto rows = service.stock_report(kSearches[i++ % 2]);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_InventoryReportSearchQuery)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_InventoryReportSearch(benchmark::State& state) {
    torva::plant::InventoryReportTab tab(seeded_database(static_cast<int>(state.range(0))));
    std::size_t i = 0;
    for (auto _ : state) {
        tab.search_edit()->setText(kSearches[i++ % 2]);
        benchmark::DoNotOptimize(tab.model().rowCount());
    }
}
BENCHMARK(BM_InventoryReportSearch)->Arg(10000)->Unit(benchmark::kMillisecond);

// A keystroke in the shown report, painted, beside the floor and the service for the same text.
void BM_InventoryReportShownSearch(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::InventoryService service(db);
    torva::plant::InventoryReportTab tab(db);
    auto floor = [&](const char* search) {
        torva::bench::PlainDb plain_db(db.db_path);
        return torva::bench::plain::stock_report(plain_db, torva::bench::plain::today(), search);
    };
    for (const char* search : kSearches)
        if (floor(search).size() != service.stock_report(search).size()) {
            state.SkipWithError("the floor and the service read another number of rows");
            return;
        }
    std::size_t floor_i = 0, query_i = 0, search_i = 0;
    std::vector<torva::bench::plain::StockReport> plain;
    std::vector<torva::plant::StockReportRow> rows;
    torva::bench::reload_beside_floor(
        state, tab, [&] { plain = floor(kSearches[floor_i++ % 2]); },
        [&] { rows = service.stock_report(kSearches[query_i++ % 2]); },
        [&] { tab.search_edit()->setText(kSearches[search_i++ % 2]); });
}
BENCHMARK(BM_InventoryReportShownSearch)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
