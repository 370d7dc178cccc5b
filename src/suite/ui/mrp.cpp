/*
 * Builds the MRP view: three buttons above a requirements table, with the bill-of-materials and
 * inventory tables stacked beside it, all filled with made-up rows at construction. Calculate runs
 * the engine on a sample plan, switches the requirements table to the result model and keeps the
 * records in last_results_. Both the Excel export and the purchase-order drafts need those
 * records. The CSV and PDF exports instead read whatever the requirements table shows, so before a
 * calculation they write the sample rows. Each action checks its own permission against the user
 * given at construction; exceptions are logged and shown in a dialog, never passed on.
 */
#include "suite/ui/mrp.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>
#include <random>
#include <string>

#include "common/logger.h"
#include "common/number_format.h"
#include "suite/services/export_service.h"
#include "suite/ui/access.h"
#include "widgets/qt_text.h"
#include "suite/ui/table_setup.h"
#include "widgets/ui_helpers.h"

namespace torva::suite {

namespace {

Logger& logger() { return get_logger(); }

// The layout is created on the group, so adding content reparents it to the group, and the group
// ends up owning the content.
QGroupBox* group_with(const QString& title, QWidget* content) {
    auto* group = new QGroupBox(title);
    auto* layout = new QVBoxLayout(group);
    layout->addWidget(content);
    return group;
}

// The integer test must come before the general number test, because an integer also passes
// is_number. Integers get digit grouping, other numbers two decimals, strings stay as they are,
// and anything else is dumped as JSON text.
std::string summary_value_text(const FieldMap& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return format_grouped(v.get<long long>());
    if (v.is_number()) return format_fixed(v.get<double>(), 2, true);
    return v.dump();
}

// A missing or non-numeric entry counts as 0, so the completion message always has a figure to
// show.
long long summary_count(const FieldMap& summary, const char* key) {
    auto it = summary.find(key);
    return it != summary.end() && it->is_number() ? it->get<long long>() : 0;
}

}  // namespace

// The three sample models get their headers here, before setup_ui, because setup_ui binds the
// tables to them; result_model_ starts empty and is shown only after a calculation.
MRPWidget::MRPWidget(std::optional<User> current_user, QWidget* parent)
    : QWidget(parent),
      current_user_(std::move(current_user)),
      sample_model_(sample_requirement_headers()),
      bom_model_(sample_bom_headers()),
      inventory_model_(sample_inventory_headers()) {
    setup_ui();
}

// This returns the model the table currently shows: sample_model_ until a calculation succeeds,
// result_model_ after it. It dereferences the table, so it is valid only once setup_ui has run,
// which the constructor ensures.
const QAbstractItemModel& MRPWidget::requirements_model() const { return *requirements_table_->model(); }

void MRPWidget::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* controls = new QGroupBox(QStringLiteral("🎛️ MRP Controls"));
    auto* controls_layout = new QHBoxLayout(controls);
    calculate_button_ = new QPushButton(QStringLiteral("🧮 Calculate MRP"));
    export_button_ = new QPushButton(QStringLiteral("📤 Export Requirements"));
    purchase_orders_button_ = new QPushButton(QStringLiteral("📋 Generate Purchase Orders"));
    controls_layout->addWidget(calculate_button_);
    controls_layout->addWidget(export_button_);
    controls_layout->addWidget(purchase_orders_button_);
    controls_layout->addStretch();
    layout->addWidget(controls);

    requirements_table_ = new QTableView;
    set_up_table(requirements_table_, &sample_model_);
    bom_table_ = new QTableView;
    set_up_table(bom_table_, &bom_model_);
    inventory_table_ = new QTableView;
    set_up_table(inventory_table_, &inventory_model_);

    auto* tables = new QHBoxLayout;
    // The stretch factors 2 and 1 give the requirements table about two thirds of the width and
    // the right-hand column one third.
    tables->addWidget(group_with(QStringLiteral("📋 Material Requirements"), requirements_table_), 2);
    auto* right = new QVBoxLayout;
    right->addWidget(group_with(QStringLiteral("📦 Bill of Materials"), bom_table_));
    right->addWidget(group_with(QStringLiteral("📊 Inventory Status"), inventory_table_));
    tables->addLayout(right, 1);
    layout->addLayout(tables);

    // Filling happens after the tables are bound, so the views pick up the rows through the
    // models.
    populate_requirements_table();
    populate_bom_table();
    populate_inventory_table();

    connect(calculate_button_, &QPushButton::clicked, this, &MRPWidget::calculate_mrp);
    connect(export_button_, &QPushButton::clicked, this, &MRPWidget::export_requirements);
    connect(purchase_orders_button_, &QPushButton::clicked, this, &MRPWidget::generate_purchase_orders);
}

void MRPWidget::populate_requirements_table() {
    // The generator is seeded from random_device on each call, so every new widget shows different
    // sample requirements, dated from today.
    std::mt19937 random(std::random_device{}());
    sample_model_.set_rows(draw_sample_requirements(random, local_today()));
}

void MRPWidget::populate_bom_table() { bom_model_.set_rows(sample_bom_rows()); }

void MRPWidget::populate_inventory_table() { inventory_model_.set_rows(sample_inventory_rows()); }

void MRPWidget::update_requirements_table(const std::vector<mrp::MRPRequirement>& requirements) {
    // The sample model keeps its rows; only the table's model is swapped, so the samples are no
    // longer visible.
    result_model_.set_rows(requirements);
    show_model(requirements_table_, &result_model_);
}

// ---------------------------------------------------------------- calculation

void MRPWidget::calculate_mrp() {
    if (!require_permission(this, current_user_, Permission::CALCULATE_MRP)) return;
    try {
        MRPEngine engine;
        const std::vector<ProductionPlan> plan = create_sample_production_plan();
        logger().info("Starting MRP calculation...");
        std::vector<mrp::MRPRequirement> requirements = engine.calculate_mrp(plan);
        // The table and last_results_ are set before the summary and orders are built. If those
        // later steps throw, the new results stay shown and stored, and only the success message
        // is replaced by the error dialog.
        update_requirements_table(requirements);
        last_results_ = requirements;

        const FieldMap summary = engine.get_mrp_summary(requirements);
        const FieldMaps orders = engine.generate_purchase_orders(requirements);
        std::string logged;
        // The entries are joined as "key: value, key: value" for one log line.
        for (const auto& [key, value] : summary.items())
            logged += (logged.empty() ? "" : ", ") + key + ": " + summary_value_text(value);
        logger().info("MRP calculation completed: " + logged);

        const double cost = summary.contains("total_cost") && summary["total_cost"].is_number()
                                ? summary["total_cost"].get<double>()
                                : 0.0;
        // The order count comes from the drafts the engine generates, not from the summary; the
        // other four figures fall back to 0 when missing.
        const QString text =
            QStringLiteral(
                "MRP calculation completed successfully!\n\nResults:\n• %1 materials analyzed\n• %2 materials need "
                "ordering\n• Total cost: $%3\n• %4 critical items (lead time > 14 days)\n• %5 purchase orders "
                "generated\n\nRequirements table updated with real data.")
                .arg(qs(format_grouped(summary_count(summary, "total_materials"))),
                     qs(format_grouped(summary_count(summary, "materials_needing_orders"))),
                     qs(format_fixed(cost, 2, true)), qs(format_grouped(summary_count(summary, "critical_items"))),
                     qs(format_grouped(static_cast<long long>(orders.size()))));
        show_success_message(this, QStringLiteral("MRP Calculation Complete"), text);
    } catch (const std::exception& e) {
        logger().error(std::string("Error in MRP calculation: ") + e.what(), e);
        show_error_message(this, QStringLiteral("MRP Calculation Error"),
                           QStringLiteral("Failed to calculate MRP requirements:\n\n") + QString::fromStdString(e.what()));
    }
}

// ---------------------------------------------------------------- export

void MRPWidget::export_requirements() {
    if (!require_permission(this, current_user_, Permission::EXPORT_DATA)) return;
    try {
        // These names label the first seven columns of whichever model is shown, in column order.
        // Any later columns are ignored, and the model is assumed to have at least seven.
        static const char* const KEYS[] = {"Material Code",     "Material Name", "Gross Requirement", "Net Requirement",
                                           "Projected On Hand", "Lead Time",     "Status"};
        const QAbstractItemModel& model = requirements_model();
        FieldMaps rows;
        for (int r = 0; r < model.rowCount(); ++r) {
            FieldMap row = FieldMap::object();
            // Every cell is taken as its display text, so numbers are exported as strings.
            for (int c = 0; c < 7; ++c) row[KEYS[c]] = ss(model.index(r, c).data().toString());
            rows.push_back(std::move(row));
        }
        if (rows.empty()) {
            show_warning_message(this, QStringLiteral("No Data"), QStringLiteral("No MRP requirements found to export."));
            return;
        }
        auto format = ask_choice(this, QStringLiteral("Export Format"), QStringLiteral("Choose export format:"),
                                 {QStringLiteral("Excel"), QStringLiteral("PDF"), QStringLiteral("CSV")});
        // Cancelling the choice ends the export without a message.
        if (!format) return;
        export_chosen(*format, rows);
    } catch (const std::exception& e) {
        logger().error(std::string("Error exporting MRP requirements: ") + e.what(), e);
        show_error_message(this, QStringLiteral("Export Error"),
                           QStringLiteral("Failed to export MRP requirements:\n\n") + QString::fromStdString(e.what()));
    }
}

void MRPWidget::export_chosen(const QString& format, const FieldMaps& rows) {
    ExportService& exports = get_export_service();
    const FieldMap capabilities = exports.get_export_capabilities();
    // A capability missing from the map counts as unavailable.
    auto capable = [&](const char* key) { return capabilities.value(key, false); };
    std::string path;
    if (format == QStringLiteral("Excel")) {
        if (!capable("excel")) {
            show_warning_message(this, QStringLiteral("Excel Export"),
                                 QStringLiteral("Excel export needs the Excel workbook writer, which is not available."));
            return;
        }
        // Excel writes the stored records rather than the table rows, so it needs a calculation
        // even when the table already holds sample rows.
        if (!last_results_) {
            show_warning_message(this, QStringLiteral("No Data"),
                                 QStringLiteral("Run Calculate MRP before an Excel export."));
            return;
        }
        path = exports.export_mrp_to_excel(*last_results_);
    } else if (format == QStringLiteral("PDF")) {
        if (!capable("pdf")) {
            show_warning_message(this, QStringLiteral("PDF Export"),
                                 QStringLiteral("PDF export needs the PDF writer, which is not available."));
            return;
        }
        path = exports.export_to_pdf(rows, "MRP Requirements");
    } else if (format == QStringLiteral("CSV")) {
        // CSV has no capability check and works from the rows alone.
        path = exports.export_to_csv(rows);
    } else {
        // A format other than the three offered ends silently.
        return;
    }
    // An empty path is taken to mean no file was written, so nothing is logged and no success
    // message appears.
    if (path.empty()) return;
    logger().info("MRP requirements exported to: " + path);
    show_success_message(this, QStringLiteral("Export Complete"),
                         QStringLiteral("MRP requirements exported successfully!\n\nFile: %1\nMaterials exported: "
                                        "%2\n\nThe file has been saved to the exports folder.")
                             .arg(qs(path), qs(format_grouped(static_cast<long long>(rows.size())))));
}

// ---------------------------------------------------------------- purchase orders

void MRPWidget::generate_purchase_orders() {
    if (!require_permission(this, current_user_, Permission::GENERATE_PO)) return;
    const QString title = QStringLiteral("Generate Purchase Orders");
    // Without a previous calculation there are no records to draft from, so no engine runs.
    if (!last_results_) {
        show_warning_message(this, title,
                             QStringLiteral("No MRP results yet: run \"🧮 Calculate MRP\" first.\n\n"
                                            "No purchase orders were made or sent."));
        return;
    }
    try {
        // Drafts of the last calculation, shown here only: no supplier is reached, nothing is kept.
        MRPEngine engine;
        // A fresh engine recomputes the drafts from the stored records; nothing from the
        // calculation's own order list is reused.
        const FieldMaps drafts = engine.generate_purchase_orders(*last_results_);
        double total = 0.0;
        // Drafts without a numeric total_cost are skipped. For example, drafts costing 120.5 and
        // 79.5 add up to 200, shown with two decimals.
        for (const FieldMap& po : drafts)
            if (po.contains("total_cost") && po["total_cost"].is_number()) total += po["total_cost"].get<double>();
        show_success_message(this, title,
                             QStringLiteral("Purchase order drafts made from the last MRP calculation:\n\n"
                                            "• %1 draft purchase orders\n• Total value: $%2\n\n"
                                            "The drafts were not sent to suppliers and were not stored.")
                                 .arg(qs(format_grouped(static_cast<long long>(drafts.size()))),
                                      qs(format_fixed(total, 2, true))));
    } catch (const std::exception& e) {
        logger().error(std::string("Error generating purchase order drafts: ") + e.what(), e);
        show_error_message(this, QStringLiteral("Error"),
                           QStringLiteral("Failed to make purchase order drafts: ") + QString::fromStdString(e.what()));
    }
}

}  // namespace torva::suite
