// Workbook files: writing and reading a sheet of 100,000 rows of 8 columns, mixed text and
// numbers. TORVA_BENCH_WORKBOOK names the file the read benchmark writes once and reads
// (bench/compare_openpyxl.sh reads the same file with openpyxl).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/paths.h"
#include "xlsx/workbook.h"

namespace {

const std::vector<std::string> kHeaders = {"Sifra", "Naziv", "Jedinica", "Cena", "Kolicina", "Rok", "Status", "Vrednost"};

std::vector<std::vector<torva::sqlite::Value>> make_rows(int n) {
    static const char* const units[] = {"kg", "pcs", "l", "m"};
    static const char* const statuses[] = {"Planned", "Released", "In Progress", "Partially Completed", "Completed"};
    std::vector<std::vector<torva::sqlite::Value>> rows;
    rows.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        std::string code = std::to_string(100000 + i);
        std::string due = "2025-" + std::to_string(10 + i % 3) + "-" + std::to_string(10 + i % 19);
        rows.push_back({"M" + code.substr(1), "Materijal " + std::to_string(i) + " opis", units[i % 4],
                        i * 1.25 + 0.37, i % 1000, due, statuses[i % 5], (i % 1000) * (i * 1.25 + 0.37)});
    }
    return rows;
}

const std::vector<std::vector<torva::sqlite::Value>>& rows_of(int n) {
    static std::map<int, std::vector<std::vector<torva::sqlite::Value>>> cache;
    auto it = cache.find(n);
    if (it == cache.end()) it = cache.emplace(n, make_rows(n)).first;
    return it->second;
}

// The read fixture, written once per process.
const std::string& read_fixture(int n) {
    static std::map<int, std::string> paths;
    auto it = paths.find(n);
    if (it != paths.end()) return it->second;
    const char* env = std::getenv("TORVA_BENCH_WORKBOOK");
    std::string path = env && *env ? std::string(env) : (torva::app_dir() / ("bench_read_" + std::to_string(n) + ".xlsx")).string();
    torva::xlsx::write_table_workbook(path, kHeaders, rows_of(n));
    return paths.emplace(n, path).first->second;
}

}  // namespace

static void BM_WorkbookWrite(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto& rows = rows_of(n);
    std::string path = (torva::app_dir() / "bench_write.xlsx").string();
    for (auto _ : state) torva::xlsx::write_table_workbook(path, kHeaders, rows);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_WorkbookWrite)->Arg(100000)->Unit(benchmark::kMillisecond);

static void BM_WorkbookRead(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string& path = read_fixture(n);
    for (auto _ : state) {
        torva::xlsx::Sheet sheet = torva::xlsx::read_first_sheet(path);
        if (sheet.rows.size() != static_cast<std::size_t>(n)) state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(sheet);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_WorkbookRead)->Arg(100000)->Unit(benchmark::kMillisecond);
