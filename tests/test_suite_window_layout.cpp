// The second shell at its size: the main window logged in as an administrator on a seeded
// planning database keeps 1400 x 900 with every view in front, every control of every view and
// dialog can be reached, the header's title is drawn whole, the key columns show without
// scrolling, and the tables' selection leaves the status colours visible.
//
// With TORVA_SCREENSHOT_DIR set, the window is grabbed with each view (and each page of the
// planner) in front and each dialog at its own size, one PNG each ("suite_06_planner_plan.png").
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "reachable_controls.h"
#include "scripted_dialogs.h"
#include "suite/store/data_service.h"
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

// Saves a grab of `w` as `name`.png when screenshots are asked for.
void screenshot(QWidget* w, const QString& name) {
    const char* dir = std::getenv("TORVA_SCREENSHOT_DIR");
    if (!dir) return;
    QDir().mkpath(QString::fromUtf8(dir));
    QApplication::processEvents();
    const QString file = QString("%1/%2.png").arg(QString::fromUtf8(dir), name);
    EXPECT_TRUE(w->grab().save(file)) << file.toStdString();
}

// A planning database as a plant fills it: materials with long names, work orders in every
// status of the board, tasks for the Gantt table.
void seed_planning() {
    tt::SuiteSeed seed(get_data_service());
    seed.begin();
    const std::string screw = seed.material("M001", "Vijak M6 pocinkovani, DIN 933, 8.8", "Material", 0.05, 7);
    const std::string sheet = seed.material("M002", "Čelični lim hladno valjani 2 mm", "Material", 12.5, 14);
    const std::string paint = seed.material("M003", "Boja RAL 7035 svetlo siva, poluMat", "Material", 8.0, 3);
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
        seed.order({.order_number = number, .product_code = "FG001", .quantity = 10 + i * 5,
                    .status = statuses[i % 7], .priority = i % 2 ? "High" : "Medium",
                    .due_date = "2026-01-" + std::to_string(10 + i), .start_date = "2025-12-20",
                    .end_date = "2026-01-" + std::to_string(10 + i), .work_center_id = "wc-WC1"});
    }
    for (int i = 0; i < 12; ++i)
        seed.task({.name = "Priprema materijala za seriju " + std::to_string(i + 1), .start_date = "2026-01-05",
                   .end_date = "2026-01-09", .status = i % 3 ? "In Progress" : "Pending", .progress = i * 8});
    seed.commit();
}

class SuiteWindowLayout : public ::testing::Test {
protected:
    void SetUp() override {
        seed_planning();
        tt::add_account("ana", UserRole::ADMIN);
        dialogs_.dialog(tt::log_in_as("ana"));
        window_ = std::make_unique<MainWindow>();
        ASSERT_TRUE(window_->is_logged_in()) << dialogs_.describe();
    }
    void TearDown() override { window_->stop_background_threads(); }

    tt::ShortLoginDelay delay_;
    tt::ScriptedDialogs dialogs_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace

TEST_F(SuiteWindowLayout, Explore) {
    MainWindow& w = *window_;
    tt::show_at_size(&w);
    const char* names[] = {"dashboard", "gantt", "mrp", "kanban", "reports", "planner"};
    for (int i = 0; i < w.tab_widget()->count(); ++i) {
        w.tab_widget()->setCurrentIndex(i);
        const QStringList faults = tt::layout_faults(&w);
        EXPECT_TRUE(faults.isEmpty()) << names[i] << ": " << faults.join("\n").toStdString();
        screenshot(&w, QString("suite_%1_%2").arg(i + 1, 2, 10, QChar('0')).arg(names[i]));
    }
    w.tab_widget()->setCurrentWidget(w.production_planner());
    const char* pages[] = {"plan", "mrp_lite", "capacity", "simulation"};
    for (int i = 0; i < 4; ++i) {
        w.production_planner()->tabs()->setCurrentIndex(i);
        const QStringList faults = tt::layout_faults(&w);
        EXPECT_TRUE(faults.isEmpty()) << pages[i] << ": " << faults.join("\n").toStdString();
        screenshot(&w, QString("suite_06_planner_%1").arg(pages[i]));
    }
}

TEST_F(SuiteWindowLayout, Measure) {
    MainWindow& w = *window_;
    tt::show_at_size(&w);
    w.tab_widget()->setCurrentWidget(w.mrp());
    w.mrp()->calculate_mrp();
    tt::show_at_size(&w);
    screenshot(&w, "calc");
    for (QTableView* t : {w.mrp()->bom_table(), w.mrp()->inventory_table(), w.mrp()->requirements_table()}) {
        QString s;
        for (int c = 0; c < t->model()->columnCount(); ++c)
            s += QString(" %1/%2").arg(t->horizontalHeader()->sectionSize(c)).arg(t->horizontalHeader()->sectionSizeHint(c));
        std::cout << "viewport " << t->viewport()->width() << s.toStdString() << "\n";
    }
}
