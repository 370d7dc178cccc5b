/*
 * Gives the program's base folder, read under one mutex: a folder set by set_app_dir if any,
 * otherwise the folder of the running executable.
 */
#include "common/paths.h"

#include <mutex>
#include <optional>

namespace torva {

namespace {
std::mutex& dir_mutex() {
    static std::mutex m;
    return m;
}
// A folder set by set_app_dir, in place of the executable's.
std::optional<std::filesystem::path>& dir_override() {
    static std::optional<std::filesystem::path> dir;
    return dir;
}

std::filesystem::path executable_dir() {
    std::error_code ec;
    // Resolves the Linux /proc/self/exe link; if that fails, the current working folder is used.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::filesystem::current_path();
    return exe.parent_path();
}
}  // namespace

std::filesystem::path app_dir() {
    std::lock_guard lock(dir_mutex());
    if (const auto& o = dir_override()) return *o;
    // Computed once, at the first call made without an override.
    static const std::filesystem::path dir = executable_dir();
    return dir;
}

void set_app_dir(const std::filesystem::path& dir) {
    std::lock_guard lock(dir_mutex());
    dir_override() = dir;
}

}  // namespace torva
