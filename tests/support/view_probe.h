#pragma once
// Test support: what a table model holds and what its view draws.
#include <QAbstractItemModel>
#include <QBrush>
#include <QColor>
#include <QImage>
#include <QStringList>
#include <QTableView>
#include <QTest>

#include <cstdlib>
#include <optional>

namespace torva::testing {

inline QString cell(const QAbstractItemModel& m, int row, int col) { return m.index(row, col).data().toString(); }

// The texts of one row, of one column, and the column captions.
inline QStringList row_texts(const QAbstractItemModel& m, int row) {
    QStringList out;
    for (int c = 0; c < m.columnCount(); ++c) out << cell(m, row, c);
    return out;
}
inline QStringList column_texts(const QAbstractItemModel& m, int col) {
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r) out << cell(m, r, col);
    return out;
}
inline QStringList header_texts(const QAbstractItemModel& m) {
    QStringList out;
    for (int c = 0; c < m.columnCount(); ++c) out << m.headerData(c, Qt::Horizontal).toString();
    return out;
}

// The cell's text colour, none when the model gives none.
inline std::optional<QColor> cell_color(const QAbstractItemModel& m, int row, int col) {
    const QVariant v = m.index(row, col).data(Qt::ForegroundRole);
    if (!v.isValid()) return std::nullopt;
    return qvariant_cast<QBrush>(v).color();
}

// Whether the view, as drawn now, has a pixel near `want` inside the cell at `index`.
inline bool draws_color(QTableView* view, const QModelIndex& index, QColor want) {
    const QImage image = view->viewport()->grab().toImage();
    const QRect rect = view->visualRect(index);
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - want.red()) < 40 && std::abs(c.green() - want.green()) < 40 &&
                std::abs(c.blue() - want.blue()) < 40)
                return true;
        }
    return false;
}

// A user's double click on the cell (pressed and released once first, as a mouse does).
inline void double_click(QTableView* view, const QModelIndex& index) {
    const QPoint at = view->visualRect(index).center();
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

}  // namespace torva::testing
