#pragma once
// The three dialogs of the finished-goods stock tab: a receipt by hand, an issue limited to the
// stock on hand, and the minimum and maximum stock of one finished good. Receipts and issues
// write one stock move without a price and create no FIFO layer.
#include <QDialog>

#include "plant/services/stock_service.h"
#include "plant/store/database_fwd.h"
#include "widgets/number_field.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace torva::plant {

class AddFGDialog : public QDialog {
    Q_OBJECT
public:
    // Reads the list of finished goods; a failing read passes to the caller.
    AddFGDialog(Database& db, QWidget* parent = nullptr);

    QComboBox* product_combo() const { return product_combo_; }
    DecimalField* quantity_spin() const { return quantity_spin_; }
    QPushButton* save_button() const { return save_button_; }

public slots:
    // Checks the entries and receives the quantity; accepted after a saved receipt, open after
    // a refusal or failure.
    void save_fg();

private:
    StockService stock_;
    QComboBox* product_combo_ = nullptr;
    DecimalField* quantity_spin_ = nullptr;
    QPushButton* save_button_ = nullptr;
};

class IssueFGDialog : public QDialog {
    Q_OBJECT
public:
    // Reads the finished goods in stock; a failing read passes to the caller.
    IssueFGDialog(Database& db, QWidget* parent = nullptr);

    QComboBox* product_combo() const { return product_combo_; }
    QLabel* available_label() const { return available_label_; }
    DecimalField* quantity_spin() const { return quantity_spin_; }
    QPushButton* issue_button() const { return issue_button_; }

    // Shows the chosen finished good's stock and makes it, cut to two decimals, the most the
    // quantity box offers (0.00 without a stock row).
    void update_available_qty();

public slots:
    // Issues the quantity while enough is on hand at the moment of the write; accepted after a
    // saved issue.
    void issue_fg();

private:
    StockService stock_;
    QComboBox* product_combo_ = nullptr;
    QLabel* available_label_ = nullptr;
    DecimalField* quantity_spin_ = nullptr;
    QPushButton* issue_button_ = nullptr;
};

class EditFGInventoryDialog : public QDialog {
    Q_OBJECT
public:
    // `inv_data`: the finished good with its limits as the tab read them; an empty stock_id
    // means it had no stock row, which the save then creates.
    EditFGInventoryDialog(Database& db, StockLimits inv_data, QWidget* parent = nullptr);

    DecimalField* min_spin() const { return min_spin_; }
    DecimalField* max_spin() const { return max_spin_; }
    QPushButton* save_button() const { return save_button_; }
    long long expected_row_version() const { return data_.row_version; }

public slots:
    // Saves the limits against the row and version read; accepted on success.
    void save_inventory();

private:
    StockService stock_;
    StockLimits data_;
    DecimalField* min_spin_ = nullptr;
    DecimalField* max_spin_ = nullptr;
    QPushButton* save_button_ = nullptr;
};

}  // namespace torva::plant
