#pragma once
// How the cells of tables that carry the common table style are drawn.
//
// Coloured texts: the common style sheet sets the text colour of every table item, and a style
// sheet wins over an item's own foreground colour, so status and progress colours set with
// setForeground would all show black. The table's delegate draws the cell as the style does
// (background, alternating rows, selection) and then the text in the item's own foreground
// colour. Selected rows take the style's selection text colour, unless the table keeps the
// items' own colours there (a light selection on which they stay readable).
//
// Cut texts: a text wider than its cell is elided; its cell's tooltip shows the whole text
// (as plain text). Every cell drawn tells the column fitter (widgets/table_columns.h), which
// widens a whole-kind column whose text shows cut.
#include <QStyledItemDelegate>

class QAbstractItemView;

namespace torva {

// How a coloured item's text is drawn in a selected row.
enum class SelectedItemText {
    SelectionColor,  // the style's selection text colour (on a dark selection)
    OwnColor,        // the item's own colour (on a light selection), so status colours stay seen
};

class TableCellDelegate : public QStyledItemDelegate {
public:
    explicit TableCellDelegate(QObject* parent = nullptr, SelectedItemText selected = SelectedItemText::SelectionColor)
        : QStyledItemDelegate(parent), selected_(selected) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The cell's whole text when it shows cut in `option`'s rectangle (the view's option for
    // the cell), else empty.
    QString cut_text(const QStyleOptionViewItem& option, const QModelIndex& index) const;

private:
    SelectedItemText selected_;
};

// Installs a TableCellDelegate (owned by the view) on `view`.
void show_item_text_colors(QAbstractItemView* view, SelectedItemText selected = SelectedItemText::SelectionColor);

}  // namespace torva
