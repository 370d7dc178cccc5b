#pragma once
// The stock report tab: every item, raw materials and finished goods alike, with its stock on
// hand, reserved and available quantity, price of the day and value, searched by code (a LIKE
// pattern, so "%" and "_" are wildcards, folding the case of every letter), and written to a
// workbook as shown.
#include <QWidget>

#include "plant/models/inventory_models.h"
#include "plant/services/inventory_service.h"
#include "plant/store/database_fwd.h"

class QLineEdit;
class QTableView;

namespace torva::plant {

class InventoryReportTab : public QWidget {
    Q_OBJECT
public:
    // Loads the table; a failing load passes to the caller (the main window reports it).
    explicit InventoryReportTab(Database& db, QWidget* parent = nullptr);

    const StockReportModel& model() const { return model_; }
    QLineEdit* search_edit() const { return search_edit_; }
    QTableView* table() const { return table_; }

public slots:
    // Runs the report again for the current search text; a failure is logged and shown.
    void refresh_data();
    void on_search_changed();
    // Writes the rows shown, as shown, to a workbook.
    void export_to_excel();

private:
    void load();

    InventoryService inventory_;
    StockReportModel model_;
    QLineEdit* search_edit_ = nullptr;
    QTableView* table_ = nullptr;
};

}  // namespace torva::plant
