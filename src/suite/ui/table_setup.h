#pragma once
// The one look of the second shell's data tables: the common table style with a light,
// neutral selection on which the model's status colours stay seen, the model's text colours,
// alternating rows, whole-row selection, no editing, columns as wide as their captions and
// texts (up to a limit) each time the model is filled, the last column stretched and no row
// numbers; and the button rows of the dialogs around such tables.
#include <QAbstractItemView>

#include <initializer_list>

#include "widgets/ui_helpers.h"

class QAbstractItemModel;
class QBoxLayout;
class QPushButton;
class QTableView;

namespace torva::suite {

// The selection of the second shell's tables: dark text on light blue-grey.
inline const TableSelectionColors SUITE_SELECTION{QStringLiteral("#c9d9ee"), QStringLiteral("#000000")};

// The widest a column grows to show its texts; longer texts are elided.
inline constexpr int MAX_FITTED_COLUMN_WIDTH = 320;
// The narrowest a column is made so that the columns after it show in a narrow view.
inline constexpr int MIN_SHARED_COLUMN_WIDTH = 90;

// Sets `model` on `view` and gives the view that look.
void set_up_table(QTableView* view, QAbstractItemModel* model,
                  QAbstractItemView::SelectionMode mode = QAbstractItemView::SingleSelection);

// Sizes the columns of `view` to its model's captions and texts now, each time the model is
// filled again and when the view is resized; where they do not all fit, the widest columns
// are narrowed (to MIN_SHARED_COLUMN_WIDTH and their caption at least) before the last one
// is cut.
void fit_columns_when_filled(QTableView* view);

// Shows `model` in a view set up by set_up_table (its columns fitted as before).
void show_model(QTableView* view, QAbstractItemModel* model);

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
