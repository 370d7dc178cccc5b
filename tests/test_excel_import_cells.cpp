// Imports of cells as other programs write them: formulas saved without their values, numbers
// of any length, shared-string cells without an index, dates before the first day, a chart as
// the first sheet; stock values no dialog accepts; names that several items carry; and rows
// handed to the imports as the reader reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "plant/services/excel_service.h"
#include "plant/store/constants.h"
#include "openpyxl.h"
#include "seed.h"
#include "small_disk.h"
#include "test_env.h"
#include "workbook_files.h"
#include "xlsx/workbook.h"

namespace fs = std::filesystem;
using namespace torva;
using namespace torva::plant;
using namespace torva::xlsx;
using torva::testing::make_database;
using torva::testing::PlantSeed;
using torva::testing::python_with_openpyxl;
using torva::testing::read_file;
using torva::testing::run_python;
using torva::testing::test_dir;

namespace {

std::string log_text() { return read_file(test_dir() / "logs" / "torva.log"); }
bool logged(const std::string& text) { return log_text().find(text) != std::string::npos; }

long long count(const Database& db, const std::string& sql) { return db.execute_query(sql)[0][0].as_int(); }

std::string path_of(const std::string& name) { return (test_dir() / name).string(); }

// An inline-string cell and a number cell of the hand-made sheets.
std::string is(const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}
std::string num(const std::string& ref, const std::string& value, const std::string& style = "") {
    return "<c r=\"" + ref + "\"" + (style.empty() ? "" : " s=\"" + style + "\"") + "><v>" + value + "</v></c>";
}
std::string row(int n, const std::string& cells) { return "<row r=\"" + std::to_string(n) + "\">" + cells + "</row>"; }

// A workbook around hand-made rows, with shared strings and a date style (s="1") when given.
std::string hand_made(const std::string& name, const std::string& rows, const std::string& shared = "") {
    const std::string styles = std::string("<styleSheet xmlns=\"") + torva::testing::kMain +
                               "\"><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
    std::string p = path_of(name);
    torva::testing::write_zip(p, torva::testing::standard_workbook(torva::testing::sheet_xml(rows), shared, styles));
    return p;
}

// A workbook that openpyxl writes with `script` (which saves to sys.argv[1]); none without it.
std::optional<std::string> written_by_openpyxl(const std::string& name, const std::string& script) {
    auto py = python_with_openpyxl();
    if (!py) return std::nullopt;
    const std::string file = path_of(name);
    run_python(*py, "import sys, openpyxl\n" + script, {QString::fromStdString(file)});
    return file;
}

std::string price_header() { return row(1, is("A1", "Sifra") + is("B1", "Naziv") + is("C1", "Cena") + is("D1", "Jedinica")); }

}  // namespace

// ---------------------------------------------------------------- formulas without values

// openpyxl writes a formula without a value (it calculates nothing); a program that never
// opened the file in a spreadsheet program hands such a sheet on.
TEST(ExcelImportCells, FormulaWithoutItsValueFailsItsRowNamingRowAndColumn) {
    auto written = written_by_openpyxl("formulas.xlsx", R"(
wb = openpyxl.Workbook()
ws = wb.active
ws.append(["Sifra", "Naziv", "Cena", "Jedinica", "Napomena"])
for i in range(1, 10):
    ws.append(["M%05d" % i, "Stavka %d" % i, 2.5 * i, "kg", "=C%d*2" % (i + 1)])
ws["B5"] = '=A5&" kopija"'
ws["C7"] = "=C6+1"
wb.save(sys.argv[1])
)");
    if (!written) GTEST_SKIP() << "python3 with openpyxl is not installed";
    const std::string file = *written;

    Sheet sheet = read_first_sheet(file);
    ASSERT_EQ(sheet.rows.size(), 9u);
    EXPECT_TRUE(sheet.cell(sheet.rows[3], "naziv").is_uncalculated());
    EXPECT_EQ(sheet.cell(sheet.rows[3], "naziv").as_text(), "=A5&\" kopija\"");

    Database db = make_database();
    ExcelService svc(db);
    ASSERT_TRUE(svc.import_price_list(file, db));
    // A formula in a column the import does not read changes nothing.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM price_list"), 7);
    EXPECT_EQ(svc.last_import_counts().failed, 2);
    EXPECT_TRUE(logged("Errors during price list import: 2 errors occurred"));
    EXPECT_TRUE(logged("Red 5: Formula u koloni 'naziv' nema sačuvanu vrednost: '=A5&\" kopija\"'"));
    EXPECT_TRUE(logged("Red 7: Formula u koloni 'cena' nema sačuvanu vrednost: '=C6+1'"));
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM materials WHERE name LIKE '=%'"), 0);
}

// ---------------------------------------------------------------- numbers

TEST(ExcelImportCells, NumbersOfAnyLengthReadAsTheNearestDouble) {
    const std::string seventy = "1234567890123456789012345678901234567890123456789012345678901234567890";
    const std::string padded = std::string(80, '0') + "12.5";
    const std::string long_fraction = "3." + std::string(90, '3');
    const std::string tiny = "1e-400";
    std::string file =
        hand_made("numbers.xlsx", row(1, is("A1", "X")) + row(2, num("A2", seventy)) + row(3, num("A3", padded)) +
                                      row(4, num("A4", " " + long_fraction + " ")) + row(5, num("A5", tiny)));
    Sheet sheet = read_first_sheet(file);
    ASSERT_EQ(sheet.rows.size(), 4u);
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(sheet.rows[0].at(0), Cell::number(std::strtod(seventy.c_str(), nullptr)));
    EXPECT_EQ(sheet.rows[1].at(0), Cell::number(12.5));
    EXPECT_EQ(sheet.rows[2].at(0), Cell::number(std::strtod(long_fraction.c_str(), nullptr)));
    EXPECT_EQ(sheet.rows[3].at(0), Cell::number(0.0));
}

TEST(ExcelImportCells, ANumberCellThatIsNoNumberFailsItsRowQuotingTheCell) {
    const std::string seventy = "12345.5" + std::string(63, '0');  // a price, however long it is written
    std::string file = hand_made("bad_numbers.xlsx", price_header() +
                                                        row(2, is("B2", "Dugi broj") + num("C2", seventy) + is("D2", "kg")) +
                                                        row(3, is("B3", "Slovo") + num("C3", "12abc") + is("D3", "kg")) +
                                                        row(4, is("B4", "Preveliki") + num("C4", "1e999") + is("D4", "kg")) +
                                                        row(5, num("B5", "x1") + num("C5", "4") + is("D5", "kg")));
    Sheet sheet = read_first_sheet(file);
    ASSERT_EQ(sheet.rows.size(), 4u);
    EXPECT_TRUE(sheet.cell(sheet.rows[1], "cena").is_bad_number());
    EXPECT_EQ(sheet.cell(sheet.rows[1], "cena").as_text(), "12abc");

    Database db = make_database();
    ExcelService svc(db);
    ASSERT_TRUE(svc.import_price_list(file, db));
    auto price = db.execute_query("SELECT p.unit_price FROM price_list p JOIN materials m ON m.id = p.material_id "
                                  "WHERE m.name = 'Dugi broj'");
    ASSERT_EQ(price.size(), 1u);
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(price[0][0].as_double(), std::strtod(seventy.c_str(), nullptr));
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM price_list"), 1);
    EXPECT_TRUE(logged("Red 3: Neispravan broj u koloni 'cena': '12abc'"));
    EXPECT_TRUE(logged("Red 4: Neispravan broj u koloni 'cena': '1e999'"));
    EXPECT_TRUE(logged("Red 5: Neispravan broj u koloni 'naziv': 'x1'"));
    EXPECT_FALSE(logged("Invalid number"));
}

// ---------------------------------------------------------------- shared strings

TEST(ExcelImportCells, SharedStringCellWithoutAnIndexIsAnEmptyCell) {
    const std::string shared = std::string("<sst xmlns=\"") + torva::testing::kMain +
                               "\"><si><t>Sifra</t></si><si><t>Naziv</t></si><si><t>Cena</t></si><si><t>Jedinica</t></si>"
                               "<si><t>Vijak</t></si><si><t>kg</t></si></sst>";
    auto s = [](const std::string& ref, const std::string& index) {
        return "<c r=\"" + ref + "\" t=\"s\">" + (index == "-" ? "<v/>" : "<v>" + index + "</v>") + "</c>";
    };
    const std::string header = row(1, s("A1", "0") + s("B1", "1") + s("C1", "2") + s("D1", "3"));
    std::string file = hand_made("empty_index.xlsx",
                                 header + row(2, s("A2", "-") + s("B2", "4") + num("C2", "3") + s("D2", "5")) +
                                     row(3, s("A3", " ") + s("B3", "-") + num("C3", "3") + s("D3", "5")),
                                 shared);
    Sheet sheet = read_first_sheet(file);
    ASSERT_EQ(sheet.rows.size(), 2u);
    EXPECT_TRUE(sheet.cell(sheet.rows[0], "sifra").is_empty());
    EXPECT_TRUE(sheet.cell(sheet.rows[1], "naziv").is_empty());

    Database db = make_database();
    ExcelService svc(db);
    ASSERT_TRUE(svc.import_price_list(file, db));
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM materials WHERE name = 'Vijak' AND code = 'M00001'"), 1);
    EXPECT_EQ(svc.last_import_counts().imported, 1);  // the row without a name is skipped

    // An index past the shared strings still refuses the workbook.
    std::string out_of_range =
        hand_made("index_past.xlsx", header + row(2, s("A2", "9") + s("B2", "4") + num("C2", "3")), shared);
    EXPECT_FALSE(svc.import_price_list(out_of_range, db));
    EXPECT_TRUE(logged("A shared string index out of range"));
}

// ---------------------------------------------------------------- dates and chart sheets

TEST(ExcelImportCells, RefusedDateQuotesTheDateTheCellStandsFor) {
    struct Case {
        const char* serial;
        const char* quoted;
    };
    const std::vector<Case> cases = {{"0", "1899-12-31"}, {"0.5", "1899-12-31 12:00:00"}, {"-3", "-3.0"}};
    Database db = make_database();
    PlantSeed(db).product("FG00001", "Sto");
    std::string rows = row(1, is("A1", "Proizvod") + is("B1", "Kolicina") + is("C1", "Rok"));
    int n = 2;
    for (const Case& c : cases) {
        const std::string r = std::to_string(n);
        rows += row(n++, is("A" + r, "FG00001") + num("B" + r, "5") + num("C" + r, c.serial, "1"));
    }
    rows += row(n, is("A" + std::to_string(n), "FG00001") + num("B" + std::to_string(n), "5"));
    ExcelService svc(db);
    EXPECT_FALSE(svc.import_work_orders(hand_made("due.xlsx", rows), db));  // refused rows: nothing replaced
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM work_orders"), 0);
    n = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_TRUE(logged("Red " + std::to_string(n++) + ": Neispravan datum u koloni 'rok': '" + c.quoted +
                           "' (očekuje se YYYY-MM-DD)"));
    }
    EXPECT_FALSE(logged("'00:00:00'"));
}

TEST(ExcelImportCells, ChartAsTheFirstSheetIsToldAsNoTable) {
    auto written = written_by_openpyxl("chart_first.xlsx", R"(
from openpyxl.chart import BarChart, Reference
wb = openpyxl.Workbook()
ws = wb.active
ws.append(["Naziv", "Cena", "Jedinica"])
ws.append(["Vijak", 3, "kg"])
chart = BarChart()
chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=2), titles_from_data=True)
cs = wb.create_chartsheet("Grafikon", 0)
cs.add_chart(chart)
wb.save(sys.argv[1])
)");
    if (!written) GTEST_SKIP() << "python3 with openpyxl is not installed";
    const std::string file = *written;
    Database db = make_database();
    ExcelService svc(db);
    EXPECT_FALSE(svc.import_price_list(file, db));
    EXPECT_TRUE(logged("The workbook's first sheet 'Grafikon' is a chart and holds no table"));
    EXPECT_FALSE(logged("missing required columns"));
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM materials"), 0);
}

// ---------------------------------------------------------------- ranges and decimals

// A stock row holds what the receipt and limit dialogs accept: a quantity from 0.0001 to
// 999999.99 (0 or less is skipped) with no more decimals than the program stores (4 for a
// material, whose stock backflush lowers by BOM quantities; 2 for a finished good), limits from
// 0 to 999999.99 with 2 decimals. A value outside fails its row naming it, and the sheet
// replaces nothing.
TEST(ExcelImportCells, StockValuesNoDialogAcceptsFailTheirRowNamingTheValue) {
    struct Case {
        const char* what;
        double qty, min, max;
        const char* message;                // for both kinds; nullptr: the row imports
        const char* goods_message = nullptr;  // for finished goods, where it differs
        bool skipped = false;                 // the row imports nothing, as a quantity of 0
    };
    const char* const range = " je van dozvoljenog opsega 0.0 do 999999.99";
    const std::vector<Case> cases = {
        // 0.0000 in the stock field, as the residue that backflush leaves of a used-up stock.
        {"denormal quantity", 1e-320, 0, 0, nullptr, nullptr, true},
        {"quantity below the smallest", 0.00005, 0, 0, "Količina 5e-05 u koloni 'kolicina'"},
        {"quantity above the largest", 1e6, 0, 0, "Količina 1000000.0 u koloni 'kolicina'"},
        {"negative minimum", 5, -10, 0, "Minimum -10.0 u koloni 'min'"},
        {"negative maximum", 5, 0, -1, "Maksimum -1.0 u koloni 'max'"},
        {"maximum above the largest", 5, 0, 1e7, "Maksimum 10000000.0 u koloni 'max'"},
        {"quantity of 4 decimals", 12.3456, 0, 0, nullptr, "Količina 12.3456 u koloni 'kolicina' ima više od 2 decimale"},
        {"quantity of 5 decimals", 12.34567, 0, 0, "Količina 12.34567 u koloni 'kolicina' ima više od 4 decimale",
         "Količina 12.34567 u koloni 'kolicina' ima više od 2 decimale"},
        {"quantity of 2 decimals", 12.34, 0, 0, nullptr},
        {"minimum of 3 decimals", 5, 1.125, 0, "Minimum 1.125 u koloni 'min' ima više od 2 decimale"},
        {"maximum of 3 decimals", 5, 0, 9.999, "Maksimum 9.999 u koloni 'max' ima više od 2 decimale"},
    };
    int made = 0;
    for (bool materials : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (materials ? " (materials)" : " (finished goods)"));
            Database db = make_database("ranges" + std::to_string(++made) + ".db");
            {
                PlantSeed seed(db);
                seed.material("M00001", "Čelik");
                seed.material("M00002", "Bakar");
                seed.product("FG00001", "Sto");
                seed.product("FG00002", "Stolica");
            }
            const std::string bad = materials ? "M00001" : "FG00001", good = materials ? "M00002" : "FG00002";
            std::vector<std::vector<Value>> rows = {{bad, c.qty, c.min, c.max}, {good, 3.0, 1.0, 9.0}};
            std::string file = path_of("ranges.xlsx");
            write_table_workbook(file, {materials ? "Materijal" : "Proizvod", "Kolicina", "Min", "Max"}, rows);
            ExcelService svc(db);
            const bool imported = materials ? svc.import_inventory(file, db) : svc.import_finished_goods_inventory(file, db);
            const char* message = !materials && c.goods_message ? c.goods_message : c.message;
            EXPECT_EQ(imported, message == nullptr);
            const int stocked = message ? 0 : (c.skipped ? 1 : 2);
            EXPECT_EQ(count(db, "SELECT COUNT(*) FROM inventory"), stocked);
            EXPECT_EQ(count(db, "SELECT COUNT(*) FROM inventory_moves"), stocked);
            if (message) {
                const std::string wanted = std::string("Red 2: ") + message;
                ASSERT_EQ(svc.last_import_counts().first_errors.size(), 1u);
                EXPECT_EQ(svc.last_import_counts().first_errors[0].substr(0, wanted.size()), wanted);
                if (c.qty == 5 && std::string(message).find("decimale") == std::string::npos)
                    EXPECT_TRUE(logged(wanted + range));
            }
        }
    }
}

// A BOM line, a work order and a price hold what their dialogs accept: a line quantity from
// 0.0001 to 999999.99 with 4 decimals, an order quantity a whole number from 1 to 999999, a
// price above 0 (at least 0.01, the smallest a price field holds) up to 999999.99 with 2
// decimals; 0 or less is skipped as before. A value outside fails its row, naming the value
// and the range or the decimals. The price list keeps the row beside it; a replacing import
// replaces nothing.
TEST(ExcelImportCells, ValuesNoDialogAcceptsFailTheirRowNamingTheValueAndTheRange) {
    enum Kind { Bom, Order, Price, StockPrice };
    struct Case {
        Kind kind;
        Value value;
        const char* message;  // nullptr: the row imports
    };
    const std::string line_range = " u koloni 'kolicina' je van dozvoljenog opsega 0.0001 do 999999.99";
    const std::string order_range = " u koloni 'kolicina' je van dozvoljenog opsega 1 do 999999";
    const std::string price_range = " u koloni 'cena' je van dozvoljenog opsega 0.01 do 999999.99";
    const std::vector<std::pair<Case, std::string>> cases = {
        {{Bom, 1e-320, "Količina 1e-320"}, line_range},
        {{Bom, 5e6, "Količina 5000000.0"}, line_range},
        {{Bom, 0.00005, "Količina 5e-05"}, line_range},
        {{Bom, 0.00125, "Količina 0.00125 u koloni 'kolicina' ima više od 4 decimale"}, ""},
        {{Bom, 0.0001, nullptr}, ""},
        {{Bom, 0.0125, nullptr}, ""},
        {{Bom, 999999.99, nullptr}, ""},
        {{Order, 9.1e18, "Količina 9.1e+18"}, order_range},
        {{Order, "9100000000000000000", "Količina 9100000000000000000"}, order_range},
        {{Order, "123456789012345678901234567890", "Količina 123456789012345678901234567890"}, order_range},
        {{Order, 1e6, "Količina 1000000"}, order_range},
        {{Order, 999999.7, "Količina '999999.7' nije ceo broj"}, ""},
        {{Order, 1.9, "Količina '1.9' nije ceo broj"}, ""},
        {{Order, 999999.5, "Količina '999999.5' nije ceo broj"}, ""},
        {{Order, 0.5, "Količina '0.5' nije ceo broj"}, ""},
        {{Order, 0.1 * 30, nullptr}, ""},  // 3.0000000000000004: 3
        {{Order, 999999, nullptr}, ""},
        {{Order, "0000000000000000000042", nullptr}, ""},
        {{Price, 1e308, "Cena 1e+308"}, price_range},
        {{Price, 1e-320, "Cena 1e-320"}, price_range},
        {{Price, 4.9e-324, "Cena 5e-324"}, price_range},
        {{Price, 1.85e6, "Cena 1850000.0"}, price_range},
        {{Price, 0.005, "Cena 0.005"}, price_range},
        {{Price, 12.345, "Cena 12.345 u koloni 'cena' ima više od 2 decimale"}, ""},
        {{Price, 0.7 - 0.4, nullptr}, ""},  // 0.29999999999999993: 0.30
        {{Price, 0.01, nullptr}, ""},
        {{Price, 999999.99, nullptr}, ""},
        {{StockPrice, 1e308, "Cena 1e+308"}, price_range},
        {{StockPrice, 2e6, "Cena 2000000.0"}, price_range},
        {{StockPrice, 2.345, "Cena 2.345 u koloni 'cena' ima više od 2 decimale"}, ""},
    };
    int made = 0;
    for (const auto& [c, range] : cases) {
        SCOPED_TRACE(std::to_string(made) + ": " + c.value.as_text());
        const std::string tag = std::to_string(++made);
        Database db = make_database("values" + tag + ".db");
        {
            PlantSeed seed(db);
            seed.material("M00001", "Čelik");
            seed.material("M00002", "Bakar");
            seed.product("FG00001", "Sto");
        }
        ExcelService svc(db);
        const std::string file = path_of("values" + tag + ".xlsx");
        bool imported = false;
        std::string stored_sql;  // the bad row's value, when it is stored
        switch (c.kind) {
            case Bom:
                write_table_workbook(file, {"Proizvod", "Verzija", "Materijal", "Kolicina"},
                                     {{"FG00001", "1", "Čelik", c.value}, {"FG00001", "1", "Bakar", 2.0}});
                imported = svc.import_bom(file, db);
                stored_sql = "SELECT COUNT(*) FROM bom_items WHERE material_id = 'mat-M00001'";
                break;
            case Order:
                write_table_workbook(file, {"Proizvod", "Kolicina"}, {{"FG00001", c.value}, {"FG00001", 5}});
                imported = svc.import_work_orders(file, db);
                stored_sql = "SELECT COUNT(*) FROM work_orders WHERE quantity <> 5";
                break;
            case Price:
                write_table_workbook(file, {"Sifra", "Naziv", "Cena", "Jedinica"},
                                     {{"M00001", "Čelik", c.value, "kg"}, {"M00002", "Bakar", 2.0, "kg"}});
                imported = svc.import_price_list(file, db);
                stored_sql = "SELECT COUNT(*) FROM price_list WHERE material_id = 'mat-M00001'";
                break;
            case StockPrice:
                write_table_workbook(file, {"Materijal", "Kolicina", "Cena"}, {{"M00001", 1.0, c.value}, {"M00002", 1.0, 2.0}});
                imported = svc.import_inventory(file, db);
                stored_sql = "SELECT COUNT(*) FROM fifo_layers WHERE material_id = 'mat-M00001'";
                break;
        }
        const bool merges = c.kind == Price;
        EXPECT_EQ(imported, !c.message || merges);
        // The BOM import counts its version beside its lines.
        const long long kept = !c.message ? 2 : merges ? 1 : 0;
        EXPECT_EQ(svc.last_import_counts().imported, kept + (c.kind == Bom && kept ? 1 : 0));
        EXPECT_EQ(count(db, stored_sql), c.message ? 0 : 1);
        if (c.message) {
            EXPECT_EQ(svc.last_import_counts().first_errors,
                      std::vector<std::string>{"Red 2: " + std::string(c.message) + range});
            EXPECT_EQ(svc.last_import_counts().failed, 1);
        }
    }
    EXPECT_EQ(made, static_cast<int>(cases.size()));
}

// ---------------------------------------------------------------- names several items carry

TEST(ExcelImportCells, NameThatSeveralItemsCarryIsRefusedNamingTheirCodes) {
    auto seeded = [made = 0]() mutable {
        Database db = make_database("names" + std::to_string(++made) + ".db");
        {
            PlantSeed seed(db);
            seed.material("M00003", "Steel");
            seed.material("M00001", "Steel");
            seed.material("M00002", "Copper");
            seed.product("FG00001", "Table");
            seed.product("FG00002", "Table");
        }
        return db;
    };
    const std::string refused = "Naziv 'Steel' nosi više stavki (M00001, M00003); upiši šifru stavke";

    {
        SCOPED_TRACE("price list");
        Database db = seeded();
        std::string file = path_of("prices.xlsx");
        write_table_workbook(file, {"Sifra", "Naziv", "Cena", "Jedinica"},
                             {{Value(), "Steel", 4.0, "kg"}, {"M00003", "Steel", 5.0, "kg"}, {Value(), "Copper", 6.0, "kg"}});
        ExcelService svc(db);
        ASSERT_TRUE(svc.import_price_list(file, db));
        EXPECT_TRUE(logged("Red 2: " + refused));
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM price_list WHERE material_id = 'mat-M00003' AND unit_price = 5"), 1);
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM price_list WHERE material_id = 'mat-M00001'"), 0);
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM price_list WHERE material_id = 'mat-M00002'"), 1);
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM materials"), 5);  // nothing created in their place
    }
    {
        SCOPED_TRACE("BOM");
        Database db = seeded();
        std::string file = path_of("bom.xlsx");
        write_table_workbook(file, {"Proizvod", "Verzija", "Materijal", "Kolicina"},
                             {{"FG00001", "1", "Steel", 2.0}, {"FG00001", "1", "Copper", 1.0}});
        ExcelService svc(db);
        EXPECT_FALSE(svc.import_bom(file, db));  // the sheet replaces nothing
        EXPECT_TRUE(logged("Red 2: " + refused));
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM bom_items"), 0);
    }
    {
        SCOPED_TRACE("stock");
        Database db = seeded();
        std::string file = path_of("stock.xlsx");
        write_table_workbook(file, {"Naziv", "Kolicina"}, {{"Steel", 2.0}, {"Copper", 1.0}});
        ExcelService svc(db);
        EXPECT_FALSE(svc.import_inventory(file, db));
        EXPECT_TRUE(logged("Red 2: " + refused));
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM inventory"), 0);

        std::string fg = path_of("fg.xlsx");
        write_table_workbook(fg, {"Naziv", "Kolicina"}, {{"Table", 2.0}, {"Table", 1.0}});
        EXPECT_FALSE(svc.import_finished_goods_inventory(fg, db));
        EXPECT_TRUE(logged("Red 3: Naziv 'Table' nosi više stavki (FG00001, FG00002); upiši šifru stavke"));
    }
}

// ---------------------------------------------------------------- rows as they are read

// The rows the imports are handed as the reader reads them are those read_first_sheet keeps,
// in pieces parsed on several threads or on one, with the shared strings in memory or in a
// file of the reader's own (mapped, in the temporary folder: TMPDIR, or /tmp when TMPDIR names
// no folder), and in memory again when no such file can be made there. Rows kept past the read
// keep their texts.
TEST(ExcelImportCells, StreamedRowsAreTheRowsTheSheetHolds) {
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 3000; ++i)
        rows.push_back({"M" + std::to_string(10000 + i), "Stavka " + std::string(i % 40, 'x'), i * 0.5,
                        i % 3 ? Value("kg") : Value()});
    std::string file = path_of("many.xlsx");
    torva::testing::write_shared_strings_workbook(file, {"Sifra", "Naziv", "Cena", "Jedinica"}, rows);
    const Sheet whole = read_first_sheet(file);
    const fs::path temp = test_dir() / "temp";
    fs::create_directories(temp);
    const std::string old_temp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    // Whether the reader's own file in the temporary folder ("" for "/") is mapped into the
    // process: an unnamed file shows as "{folder}/#{inode} (deleted)", one made by name and
    // unlinked as "{folder}/torva_strings_XXXXXX (deleted)". Nothing else counts: the folder may
    // hold the test program itself and its libraries too, in a folder of any name.
    auto mapped_from = [](const std::string& folder) {
        const std::string maps = read_file("/proc/self/maps");
        const std::string deleted = " (deleted)";
        for (std::size_t at = 0, end; at < maps.size(); at = end + 1) {
            end = std::min(maps.find('\n', at), maps.size());
            const std::size_t path = maps.find(" /", at);
            if (path >= end) continue;
            const std::string file = maps.substr(path + 1, end - path - 1);
            if (file.size() <= folder.size() + 1 + deleted.size() || file.compare(0, folder.size() + 1, folder + "/") != 0 ||
                !file.ends_with(deleted))
                continue;
            const std::string name = file.substr(folder.size() + 1, file.size() - folder.size() - 1 - deleted.size());
            if (name.find('/') != std::string::npos) continue;
            const bool unnamed = name.size() > 1 && name[0] == '#' &&
                                 name.find_first_not_of("0123456789", 1) == std::string::npos;
            if (unnamed || (name.rfind("torva_strings_", 0) == 0 && name.size() == 20)) return true;
        }
        return false;
    };
    enum Strings { InMemory, InAFile, NoSuchFolder, NoFileCanBeMade };
    for (Strings strings : {InMemory, InAFile, NoSuchFolder, NoFileCanBeMade})
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, strings " + std::to_string(strings));
            ReadLimits limits;
            limits.threads = threads;
            limits.piece_bytes = 4096;
            if (strings != InMemory) limits.stored_strings_bytes = 0;
            // /proc takes no files: the strings stay in memory.
            const fs::path named = strings == NoSuchFolder ? temp / "missing" : strings == NoFileCanBeMade ? "/proc" : temp;
            setenv("TMPDIR", named.c_str(), 1);
            const fs::path folder = strings == NoSuchFolder ? fs::path("/tmp") : named;
            std::vector<std::string> headers;
            std::vector<SheetRow> got;
            bool mapped = false, in_root = false;
            stream_first_sheet(
                file, [&](const Sheet& head) { headers = head.headers; },
                [&](const SheetRow& r) {
                    if (got.empty()) {
                        mapped = mapped_from(folder.string());
                        in_root = mapped_from("");
                    }
                    got.push_back(r);
                },
                limits);
            EXPECT_EQ(mapped, strings == InAFile || strings == NoSuchFolder);
            EXPECT_FALSE(in_root);
            EXPECT_EQ(headers, whole.headers);
            ASSERT_EQ(got.size(), whole.rows.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i].number, whole.rows[i].number);
                ASSERT_EQ(got[i].cells, whole.rows[i].cells);
            }
            got.clear();
            EXPECT_FALSE(mapped_from(folder.string()));  // gone with the last row that held its texts
        }
    if (old_temp.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", old_temp.c_str(), 1);
}

// Shared strings that cannot go to a file stay in memory beside what the import holds, so they
// may take half the sheet's memory only; past it the read is refused naming the folder. So do
// strings whose file is made but cannot be written (TMPDIR on a full disk).
TEST(ExcelImportCells, SharedStringsWithoutAFileTakeHalfTheMemoryCap) {
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 4000; ++i) rows.push_back({"Stavka " + std::to_string(100000 + i) + std::string(87, 'x')});
    const std::string file = path_of("strings.xlsx");
    torva::testing::write_shared_strings_workbook(file, {"Naziv"}, rows);  // about 480,000 bytes of shared strings
    const std::string old_temp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ReadLimits limits;
    limits.stored_strings_bytes = 0;
    limits.max_sheet_bytes = 700'000;
    torva::testing::SmallDisk full(test_dir() / "full", "1m");
    if (full.mounted()) full.fill();
    struct Case {
        std::string folder;
        std::string refusal;  // empty: read
    };
    std::vector<Case> cases = {
        {"/tmp", ""},
        {"/proc", "(more than 0 MB in memory for its shared strings, as no temporary file could be made in /proc)"},
    };
    if (full.mounted())
        cases.push_back({full.dir().string(), "(more than 0 MB in memory for its shared strings, as the temporary file in " +
                                                  full.dir().string() + " could not be written)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        setenv("TMPDIR", c.folder.c_str(), 1);
        std::size_t read = 0;
        std::string refused;
        try {
            stream_first_sheet(file, [](const Sheet&) {}, [&](const SheetRow&) { ++read; }, limits);
        } catch (const WorkbookError& e) {
            refused = e.what();
        }
        if (c.refusal.empty()) {
            EXPECT_EQ(read, rows.size());
            EXPECT_EQ(refused, "");
        } else {
            EXPECT_EQ(read, 0u);
            EXPECT_NE(refused.find("The sheet is too large for the reader " + c.refusal), std::string::npos) << refused;
        }
    }
    if (old_temp.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", old_temp.c_str(), 1);
    if (!full.mounted()) GTEST_SKIP() << "the full disk: " << full.why_not();
}

// A read that hands its rows on keeps only the shared strings, so they alone meet the memory
// cap: the rows in flight never count, however many there are and however long the import
// takes over each. The same sheet is read or refused whatever the threads, pieces and pace of
// the reader, and the import accepts exactly what the reader accepts.
TEST(ExcelImportCells, ASheetIsReadOrRefusedForItsSharedStringsAloneWhateverThePace) {
    // 2,000 prices whose 300-character names are shared strings (as spreadsheet programs write
    // texts), and the same shared strings under the header row alone.
    std::vector<std::vector<Value>> prices;
    for (int i = 0; i < 2000; ++i) {
        std::string name = "Materijal " + std::to_string(i) + " ";
        while (name.size() < 300) name += static_cast<char>('a' + (name.size() * 7 + static_cast<std::size_t>(i)) % 26);
        prices.push_back({name, 1.0 + i % 50, "kg"});
    }
    const std::string file = path_of("shared_names.xlsx");
    torva::testing::write_shared_strings_workbook(file, {"Naziv", "Cena", "Jedinica"}, prices);
    const std::string sheet_part = "xl/worksheets/sheet1.xml";
    std::string sheet = torva::testing::zip_entry(file, sheet_part);
    const std::size_t header_end = sheet.find("</row>") + 6, data_end = sheet.find("</sheetData>");
    ASSERT_LT(header_end, data_end);
    torva::testing::Entries header_only;
    {
        zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, nullptr);
        ASSERT_NE(z, nullptr);
        for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
            const std::string name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
            header_only.emplace_back(name, name == sheet_part ? sheet.substr(0, header_end) + sheet.substr(data_end)
                                                              : torva::testing::zip_entry(file, name));
        }
        zip_discard(z);
    }
    const std::string header_file = path_of("shared_names_header.xlsx");
    torva::testing::write_zip(header_file, header_only);

    // Reading modes: threads and piece sizes, a consumer that takes its time over each row (it
    // copies the row's cells many times), so parsed pieces wait for it, and the shared strings
    // kept in a file of the reader's own rather than in memory.
    struct Mode {
        const char* what;
        unsigned threads;
        std::size_t piece_bytes;
        bool slow;
        bool stored = false;
    };
    const Mode modes[] = {{"four threads", 4, 1u << 20, false},
                          {"four threads, small pieces, a slow consumer", 4, 4096, true},
                          {"one thread, small pieces", 1, 4096, false},
                          {"one thread, a slow consumer", 1, 1u << 20, true},
                          {"four threads, the strings in a file", 4, 1u << 20, false, true}};
    auto streams = [](const std::string& path, std::uint64_t max_bytes, const Mode& m) {
        ReadLimits limits;
        limits.max_sheet_bytes = max_bytes;
        limits.threads = m.threads;
        limits.piece_bytes = m.piece_bytes;
        if (m.stored) limits.stored_strings_bytes = 0;
        std::size_t rows = 0;
        try {
            stream_first_sheet(
                path, [](const Sheet&) {},
                [&](const SheetRow& r) {
                    ++rows;
                    for (int k = 0; m.slow && k < 200; ++k) std::vector<Cell> copy(r.cells);
                },
                limits);
        } catch (const WorkbookError& e) {
            EXPECT_NE(std::string(e.what()).find("The sheet is too large for the reader (more than"), std::string::npos)
                << e.what();
            return false;
        }
        EXPECT_EQ(rows, path.find("header") == std::string::npos ? 2000u : 0u);
        return true;
    };
    // The smallest cap under which the header-only workbook is read: its shared strings' memory.
    std::uint64_t low = 1, high = 64u << 20;
    while (low < high) {
        const std::uint64_t mid = low + (high - low) / 2;
        if (streams(header_file, mid, modes[0]))
            high = mid;
        else
            low = mid + 1;
    }
    const std::uint64_t shared_bytes = low;
    ASSERT_GT(shared_bytes, 600'000u);  // 2,000 names of 300 characters
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.what);
        EXPECT_TRUE(streams(file, shared_bytes, m));
        EXPECT_FALSE(streams(file, shared_bytes - 1, m));
    }
    // Kept whole, the rows count too.
    ReadLimits keep;
    keep.max_sheet_bytes = shared_bytes;
    EXPECT_THROW(read_first_sheet(file, keep), WorkbookError);

    // The imports take what the reader takes, and refuse what it refuses.
    for (std::uint64_t cap : {shared_bytes, shared_bytes - 1}) {
        SCOPED_TRACE(cap);
        Database db = make_database(cap == shared_bytes ? "accepted.db" : "refused.db");
        ExcelService svc(db);
        ReadLimits limits;
        limits.max_sheet_bytes = cap;
        svc.set_read_limits(limits);
        const bool imported = svc.import_price_list(file, db);
        EXPECT_EQ(imported, cap == shared_bytes);
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM price_list"), imported ? 2000 : 0);
    }
    EXPECT_TRUE(logged("Unexpected error while importing price list: The sheet is too large for the reader (more than"));
}

TEST(ExcelImportCells, RowsOutOfOrderRefuseTheImportAndChangeNothing) {
    Database db = make_database();
    PlantSeed(db).material("M00001", "Čelik");
    std::string file = hand_made("unordered.xlsx", price_header() + row(3, is("B3", "Prvi") + num("C3", "2") + is("D3", "kg")) +
                                                       row(2, is("B2", "Drugi") + num("C2", "2") + is("D2", "kg")));
    ExcelService svc(db);
    EXPECT_FALSE(svc.import_price_list(file, db));
    EXPECT_TRUE(logged("are out of order (row 2 after row 3)"));
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM materials"), 1);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM price_list"), 0);
}

// The BOM import takes its rows as they are read but logs its errors in the order of its
// groups: by product, then version, then row, whatever the sheet order.
TEST(ExcelImportCells, BomErrorsAreLoggedInTheOrderOfTheGroups) {
    Database db = make_database();
    {
        PlantSeed seed(db);
        seed.material("M00001", "Bakar");
    }
    std::string file = path_of("bom_order.xlsx");
    write_table_workbook(file, {"Proizvod", "Verzija", "Materijal", "Kolicina"},
                         {{"FG00002", "1", "Nema A", 1.0},
                          {"FG00001", "2", "Nema B", 1.0},
                          {"FG00001", "1", "Nema C", 1.0},
                          {"FG00001", "1", "Bakar", 1.0},
                          {"FG00001", "1", "Nema D", 1.0}});
    ExcelService svc(db);
    EXPECT_FALSE(svc.import_bom(file, db));
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM bom_versions"), 0);
    const std::string log = log_text();
    std::vector<std::size_t> at;
    for (const char* e : {"Red 4: Materijal 'Nema C'", "Red 6: Materijal 'Nema D'", "Red 3: Materijal 'Nema B'",
                          "Red 2: Materijal 'Nema A'"}) {
        at.push_back(log.find(e));
        ASSERT_NE(at.back(), std::string::npos) << e;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
}
