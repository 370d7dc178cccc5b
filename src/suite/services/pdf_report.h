#pragma once
// A one-table PDF report on A4 portrait pages through QPdfWriter: a centred 16 pt title, a grey
// 10 pt "generated" line, then a table with a grey header row (white-smoke Helvetica-Bold 12 pt)
// and beige body rows, every cell centred in a 1 pt black grid. Cell texts wrap inside their
// column; rows that do not fit on a page go on over the next pages.
#include <string>
#include <vector>

namespace torva::suite {

struct PdfTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;  // each as long as the header
};

// Writes the document to `path` (the caller renames it into place). An empty header writes no
// table. Throws std::runtime_error when the file cannot be written.
void write_pdf_report(const std::string& path, const std::string& title, const std::string& generated_line,
                      const PdfTable& table);

}  // namespace torva::suite
