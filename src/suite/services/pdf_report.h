#pragma once
// A one-table PDF report on A4 pages through QPdfWriter: a centred 16 pt title, a grey 10 pt
// "generated" line, then a table with a grey header row (white-smoke Helvetica-Bold 12 pt) and
// beige body rows, every cell centred in a 1 pt black grid.
//
// Every cell's whole text is on the page. Columns take their widths from their contents
// (fit_pdf_columns); texts wrap inside their column at spaces. A caption keeps its words
// whole: a table whose caption or value words do not fit side by side on a portrait page goes
// landscape, then to ever smaller type (choose_pdf_page_form), and a caption word still wider
// than its column shrinks the caption's type before it breaks, into even pieces of three
// letters or more. A value breaks inside a word only when the word alone is wider than its
// column (a word of more than a thousand characters is broken into its lines before the
// layout, between letters, where the layout breaks it: the time a cell takes grows with its
// text, not with the square of its longest word). A value with emoji or other signs is
// measured and laid out in pieces, each sign once a table, its lines broken and its glyphs
// placed as the whole text's would be (a colour emoji costs far more each time it is laid
// out than its letters). Every page of the table starts with the
// header row; a row that does not fit on what is left of a page starts on the next one
// (unless no row stands on this page yet), and a row taller than that runs on over as many
// pages as it needs, line by line.
//
// Every character is drawn and in the text layer: a glyph of a colour emoji font, which
// QPdfWriter would leave blank, is drawn as an image of the glyph over its text, and the
// characters beyond U+FFFF (and emoji sequences) that Qt leaves out of the text layer are
// added to it once the file is written (pdf_text_layer.h).
#include <string>
#include <utility>
#include <vector>

class QPaintDevice;

namespace torva::suite {

struct PdfTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;  // each as long as the header
};

// What a column of the table needs, in device units: everything on one line, its values on one
// line, its caption's longest word, its values' longest word (words end at spaces), and every
// word of its caption in two even pieces of three letters or more (a shorter word whole).
struct PdfColumnNeeds {
    double line = 0;
    double values = 0;
    double caption_word = 0;
    double value_word = 0;
    double caption_piece = 0;
};

// Column widths for a table `available` wide, the widest of these that fits: everything on one
// line; values on one line and captions broken at spaces; values and captions broken at spaces;
// values broken at spaces and caption words in two pieces (never a letter or two a line). The
// width left over is shared towards the next of them in proportion to what each column lacks.
// When not even the last fits, the narrow columns keep theirs and the widest share the rest
// equally.
std::vector<double> fit_pdf_columns(const std::vector<PdfColumnNeeds>& columns, double available);

// One way of setting the table on A4: the orientation and the size of the type against the
// standard sizes (1: body 10 pt, header 12 pt, and the cell padding in proportion).
struct PdfPageForm {
    bool landscape = false;
    double scale = 1.0;
};
// The forms in order of preference: portrait; landscape; landscape at 90 %, 80 %, 70 % and
// 60 % of the standard sizes.
const std::vector<PdfPageForm>& pdf_page_forms();

// The first of `forms` on which the fewest values must break inside a word (then: the values
// that break lack the least, then the fewest caption words break, then those lack the least).
// A word too wide for even the widest form breaks on every form and does not count. `needs` are measured at the standard sizes, `available` is the width of
// each form's page in the same units (a form at a smaller scale has proportionally more room).
// Returns the form's index.
std::size_t choose_pdf_page_form(const std::vector<PdfColumnNeeds>& needs, const std::vector<PdfPageForm>& forms,
                                 const std::vector<double>& available);

// Values as the cells of a table column lay them out, one after the other (as a column sets
// its rows, every sign laid out once), each text `width` wide (device units of `device`) at a
// page form's `scale`: its lines, the height and advance of the first, the width it is
// measured with, whether it is set in pieces, and the glyphs it draws (index, font family,
// position) in drawing order. `whole`: laid out by Qt as one text each, never in pieces, the
// width measured whole too.
struct PdfGlyphPlace {
    unsigned index = 0;
    std::string family;
    double x = 0;
    double y = 0;
};
struct PdfValueLayout {
    int lines = 0;
    double line_height = 0;
    double advance = 0;
    double measured = 0;
    bool pieced = false;
    std::vector<PdfGlyphPlace> glyphs;
};
std::vector<PdfValueLayout> lay_out_pdf_values(const std::vector<std::pair<std::string, double>>& values, double scale,
                                               QPaintDevice& device, bool whole);

// Writes the document to `path` (the caller renames it into place). An empty header writes no
// table. Throws std::runtime_error when the file cannot be written.
void write_pdf_report(const std::string& path, const std::string& title, const std::string& generated_line,
                      const PdfTable& table);

}  // namespace torva::suite
