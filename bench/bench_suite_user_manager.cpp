// The second shell's user manager: one password hash, a login of a known name against one
// of a name that no user has (they should cost the same), a permission check, and the
// administration's activity page.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "beside_floor.h"
#include "common/paths.h"
#include "plain_sqlite.h"
#include "suite/models/user_models.h"
#include "suite/services/user_manager.h"
#include "suite/store/data_service.h"

namespace {

using torva::suite::UserManager;
using torva::suite::UserRole;

// Fixture shared by the login and permission benchmarks: a fresh database holding one planner. The
// members are built in declaration order, so data exists before manager(data) receives it.
struct BenchUsers {
    torva::suite::DataService data;
    UserManager manager;
    // Holds what authenticate_user returned at construction. The permission benchmark passes it as
    // it stands.
    std::optional<torva::suite::User> user;

    BenchUsers() : data(fresh_path()), manager(data) {
        manager.create_user("bench", "bench@plant.example", "Bench User", "Bench-Pass-1", UserRole::PLANNER);
        user = manager.authenticate_user("bench", "Bench-Pass-1");
    }
    static std::string fresh_path() {
        std::filesystem::path p = torva::app_dir() / "bench_suite_users.db";
        // Deletes the database and its SQLite WAL and shared-memory side files, so the planner is
        // created in an empty store rather than one left by an earlier run.
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(p.string() + suffix);
        return p.string();
    }
};

BenchUsers& bench_users() {
    // This static is built on the first call by whichever benchmark runs first, so the setup's
    // hashing stays outside every timed loop.
    static BenchUsers users;
    return users;
}

}  // namespace

static void BM_SuiteHashPassword(benchmark::State& state) {
    const std::string salt = UserManager::_generate_salt();
    // The salt is made once before the loop, so each iteration times only the hash of the same
    // password and salt.
    for (auto _ : state) benchmark::DoNotOptimize(UserManager::_hash_password("Bench-Pass-1", salt));
}
BENCHMARK(BM_SuiteHashPassword)->Unit(benchmark::kMillisecond);

static void BM_SuiteAuthenticateKnownName(benchmark::State& state) {
    auto& b = bench_users();
    // The name exists but the password is wrong. Set beside the unknown-name benchmark below, the
    // two times show whether a missing name answers at a different cost.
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

// The administration's activity page: the latest 500 of N trail rows with their user names,
// as the dialog's table rows, beside its floor: the same 500 rows with their user names by one
// plain statement on SQLite's C API into plain structs.
namespace {

struct BenchTrail {
    std::string path;
    torva::suite::DataService data;
    UserManager manager;

    // Members initialize in declaration order: path clears stale files first, then data opens on
    // it, then manager is built over data.
    explicit BenchTrail(int rows) : path(fresh_path(rows)), data(path), manager(data) {
        // The viewer's id is both the entity of every row and the user of the odd-numbered rows.
        std::string id = manager.create_user("trail", "trail@plant.example", "Trail", "Trail-Pass-1", UserRole::VIEWER);
        auto c = data.get_connection();
        // One immediate transaction wraps all inserts, so N rows commit once instead of once per
        // insert.
        c.begin_immediate();
        for (int i = 0; i < rows; ++i) {
            // The minute wraps at 40,320, which is 28 days of minutes. Row 40,321 would get minute
            // 1 again, but at 1,000 or 20,000 rows every timestamp is distinct.
            const int minute = i % (60 * 24 * 28);
            // Even rows name "removed-user", which no users row has, so the page's join leaves
            // their name empty.
            c.execute("INSERT INTO user_activity (id, user_id, action, entity_type, entity_id, details, timestamp) "
                      "VALUES (?, ?, 'LOGIN', 'User', ?, 'User logged in successfully', "
                      "strftime('%Y-%m-%dT%H:%M:%SZ', '2025-02-01', ? || ' minutes'))",
                      {"act-" + std::to_string(i), i % 2 ? id : std::string("removed-user"), id,
                       static_cast<long long>(minute)});
        }
        c.commit();
    }
    static std::string fresh_path(int rows) {
        std::filesystem::path p = torva::app_dir() / ("bench_suite_trail_" + std::to_string(rows) + ".db");
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(p.string() + suffix);
        return p.string();
    }
};

BenchTrail& bench_trail(int rows) {
    // There is one trail per row count, kept for the whole process. The unique_ptr keeps each
    // trail at a fixed address while the map grows.
    static std::map<int, std::unique_ptr<BenchTrail>> trails;
    auto& t = trails[rows];
    // Seeding runs only on the first request for a row count, outside any timing.
    if (!t) t = std::make_unique<BenchTrail>(rows);
    return *t;
}

}  // namespace

struct PlainActivity {
    std::string id, timestamp, user_id, user, action, entity_type, entity_id, details, ip_address;
};

// The latest `limit` trail rows, newest first, with their users' names, plainly.
std::vector<PlainActivity> plain_activity(const std::string& path, int limit) {
    using torva::bench::PlainDb;
    PlainDb db(path);
    std::vector<PlainActivity> out;
    // The LEFT JOIN keeps rows whose user is gone. The rowid DESC breaks ties between equal
    // timestamps, and the LIMIT is bound to `limit`.
    db.each("SELECT a.id, a.timestamp, a.user_id, u.username, a.action, a.entity_type, a.entity_id, a.details, "
            "a.ip_address FROM user_activity a LEFT JOIN users u ON u.id = a.user_id "
            "ORDER BY a.timestamp DESC, a.rowid DESC LIMIT ?",
            [&](sqlite3_stmt* s) {
                // Columns are taken by position in the SELECT's order, matching the struct's field
                // order.
                out.push_back({PlainDb::text(s, 0), PlainDb::text(s, 1), PlainDb::text(s, 2), PlainDb::text(s, 3),
                               PlainDb::text(s, 4), PlainDb::text(s, 5), PlainDb::text(s, 6), PlainDb::text(s, 7),
                               PlainDb::text(s, 8)});
            },
            limit);
    return out;
}

static void BM_SuiteActivityPageBesideFloor(benchmark::State& state) {
    auto& t = bench_trail(static_cast<int>(state.range(0)));
    std::vector<PlainActivity> plain;
    std::vector<torva::suite::ActivityRow> rows;
    torva::bench::program_beside_floor(
        state, [&] { plain = plain_activity(t.path, torva::suite::ACTIVITY_LOG_LIMIT); },
        [&] { rows = torva::suite::activity_rows_from(t.manager.get_activity_log()); });
    // After timing, both paths must hold the same number of rows. Otherwise the run is marked as
    // an error instead of comparing unequal work.
    if (plain.size() != rows.size()) state.SkipWithError("the page and the floor hold another number of rows");
}
// With UseManualTime, the reported time is what the helper sets per iteration, not the loop's wall
// clock.
BENCHMARK(BM_SuiteActivityPageBesideFloor)->Arg(1000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);
