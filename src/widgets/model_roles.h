#pragma once
// The data roles the table models of both windows answer besides Qt's own.
#include <Qt>

namespace torva {

enum ModelRole {
    ExportRole = Qt::UserRole + 1,  // the value a workbook export writes (a number stays a number)
    SortRole,                       // the value a view sorts by
    IdRole,                         // the row's record id, as text
    SearchTextRole,                 // the row's cell texts joined, lower-cased, each followed by a blank
};

}  // namespace torva
