// Work orders tab: the list's statements and typed rows without any widget, building the whole
// tab (list, figures, planned cost, model and view) over the same database, its shown refresh
// beside its floor (plain statements on SQLite's C API into plain structs, the planned costs in
// a plain loop) and the service, and a search keystroke over the list. The planner tab's plan
// board over the same orders, shown, beside its floor and the service.
#include <benchmark/benchmark.h>

#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <memory>
#include <string>
#include <vector>

#include "common/paths.h"
#include "plain_plant.h"
#include "plant/services/work_orders.h"
#include "plant/store/constants.h"
#include "plant/store/database.h"
#include "plant/ui/planner_tab.h"
#include "plant/ui/work_orders_tab.h"
#include "seed.h"
#include "shown_tab.h"

namespace {

using torva::plant::Database;

// A database with `orders` work orders over 20 products (each with two BOM versions of eight
// priced lines), 4 plants with 3 lines each; seeded once per process and size.
Database& seeded_database(int orders) {
    static std::map<int, std::unique_ptr<Database>> databases;
    auto& slot = databases[orders];
    if (slot) return *slot;
    slot = std::make_unique<Database>(
        (torva::app_dir() / ("bench_work_orders_" + std::to_string(orders) + ".db")).string());
    torva::testing::PlantSeed seed(*slot);
    seed.begin();
    char code[16];
    std::vector<std::string> materials;
    for (int m = 0; m < 40; ++m) {
        std::snprintf(code, sizeof code, "M%05d", m + 1);
        materials.push_back(seed.material(code, std::string("Materijal ") + code));
        seed.price(materials.back(), 1.0 + m * 0.25, "2020-01-01");
    }
    std::vector<std::pair<std::string, std::string>> versions;  // product code, version id
    for (int p = 0; p < 20; ++p) {
        std::snprintf(code, sizeof code, "FG%05d", p + 1);
        seed.product(code, std::string("Proizvod ") + code);
        for (int v = 0; v < 2; ++v) {
            std::string vid = seed.version(code, std::to_string(v + 1) + ".0");
            for (int l = 0; l < 8; ++l)
                seed.line(vid, code, materials[static_cast<std::size_t>((p + l * 3) % 40)], 0.5 + l);
            versions.emplace_back(code, vid);
        }
    }
    std::vector<std::pair<std::string, std::string>> lines;  // plant id, line id
    for (int pl = 0; pl < 4; ++pl) {
        std::string plant = seed.production_plant("P" + std::to_string(pl + 1), "Pogon " + std::to_string(pl + 1));
        for (int l = 0; l < 3; ++l)
            lines.emplace_back(plant, seed.production_line(plant, "L" + std::to_string(l + 1),
                                                           "Linija " + std::to_string(l + 1)));
    }
    const char* statuses[] = {"Planned", "Released", "In Progress", "Partially Completed", "Completed"};
    char stamp[32];
    for (int i = 0; i < orders; ++i) {
        const auto& [product, version] = versions[static_cast<std::size_t>(i) % versions.size()];
        const auto& [plant, line] = lines[static_cast<std::size_t>(i) % lines.size()];
        std::snprintf(stamp, sizeof stamp, "2024-01-%02dT%02d:%02d:%02dZ", 1 + i % 28, i / 3600 % 24, i / 60 % 60,
                      i % 60);
        seed.stamp = stamp;
        torva::testing::OrderSeed o;
        o.product_code = product;
        o.quantity = 10 + i % 90;
        o.due_date = "2024-06-30";
        o.status = statuses[i % 5];
        if (i % 10 != 0) o.bom_version_id = version;
        o.plant_id = plant;
        o.line_id = line;
        o.qty_finished = i % 10;
        o.qty_reserved_pct = static_cast<double>(i % 101);
        o.qty_consumed_pct = static_cast<double>(i % 77);
        seed.order(o);
    }
    seed.commit();
    return *slot;
}

using torva::bench::PlainDb;

// An order as a plain program holds it for the lists.
struct PlainOrder {
    std::string id, order_number, product_code, product_name;
    double quantity = 0, qty_finished = 0;
    std::string due_date, priority, status, plant_name, line_name;
    double reserved = 0, consumed = 0;
    bool locked = false;
    std::string actual_end_date, bom_version_id;
    double planned_cost = 0;
};

// The orders with their product, plant and line names in `order_by`'s order; with `costs`
// each order's planned cost: its quantity times the material cost of one unit of its version
// (the version's lines at their materials' prices of the day, none counting 0).
std::vector<PlainOrder> plain_orders(const std::string& path, const char* statement, bool costs) {
    PlainDb db(path);
    db.exec("BEGIN");
    std::vector<PlainOrder> out;
    db.each(statement, [&](sqlite3_stmt* s) {
        out.push_back({PlainDb::text(s, 0), PlainDb::text(s, 1), PlainDb::text(s, 2), PlainDb::text(s, 3),
                       PlainDb::real(s, 4), PlainDb::real(s, 5), PlainDb::text(s, 6), PlainDb::text(s, 7),
                       PlainDb::text(s, 8), PlainDb::text(s, 9), PlainDb::text(s, 10), PlainDb::real(s, 11),
                       PlainDb::real(s, 12), PlainDb::integer(s, 13) != 0, PlainDb::text(s, 14), PlainDb::text(s, 15),
                       0.0});
    });
    if (costs) {
        std::unordered_map<std::string, double> unit_cost;
        db.each("SELECT bi.version_id, bi.quantity_required * COALESCE(" TORVA_PLAIN_PRICE_OF_DAY("bi.material_id") ", 0.0) "
                "FROM bom_items bi WHERE bi.version_id IN (SELECT DISTINCT bom_version_id FROM work_orders "
                "WHERE bom_version_id <> '')",
                [&](sqlite3_stmt* s) { unit_cost[PlainDb::text(s, 0)] += PlainDb::real(s, 1); },
                torva::bench::plain::today());
        for (PlainOrder& o : out)
            if (auto it = unit_cost.find(o.bom_version_id); !o.bom_version_id.empty() && it != unit_cost.end())
                o.planned_cost = it->second * o.quantity;
    }
    db.exec("COMMIT");
    return out;
}

#define TORVA_PLAIN_ORDERS                                                                                       \
    "SELECT wo.id, wo.order_number, wo.product_code, m.name, wo.quantity, wo.qty_finished, wo.due_date, "        \
    "wo.priority, wo.status, pp.name, pl.name, wo.qty_reserved_pct, wo.qty_consumed_pct, wo.is_locked, "         \
    "wo.actual_end_date, wo.bom_version_id FROM work_orders wo LEFT JOIN materials m ON m.code = wo.product_code " \
    "LEFT JOIN production_plants pp ON pp.id = wo.plant_id LEFT JOIN production_lines pl ON pl.id = wo.line_id "

// The work orders tab's list (newest first, with planned costs) and the planner's plan board
// (by due date and priority), plainly.
std::vector<PlainOrder> plain_list(const std::string& path) {
    return plain_orders(path, TORVA_PLAIN_ORDERS "ORDER BY wo.created_at DESC", true);
}
std::vector<PlainOrder> plain_board(const std::string& path) {
    return plain_orders(path, TORVA_PLAIN_ORDERS "ORDER BY wo.due_date ASC, wo.priority ASC", false);
}

}  // namespace

// The statements of the list and the typed rows they give, without any widget.
static void BM_WorkOrdersQuery(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::WorkOrderService service(db);
    for (auto _ : state) {
        auto rows = service.list();
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WorkOrdersQuery)->Arg(10000)->Unit(benchmark::kMillisecond);

// The whole tab: its widgets, the same statements, the model and the view over it.
static void BM_WorkOrdersTabLoad(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        torva::plant::WorkOrdersTab tab(db);
        benchmark::DoNotOptimize(tab.proxy().rowCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WorkOrdersTabLoad)->Arg(10000)->Unit(benchmark::kMillisecond);

// The refresh button of the shown tab, painted, beside its floor and the service.
static void BM_WorkOrdersShownReload(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::WorkOrderService service(db);
    torva::plant::WorkOrdersTab tab(db);
    {
        const auto plain = plain_list(db.db_path);
        const auto rows = service.list();
        double plain_cost = 0, cost = 0;
        for (const auto& o : plain) plain_cost += o.planned_cost;
        for (const auto& o : rows) cost += o.planned_cost;
        if (plain.size() != rows.size() || std::abs(plain_cost - cost) > 1e-6 * std::max(1.0, cost)) {
            state.SkipWithError("the floor and the service read other orders or costs");
            return;
        }
    }
    std::vector<PlainOrder> plain;
    std::vector<torva::plant::WorkOrderRow> rows;
    torva::bench::reload_beside_floor(
        state, tab, [&] { plain = plain_list(db.db_path); }, [&] { rows = service.list(); },
        [&] { tab.refresh_button()->click(); });
}
BENCHMARK(BM_WorkOrdersShownReload)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

// One keystroke in the search field: the list filtered anew over every row, hiding or bringing
// back 8,000 of the 10,000 rows.
static void BM_WorkOrdersSearchKeystroke(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::WorkOrdersTab tab(db);
    const QString texts[] = {QString(), QStringLiteral("released")};
    int shown = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        tab.search_input()->setText(texts[i++ % 2]);
        shown = tab.proxy().rowCount();
    }
    state.counters["rows_shown"] = shown;
}
BENCHMARK(BM_WorkOrdersSearchKeystroke)->Arg(10000)->Unit(benchmark::kMillisecond);

// The first keystroke after a refresh (the rows' search texts are built with the rows).
static void BM_WorkOrdersSearchFirstKeystroke(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::WorkOrdersTab tab(db);
    std::size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        tab.search_input()->clear();
        tab.refresh_button()->click();
        state.ResumeTiming();
        tab.search_input()->setText(i++ % 2 ? QStringLiteral("planned") : QStringLiteral("released"));
        benchmark::DoNotOptimize(tab.proxy().rowCount());
    }
}
BENCHMARK(BM_WorkOrdersSearchFirstKeystroke)->Arg(10000)->Unit(benchmark::kMillisecond);


// The plan board's statement and typed rows, without any widget; the last read's rows are
// held until the next read is done, as the tab's model holds them.
static void BM_PlanBoardQuery(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::WorkOrderService service(db);
    std::vector<torva::plant::WorkOrderRow> rows;
    for (auto _ : state) {
        rows = service.plan_board();
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlanBoardQuery)->Arg(10000)->Unit(benchmark::kMillisecond);

// The planner tab's refresh: the board read, its model refilled and its view fitted.
static void BM_PlannerTabRefresh(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::PlannerTab tab(db);
    for (auto _ : state) {
        tab.refresh_button()->click();
        benchmark::DoNotOptimize(tab.plan_model().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlannerTabRefresh)->Arg(10000)->Unit(benchmark::kMillisecond);

// The planner's refresh in the shown tab, painted, beside its floor and the service.
static void BM_PlannerShownReload(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::WorkOrderService service(db);
    torva::plant::PlannerTab tab(db);
    std::vector<PlainOrder> plain;
    std::vector<torva::plant::WorkOrderRow> rows;
    torva::bench::reload_beside_floor(
        state, tab, [&] { plain = plain_board(db.db_path); }, [&] { rows = service.plan_board(); },
        [&] { tab.refresh_button()->click(); });
}
BENCHMARK(BM_PlannerShownReload)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
