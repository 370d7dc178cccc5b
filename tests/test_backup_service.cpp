// The backup service: copies through SQLite's backup API, the history, the restore's checks,
// lock, safety copy, replacement and rollback, and the deletion of all business data. Other
// program copies are real processes (torva_sqlite_peer).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "backup_support.h"
#include "plant_peer.h"
#include "common/time_text.h"
#include "plant/services/backup_service.h"
#include "plant/services/failure.h"
#include "plant/store/database.h"
#include "seed.h"
#include "small_disk.h"
#include "suite/store/data_service.h"

using namespace torva;
using namespace torva::plant;
namespace tt = torva::testing;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

const char* const kCodes = tt::kPlantCodes;
using tt::has_safety_copy;
using tt::log_text;

std::string insert_plant_sql(const std::string& code) {
    return "INSERT INTO production_plants (id, code, name, created_at, updated_at) VALUES ('" + code + "', '" + code +
           "', 'Pogon " + code + "', 'x', 'x')";
}

// Stamps 20250102_030001, 20250102_030002, ... so that every copy of a test has its own name.
BackupOptions numbered_stamps() {
    BackupOptions o;
    auto n = std::make_shared<int>(0);
    o.stamp = [n] {
        char buf[32];
        std::snprintf(buf, sizeof buf, "20250102_03%04d", ++*n);
        return std::string(buf);
    };
    return o;
}

Strings files_in(const fs::path& dir) {
    Strings names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class BackupServiceTest : public tt::BackupFixture {
protected:
    // A database of its own in a fresh folder "case{n}" of the test's folder.
    static std::unique_ptr<Database> case_database(int n) {
        const fs::path dir = tt::test_dir() / ("case" + std::to_string(n));
        fs::create_directories(dir);
        return std::make_unique<Database>((dir / "torva_clean.db").string());
    }
};

// ---------------------------------------------------------------- backups

TEST_F(BackupServiceTest, BackupHoldsTheRowsAnotherProcessStillHasInItsLog) {
    add_plants({"P0"});
    tt::Peer writer("commit", live, {insert_plant_sql("W1"), insert_plant_sql("W2")});
    ASSERT_EQ(writer.first_line(), "committed");
    ASSERT_GT(fs::file_size(live.string() + "-wal"), 32u);
    // The writer's rows are only in its log: a byte copy of the main file misses them.
    fs::copy_file(live, tt::test_dir() / "byte_copy.db");
    EXPECT_EQ(tt::read_column(tt::test_dir() / "byte_copy.db", kCodes), Strings({"P0"}));

    BackupService service(db, numbered_stamps());
    const std::string copy = service.create_backup(BackupKind::Manual);

    EXPECT_EQ(copy, (backups / "torva_backup_20250102_030001.db").string());
    EXPECT_EQ(tt::read_column(copy, kCodes), Strings({"P0", "W1", "W2"}));
    EXPECT_EQ(tt::read_column(copy, "PRAGMA quick_check"), Strings({"ok"}));
    EXPECT_EQ(tt::read_column(copy, "PRAGMA journal_mode"), Strings({"delete"}));
    for (const char* side : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(copy + side)) << side;
    EXPECT_EQ(fs::status(copy).permissions(), fs::status(live).permissions());
    const auto newest = std::max(fs::last_write_time(live), fs::last_write_time(live.string() + "-wal"));
    EXPECT_EQ(fs::last_write_time(copy), newest);
    EXPECT_EQ(files_in(backups), Strings({"torva_backup_20250102_030001.db"}));
}

// The history shows the database's last change: opening the file for the copy makes an empty
// write-ahead log (here also an idle connection of another process keeps one), which is no
// change. Two copies of a file last changed days ago both show that day.
TEST_F(BackupServiceTest, TheHistoryShowsTheDatabasesLastChangeNotTheTimeOfTheCopy) {
    add_plants({"P1"});
    ASSERT_FALSE(fs::exists(live.string() + "-wal"));
    const long long changed = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count() - 5 * 86400 - 3600;
    fs::last_write_time(live, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(changed))));

    BackupService service(db, numbered_stamps());
    service.create_backup(BackupKind::Manual);
    {
        tt::Peer idle("idle", live);
        ASSERT_EQ(idle.first_line(), "ready");
        ASSERT_TRUE(fs::exists(live.string() + "-wal"));
        service.create_backup(BackupKind::Automatic);
        idle.finish();
    }
    const auto listed = service.history();
    ASSERT_EQ(listed.size(), 2u);
    for (const BackupFile& f : listed) {
        EXPECT_EQ(f.modified, changed) << f.name;
        EXPECT_NE(backup_history_text(f).find(format_local_time("%Y-%m-%d %H:%M", changed)), std::string::npos)
            << backup_history_text(f);
    }
}

// A copy killed with a commit in its log, five days ago: the next start folds the log into the
// file, and the file keeps the time of its last change (the commit's), not the start's.
TEST_F(BackupServiceTest, AfterACrashTheHistoryShowsTheLastChangeNotTheStartThatFoldedTheLog) {
    add_plants({"P1"});
    {
        tt::PlantPeer writer(live);
        ASSERT_EQ(writer.first_line(), "ready");
        ASSERT_EQ(writer.ask("hold W1"), "held");
        writer.kill();
    }
    ASSERT_GT(fs::file_size(live.string() + "-wal"), 32u);
    const long long changed = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count() - 5 * 86400 - 3600;
    const auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(changed)));
    fs::last_write_time(live, when - std::chrono::hours(1));
    fs::last_write_time(live.string() + "-wal", when);
    {
        tt::PlantPeer started(live);
        ASSERT_EQ(started.first_line(), "ready");
        EXPECT_EQ(started.ask("codes"), "codes:P1,W1");
        started.quit();
    }
    EXPECT_EQ(fs::last_write_time(live), when);
    BackupService service(db, numbered_stamps());
    service.create_backup(BackupKind::Manual);
    service.create_backup(BackupKind::Automatic);
    const auto listed = service.history();
    ASSERT_EQ(listed.size(), 2u);
    for (const BackupFile& f : listed) {
        EXPECT_EQ(f.modified, changed) << f.name;
        EXPECT_EQ(tt::read_column(f.path, kCodes), Strings({"P1", "W1"}));
    }
}

TEST_F(BackupServiceTest, ASecondCopyInTheSameSecondReplacesTheFirstAndAFailedCopyLeavesNoFile) {
    add_plants({"P1"});
    BackupOptions options;
    options.stamp = [] { return std::string("20250102_030000"); };
    bool fail = false;
    options.on_copy_step = [&](CopyPhase phase, int, int) {
        if (fail && phase == CopyPhase::Backup) throw std::runtime_error("injected copy failure");
    };
    BackupService service(db, options);
    const std::string first = service.create_backup(BackupKind::Automatic);
    add_plants({"P2"});
    EXPECT_EQ(service.create_backup(BackupKind::Automatic), first);
    EXPECT_EQ(tt::read_column(first, kCodes), Strings({"P1", "P2"}));

    fail = true;
    add_plants({"P3"});
    EXPECT_THROW(service.create_backup(BackupKind::Automatic), std::runtime_error);
    EXPECT_EQ(files_in(backups), Strings({"torva_auto_backup_20250102_030000.db"}));
    EXPECT_EQ(tt::read_column(first, kCodes), Strings({"P1", "P2"}));

    // A missing live file fails the copy and is not created anew.
    fail = false;
    fs::remove(live);
    EXPECT_THROW(service.create_backup(BackupKind::Manual), std::exception);
    EXPECT_FALSE(fs::exists(live));
    EXPECT_EQ(files_in(backups), Strings({"torva_auto_backup_20250102_030000.db"}));
}

TEST_F(BackupServiceTest, HistoryListsTheTenNewestCopiesOfEveryKind) {
    BackupService service(db, numbered_stamps());
    EXPECT_TRUE(service.history().empty());  // no folder yet

    const BackupKind kinds[] = {BackupKind::Manual, BackupKind::Automatic, BackupKind::Safety};
    Strings made;
    for (int i = 0; i < 12; ++i) made.push_back(service.create_backup(kinds[i % 3]));
    // Copies carry the database's time; give each its own, the later made the newer.
    const auto base = fs::last_write_time(live);
    for (int i = 0; i < 12; ++i) fs::last_write_time(made[i], base + std::chrono::minutes(i));
    // Neither temporary nor foreign files are listed.
    tt::write_bytes(backups / ".torva_backup_20250102_039999.db.77.part", "partial");
    tt::write_bytes(backups / "torva_backup_20250102_039998.db.part", "partial");
    tt::write_bytes(backups / "other.db", "x");
    tt::write_bytes(backups / "torva_notes.txt", "x");
    fs::create_directory(backups / "torva_folder.db");

    const auto history = service.history();
    ASSERT_EQ(history.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(history[i].path, made[11 - i]);
        EXPECT_EQ(history[i].name, fs::path(made[11 - i]).filename().string());
        EXPECT_EQ(history[i].size_bytes, fs::file_size(made[11 - i]));
    }
    EXPECT_EQ(history[0].name, "torva_safety_backup_20250102_030012.db");
    EXPECT_EQ(history[1].name, "torva_auto_backup_20250102_030011.db");
    EXPECT_EQ(history[2].name, "torva_backup_20250102_030010.db");

    const long long moment = 1736000000;  // a fixed moment, shown in local time
    EXPECT_EQ(backup_history_text({"/x/torva_backup_1.db", "torva_backup_1.db", 1572864, moment}),
              "torva_backup_1.db (1.50 MB) - " + format_local_time("%Y-%m-%d %H:%M", moment));
    EXPECT_EQ(backup_history_text({"", "a.db", 10485, moment}).substr(0, 15), "a.db (0.01 MB) ");
}

// ---------------------------------------------------------------- restore: checks

TEST_F(BackupServiceTest, TheChosenFileIsCheckedBeforeAnythingChanges) {
    add_plants({"P1"});
    BackupService service(db, numbered_stamps());
    const fs::path dir = tt::test_dir();
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        RestoreCheck expected;
        std::string error_part;
    };
    const Case cases[] = {
        {"text file named .db", [&] { tt::write_bytes(dir / "notes.db", "not a database at all\n"); return dir / "notes.db"; },
         RestoreCheck::NotSqlite, "file is not a database"},
        {"0-byte file", [&] { tt::write_bytes(dir / "zero.db", ""); return dir / "zero.db"; }, RestoreCheck::NoTables, ""},
        {"empty database", [&] { tt::make_empty_database(dir / "empty.db"); return dir / "empty.db"; },
         RestoreCheck::NoTables, ""},
        {"damaged page", [&] { tt::make_damaged_database(dir / "damaged.db"); return dir / "damaged.db"; },
         RestoreCheck::Damaged, "malformed"},
        {"the live file", [&] { return live; }, RestoreCheck::SameFile, ""},
        {"a hard link to it", [&] { fs::create_hard_link(live, dir / "link.db"); return dir / "link.db"; },
         RestoreCheck::SameFile, ""},
        {"missing file", [&] { return dir / "gone.db"; }, RestoreCheck::Missing, ""},
        {"a good copy", [&] { return fs::path(service.create_backup(BackupKind::Manual)); }, RestoreCheck::Ok, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = service.check_restore_source(c.make().string());
        EXPECT_EQ(result.status, c.expected);
        EXPECT_NE(result.error.find(c.error_part), std::string::npos) << result.error;
    }
    EXPECT_EQ(tt::read_column(live, kCodes), Strings({"P1"}));
    EXPECT_FALSE(has_safety_copy(backups));
}

// The second window's database lies beside the program's: a restore from it, or from any
// database that is not this program's, is refused by the check with what is not the program's,
// and the replacement refuses it too and puts the old data back. A file of an older version of
// the program, without the columns later versions added, is restored, and the next start adds
// them.
TEST_F(BackupServiceTest, AnotherProgramsDatabaseIsRefusedAndAnOlderFileOfTheProgramIsTaken) {
    add_plants({"P1"});
    BackupService service(db, numbered_stamps());
    const fs::path dir = tt::test_dir();
    const fs::path planning = dir / "torva_planning.db";
    { torva::suite::DataService second(planning.string()); }
    const fs::path unknown = dir / "places.db";
    {
        Connection c(unknown.string());
        c.execute("CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url TEXT)");
    }
    struct Case {
        fs::path file;
        std::string table;
        Strings missing;
    };
    for (const Case& c : {Case{planning, "inventory", {"sifra", "min_stock", "max_stock"}}, Case{unknown, "", {}}}) {
        SCOPED_TRACE(c.file.filename().string());
        const std::string bytes = tt::read_file(c.file);
        const RestoreCheckResult check = service.check_restore_source(c.file.string());
        EXPECT_EQ(check.status, RestoreCheck::NotProgramDatabase);
        ASSERT_TRUE(check.foreign);
        EXPECT_EQ(check.foreign->table, c.table);
        EXPECT_EQ(check.foreign->missing_columns, c.missing);
        const RestoreOutcome outcome = service.restore(c.file.string());
        EXPECT_EQ(outcome.status, RestoreStatus::NotProgramDatabase) << outcome.error;
        ASSERT_TRUE(outcome.foreign);
        EXPECT_EQ(outcome.foreign->table, c.table);
        EXPECT_EQ(tt::read_column(live, kCodes), Strings({"P1"}));
        EXPECT_EQ(tt::read_file(c.file), bytes);
    }
    const Strings live_tables = tt::read_column(live, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY 1");
    EXPECT_EQ(std::count(live_tables.begin(), live_tables.end(), "tasks"), 0);

    const fs::path older = dir / "older.db";
    {
        Connection c(older.string());
        c.execute("CREATE TABLE work_orders (id TEXT PRIMARY KEY, order_number TEXT UNIQUE NOT NULL, "
                  "product_code TEXT NOT NULL, quantity INTEGER NOT NULL, due_date TEXT, priority TEXT, status TEXT, "
                  "bom_version_id TEXT, work_center_id TEXT, qty_finished INTEGER, qty_reserved_pct REAL, "
                  "qty_consumed_pct REAL, actual_start_date TEXT, actual_end_date TEXT, row_version INTEGER, "
                  "created_at TEXT NOT NULL, updated_at TEXT NOT NULL)");
        c.execute("CREATE TABLE finished_goods (id TEXT PRIMARY KEY, wo_id TEXT NOT NULL, product_code TEXT NOT NULL, "
                  "qty_produced INTEGER NOT NULL, unit_cost REAL, material_cost REAL, overhead_cost REAL, "
                  "production_date TEXT NOT NULL, row_version INTEGER, created_at TEXT NOT NULL, updated_at TEXT NOT NULL)");
        c.execute("INSERT INTO work_orders (id, order_number, product_code, quantity, created_at, updated_at) "
                  "VALUES ('w1', 'WO-OLD', 'FG1', 5, 'x', 'x')");
        c.commit();
    }
    EXPECT_EQ(service.check_restore_source(older.string()).status, RestoreCheck::Ok);
    const RestoreOutcome outcome = service.restore(older.string());
    ASSERT_EQ(outcome.status, RestoreStatus::Restored) << outcome.error;
    Database started(live.string());
    EXPECT_EQ(started.execute_query("SELECT order_number, is_locked FROM work_orders").at(0)[1].as_int(), 0);
}

// Copies chosen on a disk mounted read-only: a backup of the program, a hand copy of a file in
// WAL mode taken while it was closed (no log beside it), and a hand copy with its log of commits
// but without the log's index. The first two are checked and restored; the third cannot be read
// there, and the check says why. Nothing on that disk changes.
TEST_F(BackupServiceTest, ACopyOnAReadOnlyDiskIsRestoredOrTheCheckSaysWhyItCannotBeRead) {
    tt::SmallDisk disk(tt::test_dir() / "read_only", "8m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    add_plants({"P1"});
    BackupService service(db, numbered_stamps());
    const fs::path program_backup = disk.dir() / "torva_backup.db";
    fs::copy_file(service.create_backup(BackupKind::Manual), program_backup);
    const fs::path hand_copy = disk.dir() / "hand_copy.db";
    tt::make_plain_database(hand_copy, 5, "wal");
    const fs::path with_log = disk.dir() / "with_log.db";
    tt::make_plain_database(with_log, 2, "wal");
    {
        tt::Peer writer("commit", with_log, {"INSERT INTO t VALUES (3, 'x')"});
        ASSERT_EQ(writer.first_line(), "committed");
        writer.kill();
    }
    fs::remove(with_log.string() + "-shm");
    ASSERT_GT(fs::file_size(with_log.string() + "-wal"), 32u);
    ASSERT_TRUE(disk.remount(true)) << std::strerror(errno);
    const Strings files = files_in(disk.dir());

    const RestoreCheckResult unreadable = service.check_restore_source(with_log.string());
    EXPECT_EQ(unreadable.status, RestoreCheck::LogUnreadable);
    EXPECT_NE(unreadable.error.find("cannot be read without its log " + with_log.string() + "-wal"), std::string::npos)
        << unreadable.error;
    struct Case {
        fs::path source;
        Strings rows;
    };
    for (const Case& c : {Case{program_backup, {"P1"}}, Case{hand_copy, {"1", "2", "3", "4", "5"}}}) {
        SCOPED_TRACE(c.source.filename().string());
        EXPECT_EQ(service.check_restore_source(c.source.string()).status, RestoreCheck::Ok);
        const RestoreOutcome outcome = service.restore(c.source.string());
        ASSERT_EQ(outcome.status, RestoreStatus::Restored) << outcome.error;
        EXPECT_EQ(tt::read_column(live, c.source == program_backup ? kCodes : "SELECT x FROM t ORDER BY x"), c.rows);
    }
    EXPECT_EQ(files_in(disk.dir()), files);
}

// ---------------------------------------------------------------- restore: replacement

TEST_F(BackupServiceTest, RestoreReplacesTheDataAndTheLiveFileKeepsItsJournalMode) {
    struct Case {
        const char* name;
        const char* live_mode;
        const char* source_mode;
        int source_page_size;
    };
    const Case cases[] = {
        {"rollback copy into a WAL file", "wal", "delete", 4096},
        {"page size 8192 into a WAL file", "wal", "delete", 8192},
        {"WAL file into a rollback file", "delete", "wal", 4096},
        {"page size 8192 into a rollback file", "delete", "delete", 8192},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto owned = case_database(++n);
        Database& case_db = *owned;
        const fs::path dir = fs::path(case_db.db_path).parent_path();
        { tt::PlantSeed(case_db).production_plant("OLD"); }
        const fs::path case_live = case_db.db_path;
        if (std::string(c.live_mode) == "delete") {
            ASSERT_EQ(tt::pragma_of(case_live, "journal_mode=DELETE"), "delete");
        }
        const fs::path source = dir / "source.db";
        tt::make_plain_database(source, 3, c.source_mode, c.source_page_size);

        const RestoreOutcome outcome = BackupService(case_db, numbered_stamps()).restore(source.string());

        ASSERT_EQ(outcome.status, RestoreStatus::Restored) << outcome.error;
        // The source's folder as it was: no log or index of the source left beside it.
        for (const char* side : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(source.string() + side)) << side;
        EXPECT_EQ(tt::read_column(case_live, "SELECT x FROM t ORDER BY x"), Strings({"1", "2", "3"}));
        EXPECT_EQ(tt::pragma_of(case_live, "journal_mode"), c.live_mode);
        EXPECT_EQ(tt::pragma_of(case_live, "page_size"), std::to_string(c.source_page_size));
        EXPECT_EQ(tt::pragma_of(case_live, "quick_check"), "ok");
        EXPECT_EQ(fs::path(outcome.safety_file).parent_path(), dir / "backups");
        EXPECT_EQ(tt::read_column(outcome.safety_file, kCodes), Strings({"OLD"}));
        EXPECT_EQ(tt::read_column(outcome.safety_file, "PRAGMA journal_mode"), Strings({"delete"}));
    }
    EXPECT_NE(log_text().find("Created safety backup before restore: "), std::string::npos);
    EXPECT_NE(log_text().find("Successfully restored database from backup: "), std::string::npos);
}

TEST_F(BackupServiceTest, AnIdleConnectionOfAnotherProcessRefusesTheRestoreWithinASecond) {
    add_plants({"P1"});
    BackupService service(db, numbered_stamps());
    const std::string copy = service.create_backup(BackupKind::Manual);
    add_plants({"P2"});
    {
        tt::Peer idle("idle", live);
        ASSERT_EQ(idle.first_line(), "ready");
        const auto start = std::chrono::steady_clock::now();
        const RestoreOutcome outcome = service.restore(copy);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(outcome.status, RestoreStatus::Locked);
        EXPECT_LT(waited, std::chrono::milliseconds(2500));
        EXPECT_EQ(tt::read_column(live, kCodes), Strings({"P1", "P2"}));
        EXPECT_FALSE(has_safety_copy(backups));
        idle.finish();
    }
    EXPECT_EQ(service.restore(copy).status, RestoreStatus::Restored);
    EXPECT_EQ(tt::read_column(live, kCodes), Strings({"P1"}));
}

// Another copy of the program, idle with its tabs loaded, holds no connection; its marker
// refuses the restore at once, without waiting for any busy time-out (the lock wait is set
// far beyond the limit checked), and the copy goes on with the data it had. Once it has ended
// (killed: it closes nothing) the restore runs.
TEST_F(BackupServiceTest, AnIdleCopyOfTheProgramRefusesTheRestoreAtOnce) {
    add_plants({"P1"});
    BackupOptions options = numbered_stamps();
    options.lock_wait_ms = 60000;
    options.busy_wait_ms = 60000;
    BackupService service(db, options);
    const std::string copy = service.create_backup(BackupKind::Manual);
    add_plants({"P2"});
    {
        tt::PlantPeer other(live);
        ASSERT_EQ(other.first_line(), "ready");
        const auto start = std::chrono::steady_clock::now();
        const RestoreOutcome outcome = service.restore(copy);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(outcome.status, RestoreStatus::Locked);
        EXPECT_NE(outcome.error.find("Another copy of the program has the database open"), std::string::npos)
            << outcome.error;
        EXPECT_FALSE(has_safety_copy(backups));
        EXPECT_EQ(other.ask("codes"), "codes:P1,P2");
        EXPECT_EQ(other.ask("add P3"), "added");
        other.kill();
    }
    const RestoreOutcome outcome = service.restore(copy);
    ASSERT_EQ(outcome.status, RestoreStatus::Restored) << outcome.error;
    EXPECT_EQ(tt::read_column(live, kCodes), Strings({"P1"}));
    EXPECT_EQ(tt::read_column(outcome.safety_file, kCodes), Strings({"P1", "P2", "P3"}));
    // A copy started after the restore works on the restored data, and the restoring copy
    // still holds its own marker: a second restore beside the new copy is refused.
    tt::PlantPeer later(live);
    ASSERT_EQ(later.first_line(), "ready");
    EXPECT_EQ(later.ask("codes"), "codes:P1");
    EXPECT_EQ(service.restore(copy).status, RestoreStatus::Locked);
}

TEST_F(BackupServiceTest, AfterAKilledWriterTheRestoreGivesOtherProcessesExactlyTheBackupsRows) {
    add_plants({"P1"});
    BackupService service(db, numbered_stamps());
    const std::string copy = service.create_backup(BackupKind::Manual);
    {
        tt::Peer writer("commit", live, {insert_plant_sql("W1"), insert_plant_sql("W2")});
        ASSERT_EQ(writer.first_line(), "committed");
        writer.kill();
    }
    ASSERT_GT(fs::file_size(live.string() + "-wal"), 32u);

    // What a byte copy over the file would do: the killed writer's log is replayed onto it.
    const fs::path elsewhere = tt::test_dir() / "elsewhere";
    fs::create_directories(elsewhere);
    for (const char* side : {"", "-wal", "-shm"})
        if (fs::exists(live.string() + side)) fs::copy_file(live.string() + side, elsewhere.string() + "/live.db" + side);
    fs::copy_file(copy, elsewhere / "live.db", fs::copy_options::overwrite_existing);
    EXPECT_NE(tt::query_in_other_process(elsewhere / "live.db", kCodes), Strings({"P1"}));

    const RestoreOutcome outcome = service.restore(copy);
    ASSERT_EQ(outcome.status, RestoreStatus::Restored) << outcome.error;
    EXPECT_EQ(tt::query_in_other_process(live, kCodes), Strings({"P1"}));
    EXPECT_EQ(tt::query_in_other_process(live, "PRAGMA quick_check"), Strings({"ok"}));
    // The safety copy holds what the writer committed.
    EXPECT_EQ(tt::read_column(outcome.safety_file, kCodes), Strings({"P1", "W1", "W2"}));
}

TEST_F(BackupServiceTest, AFailureAfterTheLockLeavesTheOldData) {
    using Hook = std::function<void(CopyPhase, int, int)>;
    // Breaks the copy of one phase part-way (the safety copy runs in one step: at its end).
    auto fail_in = [](CopyPhase at, std::function<void()> raise) -> Hook {
        return [at, raise](CopyPhase phase, int remaining, int) {
            if (phase == at && (remaining > 0 || at == CopyPhase::SafetyCopy)) raise();
        };
    };
    auto injected = [] { throw std::runtime_error("injected failure"); };
    auto denied = [] {
        throw fs::filesystem_error("injected", std::make_error_code(std::errc::permission_denied));
    };
    struct Case {
        const char* name;
        Hook hook;
        std::string source;  // "own", "8192", "empty", "damaged"
        RestoreStatus expected;
        bool permission;
        bool safety_copy;
        std::string error_part;
    };
    const Case cases[] = {
        {"replacement fails part-way", fail_in(CopyPhase::Replace, injected), "own", RestoreStatus::Failed, false,
         true, "injected failure"},
        {"replacement of another page size fails part-way", fail_in(CopyPhase::Replace, injected), "8192",
         RestoreStatus::Failed, false, true, "injected failure"},
        {"replacement is refused a permission", fail_in(CopyPhase::Replace, denied), "own", RestoreStatus::Failed,
         true, true, "injected"},
        // After its last step the copy has replaced the content: the safety copy is put back.
        {"replacement fails once it has replaced the content",
         [](CopyPhase phase, int remaining, int) {
             if (phase == CopyPhase::Replace && remaining == 0) throw std::runtime_error("injected failure");
         },
         "own", RestoreStatus::Failed, false, true, "injected failure"},
        // A full disk breaks the replacement and would break a put-back as well: the file never
        // lost its content, so it is not reported as left unrestored.
        {"replacement fails part-way where a put-back would fail too",
         [](CopyPhase phase, int remaining, int) {
             if (remaining > 0 && phase != CopyPhase::SafetyCopy)
                 throw sqlite::OperationalError("database or disk is full", SQLITE_FULL);
         },
         "own", RestoreStatus::Failed, false, true, "disk is full"},
        {"safety copy fails", fail_in(CopyPhase::SafetyCopy, injected), "own", RestoreStatus::SafetyCopyFailed, false,
         false, "injected failure"},
        {"safety copy is refused a permission", fail_in(CopyPhase::SafetyCopy, denied), "own",
         RestoreStatus::SafetyCopyFailed, true, false, "injected"},
        {"restored file has no tables", {}, "empty", RestoreStatus::NoTables, false, true, ""},
        {"restored file is damaged", {}, "damaged", RestoreStatus::Damaged, false, true, "malformed"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto owned = case_database(++n);
        Database& case_db = *owned;
        const fs::path dir = fs::path(case_db.db_path).parent_path();
        const fs::path case_live = case_db.db_path;
        BackupOptions options = numbered_stamps();
        options.pages_per_step = 1;
        BackupService plain(case_db, options);
        {
            tt::PlantSeed seed(case_db);
            seed.production_plant("KEPT");
        }
        fs::path source = plain.create_backup(BackupKind::Manual);
        {
            tt::PlantSeed seed(case_db);
            seed.production_plant("LATER");
        }
        if (c.source == "8192") tt::make_plain_database(source = dir / "big_pages.db", 3, "delete", 8192);
        if (c.source == "empty") tt::make_empty_database(source = dir / "empty.db");
        if (c.source == "damaged") tt::make_damaged_database(source = dir / "damaged.db");
        options.on_copy_step = c.hook;

        const RestoreOutcome outcome = BackupService(case_db, options).restore(source.string());

        EXPECT_EQ(outcome.status, c.expected) << outcome.error;
        EXPECT_EQ(outcome.permission, c.permission);
        EXPECT_NE(outcome.error.find(c.error_part), std::string::npos) << outcome.error;
        EXPECT_EQ(!outcome.safety_file.empty(), c.safety_copy);
        EXPECT_EQ(has_safety_copy(dir / "backups"), c.safety_copy);
        // The lock is gone and another process reads the old data in the old mode.
        EXPECT_EQ(tt::query_in_other_process(case_live, kCodes), Strings({"KEPT", "LATER"}));
        EXPECT_EQ(tt::pragma_of(case_live, "journal_mode"), "wal");
        EXPECT_EQ(tt::pragma_of(case_live, "page_size"), "4096");
        EXPECT_EQ(tt::pragma_of(case_live, "quick_check"), "ok");
    }
    EXPECT_NE(log_text().find("Error restoring backup: injected failure"), std::string::npos);
    EXPECT_NE(log_text().find("Permission error while restoring backup: "), std::string::npos);
    EXPECT_NE(log_text().find("Could not create safety backup: injected failure"), std::string::npos);
}

// A backup too big for the disk the database is on: the replacement meets the full disk before
// it commits, the file keeps what it held, and the outcome is a failure, not a file left
// unrestored.
TEST_F(BackupServiceTest, ARestoreThatMeetsAFullDiskKeepsTheDatabaseAsItWas) {
    tt::SmallDisk disk(tt::test_dir() / "small", "2m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    Database small_db((disk.dir() / "torva_clean.db").string());
    {
        tt::PlantSeed seed(small_db);
        seed.production_plant("KEPT");
        seed.production_plant("LATER");
    }
    const fs::path big = tt::test_dir() / "big_backup.db";
    tt::make_plain_database(big, 40000, "delete", 8192);
    ASSERT_GT(fs::file_size(big), 3u << 20);

    const RestoreOutcome outcome = BackupService(small_db, numbered_stamps()).restore(big.string());

    EXPECT_EQ(outcome.status, RestoreStatus::Failed) << outcome.error;
    EXPECT_NE(outcome.error.find("full"), std::string::npos) << outcome.error;
    EXPECT_FALSE(outcome.safety_file.empty());
    const fs::path file = small_db.db_path;
    EXPECT_EQ(tt::query_in_other_process(file, kCodes), Strings({"KEPT", "LATER"}));
    EXPECT_EQ(tt::pragma_of(file, "quick_check"), "ok");
    EXPECT_EQ(tt::pragma_of(file, "journal_mode"), "wal");
    EXPECT_NE(log_text().find("The database keeps its content: the restore stopped before it replaced anything"),
              std::string::npos);
}

TEST_F(BackupServiceTest, WhenPuttingTheSafetyCopyBackFailsTooTheOutcomeNamesIt) {
    add_plants({"P1"});
    BackupOptions options = numbered_stamps();
    options.pages_per_step = 1;
    add_plants({"P2"});
    // The damaged file replaces the content in full and fails its check afterwards.
    const fs::path damaged = fs::path(db.db_path).parent_path() / "damaged.db";
    tt::make_damaged_database(damaged);
    options.on_copy_step = [](CopyPhase phase, int remaining, int) {
        if (remaining > 0 && phase == CopyPhase::PutBack) throw std::runtime_error("put-back broke");
    };
    const RestoreOutcome outcome = BackupService(db, options).restore(damaged.string());
    EXPECT_EQ(outcome.status, RestoreStatus::RollbackFailed);
    EXPECT_NE(outcome.error.find("malformed"), std::string::npos) << outcome.error;
    EXPECT_NE(outcome.error.find("put-back broke"), std::string::npos) << outcome.error;
    ASSERT_TRUE(fs::exists(outcome.safety_file));
    EXPECT_EQ(tt::read_column(outcome.safety_file, kCodes), Strings({"P1", "P2"}));
}

// ---------------------------------------------------------------- delete all

class DeleteAllTest : public BackupServiceTest {
protected:
    void SetUp() override {
        tt::PlantSeed s(db);
        auto steel = s.material("M00001", "Steel");
        s.price(steel, 10.0);
        auto chair = s.product("FG00001", "Chair");
        auto v1 = s.version("FG00001");
        s.line(v1, "FG00001", steel, 2.0);
        s.stock(steel, 100.0);
        s.layer(steel, 100.0, 10.0, "2025-01-01");
        auto plant = s.production_plant("P1");
        auto line = s.production_line(plant, "L1");
        auto wo = s.order({.product_code = "FG00001", .quantity = 5, .bom_version_id = v1, .plant_id = plant,
                           .line_id = line});
        s.reservation(wo, steel, 10.0);
        s.move(steel, 10.0, MOVE_TYPE_RESV, std::nullopt, wo);
        s.receipt({.wo_id = wo, .product_code = "FG00001"});
        s.period(2025, 1, 100.0, 50.0);
        s.exec("INSERT INTO work_centers (id, code, name, created_at, updated_at) VALUES ('wc1', 'WC1', 'Rezanje', "
               "'x', 'x')");
        (void)chair;
    }
    std::vector<long long> counts() {
        std::vector<long long> out;
        for (const auto& table : deleted_tables()) out.push_back(count(table));
        return out;
    }
};

TEST_F(DeleteAllTest, EmptiesTheElevenTablesAndKeepsPlantsLinesAndPeriodCosts) {
    for (long long n : counts()) ASSERT_GT(n, 0);
    BackupService(db).delete_all_data();
    EXPECT_EQ(counts(), std::vector<long long>(11, 0));
    EXPECT_EQ(count("production_plants"), 1);
    EXPECT_EQ(count("production_lines"), 1);
    EXPECT_EQ(count("period_costs"), 1);
    const std::string log = log_text();
    for (const auto& table : deleted_tables())
        EXPECT_NE(log.find("Successfully deleted all records from " + table), std::string::npos) << table;
    EXPECT_LT(log.find("from finished_goods"), log.find("from work_centers"));
}

TEST_F(DeleteAllTest, ForeignKeysAreOffDuringTheDeletion) {
    // A table outside the list that points at an item: with foreign keys on, deleting the
    // items would fail.
    db.execute_update("CREATE TABLE notes (id TEXT PRIMARY KEY, material_id TEXT REFERENCES materials(id))");
    db.execute_update("INSERT INTO notes VALUES ('n1', 'mat-M00001')");
    EXPECT_THROW(db.execute_update("DELETE FROM materials WHERE id = 'mat-M00001'"), IntegrityError);
    BackupService(db).delete_all_data();
    EXPECT_EQ(count("materials"), 0);
    EXPECT_EQ(count("notes"), 1);
}

TEST_F(DeleteAllTest, AMissingTableIsSkipped) {
    db.execute_update("DROP TABLE work_centers");
    BackupService(db).delete_all_data();
    EXPECT_EQ(count("materials"), 0);
    EXPECT_NE(log_text().find("Table work_centers does not exist, skipping"), std::string::npos);
}

TEST_F(DeleteAllTest, AFailingTableLeavesAllElevenAsTheyWere) {
    db.execute_update(
        "CREATE TRIGGER keep_materials BEFORE DELETE ON materials BEGIN SELECT RAISE(ABORT, 'materials are kept'); END");
    const auto before = counts();
    try {
        BackupService(db).delete_all_data();
        FAIL() << "the deletion went through";
    } catch (const std::exception& e) {
        EXPECT_EQ(classify_failure(e), FailureKind::Integrity);
        EXPECT_NE(std::string(e.what()).find("materials are kept"), std::string::npos) << e.what();
    }
    EXPECT_EQ(counts(), before);
}

}  // namespace

// ---------------------------------------------------------------- a file put back

// The program's window is idle (this process's Database, no connection open) while four copies
// keep their commits in the log; the file is deleted, the copies are killed and a marked copy
// is moved in. The backup copies the marked file: the live file stays that file, intact, and
// the old log is set aside instead of being folded in. After the next put-back, the restore's
// safety copy holds the file put back, and the restore gives exactly the backup's rows.
TEST_F(BackupServiceTest, AfterAFileIsPutBackTheBackupAndTheRestoreCopyThePutBackFile) {
    add_plants({"P1"});
    tt::put_back_a_marked_copy(live, "MARK");
    BackupService service(db, numbered_stamps());
    const std::string copy = service.create_backup(BackupKind::Manual);
    EXPECT_EQ(tt::read_column(copy, kCodes), Strings({"MARK", "P1"}));
    EXPECT_EQ(tt::read_column(copy, "PRAGMA quick_check"), Strings({"ok"}));
    EXPECT_TRUE(tt::has_log_set_aside(live.parent_path()));
    EXPECT_EQ(codes(), Strings({"MARK", "P1"}));
    EXPECT_EQ(tt::query_in_other_process(live, "PRAGMA integrity_check"), Strings({"ok"}));

    tt::put_back_a_marked_copy(live, "MARK2");
    const RestoreOutcome outcome = service.restore(copy);
    ASSERT_EQ(outcome.status, RestoreStatus::Restored) << outcome.error;
    EXPECT_EQ(tt::read_column(outcome.safety_file, kCodes), Strings({"MARK", "MARK2", "P1"}));
    EXPECT_EQ(tt::query_in_other_process(live, kCodes), Strings({"MARK", "P1"}));
    EXPECT_EQ(tt::query_in_other_process(live, "PRAGMA integrity_check"), Strings({"ok"}));
}
