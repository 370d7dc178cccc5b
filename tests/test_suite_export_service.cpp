// The second shell's export service: the task, MRP and report workbooks read back, the PDF
// pages, the CSV text, the one value text, file names kept inside exports/, and failed
// exports that keep the older file.
#include <gtest/gtest.h>
#include <zip.h>

#include <QFont>
#include <QPdfWriter>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <random>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "suite/services/export_service.h"
#include "comma_locale.h"
#include "openpyxl.h"
#include "pdf_text.h"
#include "suite/services/pdf_report.h"
#include "suite/services/pdf_text_layer.h"
#include "test_env.h"
#include "xlsx/workbook.h"

namespace fs = std::filesystem;
using namespace torva::suite;
using torva::testing::expect_pdf_table;
using torva::testing::read_file;
using torva::testing::test_dir;

namespace {

std::string log_text() { return read_file(test_dir() / "logs" / "torva.log"); }

// One part of a workbook package, as text.
std::string package_part(const std::string& path, const std::string& part) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!z) return {};
    std::string out;
    zip_stat_t st;
    if (zip_stat(z, part.c_str(), 0, &st) == 0) {
        zip_file_t* f = zip_fopen(z, part.c_str(), 0);
        out.resize(st.size);
        zip_fread(f, out.data(), st.size);
        zip_fclose(f);
    }
    zip_close(z);
    return out;
}

// The width a sheet stores for a column set to `chars` characters (the writer adds Excel's
// cell padding: whole 1/256 of a 7-pixel digit).
double stored_width(double chars) { return static_cast<int>((chars * 7 + 5) / 7 * 256) / 256.0; }

double column_width(const std::string& sheet_xml, int col) {
    std::regex re("<col min=\"" + std::to_string(col) + "\" max=\"" + std::to_string(col) + "\" width=\"([0-9.]+)\"");
    std::smatch m;
    if (!std::regex_search(sheet_xml, m, re)) return -1;
    return std::stod(m[1]);
}

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

int pdf_pages(const std::string& bytes) {
    std::regex page("/Type\\s*/Page[^s]");
    return static_cast<int>(std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), page), std::sregex_iterator()));
}

FieldMap task(const std::string& id, const std::string& name) {
    return FieldMap{{"id", id},           {"name", name},         {"description", "Cut sheets"},
                    {"start_date", "2025-03-01"}, {"end_date", "2025-03-04"}, {"progress", 40},
                    {"priority", "High"}, {"machine", "Laser 1"}, {"worker", "Ana"},
                    {"dependencies", FieldMap::array()}, {"status", "In Progress"}};
}

// The cells of the rows as the PDF export writes them (under the first row's keys).
std::vector<std::vector<std::string>> cell_texts(const FieldMaps& rows) {
    std::vector<std::vector<std::string>> out;
    for (const auto& row : rows) {
        std::vector<std::string> cells;
        for (auto it = rows.front().begin(); it != rows.front().end(); ++it)
            cells.push_back(row.contains(it.key()) ? export_value_text(row[it.key()]) : "");
        out.push_back(std::move(cells));
    }
    return out;
}

std::vector<std::string> keys_of(const FieldMap& row) {
    std::vector<std::string> keys;
    for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
    return keys;
}

// `n` words found nowhere else in a table: "{tag}w0 {tag}w1 ...".
std::string tokens(const std::string& tag, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " " : "") + tag + "w" + std::to_string(i);
    return out;
}

// A task as the Gantt view exports it: the fourteen columns of the task table.
FieldMap gantt_task(int n, const std::string& name, const std::string& description, const std::string& status) {
    const std::string id = "T-000" + std::to_string(n);
    return FieldMap{{"id", id},
                    {"name", name},
                    {"description", description},
                    {"start_date", "2026-12-0" + std::to_string(n)},
                    {"end_date", "2026-12-1" + std::to_string(n)},
                    {"progress", 10 * n},
                    {"priority", "Critical"},
                    {"machine", "Press 2"},
                    {"worker", "Milica Jovanović"},
                    {"dependencies", "[]"},
                    {"status", status},
                    {"row_version", 0},
                    {"created_at", "2026-11-30T08:15:00Z"},
                    {"updated_at", "2026-11-30T08:15:00Z"}};
}

struct Requirement {  // the fields the MRP engine's record carries
    std::string material_id, material_code, material_name;
    double gross_requirement, scheduled_receipts, projected_on_hand, net_requirement, planned_order_receipt,
        planned_order_release;
    long long lead_time_days;
    double unit_cost, total_cost;
};

}  // namespace

TEST(SuiteExportService, BuildsTheExportFolderAndReportsItsCapabilities) {
    ExportService svc;
    EXPECT_TRUE(fs::is_directory(test_dir() / "exports"));
    EXPECT_EQ(svc.get_export_directory(), "exports");
    EXPECT_EQ(svc.get_export_capabilities(), (FieldMap{{"excel", true}, {"pdf", true}, {"csv", true}}));

    set_export_facilities_override(ExportFacilities{.excel = false, .pdf = false});
    EXPECT_EQ(svc.get_export_capabilities(), (FieldMap{{"excel", false}, {"pdf", false}, {"csv", true}}));
    EXPECT_THROW(svc.export_to_pdf({FieldMap{{"a", 1}}}, "Plan", "plan.pdf"), ExportUnavailableError);
    EXPECT_THROW(svc.export_tasks_to_excel({task("t1", "Cut")}, "tasks.xlsx"), ExportUnavailableError);
    EXPECT_THROW(svc.export_mrp_rows_to_excel({}, "mrp.xlsx"), ExportUnavailableError);
    try {
        svc.export_to_pdf({}, "Plan");
    } catch (const ExportUnavailableError& e) {
        EXPECT_NE(std::string(e.what()).find("PDF"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("Install"), std::string::npos);
    }
    EXPECT_TRUE(files_in(test_dir() / "exports").empty());
    // CSV needs nothing.
    EXPECT_TRUE(fs::exists(svc.export_to_csv({FieldMap{{"a", 1}}}, "a.csv")));
}

TEST(SuiteExportService, TaskWorkbookReadsBackWithItsCaptionsValuesAndStyle) {
    ExportService svc;
    FieldMap sparse = FieldMap{{"id", "t2"}, {"name", "Weld"}, {"description", nullptr}, {"status", "Pending"}};
    std::string path = svc.export_tasks_to_excel({task("t1", "Cut"), sparse});
    EXPECT_TRUE(std::regex_match(path, std::regex("exports/tasks_export_\\d{8}_\\d{6}\\.xlsx"))) << path;
    EXPECT_NE(log_text().find("Tasks exported to Excel: " + path), std::string::npos);

    torva::xlsx::Sheet sheet = torva::xlsx::read_first_sheet(path);
    EXPECT_EQ(sheet.name, "Production Tasks");
    EXPECT_EQ(sheet.header_texts, (std::vector<std::string>{"Task ID", "Task Name", "Description", "Start Date",
                                                            "End Date", "Progress (%)", "Priority", "Machine",
                                                            "Worker", "Status"}));
    ASSERT_EQ(sheet.rows.size(), 2u);
    const auto& first = sheet.rows[0];
    EXPECT_EQ(first.at(0).as_text(), "t1");
    EXPECT_EQ(first.at(3).as_text(), "2025-03-01");
    EXPECT_TRUE(first.at(5).is_number());
    EXPECT_EQ(first.at(5).raw_number(), 40);
    EXPECT_EQ(first.at(9).as_text(), "In Progress");
    const auto& second = sheet.rows[1];
    EXPECT_TRUE(second.at(2).is_empty());       // description absent
    EXPECT_EQ(second.at(5).raw_number(), 0);    // no progress: 0
    EXPECT_TRUE(second.at(5).is_number());
    EXPECT_TRUE(second.at(3).is_empty());       // key missing: empty text

    std::string styles = package_part(path, "xl/styles.xml");
    EXPECT_NE(styles.find("FF366092"), std::string::npos);
    EXPECT_NE(styles.find("FFFFFFFF"), std::string::npos);
    EXPECT_NE(styles.find("<b/>"), std::string::npos);
    EXPECT_NE(styles.find("style=\"thin\""), std::string::npos);
    std::string xml = package_part(path, "xl/worksheets/sheet1.xml");
    // "Description": its caption, 11 characters, is its longest text.
    EXPECT_DOUBLE_EQ(column_width(xml, 3), stored_width(13));
    // "Progress (%)": the caption (12) beats "40".
    EXPECT_DOUBLE_EQ(column_width(xml, 6), stored_width(14));
}

TEST(SuiteExportService, ColumnWidthsComeFromTheLongestTextAndStopAt50) {
    ExportService svc;
    FieldMap long_name = task("t1", std::string(60, 'x'));
    long_name["status"] = "Done";
    long_name["worker"] = "Željko Đorđević";  // 15 characters, more bytes
    std::string path = svc.export_tasks_to_excel({long_name}, "widths.xlsx");
    std::string xml = package_part(path, "xl/worksheets/sheet1.xml");
    EXPECT_DOUBLE_EQ(column_width(xml, 2), stored_width(50));
    EXPECT_DOUBLE_EQ(column_width(xml, 10), stored_width(8));  // "Status" + 2
    EXPECT_DOUBLE_EQ(column_width(xml, 9), stored_width(17));
}

TEST(SuiteExportService, MrpWorkbookShowsTheOrderStatusOfEachRequirement) {
    ExportService svc;
    std::vector<Requirement> reqs = {
        {"m1", "M001", "Steel", 10, 0, 12, 0, 0, 0, 3, 2.5, 0},
        {"m2", "M002", "Paint", 4, 0, 3.5, 0.5, 0.5, 0.5, 7, 10, 5},
    };
    std::string path = svc.export_mrp_to_excel(reqs);
    EXPECT_TRUE(std::regex_match(path, std::regex("exports/mrp_requirements_\\d{8}_\\d{6}\\.xlsx"))) << path;
    torva::xlsx::Sheet sheet = torva::xlsx::read_first_sheet(path);
    EXPECT_EQ(sheet.name, "MRP Requirements");
    EXPECT_EQ(sheet.header_texts.front(), "Material Code");
    EXPECT_EQ(sheet.header_texts.back(), "Status");
    ASSERT_EQ(sheet.rows.size(), 2u);
    EXPECT_EQ(sheet.rows[0].at(9).as_text(), "Sufficient Stock");
    EXPECT_EQ(sheet.rows[1].at(9).as_text(), "Order Required");
    EXPECT_EQ(sheet.rows[1].at(3).raw_number(), 0.5);   // net requirement
    EXPECT_EQ(sheet.rows[1].at(5).raw_number(), 0.5);   // planned order
    EXPECT_EQ(sheet.rows[1].at(6).raw_number(), 7);     // lead time
    EXPECT_NE(package_part(path, "xl/styles.xml").find("FFDC3545"), std::string::npos);
    EXPECT_NE(log_text().find("MRP requirements exported to Excel: " + path), std::string::npos);
}

TEST(SuiteExportService, ReportWorkbookTakesTheRowsOwnKeys) {
    ExportService svc;
    std::string path = svc.export_rows_to_excel(
        {FieldMap{{"Month", "2025-03"}, {"Completion Rate", 25.0}, {"Total Tasks", 4}}}, "kpi.xlsx");
    torva::xlsx::Sheet sheet = torva::xlsx::read_first_sheet(path);
    EXPECT_EQ(sheet.header_texts, (std::vector<std::string>{"Month", "Completion Rate", "Total Tasks"}));
    ASSERT_EQ(sheet.rows.size(), 1u);
    EXPECT_EQ(sheet.rows[0].at(0).as_text(), "2025-03");
    EXPECT_EQ(sheet.rows[0].at(1).raw_number(), 25.0);
    EXPECT_NE(package_part(path, "xl/styles.xml").find("FF366092"), std::string::npos);
}

// Under the comma-decimal locale that Qt's application takes from LANG, every number the
// service writes keeps its "." point: workbook cells and column widths, CSV fields, the JSON of
// list and map values and the PDF table. openpyxl reads every cell of each workbook as our
// reader does, a text that looks like an escape too.
TEST(SuiteExportService, NumbersKeepTheirPointUnderACommaLocale) {
    torva::testing::CommaLocale comma;
    if (!comma.available()) GTEST_SKIP() << torva::testing::kNoCommaLocale;
    ExportService svc;
    FieldMap cut = task("t1", "_x0041_ lit");
    cut["progress"] = 12.5;
    const std::vector<Requirement> reqs = {{"m1", "M001", "_x0053_teel", 12345.67, 0, 0.25, 1.5, 1.5, 1.5, 3, 2.75, 4.125}};
    const std::vector<std::string> workbooks = {
        svc.export_tasks_to_excel({cut}, "tasks.xlsx"),
        svc.export_mrp_to_excel(reqs, "mrp.xlsx"),
        svc.export_rows_to_excel({FieldMap{{"Month", "2025-03"}, {"Completion Rate", 25.75}}}, "report.xlsx"),
    };
    const std::vector<std::vector<double>> numbers = {{12.5}, {12345.67, 1.5, 0.25, 1.5, 3, 2.75, 4.125}, {25.75}};
    const std::regex comma_number("(<v>[^<]*,[^<]*</v>)|(width=\"[^\"]*,)");
    auto py = torva::testing::python_with_openpyxl();
    for (std::size_t i = 0; i < workbooks.size(); ++i) {
        SCOPED_TRACE(workbooks[i]);
        const std::string xml = package_part(workbooks[i], "xl/worksheets/sheet1.xml");
        EXPECT_FALSE(std::regex_search(xml, comma_number)) << xml;
        EXPECT_TRUE(std::regex_search(xml, std::regex("width=\"[0-9]+\\.[0-9]+\""))) << xml;
        std::vector<double> ours;
        // The sheet held while its cells are read (a range over a member of a temporary would
        // outlive it).
        const torva::xlsx::Sheet sheet = torva::xlsx::read_first_sheet(workbooks[i]);
        for (const auto& cell : sheet.rows.at(0).cells)
            if (cell.is_number()) ours.push_back(cell.raw_number());
        EXPECT_EQ(ours, numbers[i]);
        EXPECT_NE(std::find(sheet.rows[0].cells.begin(), sheet.rows[0].cells.end(), torva::xlsx::Cell::text(
                                i == 0 ? "_x0041_ lit" : i == 1 ? "_x0053_teel" : "2025-03")),
                  sheet.rows[0].cells.end());
        if (!py) continue;
        const std::string script = R"(
import json, sys, openpyxl
print(json.dumps([[c.value for c in row] for row in openpyxl.load_workbook(sys.argv[1]).worksheets[0].iter_rows()]))
)";
        nlohmann::json want = nlohmann::json::array({sheet.header_texts});
        nlohmann::json row = nlohmann::json::array();
        for (const auto& cell : sheet.rows[0].cells)
            row.push_back(cell.is_number() ? nlohmann::json(cell.raw_number())
                          : cell.is_empty() ? nlohmann::json() : nlohmann::json(cell.as_text()));
        want.push_back(row);
        EXPECT_EQ(nlohmann::json::parse(torva::testing::run_python(*py, script, {QString::fromStdString(workbooks[i])})),
                  want);
    }
    const std::string csv = svc.export_to_csv(
        {FieldMap{{"qty", 1234.5}, {"cost", 0.475}, {"split", FieldMap::array({0.5, 2.25})}}}, "numbers.csv");
    EXPECT_EQ(read_file(csv), "qty,cost,split\r\n1234.5,0.475,\"[0.5, 2.25]\"\r\n");
    const std::string pdf = svc.export_to_pdf({FieldMap{{"qty", 1234.5}, {"cost", 0.475}}}, "Numbers", "numbers.pdf");
    const auto pages = torva::testing::pdf_page_words(pdf);
    ASSERT_EQ(pages.size(), 1u);
    for (const char* number : {"1234.5", "0.475"})
        EXPECT_NE(std::find(pages[0].begin(), pages[0].end(), number), pages[0].end()) << number;
}

TEST(SuiteExportService, ValueTextOfEveryKind) {
    struct Case {
        FieldMap value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {nullptr, ""},
        {"Laser 1", "Laser 1"},
        {7, "7"},
        {-12, "-12"},
        {100.0, "100.0"},
        {0.475, "0.475"},
        {1e-05, "1e-05"},
        {true, "true"},
        {FieldMap::array({"t1", "t2"}), "[\"t1\", \"t2\"]"},
        {FieldMap{{"a", 1}, {"b", "č"}}, "{\"a\": 1, \"b\": \"\\u010d\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(export_value_text(c.value), c.text) << c.value.dump();
}

TEST(SuiteExportService, CsvWritesQuotedFieldsValueTextsAndCrLf) {
    ExportService svc;
    FieldMaps rows = {
        FieldMap{{"name", "Cut, weld"}, {"qty", 100.0}, {"note", "say \"hi\""}, {"deps", FieldMap::array({"a"})}},
        FieldMap{{"name", "Šav\nnovi"}, {"qty", 7}, {"note", nullptr}},
        FieldMap{{"qty", 0.475}},
    };
    std::string path = svc.export_to_csv(rows, "plan.csv");
    EXPECT_EQ(path, "exports/plan.csv");
    EXPECT_EQ(read_file(path),
              "name,qty,note,deps\r\n"
              "\"Cut, weld\",100.0,\"say \"\"hi\"\"\",\"[\"\"a\"\"]\"\r\n"
              "\"Šav\nnovi\",7,,\r\n"
              ",0.475,,\r\n");
    EXPECT_NE(log_text().find("Data exported to CSV: exports/plan.csv"), std::string::npos);
}

// A text that a spreadsheet would run as a formula is written so that it shows as text; numbers,
// also negative ones, stay numbers.
TEST(SuiteExportService, CsvTextThatStartsLikeAFormulaIsWrittenAsText) {
    ExportService svc;
    const struct {
        FieldMap value;
        const char* cell;
    } cases[] = {
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+1+2", "'+1+2"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tTab", "'\tTab"},
        {"\rcr", "\"'\rcr\""},
        {-5, "-5"},
        {-0.5, "-0.5"},
        {"a=b", "a=b"},
        {"-", "-"},  // a lone sign stands for no value
        {"", ""},
    };
    FieldMaps rows;
    for (const auto& c : cases) rows.push_back(FieldMap{{"text", c.value}});
    std::string expected = "text\r\n";
    for (const auto& c : cases) expected += std::string(c.cell) + "\r\n";
    EXPECT_EQ(read_file(svc.export_to_csv(rows, "formulas.csv")), expected);
}

// A NUL inside a text (a key or a value) ends the text for the workbook writer and for many
// CSV readers: both files keep the whole text with the NUL shown as "␀".
TEST(SuiteExportService, ANulInATextIsWrittenAsAVisibleMarkAndTheRestStaysWhole) {
    ExportService svc;
    const std::string nul_key("note\0x", 6);
    const FieldMaps rows = {FieldMap{{"name", std::string("a\0b", 3)}, {nul_key, std::string("\0\0=1", 4)}}};

    const std::string csv = read_file(svc.export_to_csv(rows, "nul.csv"));
    EXPECT_EQ(csv, "name,note␀x\r\na␀b,␀␀=1\r\n");
    EXPECT_EQ(csv.find('\0'), std::string::npos);

    const torva::xlsx::Sheet report = torva::xlsx::read_first_sheet(svc.export_rows_to_excel(rows, "nul.xlsx"));
    EXPECT_EQ(report.header_texts, (std::vector<std::string>{"name", "note␀x"}));
    ASSERT_EQ(report.rows.size(), 1u);
    EXPECT_EQ(report.rows[0].at(0).as_text(), "a␀b");
    EXPECT_EQ(report.rows[0].at(1).as_text(), "␀␀=1");

    FieldMap t = task("T-1", std::string("Cut\0 sheets", 11));
    const torva::xlsx::Sheet tasks = torva::xlsx::read_first_sheet(svc.export_tasks_to_excel({t}, "nul_tasks.xlsx"));
    ASSERT_EQ(tasks.rows.size(), 1u);
    EXPECT_EQ(tasks.rows[0].at(1).as_text(), "Cut␀ sheets");
}

TEST(SuiteExportService, CsvOfNoRowsNamesAFileItDoesNotMake) {
    ExportService svc;
    std::string path = svc.export_to_csv({});
    EXPECT_TRUE(std::regex_match(path, std::regex("exports/export_\\d{8}_\\d{6}\\.csv"))) << path;
    EXPECT_FALSE(fs::exists(path));
    EXPECT_NE(log_text().find("WARNING  | torva"), std::string::npos);
    EXPECT_NE(log_text().find("No data to export to CSV"), std::string::npos);
}

TEST(SuiteExportService, FailedCsvKeepsTheOlderFileAndLeavesNoPartialOne) {
    ExportService svc;
    std::string path = svc.export_to_csv({FieldMap{{"a", 1}}}, "keep.csv");
    const std::string older = read_file(path);
    EXPECT_THROW(svc.export_to_csv({FieldMap{{"a", 2}}, FieldMap{{"a", 3}, {"extra", 4}}}, "keep.csv"),
                 std::invalid_argument);
    EXPECT_EQ(read_file(path), older);
    EXPECT_EQ(files_in(test_dir() / "exports"), (std::vector<fs::path>{"keep.csv"}));
}

TEST(SuiteExportService, NamesFromCallersAndTitlesStayInsideTheExportFolder) {
    ExportService svc;
    struct Case {
        std::string given;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"../escape.csv", "_.._escape.csv"},
        {"../../etc/passwd", "_.._.._etc_passwd"},
        {"a/b\\c.csv", "a_b_c.csv"},
        {".hidden.csv", "_.hidden.csv"},
        {"tab\tand\nline.csv", "tab_and_line.csv"},
        {"/abs.csv", "_abs.csv"},
        {"report_\u202Evsc.exe", "report__vsc.exe"},        // right-to-left override
        {"a\u2066b\u2069\u200Fc\u061C.csv", "a_b__c_.csv"},  // isolates, marks
        {"nel\u0085.csv", "nel_.csv"},                       // C1 control
        {"Čelik \u2014 plan.csv", "Čelik \u2014 plan.csv"},  // other letters and dashes stay
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plain_export_name(c.given), c.file);
        std::string path = svc.export_to_csv({FieldMap{{"a", 1}}}, c.given);
        EXPECT_EQ(path, "exports/" + c.file);
        EXPECT_TRUE(fs::exists(test_dir() / "exports" / c.file)) << c.given;
    }
    EXPECT_FALSE(fs::exists(test_dir() / "escape.csv"));
    EXPECT_FALSE(fs::exists(test_dir().parent_path() / "escape.csv"));

    std::string pdf = svc.export_to_pdf({}, "../Plan/Q1 ..");
    EXPECT_TRUE(std::regex_match(pdf, std::regex("exports/_.._plan_q1_.._\\d{8}_\\d{6}\\.pdf"))) << pdf;
    EXPECT_TRUE(fs::exists(pdf));
}

// A title of 90 CJK characters (270 bytes) would make a file name longer than the file system
// takes: the name is shortened at a whole character, its stamp and extension kept. A PDF of a
// name that long gets its emoji into the text layer all the same.
TEST(SuiteExportService, ANameTooLongForTheFileSystemIsShortenedAtAWholeCharacter) {
    const struct {
        std::string name;
        std::size_t limit;
        std::string fitted;
    } cases[] = {
        {"plan_20240506_070809.pdf", 241, "plan_20240506_070809.pdf"},
        {"abcdefgh_20240506_070809.pdf", 23, "abc_20240506_070809.pdf"},
        {"абвгд_20240506_070809.csv", 25, "аб_20240506_070809.csv"},  // 2-byte letters: never half of one
        {"报告报告_20240506_070809.csv", 28, "报告_20240506_070809.csv"},
        {"abcdefghij.pdf", 8, "abcd.pdf"},
        {"abcdefghij", 4, "abcd"},
    };
    for (const auto& c : cases) EXPECT_EQ(fit_export_name(c.name, c.limit), c.fitted) << c.name;

    std::string title;
    for (int i = 0; i < 45; ++i) title += "报告";
    ExportService svc;
    const std::string pdf = svc.export_to_pdf({FieldMap{{"a", "🔴 1"}}}, title);
    const std::string csv = svc.export_to_csv({FieldMap{{"a", 1}}}, export_name_from_title(title) + "_20240506_070809.csv");
    for (const std::string& path : {pdf, csv}) {
        const std::string name = fs::path(path).filename().string();
        EXPECT_TRUE(fs::exists(test_dir() / path)) << path;
        EXPECT_LE(name.size(), 241u);
        EXPECT_EQ(name.rfind("报告报告", 0), 0u) << name;
        EXPECT_TRUE(std::regex_search(name, std::regex("^(报告)+报?_\\d{8}_\\d{6}\\.(pdf|csv)$"))) << name;
    }
    const auto pages = torva::testing::pdf_page_words(test_dir() / pdf);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(std::find(pages[0].begin(), pages[0].end(), "🔴"), pages[0].end());
    EXPECT_EQ(log_text().find("text layer"), std::string::npos) << log_text();
    EXPECT_EQ(files_in(test_dir() / "exports").size(), 2u);
}

TEST(SuiteExportService, PdfOfATitleAloneAndOfATableOverSeveralPages) {
    ExportService svc;
    std::string empty = svc.export_to_pdf({}, "Production Schedule");
    EXPECT_TRUE(std::regex_match(empty, std::regex("exports/production_schedule_\\d{8}_\\d{6}\\.pdf"))) << empty;
    std::string bytes = read_file(empty);
    EXPECT_EQ(bytes.rfind("%PDF", 0), 0u);
    EXPECT_EQ(pdf_pages(bytes), 1);
    EXPECT_NE(log_text().find("Data exported to PDF: " + empty), std::string::npos);

    FieldMaps rows;
    for (int i = 0; i < 150; ++i)
        rows.push_back(FieldMap{{"Task", "Task " + std::to_string(i)}, {"Progress", i * 0.5}, {"Worker", "Ana"}});
    rows.push_back(FieldMap{{"Task", "late"}, {"Only later", 1}});  // a key of a later row is not shown
    std::string table = svc.export_to_pdf(rows, "Tasks", "tasks.pdf");
    EXPECT_EQ(table, "exports/tasks.pdf");
    EXPECT_GE(pdf_pages(read_file(table)), 3);

    FieldMaps one = {FieldMap{{"Task", std::string(400, 'w')}, {"Note", "a long cell wraps in its column"}}};
    EXPECT_EQ(pdf_pages(read_file(svc.export_to_pdf(one, "Wide", "wide.pdf"))), 1);
    EXPECT_EQ(files_in(test_dir() / "exports"),
              (std::vector<fs::path>{fs::path(empty).filename(), "tasks.pdf", "wide.pdf"}));
}

TEST(SuiteExportService, PdfColumnWidthsComeFromTheContentsWithinThePage) {
    const struct {
        std::vector<PdfColumnNeeds> needs;
        double available;
        std::vector<double> widths;
    } cases[] = {
        // {line, values, caption word, value word[, caption words in pieces]} per column
        {{{100, 100, 40, 40}, {50, 50, 50, 50}}, 500, {100, 50}},                  // all on one line
        {{{300, 100, 80, 100}, {100, 100, 100, 100}}, 250, {150, 100}},            // a caption breaks at spaces
        {{{300, 300, 100, 100}, {100, 100, 100, 100}, {200, 200, 100, 100}}, 450, {200, 100, 150}},  // values at spaces
        // A short caption keeps its word beside a wide column that wraps its values ("ID"
        // beside a long description), and that column takes what is left.
        {{{30, 20, 30, 20, 30}, {5000, 5000, 100, 60, 60}}, 500, {30, 470}},
        {{{300, 250, 200, 50, 120}, {100, 100, 100, 100}}, 300, {200, 100}},       // values break before a caption word
        {{{200, 50, 200, 50, 120}, {100, 100, 100, 100}}, 260, {160, 100}},        // a caption word in pieces
        {{{400, 400, 100, 300}, {60, 60, 60, 60}, {300, 300, 100, 300}}, 300, {120, 60, 120}},  // the widest share
        {{}, 100, {}},
    };
    for (const auto& c : cases) {
        std::vector<double> w = fit_pdf_columns(c.needs, c.available);
        ASSERT_EQ(w.size(), c.widths.size());
        for (std::size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], c.widths[i], 1e-9) << i;
    }

    // Short values and one-word captions ("planned_start") are all whole: not "WO-20 / 25-000 /
    // 001", not "plan / ned_s / tart".
    ExportService svc;
    FieldMaps rows;
    for (int i = 0; i < 24; ++i)
        rows.push_back(FieldMap{{"wo_number", "WO-2025-" + std::string(i < 10 ? "00000" : "0000") + std::to_string(i)},
                                {"product_name", "Nosač 40x40"}, {"status", "Planned"}, {"quantity", 100.0},
                                {"planned_start", "2025-03-14"}, {"planned_end", "2025-03-21"}});
    const std::string plan = svc.export_to_pdf(rows, "Production Plan", "plan.pdf");
    expect_pdf_table(test_dir() / plan, "Production Plan", keys_of(rows.front()), cell_texts(rows), false);
}

// Every word of every cell is on the pages, whole and once; every page's table starts with the
// header row, its captions' words whole. A row taller than a page runs on over the next pages;
// a table too wide for a portrait page goes landscape, then to smaller type, before its dates,
// statuses or caption words break.
TEST(SuiteExportService, EveryWordOfEveryCellIsOnThePdfPagesWholeAndInItsOrder) {
    FieldMaps tall;
    auto four = [](const std::string& id, const std::string& name, const std::string& description,
                   const std::string& status) {
        return FieldMap{{"Task ID", id}, {"Task Name", name}, {"Description", description}, {"Status", status}};
    };
    tall.push_back(four("T-0001", "Press check", tokens("a", 900), "Pending"));
    for (int i = 2; i < 30; ++i)
        tall.push_back(four("T-00" + std::to_string(10 + i), tokens("n" + std::to_string(i), 2), "d" + std::to_string(i),
                            "s" + std::to_string(i)));
    // Two tall cells in one row that starts low on a page: both break between the same lines.
    tall.push_back(four("T-0100", tokens("b", 300), tokens("c", 700), "Done"));
    tall.push_back(four("T-0101", "last", "staff office", "fine"));  // read back without ligatures

    std::string description;  // 756 characters
    for (int i = 0; description.size() < 756; ++i) description += "check" + std::to_string(i) + " ";
    description.resize(756);
    const FieldMaps tasks = {gantt_task(1, "Press check", description, "⏳ Pending"),
                             gantt_task(2, "Cut sheets", "Laser cutting of the side panels", "In Progress"),
                             gantt_task(3, "Weld frames", "", "Completed")};
    FieldMaps dates;
    for (int r = 0; r < 12; ++r) {
        FieldMap row;
        for (int c = 0; c < 16; ++c)
            row["due_" + std::to_string(c)] = "2026-" + std::to_string(10 + r % 3) + "-1" + std::to_string(c % 10);
        dates.push_back(row);
    }
    FieldMaps columns;  // eighteen captions "Column 00" ... "Column 17" over short values
    for (int r = 0; r < 5; ++r) {
        FieldMap row;
        for (int c = 0; c < 18; ++c)
            row[std::string(c < 10 ? "Column 0" : "Column ") + std::to_string(c)] = "v" + std::to_string(r * 100 + c);
        columns.push_back(row);
    }
    // Short captions beside a column whose values wrap: "ID" and "Note" stay whole.
    const FieldMaps notes = {FieldMap{{"ID", "1"}, {"Name", "Press check"}, {"Description", tokens("e", 900)}, {"Note", "x"}},
                             FieldMap{{"ID", "2"}, {"Name", "Weld"}, {"Description", "frames"}, {"Note", "y"}}};
    const struct {
        const char* name;
        const FieldMaps& rows;
        bool unique_words;
        std::size_t least_pages;
    } cases[] = {
        {"rows taller than a page", tall, true, 4},
        {"fourteen task columns", tasks, false, 1},
        {"sixteen date columns (smaller type)", dates, false, 1},
        {"eighteen columns", columns, true, 1},
        {"short captions beside a tall column", notes, true, 1},
    };
    ExportService svc;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = svc.export_to_pdf(c.rows, "Production Schedule", std::string(c.name) + ".pdf");
        const auto text = expect_pdf_table(test_dir() / path, "Production Schedule", keys_of(c.rows.front()),
                                           cell_texts(c.rows), c.unique_words);
        EXPECT_GE(text.pages, c.least_pages);
    }
}

// A word of thousands of letters (a description pasted whole, a sync file's text) is broken
// into lines between its letters, never inside an emoji sequence or a surrogate pair, and
// every character comes back from the text layer in its order: the lines joined give the text.
TEST(SuiteExportService, AWordOfThousandsOfLettersBreaksBetweenLettersAndStaysWholeInTheTextLayer) {
    std::string sequences;  // letters, a skin tone, a flag, a letter beyond U+FFFF: 2,100 UTF-16 units
    while (sequences.size() < 4000) sequences += "B👍🏽🇷🇸𝐀ž";
    const struct {
        const char* name;
        std::string title;
        std::string description;
    } cases[] = {
        {"letters", "Schedule", std::string(200000, 'B')},
        {"emoji sequences", "Schedule", sequences},
        {"between words", "Schedule", "Start " + std::string(5000, 'C') + " end"},
        {"in the title", std::string(1200, 'T'), "short"},
    };
    ExportService svc;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = svc.export_to_pdf({FieldMap{{"ID", "T-1"}, {"Description", c.description}}}, c.title,
                                                   std::string("long_") + std::to_string(&c - cases) + ".pdf");
        const auto pages = torva::testing::pdf_page_words(test_dir() / path);
        ASSERT_FALSE(pages.empty());
        // Page 1: the title's lines, "Generated on: {date} {time}", then the table; every page
        // of the table starts with the captions.
        std::string title;
        std::vector<std::string> pieces;
        for (std::size_t p = 0; p < pages.size(); ++p) {
            std::size_t at = 0;
            if (p == 0) {
                for (; at < pages[0].size() && pages[0][at] != "Generated"; ++at) title += pages[0][at];
                at += 4;
            }
            ASSERT_GE(pages[p].size(), at + 2);
            EXPECT_EQ(pages[p][at], "ID");
            EXPECT_EQ(pages[p][at + 1], "Description");
            for (at += 2; at < pages[p].size(); ++at)
                if (pages[p][at] != "T-1") pieces.push_back(pages[p][at]);
        }
        EXPECT_EQ(title, c.title);
        std::string joined;
        std::vector<qsizetype> starts;  // where each piece starts in the text, in UTF-16 units
        for (const auto& piece : pieces) {
            starts.push_back(QString::fromStdString(joined).size());
            joined += piece;
        }
        std::string whole = c.description;
        whole.erase(std::remove(whole.begin(), whole.end(), ' '), whole.end());
        EXPECT_EQ(joined, whole);
        const QString text = QString::fromStdString(whole);
        QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, text);
        for (qsizetype start : starts) {
            letters.setPosition(start);
            EXPECT_TRUE(letters.isAtBoundary()) << "a line starts inside a letter at " << start;
        }
        if (c.description.size() > 1000) EXPECT_GT(pieces.size(), 20u);
    }
}

// A caption word too wide for its column even on the smallest page form shrinks its type,
// then breaks into even pieces: never one or two letters to a line.
TEST(SuiteExportService, ACaptionWordTooWideForAnyPageBreaksIntoPiecesOfThreeLettersOrMore) {
    FieldMaps rows(2);
    for (int c = 0; c < 30; ++c)
        for (auto& row : rows) row["Description" + std::string(c < 10 ? "0" : "") + std::to_string(c)] = "x";
    ExportService svc;
    const std::string path = svc.export_to_pdf(rows, "Wide", "wide.pdf");
    const auto pages = torva::testing::pdf_page_words(test_dir() / path);
    ASSERT_EQ(pages.size(), 1u);
    // Title, "Generated on: {date} {time}", then the pieces of each caption, then the values.
    const std::vector<std::string>& words = pages[0];
    std::size_t at = 5;
    for (int c = 0; c < 30; ++c) {
        const std::string caption = "Description" + std::string(c < 10 ? "0" : "") + std::to_string(c);
        std::string joined;
        int pieces = 0;
        for (; at < words.size() && joined.size() < caption.size(); ++at, ++pieces) {
            EXPECT_GE(words[at].size(), 3u) << words[at];
            joined += words[at];
        }
        EXPECT_EQ(joined, caption);
        EXPECT_GE(pieces, 2);
    }
    EXPECT_EQ(words.size() - at, 60u);
}

// Emoji (colour glyphs that the PDF writer would leave blank) are drawn, and every character,
// also those beyond U+FFFF, is in the text layer, over several pages.
TEST(SuiteExportService, EmojiAndCharactersBeyondTheBasicPlaneAreDrawnAndInTheTextLayer) {
    FieldMaps rows = {
        FieldMap{{"Task", "🔴 High priority 🏭 line"}, {"Status", "📅 Planned"}, {"Note", "✅ Done"}},
        // The task form's priorities, a skin tone, a flag, a mathematical letter of an outline
        // font.
        FieldMap{{"Task", "🟡 Medium 🟢 Low"}, {"Status", "👍🏽 🇷🇸"}, {"Note", "𝐀 1"}},
    };
    for (int i = 0; i < 150; ++i)
        rows.push_back(FieldMap{{"Task", "🔴 r" + std::to_string(i)}, {"Status", "⏳ Pending"}, {"Note", "n" + std::to_string(i)}});
    ExportService svc;
    const std::string path = svc.export_to_pdf(rows, "Title emoji 🔴", "emoji.pdf");
    const fs::path file = test_dir() / path;
    const auto text = expect_pdf_table(file, "Title emoji 🔴", keys_of(rows.front()), cell_texts(rows), false);
    EXPECT_GE(text.pages, 3u);
    EXPECT_EQ(log_text().find("text layer"), std::string::npos) << log_text();

    // Page 1 drawn: the red of 🔴 in the title, above the table's grey header; red and the
    // green of ✅ in the table.
    const QImage page = torva::testing::pdf_page_image(file, 1, 72).convertToFormat(QImage::Format_RGB32);
    int header_top = -1;
    for (int y = 0; y < page.height() && header_top < 0; ++y)
        for (int x = 0; x < page.width(); ++x)
            if (page.pixel(x, y) == qRgb(0x80, 0x80, 0x80)) {
                header_top = y;
                break;
            }
    ASSERT_GT(header_top, 0);
    auto count = [&](int from, int to, auto&& is) {
        int n = 0;
        for (int y = from; y < to; ++y)
            for (int x = 0; x < page.width(); ++x) n += is(QColor(page.pixel(x, y)));
        return n;
    };
    auto red = [](const QColor& c) { return c.red() > 180 && c.green() < 110 && c.blue() < 110; };
    auto green = [](const QColor& c) { return c.green() > 140 && c.green() - c.red() > 50 && c.green() - c.blue() > 50; };
    EXPECT_GT(count(0, header_top, red), 20);
    EXPECT_GT(count(header_top, page.height(), red), 200);
    EXPECT_GT(count(header_top, page.height(), green), 20);
}

// A document that drew colour emoji leaves them laid out as before, on the screen and in the
// next document: the same table written twice draws the same pages.
TEST(SuiteExportService, AnExportLeavesEmojiLaidOutAsBefore) {
    auto advance = [] {  // "🔴" laid out on the screen, as a view lays it out
        QTextLayout layout(QString::fromUtf8("🔴"), QFont());
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        return line.naturalTextWidth();
    };
    const double before = advance();
    const PdfTable table{{"Task", "Status"}, {{"🔴 High priority", "✅ Done"}, {"📅 Planned", "⏳ Pending"}}};
    const fs::path first = test_dir() / "first.pdf";
    const fs::path second = test_dir() / "second.pdf";
    write_pdf_report(first.string(), "Plan 🔴", "Generated on: 2026-01-01 08:00:00", table);
    EXPECT_DOUBLE_EQ(advance(), before);
    write_pdf_report(second.string(), "Plan 🔴", "Generated on: 2026-01-01 08:00:00", table);
    EXPECT_DOUBLE_EQ(advance(), before);
    EXPECT_TRUE(torva::testing::pdf_page_image(first, 1, 72) == torva::testing::pdf_page_image(second, 1, 72));
}

// A value with emoji or other signs is set in pieces, each sign laid out once a table: its
// lines broken where the whole text breaks, every glyph where the whole text puts it, the
// lines as high and the value measured as wide. Tried on the signs and letters of the
// program's values at page widths from ample to narrower than a word, and on texts drawn at
// random from them. A value that holds letters which pieces could set otherwise (right to
// left, a tab, a bidi control, a line break) is laid out whole.
TEST(SuiteExportService, AValueSetInPiecesDrawsEveryGlyphWhereTheWholeTextWould) {
    QPdfWriter device(QString::fromStdString((test_dir() / "device.pdf").string()));
    device.setResolution(1200);  // the writer's
    // The values one after the other in one column, in pieces where they can be, against each
    // laid out whole; answers which were set in pieces.
    auto expect_alike = [&](const std::vector<std::pair<std::string, double>>& values, double scale) {
        const std::vector<PdfValueLayout> wanted = lay_out_pdf_values(values, scale, device, true);
        const std::vector<PdfValueLayout> laid = lay_out_pdf_values(values, scale, device, false);
        std::vector<bool> pieced;
        for (std::size_t v = 0; v < values.size(); ++v) {
            SCOPED_TRACE("'" + values[v].first + "' at " + std::to_string(scale) + " in " + std::to_string(values[v].second));
            const PdfValueLayout& want = wanted[v];
            const PdfValueLayout& got = laid[v];
            EXPECT_EQ(got.lines, want.lines);
            EXPECT_EQ(got.line_height, want.line_height);
            EXPECT_EQ(got.measured, want.measured);
            EXPECT_EQ(got.advance, want.advance);
            EXPECT_EQ(got.glyphs.size(), want.glyphs.size());
            for (std::size_t i = 0; i < got.glyphs.size() && i < want.glyphs.size(); ++i) {
                EXPECT_EQ(got.glyphs[i].index, want.glyphs[i].index) << i;
                EXPECT_EQ(got.glyphs[i].family, want.glyphs[i].family) << i;
                EXPECT_EQ(got.glyphs[i].x, want.glyphs[i].x) << i;
                EXPECT_EQ(got.glyphs[i].y, want.glyphs[i].y) << i;
            }
            pieced.push_back(got.pieced);
        }
        return pieced;
    };
    const struct {
        const char* text;
        bool pieced;  // on a line wide enough
    } cases[] = {
        {"🔴 High", true},
        {"Task 17 🔧", true},
        {"⏳ Pending", true},
        {"🔴 🔴", true},
        {"🔴 ", true},
        {" 🔴", true},
        {"x  🔴  y  ", true},
        {"👍🏽🇷🇸🇷🇸x", true},
        {"1️⃣ one", true},
        {"❤️ love", true},
        {"👨‍👩‍👧 family", true},
        {"A–V €5 … ž", true},
        {"𝐀 𝐀 math", true},
        {"Čelični lim ✅, 2 × 3 mm", true},
        {"中文 text", false},  // glyphs taller than the letters': Qt takes heights from script runs
        {"Plain text", false},
        {"שלום 🔴", false},
        {"مرحبا 🔴", false},
        {"a\t🔴", false},
        {"🔴\u200f x", false},
        {"🔴 line\nnext", false},
    };
    for (const auto& c : cases)
        for (const double scale : {1.0, 0.7}) {
            const double advance = lay_out_pdf_values({{c.text, 1e5}}, scale, device, true).front().advance;
            // Ample room; the room a column leaves beside its widest value (1 pt); just the
            // room of the text; a 64th of a unit less; half of it; a fifth; ample room again.
            const double column_room = advance + 1200.0 / 72 * scale;
            std::vector<std::pair<std::string, double>> values;
            for (const double width : {3000.0, column_room, advance, advance - 1.0 / 64, advance / 2, advance / 5, 3000.0})
                values.emplace_back(c.text, width);
            const std::vector<bool> pieced = expect_alike(values, scale);
            EXPECT_EQ(pieced[0], c.pieced) << c.text;
            EXPECT_EQ(pieced[1], c.pieced) << c.text;
            EXPECT_EQ(pieced[6], c.pieced) << c.text;
        }

    // Texts drawn at random from the signs and letters of the program's values, a sign in each,
    // at random widths, in one column.
    const char* const signs[] = {"🔴", "🔧", "⏳", "✅", "🟡", "👍🏽", "🇷🇸", "1️⃣", "❤️", "⚠️", "👨‍👩‍👧", "–", "€", "…", "“q”", "𝐀"};
    const char* const letters[] = {"Task", "17", "Machine", "weld", "frame", "Čelični", "Жито", "Σx", "e\u0301", "a\u00a0b",
                                   "ff", "WAVE", "(x)", "x.", "100%", "$5", "-", "/", ":", ",", " ", "  "};
    std::mt19937 random(64);
    std::vector<std::pair<std::string, double>> values;
    while (values.size() < 400) {
        std::string text = signs[random() % std::size(signs)];
        for (int i = 0, n = static_cast<int>(random() % 12); i < n; ++i) {
            const std::size_t pick = random() % (std::size(signs) + std::size(letters));
            text.insert(random() % 2 ? text.size() : 0,
                        std::string(pick < std::size(signs) ? signs[pick] : letters[pick - std::size(signs)]) +
                            (random() % 2 ? " " : ""));
        }
        values.emplace_back(text, 80 + static_cast<double>(random() % 2000) + static_cast<double>(random() % 64) / 64);
    }
    const std::vector<bool> pieced = expect_alike(values, 0.8);
    EXPECT_GT(std::count(pieced.begin(), pieced.end(), true), 300);
}

// The text layer is completed only where the file draws the glyphs as noted; any other file
// is left as it was.
TEST(SuiteExportService, GlyphTextsAreAddedOnlyToAFileThatDrawsTheGlyphsAsNoted) {
    ExportService svc;
    const fs::path file = test_dir() / svc.export_to_pdf({FieldMap{{"Task", "🔴 ab"}}}, "Plan", "plan.pdf");
    torva::testing::write_file(test_dir() / "not_a_pdf.pdf", "%PDF-1.4\nnot a file of the writer\n");
    const struct {
        const char* name;
        fs::path file;
        std::vector<std::pair<std::size_t, std::size_t>> pages;  // glyphs drawn, the one noted (or none)
        bool added;
    } cases[] = {
        {"nothing noted", file, {{200, SIZE_MAX}}, true},
        {"more glyphs noted than drawn", file, {{1000, 0}}, false},
        {"more pages noted than drawn", file, {{20, 0}, {3, 0}}, false},
        {"no file of the writer", test_dir() / "not_a_pdf.pdf", {{3, 0}}, false},
        {"no file", test_dir() / "missing.pdf", {{3, 0}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfGlyphTexts texts;
        for (std::size_t p = 0; p < c.pages.size(); ++p) {
            if (p > 0) texts.next_page();
            for (std::size_t g = 0; g < c.pages[p].first; ++g) texts.drawn(1, g == c.pages[p].second ? "🔴" : "");
        }
        const std::string before = fs::exists(c.file) ? read_file(c.file) : std::string();
        const std::string why = add_glyph_texts(c.file.string(), texts);
        EXPECT_EQ(why.empty(), c.added) << why;
        EXPECT_EQ(fs::exists(c.file) ? read_file(c.file) : std::string(), before);
    }
    EXPECT_EQ(files_in(test_dir() / "exports"), (std::vector<fs::path>{"plan.pdf"}));
}

TEST(SuiteExportService, TenThousandPdfRowsAreAllThereInOrderUnderAHeaderOnEveryPage) {
    FieldMaps rows;
    rows.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        const std::string n = std::to_string(i);
        rows.push_back(FieldMap{{"Work Order", "WO-" + n}, {"Material", "m" + n + " Čelični lim"},
                                {"Quantity", "q" + n}, {"Status", "s" + n}});
    }
    // "Čelični" and "lim" stand in every row: the multiset check counts them, the order check
    // follows the words of one row only.
    std::vector<std::vector<std::string>> cells = cell_texts(rows);
    ExportService svc;
    const std::string path = svc.export_to_pdf(rows, "Work Orders", "orders.pdf");
    const auto text = expect_pdf_table(test_dir() / path, "Work Orders", keys_of(rows.front()), cells, false);
    EXPECT_GT(text.pages, 100u);
    // Row by row: "WO-{i}" comes before "m{i}", "q{i}", "s{i}" and before "WO-{i+1}".
    std::vector<std::string> own;
    for (const auto& w : text.body)
        if (w != "Čelični" && w != "lim") own.push_back(w);
    ASSERT_EQ(own.size(), 40000u);
    for (int i = 0; i < 10000; ++i) {
        const std::string n = std::to_string(i);
        const std::vector<std::string> expected = {"WO-" + n, "m" + n, "q" + n, "s" + n};
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), own.begin() + 4 * i)) << "row " << i + 1;
    }
}

TEST(SuiteExportService, APdfTableTakesTheFirstPageFormOnWhichFewestWordsBreak) {
    const std::vector<PdfPageForm> forms = {{false, 1.0}, {true, 1.0}, {true, 0.5}};
    const std::vector<double> available = {450, 700, 700};
    const struct {
        const char* name;
        std::vector<PdfColumnNeeds> needs;
        std::size_t form;
    } cases[] = {
        {"fits portrait", {{300, 300, 50, 100}, {100, 100, 100, 100}}, 0},
        {"values wrap at spaces in portrait", {{900, 900, 50, 100}, {100, 100, 100, 100}}, 0},
        {"words too wide for portrait", {{300, 300, 50, 300}, {300, 300, 50, 300}}, 1},
        // A caption word that does not fit widens its column (landscape) or shrinks the type
        // before it breaks.
        {"a caption word too wide for portrait", {{300, 300, 300, 200}, {200, 200, 50, 200}}, 1},
        {"a caption word too wide for landscape", {{50, 50, 800, 50, 400}, {100, 100, 50, 100}}, 2},
        {"too wide for landscape at full size", {{500, 500, 50, 500}, {500, 500, 50, 500}}, 2},
        {"too wide for every form: the least broken", {{900, 900, 50, 900}, {900, 900, 50, 900}}, 2},
        // One word wider than any page: smaller type does not save it, the other columns are
        // whole in portrait already.
        {"one word wider than every page", {{5000, 5000, 50, 5000}, {100, 100, 100, 100}}, 0},
        {"no columns", {}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_pdf_page_form(c.needs, forms, available), c.form) << c.name;
    EXPECT_EQ(pdf_page_forms().front().landscape, false);
    EXPECT_EQ(pdf_page_forms().front().scale, 1.0);
}

TEST(SuiteExportService, TheProcessHasOneService) {
    ExportService& a = get_export_service();
    EXPECT_EQ(&a, &get_export_service());
    EXPECT_TRUE(fs::is_directory(test_dir() / "exports"));
}
