#pragma once
// Test support for the backup tests: raw looks at database files, files of every kind a user
// might choose for a restore, and other processes on the same file (torva_sqlite_peer).
#include <gtest/gtest.h>

#include <QProcess>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plant/store/database.h"
#include "plant_peer.h"
#include "seed.h"
#include "sqlite/online_backup.h"
#include "test_env.h"

namespace torva::testing {

namespace fs = std::filesystem;

// The first column of every row, read on a read-only handle of its own.
inline std::vector<std::string> read_column(const fs::path& file, const std::string& sql) {
    sqlite::FileHandle h(file.string(), sqlite::FileHandle::Mode::ReadOnly);
    return h.column(sql);
}

// A PRAGMA's answer on a read-write handle of its own (journal_mode, page_size, quick_check).
inline std::string pragma_of(const fs::path& file, const std::string& pragma) {
    sqlite::FileHandle h(file.string(), sqlite::FileHandle::Mode::ReadWrite);
    return h.scalar("PRAGMA " + pragma);
}

inline void write_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A database of the program as a restore takes it (its table of plants, with the schema's
// columns, empty) with a table `t` of its own holding `rows` rows (x = 1..rows), in the given
// journal mode and page size.
inline void make_plain_database(const fs::path& file, int rows, const std::string& journal_mode = "delete",
                                int page_size = 4096) {
    sqlite::FileHandle h(file.string(), sqlite::FileHandle::Mode::Create);
    h.exec("PRAGMA page_size=" + std::to_string(page_size));
    h.exec("PRAGMA journal_mode=" + journal_mode);
    std::string columns;
    for (const auto& c : *plant::schema_table_columns("production_plants")) columns += (columns.empty() ? "" : ", ") + c;
    h.exec("CREATE TABLE production_plants (" + columns + ")");
    h.exec("CREATE TABLE t (x INTEGER, pad TEXT)");
    h.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
           ") INSERT INTO t SELECT i, printf('%.100c', 'x') FROM n");
}

// A database file without tables, but with a valid header.
inline void make_empty_database(const fs::path& file) {
    sqlite::FileHandle h(file.string(), sqlite::FileHandle::Mode::Create);
    h.exec("PRAGMA user_version=7");
}

// A database whose third page is overwritten with garbage (its table list still reads).
inline void make_damaged_database(const fs::path& file) {
    make_plain_database(file, 200);
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(2 * 4096);
    f << std::string(4096, '\xff');
}

// Another process on a database file.
class Peer {
public:
    // Starts `torva_sqlite_peer command file args...` and waits for its first line.
    Peer(const std::string& command, const fs::path& file, const std::vector<std::string>& args = {}) {
        QStringList list{QString::fromStdString(command), QString::fromStdString(file.string())};
        for (const auto& a : args) list << QString::fromStdString(a);
        process_.start(QString::fromStdString((fs::path(TORVA_BIN_DIR) / "torva_sqlite_peer").string()), list);
        if (!process_.waitForStarted(10000)) {
            ADD_FAILURE() << "the peer did not start";
            return;
        }
        while (!process_.canReadLine() && process_.state() == QProcess::Running) process_.waitForReadyRead(100);
        first_line_ = QString::fromUtf8(process_.readLine()).trimmed().toStdString();
        if (first_line_.empty())
            ADD_FAILURE() << "the peer failed: " << process_.readAllStandardError().toStdString();
    }
    ~Peer() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    const std::string& first_line() const { return first_line_; }
    // Lets an idle peer end normally (it closes its connection).
    void finish() {
        process_.write("\n");
        process_.closeWriteChannel();
        process_.waitForFinished(10000);
    }
    // SIGKILL: the process ends without closing anything.
    void kill() {
        process_.kill();
        process_.waitForFinished(10000);
    }

private:
    QProcess process_;
    std::string first_line_;
};

// The rows a fresh connection of another process reads ("a|b" per row).
inline std::vector<std::string> query_in_other_process(const fs::path& file, const std::string& sql) {
    QProcess p;
    p.start(QString::fromStdString((fs::path(TORVA_BIN_DIR) / "torva_sqlite_peer").string()),
            {"query", QString::fromStdString(file.string()), QString::fromStdString(sql)});
    p.waitForFinished(20000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    std::vector<std::string> rows;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        rows.push_back(line.toStdString());
    return rows;
}

inline const char* const kPlantCodes = "SELECT code FROM production_plants ORDER BY code";

inline std::string log_text() { return read_file(test_dir() / "logs" / "torva.log"); }

// True when the folder holds a safety copy.
inline bool has_safety_copy(const fs::path& backups) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(backups, ec))
        if (e.path().filename().string().rfind("torva_safety_backup_", 0) == 0) return true;
    return false;
}

// What a user does by hand while copies of the program run: a copy of the file (closed, its
// log folded in) is taken and marked with plant `mark`; `writers` copies of the program commit
// one plant each into the log and keep their connections; the file is deleted, the copies are
// killed, and the marked copy is moved into the file's place beside their log.
inline void put_back_a_marked_copy(const fs::path& live, const std::string& mark, int writers = 4) {
    const fs::path marked = live.parent_path() / ("marked_" + mark + ".db");
    fs::copy_file(live, marked, fs::copy_options::overwrite_existing);
    {
        sqlite::FileHandle h(marked.string(), sqlite::FileHandle::Mode::ReadWrite);
        h.exec("INSERT INTO production_plants (id, code, name, created_at, updated_at) VALUES ('" + mark + "', '" + mark +
               "', 'Pogon " + mark + "', 'x', 'x')");
    }
    for (const char* side : {"-wal", "-shm"}) fs::remove(marked.string() + side);
    std::vector<std::unique_ptr<PlantPeer>> copies;
    for (int i = 0; i < writers; ++i) {
        copies.push_back(std::make_unique<PlantPeer>(live));
        ASSERT_EQ(copies.back()->first_line(), "ready");
        ASSERT_EQ(copies.back()->ask("hold " + mark + "_W" + std::to_string(i)), "held");
    }
    ASSERT_GT(fs::file_size(live.string() + "-wal"), 32u);
    fs::remove(live);
    for (auto& c : copies) c->kill();
    fs::rename(marked, live);
}

// True when the folder holds a log set aside.
inline bool has_log_set_aside(const fs::path& dir) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().rfind("torva_clean.db-wal.orphaned-", 0) == 0 &&
            fs::file_size(e.path()) > 32)
            return true;
    return false;
}

// The test's database (torva_clean.db in its folder) with its backups folder.
class BackupFixture : public ::testing::Test {
protected:
    plant::Database db = make_database();
    fs::path live = fs::path(db.db_path);
    fs::path backups = live.parent_path() / "backups";

    void add_plants(const std::vector<std::string>& codes) {
        PlantSeed seed(db);
        for (const auto& c : codes) seed.production_plant(c);
    }
    std::vector<std::string> codes() { return read_column(live, kPlantCodes); }
    long long count(const std::string& table) {
        return db.execute_query("SELECT count(*) FROM " + table).front()[0].as_int();
    }
};

}  // namespace torva::testing
