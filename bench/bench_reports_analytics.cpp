// Reports tab: the KPI indicators over a large database against their three statements run
// bare, and the planner analytics table loaded through the tab against the bare selection
// building the same typed rows.
#include <benchmark/benchmark.h>

#include <QDate>

#include <map>
#include <memory>
#include <string>

#include "common/paths.h"
#include "plant/services/detail/kpi_sql.h"
#include "plant/services/detail/planner_analytics_sql.h"
#include "plant/services/kpi_service.h"
#include "plant/store/database.h"
#include "plant/ui/reports_tab.h"
#include "seed.h"
#include "shown_tab.h"

namespace {

using torva::plant::Connection;
using torva::plant::Database;

// `orders` work orders in every status with one receipt each, over 1,000 finished goods with
// four prices each (two of them starting on the same day), 4 plants of 3 lines; due dates
// spread over 2025.
Database& seeded_database(int orders) {
    static std::map<int, std::unique_ptr<Database>> databases;
    auto& db = databases[orders];
    if (db) return *db;
    db = std::make_unique<Database>((torva::app_dir() / ("bench_reports_analytics_" + std::to_string(orders) + ".db")).string());
    torva::testing::PlantSeed seed(*db);
    seed.begin();
    std::vector<std::string> codes;
    for (int p = 0; p < 1000; ++p) {
        char code[16];
        std::snprintf(code, sizeof code, "FG%05d", p + 1);
        const std::string id = seed.product(code);
        codes.emplace_back(code);
        if (p % 10 == 9) continue;  // every tenth without a price
        seed.price(id, 10.0 + p % 50, "2023-01-01", "2023-12-31");
        seed.price(id, 12.0 + p % 50, "2024-01-01", std::nullopt, true, "2024-01-01T08:00:00Z");
        seed.price(id, 13.0 + p % 50, "2024-01-01", std::nullopt, true, "2024-01-01T09:00:00Z");
        seed.price(id, 99.0, "2025-01-01", std::nullopt, /*active=*/false);
    }
    std::vector<std::pair<std::string, std::string>> lines;
    for (int pl = 0; pl < 4; ++pl) {
        const std::string plant = seed.production_plant("P" + std::to_string(pl + 1), "Pogon " + std::to_string(pl + 1));
        for (int l = 0; l < 3; ++l)
            lines.emplace_back(plant, seed.production_line(plant, "L" + std::to_string(l + 1),
                                                           "Linija " + std::to_string(l + 1)));
    }
    const char* statuses[] = {"Planned", "Released", "In Progress", "Partially Completed", "Completed", "Completed"};
    for (int i = 0; i < orders; ++i) {
        char due[16], end[16];
        std::snprintf(due, sizeof due, "2025-%02d-%02d", 1 + i % 12, 1 + i % 28);
        std::snprintf(end, sizeof end, "2025-%02d-%02d", 1 + i % 12, 1 + (i * 7) % 28);
        const std::string& code = codes[static_cast<std::size_t>(i) % codes.size()];
        const char* status = statuses[i % 6];
        const bool done = std::string(status) == "Completed";
        const auto& [plant, line] = lines[static_cast<std::size_t>(i) % lines.size()];
        const std::string wo = seed.order({.product_code = code,
                                           .quantity = 10 + i % 90,
                                           .status = status,
                                           .due_date = i % 50 == 0 ? std::nullopt : std::optional<std::string>(due),
                                           .qty_finished = done ? 10 + i % 90 : i % 7,
                                           .plant_id = i % 13 == 0 ? std::nullopt : std::optional<std::string>(plant),
                                           .line_id = i % 5 == 0 ? std::nullopt : std::optional<std::string>(line),
                                           .actual_end_date = done ? std::optional<std::string>(end) : std::nullopt,
                                           .qty_reserved_pct = static_cast<double>(i % 101)});
        seed.receipt({.wo_id = wo, .product_code = code, .qty_produced = 5 + i % 40,
                      .material_cost = 50.0 + (i * 13) % 900, .overhead_cost = (i % 3) * 4.5,
                      .labor_cost = (i % 4) * 2.25, .production_date = end});
    }
    seed.commit();
    return *db;
}

// The three statements on an open connection.
torva::plant::KpiFigures bare_figures(Connection& c) { return torva::plant::detail::read_kpi_figures(c); }

void BM_KpiIndicators(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::KpiService service(db);
    Connection c = db.get_connection();
    if (!(service.figures() == bare_figures(c))) {
        state.SkipWithError("the service and the bare statements gave different figures");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(service.calculate_kpis());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KpiIndicators)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_KpiIndicatorsBareStatements(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    Connection c = db.get_connection();
    for (auto _ : state) benchmark::DoNotOptimize(bare_figures(c));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KpiIndicatorsBareStatements)->Arg(100000)->Unit(benchmark::kMillisecond);

// Every order with a due date in 2025.
torva::plant::PlannerFilter whole_year() { return {.due_from = "2025-01-01", .due_to = "2025-12-31"}; }

void BM_PlannerReportLoad(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::ReportsTab tab(db);
    tab.due_from_edit()->setDate(QDate(2025, 1, 1));
    tab.due_to_edit()->setDate(QDate(2025, 12, 31));
    if (tab.planner_model().rowCount() != state.range(0) - state.range(0) / 50) {
        state.SkipWithError("the tab lists another number of orders");
        return;
    }
    for (auto _ : state) tab.planner_filter_button()->click();
    state.SetItemsProcessed(state.iterations() * tab.planner_model().rowCount());
}
BENCHMARK(BM_PlannerReportLoad)->Arg(10000)->Unit(benchmark::kMillisecond);

// The selection's statement on `c` and the typed rows it builds.
std::vector<torva::plant::PlannerReportRow> bare_planner_rows(Connection& c) {
    const auto query = torva::plant::detail::planner_report_query(whole_year());
    std::vector<torva::plant::PlannerReportRow> out;
    const auto result = c.query(query.first, query.second);
    out.reserve(result.size());
    for (const auto& r : result) out.push_back(torva::plant::detail::planner_row_from(r));
    return out;
}

void BM_PlannerReportSelectionBare(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    Connection c = db.get_connection();
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto out = bare_planner_rows(c);
        rows = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(rows));
}
BENCHMARK(BM_PlannerReportSelectionBare)->Arg(10000)->Unit(benchmark::kMillisecond);

// The filter button of the shown tab, painted, beside the bare selection (on a connection of
// its own each time, as the tab's load opens one).
void BM_PlannerReportShownLoad(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::ReportsTab tab(db);
    tab.due_from_edit()->setDate(QDate(2025, 1, 1));
    tab.due_to_edit()->setDate(QDate(2025, 12, 31));
    std::vector<torva::plant::PlannerReportRow> rows;
    torva::bench::reload_beside_query(
        state, tab,
        [&] {
            Connection c = db.get_connection();
            rows = bare_planner_rows(c);
        },
        [&] { tab.planner_filter_button()->click(); });
}
BENCHMARK(BM_PlannerReportShownLoad)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
