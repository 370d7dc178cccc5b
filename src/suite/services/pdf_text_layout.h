#pragma once
// How the PDF report lays out its texts: a cell's text as QTextLayout takes it, the emoji
// sequences shaped, a word of any length broken into its lines before the layout, the widths
// texts need, and values with emoji and other signs set in pieces (ValueLayouts).
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QString>
#include <QTextLayout>
#include <QTextOption>

#include <memory>
#include <string>
#include <vector>

class QPaintDevice;

namespace torva::suite::pdf_layout {

QString qstr(const std::string& s);

// A cell's text as the layout takes it: its line breaks become the line separator that
// QTextLayout breaks at.
QString cell_text(const std::string& s);

// Lines broken at spaces, inside a word only when the word alone is wider than the line.
QTextOption wrapped(Qt::Alignment align);

// A character whose glyph Qt may leave out of the text layer: one beyond U+FFFF (a surrogate
// here), or a mark that joins emoji into one glyph (variation selector 16, the zero-width
// joiner, the keycap).
bool needs_own_text(QChar c);

// A layout of a text in the table's way, for lines `width` wide: centred or as given, wrapped
// at spaces (inside a word only when the word alone is wider than the line). The fonts shape
// no text (no ligatures in ids), except emoji sequences.
std::unique_ptr<QTextLayout> text_layout(const QString& text, const QFont& f, QPaintDevice* device, double width,
                                         Qt::Alignment align = Qt::AlignHCenter);

// The widths a text needs in a font: on one line, and for its longest word (lines broken at
// spaces only). Repeated texts (statuses, dates, names) are measured once, and a text with
// signs as the sum of its pieces, each sign measured once.
class TextMeasure {
public:
    TextMeasure(const QFont& f, QPaintDevice* device) : metrics_(f, device) {}

    struct Widths {
        double line = 0;
        double word = 0;
    };

    Widths measure(const std::string& text);

private:
    double width(const QString& s);
    double sign_width(const QString& sign);
    QFontMetricsF metrics_;
    QHash<QString, double> cache_;
};

// A piece of a line and where it starts.
struct LinePiece {
    std::shared_ptr<QTextLayout> layout;
    double x = 0;
};

// A line in pieces, and where its first piece starts: the line centred as Qt centres it.
struct PiecedLine {
    std::vector<LinePiece> pieces;
    double offset = 0;
    double advance = 0;  // of its pieces together
};

// A cell's text laid out: by Qt as a whole, or in pieces (ValueLayouts), every line then as
// high as Qt makes it.
struct CellLayout {
    std::shared_ptr<QTextLayout> whole;
    std::vector<PiecedLine> pieced;
    double ascent = 0;  // of a line in pieces
    double height = 0;

    int lines() const { return whole ? whole->lineCount() : static_cast<int>(pieced.size()); }
    double line_height(int k) const { return whole ? whole->lineAt(k).height() : height; }
};

// The table's values laid out in their font: in pieces where that gives exactly what Qt's
// layout of the whole text gives, else whole.
//
// A colour emoji costs far more to measure and lay out than letters: its glyph's picture is
// decoded anew each time a text holding it is shaped, and again when a line ends on it. So a
// text of letters and signs (emoji, dashes, currency and other symbols, CJK) is measured
// (TextMeasure) and laid out in pieces: each sign apart, once a table, and the letters between
// anew, the lines broken as Qt breaks the whole text. The fonts shape none of these letters
// (no ligatures, no kerning), so the pieces side by side take exactly the room and the places
// of the whole text. A text with a character that pieces could set otherwise (right-to-left
// and complex scripts, controls, tabs, line breaks, blanks beyond ASCII, a broken surrogate)
// is laid out whole.
class ValueLayouts {
public:
    ValueLayouts(const QFont& f, QPaintDevice* device) : font_(f), device_(device), metrics_(f, device) {}

    std::shared_ptr<const CellLayout> lay_out(const QString& text, double width);

    static std::shared_ptr<const CellLayout> whole(std::unique_ptr<QTextLayout> layout, double width);

    // The value's lines `width` wide in pieces, broken where Qt breaks them: at the places
    // where a line may break (and after blanks), the line as full as it goes, a word wider
    // than a line broken between its letters, blanks hanging at the end of a line. None when
    // the text cannot be set in pieces, when a line would come so near the width that a
    // glyph reaching beyond its advance could decide it, or when its pieces are not all of one
    // height (Qt takes a line's height from the runs of one script it cuts through).
    std::shared_ptr<const CellLayout> in_pieces(const QString& text, double width);

private:
    struct Letter {
        qsizetype from = 0;
        qsizetype length = 0;
        double advance = 0;
        double overhang = 0;  // how far its glyph reaches beyond its advance
        bool sign = false;
        bool blank = false;
    };

    struct Sign {
        std::shared_ptr<QTextLayout> layout;
        double advance = 0;
        double overhang = 0;
    };

    const Sign& sign_of(const QString& cluster);

    double letter_overhang(QChar ch);

    QFont font_;
    QPaintDevice* device_;
    QFontMetricsF metrics_;
    QHash<QString, Sign> signs_;
    QHash<char16_t, double> letter_overhangs_;
};

}  // namespace torva::suite::pdf_layout
