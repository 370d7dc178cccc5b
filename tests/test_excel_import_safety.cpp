// What an import must never let through or throw away: texts too long for a cell (they would
// break every later export of the table), quantities whose sum is no longer a number, and the
// stock of an item whose row fails in a replacing stock import.
#include <gtest/gtest.h>
#include <zip.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "plant/services/excel_service.h"
#include "plant/store/constants.h"
#include "seed.h"
#include "test_env.h"
#include "xlsx/workbook.h"

using namespace torva;
using namespace torva::plant;
using torva::testing::PlantSeed;
using torva::testing::make_database;
using torva::testing::read_file;
using torva::testing::test_dir;

namespace {

std::string write_sheet(const std::string& name, const std::vector<std::string>& headers,
                        const std::vector<std::vector<Value>>& rows) {
    std::string path = (test_dir() / name).string();
    xlsx::WorkbookWriter w(path);
    for (std::size_t c = 0; c < headers.size(); ++c) w.write_text(0, static_cast<int>(c), headers[c]);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            w.write_value(static_cast<int>(r + 1), static_cast<int>(c), rows[r][c]);
    w.save();
    return path;
}

std::string zip_entry(zip_t* z, const char* name) {
    std::string out;
    if (zip_file_t* f = zip_fopen(z, name, 0)) {
        char buf[65536];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        zip_fclose(f);
    }
    return out;
}

// A sheet whose cell under the text "LONG" holds `chars` letters instead. The writer refuses
// texts past the cell limit, so the letters are put into the written sheet's cell (the writer
// keeps each text in its cell).
std::string write_sheet_with_long_text(const std::string& name, const std::vector<std::string>& headers,
                                       const std::vector<std::vector<Value>>& rows, std::size_t chars) {
    std::string path = write_sheet(name, headers, rows);
    int err = 0;
    zip_t* z = zip_open(path.c_str(), 0, &err);
    EXPECT_NE(z, nullptr);
    std::string sheet = zip_entry(z, "xl/worksheets/sheet1.xml");
    const std::string from = "<is><t>LONG</t></is>";
    std::size_t cell = sheet.find(from);
    EXPECT_NE(cell, std::string::npos);
    sheet.replace(cell, from.size(), "<is><t>" + std::string(chars, 'x') + "</t></is>");
    zip_source_t* src = zip_source_buffer(z, sheet.data(), sheet.size(), 0);
    zip_file_add(z, "xl/worksheets/sheet1.xml", src, ZIP_FL_OVERWRITE);
    EXPECT_EQ(zip_close(z), 0);
    return path;
}

long long count(const Database& db, const std::string& sql, const Params& p = {}) {
    return db.execute_query(sql, p).at(0)[0].as_int();
}

std::string log_text() { return read_file(test_dir() / "logs" / "torva.log"); }

}  // namespace

// ---------------------------------------------------------------- texts too long for a cell

TEST(ExcelImportSafety, TextLongerThanACellFailsItsRow) {
    using Import = std::function<bool(ExcelService&, const std::string&, const Database&)>;
    using Export = std::function<bool(ExcelService&, const std::string&)>;
    const Import price_import = [](ExcelService& s, const std::string& f, const Database& db) { return s.import_price_list(f, db); };
    const Export price_export = [](ExcelService& s, const std::string& f) { return s.export_price_list(f); };
    const Import bom_import = [](ExcelService& s, const std::string& f, const Database& db) { return s.import_bom(f, db); };
    const Export bom_export = [](ExcelService& s, const std::string& f) { return s.export_bom_versions(f); };
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        std::vector<std::vector<Value>> rows;  // "LONG" marks the long text
        std::size_t chars;
        Import import;
        Export export_again;
        const char* count_sql;
        long long expected;
    };
    const std::size_t over = xlsx::kMaxCellTextChars + 1;
    const std::vector<Case> cases = {
        {"price name", {"Sifra", "Naziv", "Cena", "Jedinica"}, {{"M00001", "Prvi", 1.5, "kg"}, {"M00002", "LONG", 2.0, "kg"}},
         over, price_import, price_export, "SELECT COUNT(*) FROM materials", 1},
        {"price name at the limit", {"Sifra", "Naziv", "Cena", "Jedinica"},
         {{"M00001", "Prvi", 1.5, "kg"}, {"M00002", "LONG", 2.0, "kg"}}, xlsx::kMaxCellTextChars, price_import,
         price_export, "SELECT COUNT(*) FROM materials", 2},
        // A replacing import that refuses a row replaces nothing.
        {"BOM description", {"Proizvod", "Verzija", "Opis"}, {{"FG00001", "1", "Prva"}, {"FG00002", "1", "LONG"}}, over,
         bom_import, bom_export, "SELECT COUNT(*) FROM bom_versions", 0},
        {"BOM description at the limit", {"Proizvod", "Verzija", "Opis"}, {{"FG00001", "1", "Prva"}, {"FG00002", "1", "LONG"}},
         xlsx::kMaxCellTextChars, bom_import, bom_export, "SELECT COUNT(*) FROM bom_versions", 2},
        {"BOM product", {"Proizvod", "Verzija"}, {{"FG00001", "1"}, {"LONG", "1"}}, over, bom_import, bom_export,
         "SELECT COUNT(*) FROM bom_versions", 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = std::to_string(n++);
        Database db = make_database("long" + tag + ".db");
        ExcelService svc(db);
        std::string file = write_sheet_with_long_text("long" + tag + ".xlsx", c.headers, c.rows, c.chars);
        EXPECT_EQ(c.import(svc, file, db), c.expected > 0);
        EXPECT_EQ(count(db, c.count_sql), c.expected);
        if (c.expected > 0) EXPECT_TRUE(c.export_again(svc, (test_dir() / ("out" + tag + ".xlsx")).string()));
    }
    EXPECT_NE(log_text().find("Red 3: Tekst od 32768 znakova je duži od 32767 znakova, koliko staje u ćeliju: "
                              "'xxxxxxxxxxxxxxxxxxxx...'"),
              std::string::npos);
}

// ---------------------------------------------------------------- ranges

// Quantities are bounded by the range a receipt accepts, so no sum of them comes near the
// largest double: a quantity past it fails its own row, and the sheet leaves the stock as it was.
TEST(ExcelImportSafety, QuantitiesPastTheLargestFailTheirRowsBeforeAnySum) {
    Database db = make_database();
    {
        PlantSeed seed(db);
        seed.material("M00001", "Čelik");
        seed.product("FG00001", "Sto");
    }
    ExcelService svc(db);
    const double big = 1e308;  // finite; twice it is not
    auto file = write_sheet("sum.xlsx", {"Sifra", "Kolicina", "Cena"}, {{"M00001", big, 1.0}, {"M00001", 5.0, 1.0}});
    EXPECT_FALSE(svc.import_inventory(file, db));
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM inventory"), 0);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM fifo_layers"), 0);
    EXPECT_NE(log_text().find("Red 2: Količina 1e+308 u koloni 'kolicina' je van dozvoljenog opsega 0.0001 do "
                              "999999.99"),
              std::string::npos);

    auto fg = write_sheet("fg_sum.xlsx", {"Proizvod", "Kolicina"}, {{"FG00001", big}, {"FG00001", 2.0}});
    EXPECT_FALSE(svc.import_finished_goods_inventory(fg, db));
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM inventory"), 0);
    EXPECT_EQ(svc.last_import_counts().failed, 1);
}

// ---------------------------------------------------------------- failed stock rows

// A sheet with a failing row replaces nothing: every item, named or not, keeps its stock row,
// layers and moves.
TEST(ExcelImportSafety, SheetWithAFailingRowKeepsEveryItemsStockLayersAndMoves) {
    Database db = make_database();
    {
        PlantSeed seed(db);
        for (const char* code : {"M00001", "M00002", "M00003", "M00004"}) seed.material(code);
        seed.product("FG00001");
        seed.product("FG00002");
        seed.stock("mat-M00001", 10);
        seed.layer("mat-M00001", 10, 2.0, "2024-05-01");
        seed.move("mat-M00001", 10, MOVE_TYPE_IN, 2.0);
        seed.stock("mat-M00002", 20);
        seed.layer("mat-M00002", 20, 3.0, "2024-05-01");
        seed.move("mat-M00002", 20, MOVE_TYPE_IN, 3.0);
        seed.stock("mat-M00003", 30);  // not on the sheet: replaced by nothing
        seed.layer("mat-M00003", 30, 4.0, "2024-05-01");
        seed.stock("mat-M00004", 40);  // a failed row, then a good one: the good one replaces it
        seed.stock("mat-FG00001", 5);
        seed.move("mat-FG00001", 5, MOVE_TYPE_IN);
        seed.stock("mat-FG00002", 6);
    }
    auto snapshot = [&](const std::string& id) {
        std::string s;
        for (const char* table : {"inventory", "fifo_layers", "inventory_moves"})
            for (const Row& r : db.execute_query(std::string("SELECT * FROM ") + table + " WHERE material_id = ? ORDER BY id",
                                                 {id}))
                for (std::size_t i = 0; i < r.size(); ++i) s += r[i].as_text() + "|";
        return s;
    };
    std::vector<std::string> before;
    for (const char* id : {"mat-M00001", "mat-M00002", "mat-M00003", "mat-M00004", "mat-FG00001", "mat-FG00002"})
        before.push_back(snapshot(id));
    auto all = [&] {
        std::vector<std::string> now;
        for (const char* id : {"mat-M00001", "mat-M00002", "mat-M00003", "mat-M00004", "mat-FG00001", "mat-FG00002"})
            now.push_back(snapshot(id));
        return now;
    };
    ASSERT_FALSE(before[0].empty());

    ExcelService svc(db);
    auto file = write_sheet("stock.xlsx", {"Sifra", "Kolicina", "Cena"},
                            {{"M00001", "abc", 1.0},    // fails: M00001 keeps everything
                             {"M00002", 7, 1.0},        // replaces M00002
                             {"M00004", "x", 1.0},      // fails ...
                             {"M00004", 4, 1.0}});      // ... but this row replaces M00004
    EXPECT_FALSE(svc.import_inventory(file, db));
    EXPECT_EQ(all(), before);
    EXPECT_EQ(svc.last_import_counts().failed, 2);

    auto fg = write_sheet("fg.xlsx", {"Proizvod", "Kolicina"}, {{"FG00001", "bad"}, {"FG00002", 2}});
    EXPECT_FALSE(svc.import_finished_goods_inventory(fg, db));
    EXPECT_EQ(all(), before);
}

// The old layers and moves go at the end of the import, told from the new ones by their row
// ids; where a table's row ids have reached the largest number (SQLite then numbers new rows
// at random), each item's old rows go with its first row instead. Either way the same stock
// comes out, and a rebuilt stock row is a new row (new id, row version 0, created now).
TEST(ExcelImportSafety, StockComesOutTheSameWhateverTheRowIds) {
    auto seeded = [](const std::string& name, const char* largest_in) {
        Database db = make_database(name);
        PlantSeed seed(db);
        for (const char* code : {"M00001", "M00002", "M00003", "M00004", "M00005"}) seed.material(code);
        seed.product("FG00001");
        seed.product("FG00002");
        for (const char* m : {"mat-M00001", "mat-M00002", "mat-M00003", "mat-M00004"}) {
            seed.exec("INSERT INTO inventory (id, material_id, sifra, current_stock, row_version, created_at, updated_at) "
                      "VALUES (?, ?, 'x', 9, 4, '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z')",
                      {std::string("old-") + m, m});
            seed.layer(m, 9, 2.0, "2024-05-01");
            seed.move(m, 9, MOVE_TYPE_IN, 2.0);
        }
        seed.stock("mat-FG00001", 5);
        seed.move("mat-FG00001", 5, MOVE_TYPE_IN);
        if (largest_in)
            seed.exec(std::string("INSERT INTO ") + largest_in +
                          (std::string(largest_in) == "fifo_layers"
                               ? " (rowid, id, material_id, sifra, qty_received, qty_remaining, unit_price, received_date, "
                                 "created_at, updated_at) VALUES (9223372036854775807, 'far', 'mat-M00003', 'M00003', 1, 1, 1, "
                                 "'2024-01-01', 'x', 'x')"
                               : " (rowid, id, material_id, sifra, qty, move_type, timestamp, created_at, updated_at) "
                                 "VALUES (9223372036854775807, 'far', 'mat-M00003', 'M00003', 1, 'IN', '2024-01-01', 'x', 'x')"),
                      {});
        return db;
    };
    // What is left, but for the ids and time stamps a run draws.
    auto stock_of = [](const Database& db) {
        std::vector<std::string> out;
        for (const char* sql :
             {"SELECT material_id, sifra, current_stock, reserved_stock, min_stock, max_stock, row_version, "
              "created_at = '2024-01-01T00:00:00Z', id LIKE 'old-%' FROM inventory ORDER BY material_id",
              "SELECT material_id, qty_received, unit_price, received_date FROM fifo_layers WHERE id <> 'far' ORDER BY "
              "material_id, received_date, qty_received",
              "SELECT material_id, qty, unit_price, reference FROM inventory_moves WHERE id <> 'far' ORDER BY material_id, qty"})
            for (const Row& r : db.execute_query(sql)) {
                std::string line;
                for (std::size_t i = 0; i < r.size(); ++i) line += r[i].as_text() + "|";
                out.push_back(line);
            }
        return out;
    };
    const std::vector<std::vector<Value>> rows = {
        {"M00002", 7, 1.5},      // replaces M00002, its old row rewritten
        {"M00004", 0, 1.0},      // skipped: M00004's old stock goes ...
        {"M00004", 4, 1.0},      // ... and this row brings its new stock
        {"M00002", 2, 2.5},      // adds to M00002
        {"M00005", 3, 1.0},      // no old stock: a new row
    };  // M00001 and M00003 are not named: they lose everything, M00003 its far row too
    std::vector<std::string> want;
    for (const char* largest_in : {static_cast<const char*>(nullptr), "fifo_layers", "inventory_moves"}) {
        SCOPED_TRACE(largest_in ? largest_in : "row ids as usual");
        const std::string tag = largest_in ? largest_in : "usual";
        Database db = seeded(tag + ".db", largest_in);
        ExcelService svc(db);
        ASSERT_TRUE(svc.import_inventory(write_sheet(tag + ".xlsx", {"Sifra", "Kolicina", "Cena"}, rows), db));
        EXPECT_EQ(svc.last_import_counts().imported, 4);
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM fifo_layers WHERE material_id = 'mat-M00003'"), 0);
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM inventory_moves WHERE material_id = 'mat-M00003'"), 0);
        const std::vector<std::string> got = stock_of(db);
        if (want.empty()) {
            want = got;
            // FG00001 untouched, M00002 / M00004 / M00005 new rows.
            const std::vector<std::string> stock_rows(got.begin(), got.begin() + 4);
            EXPECT_EQ(stock_rows, (std::vector<std::string>{
                                      "mat-FG00001|FG00001|5.0|0.0|0.0|0.0|0|0|0|",
                                      "mat-M00002|M00002|9.0|0.0|0.0|0.0|0|0|0|",
                                      "mat-M00004|M00004|4.0|0.0|0.0|0.0|0|0|0|",
                                      "mat-M00005|M00005|3.0|0.0|0.0|0.0|0|0|0|",
                                  }));
        } else {
            EXPECT_EQ(got, want);
        }
    }
}

// A row taken back deletes what it inserted and nothing else: a row whose statements changed
// more than it inserted (here a trigger of the database's own) cannot be taken back alone, and
// the whole import is rolled back instead of keeping half of it.
TEST(ExcelImportSafety, ARowThatCannotBeTakenBackAloneRollsTheImportBack) {
    Database db = make_database();
    {
        PlantSeed seed(db);
        seed.material("M00001");
        seed.material("M00002");
        seed.stock("mat-M00001", 3);
    }
    db.execute_update("CREATE TABLE audit (what TEXT)");
    db.execute_update("CREATE TRIGGER audit_layer AFTER INSERT ON fifo_layers BEGIN INSERT INTO audit VALUES (NEW.sifra); END");
    db.execute_update("CREATE TRIGGER no_move AFTER INSERT ON inventory_moves WHEN NEW.sifra = 'M00002' "
                      "BEGIN SELECT RAISE(ABORT, 'move refused'); END");
    auto before = [&] {
        std::string s;
        for (const char* sql : {"SELECT COUNT(*) FROM audit", "SELECT COUNT(*) FROM fifo_layers",
                                "SELECT COUNT(*) FROM inventory_moves", "SELECT TOTAL(current_stock) FROM inventory"})
            s += db.execute_query(sql)[0][0].as_text() + " ";
        return s;
    };
    const std::string was = before();
    ExcelService svc(db);
    EXPECT_FALSE(svc.import_inventory(write_sheet("s.xlsx", {"Sifra", "Kolicina"}, {{"M00001", 5.0}, {"M00002", 6.0}}), db));
    EXPECT_NE(log_text().find("Unexpected error while importing inventory: Red 3: move refused (the row had written "
                              "what cannot be taken back alone)"),
              std::string::npos)
        << log_text();
    EXPECT_EQ(before(), was);
}
