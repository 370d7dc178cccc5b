#pragma once
// Coloured cell texts in tables that carry the common table style.
//
// The common style sheet sets the text colour of every table item, and a style sheet wins over
// an item's own foreground colour, so status and progress colours set with setForeground would
// all show black. A table that colours texts installs this delegate: it draws the cell as the
// style does (background, alternating rows, selection) and then the text in the item's own
// foreground colour. Selected rows take the style's selection text colour, unless the table
// keeps the items' own colours there (a light selection on which they stay readable).
#include <QStyledItemDelegate>

class QAbstractItemView;

namespace torva {

// How a coloured item's text is drawn in a selected row.
enum class SelectedItemText {
    SelectionColor,  // the style's selection text colour (on a dark selection)
    OwnColor,        // the item's own colour (on a light selection), so status colours stay seen
};

class ForegroundTextDelegate : public QStyledItemDelegate {
public:
    explicit ForegroundTextDelegate(QObject* parent = nullptr,
                                    SelectedItemText selected = SelectedItemText::SelectionColor)
        : QStyledItemDelegate(parent), selected_(selected) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    SelectedItemText selected_;
};

// Installs a ForegroundTextDelegate (owned by the view) on `view`.
void show_item_text_colors(QAbstractItemView* view, SelectedItemText selected = SelectedItemText::SelectionColor);

}  // namespace torva
