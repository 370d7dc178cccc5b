#pragma once
// Test support: looks at the pixels a table cell was drawn with in a grabbed widget, so a test
// sees that a model's colour reaches the screen under the common table style.
//
//     const QImage image = tab->grab().toImage();
//     EXPECT_TRUE(torva::testing::cell_has_pixel(image, tab.get(), view, model.index(0, 2),
//                                                torva::testing::reddish));
#include <QColor>
#include <QImage>
#include <QTableView>
#include <QWidget>

namespace torva::testing {

inline bool reddish(const QColor& c) { return c.red() > 180 && c.green() < 90 && c.blue() < 90; }
inline bool greenish(const QColor& c) { return c.green() > 90 && c.red() < 60 && c.blue() < 60; }

// Whether any pixel of the cell at `index` of `view`, inside the image grabbed of `grabbed`,
// satisfies `wanted`.
template <class Wanted>
bool cell_has_pixel(const QImage& image, const QWidget* grabbed, const QTableView* view, const QModelIndex& index,
                    Wanted&& wanted) {
    QRect rect = view->visualRect(index);
    rect.moveTopLeft(view->viewport()->mapTo(grabbed, rect.topLeft()));
    const qreal ratio = image.devicePixelRatio();
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (wanted(QColor(image.pixel(static_cast<int>(x * ratio), static_cast<int>(y * ratio))))) return true;
    return false;
}

}  // namespace torva::testing
