#include "plant/ui/main_window.h"

#include <QKeySequence>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>

#include "common/i18n.h"
#include "plant/ui/backup_tab.h"
#include "plant/ui/bom_tab.h"
#include "plant/ui/fg_inventory_tab.h"
#include "plant/ui/inventory_report_tab.h"
#include "plant/ui/inventory_tab.h"
#include "plant/ui/planner_tab.h"
#include "plant/ui/price_list_tab.h"
#include "plant/ui/reports_tab.h"
#include "plant/ui/settings_tab.h"
#include "plant/ui/work_orders_tab.h"

namespace torva::plant {

namespace {
QString caption(const char* key, const char* fallback) { return QString::fromStdString(t(key, fallback)); }

// The next enabled tab `step` places on (1 forwards, -1 backwards), around the ends.
void step_tab(QTabWidget* tabs, int step) {
    const int n = tabs->count();
    for (int i = 1; i < n; ++i) {
        const int to = ((tabs->currentIndex() + step * i) % n + n) % n;
        if (tabs->isTabEnabled(to)) {
            tabs->setCurrentIndex(to);
            return;
        }
    }
}

// Ctrl+Tab and Ctrl+Shift+Tab switch tabs from wherever the focus stands in the window. The tab
// widget's own handling sees the keys only when the focused control passes them on, and the
// choosers, date fields and tables keep them (a chooser searches its entries for the tab
// character), so the window takes them first.
void add_tab_switch_keys(QWidget* window, QTabWidget* tabs) {
    const struct {
        QKeySequence keys;
        int step;
    } bindings[] = {{QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
                    {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
                    {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1}};
    for (const auto& b : bindings) {
        auto* shortcut = new QShortcut(b.keys, window);
        shortcut->setContext(Qt::WindowShortcut);
        const int step = b.step;
        QObject::connect(shortcut, &QShortcut::activated, tabs, [tabs, step] { step_tab(tabs, step); });
    }
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(caption("app_title_clean", "Torvanel Production Planning - Clean Version"));
    setGeometry(100, 100, 1400, 900);
    db = &get_database();
    setup_ui();
}

void MainWindow::setup_ui() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(10, 10, 10, 10);
    tab_widget = new QTabWidget(central);
    layout->addWidget(tab_widget);
    setCentralWidget(central);
    // Tabs join here, in their fixed order, as they are built.
    price_list_tab = new PriceListTab(*db);
    tab_widget->addTab(price_list_tab, caption("tab_price_list", "💰 Cenovnik"));
    bom_tab = new BOMTab(*db);
    tab_widget->addTab(bom_tab, caption("tab_bom", "📦 BOM"));
    inventory_tab = new InventoryTab(*db);
    tab_widget->addTab(inventory_tab, caption("tab_inventory", "📊 Zalihe"));
    wo_tab = new WorkOrdersTab(*db);
    tab_widget->addTab(wo_tab, caption("tab_work_orders", "📋 Work Orders"));
    planner_tab = new PlannerTab(*db, tab_widget);
    tab_widget->addTab(planner_tab, caption("tab_planner", "🏭 Planer Proizvodnje"));
    fg_inventory_tab = new FGInventoryTab(*db);
    tab_widget->addTab(fg_inventory_tab, caption("tab_fg_inventory", "📦 Zalihe Gotovih Proizvoda"));
    backup_tab = new BackupTab(*db);
    tab_widget->addTab(backup_tab, caption("tab_backup", "💾 Backup"));
    reports_tab = new ReportsTab(*db);
    tab_widget->addTab(reports_tab, caption("tab_reports", "📊 Reports"));
    inventory_report_tab = new InventoryReportTab(*db);
    tab_widget->addTab(inventory_report_tab, caption("tab_inventory_report", "📈 Izveštaj Zaliha"));
    settings_tab = new SettingsTab(this);
    tab_widget->addTab(settings_tab, caption("tab_settings", "⚙️ Podešavanja"));
    add_tab_switch_keys(this, tab_widget);
}

}  // namespace torva::plant
