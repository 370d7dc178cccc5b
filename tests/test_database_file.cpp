// The database file itself: only the Database constructor creates it, so a file deleted under
// a running program is never silently replaced by an empty one; its journal mode follows the
// file system it lies on (WAL on a local disk, the rollback journal on a network share); and
// the log of a deleted file is never applied to a file put in its place (other copies of the
// program are real processes, torva_plant_peer).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "backup_support.h"
#include "plant/services/backup_service.h"
#include "plant/store/database.h"
#include "plant_peer.h"
#include "program_run.h"
#include "seed.h"
#include "small_disk.h"
#include "suite/store/data_service.h"
#include "test_env.h"

namespace fs = std::filesystem;
using namespace torva;
using namespace torva::plant;
namespace tt = torva::testing;

namespace {

std::string journal_mode(const Database& db) { return db.execute_query("PRAGMA journal_mode")[0][0].as_text(); }

std::optional<std::string> local_disk(const std::string&) { return std::nullopt; }
std::optional<std::string> nfs_share(const std::string&) { return std::string("nfs"); }

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string log_text() { return tt::read_file(tt::test_dir() / "logs" / "torva.log"); }

}  // namespace

TEST(DatabaseFile, DeletedFileFailsLaterOperationsAndIsNotRecreated) {
    const fs::path path = tt::test_dir() / "torva_clean.db";
    Database db(path.string(), local_disk);
    db.execute_update("INSERT INTO production_plants (id, code, name, created_at, updated_at) VALUES ('p', 'P1', 'P', 'x', 'x')");
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);

    auto expect_missing = [&](auto&& operation) {
        try {
            operation();
            ADD_FAILURE() << "no failure";
        } catch (const OperationalError& e) {
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("does not exist"), std::string::npos) << e.what();
        }
    };
    expect_missing([&] { db.get_connection(); });
    expect_missing([&] { db.execute_query("SELECT COUNT(*) FROM production_plants"); });
    expect_missing([&] { db.execute_update("DELETE FROM production_plants"); });
    EXPECT_FALSE(fs::exists(path));

    // The layer's own option: without create, a missing file stays missing.
    const fs::path other = tt::test_dir() / "other.db";
    EXPECT_THROW(sqlite::Connection(other.string(), 100, sqlite::OpenMode::ExistingOnly), OperationalError);
    EXPECT_FALSE(fs::exists(other));

    // Only the constructor creates the file again.
    Database again(path.string(), local_disk);
    EXPECT_EQ(again.execute_query("SELECT COUNT(*) FROM production_plants")[0][0].as_int(), 0);
}

TEST(DatabaseFile, JournalModeFollowsTheFileSystem) {
    const std::string path = (tt::test_dir() / "shared.db").string();
    const std::string switched = "switched it from WAL to the rollback journal";
    {
        Database db(path, local_disk);
        EXPECT_EQ(journal_mode(db), "wal");
    }
    {
        // The same file found on a share: switched once, with one warning.
        Database db(path, nfs_share);
        EXPECT_EQ(journal_mode(db), "delete");
        EXPECT_EQ(occurrences(log_text(), switched), 1u);
        db.execute_update("INSERT INTO production_plants (id, code, name, created_at, updated_at) VALUES ('p', 'P1', 'P', 'x', 'x')");
        EXPECT_EQ(journal_mode(db), "delete");  // connections no longer ask for WAL
    }
    {
        // Back on a local disk (or another copy there): nothing switches it back.
        Database db(path, local_disk);
        EXPECT_EQ(journal_mode(db), "delete");
        Database on_share(path, nfs_share);
        EXPECT_EQ(journal_mode(on_share), "delete");
        EXPECT_EQ(occurrences(log_text(), switched), 1u);
    }

    // A new file on a share never starts in WAL.
    const std::string fresh = (tt::test_dir() / "fresh_on_share.db").string();
    Database on_share(fresh, nfs_share);
    EXPECT_EQ(journal_mode(on_share), "delete");
    EXPECT_NE(log_text().find("fresh_on_share.db lies on a network file system (nfs)"), std::string::npos);
}

TEST(DatabaseFile, WalFileOnAShareThatAnotherCopyHoldsStopsTheStart) {
    const std::string path = (tt::test_dir() / "held.db").string();
    Database local(path, local_disk);
    Connection other = local.get_connection();  // another copy with the file open
    other.query("SELECT COUNT(*) FROM materials");
    try {
        Database db(path, nfs_share);
        ADD_FAILURE() << "the start must fail";
    } catch (const OperationalError& e) {
        std::string what = e.what();
        EXPECT_NE(what.find(path), std::string::npos) << what;
        EXPECT_NE(what.find("another copy of the program has it open"), std::string::npos) << what;
    }
    EXPECT_EQ(journal_mode(local), "wal");
}

// ---------------------------------------------------------------- a log that belongs to no file

namespace {

std::vector<std::string> set_aside_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".orphaned-") != std::string::npos)
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool has_orphaned(const std::vector<std::string>& names, const std::string& prefix) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
}

}  // namespace

// Copies of the program write into the log and keep it (their connections open), the file is
// deleted under them, and a backup is put in its place: at the copies' next action, after they
// were killed, or after one of them found the file gone. Whichever copy opens the file next
// sets the old log aside: the file put back shows its own rows and passes integrity_check.
TEST(DatabaseFile, ALogLeftByADeletedFileIsNeverAppliedToAFilePutBack) {
    enum class PutBack { AfterTheCopiesWereKilled, WhileTheCopiesRun, AfterACopyFoundTheFileGone };
    for (PutBack when : {PutBack::AfterTheCopiesWereKilled, PutBack::WhileTheCopiesRun, PutBack::AfterACopyFoundTheFileGone}) {
        SCOPED_TRACE(static_cast<int>(when));
        const fs::path dir = tt::test_dir() / ("case" + std::to_string(static_cast<int>(when)));
        fs::create_directories(dir);
        const fs::path live = dir / "torva_clean.db";
        std::string backup;
        {
            Database db(live.string(), local_disk);
            tt::PlantSeed(db).production_plant("P1");
            backup = BackupService(db).create_backup(BackupKind::Manual);
            tt::PlantSeed seed(db);
            seed.production_plant("P2");
            seed.production_plant("P3");
        }
        tt::PlantPeer a(live), b(live);
        ASSERT_EQ(a.first_line(), "ready");
        ASSERT_EQ(b.first_line(), "ready");
        ASSERT_EQ(a.ask("hold W1"), "held");
        ASSERT_EQ(b.ask("hold W2"), "held");
        ASSERT_GT(fs::file_size(live.string() + "-wal"), 32u);

        fs::remove(live);
        ASSERT_TRUE(fs::exists(live.string() + "-wal"));
        std::string expected = "codes:P1";
        if (when == PutBack::AfterACopyFoundTheFileGone) {
            const std::string answer = a.ask("codes");
            EXPECT_NE(answer.find("does not exist"), std::string::npos) << answer;
            EXPECT_FALSE(fs::exists(live.string() + "-wal"));  // set aside at once
            EXPECT_TRUE(has_orphaned(set_aside_in(dir), "torva_clean.db-wal.orphaned-"));
        }
        if (when != PutBack::WhileTheCopiesRun) {
            a.kill();
            b.kill();
        }
        fs::copy_file(backup, live);

        if (when == PutBack::WhileTheCopiesRun) {
            EXPECT_EQ(a.ask("codes"), "codes:P1");
            EXPECT_EQ(b.ask("add P4"), "added");
            EXPECT_EQ(a.ask("codes"), "codes:P1,P4");
            expected = "codes:P1,P4";
            a.kill();
            b.kill();
        }
        tt::PlantPeer started(live);  // the program started on the file put back
        ASSERT_EQ(started.first_line(), "ready");
        EXPECT_EQ(started.ask("codes"), expected);
        started.quit();
        EXPECT_EQ(tt::query_in_other_process(live, "PRAGMA integrity_check"), std::vector<std::string>({"ok"}));
        EXPECT_EQ("codes:" + tt::query_in_other_process(live, "SELECT group_concat(code, ',') FROM (SELECT code FROM production_plants ORDER BY code)").at(0), expected);

        // Renamed aside, not deleted, and named in a warning.
        const auto names = set_aside_in(dir);
        EXPECT_TRUE(has_orphaned(names, "torva_clean.db-wal.orphaned-")) << ::testing::PrintToString(names);
        EXPECT_TRUE(has_orphaned(names, "torva_clean.db-shm.orphaned-")) << ::testing::PrintToString(names);
        const std::string log = tt::read_file(dir / "logs" / "torva.log");
        for (const auto& name : names) EXPECT_NE(log.find((dir / name).string()), std::string::npos) << name;
        EXPECT_NE(log.find("WARNING"), std::string::npos);
        // The log set aside still holds the deleted file's last commits.
        for (const auto& name : names)
            if (name.rfind("torva_clean.db-wal.", 0) == 0) EXPECT_GT(fs::file_size(dir / name), 32u) << name;
    }
}

// A copy that opens the file it opened before, with its own log (a copy killed in the middle
// of its work), applies that log: nothing is set aside and no commit is lost.
TEST(DatabaseFile, TheLogOfTheSameFileIsAppliedAfterACopyWasKilled) {
    const fs::path live = tt::test_dir() / "torva_clean.db";
    { Database db(live.string(), local_disk); }
    tt::PlantPeer writer(live);
    ASSERT_EQ(writer.first_line(), "ready");
    ASSERT_EQ(writer.ask("hold W1"), "held");
    writer.kill();
    ASSERT_GT(fs::file_size(live.string() + "-wal"), 32u);
    tt::PlantPeer started(live);
    ASSERT_EQ(started.first_line(), "ready");
    EXPECT_EQ(started.ask("codes"), "codes:W1");
    started.quit();
    EXPECT_TRUE(set_aside_in(tt::test_dir()).empty());
}

// ---------------------------------------------------------------- a log that came with its file

namespace {

// Runs a program to its end; true when it answered 0.
bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

std::string codes_of(const fs::path& file) {
    const auto rows = tt::query_in_other_process(file, "SELECT group_concat(code, ',') FROM (SELECT code FROM production_plants ORDER BY code)");
    return "codes:" + (rows.empty() ? std::string() : rows.front());
}

std::vector<std::string> integrity_of(const fs::path& file) { return tt::query_in_other_process(file, "PRAGMA integrity_check"); }

// Copies of the program ended without closing the file (killed), their commits still in the log.
void leave_commits_in_the_log(const fs::path& live, const std::vector<std::string>& codes) {
    std::vector<std::unique_ptr<tt::PlantPeer>> copies;
    for (const auto& code : codes) {
        copies.push_back(std::make_unique<tt::PlantPeer>(live));
        ASSERT_EQ(copies.back()->first_line(), "ready");
        ASSERT_EQ(copies.back()->ask("hold " + code), "held");
    }
    for (auto& c : copies) c->kill();
    ASSERT_GT(fs::file_size(live.string() + "-wal"), 32u);
}

}  // namespace

// The folder is copied with `cp -a` (as when it is moved to another disk or restored from a
// folder backup): the file, its log and the marker are new files. The program started in the
// copy, as the store-built copy or as the real program, applies the log that came with the
// file; nothing is set aside. The original folder keeps its log too.
TEST(DatabaseFile, AFolderCopiedWithItsLogKeepsTheCommitsInTheLog) {
    for (const bool real_program : {false, true}) {
        SCOPED_TRACE(real_program ? "the real program" : "the store-built copy");
        const fs::path dir = tt::test_dir() / (real_program ? "real" : "peer");
        const fs::path live = dir / "plant" / "torva_clean.db";
        fs::create_directories(live.parent_path());
        { Database db(live.string(), local_disk); tt::PlantSeed(db).production_plant("P1"); }
        leave_commits_in_the_log(live, {"W1", "W2"});

        const fs::path copy = dir / "copied";
        ASSERT_TRUE(run("cp", {"-a", QString::fromStdString(live.parent_path().string()),
                               QString::fromStdString(copy.string())}));
        const fs::path copied = copy / "torva_clean.db";
        for (const char* suffix : {"", "-wal", "-open"})
            ASSERT_FALSE(fs::equivalent(live.string() + suffix, copied.string() + suffix)) << suffix;

        if (real_program) {
            tt::RealProgram program(copy);
            ASSERT_TRUE(program.started()) << program.output();
            program.kill();
        } else {
            tt::PlantPeer started(copied);
            ASSERT_EQ(started.first_line(), "ready");
            EXPECT_EQ(started.ask("codes"), "codes:P1,W1,W2");
            EXPECT_EQ(started.ask("add P2"), "added");
            started.quit();
        }
        EXPECT_EQ(codes_of(copied), real_program ? "codes:P1,W1,W2" : "codes:P1,P2,W1,W2");
        EXPECT_EQ(integrity_of(copied), std::vector<std::string>({"ok"}));
        EXPECT_TRUE(set_aside_in(copy).empty()) << ::testing::PrintToString(set_aside_in(copy));
        EXPECT_EQ(tt::read_file(copy / "logs" / "torva.log").find("Set aside"), std::string::npos);

        // The original folder, started again, applies its own log as well.
        tt::PlantPeer original(live);
        ASSERT_EQ(original.first_line(), "ready");
        EXPECT_EQ(original.ask("codes"), "codes:P1,W1,W2");
        original.quit();
        EXPECT_TRUE(set_aside_in(live.parent_path()).empty());
    }
}

// ---------------------------------------------------------------- a log that does not fit

namespace {

// A file of a few hundred plants with long names over many pages, of which a copy is taken,
// then changed (rows deleted and others added, so its pages and indexes are another file's by
// the time a copy of the program ends with a commit still in its log).
struct CopiedOverFile {
    fs::path live;
    std::string copy;    // the copy put back over the file
    std::string expected;  // its codes
};

CopiedOverFile file_with_an_older_copy(const fs::path& dir, bool program_backup) {
    CopiedOverFile f;
    f.live = dir / "torva_clean.db";
    fs::create_directories(dir);
    const std::string long_name(200, 'n');
    {
        Database db(f.live.string(), local_disk);
        tt::PlantSeed seed(db);
        seed.begin();
        for (int i = 0; i < 300; ++i) seed.production_plant("A" + std::to_string(1000 + i), long_name + std::to_string(i));
        seed.commit();
    }
    if (program_backup) {
        Database db(f.live.string(), local_disk);
        f.copy = BackupService(db).create_backup(BackupKind::Manual);
    } else {
        f.copy = (dir / "copy.db").string();
        fs::copy_file(f.live, f.copy);  // the closed file: its log is folded in
    }
    f.expected = codes_of(f.copy);
    {
        Database db(f.live.string(), local_disk);
        db.execute_update("DELETE FROM production_plants WHERE code < 'A1200'");
        tt::PlantSeed seed(db);
        seed.begin();
        for (int i = 0; i < 200; ++i) seed.production_plant("B" + std::to_string(1000 + i), long_name + std::to_string(i));
        seed.commit();
    }
    return f;
}

}  // namespace

// After a crash (a copy killed with a commit in its log) an older copy of the file is copied over
// it with `cp`: the same inode and birth time, the old log beside it. Whoever opens the file
// next (a start of the store-built copy, a start of the real program, or a copy that kept
// running, at its next action) checks the log before anything is written back: it does not fit,
// so it is set aside with a warning and the file opens as it was, never damaged.
TEST(DatabaseFile, ALogThatDoesNotFitTheFileCopiedOverItIsSetAsideAndTheFileOpensAsItWas) {
    enum class Next { StartOfACopy, StartOfTheProgram, ACopyThatKeptRunning };
    for (const bool program_backup : {true, false})
        for (const Next next : {Next::StartOfACopy, Next::StartOfTheProgram, Next::ACopyThatKeptRunning}) {
            SCOPED_TRACE(std::string(program_backup ? "a backup of the program" : "a byte copy") + ", case " +
                         std::to_string(static_cast<int>(next)));
            const fs::path dir = tt::test_dir() / ((program_backup ? "backup" : "bytes") + std::to_string(static_cast<int>(next)));
            const CopiedOverFile f = file_with_an_older_copy(dir, program_backup);
            std::unique_ptr<tt::PlantPeer> running;
            if (next == Next::ACopyThatKeptRunning) {
                running = std::make_unique<tt::PlantPeer>(f.live);
                ASSERT_EQ(running->first_line(), "ready");
            }
            leave_commits_in_the_log(f.live, {"W1"});
            const auto inode = file_identity(f.live);
            ASSERT_TRUE(run("cp", {QString::fromStdString(f.copy), QString::fromStdString(f.live.string())}));
            ASSERT_TRUE(same_file(*inode, *file_identity(f.live)));

            switch (next) {
                case Next::StartOfACopy: {
                    tt::PlantPeer started(f.live);
                    ASSERT_EQ(started.first_line(), "ready");
                    EXPECT_EQ(started.ask("codes"), f.expected);
                    started.quit();
                    break;
                }
                case Next::StartOfTheProgram: {
                    tt::RealProgram program(dir);
                    EXPECT_TRUE(program.started()) << program.output();
                    program.kill();
                    break;
                }
                case Next::ACopyThatKeptRunning:
                    EXPECT_EQ(running->ask("codes"), f.expected);
                    running->quit();
                    break;
            }
            EXPECT_EQ(integrity_of(f.live), std::vector<std::string>({"ok"}));
            EXPECT_EQ(codes_of(f.live), f.expected);
            const auto names = set_aside_in(dir);
            EXPECT_TRUE(has_orphaned(names, "torva_clean.db-wal.orphaned-")) << ::testing::PrintToString(names);
            for (const auto& name : names)
                if (name.rfind("torva_clean.db-wal.", 0) == 0) EXPECT_GT(fs::file_size(dir / name), 32u) << name;
            const std::string log = tt::read_file(dir / "logs" / "torva.log");
            EXPECT_NE(log.find("it does not fit the database file"), std::string::npos) << log;
        }
}

// ---------------------------------------------------------------- a file moved in while it is opened

namespace {

// A file with plant P1 whose copy (taken with the file closed, marked with plant MARK) waits
// beside it to be put in its place.
fs::path file_with_a_marked_copy(const fs::path& live) {
    fs::create_directories(live.parent_path());
    const fs::path marked = live.parent_path() / "marked.db";
    {
        Database db(live.string(), local_disk);
        tt::PlantSeed(db).production_plant("P1");
    }
    fs::copy_file(live, marked);
    {
        sqlite::FileHandle h(marked.string(), sqlite::FileHandle::Mode::ReadWrite);
        h.exec("INSERT INTO production_plants (id, code, name, created_at, updated_at) VALUES ('m', 'MARK', 'M', 'x', 'x')");
    }
    for (const char* side : {"-wal", "-shm"}) fs::remove(marked.string() + side);
    return marked;
}

}  // namespace

// A copy has checked the file and is about to open it when the marked copy is renamed over it
// (the moment between the program's check and SQLite's open), while another copy still holds
// a connection with commits in the old file's log. The connection opened then reads the file
// put in place, never that file with the old log; the old log is set aside, and neither the
// connection held on the old file nor the new one folds anything into the other file at close.
TEST(DatabaseFile, AFileMovedInBetweenTheCheckAndTheOpenIsReadAsItself) {
    const fs::path live = tt::test_dir() / "torva_clean.db";
    const fs::path marked = file_with_a_marked_copy(live);
    tt::PlantPeer old_holder(live), opener(live);
    ASSERT_EQ(old_holder.first_line(), "ready");
    ASSERT_EQ(opener.first_line(), "ready");
    ASSERT_EQ(old_holder.ask("hold W1"), "held");
    ASSERT_EQ(opener.ask("codes"), "codes:P1,W1");

    ASSERT_EQ(opener.ask("swap-at-open " + marked.string()), "armed");
    EXPECT_EQ(opener.ask("hold A1"), "held");  // a long-lived connection opened at that moment
    EXPECT_FALSE(fs::exists(marked));
    EXPECT_EQ(opener.ask("codes"), "codes:A1,MARK,P1");
    EXPECT_EQ(old_holder.ask("codes"), "codes:A1,MARK,P1");  // its next connection opens the file in place
    opener.quit();
    old_holder.quit();  // its connection on the old file closes last

    EXPECT_EQ(integrity_of(live), std::vector<std::string>({"ok"}));
    EXPECT_EQ(codes_of(live), "codes:A1,MARK,P1");
    EXPECT_TRUE(has_orphaned(set_aside_in(tt::test_dir()), "torva_clean.db-wal.orphaned-"));
    EXPECT_NE(log_text().find("was replaced while it was being opened"), std::string::npos);
}

// A connection still open on a file that is replaced closes after another copy has committed
// into the new file's log (and keeps that connection open): its close neither folds its log
// into anything nor deletes the new file's log and index beside the path.
TEST(DatabaseFile, ClosingAConnectionOnAReplacedFileLeavesTheNewFilesLogAlone) {
    const fs::path live = tt::test_dir() / "torva_clean.db";
    const fs::path marked = file_with_a_marked_copy(live);
    tt::PlantPeer old_holder(live);
    ASSERT_EQ(old_holder.first_line(), "ready");
    ASSERT_EQ(old_holder.ask("hold W1"), "held");
    fs::rename(marked, live);

    tt::PlantPeer new_holder(live);
    ASSERT_EQ(new_holder.first_line(), "ready");
    ASSERT_EQ(new_holder.ask("hold N1"), "held");
    old_holder.quit();
    ASSERT_TRUE(fs::exists(live.string() + "-wal"));

    tt::PlantPeer reader(live);
    ASSERT_EQ(reader.first_line(), "ready");
    EXPECT_EQ(reader.ask("codes"), "codes:MARK,N1,P1");
    EXPECT_EQ(reader.ask("add R1"), "added");
    new_holder.quit();
    reader.quit();
    EXPECT_EQ(integrity_of(live), std::vector<std::string>({"ok"}));
    EXPECT_EQ(codes_of(live), "codes:MARK,N1,P1,R1");
}

namespace {

// The UTC time in SQLite's form with milliseconds ("YYYY-MM-DD HH:MM:SS.SSS").
std::string utc_now_ms() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

}  // namespace

// Four copies write in batches while marked copies of the file are renamed over it, each while
// some of the copies are in the middle of a batch. After each round the file in place holds its
// own mark and only rows whose insert ran after it was put in place (stamped by SQLite's clock as
// the insert ran): nothing of an earlier file's log is ever merged into it, and it stays intact.
// (The exact moment between the check and the open is taken by the test above; here the copies
// race as they will.)
TEST(DatabaseFile, FilesRenamedOverTheFileWhileCopiesWriteAreNeverMergedWithTheOldLog) {
    const fs::path live = tt::test_dir() / "torva_clean.db";
    const fs::path base = tt::test_dir() / "base.db";
    {
        Database db(live.string(), local_disk);
        tt::PlantSeed(db).production_plant("P1");
    }
    fs::copy_file(live, base);
    constexpr int kCopies = 4, kRounds = 3, kSwaps = 20, kAdds = 10;
    std::vector<std::unique_ptr<tt::PlantPeer>> copies;
    for (int p = 0; p < kCopies; ++p) {
        copies.push_back(std::make_unique<tt::PlantPeer>(live));
        ASSERT_EQ(copies.back()->first_line(), "ready");
    }
    std::mt19937 random(44);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<fs::path> marked;
        for (int k = 0; k < kSwaps; ++k) {
            marked.push_back(tt::test_dir() / ("marked" + std::to_string(k) + ".db"));
            fs::copy_file(base, marked.back(), fs::copy_options::overwrite_existing);
            sqlite::FileHandle h(marked.back().string(), sqlite::FileHandle::Mode::ReadWrite);
            h.exec("INSERT INTO production_plants (id, code, name, created_at, updated_at) VALUES ('m', 'MARK" +
                   std::to_string(round) + "_" + std::to_string(k) + "', 'M', 'x', 'x')");
        }
        for (const auto& m : marked)
            for (const char* side : {"-wal", "-shm"}) fs::remove(m.string() + side);
        // Each file is put in place while the copies are in the middle of a batch of writes:
        // after a random number of them have answered, the others still writing.
        std::string put_in_place;
        auto check_answer = [](tt::PlantPeer& c) {
            const std::string answer = c.answer();
            EXPECT_EQ(answer.rfind("added:", 0), 0u) << answer;
            EXPECT_EQ(answer.find("malformed"), std::string::npos) << answer;
        };
        for (int k = 0; k <= kSwaps; ++k) {
            for (int p = 0; p < kCopies; ++p)
                copies[p]->send("adds " + std::to_string(kAdds) + " W" + std::to_string(round) + "_" + std::to_string(p) +
                                "_" + std::to_string(k) + "_");
            const int answered_first = std::uniform_int_distribution<int>(0, kCopies - 1)(random);
            for (int p = 0; p < answered_first; ++p) check_answer(*copies[p]);
            if (k < kSwaps) {
                put_in_place = utc_now_ms();
                fs::rename(marked[k], live);
            }
            for (int p = answered_first; p < kCopies; ++p) check_answer(*copies[p]);
        }
        // Read as a copy of the program opens it.
        Database check(live.string(), local_disk);
        EXPECT_EQ(check.execute_query("PRAGMA integrity_check")[0][0].as_text(), "ok");
        const std::string mark = "MARK" + std::to_string(round) + "_" + std::to_string(kSwaps - 1);
        for (const auto& row : check.execute_query("SELECT code, created_at FROM production_plants ORDER BY code")) {
            const std::string code = row[0].as_text(), created = row[1].as_text();
            if (code == "P1" || code == mark) continue;
            EXPECT_EQ(code.rfind("MARK", 0), std::string::npos) << "the mark of an earlier file: " << code;
            if (code.rfind("W", 0) == 0) EXPECT_GE(created, put_in_place) << code << " was inserted before the file was put in place";
        }
        EXPECT_EQ(check.execute_query("SELECT count(*) FROM production_plants WHERE code = ?", {mark})[0][0].as_int(), 1);
    }
    for (auto& c : copies) c->quit();
}

// ---------------------------------------------------------------- other users

namespace {

// Ids of users and a group that need no account: copies run as them through setpriv.
constexpr unsigned kFirstUser = 47101, kSecondUser = 47102, kGroup = 47100;

QStringList as_user(unsigned uid, unsigned gid) {
    return {"setpriv", "--reuid=" + QString::number(uid), "--regid=" + QString::number(gid), "--clear-groups"};
}

// Copies of the program as other users need root to switch users (./test.sh runs as root);
// elsewhere the test says why it does not run.
bool can_run_as_other_users(std::string& why) {
    if (::geteuid() != 0) {
        why = "switching to other users needs root";
        return false;
    }
    const QString peer = QString::fromStdString((fs::path(TORVA_BIN_DIR) / "torva_plant_peer").string());
    if (!run("setpriv", {"--reuid=" + QString::number(kFirstUser), "--regid=" + QString::number(kGroup),
                         "--clear-groups", "test", "-x", peer})) {
        why = "setpriv (util-linux) cannot run " + peer.toStdString() + " as another user here";
        return false;
    }
    return true;
}

// The folder a group works in (2775, the group's), with the log file every copy writes into.
fs::path shared_folder(const std::string& name, mode_t mode, unsigned owner) {
    fs::permissions(tt::test_dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    const fs::path dir = tt::test_dir() / name;
    fs::create_directories(dir / "logs");
    std::ofstream(dir / "logs" / "torva.log").close();
    ::chmod((dir / "logs").c_str(), 01777);
    ::chmod((dir / "logs" / "torva.log").c_str(), 0666);
    EXPECT_EQ(::chown(dir.c_str(), owner, kGroup), 0);
    ::chmod(dir.c_str(), mode);
    return dir;
}

// The program's file at `live` holding the plants P1 and P2, and (the path answered) a manual
// backup taken while it held P1 alone.
std::string file_with_a_backup_of_p1(const fs::path& live) {
    Database db(live.string(), local_disk);
    tt::PlantSeed(db).production_plant("P1");
    std::string backup = BackupService(db).create_backup(BackupKind::Manual);
    tt::PlantSeed(db).production_plant("P2");
    return backup;
}

struct Umask {
    mode_t old;
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
};

}  // namespace

// A group shares the file (the file 0664, the folder 2775). The first user's copy makes the
// marker under a umask of 022; it takes the file's rights, so the second user's copy opens it,
// holds its lock and checks the file like any copy, and a restore beside the two copies is
// refused until both have ended.
TEST(DatabaseFile, TheMarkerTakesTheFilesRightsSoAnotherUsersCopyIsSeenByTheRestore) {
    std::string why;
    if (!can_run_as_other_users(why)) GTEST_SKIP() << why;
    Umask umask_022(022);
    const fs::path dir = shared_folder("shared", 02775, kFirstUser);
    const fs::path live = dir / "torva_clean.db";
    std::string backup;
    {
        Database db(live.string(), local_disk);
        tt::PlantSeed(db).production_plant("P1");
        backup = BackupService(db).create_backup(BackupKind::Manual);
    }
    fs::remove(live.string() + "-open");
    ASSERT_EQ(::chown(live.c_str(), kFirstUser, kGroup), 0);
    ASSERT_EQ(::chmod(live.c_str(), 0664), 0);

    tt::PlantPeer first(live, as_user(kFirstUser, kGroup));
    ASSERT_EQ(first.first_line(), "ready");
    struct stat marker {};
    ASSERT_EQ(::stat((live.string() + "-open").c_str(), &marker), 0);
    EXPECT_EQ(marker.st_mode & 0777, 0664u);
    EXPECT_EQ(marker.st_uid, kFirstUser);
    EXPECT_EQ(marker.st_gid, kGroup);

    tt::PlantPeer second(live, as_user(kSecondUser, kGroup));
    ASSERT_EQ(second.first_line(), "ready");
    EXPECT_EQ(second.ask("add S1"), "added");
    EXPECT_EQ(first.ask("codes"), "codes:P1,S1");
    const std::string log = tt::read_file(dir / "logs" / "torva.log");
    EXPECT_EQ(log.find("Cannot make the marker"), std::string::npos) << log;
    EXPECT_EQ(log.find("can only be read"), std::string::npos) << log;

    Database restorer(live.string(), local_disk);
    BackupService service(restorer);
    EXPECT_EQ(service.restore(backup).status, RestoreStatus::Locked);
    first.kill();
    EXPECT_EQ(service.restore(backup).status, RestoreStatus::Locked);  // the second user's copy
    second.kill();
    const RestoreOutcome outcome = service.restore(backup);
    EXPECT_EQ(outcome.status, RestoreStatus::Restored) << outcome.error;
}

// A marker another user's copy cannot make or write: the warning names the cause the system
// gave, and a marker it may only read still carries its lock, so a restore beside it is refused.
TEST(DatabaseFile, AMarkerThatCannotBeMadeOrWrittenIsReportedWithItsCause) {
    std::string why;
    if (!can_run_as_other_users(why)) GTEST_SKIP() << why;
    Umask umask_022(022);
    {
        // A folder the second user cannot write: the marker cannot be made.
        const fs::path dir = shared_folder("closed", 0755, kFirstUser);
        const fs::path live = dir / "torva_clean.db";
        { Database db(live.string(), local_disk); }
        fs::remove(live.string() + "-open");
        ASSERT_EQ(::chmod(live.c_str(), 0666), 0);
        tt::PlantPeer second(live, as_user(kSecondUser, kSecondUser));
        second.quit();
        const std::string log = tt::read_file(dir / "logs" / "torva.log");
        EXPECT_NE(log.find("Cannot make the marker " + live.string() + "-open (Permission denied)"), std::string::npos) << log;
        EXPECT_EQ(log.find("File exists"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(live.string() + "-open"));
    }
    {
        // The group's folder with a marker of the first user's that others may only read.
        const fs::path dir = shared_folder("group", 02775, kFirstUser);
        const fs::path live = dir / "torva_clean.db";
        { Database db(live.string(), local_disk); }
        ASSERT_EQ(::chown(live.c_str(), kFirstUser, kGroup), 0);
        ASSERT_EQ(::chmod(live.c_str(), 0664), 0);
        ASSERT_EQ(::chown((live.string() + "-open").c_str(), kFirstUser, kGroup), 0);
        ASSERT_EQ(::chmod((live.string() + "-open").c_str(), 0644), 0);
        tt::PlantPeer second(live, as_user(kSecondUser, kGroup));
        ASSERT_EQ(second.first_line(), "ready");
        EXPECT_EQ(second.ask("add S1"), "added");
        const std::string log = tt::read_file(dir / "logs" / "torva.log");
        EXPECT_NE(log.find("can only be read (Permission denied)"), std::string::npos) << log;
        Database restorer(live.string(), local_disk);
        EXPECT_FALSE(restorer.file_marker().try_sole_use());
    }
}

// A restore by a user who may not write what it must: the database file of another user in mode
// 0444 is refused at once for its rights, naming the read-only file; a folder the user may not
// write (the file itself writable, in rollback-journal mode, so the journal must be made beside
// it) is named as the folder, and a backups folder of another user as the backups folder.
// Either way the data and the file stay as they were.
TEST(DatabaseFile, ARestoreWithoutTheRightToWriteNamesTheReadOnlyFileOrFolder) {
    std::string why;
    if (!can_run_as_other_users(why)) GTEST_SKIP() << why;
    Umask umask_022(022);
    enum class Denied { File, Folder, Backups };
    struct Case {
        const char* folder;
        unsigned folder_owner;  // the folder is 0755: only its owner writes it
        mode_t file_mode;
        const char* journal_mode;
        Denied denied;
        const char* answer;  // the outcome and what was denied
    };
    const Case cases[] = {
        {"read_only_file", kSecondUser, 0444, "wal", Denied::File, "failed denied:live-file"},
        {"read_only_folder", kFirstUser, 0666, "delete", Denied::Folder, "failed denied:live-folder"},
        {"read_only_backups", kSecondUser, 0666, "wal", Denied::Backups, "safety-copy-failed denied:backups-folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path dir = shared_folder(c.folder, 0755, c.folder_owner);
        const fs::path live = dir / "torva_clean.db";
        const std::string denied_path =
            (c.denied == Denied::File ? live : c.denied == Denied::Folder ? dir : dir / "backups").string();
        const std::string backup = file_with_a_backup_of_p1(live);
        tt::pragma_of(live, std::string("journal_mode=") + c.journal_mode);
        ::chmod((dir / "backups").c_str(), c.denied == Denied::Backups ? 0755 : 0777);
        ASSERT_EQ(::chown(live.c_str(), kFirstUser, kGroup), 0);
        ASSERT_EQ(::chmod(live.c_str(), c.file_mode), 0);
        ASSERT_EQ(::chmod((live.string() + "-open").c_str(), 0666), 0);
        const std::string bytes = tt::read_file(live);
        const auto safety_copies = [&] {
            int n = 0;
            for (const auto& e : fs::directory_iterator(dir / "backups"))
                n += e.path().filename().string().rfind("torva_safety_backup_", 0) == 0;
            return n;
        };

        tt::PlantPeer restorer(live, as_user(kSecondUser, kSecondUser));
        ASSERT_EQ(restorer.first_line(), "ready");
        EXPECT_EQ(restorer.ask("restore " + backup), std::string("restore:") + c.answer + " path:" + denied_path);
        EXPECT_EQ(restorer.ask("codes"), "codes:P1,P2");
        restorer.quit();
        EXPECT_EQ(tt::read_file(live), bytes);
        if (c.denied != Denied::Folder) EXPECT_EQ(safety_copies(), 0);
        const std::string log = tt::read_file(dir / "logs" / "torva.log");
        EXPECT_NE(log.find("Permission error while restoring backup"), std::string::npos) << log;
    }
}

// A file damaged in a page its log does not touch fails the check with and without the log:
// the damage is not the log's, so the log is kept and applied as usual, and the error is logged.
TEST(DatabaseFile, ALogBesideAFileDamagedWithoutItIsKept) {
    const fs::path live = tt::test_dir() / "torva_clean.db";
    int page = 0;
    {
        Database db(live.string(), local_disk);
        tt::PlantSeed(db).production_plant("P1");
        page = static_cast<int>(db.execute_query("SELECT rootpage FROM sqlite_master WHERE name = 'materials'")[0][0].as_int());
    }
    leave_commits_in_the_log(live, {"W1"});
    {
        std::fstream f(live, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(page - 1) * 4096);
        f << std::string(4096, '\xff');
    }
    tt::PlantPeer started(live);
    ASSERT_EQ(started.first_line(), "ready");
    EXPECT_EQ(started.ask("codes"), "codes:P1,W1");
    started.quit();
    EXPECT_TRUE(set_aside_in(tt::test_dir()).empty());
    const std::string log = log_text();
    EXPECT_NE(log.find("is damaged with its log"), std::string::npos) << log;
}

namespace {

// 300 plants with long names over many pages, in a file on a share (so it uses a rollback
// journal); `first` comes first, when given.
void seed_long_plants(const fs::path& live, const std::string& first = {}) {
    Database db(live.string(), nfs_share);
    tt::PlantSeed seed(db);
    seed.begin();
    if (!first.empty()) seed.production_plant(first);
    for (int i = 0; i < 300; ++i) seed.production_plant("A" + std::to_string(1000 + i), std::string(200, 'n'));
    seed.commit();
}

// A copy of the program (run as `run_as`) killed in the middle of a write of 400 plants, which
// leaves a hot journal beside the file.
void kill_in_the_middle_of_a_write(const fs::path& live, const QStringList& run_as = {}) {
    {
        tt::PlantPeer writer(live, run_as);
        ASSERT_EQ(writer.first_line(), "ready");
        ASSERT_EQ(writer.ask("crash-in-write 400"), "writing");
        writer.kill();
    }
    ASSERT_GT(fs::file_size(live.string() + "-journal"), 0u);
}

}  // namespace

// On a share the file uses a rollback journal. A copy killed in the middle of a write leaves a
// hot journal whose old pages SQLite writes back at the next read: it is tried on a copy of the
// file first. Beside its own file it fits and is rolled back; beside an older copy put over the
// file it does not fit, so it is set aside and the file opens as it was.
TEST(DatabaseFile, AHotRollbackJournalIsRolledBackOnlyIntoTheFileItFits) {
    for (const bool copied_over : {false, true}) {
        SCOPED_TRACE(copied_over ? "an older copy put over the file" : "its own file");
        const fs::path dir = tt::test_dir() / (copied_over ? "copied_over" : "own");
        const fs::path live = dir / "torva_clean.db";
        fs::create_directories(dir);
        const fs::path older = dir / "older.db";
        {
            Database db(live.string(), nfs_share);
            tt::PlantSeed(db).production_plant("P1");
        }
        fs::copy_file(live, older);
        const std::string before_older = codes_of(older);
        seed_long_plants(live);
        const std::string before = codes_of(live);
        kill_in_the_middle_of_a_write(live);
        if (copied_over) ASSERT_TRUE(run("cp", {QString::fromStdString(older.string()), QString::fromStdString(live.string())}));

        tt::PlantPeer started(live);
        ASSERT_EQ(started.first_line(), "ready");
        EXPECT_EQ(started.ask("codes"), copied_over ? before_older : before);
        started.quit();
        EXPECT_EQ(integrity_of(live), std::vector<std::string>({"ok"}));
        EXPECT_EQ(has_orphaned(set_aside_in(dir), "torva_clean.db-journal.orphaned-"), copied_over);
        const std::string log = tt::read_file(dir / "logs" / "torva.log");
        EXPECT_NE(log.find(copied_over ? "it does not fit the database file" : "fits " + live.string() + " and was rolled back"),
                  std::string::npos)
            << log;
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find("-check"), std::string::npos) << e.path();
    }
}

// ---------------------------------------------------------------- a log that cannot be recovered now

namespace {

constexpr const char* kUnsavedWork = "the file has unsaved work in its log and cannot be written: make it writable";
constexpr const char* kInterruptedWrite =
    "the file was left in the middle of a write that must be undone and cannot be written: make it writable";

// The plants a copy of the program shows: P1 and W1..Wn, as its "codes" answer lists them.
std::string p1_and_w(int n) {
    std::vector<std::string> codes{"P1"};
    for (int i = 1; i <= n; ++i) codes.push_back("W" + std::to_string(i));
    std::sort(codes.begin(), codes.end());
    std::string out = "codes:";
    for (std::size_t i = 0; i < codes.size(); ++i) out += (i ? "," : "") + codes[i];
    return out;
}

// The working program itself copied into `dir`, and the environment it runs in there: what
// `run_as` starts (the program, through setpriv as another user) and its arguments.
QProcessEnvironment the_program_in(const fs::path& dir, const QStringList& run_as, QString& program, QStringList& args) {
    fs::copy_file(fs::path(TORVA_BIN_DIR) / "torva_clean", dir / "torva_clean", fs::copy_options::overwrite_existing);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("TORVA_LANG");
    env.remove("TORVA_CURRENCY");
    args = run_as;
    const QString exe = QString::fromStdString((dir / "torva_clean").string());
    program = args.isEmpty() ? exe : args.takeFirst();
    if (!run_as.isEmpty()) args << exe;
    return env;
}

// The working program, copied into `dir` and run as `run_as`, until it has started or shows its
// start-up box.
tt::ProgramRun run_the_program(const fs::path& dir, const QStringList& run_as) {
    QString program;
    QStringList args;
    const QProcessEnvironment env = the_program_in(dir, run_as, program, args);
    return tt::run_until_started_or_failed(program, QString::fromStdString(dir.string()), env,
                                           "Application started successfully!", args);
}

}  // namespace

// A copy of the owner's is killed with 21 commits in the log. Then the owner makes the file
// read-only (the marker stays writable), or a user who may only read the file starts. That
// start, of the store-built copy and of the real program alike, stops and names the cause; the
// log stays where it is, byte for byte, and is never set aside. The owner's next start with the
// right to write shows every commit.
TEST(DatabaseFile, ACrashLogBesideAFileThatCannotBeWrittenStaysUntilAStartThatMayWriteIt) {
    std::string why;
    if (!can_run_as_other_users(why)) GTEST_SKIP() << why;
    Umask umask_022(022);
    enum class Start { OwnerMadeItReadOnly, AUserWhoMayOnlyReadIt };
    for (const Start start : {Start::OwnerMadeItReadOnly, Start::AUserWhoMayOnlyReadIt}) {
        const bool owner = start == Start::OwnerMadeItReadOnly;
        SCOPED_TRACE(owner ? "the owner made the file read-only" : "a user who may only read it");
        const fs::path dir = shared_folder(owner ? "owner" : "reader", 0755, kFirstUser);
        const fs::path live = dir / "torva_clean.db";
        {
            tt::PlantPeer creator(live, as_user(kFirstUser, kGroup));
            ASSERT_EQ(creator.first_line(), "ready");
            ASSERT_EQ(creator.ask("add P1"), "added");
            ASSERT_EQ(creator.ask("holds 21 W"), "held:21");
            creator.kill();
        }
        const std::string wal = tt::read_file(live.string() + "-wal");
        ASSERT_GT(wal.size(), 21u * 4096u);
        if (owner) ASSERT_EQ(::chmod(live.c_str(), 0444), 0);
        const QStringList user = owner ? as_user(kFirstUser, kGroup) : as_user(kSecondUser, kSecondUser);

        {
            tt::PlantPeer refused(live, user);
            EXPECT_EQ(refused.first_line().rfind("error: The database file " + live.string() + " cannot be opened: ", 0), 0u)
                << refused.first_line();
            EXPECT_NE(refused.first_line().find(kUnsavedWork), std::string::npos) << refused.first_line();
        }
        const tt::ProgramRun program = run_the_program(dir, user);
        EXPECT_FALSE(program.out.contains("Application started successfully!")) << program.out.toStdString();
        EXPECT_TRUE(program.out.contains(QString::fromStdString("Error: The database file " + live.string())) &&
                    program.out.contains(kUnsavedWork))
            << program.out.toStdString() << program.err.toStdString();

        EXPECT_EQ(tt::read_file(live.string() + "-wal"), wal);  // untouched
        EXPECT_TRUE(set_aside_in(dir).empty()) << ::testing::PrintToString(set_aside_in(dir));
        const std::string log = tt::read_file(dir / "logs" / "torva.log");
        EXPECT_EQ(log.find("Set aside"), std::string::npos) << log;
        EXPECT_EQ(log.find("does not fit"), std::string::npos) << log;

        if (owner) ASSERT_EQ(::chmod(live.c_str(), 0644), 0);
        tt::PlantPeer with_rights(live, as_user(kFirstUser, kGroup));
        ASSERT_EQ(with_rights.first_line(), "ready");
        EXPECT_EQ(with_rights.ask("codes"), p1_and_w(21));
        with_rights.quit();
        // Checked before it was folded in, as after any crash.
        EXPECT_NE(tt::read_file(dir / "logs" / "torva.log").find("it fits " + live.string() + " and is folded in"),
                  std::string::npos);
        EXPECT_EQ(codes_of(live), p1_and_w(21));
        EXPECT_EQ(integrity_of(live), std::vector<std::string>({"ok"}));
        EXPECT_TRUE(set_aside_in(dir).empty());
    }
}

// A copy is killed with commits in the log and the disk is then full, so the fold-in cannot
// write the pages the log adds. The log fits: it is kept, never set aside, and one warning names
// the full disk. Every read shows every commit without trying the fold-in again; a write tries
// it first: in vain while the disk is full, folded in once there is room again.
TEST(DatabaseFile, AFullDiskDuringTheFoldInKeepsTheLogUntilAWriteFindsRoom) {
    tt::SmallDisk disk(tt::test_dir() / "disk", "8m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    const fs::path live = disk.dir() / "torva_clean.db";
    { Database db(live.string(), local_disk); tt::PlantSeed(db).production_plant("P1"); }
    {
        tt::PlantPeer writer(live);
        ASSERT_EQ(writer.first_line(), "ready");
        ASSERT_EQ(writer.ask("holds 40 W"), "held:40");
        writer.kill();
    }
    disk.fill();
    const std::string folded_in_now = "is folded in now";
    const std::string kept = "cannot be folded in: free space on " + disk.dir().string() +
                             "; the unsaved work is kept in the log";
    auto log = [&] { return tt::read_file(disk.dir() / "logs" / "torva.log"); };

    tt::PlantPeer copy(live);
    ASSERT_EQ(copy.first_line(), "ready");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(copy.ask("codes"), p1_and_w(40));
    EXPECT_EQ(occurrences(log(), kept), 1u) << log();
    EXPECT_EQ(log().find("Set aside"), std::string::npos) << log();
    EXPECT_EQ(log().find("is damaged"), std::string::npos) << log();
    EXPECT_GT(fs::file_size(live.string() + "-wal"), 40u * 4096u);

    const std::string refused = copy.ask("add X1");
    EXPECT_NE(refused.find("full"), std::string::npos) << refused;
    disk.free_space();
    EXPECT_EQ(copy.ask("codes"), p1_and_w(40));
    EXPECT_EQ(log().find(folded_in_now), std::string::npos) << "a read tried the fold-in";
    EXPECT_EQ(copy.ask("add X2"), "added");
    EXPECT_EQ(occurrences(log(), folded_in_now), 1u) << log();
    copy.quit();
    EXPECT_EQ(occurrences(log(), kept), 1u) << log();

    // Every commit is in the file itself now.
    sqlite::FileHandle as_it_lies(live.string(), sqlite::FileHandle::Mode::AsItIs);
    EXPECT_EQ(as_it_lies.scalar("SELECT count(*) FROM production_plants WHERE code LIKE 'W%' OR code IN ('P1', 'X2')"), "42");
    EXPECT_EQ(as_it_lies.scalar("PRAGMA integrity_check"), "ok");
    EXPECT_TRUE(set_aside_in(disk.dir()).empty());
}

// On a share the file uses a rollback journal. A copy killed in the middle of a write leaves a
// hot journal, and the file is then made read-only: the start names the cause, the journal stays
// as it was, and the log never claims it was rolled back. With the right to write it is rolled
// back, and the log says so.
TEST(DatabaseFile, AHotJournalBesideAFileThatCannotBeWrittenStaysUntilAStartThatMayWriteIt) {
    std::string why;
    if (!can_run_as_other_users(why)) GTEST_SKIP() << why;
    Umask umask_022(022);
    const fs::path dir = shared_folder("journal", 0755, kFirstUser);
    const fs::path live = dir / "torva_clean.db";
    seed_long_plants(live, "P1");
    for (const char* suffix : {"", "-open"}) ASSERT_EQ(::chown((live.string() + suffix).c_str(), kFirstUser, kGroup), 0);
    const std::string before = codes_of(live);
    kill_in_the_middle_of_a_write(live, as_user(kFirstUser, kGroup));
    const std::string journal = tt::read_file(live.string() + "-journal");
    ASSERT_EQ(::chmod(live.c_str(), 0444), 0);
    {
        tt::PlantPeer refused(live, as_user(kFirstUser, kGroup));
        EXPECT_NE(refused.first_line().find(kInterruptedWrite), std::string::npos) << refused.first_line();
    }
    EXPECT_EQ(tt::read_file(live.string() + "-journal"), journal);
    const std::string log = tt::read_file(dir / "logs" / "torva.log");
    EXPECT_EQ(log.find("was rolled back"), std::string::npos) << log;
    EXPECT_EQ(log.find("attempt to write a readonly database"), std::string::npos) << log;

    ASSERT_EQ(::chmod(live.c_str(), 0644), 0);
    tt::PlantPeer with_rights(live, as_user(kFirstUser, kGroup));
    ASSERT_EQ(with_rights.first_line(), "ready");
    EXPECT_EQ(with_rights.ask("codes"), before);
    with_rights.quit();
    EXPECT_FALSE(fs::exists(live.string() + "-journal"));
    EXPECT_EQ(integrity_of(live), std::vector<std::string>({"ok"}));
    EXPECT_TRUE(set_aside_in(dir).empty());
    EXPECT_NE(tt::read_file(dir / "logs" / "torva.log").find("fits " + live.string() + " and was rolled back"),
              std::string::npos);
}

// The same hot journal on a full disk: there is no room to try it on a copy of the file, and the
// warning says so (not a disk error); it is rolled back, which needs no room.
TEST(DatabaseFile, NoRoomToTryAHotJournalIsNamedAsAFullDisk) {
    tt::SmallDisk disk(tt::test_dir() / "disk", "4m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    const fs::path live = disk.dir() / "torva_clean.db";
    seed_long_plants(live);
    const std::string before = codes_of(live);
    kill_in_the_middle_of_a_write(live);
    disk.fill();
    tt::PlantPeer started(live);
    ASSERT_EQ(started.first_line(), "ready");
    EXPECT_EQ(started.ask("codes"), before);
    started.quit();
    const std::string log = tt::read_file(disk.dir() / "logs" / "torva.log");
    EXPECT_NE(log.find("there is no room for the copy, free space on " + disk.dir().string()), std::string::npos) << log;
    EXPECT_EQ(log.find("Input/output error"), std::string::npos) << log;
    EXPECT_NE(log.find("and was rolled back"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(live.string() + "-journal"));
    for (const auto& e : fs::directory_iterator(disk.dir()))
        EXPECT_EQ(e.path().filename().string().find("-check"), std::string::npos) << e.path();
}

// The owner's copy runs and a user who may not write the file reads beside it. A long read of
// the reader's is open while the owner's copy ends an action, so that copy's log stays with its
// commits between two actions (SQLite folds it in only at the last close on the file). The
// reader goes on reading through it, and another such user starts beside them, whether that
// user may only read the marker or may write it; nothing is set aside, and the owner's next
// action folds the log in.
TEST(DatabaseFile, AUserWhoMayNotWriteTheFileReadsThroughTheLogOfACopyThatRuns) {
    std::string why;
    if (!can_run_as_other_users(why)) GTEST_SKIP() << why;
    Umask umask_022(022);
    for (const bool marker_writable : {false, true}) {
        SCOPED_TRACE(marker_writable ? "a marker the reader may write" : "a marker the reader may only read");
        const fs::path dir = shared_folder(marker_writable ? "group" : "others", 0755, kFirstUser);
        const fs::path live = dir / "torva_clean.db";
        const QStringList reader_ids = marker_writable ? as_user(kSecondUser, kGroup) : as_user(kSecondUser, kSecondUser);
        tt::PlantPeer owner(live, as_user(kFirstUser, kGroup));
        ASSERT_EQ(owner.first_line(), "ready");
        ASSERT_EQ(owner.ask("add P1"), "added");
        if (marker_writable) ASSERT_EQ(::chmod((live.string() + "-open").c_str(), 0664), 0);
        ASSERT_EQ(owner.ask("reading"), "reading");  // the log and its index stay while the reader starts
        tt::PlantPeer reader(live, reader_ids);
        ASSERT_EQ(reader.first_line(), "ready");
        ASSERT_EQ(reader.ask("reading"), "reading");
        ASSERT_EQ(owner.ask("close-held"), "closed");
        ASSERT_EQ(owner.ask("add P2"), "added");
        ASSERT_EQ(reader.ask("close-held"), "closed");
        ASSERT_GT(fs::file_size(live.string() + "-wal"), 32u);

        EXPECT_EQ(reader.ask("codes"), "codes:P1,P2");
        tt::PlantPeer another(live, reader_ids);
        EXPECT_EQ(another.first_line(), "ready");
        EXPECT_EQ(another.ask("codes"), "codes:P1,P2");
        another.quit();
        reader.quit();
        EXPECT_EQ(owner.ask("add P3"), "added");
        owner.quit();
        EXPECT_EQ(codes_of(live), "codes:P1,P2,P3");
        EXPECT_TRUE(set_aside_in(dir).empty());
        const std::string log = tt::read_file(dir / "logs" / "torva.log");
        EXPECT_EQ(log.find("unsaved work"), std::string::npos) << log;
    }
}

// ---------------------------------------------------------------- Restore From File in the program

namespace {

// The working program copied into `dir` and run as `run_as` (in Serbian), worked by its user
// through its windows (the program driver): on the backup tab "Restore Iz Fajla", `file` chosen,
// every question answered Yes. What it printed (every box), once the box after the restore has
// ended it.
std::string restore_in_the_program(const fs::path& dir, const fs::path& file, const QStringList& run_as = {}) {
    QString program;
    QStringList args;
    QProcessEnvironment env = the_program_in(dir, run_as, program, args);
    env.insert("TORVA_LANG", "sr");
    env.insert("LD_PRELOAD", QString(TORVA_BIN_DIR) + "/libtorva_program_driver.so");
    env.insert("TORVA_DRIVE_TAB", "torva::plant::BackupTab");
    env.insert("TORVA_DRIVE_BUTTON", "Restore Iz Fajla");
    env.insert("TORVA_DRIVE_FILE", QString::fromStdString(file.string()));
    const tt::ProgramRun run = tt::run_until_ended(program, QString::fromStdString(dir.string()), env, args);
    const std::string out = run.out.toStdString();
    EXPECT_TRUE(run.finished) << "the program did not end after the restore: " << out;
    EXPECT_EQ(run.exit_code, 0) << out << run.err.toStdString();
    return out;
}

int safety_copies_in(const fs::path& backups) {
    int n = 0;
    if (fs::exists(backups))
        for (const auto& e : fs::directory_iterator(backups))
            n += e.path().filename().string().rfind("torva_safety_backup_", 0) == 0;
    return n;
}

}  // namespace

// The second window's database lies in the program's folder. Chosen in Restore From File of the
// real program, it is refused before any question, with the box naming the file and what is not
// this program's; the program's file and the chosen one stay as they were, and the program
// starts again on its own data.
TEST(DatabaseFile, TheSecondWindowsDatabaseChosenInTheProgramIsRefusedAndTheProgramStillStarts) {
    const fs::path dir = tt::test_dir() / "app";
    fs::create_directories(dir);
    const fs::path live = dir / "torva_clean.db";
    {
        Database db(live.string(), local_disk);
        tt::PlantSeed(db).production_plant("P1");
    }
    const fs::path planning = dir / "torva_planning.db";
    { torva::suite::DataService second(planning.string()); }
    const std::string live_bytes = tt::read_file(live), planning_bytes = tt::read_file(planning);

    const std::string out = restore_in_the_program(dir, planning);
    EXPECT_EQ(out.find("ASKED: "), std::string::npos) << out;
    EXPECT_NE(out.find("TITLE: Greška\nBOX: Izabrani fajl nije baza podataka ovog programa:\n" + planning.string() +
                       "\n\nTabeli inventory nedostaju kolone: sifra, min_stock, max_stock.\n\nRestore nije "
                       "urađen; trenutni podaci su ostali kakvi su bili.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("uspešno vraćen"), std::string::npos) << out;
    EXPECT_EQ(tt::read_file(live), live_bytes);
    EXPECT_EQ(tt::read_file(planning), planning_bytes);
    EXPECT_EQ(safety_copies_in(dir / "backups"), 0);

    const tt::ProgramRun again = run_the_program(dir, {});
    EXPECT_TRUE(again.out.contains("Application started successfully!")) << again.out.toStdString();
    EXPECT_EQ(codes_of(live), "codes:P1");
}

// The real program run by a user who may not write what a restore writes: the program's file of
// another user in mode 0444, or a backups folder of another user (where the safety copy goes).
// Restore From File ends in the permission box naming the file or folder, not in an unexpected
// disk error; the file stays as it was and no safety copy is left.
TEST(DatabaseFile, ARestoreInTheProgramByAUserWhoMayNotWriteNamesTheFileOrFolder) {
    std::string why;
    if (!can_run_as_other_users(why)) GTEST_SKIP() << why;
    Umask umask_022(022);
    struct Case {
        const char* folder;
        mode_t file_mode;
        mode_t backups_mode;  // the backups folder's, which its owner (not the user) may write
        const char* start_warning;  // of the start, before the restore; none when the file is writable
        const char* reason;         // the box's line naming what may not be written
        bool names_the_file;        // else the backups folder
    };
    const Case cases[] = {
        {"read_only_file", 0444, 0777, "Baza podataka je samo za čitanje:\n",
         "Fajl baze podataka je samo za čitanje ili ovaj korisnik ne sme da ga menja:\n", true},
        {"closed_backups", 0666, 0755, nullptr,
         "Ovaj korisnik ne sme da piše u folder za backup (u njemu se pravi sigurnosna kopija):\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path dir = shared_folder(c.folder, 0755, kSecondUser);
        const fs::path live = dir / "torva_clean.db";
        const std::string backup = file_with_a_backup_of_p1(live);
        ::chmod((dir / "backups").c_str(), c.backups_mode);
        ASSERT_EQ(::chown(live.c_str(), kFirstUser, kGroup), 0);
        ASSERT_EQ(::chmod(live.c_str(), c.file_mode), 0);
        ASSERT_EQ(::chmod((live.string() + "-open").c_str(), 0666), 0);
        const std::string bytes = tt::read_file(live);

        const std::string out = restore_in_the_program(dir, backup, as_user(kSecondUser, kSecondUser));
        if (c.start_warning) EXPECT_NE(out.find(std::string("BOX: ") + c.start_warning + live.string()), std::string::npos) << out;
        const fs::path named = c.names_the_file ? live : dir / "backups";
        EXPECT_NE(out.find("TITLE: Greška Dozvole\nBOX: Greška pri pristupu fajlu:\n" + std::string(c.reason) +
                           named.string() + "\n\nProveri da li imaš dozvole za pisanje u folder sa bazom.\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("Nepredviđena"), std::string::npos) << out;
        EXPECT_EQ(tt::read_file(live), bytes);
        EXPECT_EQ(safety_copies_in(dir / "backups"), 0);
        EXPECT_EQ(codes_of(live), "codes:P1,P2");
    }
}
