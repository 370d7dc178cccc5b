// The working program's start over a file of many prices: its main window built, shown and
// painted (the ten tabs load their rows as they are built), and with one more argument its
// price list then reloaded, beside a plain program that runs
// the start's statements that grow with the file (the price list, the material stock and the
// stock report) on SQLite's C API into plain structs and holds their rows. Each runs in a child
// process of its own (peak_memory.h), so its resident peak counts only what it holds; they take
// turns going first. Counters: the mean seconds of each, start_x (the start's time over the
// plain program's), the mean CPU seconds of each and cpu_x (their ratio, which a machine busy
// with other work disturbs far less than the wall times), the largest resident peak of each
// and peak_x (the start's over the plain program's).
//
// The file holds `prices` price rows, five per raw material (ids as the program draws them,
// names of some 45 characters, some prices open-ended, one in five inactive), seeded once per
// process and size.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "beside_floor.h"
#include "common/paths.h"
#include "common/time_text.h"
#include "peak_memory.h"
#include "plain_plant.h"
#include "plant/store/database.h"
#include "plant/ui/main_window.h"
#include "plant/ui/price_list_tab.h"
#include "seed.h"

namespace {

namespace fs = std::filesystem;

// The folder whose torva_clean.db holds `prices` prices.
const fs::path& seeded_folder(int prices) {
    static std::map<int, fs::path> folders;
    auto it = folders.find(prices);
    if (it != folders.end()) return it->second;
    const fs::path folder = torva::app_dir() / ("bench_start_" + std::to_string(prices));
    fs::create_directories(folder);
    {
        torva::plant::Database db((folder / "torva_clean.db").string());
        torva::testing::PlantSeed seed(db);
        seed.begin();
        for (int m = 0; m < prices / 5; ++m) {
            char code[16];
            std::snprintf(code, sizeof code, "M%06d", m + 1);
            const std::string id = torva::new_uuid();
            seed.exec("INSERT INTO materials (id, code, name, unit, type, created_at, updated_at) "
                      "VALUES (?, ?, ?, 'kg', 'Material', ?, ?)",
                      {id, code, std::string("Materijal ") + code + " celicni profil pocinkovan 6 m", seed.stamp,
                       seed.stamp});
            for (int k = 0; k < 5; ++k) {
                char from[16];
                std::snprintf(from, sizeof from, "202%d-0%d-01", k, k + 1);
                seed.exec("INSERT INTO price_list (id, material_id, sifra, unit_price, uom, valid_from, valid_to, "
                          "is_active, created_at, updated_at) VALUES (?, ?, ?, ?, 'kg', ?, ?, ?, ?, ?)",
                          {torva::new_uuid(), id, code, 1.0 + m * 0.25 + k, from,
                           k % 2 ? torva::plant::Value() : torva::plant::Value("2030-12-31"), k == 3 ? 0 : 1,
                           seed.stamp, seed.stamp});
            }
        }
        seed.commit();
        seed.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    return folders.emplace(prices, folder).first->second;
}

// The program's start in `folder`: the main window built, shown and painted, then the price
// list's refresh button clicked `refreshes` times (each painted); the number of rows its price
// list shows.
double start_in(const fs::path& folder, int refreshes = 0) {
    torva::set_app_dir(folder);
    torva::plant::reset_database();
    torva::plant::MainWindow window;
    window.show();
    QApplication::processEvents();
    for (int i = 0; i < refreshes; ++i) {
        window.price_list_tab->refresh_button()->click();
        QApplication::processEvents();
    }
    return static_cast<double>(window.price_list_tab->model().size());
}

// The plain program: the start's growing statements, their rows held until all are read; the
// number of price rows.
double plain_start_in(const fs::path& folder) {
    torva::bench::PlainDb db((folder / "torva_clean.db").string());
    const std::string day = torva::bench::plain::today();
    const auto prices = torva::bench::plain::prices(db);
    const auto stock = torva::bench::plain::material_stock(db, day);
    const auto report = torva::bench::plain::stock_report(db, day);
    benchmark::DoNotOptimize(stock.data());
    benchmark::DoNotOptimize(report.data());
    return static_cast<double>(prices.size());
}

void BM_StartBesidePlainProgram(benchmark::State& state) {
    const int prices = static_cast<int>(state.range(0));
    const int refreshes = static_cast<int>(state.range(1));
    const fs::path& folder = seeded_folder(prices);
    double start_s = 0, plain_s = 0, start_cpu = 0, plain_cpu = 0, start_peak = 0, plain_peak = 0;
    long long round = 0;
    for (auto _ : state) {
        torva::bench::ChildRun start, plain;
        torva::bench::taking_turns(
            round, [&] { start = torva::bench::run_in_child([&] { return start_in(folder, refreshes); }); },
            [&] { plain = torva::bench::run_in_child([&] { return plain_start_in(folder); }); });
        if (start.failed || plain.failed) {
            state.SkipWithError((start.failed ? start.message : plain.message).c_str());
            return;
        }
        if (start.figure != prices || plain.figure != prices) {
            state.SkipWithError("the start or the plain program read another number of prices");
            return;
        }
        state.SetIterationTime(start.seconds);
        start_s += start.seconds;
        plain_s += plain.seconds;
        start_cpu += start.cpu_seconds;
        plain_cpu += plain.cpu_seconds;
        start_peak = std::max(start_peak, start.peak_mb);
        plain_peak = std::max(plain_peak, plain.peak_mb);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["start_s"] = start_s / n;
    state.counters["plain_s"] = plain_s / n;
    state.counters["start_x"] = start_s / plain_s;
    state.counters["start_cpu_s"] = start_cpu / n;
    state.counters["plain_cpu_s"] = plain_cpu / n;
    state.counters["cpu_x"] = start_cpu / plain_cpu;
    state.counters["start_peak_mb"] = start_peak;
    state.counters["plain_peak_mb"] = plain_peak;
    state.counters["peak_x"] = start_peak / plain_peak;
}
// refreshes: how often the price list is reloaded after the start (a reload reads its rows
// anew while the table still shows the former ones).
BENCHMARK(BM_StartBesidePlainProgram)
    ->ArgNames({"prices", "refreshes"})
    ->Args({100'000, 0})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Args({5'000'000, 0})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
