#include "widgets/table_colors.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBrush>
#include <QPainter>
#include <QStyle>

namespace torva {

void ForegroundTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    const QVariant foreground = index.data(Qt::ForegroundRole);
    const bool selected = option.state & QStyle::State_Selected;
    if (!foreground.isValid() || (selected && selected_ == SelectedItemText::SelectionColor)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect rect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).adjusted(margin, 0, -margin, 0);
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(qvariant_cast<QBrush>(foreground).color());
    painter->drawText(rect, static_cast<int>(opt.displayAlignment),
                      opt.fontMetrics.elidedText(text, opt.textElideMode, rect.width()));
    painter->restore();
}

void show_item_text_colors(QAbstractItemView* view, SelectedItemText selected) {
    view->setItemDelegate(new ForegroundTextDelegate(view, selected));
}

}  // namespace torva
