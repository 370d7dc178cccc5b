/*
 * Runs a stock report for the current search text and shows it unfiltered in a StockReportModel.
 * The constructor builds the search row and the table, then loads. A failure in that first load
 * propagates, while later reloads through refresh_data are logged and shown. Every edit of the
 * search text queries the database again. Export writes the model's rows through run_view_export.
 */
#include "plant/ui/inventory_report_tab.h"

#include <QAbstractItemView>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

#include "common/logger.h"
#include "common/time_text.h"
#include "plant/ui/failure_reporter.h"
#include "plant/ui/list_tab_parts.h"
#include "plant/ui/view_export_action.h"
#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

namespace {
Logger& logger() { return get_logger("ui.inventory_report_tab"); }
}  // namespace

InventoryReportTab::InventoryReportTab(Database& db, QWidget* parent)
    : QWidget(parent), inventory_(db), model_(this) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(tq("inventory_report_search_label", "Pretraga po šifri:"), this));
    search_edit_ = new QLineEdit(this);
    search_edit_->setPlaceholderText(tq("inventory_report_search_placeholder", "Unesite šifru materijala ili GP..."));
    row->addWidget(search_edit_);
    auto* export_button = new QPushButton(tq("inventory_report_export_button", "📤 Export Excel"), this);
    export_button->setToolTip(tq("inventory_report_export_tooltip", "Izvezi izveštaj u Excel"));
    row->addWidget(export_button);
    auto* refresh_button = new QPushButton(tq("inventory_refresh_button", "🔄 Refresh"), this);
    row->addWidget(refresh_button);
    row->addStretch();
    layout->addLayout(row);

    auto* group =
        new QGroupBox(tq("inventory_report_group_title", "Trenutno Stanje Zaliha - Materijali i GP"), this);
    auto* group_layout = new QVBoxLayout(group);
    table_ = make_record_table_view(group, model_);
    group_layout->addWidget(table_);
    layout->addWidget(group);

    connect(search_edit_, &QLineEdit::textChanged, this, &InventoryReportTab::on_search_changed);
    connect(export_button, &QPushButton::clicked, this, &InventoryReportTab::export_to_excel);
    connect(refresh_button, &QPushButton::clicked, this, &InventoryReportTab::refresh_data);
    // The load comes last because it reads search_edit_, which must already exist.
    load();
}

// The search text is passed to the service unchanged, converted with ss.
void InventoryReportTab::load() { model_.set_rows(inventory_.stock_report(ss(search_edit_->text()))); }

void InventoryReportTab::refresh_data() {
    try {
        load();
    } catch (const std::exception& e) {
        logger().error(std::string("Error loading inventory report: ") + e.what(), e);
        show_database_error(this, e);
    }
}

// Each keystroke runs a new report query, and a failure is reported on the spot.
void InventoryReportTab::on_search_changed() { refresh_data(); }

void InventoryReportTab::export_to_excel() {
    ViewExportTexts texts;
    // The suggested file name carries the current date and time, so each export defaults to a new
    // name.
    texts.default_name = qs("izvestaj_zaliha_" + get_current_datetime_excel() + ".xlsx");
    texts.success_key = "inventory_report_export_success";
    texts.success_fallback = "Izveštaj je izvezen u:\n{file_path}\n\nUkupno {count} stavki.";
    texts.log_what = "inventory report";
    // allow_empty is set, so run_view_export receives a model that may have no rows.
    texts.allow_empty = true;
    run_view_export(this, logger(), model_, texts);
}

}  // namespace torva::plant
