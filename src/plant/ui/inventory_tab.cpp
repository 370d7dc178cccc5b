/*
 * Shows raw-material stock through a filtering proxy that keeps all rows, only reserved ones or
 * only unreserved ones. The constructor connects the proxy, builds a toolbar of plain buttons,
 * then loads. A failure in that first load propagates, while refresh_data logs and shows later
 * failures. Add, issue, limit edit and import reload the table only when their helpers report
 * success. The availability check runs its own dialog and reloads nothing.
 */
#include "plant/ui/inventory_tab.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

#include "common/logger.h"
#include "common/time_text.h"
#include "plant/ui/dialogs/inventory_dialogs.h"
#include "plant/ui/failure_reporter.h"
#include "plant/ui/list_tab_parts.h"
#include "plant/ui/stock_tab_parts.h"
#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

namespace {

Logger& logger() { return get_logger("ui.inventory_tab"); }

// Adds the button to the row; the tooltip is set only when one is given.
QPushButton* tool_button(QWidget* parent, QHBoxLayout* row, const QString& text, const QString& tooltip = {}) {
    auto* button = new QPushButton(text, parent);
    if (!tooltip.isEmpty()) button->setToolTip(tooltip);
    row->addWidget(button);
    return button;
}

}  // namespace

// setup_ui runs before load because shows reads filter_combo_.
InventoryTab::InventoryTab(Database& db, QWidget* parent)
    : QWidget(parent), db_(db), inventory_(db), stock_(db, StockKind::Material), model_(this), proxy_(this) {
    proxy_.setSourceModel(&model_);
    proxy_.set_row_filter([this](int source_row) { return shows(source_row); });
    setup_ui();
    load();
}

void InventoryTab::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* toolbar = new QHBoxLayout();
    toolbar->addWidget(new QLabel(tq("inventory_filter_label", "Filter:"), this));
    filter_combo_ = new QComboBox(this);
    filter_combo_->addItem(tq("inventory_filter_all", "Svi materijali"));
    filter_combo_->addItem(tq("inventory_filter_with_reservations", "Samo sa rezervacijama"));
    filter_combo_->addItem(tq("inventory_filter_without_reservations", "Samo bez rezervacija"));
    toolbar->addWidget(filter_combo_);
    auto* add = tool_button(this, toolbar, tq("inventory_add_material_button", "➕ Dodaj Materijal"),
                            tq("inventory_add_material_tooltip", "Dodaj materijal na zalihe (ulaz)"));
    auto* issue = tool_button(this, toolbar, tq("inventory_issue_material_button", "➖ Izdaj Materijal"),
                              tq("inventory_issue_material_tooltip", "Izdaj materijal sa zaliha (izlaz)"));
    auto* check = tool_button(this, toolbar, tq("inventory_check_wo_button", "🔍 Proveri za WO"),
                              tq("inventory_check_wo_tooltip", "Proveri da li postoje dovoljne količine za radni nalog"));
    auto* edit = tool_button(this, toolbar, tq("inventory_edit_button", "✏️ Izmeni"),
                             tq("inventory_edit_tooltip", "Izmeni Min/Max stock za izabrani materijal"));
    // The separator is a grey "|" label, not a line widget.
    auto* separator = new QLabel("|", this);
    separator->setStyleSheet("color: gray; padding: 0 10px;");
    toolbar->addWidget(separator);
    auto* import = tool_button(this, toolbar, tq("inventory_import_button", "📥 Import Excel"),
                               tq("inventory_import_tooltip", "Uvezi zalihe iz Excel fajla"));
    auto* export_ = tool_button(this, toolbar, tq("inventory_export_button", "📤 Export Excel"),
                                tq("inventory_export_tooltip", "Izvezi zalihe u Excel"));
    auto* refresh = tool_button(this, toolbar, tq("inventory_refresh_button", "🔄 Refresh"));
    toolbar->addStretch();
    layout->addLayout(toolbar);

    auto* group = new QGroupBox(tq("inventory_group_title", "Zalihe"), this);
    auto* group_layout = new QVBoxLayout(group);
    // The view shows proxy_, so its selection refers to filtered rows.
    table_ = make_record_table_view(group, proxy_);
    group_layout->addWidget(table_);
    layout->addWidget(group);

    // A filter change reloads from the database, and load then refilters.
    connect(filter_combo_, &QComboBox::currentTextChanged, this, &InventoryTab::refresh_data);
    connect(add, &QPushButton::clicked, this, &InventoryTab::show_add_material_dialog);
    connect(issue, &QPushButton::clicked, this, &InventoryTab::show_issue_material_dialog);
    connect(check, &QPushButton::clicked, this, &InventoryTab::check_wo_availability);
    connect(edit, &QPushButton::clicked, this, &InventoryTab::edit_inventory);
    connect(import, &QPushButton::clicked, this, &InventoryTab::import_from_excel);
    connect(export_, &QPushButton::clicked, this, &InventoryTab::export_to_excel);
    connect(refresh, &QPushButton::clicked, this, &InventoryTab::refresh_data);
    // The double-clicked index is ignored, and the edit uses the current selection.
    connect(table_, &QTableView::doubleClicked, this, [this] { edit_inventory(); });
}

// Filters on reserved stock. A sign above zero means reserved and zero means unreserved. Any other
// sign shows only under All.
bool InventoryTab::shows(int source_row) const {
    const int reserved = qty_sign(model_.row_at(source_row).reserved_stock);
    // Until the combo exists, every row passes.
    switch (filter_combo_ ? filter_combo_->currentIndex() : FILTER_ALL) {
        case FILTER_WITH_RESERVATIONS: return reserved > 0;
        case FILTER_WITHOUT_RESERVATIONS: return reserved == 0;
        default: return true;
    }
}

// Unlike the finished-goods tab, there is no costing here, so the reload needs no selection
// follow-up.
void InventoryTab::load() {
    model_.set_rows(inventory_.material_stock());
    proxy_.refilter();
}

void InventoryTab::refresh_data() {
    try {
        load();
    } catch (const std::exception& e) {
        logger().error(std::string("Error loading inventory: ") + e.what(), e);
        show_database_error(this, e);
    }
}

void InventoryTab::show_add_material_dialog() {
    if (run_stock_dialog<AddMaterialDialog>(this, logger(), "material receipt", db_)) refresh_data();
}

void InventoryTab::show_issue_material_dialog() {
    if (run_stock_dialog<IssueMaterialDialog>(this, logger(), "material issue", db_)) refresh_data();
}

// The dialog's result is ignored and the table is not reloaded afterwards.
void InventoryTab::check_wo_availability() {
    CheckWOAvailabilityDialog dialog(db_, this);
    run_dialog(dialog);
}

void InventoryTab::edit_inventory() {
    // needs_stock_row is set here, whereas the finished-goods tab leaves it unset and lets its
    // dialog create the row.
    const bool accepted = run_limits_edit(
        this, logger(), stock_, selected_record_id(table_),
        {.no_selection = {"inventory_select_for_edit_error", "Izaberi materijal za izmenu!"},
         .no_id = {"inventory_material_id_not_found_error", "ID materijala nije pronađen!"},
         .not_found = {"inventory_not_found_error", "Zalihe nisu pronađene!"},
         .needs_stock_row = true,
         .load_error = {"inventory_edit_load_error", "Greška pri učitavanju zaliha za izmenu:\n{error}"},
         .log_line = "Error loading inventory for edit: "},
        [this](const StockLimits& limits) {
            EditInventoryDialog dialog(db_, limits, this);
            return run_dialog(dialog) == QDialog::Accepted;
        });
    if (accepted) refresh_data();
}

void InventoryTab::export_to_excel() {
    // The success count is the number of rows the filter currently shows.
    run_stock_export(
        this, logger(),
        {.file_prefix = "zalihe_",
         .success = {"success", "Uspešno", "inventory_export_success",
                     "Zalihe su izvezene u:\n{file_path}\n\nUkupno {count} materijala."},
         .failure = {"warning", "Upozorenje", "inventory_export_error",
                     "Greška pri izvozu zaliha!\n\nMogući uzroci:\n- Fajl je otvoren u drugom programu\n- Nema "
                     "dovoljno prostora na disku\n- Nema dozvola za pisanje\n\nProveri log fajl za detalje."},
         .log_line = "Error exporting inventory: "},
        [this](const std::string& path) { return inventory_.export_material_stock(path); }, proxy_.rowCount());
}

void InventoryTab::import_from_excel() {
    // This replaces the whole material stock after the confirmation; the table is reloaded only
    // when the import returns true.
    const bool imported = run_stock_import(
        this, logger(),
        {.dialog_title = {"inventory_import_dialog_title", "Učitaj Zalihe iz Excel"},
         .confirm_title = {"inventory_import_confirm_title", "Potvrda uvoza"},
         .confirm_message = {"inventory_import_confirm_message",
                             "Uvoz iz fajla:\n{file_path}\n\nzamenjuje zalihe svih materijala: FIFO layer-e, "
                             "kretanja i stanja zaliha. Zalihe gotovih proizvoda ostaju.\n\nDa li želite da "
                             "nastavite?"},
         .success = {"success", "Uspešno", "inventory_import_success",
                     "Zalihe su uvezena iz Excel fajla!\n\nProveri tabelu za uvezene podatke."},
         .failure = {"warning", "Upozorenje", "inventory_import_error",
                     "Greška pri uvozu zaliha!\n\nMogući uzroci:\n- Excel fajl nema potrebne kolone\n- Neispravni "
                     "podaci u Excel fajlu\n- Materijali nisu pronađeni u bazi\n\nProveri log fajl za detalje."},
         .log_line = "Error importing inventory: "},
        [this](const std::string& path) { return inventory_.import_material_stock(path); });
    if (imported) refresh_data();
}

}  // namespace torva::plant
