// The database file itself: only the Database constructor creates it, so a file deleted under
// a running program is never silently replaced by an empty one; and its journal mode follows
// the file system it lies on (WAL on a local disk, the rollback journal on a network share).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "plant/store/database.h"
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
