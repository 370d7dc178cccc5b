#pragma once
// The work orders tab and its two dialogs: the list of every work order with its progress
// and planned material cost, and where orders are created, edited, deleted, exported and
// imported. Production steps (reservation, release, backflush, lock) live in the planner tab.
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "plant/store/database.h"
#include "plant/services/excel_service.h"

namespace torva::plant {

// The priorities and statuses the dialogs offer, in their order.
const std::vector<std::string>& work_order_priorities();
const std::vector<std::string>& work_order_statuses();

// A new order number: "WO-" + local date "%Y%m%d" + "-" + six upper-case hex digits.
std::string generate_work_order_number();

// The BOM lines of one version (or, when `version_id` is absent, of every version some work
// order uses), grouped by version, each with its material's price of SQLite's current date:
// the active price-list row valid that day with the latest valid_from, 0.0 when none. One
// query for all of them.
struct CostLine {
    double quantity_required = 0.0;
    double unit_price = 0.0;
};
std::unordered_map<std::string, std::vector<CostLine>> read_version_cost_lines(
    Connection& conn, const std::optional<std::string>& version_id = std::nullopt);
// Planned cost of `quantity` units over the lines of one version (unrounded).
double planned_cost_of(const std::vector<CostLine>& lines, double quantity);

// ---------------------------------------------------------------- create

class CreateWorkOrderDialog : public QDialog {
    Q_OBJECT
public:
    CreateWorkOrderDialog(Database& db, QWidget* parent = nullptr);

    QComboBox* product_combo = nullptr;      // FG items; data: the item id
    QComboBox* bom_version_combo = nullptr;  // the product's active versions; data: the version id
    QComboBox* plant_combo = nullptr;        // data: the plant id
    QComboBox* line_combo = nullptr;         // the chosen plant's lines; data: the line id
    QSpinBox* quantity_spin = nullptr;
    QDateEdit* due_date_edit = nullptr;
    QComboBox* priority_combo = nullptr;
    QComboBox* status_combo = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* save_button = nullptr;

    void load_products();
    void load_bom_versions();
    void load_plants();
    void load_lines();
    void reset_form();

public slots:
    // Checks the entries, inserts the order and closes accepted; on a refusal or failure the
    // dialog stays open with its entries.
    void save_work_order();

private:
    void setup_ui();
    Database& db_;
};

// ---------------------------------------------------------------- edit

class EditWorkOrderDialog : public QDialog {
    Q_OBJECT
public:
    // `wo_data`: the work-order row with `product_name` and the `row_version` the tab read.
    EditWorkOrderDialog(Database& db, RowMap wo_data, QWidget* parent = nullptr);

    QLineEdit* wo_number_edit = nullptr;  // read-only
    QLineEdit* product_edit = nullptr;    // read-only
    QSpinBox* quantity_spin = nullptr;
    QDateEdit* due_date_edit = nullptr;
    QComboBox* priority_combo = nullptr;
    QComboBox* status_combo = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* save_button = nullptr;

    const std::string& wo_id() const { return wo_id_; }
    long long expected_row_version() const { return row_version_; }

    void load_data();
    // The fields the user changed, as update_record takes them (empty when nothing changed).
    ColumnUpdates changed_fields() const;

public slots:
    // Writes the changed fields under the version read; closes accepted on success.
    void save_work_order();

private:
    void setup_ui();
    Database& db_;
    RowMap data_;
    std::string wo_id_;
    long long row_version_ = 0;
    // As loaded, to tell what the user changed.
    long long loaded_quantity_ = 1;
    std::optional<std::string> stored_due_date_;
    std::string loaded_priority_;
    std::string loaded_status_;
    bool due_date_touched_ = false;
};

// ---------------------------------------------------------------- tab

class WorkOrdersTab : public QWidget {
    Q_OBJECT
public:
    explicit WorkOrdersTab(Database& db, QWidget* parent = nullptr);

    // Column positions.
    enum Column {
        COL_WO_NUMBER = 0,
        COL_PRODUCT,
        COL_QUANTITY,
        COL_DUE_DATE,
        COL_PRIORITY,
        COL_STATUS,
        COL_PLANT,
        COL_LINE,
        COL_RESERVED_PCT,
        COL_CONSUMED_PCT,
        COL_FINISHED_QTY,
        COL_COMPLETED_PCT,
        COL_REMAINING,
        COL_PLANNED_COST,
        COLUMN_COUNT
    };

    QLineEdit* search_input = nullptr;
    QPushButton* new_wo_button = nullptr;
    QPushButton* edit_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* import_excel_button = nullptr;
    QPushButton* export_excel_button = nullptr;
    QPushButton* refresh_button = nullptr;
    QTableWidget* table = nullptr;
    // The workbook export and import of the work-order sheet, on the tab's database.
    ExcelService excel_service;

    // How the tab runs its create and edit dialogs: exec() by default. Tests replace it to
    // fill the dialog and press its buttons without a modal loop; the answer is the dialog's
    // result (QDialog::Accepted after a successful save).
    using DialogRunner = std::function<int(QDialog&)>;
    void set_dialog_runner(DialogRunner runner);

    // Planned cost of one order: 0.0 without a version, else one query over the version's
    // lines with their prices of the day.
    double calculate_planned_cost(const std::string& wo_id, const std::optional<std::string>& bom_version_id,
                                  double quantity);

public slots:
    // Reloads the whole list: one query for the orders, one for the cost lines of their
    // versions. The search text applies again at its next change.
    void refresh_data();
    void filter_table();
    void create_work_order();
    void edit_work_order();
    void delete_work_order();
    void export_to_excel();
    // Asks for the workbook to import (the shared open-file dialog, titled for work orders).
    void import_from_excel();
    // The answer of the work-order import: success and a reload, or the warning with the list
    // left as it is.
    void show_import_result(bool imported);

private:
    void setup_ui();
    // Fills the list (throws on a database failure; refresh_data reports it).
    void load_list();
    // The id carried by the selected row's first cell; none when nothing is selected. An
    // empty text when the row carries no id.
    std::optional<QString> selected_id(int* row = nullptr) const;
    Database& db_;
    DialogRunner run_dialog_;
};

}  // namespace torva::plant
