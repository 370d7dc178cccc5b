#pragma once
// The one look of the second shell's data tables: the common table style, the model's text
// colours, alternating rows, whole-row single selection, no editing, the last column
// stretched and no row numbers.
class QAbstractItemModel;
class QTableView;

namespace torva::suite {

// Sets `model` on `view` and gives the view that look.
void set_up_table(QTableView* view, QAbstractItemModel* model);

}  // namespace torva::suite
