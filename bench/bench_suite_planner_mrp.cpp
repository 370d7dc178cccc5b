// The production planner view's MRP-lite as a planner starts it: "🧮 Izračunaj MRP" clicked
// with "Svi WO" over 10,000 and 50,000 open work orders (3,000 materials with stock, 500
// products of 30 BOM lines, some orders holding reservations, and a tenth more orders
// completed or cancelled), beside its floor: the statements that click runs (the permission
// check, the open orders, then the engine's materials, BOM lines, stock and reservations),
// run plainly on SQLite's C API (plain_sqlite.h) on as many connections, every value of every
// row read once and nothing built from it. Floor and click take turns going first; "ratio"
// is the median of the click's time over the floor's.
#include <benchmark/benchmark.h>

#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <unordered_set>
#include <string>
#include <vector>

#include "beside_floor.h"
#include "common/logger.h"
#include "common/paths.h"
#include "plain_sqlite.h"
#include "suite_folder.h"
#include "suite/services/production_planner_service.h"
#include "suite/services/production_planning.h"
#include "suite/services/user_manager.h"
#include "suite/store/data_service.h"
#include "suite/ui/production_planner.h"
#include "suite_seed.h"

namespace {

using namespace torva::suite;

constexpr int kMaterials = 3000;
constexpr int kProducts = 500;
constexpr int kLinesPerProduct = 30;

std::string product_code(int p) { return "FG" + std::to_string(10000 + p); }

// The process's services (data service, user manager, planning engine) over a database of
// `orders` open work orders in a folder of its own, while it lives; the user "bench" is a
// planner there.
class PlannerMrpDatabase {
public:
    explicit PlannerMrpDatabase(int orders) : folder_("bench_planner_mrp_" + std::to_string(orders)) {
        if (!folder_.seeded()) seed(orders);
        user_ = get_user_manager().authenticate_user("bench", "Bench-Pass-1");
    }

    const std::optional<User>& user() const { return user_; }
    std::string path() const { return folder_.path(); }

private:
    static void seed(int orders) {
        get_user_manager().create_user("bench", "bench@plant.example", "Bench User", "Bench-Pass-1", UserRole::PLANNER);
        torva::testing::SuiteSeed seed(get_data_service());
        seed.begin();
        std::vector<std::string> materials;
        for (int m = 0; m < kMaterials; ++m) {
            materials.push_back(seed.material("M" + std::to_string(10000 + m), "Material " + std::to_string(m),
                                              "Material", 0.5 + m % 7, m % 21));
            seed.stock(materials.back(), (m * 37) % 5000, (m * 11) % 300, (m * 13) % 400);
        }
        for (int p = 0; p < kProducts; ++p) {
            const std::string version = seed.version(product_code(p));
            for (int k = 0; k < kLinesPerProduct; ++k)
                seed.line(version, product_code(p), materials[(p * 97 + k * 101) % kMaterials], 0.25 * (1 + (p + k) % 8));
        }
        const char* const open[] = {"Planned", "Released", "In Progress"};
        const char* const closed[] = {"Completed", "Cancelled"};
        const char* const priorities[] = {"Low", "Medium", "High", "Critical"};
        for (int w = 0; w < orders + orders / 10; ++w) {
            const bool is_open = w % 11 != 10;
            const int p = (w * 7) % kProducts;
            const std::string id =
                seed.order({.order_number = "WO-" + std::to_string(100000 + w),
                            .product_code = product_code(p),
                            .quantity = 1 + w % 50,
                            .status = is_open ? open[w % 3] : closed[w % 2],
                            .priority = priorities[w % 4],
                            .due_date = "2025-0" + std::to_string(1 + w % 9) + "-" + std::to_string(10 + w % 18),
                            .bom_version_id = w % 3 ? std::optional<std::string>("ver-" + product_code(p) + "-v1")
                                                    : std::nullopt,
                            .start_date = "2025-01-0" + std::to_string(1 + w % 9),
                            .end_date = "2025-02-1" + std::to_string(w % 10)});
            if (w % 20 == 0)
                for (int k = 0; k < 2; ++k)
                    seed.connection().execute(
                        "INSERT INTO wo_reservations (id, wo_id, material_id, sifra, qty_reserved, status, timestamp, "
                        "created_at) VALUES (?, ?, ?, ?, ?, 'Active', '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z')",
                        {id + "-r" + std::to_string(k), id, materials[(p * 97 + k * 101) % kMaterials],
                         "M" + std::to_string(10000 + (p * 97 + k * 101) % kMaterials), 1.5});
        }
        seed.commit();
    }

    torva::bench::SuiteFolder folder_;
    std::optional<User> user_;
};

using torva::bench::PlainDb;

std::size_t touch_row(sqlite3_stmt* s) {
    std::size_t n = 0;
    for (int i = 0; i < sqlite3_column_count(s); ++i) switch (sqlite3_column_type(s, i)) {
            case SQLITE_NULL: ++n; break;
            case SQLITE_INTEGER: n += static_cast<std::size_t>(PlainDb::integer(s, i) & 1); break;
            case SQLITE_FLOAT: n += PlainDb::real(s, i) > 0; break;
            default: n += PlainDb::view(s, i).size(); break;
        }
    return n;
}

// Every value of the rows of a prepared statement read once, as text or number by its stored
// type; the texts of column `keep` collected when asked for (the lists the next statements take).
std::size_t touch(sqlite3_stmt* stmt, std::vector<std::string>* kept = nullptr, int keep = 0) {
    std::size_t n = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        n += touch_row(stmt);
        if (kept) kept->emplace_back(PlainDb::view(stmt, keep));
    }
    return n;
}

// The engine's IN lists: slices of 500 values, the last slice filled with its final value.
std::size_t touch_in_slices(PlainDb& db, const std::string& head, const std::string& tail,
                            const std::vector<std::string>& values, std::vector<std::string>* kept = nullptr,
                            int keep = 0) {
    constexpr std::size_t slice = 500;
    if (values.empty()) return 0;
    const std::size_t width = std::min(slice, values.size());
    std::string sql = head + "(";
    for (std::size_t i = 0; i < width; ++i) sql += i ? ", ?" : "?";
    sql += ")" + tail;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db.handle()));
    std::size_t n = 0;
    for (std::size_t from = 0; from < values.size(); from += width) {
        sqlite3_reset(stmt);
        for (std::size_t i = 0; i < width; ++i) {
            const std::string& v = values[std::min(from + i, values.size() - 1)];
            sqlite3_bind_text(stmt, static_cast<int>(i + 1), v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        }
        n += touch(stmt, kept, keep);
    }
    sqlite3_finalize(stmt);
    return n;
}

// Distinct values in the order first met.
std::vector<std::string> distinct(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& v : values)
        if (seen.insert(v).second) out.push_back(v);
    return out;
}

// The statements of one click, run plainly.
void run_floor(const std::string& path, const User& user) {
    std::size_t n = 0;
    {
        PlainDb db(path);
        db.each("SELECT role, is_active FROM users WHERE id = ?", [&](sqlite3_stmt* s) { n += touch_row(s); }, user.id);
    }
    std::vector<std::string> ids, products;
    {
        PlainDb db(path);
        db.each("SELECT * FROM work_orders WHERE COALESCE(status, '') NOT IN (?, ?)",
                [&](sqlite3_stmt* s) {
                    n += touch_row(s);
                    ids.emplace_back(PlainDb::view(s, 0));
                    products.emplace_back(PlainDb::view(s, 2));
                },
                "Completed", "Cancelled");
    }
    {
        PlainDb db(path);
        db.each("SELECT id, code, name, lead_time_days FROM materials", [&](sqlite3_stmt* s) { n += touch_row(s); });
        std::vector<std::string> used;
        n += touch_in_slices(db,
                             "SELECT b.product_code, b.material_id, b.quantity_required, b.version_id FROM bom_items b "
                             "JOIN materials m ON m.id = b.material_id WHERE b.product_code IN ",
                             "", distinct(products), &used, 1);
        n += touch_in_slices(db,
                             "SELECT i.material_id, i.current_stock, i.reserved_stock FROM inventory i "
                             "JOIN materials m ON m.id = i.material_id WHERE i.material_id IN ",
                             "", distinct(used));
        n += touch_in_slices(db,
                             "SELECT material_id, SUM(qty_reserved) FROM wo_reservations WHERE status = 'Active' "
                             "AND wo_id IN ",
                             " GROUP BY material_id", ids);
    }
    benchmark::DoNotOptimize(n);
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Each iteration runs the floor and clicks the button, taking turns going first; the time is
// the click's. A busy machine slows both alike: "ratio" is the median of the clicks' times
// over their floors'.
void BM_PlannerViewMrpLite(benchmark::State& state) {
    const int orders = static_cast<int>(state.range(0));
    PlannerMrpDatabase db(orders);
    ProductionPlannerWidget view(db.user());
    const std::string path = db.path();
    std::vector<double> floors, clicks, ratios;
    long long round = 0;
    for (auto _ : state) {
        double floor_ms = 0, click_ms = 0;
        torva::bench::taking_turns(
            round,
            [&] {
                const auto start = std::chrono::steady_clock::now();
                run_floor(path, *db.user());
                floor_ms = ms_since(start);
            },
            [&] {
                const auto start = std::chrono::steady_clock::now();
                view.mrp_button()->click();
                benchmark::DoNotOptimize(view.mrp_model().rowCount());
                click_ms = ms_since(start);
            });
        floors.push_back(floor_ms);
        clicks.push_back(click_ms);
        ratios.push_back(click_ms / floor_ms);
        state.SetIterationTime(click_ms / 1000.0);
    }
    if (view.mrp_model().rowCount() == 0) state.SkipWithError("MRP-lite computed no material");
    state.counters["materials"] = view.mrp_model().rowCount();
    state.counters["floor_ms"] = median(floors);
    state.counters["click_ms"] = median(clicks);
    state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_PlannerViewMrpLite)->Arg(10000)->Arg(50000)->UseManualTime()->MinTime(2)->Unit(benchmark::kMillisecond);

}  // namespace
