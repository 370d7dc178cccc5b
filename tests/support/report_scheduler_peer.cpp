// torva_report_scheduler_peer: another copy of the second shell in its working folder, with the
// program's own report scheduler.
//   torva_report_scheduler_peer          builds the scheduler (a fresh folder writes its defaults)
//   torva_report_scheduler_peer save USER  also saves USER and the password read from the first
//                                         line of standard input as its e-mail settings
//   torva_report_scheduler_peer run MS [memory] [files-lock-wait=MS]
//       runs the scheduler thread, a check every MS milliseconds, over the installation's keyring
//       (with "memory": over a store in memory holding the first line of standard input), a
//       change waiting at most files-lock-wait (default 10 s) for the files' lock, and answers
//       each further line of standard input with one line "= {answer}" (standard output
//       carries the log's lines too):
//         status          the scheduler's status as JSON
//         await N         waits (at most 60 s) until the jobs file holds N finished jobs and the
//                         thread has made its first pass, then prints the status
//         await-schedule  waits (at most 60 s) until this copy no longer finds another one
//                         holding the schedule, then prints the status
//         toggle ID       switches the template on or off, prints "toggled" (or "failed")
//         stop            stops the scheduler thread as a logout does (its reports go on),
//                         prints "stopped"
//         hold-files      takes config/report_files.lock as a copy in the middle of a change
//                         does, and keeps it; prints "held"
//         release-files   lets it go, prints "released"
//       At the end of standard input it stops the scheduler as the program does at exit.
// Prints "done" and exits 0; 1 on any failure (with the error on standard error).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "common/paths.h"
#include "suite/services/credential_store.h"
#include "suite/services/file_lock.h"
#include "suite/services/report_scheduler.h"
#include "suite/store/field_types.h"

namespace {

using torva::suite::FieldMap;
using torva::suite::ReportScheduler;

std::size_t finished_jobs_in_file() {
    std::ifstream in(torva::suite::REPORT_JOBS_FILE, std::ios::binary);
    if (!in) return 0;
    std::stringstream bytes;
    bytes << in.rdbuf();
    const FieldMap jobs = FieldMap::parse(bytes.str(), nullptr, false);
    if (!jobs.is_array()) return 0;
    std::size_t n = 0;
    for (const auto& j : jobs)
        n += j.value("status", "") == torva::suite::JOB_COMPLETED || j.value("status", "") == torva::suite::JOB_FAILED;
    return n;
}

// Polls `done` every 20 ms for at most 60 s.
template <class Done>
bool wait_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int run(long interval_ms, bool memory, std::optional<long> files_lock_wait_ms) {
    torva::suite::ReportSchedulerOptions options;
    options.check_interval = std::chrono::milliseconds(interval_ms);
    if (files_lock_wait_ms) options.files_lock_wait = std::chrono::milliseconds(*files_lock_wait_ms);
    options.smtp_connect_timeout_seconds = 10;
    options.smtp_timeout_seconds = 30;
    if (memory) {
        std::string password;
        std::getline(std::cin, password);
        auto store = std::make_shared<torva::suite::MemoryCredentialStore>();
        store->store(password);
        options.credentials = store;
    }
    ReportScheduler scheduler(options);
    scheduler.start_scheduler();
    std::unique_ptr<torva::suite::FileLock> held_files;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream command(line);
        std::string verb;
        command >> verb;
        if (verb == "status") {
            std::cout << "= " << scheduler.get_scheduler_status().dump() << std::endl;
        } else if (verb == "await") {
            std::size_t n = 0;
            command >> n;
            // The thread's first pass has told whether another copy holds the schedule.
            wait_until([&] {
                return finished_jobs_in_file() >= n && !scheduler.get_scheduler_status()["last_check"].is_null();
            });
            std::cout << "= " << scheduler.get_scheduler_status().dump() << std::endl;
        } else if (verb == "await-schedule") {
            wait_until([&] {
                const FieldMap status = scheduler.get_scheduler_status();
                return status["scheduler_running"] == true && status["scheduled_by_another_copy"] == false;
            });
            std::cout << "= " << scheduler.get_scheduler_status().dump() << std::endl;
        } else if (verb == "toggle") {
            std::string id;
            command >> id;
            bool ok = false;
            if (auto t = scheduler.get_template(id)) {
                torva::suite::TemplateChanges c;
                c.enabled = !t->enabled;
                ok = scheduler.update_template(id, c);
            }
            std::cout << "= " << (ok ? "toggled" : "failed") << std::endl;
        } else if (verb == "stop") {
            scheduler.stop_scheduler();
            std::cout << "= stopped" << std::endl;
        } else if (verb == "hold-files") {
            held_files = std::make_unique<torva::suite::FileLock>(torva::suite::REPORT_FILES_LOCK_FILE);
            held_files->lock(std::chrono::seconds(60));
            std::cout << "= held" << std::endl;
        } else if (verb == "release-files") {
            held_files.reset();
            std::cout << "= released" << std::endl;
        } else {
            std::cout << "= unknown command" << std::endl;
        }
    }
    scheduler.stop_at_exit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool save = argc == 3 && std::string(argv[1]) == "save";
    const bool running = argc >= 3 && std::string(argv[1]) == "run";
    bool memory = false;
    std::optional<long> files_lock_wait_ms;
    bool known = argc == 1 || save;
    if (running) {
        known = true;
        for (int i = 3; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "memory") {
                memory = true;
            } else if (arg.rfind("files-lock-wait=", 0) == 0) {
                files_lock_wait_ms = std::stol(arg.substr(16));
            } else {
                known = false;
            }
        }
    }
    if (!known) {
        std::cerr << "usage: torva_report_scheduler_peer [save USER | run MS [memory] [files-lock-wait=MS]]" << std::endl;
        return 2;
    }
    try {
        torva::set_app_dir(std::filesystem::current_path());
        if (running) {
            const int code = run(std::stol(argv[2]), memory, files_lock_wait_ms);
            std::cout << "done" << std::endl;
            return code;
        }
        torva::suite::ReportScheduler scheduler;
        if (save) {
            std::string password;
            std::getline(std::cin, password);
            scheduler.save_email_settings(torva::suite::FieldMap{{"username", argv[2]}, {"password", password}});
        }
        std::cout << "done" << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
