#pragma once
// Test support: what a table view, as laid out now, fails to show a user.
//
// A cell shows its text whole when its column is as wide as Qt's own measure of the cell
// (the delegate's size hint, and the grid line), as QTableView::resizeColumnToContents would
// make it.
#include <QAbstractItemDelegate>
#include <QHeaderView>
#include <QScrollBar>
#include <QStringList>
#include <QStyleOptionViewItem>
#include <QTableView>

#include <algorithm>

#include "widgets/model_roles.h"
#include "widgets/table_columns.h"

namespace torva::testing {

// Whether the cell at `index` of `view` shows its text whole.
inline bool cell_shown_whole(const QTableView* view, const QModelIndex& index) {
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.font = view->font();
    const int grid = view->showGrid() ? 1 : 0;
    return view->columnWidth(index.column()) >= view->itemDelegate()->sizeHint(option, index).width() + grid;
}

inline bool is_name_column(const QTableView* view, int column) {
    return view->model()->headerData(column, Qt::Horizontal, ColumnKindRole).toInt() ==
           static_cast<int>(ColumnKind::Name);
}

// The faults of `view`: a caption cut; a code, number, amount, date or status (any column but
// a name's) cut in some row; a cut name without its whole text in its tooltip; a name wider
// than MIN_NAME_COLUMN_WIDTH (or its caption) while the user must scroll sideways to a column.
inline QStringList table_faults(const QTableView* view) {
    QStringList out;
    const QAbstractItemModel* model = view->model();
    const QHeaderView* header = view->horizontalHeader();
    const bool scrolls = view->horizontalScrollBar()->maximum() > 0;
    for (int c = 0; c < model->columnCount(); ++c) {
        if (header->isSectionHidden(c)) continue;
        const QString caption = model->headerData(c, Qt::Horizontal).toString();
        if (header->sectionSize(c) < header->sectionSizeHint(c))
            out << QString("'%1' is %2 px, its caption needs %3").arg(caption).arg(header->sectionSize(c)).arg(header->sectionSizeHint(c));
        if (scrolls && is_name_column(view, c) &&
            header->sectionSize(c) > std::max(MIN_NAME_COLUMN_WIDTH, header->sectionSizeHint(c)))
            out << QString("'%1' keeps %2 px while the view scrolls sideways").arg(caption).arg(header->sectionSize(c));
        const bool name = is_name_column(view, c);
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex index = model->index(r, c);
            if (cell_shown_whole(view, index)) continue;
            const QString text = index.data().toString();
            if (!name)
                out << QString("'%1' row %2 cuts \"%3\" in %4 px").arg(caption).arg(r).arg(text).arg(view->columnWidth(c));
            else if (cut_cell_tooltip(view, index) != text)
                out << QString("'%1' row %2 cuts \"%3\" without its tooltip").arg(caption).arg(r).arg(text.left(40));
        }
    }
    return out;
}

}  // namespace torva::testing
