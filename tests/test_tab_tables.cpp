// Every table of the working program's window with a month of a plant's data (30 materials,
// 10 finished goods, 20 work orders, amounts up to 9,999,999.99, a product and a plant named
// with 300 characters), at 1400 x 900 in each of the five languages: codes, numbers, amounts,
// dates and statuses show whole in every row, captions whole, long names cut with their whole
// text in the tooltip, names giving up their width before a table scrolls sideways, and the last
// column reaching the view's edge. Only the reports tab's narrow tables scroll sideways (its
// period group takes a third of the width), and the work orders' fourteen columns in Spanish.
//
// With TORVA_SCREENSHOT_DIR set, the window is grabbed with each tab in front, one PNG per
// language and tab ("tables_de_de_04_WorkOrdersTab.png").
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDateEdit>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/i18n.h"
#include "plant/store/database.h"
#include "plant/ui/fg_inventory_tab.h"
#include "plant/ui/main_window.h"
#include "plant/ui/planner_tab.h"
#include "plant/ui/reports_tab.h"
#include "reachable_controls.h"
#include "scripted_dialogs.h"
#include "seeded_month.h"
#include "table_faults.h"

using namespace torva;
using namespace torva::plant;
namespace tt = torva::testing;

namespace {

class TabTables : public ::testing::Test {
protected:
    void SetUp() override {
        tt::PlantSeed seed(get_database());
        month_ = tt::seed_month(seed);
    }
    void TearDown() override { set_language(DEFAULT_LANGUAGE); }

    // The window's tables that hold rows, each with the tab it stands in.
    static std::vector<std::pair<QString, QTableView*>> shown_tables(QWidget* page, const QString& tab) {
        std::vector<std::pair<QString, QTableView*>> out;
        for (QTableView* table : page->findChildren<QTableView*>())
            if (table->isVisible() && table->model() && table->model()->rowCount() > 0) out.emplace_back(tab, table);
        return out;
    }

    tt::SeededMonth month_;
};

}  // namespace

TEST_F(TabTables, EveryTableShowsItsValuesWholeInEachLanguage) {
    const char* shots = std::getenv("TORVA_SCREENSHOT_DIR");
    if (shots) QDir().mkpath(QString::fromUtf8(shots));
    for (const auto& [code, name] : supported_languages()) {
        SCOPED_TRACE(code);
        set_language(code);
        tt::ScriptedDialogs dialogs;  // the MRP run's boxes
        MainWindow w;
        tt::show_at_size(&w);
        // The tables the tabs fill on the user's first steps: the MRP results, the whole due
        // range of the planner analytics, the selected product's costs.
        w.planner_tab->mrp_button()->click();
        w.reports_tab->due_from_edit()->setDate(QDate::currentDate().addMonths(-1));
        w.reports_tab->due_to_edit()->setDate(QDate::currentDate().addMonths(1));
        w.fg_inventory_tab->table()->selectRow(0);
        ASSERT_GT(w.fg_inventory_tab->costing_model().rowCount(), 0);
        ASSERT_GT(w.reports_tab->costing_model().rowCount(), 0);

        int tables = 0;
        QStringList sideways;
        for (int i = 0; i < w.tab_widget->count(); ++i) {
            const QString tab = QString::fromLatin1(w.tab_widget->widget(i)->metaObject()->className()).section("::", -1);
            SCOPED_TRACE(tab.toStdString());
            w.tab_widget->setCurrentIndex(i);
            QApplication::processEvents();
            for (const auto& [where, table] : shown_tables(w.tab_widget->currentWidget(), tab)) {
                ++tables;
                const QStringList faults = tt::table_faults(table);
                EXPECT_TRUE(faults.isEmpty()) << where.toStdString() << " " << table->model()->columnCount()
                                              << " columns:\n" << faults.join("\n").toStdString();
                // The last column still stretches to the view's edge, unless the columns need more.
                const int last = table->model()->columnCount() - 1;
                if (table->horizontalScrollBar()->maximum() == 0)
                    EXPECT_EQ(table->columnViewportPosition(last) + table->columnWidth(last), table->viewport()->width());
                else
                    sideways << QString("%1 %2 (%3 of %4 px)").arg(QString::fromStdString(code), where)
                                    .arg(table->horizontalHeader()->length()).arg(table->viewport()->width());
            }
            if (shots) {
                const QString file = QString("%1/tables_%2_%3_%4.png")
                                         .arg(QString::fromUtf8(shots), QString::fromStdString(code))
                                         .arg(i + 1, 2, 10, QChar('0'))
                                         .arg(tab);
                EXPECT_TRUE(w.grab().save(file)) << file.toStdString();
            }
        }
        // Price list, BOM versions and lines, stock, work orders, plan board, MRP results, finished
        // goods and their costs, periods, costing, KPIs, planner analytics, stock report.
        EXPECT_EQ(tables, 14);
        for (const QString& table : sideways) {
            const bool narrow = table.contains("ReportsTab") || (code == "es_es" && table.contains("WorkOrdersTab"));
            EXPECT_TRUE(narrow) << table.toStdString();
        }
    }
}

TEST_F(TabTables, TheLongNamesAreCutWithTheirWholeTextInTheTooltipAndLeaveTheirCaptionsInView) {
    MainWindow w;
    tt::show_at_size(&w);
    struct Case {
        const char* what;
        QTableView* table;
        int column;
        std::string text;
    };
    w.tab_widget->setCurrentWidget(w.planner_tab);
    QApplication::processEvents();
    QTableView* board = w.planner_tab->plan_view();
    const std::vector<Case> cases = {
        {"the product on the plan board", board, PlanBoardModel::COL_PRODUCT, month_.long_name},
        {"the plant on the plan board", board, PlanBoardModel::COL_PLANT, month_.long_plant_name},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QAbstractItemModel* model = c.table->model();
        int row = -1;
        for (int r = 0; r < model->rowCount() && row < 0; ++r)
            if (model->index(r, c.column).data().toString() == QString::fromStdString(c.text)) row = r;
        ASSERT_GE(row, 0);
        EXPECT_LE(c.table->columnWidth(c.column), MAX_NAME_COLUMN_WIDTH);
        EXPECT_EQ(cut_cell_tooltip(c.table, model->index(row, c.column)), QString::fromStdString(c.text));
        // The caption of the column stands in view.
        const QHeaderView* header = c.table->horizontalHeader();
        EXPECT_LE(header->sectionViewportPosition(c.column) + header->sectionSize(c.column), c.table->viewport()->width());
    }

    // The long plant is a choice of the planner analytics, whose "Pogon:" stays whole beside it.
    w.tab_widget->setCurrentWidget(w.reports_tab);
    QApplication::processEvents();
    ASSERT_GE(w.reports_tab->plant_filter()->findText(QString::fromStdString(month_.long_plant_name)), 0);
    QLabel* pogon = nullptr;
    for (QLabel* label : w.reports_tab->planner_group()->findChildren<QLabel*>())
        if (label->text() == "Pogon:") pogon = label;
    ASSERT_NE(pogon, nullptr);
    EXPECT_GE(pogon->width(), pogon->sizeHint().width());
    EXPECT_TRUE(tt::reachable_in(pogon, &w));
    EXPECT_TRUE(tt::reachable_in(w.reports_tab->plant_filter(), &w));
}
