#pragma once
// The table view of a record model as the tabs and dialogs show it: whole rows selected one at
// a time, alternating row colours, no editing, the last column stretched, the common table
// style and the model's text colours.
class QAbstractItemModel;
class QTableView;
class QWidget;

namespace torva::plant {

QTableView* make_record_table_view(QWidget* parent, QAbstractItemModel& model);

}  // namespace torva::plant
