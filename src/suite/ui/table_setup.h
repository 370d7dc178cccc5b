#pragma once
// The one look of the second shell's data tables: the common table style, the model's text
// colours, alternating rows, whole-row single selection, no editing, the last column
// stretched and no row numbers; and the button rows of the dialogs around such tables.
#include <initializer_list>

class QAbstractItemModel;
class QBoxLayout;
class QPushButton;
class QTableView;

namespace torva::suite {

// Sets `model` on `view` and gives the view that look.
void set_up_table(QTableView* view, QAbstractItemModel* model);

// Adds a row of action buttons to `layout`, left-aligned; Return in a field of the page presses
// none of them.
void add_button_row(QBoxLayout* layout, std::initializer_list<QPushButton*> buttons);

// The foot of the administration dialogs: "🔄 Refresh" on the left, "❌ Close" on the right.
struct RefreshCloseButtons {
    QPushButton* refresh = nullptr;
    QPushButton* close = nullptr;
};
RefreshCloseButtons add_refresh_close_row(QBoxLayout* layout);

}  // namespace torva::suite
