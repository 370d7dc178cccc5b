/*
 * Builds workbook zip files for tests from hand-written entries and reads written files back.
 * sheet_xml wraps the test's rows in a worksheet, standard_workbook places that worksheet among
 * the package, workbook and relationship parts as an ordered entry list, and write_zip stores the
 * list as a zip. zip_entry reads one part back as text. sheet_cells reads the first sheet so that
 * two exports can be compared with ==.
 */
#pragma once
// Test support: workbook files made by hand, entry by entry, around sheet XML of the test's own.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "shared_strings_workbook.h"
#include "xlsx/workbook.h"

namespace torva::testing {

using Entries = std::vector<std::pair<std::string, std::string>>;

// ZIP_TRUNCATE empties an existing file. The ASSERT macros return only from this helper, so the
// calling test goes on after a failure here.
inline void write_zip(const std::filesystem::path& path, const Entries& entries) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, data] : entries) {
        // libzip reads these buffers when zip_close runs, so `entries` must stay alive until then.
        zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
        ASSERT_NE(src, nullptr);
        ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}

// One entry of a zip file, for looking at what the writer produced.
inline std::string zip_entry(const std::filesystem::path& path, const std::string& name) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    // An archive that cannot be opened and an entry that is missing both give an empty string, the
    // same as an empty entry.
    if (!z) return {};
    std::string out;
    if (zip_file_t* f = zip_fopen(z, name.c_str(), 0)) {
        char buf[4096];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        zip_fclose(f);
    }
    // The archive was opened read-only, so it is closed without writing anything.
    zip_discard(z);
    return out;
}

// A workbook's first sheet as its header texts (as written) and its rows, each as wide as the
// header, to compare an export with the one before it.
struct SheetCells {
    std::vector<std::string> headers;
    std::vector<std::vector<xlsx::Cell>> rows;
    bool operator==(const SheetCells&) const = default;
};
// Each row is padded with default cells or cut to the header's width. For example, three headers
// and a row of two cells give three cells, the last one default.
inline SheetCells sheet_cells(const std::filesystem::path& path) {
    xlsx::Sheet s = xlsx::read_first_sheet(path.string());
    SheetCells out{s.header_texts, {}};
    for (const auto& r : s.rows) {
        std::vector<xlsx::Cell> cells = r.cells;
        cells.resize(s.headers.size());
        out.rows.push_back(std::move(cells));
    }
    return out;
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline const char* const kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const char* const kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline const char* const kPkgRel = "http://schemas.openxmlformats.org/package/2006/relationships";

// Each tuple is id, type suffix and target. The values are inserted as written, so they must
// already be valid inside an XML attribute.
inline std::string rels(const std::vector<std::tuple<std::string, std::string, std::string>>& list) {
    std::string s = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"") + kPkgRel + "\">";
    for (const auto& [id, type, target] : list)
        s += "<Relationship Id=\"" + id + "\" Type=\"" + kRel + "/" + type + "\" Target=\"" + target + "\"/>";
    return s + "</Relationships>";
}

// `prolog` goes between the XML declaration and the root element. `rows` must already be complete
// row elements.
inline std::string sheet_xml(const std::string& rows, const std::string& prolog = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>" + prolog + "<worksheet xmlns=\"" + kMain +
           "\"><sheetData>" + rows + "</sheetData></worksheet>";
}

// A workbook in the usual layout around the given sheet XML.
inline Entries standard_workbook(const std::string& sheet, const std::string& shared = "", const std::string& styles = "") {
    Entries e = {
        {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"_rels/.rels", rels({{"rId1", "officeDocument", "xl/workbook.xml"}})},
        {"xl/workbook.xml", std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel +
                                "\"><sheets><sheet name=\"Cenovnik\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                             {"rId2", "sharedStrings", "sharedStrings.xml"},
                                             {"rId3", "styles", "styles.xml"}})},
        {"xl/worksheets/sheet1.xml", sheet},
    };
    // The relationships always name sharedStrings.xml and styles.xml, but those parts are added
    // only when given, so the workbook can point at parts that are absent.
    if (!shared.empty()) e.push_back({"xl/sharedStrings.xml", shared});
    if (!styles.empty()) e.push_back({"xl/styles.xml", styles});
    return e;
}

}  // namespace torva::testing
