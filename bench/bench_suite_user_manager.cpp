// The second shell's user manager: one password hash, a login of a known name against one
// of a name that no user has (they should cost the same), and a permission check.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "common/paths.h"
#include "suite/services/user_manager.h"
#include "suite/store/data_service.h"

namespace {

using torva::suite::UserManager;
using torva::suite::UserRole;

struct BenchUsers {
    torva::suite::DataService data;
    UserManager manager;
    std::optional<torva::suite::User> user;

    BenchUsers() : data(fresh_path()), manager(data) {
        manager.create_user("bench", "bench@plant.example", "Bench User", "Bench-Pass-1", UserRole::PLANNER);
        user = manager.authenticate_user("bench", "Bench-Pass-1");
    }
    static std::string fresh_path() {
        std::filesystem::path p = torva::app_dir() / "bench_suite_users.db";
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(p.string() + suffix);
        return p.string();
    }
};

BenchUsers& bench_users() {
    static BenchUsers users;
    return users;
}

}  // namespace

static void BM_SuiteHashPassword(benchmark::State& state) {
    const std::string salt = UserManager::_generate_salt();
    for (auto _ : state) benchmark::DoNotOptimize(UserManager::_hash_password("Bench-Pass-1", salt));
}
BENCHMARK(BM_SuiteHashPassword)->Unit(benchmark::kMillisecond);

static void BM_SuiteAuthenticateKnownName(benchmark::State& state) {
    auto& b = bench_users();
    for (auto _ : state) benchmark::DoNotOptimize(b.manager.authenticate_user("bench", "Wrong-Pass-2"));
}
BENCHMARK(BM_SuiteAuthenticateKnownName)->Unit(benchmark::kMillisecond);

static void BM_SuiteAuthenticateUnknownName(benchmark::State& state) {
    auto& b = bench_users();
    for (auto _ : state) benchmark::DoNotOptimize(b.manager.authenticate_user("nobody", "Wrong-Pass-2"));
}
BENCHMARK(BM_SuiteAuthenticateUnknownName)->Unit(benchmark::kMillisecond);

static void BM_SuiteHasPermission(benchmark::State& state) {
    auto& b = bench_users();
    for (auto _ : state)
        benchmark::DoNotOptimize(b.manager.has_permission(b.user, torva::suite::Permission::CALCULATE_MRP));
}
BENCHMARK(BM_SuiteHasPermission);
