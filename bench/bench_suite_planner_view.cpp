// The second shell's production planner view: a refresh of its board and lists over 10,000
// work orders (five statuses, 50 work centers), beside the least work that shows the same
// board: the same rows read by one statement into one table of the same cell texts. Both
// read every cell's text once after the fill, as drawing the whole table would.
#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QTableView>

#include <string>
#include <vector>

#include "common/logger.h"
#include "common/paths.h"
#include "suite/models/mrp_view_models.h"
#include "suite/models/planner_models.h"
#include "suite/store/data_service.h"
#include "suite/ui/production_planner.h"
#include "suite_seed.h"
#include "widgets/qt_text.h"

namespace {

using namespace torva::suite;

constexpr int kCenters = 50;
constexpr const char* kStatuses[] = {"Planned", "Released", "In Progress", "Completed", "Cancelled"};
constexpr const char* kPriorities[] = {"Low", "Medium", "High", "Critical"};

// A database of its own in the benchmark's folder, seeded once with `orders` work orders.
DataService& planner_database(int orders) {
    static DataService svc((torva::app_dir() / "bench_planner_view.db").string());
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

// Every cell's text, once.
std::size_t read_cells(const QAbstractItemModel& m) {
    std::size_t chars = 0;
    for (int r = 0; r < m.rowCount(); ++r)
        for (int c = 0; c < m.columnCount(); ++c) chars += static_cast<std::size_t>(m.index(r, c).data().toString().size());
    return chars;
}

void BM_PlannerViewRefresh(benchmark::State& state) {
    DataService& svc = planner_database(static_cast<int>(state.range(0)));
    ProductionPlannerWidget view(std::nullopt, svc);
    std::size_t chars = 0;
    for (auto _ : state) {
        view.refresh_data();
        chars = 0;
        for (int s = 0; s < 4; ++s) chars += read_cells(view.plan_model(s));
        benchmark::DoNotOptimize(chars);
    }
    int rows = 0;
    for (int s = 0; s < 4; ++s) rows += view.plan_model(s).rowCount();
    state.counters["board_rows"] = rows;
    state.counters["filter_entries"] = view.mrp_wo_filter()->count();
}
BENCHMARK(BM_PlannerViewRefresh)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PlannerViewRefreshBaseline(benchmark::State& state) {
    DataService& svc = planner_database(static_cast<int>(state.range(0)));
    SampleTextTableModel model({"WO #", "Proizvod", "Qty", "Due Date", "Prioritet", "% Rezervisano", "% Potrošeno"});
    QTableView table;
    table.setModel(&model);
    std::size_t chars = 0;
    for (auto _ : state) {
        std::vector<QStringList> rows;
        auto c = svc.get_connection();
        c.each_row("SELECT order_number, product_code, quantity, due_date, priority, qty_reserved_pct, "
                   "qty_consumed_pct FROM work_orders ORDER BY due_date, priority",
                   {}, [&](const torva::sqlite::RowView& r) {
                       auto text = [&](int i) { return QString::fromUtf8(r.text(i).data(), r.text(i).size()); };
                       rows.push_back({text(0), text(1), text(2), text(3), text(4), percent_text(r.real(5)),
                                       percent_text(r.real(6))});
                   });
        model.set_rows(std::move(rows));
        chars = read_cells(model);
        benchmark::DoNotOptimize(chars);
    }
    state.counters["board_rows"] = model.rowCount();
}
BENCHMARK(BM_PlannerViewRefreshBaseline)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
