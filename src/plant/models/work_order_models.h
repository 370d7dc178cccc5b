#pragma once
// The two tables of work orders: the work orders tab's list and the planner's plan board, and
// the cell rules they share (percent and quantity texts, the share and completion colours).
#include <QColor>
#include <QString>

#include <optional>
#include <string>

#include "plant/models/record_table_model.h"
#include "plant/services/work_orders.h"

namespace torva::plant {

// A text with its colour (none: the table's own).
struct ColoredText {
    QString text;
    std::optional<QColor> color;
};

// One decimal and "%".
QString percent_text(double pct);
// A quantity as the tables show it: a whole number without decimals, another in its shortest form.
QString quantity_text(double value);
// Reserved and consumed shares: dark green from 90, dark yellow from 50, red below.
QColor share_color(double pct);
// Completion: dark green from 100, dark yellow above 0, red at 0.
QColor completion_color(double pct);

// "% Završeno" of `qty_finished` against `quantity` (0 when the quantity is 0 or less).
ColoredText completion_cell(double quantity, double qty_finished);
// "% Rezervisano" (and "% Potrošeno") with the share colours.
ColoredText reserved_cell(double pct);
// "Rok status" for a due date as stored, the status as shown (lock mark included), the actual
// end date as stored and today's date (YYYY-MM-DD). Empty for no or an unreadable due date.
ColoredText due_status_cell(const std::string& due_date, const QString& status_shown, const std::string& actual_end,
                            const std::string& today);

// The mark that follows the status of a locked work order on the board.
inline constexpr const char* LOCK_MARK = " 🔒";

// The work orders tab's list: 14 columns, newest order first.
class WorkOrderListModel : public RecordTableModel<WorkOrderRow> {
public:
    enum Column {
        COL_WO_NUMBER = 0,
        COL_PRODUCT,
        COL_QUANTITY,
        COL_DUE_DATE,
        COL_PRIORITY,
        COL_STATUS,
        COL_PLANT,
        COL_LINE,
        COL_RESERVED_PCT,
        COL_CONSUMED_PCT,
        COL_FINISHED_QTY,
        COL_COMPLETED_PCT,
        COL_REMAINING,
        COL_PLANNED_COST,
        COLUMN_COUNT
    };
    explicit WorkOrderListModel(QObject* parent = nullptr);
};

// The planner's plan board: 12 columns; the due status is taken against the day the rows
// were set for.
class PlanBoardModel : public RecordTableModel<WorkOrderRow> {
public:
    enum Column {
        COL_WO_NUMBER = 0,
        COL_PRODUCT,
        COL_QUANTITY,
        COL_COMPLETED_PCT,
        COL_REMAINING,
        COL_DUE_DATE,
        COL_PLANT,
        COL_LINE,
        COL_RESERVED_PCT,
        COL_STATUS,
        COL_ACTUAL_END,
        COL_DUE_STATUS,
        COLUMN_COUNT
    };
    explicit PlanBoardModel(QObject* parent = nullptr);
    // The board's rows and today's date (YYYY-MM-DD) for their due status.
    void set_board(std::vector<WorkOrderRow> rows, std::string today);
    // The status as the board shows it: with the lock mark of a locked order.
    static QString status_shown(const WorkOrderRow& row);

private:
    std::string today_;
};

}  // namespace torva::plant
