// Workbook writer and reader: hand-made fixtures for the reader's cases, hostile files, the
// atomic save, and round trips with openpyxl when it is installed.
#include <gtest/gtest.h>
#include <zip.h>

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "xlsx/workbook.h"
#include "test_env.h"
#include "comma_locale.h"
#include "openpyxl.h"
#include "small_disk.h"
#include "workbook_files.h"

namespace fs = std::filesystem;
using namespace torva;
using namespace torva::xlsx;
using torva::sqlite::Value;
using namespace torva::testing;

namespace {

// Eight shared strings, addressed by index from the sheets below. Entry 1 is two runs that the
// reader joins into "NAZIV". Entry 4 carries a phonetic run that the reader must drop. In entry 6,
// "_x000D_" reads as a carriage return, and "_x005F_" reads as an underscore that stops the
// following "x0041_" from being taken as an escape. Entries 0 and 7 keep their outer spaces
// through xml:space="preserve".
const std::string kShared = std::string("<sst xmlns=\"") + kMain + "\" count=\"8\" uniqueCount=\"8\">" +
                            "<si><t xml:space=\"preserve\">  Sifra </t></si>"                        // 0
                            "<si><r><rPr><b/></rPr><t>NA</t></r><r><t>ZIV</t></r></si>"             // 1 rich text
                            "<si><t>Cena</t></si>"                                                   // 2
                            "<si><t>Datum</t></si>"                                                  // 3
                            "<si><t>Šraf</t><rPh sb=\"0\" eb=\"1\"><t>シャ</t></rPh><phoneticPr fontId=\"1\"/></si>"  // 4
                            "<si><t/></si>"                                                          // 5 empty
                            "<si><t>red_x000D_dva _x005F_x0041_</t></si>"                            // 6 escapes
                            "<si><t xml:space=\"preserve\"> M00002 </t></si>"                        // 7
                            "</sst>";

// Styles: 0 general, 1 built-in date, 2 custom date, 3 custom number with a colour, 4 a quoted
// text with date letters, 5 built-in date-time.
const std::string kStyles = std::string("<styleSheet xmlns=\"") + kMain + "\"><numFmts count=\"3\">" +
                            "<numFmt numFmtId=\"164\" formatCode=\"dd\\.mm\\.yyyy\"/>"
                            "<numFmt numFmtId=\"165\" formatCode=\"[Red]#,##0.00\"/>"
                            "<numFmt numFmtId=\"166\" formatCode=\"&quot;Dan &quot;0\"/></numFmts>"
                            "<cellStyleXfs count=\"1\"><xf numFmtId=\"14\"/></cellStyleXfs>"
                            "<cellXfs count=\"6\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/>"
                            "<xf numFmtId=\"165\"/><xf numFmtId=\"166\"/><xf numFmtId=\"22\"/></cellXfs></styleSheet>";

// Columns in the header row: A and B come from shared strings 0 and 1, C has no cell so its header
// is "", D and E are shared strings 2 and 3, and F is an inline text. Row 3's first two cells have
// no reference, so they land in A and B. Row 4 holds only an empty text and an empty styled cell,
// so it counts as blank.
const std::string kRows =
    // Header row: a blank header in C, an inline header in F.
    "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"D1\" t=\"s\"><v>2</v></c>"
    "<c r=\"E1\" t=\"s\"><v>3</v></c><c r=\"F1\" t=\"inlineStr\"><is><t> KOD </t></is></c></row>"
    // A gap in C; a number under a coloured format; a built-in date; a numeric code.
    "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><r><t>M000</t></r><r><t>01</t></r></is></c>"
    "<c r=\"B2\" t=\"s\"><v>4</v></c><c r=\"D2\" s=\"3\"><v>12.5</v></c><c r=\"E2\" s=\"1\"><v>45352</v></c>"
    "<c r=\"F2\"><v>100234</v></c></row>"
    // Cells without references, a date-time, a cached formula text.
    "<row r=\"3\"><c t=\"s\"><v>7</v></c><c t=\"s\"><v>6</v></c><c r=\"E3\" s=\"5\"><v>45352.5</v></c>"
    "<c r=\"F3\" t=\"str\"><f>A3</f><v>M00002</v></c></row>"
    // A blank row in the middle: an empty text and a styled empty cell.
    "<row r=\"4\"><c r=\"A4\" t=\"s\"><v>5</v></c><c r=\"B4\" s=\"1\"/></row>"
    // Row 5 missing; booleans, errors, a formula without a cached value, a cached number, a
    // custom date, a quoted-text format.
    "<row r=\"6\"><c r=\"A6\" t=\"b\"><v>1</v></c><c r=\"B6\" t=\"e\"><v>#N/A</v></c><c r=\"C6\"><f>X1</f></c>"
    "<c r=\"D6\"><f>1+1</f><v>2</v></c><c r=\"E6\" s=\"2\"><v>45000</v></c><c r=\"F6\" s=\"4\"><v>7</v></c></row>";

// Packs the given entries into a zip under the test folder and returns its path, so each test
// builds its own workbook from named parts.
fs::path write_fixture(const std::string& name, const Entries& entries) {
    fs::path p = test_dir() / name;
    write_zip(p, entries);
    return p;
}

// The shared fixture: kRows as the first sheet, with kShared and kStyles. Several tests call it,
// and each call writes fixture.xlsx again.
fs::path standard_fixture() { return write_fixture("fixture.xlsx", standard_workbook(sheet_xml(kRows), kShared, kStyles)); }

}  // namespace

// ---------------------------------------------------------------- reader

TEST(WorkbookReader, ReadsHandMadeSheet) {
    Sheet sheet = read_first_sheet(standard_fixture().string());
    EXPECT_EQ(sheet.name, "Cenovnik");
    EXPECT_EQ(sheet.header_row_number, 1);
    // Headers are trimmed and lower-cased. B1's two runs give "naziv", the missing C1 gives "",
    // and the inline " KOD " gives "kod".
    EXPECT_EQ(sheet.headers, (std::vector<std::string>{"sifra", "naziv", "", "cena", "datum", "kod"}));
    // header_texts keeps the header as stored, spaces included, beside the normalized form.
    EXPECT_EQ(sheet.header_texts[0], "  Sifra ");
    // Rows 2, 3 and 6 remain: row 4 is blank and row 5 is absent. Each SheetRow keeps its sheet
    // row number, not its position.
    ASSERT_EQ(sheet.rows.size(), 3u);  // the blank row 4 is left out
    EXPECT_EQ(sheet.rows[0].number, 2);
    EXPECT_EQ(sheet.rows[1].number, 3);
    EXPECT_EQ(sheet.rows[2].number, 6);

    const SheetRow& r2 = sheet.rows[0];
    // A2's inline text is two runs, "M000" and "01", joined into one value.
    EXPECT_EQ(sheet.cell(r2, "sifra"), Cell::text("M00001"));  // inline rich text
    EXPECT_EQ(sheet.cell(r2, "naziv"), Cell::text("Šraf"));    // without the phonetic run
    EXPECT_TRUE(r2.at(2).is_empty());                          // the gap keeps D in its place
    EXPECT_EQ(sheet.cell(r2, "cena"), Cell::number(12.5));
    EXPECT_TRUE(sheet.cell(r2, "datum").is_date());
    // Serial 45352 under built-in format 14 (style 1) is a date in the 1900 system, and it reads
    // as 2024-03-01.
    EXPECT_EQ(sheet.cell(r2, "datum").as_date_text(), "2024-03-01");
    // F2 is a plain number with no style, so as_text prints it with no decimal part.
    EXPECT_EQ(sheet.cell(r2, "kod").as_text(), "100234");
    // A header that does not exist gives an empty cell, not an error.
    EXPECT_TRUE(sheet.cell(r2, "no such column").is_empty());

    const SheetRow& r3 = sheet.rows[1];
    EXPECT_EQ(r3.at(0).raw_text(), " M00002 ");
    EXPECT_EQ(r3.at(0).as_trimmed_text(), "M00002");
    // Shared string 6 after unescaping: "_x000D_" becomes '\r', and "_x005F_" becomes '_' while
    // the rest stays literal.
    EXPECT_EQ(r3.at(1).raw_text(), "red\rdva _x0041_");
    // Style 5 (built-in 22) keeps the time part: the .5 of 45352.5 is 12:00:00. as_date_text keeps
    // only the date.
    EXPECT_EQ(sheet.cell(r3, "datum").as_text(), "2024-03-01 12:00:00");
    EXPECT_EQ(sheet.cell(r3, "datum").as_date_text(), "2024-03-01");
    // F3 has a formula and a cached string, and the cached string is what the reader returns.
    EXPECT_EQ(sheet.cell(r3, "kod"), Cell::text("M00002"));

    const SheetRow& r6 = sheet.rows[2];
    EXPECT_EQ(r6.at(0), Cell::boolean(true));
    EXPECT_EQ(r6.at(1), Cell::error("#N/A"));
    // C6 has a formula and no <v>. It is marked uncalculated and shows as its formula text, so it
    // is neither empty nor numeric.
    EXPECT_TRUE(r6.at(2).is_uncalculated());  // a formula saved without its value is no empty cell
    EXPECT_EQ(r6.at(2).as_text(), "=X1");
    EXPECT_FALSE(r6.at(2).as_number());
    // D6's cached value 2 is read as an ordinary number, and its formula is ignored.
    EXPECT_EQ(r6.at(3), Cell::number(2));
    // Style 2 uses the custom format dd.mm.yyyy, so serial 45000 is read as a date, 2023-03-15.
    EXPECT_EQ(r6.at(4).as_date_text(), "2023-03-15");
    // Style 4's format holds date letters only inside a quoted text, so F6 stays the number 7.
    EXPECT_EQ(r6.at(5), Cell::number(7));
    // Reading past the row's last cell gives an empty cell.
    EXPECT_TRUE(r6.at(99).is_empty());
}

TEST(WorkbookReader, Date1904AndPartsFoundThroughRelationships) {
    // Unusual part names, an absolute and a "../" target, prefixed elements, two sheets.
    std::string sheet = std::string("<x:worksheet xmlns:x=\"") + kMain + "\"><x:sheetData>" +
                        "<x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>Datum</x:t></x:is></x:c></x:row>"
                        "<x:row r=\"2\"><x:c r=\"A2\" s=\"1\"><x:v>0</x:v></x:c></x:row>"
                        "<x:row r=\"3\"><x:c r=\"A3\" s=\"1\"><x:v>43890</x:v></x:c></x:row>"
                        "</x:sheetData></x:worksheet>";
    std::string styles = std::string("<styleSheet xmlns=\"") + kMain +
                         "\"><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
    // The root rels point at an absolute /book/wb.xml. The workbook's rels list rId8 before rId7,
    // but sheet order follows <sheets>, so "Prvi" (rId7) comes first. Its target
    // "../data/first.xml" resolves against book/ to data/first.xml. other.xml holds "wrong" and is
    // read only if the order or the path is mishandled.
    Entries e = {
        {"_rels/.rels", rels({{"rId1", "officeDocument", "/book/wb.xml"}})},
        {"book/wb.xml", std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel +
                            "\"><workbookPr date1904=\"true\"/><sheets><sheet name=\"Prvi\" r:id=\"rId7\"/>"
                            "<sheet name=\"Drugi\" r:id=\"rId8\"/></sheets></workbook>"},
        {"book/_rels/wb.xml.rels",
         rels({{"rId8", "worksheet", "other.xml"}, {"rId7", "worksheet", "../data/first.xml"}, {"rId9", "styles", "st.xml"}})},
        {"data/first.xml", sheet},
        {"book/other.xml", sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>wrong</t></is></c></row>")},
        {"book/st.xml", styles},
    };
    Sheet s = read_first_sheet(write_fixture("mac.xlsx", e).string());
    EXPECT_EQ(s.name, "Prvi");
    EXPECT_EQ(s.headers, std::vector<std::string>{"datum"});
    ASSERT_EQ(s.rows.size(), 2u);
    // With date1904, serial 0 is 1904-01-01.
    EXPECT_EQ(s.rows[0].at(0).as_date_text(), "1904-01-01");
    // Serial 43890 in the 1904 system is 1462 days behind the 1900 system: 43890 + 1462 = 45352,
    // which is 2024-03-01 as in the fixture.
    EXPECT_EQ(s.rows[1].at(0).as_date_text(), "2024-03-01");
}

// Some programs write the part names with backslashes (xl\workbook.xml), and some their
// relationship targets too; such a workbook reads as the same one written with "/".
TEST(WorkbookReader, PartNamesWithBackslashesReadAsWithSlashes) {
    // Turns every '/' into '\', so "xl/workbook.xml" becomes "xl\workbook.xml".
    auto backslashed = [](std::string s) {
        std::replace(s.begin(), s.end(), '/', '\\');
        return s;
    };
    // A workbook our writer made, its entries renamed, and the hand-made one with its targets too.
    const fs::path written = test_dir() / "written.xlsx";
    write_table_workbook(written.string(), {"Sifra", "Naziv", "Cena"}, {{"M00001", "Čelik", 12.5}, {"M00002", "Bakar", 3.0}});
    Entries renamed;
    {
        int err = 0;
        // Copies each entry of the written workbook under its backslashed name. zip_discard closes
        // the archive without writing to it.
        zip_t* z = zip_open(written.c_str(), ZIP_RDONLY, &err);
        ASSERT_NE(z, nullptr);
        for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
            const std::string name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
            renamed.emplace_back(backslashed(name), zip_entry(written, name));
        }
        zip_discard(z);
    }
    Entries hand_made = standard_workbook(sheet_xml(kRows), kShared, kStyles);
    for (auto& [name, data] : hand_made) {
        // Only relationship parts have Target attributes. The check runs before the name itself is
        // backslashed, so "_rels" is still found by its plain name.
        if (name.find("_rels") != std::string::npos)
            for (std::size_t at = data.find("Target=\""); at != std::string::npos; at = data.find("Target=\"", at + 1)) {
                // at + 8 skips the 8 characters of `Target="`, and the value runs up to the next
                // quote. The value is replaced in place with its backslashed form.
                const std::size_t end = data.find('"', at + 8);
                data.replace(at + 8, end - at - 8, backslashed(data.substr(at + 8, end - at - 8)));
            }
        name = backslashed(name);
    }
    struct Case {
        const char* what;
        fs::path plain;
        Entries entries;
    };
    // Each case pairs the plain file with its backslashed copy, and the two must read the same.
    const Case cases[] = {{"written by our writer", written, renamed},
                          {"hand-made, targets too", standard_fixture(), hand_made}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Guards against a rename that changed nothing, which would make the comparison vacuous.
        ASSERT_TRUE(std::any_of(c.entries.begin(), c.entries.end(),
                                [](const auto& e) { return e.first == "xl\\workbook.xml"; }));
        const Sheet want = read_first_sheet(c.plain.string());
        // Both cases write backslash.xlsx, and the second case overwrites the first.
        const Sheet got = read_first_sheet(write_fixture("backslash.xlsx", c.entries).string());
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.headers, want.headers);
        ASSERT_EQ(got.rows.size(), want.rows.size());
        for (std::size_t i = 0; i < got.rows.size(); ++i) EXPECT_EQ(got.rows[i].cells, want.rows[i].cells);
        // Makes sure at least one row was compared, so an empty read cannot pass.
        ASSERT_FALSE(got.rows.empty());
    }
}

TEST(WorkbookReader, EmptySheetHasNoHeaders) {
    Sheet s = read_first_sheet(write_fixture("empty.xlsx", standard_workbook(sheet_xml(""))).string());
    EXPECT_TRUE(s.headers.empty());
    EXPECT_TRUE(s.rows.empty());
    // With no rows at all, there is no header row, and its number is 0.
    EXPECT_EQ(s.header_row_number, 0);
}

TEST(WorkbookReader, CellConversions) {
    struct Case {
        Cell cell;
        std::string text;
        std::optional<double> number;
        std::string date_text;
    };
    // The third column shows that date_text for a non-date keeps the first 10 characters of the
    // text. 1e15 gives "1000000000", and 0.1+0.2 gives "0.30000000". The Czech/Croatian letters
    // case shows that the count is in characters, not bytes. Trimmed texts that parse as numbers,
    // including "+4", give a number. "1,5" does not parse, because the comma is not a decimal
    // point here. Serials 59 and 61 give consecutive days, 1900-02-28 and 1900-03-01. Serial 0.25
    // is a time only, so its text has no date part.
    const std::vector<Case> cases = {
        {Cell(), "", std::nullopt, ""},
        {Cell::text(""), "", std::nullopt, ""},
        {Cell::number(100234), "100234", 100234, "100234"},
        {Cell::number(-3), "-3", -3, "-3"},
        {Cell::number(1e15), "1000000000000000", 1e15, "1000000000"},
        {Cell::number(1e20), "1e+20", 1e20, "1e+20"},
        {Cell::number(2.5), "2.5", 2.5, "2.5"},
        {Cell::number(0.1 + 0.2), "0.30000000000000004", 0.1 + 0.2, "0.30000000"},
        {Cell::text(" 12.5 "), " 12.5 ", 12.5, "12.5"},
        {Cell::text("+4"), "+4", 4, "+4"},
        {Cell::text("abc"), "abc", std::nullopt, "abc"},
        {Cell::text("1,5"), "1,5", std::nullopt, "1,5"},
        {Cell::text("2024-03-01 08:30:00"), "2024-03-01 08:30:00", std::nullopt, "2024-03-01"},
        {Cell::text("ČćŽšđČćŽšđXY"), "ČćŽšđČćŽšđXY", std::nullopt, "ČćŽšđČćŽšđ"},
        {Cell::boolean(false), "FALSE", 0, "FALSE"},
        {Cell::error("#DIV/0!"), "#DIV/0!", std::nullopt, "#DIV/0!"},
        {Cell::date(45352), "2024-03-01", 45352, "2024-03-01"},
        {Cell::date(45352.75), "2024-03-01 18:00:00", 45352.75, "2024-03-01"},
        {Cell::date(0.25), "06:00:00", 0.25, "1899-12-31"},
        {Cell::date(1), "1900-01-01", 1, "1900-01-01"},
        {Cell::date(59), "1900-02-28", 59, "1900-02-28"},
        {Cell::date(61), "1900-03-01", 61, "1900-03-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.cell.as_text(), c.text);
        EXPECT_EQ(c.cell.as_number(), c.number);
        EXPECT_EQ(c.cell.as_date_text(), c.date_text);
    }
    // An empty text counts as empty, like a missing cell.
    EXPECT_TRUE(Cell::text("").is_empty());
    // Trims surrounding whitespace, tabs included, and lower-cases non-ASCII letters too, as "Š"
    // becomes "š".
    EXPECT_EQ(normalize_header("  Vazi_Od\t"), "vazi_od");
    EXPECT_EQ(normalize_header(" ŠIFRA "), "šifra");
}

TEST(WorkbookReader, LargeSheetReadInPiecesMatchesOnePiece) {
    // Big enough to be cut into pieces: rows and cells without references, shared strings,
    // entities; a second copy holds a comment, which makes the reader take it in one piece.
    const int n = 60000;
    std::string shared = std::string("<sst xmlns=\"") + kMain + "\">";
    for (int i = 0; i < n; ++i) shared += "<si><t>naziv " + std::to_string(i) + " &amp; opis</t></si>";
    shared += "</sst>";
    // Builds n data rows after a header row. With comment set, an XML comment holding a row tag
    // goes in the middle; it must be skipped, not read as row 999.
    auto rows_xml = [&](bool comment) {
        std::string rows = "<row r=\"1\"><c t=\"inlineStr\"><is><t>Sifra</t></is></c><c t=\"inlineStr\"><is><t>Naziv</t></is></c>"
                           "<c t=\"inlineStr\"><is><t>Cena</t></is></c></row>";
        for (int i = 0; i < n; ++i) {
            if (comment && i == n / 2) rows += "<!-- <row r=\"999\"> -->";
            // Rows with i divisible by 3 have no r attribute. The others are numbered i + 3.
            std::string num = i % 3 == 0 ? "" : " r=\"" + std::to_string(i + 3) + "\"";  // every third row unnumbered
            rows += "<row" + num + "><c t=\"inlineStr\"><is><t>M" + std::to_string(i) + "</t></is></c><c t=\"s\"><v>" +
                    std::to_string(i) + "</v></c><c><v>" + std::to_string(i) + ".5</v></c></row>";
        }
        return rows;
    };
    for (bool comment : {false, true}) {
        SCOPED_TRACE(comment ? "one piece" : "pieces");
        // Both variants share the same 60000 shared strings, each with an &amp; entity that must
        // decode to '&'.
        fs::path p = write_fixture(comment ? "big2.xlsx" : "big.xlsx", standard_workbook(sheet_xml(rows_xml(comment)), shared));
        Sheet s = read_first_sheet(p.string());
        EXPECT_EQ(s.headers, (std::vector<std::string>{"sifra", "naziv", "cena"}));
        ASSERT_EQ(s.rows.size(), static_cast<std::size_t>(n));
        int expected_number = 1;
        for (int i = 0; i < n; ++i) {
            const SheetRow& r = s.rows[static_cast<std::size_t>(i)];
            // An unnumbered row takes the previous number plus one. i=0 gives 2 (after header row
            // 1), i=1 gives 4, i=2 gives 5, and i=3 gives 6. This keeps the sequence in step with
            // i + 3.
            expected_number = i % 3 == 0 ? expected_number + 1 : i + 3;
            ASSERT_EQ(r.number, expected_number) << i;
            ASSERT_EQ(r.at(0), Cell::text("M" + std::to_string(i))) << i;
            ASSERT_EQ(r.at(1), Cell::text("naziv " + std::to_string(i) + " & opis")) << i;
            ASSERT_EQ(r.at(2), Cell::number(i + 0.5)) << i;
        }
    }
}

// ---------------------------------------------------------------- hostile files

namespace {

// One refused input: make builds the file when the case runs, kind is the expected error kind, and
// message_part must appear in the error text. An empty message_part matches any message.
struct Hostile {
    std::string name;
    std::function<fs::path()> make;
    WorkbookError::Kind kind;
    std::string message_part;
};

}  // namespace

TEST(WorkbookReader, HostileFilesFailCleanly) {
    const std::vector<Hostile> cases = {
        {"missing file", [] { return test_dir() / "nope.xlsx"; }, WorkbookError::Kind::NotFound, "No such file"},
        {"a folder", [] { fs::create_directory(test_dir() / "dir.xlsx"); return test_dir() / "dir.xlsx"; },
         WorkbookError::Kind::InvalidFormat, "Not a workbook"},
        {"an empty file", [] { write_bytes(test_dir() / "empty.xlsx", ""); return test_dir() / "empty.xlsx"; },
         WorkbookError::Kind::InvalidFormat, "not a zip"},
        {"a CSV file",
         [] {
             write_bytes(test_dir() / "data.xlsx", "Sifra,Naziv,Cena\nM00001,Sraf,12.5\n");
             return test_dir() / "data.xlsx";
         },
         WorkbookError::Kind::InvalidFormat, "not a zip"},
        {"an .xls or encrypted workbook",
         [] {
             // An 8-byte header padded with zeros to 512 bytes. The reader must name it as an
             // encrypted workbook or an old .xls, not as a damaged zip.
             write_bytes(test_dir() / "old.xlsx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'));
             return test_dir() / "old.xlsx";
         },
         WorkbookError::Kind::InvalidFormat, "encrypted workbook or an old .xls"},
        {"a truncated zip",
         [] {
             // Cuts the standard fixture in half. Only the kind is checked, since message_part is
             // empty.
             std::string whole = read_file(standard_fixture());
             write_bytes(test_dir() / "cut.xlsx", whole.substr(0, whole.size() / 2));
             return test_dir() / "cut.xlsx";
         },
         WorkbookError::Kind::InvalidFormat, ""},
        {"a zip that is no workbook",
         [] {
             return write_fixture("doc.xlsx", {{"_rels/.rels", rels({{"rId1", "officeDocument", "word/document.xml"}})},
                                               {"word/document.xml", "<document/>"}});
         },
         WorkbookError::Kind::InvalidFormat, "no sheet"},
        {"a binary workbook",
         [] {
             // A package whose workbook part is not XML must be refused as binary or unknown, not
             // parsed.
             return write_fixture("b.xlsb", {{"_rels/.rels", rels({{"rId1", "officeDocument", "xl/workbook.bin"}})},
                                             {"xl/workbook.bin", std::string(64, '\x01')}});
         },
         WorkbookError::Kind::InvalidFormat, "binary or unknown"},
        {"a sheet with a DTD",
         [] {
             // Nested entities, where b repeats a six times. The reader must refuse the DTD itself
             // rather than expand it.
             std::string dtd = "<!DOCTYPE worksheet [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>";
             return write_fixture(
                 "dtd.xlsx",
                 standard_workbook(sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&b;</t></is></c></row>", dtd)));
         },
         WorkbookError::Kind::InvalidFormat, "DTD"},
        {"damaged XML",
         [] {
             // The <c> element is never closed.
             return write_fixture("xml.xlsx", standard_workbook(sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></row>")));
         },
         WorkbookError::Kind::InvalidFormat, "Damaged XML"},
        {"a shared string out of range",
         [] {
             // Index 9 is past kShared's eight entries (0 to 7).
             return write_fixture("sst.xlsx", standard_workbook(sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>9</v></c></row>"), kShared));
         },
         WorkbookError::Kind::InvalidFormat, "shared string"},
        // One part twice: readers differ on which entry they read, so the file is refused. The
        // zip library writes no name twice, so the second entry is renamed in the bytes.
        {"two entries of one part",
         [] {
             Entries e = standard_workbook(sheet_xml(kRows), kShared, kStyles);
             e.emplace_back("xl/worksheets/sheetX.xml", sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
             const fs::path p = write_fixture("twice.xlsx", e);
             std::string bytes = read_file(p);
             // "sheetX.xml" and "sheet1.xml" are both 10 bytes long, so the raw byte replacement
             // keeps every zip offset valid. The loop rewrites each copy of the name, both in the
             // local headers and in the central directory.
             for (std::size_t at; (at = bytes.find("sheetX.xml")) != std::string::npos;) bytes.replace(at, 10, "sheet1.xml");
             write_bytes(p, bytes);
             return p;
         },
         WorkbookError::Kind::InvalidFormat, "two entries name the part xl/worksheets/sheet1.xml"},
        {"two entries of one part in two cases",
         [] {
             Entries e = standard_workbook(sheet_xml(kRows), kShared, kStyles);
             // Names differing only in letter case count as one part.
             e.emplace_back("XL/Worksheets/Sheet1.xml", sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
             return write_fixture("cases.xlsx", e);
         },
         WorkbookError::Kind::InvalidFormat, "two entries name the part xl/worksheets/sheet1.xml"},
        {"two entries of one part, one with backslashes",
         [] {
             Entries e = standard_workbook(sheet_xml(kRows), kShared, kStyles);
             e.emplace_back("xl\\workbook.xml", "<workbook/>");
             return write_fixture("slashes.xlsx", e);
         },
         WorkbookError::Kind::InvalidFormat, "two entries name the part xl/workbook.xml"},
        {"two entries of one part, one with a leading slash",
         [] {
             Entries e = standard_workbook(sheet_xml(kRows), kShared, kStyles);
             // A leading '/' is dropped before names are compared.
             e.emplace_back("/xl/worksheets/sheet1.xml", sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
             return write_fixture("leading_slash.xlsx", e);
         },
         WorkbookError::Kind::InvalidFormat, "two entries name the part xl/worksheets/sheet1.xml"},
        {"a zip bomb",
         [] {
             // 24 MiB of one repeated row compress to a few dozen KiB.
             std::string row = "<row><c t=\"inlineStr\"><is><t>x</t></is></c></row>";
             std::string rows;
             // 24u << 20 is 24 MiB of rows.
             rows.reserve(24u << 20);
             while (rows.size() < (24u << 20)) rows += row;
             return write_fixture("bomb.xlsx", standard_workbook(sheet_xml(rows)));
         },
         WorkbookError::Kind::InvalidFormat, "unpacks to more than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path p = c.make();
        if (c.name == "a zip bomb") {
            // Confirms the file really is small compressed, below 1 MiB, so the refusal depends on
            // the unpacked size.
            EXPECT_LT(fs::file_size(p), 1u << 20);
        }
        try {
            read_first_sheet(p.string());
            // Reached only when the read did not throw.
            ADD_FAILURE() << "no failure";
        } catch (const WorkbookError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
    }
}

TEST(WorkbookReader, CapsOnPartSizeAndCells) {
    fs::path p = standard_fixture();
    ReadLimits small;
    // 512 bytes is below the fixture's sheet part, so reading must fail on the part size.
    small.max_part_bytes = 512;  // the sheet part is larger
    try {
        read_first_sheet(p.string(), small);
        ADD_FAILURE() << "no failure";
    } catch (const WorkbookError& e) {
        EXPECT_EQ(e.kind(), WorkbookError::Kind::InvalidFormat);
    }

    // One cell far right in every row would hold 16,384 slots per row.
    std::string rows;
    // 100 rows with a cell at XFD each would need 100 × 16384 = 1,638,400 slots, far past the cap
    // of 100,000.
    for (int r = 1; r <= 100; ++r) rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) + "\"><v>1</v></c></row>";
    fs::path wide = write_fixture("wide.xlsx", standard_workbook(sheet_xml(rows)));
    ReadLimits cells;
    cells.max_cells = 100'000;
    EXPECT_THROW(read_first_sheet(wide.string(), cells), WorkbookError);
    // Default limits accept the sheet. Row 1 is the header, which leaves 99 data rows.
    EXPECT_EQ(read_first_sheet(wide.string()).rows.size(), 99u);

    // XFE lies one column past XFD and must be refused.
    std::string beyond = "<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>";
    EXPECT_THROW(read_first_sheet(write_fixture("beyond.xlsx", standard_workbook(sheet_xml(beyond))).string()),
                 WorkbookError);
}

// ---------------------------------------------------------------- writer

TEST(WorkbookWriter, ClassifiesSystemErrors) {
    // EBUSY counts as permission denied, while ENOSPC and EISDIR fall to Other.
    const std::vector<std::pair<int, WorkbookError::Kind>> cases = {
        {ENOENT, WorkbookError::Kind::NotFound},         {ENOTDIR, WorkbookError::Kind::NotFound},
        {EACCES, WorkbookError::Kind::PermissionDenied}, {EPERM, WorkbookError::Kind::PermissionDenied},
        {EROFS, WorkbookError::Kind::PermissionDenied},  {EBUSY, WorkbookError::Kind::PermissionDenied},
        {ENOSPC, WorkbookError::Kind::Other},            {EISDIR, WorkbookError::Kind::Other},
    };
    for (auto [err, kind] : cases) EXPECT_EQ(classify_errno(err), kind) << err;
}

TEST(WorkbookWriter, WritesTypedCellsThatReadBack) {
    fs::path p = test_dir() / "out.xlsx";
    // A string stays text even when it looks like a number ("100234") or starts with '='. Value()
    // leaves the cell empty.
    write_table_workbook(p.string(), {"Sifra", "Naziv", "Cena", "Kolicina", "Prazno", "Formula"},
                         {{"M00001", "Šraf ć", 12.5, 3, Value(), "=1+2"},
                          {"100234", "", -0.25, 0, Value(), "=HYPERLINK(\"http://x\")"}});
    Sheet s = read_first_sheet(p.string());
    EXPECT_EQ(s.name, "Sheet1");
    EXPECT_EQ(s.header_texts, (std::vector<std::string>{"Sifra", "Naziv", "Cena", "Kolicina", "Prazno", "Formula"}));
    ASSERT_EQ(s.rows.size(), 2u);
    EXPECT_EQ(s.rows[0].cells, (std::vector<Cell>{Cell::text("M00001"), Cell::text("Šraf ć"), Cell::number(12.5),
                                                 Cell::number(3), Cell(), Cell::text("=1+2")}));
    EXPECT_EQ(s.rows[1].at(0), Cell::text("100234"));
    EXPECT_TRUE(s.rows[1].at(1).is_empty());
    EXPECT_EQ(s.rows[1].at(3), Cell::number(0));
    EXPECT_EQ(s.rows[1].at(5), Cell::text("=HYPERLINK(\"http://x\")"));
    // No <f> element is written, so "=1+2" and "=HYPERLINK(...)" stay plain texts and never become
    // formulas.
    EXPECT_EQ(zip_entry(p, "xl/worksheets/sheet1.xml").find("<f>"), std::string::npos);
}

TEST(WorkbookWriter, HeaderOnlyForNoRows) {
    fs::path p = test_dir() / "head.xlsx";
    write_table_workbook(p.string(), {"A", "B"}, {});
    Sheet s = read_first_sheet(p.string());
    // With no rows, the sheet still carries its header row.
    EXPECT_EQ(s.headers, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(s.rows.empty());
}

TEST(WorkbookWriter, ReplacesTargetAndLeavesNoTemporaryFile) {
    fs::path p = test_dir() / "target.xlsx";
    // Writes "old" first, so the test sees the file replaced, not merely created.
    write_bytes(p, "old");
    write_table_workbook(p.string(), {"X"}, {{1}});
    EXPECT_EQ(read_first_sheet(p.string()).rows.at(0).at(0), Cell::number(1));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(test_dir())) names.push_back(entry.path().filename().string());
    // No file ending in ".tmp" may remain in the folder after the save.
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".tmp"); }), 0);
}

TEST(WorkbookWriter, FailuresKeepTheOldFile) {
    fs::path p = test_dir() / "keep.xlsx";
    write_bytes(p, "old");
    // A failure while building: a text longer than a cell holds.
    EXPECT_THROW(write_table_workbook(p.string(), {"X"}, {{std::string(40000, 'a')}}), WorkbookError);
    EXPECT_EQ(read_file(p), "old");
    // A failure at the rename: the target is a folder with content.
    fs::path folder = test_dir() / "taken.xlsx";
    // A folder with content cannot be replaced by the rename, and the failure is reported as kind
    // Other.
    fs::create_directories(folder / "inside");
    try {
        write_table_workbook(folder.string(), {"X"}, {{1}});
        ADD_FAILURE() << "no failure";
    } catch (const WorkbookError& e) {
        EXPECT_EQ(e.kind(), WorkbookError::Kind::Other) << e.what();
    }
    // The folder and what it holds survive the failed save.
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    for (const auto& entry : fs::directory_iterator(test_dir()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

TEST(WorkbookWriter, MissingFolderIsToldApart) {
    fs::path p = test_dir() / "no_such_folder" / "x.xlsx";
    try {
        write_table_workbook(p.string(), {"X"}, {{1}});
        ADD_FAILURE() << "no failure";
    } catch (const WorkbookError& e) {
        EXPECT_EQ(e.kind(), WorkbookError::Kind::NotFound) << e.what();
    }
    // The save must not create the missing folder.
    EXPECT_FALSE(fs::exists(test_dir() / "no_such_folder"));

    // export_table_workbook reports the same failure as a result instead of throwing. Its message
    // names the file.
    TableExportResult r = export_table_workbook(p.string(), {"X"}, {{1}});
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.permission_denied());
    EXPECT_EQ(r.status, TableExportResult::Status::Failed);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->kind(), WorkbookError::Kind::NotFound);
    EXPECT_NE(r.error_message.find("x.xlsx"), std::string::npos);

    EXPECT_TRUE(export_table_workbook((test_dir() / "ok.xlsx").string(), {"X"}, {{1}}).ok());
}

TEST(WorkbookWriter, StylesAndWidthsReachTheFile) {
    fs::path p = test_dir() / "styled.xlsx";
    {
        WorkbookWriter w(p.string());
        w.add_sheet("Production Tasks");
        CellStyle head;
        head.bold = true;
        // Colours are 0xRRGGBB. The styles part stores 0x366092 as "FF366092".
        head.font_color = 0xFFFFFF;
        head.fill_color = 0x366092;
        head.thin_border = true;
        head.h_align = CellStyle::HAlign::Center;
        head.v_align = CellStyle::VAlign::Center;
        auto h = w.add_style(head);
        w.write_text(0, 0, "Task ID", h);
        w.write_blank(0, 1, h);
        w.write_number(1, 0, 42);
        // Widths are stored with an addition, as 12.5 becomes 13.28515625 in the comma-locale
        // test, so only the "9." prefix is checked.
        w.set_column_width(0, 0, 9);
        w.save();
    }
    std::string styles = zip_entry(p, "xl/styles.xml");
    EXPECT_NE(styles.find("<b/>"), std::string::npos);
    EXPECT_NE(styles.find("FF366092"), std::string::npos);
    EXPECT_NE(styles.find("thin"), std::string::npos);
    EXPECT_NE(zip_entry(p, "xl/worksheets/sheet1.xml").find("width=\"9."), std::string::npos);
    Sheet s = read_first_sheet(p.string());
    EXPECT_EQ(s.name, "Production Tasks");
    EXPECT_EQ(s.rows.at(0).at(0), Cell::number(42));

    // This writer is never saved. Each call below must be refused.
    WorkbookWriter bad(p.string());
    // A '/' in the sheet name is refused.
    EXPECT_THROW(bad.add_sheet("a/b"), WorkbookError);
    // Style handle 7 was never returned by this writer's add_style.
    EXPECT_THROW(bad.write_text(0, 0, "x", 7), WorkbookError);
    // Negative row indexes are refused.
    EXPECT_THROW(bad.write_number(-1, 0, 1), WorkbookError);
}

// Texts that read like the format's escapes ("_x0041_" is "A" to spreadsheet programs) reach
// every reader as written: ours, and openpyxl, which joins a cell's runs without undoing escapes.
TEST(WorkbookWriter, TextsThatLookLikeEscapesReadBackAsWritten) {
    // "_X0041_" has an upper-case X, "_x0041" lacks its closing underscore, and one text holds a
    // control character. The 9000-character text checks that escaping still works past a long
    // prefix.
    const std::vector<std::string> texts = {
        "_x0041_ lit",      "_x005F_x0041_", " _x00e9_ ",     "a_x0042__x0043_b", "_x0041",
        "_X0041_ stays",    "__x0041__",     "tab\t_x0009_",   "x_x0041_\x01_x0042_", std::string(9000, 'a') + "_x0041_",
    };
    std::vector<std::vector<Value>> rows;
    for (const auto& t : texts) rows.push_back({t});
    const fs::path p = test_dir() / "escapes.xlsx";
    write_table_workbook(p.string(), {"Naziv"}, rows);
    const Sheet s = read_first_sheet(p.string());
    ASSERT_EQ(s.rows.size(), texts.size());
    // Each text must come back unchanged, so the writer must escape anything the reader would
    // otherwise unescape.
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(s.rows[i].at(0), Cell::text(texts[i])) << i;

    // What other programs wrote is read as they meant it: each run's escapes on their own.
    const fs::path hand = write_fixture(
        "runs.xlsx", standard_workbook(sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>_x0041_</t></is></c>"
                                                 "<c r=\"B1\" t=\"inlineStr\"><is><r><t>_x0041_</t></r><r><t>+</t></r></is></c>"
                                                 "<c r=\"C1\" t=\"inlineStr\"><is><r><t>_</t></r><r><t>x0041_</t></r></is></c>"
                                                 "</row>")));
    // Escapes are undone per run. A1 gives "A", and B1 gives "A" + "+". C1 splits "_x0041_" across
    // two runs, so neither run is an escape and it stays literal.
    const Sheet h = read_first_sheet(hand.string());
    EXPECT_EQ(h.header_texts, (std::vector<std::string>{"A", "A+", "_x0041_"}));

    // A text too long for a cell fails whether or not it needs runs.
    EXPECT_THROW(write_table_workbook((test_dir() / "long.xlsx").string(), {"X"}, {{std::string(32767, 'a') + "_x0041_"}}),
                 WorkbookError);

    auto py = torva::testing::python_with_openpyxl();
    if (!py) GTEST_SKIP() << "python3 with openpyxl is not installed";
    const std::string script = R"(
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
print(json.dumps([row[0].value for row in ws.iter_rows(min_row=2)]))
)";
    const auto read = nlohmann::json::parse(torva::testing::run_python(*py, script, {QString::fromStdString(p.string())}));
    ASSERT_EQ(read.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // For a control character, openpyxl returns the escape text rather than the character, so
        // that row is left out of the comparison.
        if (texts[i].find('\x01') != std::string::npos) continue;  // openpyxl keeps a control character's escape
        EXPECT_EQ(read[i], texts[i]) << i;
    }
}

// Cell values and column widths keep their "." point under the comma-decimal locale that Qt's
// application sets from LANG (sr_RS.UTF-8, the locale of the program's users).
TEST(WorkbookWriter, NumbersKeepTheirPointUnderACommaLocale) {
    // Switches the process to a comma-decimal locale for the test's scope. The test is skipped
    // when no such locale is installed.
    torva::testing::CommaLocale comma;
    if (!comma.available()) GTEST_SKIP() << torva::testing::kNoCommaLocale;
    const std::vector<double> numbers = {12345.67, 0.5, -3.25, 1e-05, 1234567.891, 999999.99};
    const fs::path p = test_dir() / "comma.xlsx";
    {
        WorkbookWriter w(p.string());
        w.add_sheet();
        w.write_text(0, 0, "Cena");
        for (std::size_t i = 0; i < numbers.size(); ++i) w.write_number(static_cast<int>(i) + 1, 0, numbers[i]);
        w.set_column_width(0, 0, 12.5);
        w.save();
    }
    const std::string xml = zip_entry(p, "xl/worksheets/sheet1.xml");
    EXPECT_NE(xml.find("<v>12345.67</v>"), std::string::npos) << xml;
    // Column width 12.5 is stored as 13.28515625, with a point.
    EXPECT_NE(xml.find("width=\"13.28515625\""), std::string::npos) << xml;
    // No comma may appear anywhere in the sheet XML, so neither values nor widths picked up the
    // locale's separator.
    EXPECT_EQ(xml.find(','), std::string::npos) << xml;
    const Sheet s = read_first_sheet(p.string());
    ASSERT_EQ(s.rows.size(), numbers.size());
    // Exact equality means the written digits are enough to give back the same double, even for
    // 1234567.891 and 1e-05.
    for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(s.rows[i].at(0), Cell::number(numbers[i])) << i;
}

TEST(WorkbookWriter, RowsGoOutInOrderEachTakingItsCellsInAnyOrder) {
    const fs::path p = test_dir() / "order.xlsx";
    WorkbookWriter w(p.string());
    // Within a row, cells may arrive in any order. Here B is written before A, and both rows come
    // out sorted by column.
    w.write_text(0, 1, "B");
    w.write_text(0, 0, "A");
    w.write_number(2, 1, 2);
    w.write_number(2, 0, 1);
    try {
        // Row index 1 comes after row index 2 has been written, so it is refused. The message
        // counts rows from 1, giving "Row 2 ... after row 3".
        w.write_number(1, 0, 9);
        ADD_FAILURE() << "an earlier row was taken";
    } catch (const WorkbookError& e) {
        EXPECT_NE(std::string(e.what()).find("Row 2 was written after row 3"), std::string::npos) << e.what();
    }
    // The writer stays usable after the refused cell. The save succeeds without it.
    w.save();
    const Sheet s = read_first_sheet(p.string());
    EXPECT_EQ(s.header_texts, (std::vector<std::string>{"A", "B"}));
    ASSERT_EQ(s.rows.size(), 1u);
    // Sheet row 2 was never written, so the only data row is 3.
    EXPECT_EQ(s.rows[0].number, 3);
    EXPECT_EQ(s.rows[0].cells, (std::vector<Cell>{Cell::number(1), Cell::number(2)}));
}

// The rows wait in a temporary file until the save: a temporary folder that runs full fails the
// save with its cause and leaves the old file; one that cannot be written at all is passed over.
TEST(WorkbookWriter, ATemporaryFolderThatRunsFullFailsTheSaveAndKeepsTheOldFile) {
    SmallDisk disk(test_dir() / "small_tmp", "1m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    // Saves TMPDIR so it can be restored, then points the temporary files at the 1 MiB disk.
    const std::string old_temp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", disk.dir().c_str(), 1);
    std::vector<std::vector<Value>> rows;
    // 20000 rows of text and numbers, written as one table.
    for (int i = 0; i < 20000; ++i) rows.push_back({"Materijal " + std::to_string(i), i * 0.25});
    const fs::path p = test_dir() / "kept.xlsx";
    write_bytes(p, "old");
    // The disk is filled before the save, so the temporary file has no room.
    disk.fill();
    try {
        write_table_workbook(p.string(), {"Naziv", "Cena"}, rows);
        ADD_FAILURE() << "a full temporary folder went unnoticed";
    } catch (const WorkbookError& e) {
        // The error must name the temporary folder and the system's cause.
        EXPECT_NE(std::string(e.what()).find("temporary file in " + disk.dir().string() + " failed (No space left on device)"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(read_file(p), "old");
    // After freeing the space and remounting, the same write must succeed. This shows the earlier
    // failure came from the disk, not from the data.
    disk.free_space();
    ASSERT_TRUE(disk.remount(true));
    write_table_workbook(p.string(), {"Naziv", "Cena"}, rows);
    EXPECT_EQ(read_first_sheet(p.string()).rows.size(), rows.size());
    if (old_temp.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", old_temp.c_str(), 1);
}

// The workbook's own folder running full fails the save naming the system's cause, keeps the
// old file and leaves no temporary file behind.
TEST(WorkbookWriter, AFullDiskAtTheTargetFailsTheSaveWithItsCauseAndKeepsTheOldFile) {
    SmallDisk disk(test_dir() / "small_target", "1m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 20000; ++i) rows.push_back({"Materijal " + std::to_string(i), i * 0.25});
    // This time the target itself sits on the small disk, which is then filled.
    const fs::path p = disk.dir() / "kept.xlsx";
    write_bytes(p, "old");
    disk.fill();
    try {
        write_table_workbook(p.string(), {"Naziv", "Cena"}, rows);
        ADD_FAILURE() << "a full disk went unnoticed";
    } catch (const WorkbookError& e) {
        // The message carries the system's cause and the target path.
        EXPECT_NE(std::string(e.what()).find("Writing the workbook failed (No space left on device): " + p.string()),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(read_file(p), "old");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(disk.dir())) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // Only the filler file and the untouched old workbook remain, so no temporary file is left
    // behind.
    EXPECT_EQ(left, (std::vector<std::string>{"filler", "kept.xlsx"}));
}

// ---------------------------------------------------------------- openpyxl

using torva::testing::python_with_openpyxl;
using torva::testing::run_python;

TEST(WorkbookOpenpyxl, WrittenWorkbookOpensWithSameValuesAndTypes) {
    auto py = python_with_openpyxl();
    if (!py) GTEST_SKIP() << "python3 with openpyxl is not installed";
    fs::path p = test_dir() / "py.xlsx";
    // Row 2 has an empty Value in "Prazno". Both formulas are strings.
    write_table_workbook(p.string(), {"Sifra", "Cena", "Kolicina", "Prazno", "Formula"},
                         {{"M00001", 12.5, 3, Value(), "=1+2"}, {"Šraf", -1e-5, 1234567, "x", "=A1"}});
    const std::string script = R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
rows = [[[c.data_type, c.value] for c in row] for row in ws.iter_rows()]
print(json.dumps({"sheets": wb.sheetnames, "rows": rows}))
)";
    auto out = nlohmann::json::parse(run_python(*py, script, {QString::fromStdString(p.string())}));
    EXPECT_EQ(out["sheets"], nlohmann::json::array({"Sheet1"}));
    // openpyxl reports the empty cell as type "n" with a null value. The formulas come back as
    // strings, type "s", not formulas. -1e-05 and 1234567 keep their values.
    auto expected = nlohmann::json::parse(R"([
        [["s","Sifra"],["s","Cena"],["s","Kolicina"],["s","Prazno"],["s","Formula"]],
        [["s","M00001"],["n",12.5],["n",3],["n",null],["s","=1+2"]],
        [["s","Šraf"],["n",-1e-05],["n",1234567],["s","x"],["s","=A1"]]
    ])");
    EXPECT_EQ(out["rows"], expected) << out["rows"].dump();
}

TEST(WorkbookOpenpyxl, ReaderReadsWorkbookWrittenByOpenpyxl) {
    auto py = python_with_openpyxl();
    if (!py) GTEST_SKIP() << "python3 with openpyxl is not installed";
    // Writes the same table twice: to argv[1] in the default epoch and to argv[2] in the 1904
    // epoch. Each table has a None header in C, an empty appended row 3, a date, a date-time and
    // booleans.
    const std::string script = R"(
import sys, datetime, openpyxl
for path, mac in ((sys.argv[1], False), (sys.argv[2], True)):
    wb = openpyxl.Workbook()
    if mac:
        wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    ws = wb.active
    ws.title = "Podaci"
    ws.append([" Sifra ", "CENA", None, "Vazi_od", "Aktivna"])
    ws.append(["M00001", 12.5, None, datetime.date(2024, 3, 1), True])
    ws.append([])
    ws.append([100234, 7, "x", datetime.datetime(2024, 3, 1, 8, 30), False])
    wb.save(path)
)";
    fs::path a = test_dir() / "a.xlsx", b = test_dir() / "b.xlsx";
    run_python(*py, script, {QString::fromStdString(a.string()), QString::fromStdString(b.string())});
    for (const fs::path& p : {a, b}) {
        SCOPED_TRACE(p.string());
        Sheet s = read_first_sheet(p.string());
        EXPECT_EQ(s.name, "Podaci");
        // The None header gives "". " Sifra " and "CENA" are normalized.
        EXPECT_EQ(s.headers, (std::vector<std::string>{"sifra", "cena", "", "vazi_od", "aktivna"}));
        ASSERT_EQ(s.rows.size(), 2u);
        EXPECT_EQ(s.rows[0].number, 2);
        // The empty appended row is skipped, so the second data row is sheet row 4.
        EXPECT_EQ(s.rows[1].number, 4);
        EXPECT_EQ(s.cell(s.rows[0], "sifra"), Cell::text("M00001"));
        EXPECT_EQ(s.cell(s.rows[0], "cena"), Cell::number(12.5));
        EXPECT_TRUE(s.rows[0].at(2).is_empty());
        EXPECT_TRUE(s.cell(s.rows[0], "vazi_od").is_date());
        // Both epochs must give the same calendar date.
        EXPECT_EQ(s.cell(s.rows[0], "vazi_od").as_date_text(), "2024-03-01");
        EXPECT_EQ(s.cell(s.rows[0], "aktivna"), Cell::boolean(true));
        // The integer 100234 in a header-mapped column prints without a decimal part.
        EXPECT_EQ(s.cell(s.rows[1], "sifra").as_text(), "100234");
        EXPECT_EQ(s.cell(s.rows[1], "vazi_od").as_text(), "2024-03-01 08:30:00");
    }
}
