// Reports tab: the KPI indicators over a large database beside their floor (three aggregate
// statements on SQLite's C API into plain figures), and the planner analytics table loaded
// through the tab beside its floor (the selection on the C API into plain structs) and the
// service.
#include <benchmark/benchmark.h>

#include <QDate>

#include <map>
#include <memory>
#include <string>

#include "beside_floor.h"
#include "common/paths.h"
#include "plain_sqlite.h"
#include "plant/services/kpi_service.h"
#include "plant/services/planner_analytics_service.h"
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
    // One seeded database per order count, kept for the whole process, so every benchmark that
    // passes the same Arg seeds only once; the unique_ptr keeps the Database at a fixed address
    // while references to it are handed out.
    static std::map<int, std::unique_ptr<Database>> databases;
    auto& db = databases[orders];
    // operator[] inserts an empty pointer on the first call for a size, so a non-null pointer
    // means the file is already seeded.
    if (db) return *db;
    db = std::make_unique<Database>((torva::app_dir() / ("bench_reports_analytics_" + std::to_string(orders) + ".db")).string());
    torva::testing::PlantSeed seed(*db);
    seed.begin();
    std::vector<std::string> codes;
    // Products FG00001 to FG01000; their codes are kept in order so that orders can be spread over
    // them round-robin below.
    for (int p = 0; p < 1000; ++p) {
        char code[16];
        std::snprintf(code, sizeof code, "FG%05d", p + 1);
        const std::string id = seed.product(code);
        codes.emplace_back(code);
        // Skips p = 9, 19, 29 and so on: 100 of the 1,000 products get no price, and the third KPI
        // statement then leaves their receipts out of revenue and margin.
        if (p % 10 == 9) continue;  // every tenth without a price
        seed.price(id, 10.0 + p % 50, "2023-01-01", "2023-12-31");
        // This price and the next share valid_from and differ only in created_at, so the plain
        // statement's ORDER BY valid_from DESC, created_at DESC picks the 09:00 one; for p = 0
        // that is 13.0, not 12.0.
        seed.price(id, 12.0 + p % 50, "2024-01-01", std::nullopt, true, "2024-01-01T08:00:00Z");
        seed.price(id, 13.0 + p % 50, "2024-01-01", std::nullopt, true, "2024-01-01T09:00:00Z");
        // Starts later than the others but is inactive, so a latest-price lookup that filters on
        // is_active = 1 never reaches it.
        seed.price(id, 99.0, "2025-01-01", std::nullopt, /*active=*/false);
    }
    std::vector<std::pair<std::string, std::string>> lines;
    // 4 plants times 3 lines gives 12 (plant id, line id) pairs, each line stored with the plant
    // it was created under.
    for (int pl = 0; pl < 4; ++pl) {
        const std::string plant = seed.production_plant("P" + std::to_string(pl + 1), "Pogon " + std::to_string(pl + 1));
        for (int l = 0; l < 3; ++l)
            lines.emplace_back(plant, seed.production_line(plant, "L" + std::to_string(l + 1),
                                                           "Linija " + std::to_string(l + 1)));
    }
    // Completed appears twice, so i % 6 of 4 or 5 makes a third of the orders completed, while i =
    // 0 is Planned.
    const char* statuses[] = {"Planned", "Released", "In Progress", "Partially Completed", "Completed", "Completed"};
    for (int i = 0; i < orders; ++i) {
        char due[16], end[16];
        // The days never pass 28, so every date is valid. For i = 4 the due date is 2025-05-05 and
        // the end is 2025-05-01, which is on time. For i = 5 the due date is 2025-06-06 and the
        // end, (35 % 28) + 1, is 2025-06-08, which is late.
        std::snprintf(due, sizeof due, "2025-%02d-%02d", 1 + i % 12, 1 + i % 28);
        std::snprintf(end, sizeof end, "2025-%02d-%02d", 1 + i % 12, 1 + (i * 7) % 28);
        const std::string& code = codes[static_cast<std::size_t>(i) % codes.size()];
        const char* status = statuses[i % 6];
        const bool done = std::string(status) == "Completed";
        const auto& [plant, line] = lines[static_cast<std::size_t>(i) % lines.size()];
        // Every 50th order has no due date, every 13th no plant and every 5th no line, so NULL
        // names occur in the planner sort. Completed orders finish their whole quantity, and the
        // others finish i % 7.
        const std::string wo = seed.order({.product_code = code,
                                           .quantity = 10 + i % 90,
                                           .status = status,
                                           .due_date = i % 50 == 0 ? std::nullopt : std::optional<std::string>(due),
                                           .qty_finished = done ? 10 + i % 90 : i % 7,
                                           .plant_id = i % 13 == 0 ? std::nullopt : std::optional<std::string>(plant),
                                           .line_id = i % 5 == 0 ? std::nullopt : std::optional<std::string>(line),
                                           .actual_end_date = done ? std::optional<std::string>(end) : std::nullopt,
                                           .qty_reserved_pct = static_cast<double>(i % 101)});
        // Each order gets one receipt dated with the computed end day, even when the order is not
        // completed and has no actual end date. A third of the receipts have zero overhead and a
        // quarter zero labor.
        seed.receipt({.wo_id = wo, .product_code = code, .qty_produced = 5 + i % 40,
                      .material_cost = 50.0 + (i * 13) % 900, .overhead_cost = (i % 3) * 4.5,
                      .labor_cost = (i % 4) * 2.25, .production_date = end});
    }
    // All rows go in under one transaction opened by begin().
    seed.commit();
    return *db;
}

using torva::bench::PlainDb;

// The figures plainly: the orders' counts and quantities, the receipts' quantities and costs,
// and per finished good with receipts its latest active price, in three aggregate statements.
torva::plant::KpiFigures plain_figures(const std::string& path) {
    // A fresh PlainDb is built per call, so its setup is counted in every timed floor run.
    PlainDb db(path);
    torva::plant::KpiFigures f;
    // SQLite comparisons yield 0 or 1, so summing them counts the matching rows. COALESCE turns
    // the NULL that SUM gives on an empty table into 0. On-time compares the text dates directly,
    // which orders YYYY-MM-DD correctly.
    db.first("SELECT COUNT(*), COALESCE(SUM(status = 'Completed'), 0), "
             "COALESCE(SUM(status IN ('Planned', 'Released', 'In Progress', 'Partially Completed')), 0), "
             "COALESCE(SUM(quantity), 0), COALESCE(SUM(qty_finished), 0), "
             "COALESCE(SUM(status = 'Completed' AND COALESCE(actual_end_date, '') <> '' AND COALESCE(due_date, '') <> '' "
             "AND actual_end_date <= due_date), 0) FROM work_orders",
             [&](sqlite3_stmt* s) {
                 f.total_orders = PlainDb::integer(s, 0);
                 f.completed_orders = PlainDb::integer(s, 1);
                 f.open_orders = PlainDb::integer(s, 2);
                 f.planned_qty = PlainDb::real(s, 3);
                 f.realised_qty = PlainDb::real(s, 4);
                 f.on_time_orders = PlainDb::integer(s, 5);
             });
    // Each part is coalesced per row before adding, so a NULL overhead does not drop that row's
    // material and labor from the total cost.
    db.first("SELECT COALESCE(SUM(qty_produced), 0), COALESCE(SUM(material_cost), 0.0), "
             "COALESCE(SUM(overhead_cost), 0.0), COALESCE(SUM(labor_cost), 0.0), "
             "COALESCE(SUM(COALESCE(material_cost, 0.0) + COALESCE(overhead_cost, 0.0) + COALESCE(labor_cost, 0.0)), 0.0) "
             "FROM finished_goods",
             [&](sqlite3_stmt* s) {
                 f.produced_qty = PlainDb::real(s, 0);
                 f.material_cost = PlainDb::real(s, 1);
                 f.overhead_cost = PlainDb::real(s, 2);
                 f.labor_cost = PlainDb::real(s, 3);
                 f.total_cost = PlainDb::real(s, 4);
             });
    // Sums quantity and cost per product code and takes the latest active price by valid_from,
    // then created_at, then rowid. Products without such a price are dropped by WHERE price IS NOT
    // NULL, so the gross margin subtracts only the cost of priced products.
    db.first("SELECT COALESCE(SUM(qty * price), 0.0), COALESCE(SUM(qty * price - cost), 0.0) FROM ("
             "SELECT SUM(fg.qty_produced) AS qty, SUM(COALESCE(fg.material_cost, 0.0) + COALESCE(fg.overhead_cost, 0.0) + "
             "COALESCE(fg.labor_cost, 0.0)) AS cost, (SELECT p.unit_price FROM price_list p WHERE p.material_id = m.id "
             "AND p.is_active = 1 ORDER BY p.valid_from DESC, p.created_at DESC, p.rowid DESC LIMIT 1) AS price "
             "FROM finished_goods fg JOIN materials m ON m.code = fg.product_code GROUP BY fg.product_code) WHERE price IS NOT NULL",
             [&](sqlite3_stmt* s) {
                 f.revenue = PlainDb::real(s, 0);
                 f.gross_margin = PlainDb::real(s, 1);
             });
    return f;
}

// The indicators through the service beside the plain figures; both give the same figures.
void BM_KpiIndicatorsBesideFloor(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::KpiService service(db);
    // The check compares figures() with the floor before any timing. A mismatch skips the
    // benchmark, while the timed side then runs calculate_kpis().
    if (!(service.figures() == plain_figures(db.db_path))) {
        state.SkipWithError("the service and the floor gave different figures");
        return;
    }
    // The floor lambda is passed first and the program second. DoNotOptimize keeps either result
    // from being discarded.
    torva::bench::program_beside_floor(
        state, [&] { benchmark::DoNotOptimize(plain_figures(db.db_path)); },
        [&] { benchmark::DoNotOptimize(service.calculate_kpis()); });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// With UseManualTime, the reported time is only what SetIterationTime records, not the loop's wall
// time.
BENCHMARK(BM_KpiIndicatorsBesideFloor)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Every order with a due date in 2025.
torva::plant::PlannerFilter whole_year() { return {.due_from = "2025-01-01", .due_to = "2025-12-31"}; }

void BM_PlannerReportLoad(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::ReportsTab tab(db);
    // Every seeded due date lies in 2025, so this range keeps each order that has a due date.
    tab.due_from_edit()->setDate(QDate(2025, 1, 1));
    tab.due_to_edit()->setDate(QDate(2025, 12, 31));
    // With 10,000 orders, 200 have no due date (i % 50 == 0), so 9,800 rows are expected.
    if (tab.planner_model().rowCount() != state.range(0) - state.range(0) / 50) {
        state.SkipWithError("the tab lists another number of orders");
        return;
    }
    // Each timed iteration is one click of the filter button, with the same dates each time.
    for (auto _ : state) tab.planner_filter_button()->click();
    state.SetItemsProcessed(state.iterations() * tab.planner_model().rowCount());
}
// Without manual time, the whole click loop is measured by wall time.
BENCHMARK(BM_PlannerReportLoad)->Arg(10000)->Unit(benchmark::kMillisecond);

// A row of the selection as a plain program holds it.
struct PlainPlannerRow {
    std::string order_number, product_code, product_name;
    long long quantity = 0, qty_finished = 0;
    std::string due_date, actual_end_date, status;
    double qty_reserved_pct = 0;
    std::string plant_name, line_name;
};

// The selection of the whole year plainly: the orders with their product, plant and line
// names, by plant, line and product name (empty names last), due date and entry.
std::vector<PlainPlannerRow> plain_planner_rows(const std::string& path) {
    PlainDb db(path);
    std::vector<PlainPlannerRow> out;
    // COALESCE(name, '') = '' is 0 for a real name and 1 for NULL or empty, so sorting it
    // ascending puts named rows first. rowid settles ties. The half-open range ending 2026-01-01
    // keeps all of 2025 and excludes NULL due dates.
    db.each("SELECT wo.order_number, wo.product_code, m.name, wo.quantity, wo.qty_finished, wo.due_date, "
            "wo.actual_end_date, wo.status, wo.qty_reserved_pct, pp.name, pl.name FROM work_orders wo "
            "LEFT JOIN materials m ON m.code = wo.product_code LEFT JOIN production_plants pp ON pp.id = wo.plant_id "
            "LEFT JOIN production_lines pl ON pl.id = wo.line_id WHERE wo.due_date >= ? AND wo.due_date < ? "
            "ORDER BY COALESCE(pp.name, '') = '', pp.name, COALESCE(pl.name, '') = '', pl.name, "
            "COALESCE(m.name, '') = '', m.name, wo.due_date, wo.rowid",
            [&](sqlite3_stmt* s) {
                out.push_back({PlainDb::text(s, 0), PlainDb::text(s, 1), PlainDb::text(s, 2), PlainDb::integer(s, 3),
                               PlainDb::integer(s, 4), PlainDb::text(s, 5), PlainDb::text(s, 6), PlainDb::text(s, 7),
                               PlainDb::real(s, 8), PlainDb::text(s, 9), PlainDb::text(s, 10)});
            },
            "2025-01-01", "2026-01-01");
    return out;
}

// The service's selection beside its floor.
void BM_PlannerReportSelectionBesideFloor(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::PlannerAnalyticsService service(db);
    // Only the row counts are compared, not the contents or their order.
    if (service.report(whole_year()).size() != plain_planner_rows(db.db_path).size()) {
        state.SkipWithError("the service and the floor read another number of rows");
        return;
    }
    // The vectors live outside the lambdas, so one run's rows stay held until the next run's
    // assignment replaces them.
    std::vector<PlainPlannerRow> plain;
    std::vector<torva::plant::PlannerReportRow> rows;
    torva::bench::program_beside_floor(
        state, [&] { plain = plain_planner_rows(db.db_path); }, [&] { rows = service.report(whole_year()); });
}
BENCHMARK(BM_PlannerReportSelectionBesideFloor)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The filter button of the shown tab, painted, beside the floor and the service.
void BM_PlannerReportShownLoad(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    torva::plant::PlannerAnalyticsService service(db);
    torva::plant::ReportsTab tab(db);
    // Unlike the other tab benchmarks, no row count is checked before timing here.
    tab.due_from_edit()->setDate(QDate(2025, 1, 1));
    tab.due_to_edit()->setDate(QDate(2025, 12, 31));
    std::vector<PlainPlannerRow> plain;
    std::vector<torva::plant::PlannerReportRow> rows;
    // The tab is passed with three lambdas: the floor, the service and the painted click of the
    // filter button.
    torva::bench::reload_beside_floor(
        state, tab, [&] { plain = plain_planner_rows(db.db_path); }, [&] { rows = service.report(whole_year()); },
        [&] { tab.planner_filter_button()->click(); });
}
BENCHMARK(BM_PlannerReportShownLoad)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
