#pragma once
// The work orders tab: the list of every work order with its progress and planned material
// cost, and where orders are created, edited, deleted, exported and imported. Production
// steps (reservation, release, backflush, lock) live in the planner tab.
//
// The list is a WorkOrderListModel searched through a SearchFilterModel and drawn by a
// QTableView; selection, delete, search and export read the model, never cell texts.
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "plant/models/search_filter_model.h"
#include "plant/models/work_order_models.h"
#include "plant/services/work_orders.h"
#include "plant/store/database_fwd.h"

class QLineEdit;
class QPushButton;
class QTableView;

namespace torva::plant {

class WorkOrdersTab : public QWidget {
    Q_OBJECT
public:
    // Builds the widgets and loads the list; a failing load passes its error on.
    explicit WorkOrdersTab(Database& db, QWidget* parent = nullptr);
    ~WorkOrdersTab() override;

    // What tests and benchmarks look at and press.
    const WorkOrderListModel& model() const { return model_; }
    const SearchFilterModel& proxy() const { return proxy_; }
    QTableView* table_view() const { return view_; }
    QLineEdit* search_input() const { return search_input_; }
    QPushButton* new_wo_button() const { return new_wo_button_; }
    QPushButton* edit_button() const { return edit_button_; }
    QPushButton* delete_button() const { return delete_button_; }
    QPushButton* import_excel_button() const { return import_excel_button_; }
    QPushButton* export_excel_button() const { return export_excel_button_; }
    QPushButton* refresh_button() const { return refresh_button_; }

    // Planned cost of one order: 0.0 without a version, else the version's lines at their
    // prices of the day.
    double calculate_planned_cost(const std::string& wo_id, const std::optional<std::string>& bom_version_id,
                                  double quantity) const;

public slots:
    // Reloads every row; the current search applies to the new rows at once.
    void refresh_data();
    void filter_table();
    void create_work_order();
    void edit_work_order();
    void delete_work_order();
    void export_to_excel();
    // Asks for the workbook, then whether to replace every order by it, then imports.
    void import_from_excel();

private:
    void setup_ui();
    void show_import_result(const ImportResult& result);
    // The selected row of the list, or none.
    const WorkOrderRow* selected_row() const;

    WorkOrderService service_;
    WorkOrderListModel model_;
    SearchFilterModel proxy_;
    QTableView* view_ = nullptr;
    QLineEdit* search_input_ = nullptr;
    QPushButton* new_wo_button_ = nullptr;
    QPushButton* edit_button_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    QPushButton* import_excel_button_ = nullptr;
    QPushButton* export_excel_button_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
};

}  // namespace torva::plant
