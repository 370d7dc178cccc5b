#include "suite/ui/table_setup.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QPushButton>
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

void add_button_row(QBoxLayout* layout, std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    for (QPushButton* b : buttons) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    row->addStretch();
    layout->addLayout(row);
}

RefreshCloseButtons add_refresh_close_row(QBoxLayout* layout) {
    RefreshCloseButtons b{new QPushButton(QStringLiteral("🔄 Refresh")), new QPushButton(QStringLiteral("❌ Close"))};
    auto* row = new QHBoxLayout;
    row->addWidget(b.refresh);
    row->addStretch();
    row->addWidget(b.close);
    layout->addLayout(row);
    return b;
}

}  // namespace torva::suite
