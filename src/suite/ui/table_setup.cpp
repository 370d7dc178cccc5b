#include "suite/ui/table_setup.h"

#include <QHeaderView>
#include <QTableView>

#include "widgets/table_colors.h"
#include "widgets/ui_helpers.h"

namespace torva::suite {

void set_up_table(QTableView* view, QAbstractItemModel* model) {
    view->setModel(model);
    apply_table_style(view);
    show_item_text_colors(view);
    view->setAlternatingRowColors(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->horizontalHeader()->setStretchLastSection(true);
    view->verticalHeader()->setVisible(false);
}

}  // namespace torva::suite
