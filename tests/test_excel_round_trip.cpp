// Every export sheet read back by its importer on one seeded plant: the second export equals the
// first (work orders with new numbers and the statuses the import gives them), or the import
// refuses the sheet, names the refused rows and changes nothing. The plant holds what trips a
// round trip: a finished good with an "M" code beside a material of its name, a numeric code, two
// materials of one name, stock at the limit and with the decimals backflush leaves, and an order
// stored beyond today's limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "plant/services/excel_service.h"
#include "plant/services/production_planning.h"
#include "plant/services/quantity.h"
#include "plant/services/stock_service.h"
#include "plant/store/constants.h"
#include "xlsx/workbook.h"
#include <nlohmann/json.hpp>

#include "comma_locale.h"
#include "database_snapshot.h"
#include "openpyxl.h"
#include "seed.h"
#include "test_env.h"
#include "workbook_files.h"

namespace fs = std::filesystem;
using namespace torva;
using namespace torva::plant;
using namespace torva::xlsx;
using torva::testing::make_database;
using torva::testing::PlantSeed;
using torva::testing::read_file;
using torva::testing::sheet_cells;
using torva::testing::SheetCells;
using torva::testing::snapshot;
using torva::testing::test_dir;

namespace {

std::string path_of(const std::string& name) { return (test_dir() / name).string(); }
bool logged(const std::string& text) {
    return read_file(test_dir() / "logs" / "torva.log").find(text) != std::string::npos;
}

struct RoundTrip : ::testing::Test {
    Database db = make_database();
    ExcelService svc{db};
    std::string steel, paint, table_material, twin_a, twin_b, table, chair, bench;
    std::unique_ptr<PlantSeed> seeded;  // for the tests' own rows too, so every id stays unique

    void SetUp() override {
        seeded = std::make_unique<PlantSeed>(db);
        PlantSeed& seed = *seeded;
        steel = seed.material("M00001", "Čelik", MATERIAL_TYPE_MATERIAL, 0, "kg");
        paint = seed.material("M00002", "Boja", MATERIAL_TYPE_MATERIAL, 0, "l");
        table_material = seed.material("M00007", "Sto");
        twin_a = seed.material("M00020", "Dupli");
        twin_b = seed.material("M00021", "Dupli");
        // The create-item dialog gives finished goods "M" codes too.
        table = seed.material("M00042", "Sto", MATERIAL_TYPE_FG);
        chair = seed.product("FG00001", "Stolica");
        bench = seed.material("100234", "Klupa", MATERIAL_TYPE_FG);

        seed.price(table, 99, "2026-02-01");
        seed.price(table_material, 3, "2025-01-01");
        seed.price(steel, 12.5, "2024-01-01", "2024-12-31", false, std::nullopt, "kg");
        seed.price(steel, 13.25, "2025-01-01", std::nullopt, true, std::nullopt, "kg");
        seed.price(bench, 45, "2025-03-01");

        const std::string v1 = seed.version("M00042", "1");
        const std::string v2 = seed.version("FG00001", "2");
        seed.line(v1, "M00042", steel, 2.0, "kg");
        seed.line(v1, "M00042", twin_a, 0.5);
        seed.line(v1, "M00042", paint, 0.0125, "l");
        seed.line(v2, "FG00001", twin_b, 1.0);

        seed.stock(steel, 999999.99, 0, 10, 500);
        seed.stock(paint, 99.875);  // 100 less eight units' 0.0125 l by backflush
        seed.stock(twin_a, 10);
        seed.stock(table, 5, 0, 1, 20);
        seed.stock(chair, 999999.99);

        seed.order({.product_code = "M00042", .quantity = 10, .status = WO_STATUS_RELEASED, .bom_version_id = v1,
                    .due_date = "2026-03-01", .priority = "High", .qty_reserved_pct = 50.0});
        seed.order({.product_code = "FG00001", .quantity = 5, .status = WO_STATUS_PARTIALLY_COMPLETED,
                    .bom_version_id = v2, .due_date = "2026-04-01", .qty_finished = 2, .priority = "Low"});
    }

    // Exports with `write`, imports the file with `read`, and exports again.
    template <class Write, class Read>
    std::pair<SheetCells, SheetCells> round_trip(const std::string& name, Write write, Read read) {
        const std::string first = path_of(name + "_1.xlsx"), second = path_of(name + "_2.xlsx");
        EXPECT_TRUE((svc.*write)(first));
        EXPECT_TRUE((svc.*read)(first, db)) << read_file(test_dir() / "logs" / "torva.log");
        EXPECT_TRUE((svc.*write)(second));
        return {sheet_cells(first), sheet_cells(second)};
    }
};

TEST_F(RoundTrip, PriceListSheetReadsBackOntoTheSameItems) {
    const auto before = snapshot(db, {"updated_at"});
    const auto [first, second] = round_trip("prices", &ExcelService::export_price_list, &ExcelService::import_price_list);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first.headers.back(), "Tip_proizvoda");
    // Nothing but the time stamps changed: the material "Sto" has its one price still.
    EXPECT_EQ(snapshot(db, {"updated_at"}), before);
    EXPECT_EQ(svc.last_import_counts().imported, 5);
    EXPECT_EQ(svc.last_import_counts().failed, 0);
}

// A sheet without item types (as exported before they were written) takes a row's type from its
// code; a code that an item of the other type carries fails its row in the program's words and
// never reaches the item of the same name.
TEST_F(RoundTrip, PriceRowWhoseCodeIsAnotherTypesFailsWithoutTouchingANamesake) {
    const std::string file = path_of("untyped.xlsx");
    write_table_workbook(file, {"Sifra", "Naziv", "Cena", "Jedinica", "Vazi_od"},
                         {{"M00042", "Sto", 99.0, "pcs", "2026-02-01"},
                          {"100234", "Klupa", 45.0, "pcs", "2025-03-01"},
                          {"M00001", "Čelik", 14.0, "kg", "2025-01-01"}});
    const auto before = snapshot(db, {"updated_at", "unit_price"});
    ASSERT_TRUE(svc.import_price_list(file, db));
    EXPECT_EQ(snapshot(db, {"updated_at", "unit_price"}), before);
    const std::vector<std::string> errors = {
        "Red 2: Šifra 'M00042' već postoji kao stavka tipa 'FG', a red je tipa 'Material'",
        "Red 3: Šifra '100234' već postoji kao stavka tipa 'FG', a red je tipa 'Material'"};
    EXPECT_EQ(svc.last_import_counts().first_errors, errors);
    EXPECT_FALSE(logged("UNIQUE"));
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM price_list WHERE material_id = ?", {table_material})[0][0].as_int(), 1);
}

TEST_F(RoundTrip, BomLinesSheetReadsBackOntoTheSameMaterialsByCode) {
    const auto [first, second] = round_trip("bom", &ExcelService::export_bom_items, &ExcelService::import_bom);
    EXPECT_EQ(second, first);
    // Each "Dupli" line is on its own material again.
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM bom_items WHERE material_id = ? AND product_code = 'M00042'",
                               {twin_a})[0][0]
                  .as_int(),
              1);
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM bom_items WHERE material_id = ? AND product_code = 'FG00001'",
                               {twin_b})[0][0]
                  .as_int(),
              1);
    // The orders find their product's version again.
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM work_orders WHERE bom_version_id IS NULL")[0][0].as_int(), 0);
}

// A name two materials share is refused (the whole sheet with it), and the advice it gives can
// be followed: the code in Materijal settles it.
TEST_F(RoundTrip, BomLineNamingASharedNameRefusesTheSheetUntilItGivesTheCode) {
    const auto before = snapshot(db);
    const std::string by_name = path_of("bom_names.xlsx");
    write_table_workbook(by_name, {"Proizvod", "Verzija", "Materijal", "Kolicina"},
                         {{"M00042", "1", "Čelik", 2.0}, {"M00042", "1", "Dupli", 0.5}, {"M00042", "1", "Boja", 0.0125}});
    EXPECT_FALSE(svc.import_bom(by_name, db));
    EXPECT_EQ(snapshot(db), before);  // 4 lines before, 4 after
    const std::vector<std::string> errors = {"Red 3: Naziv 'Dupli' nosi više stavki (M00020, M00021); upiši šifru stavke"};
    EXPECT_EQ(svc.last_import_counts().first_errors, errors);
    EXPECT_EQ(svc.last_import_counts().imported, 0);

    const std::string by_code = path_of("bom_codes.xlsx");
    write_table_workbook(by_code, {"Proizvod", "Verzija", "Materijal", "Kolicina"},
                         {{"M00042", "1", "Čelik", 2.0}, {"M00042", "1", "M00021", 0.5}});
    ASSERT_TRUE(svc.import_bom(by_code, db));
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM bom_items WHERE material_id = ?", {twin_b})[0][0].as_int(), 1);
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM bom_items")[0][0].as_int(), 2);

    // A code of the sheet's own column that names no material fails its row (never a namesake).
    const std::string unknown = path_of("bom_unknown.xlsx");
    write_table_workbook(unknown, {"Proizvod", "Materijal_Sifra", "Materijal_Naziv", "Kolicina", "BOM_Verzija"},
                         {{"M00042", "M00099", "Čelik", 2.0, "1"}});
    const auto kept = snapshot(db);
    EXPECT_FALSE(svc.import_bom(unknown, db));
    EXPECT_EQ(snapshot(db), kept);
    EXPECT_EQ(svc.last_import_counts().first_errors,
              std::vector<std::string>{"Red 2: Materijal sa šifrom 'M00099' nije pronađen"});
}

TEST_F(RoundTrip, StockSheetsReadBackWithTheirLimitsAndDecimals) {
    const auto [materials_1, materials_2] =
        round_trip("stock", &ExcelService::export_inventory, &ExcelService::import_inventory);
    EXPECT_EQ(materials_2, materials_1);
    const auto [goods_1, goods_2] = round_trip("fg_stock", &ExcelService::export_finished_goods_inventory,
                                               &ExcelService::import_finished_goods_inventory);
    EXPECT_EQ(goods_2, goods_1);
    EXPECT_DOUBLE_EQ(db.execute_query("SELECT current_stock FROM inventory WHERE material_id = ?", {paint})[0][0].as_double(),
                     99.875);
}

// Rows of one item add up; a sum past what a stock holds fails each row that passes it, and the
// sheet replaces nothing.
TEST_F(RoundTrip, StockRowsAddingUpPastTheLimitAreRefusedByName) {
    struct Case {
        const char* name;
        bool materials;
        std::vector<std::vector<Value>> rows;
        std::vector<std::string> errors;
    };
    const std::vector<Case> cases = {
        {"materials",
         true,
         {{"M00001", 999999.99}, {"M00001", 999999.99}, {"M00002", 1.0}, {"M00001", 999999.99}},
         {"Red 3: Zbir količina za 'M00001' u koloni 'kolicina' je 1999999.98, više od najveće zalihe 999999.99",
          "Red 5: Zbir količina za 'M00001' u koloni 'kolicina' je 1999999.98, više od najveće zalihe 999999.99"}},
        {"finished goods",
         false,
         {{"FG00001", 999999.99}, {"FG00001", 1.0}},
         {"Red 3: Zbir količina za 'FG00001' u koloni 'kolicina' je 1000000.99, više od najveće zalihe 999999.99"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path_of(std::string("sum_") + c.name + ".xlsx");
        write_table_workbook(file, {"Sifra", "Kolicina"}, c.rows);
        const auto before = snapshot(db);
        EXPECT_FALSE(c.materials ? svc.import_inventory(file, db) : svc.import_finished_goods_inventory(file, db));
        EXPECT_EQ(snapshot(db), before);
        EXPECT_EQ(svc.last_import_counts().first_errors, c.errors);
    }
    // At the limit exactly, two rows import.
    const std::string file = path_of("sum_at_limit.xlsx");
    write_table_workbook(file, {"Sifra", "Kolicina"}, {{"M00001", 999999.0}, {"M00001", 0.99}});
    ASSERT_TRUE(svc.import_inventory(file, db));
    EXPECT_DOUBLE_EQ(db.execute_query("SELECT current_stock FROM inventory WHERE material_id = ?", {steel})[0][0].as_double(),
                     999999.99);
}

// The work-order sheet reads back with new order numbers, nothing reserved, consumed or finished,
// and "Partially Completed" as "Planned"; an order stored beyond the quantity limit makes the
// sheet replace nothing.
TEST_F(RoundTrip, WorkOrderSheetReadsBackWithNewNumbersOrChangesNothing) {
    PlantSeed(db).order({.product_code = "FG00001", .quantity = 2000000, .due_date = "2026-05-01"});
    const std::string beyond = path_of("orders_beyond.xlsx");
    ASSERT_TRUE(svc.export_work_orders(beyond));
    const auto before = snapshot(db);
    EXPECT_FALSE(svc.import_work_orders(beyond, db));
    EXPECT_EQ(snapshot(db), before);  // 3 orders before, 3 after
    EXPECT_EQ(svc.last_import_counts().first_errors,
              std::vector<std::string>{
                  "Red 4: Količina 2000000 u koloni 'kolicina' je van dozvoljenog opsega 1 do 999999"});

    db.execute_update("DELETE FROM work_orders WHERE quantity = 2000000");
    const auto [first, second] =
        round_trip("orders", &ExcelService::export_work_orders, &ExcelService::import_work_orders);
    ASSERT_EQ(second.headers, first.headers);
    ASSERT_EQ(second.rows.size(), 2u);
    ASSERT_EQ(first.rows.size(), 2u);
    const std::regex number_form("WO-[0-9]{8}-[0-9A-F]{6}");
    for (std::size_t i = 0; i < first.rows.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<Cell> want = first.rows[i];
        const double qty = *want[2].as_number();
        const std::string status = want[5].as_text();
        want[0] = second.rows[i][0];
        want[5] = Cell::text(status == WO_STATUS_PARTIALLY_COMPLETED ? WO_STATUS_PLANNED : status);
        for (int col : {6, 7, 8, 9}) want[col] = Cell::number(0);
        want[10] = Cell::number(qty);
        EXPECT_EQ(second.rows[i], want);
        EXPECT_TRUE(std::regex_match(second.rows[i][0].as_text(), number_form)) << second.rows[i][0].as_text();
        EXPECT_NE(second.rows[i][0].as_text(), first.rows[i][0].as_text());
    }
}

// Each order keeps its BOM version through the sheet, whatever the import's rule for an order
// without one would give (the highest active version by text, "2" here); a sheet without the
// column still reads by that rule.
TEST_F(RoundTrip, WorkOrdersComeBackOnTheirOwnBomVersions) {
    PlantSeed& seed = *seeded;
    db.execute_update("DELETE FROM work_orders");
    const std::string v1 = seed.version("FG00001", "1"), v10 = seed.version("FG00001", "10");
    seed.order({.product_code = "FG00001", .quantity = 4, .status = WO_STATUS_IN_PROGRESS, .bom_version_id = v10});
    seed.order({.product_code = "FG00001", .quantity = 6, .status = WO_STATUS_RELEASED, .bom_version_id = v1});
    const auto versions = [&] {
        std::vector<std::pair<long long, std::string>> out;
        for (const Row& r : db.execute_query("SELECT w.quantity, v.version FROM work_orders w "
                                             "JOIN bom_versions v ON v.id = w.bom_version_id ORDER BY w.quantity"))
            out.emplace_back(r[0].as_int(), r[1].as_text());
        return out;
    };
    const std::vector<std::pair<long long, std::string>> own = {{4, "10"}, {6, "1"}};
    ASSERT_EQ(versions(), own);
    const std::string file = path_of("orders.xlsx");
    ASSERT_TRUE(svc.export_work_orders(file));
    EXPECT_EQ(sheet_cells(file).headers.back(), "BOM_Verzija");
    ASSERT_TRUE(svc.import_work_orders(file, db));
    EXPECT_EQ(versions(), own);

    const std::string without = path_of("orders_without_versions.xlsx");
    write_table_workbook(without, {"Proizvod", "Kolicina", "Status"}, {{"FG00001", 4, "In Progress"}, {"FG00001", 6, "Released"}});
    ASSERT_TRUE(svc.import_work_orders(without, db));
    EXPECT_EQ(versions(), (std::vector<std::pair<long long, std::string>>{{4, "2"}, {6, "2"}}));
}

// Under the comma-decimal locale that Qt's application takes from LANG, every sheet is written
// with a "." in every number, and reads back exactly through our import, and through openpyxl:
// what it reads is what our reader reads, and the sheet it saves again (as after an edit in
// another program) imports to the same data. A name that looks like an escape comes back whole.
TEST_F(RoundTrip, EverySheetReadsBackUnderACommaLocaleThroughOurImportAndOpenpyxl) {
    torva::testing::CommaLocale comma;
    if (!comma.available()) GTEST_SKIP() << torva::testing::kNoCommaLocale;
    auto py = torva::testing::python_with_openpyxl();
    if (!py) GTEST_SKIP() << "python3 with openpyxl is not installed";
    PlantSeed& seed = *seeded;
    const std::string lit = seed.material("M00050", "_x0041_ lit", MATERIAL_TYPE_MATERIAL, 0, "kg");
    seed.price(lit, 1234.56, "2025-01-01");
    seed.stock(lit, 4321.5, 0, 12.25, 9000.75);
    seed.line(seed.version("FG00001", "3"), "FG00001", lit, 0.0125, "kg");

    // openpyxl's reading of the file (type and value of every cell), and the file saved again.
    const std::string script = R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
rows = [[c.value for c in row] for row in wb.worksheets[0].iter_rows()]
wb.save(sys.argv[2])
print(json.dumps(rows))
)";
    struct SheetKind {
        const char* name;
        bool (ExcelService::*write)(const std::string&);
        bool (ExcelService::*read)(const std::string&, const Database&);
    };
    const std::vector<SheetKind> kinds = {
        {"prices", &ExcelService::export_price_list, &ExcelService::import_price_list},
        {"bom", &ExcelService::export_bom_items, &ExcelService::import_bom},
        {"stock", &ExcelService::export_inventory, &ExcelService::import_inventory},
        {"fg_stock", &ExcelService::export_finished_goods_inventory, &ExcelService::import_finished_goods_inventory},
        {"orders", &ExcelService::export_work_orders, &ExcelService::import_work_orders},
    };
    const std::regex comma_number("<v>[^<]*,[^<]*</v>");
    for (const SheetKind& k : kinds) {
        SCOPED_TRACE(k.name);
        const std::string first = path_of(std::string(k.name) + "_comma.xlsx");
        const std::string saved = path_of(std::string(k.name) + "_openpyxl.xlsx");
        const std::string second = path_of(std::string(k.name) + "_again.xlsx");
        ASSERT_TRUE((svc.*k.write)(first));
        const std::string xml = torva::testing::zip_entry(first, "xl/worksheets/sheet1.xml");
        EXPECT_FALSE(std::regex_search(xml, comma_number)) << xml;

        const SheetCells ours = sheet_cells(first);
        const auto theirs = nlohmann::json::parse(
            torva::testing::run_python(*py, script, {QString::fromStdString(first), QString::fromStdString(saved)}));
        ASSERT_EQ(theirs.size(), ours.rows.size() + 1);
        for (std::size_t r = 0; r < ours.rows.size(); ++r)
            for (std::size_t c = 0; c < ours.headers.size(); ++c) {
                const Cell& cell = ours.rows[r][c];
                const auto& value = c < theirs[r + 1].size() ? theirs[r + 1][c] : nlohmann::json();
                if (cell.is_number())
                    EXPECT_EQ(value.get<double>(), cell.raw_number()) << r << "," << c;
                else if (cell.is_text())
                    EXPECT_EQ(value.get<std::string>(), cell.as_text()) << r << "," << c;
                else
                    EXPECT_TRUE(value.is_null()) << r << "," << c << ": " << value.dump();
            }

        ASSERT_TRUE((svc.*k.read)(saved, db)) << read_file(test_dir() / "logs" / "torva.log");
        ASSERT_TRUE((svc.*k.write)(second));
        SheetCells want = ours, got = sheet_cells(second);
        if (std::string(k.name) == "orders") {
            // New numbers, and nothing reserved, consumed or finished, as the import sets them.
            ASSERT_EQ(got.rows.size(), want.rows.size());
            for (std::size_t r = 0; r < want.rows.size(); ++r) {
                auto& row = want.rows[r];
                row[0] = got.rows[r][0];
                if (row[5].as_text() == WO_STATUS_PARTIALLY_COMPLETED) row[5] = Cell::text(WO_STATUS_PLANNED);
                row[10] = Cell::number(*row[2].as_number());
                for (int col : {6, 7, 8, 9}) row[col] = Cell::number(0);
            }
        }
        EXPECT_EQ(got, want);
    }
    EXPECT_EQ(db.execute_query("SELECT name FROM materials WHERE id = ?", {lit})[0][0].as_text(), "_x0041_ lit");
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM materials")[0][0].as_int(), 9);
}

}  // namespace

namespace {

// Stock the program itself keeps after backflush carries the float residue of its
// subtractions, and its sheet reads back: 999999.99 less 1.3333 forty times is
// 999946.6579999977; 0.1 and 0.2 received and 0.3 consumed leave 2.8e-17, which is no stock (the
// row is skipped as 0); 5.0001 less 5 is 9.999999999976694e-05, which is 0.0001.
TEST(RoundTripAfterBackflush, StockWithTheResidueOfConsumptionsReadsBack) {
    Database db = make_database();
    PlantSeed seed(db);
    const std::string steel = seed.material("M00001", "Čelik", MATERIAL_TYPE_MATERIAL, 0, "kg");
    const std::string paint = seed.material("M00002", "Boja", MATERIAL_TYPE_MATERIAL, 0, "l");
    const std::string tin = seed.material("M00003", "Kalaj", MATERIAL_TYPE_MATERIAL, 0, "kg");
    seed.product("FG00001", "Stolica");
    seed.product("FG00002", "Sto");
    const std::string chairs = seed.version("FG00001", "1"), tables = seed.version("FG00002", "1");
    seed.line(chairs, "FG00001", steel, 1.3333, "kg");
    seed.line(tables, "FG00002", paint, 0.3, "l");
    seed.line(tables, "FG00002", tin, 5.0, "kg");
    StockService stock(db);
    for (const auto& [id, qty] : std::vector<std::pair<std::string, double>>{
             {steel, 999999.99}, {paint, 0.1}, {paint, 0.2}, {tin, 5.0001}})
        ASSERT_EQ(stock.receive(id, qty, 2.5).status, ReceiptOutcome::Status::Received);
    ProductionPlanningEngine engine(db);
    const std::string chair_order = seed.order(
        {.product_code = "FG00001", .quantity = 1000, .status = WO_STATUS_IN_PROGRESS, .bom_version_id = chairs});
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(engine.backflush_wo(chair_order, 1));
    ASSERT_TRUE(engine.backflush_wo(
        seed.order({.product_code = "FG00002", .quantity = 1, .status = WO_STATUS_IN_PROGRESS, .bom_version_id = tables}),
        1));

    ExcelService svc(db);
    const std::string first = path_of("backflushed_1.xlsx"), second = path_of("backflushed_2.xlsx");
    ASSERT_TRUE(svc.export_inventory(first));
    EXPECT_TRUE(svc.import_inventory(first, db));
    EXPECT_EQ(svc.last_import_counts().first_errors, std::vector<std::string>{});
    ASSERT_TRUE(svc.export_inventory(second));
    // The same sheet, but the used-up paint has no stock row any more, and each figure is stored
    // as its field shows it: 999946.658 and 0.0001, without the residue of the subtractions.
    SheetCells want = sheet_cells(first);
    ASSERT_EQ(want.rows.size(), 3u);
    std::erase_if(want.rows, [](const std::vector<Cell>& row) { return row[0].as_text() == "M00002"; });
    for (auto& row : want.rows)
        for (std::size_t col = 2; col < row.size(); ++col)
            if (row[col].is_number())
                row[col] = Cell::number(stored_at(row[col].raw_number(), col <= 4 ? MATERIAL_STOCK_DECIMALS : STOCK_DECIMALS));
    EXPECT_EQ(want.rows[0][2], Cell::number(999946.658));
    EXPECT_EQ(want.rows[1][2], Cell::number(0.0001));
    EXPECT_EQ(sheet_cells(second), want);
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM inventory WHERE material_id = ?", {paint})[0][0].as_int(), 0);
}

}  // namespace
