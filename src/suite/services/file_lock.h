#pragma once
// An advisory lock on a lock file (flock), by which copies of the program on one installation
// take turns: at most one holds it at a time. It is held by the open file, so it ends with the
// holder, also a killed one, and two holders in one process exclude each other as two processes
// do. The lock file is made for its owner alone (0600) and stays in place.
#include <chrono>
#include <filesystem>

namespace torva::suite {

class FileLock {
public:
    // Opens the lock file, making it when it is missing; takes no lock yet. Throws
    // std::filesystem::filesystem_error when it cannot be opened.
    explicit FileLock(std::filesystem::path path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock without waiting; false when another holder has it.
    bool try_lock();
    // Waits for the lock at most `limit`; throws std::runtime_error naming the file when
    // another holder keeps it that long.
    void lock(std::chrono::milliseconds limit);
    void unlock();
    bool held() const { return held_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace torva::suite
