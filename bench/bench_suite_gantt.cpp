// The second shell's Gantt view over 1,000 to 100,000 stored tasks, beside its floor: the
// columns its task table shows read by a plain statement on SQLite's C API into plain structs
// (plain_sqlite.h).
// - BM_GanttViewShown: the view built (it loads its table), shown at 1400 x 860 and painted,
//   beside the floor; built_ms is the construction alone, shown_ms with its first show.
// - BM_GanttViewShownRefresh: the task table's reload in the shown view (what "🔄 Refresh" runs
//   before its box), painted, beside the floor and the read of the rows it shows (shown_tab.h).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/logger.h"
#include "common/paths.h"
#include "plain_sqlite.h"
#include "suite_folder.h"
#include "shown_tab.h"
#include "suite/models/task_models.h"
#include "suite/store/data_service.h"
#include "suite/ui/gantt.h"
#include "suite_seed.h"

namespace {

using namespace torva::suite;
using torva::bench::PlainDb;

// The process's data service over `tasks` tasks in a folder of its own, while it lives (the
// view reads the process's data service).
class GanttDatabase {
public:
    explicit GanttDatabase(int tasks) : folder_("bench_gantt_" + std::to_string(tasks)) {
        if (!folder_.seeded()) seed(tasks);
    }

    std::string path() const { return folder_.path(); }

private:
    static void seed(int tasks) {
        static const char* const statuses[] = {"Pending", "In Progress", "Completed", "On Hold", "Cancelled"};
        torva::testing::SuiteSeed seed(get_data_service());
        seed.begin();
        for (int i = 0; i < tasks; ++i)
            seed.task({.name = "Task " + std::to_string(i) + " - cut, weld and paint frame part",
                       .start_date = "2026-0" + std::to_string(1 + i % 9) + "-" + std::to_string(10 + i % 18),
                       .end_date = "2026-1" + std::to_string(i % 3) + "-01",
                       .status = statuses[i % 5],
                       .dependencies = i % 3 ? std::optional<std::string>("[\"task-0\", \"task-1\"]") : std::nullopt,
                       .progress = i % 11 ? std::optional<long long>(i % 101) : std::nullopt});
        seed.commit();
    }

    torva::bench::SuiteFolder folder_;
};

struct PlainTask {
    std::string id, name, start_date, end_date, progress, status;
};

// The table's columns, plainly, in the order the view lists them.
std::vector<PlainTask> plain_tasks(const std::string& path) {
    PlainDb db(path);
    std::vector<PlainTask> out;
    db.each("SELECT id, name, start_date, end_date, progress, status FROM tasks ORDER BY start_date",
            [&](sqlite3_stmt* s) {
                out.push_back({PlainDb::text(s, 0), PlainDb::text(s, 1), PlainDb::text(s, 2), PlainDb::text(s, 3),
                               PlainDb::text(s, 4), PlainDb::text(s, 5)});
            });
    return out;
}

void BM_GanttViewShown(benchmark::State& state) {
    const int tasks = static_cast<int>(state.range(0));
    GanttDatabase db(tasks);
    std::vector<PlainTask> rows;
    torva::bench::shown_view_beside_floor(
        state, [&] { rows = plain_tasks(db.path()); }, [] { return std::make_unique<GanttWidget>(std::nullopt); },
        [&](const GanttWidget& view) {
            if (view.task_model().size() != tasks) state.SkipWithError("the view lists another number of tasks");
        });
}
BENCHMARK(BM_GanttViewShown)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GanttViewShownRefresh(benchmark::State& state) {
    const int tasks = static_cast<int>(state.range(0));
    GanttDatabase db(tasks);
    GanttWidget view(std::nullopt);
    std::vector<PlainTask> plain;
    std::vector<TaskRow> rows;
    torva::bench::reload_beside_floor(
        state, view, [&] { plain = plain_tasks(db.path()); }, [&] { rows = read_task_rows(); },
        [&] {
            if (view.refresh_tasks_table()) state.SkipWithError("the reload failed");
        });
}
BENCHMARK(BM_GanttViewShownRefresh)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
