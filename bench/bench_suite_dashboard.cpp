// The dashboard's metrics update over a large task table, against one SQL aggregate that gives
// the same four figures (the baseline of the same run).
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "common/number_format.h"
#include "common/paths.h"
#include "suite/services/task_service.h"
#include "suite/store/data_service.h"
#include "suite_seed.h"

namespace {

using torva::suite::DataService;
using torva::suite::TaskMetrics;

// A data service over n tasks (a quarter completed, progress 0 to 100), built once per n.
DataService& tasks_service(int n) {
    static std::map<int, std::unique_ptr<DataService>> services;
    auto& svc = services[n];
    if (!svc) {
        svc = std::make_unique<DataService>((torva::app_dir() / ("bench_dashboard_" + std::to_string(n) + ".db")).string());
        torva::testing::SuiteSeed seed(*svc);
        seed.begin();
        seed.connection().execute("DELETE FROM tasks");
        static const char* statuses[] = {"Completed", "In Progress", "Pending", "On Hold"};
        for (int i = 0; i < n; ++i)
            seed.task({.name = "Task " + std::to_string(i),
                       .start_date = "2026-01-" + std::to_string(10 + i % 20),
                       .status = statuses[i % 4],
                       .progress = (i * 7) % 101});
        seed.commit();
    }
    return *svc;
}

TaskMetrics sql_aggregate(const DataService& svc) {
    auto c = svc.get_connection();
    auto row = c.query_one(
        "SELECT COUNT(*), COALESCE(SUM(status = 'Completed'), 0), COALESCE(SUM(progress), 0) FROM tasks");
    return torva::suite::task_metrics_from(static_cast<std::size_t>((*row)[0].as_int()),
                                           static_cast<std::size_t>((*row)[1].as_int()), (*row)[2].as_double());
}

// The four card texts, as the dashboard shows them.
std::string card_texts(const TaskMetrics& m) {
    return torva::format_fixed(m.efficiency, 1) + "% " + torva::format_fixed(m.oee, 1) + "% " +
           torva::format_fixed(m.completion_rate, 1) + "% " + torva::format_fixed(m.average_progress, 1) + "%";
}

}  // namespace

static void BM_DashboardMetrics(benchmark::State& state) {
    DataService& svc = tasks_service(static_cast<int>(state.range(0)));
    if (card_texts(torva::suite::read_task_metrics(svc)) != card_texts(sql_aggregate(svc))) {
        state.SkipWithError("the update and the SQL aggregate disagree");
        return;
    }
    for (auto _ : state) {
        std::string texts = card_texts(torva::suite::read_task_metrics(svc));
        benchmark::DoNotOptimize(texts);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DashboardMetrics)->Arg(100000)->Unit(benchmark::kMillisecond);

// The baseline: the same figures from one SQL aggregate.
static void BM_DashboardMetricsSqlAggregate(benchmark::State& state) {
    DataService& svc = tasks_service(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string texts = card_texts(sql_aggregate(svc));
        benchmark::DoNotOptimize(texts);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DashboardMetricsSqlAggregate)->Arg(100000)->Unit(benchmark::kMillisecond);
