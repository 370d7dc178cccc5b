#pragma once
// The reports tab: the overhead and labour costs of each month, their distribution over the
// work orders completed in that month, the costing report of a chosen month, the production
// and cost indicators (KPIs) over the whole database, and the planner analytics (work orders
// by plant, line, product and due date), each with its workbook export.
//
// Layout: the button row on top; below it, on the left, the period table, and on the right a
// column of groups: the costing report, the KPIs, the planner analytics. Every table is rebuilt
// from the database by refresh_data; the tab keeps no data of its own between refreshes (the
// analytics' two dates stay as the user set them).
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plant/models/kpi_model.h"
#include "plant/models/planner_analytics_models.h"
#include "plant/models/reports_models.h"
#include "plant/services/kpi_service.h"
#include "plant/services/planner_analytics_service.h"
#include "plant/services/reports_service.h"
#include "plant/store/database_fwd.h"
#include "widgets/date_field.h"

namespace torva::plant {

class ReportsTab : public QWidget {
    Q_OBJECT
public:
    // Builds the widgets and loads every table; a failing load passes its error on, so that
    // start-up ends.
    explicit ReportsTab(Database& db, QWidget* parent = nullptr);

    const PeriodCostModel& period_model() const { return period_model_; }
    const CostingReportModel& costing_model() const { return costing_model_; }
    QTableView* period_table() const { return period_table_; }
    QTableView* costing_table() const { return costing_table_; }
    QComboBox* period_selector() const { return period_selector_; }
    QGroupBox* period_group() const { return period_group_; }
    QGroupBox* costing_group() const { return costing_group_; }
    const KpiTableModel& kpi_model() const { return kpi_model_; }
    QTableView* kpi_table() const { return kpi_table_; }
    QGroupBox* kpi_group() const { return kpi_group_; }
    const PlannerReportModel& planner_model() const { return planner_model_; }
    QTableView* planner_table() const { return planner_table_; }
    QGroupBox* planner_group() const { return planner_group_; }
    QComboBox* plant_filter() const { return plant_filter_; }
    QComboBox* line_filter() const { return line_filter_; }
    QComboBox* product_filter() const { return product_filter_; }
    DateField* due_from_edit() const { return due_from_edit_; }
    DateField* due_to_edit() const { return due_to_edit_; }

    QPushButton* add_period_button() const { return add_period_button_; }
    QPushButton* edit_period_button() const { return edit_period_button_; }
    QPushButton* distribute_button() const { return distribute_button_; }
    QPushButton* recalculate_button() const { return recalculate_button_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    QPushButton* export_costing_button() const { return export_costing_button_; }
    // The costing group's own export button (same action as the top one).
    QPushButton* costing_export_button() const { return costing_export_button_; }
    QPushButton* export_kpi_button() const { return export_kpi_button_; }
    // The KPI group's own export button (same action as the top one).
    QPushButton* kpi_export_button() const { return kpi_export_button_; }
    QPushButton* planner_filter_button() const { return planner_filter_button_; }
    QPushButton* planner_export_button() const { return planner_export_button_; }

    // The eighteen indicators of the database now.
    std::vector<KpiIndicator> calculate_kpis() const;

public slots:
    // Reloads every table in the fixed order. A failure is logged with its trace and shown
    // once (the database-error box); tables not reloaded yet keep their rows.
    void refresh_data();
    void show_add_period_dialog();
    void edit_period();
    // Spreads the selected period's costs over the month's receipts after a confirmation.
    void distribute_costs();
    // Asks first, then distributes (which asks again).
    void recalculate_period();
    // Reloads the costing table for the selector's period.
    void load_costing_report();
    void export_costing_to_excel();
    // Writes the KPI table as shown, under its captions in the current language.
    void export_kpi_to_excel();
    // Refills the line list with the chosen plant's lines (from "Sve"), then the analytics.
    void on_plant_filter_changed();
    // Selects the orders of the current filters again and writes them.
    void export_planner_report_to_excel();

private:
    struct SelectedPeriod {
        std::string id;       // empty when the row carries none
        std::string display;  // "2025-03"
    };

    void setup_ui();
    QGroupBox* build_period_group();
    QGroupBox* build_costing_group();
    QGroupBox* build_kpi_group();
    QGroupBox* build_planner_group();

    // The loads of refresh_data; each throws on a database failure and leaves its table as
    // it was.
    void reload_all();
    void load_periods();
    void load_period_selector();
    void fill_costing_report();
    void load_kpi_indicators();
    // The plant and product lists from "Svi", the line list from "Sve"; the dates stay.
    void load_planner_filters();
    // The line list of one plant (none: every line as "plant - line"), from "Sve".
    void load_line_filter(const std::optional<std::string>& plant_id);
    void load_planner_report();
    // Runs `load` (a reaction of the analytics' filters): a failure is logged and shown.
    void guarded_planner_load(const std::function<void()>& load);
    // The orders of the current filters.
    std::vector<PlannerReportRow> get_planner_report_rows() const;

    // The first selected row of the period table; none when nothing is selected.
    std::optional<SelectedPeriod> selected_period() const;
    // The same, with the refusals of the actions that need the period's id: a warning
    // (`no_selection_key`) without a selection, "ID perioda nije pronađen!" without an id.
    std::optional<SelectedPeriod> selected_period_with_id(const char* no_selection_key,
                                                          const char* no_selection_fallback);

    Database& db_;
    ReportsService service_;
    KpiService kpi_service_;
    PlannerAnalyticsService analytics_service_;
    PeriodCostModel period_model_;
    CostingReportModel costing_model_;
    CostingExportModel costing_export_model_;
    KpiTableModel kpi_model_;
    PlannerReportModel planner_model_;

    QPushButton* add_period_button_ = nullptr;
    QPushButton* edit_period_button_ = nullptr;
    QPushButton* distribute_button_ = nullptr;
    QPushButton* recalculate_button_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPushButton* export_costing_button_ = nullptr;
    QPushButton* costing_export_button_ = nullptr;
    QPushButton* export_kpi_button_ = nullptr;
    QPushButton* kpi_export_button_ = nullptr;
    QPushButton* planner_filter_button_ = nullptr;
    QPushButton* planner_export_button_ = nullptr;
    QGroupBox* period_group_ = nullptr;
    QGroupBox* costing_group_ = nullptr;
    QGroupBox* kpi_group_ = nullptr;
    QGroupBox* planner_group_ = nullptr;
    QTableView* period_table_ = nullptr;
    QTableView* costing_table_ = nullptr;
    QTableView* kpi_table_ = nullptr;
    QTableView* planner_table_ = nullptr;
    QComboBox* period_selector_ = nullptr;
    QComboBox* plant_filter_ = nullptr;
    QComboBox* line_filter_ = nullptr;
    QComboBox* product_filter_ = nullptr;
    DateField* due_from_edit_ = nullptr;
    DateField* due_to_edit_ = nullptr;
    // The right-hand column of groups: costing, KPIs, planner analytics, stretch 1 each.
    QVBoxLayout* group_column_ = nullptr;
};

}  // namespace torva::plant
