// BOM tab: building the tab over a product with many lines, each priced with its price of the
// day; its statements beside their floor (plain statements on SQLite's C API into plain
// structs); and the shown tab's load beside the floor and the service.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "beside_floor.h"
#include "common/paths.h"
#include "plain_plant.h"
#include "plant/services/bom_service.h"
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

using torva::bench::PlainDb;

// A tab load's rows as a plain program holds them: the versions, then every line with its
// material and the material's price of the day.
struct PlainVersion {
    std::string id, product_code, version;
    std::optional<std::string> description, valid_from, valid_to;
    bool active = false;
};
struct PlainLine {
    std::string id, product_code, material_id, code, name;
    double quantity = 0;
    std::optional<std::string> unit, version_id;
    double price = 0;
};
struct PlainBom {
    std::vector<PlainVersion> versions;
    std::vector<PlainLine> lines;
};

PlainBom plain_bom(const std::string& path) {
    PlainDb db(path);
    PlainBom out;
    db.each("SELECT id, product_code, version, description, valid_from, valid_to, is_active FROM bom_versions "
            "ORDER BY product_code, version",
            [&](sqlite3_stmt* s) {
                out.versions.push_back({PlainDb::text(s, 0), PlainDb::text(s, 1), PlainDb::text(s, 2),
                                        PlainDb::opt_text(s, 3), PlainDb::opt_text(s, 4), PlainDb::opt_text(s, 5),
                                        PlainDb::integer(s, 6) != 0});
            });
    db.each("SELECT bi.id, bi.product_code, bi.material_id, m.code, m.name, bi.quantity_required, bi.unit, "
            "bi.version_id, COALESCE(" TORVA_PLAIN_PRICE_OF_DAY("m.id") ", 0.0) "
            "FROM bom_items bi JOIN materials m ON m.id = bi.material_id ORDER BY bi.product_code, m.code, bi.rowid",
            [&](sqlite3_stmt* s) {
                out.lines.push_back({PlainDb::text(s, 0), PlainDb::text(s, 1), PlainDb::text(s, 2), PlainDb::text(s, 3),
                                     PlainDb::text(s, 4), PlainDb::real(s, 5), PlainDb::opt_text(s, 6),
                                     PlainDb::opt_text(s, 7), PlainDb::real(s, 8)});
            },
            torva::bench::plain::today());
    return out;
}

}  // namespace

// The service's statements of a tab load beside their floor.
static void BM_BomTablesBesideFloor(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::BomService service(db);
    if (service.tables(std::nullopt).lines.size() != plain_bom(db.db_path).lines.size()) {
        state.SkipWithError("the floor and the service read another number of lines");
        return;
    }
    PlainBom plain;
    torva::plant::BomTables tables;
    torva::bench::program_beside_floor(
        state, [&] { plain = plain_bom(db.db_path); }, [&] { tables = service.tables(std::nullopt); });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BomTablesBesideFloor)->Arg(500)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The shown tab's load, painted, beside its floor and the service.
static void BM_BomShownReload(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::BomService service(db);
    torva::plant::BOMTab tab(db);
    PlainBom plain;
    torva::plant::BomTables tables;
    torva::bench::reload_beside_floor(
        state, tab, [&] { plain = plain_bom(db.db_path); }, [&] { tables = service.tables(std::nullopt); },
        [&] { tab.refresh_data(); });
}
BENCHMARK(BM_BomShownReload)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
