/*
 * Builds one QTableView over the given model with the shared record-table settings. The parent
 * owns the view, while the model is only referenced and must outlive the view.
 */
#include "plant/ui/record_table_view.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QTableView>

#include "widgets/table_colors.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

QTableView* make_record_table_view(QWidget* parent, QAbstractItemModel& model) {
    auto* table = new QTableView(parent);
    table->setModel(&model);
    table->setAlternatingRowColors(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setStretchLastSection(true);
    apply_table_style(table);
    show_item_text_colors(table);
    return table;
}

}  // namespace torva::plant
