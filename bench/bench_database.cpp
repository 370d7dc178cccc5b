// Database layer: the cost of one operation's connection and a small query, alone and beside
// another copy's open connection.
#include <benchmark/benchmark.h>

#include <string>

#include "common/paths.h"
#include "plant/store/database.h"

static void BM_ExecuteQuery(benchmark::State& state) {
    torva::plant::Database db((torva::app_dir() / "bench_query.db").string());
    for (auto _ : state) {
        auto rows = db.execute_query("SELECT COUNT(*) FROM materials");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_ExecuteQuery);

// The same query while another copy of the program has a connection open on the file, so the
// log and its index stay in place between operations: what an operation pays when copies
// work side by side (the open, the program's checks of the file, the read, the close).
static void BM_ExecuteQueryBesideAnotherCopy(benchmark::State& state) {
    const std::string path = (torva::app_dir() / "bench_query_beside.db").string();
    torva::plant::Database db(path);
    torva::plant::Database other(path);
    torva::plant::Connection held = other.get_connection();
    held.query("SELECT COUNT(*) FROM materials");
    for (auto _ : state) {
        auto rows = db.execute_query("SELECT COUNT(*) FROM materials");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_ExecuteQueryBesideAnotherCopy);
