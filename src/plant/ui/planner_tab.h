#pragma once
// The planner tab: the plan board of all work orders and the MRP-lite result below it. A
// planner drives the selected work order through its steps here: material requirements (step
// 2), reservation (step 3), release into production (step 4) and backflush (step 5); the tab
// also locks and unlocks work orders and exports both tables to workbooks.
//
// Every action reads what it decides on (lock flag, active reservations, and for release and
// backflush the order itself) from the database at the moment of the action, never from the
// board as it was last loaded. Both tables are models drawn by QTableViews.
#include <QWidget>

#include <optional>
#include <string>

#include "plant/models/mrp_result_model.h"
#include "plant/models/work_order_models.h"
#include "plant/services/production_planning.h"
#include "plant/services/work_orders.h"
#include "plant/store/database_fwd.h"

class QGroupBox;
class QPushButton;
class QTableView;

namespace torva::plant {

class PlannerTab : public QWidget {
    Q_OBJECT
public:
    // Builds the widgets and loads the board; a failing load passes its error on.
    explicit PlannerTab(Database& db, QWidget* parent = nullptr);
    ~PlannerTab() override;

    // What tests look at and press.
    const PlanBoardModel& plan_model() const { return plan_model_; }
    const MrpResultModel& mrp_model() const { return mrp_model_; }
    QTableView* plan_view() const { return plan_view_; }
    QTableView* mrp_view() const { return mrp_view_; }
    QGroupBox* plan_group() const { return plan_group_; }
    QGroupBox* mrp_group() const { return mrp_group_; }
    QPushButton* mrp_button() const { return mrp_button_; }
    QPushButton* reserve_button() const { return reserve_button_; }
    QPushButton* lock_button() const { return lock_button_; }
    QPushButton* release_button() const { return release_button_; }
    QPushButton* backflush_button() const { return backflush_button_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    QPushButton* export_plan_button() const { return export_plan_button_; }
    QPushButton* export_mrp_button() const { return export_mrp_button_; }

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

    void setup_ui();
    void load_plan_board();
    std::optional<Selection> selected_work_order() const;

    ProductionPlanningEngine engine_;
    WorkOrderService orders_;
    PlanBoardModel plan_model_;
    MrpResultModel mrp_model_;
    QTableView* plan_view_ = nullptr;
    QTableView* mrp_view_ = nullptr;
    QGroupBox* plan_group_ = nullptr;
    QGroupBox* mrp_group_ = nullptr;
    QPushButton* mrp_button_ = nullptr;
    QPushButton* reserve_button_ = nullptr;
    QPushButton* lock_button_ = nullptr;
    QPushButton* release_button_ = nullptr;
    QPushButton* backflush_button_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPushButton* export_plan_button_ = nullptr;
    QPushButton* export_mrp_button_ = nullptr;
};

}  // namespace torva::plant
