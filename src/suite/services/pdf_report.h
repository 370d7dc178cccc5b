#pragma once
// A one-table PDF report on A4 portrait pages through QPdfWriter: a centred 16 pt title, a grey
// 10 pt "generated" line, then a table with a grey header row (white-smoke Helvetica-Bold 12 pt)
// and beige body rows, every cell centred in a 1 pt black grid. Columns take their widths from
// their contents within the page (fit_pdf_columns); cell texts wrap inside their column at
// spaces, and break inside a word only when the word alone is wider than its column. Rows that
// do not fit on a page go on over the next pages.
#include <string>
#include <vector>

namespace torva::suite {

struct PdfTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;  // each as long as the header
};

// What a column of the table needs, in device units: everything on one line, its values on one
// line, its caption's longest word, its values' longest word (words end at spaces).
struct PdfColumnNeeds {
    double line = 0;
    double values = 0;
    double caption_word = 0;
    double value_word = 0;
};

// Column widths for a table `available` wide, the widest of these that fits: everything on one
// line; values on one line and captions broken at spaces; values on one line and captions broken
// anywhere; values broken at spaces. The width left over is shared towards the next of them in proportion to what
// each column lacks. When even the values' longest words are too wide side by side, the narrow
// columns keep theirs and the widest share the rest equally.
std::vector<double> fit_pdf_columns(const std::vector<PdfColumnNeeds>& columns, double available);

// Writes the document to `path` (the caller renames it into place). An empty header writes no
// table. Throws std::runtime_error when the file cannot be written.
void write_pdf_report(const std::string& path, const std::string& title, const std::string& generated_line,
                      const PdfTable& table);

}  // namespace torva::suite
