// Reports tab: the distribution of a month's costs over its receipts beside its floor (one
// plain statement on SQLite's C API that computes and writes the same shares); and the costing
// table of a month of 10,000 receipts, shown, beside its floor (the report's statement on the
// C API into plain structs) and the service.
#include <benchmark/benchmark.h>

#include <QComboBox>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "beside_floor.h"
#include "common/paths.h"
#include "plain_sqlite.h"
#include "common/time_text.h"
#include "plant/services/reports_service.h"
#include "plant/store/database.h"
#include "plant/ui/reports_tab.h"
#include "seed.h"
#include "shown_tab.h"

namespace {

using torva::plant::Database;

struct CostMonth {
    std::unique_ptr<Database> db;
    std::string period_id;
};

// March 2025 with `receipts` receipts of completed orders (two receipts per order), and as
// many again in February and in orders still in progress, which the run leaves alone.
CostMonth& seeded_month(int receipts) {
    static std::map<int, CostMonth> months;
    CostMonth& month = months[receipts];
    if (month.db) return month;
    month.db = std::make_unique<Database>(
        (torva::app_dir() / ("bench_reports_" + std::to_string(receipts) + ".db")).string());
    torva::testing::PlantSeed seed(*month.db);
    seed.begin();
    seed.product("FG00001", "Proizvod");
    month.period_id = seed.period(2025, 3, 1'250'000.0, 480'000.0);
    seed.period(2025, 2, 900'000.0, 300'000.0);
    struct Group {
        const char* status;
        const char* month;
    } groups[] = {{"Completed", "2025-03"}, {"Completed", "2025-02"}, {"In Progress", "2025-03"}};
    for (const Group& g : groups)
        for (int i = 0; i < receipts / 2; ++i) {
            char day[16];
            std::snprintf(day, sizeof day, "%s-%02d", g.month, 1 + i % 28);
            const std::string wo = seed.order({.product_code = "FG00001", .quantity = 100, .status = g.status,
                                               .actual_end_date = std::string(day)});
            for (int part = 0; part < 2; ++part)
                seed.receipt({.wo_id = wo, .product_code = "FG00001", .qty_produced = 10 + (i + part) % 40,
                              .material_cost = 100.0 + (i * 7 + part * 13) % 900, .production_date = day});
        }
    seed.commit();
    return month;
}

// One statement: the month's receipts, their total material cost and every share.
constexpr const char* kOneStatement =
    "WITH p AS (SELECT COALESCE(overhead_cost, 0.0) AS oh, COALESCE(labor_cost, 0.0) AS lc FROM period_costs "
    "           WHERE id = ?1), "
    "m AS (SELECT fg.id AS id, COALESCE(fg.material_cost, 0.0) AS mat, fg.qty_produced AS qty "
    "      FROM finished_goods fg JOIN work_orders wo ON wo.id = fg.wo_id "
    "      WHERE wo.status = 'Completed' AND wo.actual_end_date >= ?2 AND wo.actual_end_date < ?3), "
    "t AS (SELECT SUM(mat) AS total FROM m) "
    "UPDATE finished_goods SET overhead_cost = p.oh * (m.mat / t.total), labor_cost = p.lc * (m.mat / t.total), "
    "unit_cost = CASE WHEN m.qty > 0 THEN (m.mat + p.oh * (m.mat / t.total) + p.lc * (m.mat / t.total)) / m.qty "
    "ELSE 0.0 END, updated_at = ?4 "
    "FROM m, p, t WHERE finished_goods.id = m.id";

void one_statement(const CostMonth& month) {
    torva::bench::PlainDb db(month.db->db_path, torva::bench::PlainDb::Mode::ReadWrite);
    db.exec("BEGIN IMMEDIATE");
    db.run(kOneStatement, month.period_id, "2025-03-01", "2025-04-01", torva::get_current_datetime_iso());
    db.exec("COMMIT");
}

void distribute(const CostMonth& month) {
    torva::plant::ReportsService service(*month.db);
    const auto preview = service.prepare_distribution(month.period_id);
    if (preview.status != torva::plant::DistributionCheck::Ready ||
        service.distribute(preview.plan) != torva::plant::DistributionOutcome::Distributed)
        throw std::runtime_error("distribution refused");
}

// The cost columns of the month, to check that both ways write the same.
std::string month_costs(const CostMonth& month) {
    std::string out;
    for (const auto& r : month.db->execute_query(
             "SELECT fg.id, fg.overhead_cost, fg.labor_cost, fg.unit_cost FROM finished_goods fg ORDER BY fg.id"))
        out += r[0].as_text() + "|" + r[1].as_text() + "|" + r[2].as_text() + "|" + r[3].as_text() + "\n";
    return out;
}

void BM_DistributeCostsBesideFloor(benchmark::State& state) {
    const CostMonth& month = seeded_month(static_cast<int>(state.range(0)));
    one_statement(month);
    const std::string expected = month_costs(month);
    distribute(month);
    if (month_costs(month) != expected) {
        state.SkipWithError("the distribution and the one statement wrote different costs");
        return;
    }
    torva::bench::program_beside_floor(state, [&] { one_statement(month); }, [&] { distribute(month); });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DistributeCostsBesideFloor)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// A receipt of the costing report as a plain program holds it.
struct PlainCosting {
    std::string order_number, product_code, product_name;
    long long qty = 0;
    double material = 0, overhead = 0, labor = 0, total = 0, unit = 0;
    std::string end_date;
};

// The receipts of the completed orders that ended in the month, newest first, plainly.
std::vector<PlainCosting> plain_costing(const CostMonth& month, int month_number) {
    using torva::bench::PlainDb;
    PlainDb db(month.db->db_path);
    char from[16], to[16];
    std::snprintf(from, sizeof from, "2025-%02d-01", month_number);
    std::snprintf(to, sizeof to, "2025-%02d-01", month_number + 1);
    std::vector<PlainCosting> out;
    db.each("SELECT wo.order_number, fg.product_code, m.name, fg.qty_produced, fg.material_cost, fg.overhead_cost, "
            "fg.labor_cost, COALESCE(fg.material_cost, 0.0) + COALESCE(fg.overhead_cost, 0.0) + "
            "COALESCE(fg.labor_cost, 0.0), fg.unit_cost, wo.actual_end_date FROM finished_goods fg "
            "JOIN work_orders wo ON wo.id = fg.wo_id LEFT JOIN materials m ON m.code = fg.product_code "
            "WHERE wo.status = 'Completed' AND wo.actual_end_date >= ? AND wo.actual_end_date < ? "
            "ORDER BY wo.actual_end_date DESC, fg.rowid DESC",
            [&](sqlite3_stmt* s) {
                out.push_back({PlainDb::text(s, 0), PlainDb::text(s, 1), PlainDb::text(s, 2), PlainDb::integer(s, 3),
                               PlainDb::real(s, 4), PlainDb::real(s, 5), PlainDb::real(s, 6), PlainDb::real(s, 7),
                               PlainDb::real(s, 8), PlainDb::text(s, 9)});
            },
            from, to);
    return out;
}

// The costing report's statement and typed rows for March, without any widget; the last
// read's rows are held until the next read is done, as the tab's model holds them.
void BM_CostingReportQuery(benchmark::State& state) {
    const CostMonth& month = seeded_month(static_cast<int>(state.range(0)));
    torva::plant::ReportsService service(*month.db);
    std::vector<torva::plant::CostingRow> rows;
    for (auto _ : state) {
        rows = service.costing_report(2025, 3);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CostingReportQuery)->Arg(10000)->Unit(benchmark::kMillisecond);

// The tab's costing table as the period selector chooses a month: March and February, each
// of 10,000 receipts, in turn.
void BM_CostingReportLoad(benchmark::State& state) {
    const CostMonth& month = seeded_month(static_cast<int>(state.range(0)));
    torva::plant::ReportsTab tab(*month.db);
    if (tab.period_selector()->count() != 2 || tab.costing_model().rowCount() != state.range(0)) {
        state.SkipWithError("the tab shows another month");
        return;
    }
    int index = 0;
    for (auto _ : state) {
        tab.period_selector()->setCurrentIndex(index ^= 1);
        benchmark::DoNotOptimize(tab.costing_model().rowCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CostingReportLoad)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same choice of month in the shown tab, painted, beside the floor and the service for it.
void BM_CostingReportShownLoad(benchmark::State& state) {
    const CostMonth& month = seeded_month(static_cast<int>(state.range(0)));
    torva::plant::ReportsService service(*month.db);
    torva::plant::ReportsTab tab(*month.db);
    if (tab.period_selector()->count() != 2 || plain_costing(month, 3).size() != service.costing_report(2025, 3).size()) {
        state.SkipWithError("the tab shows another month");
        return;
    }
    // The selector lists the months latest first: index 0 is March.
    int floor_index = 0, query_index = 0, shown_index = 0;
    std::vector<PlainCosting> plain;
    std::vector<torva::plant::CostingRow> rows;
    torva::bench::reload_beside_floor(
        state, tab, [&] { plain = plain_costing(month, (floor_index ^= 1) ? 2 : 3); },
        [&] { rows = service.costing_report(2025, (query_index ^= 1) ? 2 : 3); },
        [&] { tab.period_selector()->setCurrentIndex(shown_index ^= 1); });
}
BENCHMARK(BM_CostingReportShownLoad)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
