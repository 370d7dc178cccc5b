/*
 * Builds the reports view and answers its buttons. The catalogue from report_catalogue() becomes
 * one group box per group, inside a scroll area, with one button per report; each button keeps its
 * report's name and calls open_report with it. The preview frame holds only a fixed label. The
 * table below it gets sample rows once, at construction. Each of the four actions shows a fixed
 * notice through show_success_message, and none of them reads or writes any data.
 */
#include "suite/ui/reports.h"

#include <QDate>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>

#include <random>

#include "suite/models/task_models.h"
#include "suite/ui/table_setup.h"
#include "widgets/ui_helpers.h"

namespace torva::suite {

// The group list is a function-local static: it is built once, on the first call, and lives until
// the process ends, so the reference this function returns stays valid. Its order sets the order
// of the groups and buttons in setup_ui.
const std::vector<ReportGroupSpec>& report_catalogue() {
    static const std::vector<ReportGroupSpec> groups = {
        {QStringLiteral("📈 Production Reports"),
         {"Production Performance Report", "Efficiency Analysis Report", "Throughput Report",
          "Downtime Analysis Report"}},
        {QStringLiteral("📊 Quality Reports"),
         {"Quality Metrics Report", "Defect Analysis Report", "Inspection Report", "Compliance Report"}},
        {QStringLiteral("💰 Financial Reports"),
         {"Cost Analysis Report", "Profitability Report", "Budget vs Actual Report", "ROI Analysis Report"}},
        {QStringLiteral("👥 Workforce Reports"),
         {"Employee Performance Report", "Attendance Report", "Training Report", "Productivity Report"}},
        {QStringLiteral("📦 Inventory Reports"),
         {"Inventory Status Report", "Stock Movement Report", "ABC Analysis Report", "Reorder Point Report"}},
    };
    return groups;
}

ReportsWidget::ReportsWidget(QWidget* parent) : QWidget(parent) { setup_ui(); }

// Builds the controls row and below it one row that holds the catalogue and the preview. The row's
// stretch factors 1 and 2 give the preview about two thirds of the width.
void ReportsWidget::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* controls = new QGroupBox(QStringLiteral("🎛️ Report Controls"), this);
    auto* controls_row = new QHBoxLayout(controls);
    generate_button_ = new QPushButton(QStringLiteral("📊 Generate Report"), controls);
    export_button_ = new QPushButton(QStringLiteral("📤 Export Report"), controls);
    schedule_button_ = new QPushButton(QStringLiteral("⏰ Schedule Report"), controls);
    controls_row->addWidget(generate_button_);
    controls_row->addWidget(export_button_);
    controls_row->addWidget(schedule_button_);
    controls_row->addStretch();
    layout->addWidget(controls);

    auto* row = new QHBoxLayout;
    auto* available = new QGroupBox(QStringLiteral("📋 Available Reports"), this);
    // The 20 buttons are taller than the window: they scroll inside the group, so the window
    // keeps its size and the status bar stays on screen.
    auto* available_scroll = new QScrollArea(available);
    // Because the widget is resizable and there is no horizontal bar, the catalogue always takes
    // the viewport's width and scrolls only vertically.
    available_scroll->setWidgetResizable(true);
    available_scroll->setFrameShape(QFrame::NoFrame);
    available_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The catalogue widget is created without a parent; setWidget below hands it to the scroll
    // area, which then owns it.
    auto* catalogue = new QWidget;
    auto* available_layout = new QVBoxLayout(catalogue);
    available_layout->setContentsMargins(0, 0, 0, 0);
    const QString button_style = QStringLiteral(
        "QPushButton { text-align: left; padding: 8px; margin: 2px; border: 1px solid #dee2e6; border-radius: 4px; "
        "background-color: white; } "
        "QPushButton:hover { background-color: #e9ecef; border-color: #2a5298; }");
    for (const auto& group : report_catalogue()) {
        auto* box = new QGroupBox(group.title, catalogue);
        auto* box_layout = new QVBoxLayout(box);
        for (const QString& name : group.reports) {
            auto* button = new QPushButton(QStringLiteral("📄 ") + name, box);
            button->setStyleSheet(button_style);
            // The lambda copies `name`, so each button opens its own report. With `this` as the
            // context, the connection ends when the widget is destroyed.
            connect(button, &QPushButton::clicked, this, [this, name] { open_report(name); });
            box_layout->addWidget(button);
            // Buttons are kept in catalogue order; report_buttons() returns them in that order.
            report_buttons_.push_back(button);
        }
        available_layout->addWidget(box);
    }
    // The stretch keeps the groups at the top when they are shorter than the viewport.
    available_layout->addStretch();
    available_scroll->setWidget(catalogue);
    // The catalogue stands on the group's own background, as without the scroll area.
    available_scroll->viewport()->setAutoFillBackground(false);
    catalogue->setAutoFillBackground(false);
    (new QVBoxLayout(available))->addWidget(available_scroll);
    row->addWidget(available, 1);

    auto* preview = new QGroupBox(QStringLiteral("👁️ Report Preview"), this);
    auto* preview_layout = new QVBoxLayout(preview);
    auto* frame = new QFrame(preview);
    // The selector QFrame#reportPreview matches only this frame. QLabel is a subclass of QFrame,
    // so a plain QFrame selector would also draw the dashed border around the label.
    frame->setObjectName(QStringLiteral("reportPreview"));
    frame->setMinimumHeight(300);
    frame->setStyleSheet(QStringLiteral(
        "QFrame#reportPreview { background-color: #f8f9fa; border: 2px dashed #dee2e6; border-radius: 8px; }"));
    auto* frame_layout = new QVBoxLayout(frame);
    auto* label = new QLabel(QStringLiteral("📊 Report Preview\n\nSelect a report from the left panel\n"
                                            "to see a preview here.\n\nFeatures:\n• Interactive charts\n"
                                            "• Data tables\n• Export options\n• Print functionality"),
                             frame);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: #6c757d; font-size: 16px; padding: 40px;"));
    frame_layout->addWidget(label);
    preview_layout->addWidget(frame);

    auto* sample_group = new QGroupBox(QStringLiteral("📊 Sample Report Data"), preview);
    auto* sample_layout = new QVBoxLayout(sample_group);
    // The model's parent is this widget, which deletes it; sample_model() dereferences this
    // pointer.
    sample_model_ = new ReportSampleModel(this);
    sample_table_ = new QTableView(sample_group);
    set_up_table(sample_table_, sample_model_);
    sample_layout->addWidget(sample_table_);
    preview_layout->addWidget(sample_group);
    row->addWidget(preview, 2);
    layout->addLayout(row);

    connect(generate_button_, &QPushButton::clicked, this, [this] { generate_report(); });
    connect(export_button_, &QPushButton::clicked, this, [this] { export_report(); });
    connect(schedule_button_, &QPushButton::clicked, this, [this] { schedule_report(); });

    // This must run last, because it fills sample_model_, which is created above.
    populate_sample_data();
}

void ReportsWidget::populate_sample_data() {
    // The generator is seeded from random_device on each construction, so every new view shows
    // different figures, dated relative to today.
    std::mt19937 random{std::random_device{}()};
    sample_model_->set_rows(sample_report_rows(QDate::currentDate(), random));
}

// The controls make no report: each box says so, and where real reports are made.
namespace {
// One shared sentence, appended to all four notices.
const QString NOTHING_STORED = QStringLiteral("Nothing was generated, exported or stored.");
}

// A success box even though nothing opens: %1 names the report that was chosen.
void ReportsWidget::open_report(const QString& name) {
    show_success_message(this, QStringLiteral("Open Report"),
                         QStringLiteral("Opening reports is not available in this view yet: the %1 was not "
                                        "opened.\n\n")
                                 .arg(name) +
                             NOTHING_STORED + QStringLiteral("\nThe table shows sample data only."));
}

void ReportsWidget::generate_report() {
    show_success_message(this, QStringLiteral("Generate Report"),
                         QStringLiteral("Report generation is not available in this view yet.\n\n") + NOTHING_STORED +
                             QStringLiteral("\nThe table shows sample data only."));
}

void ReportsWidget::export_report() {
    show_success_message(this, QStringLiteral("Export Report"),
                         QStringLiteral("Exporting from this view is not available yet.\n\n") + NOTHING_STORED +
                             QStringLiteral("\n\nExports of real data: the Gantt and MRP views."));
}

void ReportsWidget::schedule_report() {
    show_success_message(this, QStringLiteral("Schedule Report"),
                         QStringLiteral("No schedule was set up here.\n\n") + NOTHING_STORED +
                             QStringLiteral("\n\nScheduled e-mail reports: Tools → 📅 Report Scheduler."));
}

}  // namespace torva::suite
