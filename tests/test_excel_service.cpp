// ExcelService exports: each sheet's columns and values for a seeded database, read back with
// our reader; empty results, refused tables and failures answer false.
#include <gtest/gtest.h>

#include <QProcess>

#include <filesystem>

#include "plant/services/excel_service.h"
#include "common/logger.h"
#include "xlsx/workbook.h"
#include "test_env.h"
#include "workbook_files.h"

namespace fs = std::filesystem;
using namespace torva;
using namespace torva::plant;
using namespace torva::xlsx;
using torva::testing::make_database;
using torva::testing::sheet_cells;
using torva::testing::SheetCells;
using torva::testing::read_file;
using torva::testing::test_dir;

namespace {

const char* const kStamp = "2025-01-01T10:00:00Z";

void add_material(Connection& c, const std::string& id, const std::string& code, const std::string& name,
                  const std::string& type) {
    c.execute("INSERT INTO materials (id, code, name, type, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
              {id, code, name, type, kStamp, kStamp});
}

void add_price(Connection& c, const std::string& id, const std::string& material, double price, const std::string& from,
               const Value& to, int active) {
    c.execute(
        "INSERT INTO price_list (id, material_id, sifra, unit_price, uom, valid_from, valid_to, is_active, created_at, "
        "updated_at) VALUES (?, ?, '', ?, 'kg', ?, ?, ?, ?, ?)",
        {id, material, price, from, to, active, kStamp, kStamp});
}

void add_stock(Connection& c, const std::string& id, const std::string& material, double on_hand, double reserved,
               double min, double max) {
    c.execute(
        "INSERT INTO inventory (id, material_id, current_stock, reserved_stock, min_stock, max_stock, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {id, material, on_hand, reserved, min, max, kStamp, kStamp});
}

void add_order(Connection& c, const std::string& id, const std::string& number, int qty, int finished,
               const std::string& created) {
    c.execute(
        "INSERT INTO work_orders (id, order_number, product_code, quantity, due_date, priority, status, qty_finished, "
        "qty_reserved_pct, qty_consumed_pct, created_at, updated_at) VALUES (?, ?, 'FG00001', ?, '2025-02-01', 'High', "
        "'Planned', ?, 50.0, 25.5, ?, ?)",
        {id, number, qty, finished, created, created});
}

void seed(Database& db) {
    db.transaction([](Connection& c) {
        add_material(c, "m1", "M00001", "Čelik", "Material");
        add_material(c, "m2", "M00002", "Boja", "Material");
        add_material(c, "f1", "FG00001", "Sto", "FG");
        add_material(c, "f2", "FG00002", "Stolica", "FG");  // no stock row
        add_price(c, "p1", "m1", 120.5, "2024-01-01", Value(), 1);
        add_price(c, "p2", "m1", 99, "2025-01-01", "2025-12-31", 0);
        add_price(c, "p3", "f1", 5000, "2024-06-01", Value(), 1);
        c.execute("INSERT INTO bom_versions (id, product_code, version, description, valid_from, valid_to, is_active, "
                  "created_at, updated_at) VALUES ('v1', 'FG00001', '1', 'Prva', '2024-01-01', NULL, 1, ?, ?), "
                  "('v2', 'FG00001', '10', NULL, '2024-05-01', '2024-12-31', 0, ?, ?)",
                  {kStamp, kStamp, kStamp, kStamp});
        c.execute("INSERT INTO bom_items (id, product_code, material_id, quantity_required, unit, version_id, "
                  "created_at, updated_at) VALUES ('b1', 'FG00001', 'm2', 0.5, 'l', 'v1', ?, ?), "
                  "('b2', 'FG00001', 'm1', 2, 'kg', NULL, ?, ?)",
                  {kStamp, kStamp, kStamp, kStamp});
        add_stock(c, "i1", "m1", 100, 30, 10, 500);
        add_stock(c, "i2", "f1", 7, 0, 1, 20);
        add_stock(c, "i3", "m2", 10.3, 0.1, 0, 0);  // available 10.2, not 10.200000000000001
        add_order(c, "w1", "WO-1", 10, 12, "2025-01-02T08:00:00Z");
        add_order(c, "w2", "WO-2", 0, 0, "2025-01-03T08:00:00Z");
        c.execute("UPDATE work_orders SET bom_version_id = 'v2' WHERE id = 'w1'");
    });
    // A BOM line whose material row is missing (written without foreign-key checks).
    Connection raw(db.db_path);
    raw.execute("INSERT INTO bom_items (id, product_code, material_id, quantity_required, created_at, updated_at) "
                "VALUES ('b3', 'FG00001', 'gone', 1, ?, ?)",
                {kStamp, kStamp});
    raw.commit();
}


Cell T(const char* s) { return Cell::text(s); }
Cell N(double v) { return Cell::number(v); }
const Cell E;

std::string log_text() { return read_file(test_dir() / "logs" / "torva.log"); }

}  // namespace

TEST(ExcelServiceExports, EachSheetHasItsColumnsAndValues) {
    Database db = make_database();
    seed(db);
    ExcelService svc(db);
    using Export = bool (ExcelService::*)(const std::string&);
    struct Case {
        const char* name;
        Export fn;
        std::vector<std::string> headers;
        std::vector<std::vector<Cell>> rows;
    };
    const std::vector<Case> cases = {
        {"price list", &ExcelService::export_price_list,
         {"Sifra", "Naziv", "Cena", "Jedinica", "Vazi_od", "Vazi_do", "Aktivna", "Tip_proizvoda"},
         {{T("FG00001"), T("Sto"), N(5000), T("kg"), T("2024-06-01"), E, T("Da"), T("FG")},
          {T("M00001"), T("Čelik"), N(99), T("kg"), T("2025-01-01"), T("2025-12-31"), T("Ne"), T("Material")},
          {T("M00001"), T("Čelik"), N(120.5), T("kg"), T("2024-01-01"), E, T("Da"), T("Material")}}},
        {"BOM versions", &ExcelService::export_bom_versions,
         {"Proizvod", "Verzija", "Opis", "Vazi_od", "Vazi_do", "Aktivna"},
         {{T("FG00001"), T("1"), T("Prva"), T("2024-01-01"), E, T("Da")},
          {T("FG00001"), T("10"), E, T("2024-05-01"), T("2024-12-31"), T("Ne")}}},
        {"BOM lines", &ExcelService::export_bom_items,
         {"Proizvod", "Materijal_Sifra", "Materijal_Naziv", "Kolicina", "Jedinica", "BOM_Verzija"},
         {{T("FG00001"), T("M00001"), T("Čelik"), N(2), T("kg"), E},
          {T("FG00001"), T("M00002"), T("Boja"), N(0.5), T("l"), T("1")}}},
        {"material stock", &ExcelService::export_inventory,
         {"Sifra", "Naziv", "Na_zalihama", "Rezervisano", "Raspolozivo", "Min", "Max"},
         {{T("M00001"), T("Čelik"), N(100), N(30), N(70), N(10), N(500)},
          {T("M00002"), T("Boja"), N(10.3), N(0.1), N(10.2), N(0), N(0)}}},
        {"work orders", &ExcelService::export_work_orders,
         {"WO_Number", "Proizvod", "Kolicina", "Rok", "Prioritet", "Status", "Rezervisano_Pct", "Potroseno_Pct",
          "Zavrseno", "Procenat_Zavrseno", "Preostalo", "BOM_Verzija"},
         {{T("WO-2"), T("FG00001"), N(0), T("2025-02-01"), T("High"), T("Planned"), N(50), N(25.5), N(0), N(0), N(0), E},
          {T("WO-1"), T("FG00001"), N(10), T("2025-02-01"), T("High"), T("Planned"), N(50), N(25.5), N(12), N(120),
           N(-2), T("10")}}},
        {"finished-goods stock", &ExcelService::export_finished_goods_inventory,
         {"Sifra", "Naziv", "Na_zalihama", "Min", "Max"},
         {{T("FG00001"), T("Sto"), N(7), N(1), N(20)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path p = test_dir() / (std::string(c.name) + ".xlsx");
        ASSERT_TRUE((svc.*c.fn)(p.string()));
        SheetCells e = sheet_cells(p);
        EXPECT_EQ(e.headers, c.headers);
        EXPECT_EQ(e.rows, c.rows);
    }
    EXPECT_NE(log_text().find("Successfully exported 3 rows to " + (test_dir() / "price list.xlsx").string()),
              std::string::npos);
}

TEST(ExcelServiceExports, EmptyResultAnswersFalseWithoutFile) {
    Database db = make_database();
    ExcelService svc(db);
    using Export = bool (ExcelService::*)(const std::string&);
    for (Export fn : {&ExcelService::export_price_list, &ExcelService::export_bom_versions,
                      &ExcelService::export_bom_items, &ExcelService::export_inventory,
                      &ExcelService::export_work_orders, &ExcelService::export_finished_goods_inventory}) {
        fs::path p = test_dir() / "empty.xlsx";
        EXPECT_FALSE((svc.*fn)(p.string()));
        EXPECT_FALSE(fs::exists(p));
    }
    EXPECT_FALSE(svc.export_to_excel("materials", (test_dir() / "m.xlsx").string()));
    EXPECT_FALSE(fs::exists(test_dir() / "m.xlsx"));
}

TEST(ExcelServiceExports, WholeTableAndRefusedTable) {
    Database db = make_database();
    seed(db);
    ExcelService svc(db);
    fs::path p = test_dir() / "materials.xlsx";
    ASSERT_TRUE(svc.export_to_excel("materials", p.string()));
    Sheet s = read_first_sheet(p.string());
    EXPECT_EQ(s.headers.front(), "id");
    EXPECT_TRUE(s.has_column("row_version"));
    EXPECT_EQ(s.rows.size(), 4u);

    fs::path q = test_dir() / "x.xlsx";
    EXPECT_FALSE(svc.export_to_excel("period_costs", q.string()));
    EXPECT_FALSE(svc.export_to_excel("materials; DROP TABLE materials", q.string()));
    EXPECT_FALSE(fs::exists(q));
    EXPECT_NE(log_text().find("Attempted to access unauthorized table: period_costs"), std::string::npos);
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) AS n FROM materials").at(0)["n"].as_int(), 4);

    // With a query the table name plays no part.
    EXPECT_TRUE(svc.export_to_excel("anything", q.string(), "SELECT code FROM materials"));
}

TEST(ExcelServiceExports, FailuresAnswerFalseAndLogTheirKind) {
    Database db = make_database();
    seed(db);
    ExcelService svc(db);
    EXPECT_FALSE(svc.export_price_list((test_dir() / "missing" / "p.xlsx").string()));
    EXPECT_NE(log_text().find("File not found error while exporting to Excel: "), std::string::npos);
    EXPECT_FALSE(svc.export_to_excel("", (test_dir() / "q.xlsx").string(), "SELECT * FROM no_such_table"));
    EXPECT_NE(log_text().find("Unexpected error while exporting to Excel: "), std::string::npos);
    EXPECT_FALSE(fs::exists(test_dir() / "q.xlsx"));

    // Permission failures cannot be produced as root; the log text follows the error's kind.
    const std::vector<std::pair<WorkbookError::Kind, std::string>> cases = {
        {WorkbookError::Kind::NotFound, "File not found error while importing price list: boom"},
        {WorkbookError::Kind::PermissionDenied, "Permission error while importing price list (file may be open): boom"},
        {WorkbookError::Kind::InvalidFormat, "Unexpected error while importing price list: boom"},
        {WorkbookError::Kind::Other, "Unexpected error while importing price list: boom"},
    };
    for (const auto& [kind, text] : cases) {
        ExcelService::log_failure("importing price list", WorkbookError(kind, "boom"));
        EXPECT_NE(log_text().find(text), std::string::npos) << text;
    }
}

// An export that runs out of memory (the process capped as `ulimit -v` caps it) answers false
// and logs its cause, and leaves no file; it never ends the program. Each cap is a process of
// its own running the program's export; a generous one exports every row, as the rows stream.
TEST(ExcelServiceExports, AnExportWithoutMemoryAnswersFalseWithItsCause) {
    const fs::path folder = test_dir() / "capped";
    fs::create_directories(folder);
    const fs::path file = folder / "torva_clean.db";
    constexpr int kPrices = 20000;
    {
        Database db(file.string());
        db.transaction([](Connection& c) {
            for (int i = 0; i < kPrices; ++i) {
                const std::string id = "m" + std::to_string(i);
                add_material(c, id, "M" + std::to_string(100000 + i), "Materijal " + std::to_string(i), "Material");
                add_price(c, "p" + std::to_string(i), id, 1.25 + i, "2025-01-01", Value(), 1);
            }
        });
    }
    bool failed_once = false;
    for (int megabytes : {0, 1, 2, 4, 8, 64}) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        const fs::path out = folder / ("prices_" + std::to_string(megabytes) + ".xlsx");
        QProcess peer;
        peer.start(QString(TORVA_BIN_DIR) + "/torva_export_peer",
                   {QString::fromStdString(file.string()), QString::fromStdString(out.string()), QString::number(megabytes * 1024)});
        ASSERT_TRUE(peer.waitForFinished(120000));
        const std::string output = peer.readAllStandardOutput().toStdString();
        ASSERT_EQ(peer.exitStatus(), QProcess::NormalExit) << output << peer.readAllStandardError().toStdString();
        ASSERT_EQ(peer.exitCode(), 0) << output;
        const std::size_t at = output.rfind("answer: ");
        ASSERT_NE(at, std::string::npos) << output;
        const std::string said = output.substr(at);
        if (said == "answer: true\n") {
            EXPECT_EQ(read_first_sheet(out.string()).rows.size(), static_cast<std::size_t>(kPrices));
        } else {
            EXPECT_EQ(said, "answer: false\n") << output;
            failed_once = true;
            EXPECT_FALSE(fs::exists(out));
        }
        if (megabytes == 64) EXPECT_EQ(said, "answer: true\n");
    }
    EXPECT_TRUE(failed_once);
    const std::string log = read_file(folder / "logs" / "torva.log");
    EXPECT_NE(log.find("Unexpected error while exporting to Excel: "), std::string::npos) << log;
}
