#pragma once
// The one look of the second shell's data tables: the common table style (with its column
// fitting and cut-cell tooltips) with a light, neutral selection on which the model's status
// colours stay seen, alternating rows, whole-row selection, no editing, the last column
// stretched and no row numbers; and the button rows of the dialogs around such tables.
#include <QAbstractItemView>

#include <initializer_list>

#include "widgets/ui_helpers.h"

class QAbstractItemModel;
class QBoxLayout;
class QPushButton;
class QTableView;

namespace torva::suite {

// The selection of the second shell's tables: dark text on light blue-grey, which keeps the
// items' own colours.
inline const TableSelectionColors SUITE_SELECTION{QStringLiteral("#c9d9ee"), QStringLiteral("#000000"), true};

// Sets `model` on `view` and gives the view that look.
void set_up_table(QTableView* view, QAbstractItemModel* model,
                  QAbstractItemView::SelectionMode mode = QAbstractItemView::SingleSelection);

// Shows `model` in a view set up by set_up_table, its columns fitted to it.
void show_model(QTableView* view, QAbstractItemModel* model);

// Adds a row of action buttons to `layout`, left-aligned; Return in a field of the page presses
// none of them.
void add_button_row(QBoxLayout* layout, std::initializer_list<QPushButton*> buttons);

// The foot of the administration dialogs: "🔄 Refresh" on the left, "❌ Close" on the right;
// Enter presses neither.
struct RefreshCloseButtons {
    QPushButton* refresh = nullptr;
    QPushButton* close = nullptr;
};
RefreshCloseButtons add_refresh_close_row(QBoxLayout* layout);

}  // namespace torva::suite
