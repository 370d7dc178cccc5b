// The second shell's production planner view over 1,000 to 100,000 work orders (five statuses,
// 50 work centers), beside its floor: the rows of the board and of its three choosers read by
// plain statements on SQLite's C API into plain structs (plain_sqlite.h).
// - BM_PlannerViewShown: the view built, shown at 1400 x 860 and painted, beside the floor;
//   built_ms is the construction alone, shown_ms with its first show and paint.
// - BM_PlannerViewEveryTabShown: the same, and then each of its four tabs shown in turn;
//   shown_ms counts the whole.
// - BM_PlannerViewShownRefresh: "🔄 Refresh" of the shown view, painted, beside the floor and
//   the view's own service reads (shown_tab.h).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/logger.h"
#include "common/paths.h"
#include "plain_sqlite.h"
#include "shown_tab.h"
#include "suite/services/production_planner_service.h"
#include "suite/store/data_service.h"
#include "suite/ui/production_planner.h"
#include "suite_seed.h"

namespace {

using namespace torva::suite;
using torva::bench::PlainDb;

constexpr int kCenters = 50;
constexpr const char* kStatuses[] = {"Planned", "Released", "In Progress", "Completed", "Cancelled"};
constexpr const char* kPriorities[] = {"Low", "Medium", "High", "Critical"};

std::string database_path() { return (torva::app_dir() / "bench_planner_view.db").string(); }

// The benchmark's own database, seeded with `orders` work orders (again when another size
// is asked for).
DataService& planner_database(int orders) {
    static DataService svc(database_path());
    static int seeded = 0;
    if (seeded == orders) return svc;
    torva::setup_logger("torva", torva::LogLevel::Warning);
    torva::testing::SuiteSeed seed(svc);
    seed.begin();
    seed.connection().execute("DELETE FROM work_orders");
    if (seeded == 0)
        for (int c = 0; c < kCenters; ++c) seed.work_center("WC" + std::to_string(100 + c));
    for (int w = 0; w < orders; ++w) {
        const std::string id =
            seed.order({.order_number = "WO-" + std::to_string(100000 + w),
                        .product_code = "FG" + std::to_string(10000 + w % 500),
                        .quantity = 1 + w % 50,
                        .status = kStatuses[w % 5],
                        .priority = kPriorities[w % 4],
                        .due_date = w % 17 ? std::optional<std::string>("2025-0" + std::to_string(1 + w % 9) + "-" +
                                                                        std::to_string(10 + w % 18))
                                           : std::nullopt});
        seed.connection().execute("UPDATE work_orders SET qty_reserved_pct = ?, qty_consumed_pct = ? WHERE id = ?",
                                  {static_cast<double>(w % 101), static_cast<double>(w % 7) * 12.5, id});
    }
    seed.commit();
    seeded = orders;
    return svc;
}

// ---------------------------------------------------------------- the floor

struct PlainOrder {
    std::string id, order_number, product_code, quantity, due_date, priority, status;
    double reserved = 0, consumed = 0;
};
struct PlainEntry {
    std::string id, text;
};
struct PlainPlanner {
    std::vector<PlainOrder> board;
    std::vector<PlainEntry> filter, centers, simulation;
};

// The view's rows, plainly: the board by due date and priority, the orders that take material
// by number (for the filter and, with product and quantity, the simulation), the centers.
PlainPlanner plain_planner() {
    PlainDb db(database_path());
    PlainPlanner out;
    db.each("SELECT id, order_number, product_code, quantity, due_date, priority, status, qty_reserved_pct, "
            "qty_consumed_pct FROM work_orders ORDER BY due_date, priority",
            [&](sqlite3_stmt* s) {
                out.board.push_back({PlainDb::text(s, 0), PlainDb::text(s, 1), PlainDb::text(s, 2), PlainDb::text(s, 3),
                                     PlainDb::text(s, 4), PlainDb::text(s, 5), PlainDb::text(s, 6), PlainDb::real(s, 7),
                                     PlainDb::real(s, 8)});
            });
    db.each("SELECT id, order_number FROM work_orders WHERE COALESCE(status, '') NOT IN ('Completed', 'Cancelled') "
            "ORDER BY order_number",
            [&](sqlite3_stmt* s) { out.filter.push_back({PlainDb::text(s, 0), PlainDb::text(s, 1)}); });
    db.each("SELECT id, code || ' - ' || name FROM work_centers ORDER BY code",
            [&](sqlite3_stmt* s) { out.centers.push_back({PlainDb::text(s, 0), PlainDb::text(s, 1)}); });
    db.each("SELECT id, order_number || ' - ' || product_code || ' (' || quantity || ' pcs)' FROM work_orders "
            "WHERE COALESCE(status, '') NOT IN ('Completed', 'Cancelled') ORDER BY order_number",
            [&](sqlite3_stmt* s) { out.simulation.push_back({PlainDb::text(s, 0), PlainDb::text(s, 1)}); });
    return out;
}

// The same rows through the view's own service.
struct ServicePlanner {
    std::vector<PlanBoardOrder> board;
    std::vector<PlannerListEntry> filter, centers, simulation;
};
ServicePlanner service_planner(const ProductionPlannerService& planner) {
    return {planner.plan_board_orders(), planner.order_numbers(), planner.work_center_entries(),
            planner.simulation_orders()};
}

// ---------------------------------------------------------------- the benchmarks

void BM_PlannerViewShown(benchmark::State& state) {
    DataService& svc = planner_database(static_cast<int>(state.range(0)));
    const PlainPlanner expected = plain_planner();
    PlainPlanner rows;
    torva::bench::shown_view_beside_floor(
        state, [&] { rows = plain_planner(); },
        [&] { return std::make_unique<ProductionPlannerWidget>(std::nullopt, svc); },
        [&](const ProductionPlannerWidget& view) {
            if (view.mrp_wo_filter()->count() != static_cast<int>(expected.filter.size()) + 1 ||
                view.sim_wo_combo()->count() != static_cast<int>(expected.simulation.size()))
                state.SkipWithError("the view lists another number of orders");
        });
}
BENCHMARK(BM_PlannerViewShown)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The view built and shown, then each of its other tabs (MRP-lite with its order filter,
// capacity, the simulation with its two choosers) chosen, shown and painted in turn, as a
// planner first goes through them, beside the floor.
void BM_PlannerViewEveryTabShown(benchmark::State& state) {
    DataService& svc = planner_database(static_cast<int>(state.range(0)));
    PlainPlanner rows;
    torva::bench::shown_view_beside_floor(
        state, [&] { rows = plain_planner(); },
        [&] {
            auto view = std::make_unique<ProductionPlannerWidget>(std::nullopt, svc);
            torva::bench::show_as_used(*view);
            for (int tab = 1; tab < view->tabs()->count(); ++tab) {
                view->tabs()->setCurrentIndex(tab);
                QApplication::processEvents();
            }
            view->tabs()->setCurrentIndex(0);
            return view;
        },
        [](const ProductionPlannerWidget&) {});
}
BENCHMARK(BM_PlannerViewEveryTabShown)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PlannerViewShownRefresh(benchmark::State& state) {
    DataService& svc = planner_database(static_cast<int>(state.range(0)));
    ProductionPlannerWidget view(std::nullopt, svc);
    ProductionPlannerService planner(svc);
    PlainPlanner plain;
    ServicePlanner service;
    torva::bench::reload_beside_floor(
        state, view, [&] { plain = plain_planner(); }, [&] { service = service_planner(planner); },
        [&] { view.refresh_button()->click(); });
}
BENCHMARK(BM_PlannerViewShownRefresh)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
