#pragma once
// The four dialogs of the material stock tab: a manual receipt (with its FIFO layer), a manual
// issue limited to the available stock, the minimum and maximum stock of one material, and the
// read-only check whether the stock covers an open work order.
#include <QDialog>

#include "plant/models/inventory_models.h"
#include "plant/services/inventory_service.h"
#include "plant/services/stock_service.h"
#include "plant/store/database_fwd.h"
#include "widgets/number_field.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

namespace torva::plant {

class AddMaterialDialog : public QDialog {
    Q_OBJECT
public:
    AddMaterialDialog(Database& db, QWidget* parent = nullptr);

    QComboBox* material_combo() const { return material_combo_; }
    DecimalField* quantity_spin() const { return quantity_spin_; }
    DecimalField* price_spin() const { return price_spin_; }
    QPushButton* save_button() const { return save_button_; }

    // Every raw material, with or without stock, "{code} - {name}" carrying its id.
    void load_materials();
    // Presets the price of the chosen material: its price of the day, 0.00 without one.
    void load_price_from_price_list();

public slots:
    // Checks the entries and receives the quantity; accepted after a saved receipt, open after
    // a refusal or failure.
    void save_material();

private:
    Database& db_;
    StockService stock_;
    QComboBox* material_combo_ = nullptr;
    DecimalField* quantity_spin_ = nullptr;
    DecimalField* price_spin_ = nullptr;
    QPushButton* save_button_ = nullptr;
};

class IssueMaterialDialog : public QDialog {
    Q_OBJECT
public:
    IssueMaterialDialog(Database& db, QWidget* parent = nullptr);

    QComboBox* material_combo() const { return material_combo_; }
    QLabel* available_label() const { return available_label_; }
    DecimalField* quantity_spin() const { return quantity_spin_; }
    QPushButton* issue_button() const { return issue_button_; }

    void load_materials();
    // Shows the chosen material's available stock with the decimals it holds and makes it the
    // most the quantity box (four decimals) offers (0 without a stock row).
    void update_available_qty();

public slots:
    void issue_material();

private:
    StockService stock_;
    QComboBox* material_combo_ = nullptr;
    QLabel* available_label_ = nullptr;
    DecimalField* quantity_spin_ = nullptr;
    QPushButton* issue_button_ = nullptr;
};

class EditInventoryDialog : public QDialog {
    Q_OBJECT
public:
    // `inv_data`: the stock row as the tab read it, with its row_version.
    EditInventoryDialog(Database& db, StockLimits inv_data, QWidget* parent = nullptr);

    DecimalField* min_spin() const { return min_spin_; }
    DecimalField* max_spin() const { return max_spin_; }
    QPushButton* save_button() const { return save_button_; }
    long long expected_row_version() const { return data_.row_version; }

    void load_data();

public slots:
    // Saves the limits under the version read; accepted on success.
    void save_inventory();

private:
    StockService stock_;
    StockLimits data_;
    QLabel* material_label_ = nullptr;
    QLabel* current_label_ = nullptr;
    QLabel* reserved_label_ = nullptr;
    DecimalField* min_spin_ = nullptr;
    DecimalField* max_spin_ = nullptr;
    QPushButton* save_button_ = nullptr;
};

class CheckWOAvailabilityDialog : public QDialog {
    Q_OBJECT
public:
    CheckWOAvailabilityDialog(Database& db, QWidget* parent = nullptr);

    QComboBox* work_order_combo() const { return wo_combo_; }
    const AvailabilityModel& model() const { return model_; }
    QTableView* table() const { return table_; }

    // The "Planned" and "Released" orders; the first one is checked at once.
    void load_work_orders();

public slots:
    // Checks the chosen order (nothing when none is chosen).
    void check_availability();

private:
    InventoryService inventory_;
    AvailabilityModel model_;
    QComboBox* wo_combo_ = nullptr;
    QTableView* table_ = nullptr;
};

}  // namespace torva::plant
