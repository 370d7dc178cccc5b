/*
 * Shows the finished-goods stock through a filtering proxy, together with the costing of the
 * selected row. The constructor connects the proxy to the stock model and its row filter, builds
 * the widgets, then loads. Each load replaces the rows, refilters and then rebuilds the costing
 * from whatever is selected. Toolbar actions run dialogs, limit edits, import and export through
 * shared helpers, and call refresh_data when these report success. refresh_data logs and shows a
 * failed reload, but the constructor's load is unguarded, so a failure there propagates.
 */
#include "plant/ui/fg_inventory_tab.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

#include "common/logger.h"
#include "plant/ui/dialogs/fg_inventory_dialogs.h"
#include "plant/ui/failure_reporter.h"
#include "plant/ui/list_tab_parts.h"
#include "plant/ui/list_tab_parts.h"
#include "plant/ui/stock_tab_parts.h"
#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

namespace {

// Every handler in this file logs to this one named logger.
Logger& logger() { return get_logger("ui.fg_inventory_tab"); }

// The summary shown at startup and whenever no row is selected.
QString summary_default() { return tq("fg_inventory_summary_default", "Izaberi proizvod za prikaz detalja"); }

}  // namespace

// setup_ui must run before load, because shows reads filter_combo_ and on_product_selected reads
// table_ and summary_label_.
FGInventoryTab::FGInventoryTab(Database& db, QWidget* parent)
    : QWidget(parent),
      db_(db),
      service_(db),
      stock_(db, StockKind::FinishedGood),
      model_(this),
      proxy_(this),
      costing_model_(this) {
    proxy_.setSourceModel(&model_);
    // The filter is asked once per source row and uses the current combo index at that moment. It
    // is re-applied only by proxy_.refilter().
    proxy_.set_row_filter([this](int source_row) { return shows(source_row); });
    setup_ui();
    load();
}

void FGInventoryTab::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    // These pointers are declared outside the block so the buttons stay reachable for the connect
    // calls after the ButtonRow goes out of scope.
    QPushButton *add = nullptr, *issue = nullptr, *edit = nullptr, *import = nullptr, *export_ = nullptr,
                *refresh = nullptr;
    {
        ButtonRow row(this, layout);
        row.add_widget(new QLabel(tq("fg_inventory_filter_label", "Filter:"), this));
        filter_combo_ = new QComboBox(this);
        filter_combo_->addItem(tq("fg_inventory_filter_all", "Svi proizvodi"));
        filter_combo_->addItem(tq("fg_inventory_filter_with_stock", "Samo sa zalihama"));
        filter_combo_->addItem(tq("fg_inventory_filter_without_stock", "Samo bez zaliha"));
        row.add_widget(filter_combo_);
        // Each add takes a button key and fallback text, then an optional tooltip key and
        // fallback; refresh has no tooltip.
        add = row.add("fg_inventory_add_button", "➕ Dodaj FG", "fg_inventory_add_tooltip",
                      "Dodaj gotov proizvod na zalihe");
        issue = row.add("fg_inventory_issue_button", "➖ Izdaj FG", "fg_inventory_issue_tooltip",
                        "Izdaj gotov proizvod sa zaliha");
        edit = row.add("fg_inventory_edit_button", "✏️ Izmeni", "fg_inventory_edit_tooltip",
                       "Izmeni Min/Max stock za izabrani proizvod");
        row.add_separator();
        import = row.add("fg_inventory_import_button", "📥 Import Excel", "fg_inventory_import_tooltip",
                         "Uvezi zalihe gotovih proizvoda iz Excel fajla");
        export_ = row.add("fg_inventory_export_button", "📤 Export Excel", "fg_inventory_export_tooltip",
                          "Izvezi zalihe gotovih proizvoda u Excel");
        refresh = row.add("fg_inventory_refresh_button", "🔄 Refresh");
    }

    auto* stock_group = new QGroupBox(tq("fg_inventory_group_title", "Zalihe Gotovih Proizvoda"), this);
    auto* stock_layout = new QVBoxLayout(stock_group);
    // This view shows proxy_, so its rows, and therefore the selection that selected_record_id
    // reads, are filtered rows.
    table_ = make_record_table_view(stock_group, proxy_);
    stock_layout->addWidget(table_);
    layout->addWidget(stock_group);

    auto* costing_group = new QGroupBox(tq("fg_inventory_costing_group", "💰 Detaljni Obračun Troškova i GM%"), this);
    // The colour emoji draws wider than the title's measured width; room for the last letters.
    costing_group->setStyleSheet("QGroupBox::title { padding-right: 8px; }");
    auto* costing_layout = new QVBoxLayout(costing_group);
    // The costing table shows costing_model_ directly, with no filter in between.
    costing_table_ = make_record_table_view(costing_group, costing_model_);
    costing_layout->addWidget(costing_table_);
    auto* summary_row = new QHBoxLayout();
    summary_row->addWidget(new QLabel(QString::fromUtf8("Ukupno:"), costing_group));
    summary_label_ = new QLabel(summary_default(), costing_group);
    summary_label_->setStyleSheet("font-weight: bold; color: #0066cc;");
    // A long product name and its figures wrap onto more lines instead of widening the window.
    summary_label_->setWordWrap(true);
    // The stretch factor of 1 gives the summary all the spare width of the row.
    summary_row->addWidget(summary_label_, 1);
    costing_layout->addLayout(summary_row);
    layout->addWidget(costing_group);

    // A filter change reloads from the database rather than just refiltering, because load also
    // refilters the new rows.
    connect(filter_combo_, &QComboBox::currentTextChanged, this, &FGInventoryTab::refresh_data);
    connect(add, &QPushButton::clicked, this, &FGInventoryTab::show_add_fg_dialog);
    connect(issue, &QPushButton::clicked, this, &FGInventoryTab::show_issue_fg_dialog);
    connect(edit, &QPushButton::clicked, this, &FGInventoryTab::edit_fg_inventory);
    connect(import, &QPushButton::clicked, this, &FGInventoryTab::import_from_excel);
    connect(export_, &QPushButton::clicked, this, &FGInventoryTab::export_to_excel);
    connect(refresh, &QPushButton::clicked, this, &FGInventoryTab::refresh_data);
    // The clicked index is ignored: editing works on the current selection, as the Edit button
    // does.
    connect(table_, &QTableView::doubleClicked, this, [this] { edit_fg_inventory(); });
    // The selection model exists here only because make_record_table_view has already given the
    // view its model.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FGInventoryTab::on_product_selected);
}

// source_row indexes model_, not the proxy. A row counts as stocked when qty_sign is above zero
// and as empty when it is zero. Any other sign appears only under the All filter.
bool FGInventoryTab::shows(int source_row) const {
    const int stock = qty_sign(model_.row_at(source_row).current_stock);
    // Before setup_ui creates the combo, the filter lets every row through.
    switch (filter_combo_ ? filter_combo_->currentIndex() : FILTER_ALL) {
        case FILTER_WITH_STOCK: return stock > 0;
        case FILTER_WITHOUT_STOCK: return stock == 0;
        default: return true;
    }
}

void FGInventoryTab::load() {
    model_.set_rows(stock_.items());
    // New rows are not refiltered on their own, so the filter is applied again here.
    proxy_.refilter();
    // The reload cleared the selection without telling: the cost table follows it.
    on_product_selected();
}

void FGInventoryTab::refresh_data() {
    try {
        load();
    } catch (const std::exception& e) {
        logger().error(std::string("Error loading FG inventory: ") + e.what(), e);
        show_database_error(this, e);
    }
}

void FGInventoryTab::on_product_selected() {
    // No selection clears the costing table and restores the default summary. A selected row
    // without an id is handled on the next check.
    const auto item_id = selected_record_id(table_);
    if (!item_id) {
        costing_model_.set_rows({});
        summary_label_->setText(summary_default());
        return;
    }
    // An empty id returns without clearing, so the previous product's costing stays on screen.
    if (item_id->empty()) return;
    try {
        auto costing = service_.costing(*item_id);
        // A product with no costing likewise leaves the table and summary unchanged.
        if (!costing) return;
        summary_label_->setText(fg_costing_summary(*costing));
        // The summary is built before the receipts are moved out of costing, so this order must
        // stay.
        costing_model_.set_rows(std::move(costing->receipts));
    } catch (const std::exception& e) {
        logger().error(std::string("Error loading FG costing: ") + e.what(), e);
        show_database_error(this, e);
    }
}

void FGInventoryTab::show_add_fg_dialog() {
    // The stock table is reloaded only when the dialog helper reports true.
    if (run_stock_dialog<AddFGDialog>(this, logger(), "FG receipt", db_)) refresh_data();
}

void FGInventoryTab::show_issue_fg_dialog() {
    if (run_stock_dialog<IssueFGDialog>(this, logger(), "FG issue", db_)) refresh_data();
}

void FGInventoryTab::edit_fg_inventory() {
    // Without a stock row the dialog gets no row and version, and its save makes the row.
    const bool accepted = run_limits_edit(
        this, logger(), stock_, selected_record_id(table_),
        {.no_selection = {"fg_inventory_select_for_edit_error", "Izaberi proizvod za izmenu!"},
         .no_id = {"fg_inventory_material_id_not_found_error", "ID proizvoda nije pronađen!"},
         .not_found = {"fg_inventory_product_not_found_error", "Proizvod nije pronađen!"},
         .load_error = {"fg_inventory_edit_load_error", "Greška pri učitavanju zaliha za izmenu:\n{error}"},
         .log_line = "Error loading FG inventory for edit: "},
        [this](const StockLimits& limits) {
            // The dialog receives the limits run_limits_edit loaded for the selected id; only
            // acceptance triggers the reload below.
            EditFGInventoryDialog dialog(db_, limits, this);
            return run_dialog(dialog) == QDialog::Accepted;
        });
    if (accepted) refresh_data();
}

void FGInventoryTab::export_to_excel() {
    // The count reported on success is the number of rows the filter currently shows, while the
    // file itself is written by export_fg_stock.
    run_stock_export(
        this, logger(),
        {.file_prefix = "zalihe_fg_",
         .success = {"success", "Uspešno", "fg_inventory_export_success",
                     "Zalihe gotovih proizvoda su izvezene u:\n{file_path}\n\nUkupno {count} proizvoda."},
         .failure = {"warning", "Upozorenje", "fg_inventory_export_error",
                     "Greška pri izvozu zaliha gotovih proizvoda!\n\nMogući uzroci:\n- Fajl je otvoren u drugom "
                     "programu\n- Nema dovoljno prostora na disku\n- Nema dozvola za pisanje\n\nProveri log fajl za "
                     "detalje."},
         .log_line = "Error exporting finished goods inventory: "},
        [this](const std::string& path) { return service_.export_fg_stock(path); }, proxy_.rowCount());
}

void FGInventoryTab::import_from_excel() {
    // This replaces the whole finished-goods stock after the confirmation text above; the table is
    // reloaded only when the import helper returns true.
    const bool imported = run_stock_import(
        this, logger(),
        {.dialog_title = {"fg_inventory_import_dialog_title", "Učitaj Zalihe Gotovih Proizvoda iz Excel"},
         .confirm_title = {"fg_inventory_import_confirm_title", "Potvrda uvoza"},
         .confirm_message = {"fg_inventory_import_confirm_message",
                             "Uvoz iz fajla:\n{file_path}\n\nzamenjuje zalihe svih gotovih proizvoda: kretanja "
                             "(i prijeme iz backflush-a) i stanja zaliha. Zalihe materijala ostaju.\n\nDa li želite "
                             "da nastavite?"},
         .success = {"success", "Uspešno", "fg_inventory_import_success",
                     "Zalihe gotovih proizvoda su uvezena iz Excel fajla!"},
         .failure = {"warning", "Upozorenje", "fg_inventory_import_error", "Greška pri uvozu zaliha gotovih proizvoda!"},
         .log_line = "Error importing finished goods inventory: "},
        [this](const std::string& path) { return service_.import_fg_stock(path); });
    if (imported) refresh_data();
}

}  // namespace torva::plant
