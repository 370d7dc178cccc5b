#include "suite/services/pdf_report.h"

#include <QFileInfo>
#include <QFont>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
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

// Column widths: each column its natural width while the page allows; otherwise the narrow
// columns keep theirs and the wide ones share what is left equally.
std::vector<double> fit_columns(std::vector<double> natural, double available) {
    double total = 0;
    for (double w : natural) total += w;
    if (total <= available || natural.empty()) return natural;
    std::vector<bool> fixed(natural.size(), false);
    double remaining = available;
    std::size_t open = natural.size();
    bool changed = true;
    while (changed && open > 0) {
        changed = false;
        double share = remaining / static_cast<double>(open);
        for (std::size_t i = 0; i < natural.size(); ++i) {
            if (!fixed[i] && natural[i] <= share) {
                fixed[i] = true;
                remaining -= natural[i];
                --open;
                changed = true;
            }
        }
    }
    double share = open > 0 ? remaining / static_cast<double>(open) : 0;
    for (std::size_t i = 0; i < natural.size(); ++i)
        if (!fixed[i]) natural[i] = share;
    return natural;
}

class TableLayout {
public:
    TableLayout(QPainter& p, const PdfTable& table, double page_width)
        : p_(p), header_font_(font(12, true)), body_font_(font(10, false)) {
        std::vector<double> natural(table.header.size(), 0.0);
        auto widen = [&](std::size_t c, const std::string& text, const QFont& f) {
            p_.setFont(f);
            QRectF r = p_.boundingRect(QRectF(0, 0, 1e9, 1e9), qstr(text), QTextOption(Qt::AlignLeft));
            natural[c] = std::max(natural[c], r.width() + 2 * pt(CELL_PAD_X_PT));
        };
        for (std::size_t c = 0; c < table.header.size(); ++c) widen(c, table.header[c], header_font_);
        for (const auto& row : table.rows)
            for (std::size_t c = 0; c < row.size() && c < natural.size(); ++c) widen(c, row[c], body_font_);
        widths_ = fit_columns(natural, page_width);
        double total = 0;
        for (double w : widths_) total += w;
        left_ = std::max(0.0, (page_width - total) / 2);
    }

    double row_height(const std::vector<std::string>& cells, bool header) {
        p_.setFont(header ? header_font_ : body_font_);
        double text_h = p_.fontMetrics().height();
        for (std::size_t c = 0; c < cells.size() && c < widths_.size(); ++c) {
            double w = std::max(1.0, widths_[c] - 2 * pt(CELL_PAD_X_PT));
            QRectF r = p_.boundingRect(QRectF(0, 0, w, 1e9), qstr(cells[c]), wrapped(Qt::AlignHCenter | Qt::AlignTop));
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
