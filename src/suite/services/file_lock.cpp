#include "suite/services/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace torva::suite {

FileLock::FileLock(std::filesystem::path path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A lock file that is there but cannot be written (a read-only folder) locks all the same.
    if (fd_ < 0 && (errno == EACCES || errno == EROFS)) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw std::filesystem::filesystem_error("Cannot open the lock file", path_,
                                                std::error_code(errno, std::generic_category()));
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the file ends the lock
}

bool FileLock::try_lock() {
    if (held_) return true;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return false;
        throw std::filesystem::filesystem_error("Cannot lock the file", path_,
                                                std::error_code(errno, std::generic_category()));
    }
    held_ = true;
    return true;
}

void FileLock::lock(std::chrono::milliseconds limit) {
    // Holders keep the lock for a few file writes; a short wait in growing steps finds it free.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::chrono::milliseconds step{1};
    while (!try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("Another copy of the program keeps " + path_.string() + " locked");
        std::this_thread::sleep_for(step);
        step = std::min(step * 2, std::chrono::milliseconds(50));
    }
}

void FileLock::unlock() {
    if (!held_) return;
    ::flock(fd_, LOCK_UN);
    held_ = false;
}

}  // namespace torva::suite
