/*
 * Declares the main window, which builds its tab widget and every tab in setup_ui. The database
 * pointer and each tab are public pointers, and they stay null until the constructor has run
 * setup_ui.
 */
#pragma once
// The working program's main window: a frame holding the tabs, in a fixed order.
#include <QMainWindow>
#include <QTabWidget>

#include "plant/store/database_fwd.h"

namespace torva::plant {

class PriceListTab;
class BOMTab;
class InventoryTab;
class WorkOrdersTab;
class PlannerTab;
class FGInventoryTab;
class BackupTab;
class ReportsTab;
class InventoryReportTab;
class SettingsTab;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Set from get_database() before setup_ui runs, because every tab except the settings tab is
    // built over *db.
    Database* db = nullptr;
    QTabWidget* tab_widget = nullptr;
    PriceListTab* price_list_tab = nullptr;
    BOMTab* bom_tab = nullptr;
    InventoryTab* inventory_tab = nullptr;
    WorkOrdersTab* wo_tab = nullptr;
    PlannerTab* planner_tab = nullptr;
    FGInventoryTab* fg_inventory_tab = nullptr;
    BackupTab* backup_tab = nullptr;
    ReportsTab* reports_tab = nullptr;
    InventoryReportTab* inventory_report_tab = nullptr;
    SettingsTab* settings_tab = nullptr;

private:
    void setup_ui();
};

}  // namespace torva::plant
