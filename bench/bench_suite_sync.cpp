// Folder synchronisation of the second shell: receiving N task operation files (read, checked,
// applied through the data service, renamed) against the same N task upserts made directly.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/paths.h"
#include "suite/services/sync_service.h"
#include "suite/store/data_service.h"

namespace {

namespace fs = std::filesystem;
using torva::suite::FieldMap;

FieldMap bench_task(int n) {
    return FieldMap{{"id", "bench-task-" + std::to_string(n)},
                    {"name", "Task " + std::to_string(n)},
                    {"description", "received from another copy"},
                    {"start_date", "2025-03-" + std::to_string(10 + n % 18)},
                    {"end_date", "2025-04-01"},
                    {"progress", n % 100},
                    {"priority", "High"},
                    {"machine", "Press"},
                    {"worker", "Ana"},
                    {"dependencies", {"bench-task-0"}},
                    {"status", "In Progress"}};
}

// A data service over its own file in the benchmark folder, holding tasks 0..n-1 already, so
// every measured write is an update.
torva::suite::DataService seeded_service(const std::string& file, int n) {
    torva::suite::DataService svc((torva::app_dir() / file).string());
    for (int i = 0; i < n; ++i) svc.upsert_task(bench_task(i));
    return svc;
}

}  // namespace

static void BM_SyncReceive(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    torva::suite::DataService data = seeded_service("bench_sync_receive.db", n);
    const fs::path shared = torva::app_dir() / "bench_shared";
    fs::remove_all(shared);
    torva::suite::SyncService sync(shared, data);
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) {
        torva::suite::SyncOperation op;
        op.id = "u1_Task_bench-task-" + std::to_string(i) + "_1700000000";
        op.user_id = "u1";
        op.entity_type = "Task";
        op.entity_id = "bench-task-" + std::to_string(i);
        op.operation = "UPDATE";
        op.data = bench_task(i);
        op.timestamp = "2025-03-01T10:00:00.250000";
        op.checksum = torva::suite::operation_checksum(op.data);
        texts.push_back(torva::suite::operation_file_text(op));
    }
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(sync.sync_folder());
        fs::create_directory(sync.sync_folder());
        for (int i = 0; i < n; ++i) {
            std::ofstream out(sync.sync_folder() / ("u1_Task_bench-task-" + std::to_string(i) + "_1700000000.json"),
                              std::ios::binary);
            out << texts[static_cast<std::size_t>(i)];
        }
        state.ResumeTiming();
        auto result = sync.sync_with_shared_folder();
        if (result["operations_received"] != n) state.SkipWithError("not every operation was received");
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SyncReceive)->Arg(1000)->Unit(benchmark::kMillisecond);

static void BM_SyncReceiveBaseline(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    torva::suite::DataService data = seeded_service("bench_sync_baseline.db", n);
    std::vector<FieldMap> tasks;
    for (int i = 0; i < n; ++i) tasks.push_back(bench_task(i));
    for (auto _ : state)
        for (const FieldMap& t : tasks) benchmark::DoNotOptimize(data.upsert_task(t));
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SyncReceiveBaseline)->Arg(1000)->Unit(benchmark::kMillisecond);
