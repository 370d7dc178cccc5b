// The dashboard's metrics update over a large task table, beside its floor: one aggregate
// statement on SQLite's C API and the four figures worked out from it plainly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "beside_floor.h"
#include "common/number_format.h"
#include "common/paths.h"
#include "plain_sqlite.h"
#include "suite/services/task_service.h"
#include "suite/store/data_service.h"
#include "suite_seed.h"

namespace {

using torva::suite::DataService;
using torva::suite::TaskMetrics;

std::string tasks_path(int n) { return (torva::app_dir() / ("bench_dashboard_" + std::to_string(n) + ".db")).string(); }

// A data service over n tasks (a quarter completed, progress 0 to 100), built once per n.
DataService& tasks_service(int n) {
    static std::map<int, std::unique_ptr<DataService>> services;
    auto& svc = services[n];
    if (!svc) {
        svc = std::make_unique<DataService>(tasks_path(n));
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

// The figures plainly: the count, the completed count and the progress summed by one
// statement, then completion, average progress, efficiency and OEE.
TaskMetrics plain_metrics(const std::string& path) {
    using torva::bench::PlainDb;
    PlainDb db(path);
    TaskMetrics m;
    db.first("SELECT COUNT(*), COALESCE(SUM(status = 'Completed'), 0), COALESCE(SUM(progress), 0) FROM tasks",
             [&](sqlite3_stmt* s) {
                 const double n = static_cast<double>(PlainDb::integer(s, 0));
                 m.task_count = static_cast<std::size_t>(PlainDb::integer(s, 0));
                 if (n == 0) return;
                 m.completion_rate = static_cast<double>(PlainDb::integer(s, 1)) / n * 100.0;
                 m.average_progress = PlainDb::real(s, 2) / n;
                 m.efficiency = std::min(100.0, (m.completion_rate + m.average_progress) / 2.0);
                 m.oee = std::min(100.0, 0.4 * m.completion_rate + 0.3 * m.average_progress + 0.3 * m.efficiency);
             });
    return m;
}

// The four card texts, as the dashboard shows them.
std::string card_texts(const TaskMetrics& m) {
    return torva::format_fixed(m.efficiency, 1) + "% " + torva::format_fixed(m.oee, 1) + "% " +
           torva::format_fixed(m.completion_rate, 1) + "% " + torva::format_fixed(m.average_progress, 1) + "%";
}

}  // namespace

static void BM_DashboardMetricsBesideFloor(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    DataService& svc = tasks_service(n);
    if (card_texts(torva::suite::read_task_metrics(svc)) != card_texts(plain_metrics(tasks_path(n)))) {
        state.SkipWithError("the update and the floor disagree");
        return;
    }
    std::string plain, texts;
    torva::bench::program_beside_floor(
        state, [&] { plain = card_texts(plain_metrics(tasks_path(n))); },
        [&] { texts = card_texts(torva::suite::read_task_metrics(svc)); });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DashboardMetricsBesideFloor)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
