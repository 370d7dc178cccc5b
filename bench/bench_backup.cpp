// Backups and restores through SQLite's backup API beside a plain byte copy of the same file;
// what the checks of the database file cost a connection, a start after a crash, and copies
// of the program writing side by side.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>

#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "beside_floor.h"
#include "common/paths.h"
#include "plant/services/backup_service.h"
#include "plant/store/database.h"
#include "seed.h"

namespace {

namespace fs = std::filesystem;
using torva::plant::BackupKind;
using torva::plant::BackupOptions;
using torva::plant::BackupService;
using torva::plant::Database;

// A database with `moves` stock moves over 200 materials with prices, stock and layers, in
// a folder of its own; seeded once per process and size.
Database& seeded_database(int moves) {
    static std::map<int, std::unique_ptr<Database>> databases;
    auto& slot = databases[moves];
    if (slot) return *slot;
    const fs::path dir = torva::app_dir() / ("bench_backup_" + std::to_string(moves));
    fs::create_directories(dir);
    slot = std::make_unique<Database>((dir / "torva_clean.db").string());
    torva::testing::PlantSeed seed(*slot);
    seed.begin();
    std::vector<std::string> materials;
    for (int m = 0; m < 200; ++m) {
        char code[16];
        std::snprintf(code, sizeof code, "M%05d", m + 1);
        materials.push_back(seed.material(code));
        seed.price(materials.back(), 1.0 + m);
        seed.stock(materials.back(), 1000.0);
        seed.layer(materials.back(), 1000.0, 1.0 + m, "2025-01-01");
    }
    for (int i = 0; i < moves; ++i)
        seed.move(materials[static_cast<std::size_t>(i % 200)], 1.0 + i % 7, torva::plant::MOVE_TYPE_IN, 2.5,
                  std::nullopt, std::string("Ručno dodavanje"));
    seed.commit();
    return *slot;
}

BackupOptions fixed_stamp() {
    BackupOptions o;
    o.stamp = [] { return std::string("20250101_000000"); };
    return o;
}

void BM_BackupThroughSqlite(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    BackupService service(db, fixed_stamp());
    for (auto _ : state) benchmark::DoNotOptimize(service.create_backup(BackupKind::Manual));
    state.counters["MB"] = static_cast<double>(fs::file_size(db.db_path)) / 1048576.0;
}
BENCHMARK(BM_BackupThroughSqlite)->Arg(50000)->Unit(benchmark::kMillisecond);

// The backup beside its floor: the same file copied by SQLite's backup API alone, as the
// sqlite3 shell's ".backup" does it (one step of every page), on plain connections.
void plain_backup(const std::string& from, const std::string& to) {
    sqlite3* source = nullptr;
    sqlite3* target = nullptr;
    sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_open_v2(to.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_backup* b = sqlite3_backup_init(target, "main", source, "main");
    const int rc = b ? sqlite3_backup_step(b, -1) : SQLITE_ERROR;
    if (b) sqlite3_backup_finish(b);
    sqlite3_close(target);
    sqlite3_close(source);
    if (rc != SQLITE_DONE) throw std::runtime_error("the plain backup failed");
}

void BM_BackupBesideFloor(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    BackupService service(db, fixed_stamp());
    const fs::path target = fs::path(db.db_path).parent_path() / "plain_backup.db";
    torva::bench::program_beside_floor(
        state,
        [&] {
            fs::remove(target);
            plain_backup(db.db_path, target.string());
        },
        [&] { benchmark::DoNotOptimize(service.create_backup(BackupKind::Manual)); });
    state.counters["MB"] = static_cast<double>(fs::file_size(db.db_path)) / 1048576.0;
}
BENCHMARK(BM_BackupBesideFloor)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The byte copy the backup replaced, for the ratio.
void BM_BackupByteCopy(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    const fs::path target = fs::path(db.db_path).parent_path() / "byte_copy.db";
    for (auto _ : state) fs::copy_file(db.db_path, target, fs::copy_options::overwrite_existing);
    state.counters["MB"] = static_cast<double>(fs::file_size(db.db_path)) / 1048576.0;
}
BENCHMARK(BM_BackupByteCopy)->Arg(50000)->Unit(benchmark::kMillisecond);

// A whole restore: the lock, the safety copy, the replacement, its check, the release.
void BM_RestoreThroughSqlite(benchmark::State& state) {
    Database& db = seeded_database(static_cast<int>(state.range(0)));
    BackupService service(db, fixed_stamp());
    const std::string copy = service.create_backup(BackupKind::Automatic);
    for (auto _ : state) {
        auto outcome = service.restore(copy);
        if (outcome.status != torva::plant::RestoreStatus::Restored) state.SkipWithError(outcome.error.c_str());
    }
}
BENCHMARK(BM_RestoreThroughSqlite)->Arg(50000)->Unit(benchmark::kMillisecond);

// The restore's test for other copies of the program, on its own: this copy's marker lock
// turned exclusive and back (Arg 0: no other copy) or refused (Arg 1: another copy holds its
// lock; a second Database holds its own open-file lock, as another process would). It never
// waits for a busy time-out.
void BM_RestoreTestForOtherCopies(benchmark::State& state) {
    const fs::path dir = torva::app_dir() / "bench_restore_probe";
    fs::create_directories(dir);
    const std::string path = (dir / "torva_clean.db").string();
    Database db(path);
    std::unique_ptr<Database> other;
    if (state.range(0) == 1) other = std::make_unique<Database>(path);
    const bool expect_sole = !other;
    for (auto _ : state) {
        const bool sole = db.file_marker().try_sole_use();
        if (sole) db.file_marker().release_sole_use();
        if (sole != expect_sole) state.SkipWithError("the test for other copies answered wrongly");
    }
}
BENCHMARK(BM_RestoreTestForOtherCopies)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A whole restore refused beside another copy: what the user waits for before the lock box.
void BM_RestoreRefusedBesideAnotherCopy(benchmark::State& state) {
    Database& db = seeded_database(50000);
    BackupService service(db, fixed_stamp());
    const std::string copy = service.create_backup(BackupKind::Automatic);
    Database other(db.db_path);
    for (auto _ : state) {
        auto outcome = service.restore(copy);
        if (outcome.status != torva::plant::RestoreStatus::Locked) state.SkipWithError("the restore was not refused");
    }
}
BENCHMARK(BM_RestoreRefusedBesideAnotherCopy)->Unit(benchmark::kMicrosecond);

// What every operation's connection pays for the checks of the file (the identity before the
// open and of the descriptor SQLite opened, the claim on the marker, the first read and the test
// that the path still names the file), beside the open itself. Another copy keeps a connection
// open, so the log stays in place between the operations, as when copies work side by side.
void BM_ConnectionWithFileCheck(benchmark::State& state) {
    Database& db = seeded_database(50000);
    Database other(db.db_path);
    torva::plant::Connection held = other.get_connection();
    held.query("SELECT count(*) FROM materials");
    for (auto _ : state) benchmark::DoNotOptimize(db.get_connection().handle());
}
BENCHMARK(BM_ConnectionWithFileCheck)->Unit(benchmark::kMicrosecond);

// The seeded database as a copy killed in the middle of its work leaves it: 200 more stock moves
// only in its log. The file and its log are kept aside and put in place before each start.
struct CrashedFile {
    fs::path live, kept;
};

const CrashedFile& crashed_file() {
    static std::unique_ptr<CrashedFile> made;
    if (made) return *made;
    made = std::make_unique<CrashedFile>();
    const fs::path dir = torva::app_dir() / "bench_crashed";
    fs::create_directories(dir);
    made->live = dir / "torva_clean.db";
    made->kept = dir / "kept.db";
    fs::copy_file(seeded_database(50000).db_path, made->live, fs::copy_options::overwrite_existing);
    Database db(made->live.string());
    torva::plant::Connection c = db.get_connection();
    c.execute("PRAGMA wal_autocheckpoint=0");
    const std::string material = c.query("SELECT id FROM materials LIMIT 1").at(0)[0].as_text();
    for (int i = 0; i < 200; ++i) {
        c.execute("INSERT INTO inventory_moves (id, material_id, sifra, qty, move_type, unit_price, timestamp, "
                  "reference, created_at, updated_at) VALUES (lower(hex(randomblob(16))), ?, 'M00001', 1, 'IN', 2.5, "
                  "'2025-01-01', 'Ručno dodavanje', 'x', 'x')",
                  {material});
        c.commit();
    }
    for (const char* side : {"", "-wal"})
        fs::copy_file(made->live.string() + side, made->kept.string() + side, fs::copy_options::overwrite_existing);
    sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return *made;
}

// The start of the program after a copy was killed with commits in its log (Arg 0): the log is
// recovered on a connection that never checkpoints, the file with its log is checked, and the
// log folded in. Beside it the start on the same file without a log (Arg 1).
void BM_StartAfterACopyWasKilled(benchmark::State& state) {
    const CrashedFile& f = crashed_file();
    const bool with_log = state.range(0) == 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* side : {"-wal", "-shm"}) fs::remove(f.live.string() + side);
        fs::copy_file(f.kept, f.live, fs::copy_options::overwrite_existing);
        if (with_log) fs::copy_file(f.kept.string() + "-wal", f.live.string() + "-wal", fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        Database db(f.live.string());
        benchmark::DoNotOptimize(db.execute_query("SELECT count(*) FROM inventory_moves"));
    }
}
BENCHMARK(BM_StartAfterACopyWasKilled)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A file whose log, left by a copy that ended without closing it, fits but finds no room on a
// full disk of its own (Arg 0: the log is kept, every read goes through it), beside the same
// file on a disk with room, where the start folded the log in (Arg 1): what one read costs.
// Each read opens its own connection, as every operation of the program does; none of them
// checks or folds the kept log again. Needs root to mount the disks.
void BM_ReadWhileALogIsKept(benchmark::State& state) {
    const bool full = state.range(0) == 0;
    const fs::path dir = torva::app_dir() / (full ? "bench_kept_full" : "bench_kept_room");
    fs::create_directories(dir);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16m") != 0) {
        state.SkipWithError("a small disk of its own needs root (mount)");
        return;
    }
    {
        const fs::path live = dir / "torva_clean.db";
        {
            Database db(live.string());
            torva::plant::Connection c = db.get_connection();
            c.execute("PRAGMA wal_autocheckpoint=0");
            for (int i = 0; i < 200; ++i) {
                c.execute("INSERT INTO production_plants (id, code, name, created_at, updated_at) VALUES (?, ?, ?, 'x', 'x')",
                          {"p" + std::to_string(i), "P" + std::to_string(i), std::string(2000, 'n')});
                c.commit();
            }
            sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);  // as a copy killed
        }
        if (full) {
            std::ofstream fill(dir / "filler", std::ios::binary);
            const std::string block(4096, 'f');
            while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) fill.flush();
        }
        Database db(live.string());
        if (static_cast<bool>(torva::plant::database_kept_log(db)) != full) state.SkipWithError("the log was not kept as set up");
        for (auto _ : state)
            benchmark::DoNotOptimize(db.execute_query("SELECT count(*), sum(length(name)) FROM production_plants"));
    }
    ::umount2(dir.c_str(), MNT_DETACH);
}
BENCHMARK(BM_ReadWhileALogIsKept)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Copies of the program (Arg: how many, each a process of the store-built copy beside this
// executable) adding plants side by side, 100 operations each, every one with its own
// connection and transaction: the time of one operation of all copies together.
void BM_CopiesWriting(benchmark::State& state) {
    const int copies = static_cast<int>(state.range(0));
    constexpr int kOperations = 100;
    const QString peer = QCoreApplication::applicationDirPath() + "/torva_plant_peer";
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path dir = torva::app_dir() / ("bench_copies_" + std::to_string(copies) + "_" + std::to_string(round++));
        fs::create_directories(dir);
        const QString file = QString::fromStdString((dir / "torva_clean.db").string());
        { Database db(file.toStdString()); }
        std::vector<std::unique_ptr<QProcess>> processes;
        QByteArray commands;
        for (int p = 0; p < copies; ++p) {
            processes.push_back(std::make_unique<QProcess>());
            processes.back()->start(peer, {file});
            processes.back()->waitForStarted(10000);
            processes.back()->waitForReadyRead(10000);  // "ready"
        }
        state.ResumeTiming();
        for (int p = 0; p < copies; ++p) {
            QByteArray lines;
            for (int i = 0; i < kOperations; ++i) lines += "add C" + QByteArray::number(p) + "_" + QByteArray::number(i) + "\n";
            processes[p]->write(lines + "quit\n");
            processes[p]->closeWriteChannel();
        }
        for (auto& p : processes) p->waitForFinished(600000);
        state.PauseTiming();
        for (auto& p : processes)
            if (p->readAllStandardOutput().count("= added") != kOperations) state.SkipWithError("a copy's operation failed");
        processes.clear();
        fs::remove_all(dir);
        state.ResumeTiming();
    }
    state.counters["operations_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * copies * kOperations, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CopiesWriting)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
