#pragma once
// The finished-goods stock tab: every finished good with its stock, limits and status, and for
// the selected one the receipts of its completed work orders with their costs and the gross
// margin against the price of the day. From here the user receives and issues finished goods
// by hand, sets their limits and exports or replaces their stock through a workbook.
#include <QWidget>

#include "plant/models/fg_inventory_models.h"
#include "plant/models/search_filter_model.h"
#include "plant/services/fg_inventory_service.h"
#include "plant/services/stock_service.h"
#include "plant/store/database_fwd.h"

class QComboBox;
class QLabel;
class QTableView;

namespace torva::plant {

class FGInventoryTab : public QWidget {
    Q_OBJECT
public:
    // The entries of the filter, by position.
    enum Filter { FILTER_ALL = 0, FILTER_WITH_STOCK, FILTER_WITHOUT_STOCK };

    // Loads the stock table; a failing load passes to the caller (the main window reports it).
    explicit FGInventoryTab(Database& db, QWidget* parent = nullptr);

    const FGStockModel& model() const { return model_; }
    // The rows shown (the filter applied).
    const SearchFilterModel& proxy() const { return proxy_; }
    const FGCostingModel& costing_model() const { return costing_model_; }
    QTableView* table() const { return table_; }
    QTableView* costing_table() const { return costing_table_; }
    QComboBox* filter_combo() const { return filter_combo_; }
    QLabel* summary_label() const { return summary_label_; }

public slots:
    // Reloads the stock table with the current filter; a failure is logged and shown.
    void refresh_data();
    // Rebuilds the cost table and the summary line for the selected finished good.
    void on_product_selected();
    void show_add_fg_dialog();
    void show_issue_fg_dialog();
    // The limits of the selected finished good.
    void edit_fg_inventory();
    void export_to_excel();
    // Asks for the workbook and, after a confirmation, replaces the finished-goods stock by it.
    void import_from_excel();

private:
    void setup_ui();
    void load();
    bool shows(int source_row) const;

    Database& db_;
    FGInventoryService service_;
    StockService stock_;
    FGStockModel model_;
    SearchFilterModel proxy_;
    FGCostingModel costing_model_;
    QComboBox* filter_combo_ = nullptr;
    QTableView* table_ = nullptr;
    QTableView* costing_table_ = nullptr;
    QLabel* summary_label_ = nullptr;
};

}  // namespace torva::plant
