// Price-list import of a large sheet: half of its rows name existing items by code (one half of
// those updating the price of the same first day, the other adding a new price), half are new
// items without a code, so the import draws thousands of item codes in one run.
//
// BM_ImportPriceListPeakMemory: the resident peak and time of one import of a sheet at the
// most rows a sheet holds (1,048,575 prices under the header), with names of 158 characters or
// short ones, as inline strings or shared strings, each in a child process of its own; beside
// it the reader alone on the same file, keeping the sheet and handing its rows on.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "plant/store/database.h"
#include "plant/services/excel_service.h"
#include "common/paths.h"
#include "peak_memory.h"
#include "seed.h"
#include "xlsx/workbook.h"

namespace {

namespace fs = std::filesystem;
using torva::plant::Connection;
using torva::plant::Database;
using torva::plant::Value;

const char* const kStamp = "2025-01-01T00:00:00Z";

std::string code_of(int i) {
    std::string digits = std::to_string(i + 1);
    return "M" + std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits;
}

struct Fixture {
    std::string workbook;
    std::string template_db;
};

// The workbook and a database holding the sheet's existing items with one price each, made
// once per process and size.
const Fixture& fixture(int rows) {
    static std::map<int, Fixture> made;
    auto it = made.find(rows);
    if (it != made.end()) return it->second;
    const int existing = rows / 2;
    Fixture f;
    f.workbook = (torva::app_dir() / ("bench_prices_" + std::to_string(rows) + ".xlsx")).string();
    f.template_db = (torva::app_dir() / ("bench_prices_" + std::to_string(rows) + ".db")).string();

    {
        Database db(f.template_db);
        torva::testing::PlantSeed seed(db);
        seed.stamp = kStamp;
        seed.begin();
        for (int i = 0; i < existing; ++i) {
            const std::string id = seed.material(code_of(i), "Materijal " + std::to_string(i));
            seed.price(id, 10.0, "2024-01-01", std::nullopt, true, std::nullopt, "kg");
        }
        seed.commit();
        seed.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }

    std::vector<std::vector<Value>> sheet;
    sheet.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        if (i % 2 == 0) {
            int item = i / 2;
            sheet.push_back({code_of(item), "Materijal " + std::to_string(item), 12.5 + item % 7, "kg",
                             item % 2 ? "2025-01-01" : "2024-01-01"});
        } else {
            sheet.push_back({Value(), "Novi " + std::to_string(i), 3.0 + i % 11, "pcs", Value()});
        }
    }
    torva::xlsx::write_table_workbook(f.workbook, {"Sifra", "Naziv", "Cena", "Jedinica", "Vazi_od"}, sheet);
    return made.emplace(rows, f).first->second;
}

void BM_ImportPriceList(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    const std::string work = (torva::app_dir() / "bench_prices_work.db").string();
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(work + suffix);
        fs::copy_file(f.template_db, work);
        auto db = std::make_unique<Database>(work);
        torva::plant::ExcelService service(*db);
        state.ResumeTiming();

        bool ok = service.import_price_list(f.workbook, *db);

        state.PauseTiming();
        if (!ok) state.SkipWithError("import failed");
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ImportPriceList)->Arg(10000)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- the largest sheet

constexpr int kLargestSheetPrices = 1'048'575;

enum LargeSheet { kLongNamesInline, kShortNamesInline, kLongNamesShared };

// A name of 158 characters (or a short one) that no other row carries.
std::string large_sheet_name(int i, bool long_names) {
    char head[32];
    std::snprintf(head, sizeof head, "Materijal %07d ", i);
    std::string name = head;
    if (!long_names) return name.substr(0, name.size() - 1);
    static const std::string filler = "celicni profil pocinkovan, duzina 6 m, debljina zida 2 mm, za spoljnu ugradnju i "
                                      "nosece konstrukcije hala, skladista i nadstresnica";
    while (name.size() < 158) name += filler[(name.size() + static_cast<std::size_t>(i)) % filler.size()];
    return name.substr(0, 158);
}

// Written once per kind by libxlsxwriter in a child process (the benchmark process stays small):
// in constant-memory mode its strings are inline, otherwise shared. Odd rows bring a code.
std::string large_sheet(int kind) {
    const std::string path = (torva::app_dir() / ("bench_price_list_largest_" + std::to_string(kind) + ".xlsx")).string();
    if (fs::exists(path)) return path;
    const std::string part = path + ".part";
    pid_t pid = fork();
    if (pid == 0) {
        lxw_workbook_options options = {};
        options.constant_memory = kind != kLongNamesShared;
        lxw_workbook* wb = workbook_new_opt(part.c_str(), &options);
        lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
        const char* headers[] = {"Sifra", "Naziv", "Cena", "Jedinica", "Vazi_od"};
        for (int c = 0; c < 5; ++c) worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), headers[c], nullptr);
        const bool long_names = kind != kShortNamesInline;
        for (int i = 0; i < kLargestSheetPrices; ++i) {
            const auto r = static_cast<lxw_row_t>(i + 1);
            if (i % 2) worksheet_write_string(ws, r, 0, ("M" + std::to_string(100000 + i)).c_str(), nullptr);
            worksheet_write_string(ws, r, 1, large_sheet_name(i, long_names).c_str(), nullptr);
            worksheet_write_number(ws, r, 2, 1.0 + i % 997 * 0.25, nullptr);
            worksheet_write_string(ws, r, 3, i % 3 ? "kg" : "pcs", nullptr);
            worksheet_write_string(ws, r, 4, i % 5 ? "2025-01-01" : "2024-07-01", nullptr);
        }
        _exit(workbook_close(wb) == LXW_NO_ERROR ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) fs::rename(part, path);
    return path;
}

enum LargeSheetJob { kImport, kReaderKeeps, kReaderHandsOn };

void BM_ImportPriceListPeakMemory(benchmark::State& state) {
    const std::string file = large_sheet(static_cast<int>(state.range(0)));
    const auto job = static_cast<LargeSheetJob>(state.range(1));
    const std::string empty_db = (torva::app_dir() / "bench_price_list_largest_empty.db").string();
    const std::string work = (torva::app_dir() / "bench_price_list_largest_work.db").string();
    if (!fs::exists(empty_db)) Database{empty_db};
    torva::bench::ChildRun run;
    for (auto _ : state) {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(work + suffix);
        fs::copy_file(empty_db, work);
        run = torva::bench::run_in_child([&]() -> double {
            switch (job) {
                case kImport: {
                    Database db(work);
                    torva::plant::ExcelService service(db);
                    if (!service.import_price_list(file, db)) throw std::runtime_error("import failed");
                    return static_cast<double>(service.last_import_counts().imported);
                }
                case kReaderKeeps: return static_cast<double>(torva::xlsx::read_first_sheet(file).rows.size());
                case kReaderHandsOn: {
                    double rows = 0;
                    torva::xlsx::stream_first_sheet(
                        file, [](const torva::xlsx::Sheet&) {}, [&](const torva::xlsx::SheetRow&) { ++rows; });
                    return rows;
                }
            }
            return 0;
        });
        state.SetIterationTime(run.seconds);
    }
    if (run.failed) state.SkipWithError(run.message.c_str());
    state.counters["peak_mb"] = run.peak_mb;
    state.counters["hwm_mb"] = run.hwm_mb;
    state.counters["seconds"] = run.seconds;
    state.counters["rows"] = run.figure;
    state.counters["file_mb"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
}
BENCHMARK(BM_ImportPriceListPeakMemory)
    // kind 0: 158-character names, inline strings; 1: short names, inline; 2: 158-character
    // names, shared strings. job 0: import_price_list; 1: the reader keeping the sheet; 2: the
    // reader handing the rows on.
    ->ArgNames({"kind", "job"})
    ->ArgsProduct({{kLongNamesInline, kShortNamesInline, kLongNamesShared}, {kImport, kReaderKeeps, kReaderHandsOn}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
