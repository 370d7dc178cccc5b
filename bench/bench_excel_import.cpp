// Price-list import of a large sheet: half of its rows name existing items by code (one half of
// those updating the price of the same first day, the other adding a new price), half are new
// items without a code, so the import draws thousands of item codes in one run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "plant/store/database.h"
#include "plant/services/excel_service.h"
#include "common/paths.h"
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

}  // namespace
