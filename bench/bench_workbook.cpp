// Workbook files: writing and reading a sheet of 100,000 rows of 8 columns, mixed text and
// numbers, on all cores and on one; the reader's peak memory on that sheet and on hostile files
// (ten million tiny rows, sparse rows with one cell in the last column, the same with lying zip
// sizes); and the widest export the program writes, at the most rows a sheet holds, read back
// whole as a spreadsheet program saves it. The read fixtures keep their texts in the table of
// shared strings, as spreadsheet programs write them.
//
// TORVA_BENCH_WORKBOOK names the file the read benchmarks write once and read
// (bench/compare_openpyxl.sh reads the same file with openpyxl). BM_WorkbookRead uses the cores
// the process may run on (run it under taskset -c 0 for one core); BM_WorkbookReadOneThread
// reads on the calling thread alone. Both report the CPU time of all threads as a counter.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <unordered_set>
#include <string>
#include <vector>

#include "common/paths.h"
#include "xlsx/workbook.h"
#include "peak_memory.h"
#include "shared_strings_workbook.h"

namespace {

using torva::sqlite::Value;
using Rows = std::vector<std::vector<Value>>;

const std::vector<std::string> kHeaders = {"Sifra", "Naziv", "Jedinica", "Cena", "Kolicina", "Rok", "Status", "Vrednost"};

Rows make_rows(int n) {
    static const char* const units[] = {"kg", "pcs", "l", "m"};
    static const char* const statuses[] = {"Planned", "Released", "In Progress", "Partially Completed", "Completed"};
    Rows rows;
    rows.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        std::string code = std::to_string(100000 + i);
        std::string due = "2025-" + std::to_string(10 + i % 3) + "-" + std::to_string(10 + i % 19);
        rows.push_back({"M" + code.substr(1), "Materijal " + std::to_string(i) + " opis", units[i % 4],
                        i * 1.25 + 0.37, i % 1000, due, statuses[i % 5], (i % 1000) * (i * 1.25 + 0.37)});
    }
    return rows;
}

const Rows& rows_of(int n) {
    static std::map<int, Rows> cache;
    auto it = cache.find(n);
    if (it == cache.end()) it = cache.emplace(n, make_rows(n)).first;
    return it->second;
}

// The read fixture, written once per process; a file TORVA_BENCH_WORKBOOK names that exists
// already is read as it stands (the comparison script reads one file in several runs).
const std::string& read_fixture(int n) {
    static std::map<int, std::string> paths;
    auto it = paths.find(n);
    if (it != paths.end()) return it->second;
    const char* env = std::getenv("TORVA_BENCH_WORKBOOK");
    std::string path = env && *env ? std::string(env) : (torva::app_dir() / ("bench_read_" + std::to_string(n) + ".xlsx")).string();
    if (!(env && *env && std::filesystem::exists(path))) torva::testing::write_shared_strings_workbook(path, kHeaders, rows_of(n));
    return paths.emplace(n, path).first->second;
}

// Reads every cell's value, as a caller would.
double touch_every_value(const torva::xlsx::Sheet& sheet) {
    double sum = 0;
    for (const auto& row : sheet.rows)
        for (const auto& cell : row.cells) sum += cell.is_text() ? static_cast<double>(cell.raw_text().size()) : cell.raw_number();
    return sum;
}

// CPU seconds of every thread of the process so far.
double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void read_benchmark(benchmark::State& state, unsigned threads) {
    const int n = static_cast<int>(state.range(0));
    const std::string& path = read_fixture(n);
    torva::xlsx::ReadLimits limits;
    limits.threads = threads;
    const double cpu_before = process_cpu_seconds();
    for (auto _ : state) {
        torva::xlsx::Sheet sheet = torva::xlsx::read_first_sheet(path, limits);
        if (sheet.rows.size() != static_cast<std::size_t>(n)) state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(touch_every_value(sheet));
    }
    // The benchmark's own CPU column counts the calling thread alone.
    state.counters["cpu_all_threads_s"] =
        benchmark::Counter(process_cpu_seconds() - cpu_before, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * n);
}

// ---------------------------------------------------------------- peak memory

struct MemoryRun {
    double peak_mb = -1;    // the resident memory's peak over what the process held before
    double kept_mb = -1;    // what stays resident once the sheet is gone
    double result_mb = 0;   // the returned sheet as the reader counts it
    bool refused = false;
    std::string message;
};

// The sheet's memory: rows, cell slots and each distinct text once.
double sheet_mb(const torva::xlsx::Sheet& s) {
    double bytes = 0;
    std::unordered_set<const void*> texts;
    texts.reserve(s.rows.size() * 4);
    for (const auto& row : s.rows) {
        bytes += sizeof(row) + row.cells.size() * sizeof(torva::xlsx::Cell) + 16;
        for (const auto& c : row.cells)
            if ((c.is_text() || c.is_error()) && texts.insert(c.raw_text().data()).second)
                bytes += std::max<std::size_t>(32, (c.raw_text().size() + 17 + 15) / 16 * 16);
    }
    return bytes / (1 << 20);
}

// Reads the file in a child process, whose resident peak is reset before the read.
MemoryRun measure_in_child(const std::string& path) {
    torva::bench::ChildRun child =
        torva::bench::run_in_child([&] { return sheet_mb(torva::xlsx::read_first_sheet(path)); });
    MemoryRun run;
    run.peak_mb = child.peak_mb;
    run.kept_mb = child.kept_mb;
    run.result_mb = child.figure;
    run.refused = child.failed;
    run.message = child.message;
    return run;
}

// A workbook around one sheet part written by hand.
void write_zip(const std::string& path, const std::string& sheet) {
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string pkg = "http://schemas.openxmlformats.org/package/2006/relationships";
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"_rels/.rels", "<Relationships xmlns=\"" + pkg + "\"><Relationship Id=\"rId1\" Type=\"" + rel +
                            "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
                                "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", "<Relationships xmlns=\"" + pkg + "\"><Relationship Id=\"rId1\" Type=\"" + rel +
                                           "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", sheet},
    };
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [name, data] : entries)
        zip_file_add(z, name.c_str(), zip_source_buffer(z, data.data(), data.size(), 0), ZIP_FL_ENC_UTF_8);
    zip_close(z);
}

std::string sheet_of(const std::function<void(std::string&)>& rows) {
    std::string s = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    rows(s);
    return s + "</sheetData></worksheet>";
}

// Overwrites the uncompressed size of the sheet's entry, in the local header and the central
// directory, with `size`.
void lie_about_sizes(const std::string& path, std::uint32_t size) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::string name = "xl/worksheets/sheet1.xml";
    auto put32 = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
    };
    for (std::size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
        if (at >= 46 && bytes.compare(at - 46, 4, "PK\x01\x02") == 0) put32(at - 46 + 24);  // central directory
        if (at >= 30 && bytes.compare(at - 30, 4, "PK\x03\x04") == 0) put32(at - 30 + 22);  // local header
    }
    f.seekp(0);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

enum MemoryCase { kHonest100000x8, kDenseTinyRows, kSparseWideRows, kLyingSizes };

std::string memory_fixture(int which) {
    std::string path = (torva::app_dir() / ("bench_memory_" + std::to_string(which) + ".xlsx")).string();
    switch (which) {
        case kHonest100000x8: return read_fixture(100000);
        case kDenseTinyRows:
            // About ten million rows in a 262 MB sheet part of a small file.
            write_zip(path, sheet_of([](std::string& s) {
                          s.reserve(262u << 20);
                          while (s.size() < (262u << 20)) s += "<row><c><v>1</v></c></row>";
                      }));
            break;
        case kSparseWideRows:
        case kLyingSizes:
            write_zip(path, sheet_of([](std::string& s) {
                          for (int r = 1; r <= 200000; ++r)
                              s += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) + "\"><v>1</v></c></row>";
                      }));
            if (which == kLyingSizes) lie_about_sizes(path, 1000);
            break;
    }
    return path;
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

static void BM_WorkbookRead(benchmark::State& state) { read_benchmark(state, 0); }
BENCHMARK(BM_WorkbookRead)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_WorkbookReadOneThread(benchmark::State& state) { read_benchmark(state, 1); }
BENCHMARK(BM_WorkbookReadOneThread)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak memory of one read per kind of file, in a child process of its own.
static void BM_WorkbookReadPeakMemory(benchmark::State& state) {
    const std::string path = memory_fixture(static_cast<int>(state.range(0)));
    MemoryRun run;
    for (auto _ : state) run = measure_in_child(path);
    state.counters["peak_mb"] = run.peak_mb;
    state.counters["kept_mb"] = std::max(0.0, run.kept_mb);
    state.counters["result_mb"] = run.result_mb;
    state.counters["refused"] = run.refused;
    state.SetLabel(run.refused ? run.message.substr(0, 120) : "read");
}
BENCHMARK(BM_WorkbookReadPeakMemory)
    ->ArgName("kind")  // 0: 100,000 x 8; 1: dense tiny rows; 2: sparse rows in XFD; 3: the same with lying sizes
    ->DenseRange(kHonest100000x8, kLyingSizes)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The widest sheet the program exports (the work-order sheet, 11 columns) at 1,048,576 rows,
// the most a sheet holds, written and read back.
static void BM_WorkbookReadWidestExport(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string path = (torva::app_dir() / "bench_widest_export.xlsx").string();
    {
        static const char* const statuses[] = {"Planned", "Released", "In Progress", "Partially Completed", "Completed"};
        static const char* const priorities[] = {"Low", "Medium", "High", "Urgent"};
        Rows rows;
        rows.reserve(static_cast<std::size_t>(n) - 1);
        for (int i = 1; i < n; ++i) {
            char number[32];
            std::snprintf(number, sizeof number, "WO-20250115-%06X", i);
            long long qty = 1 + i % 500, finished = i % 7 == 0 ? qty : 0;
            rows.push_back({number, "FG" + std::to_string(10000 + i % 900), qty,
                            "2025-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10), priorities[i % 4],
                            statuses[i % 5], (i % 101) * 1.0, (i % 37) * 2.5, finished, finished * 100.0 / qty,
                            qty - finished});
        }
        torva::testing::write_shared_strings_workbook(path,
                           {"WO_Number", "Proizvod", "Kolicina", "Rok", "Prioritet", "Status", "Rezervisano_Pct",
                            "Potroseno_Pct", "Zavrseno", "Procenat_Zavrseno", "Preostalo"},
                           rows);
    }
    MemoryRun run;
    for (auto _ : state) run = measure_in_child(path);
    if (run.refused) state.SkipWithError(run.message.c_str());
    state.counters["peak_mb"] = run.peak_mb;
    state.counters["result_mb"] = run.result_mb;
}
BENCHMARK(BM_WorkbookReadWidestExport)->Arg(1048576)->Iterations(1)->Unit(benchmark::kMillisecond);
