#include "suite/services/pdf_report.h"

#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <QString>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "common/logger.h"
#include "suite/services/pdf_text_layer.h"
#include "suite/services/pdf_text_layout.h"

namespace torva::suite {

using namespace pdf_layout;

namespace {

constexpr int RESOLUTION = 1200;  // device units per inch
constexpr double PAGE_MARGIN_PT = 72.0;
// The standard sizes; a smaller page form scales all of them alike.
constexpr double BODY_PT = 10.0;
constexpr double HEADER_PT = 12.0;
constexpr double CELL_PAD_X_PT = 6.0;
constexpr double CELL_PAD_TOP_PT = 3.0;
constexpr double CELL_PAD_BOTTOM_PT = 3.0;
constexpr double HEADER_PAD_BOTTOM_PT = 12.0;
// A caption word wider than its column first shrinks the caption's type, down to this share
// of the header size, in these steps.
constexpr double CAPTION_LEAST_SCALE = 0.6;
constexpr double CAPTION_SCALE_STEP = 0.05;
// The least letters of a piece of a caption word broken over lines.
constexpr int CAPTION_PIECE_LETTERS = 3;
// The values whose layouts a column keeps (see TableWriter::costly_to_shape): those of at
// most this many characters, this many of them at once.
constexpr qsizetype SHAPED_TEXT_LENGTH = 200;
constexpr qsizetype SHAPED_TEXTS_KEPT = 512;
// The size at which a glyph of a bitmap font (colour emoji) is drawn into its image: the size
// of Noto Color Emoji's bitmaps.
constexpr double BITMAP_GLYPH_PX = 128.0;

double pt(double points) { return points * RESOLUTION / 72.0; }

QFont font(double points, bool bold) {
    QFont f(QStringLiteral("Helvetica"));
    f.setStyleHint(QFont::Helvetica);
    f.setPointSizeF(points);
    f.setBold(bold);
    // No ligatures: a copied "f4ffad" (an id) must not come out of the PDF as "f4\uFB00ad".
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

QPageLayout page_layout(bool landscape) {
    return QPageLayout(QPageSize(QPageSize::A4), landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(PAGE_MARGIN_PT, PAGE_MARGIN_PT, PAGE_MARGIN_PT, PAGE_MARGIN_PT), QPageLayout::Point);
}

// The letters (grapheme clusters) of a word: where it may be broken.
std::vector<qsizetype> letter_bounds(const QString& word) {
    std::vector<qsizetype> bounds{0};
    QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, word);
    for (qsizetype at = letters.toNextBoundary(); at > 0; at = letters.toNextBoundary()) bounds.push_back(at);
    if (bounds.back() != word.size()) bounds.push_back(word.size());
    return bounds;
}

// A word in `pieces` pieces of nearly equal numbers of letters, each of CAPTION_PIECE_LETTERS
// at least; empty when the word is too short for that.
QStringList word_in_pieces(const QString& word, const std::vector<qsizetype>& bounds, int pieces) {
    const int letters = static_cast<int>(bounds.size()) - 1;
    if (pieces < 2 || letters < pieces * CAPTION_PIECE_LETTERS) return {};
    QStringList out;
    for (int k = 0; k < pieces; ++k) {
        const qsizetype from = bounds[static_cast<std::size_t>(letters * k / pieces)];
        const qsizetype to = bounds[static_cast<std::size_t>(letters * (k + 1) / pieces)];
        out << word.mid(from, to - from);
    }
    return out;
}

double widest(const QFontMetricsF& metrics, const QStringList& texts) {
    double w = 0;
    for (const QString& t : texts) w = std::max(w, metrics.horizontalAdvance(t));
    return w;
}

// Calls `on_word` with each word of a cell's text (words end at spaces and line breaks).
template <class OnWord>
void for_each_word(const QString& text, OnWord&& on_word) {
    for (const QString& line : text.split(QChar::LineSeparator))
        for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) on_word(word);
}

double longest_word(const QFontMetricsF& metrics, const QString& text) {
    double longest = 0;
    for_each_word(text, [&](const QString& word) { longest = std::max(longest, metrics.horizontalAdvance(word)); });
    return longest;
}

// The width that holds every word of a caption in two even pieces of three letters or more;
// a word too short for that, whole.
double caption_in_pieces(const QFontMetricsF& metrics, const std::string& caption) {
    double w = 0;
    for_each_word(cell_text(caption), [&](const QString& word) {
        const QStringList halves = word_in_pieces(word, letter_bounds(word), 2);
        w = std::max(w, halves.isEmpty() ? metrics.horizontalAdvance(word) : widest(metrics, halves));
    });
    return w;
}

// The caption with each word wider than `width` broken into the fewest even pieces that fit,
// one piece a line; a word that fits in no such pieces takes as many as it can, a word too
// short to break stays whole.
QString caption_broken(const QString& text, const QFontMetricsF& metrics, double width) {
    QStringList lines;
    for (const QString& line : text.split(QChar::LineSeparator)) {
        QStringList words;
        for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (metrics.horizontalAdvance(word) <= width) {
                words << word;
                continue;
            }
            const std::vector<qsizetype> bounds = letter_bounds(word);
            const int most = (static_cast<int>(bounds.size()) - 1) / CAPTION_PIECE_LETTERS;
            // Fewer pieces than the word's width over the column's can never fit (a little
            // below that, for the kerning between letters that the pieces lose).
            const double at_least = std::floor(0.9 * metrics.horizontalAdvance(word) / width);
            const int first = static_cast<int>(std::clamp(at_least, 2.0, static_cast<double>(std::max(most, 2))));
            QStringList pieces;
            for (int k = first; k <= most; ++k) {
                pieces = word_in_pieces(word, bounds, k);
                if (widest(metrics, pieces) <= width) break;
            }
            words << (pieces.isEmpty() ? word : pieces.join(QChar::LineSeparator));
        }
        lines << words.join(QLatin1Char(' '));
    }
    return lines.join(QChar::LineSeparator);
}

}  // namespace

std::vector<double> fit_pdf_columns(const std::vector<PdfColumnNeeds>& columns, double available) {
    // Levels of width, from the least a column can do with to what it would like: its values'
    // longest word (values break at spaces) with its caption's words in even pieces of three
    // letters or more; its values' and its caption's longest words (both break at spaces); its
    // values on one line with its caption broken at spaces; everything on one line. A value
    // stands on every row, a caption once, but a caption word is broken only when even its
    // whole words do not fit. The table takes the widest level that fits, and the width left
    // over goes towards the next level in proportion to what each column still lacks for it.
    constexpr int LEVELS = 4;
    const std::size_t n = columns.size();
    std::vector<std::vector<double>> levels(LEVELS, std::vector<double>(n));
    double sums[LEVELS] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const auto& c = columns[i];
        levels[3][i] = std::max({c.line, c.values, c.caption_word, c.value_word});
        levels[2][i] = std::min(levels[3][i], std::max({c.values, c.caption_word, c.value_word}));
        levels[1][i] = std::min(levels[2][i], std::max(c.value_word, c.caption_word));
        levels[0][i] = std::min(levels[1][i], std::max(c.value_word, c.caption_piece));
        for (int l = 0; l < LEVELS; ++l) sums[l] += levels[l][i];
    }
    if (sums[LEVELS - 1] <= available) return levels[LEVELS - 1];
    std::vector<double> widths = levels[0];
    if (sums[0] > available) {
        // Not even the values' longest words fit side by side: the narrow columns keep theirs
        // and only the widest share what is left, so that as few values as possible break.
        std::vector<bool> capped(n, true);
        double remaining = available;
        std::size_t open = n;
        for (bool changed = true; changed && open > 0;) {
            changed = false;
            const double share = remaining / static_cast<double>(open);
            for (std::size_t i = 0; i < n; ++i)
                if (capped[i] && widths[i] <= share) {
                    capped[i] = false;
                    remaining -= widths[i];
                    --open;
                    changed = true;
                }
        }
        for (std::size_t i = 0; i < n; ++i)
            if (capped[i]) widths[i] = remaining / static_cast<double>(open);
        return widths;
    }
    int base = 0;
    while (base + 1 < LEVELS - 1 && sums[base + 1] <= available) ++base;
    const double spare = available - sums[base];
    const double lacking = sums[base + 1] - sums[base];
    for (std::size_t i = 0; i < n; ++i)
        widths[i] = levels[base][i] +
                    (lacking > 0 ? (levels[base + 1][i] - levels[base][i]) * spare / lacking : 0.0);
    return widths;
}

const std::vector<PdfPageForm>& pdf_page_forms() {
    static const std::vector<PdfPageForm> forms = {{false, 1.0}, {true, 1.0}, {true, 0.9},
                                                   {true, 0.8},  {true, 0.7}, {true, 0.6}};
    return forms;
}

std::size_t choose_pdf_page_form(const std::vector<PdfColumnNeeds>& needs, const std::vector<PdfPageForm>& forms,
                                 const std::vector<double>& available) {
    // How badly each form breaks words: first the values broken inside a word (they stand on
    // every row), then by how much they lack, then the caption words broken and by how much
    // they lack. A word wider than the widest form's whole table breaks on every form alike and
    // is left out, so that one such word does not shrink the whole table for nothing.
    constexpr double tolerance = 1e-6;
    const std::size_t count = std::min(forms.size(), available.size());
    double widest = 0;
    for (std::size_t f = 0; f < count; ++f) widest = std::max(widest, available[f] / forms[f].scale);
    // The words of one kind a form breaks, and the share of each word that its column lacks.
    struct Broken {
        double widest;
        std::size_t words = 0;
        double lacking = 0;
        void add(double word, double width) {
            if (word > widest || word <= width + tolerance) return;
            ++words;
            lacking += std::round((word - width) / word * 1e6) / 1e6;
        }
    };
    std::size_t best = 0;
    std::tuple<std::size_t, double, std::size_t, double> best_breaks{SIZE_MAX, 0.0, SIZE_MAX, 0.0};
    for (std::size_t f = 0; f < count; ++f) {
        const std::vector<double> widths = fit_pdf_columns(needs, available[f] / forms[f].scale);
        Broken values{widest};
        Broken captions{widest};
        for (std::size_t c = 0; c < needs.size(); ++c) {
            values.add(needs[c].value_word, widths[c]);
            captions.add(needs[c].caption_word, widths[c]);
        }
        const std::tuple<std::size_t, double, std::size_t, double> breaks{values.words, values.lacking, captions.words,
                                                                          captions.lacking};
        if (breaks < best_breaks) {
            best_breaks = breaks;
            best = f;
        }
        if (values.words == 0 && captions.words == 0) break;
    }
    return best;
}

namespace {

// The bitmap fonts a document drew. Once QPdfWriter has embedded a bitmap font, every size of
// that font, the screen's too, reads its glyphs' metrics as nearly nothing (emoji laid out on
// top of the next letter) until the font is set up anew at another size: done for each of them
// when the document is done with, also when it failed.
class BitmapFonts {
public:
    BitmapFonts() = default;
    BitmapFonts(const BitmapFonts&) = delete;
    BitmapFonts& operator=(const BitmapFonts&) = delete;
    ~BitmapFonts() {
        for (const auto& [raw, glyph] : fonts_) {
            QRawFont again = raw;
            again.setPixelSize(raw.pixelSize() + 1);
            (void)again.boundingRect(glyph);
        }
    }
    // A glyph of the font was drawn.
    void drawn(const QRawFont& raw, quint32 glyph) {
        if (std::none_of(fonts_.begin(), fonts_.end(), [&](const auto& f) { return f.first == raw; }))
            fonts_.emplace_back(raw, glyph);
    }

private:
    std::vector<std::pair<QRawFont, quint32>> fonts_;
};

// Draws laid-out lines on a PDF page: every glyph as text, which the PDF's text layer carries,
// and over each glyph of a bitmap font (a colour emoji font, whose bitmaps QPdfWriter cannot
// embed: it would leave the glyph blank) the glyph as an image, as the screen shows it. Notes
// the glyphs whose text Qt cannot map itself (characters beyond U+FFFF and emoji sequences),
// for add_glyph_texts.
class GlyphInk {
public:
    GlyphInk(QPainter& p, BitmapFonts& bitmap_fonts) : p_(p), bitmap_fonts_drawn_(bitmap_fonts) {}

    void draw(const QTextLine& line, const QString& text, const QPointF& origin) {
        const qsizetype from = line.textStart();
        const qsizetype end = from + line.textLength();
        bool marked = false;
        for (qsizetype i = from; i < end && !marked; ++i) marked = needs_own_text(text[i]);
        if (!marked) {
            for (const QGlyphRun& run : line.glyphRuns()) draw_run(run, origin);
            return;
        }
        // Each cluster that needs a text of its own is drawn apart, so that its glyphs are
        // known; the text between is drawn as it is. The clusters are those of the line alone:
        // a finder over the whole text would read all of it again for every line.
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text.constData() + from, end - from);
        qsizetype plain = from;
        for (qsizetype at = from; at < end;) {
            qsizetype next = clusters.toNextBoundary();
            next = next < 0 ? end : from + next;
            if (next > end) next = end;
            bool own = false;
            for (qsizetype i = at; i < next && !own; ++i) own = needs_own_text(text[i]);
            if (own) {
                if (at > plain)
                    for (const QGlyphRun& run : line.glyphRuns(static_cast<int>(plain), static_cast<int>(at - plain)))
                        draw_run(run, origin);
                draw_cluster(line.glyphRuns(static_cast<int>(at), static_cast<int>(next - at)), text.mid(at, next - at),
                             origin);
                plain = next;
            }
            at = next;
        }
        if (plain < end)
            for (const QGlyphRun& run : line.glyphRuns(static_cast<int>(plain), static_cast<int>(end - plain)))
                draw_run(run, origin);
    }

    void next_page() { texts_.next_page(); }
    const PdfGlyphTexts& texts() const { return texts_; }


private:
    // One cluster's glyphs: one glyph stands for the whole cluster; several that are as many
    // as its characters (the marks aside), for one character each; else the first for all.
    void draw_cluster(const QList<QGlyphRun>& runs, const QString& cluster, const QPointF& origin) {
        std::size_t glyphs = 0;
        for (const QGlyphRun& run : runs) glyphs += static_cast<std::size_t>(run.glyphIndexes().size());
        QStringList characters;
        for (char32_t c : cluster.toUcs4())
            if (c != 0xFE0E && c != 0xFE0F && c != 0x200D) characters << QString::fromUcs4(&c, 1);
        const bool each = glyphs > 1 && static_cast<std::size_t>(characters.size()) == glyphs;
        std::size_t k = 0;
        for (const QGlyphRun& run : runs) {
            draw_glyphs(run, origin);
            for (qsizetype i = 0; i < run.glyphIndexes().size(); ++i, ++k)
                texts_.drawn(1, each ? characters[static_cast<qsizetype>(k)] : (k == 0 ? cluster : QString()));
        }
    }

    void draw_run(const QGlyphRun& run, const QPointF& origin) {
        draw_glyphs(run, origin);
        texts_.drawn(static_cast<std::size_t>(run.glyphIndexes().size()));
    }

    void draw_glyphs(const QGlyphRun& run, const QPointF& origin) {
        p_.drawGlyphRun(origin, run);
        const QRawFont raw = run.rawFont();
        if (!bitmap_font(raw)) return;
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        if (!glyphs.isEmpty()) bitmap_fonts_drawn_.drawn(raw, glyphs.front());
        const double scale = raw.pixelSize() / BITMAP_GLYPH_PX;
        for (qsizetype i = 0; i < glyphs.size(); ++i) {
            const BitmapGlyph& glyph = bitmap_glyph(raw, glyphs[i]);
            if (glyph.image.isNull()) continue;
            const QRectF box(glyph.box.topLeft() * scale, glyph.box.size() * scale);
            p_.drawImage(box.translated(origin + positions[i]), glyph.image);
        }
    }

    // Whether the font draws its glyphs from colour bitmaps (Google's CBDT with its CBLC index,
    // Apple's sbix) rather than outlines.
    bool bitmap_font(const QRawFont& raw) {
        const QString key = raw.familyName() + QLatin1Char('\n') + raw.styleName();
        auto it = bitmap_fonts_.find(key);
        if (it == bitmap_fonts_.end())
            it = bitmap_fonts_.insert(key, !raw.fontTable("CBLC").isEmpty() || !raw.fontTable("sbix").isEmpty());
        return *it;
    }

    // A bitmap glyph as the screen draws it, with its box from the pen position, both at
    // BITMAP_GLYPH_PX (the size of the font's bitmaps, so they are not scaled before the PDF
    // scales them), from a copy of the font made for them. One image per glyph, which the PDF
    // then holds once however often it is drawn.
    struct BitmapGlyph {
        QImage image;
        QRectF box;
    };
    const BitmapGlyph& bitmap_glyph(const QRawFont& raw, quint32 glyph) {
        const QString key = raw.familyName() + QLatin1Char('\n') + raw.styleName() + QLatin1Char('\n') +
                            QString::number(glyph);
        auto it = images_.find(key);
        if (it != images_.end()) return *it;
        QRawFont big = raw;
        big.setPixelSize(BITMAP_GLYPH_PX);
        BitmapGlyph out;
        out.box = big.boundingRect(glyph);
        if (!out.box.isEmpty()) {
            out.image = QImage(QSize(static_cast<int>(std::ceil(out.box.width())), static_cast<int>(std::ceil(out.box.height()))),
                               QImage::Format_ARGB32_Premultiplied);
            out.image.fill(Qt::transparent);
            QGlyphRun one;
            one.setRawFont(big);
            one.setGlyphIndexes({glyph});
            one.setPositions({QPointF(0, 0)});
            QPainter painter(&out.image);
            painter.drawGlyphRun(-out.box.topLeft(), one);
        }
        return *images_.insert(key, out);
    }

    QPainter& p_;
    PdfGlyphTexts texts_;
    QHash<QString, bool> bitmap_fonts_;
    QHash<QString, BitmapGlyph> images_;
    BitmapFonts& bitmap_fonts_drawn_;
};

// A paragraph of text `width` wide from `y`, lines broken at spaces (inside a word only when
// it is wider than the page); returns its height.
double draw_paragraph(GlyphInk& ink, QPaintDevice* device, const QString& text, const QFont& f, Qt::Alignment align,
                      double width, double y) {
    const auto layout = text_layout(text, f, device, width, align);
    double height = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout->endLayout();
    for (int k = 0; k < layout->lineCount(); ++k) ink.draw(layout->lineAt(k), layout->text(), QPointF(0, y));
    return height;
}

// One row laid out in its columns: each cell's lines at a common line pitch, so that a row
// running over pages breaks between lines in every column alike.
struct RowLayout {
    std::vector<std::shared_ptr<const CellLayout>> cells;
    std::vector<int> line_counts;
    int lines = 1;
    double pitch = 0;
};

class TableWriter {
public:
    TableWriter(QPdfWriter& writer, QPainter& p, GlyphInk& ink, const PdfTable& table, double scale,
                const std::vector<double>& widths, double page_width, double page_height, const std::string& path)
        : writer_(writer),
          p_(p),
          ink_(ink),
          table_(table),
          path_(path),
          header_font_(font(HEADER_PT * scale, true)),
          body_font_(font(BODY_PT * scale, false)),
          widths_(widths),
          pad_x_(pt(CELL_PAD_X_PT * scale)),
          pad_top_(pt(CELL_PAD_TOP_PT * scale)),
          pad_bottom_(pt(CELL_PAD_BOTTOM_PT * scale)),
          header_pad_bottom_(pt(HEADER_PAD_BOTTOM_PT * scale)),
          page_height_(page_height),
          values_(body_font_, p.device()) {
        double total = 0;
        for (double w : widths_) total += w;
        left_ = std::max(0.0, (page_width - total) / 2);
        shaped_.resize(widths_.size());
        header_ = lay_out(table_.header, true);
        header_height_ = row_height(header_, true, header_.lines);
    }

    // Draws the table from `y` on the current page.
    void write(double y) {
        y_ = y;
        if (y_ + header_height_ > page_height_ && y_ > 0) next_page_bare();
        draw_header();
        for (const auto& row : table_.rows) place(lay_out(row, false));
    }

private:
    RowLayout lay_out(const std::vector<std::string>& cells, bool header) {
        RowLayout r;
        const QFont& f = header ? header_font_ : body_font_;
        r.pitch = QFontMetricsF(f, p_.device()).height();
        r.cells.resize(widths_.size());
        r.line_counts.assign(widths_.size(), 0);
        for (std::size_t c = 0; c < widths_.size(); ++c) {
            const QString text = c < cells.size() ? cell_text(cells[c]) : QString();
            const double width = std::max(1.0, widths_[c] - 2 * pad_x_);
            std::shared_ptr<const CellLayout> layout = header ? nullptr : shaped(c, text);
            if (!layout) {
                layout = header ? ValueLayouts::whole(caption_layout(text, width), width) : values_.lay_out(text, width);
                if (!header) keep_shaped(c, text, layout);
            }
            const int lines = layout->lines();
            for (int k = 0; k < lines; ++k) r.pitch = std::max(r.pitch, layout->line_height(k));
            r.line_counts[c] = lines;
            r.lines = std::max(r.lines, lines);
            r.cells[c] = std::move(layout);
        }
        return r;
    }

    // A value drawn from a fallback font (an emoji, a sign) costs far more to lay out than
    // letters: a colour emoji's glyph is read anew and its picture decoded each time the text
    // is shaped. Such values repeat (priorities, statuses), so each column keeps the layouts of
    // the short ones it has laid out; a column that keeps too many starts afresh.
    static bool costly_to_shape(const QString& text) {
        return text.size() <= SHAPED_TEXT_LENGTH &&
               std::any_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() >= 0x2000; });
    }

    std::shared_ptr<const CellLayout> shaped(std::size_t column, const QString& text) const {
        if (!costly_to_shape(text)) return nullptr;
        const auto& kept = shaped_[column];
        const auto it = kept.find(text);
        return it == kept.end() ? nullptr : it.value();
    }

    void keep_shaped(std::size_t column, const QString& text, const std::shared_ptr<const CellLayout>& layout) {
        if (!costly_to_shape(text)) return;
        auto& kept = shaped_[column];
        if (kept.size() >= SHAPED_TEXTS_KEPT) kept.clear();
        kept.insert(text, layout);
    }

    // A caption keeps its words whole, lines broken at spaces: a word wider than its column
    // shrinks the caption's type (to CAPTION_LEAST_SCALE of the header size at most), and only
    // a word too wide even then is broken, into the fewest even pieces of three letters or
    // more that fit.
    std::unique_ptr<QTextLayout> caption_layout(const QString& text, double width) const {
        QFont f = header_font_;
        const double size = header_font_.pointSizeF();
        for (int step = 0;; ++step) {
            const double scale = 1.0 - step * CAPTION_SCALE_STEP;
            f.setPointSizeF(size * scale);
            const QFontMetricsF metrics(f, p_.device());
            if (longest_word(metrics, text) <= width) return text_layout(text, f, p_.device(), width);
            if (scale - CAPTION_SCALE_STEP < CAPTION_LEAST_SCALE - 1e-9)
                return text_layout(caption_broken(text, metrics, width), f, p_.device(), width);
        }
    }

    double row_height(const RowLayout& r, bool header, int lines) const {
        return pad_top_ + lines * r.pitch + (header ? header_pad_bottom_ : pad_bottom_);
    }

    // Lines [first, first + count) of every cell, from `y`; `centred`: each cell's lines in the
    // middle of the row's height (a row drawn whole), else from its top (a part of a row
    // running over pages).
    void draw(const RowLayout& r, bool header, int first, int count, bool centred) {
        const double h = row_height(r, header, count);
        const double text_top = y_ + pad_top_;
        const double text_height = count * r.pitch;
        const QColor fill = header ? QColor(0x80, 0x80, 0x80) : QColor(0xF5, 0xF5, 0xDC);
        const QColor ink = header ? QColor(0xF5, 0xF5, 0xF5) : QColor(Qt::black);
        double x = left_;
        for (std::size_t c = 0; c < widths_.size(); ++c) {
            const QRectF cell(x, y_, widths_[c], h);
            p_.fillRect(cell, fill);
            p_.setPen(ink);
            const int own = r.line_counts[c];
            const double offset = centred ? (text_height - own * r.pitch) / 2 : 0.0;
            const QPointF origin(x + pad_x_, text_top + offset - first * r.pitch);
            // The lines take their places in this row here: a layout may serve several rows.
            const CellLayout& layout = *r.cells[c];
            for (int k = first; k < first + count && k < own; ++k) {
                if (layout.whole) {
                    QTextLine line = layout.whole->lineAt(k);
                    line.setPosition(QPointF(0, k * r.pitch));
                    ink_.draw(line, layout.whole->text(), origin);
                    continue;
                }
                const PiecedLine& pieced = layout.pieced[static_cast<std::size_t>(k)];
                for (const LinePiece& piece : pieced.pieces) {
                    QTextLine line = piece.layout->lineAt(0);
                    line.setPosition(QPointF(pieced.offset + piece.x, k * r.pitch + layout.ascent - line.ascent()));
                    ink_.draw(line, piece.layout->text(), origin);
                }
            }
            p_.setPen(QPen(Qt::black, pt(1)));
            p_.setBrush(Qt::NoBrush);
            p_.drawRect(cell);
            x += widths_[c];
        }
        y_ += h;
        if (!header) ++rows_on_page_;
    }

    void draw_header() { draw(header_, true, 0, header_.lines, true); }

    void next_page_bare() {
        if (!writer_.newPage()) throw std::runtime_error("Cannot add a page to the PDF file: " + path_);
        ink_.next_page();
        y_ = 0;
        rows_on_page_ = 0;
    }

    void next_page() {
        next_page_bare();
        draw_header();
    }

    void place(const RowLayout& r) {
        const double whole = row_height(r, false, r.lines);
        if (y_ + whole > page_height_) {
            // A row that fits on a fresh page goes there whole, unless this page holds no row
            // yet; one taller than that, or the first of its page, runs on from here over as
            // many pages as it needs.
            if (rows_on_page_ > 0 && whole <= page_height_ - header_height_) {
                next_page();
            } else {
                place_over_pages(r);
                return;
            }
        }
        draw(r, false, 0, r.lines, true);
    }

    void place_over_pages(const RowLayout& r) {
        const double pads = pad_top_ + pad_bottom_;
        for (int first = 0; first < r.lines;) {
            int fit = static_cast<int>(std::floor((page_height_ - y_ - pads) / r.pitch + 1e-9));
            if (fit < 1) {
                if (rows_on_page_ > 0 || y_ > header_height_) {
                    next_page();
                    continue;
                }
                fit = 1;  // a line taller than a page: one line a page, so the row still ends
            }
            const int count = std::min(fit, r.lines - first);
            draw(r, false, first, count, false);
            first += count;
            if (first < r.lines) next_page();
        }
    }

    QPdfWriter& writer_;
    QPainter& p_;
    GlyphInk& ink_;
    const PdfTable& table_;
    const std::string& path_;
    QFont header_font_;
    QFont body_font_;
    std::vector<double> widths_;
    double pad_x_;
    double pad_top_;
    double pad_bottom_;
    double header_pad_bottom_;
    double page_height_;
    double left_ = 0;
    ValueLayouts values_;
    std::vector<QHash<QString, std::shared_ptr<const CellLayout>>> shaped_;  // by column
    RowLayout header_;
    double header_height_ = 0;
    double y_ = 0;
    int rows_on_page_ = 0;
};

// What each column needs at the standard sizes on `device`.
std::vector<PdfColumnNeeds> column_needs(const PdfTable& table, QPaintDevice* device) {
    TextMeasure header(font(HEADER_PT, true), device);
    TextMeasure body(font(BODY_PT, false), device);
    // A little room beyond the measured advance, so rounding in the layout never breaks a
    // text that was measured to fit.
    const double room = 2 * pt(CELL_PAD_X_PT) + pt(1);
    const QFontMetricsF header_metrics(font(HEADER_PT, true), device);
    std::vector<PdfColumnNeeds> needs(table.header.size());
    for (std::size_t c = 0; c < table.header.size(); ++c) {
        const auto w = header.measure(table.header[c]);
        needs[c] = {w.line + room, room, w.word + room, room, caption_in_pieces(header_metrics, table.header[c]) + room};
    }
    for (const auto& row : table.rows)
        for (std::size_t c = 0; c < row.size() && c < needs.size(); ++c) {
            const auto w = body.measure(row[c]);
            needs[c].line = std::max(needs[c].line, w.line + room);
            needs[c].values = std::max(needs[c].values, w.line + room);
            needs[c].value_word = std::max(needs[c].value_word, w.word + room);
        }
    return needs;
}

}  // namespace

std::vector<PdfValueLayout> lay_out_pdf_values(const std::vector<std::pair<std::string, double>>& values, double scale,
                                               QPaintDevice& device, bool whole) {
    const QFont f = font(BODY_PT * scale, false);
    TextMeasure measure(f, &device);
    ValueLayouts layouts(f, &device);
    std::vector<PdfValueLayout> out;
    for (const auto& [text, width] : values) {
        const QString q = cell_text(text);
        PdfValueLayout value;
        value.measured = measure.measure(text).line;
        if (whole) {
            value.measured = 0;
            for (const QString& line : q.split(QChar::LineSeparator))
                value.measured = std::max(value.measured, QFontMetricsF(f, &device).horizontalAdvance(line));
        }
        const std::shared_ptr<const CellLayout> cell =
            whole ? ValueLayouts::whole(text_layout(q, f, &device, width), width) : layouts.lay_out(q, width);
        value.lines = cell->lines();
        value.line_height = cell->line_height(0);
        value.pieced = !cell->whole;
        value.advance = cell->whole ? cell->whole->lineAt(0).horizontalAdvance() : cell->pieced.front().advance;
        auto add = [&](const QTextLine& line) {
            for (const QGlyphRun& run : line.glyphRuns()) {
                const QList<quint32> glyphs = run.glyphIndexes();
                const QList<QPointF> positions = run.positions();
                for (qsizetype i = 0; i < glyphs.size(); ++i)
                    value.glyphs.push_back(
                        {glyphs[i], run.rawFont().familyName().toStdString(), positions[i].x(), positions[i].y()});
            }
        };
        // The lines at the pitch of the tallest, as a table row sets them.
        double pitch = 0;
        for (int k = 0; k < value.lines; ++k) pitch = std::max(pitch, cell->line_height(k));
        for (int k = 0; k < value.lines; ++k) {
            if (cell->whole) {
                QTextLine line = cell->whole->lineAt(k);
                line.setPosition(QPointF(0, k * pitch));
                add(line);
                continue;
            }
            const PiecedLine& pieced = cell->pieced[static_cast<std::size_t>(k)];
            for (const LinePiece& piece : pieced.pieces) {
                QTextLine line = piece.layout->lineAt(0);
                line.setPosition(QPointF(pieced.offset + piece.x, k * pitch + cell->ascent - line.ascent()));
                add(line);
            }
        }
        out.push_back(std::move(value));
    }
    return out;
}

void write_pdf_report(const std::string& path, const std::string& title, const std::string& generated_line,
                      const PdfTable& table) {
    PdfGlyphTexts texts;
    {
        QPdfWriter writer(qstr(path));
        writer.setResolution(RESOLUTION);
        writer.setTitle(qstr(title));
        writer.setCreator(QStringLiteral("Torvanel Production Planning"));

        // The page form: portrait unless the table's words do not fit side by side there.
        const std::vector<PdfPageForm>& forms = pdf_page_forms();
        PdfPageForm form = forms.front();
        std::vector<double> widths;
        if (!table.header.empty()) {
            writer.setPageLayout(page_layout(false));
            const std::vector<PdfColumnNeeds> needs = column_needs(table, &writer);
            std::vector<double> available;
            for (const auto& f : forms) available.push_back(page_layout(f.landscape).paintRectPixels(RESOLUTION).width());
            const std::size_t chosen = choose_pdf_page_form(needs, forms, available);
            form = forms[chosen];
            widths = fit_pdf_columns(needs, available[chosen] / form.scale);
            for (double& w : widths) w *= form.scale;
        }
        writer.setPageLayout(page_layout(form.landscape));

        BitmapFonts bitmap_fonts;  // set up anew once the painter below has ended the document
        QPainter p;
        if (!p.begin(&writer)) throw std::runtime_error("Cannot write the PDF file: " + path);
        GlyphInk ink(p, bitmap_fonts);
        const QRect area = writer.pageLayout().paintRectPixels(RESOLUTION);
        const double width = area.width();
        const double height = area.height();
        double y = 0;

        // Title: first-level heading, 16 pt, centred, 30 pt after it; then 12 pt of space.
        p.setPen(Qt::black);
        y += draw_paragraph(ink, &writer, qstr(title), font(16, true), Qt::AlignHCenter, width, y) + pt(30) + pt(12);

        // The generated line: body text at 10 pt, grey; then 20 pt of space.
        p.setPen(QColor(0x80, 0x80, 0x80));
        y += draw_paragraph(ink, &writer, qstr(generated_line), font(10, false), Qt::AlignLeft, width, y) + pt(20);

        if (!table.header.empty()) {
            TableWriter tables(writer, p, ink, table, form.scale, widths, width, height, path);
            tables.write(y);
        }
        if (!p.end()) throw std::runtime_error("Cannot finish the PDF file: " + path);
        texts = ink.texts();
    }
    QFileInfo written(qstr(path));
    if (!written.exists() || written.size() == 0) throw std::runtime_error("The PDF file was not written: " + path);
    // The glyphs Qt left out of the text layer; without them the file is whole all the same.
    const std::string why = add_glyph_texts(path, texts);
    if (!why.empty())
        get_logger().warning("The PDF file " + path + " keeps its emoji and other characters beyond U+FFFF out of "
                             "its text layer: " + why);
}

}  // namespace torva::suite
