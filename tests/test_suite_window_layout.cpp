// The second shell at its size: the main window logged in as an administrator on a seeded
// planning database keeps 1400 x 900 with every view in front, every control of every view and
// dialog can be reached, the header's title is drawn whole, the key columns show without
// scrolling, and the tables' selection leaves the status colours visible.
//
// With TORVA_SCREENSHOT_DIR set, the window is grabbed with each view (and each page of the
// planner) in front and each dialog at its own size, one PNG each ("suite_06_planner_plan.png").
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDialog>
#include <QFrame>
#include <QStatusBar>
#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>

#include <cstdlib>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>
#include <memory>

#include "cell_pixels.h"
#include "reachable_controls.h"
#include "screenshots.h"
#include "scripted_dialogs.h"
#include "suite/store/data_service.h"
#include "suite/ui/table_setup.h"
#include "suite/ui/dialogs/add_task_dialog.h"
#include "suite/ui/dialogs/report_scheduler_dialog.h"
#include "suite/ui/dialogs/settings_dialogs.h"
#include "suite/ui/login_dialog.h"
#include "suite/ui/main_window.h"
#include "suite/ui/user_management_dialog.h"
#include "suite_seed.h"
#include "suite_ui_support.h"
#include "test_env.h"

using namespace torva;
using namespace torva::suite;
namespace tt = torva::testing;

namespace {

using tt::screenshot;

std::string day_from_today(int n) { return QDate::currentDate().addDays(n).toString(Qt::ISODate).toStdString(); }

// A planning database as a plant fills it: materials with long names, work orders in every
// status of the board (WO-001 reserved 95 %, so its percentage shows green), BOM lines for
// the orders' product and for the MRP engine's sample plan, tasks for the Gantt table.
void seed_planning() {
    tt::SuiteSeed seed(get_data_service());
    seed.begin();
    const std::string screw = seed.material("M001", "Vijak M6 pocinkovani, DIN 933, 8.8", "Material", 0.05, 7);
    const std::string sheet = seed.material("M002", "Čelični lim hladno valjani 2 mm", "Material", 12.5, 14);
    const std::string paint = seed.material("M003", "Boja RAL 7035 svetlo siva, polumat", "Material", 8.0, 3);
    seed.material("FG001", "Ormar elektro razvodni 600x400", "FG");
    seed.work_center("WC1", 8.0, "Laser sečenje");
    seed.work_center("WC2", 16.0, "Farbara");
    const std::string v = seed.version("FG001");
    seed.line(v, "FG001", screw, 13.0);
    seed.line(v, "FG001", sheet, 2.0);
    seed.line(v, "FG001", paint, 0.5);
    const std::string sample = seed.version("PROD001");
    seed.line(sample, "PROD001", screw, 4.0);
    seed.line(sample, "PROD001", sheet, 1.0);
    seed.line(sample, "PROD001", paint, 0.2);
    seed.stock(screw, 500);
    seed.stock(sheet, 50);
    seed.stock(paint, 2);
    const char* statuses[] = {"Planned", "Planned", "Planned", "Released", "In Progress", "Completed", "Cancelled"};
    for (int i = 0; i < 14; ++i) {
        const std::string number = "WO-" + std::string(i < 9 ? "00" : "0") + std::to_string(i + 1);
        const std::string id = seed.order({.order_number = number, .product_code = "FG001", .quantity = 10 + i * 5,
                                           .status = statuses[i % 7], .priority = i % 2 ? "High" : "Medium",
                                           .due_date = day_from_today(10 + i), .start_date = day_from_today(0),
                                           .end_date = day_from_today(10 + i), .work_center_id = "wc-WC1"});
        if (i == 0) seed.connection().execute("UPDATE work_orders SET qty_reserved_pct = 95.0 WHERE id = ?", {id});
    }
    for (int i = 0; i < 12; ++i)
        seed.task({.name = "Priprema materijala za seriju " + std::to_string(i + 1), .start_date = day_from_today(1),
                   .end_date = day_from_today(5), .status = i % 3 ? "In Progress" : "Pending", .progress = i * 8});
    seed.commit();
}

// The columns of `view` whose caption is cut or that the user must scroll to.
QStringList column_faults(const QTableView* view) {
    QStringList out;
    const QHeaderView* h = view->horizontalHeader();
    for (int c = 0; c < h->count(); ++c) {
        const QString caption = view->model()->headerData(c, Qt::Horizontal).toString();
        if (h->sectionSize(c) < h->sectionSizeHint(c))
            out << QString("'%1' is %2 px, its caption needs %3").arg(caption).arg(h->sectionSize(c)).arg(h->sectionSizeHint(c));
        if (h->sectionViewportPosition(c) < 0 || h->sectionViewportPosition(c) + h->sectionSize(c) > view->viewport()->width())
            out << QString("'%1' lies outside the view's %2 px").arg(caption).arg(view->viewport()->width());
    }
    return out;
}

// The row's cells hold a pixel of the working program's red selection.
bool row_drawn_red(const QImage& image, const QWidget* grabbed, const QTableView* view, int row, int column) {
    return tt::cell_has_pixel(image, grabbed, view, view->model()->index(row, column), [](const QColor& c) {
        return std::abs(c.red() - 0xd3) < 20 && std::abs(c.green() - 0x2f) < 20 && std::abs(c.blue() - 0x2f) < 20;
    });
}

class SuiteWindowLayout : public ::testing::Test {
protected:
    void SetUp() override {
        seed_planning();
        tt::add_account("ana", UserRole::ADMIN);
        dialogs_.dialog(tt::log_in_as("ana"));
        window_ = std::make_unique<MainWindow>();
        ASSERT_TRUE(window_->is_logged_in()) << dialogs_.describe();
        tt::show_at_size(window_.get());
    }
    void TearDown() override {
        if (window_) window_->stop_background_threads();
    }

    // Shows the view (and the planner page) in front at 1400 x 900.
    void show_view(QWidget* view, int planner_page = -1) {
        window_->tab_widget()->setCurrentWidget(view);
        if (planner_page >= 0) window_->production_planner()->tabs()->setCurrentIndex(planner_page);
        tt::show_at_size(window_.get());
    }

    tt::ShortLoginDelay delay_;
    tt::ScriptedDialogs dialogs_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace

TEST_F(SuiteWindowLayout, EveryViewKeepsTheWindowAt1400x900WithEveryControlReachable) {
    MainWindow& w = *window_;
    ProductionPlannerWidget* planner = w.production_planner();
    struct Shown {
        QWidget* view;
        int planner_page;
        const char* name;
    };
    const Shown shown[] = {
        {w.dashboard(), -1, "01_dashboard"}, {w.gantt(), -1, "02_gantt"},     {w.mrp(), -1, "03_mrp"},
        {w.kanban(), -1, "04_kanban"},       {w.reports(), -1, "05_reports"}, {planner, 0, "06_planner_plan"},
        {planner, 1, "06_planner_mrp_lite"}, {planner, 2, "06_planner_capacity"}, {planner, 3, "06_planner_simulation"},
    };
    for (const Shown& s : shown) {
        show_view(s.view, s.planner_page);
        const QStringList faults = tt::layout_faults(&w);
        EXPECT_TRUE(faults.isEmpty()) << s.name << ":\n" << faults.join("\n").toStdString();
        EXPECT_TRUE(tt::hidden_tabs(w.tab_widget()).isEmpty()) << s.name;
        screenshot(&w, QString("suite_%1").arg(s.name));
    }
    EXPECT_TRUE(tt::hidden_tabs(planner->tabs()).isEmpty());

    // The status bar stands inside the window, below the views.
    const QRect status(w.statusBar()->mapTo(&w, QPoint(0, 0)), w.statusBar()->size());
    EXPECT_TRUE(w.rect().contains(status)) << status.y() << " + " << status.height();

    // The results of the calculations too.
    struct Pressed {
        QWidget* view;
        int planner_page;
        QPushButton* button;
        const char* name;
    };
    const Pressed pressed[] = {
        {w.mrp(), -1, w.mrp()->calculate_button(), "03_mrp_calculated"},
        {planner, 1, planner->mrp_button(), "06_planner_mrp_lite_calculated"},
        {planner, 2, planner->capacity_button(), "06_planner_capacity_calculated"},
        {planner, 3, planner->simulate_button(), "06_planner_simulation_done"},
    };
    for (const Pressed& p : pressed) {
        show_view(p.view, p.planner_page);
        p.button->click();
        const QStringList faults = tt::layout_faults(&w);
        EXPECT_TRUE(faults.isEmpty()) << p.name << ":\n" << faults.join("\n").toStdString();
        screenshot(&w, QString("suite_%1").arg(p.name));
    }
}

// A screen of 768 px (a laptop's 1366 x 768, or 1024 x 768, less a panel and the title bar):
// the window shrinks to it with its status bar in sight, and every control of every view can
// still be reached, the views scrolling inside the window.
TEST_F(SuiteWindowLayout, TheWindowShrinksToASmallScreenAndItsViewsScroll) {
    MainWindow& w = *window_;
    const QSize small(1024, 690);
    EXPECT_LE(w.minimumSizeHint().width(), small.width());
    EXPECT_LE(w.minimumSizeHint().height(), small.height());
    ProductionPlannerWidget* planner = w.production_planner();
    const std::pair<QWidget*, int> views[] = {{w.dashboard(), -1}, {w.gantt(), -1}, {w.mrp(), -1},
                                              {w.kanban(), -1},    {w.reports(), -1}, {planner, 0},
                                              {planner, 1},        {planner, 2},     {planner, 3}};
    for (const auto& [view, page] : views) {
        w.tab_widget()->setCurrentWidget(view);
        if (page >= 0) planner->tabs()->setCurrentIndex(page);
        const QStringList faults = tt::layout_faults(&w, small);
        EXPECT_TRUE(faults.isEmpty()) << view->metaObject()->className() << " " << page << ":\n"
                                      << faults.join("\n").toStdString();
        EXPECT_EQ(w.size(), small);
        const QRect status(w.statusBar()->mapTo(&w, QPoint(0, 0)), w.statusBar()->size());
        EXPECT_TRUE(w.statusBar()->isVisible());
        EXPECT_TRUE(w.rect().contains(status)) << status.y() << " + " << status.height();
    }
    // The plan board is taller than what is left: it scrolls.
    auto* scroll = w.findChild<QScrollArea*>("centralScroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    screenshot(&w, "suite_small_screen_planner_simulation");
}

TEST_F(SuiteWindowLayout, TheHeaderTitleIsDrawnWholeInsideTheHeader) {
    auto* header = window_->findChild<QFrame*>("headerFrame");
    auto* title = window_->findChild<QLabel*>("headerTitle");
    ASSERT_NE(header, nullptr);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "🏭 Torvanel Production Planning");
    EXPECT_LE(header->height(), 60);
    // The header's box is drawn inside its 5 px margin; the title's line lies wholly in it.
    const QRect box = header->rect().adjusted(5, 5, -5, -5);
    const QRect line(title->mapTo(header, title->contentsRect().topLeft()), title->contentsRect().size());
    EXPECT_GE(title->height(), title->sizeHint().height());
    EXPECT_GE(line.height(), QFontMetrics(title->font()).height());
    EXPECT_TRUE(box.contains(line)) << line.y() << "+" << line.height() << " in " << box.y() << "+" << box.height();
    const QRect status(window_->header_status_label()->mapTo(header, QPoint(0, 0)),
                       window_->header_status_label()->size());
    EXPECT_TRUE(box.contains(status));
    EXPECT_GE(window_->header_status_label()->height(), window_->header_status_label()->sizeHint().height());
}

TEST_F(SuiteWindowLayout, TheKeyColumnsShowWholeWithoutScrolling) {
    MainWindow& w = *window_;
    ProductionPlannerWidget* planner = w.production_planner();

    // The plan board: every column of the four tables, "% Rezervisano" among them.
    show_view(planner, 0);
    for (int status = 0; status < 4; ++status) {
        const QTableView* table = planner->plan_table(status);
        EXPECT_EQ(table->model()->headerData(5, Qt::Horizontal).toString(), "% Rezervisano");
        EXPECT_TRUE(column_faults(table).isEmpty()) << status << ": " << column_faults(table).join("; ").toStdString();
    }

    // The MRP results' captions ("Gross Requirement", "Projected On Hand") and every column.
    show_view(w.mrp());
    w.mrp()->calculate_button()->click();
    ASSERT_GT(w.mrp()->requirements_table()->model()->rowCount(), 0) << dialogs_.describe();
    EXPECT_TRUE(column_faults(w.mrp()->requirements_table()).isEmpty())
        << column_faults(w.mrp()->requirements_table()).join("; ").toStdString();
    // The sample tables beside them keep their captions whole (the last may need scrolling).
    for (const QTableView* side : {w.mrp()->bom_table(), w.mrp()->inventory_table()})
        for (const QString& fault : column_faults(side))
            EXPECT_FALSE(fault.contains("caption")) << fault.toStdString();

    // The planner's MRP-lite and capacity results.
    show_view(planner, 1);
    planner->mrp_button()->click();
    ASSERT_GT(planner->mrp_table()->model()->rowCount(), 0);
    EXPECT_TRUE(column_faults(planner->mrp_table()).isEmpty()) << column_faults(planner->mrp_table()).join("; ").toStdString();
    show_view(planner, 2);
    planner->capacity_button()->click();
    ASSERT_GT(planner->capacity_table()->model()->rowCount(), 0);
    EXPECT_TRUE(column_faults(planner->capacity_table()).isEmpty())
        << column_faults(planner->capacity_table()).join("; ").toStdString();

    // The Gantt table: its columns whole and the last one stretched to the view's edge.
    show_view(w.gantt());
    QTableView* tasks = w.gantt()->task_table();
    ASSERT_EQ(tasks->model()->rowCount(), 12);
    EXPECT_TRUE(column_faults(tasks).isEmpty()) << column_faults(tasks).join("; ").toStdString();
    const int last = tasks->model()->columnCount() - 1;
    EXPECT_TRUE(tasks->horizontalHeader()->stretchLastSection());
    EXPECT_EQ(tasks->columnViewportPosition(last) + tasks->columnWidth(last), tasks->viewport()->width());
    const QFontMetrics metrics(tasks->font());
    for (int r = 0; r < tasks->model()->rowCount(); ++r) {
        const QString name = tasks->model()->index(r, 1).data().toString();
        EXPECT_GT(tasks->columnWidth(1), metrics.horizontalAdvance(name)) << name.toStdString();
    }
}

TEST_F(SuiteWindowLayout, ASelectedRowKeepsItsStatusColoursOnALightSelection) {
    MainWindow& w = *window_;
    ProductionPlannerWidget* planner = w.production_planner();

    // WO-001, reserved 95 %: its percentage is green, also while the row is selected.
    show_view(planner, 0);
    QTableView* planned = planner->plan_table(0);
    ASSERT_EQ(planned->model()->index(0, 0).data().toString(), "WO-001");
    planned->selectRow(0);
    QImage image = w.grab().toImage();
    EXPECT_TRUE(tt::cell_has_pixel(image, &w, planned, planned->model()->index(0, 5), tt::greenish));
    for (int c = 0; c < planned->model()->columnCount(); ++c) EXPECT_FALSE(row_drawn_red(image, &w, planned, 0, c)) << c;

    // A short material's deficit is red, also while the row is selected.
    show_view(planner, 1);
    planner->mrp_button()->click();
    QTableView* mrp = planner->mrp_table();
    ASSERT_GT(mrp->model()->rowCount(), 0);
    const int deficit = 6;
    ASSERT_EQ(mrp->model()->headerData(deficit, Qt::Horizontal).toString(), "Deficit");
    ASSERT_GT(mrp->model()->index(0, deficit).data().toString().remove(',').toDouble(), 0.0);
    mrp->selectRow(0);
    image = w.grab().toImage();
    EXPECT_TRUE(tt::cell_has_pixel(image, &w, mrp, mrp->model()->index(0, deficit), tt::reddish));
    EXPECT_FALSE(row_drawn_red(image, &w, mrp, 0, 0));

    // No table of the second shell takes the working program's selection colours.
    for (QTableView* table : w.findChildren<QTableView*>()) {
        EXPECT_FALSE(table->styleSheet().contains("#d32f2f")) << table->parentWidget()->objectName().toStdString();
        EXPECT_TRUE(table->styleSheet().contains(SUITE_SELECTION.background));
    }
}

TEST_F(SuiteWindowLayout, EveryDialogFitsAtItsSizeWithEveryControlReachable) {
    MainWindow* w = window_.get();
    const std::optional<User>& ana = w->current_user();
    const auto ana_row = get_user_manager().get_user_by_username("ana");
    ASSERT_TRUE(ana_row);

    std::vector<std::pair<std::unique_ptr<QDialog>, QString>> made;
    made.emplace_back(std::make_unique<LoginDialog>(w), "login");
    made.emplace_back(std::make_unique<SettingsDialog>(w), "settings");
    made.emplace_back(std::make_unique<KPICalculatorDialog>(w), "kpi_calculator");
    made.emplace_back(std::make_unique<ReportSchedulerDialog>(ana, w), "report_scheduler");
    made.emplace_back(std::make_unique<UserManagementDialog>(ana, w), "user_management");
    made.emplace_back(std::make_unique<UserEditDialog>(ana, std::nullopt, w), "user_add");
    made.emplace_back(std::make_unique<UserEditDialog>(ana, ana_row, w), "user_edit");
    made.emplace_back(std::make_unique<AddTaskDialog>(w), "add_task");
    for (auto& [dialog, name] : made) {
        const QSize size = dialog->size();
        EXPECT_LE(size.width(), 1400) << name.toStdString();
        EXPECT_LE(size.height(), 900) << name.toStdString();
        auto* pages = dialog->findChild<QTabWidget*>();
        const int count = pages ? pages->count() : 1;
        for (int page = 0; page < count; ++page) {
            if (pages) pages->setCurrentIndex(page);
            const QStringList faults = tt::layout_faults(dialog.get(), size);
            EXPECT_TRUE(faults.isEmpty()) << name.toStdString() << " " << page << ":\n" << faults.join("\n").toStdString();
            screenshot(dialog.get(), QString("suite_dialog_%1%2").arg(name, pages ? QString("_%1").arg(page + 1) : QString()));
        }
        if (pages) EXPECT_TRUE(tt::hidden_tabs(pages).isEmpty()) << name.toStdString();
        dialog->close();
    }
    // The administration's second tab reads as written, its "&" shown.
    auto* admin = dynamic_cast<UserManagementDialog*>(made[4].first.get());
    ASSERT_NE(admin, nullptr);
    EXPECT_EQ(tt::shown_tab_captions(admin->tab_widget()),
              QStringList({"👥 Users", "🔐 Roles & Permissions", "📊 Activity Log"}));
}
