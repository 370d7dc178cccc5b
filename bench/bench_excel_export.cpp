// BM_PriceListExport: the price-list export of a plant with 1,000,000 prices (100,000 items of
// ten prices each), each run in a child process of its own: its time and its resident peak over
// what the child held before, beside the floor of the same work, sqlite3 stepping the same query
// into libxlsxwriter in its constant-memory mode with nothing between them. Counters: seconds and
// cpu_seconds, peak_mb (the export), the floor's floor_seconds, floor_cpu_seconds and
// floor_peak_mb, and time_x and cpu_x (the export's wall and CPU time over the floor's). The rows are written as the query steps, so peak_mb stays flat whatever the table.
// A run of the floor before the measured ones puts the database into the file cache for both.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "common/paths.h"
#include "plant/services/excel_service.h"
#include "plant/store/database.h"
#include "peak_memory.h"
#include "seed.h"

namespace {

namespace fs = std::filesystem;

// The export's own query, as the floor runs it.
const char* const kPriceListSql =
    "SELECT m.code AS Sifra, m.name AS Naziv, p.unit_price AS Cena, p.uom AS Jedinica, "
    "p.valid_from AS Vazi_od, p.valid_to AS Vazi_do, "
    "CASE WHEN p.is_active = 1 THEN 'Da' ELSE 'Ne' END AS Aktivna, m.type AS Tip_proizvoda "
    "FROM price_list p JOIN materials m ON m.id = p.material_id "
    "ORDER BY m.code, p.valid_from DESC";

// A plant of `prices` prices, ten to an item, made once per process and size.
const std::string& plant_of(int prices) {
    static std::map<int, std::string> made;
    if (auto it = made.find(prices); it != made.end()) return it->second;
    const std::string path = (torva::app_dir() / ("bench_export_" + std::to_string(prices) + ".db")).string();
    {
        torva::plant::Database db(path);
        torva::testing::PlantSeed seed(db);
        seed.begin();
        for (int i = 0; i < prices / 10; ++i) {
            char code[16];
            std::snprintf(code, sizeof code, "M%06d", i + 1);
            const std::string id = seed.material(code, "Materijal " + std::to_string(i) + " celicni profil 40x40");
            for (int k = 0; k < 10; ++k) {
                char from[16];
                std::snprintf(from, sizeof from, "20%02d-01-01", 15 + k);
                seed.price(id, 1.0 + (i * 10 + k) % 99991 * 0.01, from,
                           k < 9 ? std::optional<std::string>(std::string(from).replace(5, 5, "12-31")) : std::nullopt,
                           k == 9, std::nullopt, "kg");
            }
        }
        seed.commit();
        seed.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    return made.emplace(prices, path).first->second;
}

// The floor: the query's rows into libxlsxwriter's constant-memory mode, cell by cell.
double floor_export(const std::string& db_path, const std::string& out) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) throw std::runtime_error("open");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, kPriceListSql, -1, &stmt, nullptr) != SQLITE_OK) throw std::runtime_error("prepare");
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(out.c_str(), &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    const int columns = sqlite3_column_count(stmt);
    for (int c = 0; c < columns; ++c) worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), sqlite3_column_name(stmt, c), nullptr);
    lxw_row_t row = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        ++row;
        for (int c = 0; c < columns; ++c) {
            const auto col = static_cast<lxw_col_t>(c);
            switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_NULL: break;
                case SQLITE_INTEGER:
                case SQLITE_FLOAT: worksheet_write_number(ws, row, col, sqlite3_column_double(stmt, c), nullptr); break;
                default:
                    worksheet_write_string(ws, row, col, reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)), nullptr);
            }
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("close");
    return static_cast<double>(row);
}

// Runs `job` (which answers the rows it wrote) and answers its CPU seconds; fewer rows than
// `rows` fail it.
double cpu_of(const std::function<double()>& job, int rows) {
    const double before = torva::bench::process_cpu_seconds();
    if (job() != rows) throw std::runtime_error("not every price was written");
    return torva::bench::process_cpu_seconds() - before;
}

void BM_PriceListExport(benchmark::State& state) {
    const int prices = static_cast<int>(state.range(0));
    const std::string& db_path = plant_of(prices);
    const std::string out = (torva::app_dir() / "bench_export.xlsx").string();
    const std::string floor_out = (torva::app_dir() / "bench_export_floor.xlsx").string();
    torva::bench::ChildRun run, floor;
    const auto exported = [&] {
        torva::plant::Database db(db_path);
        torva::plant::ExcelService service(db);
        if (!service.export_price_list(out)) throw std::runtime_error("the export failed");
        return static_cast<double>(service.last_export_rows());
    };
    const auto floored = [&] { return floor_export(db_path, floor_out); };
    // Once before the measured runs, so both read the database from the file cache.
    torva::bench::run_in_child(floored);
    for (auto _ : state) {
        run = torva::bench::run_in_child([&] { return cpu_of(exported, prices); });
        floor = torva::bench::run_in_child([&] { return cpu_of(floored, prices); });
        state.SetIterationTime(run.seconds);
    }
    if (run.failed || floor.failed) state.SkipWithError((run.message + floor.message).c_str());
    state.counters["seconds"] = run.seconds;
    state.counters["cpu_seconds"] = run.figure;
    state.counters["peak_mb"] = run.peak_mb;
    state.counters["floor_seconds"] = floor.seconds;
    state.counters["floor_cpu_seconds"] = floor.figure;
    state.counters["floor_peak_mb"] = floor.peak_mb;
    state.counters["time_x"] = floor.seconds > 0 ? run.seconds / floor.seconds : 0;
    state.counters["cpu_x"] = floor.figure > 0 ? run.figure / floor.figure : 0;
    state.counters["file_mb"] = static_cast<double>(fs::file_size(out)) / (1 << 20);
}
BENCHMARK(BM_PriceListExport)->Arg(100000)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
