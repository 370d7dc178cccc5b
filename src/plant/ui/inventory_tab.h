#pragma once
// The material stock tab: every raw material with a stock row, its opening balance, receipts,
// issues, stock on hand, reserved and available quantity, value at the price of the day and
// status against its limits. From here the user receives and issues material, sets limits,
// checks a work order's availability and exports or replaces the stock through a workbook.
#include <QWidget>

#include "plant/models/inventory_models.h"
#include "plant/models/search_filter_model.h"
#include "plant/services/inventory_service.h"
#include "plant/services/stock_service.h"
#include "plant/store/database_fwd.h"

class QComboBox;
class QPushButton;
class QTableView;

namespace torva::plant {

class InventoryTab : public QWidget {
    Q_OBJECT
public:
    // The entries of the filter, by position.
    enum Filter { FILTER_ALL = 0, FILTER_WITH_RESERVATIONS, FILTER_WITHOUT_RESERVATIONS };

    // Loads the table; a failing load passes to the caller (the main window reports it).
    explicit InventoryTab(Database& db, QWidget* parent = nullptr);

    const MaterialStockModel& model() const { return model_; }
    // The rows shown (the filter applied).
    const SearchFilterModel& proxy() const { return proxy_; }
    QTableView* table() const { return table_; }
    QComboBox* filter_combo() const { return filter_combo_; }

public slots:
    // Reloads the table with the current filter; a failure is logged and shown.
    void refresh_data();
    void show_add_material_dialog();
    void show_issue_material_dialog();
    void check_wo_availability();
    // The limits of the selected material.
    void edit_inventory();
    void export_to_excel();
    // Asks for the workbook and, after a confirmation, replaces the material stock by it.
    void import_from_excel();

private:
    void setup_ui();
    void load();
    bool shows(int source_row) const;

    Database& db_;
    InventoryService inventory_;
    StockService stock_;
    MaterialStockModel model_;
    SearchFilterModel proxy_;
    QComboBox* filter_combo_ = nullptr;
    QTableView* table_ = nullptr;
};

}  // namespace torva::plant
