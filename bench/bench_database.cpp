// Database layer: the cost of one operation's connection and a small query.
#include <benchmark/benchmark.h>

#include "core/database.h"
#include "core/paths.h"

static void BM_ExecuteQuery(benchmark::State& state) {
    torva::Database db((torva::app_dir() / "bench_query.db").string());
    for (auto _ : state) {
        auto rows = db.execute_query("SELECT COUNT(*) FROM materials");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_ExecuteQuery);
