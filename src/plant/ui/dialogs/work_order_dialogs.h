#pragma once
// The work orders tab's two dialogs: a new order with its generated number, and the edit of
// an order's quantity, due date, priority and status under optimistic locking. Both close as
// accepted only after a successful save; a refusal or failure keeps the dialog open with its
// entries. They reach the database only through WorkOrderService.
#include <QComboBox>
#include <QDialog>
#include <QPushButton>

#include <optional>
#include <string>

#include "plant/services/work_orders.h"
#include "plant/ui/dialogs/form_fields.h"
#include "widgets/date_field.h"
#include "widgets/number_field.h"

namespace torva::plant {

class CreateWorkOrderDialog : public QDialog {
    Q_OBJECT
public:
    CreateWorkOrderDialog(WorkOrderService& service, QWidget* parent = nullptr);

    // The form; tests fill it and press its buttons.
    QComboBox* product_combo = nullptr;      // FG items; data: the item id
    QComboBox* bom_version_combo = nullptr;  // the product's active versions; data: the version id
    QComboBox* plant_combo = nullptr;        // data: the plant id
    QComboBox* line_combo = nullptr;         // the chosen plant's lines; data: the line id
    WholeNumberField* quantity_spin = nullptr;
    DateField* due_date_edit = nullptr;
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
    // Checks the entries, inserts the order and closes accepted.
    void save_work_order();

private:
    void setup_ui();
    WorkOrderService& service_;
};

class EditWorkOrderDialog : public QDialog {
    Q_OBJECT
public:
    // `order`: the order as WorkOrderService::load_for_edit read it, with its row version.
    EditWorkOrderDialog(WorkOrderService& service, WorkOrderEdit order, QWidget* parent = nullptr);

    // Read-only: the whole number and "{code} - {name}" as far as a usual entry's width, a longer
    // text elided at its end with the whole text in the tooltip (the code always shows).
    ElidedLabel* wo_number_label = nullptr;
    ElidedLabel* product_label = nullptr;
    WholeNumberField* quantity_spin = nullptr;
    DateField* due_date_edit = nullptr;
    QComboBox* priority_combo = nullptr;
    QComboBox* status_combo = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* save_button = nullptr;

    const std::string& wo_id() const { return order_.id; }
    long long expected_row_version() const { return order_.row_version; }

    void load_data();
    // The fields the user changed (empty when nothing changed).
    WorkOrderChanges changed_fields() const;

public slots:
    // Writes the changed fields under the version read; closes accepted on success.
    void save_work_order();

private:
    void setup_ui();
    WorkOrderService& service_;
    WorkOrderEdit order_;
    // As loaded, to tell what the user changed.
    long long loaded_quantity_ = 1;
    std::string loaded_priority_;
    std::string loaded_status_;
    bool due_date_touched_ = false;
};

}  // namespace torva::plant
