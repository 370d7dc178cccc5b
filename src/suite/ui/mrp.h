#pragma once
// The second shell's MRP view: sample tables of material requirements, a bill of materials
// and the inventory status that it makes up itself; "Calculate MRP" runs the MRP engine on
// its sample production plan and shows the results in place of the sample requirements;
// "Export Requirements" writes the requirements as shown through the export service (the
// Excel workbook from the records of the last calculation); "Generate Purchase Orders" counts
// the draft purchase orders of the last calculation, sending and keeping none. It writes
// nothing to the database.
#include <QWidget>

#include <optional>
#include <vector>

#include "suite/models/mrp_view_models.h"
#include "suite/services/mrp_engine.h"
#include "suite/services/user_manager.h"

class QPushButton;
class QTableView;

namespace torva::suite {

class MRPWidget : public QWidget {
    Q_OBJECT
public:
    explicit MRPWidget(std::optional<User> current_user, QWidget* parent = nullptr);

    // ------------------------------------------------------------ for tests
    QTableView* requirements_table() const { return requirements_table_; }
    QTableView* bom_table() const { return bom_table_; }
    QTableView* inventory_table() const { return inventory_table_; }
    // The requirements as shown now: the sample rows, or the last calculation's results.
    const QAbstractItemModel& requirements_model() const;
    const MrpViewResultModel& result_model() const { return result_model_; }
    const SampleTextTableModel& bom_model() const { return bom_model_; }
    const SampleTextTableModel& inventory_model() const { return inventory_model_; }
    QPushButton* calculate_button() const { return calculate_button_; }
    QPushButton* export_button() const { return export_button_; }
    QPushButton* purchase_orders_button() const { return purchase_orders_button_; }

public slots:
    void calculate_mrp();
    void export_requirements();
    // Counts the engine's draft purchase orders of the last calculation and says that none
    // was sent or stored; before any calculation it says that none was made.
    void generate_purchase_orders();

private:
    void setup_ui();
    void populate_requirements_table();
    void populate_bom_table();
    void populate_inventory_table();
    void update_requirements_table(const std::vector<mrp::MRPRequirement>& requirements);
    void export_chosen(const QString& format, const FieldMaps& rows);

    std::optional<User> current_user_;
    SampleTextTableModel sample_model_;
    MrpViewResultModel result_model_;
    SampleTextTableModel bom_model_;
    SampleTextTableModel inventory_model_;
    // The records of the last calculation, for the Excel workbook.
    std::optional<std::vector<mrp::MRPRequirement>> last_results_;

    QTableView* requirements_table_ = nullptr;
    QTableView* bom_table_ = nullptr;
    QTableView* inventory_table_ = nullptr;
    QPushButton* calculate_button_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QPushButton* purchase_orders_button_ = nullptr;
};

}  // namespace torva::suite
