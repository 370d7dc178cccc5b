#pragma once
// The data roles the table models of both windows answer besides Qt's own.
#include <Qt>

namespace torva {

enum ModelRole {
    ExportRole = Qt::UserRole + 1,  // the value a workbook export writes (a number stays a number)
    SortRole,                       // the value a view sorts by
    IdRole,                         // the row's record id, as text
    SearchTextRole,                 // the row's cell texts joined, lower-cased, each followed by a blank
    ColumnKindRole,                 // horizontal header: what the column holds (a ColumnKind, as int)
};

// What a column holds, for the width its table gives it (see widgets/table_columns.h).
enum class ColumnKind {
    Whole = 0,  // codes, numbers, amounts, dates, statuses: always shown whole
    Name = 1,   // free texts (names, descriptions): capped, the first to give up width, elided
};

}  // namespace torva
