/*
 * Gives the shell's data tables one shared setup and builds the button rows beneath them.
 * set_up_table configures a view once; after that, show_model swaps other models into it and
 * refits the columns. Both button-row helpers keep a Return pressed in a field from firing their
 * buttons.
 */
#include "suite/ui/table_setup.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>

#include "widgets/table_columns.h"
#include "widgets/ui_helpers.h"

namespace torva::suite {

void set_up_table(QTableView* view, QAbstractItemModel* model, QAbstractItemView::SelectionMode mode) {
    view->setModel(model);
    view->setAlternatingRowColors(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(mode);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->horizontalHeader()->setStretchLastSection(true);
    view->verticalHeader()->setVisible(false);
    apply_table_style(view, SUITE_SELECTION);
}

void show_model(QTableView* view, QAbstractItemModel* model) {
    // Setting the model a view already shows would only refit its columns for nothing, so an
    // unchanged model leaves the view alone.
    if (view->model() == model) return;
    view->setModel(model);
    refit_table_columns(view);
}

void add_button_row(QBoxLayout* layout, std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    for (QPushButton* b : buttons) {
        // A focused auto-default button would become the dialog's default and take Return, so
        // every button in the row has it turned off.
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    row->addStretch();
    layout->addLayout(row);
}

RefreshCloseButtons add_refresh_close_row(QBoxLayout* layout) {
    RefreshCloseButtons b{new QPushButton(QStringLiteral("🔄 Refresh")), new QPushButton(QStringLiteral("❌ Close"))};
    // Enter refreshes nothing and closes nothing: it is a page's save, where it has one.
    set_enter_button(nullptr, {b.refresh, b.close});
    auto* row = new QHBoxLayout;
    row->addWidget(b.refresh);
    row->addStretch();
    row->addWidget(b.close);
    layout->addLayout(row);
    return b;
}

}  // namespace torva::suite
