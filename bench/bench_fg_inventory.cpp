// Finished-goods stock tab over many finished goods: the tab's load (stock table, filter,
// emptied cost table) shown and painted beside its floor (the statement on SQLite's C API into
// plain structs) and the service, and the cost table of one product with many receipts, its
// service beside its floor.
#include <benchmark/benchmark.h>

#include <QTableView>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <optional>

#include "common/paths.h"
#include "plain_plant.h"
#include "plant/services/fg_inventory_service.h"
#include "plant/services/stock_service.h"
#include "plant/store/database.h"
#include "plant/ui/fg_inventory_tab.h"
#include "seed.h"
#include "shown_tab.h"

namespace {

using torva::plant::Database;

constexpr int kReceiptsOfFirst = 500;

// `products` finished goods, four of five with a stock row and limits, each with a price; the
// first has `kReceiptsOfFirst` receipts of completed orders. Seeded once per process and size.
Database& seeded_database(int products) {
    static std::map<int, std::unique_ptr<Database>> databases;
    auto& slot = databases[products];
    if (slot) return *slot;
    slot = std::make_unique<Database>(
        (torva::app_dir() / ("bench_fg_inventory_" + std::to_string(products) + ".db")).string());
    torva::testing::PlantSeed seed(*slot);
    seed.begin();
    for (int p = 0; p < products; ++p) {
        char code[16];
        std::snprintf(code, sizeof code, "FG%05d", p + 1);
        const std::string id = seed.product(code);
        if (p % 5 != 0) seed.stock(id, p % 7 * 10.0, 0.0, p % 4 == 0 ? 20.0 : 0.0, p % 3 == 0 ? 50.0 : 0.0);
        seed.price(id, 10.0 + p % 50, "2020-01-01");
    }
    for (int r = 0; r < kReceiptsOfFirst; ++r) {
        const std::string wo = seed.order({.product_code = "FG00001",
                                           .quantity = 10,
                                           .status = r % 10 == 0 ? "Partially Completed" : "Completed",
                                           .actual_end_date = "2025-01-01"});
        seed.receipt({.wo_id = wo, .product_code = "FG00001", .qty_produced = 10, .material_cost = 50.0,
                      .unit_cost = 6.0, .overhead_cost = 5.0, .labor_cost = 5.0});
    }
    seed.commit();
    return *slot;
}

void BM_FGInventoryQuery(benchmark::State& state) {
    torva::plant::StockService service(seeded_database(static_cast<int>(state.range(0))),
                                       torva::plant::StockKind::FinishedGood);
    for (auto _ : state) {
        auto rows = service.items();
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_FGInventoryQuery)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FGInventoryTabLoad(benchmark::State& state) {
    torva::plant::FGInventoryTab tab(seeded_database(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        tab.refresh_data();
        benchmark::DoNotOptimize(tab.proxy().rowCount());
    }
}
BENCHMARK(BM_FGInventoryTabLoad)->Arg(10000)->Unit(benchmark::kMillisecond);

// A finished good with its stock as a plain program holds it.
struct PlainGood {
    std::string id, code, name;
    bool has_stock = false;
    double current = 0, reserved = 0, min = 0, max = 0, available = 0;
};

// Every finished good with its stock row, if any, by code, plainly.
std::vector<PlainGood> plain_goods(const std::string& path) {
    using torva::bench::PlainDb;
    PlainDb db(path);
    std::vector<PlainGood> out;
    db.each("SELECT m.id, m.code, m.name, i.id IS NOT NULL, COALESCE(i.current_stock, 0.0), "
            "COALESCE(i.reserved_stock, 0.0), COALESCE(i.min_stock, 0.0), COALESCE(i.max_stock, 0.0) "
            "FROM materials m LEFT JOIN inventory i ON i.material_id = m.id WHERE m.type = 'FG' ORDER BY m.code",
            [&](sqlite3_stmt* s) {
                const double current = PlainDb::real(s, 4), reserved = PlainDb::real(s, 5);
                out.push_back({PlainDb::text(s, 0), PlainDb::text(s, 1), PlainDb::text(s, 2), PlainDb::integer(s, 3) != 0,
                               current, reserved, PlainDb::real(s, 6), PlainDb::real(s, 7), current - reserved});
            });
    return out;
}

// The shown tab's refresh, painted, beside its floor and the service.
void BM_FGInventoryShownReload(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::StockService service(db, torva::plant::StockKind::FinishedGood);
    torva::plant::FGInventoryTab tab(db);
    if (plain_goods(db.db_path).size() != service.items().size()) {
        state.SkipWithError("the floor and the service read another number of rows");
        return;
    }
    std::vector<PlainGood> plain;
    decltype(service.items()) rows;
    torva::bench::reload_beside_floor(
        state, tab, [&] { plain = plain_goods(db.db_path); }, [&] { rows = service.items(); },
        [&] { tab.refresh_data(); });
}
BENCHMARK(BM_FGInventoryShownReload)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Selecting the product with many receipts: its cost table and summary.
void BM_FGCostingSelect(benchmark::State& state) {
    torva::plant::FGInventoryTab tab(seeded_database(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        tab.table()->clearSelection();
        tab.table()->selectRow(0);
        benchmark::DoNotOptimize(tab.costing_model().rowCount());
    }
}
BENCHMARK(BM_FGCostingSelect)->Arg(10000)->Unit(benchmark::kMillisecond);

// A receipt of one product as a plain program holds it for the cost table.
struct PlainReceipt {
    std::string order_number;
    long long qty = 0;
    double material = 0, overhead = 0, labor = 0, unit = 0;
    std::string production_date, end_date;
    double selling_price = 0;
};

// The product's receipts of completed orders, newest first, each with the product's price of
// the day, plainly.
std::vector<PlainReceipt> plain_receipts(const std::string& path, const std::string& item_id) {
    using torva::bench::PlainDb;
    PlainDb db(path);
    const std::string day = torva::bench::plain::today();
    std::string code;
    double price = 0;
    db.first("SELECT code, COALESCE(" TORVA_PLAIN_PRICE_OF_DAY("?2") ", 0.0) FROM materials WHERE id = ?2 AND type = 'FG'",
             [&](sqlite3_stmt* s) {
                 code = PlainDb::text(s, 0);
                 price = PlainDb::real(s, 1);
             },
             day, item_id);
    std::vector<PlainReceipt> out;
    db.each("SELECT w.order_number, f.qty_produced, COALESCE(f.material_cost, 0.0), COALESCE(f.overhead_cost, 0.0), "
            "COALESCE(f.labor_cost, 0.0), COALESCE(f.unit_cost, 0.0), f.production_date, w.actual_end_date "
            "FROM finished_goods f JOIN work_orders w ON w.id = f.wo_id WHERE f.product_code = ? AND w.status = 'Completed' "
            "ORDER BY w.actual_end_date DESC, f.created_at DESC, f.rowid DESC",
            [&](sqlite3_stmt* s) {
                out.push_back({PlainDb::text(s, 0), PlainDb::integer(s, 1), PlainDb::real(s, 2), PlainDb::real(s, 3),
                               PlainDb::real(s, 4), PlainDb::real(s, 5), PlainDb::text(s, 6), PlainDb::text(s, 7), price});
            },
            code);
    return out;
}

// The same product's receipts and figures through the service, without any widget, beside its
// floor; each read is held until the next is done, as the tab's cost table holds it.
void BM_FGCostingBesideFloor(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::FGInventoryService service(db);
    if (service.costing("mat-FG00001")->receipts.size() != plain_receipts(db.db_path, "mat-FG00001").size()) {
        state.SkipWithError("the floor and the service read another number of receipts");
        return;
    }
    std::optional<torva::plant::FGCosting> costing;
    std::vector<PlainReceipt> plain;
    torva::bench::program_beside_floor(
        state, [&] { plain = plain_receipts(db.db_path, "mat-FG00001"); },
        [&] { costing = service.costing("mat-FG00001"); });
}
BENCHMARK(BM_FGCostingBesideFloor)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
