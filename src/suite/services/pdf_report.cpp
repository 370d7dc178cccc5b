#include "suite/services/pdf_report.h"

#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <tuple>

namespace torva::suite {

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

double pt(double points) { return points * RESOLUTION / 72.0; }

QString qstr(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A cell's text as the layout takes it: its line breaks become the line separator that
// QTextLayout breaks at.
QString cell_text(const std::string& s) {
    QString q = qstr(s);
    q.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    q.replace(QLatin1Char('\n'), QChar::LineSeparator);
    q.replace(QLatin1Char('\r'), QChar::LineSeparator);
    return q;
}

QFont font(double points, bool bold) {
    QFont f(QStringLiteral("Helvetica"));
    f.setStyleHint(QFont::Helvetica);
    f.setPointSizeF(points);
    f.setBold(bold);
    // No ligatures: a copied "f4ffad" (an id) must not come out of the PDF as "f4\uFB00ad".
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

QTextOption wrapped(Qt::Alignment align) {
    QTextOption o(align);
    o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return o;
}

QPageLayout page_layout(bool landscape) {
    return QPageLayout(QPageSize(QPageSize::A4), landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(PAGE_MARGIN_PT, PAGE_MARGIN_PT, PAGE_MARGIN_PT, PAGE_MARGIN_PT), QPageLayout::Point);
}

// The widths a text needs in a font: on one line, and for its longest word (lines broken at
// spaces only). Repeated texts (statuses, dates, names) are measured once.
class TextMeasure {
public:
    TextMeasure(const QFont& f, QPaintDevice* device) : metrics_(f, device) {}

    struct Widths {
        double line = 0;
        double word = 0;
    };

    Widths measure(const std::string& text) {
        Widths w;
        const QString q = cell_text(text);
        for (const QString& line : q.split(QChar::LineSeparator)) {
            w.line = std::max(w.line, width(line));
            for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) w.word = std::max(w.word, width(word));
        }
        return w;
    }

private:
    double width(const QString& s) {
        auto it = cache_.find(s);
        if (it != cache_.end()) return *it;
        const double w = metrics_.horizontalAdvance(s);
        cache_.insert(s, w);
        return w;
    }
    QFontMetricsF metrics_;
    QHash<QString, double> cache_;
};

}  // namespace

std::vector<double> fit_pdf_columns(const std::vector<PdfColumnNeeds>& columns, double available) {
    // Levels of width, from the least a column can do with to what it would like: its values'
    // longest word (values break at spaces) with its caption's longest word in two lines; its
    // values on one line with the same for its caption; its values on one line and its caption
    // broken only at spaces; everything on one line. A value stands on every row, a caption
    // once: the caption gives way first, but never to a letter or two a line. The table takes
    // the widest level that fits, and the width left over goes towards the next level in
    // proportion to what each column still lacks for it.
    constexpr int LEVELS = 4;
    const std::size_t n = columns.size();
    std::vector<std::vector<double>> levels(LEVELS, std::vector<double>(n));
    double sums[LEVELS] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const auto& c = columns[i];
        const double half_caption = c.caption_half;
        levels[3][i] = std::max({c.line, c.values, c.caption_word, c.value_word});
        levels[2][i] = std::min(levels[3][i], std::max({c.values, c.caption_word, c.value_word}));
        levels[1][i] = std::min(levels[2][i], std::max({c.values, c.value_word, half_caption}));
        levels[0][i] = std::min(levels[1][i], std::max(c.value_word, half_caption));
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
    // every row), then by how much they lack, then the captions broken into more than two lines. A word wider than the widest form's whole table breaks on every form alike and is
    // left out, so that one such word does not shrink the whole table for nothing.
    constexpr double tolerance = 1e-6;
    const std::size_t count = std::min(forms.size(), available.size());
    double widest = 0;
    for (std::size_t f = 0; f < count; ++f) widest = std::max(widest, available[f] / forms[f].scale);
    std::size_t best = 0;
    std::tuple<std::size_t, double, std::size_t> best_breaks{SIZE_MAX, 0.0, SIZE_MAX};
    for (std::size_t f = 0; f < count; ++f) {
        const std::vector<double> widths = fit_pdf_columns(needs, available[f] / forms[f].scale);
        std::size_t values = 0;
        double lacking = 0;
        std::size_t captions = 0;
        for (std::size_t c = 0; c < needs.size(); ++c) {
            const double word = needs[c].value_word;
            if (word <= widest && word > widths[c] + tolerance) {
                ++values;
                lacking += std::round((word - widths[c]) / word * 1e6) / 1e6;
            }
            const double half_caption = needs[c].caption_half;
            if (half_caption <= widest && half_caption > widths[c] + tolerance) ++captions;
        }
        const std::tuple<std::size_t, double, std::size_t> breaks{values, lacking, captions};
        if (breaks < best_breaks) {
            best_breaks = breaks;
            best = f;
        }
        if (values == 0 && captions == 0) break;
    }
    return best;
}

namespace {

// One row laid out in its columns: each cell's lines at a common line pitch, so that a row
// running over pages breaks between lines in every column alike.
struct RowLayout {
    std::vector<std::unique_ptr<QTextLayout>> cells;
    std::vector<int> line_counts;
    int lines = 1;
    double pitch = 0;
};

class TableWriter {
public:
    TableWriter(QPdfWriter& writer, QPainter& p, const PdfTable& table, double scale, const std::vector<double>& widths,
                double page_width, double page_height, const std::string& path)
        : writer_(writer),
          p_(p),
          table_(table),
          path_(path),
          header_font_(font(HEADER_PT * scale, true)),
          body_font_(font(BODY_PT * scale, false)),
          widths_(widths),
          pad_x_(pt(CELL_PAD_X_PT * scale)),
          pad_top_(pt(CELL_PAD_TOP_PT * scale)),
          pad_bottom_(pt(CELL_PAD_BOTTOM_PT * scale)),
          header_pad_bottom_(pt(HEADER_PAD_BOTTOM_PT * scale)),
          page_height_(page_height) {
        double total = 0;
        for (double w : widths_) total += w;
        left_ = std::max(0.0, (page_width - total) / 2);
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
    RowLayout lay_out(const std::vector<std::string>& cells, bool header) const {
        RowLayout r;
        const QFont& f = header ? header_font_ : body_font_;
        const QFontMetricsF metrics(f, p_.device());
        r.pitch = metrics.height();
        r.cells.resize(widths_.size());
        r.line_counts.assign(widths_.size(), 0);
        std::vector<double> indent(widths_.size(), 0.0);
        for (std::size_t c = 0; c < widths_.size(); ++c) {
            const QString text = c < cells.size() ? cell_text(cells[c]) : QString();
            auto layout = std::make_unique<QTextLayout>(text, f, p_.device());
            layout->setTextOption(wrapped(Qt::AlignHCenter));
            layout->setCacheEnabled(true);
            const double width = std::max(1.0, widths_[c] - 2 * pad_x_);
            int lines = lay_lines(*layout, width);
            if (header && longest_word(metrics, text) > width) {
                // A caption broken inside a word is broken evenly ("Sta / tus", not
                // "Statu / s"): the narrowest width that keeps its number of lines.
                double lo = 0;
                double hi = width;
                for (int i = 0; i < 16; ++i) {
                    const double mid = (lo + hi) / 2;
                    (lay_lines(*layout, mid) == lines ? hi : lo) = mid;
                }
                lines = lay_lines(*layout, hi);
                indent[c] = (width - hi) / 2;
            }
            for (int k = 0; k < layout->lineCount(); ++k) r.pitch = std::max(r.pitch, layout->lineAt(k).height());
            r.line_counts[c] = lines;
            r.lines = std::max(r.lines, lines);
            r.cells[c] = std::move(layout);
        }
        for (std::size_t c = 0; c < r.cells.size(); ++c)
            for (int k = 0; k < r.cells[c]->lineCount(); ++k)
                r.cells[c]->lineAt(k).setPosition(QPointF(indent[c], k * r.pitch));
        return r;
    }

    static int lay_lines(QTextLayout& layout, double width) {
        int lines = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++lines;
        }
        layout.endLayout();
        return lines;
    }

    static double longest_word(const QFontMetricsF& metrics, const QString& text) {
        double longest = 0;
        for (const QString& line : text.split(QChar::LineSeparator))
            for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                longest = std::max(longest, metrics.horizontalAdvance(word));
        return longest;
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
            for (int k = first; k < first + count && k < own; ++k) r.cells[c]->lineAt(k).draw(&p_, origin);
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
    RowLayout header_;
    double header_height_ = 0;
    double y_ = 0;
    int rows_on_page_ = 0;
};

// The width that holds every word of a caption in at most two lines, each word broken where
// its two parts are most nearly alike.
double in_two_lines(const QFontMetricsF& metrics, const std::string& caption) {
    double widest = 0;
    const QString text = cell_text(caption);
    for (const QString& line : text.split(QChar::LineSeparator))
        for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            double best = metrics.horizontalAdvance(word);
            QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, word);
            for (qsizetype at = letters.toNextBoundary(); at > 0 && at < word.size(); at = letters.toNextBoundary())
                best = std::min(best, std::max(metrics.horizontalAdvance(word.left(at)), metrics.horizontalAdvance(word.mid(at))));
            widest = std::max(widest, best);
        }
    return widest;
}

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
        needs[c] = {w.line + room, room, w.word + room, room, in_two_lines(header_metrics, table.header[c]) + room};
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

void write_pdf_report(const std::string& path, const std::string& title, const std::string& generated_line,
                      const PdfTable& table) {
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

    QPainter p;
    if (!p.begin(&writer)) throw std::runtime_error("Cannot write the PDF file: " + path);
    const QRect area = writer.pageLayout().paintRectPixels(RESOLUTION);
    const double width = area.width();
    const double height = area.height();
    double y = 0;

    // Title: first-level heading, 16 pt, centred, 30 pt after it; then 12 pt of space.
    p.setFont(font(16, true));
    p.setPen(Qt::black);
    QRectF title_box = p.boundingRect(QRectF(0, 0, width, height), qstr(title), wrapped(Qt::AlignHCenter | Qt::AlignTop));
    p.drawText(QRectF(0, y, width, title_box.height()), qstr(title), wrapped(Qt::AlignHCenter | Qt::AlignTop));
    y += title_box.height() + pt(30) + pt(12);

    // The generated line: body text at 10 pt, grey; then 20 pt of space.
    p.setFont(font(10, false));
    p.setPen(QColor(0x80, 0x80, 0x80));
    QRectF line_box = p.boundingRect(QRectF(0, 0, width, height), qstr(generated_line), wrapped(Qt::AlignLeft | Qt::AlignTop));
    p.drawText(QRectF(0, y, width, line_box.height()), qstr(generated_line), wrapped(Qt::AlignLeft | Qt::AlignTop));
    y += line_box.height() + pt(20);

    if (!table.header.empty()) {
        TableWriter tables(writer, p, table, form.scale, widths, width, height, path);
        tables.write(y);
    }
    if (!p.end()) throw std::runtime_error("Cannot finish the PDF file: " + path);
    QFileInfo written(qstr(path));
    if (!written.exists() || written.size() == 0) throw std::runtime_error("The PDF file was not written: " + path);
}

}  // namespace torva::suite
