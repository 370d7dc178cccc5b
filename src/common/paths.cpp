#include "common/paths.h"

#include <mutex>
#include <optional>

namespace torva {

namespace {
std::mutex g_mutex;
std::optional<std::filesystem::path> g_override;

std::filesystem::path executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::filesystem::current_path();
    return exe.parent_path();
}
}  // namespace

std::filesystem::path app_dir() {
    std::lock_guard lock(g_mutex);
    if (g_override) return *g_override;
    static const std::filesystem::path dir = executable_dir();
    return dir;
}

void set_app_dir(const std::filesystem::path& dir) {
    std::lock_guard lock(g_mutex);
    g_override = dir;
}

}  // namespace torva
