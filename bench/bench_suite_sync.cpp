// Folder synchronisation of the second shell, against the same N task upserts made directly:
// - receiving N task operation files (read, checked, ordered, held against the journal,
//   applied through the data service, recorded as taken in);
// - a round trip between two copies: N task changes made on one copy with their operations
//   recorded, sent by its synchronisation and received by the other's.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // New ids and later time stamps each round: every file is new to the receiving copy
        // and newer than what it holds.
        ++round;
        fs::remove_all(sync.sync_folder());
        fs::create_directory(sync.sync_folder());
        for (int i = 0; i < n; ++i) {
            torva::suite::SyncOperation op;
            op.id = "u1_Task_bench-task-" + std::to_string(i) + "_1700000000_" + std::to_string(round);
            op.user_id = "u1";
            op.entity_type = "Task";
            op.entity_id = "bench-task-" + std::to_string(i);
            op.operation = "UPDATE";
            op.data = bench_task(i);
            op.timestamp = "2025-03-01T10:00:00." + std::to_string(100000 + round);
            op.checksum = torva::suite::operation_checksum(op.data);
            std::ofstream out(sync.sync_folder() / (op.id + ".json"), std::ios::binary);
            out << torva::suite::operation_file_text(op);
        }
        state.ResumeTiming();
        auto result = sync.sync_with_shared_folder();
        if (result["operations_received"] != n) state.SkipWithError("not every operation was received");
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SyncReceive)->Arg(1000)->Unit(benchmark::kMillisecond);

// N task changes made on copy A (each with its operation recorded; not measured), then A's
// synchronisation sends them and B's receives them (measured). Both copies start from the
// same N tasks.
static void BM_SyncSendReceive(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    torva::suite::DataService data_a = seeded_service("bench_sync_copy_a.db", n);
    torva::suite::DataService data_b = seeded_service("bench_sync_copy_b.db", n);
    const fs::path shared = torva::app_dir() / "bench_shared_two";
    fs::remove_all(shared);
    torva::suite::SyncService a(shared, data_a);
    torva::suite::SyncService b(shared, data_b);
    a.record_task_writes();
    std::vector<FieldMap> tasks;
    for (int i = 0; i < n; ++i) tasks.push_back(bench_task(i));
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(a.sync_folder());
        fs::create_directory(a.sync_folder());
        for (const FieldMap& t : tasks) benchmark::DoNotOptimize(data_a.upsert_task(t, "u1"));
        state.ResumeTiming();
        auto sent = a.sync_with_shared_folder();
        auto received = b.sync_with_shared_folder();
        if (sent["operations_sent"] != n || received["operations_received"] != n)
            state.SkipWithError("not every operation travelled");
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SyncSendReceive)->Arg(1000)->Unit(benchmark::kMillisecond);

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
