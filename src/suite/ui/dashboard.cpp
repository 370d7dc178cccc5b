/*
 * Shows four indicator cards, a chart placeholder and a recent-activity table, and refreshes the
 * cards from the task metrics on a timer. The interval is one process-wide value that each
 * dashboard reads when it is built, so changing it affects only dashboards built afterwards.
 * setup_ui creates each card through create_kpi_card, which hands back the card's value label
 * through a reference argument; update_metrics writes into those labels. The activity table is
 * filled once, with sample rows from a freshly seeded generator.
 */
#include "suite/ui/dashboard.h"

#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <exception>
#include <random>
#include <string>

#include "common/logger.h"
#include "common/number_format.h"
#include "suite/models/task_models.h"
#include "suite/ui/table_setup.h"
#include "suite/services/task_service.h"
#include "widgets/ui_helpers.h"

namespace torva::suite {

namespace {

Logger& logger() { return get_logger("torva"); }

// Shared by every dashboard; being atomic, it can be read and set from different threads without a
// data race.
std::atomic<int> g_update_interval_ms{DashboardWidget::DEFAULT_UPDATE_INTERVAL_MS};

// One decimal place, so 85.24 gives "85.2%".
std::string percent(double value) { return format_fixed(value, 1) + "%"; }

}  // namespace

int DashboardWidget::update_interval_ms() { return g_update_interval_ms.load(); }
void DashboardWidget::set_update_interval_ms(int ms) { g_update_interval_ms.store(ms); }

DashboardWidget::DashboardWidget(QWidget* parent) : QWidget(parent) {
    setup_ui();
    // The timer is created after setup_ui, so every label update_metrics writes already exists at
    // the first timeout.
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { update_metrics(); });
    // The first refresh comes one interval after construction; until then the cards show the
    // initial texts set in setup_ui.
    timer_->start(update_interval_ms());
}

QFrame* DashboardWidget::create_kpi_card(const QString& title, const QString& value, const QString& color,
                                         QLabel*& value_label) {
    // The card starts as a child of the dashboard; setup_ui then moves it into the group.
    // value_label is filled as an out parameter.
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("kpiCard"));
    card->setFixedSize(200, 100);
    // Selecting by object name confines the background and the rounding to the card frame, so the
    // child labels do not inherit them.
    card->setStyleSheet(QStringLiteral("QFrame#kpiCard { background-color: %1; border-radius: 8px; margin: 5px; }")
                            .arg(color));
    auto* layout = new QVBoxLayout(card);
    auto* title_label = new QLabel(title, card);
    title_label->setObjectName(QStringLiteral("kpiTitle"));
    title_label->setAlignment(Qt::AlignCenter);
    title_label->setStyleSheet(QStringLiteral("color: white; font-size: 12px; font-weight: bold;"));
    value_label = new QLabel(value, card);
    value_label->setObjectName(QStringLiteral("kpiValue"));
    value_label->setAlignment(Qt::AlignCenter);
    value_label->setStyleSheet(QStringLiteral("color: white; font-size: 24px; font-weight: bold;"));
    layout->addWidget(title_label);
    layout->addWidget(value_label);
    return card;
}

void DashboardWidget::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* kpi_group = new QGroupBox(QStringLiteral("📊 Key Performance Indicators"), this);
    auto* grid = new QGridLayout(kpi_group);
    // Cards take grid columns in this order; the third card's value shows the completion rate and
    // the fourth's the average progress.
    kpi_cards_ = {
        create_kpi_card(QStringLiteral("Production Efficiency"), QStringLiteral("85.2%"), QStringLiteral("#28a745"),
                        efficiency_value_),
        create_kpi_card(QStringLiteral("OEE Score"), QStringLiteral("78.5%"), QStringLiteral("#20c997"), oee_value_),
        create_kpi_card(QStringLiteral("Quality Rate"), QStringLiteral("96.8%"), QStringLiteral("#17a2b8"),
                        completion_value_),
        create_kpi_card(QStringLiteral("On-Time Delivery"), QStringLiteral("92.1%"), QStringLiteral("#6f42c1"),
                        progress_value_),
    };
    for (int i = 0; i < static_cast<int>(kpi_cards_.size()); ++i) {
        // Reparented into the group so the group's grid lays them out.
        kpi_cards_[static_cast<std::size_t>(i)]->setParent(kpi_group);
        grid->addWidget(kpi_cards_[static_cast<std::size_t>(i)], 0, i);
    }
    layout->addWidget(kpi_group);

    auto* row = new QHBoxLayout;
    auto* chart_group = new QGroupBox(QStringLiteral("📈 Production Performance"), this);
    auto* chart_layout = new QVBoxLayout(chart_group);
    auto* chart = new QLabel(QStringLiteral("📊 Production Chart\n\nReal-time production metrics\n"
                                            "and performance trends\nwill be displayed here."),
                             chart_group);
    chart->setAlignment(Qt::AlignCenter);
    chart->setStyleSheet(QStringLiteral("background-color: #f8f9fa; border: 2px dashed #dee2e6; border-radius: 8px; "
                                        "color: #6c757d; font-size: 16px; padding: 40px;"));
    chart_layout->addWidget(chart);
    // The chart takes twice the width of the activity table.
    row->addWidget(chart_group, 2);

    auto* activity_group = new QGroupBox(QStringLiteral("📋 Recent Activity"), this);
    auto* activity_layout = new QVBoxLayout(activity_group);
    activity_model_ = new DashboardEventModel(this);
    activity_table_ = new QTableView(activity_group);
    set_up_table(activity_table_, activity_model_);
    activity_table_->setMaximumHeight(300);
    activity_layout->addWidget(activity_table_);
    row->addWidget(activity_group, 1);
    layout->addLayout(row);

    populate_activity_table();
}

void DashboardWidget::populate_activity_table() {
    // Seeded from random_device, so each new dashboard shows different sample rows.
    std::mt19937 random{std::random_device{}()};
    activity_model_->set_rows(sample_activity_rows(QDateTime::currentDateTime(), random));
}

// Catches every error and only logs it, so the timer slot never throws; after a failure the cards
// keep their previous texts.
void DashboardWidget::update_metrics() noexcept {
    try {
        const TaskMetrics m = read_task_metrics();
        // With no tasks all four cards show "0.0%", and nothing is logged.
        if (m.task_count == 0) {
            for (QLabel* label : {efficiency_value_, oee_value_, completion_value_, progress_value_})
                label->setText(QStringLiteral("0.0%"));
            return;
        }
        efficiency_value_->setText(QString::fromStdString(percent(m.efficiency)));
        oee_value_->setText(QString::fromStdString(percent(m.oee)));
        completion_value_->setText(QString::fromStdString(percent(m.completion_rate)));
        progress_value_->setText(QString::fromStdString(percent(m.average_progress)));
        // Only two of the four values are logged.
        logger().info("Dashboard metrics updated: Completion=" + percent(m.completion_rate) +
                      ", Progress=" + percent(m.average_progress));
    } catch (const std::exception& e) {
        logger().error(std::string("Error updating dashboard metrics: ") + e.what(), e);
    } catch (...) {
        logger().exception("Error updating dashboard metrics: unknown error");
    }
}

}  // namespace torva::suite
