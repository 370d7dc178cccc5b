#pragma once
// Coloured cell texts in tables that carry the common table style.
//
// The common style sheet sets the text colour of every table item, and a style sheet wins over
// an item's own foreground colour, so status and progress colours set with setForeground would
// all show black. A table that colours texts installs this delegate: it draws the cell as the
// style does (background, alternating rows, selection) and then the text in the item's own
// foreground colour. Selected rows keep the style's selection text colour.
#include <QStyledItemDelegate>

class QAbstractItemView;

namespace torva {

class ForegroundTextDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Installs a ForegroundTextDelegate (owned by the view) on `view`.
void show_item_text_colors(QAbstractItemView* view);

}  // namespace torva
