#include "suite/services/pdf_report.h"

#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <QStringList>
#include <QTextOption>

#include <algorithm>
#include <stdexcept>

namespace torva::suite {

namespace {

constexpr int RESOLUTION = 1200;  // device units per inch
constexpr double PAGE_MARGIN_PT = 72.0;
constexpr double CELL_PAD_X_PT = 6.0;
constexpr double CELL_PAD_TOP_PT = 3.0;
constexpr double CELL_PAD_BOTTOM_PT = 3.0;
constexpr double HEADER_PAD_BOTTOM_PT = 12.0;

double pt(double points) { return points * RESOLUTION / 72.0; }

QString qstr(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QFont font(double points, bool bold) {
    QFont f(QStringLiteral("Helvetica"));
    f.setStyleHint(QFont::Helvetica);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

QTextOption wrapped(Qt::Alignment align) {
    QTextOption o(align);
    o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return o;
}

// The widths a text needs in a font: on one line, and for its longest word (lines broken
// at spaces only).
struct TextWidths {
    double line = 0;
    double word = 0;
};

TextWidths measure(const QFontMetricsF& fm, const std::string& text) {
    TextWidths w;
    const QString q = qstr(text);
    for (const QString& line : q.split(QLatin1Char('\n'))) {
        w.line = std::max(w.line, fm.horizontalAdvance(line));
        for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            w.word = std::max(w.word, fm.horizontalAdvance(word));
    }
    return w;
}

}  // namespace

std::vector<double> fit_pdf_columns(const std::vector<PdfColumnNeeds>& columns, double available) {
    // Levels of width, from the least a column can do with to what it would like: its values'
    // longest word (values break at spaces, a caption anywhere); its values on one line; its
    // values on one line and its caption broken only at spaces; everything on one line. A value
    // stands on every row, a caption once: the caption gives way first. The table takes the widest
    // level that fits, and the width left over goes towards the next level in proportion to
    // what each column still lacks for it.
    constexpr int LEVELS = 4;
    const std::size_t n = columns.size();
    std::vector<std::vector<double>> levels(LEVELS, std::vector<double>(n));
    double sums[LEVELS] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const auto& c = columns[i];
        levels[3][i] = std::max({c.line, c.values, c.caption_word, c.value_word});
        levels[2][i] = std::min(levels[3][i], std::max({c.values, c.caption_word, c.value_word}));
        levels[1][i] = std::min(levels[2][i], std::max(c.values, c.value_word));
        levels[0][i] = std::min(levels[1][i], c.value_word);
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

namespace {

class TableLayout {
public:
    TableLayout(QPainter& p, const PdfTable& table, double page_width)
        : p_(p), header_font_(font(12, true)), body_font_(font(10, false)) {
        std::vector<PdfColumnNeeds> needs(table.header.size());
        const QFontMetricsF header_metrics(header_font_, p_.device());
        const QFontMetricsF body_metrics(body_font_, p_.device());
        // A little room beyond the measured advance, so rounding in the layout never breaks a
        // text that was measured to fit.
        const double room = 2 * pt(CELL_PAD_X_PT) + pt(1);
        for (std::size_t c = 0; c < table.header.size(); ++c) {
            TextWidths w = measure(header_metrics, table.header[c]);
            needs[c] = {w.line + room, room, w.word + room, room};
        }
        for (const auto& row : table.rows)
            for (std::size_t c = 0; c < row.size() && c < needs.size(); ++c) {
                TextWidths w = measure(body_metrics, row[c]);
                needs[c].line = std::max(needs[c].line, w.line + room);
                needs[c].values = std::max(needs[c].values, w.line + room);
                needs[c].value_word = std::max(needs[c].value_word, w.word + room);
            }
        widths_ = fit_pdf_columns(needs, page_width);
        double total = 0;
        for (double w : widths_) total += w;
        left_ = std::max(0.0, (page_width - total) / 2);
    }

    double row_height(const std::vector<std::string>& cells, bool header) {
        p_.setFont(header ? header_font_ : body_font_);
        double text_h = p_.fontMetrics().height();
        for (std::size_t c = 0; c < cells.size() && c < widths_.size(); ++c) {
            double w = std::max(1.0, widths_[c] - 2 * pt(CELL_PAD_X_PT));
            QRectF r = p_.boundingRect(QRectF(0, 0, w, pt(1e5)), qstr(cells[c]), wrapped(Qt::AlignHCenter | Qt::AlignTop));
            text_h = std::max(text_h, r.height());
        }
        return text_h + pt(CELL_PAD_TOP_PT) + pt(header ? HEADER_PAD_BOTTOM_PT : CELL_PAD_BOTTOM_PT);
    }

    void draw_row(const std::vector<std::string>& cells, bool header, double y, double h) {
        p_.setFont(header ? header_font_ : body_font_);
        QColor fill = header ? QColor(0x80, 0x80, 0x80) : QColor(0xF5, 0xF5, 0xDC);
        QColor ink = header ? QColor(0xF5, 0xF5, 0xF5) : QColor(Qt::black);
        double bottom_pad = pt(header ? HEADER_PAD_BOTTOM_PT : CELL_PAD_BOTTOM_PT);
        double x = left_;
        for (std::size_t c = 0; c < widths_.size(); ++c) {
            QRectF cell(x, y, widths_[c], h);
            p_.fillRect(cell, fill);
            p_.setPen(ink);
            QRectF text(cell.left() + pt(CELL_PAD_X_PT), cell.top() + pt(CELL_PAD_TOP_PT),
                        std::max(1.0, cell.width() - 2 * pt(CELL_PAD_X_PT)), cell.height() - pt(CELL_PAD_TOP_PT) - bottom_pad);
            if (c < cells.size()) p_.drawText(text, qstr(cells[c]), wrapped(Qt::AlignCenter));
            p_.setPen(QPen(Qt::black, pt(1)));
            p_.setBrush(Qt::NoBrush);
            p_.drawRect(cell);
            x += widths_[c];
        }
    }

private:
    QPainter& p_;
    QFont header_font_;
    QFont body_font_;
    std::vector<double> widths_;
    double left_ = 0;
};

}  // namespace

void write_pdf_report(const std::string& path, const std::string& title, const std::string& generated_line,
                      const PdfTable& table) {
    QPdfWriter writer(qstr(path));
    writer.setResolution(RESOLUTION);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(PAGE_MARGIN_PT, PAGE_MARGIN_PT, PAGE_MARGIN_PT, PAGE_MARGIN_PT),
                                     QPageLayout::Point));
    writer.setTitle(qstr(title));
    writer.setCreator(QStringLiteral("Torvanel Production Planning"));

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
        TableLayout layout(p, table, width);
        auto place = [&](const std::vector<std::string>& cells, bool header) {
            double h = layout.row_height(cells, header);
            // A row that does not fit goes to the next page (one taller than a page is drawn
            // where it starts on a fresh page).
            if (y + h > height && y > 0) {
                if (!writer.newPage()) throw std::runtime_error("Cannot add a page to the PDF file: " + path);
                y = 0;
            }
            layout.draw_row(cells, header, y, h);
            y += h;
        };
        place(table.header, true);
        for (const auto& row : table.rows) place(row, false);
    }
    if (!p.end()) throw std::runtime_error("Cannot finish the PDF file: " + path);
    QFileInfo written(qstr(path));
    if (!written.exists() || written.size() == 0) throw std::runtime_error("The PDF file was not written: " + path);
}

}  // namespace torva::suite
