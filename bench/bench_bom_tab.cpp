// BOM tab: building the tab over a product with many lines, each priced with its price of the
// day, against the bare statements building the same rows without any widget.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/paths.h"
#include "plant/services/bom_service.h"
#include "plant/services/detail/bom_sql.h"
#include "plant/services/pricing.h"
#include "plant/store/database.h"
#include "plant/ui/bom_tab.h"
#include "seed.h"
#include "shown_tab.h"

namespace {

using torva::plant::Database;

// One finished good with one version of `lines` lines, each of its own material with three
// prices (an old one, the current one and a future one); seeded once per process and size.
Database& seeded_database(int lines) {
    static std::map<int, std::unique_ptr<Database>> databases;
    auto& slot = databases[lines];
    if (slot) return *slot;
    slot = std::make_unique<Database>((torva::app_dir() / ("bench_bom_" + std::to_string(lines) + ".db")).string());
    torva::testing::PlantSeed seed(*slot);
    seed.begin();
    seed.product("FG00001", "Chair");
    const std::string version = seed.version("FG00001", "1.0");
    for (int i = 0; i < lines; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "M%05d", i + 1);
        const std::string material = seed.material(code);
        seed.price(material, 1.0 + i, "2020-01-01", "2020-12-31");
        seed.price(material, 2.0 + i, "2021-01-01");
        seed.price(material, 3.0 + i, "2999-01-01");
        seed.line(version, "FG00001", material, 0.5 + i % 7);
    }
    seed.commit();
    return *slot;
}

}  // namespace

// The tab's load of its data (what every refresh, dialog and delete runs): both statements,
// the models refilled and the views told.
static void BM_BomTabLoad(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::BOMTab tab(db);
    for (auto _ : state) {
        tab.refresh_data();
        benchmark::DoNotOptimize(tab.lines_model().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BomTabLoad)->Arg(500)->Arg(10000)->Unit(benchmark::kMillisecond);

// Building the whole tab (its widgets, then the first load).
static void BM_BomTabBuild(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        torva::plant::BOMTab tab(db);
        benchmark::DoNotOptimize(tab.lines_model().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BomTabBuild)->Arg(500)->Unit(benchmark::kMillisecond);

namespace {

// The statements of a tab load (versions, then all lines with their prices) on one connection,
// building the same typed rows by hand.
struct BareBomRead {
    std::vector<torva::plant::BomVersionRow> versions;
    std::vector<torva::plant::BomLineRow> lines;
};
BareBomRead bare_bom_read(Database& db) {
    using namespace torva::plant;
    BareBomRead out;
    Connection c = db.get_connection();
    for (const Row& r : c.query(detail::bom_versions_sql()))
        out.versions.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_opt_text(), r[4].as_opt_text(),
                                r[5].as_opt_text(), r[6].as_int() != 0});
    for (const Row& r : c.query(detail::bom_lines_sql(false), {price_day_today()}))
        out.lines.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text(), r[4].as_text(),
                             r[5].as_double(), r[6].as_opt_text(), r[7].as_opt_text(), r[8].as_double()});
    return out;
}

}  // namespace

static void BM_BomLinesQuery(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const BareBomRead read = bare_bom_read(db);
        benchmark::DoNotOptimize(read.versions.size() + read.lines.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BomLinesQuery)->Arg(500)->Arg(10000)->Unit(benchmark::kMillisecond);

// The shown tab's load, painted, beside its bare statements.
static void BM_BomShownReload(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::BOMTab tab(db);
    BareBomRead read;
    torva::bench::reload_beside_query(state, tab, [&] { read = bare_bom_read(db); }, [&] { tab.refresh_data(); });
}
BENCHMARK(BM_BomShownReload)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
