// torva_sqlite_peer: another process on a database file, for the tests of several program
// copies sharing one file. Commands:
//   idle FILE              opens FILE, reads once, prints "ready", then waits for standard input
//   commit FILE SQL...     turns the log's auto-checkpoint off, runs the statements as one
//                          committed transaction, prints "committed", then waits (to be killed)
//   query FILE SQL         prints each row of SQL, the columns joined by "|", one row a line
// Files are never created. Exit code 0, or 1 with the error on standard error.
#include <sqlite3.h>

#include <iostream>
#include <string>

namespace {

int fail(sqlite3* db, const std::string& what) {
    std::cerr << what << ": " << (db ? sqlite3_errmsg(db) : "no connection") << std::endl;
    sqlite3_close_v2(db);
    return 1;
}

bool exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

void wait_for_input() {
    std::string line;
    std::getline(std::cin, line);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: torva_sqlite_peer idle|commit|query FILE [SQL...]" << std::endl;
        return 2;
    }
    const std::string command = argv[1];
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[2], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return fail(db, "open");
    sqlite3_busy_timeout(db, 5000);
    if (command == "idle") {
        if (!exec(db, "SELECT count(*) FROM sqlite_master")) return fail(db, "read");
        std::cout << "ready" << std::endl;
        wait_for_input();
    } else if (command == "commit") {
        if (!exec(db, "PRAGMA wal_autocheckpoint=0") || !exec(db, "BEGIN IMMEDIATE")) return fail(db, "begin");
        for (int i = 3; i < argc; ++i)
            if (!exec(db, argv[i])) return fail(db, argv[i]);
        if (!exec(db, "COMMIT")) return fail(db, "commit");
        std::cout << "committed" << std::endl;
        wait_for_input();
    } else if (command == "query" && argc == 4) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, argv[3], -1, &stmt, nullptr) != SQLITE_OK) return fail(db, "prepare");
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const auto* text = sqlite3_column_text(stmt, c);
                std::cout << (c ? "|" : "") << (text ? reinterpret_cast<const char*>(text) : "");
            }
            std::cout << "\n";
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) return fail(db, "step");
        std::cout.flush();
    } else {
        std::cerr << "unknown command " << command << std::endl;
        sqlite3_close_v2(db);
        return 2;
    }
    sqlite3_close_v2(db);
    return 0;
}
