// ExcelService imports: small workbooks written with our writer (and a few made by hand) read into
// a seeded database; each import's columns and alternatives, its row failures and what they
// leave behind, the replacing imports' all-or-nothing rule and the failures that abort a run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/number_format.h"
#include "plant/store/constants.h"
#include "plant/services/excel_service.h"
#include "xlsx/workbook.h"
#include "database_snapshot.h"
#include "test_env.h"

namespace fs = std::filesystem;
using namespace torva;
using namespace torva::plant;
using namespace torva::xlsx;
using torva::testing::make_database;
using torva::testing::snapshot;
using torva::testing::read_file;
using torva::testing::test_dir;

namespace {

// Fixed creation and update stamp for every seeded row. A row that an import rewrites gets a fresh
// updated_at, so comparing against this stamp shows which rows were touched, as the re-import test
// counts.
const char* const kStamp = "2025-01-01T10:00:00Z";

// Joins a bare file name onto the test directory. It is used both for workbooks the tests write
// and for paths where no file exists, so an import meets an absent file.
std::string path_of(const std::string& name) { return (test_dir() / name).string(); }

// A number written with a date style, so the reader sees a date cell.
struct DateCell {
    // Spreadsheet day number. write_sheet stores it as a number carrying the date style, not as
    // text.
    double serial;
};
// 2025-03-15 in the 1900 date system.
constexpr double kMarch15 = 45731.0;

// One cell of a sheet row for write_sheet. The implicit constructors let a row's brace list mix
// text, integers, doubles, Values and DateCell. A DateCell sets date and leaves value default, and
// write_sheet checks date first, so only one of the two is written.
struct XCell {
    XCell(Value v) : value(std::move(v)) {}
    XCell(const char* s) : value(s) {}
    XCell(int i) : value(i) {}
    XCell(double d) : value(d) {}
    XCell(DateCell d) : date(d.serial) {}
    Value value;
    // Present only for cells built from a DateCell; its presence selects the date-styled number
    // write.
    std::optional<double> date;
};

// Writes one sheet with the headers on row 0 and rows[r] on row r + 1. Spreadsheet rows count from
// 1, so rows[0] lands on the sheet's row 2. That is why the tests' trailing row comments start at
// 2 and the logged "Red N" errors use the same numbers. Cells left off the end of a row stay
// empty, and Value() is what the tests use for an empty cell.
std::string write_sheet(const std::string& name, const std::vector<std::string>& headers,
                        const std::vector<std::vector<XCell>>& rows) {
    std::string p = path_of(name);
    WorkbookWriter w(p);
    w.add_sheet();
    // One date style is registered per workbook and shared by every DateCell. Without it, a plain
    // number would be read back as a number, not a date.
    CellStyle date_style;
    date_style.num_format = "yyyy-mm-dd";
    auto style = w.add_style(date_style);
    // Headers go in exactly as given, spaces and case included. The first price test relies on the
    // import matching " Naziv " and "CENA" all the same.
    for (std::size_t c = 0; c < headers.size(); ++c) w.write_text(0, static_cast<int>(c), headers[c]);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const XCell& x = rows[r][c];
            if (x.date)
                w.write_number(static_cast<int>(r + 1), static_cast<int>(c), *x.date, style);
            else
                w.write_value(static_cast<int>(r + 1), static_cast<int>(c), x.value);
        }
    // The file must be saved before its path is handed to an import, which reads it from disk.
    w.save();
    return p;
}

// Reads the whole log file on each call, so logged finds a message from any earlier import in the
// same test, not only from the last one. The check after the loop in the half-way price test
// depends on this.
std::string log_text() { return read_file(test_dir() / "logs" / "torva.log"); }
bool logged(const std::string& text) { return log_text().find(text) != std::string::npos; }

// Seeds an item straight through SQL, without the service. Its code and name are what every import
// matches sheet rows against, and its type defaults to material.
void add_item(Database& db, const std::string& id, const std::string& code, const std::string& name,
              const char* type = MATERIAL_TYPE_MATERIAL) {
    db.execute_update("INSERT INTO materials (id, code, name, type, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                      {id, code, name, type, kStamp, kStamp});
}

// Seeds a price whose sifra is copied from the item's code by a subquery, so the item must already
// exist. The uom is always 'kg', an empty `to` means an open end, and `active` defaults to 1.
void add_price(Database& db, const std::string& id, const std::string& material, double price,
               const std::string& from, const Value& to = Value(), int active = 1) {
    db.execute_update(
        "INSERT INTO price_list (id, material_id, sifra, unit_price, uom, valid_from, valid_to, is_active, created_at, "
        "updated_at) VALUES (?, ?, (SELECT code FROM materials WHERE id = ?), ?, 'kg', ?, ?, ?, ?, ?)",
        {id, material, material, price, from, to, active, kStamp, kStamp});
}

// Seeds one stock row per material, with id "inv-" + material and its sifra taken from the item's
// code. `reserved` is stored as given and is not derived from reservation rows, so the fixtures
// keep it equal to their active reservations by hand.
void add_stock(Database& db, const std::string& material, double on_hand, double reserved, double min = 0,
               double max = 0) {
    db.execute_update(
        "INSERT INTO inventory (id, material_id, sifra, current_stock, reserved_stock, min_stock, max_stock, created_at, "
        "updated_at) VALUES (?, ?, (SELECT code FROM materials WHERE id = ?), ?, ?, ?, ?, ?, ?)",
        {"inv-" + material, material, material, on_hand, reserved, min, max, kStamp, kStamp});
}

// Seeds a move of quantity 1 with a fixed timestamp. `wo` is a Value so it can be NULL, which
// marks a move that belongs to no order; such a move survives the work order import.
void add_move(Database& db, const std::string& id, const std::string& material, const Value& wo, const char* type) {
    db.execute_update(
        "INSERT INTO inventory_moves (id, material_id, qty, move_type, timestamp, wo_id, created_at, updated_at) "
        "VALUES (?, ?, 1, ?, '2025-01-01', ?, ?, ?)",
        {id, material, type, wo, kStamp, kStamp});
}

// Seeds a BOM version for a product code. Passing 0 for `active` gives the inactive version that a
// work order row can still name.
void add_version(Database& db, const std::string& id, const std::string& product, const std::string& version,
                 int active = 1) {
    db.execute_update(
        "INSERT INTO bom_versions (id, product_code, version, is_active, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
        {id, product, version, active, kStamp, kStamp});
}

// Seeds an order numbered "WO-" + id with quantity 10 and, unless given, no BOM version. The
// export test relies on both the number and the quantity.
void add_order(Database& db, const std::string& id, const std::string& product, const Value& version = Value()) {
    db.execute_update(
        "INSERT INTO work_orders (id, order_number, product_code, quantity, bom_version_id, created_at, updated_at) "
        "VALUES (?, ?, ?, 10, ?, ?, ?)",
        {id, "WO-" + id, product, version, kStamp, kStamp});
}

// Seeds a reservation. Its status constant decides whether imports count it as still holding
// stock.
void add_reservation(Database& db, const std::string& id, const std::string& wo, const std::string& material,
                     double qty, const char* status) {
    db.execute_update(
        "INSERT INTO wo_reservations (id, wo_id, material_id, qty_reserved, status, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {id, wo, material, qty, status, kStamp, kStamp});
}

// Returns the first column of the first row as an integer. The query must return a row, which
// COUNT(*) always does.
long long count(Database& db, const std::string& sql, const Params& p = {}) {
    return db.execute_query(sql, p).front()[0].as_int();
}


// Current date in the form the imports use for rows with no date cell, so defaulted dates compare
// as text.
std::string today() { return get_current_date_iso(); }

// Turns rows into maps so that whole result sets, column names included, compare with one
// EXPECT_EQ.
std::vector<RowMap> rows_of(Database& db, const std::string& sql) {
    std::vector<RowMap> out;
    for (const Row& r : db.execute_query(sql)) out.push_back(r.to_map());
    return out;
}

// ---------------------------------------------------------------- price list

TEST(ExcelImportPriceList, MinimalHeadersMatchByNameOrCreateWithGeneratedCodes) {
    // There is no code column and no type column, so each row is matched to an item by name or
    // creates a material with the next generated code. The headers carry spaces and upper case and
    // still match.
    Database db = make_database();
    add_item(db, "m6", "M00006", "Čelik");
    add_item(db, "f1", "FG00001", "Sto", MATERIAL_TYPE_FG);
    auto file = write_sheet("p.xlsx", {" Naziv ", "CENA", "Jedinica"},
                            {{"Čelik", 10.5, "kg"}, {"Boja", 3, Value()}, {"Lepak", 7, "l"}, {"Sto", 100, "pcs"}});
    ExcelService svc(db);
    ASSERT_TRUE(svc.import_price_list(file, db));

    // Generated codes continue upward from the largest existing material code. M00006 exists, so
    // Boja, Lepak and Sto take M00007, M00008 and M00009 in row order. The finished good named Sto
    // is not matched, because the row's default type is material.
    auto items = db.execute_query("SELECT code, name, unit, type, row_version FROM materials ORDER BY code");
    ASSERT_EQ(items.size(), 5u);  // "Sto" without a type is a material, so a new one
    EXPECT_EQ(items[0]["code"].as_text(), "FG00001");
    EXPECT_EQ(items[1]["code"].as_text(), "M00006");
    EXPECT_EQ(items[2]["code"].as_text(), "M00007");
    EXPECT_EQ(items[2]["name"].as_text(), "Boja");
    // Boja's empty Jedinica cell gives the unit "pcs", which also becomes its price's uom, as the
    // check on prices[1] shows.
    EXPECT_EQ(items[2]["unit"].as_text(), "pcs");
    EXPECT_EQ(items[3]["code"].as_text(), "M00008");
    EXPECT_EQ(items[3]["unit"].as_text(), "l");
    EXPECT_EQ(items[4]["code"].as_text(), "M00009");
    EXPECT_EQ(items[4]["name"].as_text(), "Sto");
    EXPECT_EQ(items[4]["type"].as_text(), "Material");

    auto prices = db.execute_query(
        "SELECT p.sifra, p.unit_price, p.uom, p.valid_from, p.valid_to, p.is_active, p.row_version FROM price_list p "
        "ORDER BY p.sifra");
    ASSERT_EQ(prices.size(), 4u);
    EXPECT_EQ(prices[0]["sifra"].as_text(), "M00006");
    EXPECT_DOUBLE_EQ(prices[0]["unit_price"].as_double(), 10.5);
    EXPECT_EQ(prices[1]["uom"].as_text(), "pcs");
    // With no Vazi_od or Vazi_do columns, each price starts today, has no end, is active and
    // starts at row_version 0.
    for (const Row& p : prices) {
        EXPECT_EQ(p["valid_from"].as_text(), today());
        EXPECT_TRUE(p["valid_to"].is_null());
        EXPECT_EQ(p["is_active"].as_int(), 1);
        EXPECT_EQ(p["row_version"].as_int(), 0);
    }
    EXPECT_TRUE(logged("Successfully imported 4 price list entries from Excel"));
}

TEST(ExcelImportPriceList, ColumnsTypesAndDates) {
    // The row comments give sheet rows. Row 2 reads a date-styled cell, and a date with a time of
    // which only the date is kept. Rows 3 to 5 show how the type is chosen: a lower-case "fg" code
    // prefix, a type cell "fg" in any case, and an explicit MATERIAL cell winning over an FG-
    // prefix. Rows 6 to 10 are errors. Rows 11 to 14 (a zero, empty or negative price, or a blank
    // name) are skipped without an error.
    Database db = make_database();
    add_item(db, "f1", "FG00001", "Sto", MATERIAL_TYPE_FG);
    auto file = write_sheet(
        "p.xlsx", {"Sifra", "Naziv", "Cena", "Jedinica", "Tip_proizvoda", "Vazi_od", "Vazi_do", "Aktivna"},
        {
            {"FG00001", "Sto", 500, "pcs", Value(), DateCell{kMarch15}, "2025-12-31 23:59:00", "Ne"},  // 2
            {"fg77", "Klupa", 80, "pcs", Value(), Value(), Value(), Value()},                          // 3
            {"X-1", "Vijak", 0.5, "pcs", "fg", Value(), Value(), Value()},                             // 4
            {"FG-9", "Šraf", 0.7, "pcs", "MATERIAL", Value(), Value(), Value()},                       // 5
            {"Y-1", "Ploča", 9, "pcs", "Sirovina", Value(), Value(), Value()},                         // 6
            {"Y-2", "Ploča", 9, "pcs", Value(), "2025-02-30", Value(), Value()},                       // 7
            {"Y-3", "Ploča", 9, "pcs", Value(), Value(), "31.12.2025", Value()},                       // 8
            {"Y-4", "Ploča", "abc", "pcs", Value(), Value(), Value(), Value()},                        // 9
            {"Y-5", "Ploča", "nan", "pcs", Value(), Value(), Value(), Value()},                        // 10
            {"Y-6", "Ploča", 0, "pcs", Value(), Value(), Value(), Value()},                            // 11: skipped
            {"Y-7", "Ploča", Value(), "pcs", Value(), Value(), Value(), Value()},                      // 12: skipped
            {"Y-8", "  ", 5, "pcs", Value(), Value(), Value(), Value()},                               // 13: skipped
            {"Y-9", "Ploča", -1, "pcs", Value(), Value(), Value(), Value()},                           // 14: skipped
        });
    ExcelService svc(db);
    ASSERT_TRUE(svc.import_price_list(file, db));

    // Answers "none" when no item has the code, so the loop below proves that no failed or skipped
    // row left a created item behind.
    auto type_of = [&](const std::string& code) {
        auto r = db.execute_query("SELECT type FROM materials WHERE code = ?", {code});
        return r.empty() ? std::string("none") : r.front()[0].as_text();
    };
    EXPECT_EQ(type_of("fg77"), "FG");
    EXPECT_EQ(type_of("X-1"), "FG");
    EXPECT_EQ(type_of("FG-9"), "Material");
    for (const char* code : {"Y-1", "Y-2", "Y-3", "Y-4", "Y-5", "Y-6", "Y-7", "Y-8", "Y-9"})
        EXPECT_EQ(type_of(code), "none") << code;

    // Only the seeded FG00001 has material id f1, so this is row 2's price.
    auto sto = db.execute_query("SELECT valid_from, valid_to, is_active FROM price_list WHERE material_id = 'f1'");
    ASSERT_EQ(sto.size(), 1u);
    EXPECT_EQ(sto[0]["valid_from"].as_text(), "2025-03-15");
    EXPECT_EQ(sto[0]["valid_to"].as_text(), "2025-12-31");
    EXPECT_EQ(sto[0]["is_active"].as_int(), 1);  // Aktivna is not read

    std::string log = log_text();
    // Five errors, for rows 6 to 10. The skipped rows 11 to 14 add nothing to the count. The four
    // imported prices are those of Sto, fg77, X-1 and FG-9.
    EXPECT_NE(log.find("Errors during price list import: 5 errors occurred"), std::string::npos);
    EXPECT_NE(log.find("  - Red 6: Nepoznat tip proizvoda 'Sirovina'"), std::string::npos);
    EXPECT_NE(log.find("  - Red 7: Neispravan datum u koloni 'vazi_od': '2025-02-30'"), std::string::npos);
    EXPECT_NE(log.find("  - Red 8: Neispravan datum u koloni 'vazi_do': '31.12.2025'"), std::string::npos);
    EXPECT_NE(log.find("  - Red 9: Neispravan broj u koloni 'cena': 'abc'"), std::string::npos);
    EXPECT_NE(log.find("  - Red 10: Neispravan broj u koloni 'cena': 'nan'"), std::string::npos);
    EXPECT_EQ(log.find("Red 11"), std::string::npos);
    EXPECT_NE(log.find("Successfully imported 4 price list entries from Excel"), std::string::npos);
}

TEST(ExcelImportPriceList, SameItemAndFirstDayTwiceUpdatesTheInsertedPrice) {
    // Both rows name M1 with the same first day. The first creates the item and its price; the
    // second finds that price and overwrites its price, uom and end, its empty Vazi_do clearing
    // the end to NULL. Both rows count as imported, so the log says 2 while only one price row
    // exists.
    Database db = make_database();
    auto file = write_sheet("p.xlsx", {"Sifra", "Naziv", "Cena", "Jedinica", "Vazi_od", "Vazi_do"},
                            {{"M1", "Boja", 10, "l", "2025-01-01", "2025-06-30"}, {"M1", "Boja", 12, "kg", "2025-01-01", Value()}});
    ExcelService svc(db);
    ASSERT_TRUE(svc.import_price_list(file, db));
    auto prices = db.execute_query("SELECT unit_price, uom, valid_to FROM price_list");
    ASSERT_EQ(prices.size(), 1u);
    EXPECT_DOUBLE_EQ(prices[0]["unit_price"].as_double(), 12);
    EXPECT_EQ(prices[0]["uom"].as_text(), "kg");
    EXPECT_TRUE(prices[0]["valid_to"].is_null());
    EXPECT_TRUE(logged("Successfully imported 2 price list entries from Excel"));
}

TEST(ExcelImportPriceList, CodeOfAnotherTypeFailsItsRowNamingBothTypes) {
    // FG00001 already exists as a finished good, so the row typed Material fails with a message
    // naming both types. The second row still creates M1 and its price, giving two items and one
    // price.
    Database db = make_database();
    add_item(db, "f1", "FG00001", "Sto", MATERIAL_TYPE_FG);
    auto file = write_sheet("p.xlsx", {"Sifra", "Naziv", "Cena", "Jedinica", "Tip_proizvoda"},
                            {{"FG00001", "Sto", 5, "pcs", "Material"}, {"M1", "Boja", 1, "l", Value()}});
    ExcelService svc(db);
    ASSERT_TRUE(svc.import_price_list(file, db));
    EXPECT_TRUE(logged("  - Red 2: Šifra 'FG00001' već postoji kao stavka tipa 'FG', a red je tipa 'Material'"));
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM materials"), 2);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM price_list"), 1);
}

TEST(ExcelImportPriceList, ReimportingAnExportedSheetChangesOnlyUpdatedAt) {
    // p2 is inactive with a closed period and p4 has an end date, so the round trip has to carry
    // dates and the active flag. The snapshot, ignoring updated_at, must be unchanged, while all
    // four prices, the inactive one too, get a new updated_at.
    Database db = make_database();
    add_item(db, "m1", "M00001", "Čelik");
    add_item(db, "m2", "M00002", "Boja");
    add_item(db, "f1", "FG00001", "Sto", MATERIAL_TYPE_FG);
    add_price(db, "p1", "m1", 120.5, "2024-01-01");
    add_price(db, "p2", "m1", 99, "2025-01-01", "2025-12-31", 0);
    add_price(db, "p3", "f1", 5000, "2024-06-01");
    add_price(db, "p4", "m2", 3.25, "2024-02-01", "2026-01-31");
    ExcelService svc(db);
    auto file = path_of("export.xlsx");
    ASSERT_TRUE(svc.export_price_list(file));
    auto before = snapshot(db, {"updated_at"});
    ASSERT_TRUE(svc.import_price_list(file, db));
    EXPECT_EQ(snapshot(db, {"updated_at"}), before);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM price_list WHERE updated_at <> ?", {kStamp}), 4);
    EXPECT_TRUE(logged("Successfully imported 4 price list entries from Excel"));
}

TEST(ExcelImportPriceList, RowFailingHalfWayLeavesNoCreatedItem) {
    // A bad date fails its row before it writes; a price the database refuses fails it after
    // its new item was written, which goes again. Either way the next row draws the same code.
    for (bool refused_price : {false, true}) {
        // Each run gets its own database file, so both cases start from the same empty store.
        SCOPED_TRACE(refused_price ? "price refused" : "bad date");
        Database db = make_database(refused_price ? "refused.db" : "date.db");
        // The trigger fires after the price insert, so in this run the row's new item is already
        // written when the row fails.
        if (refused_price)
            db.execute_update("CREATE TRIGGER no_price AFTER INSERT ON price_list WHEN NEW.unit_price = 3 "
                              "BEGIN SELECT RAISE(ABORT, 'price refused'); END");
        auto file = write_sheet("p.xlsx", {"Naziv", "Cena", "Jedinica", "Vazi_od"},
                                {{"Boja", 3, "l", refused_price ? "2025-01-09" : "sutra"}, {"Lepak", 4, "l", "2025-01-10"}});
        ExcelService svc(db);
        ASSERT_TRUE(svc.import_price_list(file, db));
        auto items = db.execute_query("SELECT code, name FROM materials");
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0]["name"].as_text(), "Lepak");
        // M00001 is the first generated code in an empty store. Lepak holding it shows that the
        // failed row's item was removed and its code was drawn again.
        EXPECT_EQ(items[0]["code"].as_text(), "M00001");
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM price_list"), 1);
        EXPECT_EQ(svc.last_import_counts().failed, 1);
    }
    // The trigger's RAISE message becomes the row's error text.
    EXPECT_TRUE(logged("Red 2: price refused"));
}

TEST(ExcelImportPriceList, GeneratedCodesAvoidCodesTheFileBrings) {
    // Codes the sheet brings are set aside before any code is drawn, so a drawn code never takes
    // one that a later row names; the row comments trace each draw. The second M00052 row finds G
    // by its code. The M00054 row finds no item by that code and then finds H by name, so H's
    // price is updated and no new item is created.
    Database db = make_database();
    add_item(db, "m6", "M00006", "Staro");
    auto file = write_sheet("p.xlsx", {"Sifra", "Naziv", "Cena", "Jedinica", "Tip_proizvoda"},
                            {{Value(), "A", 1, "pcs", Value()},   // M00008: M00007 comes further down
                             {"M00007", "B", 1, "pcs", Value()},
                             {Value(), "C", 1, "pcs", Value()},   // M00009
                             {"M00050", "D", 1, "pcs", Value()},
                             {Value(), "E", 1, "pcs", Value()},   // M00051: after the largest, as always
                             {Value(), "F", 1, "pcs", Value()},   // M00053: M00052 comes further down
                             {"M00052", "G", 1, "pcs", Value()},
                             {Value(), "H", 1, "pcs", Value()},
                             {Value(), "Sto", 1, "pcs", "FG"},    // FG00002: FG00001 comes further down
                             {"M00052", "G", 2, "pcs", Value()},  // G's own code again: G's price
                             {"FG00001", "Klupa", 1, "pcs", Value()},
                             {"M00054", "H", 3, "pcs", Value()}}); // H's drawn code: H is found by name
    ExcelService svc(db);
    ASSERT_TRUE(svc.import_price_list(file, db));
    std::vector<std::pair<std::string, std::string>> got;
    for (const Row& r : db.execute_query("SELECT name, code FROM materials WHERE name <> 'Staro' ORDER BY name"))
        got.emplace_back(r[0].as_text(), r[1].as_text());
    // H holds M00055 because M00054 was set aside for the file. No item ever takes M00054, since
    // the row naming it matches H.
    std::vector<std::pair<std::string, std::string>> want = {
        {"A", "M00008"}, {"B", "M00007"}, {"C", "M00009"}, {"D", "M00050"}, {"E", "M00051"}, {"F", "M00053"},
        {"G", "M00052"}, {"H", "M00055"}, {"Klupa", "FG00001"}, {"Sto", "FG00002"}};
    EXPECT_EQ(got, want);
    // Every price carries its item's code, and the rows that named an item again found it.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM price_list p JOIN materials m ON m.id = p.material_id WHERE p.sifra <> m.code"), 0);
    // Twelve rows give ten prices, because the second rows for G and H update prices that have the
    // same first day.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM price_list"), 10);  // G and H: the same first day, updated
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM price_list p JOIN materials m ON m.id = p.material_id "
                        "WHERE m.name = 'G' AND p.unit_price = 2"), 1);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM price_list p JOIN materials m ON m.id = p.material_id "
                        "WHERE m.name = 'H' AND p.unit_price = 3"), 1);
}

TEST(ExcelImportPriceList, NothingToImportAnswersFalse) {
    // Three sheets that import nothing: headers only; only skipped rows (a zero price and a blank
    // name); and a sheet without two of the required columns. Each answers false and leaves the
    // store as it was.
    Database db = make_database();
    add_item(db, "m1", "M00001", "Čelik");
    ExcelService svc(db);
    auto before = snapshot(db);

    EXPECT_FALSE(svc.import_price_list(write_sheet("empty.xlsx", {"Naziv", "Cena", "Jedinica"}, {}), db));
    EXPECT_FALSE(svc.import_price_list(write_sheet("skipped.xlsx", {"Naziv", "Cena", "Jedinica"},
                                                   {{"Boja", 0, "l"}, {Value(), 5, "l"}}),
                                       db));
    EXPECT_FALSE(svc.import_price_list(write_sheet("cols.xlsx", {"Naziv", "Sifra"}, {{"Boja", "M1"}}), db));
    // The message lists the absent columns, lower case and in required order, and then all the
    // required ones.
    EXPECT_TRUE(logged("Excel file missing required columns: cena, jedinica. Required: naziv, cena, jedinica"));
    EXPECT_EQ(snapshot(db), before);
}

TEST(ExcelImportPriceList, FileFailuresAnswerFalseAndLogTheirKind) {
    // An absent file and a text file named .xlsx both answer false. Each is logged as its own kind
    // of failure: the first as file not found, the second as unexpected.
    Database db = make_database();
    ExcelService svc(db);
    EXPECT_FALSE(svc.import_price_list(path_of("missing.xlsx"), db));
    EXPECT_TRUE(logged("File not found error while importing price list: "));
    {
        std::ofstream out(path_of("text.xlsx"));
        out << "Naziv,Cena,Jedinica\nBoja,1,l\n";
    }
    EXPECT_FALSE(svc.import_price_list(path_of("text.xlsx"), db));
    EXPECT_TRUE(logged("Unexpected error while importing price list: "));
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM materials"), 0);
}

TEST(ExcelImportPriceList, ACodeThatMatchesNothingFallsBackToTheNameBeforeCreating) {
    // Two items share the name Steel and differ by type. A code that matches nothing sends the row
    // on to the name within the row's type: the Material row finds m1, and the FG-NEW row, a
    // finished good by its code prefix, finds f1. Only the third row, matching neither code nor
    // name, creates an item, which keeps its sheet code. Prices carry the found item's own code,
    // not the sheet's.
    Database db = make_database();
    add_item(db, "m1", "M00001", "Steel");
    add_item(db, "f1", "FG00001", "Steel", MATERIAL_TYPE_FG);
    auto file = write_sheet("p.xlsx", {"Sifra", "Naziv", "Cena", "Jedinica", "Tip_proizvoda"},
                            {{"X-9", "Steel", 12, "kg", "Material"},  // an unknown code: the existing Steel
                             {"FG-NEW", "Steel", 99, "pcs", Value()},  // FG by its code: the FG Steel
                             {"X-10", "Bolt", 1, "pcs", Value()}});    // neither code nor name: created
    ExcelService svc(db);
    ASSERT_TRUE(svc.import_price_list(file, db));
    auto items = db.execute_query("SELECT id, code FROM materials ORDER BY code");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2]["code"].as_text(), "X-10");
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM materials WHERE name = 'Steel'"), 2);
    auto prices = db.execute_query("SELECT material_id, sifra, unit_price FROM price_list ORDER BY unit_price");
    ASSERT_EQ(prices.size(), 3u);
    EXPECT_EQ(prices[1]["material_id"].as_text(), "m1");
    EXPECT_EQ(prices[1]["sifra"].as_text(), "M00001");
    EXPECT_EQ(prices[2]["material_id"].as_text(), "f1");
    EXPECT_EQ(prices[2]["sifra"].as_text(), "FG00001");
    EXPECT_EQ(svc.last_import_counts().imported, 3);
}

TEST(ExcelImportPriceList, OnlyTheFirstTenErrorsAreLogged) {
    // Twelve rows with the text "x" as price fail as sheet rows 2 to 13, and row 14 imports, so
    // the call answers true. All twelve errors are counted, but only the first ten, rows 2 to 11,
    // are listed.
    Database db = make_database();
    std::vector<std::vector<XCell>> rows;
    for (int i = 0; i < 12; ++i) rows.push_back({"Boja", "x", "l"});
    rows.push_back({"Boja", 2, "l"});
    ExcelService svc(db);
    ASSERT_TRUE(svc.import_price_list(write_sheet("p.xlsx", {"Naziv", "Cena", "Jedinica"}, rows), db));
    std::string log = log_text();
    EXPECT_NE(log.find("Errors during price list import: 12 errors occurred"), std::string::npos);
    EXPECT_NE(log.find("  - Red 11: "), std::string::npos);
    EXPECT_EQ(log.find("  - Red 12: "), std::string::npos);
    EXPECT_EQ(log.find("  - Red 13: "), std::string::npos);
}

// ---------------------------------------------------------------- failures that end a run

// fail_with(code) raises an SQLite error of that code; it is installed on every connection
// the process opens while a test needs it.
void fail_with(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // sqlite3_result_error sets the error code to SQLITE_ERROR, so the code taken from the
    // argument must be set after it to take effect.
    sqlite3_result_error(ctx, "simulated failure", -1);
    sqlite3_result_error_code(ctx, sqlite3_value_int(argv[0]));
}
// Has the auto-extension entry signature. It registers the one-argument fail_with on each
// connection being opened and returns that registration's result code.
int install_fail_with(sqlite3* db, char**, const sqlite3_api_routines*) {
    return sqlite3_create_function(db, "fail_with", 1, SQLITE_UTF8, nullptr, fail_with, nullptr, nullptr);
}
using Entry = void (*)();
struct FailWithFunction {
    // Registration covers only connections opened after it, so the guard must be built before
    // make_database, as the test does. The destructor cancels the registration, so connections
    // opened later lack the function.
    FailWithFunction() { sqlite3_auto_extension(reinterpret_cast<Entry>(install_fail_with)); }
    ~FailWithFunction() { sqlite3_cancel_auto_extension(reinterpret_cast<Entry>(install_fail_with)); }
};

// One failure case for the parameterised test.
struct AbortCase {
    const char* name;
    const char* action;  // trigger body fired by the second row's insert
    bool row_fault;      // the row alone fails and the others import
};

// Lets gtest print a case by its name.
void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.name; }

class ExcelImportFailureKinds : public ::testing::TestWithParam<AbortCase> {};

TEST_P(ExcelImportFailureKinds, RowFaultsRefuseTheSheetOthersEndTheRunAndEveryOneChangesNothing) {
    // The trigger fires on the move that the second sheet row (M00002) inserts, so the failure
    // arrives after the first row's work in the same run. Whatever the failure, the import answers
    // false and the snapshot equals the one taken before.
    const AbortCase& c = GetParam();
    FailWithFunction install;
    Database db = make_database();
    add_item(db, "m1", "M00001", "Čelik");
    add_item(db, "m2", "M00002", "Boja");
    add_stock(db, "m1", 50, 0);
    db.execute_update(std::string("CREATE TRIGGER fail_second AFTER INSERT ON inventory_moves "
                                  "WHEN NEW.sifra = 'M00002' BEGIN ") +
                      c.action + "; END");
    auto before = snapshot(db);
    auto file = write_sheet("s.xlsx", {"Sifra", "Kolicina"}, {{"M00001", 5}, {"M00002", 6}});
    ExcelService svc(db);
    bool ok = svc.import_inventory(file, db);
    EXPECT_FALSE(ok);
    EXPECT_EQ(snapshot(db), before);
    if (c.row_fault) {
        // The row is refused by name, and so the stock is not replaced.
        EXPECT_TRUE(logged("  - Red 3: row refused"));
        // Only the second row is counted as failed; the first row's work is still undone because
        // the sheet is refused.
        EXPECT_EQ(svc.last_import_counts().failed, 1);
    } else {
        EXPECT_TRUE(logged("Unexpected error while importing inventory: "));
    }
}

// The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ExcelImportFailureKinds,
    ::testing::Values(AbortCase{"ConstraintOfTheRow", "SELECT RAISE(ABORT, 'row refused')", true},
                      AbortCase{"TransactionEndedBySqlite", "SELECT RAISE(ROLLBACK, 'everything refused')", false},
                      AbortCase{"IoError", "SELECT fail_with(10)", false},     // SQLITE_IOERR
                      AbortCase{"DiskFull", "SELECT fail_with(13)", false},    // SQLITE_FULL
                      AbortCase{"Corrupt", "SELECT fail_with(11)", false}),    // SQLITE_CORRUPT
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- BOM

struct BomFixture : ::testing::Test {
    // Members are built in declaration order, so db exists before svc receives it.
    Database db = make_database();
    ExcelService svc{db};
    // Seeds versions 1, 2 and 3 for FG00001, with lines on v1 and v2 and one line with no version;
    // v3 has no lines. Orders are tied to v1, to v3 and to no version.
    void SetUp() override {
        add_item(db, "m1", "M00001", "Čelik");
        add_item(db, "m2", "M00002", "Boja");
        add_item(db, "f1", "FG00001", "Sto", MATERIAL_TYPE_FG);
        add_version(db, "v1", "FG00001", "1");
        add_version(db, "v2", "FG00001", "2");
        add_version(db, "v3", "FG00001", "3");  // no lines
        db.execute_update(
            "INSERT INTO bom_items (id, product_code, material_id, quantity_required, unit, version_id, created_at, "
            "updated_at) VALUES ('b1', 'FG00001', 'm1', 2, 'kg', 'v1', ?, ?), ('b2', 'FG00001', 'm2', 0.5, 'l', 'v2', ?, ?), "
            "('b3', 'FG00001', 'm2', 4, 'l', NULL, ?, ?)",
            {kStamp, kStamp, kStamp, kStamp, kStamp, kStamp});
        add_order(db, "w1", "FG00001", "v1");
        add_order(db, "w3", "FG00001", "v3");
        add_order(db, "w0", "FG00001");
    }
    // The LEFT JOIN makes an order without a version, or one whose version row is gone, read as
    // NULL rather than as no row.
    Value order_version(const std::string& wo) {
        auto r = db.execute_query(
            "SELECT v.version FROM work_orders w LEFT JOIN bom_versions v ON v.id = w.bom_version_id WHERE w.id = ?", {wo});
        return r.front()[0];
    }
};

TEST_F(BomFixture, ExportedLinesSheetReadsBackAndOrdersKeepTheirVersion) {
    // The exported lines sheet is read back, and the import replaces every version.
    auto file = path_of("bom.xlsx");
    ASSERT_TRUE(svc.export_bom_items(file));
    ASSERT_TRUE(svc.import_bom(file, db));

    auto versions = db.execute_query(
        "SELECT product_code, version, description, valid_from, valid_to, is_active FROM bom_versions ORDER BY version");
    ASSERT_EQ(versions.size(), 2u);  // 3 had no lines; the line without a version is dropped
    EXPECT_EQ(versions[0]["version"].as_text(), "1");
    EXPECT_EQ(versions[1]["version"].as_text(), "2");
    for (const Row& v : versions) {
        // Versions made from a lines sheet get an empty description, today as their first day and
        // no end, and are active.
        EXPECT_EQ(v["description"].as_text(), "");
        EXPECT_EQ(v["valid_from"].as_text(), today());
        EXPECT_TRUE(v["valid_to"].is_null());
        EXPECT_EQ(v["is_active"].as_int(), 1);
    }
    auto lines = db.execute_query(
        "SELECT bi.material_id, bi.quantity_required, bi.unit, bv.version, bi.valid_from, bi.valid_to FROM bom_items bi "
        "JOIN bom_versions bv ON bv.id = bi.version_id ORDER BY bv.version");
    ASSERT_EQ(lines.size(), 2u);
    // Lines are ordered by version: v1's line is m1 at 2 kg, and v2's is m2.
    EXPECT_EQ(lines[0]["material_id"].as_text(), "m1");
    EXPECT_DOUBLE_EQ(lines[0]["quantity_required"].as_double(), 2);
    EXPECT_EQ(lines[0]["unit"].as_text(), "kg");
    EXPECT_EQ(lines[1]["material_id"].as_text(), "m2");
    EXPECT_EQ(lines[1]["valid_from"].as_text(), today());
    EXPECT_TRUE(lines[1]["valid_to"].is_null());

    EXPECT_EQ(order_version("w1").as_text(), "1");  // re-imported: points to the new version
    EXPECT_TRUE(order_version("w3").is_null());     // its version is not in the file
    EXPECT_TRUE(order_version("w0").is_null());
    EXPECT_TRUE(logged("Successfully imported 2 BOM versions and 2 items from Excel"));
}

TEST_F(BomFixture, VersionsSheetAloneReplacesBomsWithoutLines) {
    // The first two rows name the same product and version. The first row's description and dates
    // are kept and the second row is ignored. The third row has no product and is skipped.
    auto file = write_sheet("v.xlsx", {"Proizvod", "Verzija", "Opis", "Vazi_od", "Vazi_do", "Aktivna"},
                            {{"FG00001", 1, "Prva", DateCell{kMarch15}, "2025-12-31", "Ne"},
                             {"FG00001", 1, "ignored", "2020-01-01", Value(), "Da"},
                             {Value(), "B", Value(), Value(), Value(), Value()}});
    // A version that cannot be read refuses the sheet.
    auto before = snapshot(db);
    // The bad version's error is named by product and version, not by row, since the error belongs
    // to the version.
    EXPECT_FALSE(svc.import_bom(write_sheet("bad.xlsx", {"Proizvod", "Verzija", "Vazi_od"},
                                            {{"FG00001", 1, DateCell{kMarch15}}, {"FG00002", "A", "nije datum"}}),
                                db));
    EXPECT_TRUE(logged("  - Proizvod FG00002 vA: Neispravan datum u koloni 'vazi_od': 'nije datum'"));
    EXPECT_EQ(snapshot(db), before);

    ASSERT_TRUE(svc.import_bom(file, db));
    // Without material and quantity columns, only versions are imported, and a message says so.
    EXPECT_TRUE(logged("BOM import: Excel fajl nema kolone 'materijal' i 'kolicina' - biće uvezene samo BOM verzije, "
                       "bez stavki."));
    auto versions = db.execute_query("SELECT product_code, version, description, valid_from, valid_to FROM bom_versions");
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0]["version"].as_text(), "1");
    EXPECT_EQ(versions[0]["description"].as_text(), "Prva");
    EXPECT_EQ(versions[0]["valid_from"].as_text(), "2025-03-15");
    EXPECT_EQ(versions[0]["valid_to"].as_text(), "2025-12-31");
    // Replacing the BOMs removes every earlier line, even though this sheet brings none. w1 reads
    // version 1 again, now the version this sheet created.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM bom_items"), 0);
    EXPECT_EQ(order_version("w1").as_text(), "1");
}

TEST_F(BomFixture, LineColumnsAlternativesAndMissingMaterials) {
    // BOM_Verzija serves as the version column. Materijal is matched against materials only, by
    // name or by a material's code; a finished good's code or name is not found. Rows with a zero
    // quantity or no material are skipped, while an empty quantity is an error.
    auto file = write_sheet("l.xlsx", {"Proizvod", "BOM_Verzija", "Materijal", "Kolicina", "Jedinica"},
                            {{"FG00009", "x", "Čelik", 1.5, Value()},  // 2: unit pcs; product need not exist
                             {"FG00009", "x", "Nema", 1, "kg"},        // 3: missing material
                             {"FG00009", "x", "FG00001", 1, "kg"},     // 4: a finished good's code
                             {"FG00009", "x", "Sto", 1, "kg"},         // 5: not a material
                             {"FG00009", "x", "Boja", 0, "kg"},        // 6: skipped
                             {"FG00009", "x", "Boja", Value(), "kg"},  // 7: empty quantity
                             {"FG00009", "x", Value(), 3, "kg"}});     // 8: skipped
    auto before = snapshot(db);
    EXPECT_FALSE(svc.import_bom(file, db));  // refused rows: nothing is replaced
    EXPECT_EQ(snapshot(db), before);
    std::string log = log_text();
    // Four errors: rows 3, 4, 5 and 7.
    EXPECT_NE(log.find("Errors during BOM import: 4 errors occurred"), std::string::npos);
    EXPECT_NE(log.find("  - Red 3: Materijal 'Nema' nije pronađen"), std::string::npos);
    EXPECT_NE(log.find("  - Red 4: Materijal 'FG00001' nije pronađen"), std::string::npos);
    EXPECT_NE(log.find("  - Red 5: Materijal 'Sto' nije pronađen"), std::string::npos);
    EXPECT_NE(log.find("  - Red 7: Prazna količina u koloni 'kolicina'"), std::string::npos);

    // The rows that import and those skipped, alone; a material's code in Materijal finds it.
    ASSERT_TRUE(svc.import_bom(write_sheet("ok.xlsx", {"Proizvod", "BOM_Verzija", "Materijal", "Kolicina", "Jedinica"},
                                           {{"FG00009", "x", "Čelik", 1.5, Value()},
                                            {"FG00009", "x", "M00002", 2, "l"},
                                            {"FG00009", "x", "Boja", 0, "kg"},
                                            {"FG00009", "x", Value(), 3, "kg"}}),
                               db));
    // Ordered by quantity: Čelik's 1.5 comes first, its empty unit read as pcs. M00002's code
    // finds m2.
    auto lines = db.execute_query(
        "SELECT product_code, material_id, quantity_required, unit FROM bom_items ORDER BY quantity_required");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["product_code"].as_text(), "FG00009");
    EXPECT_EQ(lines[0]["unit"].as_text(), "pcs");
    EXPECT_EQ(lines[1]["material_id"].as_text(), "m2");
    EXPECT_TRUE(order_version("w1").is_null());  // FG00001 is not in the file
}

TEST_F(BomFixture, AllMaterialsMissingReplaceNothing) {
    // Materijal_Naziv is accepted as the material column. Both rows fail, so nothing is replaced,
    // the log says why, and w1 keeps version 1.
    auto file = write_sheet("l.xlsx", {"Proizvod", "Verzija", "Materijal_Naziv", "Kolicina"},
                            {{"FG00001", "1", "Nema", 1}, {"FG00001", "7", "Ni ovo", 1}});
    auto before = snapshot(db);
    EXPECT_FALSE(svc.import_bom(file, db));
    EXPECT_EQ(snapshot(db), before);
    EXPECT_TRUE(logged("  - Red 2: Materijal 'Nema' nije pronađen"));
    EXPECT_TRUE(logged("  - Red 3: Materijal 'Ni ovo' nije pronađen"));
    EXPECT_TRUE(logged("Nothing imported: the BOM import replaces its data only when every row can be imported, and 2 "
                       "rows were refused"));
    EXPECT_FALSE(logged("Successfully imported"));
    EXPECT_EQ(order_version("w1").as_text(), "1");
}

TEST_F(BomFixture, NothingImportedKeepsEveryBomAndLink) {
    // Three sheets: every row skipped (one with no product, one with no version), headers only,
    // and no version column. Each answers false and keeps every BOM and every order link.
    auto before = snapshot(db);
    EXPECT_FALSE(svc.import_bom(write_sheet("e.xlsx", {"Proizvod", "Verzija"}, {{Value(), "1"}, {"FG00001", Value()}}), db));
    EXPECT_FALSE(svc.import_bom(write_sheet("h.xlsx", {"Proizvod", "Verzija", "Materijal", "Kolicina"}, {}), db));
    EXPECT_FALSE(svc.import_bom(write_sheet("c.xlsx", {"Proizvod", "Materijal", "Kolicina"}, {{"FG00001", "Čelik", 1}}), db));
    EXPECT_TRUE(logged("Excel file missing required columns: verzija. Required: proizvod, verzija"));
    EXPECT_EQ(snapshot(db), before);
}

// ---------------------------------------------------------------- work orders

struct WorkOrderFixture : ::testing::Test {
    Database db = make_database();
    ExcelService svc{db};
    // Reserved stock equals the active reservations: for m1, 30 = r1's 20 + r2's 10; for m2, 5 =
    // r3. r4 is consumed and is not in reserved. w2 also has a production move and a finished
    // goods row.
    void SetUp() override {
        add_item(db, "m1", "M00001", "Čelik");
        add_item(db, "m2", "M00002", "Boja");
        add_item(db, "f1", "FG00001", "Sto", MATERIAL_TYPE_FG);
        add_item(db, "f2", "FG00002", "Stolica", MATERIAL_TYPE_FG);
        add_version(db, "v9", "FG00001", "9");
        add_version(db, "v10", "FG00001", "10");
        add_version(db, "v11", "FG00001", "11", 0);
        add_stock(db, "m1", 100, 30);
        add_stock(db, "m2", 50, 5);
        add_stock(db, "f1", 4, 0);
        add_order(db, "w1", "FG00001", "v9");
        add_order(db, "w2", "FG00001", "v9");
        add_reservation(db, "r1", "w1", "m1", 20, RESERVATION_STATUS_ACTIVE);
        add_reservation(db, "r2", "w2", "m1", 10, RESERVATION_STATUS_ACTIVE);
        add_reservation(db, "r3", "w2", "m2", 5, RESERVATION_STATUS_ACTIVE);
        add_reservation(db, "r4", "w2", "m2", 7, RESERVATION_STATUS_CONSUMED);
        add_move(db, "mv1", "m1", "w1", MOVE_TYPE_RESV);
        add_move(db, "mv2", "f1", "w2", MOVE_TYPE_PROD);
        add_move(db, "mv3", "m1", Value(), MOVE_TYPE_IN);
        db.execute_update(
            "INSERT INTO finished_goods (id, wo_id, product_code, qty_produced, production_date, created_at, updated_at) "
            "VALUES ('g1', 'w2', 'FG00001', 3, '2025-01-05', ?, ?)",
            {kStamp, kStamp});
    }
    // Reads a material's reserved quantity; the material must have a stock row.
    double reserved(const std::string& material) {
        return db.execute_query("SELECT reserved_stock FROM inventory WHERE material_id = ?", {material})
            .front()[0]
            .as_double();
    }
};

TEST_F(WorkOrderFixture, ReplacesOrdersAndGivesReservationsBack) {
    const std::vector<std::string> headers = {"WO_Number", "Proizvod", "Kolicina", "Rok", "Prioritet", "Status", "BOM_Verzija"};
    // Row 2's WO_Number is not kept, because every order gets a new number. Cancelled and
    // Partially Completed come in as Planned, as the want table shows. "urgent" in lower case
    // gives Medium, not Urgent. Row 4's inactive version 11 is used because the row names it, row
    // 5's unknown 99 gives version 9, and FG00002 has no versions, so its version is NULL. The
    // text "7" is read as a whole quantity, while 2.5, 0.4 and 1.9 are refused.
    std::vector<std::vector<XCell>> rows = {
            {"WO-OLD", "FG00001", 5, DateCell{kMarch15}, "Urgent", "Cancelled", Value()},   // 2: version 9
            {Value(), "FG00001", "7", "2025-04-01T08:00:00", "urgent", "Partially Completed", "10"},  // 3
            {Value(), "FG00001", 2, Value(), "Low", "Released", "11"},                     // 4: inactive, but named
            {Value(), "FG00001", 3, Value(), Value(), "In Progress", "99"},               // 5: no such: 9
            {Value(), "FG00002", 1, Value(), "High", "Completed", Value()},               // 6: no versions
            {Value(), "M00001", 1, Value(), Value(), Value(), Value()},                   // 7: not a finished good
            {Value(), "FG00001", "abc", Value(), Value(), Value(), Value()},              // 8
            {Value(), "FG00001", "2.5", Value(), Value(), Value(), Value()},              // 9
            {Value(), "FG00001", Value(), Value(), Value(), Value(), Value()},            // 10
            {Value(), "FG00001", 0.4, Value(), Value(), Value(), Value()},                // 11: not whole
            {Value(), "FG00001", 1, "15.3.2025", Value(), Value(), Value()},              // 12
            {Value(), Value(), 1, Value(), Value(), Value(), Value()},                    // 13: skipped
            {Value(), "FG00001", 0, Value(), Value(), Value(), Value()},                  // 14: skipped
            {Value(), "FG00001", 1.9, Value(), Value(), Value(), Value()},                // 15: not whole
        };
    // Rows refused: nothing is replaced.
    auto before = snapshot(db);
    // With any refused row, the import answers false and replaces nothing.
    EXPECT_FALSE(svc.import_work_orders(write_sheet("mixed.xlsx", headers, rows), db));
    EXPECT_EQ(snapshot(db), before);
    std::string log = log_text();
    EXPECT_NE(log.find("Errors during work orders import: 7 errors occurred"), std::string::npos);
    EXPECT_NE(log.find("  - Red 7: Proizvod 'M00001' nije pronađen"), std::string::npos);
    EXPECT_NE(log.find("  - Red 8: Količina 'abc' nije ceo broj"), std::string::npos);
    EXPECT_NE(log.find("  - Red 9: Količina '2.5' nije ceo broj"), std::string::npos);
    EXPECT_NE(log.find("  - Red 10: Prazna količina u koloni 'kolicina'"), std::string::npos);
    EXPECT_NE(log.find("  - Red 11: Količina '0.4' nije ceo broj"), std::string::npos);
    EXPECT_NE(log.find("  - Red 12: Neispravan datum u koloni 'rok': '15.3.2025'"), std::string::npos);
    EXPECT_NE(log.find("  - Red 15: Količina '1.9' nije ceo broj"), std::string::npos);
    EXPECT_EQ(log.find("Successfully imported"), std::string::npos);

    // The rows that import, and those skipped.
    rows.erase(rows.begin() + 5, rows.begin() + 11);
    rows.pop_back();
    ASSERT_TRUE(svc.import_work_orders(write_sheet("w.xlsx", headers, rows), db));

    // Replacing the orders removes the finished goods, all reservations and every move tied to an
    // order.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM finished_goods"), 0);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM wo_reservations"), 0);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM inventory_moves"), 1);  // only the move of no order stays
    // Reserved stock drops by the active reservations given back: m1 goes 30 − 20 − 10 = 0 and m2
    // goes 5 − 5 = 0.
    EXPECT_DOUBLE_EQ(reserved("m1"), 0);
    EXPECT_DOUBLE_EQ(reserved("m2"), 0);  // the consumed reservation gave nothing back
    // On-hand stock is left untouched.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM inventory WHERE current_stock <> 100 AND material_id = 'm1'"), 0);

    // Ordered by rowid, so the orders follow sheet order.
    auto orders = db.execute_query(
        "SELECT w.order_number, w.product_code, w.quantity, w.due_date, w.priority, w.status, v.version, w.qty_finished, "
        "w.qty_reserved_pct, w.qty_consumed_pct, w.is_locked, w.plant_id, w.actual_start_date, w.row_version, "
        "w.created_at FROM work_orders w LEFT JOIN bom_versions v ON v.id = w.bom_version_id ORDER BY w.rowid");
    ASSERT_EQ(orders.size(), 5u);
    struct Want {
        long long qty;
        std::string due, priority, status;
        Value version;
    };
    const std::vector<Want> want = {{5, "2025-03-15", "Urgent", "Planned", "9"},
                                    {7, "2025-04-01", "Medium", "Planned", "10"},
                                    {2, today(), "Low", "Released", "11"},
                                    {3, today(), "Medium", "In Progress", "9"},
                                    {1, today(), "High", "Completed", Value()}};
    // Each number is "WO-", eight digits, a dash and six upper-case hex digits. The set proves
    // that all five differ.
    const std::regex number_form("WO-[0-9]{8}-[0-9A-F]{6}");
    std::set<std::string> numbers;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const Row& o = orders[i];
        EXPECT_EQ(o["quantity"].as_int(), want[i].qty) << i;
        EXPECT_EQ(o["due_date"].as_text(), want[i].due) << i;
        EXPECT_EQ(o["priority"].as_text(), want[i].priority) << i;
        EXPECT_EQ(o["status"].as_text(), want[i].status) << i;
        // Compared as Values, so the FG00002 order's NULL version matches Value().
        EXPECT_EQ(o["version"], want[i].version) << i;
        EXPECT_EQ(o["qty_finished"].as_int(), 0);
        EXPECT_EQ(o["is_locked"].as_int(), 0);
        EXPECT_TRUE(o["plant_id"].is_null());
        EXPECT_TRUE(o["actual_start_date"].is_null());
        EXPECT_TRUE(std::regex_match(o["order_number"].as_text(), number_form)) << o["order_number"].as_text();
        EXPECT_TRUE(std::regex_match(o["created_at"].as_text(), std::regex("[0-9-]{10}T[0-9:]{8}Z")));
        numbers.insert(o["order_number"].as_text());
    }
    EXPECT_EQ(numbers.size(), 5u);
    EXPECT_EQ(svc.last_import_counts().failed, 0);
    EXPECT_TRUE(logged("Successfully imported 5 work orders from Excel"));
}

TEST_F(WorkOrderFixture, OnlyRowFailingLeavesEverythingAsItWas) {
    // A sheet whose only row fails answers false and keeps the orders, reservations and the
    // reserved figure. A sheet without the quantity column does the same.
    auto before = snapshot(db);
    EXPECT_FALSE(svc.import_work_orders(write_sheet("w.xlsx", {"Proizvod", "Kolicina"}, {{"FG00077", 3}}), db));
    EXPECT_TRUE(logged("  - Red 2: Proizvod 'FG00077' nije pronađen"));
    EXPECT_EQ(snapshot(db), before);
    EXPECT_DOUBLE_EQ(reserved("m1"), 30);
    EXPECT_FALSE(svc.import_work_orders(write_sheet("c.xlsx", {"Proizvod", "Rok"}, {{"FG00001", "2025-01-01"}}), db));
    EXPECT_TRUE(logged("Excel file missing required columns: kolicina. Required: proizvod, kolicina"));
    EXPECT_EQ(snapshot(db), before);
}

TEST_F(WorkOrderFixture, ExportedSheetReadsBackWithNewNumbers) {
    // The round trip brings back two orders with quantity 10 but with new numbers.
    auto file = path_of("wo.xlsx");
    ASSERT_TRUE(svc.export_work_orders(file));
    ASSERT_TRUE(svc.import_work_orders(file, db));
    auto orders = db.execute_query("SELECT order_number, quantity FROM work_orders");
    ASSERT_EQ(orders.size(), 2u);
    for (const Row& o : orders) {
        EXPECT_NE(o[0].as_text(), "WO-w1");
        EXPECT_EQ(o[1].as_int(), 10);
    }
}

TEST_F(WorkOrderFixture, TakenOrderNumbersAreDrawnAgainWithinBounds) {
    // The first two draws, "WO-w1" and "WO-w2", are taken by the fixture's orders, and the third
    // is free. With a bound of 10 the third draw is returned. With a bound of 2 the function gives
    // up with nullopt after exactly two draws. draws.at would throw on a fourth draw.
    Connection c = db.get_connection();
    std::vector<std::string> draws = {"WO-w1", "WO-w2", "WO-NEW"};
    std::size_t next = 0;
    auto draw = [&] { return draws.at(next++); };
    EXPECT_EQ(ExcelService::free_work_order_number(c, draw, 10), "WO-NEW");
    next = 0;
    EXPECT_EQ(ExcelService::free_work_order_number(c, draw, 2), std::nullopt);
    EXPECT_EQ(next, 2u);
    // new_work_order_number yields the same form that imported orders carry.
    EXPECT_TRUE(std::regex_match(ExcelService::new_work_order_number(), std::regex("WO-[0-9]{8}-[0-9A-F]{6}")));
}

// ---------------------------------------------------------------- stock

struct StockFixture : ::testing::Test {
    Database db = make_database();
    ExcelService svc{db};
    // m1 has stock with limits, an active and a consumed reservation, an IN move, a reservation
    // move and a FIFO layer. f1 has stock with limits, a production move and an IN move. m2 and m3
    // have plain stock and no price, and f2 has no stock row.
    void SetUp() override {
        add_item(db, "m1", "M00001", "Čelik");
        add_item(db, "m2", "M00002", "Boja");
        add_item(db, "m3", "M00003", "Lepak");
        add_item(db, "f1", "FG00001", "Sto", MATERIAL_TYPE_FG);
        add_item(db, "f2", "FG00002", "Stolica", MATERIAL_TYPE_FG);
        add_price(db, "p1", "m1", 10, "2024-01-01");
        add_price(db, "p2", "m1", 12, "2030-01-01", "2030-12-31");  // latest active, whatever its dates
        add_price(db, "p3", "m1", 99, "2031-01-01", Value(), 0);     // inactive
        add_stock(db, "m1", 100, 30, 10, 500);
        add_stock(db, "m2", 50, 0);
        add_stock(db, "m3", 5, 0);
        add_stock(db, "f1", 7, 0, 1, 20);
        add_order(db, "w1", "FG00001");
        add_reservation(db, "r1", "w1", "m1", 30, RESERVATION_STATUS_ACTIVE);
        add_reservation(db, "r2", "w1", "m1", 4, RESERVATION_STATUS_CONSUMED);
        add_move(db, "mv1", "m1", Value(), MOVE_TYPE_IN);
        add_move(db, "mv2", "m1", "w1", MOVE_TYPE_RESV);
        add_move(db, "mv3", "f1", "w1", MOVE_TYPE_PROD);
        add_move(db, "mv4", "f1", Value(), MOVE_TYPE_IN);
        db.execute_update(
            "INSERT INTO fifo_layers (id, material_id, qty_received, qty_remaining, unit_price, received_date, "
            "created_at, updated_at) VALUES ('l1', 'm1', 100, 100, 9, '2024-01-01', ?, ?)",
            {kStamp, kStamp});
    }
    // Answers nullopt when the material has no stock row, which is how the tests see a row
    // removed.
    std::optional<Row> stock(const std::string& material) {
        auto r = db.execute_query(
            "SELECT current_stock, reserved_stock, min_stock, max_stock, sifra FROM inventory WHERE material_id = ?",
            {material});
        if (r.empty()) return std::nullopt;
        return r.front();
    }
};

TEST_F(StockFixture, ExportedMaterialSheetReadsBackKeepingReservations) {
    auto file = path_of("stock.xlsx");
    ASSERT_TRUE(svc.export_inventory(file));
    const char* fg_rows = "SELECT * FROM inventory WHERE material_id LIKE 'f%' ORDER BY id";
    // The finished goods rows are captured to prove that the material import leaves them alone.
    auto fg_before = rows_of(db, fg_rows);
    ASSERT_TRUE(svc.import_inventory(file, db));

    auto s1 = stock("m1");
    ASSERT_TRUE(s1);
    EXPECT_DOUBLE_EQ((*s1)["current_stock"].as_double(), 100);
    EXPECT_DOUBLE_EQ((*s1)["reserved_stock"].as_double(), 30);  // the active reservation, not the consumed one
    EXPECT_DOUBLE_EQ((*s1)["min_stock"].as_double(), 10);
    EXPECT_DOUBLE_EQ((*s1)["max_stock"].as_double(), 500);
    EXPECT_EQ((*s1)["sifra"].as_text(), "M00001");
    EXPECT_DOUBLE_EQ((*stock("m2"))["reserved_stock"].as_double(), 0);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM wo_reservations"), 2);

    // The old layer l1 is replaced by one new layer per imported material, three in all.
    auto layers = db.execute_query(
        "SELECT material_id, qty_received, qty_remaining, unit_price, received_date FROM fifo_layers ORDER BY material_id");
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_DOUBLE_EQ(layers[0]["unit_price"].as_double(), 12);  // no Cena column: latest active price
    EXPECT_DOUBLE_EQ(layers[1]["unit_price"].as_double(), 0);   // no active price at all
    EXPECT_EQ(layers[0]["received_date"].as_text(), today());
    // Every material's earlier moves, the reservation move included, give way to one IN move per
    // material, dated today and with no order.
    auto moves = db.execute_query(
        "SELECT material_id, qty, move_type, unit_price, timestamp, wo_id, reference FROM inventory_moves "
        "WHERE material_id LIKE 'm%' ORDER BY material_id");
    ASSERT_EQ(moves.size(), 3u);
    EXPECT_EQ(moves[0]["move_type"].as_text(), "IN");
    EXPECT_EQ(moves[0]["reference"].as_text(), "Import iz Excel");
    EXPECT_DOUBLE_EQ(moves[0]["unit_price"].as_double(), 12);
    EXPECT_EQ(moves[0]["timestamp"].as_text(), today());
    EXPECT_TRUE(moves[0]["wo_id"].is_null());

    // Finished goods keep their stock and their moves.
    EXPECT_EQ(rows_of(db, fg_rows), fg_before);
    // Both of f1's moves stay.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM inventory_moves WHERE material_id = 'f1'"), 2);
    EXPECT_TRUE(logged("Successfully imported 3 inventory entries from Excel"));
}

TEST_F(StockFixture, MaterialNamedTwiceGivesTwoLayersTwoMovesAndOneSummedRow) {
    // Two rows name M00002. Each gets its own layer and move, and the stock row gets the sum 10 +
    // 15 = 25 and the last row's Min, 3. The second row's empty Cena gives its layer a price of 0.
    auto file = write_sheet("s.xlsx", {"Materijal", "Kolicina", "Cena", "Min", "Max"},
                            {{"M00002", 10, 2.5, 1, 100}, {"M00002", 15, Value(), 3, Value()}});
    ASSERT_TRUE(svc.import_inventory(file, db));
    auto s = stock("m2");
    ASSERT_TRUE(s);
    EXPECT_DOUBLE_EQ((*s)["current_stock"].as_double(), 25);
    EXPECT_DOUBLE_EQ((*s)["min_stock"].as_double(), 3);
    EXPECT_DOUBLE_EQ((*s)["max_stock"].as_double(), 0);  // an empty cell in a present column is 0
    auto layers = db.execute_query("SELECT qty_received, unit_price FROM fifo_layers ORDER BY qty_received");
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_DOUBLE_EQ(layers[0]["unit_price"].as_double(), 2.5);
    EXPECT_DOUBLE_EQ(layers[1]["unit_price"].as_double(), 0);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM inventory_moves WHERE material_id = 'm2'"), 2);
    // Materials off the sheet lose their stock row, except one that an active reservation
    // still holds: it keeps nothing on hand and its reserved quantity.
    EXPECT_FALSE(stock("m3"));
    // m1 is off the sheet, but r1 is active, so its row stays with 0 on hand and 30 reserved.
    auto held = stock("m1");
    ASSERT_TRUE(held);
    EXPECT_DOUBLE_EQ((*held)["current_stock"].as_double(), 0);
    EXPECT_DOUBLE_EQ((*held)["reserved_stock"].as_double(), 30);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM wo_reservations WHERE status = 'Active'"), 1);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM inventory"), 3);  // m2, m1 held, and the finished good
}

TEST_F(StockFixture, MaterialColumnAlternativesAndRowErrors) {
    // Code, Sifra and Name are alternatives for finding the material, Na_zalihama for the quantity
    // and Price for the price.
    const std::vector<std::string> headers = {"Code", "Sifra", "Name", "Na_zalihama", "Price"};
    // Row 2's price of 0 falls back to the latest active price, 12, while row 5's negative price
    // is an error with no fallback. Row 5's unknown code XX falls back to the name. Rows 5 to 8
    // and row 10 fail. Row 9 (zero) and row 11 (no identifier) are skipped.
    std::vector<std::vector<XCell>> rows = {{"M00001", Value(), Value(), 5, 0},           // 2: price 0: active price 12
                             {Value(), "M00002", Value(), 6, 3},           // 3
                             {Value(), Value(), "Lepak", 7, Value()},      // 4: by name
                             {"XX", Value(), "Lepak", 1, -2},              // 5: name finds; negative, no fallback
                             {"FG00001", Value(), Value(), 1, 1},          // 6: not a material
                             {"NEMA", Value(), Value(), 1, 1},             // 7
                             {"M00002", Value(), Value(), Value(), 1},     // 8: empty quantity
                             {"M00002", Value(), Value(), 0, 1},           // 9: skipped
                             {"M00002", Value(), Value(), "inf", 1},       // 10
                             {Value(), Value(), Value(), 3, 1}};           // 11: skipped
    auto before = snapshot(db);
    EXPECT_FALSE(svc.import_inventory(write_sheet("mixed.xlsx", headers, rows), db));
    EXPECT_EQ(snapshot(db), before);
    std::string log = log_text();
    EXPECT_NE(log.find("Errors during inventory import: 5 errors occurred"), std::string::npos);
    // The negative price is printed as a number, -2.0, not as the cell's text.
    EXPECT_NE(log.find("  - Red 5: Negativna cena u koloni 'cena': -2.0"), std::string::npos);
    EXPECT_NE(log.find("  - Red 6: Materijal 'FG00001' nije pronađen"), std::string::npos);
    EXPECT_NE(log.find("  - Red 7: Materijal 'NEMA' nije pronađen"), std::string::npos);
    EXPECT_NE(log.find("  - Red 8: Prazna količina u koloni 'na_zalihama'"), std::string::npos);
    EXPECT_NE(log.find("  - Red 10: Neispravan broj u koloni 'na_zalihama': 'inf'"), std::string::npos);

    // The rows that import and those skipped, alone.
    rows.erase(rows.begin() + 8);
    rows.erase(rows.begin() + 3, rows.begin() + 7);
    ASSERT_TRUE(svc.import_inventory(write_sheet("s.xlsx", headers, rows), db));
    EXPECT_DOUBLE_EQ((*stock("m1"))["current_stock"].as_double(), 5);
    EXPECT_DOUBLE_EQ((*stock("m2"))["current_stock"].as_double(), 6);
    EXPECT_DOUBLE_EQ((*stock("m3"))["current_stock"].as_double(), 7);
    // Layers follow sheet order. Row 2 took the fallback 12, row 3 its own 3, and Lepak's empty
    // price gives 0, since m3 has no active price.
    auto prices = db.execute_query("SELECT unit_price FROM fifo_layers ORDER BY rowid");
    ASSERT_EQ(prices.size(), 3u);
    EXPECT_DOUBLE_EQ(prices[0][0].as_double(), 12);
    EXPECT_DOUBLE_EQ(prices[1][0].as_double(), 3);
    EXPECT_DOUBLE_EQ(prices[2][0].as_double(), 0);
    EXPECT_EQ(svc.last_import_counts().failed, 0);
}

TEST_F(StockFixture, NothingImportedDeletesNothing) {
    // Nothing is imported in any of these cases: headers only; a zero row skipped beside an
    // unknown name that fails; Opis, which is not a material column; a finished goods sheet whose
    // Name column stands for the product but which has no quantity; and a finished goods path with
    // no file.
    auto before = snapshot(db);
    EXPECT_FALSE(svc.import_inventory(write_sheet("h.xlsx", {"Sifra", "Kolicina"}, {}), db));
    EXPECT_FALSE(svc.import_inventory(write_sheet("z.xlsx", {"Naziv", "Kolicina"}, {{"Čelik", 0}, {"Nema", 3}}), db));
    EXPECT_FALSE(svc.import_inventory(write_sheet("c.xlsx", {"Opis", "Kolicina"}, {{"Čelik", 1}}), db));
    EXPECT_TRUE(logged("Excel file missing required columns: materijal. Required: materijal, kolicina"));
    EXPECT_FALSE(svc.import_finished_goods_inventory(write_sheet("d.xlsx", {"Name", "Min"}, {{"Sto", 1}}), db));
    EXPECT_TRUE(logged("Excel file missing required columns: kolicina. Required: proizvod, kolicina"));
    EXPECT_FALSE(svc.import_finished_goods_inventory(path_of("none.xlsx"), db));
    EXPECT_TRUE(logged("File not found error while importing finished goods inventory: "));
    EXPECT_EQ(snapshot(db), before);
}

TEST_F(StockFixture, FinishedGoodsSheetWithAndWithoutLimits) {
    // Finished goods round trip. f1 keeps its stock and limits. Its moves, the production move
    // included, give way to one IN move with no price. No layers are made, and material stock and
    // moves are untouched.
    auto file = path_of("fg.xlsx");
    ASSERT_TRUE(svc.export_finished_goods_inventory(file));
    const char* material_rows = "SELECT * FROM inventory WHERE material_id LIKE 'm%' ORDER BY id";
    auto materials_before = rows_of(db, material_rows);
    ASSERT_TRUE(svc.import_finished_goods_inventory(file, db));
    auto s = stock("f1");
    ASSERT_TRUE(s);
    EXPECT_DOUBLE_EQ((*s)["current_stock"].as_double(), 7);
    EXPECT_DOUBLE_EQ((*s)["min_stock"].as_double(), 1);
    EXPECT_DOUBLE_EQ((*s)["max_stock"].as_double(), 20);
    auto moves = db.execute_query("SELECT move_type, unit_price, reference, wo_id FROM inventory_moves WHERE material_id = 'f1'");
    ASSERT_EQ(moves.size(), 1u);  // the PROD move went too
    EXPECT_EQ(moves[0]["move_type"].as_text(), "IN");
    EXPECT_TRUE(moves[0]["unit_price"].is_null());
    EXPECT_EQ(moves[0]["reference"].as_text(), "Import iz Excel");
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM fifo_layers WHERE material_id LIKE 'f%'"), 0);
    EXPECT_EQ(rows_of(db, material_rows), materials_before);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM inventory_moves WHERE material_id = 'm1'"), 2);
    EXPECT_TRUE(logged("Successfully imported 1 finished goods inventory entries from Excel"));

    // Stolica is found through the Name column. M00001 is a material, so row 3 fails and the whole
    // sheet is refused.
    auto refused = write_sheet("fg1.xlsx", {"Proizvod", "Name", "Kolicina", "Cena"},
                               {{Value(), "Stolica", 3, 99}, {"M00001", Value(), 1, 1}, {"FG00001", Value(), 2, 1}});
    auto before = snapshot(db);
    EXPECT_FALSE(svc.import_finished_goods_inventory(refused, db));
    EXPECT_TRUE(logged("  - Red 3: Proizvod 'M00001' nije pronađen"));
    EXPECT_EQ(snapshot(db), before);
    // Stolica gets a new stock row of 3. Without Min and Max columns, f1's row is rebuilt with
    // limits of 0.
    auto plain = write_sheet("fg2.xlsx", {"Proizvod", "Name", "Kolicina", "Cena"},
                             {{Value(), "Stolica", 3, 99}, {"FG00001", Value(), 2, 1}});
    ASSERT_TRUE(svc.import_finished_goods_inventory(plain, db));
    auto s2 = stock("f2");
    ASSERT_TRUE(s2);
    EXPECT_DOUBLE_EQ((*s2)["current_stock"].as_double(), 3);
    EXPECT_DOUBLE_EQ((*s2)["min_stock"].as_double(), 0);
    EXPECT_DOUBLE_EQ((*s2)["max_stock"].as_double(), 0);
    EXPECT_DOUBLE_EQ((*stock("f1"))["min_stock"].as_double(), 0);  // rebuilt without the columns
}

// A sheet as a user types it: blank rows between, a numeric code, a quantity typed as text, a
// date in a local format; errors name the rows as the spreadsheet shows them.
TEST_F(StockFixture, TypedSheetKeepsItsRowNumbers) {
    // Seeds an item whose code is all digits, so a number cell can match it. The lambda writes
    // cells one by one and leaves blank rows: the header on sheet row 1, data on row 3 and, in the
    // bad variant, on row 7.
    add_item(db, "m9", "100234", "Žica");
    auto typed = [&](bool with_bad_row) {
        std::string p = path_of(with_bad_row ? "typed_bad.xlsx" : "typed.xlsx");
        WorkbookWriter w(p);
        CellStyle local_date;
        local_date.num_format = "dd.mm.yyyy";
        auto style = w.add_style(local_date);
        // The header has surrounding spaces and is upper case.
        w.write_text(0, 0, " SIFRA ");
        w.write_text(0, 1, "Kolicina");
        w.write_text(0, 2, "Cena");
        // The code is written as a number and the quantity as text with spaces; both are read as
        // their values.
        w.write_number(2, 0, 100234);  // row 3
        w.write_text(2, 1, " 12 ");
        w.write_number(2, 2, 4.5);
        if (with_bad_row) {
            w.write_text(6, 0, "M00001");  // row 7
            w.write_text(6, 1, "dvanaest");
            // The bad row also has a date-styled price, yet the only error logged is its text
            // quantity, counted by the sheet's own row number, 7.
            w.write_number(6, 2, kMarch15, style);
        }
        w.save();
        return p;
    };
    // The bad row refuses the whole sheet, so m9 gets no stock row.
    EXPECT_FALSE(svc.import_inventory(typed(true), db));
    EXPECT_TRUE(logged("Errors during inventory import: 1 errors occurred"));
    EXPECT_TRUE(logged("  - Red 7: Neispravan broj u koloni 'kolicina': 'dvanaest'"));
    EXPECT_FALSE(stock("m9"));
    ASSERT_TRUE(svc.import_inventory(typed(false), db));
    EXPECT_DOUBLE_EQ((*stock("m9"))["current_stock"].as_double(), 12);
}

// ---------------------------------------------------------------- stored figures

// A value within a millionth of its field's step is taken as the field's figure, and stored as
// that figure, rounded to the field's decimals, as the dialogs and the stock services store it:
// each value below reads back exactly as the figure it stands for.
TEST(ExcelImportFigures, ValuesWithinAMillionthOfTheirStepAreStoredAsTheFigure) {
    Database db = make_database();
    ExcelService svc(db);
    add_item(db, "m1", "M00001", "Čelik");
    add_item(db, "m2", "M00002", "Boja");
    add_item(db, "f1", "FG00001", "Sto", MATERIAL_TYPE_FG);
    add_order(db, "w1", "FG00001");
    // Added as doubles, 0.1 and 0.2 give 0.30000000000000004, so the reserved 0.3 checked below
    // holds only if the sum is rounded to the field's decimals.
    add_reservation(db, "r1", "w1", "m1", 0.1, RESERVATION_STATUS_ACTIVE);
    add_reservation(db, "r2", "w1", "m1", 0.2, RESERVATION_STATUS_ACTIVE);

    // Each input lies within a millionth of its figure, above or below it: 12.3400001 stands for
    // 12.34, and 20.0000009 for 20.
    ASSERT_TRUE(svc.import_price_list(
        write_sheet("prices.xlsx", {"Sifra", "Naziv", "Cena", "Jedinica"}, {{"M00001", "Čelik", 12.3400001, "kg"}}), db));
    ASSERT_TRUE(svc.import_bom(
        write_sheet("bom.xlsx", {"Proizvod", "Verzija", "Materijal", "Kolicina"}, {{"FG00001", "1", "Čelik", 0.1250001}}),
        db));
    // M00002 appears twice, with 0.1 and 0.2, and is summed into one stock row, like the
    // reservations.
    ASSERT_TRUE(svc.import_inventory(write_sheet("stock.xlsx", {"Sifra", "Kolicina", "Min", "Max", "Cena"},
                                                 {{"M00001", 1.2345001, 10.5000001, 20.0000009, 1.4000001},
                                                  {"M00002", 0.1, Value(), Value(), 2.0},
                                                  {"M00002", 0.2, Value(), Value(), 2.0}}),
                                     db));
    ASSERT_TRUE(svc.import_finished_goods_inventory(
        write_sheet("fg.xlsx", {"Sifra", "Kolicina"}, {{"FG00001", 1.2300001}}), db));

    struct Stored {
        const char* what;
        const char* sql;
        double figure;
    };
    const std::vector<Stored> stored = {
        {"price", "SELECT unit_price FROM price_list", 12.34},
        {"BOM quantity", "SELECT quantity_required FROM bom_items", 0.125},
        {"material stock", "SELECT current_stock FROM inventory WHERE material_id = 'm1'", 1.2345},
        {"minimum", "SELECT min_stock FROM inventory WHERE material_id = 'm1'", 10.5},
        {"maximum", "SELECT max_stock FROM inventory WHERE material_id = 'm1'", 20.0},
        {"reserved by the open reservations", "SELECT reserved_stock FROM inventory WHERE material_id = 'm1'", 0.3},
        {"layer received", "SELECT qty_received FROM fifo_layers WHERE material_id = 'm1'", 1.2345},
        {"layer remaining", "SELECT qty_remaining FROM fifo_layers WHERE material_id = 'm1'", 1.2345},
        {"layer price", "SELECT unit_price FROM fifo_layers WHERE material_id = 'm1'", 1.4},
        {"move", "SELECT qty FROM inventory_moves WHERE material_id = 'm1'", 1.2345},
        {"move price", "SELECT unit_price FROM inventory_moves WHERE material_id = 'm1'", 1.4},
        {"two rows' sum", "SELECT current_stock FROM inventory WHERE material_id = 'm2'", 0.3},
        {"finished goods", "SELECT current_stock FROM inventory WHERE material_id = 'f1'", 1.23},
    };
    for (const Stored& s : stored) {
        SCOPED_TRACE(s.what);
        const auto rows = db.execute_query(s.sql);
        ASSERT_EQ(rows.size(), 1u);
        // The comparison is exact, so a value that is merely close fails, and format_plain shows
        // the stored digits.
        EXPECT_EQ(rows[0][0].as_double(), s.figure) << format_plain(rows[0][0].as_double());
    }

    // The orders' reservations given back leave nothing reserved, not the residue of 0.3 less
    // the sum of 0.1 and 0.2.
    ASSERT_TRUE(svc.import_work_orders(write_sheet("orders.xlsx", {"Proizvod", "Kolicina"}, {{"FG00001", 3}}), db));
    // Replacing w1 gives back 0.1 and 0.2 from 0.3. Subtracted as doubles, that leaves a tiny
    // nonzero residue, so an exact 0.0 requires rounding.
    EXPECT_EQ(db.execute_query("SELECT reserved_stock FROM inventory WHERE material_id = 'm1'")[0][0].as_double(), 0.0);
}

// A validity period that ends before its first day is refused as the dialogs refuse it, in the
// price list (the row) and in the BOM versions (the version, and so the sheet).
TEST(ExcelImportPeriods, AnEndBeforeTheStartIsARowError) {
    Database db = make_database();
    ExcelService svc(db);
    add_item(db, "m1", "M00001", "Čelik");
    // Row 2 ends a day before it starts and fails. Row 3 ends on the day it starts, which is
    // allowed. Row 4 has no first day, so it starts today, and its end in 2000 fails.
    ASSERT_TRUE(svc.import_price_list(write_sheet("prices.xlsx", {"Sifra", "Naziv", "Cena", "Jedinica", "Vazi_od", "Vazi_do"},
                                                  {{"M00001", "Čelik", 10.0, "kg", "2025-03-01", "2025-02-28"},
                                                   {"M00001", "Čelik", 11.0, "kg", "2025-03-01", "2025-03-01"},
                                                   {"M00001", "Čelik", 12.0, "kg", Value(), "2000-01-01"}}),
                                      db));
    // first_errors holds the messages in row order, without the log's leading "  - ".
    EXPECT_EQ(svc.last_import_counts().first_errors,
              (std::vector<std::string>{
                  "Red 2: Datum 'Važi do' (2025-02-28) ne može biti pre datuma 'Važi od' (2025-03-01)",
                  "Red 4: Datum 'Važi do' (2000-01-01) ne može biti pre datuma 'Važi od' (" + today() + ")"}));
    // Only row 3's price is stored.
    EXPECT_EQ(rows_of(db, "SELECT unit_price, valid_from, valid_to FROM price_list"),
              (std::vector<RowMap>{{{"unit_price", 11.0}, {"valid_from", "2025-03-01"}, {"valid_to", "2025-03-01"}}}));

    // Seeds version 1 so the snapshot has an existing BOM for the refused sheet to keep.
    add_version(db, "v1", "FG00001", "1");
    const auto before = snapshot(db);
    // Version 2's bad period refuses the whole sheet, so the valid version 3 is not imported
    // either. The error is named by product and version.
    EXPECT_FALSE(svc.import_bom(write_sheet("bom.xlsx", {"Proizvod", "Verzija", "Vazi_od", "Vazi_do", "Materijal", "Kolicina"},
                                            {{"FG00001", "2", "2025-06-01", "2025-05-31", "Čelik", 1.0},
                                             {"FG00001", "3", "2025-06-01", Value(), "Čelik", 1.0}}),
                                db));
    EXPECT_EQ(svc.last_import_counts().first_errors,
              std::vector<std::string>{
                  "Proizvod FG00001 v2: Datum 'Važi do' (2025-05-31) ne može biti pre datuma 'Važi od' (2025-06-01)"});
    EXPECT_EQ(snapshot(db), before);
}

}  // namespace
