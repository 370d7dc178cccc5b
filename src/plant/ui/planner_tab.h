#pragma once
// The planner tab: the plan board of all work orders and the MRP-lite result below it. A
// planner drives the selected work order through its steps here: material requirements (step
// 2), reservation (step 3), release into production (step 4) and backflush (step 5); the tab
// also locks and unlocks work orders and exports both tables to workbooks.
//
// Every action reads what it decides on (lock flag, active reservations, and for release and
// backflush the order itself) from the database at the moment of the action, never from the
// board as it was last loaded.
#include <QColor>
#include <QGroupBox>
#include <QPushButton>
#include <QString>
#include <QTableWidget>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "plant/store/database.h"
#include "plant/services/production_planning.h"

namespace torva::plant {

// Board columns.
enum PlanBoardColumn {
    PLAN_COL_WO_NUMBER = 0,
    PLAN_COL_PRODUCT,
    PLAN_COL_QUANTITY,
    PLAN_COL_COMPLETED_PCT,
    PLAN_COL_REMAINING,
    PLAN_COL_DUE_DATE,
    PLAN_COL_PLANT,
    PLAN_COL_LINE,
    PLAN_COL_RESERVED_PCT,
    PLAN_COL_STATUS,
    PLAN_COL_ACTUAL_END,
    PLAN_COL_DUE_STATUS,
    PLAN_COLUMN_COUNT
};
inline constexpr int MRP_COLUMN_COUNT = 7;

// The mark that follows the status of a locked work order on the board.
inline constexpr const char* LOCK_MARK = " 🔒";

// A text of the board with its colour (none: the table's own).
struct ColoredText {
    QString text;
    std::optional<QColor> color;
};

// "% Završeno": qty_finished * 100 / quantity (0 when the quantity is 0 or less), one decimal;
// dark green from 100, dark yellow above 0, red at 0.
ColoredText completion_cell(double quantity, double qty_finished);
// "% Rezervisano": one decimal; dark green from 90, dark yellow from 50, red below.
ColoredText reserved_cell(double qty_reserved_pct);
// "Rok status" for a due date as stored, the status as shown (lock mark included), the actual
// end date as stored and today's date (YYYY-MM-DD). Empty for no or an unreadable due date.
ColoredText due_status_cell(const std::string& due_date, const QString& status_shown, const std::string& actual_end,
                            const std::string& today);
// A quantity as the board shows it: a whole number without decimals, another in its shortest form.
QString quantity_text(double value);

class PlannerTab : public QWidget {
    Q_OBJECT
public:
    // Builds the widgets and loads the board; a failing load passes its error on.
    explicit PlannerTab(Database& db, QWidget* parent = nullptr);

    Database& db;
    ProductionPlanningEngine engine;

    QPushButton* mrp_button = nullptr;
    QPushButton* reserve_button = nullptr;
    QPushButton* lock_button = nullptr;
    QPushButton* release_button = nullptr;
    QPushButton* backflush_button = nullptr;
    QPushButton* refresh_button = nullptr;
    QPushButton* export_plan_button = nullptr;
    QPushButton* export_mrp_button = nullptr;
    QGroupBox* plan_group = nullptr;
    QGroupBox* mrp_group = nullptr;
    QTableWidget* plan_table = nullptr;
    QTableWidget* mrp_table = nullptr;

    // Selects the board row of the work order with that id; false when it is not on the board.
    bool select_work_order(const std::string& wo_id);

public slots:
    void calculate_mrp();
    void reserve_materials();
    void toggle_lock_work_order();
    void release_work_order();
    void backflush_work_order();
    void refresh_data();
    void export_plan_to_excel();
    void export_mrp_to_excel();

private:
    // The selected board row as loaded at the last refresh.
    struct Selection {
        std::string id;
        std::string order_number;
    };
    // The order as it is stored now.
    struct StoredOrder {
        std::string order_number;
        std::string status;
        long long quantity = 0;
        long long qty_finished = 0;
        bool locked = false;
    };

    void setup_ui();
    void load_plan_board();
    void fill_mrp_table(const std::vector<MRPRequirement>& rows);
    std::optional<Selection> selected_work_order() const;
    // The stored lock flag (no row: unlocked). Database failures pass on.
    bool is_locked(const std::string& wo_id) const;
    std::optional<StoredOrder> read_order(const std::string& wo_id) const;
    // Shows the database-error box for a failure of `action` and logs it with its trace.
    void report_failure(const std::string& action, const std::exception& e);
    void export_table(QTableWidget* table, const char* default_name, const char* no_data_key,
                      const char* no_data_fallback, const char* success_key, const char* success_fallback,
                      const char* log_what);
};

}  // namespace torva::plant
