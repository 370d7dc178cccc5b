// BM_ImportPriceList: the price-list import of a sheet whose rows name existing items by code
// for one half (one half of those updating the price of the same first day, the other adding a
// new price) and new items without a code for the other, so it draws thousands of codes.
//
// BM_ImportBesideFloor: every import of 100,000 rows beside a floor of the same work.
//
// BM_ImportPriceListPeakMemory: the resident peak and time of one import of a sheet at the
// most rows a sheet holds (1,048,575 prices under the header), with names of 17 to 300
// characters, as inline strings or shared strings, each in a child process of its own; beside
// it the reader alone on the same file, keeping the sheet and handing its rows on.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "plant/store/database.h"
#include "plant/services/excel_service.h"
#include "plant/store/constants.h"
#include "common/paths.h"
#include "peak_memory.h"
#include "plain_sheet.h"
#include "plain_sqlite.h"
#include "seed.h"
#include "xlsx/workbook.h"

namespace {

namespace fs = std::filesystem;
using torva::plant::Connection;
using torva::plant::Database;
using torva::plant::Value;

const char* const kStamp = "2025-01-01T00:00:00Z";

// Item codes are "M" and the index plus one, zero-padded to at least five digits: code_of(0) is
// "M00001", code_of(41) is "M00042" and code_of(123456) is "M123457", with no padding. The seeding
// and the sheets both call it, so a sheet row's code matches the seeded item of the same index.
std::string code_of(int i) {
    std::string digits = std::to_string(i + 1);
    return "M" + std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits;
}

// The inputs of one size: the sheet to import, and a seeded database that each iteration copies to
// a fresh working file, so every import starts from the same rows.
struct Fixture {
    std::string workbook;
    std::string template_db;
};

// The workbook and a database holding the sheet's existing items with one price each, made
// once per process and size.
const Fixture& fixture(int rows) {
    // Cached by row count for the whole process, so the seeding and the workbook writing happen
    // once per size and stay outside every timed iteration.
    static std::map<int, Fixture> made;
    auto it = made.find(rows);
    if (it != made.end()) return it->second;
    // Half the rows name existing items: for 10,000 rows, 5,000 items are seeded, each with one
    // price.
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
        // The checkpoint moves the log's pages into the main file, so copying that one file
        // afterwards carries every seeded row.
        seed.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }

    std::vector<std::vector<Value>> sheet;
    sheet.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        // Even rows name item i/2 by code and name (row 6 names item 3, "M00004"). Items of even
        // index carry the seeded price's first day and so update that price; odd ones carry
        // another day and add a price. Odd rows have no code and a "Novi" name of their own, so
        // each one creates an item whose code the import must draw.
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
        // The database, its log and its shared-memory index are removed before the copy, so
        // nothing the previous iteration's connection left behind is read over the fresh template.
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(work + suffix);
        fs::copy_file(f.template_db, work);
        // Opening the database and building the service happen with the timer paused, so the timed
        // span holds the import call alone.
        auto db = std::make_unique<Database>(work);
        torva::plant::ExcelService service(*db);
        state.ResumeTiming();

        bool ok = service.import_price_list(f.workbook, *db);

        state.PauseTiming();
        if (!ok) state.SkipWithError("import failed");
        // Destroying the Database with the timer paused keeps its close out of the measurement and
        // releases the files before the next iteration removes them.
        db.reset();
        state.ResumeTiming();
    }
    // Items are the sheet rows of all iterations, so the report shows rows per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ImportPriceList)->Arg(10000)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- beside a floor

// Every import of a sheet of 100,000 rows, by code and by name, beside its floor: the same
// rows read by one plain pass over the sheet's XML (plain_sheet.h), without the program's
// reader, and the same per-row work (the same look-ups, the same rows written) done straight
// on the sqlite3 C API in one transaction, with the names in an in-memory map, no savepoints,
// no row errors. Each iteration runs the floor and the import
// on fresh copies of one database, one after the other, so both meet the same load; the
// counters give the mean seconds of each and their ratio.

constexpr int kFloorRows = 100'000;

// The values run from 0 without gaps. DenseRange below passes each one as the argument, and
// kKindNames is indexed by them, so a new kind needs its name at the same position.
enum ImportKind {
    kPricesByCode,     // every row names an existing item by its code; half update a price, half add one
    kPricesByName,     // no code column: half the rows name existing items, half create theirs
    kBomOn10k,         // 1,000 products x 100 lines, materials by name among 10,000
    kBomOn100k,        // the same among 100,000 materials
    kStockByCode,      // material stock, every row a material by its code
    kStockByName,      // the same by name
    kGoodsByCode,      // finished-goods stock by code
    kGoodsByName,      // the same by name
    kOrdersByProduct,  // work orders on 1,000 products, half naming a BOM version
};
const char* const kKindNames[] = {"prices by code", "prices by name", "BOM, 10k materials", "BOM, 100k materials",
                                  "stock by code",  "stock by name",  "goods by code",      "goods by name",
                                  "work orders"};

// The kind word, a six-digit index and one fixed long tail: name_of("Materijal", 12) begins
// "Materijal 000012 ". The seeding and the sheets call it with the same word and index, so a sheet
// name finds its seeded item.
std::string name_of(const char* what, int i) {
    char head[64];
    std::snprintf(head, sizeof head, "%s %06d ", what, i);
    return std::string(head) + "celicni profil pocinkovan, duzina 6 m, debljina 2 mm";
}
// Padded like code_of, behind "FG": fg_code_of(0) is "FG00001".
std::string fg_code_of(int i) {
    std::string digits = std::to_string(i + 1);
    return "FG" + std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits;
}

struct FloorFixture {
    std::string workbook, template_db;
};

// The items the kind's sheet names (with a price, a stock row, a layer and a move each, so the
// replacing imports have something to replace), and the sheet.
const FloorFixture& floor_fixture(ImportKind kind) {
    // Keyed by kind, so each of the nine kinds gets its own workbook and template, made once per
    // process.
    static std::map<int, FloorFixture> made;
    if (auto it = made.find(kind); it != made.end()) return it->second;
    FloorFixture f;
    const std::string tag = "bench_floor_" + std::to_string(kind);
    f.workbook = (torva::app_dir() / (tag + ".xlsx")).string();
    f.template_db = (torva::app_dir() / (tag + ".db")).string();
    const bool goods = kind == kGoodsByCode || kind == kGoodsByName;
    // Materials: 10,000 for kBomOn10k, none for work orders and 100,000 otherwise. The goods kinds
    // then skip them through the loop's !goods test. Products: 100,000 for the goods kinds, one
    // for each sheet row, and 1,000 otherwise.
    const int materials = kind == kBomOn10k ? 10'000 : kind == kOrdersByProduct ? 0 : kFloorRows;
    const int products = goods ? kFloorRows : 1'000;
    {
        Database db(f.template_db);
        torva::testing::PlantSeed seed(db);
        seed.stamp = kStamp;
        seed.begin();
        for (int i = 0; i < materials && !goods; ++i) {
            const std::string id = seed.material(code_of(i), name_of("Materijal", i));
            seed.price(id, 10.0, "2024-01-01", std::nullopt, true, std::nullopt, "kg");
            // The stock kinds give every material an existing stock row, a FIFO layer and a move,
            // so the import's deletion of those tables has rows to remove.
            if (kind == kStockByCode || kind == kStockByName) {
                seed.stock(id, 5.0, 0.0, 1.0, 9.0);
                seed.layer(id, 5.0, 10.0, "2024-01-01");
                seed.move(id, 5.0, "IN", 10.0);
            }
        }
        for (int i = 0; i < products; ++i) {
            const std::string id = seed.product(fg_code_of(i), name_of("Proizvod", i));
            if (goods) {
                seed.stock(id, 5.0, 0.0, 1.0, 9.0);
                seed.move(id, 5.0, "IN");
            }
            // Two versions for each product give the orders' version look-up something to choose
            // among.
            if (kind == kOrdersByProduct) {
                seed.version(fg_code_of(i), "1");
                seed.version(fg_code_of(i), "2");
            }
        }
        seed.commit();
        seed.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    std::vector<std::string> headers;
    std::vector<std::vector<Value>> sheet;
    sheet.reserve(kFloorRows);
    for (int i = 0; i < kFloorRows; ++i) {
        switch (kind) {
            case kPricesByCode:
                headers = {"Sifra", "Naziv", "Cena", "Jedinica", "Vazi_od"};
                sheet.push_back({code_of(i), name_of("Materijal", i), 12.5 + i % 7, "kg", i % 2 ? "2025-01-01" : "2024-01-01"});
                break;
            case kPricesByName:
                headers = {"Naziv", "Cena", "Jedinica", "Vazi_od"};
                // Even rows name seeded materials; odd rows carry "Novi" names that create
                // materials. Every row carries the same day.
                sheet.push_back({i % 2 ? name_of("Novi", i) : name_of("Materijal", i), 12.5 + i % 7, "kg", "2025-01-01"});
                break;
            case kBomOn10k:
            case kBomOn100k:
                headers = {"Proizvod", "Verzija", "Materijal", "Kolicina", "Jedinica"};
                // A block of 100 consecutive rows for each product (row 250 belongs to product 2,
                // "FG00003"), all under version "1". The index (i * 7919) % materials spreads the
                // lines over the catalogue: among 10,000 materials, row 1 takes 7919 and row 2
                // takes 5838.
                sheet.push_back({fg_code_of(i / 100), "1", name_of("Materijal", (i * 7919) % materials), 1.5 + i % 5, "kg"});
                break;
            case kStockByCode:
            case kStockByName:
            case kGoodsByCode:
            case kGoodsByName: {
                const bool by_code = kind == kStockByCode || kind == kGoodsByCode;
                // By-code rows name the item by code (FG codes for goods); by-name rows use its
                // seeded name. Only the material kinds add the Cena column, which the floor books
                // into a FIFO layer.
                const std::string item = by_code ? (goods ? fg_code_of(i) : code_of(i)) : name_of(goods ? "Proizvod" : "Materijal", i);
                headers = {by_code ? "Sifra" : "Naziv", "Kolicina", "Min", "Max"};
                if (!goods) headers.push_back("Cena");
                sheet.push_back({item, 3.0 + i % 11, 1.0, 50.0});
                if (!goods) sheet.back().push_back(7.5 + i % 3);
                break;
            }
            case kOrdersByProduct:
                headers = {"Proizvod", "Kolicina", "Rok", "Prioritet", "Status", "BOM_Verzija"};
                // Row i orders product i % 1000 in quantity 1 + i % 500 (row 999 orders 500). Odd
                // rows ask for BOM version "1"; even rows leave the version empty.
                sheet.push_back({fg_code_of(i % products), 1 + i % 500, "2025-06-30", "High", "Planned",
                                 i % 2 ? Value("1") : Value()});
                break;
        }
    }
    torva::xlsx::write_table_workbook(f.workbook, headers, sheet);
    return made.emplace(kind, f).first->second;
}

// ------------------------------------------------ the floors, on the sqlite3 C API

// A connection as the import's: the same PRAGMAs (plain_sqlite.h).
class Raw : public torva::bench::PlainDb {
public:
    // Foreign keys on, a 30-second busy wait, temporary data in memory, and a page cache of about
    // 64,000 KiB (a negative cache_size counts KiB).
    explicit Raw(const std::string& path)
        : PlainDb(path, Mode::ReadWrite,
                  {"PRAGMA foreign_keys=ON", "PRAGMA busy_timeout=30000", "PRAGMA temp_store=MEMORY",
                   "PRAGMA cache_size=-64000"}) {}
};

// An item as the floors hold it: id and code.
using Item = std::pair<std::string, std::string>;

// Items by type and name ("type\0name"), held whole in memory.
std::unordered_map<std::string, Item> names_in(Raw& raw, const char* type) {
    // Keys join type and name with a NUL byte, so a name can never run into its type. A null
    // `type` keeps items of every type. On a duplicate key, emplace keeps the first row scanned.
    std::unordered_map<std::string, Item> out;
    raw.each("SELECT id, code, name, type FROM materials", [&](sqlite3_stmt* s) {
        std::string t = Raw::text(s, 3);
        if (type && t != type) return;
        out.emplace(t + '\0' + Raw::text(s, 2), Item(Raw::text(s, 0), Raw::text(s, 1)));
    });
    return out;
}

// A random version-4 UUID as text, drawn plainly (the floors draw their ids themselves).
std::string plain_uuid() {
    // One generator per process, seeded once from random_device, so the ids differ from run to
    // run; outcome_of therefore compares counts and totals only.
    static std::mt19937_64 gen{std::random_device{}()};
    static const char* const hex = "0123456789abcdef";
    // Version-4 layout: in the first half, bits 12 to 15 become 4, the version digit at the start
    // of the third group. In the second half, the top two bits become 1 and 0, the variant.
    const std::uint64_t halves[2] = {(gen() & ~0xF000ULL) | 0x4000ULL,
                                     (gen() & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL};
    std::string out;
    out.reserve(36);
    // Bytes are taken from each half from high to low, two hex digits per byte, with a dash before
    // bytes 4, 6, 8 and 10. That gives the 8-4-4-4-12 form of 36 characters.
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        const auto byte = static_cast<unsigned>((halves[i / 8] >> (56 - 8 * (i % 8))) & 0xFF);
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    }
    return out;
}

// A work order number as the import draws them: "WO-", the local day, "-" and six random
// hexadecimal digits in upper case.
std::string plain_order_number(const std::string& day) {
    // The first six hex digits of a fresh UUID, all from its random first half, upper-cased:
    // "3fa9c2" becomes "3FA9C2".
    std::string tail = plain_uuid().substr(0, 6);
    for (char& c : tail)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return "WO-" + day + "-" + tail;
}

// The times the floors stamp: the local time as "%Y-%m-%dT%H:%M:%SZ", the day as "%Y-%m-%d"
// and as "%Y%m%d".
std::string plain_local_time(const char* format) {
    // localtime_r is the reentrant form. The longest format yields 20 characters, which fits the
    // 32-byte buffer.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// The floor of each kind: reads the workbook in one plain pass (plain_sheet.h) and does the
// import's work, nothing more.
void run_floor(ImportKind kind, const std::string& workbook, const std::string& db_path) {
    using torva::bench::PlainSheet;
    Raw raw(db_path);
    // The three stamps are taken once, before the read, so every row of one run carries the same
    // time and day.
    const std::string now = plain_local_time("%Y-%m-%dT%H:%M:%SZ"), today = plain_local_time("%Y-%m-%d"),
                      order_day = plain_local_time("%Y%m%d");
    const std::string material = torva::plant::MATERIAL_TYPE_MATERIAL, fg = torva::plant::MATERIAL_TYPE_FG;
    const bool goods = kind == kGoodsByCode || kind == kGoodsByName;
    // Name look-ups and stock deletions act on finished goods for the goods and order kinds, and
    // on materials otherwise.
    const std::string& type = goods || kind == kOrdersByProduct ? fg : material;
    std::unordered_map<std::string, Item> names;
    // Starts empty, so the first BOM row always opens a version.
    std::pair<std::string, std::string> group;  // the BOM group of the rows before
    std::string version_id;
    // The highest number among existing M codes; it is raised before each drawn code.
    long long next_material = 0;
    const PlainSheet* head = nullptr;
    // Both read a cell by its lower-case column title through `head`, which the header callback
    // sets before any row callback runs. Text cells come back trimmed.
    auto text = [&](const PlainSheet::Cells& r, const char* column) { return PlainSheet::trimmed(head->cell(r, column)); };
    auto number = [&](const PlainSheet::Cells& r, const char* column) { return PlainSheet::number(head->cell(r, column)); };
    // One query per call, matching code and type; it gives an empty optional when no row matches.
    auto item_by_code = [&](const std::string& code, const std::string& of_type) {
        std::optional<Item> item;
        raw.first("SELECT id, code FROM materials WHERE code = ? AND type = ? LIMIT 1",
                  [&](sqlite3_stmt* s) { item = Item(Raw::text(s, 0), Raw::text(s, 1)); }, code, of_type);
        return item;
    };
    // An in-memory look-up only, always under the run's `type`.
    auto item_by_name = [&](const std::string& name) {
        auto it = names.find(type + '\0' + name);
        return it == names.end() ? std::optional<Item>() : std::optional<Item>(it->second);
    };
    // The first callback gets the sheet's header and sets up the run; the second gets each row in
    // sheet order.
    PlainSheet::read(
        workbook,
        [&](const PlainSheet& sheet) {
            head = &sheet;
            // BEGIN IMMEDIATE takes the write lock before the first read, so the deletions and
            // every row form one transaction, committed after the last row.
            raw.exec("BEGIN IMMEDIATE");
            switch (kind) {
                case kPricesByCode:
                case kPricesByName:
                    names = names_in(raw, nullptr);
                    // The digits after "M" are read from each code that starts with M and a digit.
                    // With M00001 to M100000 seeded, the count starts at 100000, and the first
                    // drawn code is "M100001".
                    raw.each("SELECT code FROM materials WHERE code GLOB 'M[0-9]*'", [&](sqlite3_stmt* s) {
                        next_material = std::max(next_material, std::atoll(Raw::text(s, 0).c_str() + 1));
                    });
                    break;
                case kBomOn10k:
                case kBomOn100k:
                    names = names_in(raw, material.c_str());
                    // The work orders' version links are cleared before the versions and lines go,
                    // so no order refers to a deleted version. The sheet's versions and lines then
                    // replace all earlier ones.
                    raw.exec("UPDATE work_orders SET bom_version_id = NULL WHERE bom_version_id IS NOT NULL");
                    raw.exec("DELETE FROM bom_items");
                    raw.exec("DELETE FROM bom_versions");
                    break;
                case kOrdersByProduct:
                    // Finished goods, reservations and work-order moves go before the work orders
                    // themselves.
                    raw.exec("DELETE FROM finished_goods");
                    raw.exec("DELETE FROM wo_reservations");
                    raw.exec("DELETE FROM inventory_moves WHERE wo_id IS NOT NULL AND wo_id <> ''");
                    raw.exec("DELETE FROM work_orders");
                    break;
                default: {
                    names = names_in(raw, type.c_str());
                    // Restricts each deletion to items of the run's type. Layers are deleted only
                    // for materials, the only kind that writes them here.
                    const std::string of_type = " WHERE material_id IN (SELECT id FROM materials WHERE type = '" + type + "')";
                    if (!goods) raw.exec("DELETE FROM fifo_layers" + of_type);
                    raw.exec("DELETE FROM inventory_moves" + of_type);
                    raw.exec("DELETE FROM inventory" + of_type);
                }
            }
        },
        [&](const PlainSheet&, const PlainSheet::Cells& r) {
            switch (kind) {
                case kPricesByCode:
                case kPricesByName: {
                    const std::string code = text(r, "sifra"), name = text(r, "naziv");
                    const double price = number(r, "cena");
                    const std::string unit = text(r, "jedinica");
                    const std::string from = text(r, "vazi_od");
                    std::optional<Item> item;
                    // The code is tried first, then the name. A row that matches neither creates
                    // an item, under its sheet code or a drawn one.
                    if (!code.empty()) item = item_by_code(code, material);
                    if (!item) item = item_by_name(name);
                    const bool made = !item;
                    if (made) {
                        char next[32];
                        std::snprintf(next, sizeof next, "M%05lld", ++next_material);
                        item = Item(plain_uuid(), code.empty() ? std::string(next) : code);
                        raw.exists("SELECT 1 FROM materials WHERE code = ?", item->second);
                        raw.run("INSERT INTO materials (id, code, name, unit, type, row_version, created_at, updated_at) "
                                "VALUES (?, ?, ?, ?, ?, 0, ?, ?)",
                                item->first, item->second, name, unit, material, now, now);
                        // A created item joins the map, so a later row with the same name finds it
                        // instead of creating a second one.
                        names.emplace(material + '\0' + name, *item);
                    }
                    std::optional<std::string> existing;
                    // A new item has no prices yet, so the look-up is skipped. An existing item
                    // with a price on the row's first day gets that price updated and open-ended
                    // again; otherwise a price is added.
                    if (!made)
                        raw.first("SELECT id FROM price_list WHERE material_id = ? AND valid_from = ? LIMIT 1",
                                  [&](sqlite3_stmt* s) { existing = Raw::text(s, 0); }, item->first, from);
                    if (existing)
                        raw.run("UPDATE price_list SET unit_price = ?, uom = ?, valid_to = ?, updated_at = ? WHERE id = ?",
                                price, unit, nullptr, now, *existing);
                    else
                        raw.run("INSERT INTO price_list (id, material_id, sifra, unit_price, uom, valid_from, valid_to, "
                                "is_active, row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 1, 0, ?, ?)",
                                plain_uuid(), item->first, item->second, price, unit, from, nullptr, now, now);
                    break;
                }
                case kBomOn10k:
                case kBomOn100k: {
                    std::pair<std::string, std::string> here(text(r, "proizvod"),
                                                             text(r, "verzija"));
                    // A version row is opened whenever the product or version differs from the row
                    // before. Rows of one version must therefore stand together, as the fixture
                    // writes them; otherwise that version would get several rows.
                    if (here != group) {
                        group = std::move(here);
                        version_id = plain_uuid();
                        raw.run("INSERT INTO bom_versions (id, product_code, version, description, valid_from, valid_to, "
                                "is_active, row_version, created_at, updated_at) VALUES (?, ?, ?, '', ?, NULL, 1, 0, ?, ?)",
                                version_id, group.first, group.second, today, now, now);
                    }
                    const auto item = item_by_name(text(r, "materijal"));
                    // The fixture names only seeded materials; any other name stops the floor with
                    // an exception.
                    if (!item) throw std::runtime_error("floor: no such material");
                    raw.run("INSERT INTO bom_items (id, product_code, material_id, quantity_required, unit, version_id, "
                            "valid_from, valid_to, row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, 0, ?, ?)",
                            plain_uuid(), group.first, item->first, number(r, "kolicina"),
                            text(r, "jedinica"), version_id, today, now, now);
                    break;
                }
                case kOrdersByProduct: {
                    const std::string product = text(r, "proizvod");
                    if (!item_by_code(product, fg)) throw std::runtime_error("floor: no such product");
                    std::optional<std::string> version;
                    auto take = [&](sqlite3_stmt* s) { version = Raw::text(s, 0); };
                    const std::string wanted = text(r, "bom_verzija");
                    // A named version is looked up first. When none is named or it is not found,
                    // the active version with the greatest version text is taken ("2" over "1").
                    if (!wanted.empty())
                        raw.first("SELECT id FROM bom_versions WHERE product_code = ? AND version = ? LIMIT 1", take,
                                  product, wanted);
                    if (!version)
                        raw.first("SELECT id FROM bom_versions WHERE product_code = ? AND is_active = 1 "
                                  "ORDER BY version DESC LIMIT 1",
                                  take, product);
                    std::string order_number = plain_order_number(order_day);
                    // Numbers are redrawn until no work order carries them.
                    while (raw.exists("SELECT 1 FROM work_orders WHERE order_number = ?", order_number))
                        order_number = plain_order_number(order_day);
                    raw.run("INSERT INTO work_orders (id, order_number, product_code, quantity, due_date, priority, status, "
                            "bom_version_id, work_center_id, qty_finished, qty_reserved_pct, qty_consumed_pct, "
                            "actual_start_date, actual_end_date, plant_id, line_id, is_locked, row_version, created_at, "
                            "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL, 0, 0.0, 0.0, NULL, NULL, NULL, NULL, 0, 0, ?, ?)",
                            plain_uuid(), order_number, product,
                            static_cast<long long>(number(r, "kolicina")), text(r, "rok"),
                            text(r, "prioritet"), text(r, "status"), version, now, now);
                    break;
                }
                default: {
                    const std::string code = text(r, "sifra");
                    const auto item = code.empty() ? item_by_name(text(r, "naziv")) : item_by_code(code, type);
                    if (!item) throw std::runtime_error("floor: no such item");
                    const double qty = number(r, "kolicina");
                    const double min = number(r, "min"), max = number(r, "max");
                    std::optional<double> price;
                    if (!goods) {
                        price = number(r, "cena");
                        // Materials get a FIFO layer of the row's quantity at its price, plus a
                        // priced move. Goods get only an unpriced move.
                        raw.run("INSERT INTO fifo_layers (id, material_id, sifra, qty_received, qty_remaining, unit_price, "
                                "received_date, row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?)",
                                plain_uuid(), item->first, item->second, qty, qty, *price, today, now, now);
                    }
                    const std::string move = plain_uuid();
                    if (price)
                        raw.run("INSERT INTO inventory_moves (id, material_id, sifra, qty, move_type, unit_price, timestamp, "
                                "wo_id, reference, row_version, created_at, updated_at) "
                                "VALUES (?, ?, ?, ?, 'IN', ?, ?, NULL, 'Import iz Excel', 0, ?, ?)",
                                move, item->first, item->second, qty, *price, today, now, now);
                    else
                        raw.run("INSERT INTO inventory_moves (id, material_id, sifra, qty, move_type, unit_price, timestamp, "
                                "wo_id, reference, row_version, created_at, updated_at) "
                                "VALUES (?, ?, ?, ?, 'IN', NULL, ?, NULL, 'Import iz Excel', 0, ?, ?)",
                                move, item->first, item->second, qty, today, now, now);
                    std::optional<std::string> stock;
                    raw.first("SELECT id FROM inventory WHERE material_id = ?",
                              [&](sqlite3_stmt* s) { stock = Raw::text(s, 0); }, item->first);
                    // An existing stock row has the quantity added and its limits overwritten. A
                    // new row takes its reserved stock from the item's active reservations, or 0.0
                    // when there are none.
                    if (stock)
                        raw.run("UPDATE inventory SET current_stock = current_stock + ?, min_stock = ?, max_stock = ?, "
                                "updated_at = ? WHERE id = ?",
                                qty, min, max, now, *stock);
                    else
                        raw.run("INSERT INTO inventory (id, material_id, sifra, current_stock, reserved_stock, min_stock, "
                                "max_stock, row_version, created_at, updated_at) VALUES (?, ?, ?, ?, "
                                "(SELECT COALESCE(SUM(qty_reserved), 0.0) FROM wo_reservations WHERE material_id = ? AND "
                                "status = 'Active'), ?, ?, 0, ?, ?)",
                                plain_uuid(), item->first, item->second, qty, item->first, min, max, now, now);
                }
            }
        });
    raw.exec("COMMIT");
}

// Calls the ExcelService import that serves each kind, on the given Database; each pair of kinds
// shares one method. The final return covers a value outside the enum.
bool run_import(ImportKind kind, const std::string& workbook, Database& db) {
    torva::plant::ExcelService service(db);
    switch (kind) {
        case kPricesByCode:
        case kPricesByName: return service.import_price_list(workbook, db);
        case kBomOn10k:
        case kBomOn100k: return service.import_bom(workbook, db);
        case kStockByCode:
        case kStockByName: return service.import_inventory(workbook, db);
        case kGoodsByCode:
        case kGoodsByName: return service.import_finished_goods_inventory(workbook, db);
        case kOrdersByProduct: return service.import_work_orders(workbook, db);
    }
    return false;
}

// What both left behind, to check that they did the same.
std::string outcome_of(const std::string& db_path) {
    // Ten figures as text, each followed by a space. TOTAL gives 0.0 on an empty table where SUM
    // gives NULL, so the two strings always have the same shape.
    Raw raw(db_path);
    std::string out;
    for (const char* sql : {"SELECT COUNT(*) FROM materials", "SELECT COUNT(*) FROM price_list", "SELECT COUNT(*) FROM bom_items",
                            "SELECT COUNT(*) FROM bom_versions", "SELECT COUNT(*) FROM inventory",
                            "SELECT COUNT(*) FROM fifo_layers", "SELECT COUNT(*) FROM inventory_moves",
                            "SELECT COUNT(*) FROM work_orders", "SELECT TOTAL(current_stock) FROM inventory",
                            "SELECT TOTAL(unit_price) FROM price_list"})
        raw.first(sql, [&](sqlite3_stmt* s) { out += Raw::text(s, 0) + " "; });
    return out;
}

void BM_ImportBesideFloor(benchmark::State& state) {
    const auto kind = static_cast<ImportKind>(state.range(0));
    const FloorFixture& f = floor_fixture(kind);
    const std::string work = (torva::app_dir() / "bench_floor_work.db").string();
    auto fresh = [&] {
        // The database and every file beside it are removed, so each run starts from the template
        // alone.
        for (const char* suffix : {"", "-wal", "-shm", "-open"}) fs::remove(work + suffix);
        fs::copy_file(f.template_db, work);
    };
    double import_s = 0, floor_s = 0;
    int round = 0;
    for (auto _ : state) {
        double floor_time = 0, import_time = 0;
        std::string floor_outcome, import_outcome;
        auto floor = [&] {
            fresh();
            const auto start = std::chrono::steady_clock::now();
            run_floor(kind, f.workbook, work);
            floor_time = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            floor_outcome = outcome_of(work);
        };
        auto import = [&] {
            fresh();
            // The Database is opened before the clock starts and destroyed after it stops, so
            // neither the open nor the close counts in import_time. The outcome is read only after
            // the close.
            auto db = std::make_unique<Database>(work);
            const auto start = std::chrono::steady_clock::now();
            if (!run_import(kind, f.workbook, *db)) state.SkipWithError("import failed");
            import_time = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            db.reset();
            import_outcome = outcome_of(work);
        };
        // Each goes first every other round.
        if (round++ % 2) {
            import();
            floor();
        } else {
            floor();
            import();
        }
        if (import_outcome != floor_outcome)
            state.SkipWithError(("the import and its floor differ: " + import_outcome + "/ " + floor_outcome).c_str());
        // Only the import's time drives the manual timing. The ratio divides total import time by
        // total floor time: 6 s over 4 s gives 1.5.
        state.SetIterationTime(import_time);
        import_s += import_time;
        floor_s += floor_time;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["import_s"] = import_s / n;
    state.counters["floor_s"] = floor_s / n;
    state.counters["ratio"] = import_s / floor_s;
    state.SetLabel(kKindNames[kind]);
}
// One run for each kind from 0 to 8, four iterations each, labelled with the kind's name.
BENCHMARK(BM_ImportBesideFloor)
    ->ArgName("kind")
    ->DenseRange(kPricesByCode, kOrdersByProduct)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- the largest sheet

constexpr int kLargestSheetPrices = 1'048'575;

// A name of `chars` characters (17: "Materijal 0000001") that no other row carries.
std::string large_sheet_name(int i, int chars) {
    // The head is "Materijal ", seven digits and a space, 18 characters in all. Lengths of 17 or
    // less keep the first 17, so row 5 gives "Materijal 0000005". Longer names take filler
    // characters from offset (length + i), wrapping around, until `chars` is reached: row 0 at 20
    // characters adds filler[18] and filler[19].
    char head[32];
    std::snprintf(head, sizeof head, "Materijal %07d ", i);
    std::string name = head;
    if (chars <= 17) return name.substr(0, 17);
    static const std::string filler = "celicni profil pocinkovan, duzina 6 m, debljina zida 2 mm, za spoljnu ugradnju i "
                                      "nosece konstrukcije hala, skladista i nadstresnica";
    while (name.size() < static_cast<std::size_t>(chars))
        name += filler[(name.size() + static_cast<std::size_t>(i)) % filler.size()];
    return name;
}

// Written once per kind by libxlsxwriter in a child process (the benchmark process stays small):
// in constant-memory mode its strings are inline, otherwise shared, as spreadsheet programs
// write them. Odd rows bring a code.
std::string large_sheet(int chars, bool shared) {
    // The path names the length and the string form. An existing file is reused, even one from an
    // earlier process.
    const std::string path = (torva::app_dir() / ("bench_price_list_largest_" + std::to_string(chars) +
                                                  (shared ? "_shared" : "_inline") + ".xlsx"))
                                 .string();
    if (fs::exists(path)) return path;
    const std::string part = path + ".part";
    // The child writes the workbook and leaves through _exit, which skips the exit handlers and
    // stream flushes it copied from the parent. The parent waits for it.
    pid_t pid = fork();
    if (pid == 0) {
        lxw_workbook_options options = {};
        // In constant-memory mode, libxlsxwriter writes each row as it comes, with inline strings.
        // Otherwise it keeps the sheet and writes a shared-string table.
        options.constant_memory = !shared;
        lxw_workbook* wb = workbook_new_opt(part.c_str(), &options);
        lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
        const char* headers[] = {"Sifra", "Naziv", "Cena", "Jedinica", "Vazi_od"};
        for (int c = 0; c < 5; ++c) worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), headers[c], nullptr);
        for (int i = 0; i < kLargestSheetPrices; ++i) {
            const auto r = static_cast<lxw_row_t>(i + 1);
            // Odd rows carry codes from "M100001" on (row 3 gives "M100003"); even rows have none.
            // The price is 1.0 + (i % 997) * 0.25, so row 998 costs 1.25. Rows divisible by 3 are
            // "pcs".
            if (i % 2) worksheet_write_string(ws, r, 0, ("M" + std::to_string(100000 + i)).c_str(), nullptr);
            worksheet_write_string(ws, r, 1, large_sheet_name(i, chars).c_str(), nullptr);
            worksheet_write_number(ws, r, 2, 1.0 + i % 997 * 0.25, nullptr);
            worksheet_write_string(ws, r, 3, i % 3 ? "kg" : "pcs", nullptr);
            worksheet_write_string(ws, r, 4, i % 5 ? "2025-01-01" : "2024-07-01", nullptr);
        }
        _exit(workbook_close(wb) == LXW_NO_ERROR ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The part file is renamed only when the child exits cleanly, so a failed write never stands
    // under the name that the existence check treats as finished.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) fs::rename(part, path);
    return path;
}

// The third argument: which job the child runs.
enum LargeSheetJob { kImport, kReaderKeeps, kReaderHandsOn };

// The resident peak and time of one job on a sheet at the most rows a sheet holds, each in a
// child process of its own: import_price_list, and beside it the reader alone on the same file,
// keeping the sheet and handing its rows on (as the imports read).
void BM_ImportPriceListPeakMemory(benchmark::State& state) {
    const int chars = static_cast<int>(state.range(0));
    const bool shared = state.range(1) != 0;
    const std::string file = large_sheet(chars, shared);
    const auto job = static_cast<LargeSheetJob>(state.range(2));
    const std::string empty_db = (torva::app_dir() / "bench_price_list_largest_empty.db").string();
    const std::string work = (torva::app_dir() / "bench_price_list_largest_work.db").string();
    // Opening a Database once on the missing path leaves the file that every iteration copies; the
    // temporary closes at once.
    if (!fs::exists(empty_db)) Database{empty_db};
    torva::bench::ChildRun run;
    for (auto _ : state) {
        for (const char* suffix : {"", "-wal", "-shm", "-open"}) fs::remove(work + suffix);
        fs::copy_file(empty_db, work);
        // The child's figure is the import's count of imported rows, or the number of rows the
        // reader kept or handed on. Its time and memory peaks come back in the ChildRun.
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
        // Each run lasts one iteration, so the counters below describe that single child.
        state.SetIterationTime(run.seconds);
    }
    if (run.failed) state.SkipWithError(run.message.c_str());
    state.counters["peak_mb"] = run.peak_mb;
    state.counters["hwm_mb"] = run.hwm_mb;
    state.counters["seconds"] = run.seconds;
    state.counters["rows"] = run.figure;
    state.counters["file_mb"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
}
// Inline strings at 17, 158 and 300 characters and shared ones at 158, 250, 280 and 300, each
// under all three jobs: 21 runs.
BENCHMARK(BM_ImportPriceListPeakMemory)
    // chars: the names' length; shared: 1 for shared strings, 0 for inline ones; job 0:
    // import_price_list, 1: the reader keeping the sheet, 2: the reader handing the rows on.
    ->ArgNames({"chars", "shared", "job"})
    ->ArgsProduct({{17, 158, 300}, {0}, {kImport, kReaderKeeps, kReaderHandsOn}})
    ->ArgsProduct({{158, 250, 280, 300}, {1}, {kImport, kReaderKeeps, kReaderHandsOn}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
