// Price list tab: building the tab over many price rows, headless, and the service's query that
// builds the same rows without widgets; and its refresh in a shown window beside its floor (the
// statement on SQLite's C API into plain structs) and the service.
#include <benchmark/benchmark.h>

#include <QPushButton>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/paths.h"
#include "plain_plant.h"
#include "plant/services/price_list_service.h"
#include "plant/store/database.h"
#include "plant/ui/price_list_tab.h"
#include "seed.h"
#include "shown_tab.h"

namespace {

// A database with `prices` price rows, five per item (some open-ended, some inactive); seeded
// once per process and size.
torva::plant::Database& seeded_database(int prices) {
    static std::map<int, std::unique_ptr<torva::plant::Database>> databases;
    auto& slot = databases[prices];
    if (slot) return *slot;
    slot = std::make_unique<torva::plant::Database>(
        (torva::app_dir() / ("bench_price_list_" + std::to_string(prices) + ".db")).string());
    torva::testing::PlantSeed seed(*slot);
    seed.begin();
    for (int m = 0; m < prices / 5; ++m) {
        char code[16];
        std::snprintf(code, sizeof code, "M%05d", m + 1);
        const std::string id = seed.material(code, std::string("Materijal ") + code);
        for (int k = 0; k < 5; ++k) {
            char from[16];
            std::snprintf(from, sizeof from, "202%d-0%d-01", k, k + 1);
            seed.price(id, 1.0 + m * 0.25 + k, from, k % 2 ? std::nullopt : std::optional<std::string>("2030-12-31"),
                       k != 3);
        }
    }
    seed.commit();
    return *slot;
}

// The tab's statement, plainly, on a connection of its own (as each load opens one).
std::vector<torva::bench::plain::Price> plain_prices(const std::string& path) {
    torva::bench::PlainDb db(path);
    return torva::bench::plain::prices(db);
}

}  // namespace

static void BM_PriceListQuery(benchmark::State& state) {
    torva::plant::Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::PriceListService service(db);
    for (auto _ : state) {
        auto rows = service.list_prices();
        benchmark::DoNotOptimize(rows.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PriceListQuery)->Arg(10000)->Unit(benchmark::kMillisecond);

static void BM_PriceListTabLoad(benchmark::State& state) {
    torva::plant::Database& db = seeded_database(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        torva::plant::PriceListTab tab(db);
        benchmark::DoNotOptimize(tab.model().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PriceListTabLoad)->Arg(10000)->Unit(benchmark::kMillisecond);

// The refresh button of the shown tab, painted, beside its floor and the service.
static void BM_PriceListShownReload(benchmark::State& state) {
    torva::plant::Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::PriceListService service(db);
    torva::plant::PriceListTab tab(db);
    if (plain_prices(db.db_path).size() != service.list_prices().size()) {
        state.SkipWithError("the floor and the service read other rows");
        return;
    }
    std::vector<torva::bench::plain::Price> plain;
    std::vector<torva::plant::PriceListRow> rows;
    torva::bench::reload_beside_floor(
        state, tab, [&] { plain = plain_prices(db.db_path); }, [&] { rows = service.list_prices(); },
        [&] { tab.refresh_button()->click(); });
}
BENCHMARK(BM_PriceListShownReload)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
