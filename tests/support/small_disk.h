#pragma once
// Test support: a small disk of its own (a tmpfs mounted on a folder of the test), to be filled
// up or made read-only. Mounting needs root; where it cannot be mounted, why_not() says so and
// the test skips with that reason. Unmounted at the end (lazily, so a process still holding a
// file there does not keep it).
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace torva::testing {

class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& dir, const std::string& size) : dir_(dir) {
        std::filesystem::create_directories(dir_);
        if (::geteuid() != 0) {
            why_not_ = "a small disk of its own needs root (mount)";
            return;
        }
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
            why_not_ = std::string("tmpfs cannot be mounted here: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    const std::filesystem::path& dir() const { return dir_; }

    // Writes a file until the disk has no room left.
    void fill() {
        std::ofstream out(filler(), std::ios::binary);
        const std::string block(4096, 'f');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) out.flush();
    }
    // Gives the room back.
    void free_space() {
        std::error_code ec;
        std::filesystem::remove(filler(), ec);
    }
    // True when it worked.
    bool remount(bool read_only) {
        return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | (read_only ? MS_RDONLY : 0), nullptr) == 0;
    }

private:
    std::filesystem::path filler() const { return dir_ / "filler"; }

    std::filesystem::path dir_;
    bool mounted_ = false;
    std::string why_not_;
};

}  // namespace torva::testing
