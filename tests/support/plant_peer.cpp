// torva_plant_peer: another copy of the working program on a database file, built from the
// program's own store and service code. `torva_plant_peer FILE` opens FILE as the program's start does
// (the Database constructor), prints "ready" and then answers one command a line on standard
// input, as the program's actions would, with one line each:
//   codes          "codes:" and the production plants' codes, joined by ","
//   add CODE       adds a production plant (one operation on its own connection): "added"
//   hold CODE      adds a plant on a connection that stays open with the log's automatic
//                  checkpoint off, so the commit stays in the write-ahead log: "held"
//   holds N PREFIX   the same for N plants PREFIX1..PREFIXN with long names (so the log adds
//                  pages to the file), one commit each, on one such connection: "held:N"
//   adds N PREFIX  adds N plants PREFIX1..PREFIXN, each as one operation, stamping created_at
//                  with SQLite's clock when the insert runs: "added:N errors:E" and, after a
//                  failure, " first:" and the first error's text
//   crash-in-write N  on a connection with a tiny page cache, begins a transaction that adds N
//                  plants with long names, so pages are written into the file before the commit
//                  (a rollback journal holds their old content), and never commits: "writing"
//                  (then it waits to be killed)
//   reading        reads the plants on a connection that stays open, as a long read of the
//                  program's does (a report, an export): "reading"
//   close-held     closes the connections that "hold", "holds" and "reading" left open: "closed"
//   restore SOURCE the backup tab's restore from SOURCE (the program's backup service):
//                  "restore:" and the outcome's status, " denied:" what it could not write and
//                  " path:" that path (both "none" / empty when nothing was denied)
//   swap-at-open SOURCE  the next opening of the file, after the program's checks and just
//                  before SQLite opens it, renames SOURCE over FILE (once): "armed"
//   quit           ends the process (also the end of standard input)
// With TORVA_PEER_HOLD_RECOVERY set, a recovery of the file's log that its start runs first
// answers "recovering" and waits for one line on standard input before it goes on.
// It keeps its log in logs/torva.log beside FILE. A failure answers "error: " and the error's text. A failing start prints the same and ends
// with exit code 1.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <filesystem>

#include "common/paths.h"
#include "plant/services/backup_service.h"
#include "plant/store/database.h"

using namespace torva::plant;

namespace {

// Answers begin with this mark, so a reader tells them from the log lines on the console.
constexpr const char* kAnswer = "= ";

void add_plant(Connection& c, const std::string& code) {
    c.execute("INSERT INTO production_plants (id, code, name, created_at, updated_at) VALUES (?, ?, ?, 'x', 'x')",
              {code, code, "Pogon " + code});
}

const char* status_name(RestoreStatus status) {
    switch (status) {
        case RestoreStatus::Restored: return "restored";
        case RestoreStatus::Locked: return "locked";
        case RestoreStatus::SafetyCopyFailed: return "safety-copy-failed";
        case RestoreStatus::NoTables: return "no-tables";
        case RestoreStatus::Damaged: return "damaged";
        case RestoreStatus::NotProgramDatabase: return "not-program-database";
        case RestoreStatus::Failed: return "failed";
        case RestoreStatus::RollbackFailed: return "rollback-failed";
    }
    return "?";
}

const char* denied_name(DeniedWrite denied) {
    switch (denied) {
        case DeniedWrite::None: return "none";
        case DeniedWrite::LiveFile: return "live-file";
        case DeniedWrite::LiveFolder: return "live-folder";
        case DeniedWrite::BackupsFolder: return "backups-folder";
        case DeniedWrite::ReadOnlyDisk: return "read-only-disk";
    }
    return "?";
}

void add_stamped_plant(Connection& c, const std::string& code) {
    c.execute("INSERT INTO production_plants (id, code, name, created_at, updated_at) "
              "VALUES (?, ?, ?, strftime('%Y-%m-%d %H:%M:%f', 'now'), 'x')",
              {code, code, "Pogon " + code});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: torva_plant_peer FILE" << std::endl;
        return 2;
    }
    std::vector<Connection> held;
    // Its folder is the file's: the log goes to logs/torva.log beside the file.
    torva::set_app_dir(std::filesystem::absolute(argv[1]).parent_path());
    if (std::getenv("TORVA_PEER_HOLD_RECOVERY"))
        set_recovery_hook([] {
            std::cout << kAnswer << "recovering" << std::endl;
            std::string go;
            std::getline(std::cin, go);
        });
    try {
        Database db(argv[1]);
        std::cout << kAnswer << "ready" << std::endl;
        std::string line;
        while (std::getline(std::cin, line) && line != "quit") {
            const std::string command = line.substr(0, line.find(' '));
            const std::string arg = line.find(' ') == std::string::npos ? std::string() : line.substr(line.find(' ') + 1);
            try {
                if (command == "codes") {
                    std::string out = "codes:";
                    bool first = true;
                    for (const auto& row : db.execute_query("SELECT code FROM production_plants ORDER BY code")) {
                        out += (first ? "" : ",") + row[0].as_text();
                        first = false;
                    }
                    std::cout << kAnswer << out << std::endl;
                } else if (command == "add") {
                    db.transaction([&](Connection& c) { add_plant(c, arg); });
                    std::cout << kAnswer << "added" << std::endl;
                } else if (command == "adds") {
                    const int n = std::stoi(arg.substr(0, arg.find(' ')));
                    const std::string prefix = arg.substr(arg.find(' ') + 1);
                    int errors = 0;
                    std::string first;
                    for (int i = 1; i <= n; ++i) {
                        try {
                            db.transaction([&](Connection& c) { add_stamped_plant(c, prefix + std::to_string(i)); });
                        } catch (const std::exception& e) {
                            if (errors++ == 0) first = e.what();
                        }
                    }
                    std::cout << kAnswer << "added:" << n - errors << " errors:" << errors
                              << (errors ? " first:" + first : std::string()) << std::endl;
                } else if (command == "crash-in-write") {
                    Connection c = db.get_connection();
                    c.execute("PRAGMA cache_size=5");
                    for (int i = 0, n = std::stoi(arg); i < n; ++i)
                        add_plant(c, "X" + std::to_string(100000 + i) + std::string(300, 'x'));
                    held.push_back(std::move(c));
                    std::cout << kAnswer << "writing" << std::endl;
                } else if (command == "restore") {
                    const RestoreOutcome out = BackupService(db).restore(arg);
                    std::cout << kAnswer << "restore:" << status_name(out.status) << " denied:" << denied_name(out.denied)
                              << " path:" << out.denied_path << std::endl;
                } else if (command == "swap-at-open") {
                    const std::string target = argv[1];
                    db.before_open = [&db, source = arg, target] {
                        std::filesystem::rename(source, target);
                        db.before_open = nullptr;
                    };
                    std::cout << kAnswer << "armed" << std::endl;
                } else if (command == "holds") {
                    const int n = std::stoi(arg.substr(0, arg.find(' ')));
                    const std::string prefix = arg.substr(arg.find(' ') + 1);
                    Connection c = db.get_connection();
                    c.execute("PRAGMA wal_autocheckpoint=0");
                    for (int i = 1; i <= n; ++i) {
                        const std::string code = prefix + std::to_string(i);
                        c.execute("INSERT INTO production_plants (id, code, name, created_at, updated_at) "
                                  "VALUES (?, ?, ?, 'x', 'x')",
                                  {code, code, "Pogon " + code + std::string(2000, 'n')});
                        c.commit();
                    }
                    held.push_back(std::move(c));
                    std::cout << kAnswer << "held:" << n << std::endl;
                } else if (command == "reading") {
                    Connection c = db.get_connection();
                    c.query("SELECT count(*) FROM production_plants");
                    held.push_back(std::move(c));
                    std::cout << kAnswer << "reading" << std::endl;
                } else if (command == "close-held") {
                    held.clear();
                    std::cout << kAnswer << "closed" << std::endl;
                } else if (command == "hold") {
                    Connection c = db.get_connection();
                    c.execute("PRAGMA wal_autocheckpoint=0");
                    add_plant(c, arg);
                    c.commit();
                    held.push_back(std::move(c));
                    std::cout << kAnswer << "held" << std::endl;
                } else {
                    std::cout << kAnswer << "error: unknown command " << command << std::endl;
                }
            } catch (const std::exception& e) {
                std::cout << kAnswer << "error: " << e.what() << std::endl;
            }
        }
    } catch (const std::exception& e) {
        std::cout << kAnswer << "error: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
