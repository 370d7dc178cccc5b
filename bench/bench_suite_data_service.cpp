// The second shell's data service: one operation's connection, a task write and a task read.
#include <benchmark/benchmark.h>

#include "common/paths.h"
#include "suite/store/data_service.h"

namespace {

// Built once, on the first call, and shared by the insert and FIFO-layer benchmarks; it stays open
// until the process exits.
torva::suite::DataService& bench_service() {
    static torva::suite::DataService svc((torva::app_dir() / "bench_suite.db").string());
    return svc;
}

// n sets the name, the start day and the progress: n = 25 gives "Task 25", start day 10 + 25 % 20
// = 15, and progress 25.
torva::suite::FieldMap task(int n) {
    return torva::suite::FieldMap{{"name", "Task " + std::to_string(n)},
                                  {"description", "bench"},
                                  {"start_date", "2025-01-" + std::to_string(10 + n % 20)},
                                  {"end_date", "2025-02-01"},
                                  {"progress", n % 100},
                                  {"priority", "Medium"},
                                  {"machine", "M1"},
                                  {"worker", "W1"},
                                  {"dependencies", {"a", "b"}}};
}

}  // namespace

static void BM_SuiteUpsertTaskInsert(benchmark::State& state) {
    auto& svc = bench_service();
    int n = 0;
    // n goes up each iteration, so every call passes a different task name.
    for (auto _ : state) benchmark::DoNotOptimize(svc.upsert_task(task(n++)));
}
BENCHMARK(BM_SuiteUpsertTaskInsert);

static void BM_SuiteGetTasks200(benchmark::State& state) {
    // A database file of its own, so the rows that the insert benchmark adds to bench_suite.db are
    // not read here.
    torva::suite::DataService svc((torva::app_dir() / "bench_suite_read.db").string());
    {
        // Empties the table in one transaction before seeding, so rows left from an earlier run
        // are not read.
        auto c = svc.get_connection();
        c.begin_immediate();
        c.execute("DELETE FROM tasks");
        c.commit();
    }
    // Seeding runs before the timed loop, so only get_tasks is measured.
    for (int i = 0; i < 200; ++i) svc.upsert_task(task(i));
    for (auto _ : state) {
        auto tasks = svc.get_tasks();
        benchmark::DoNotOptimize(tasks);
    }
}
BENCHMARK(BM_SuiteGetTasks200);

static void BM_SuiteCreateFifoLayer(benchmark::State& state) {
    auto& svc = bench_service();
    // Each iteration passes the same material, machine and quantities.
    for (auto _ : state) benchmark::DoNotOptimize(svc.create_fifo_layer("bench-material", "M1", 1.0, 2.0));
}
BENCHMARK(BM_SuiteCreateFifoLayer);
