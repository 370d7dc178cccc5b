// The database file itself: only the Database constructor creates it, so a file deleted under
// a running program is never silently replaced by an empty one; its journal mode follows the
// file system it lies on (WAL on a local disk, the rollback journal on a network share); and
// the log of a deleted file is never applied to a file put in its place (other copies of the
// program are real processes, torva_plant_peer).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "backup_support.h"
#include "plant/services/backup_service.h"
#include "plant/store/database.h"
#include "plant_peer.h"
#include "seed.h"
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
