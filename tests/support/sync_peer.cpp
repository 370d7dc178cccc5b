// torva_sync_peer: one copy of the second shell on a shared synchronisation folder, driven line
// by line from standard input, for the tests of several copies.
//   torva_sync_peer DATABASE SHARED_FOLDER USER_ID
// Opens its data service on DATABASE (its own) and its sync service on SHARED_FOLDER, with task
// writes recorded as this user's operations, prints "> ready" and then answers each command
// with one line beginning "> " (its log lines may come between):
//   create ID NAME        a new task ID named NAME                      > ID
//   update ID NAME [STATUS]  the task's name (and the rest of its fields; status Pending
//                         unless given, "_" standing for a space)       > ok
//   delete ID             deletes the task                              > true|false
//   sync                  one synchronisation                           > {result}
//   tasks                 every task: id, name, status, description     > [..] (by id)
//   journal               {"own": operations made here, "pending": n, "received": n}
//   status                the sync status                               > {status}
//   clock TIME|now        its clock stands at TIME (local) from now on, or runs right again
//   clock-offset SECONDS  its clock runs SECONDS ahead (negative: behind) of the machine's
//   lock-wait SECONDS     moves the steady clock it waits for a stale lock on SECONDS on
//   refuse-task NAME      its database refuses to write a task named NAME (a rule of its own)
//   materials             every material: id, code, name, description, unit  > [..] (by id)
//   rows                  {"tasks": [..], "materials": [..]}: every field the copies share
//                         (not row versions or write times), by id
//   open DATABASE FOLDER  works on another database and shared folder from now on (a copy
//                         made anew, its clocks right)                  > ok
//   die-after-sending N   the next synchronisation ends the process (exit 9) once the N-th
//                         file is in place and before it counts as sent
//   die-after-create ID NAME  creates the task, then ends the process at once (exit 9)
//   die-after-receiving N the next synchronisation ends the process (exit 9) once the N-th
//                         received operation is taken in, before its batch commits
//   disarm                the next synchronisation ends no process after all
//   versions              every task's row version                      > {id: version}
//   counters              {"files_read": n, "files_refused": n} since the start
//   health                {"state": "ok|offline|held_off|refused", "message": text,
//                          "notices": [texts], "conflict_files": n}
//   hold-lock             takes the folder lock and keeps it            > true|false
//   release-lock          releases it                                   > ok
//   quit                  exits 0
// Any failure prints "> error: ..." and goes on.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <iostream>
#include <sstream>
#include <string>

#include "common/paths.h"
#include "suite/services/sync_service.h"
#include "suite/store/data_service.h"
#include "suite/store/json_text.h"
#include "suite/store/sync_journal.h"
#include "suite/store/time_text.h"
#include "suite/services/sync_clock.h"

namespace {

using json = nlohmann::ordered_json;

json task_fields(const std::string& id, const std::string& name, const std::string& status = "Pending") {
    return json{{"id", id},
                {"name", name},
                {"description", "made by a copy"},
                {"start_date", "2025-03-01"},
                {"end_date", "2025-03-05"},
                {"progress", 10},
                {"priority", "Medium"},
                {"machine", "Press"},
                {"worker", "Ana"},
                {"status", status}};
}

// Every row of the table with the fields the copies share, by id.
json shared_rows(const torva::suite::FieldMaps& rows) {
    json out = json::array();
    for (const auto& row : rows) {
        json shared = row;
        for (const char* local : {"row_version", "created_at", "updated_at"}) shared.erase(local);
        out.push_back(std::move(shared));
    }
    std::sort(out.begin(), out.end(),
              [](const json& a, const json& b) { return a["id"].get<std::string>() < b["id"].get<std::string>(); });
    return out;
}

void answer(const std::string& text) { std::cout << "> " << text << std::endl; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: torva_sync_peer DATABASE SHARED_FOLDER USER_ID" << std::endl;
        return 2;
    }
    namespace fs = std::filesystem;
    using namespace torva::suite;
    try {
        torva::set_app_dir(fs::current_path());
        auto lock_clock_offset = std::make_shared<std::chrono::steady_clock::duration>();
        std::unique_ptr<DataService> data_service;
        std::unique_ptr<SyncService> sync_service;
        auto open = [&](const std::string& database, const std::string& folder) {
            sync_service.reset();
            data_service = std::make_unique<DataService>(database);
            sync_service = std::make_unique<SyncService>(folder, *data_service);
            sync_service->record_task_writes();
            *lock_clock_offset = {};
            sync_service->set_lock_clock(
                [lock_clock_offset] { return std::chrono::steady_clock::now() + *lock_clock_offset; });
        };
        open(argv[1], argv[2]);
        const std::string user = argv[3];
        answer("ready");
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream in(line);
            std::string command, id, name;
            in >> command;
            DataService& data = *data_service;
            SyncService& sync = *sync_service;
            try {
                if (command == "create" || command == "die-after-create") {
                    in >> id >> name;
                    answer(data.upsert_task(task_fields(id, name), user));
                    if (command == "die-after-create") ::_exit(9);
                } else if (command == "update") {
                    std::string status = "Pending";
                    in >> id >> name >> status;
                    std::replace(status.begin(), status.end(), '_', ' ');
                    data.upsert_task(task_fields(id, name, status), user);
                    answer("ok");
                } else if (command == "delete") {
                    in >> id;
                    answer(data.delete_task(id, user) ? "true" : "false");
                } else if (command == "sync") {
                    answer(to_compact_json(sync.sync_with_shared_folder()));
                } else if (command == "tasks") {
                    json out = json::array();
                    for (const auto& t : data.get_tasks())
                        out.push_back(json{{"id", t["id"]},
                                           {"name", t["name"]},
                                           {"status", t["status"]},
                                           {"description", t["description"]}});
                    std::sort(out.begin(), out.end(),
                              [](const json& a, const json& b) { return a["id"].get<std::string>() < b["id"].get<std::string>(); });
                    answer(to_compact_json(out));
                } else if (command == "journal") {
                    const SyncJournal& journal = sync.journal();
                    answer(to_compact_json(json{{"own", journal.own_count()},
                                                {"pending", journal.pending_count()},
                                                {"received", journal.received_count()}}));
                } else if (command == "status") {
                    answer(to_compact_json(sync.get_sync_status()));
                } else if (command == "clock") {
                    std::string when;
                    in >> when;
                    if (when == "now") {
                        sync.set_clock({});
                    } else {
                        const auto fixed = to_system_time(parse_local_iso(when));
                        sync.set_clock([fixed] { return fixed; });
                    }
                    answer("ok");
                } else if (command == "clock-offset") {
                    long long seconds = 0;
                    in >> seconds;
                    sync.set_clock([seconds] { return std::chrono::system_clock::now() + std::chrono::seconds(seconds); });
                    answer("ok");
                } else if (command == "lock-wait") {
                    long long seconds = 0;
                    in >> seconds;
                    *lock_clock_offset += std::chrono::seconds(seconds);
                    answer("ok");
                } else if (command == "refuse-task") {
                    in >> name;
                    for (char ch : name)
                        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-')
                            throw std::invalid_argument("a task name of letters, digits and '-'");
                    torva::sqlite::Connection c = data.get_connection();
                    for (const char* when : {"INSERT", "UPDATE"})
                        c.execute(std::string("CREATE TRIGGER IF NOT EXISTS refuse_") + when + " BEFORE " + when +
                                  " ON tasks WHEN NEW.name = '" + name +
                                  "' BEGIN SELECT RAISE(ABORT, 'refused by a rule of this copy'); END");
                    answer("ok");
                } else if (command == "materials") {
                    json out = json::array();
                    for (const auto& m : data.get_materials())
                        out.push_back(json{{"id", m["id"]},
                                           {"code", m["code"]},
                                           {"name", m["name"]},
                                           {"description", m["description"]},
                                           {"unit", m["unit"]}});
                    std::sort(out.begin(), out.end(),
                              [](const json& a, const json& b) { return a["id"].get<std::string>() < b["id"].get<std::string>(); });
                    answer(to_compact_json(out));
                } else if (command == "rows") {
                    answer(to_compact_json(json{{"tasks", shared_rows(data.get_tasks())},
                                                {"materials", shared_rows(data.get_materials())}}));
                } else if (command == "open") {
                    std::string database, folder;
                    in >> database >> folder;
                    open(database, folder);
                    answer("ok");
                } else if (command == "disarm") {
                    sync.set_sent_file_hook({});
                    sync.set_received_hook({});
                    answer("ok");
                } else if (command == "die-after-sending") {
                    int n = 0;
                    in >> n;
                    auto sent = std::make_shared<int>(0);
                    sync.set_sent_file_hook([n, sent](const SyncOperation&) {
                        if (++*sent >= n) ::_exit(9);
                    });
                    answer("ok");
                } else if (command == "die-after-receiving") {
                    int n = 0;
                    in >> n;
                    auto taken = std::make_shared<int>(0);
                    sync.set_received_hook([n, taken](const SyncOperation&) {
                        if (++*taken >= n) ::_exit(9);
                    });
                    answer("ok");
                } else if (command == "versions") {
                    json out = json::object();
                    for (const auto& t : data.get_tasks()) out[t["id"].get<std::string>()] = t["row_version"];
                    answer(to_compact_json(out, true));
                } else if (command == "counters") {
                    answer(to_compact_json(json{{"files_read", sync.files_read()}, {"files_refused", sync.files_refused()}}));
                } else if (command == "health") {
                    const SyncHealth health = sync.health();
                    const char* state = health.state == SyncState::OK         ? "ok"
                                        : health.state == SyncState::OFFLINE  ? "offline"
                                        : health.state == SyncState::HELD_OFF ? "held_off"
                                                                              : "refused";
                    answer(to_compact_json(json{{"state", state},
                                                {"message", health.message},
                                                {"notices", health.notices},
                                                {"conflict_files", health.conflict_files}}));
                } else if (command == "hold-lock") {
                    answer(sync.acquire_sync_lock() ? "true" : "false");
                } else if (command == "release-lock") {
                    sync.release_sync_lock();
                    answer("ok");
                } else if (command == "quit") {
                    answer("bye");
                    return 0;
                } else {
                    answer("error: unknown command " + command);
                }
            } catch (const std::exception& e) {
                answer(std::string("error: ") + e.what());
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
