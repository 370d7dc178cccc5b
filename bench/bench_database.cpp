// Database layer: the cost of one operation's connection and a small query.
#include <benchmark/benchmark.h>

#include "plant/store/database.h"
#include "common/paths.h"

static void BM_ExecuteQuery(benchmark::State& state) {
    torva::plant::Database db((torva::app_dir() / "bench_query.db").string());
    for (auto _ : state) {
        auto rows = db.execute_query("SELECT COUNT(*) FROM materials");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_ExecuteQuery);
