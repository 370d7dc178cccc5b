#pragma once
// The second shell's production planner view: the work orders on a plan board by status,
// MRP-lite and the daily load of the work centers through the planning engine, reservation,
// release and finish (backflush) of selected orders, and what-if simulations that store
// nothing. Its captions and messages are Serbian.
//
// Every action that computes or writes needs the permission calculate_mrp (else the "Access
// Denied" warning and nothing happens) and looks each order up again at the action: another
// program copy may have moved it on since the board was loaded. A reservation is made only
// for an order still "Planned" without an active reservation (checked inside the engine's
// transaction); a release changes only orders still "Planned"; a finish only an order still
// "In Progress". A database failure, or a row that is no valid work order, ends the action
// with the critical box "Greška" and its text, a database another copy holds locked with the
// box asking to wait and try again; what was written before stays.
//
// A reservation takes of each material at most the stock free of other reservations, and the
// order's reserved percentage is the share its least-covered material got (100 % only when
// every material is reserved in full); an order for which nothing could be reserved is named,
// not counted as reserved. The reserve button on an order that holds reservations offers to
// cancel them instead (the working program's planner texts), so it can be reserved anew; a
// refused reservation says why. A release asks whenever a material of the order is not
// reserved in full (read at the release). A finish that would consume stock other orders
// reserved (or more than is there) asks first. Orders "Completed" or "Cancelled" take no
// material and no capacity: MRP-lite, the filter and the simulation leave them out, and
// MRP-lite of such an order, or of a number typed into the filter that no order has, says so
// in a warning and shows no figures. An order whose BOM needs nothing (no lines, or lines of
// quantity 0) has nothing to reserve: the reservation names it, the board shows 0.0 % and the
// release asks.
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "suite/models/planner_models.h"
#include "suite/services/production_planner_service.h"
#include "suite/services/user_manager.h"

class QComboBox;
class QDateEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableView;
class QTextEdit;

namespace torva::suite {

class DataService;
class ProductionPlanningEngine;

inline constexpr const char* PLANNER_STATUSES[] = {"Planned", "Released", "In Progress", "Completed"};

class ProductionPlannerWidget : public QWidget {
    Q_OBJECT
public:
    // Builds the layout and loads the board and the lists; a failing load shows its box.
    explicit ProductionPlannerWidget(std::optional<User> current_user, QWidget* parent = nullptr);
    // The same with the view's own statements on `data` instead of the process's data service
    // (the engine stays the process's); for measurements on a database of their own.
    ProductionPlannerWidget(std::optional<User> current_user, DataService& data, QWidget* parent = nullptr);

    // ------------------------------------------------------------ for tests
    // The board's model and table of a status: 0 Planned, 1 Released, 2 In Progress, 3 Completed.
    const PlanBoardModel& plan_model(int status) const { return plan_models_[static_cast<std::size_t>(status)]; }
    QTableView* plan_table(int status) const { return plan_tables_[static_cast<std::size_t>(status)]; }
    const PlannerMrpModel& mrp_model() const { return mrp_model_; }
    QTableView* mrp_table() const { return mrp_table_; }
    const PlannerCapacityModel& capacity_model() const { return capacity_model_; }
    QTableView* capacity_table() const { return capacity_table_; }
    QTabWidget* tabs() const { return tabs_; }
    QComboBox* mrp_wo_filter() const { return mrp_wo_filter_; }
    QDateEdit* capacity_from() const { return capacity_from_; }
    QDateEdit* capacity_to() const { return capacity_to_; }
    QComboBox* sim_wo_combo() const { return sim_wo_combo_; }
    QDateEdit* sim_due_date() const { return sim_due_date_; }
    QSpinBox* sim_quantity() const { return sim_quantity_; }
    QComboBox* sim_work_center() const { return sim_work_center_; }
    QTextEdit* sim_result() const { return sim_result_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    QPushButton* requirements_button() const { return requirements_button_; }
    QPushButton* reserve_button() const { return reserve_button_; }
    QPushButton* release_button() const { return release_button_; }
    QPushButton* finish_button() const { return finish_button_; }
    QPushButton* mrp_button() const { return mrp_button_; }
    QPushButton* capacity_button() const { return capacity_button_; }
    QPushButton* simulate_button() const { return simulate_button_; }

public slots:
    void refresh_data();
    void calculate_requirements();
    void calculate_mrp_lite();
    void reserve_materials();
    void release_work_orders();
    void finish_work_order();
    void calculate_capacity();
    void simulate();

private:
    void setup_ui();
    QWidget* create_plan_tab();
    QWidget* create_mrp_tab();
    QWidget* create_capacity_tab();
    QWidget* create_simulation_tab();
    void populate_plan_tab();
    void populate_mrp_wo_filter();
    void populate_capacity_work_centers();
    void populate_simulation_combos();

    // The MRP-lite steps without the permission check: of every order that takes material, or
    // of the order the filter names. An order that is unknown or takes no material is said in
    // a warning, with no figures: false then.
    bool run_mrp_lite();
    // Whether the logged-in user may compute or write (calculate_mrp); else the warning.
    bool allowed();
    // Runs an action; a failure is logged with its trace and shown in "Greška". Never throws.
    void run(const char* action, const std::function<void()>& body);
    // The box of a database another program copy holds locked: wait and try again.
    void show_locked_database();
    // Whether the finish of `finished` units may go on: when the stock free of other orders'
    // reservations does not cover the order, the user is asked; true when it does.
    bool shortage_accepted(const std::string& id, const std::string& order_number, long long finished);
    // "WO {order}: nedostaje M2 5.00 l, M3 1.50 kg": what of the materials' need the
    // reservation left short, by code and unit (the first five, then how many more).
    QString shortage_line(const QString& order, const std::vector<MaterialCover>& materials) const;
    // The board rows of a table that are selected, in selection order.
    std::vector<PlanBoardOrder> selected_rows(int status) const;
    // The process's planning engine, obtained at the action.
    static ProductionPlanningEngine& engine();

    std::optional<User> current_user_;
    ProductionPlannerService planner_;

    PlanBoardModel plan_models_[4];
    PlannerMrpModel mrp_model_;
    PlannerCapacityModel capacity_model_;
    PlannerListModel mrp_filter_entries_;
    PlannerListModel sim_wo_entries_;
    PlannerListModel sim_center_entries_;

    QTabWidget* tabs_ = nullptr;
    QTableView* plan_tables_[4] = {};
    QTableView* mrp_table_ = nullptr;
    QTableView* capacity_table_ = nullptr;
    QComboBox* mrp_wo_filter_ = nullptr;
    QDateEdit* capacity_from_ = nullptr;
    QDateEdit* capacity_to_ = nullptr;
    QComboBox* sim_wo_combo_ = nullptr;
    QDateEdit* sim_due_date_ = nullptr;
    QSpinBox* sim_quantity_ = nullptr;
    QComboBox* sim_work_center_ = nullptr;
    QTextEdit* sim_result_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPushButton* requirements_button_ = nullptr;
    QPushButton* reserve_button_ = nullptr;
    QPushButton* release_button_ = nullptr;
    QPushButton* finish_button_ = nullptr;
    QPushButton* mrp_button_ = nullptr;
    QPushButton* capacity_button_ = nullptr;
    QPushButton* simulate_button_ = nullptr;
};

}  // namespace torva::suite
