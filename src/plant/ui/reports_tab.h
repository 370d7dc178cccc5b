#pragma once
// The reports tab: the overhead and labour costs of each month, their distribution over the
// work orders completed in that month, and the costing report of a chosen month with its
// workbook export.
//
// Layout: the button row on top; below it, on the left, the period table, and on the right a
// column of groups (the costing report first). Every table is rebuilt from the database by
// refresh_data; the tab keeps no data of its own between refreshes.
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>

#include <optional>
#include <string>

#include "plant/models/reports_models.h"
#include "plant/services/reports_service.h"
#include "plant/store/database_fwd.h"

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

    QPushButton* add_period_button() const { return add_period_button_; }
    QPushButton* edit_period_button() const { return edit_period_button_; }
    QPushButton* distribute_button() const { return distribute_button_; }
    QPushButton* recalculate_button() const { return recalculate_button_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    QPushButton* export_costing_button() const { return export_costing_button_; }
    // The costing group's own export button (same action as the top one).
    QPushButton* costing_export_button() const { return costing_export_button_; }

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

private:
    struct SelectedPeriod {
        std::string id;       // empty when the row carries none
        std::string display;  // "2025-03"
    };

    void setup_ui();
    QGroupBox* build_period_group();
    QGroupBox* build_costing_group();

    // The loads of refresh_data; each throws on a database failure and leaves its table as
    // it was.
    void reload_all();
    void load_periods();
    void load_period_selector();
    void fill_costing_report();

    // The first selected row of the period table; none when nothing is selected.
    std::optional<SelectedPeriod> selected_period() const;
    // The same, with the refusals of the actions that need the period's id: a warning
    // (`no_selection_key`) without a selection, "ID perioda nije pronađen!" without an id.
    std::optional<SelectedPeriod> selected_period_with_id(const char* no_selection_key,
                                                          const char* no_selection_fallback);

    Database& db_;
    ReportsService service_;
    PeriodCostModel period_model_;
    CostingReportModel costing_model_;
    CostingExportModel costing_export_model_;

    QPushButton* add_period_button_ = nullptr;
    QPushButton* edit_period_button_ = nullptr;
    QPushButton* distribute_button_ = nullptr;
    QPushButton* recalculate_button_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPushButton* export_costing_button_ = nullptr;
    QPushButton* costing_export_button_ = nullptr;
    QGroupBox* period_group_ = nullptr;
    QGroupBox* costing_group_ = nullptr;
    QTableView* period_table_ = nullptr;
    QTableView* costing_table_ = nullptr;
    QComboBox* period_selector_ = nullptr;
    // The right-hand column of groups (costing first; the KPI and planner-analytics groups
    // follow it, each with stretch 1).
    QVBoxLayout* group_column_ = nullptr;
};

}  // namespace torva::plant
