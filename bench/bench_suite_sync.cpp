// Folder synchronisation of the second shell, against the same N task upserts made directly:
// - receiving N task operation files (read, checked, ordered, held against the journal,
//   applied through the data service, recorded as taken in);
// - its floor: the same N files read and parsed with the JSON library, and the same N upserts
//   as plain statements on SQLite's C API (plain_sqlite.h) in one transaction on one
//   connection, nothing of the program's own code;
// - the receive beside that floor in the same run (x = receive / floor);
// - a round trip between two copies: N task changes made on one copy with their operations
//   recorded, sent by its synchronisation and received by the other's.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "beside_floor.h"
#include "common/logger.h"
#include "common/paths.h"
#include "plain_sqlite.h"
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
    // A line per round would flood the benchmark's output.
    torva::setup_logger("torva", torva::LogLevel::Warning);
    fs::remove(torva::app_dir() / file);
    torva::suite::DataService svc((torva::app_dir() / file).string());
    torva::sqlite::Connection c = svc.get_connection();
    c.begin_immediate();
    for (int i = 0; i < n; ++i) svc.upsert_task_on(c, bench_task(i));
    c.commit();
    return svc;
}

// Writes N operation files of another copy into the folder: an update of each task, under new
// ids and later time stamps each round, so every file is new to the receiving copy and newer
// than what it holds.
void write_operation_files(const fs::path& folder, int n, int round) {
    fs::remove_all(folder);
    fs::create_directories(folder);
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
        std::ofstream out(folder / (op.id + ".json"), std::ios::binary);
        out << torva::suite::operation_file_text(op);
    }
}

// A task of an operation file as the floors hold it.
struct PlainTask {
    std::string id, name, description, start_date, end_date;
    long long progress = 0;
    std::string priority, machine, worker, dependencies, status;
};

PlainTask plain_task(const nlohmann::ordered_json& d) {
    auto text = [&](const char* key) { return d.at(key).get<std::string>(); };
    return {text("id"),
            text("name"),
            text("description"),
            text("start_date"),
            text("end_date"),
            d.at("progress").get<long long>(),
            text("priority"),
            text("machine"),
            text("worker"),
            d.contains("dependencies") ? d.at("dependencies").dump() : std::string("[]"),
            d.contains("status") ? text("status") : std::string("Pending")};
}

// The tasks upserted by plain statements on SQLite's C API (an update by id, an insert when
// none was changed), each statement prepared once, all in one transaction.
void plain_write(torva::bench::PlainDb& db, const std::vector<PlainTask>& tasks) {
    const char* const stamp = "2025-03-01T10:00:00Z";
    db.exec("BEGIN IMMEDIATE");
    for (const PlainTask& t : tasks) {
        const long long changed =
            db.run("UPDATE tasks SET name = ?, description = ?, start_date = ?, end_date = ?, progress = ?, "
                   "priority = ?, machine = ?, worker = ?, dependencies = ?, status = ?, "
                   "row_version = row_version + 1, updated_at = ? WHERE id = ?",
                   t.name, t.description, t.start_date, t.end_date, t.progress, t.priority, t.machine, t.worker,
                   t.dependencies, t.status, stamp, t.id);
        if (changed == 0)
            db.run("INSERT INTO tasks (id, name, description, start_date, end_date, progress, priority, machine, "
                   "worker, dependencies, status, row_version, created_at, updated_at) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?)",
                   t.id, t.name, t.description, t.start_date, t.end_date, t.progress, t.priority, t.machine, t.worker,
                   t.dependencies, t.status, stamp, stamp);
    }
    db.exec("COMMIT");
}

// The floor of receiving: every operation file in `folder` read and parsed with the JSON
// library, and its task written by plain_write on one connection.
void plain_receive(const fs::path& folder, torva::bench::PlainDb& db) {
    std::vector<PlainTask> tasks;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        tasks.push_back(plain_task(nlohmann::ordered_json::parse(text).at("data")));
    }
    plain_write(db, tasks);
}

// A plain connection to a benchmark database, set as the receive sets its own.
std::unique_ptr<torva::bench::PlainDb> plain_connection(const std::string& file) {
    return std::make_unique<torva::bench::PlainDb>((torva::app_dir() / file).string(),
                                                   torva::bench::PlainDb::Mode::ReadWrite,
                                                   std::initializer_list<const char*>{"PRAGMA synchronous=NORMAL"});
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
        write_operation_files(sync.sync_folder(), n, ++round);
        state.ResumeTiming();
        auto result = sync.sync_with_shared_folder();
        if (result["operations_received"] != n) state.SkipWithError("not every operation was received");
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SyncReceive)->Arg(1000)->Unit(benchmark::kMillisecond);
// Several rounds, each new to the copy: its journal grows by N ids a round, as a busy copy's does.
BENCHMARK(BM_SyncReceive)->Arg(10000)->MinTime(3)->Unit(benchmark::kMillisecond);

// The floor of receiving alone (plain_receive).
static void BM_SyncReceiveFloor(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string file = "bench_sync_floor.db";
    { torva::suite::DataService data = seeded_service(file, n); }
    const auto db = plain_connection(file);
    const fs::path folder = torva::app_dir() / "bench_shared_floor";
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        write_operation_files(folder, n, ++round);
        state.ResumeTiming();
        plain_receive(folder, *db);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SyncReceiveFloor)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncReceiveFloor)->Arg(10000)->MinTime(3)->Unit(benchmark::kMillisecond);

// The receive beside its floor in the same run, taking turns going first: each round writes N
// new operation files for each (not timed), then times the program's synchronisation taking
// them in and the floor doing its plain read, parse and write of its own copy of them.
static void BM_SyncReceiveBesideFloor(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    torva::suite::DataService data = seeded_service("bench_sync_beside.db", n);
    const fs::path shared = torva::app_dir() / "bench_shared_beside";
    fs::remove_all(shared);
    torva::suite::SyncService sync(shared, data);
    const std::string floor_file = "bench_sync_beside_floor.db";
    { torva::suite::DataService floor_data = seeded_service(floor_file, n); }
    const auto floor_db = plain_connection(floor_file);
    const fs::path floor_folder = torva::app_dir() / "bench_shared_beside_floor";
    int round = 0;
    torva::bench::program_beside_floor(
        state,
        [&] {
            ++round;
            write_operation_files(sync.sync_folder(), n, round);
            write_operation_files(floor_folder, n, round);
        },
        [&] { plain_receive(floor_folder, *floor_db); },
        [&] {
            if (sync.sync_with_shared_folder()["operations_received"] != n)
                state.SkipWithError("not every operation was received");
        });
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SyncReceiveBesideFloor)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncReceiveBesideFloor)->Arg(10000)->MinTime(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// A round over a folder holding N files this copy refused in an earlier round (unreadable
// JSON): they are looked at, not read again.
static void BM_SyncRoundOverRefusedFiles(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    torva::suite::DataService data = seeded_service("bench_sync_refused.db", 0);
    const fs::path shared = torva::app_dir() / "bench_shared_refused";
    fs::remove_all(shared);
    torva::suite::SyncService sync(shared, data);
    for (int i = 0; i < n; ++i) std::ofstream(sync.sync_folder() / ("junk" + std::to_string(i) + ".json")) << "not json";
    sync.sync_with_shared_folder();
    const long long read_before = sync.files_read();
    for (auto _ : state) benchmark::DoNotOptimize(sync.sync_with_shared_folder());
    if (sync.files_read() != read_before) state.SkipWithError("refused files were read again");
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SyncRoundOverRefusedFiles)->Arg(10000)->Unit(benchmark::kMillisecond);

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

// The floor of the receive's writes: the same N task updates as plain statements on SQLite's
// C API, each prepared once, all in one transaction on one connection (as the receive applies
// a thousand at a time in one transaction), nothing read or parsed.
static void BM_SyncReceiveBaseline(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string file = "bench_sync_baseline.db";
    { torva::suite::DataService data = seeded_service(file, n); }
    std::vector<PlainTask> tasks;
    for (int i = 0; i < n; ++i) tasks.push_back(plain_task(bench_task(i)));
    const auto db = plain_connection(file);
    for (auto _ : state) plain_write(*db, tasks);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SyncReceiveBaseline)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
