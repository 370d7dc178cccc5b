/*
 * Draws table cells so that an item's own foreground colour survives the style sheet. The style
 * paints the cell with its text removed, then the delegate paints the text itself in the item's
 * colour, elided to the same text rectangle the column fitter measures with. Every drawn cell with
 * text is reported to the view's column fitter. When a cell shows cut and the item has no tooltip
 * of its own, the help event shows the whole text. show_item_text_colors installs the delegate and
 * drops an earlier one of this kind that the view owns.
 */
#include "widgets/table_colors.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBrush>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include "widgets/table_columns.h"

namespace torva {

namespace {

// A cell drawn tells the column fitter, which widens a whole column whose text shows cut.
void tell_fitter(const QStyleOptionViewItem& opt, const QModelIndex& index) {
    // Empty cells never reach the fitter, and neither do views that are not item views.
    if (opt.text.isEmpty()) return;
    if (const auto* view = qobject_cast<const QAbstractItemView*>(opt.widget))
        table_detail::cell_drawn(view, opt, index.column());
}

}  // namespace

void TableCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    tell_fitter(opt, index);

    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const QVariant foreground = index.data(Qt::ForegroundRole);
    const bool selected = option.state & QStyle::State_Selected;
    // With no foreground colour, or a selected row that keeps the selection colour, the style
    // draws the text as well, in one call.
    if (!foreground.isValid() || (selected && selected_ == SelectedItemText::SelectionColor)) {
        // As QStyledItemDelegate::paint draws it, with the option made once.
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        return;
    }
    const QString text = opt.text;
    // Without text, the style still draws the background, alternate row and selection, but none of
    // the text that would take the style sheet's colour.
    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    opt.text = text;
    // The text is restored to the option because the style's text rectangle is laid out from it.
    const QRect rect = cell_text_rect(opt);
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(qvariant_cast<QBrush>(foreground).color());
    painter->drawText(rect, static_cast<int>(opt.displayAlignment),
                      opt.fontMetrics.elidedText(text, opt.textElideMode, rect.width()));
    painter->restore();
}

QString TableCellDelegate::cut_text(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!index.isValid()) return {};
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    return cell_text_cut(opt) ? index.data(Qt::DisplayRole).toString() : QString();
}

bool TableCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
    // An item's own tooltip takes precedence; the base class then shows it.
    if (event && view && event->type() == QEvent::ToolTip && index.isValid() &&
        !index.data(Qt::ToolTipRole).isValid()) {
        const QString whole = cut_text(option, index);
        if (!whole.isEmpty()) {
            // Rich text with the name escaped: shown as typed, and wrapped when long.
            QToolTip::showText(event->globalPos(), QStringLiteral("<qt>%1</qt>").arg(whole.toHtmlEscaped()),
                               view->viewport(), view->visualRect(index));
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

void show_item_text_colors(QAbstractItemView* view, SelectedItemText selected) {
    QAbstractItemDelegate* earlier = view->itemDelegate();
    // Parented to the view, so the delegate goes with the view.
    view->setItemDelegate(new TableCellDelegate(view, selected));
    // One installed before (the table styled twice) goes with its place.
    if (dynamic_cast<TableCellDelegate*>(earlier) && earlier->parent() == view) earlier->deleteLater();
}

}  // namespace torva
