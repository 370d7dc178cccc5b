// torva_sync_lock_peer: another copy of the second shell racing for the folder lock of a shared
// synchronisation folder.
//   torva_sync_lock_peer SHARED_FOLDER ROUNDS
// Builds its sync service over a database of its own in the working folder, prints "ready",
// waits for a line on standard input, then takes the folder lock ROUNDS times, trying again at
// once while another copy holds it; while holding it, it owns the mark file
// SHARED_FOLDER/holder (created only when absent), then releases the lock. A
// mark that is already there means a second holder: the peer prints "both held" and exits 3.
// Otherwise it prints "acquired N" and exits 0; 1 on any other failure or after 60 s.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "common/paths.h"
#include "suite/services/sync_service.h"
#include "suite/store/data_service.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: torva_sync_lock_peer SHARED_FOLDER ROUNDS" << std::endl;
        return 2;
    }
    try {
        namespace fs = std::filesystem;
        torva::set_app_dir(fs::current_path());
        const fs::path shared = argv[1];
        const int rounds = std::stoi(argv[2]);
        torva::suite::DataService data("peer_" + std::to_string(::getpid()) + ".db");
        torva::suite::SyncService sync(shared, data);
        const fs::path mark = shared / "holder";

        std::cout << "ready" << std::endl;
        std::string line;
        std::getline(std::cin, line);

        int acquired = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (acquired < rounds) {
            if (!sync.acquire_sync_lock()) {
                if (std::chrono::steady_clock::now() > deadline) {
                    std::cout << "timed out after acquired " << acquired << std::endl;
                    return 1;
                }
                continue;
            }
            ++acquired;
            int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) {
                std::cout << "both held" << std::endl;
                return 3;
            }
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ::unlink(mark.c_str());
            sync.release_sync_lock();
        }
        std::cout << "acquired " << acquired << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
