/*
 * Implements the four dialogs of the material stock tab on top of StockService and
 * InventoryService. Each constructor builds the form, connects its combo and buttons, and only
 * then loads the list, so filling the combo already runs the price, availability or check handler
 * for the first entry. A save first checks its entries in the dialog, then calls the service,
 * turns each refusal status into a warning, and only on success logs, shows a message and calls
 * accept(). Exceptions go to report_failure with log prefixes and boxes chosen per dialog. Apart
 * from widgets and services, only EditInventoryDialog keeps state: its copy of the stock row,
 * including row_version.
 */
#include "plant/ui/dialogs/inventory_dialogs.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>
#include <optional>

#include "common/logger.h"
#include "common/number_format.h"
#include "plant/services/pricing.h"
#include "plant/store/constants.h"
#include "plant/ui/dialogs/form_buttons.h"
#include "plant/ui/dialogs/form_fields.h"
#include "plant/ui/dialogs/stock_dialog_parts.h"
#include "plant/ui/failure_reporter.h"
#include "plant/ui/list_tab_parts.h"
#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

namespace {

// All four dialogs log under the same name, "ui.inventory_tab".
Logger& logger() { return get_logger("ui.inventory_tab"); }

QString error_title() { return tq("error", "Greška"); }

// Empty after checked_stock_entry has shown one of the two given refusals, for no material chosen
// or a quantity not above zero. The caller then just returns.
std::optional<StockEntry> checked_entry(QWidget* parent, const QComboBox* combo, QDoubleSpinBox* quantity) {
    return checked_stock_entry(parent, combo, quantity, {"inventory_add_select_material_error", "Izaberi materijal!"},
                               {"inventory_add_qty_positive_error", "Količina mora biti veća od 0!"});
}

// The title key is the same for both dialogs that use it; only the message key varies.
BoxText integrity_box(const char* message_key) {
    return stock_integrity_box("inventory_integrity_error_title", message_key);
}

}  // namespace

// ====================================================================== receipt

AddMaterialDialog::AddMaterialDialog(Database& db, QWidget* parent)
    : QDialog(parent), db_(db), stock_(db, StockKind::Material) {
    setWindowTitle(tq("inventory_add_dialog_title", "Dodaj Materijal na Zalihe"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    material_combo_ = new QComboBox(this);
    // A non-editable combo lets only listed materials be chosen, so the chosen id always comes
    // from the list.
    material_combo_->setEditable(false);
    quantity_spin_ = stock_quantity_box(this, MIN_QUANTITY, MAX_QUANTITY);
    price_spin_ = new DecimalField(this);
    // The price may be 0, the same value load_price_from_price_list sets when there is no list
    // price or the lookup fails.
    price_spin_->setDecimals(PRICE_DECIMALS);
    price_spin_->setRange(0.0, MAX_PRICE);
    price_spin_->setSuffix(qs(" " + get_currency()));
    form->addRow(tq("inventory_field_material", "Materijal:"), material_combo_);
    form->addRow(tq("inventory_field_quantity", "Količina:"), quantity_spin_);
    form->addRow(tq("inventory_field_unit_price", "Cena po jedinici:"), price_spin_);
    layout->addLayout(form);
    // The same caption the three-argument overload of add_form_buttons defaults to, passed so the
    // save button is returned.
    save_button_ = add_form_buttons(this, layout, tq("button_save", "💾 Sačuvaj"));
    // Connected before load_materials, so the first material in the list gets its list price
    // preset.
    connect(material_combo_, &QComboBox::currentIndexChanged, this, [this] { load_price_from_price_list(); });
    connect(save_button_, &QPushButton::clicked, this, &AddMaterialDialog::save_material);
    load_materials();
}

void AddMaterialDialog::load_materials() { fill_stock_items(material_combo_, stock_.items()); }

void AddMaterialDialog::load_price_from_price_list() {
    const std::string id = chosen_item_id(material_combo_);
    // An empty id means nothing is chosen; the price stays as it was.
    if (id.empty()) return;
    try {
        // A list price beyond the field's range shows whole and marked: the receipt is refused
        // until the planner types a price the field takes, never stored cut to fit.
        price_spin_->show_value(PricingService(db_).price_of_day(id).value_or(0.0));
    } catch (const std::exception& e) {
        logger().error(std::string("Error loading price for material: ") + e.what(), e);
        // Reset so that a price left from the previously chosen material is not saved with this
        // one.
        price_spin_->setValue(0.0);
    }
}

void AddMaterialDialog::save_material() {
    try {
        const auto entry = checked_entry(this, material_combo_, quantity_spin_);
        if (!entry) return;
        const std::string& id = entry->id;
        const double qty = entry->qty;
        // Read as value(), so a price of 0 is received as it is.
        const double price = price_spin_->value();
        // ItemNotFound covers a material removed after the combo was filled.
        const ReceiptOutcome outcome = stock_.receive(id, qty, price);
        if (outcome.status == ReceiptOutcome::Status::ItemNotFound) {
            show_warning_message(this, error_title(),
                                 tq("inventory_add_material_not_found_error", "Materijal nije pronađen!"));
            return;
        }
        // Logs the code from the outcome, not the internal id.
        logger().info("Successfully added material " + outcome.code + " to inventory, qty: " + format_plain(qty) +
                      ", price: " + format_plain(price));
        show_success_message(this, tq("success", "Uspešno"),
                             tq("inventory_add_success",
                                "Materijal je dodat na zalihe!\n\nKoličina: {qty}\nCena po jedinici: {price}\n\nFIFO "
                                "layer je kreiran.",
                                {{"qty", format_plain(qty)}, {"price", format_currency(price)}}));
        // Accepted only after the success message is closed; every earlier return keeps the dialog
        // open.
        accept();
    } catch (const std::exception& e) {
        // Only the integrity box is chosen here; the other failure kinds keep the boxes
        // report_failure picks.
        report_failure(this, logger(),
                       {.integrity = "Database integrity error while adding material to inventory: ",
                        .database = "Database operation error while adding material to inventory: ",
                        .other = "Error adding material to inventory: "},
                       e, {.integrity = integrity_box("inventory_add_integrity_error_message")});
    }
}

// ====================================================================== issue

IssueMaterialDialog::IssueMaterialDialog(Database& db, QWidget* parent)
    : QDialog(parent), stock_(db, StockKind::Material) {
    setWindowTitle(tq("inventory_issue_dialog_title", "Izdaj Materijal sa Zaliha"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    material_combo_ = new QComboBox(this);
    material_combo_->setEditable(false);
    // Shows zero until a material is chosen and update_available_qty replaces it.
    available_label_ = new QLabel(qs(held_qty_text(0.0)), this);
    // A material's stock holds four decimals (a backflush of a BOM line leaves such amounts), and
    // all of it can be issued.
    quantity_spin_ = stock_quantity_box(this, MIN_QUANTITY, MAX_QUANTITY, MATERIAL_STOCK_DECIMALS);
    form->addRow(tq("inventory_field_material", "Materijal:"), material_combo_);
    form->addRow(tq("inventory_field_available", "Dostupno:"), available_label_);
    form->addRow(tq("inventory_issue_field_qty_to_issue", "Količina za izdavanje:"), quantity_spin_);
    layout->addLayout(form);
    // Captioned "Izdaj", but built by the same helper as the save rows.
    issue_button_ = add_form_buttons(this, layout, tq("inventory_issue_button_label", "💾 Izdaj"));
    // Connected before load_materials, so the first material's stock is shown and caps the box at
    // once.
    connect(material_combo_, &QComboBox::currentIndexChanged, this, [this] { update_available_qty(); });
    connect(issue_button_, &QPushButton::clicked, this, &IssueMaterialDialog::issue_material);
    load_materials();
}

void IssueMaterialDialog::load_materials() { fill_stock_items(material_combo_, stock_.items()); }

void IssueMaterialDialog::update_available_qty() {
    const std::string id = chosen_item_id(material_combo_);
    // With no material chosen, the label and the box keep their last values.
    if (id.empty()) return;
    try {
        const auto level = stock_.stock_level(id);
        // A material without a stock row counts as 0 available, which also caps the quantity box.
        show_issuable(available_label_, quantity_spin_, level ? level->available : 0.0);
    } catch (const std::exception& e) {
        logger().error(std::string("Error loading available quantity: ") + e.what(), e);
        // A failure here is shown as unexpected, not as a database error; the dialog stays open.
        show_unexpected_error(this, e);
    }
}

void IssueMaterialDialog::issue_material() {
    try {
        const auto entry = checked_entry(this, material_combo_, quantity_spin_);
        if (!entry) return;
        const std::string& id = entry->id;
        const double qty = entry->qty;
        if (const auto level = stock_.stock_level(id);
            level && qty_sign(issued_qty(qty, level->available, MATERIAL_STOCK_DECIMALS) - level->available) > 0) {
            show_warning_message(this, error_title(),
                                 tq("inventory_issue_insufficient_detailed_error",
                                    "Nedovoljno materijala na zalihama!\n\nDostupno: {available}\nTraženo: "
                                    "{requested}",
                                    {{"available", held_qty_text(level->available)}, {"requested", held_qty_text(qty)}}));
            // The focus goes back to the quantity so it can be corrected at once.
            quantity_spin_->setFocus();
            return;
        }
        // Checked again inside the issue's own transaction, against the stock as it is then.
        const IssueOutcome outcome = stock_.issue(id, qty, MATERIAL_STOCK_DECIMALS);
        // Every status except Issued shows its warning and returns with the dialog open.
        switch (outcome.status) {
            case IssueOutcome::Status::ItemNotFound:
                show_warning_message(this, error_title(),
                                     tq("inventory_add_material_not_found_error", "Materijal nije pronađen!"));
                return;
            case IssueOutcome::Status::NotOnStock:
                show_warning_message(this, error_title(),
                                     tq("inventory_issue_not_on_stock_error", "Materijal nije na zalihama!"));
                return;
            case IssueOutcome::Status::Insufficient:
                show_warning_message(this, error_title(),
                                     tq("inventory_issue_insufficient_simple_error",
                                        "Nedovoljno materijala! Dostupno: {available}",
                                        {{"available", held_qty_text(outcome.available)}}));
                return;
            case IssueOutcome::Status::Issued: break;
        }
        // The shown and logged quantity is the one the service issued, passed through
        // without_residue, not the typed one.
        const std::string qty_text = format_plain(without_residue(outcome.issued));
        logger().info("Successfully issued material " + outcome.code + ", qty: " + qty_text);
        const QString issued = tq("inventory_issue_success",
                                  "Materijal je izdat!\n\nKoličina: {qty}\nPreostalo na zalihama: {remaining}",
                                  {{"qty", qty_text}, {"remaining", held_qty_text(outcome.remaining)}});
        // layers_short_by is the part of the issue no FIFO layer covered. For example, 10 issued
        // and 4 short gives "6 of 10" in the warning below.
        if (outcome.layers_short_by > 0.0) {
            // Older stock without layers: the issue went through, but what backflush can cost
            // is now less than the stock shows, and the planner has to know.
            show_warning_message(this, tq("warning", "Upozorenje"),
                                 issued + "\n\n" +
                                     tq("inventory_issue_fifo_short_warning",
                                        "FIFO slojevi su imali samo {layered} od izdatih {qty} i svi su "
                                        "ispražnjeni.\nZalihe bez FIFO sloja backflush ne može da potroši dok se "
                                        "materijal ponovo ne primi sa cenom.",
                                        {{"layered", held_qty_text(outcome.issued - outcome.layers_short_by)},
                                         {"qty", held_qty_text(outcome.issued)}}));
        } else {
            show_success_message(this, tq("success", "Uspešno"), issued);
        }
        // Accepted after either message, since the issue was saved in both cases.
        accept();
    } catch (const std::exception& e) {
        // The issue tells only broken constraints apart; a lock counts as any other failure.
        report_failure(this, logger(),
                       {.integrity = "Database integrity error while issuing material: ",
                        .other = "Error issuing material: "},
                       e,
                       {.integrity = integrity_box("inventory_issue_integrity_error_message"),
                        .locked = unexpected_box(),
                        .database = unexpected_box()});
    }
}

// ====================================================================== limits

EditInventoryDialog::EditInventoryDialog(Database& db, StockLimits inv_data, QWidget* parent)
    : QDialog(parent), stock_(db, StockKind::Material), data_(std::move(inv_data)) {
    setWindowTitle(tq("inventory_edit_dialog_title", "Izmeni Zalihe"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    // An elided label, because "code - name" can be longer than the dialog is wide.
    material_label_ = new ElidedLabel(this);
    current_label_ = new QLabel(this);
    reserved_label_ = new QLabel(this);
    // Both limit boxes share the MIN_STOCK to MAX_STOCK range.
    min_spin_ = stock_quantity_box(this, MIN_STOCK, MAX_STOCK);
    max_spin_ = stock_quantity_box(this, MIN_STOCK, MAX_STOCK);
    form->addRow(tq("inventory_field_material", "Materijal:"), material_label_);
    form->addRow(tq("inventory_field_current_stock", "Trenutno na zalihama:"), current_label_);
    form->addRow(tq("inventory_field_reserved_stock", "Rezervisano:"), reserved_label_);
    form->addRow(tq("inventory_field_min_stock", "Min Stock:"), min_spin_);
    form->addRow(tq("inventory_field_max_stock", "Max Stock:"), max_spin_);
    layout->addLayout(form);
    save_button_ = add_form_buttons(this, layout, tq("button_save", "💾 Sačuvaj"));
    connect(save_button_, &QPushButton::clicked, this, &EditInventoryDialog::save_inventory);
    load_data();
}

void EditInventoryDialog::load_data() {
    // The material label and the two quantity labels are read-only; only the two limits are saved.
    material_label_->setText(qs(data_.code + " - " + data_.name));
    current_label_->setText(qs(held_qty_text(data_.current_stock)));
    reserved_label_->setText(qs(held_qty_text(data_.reserved_stock)));
    // The save writes both limits: a stored one the field cannot hold shows whole and marked,
    // and the save waits for one it takes.
    min_spin_->show_value(data_.min_stock);
    max_spin_->show_value(data_.max_stock);
}

void EditInventoryDialog::save_inventory() {
    // save_stock_limits gets the row read by the tab with its row_version, both boxes and the
    // texts. The "inventory" prefix picks its message keys, and no_stock_row is its refusal for a
    // stock row that is gone. The dialog closes only when it returns true.
    if (save_stock_limits(this, logger(), stock_, data_, min_spin_, max_spin_,
                          {.key_prefix = "inventory",
                           .log_subject = "inventory",
                           .no_stock_row = RefusalText{"inventory_stock_id_not_found_error", "ID zaliha nije pronađen!"}}))
        accept();
}

// ====================================================================== availability

CheckWOAvailabilityDialog::CheckWOAvailabilityDialog(Database& db, QWidget* parent)
    : QDialog(parent), inventory_(db), model_(this) {
    setWindowTitle(tq("inventory_check_wo_dialog_title", "Proveri Dostupnost za Work Order"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    wo_combo_ = new QComboBox(this);
    form->addRow(tq("inventory_check_wo_field_wo", "Work Order:"), wo_combo_);
    layout->addLayout(form);

    // The table shows model_, a member created with this dialog as its parent.
    table_ = make_record_table_view(this, model_);
    layout->addWidget(table_);

    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* close = new QPushButton(tq("button_close", "Zatvori"), this);
    row->addWidget(close);
    layout->addLayout(row);
    // Close only accepts; this dialog saves nothing.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // check_availability reads the work order's id from the item data that load_work_orders stores
    // with each entry.
    connect(wo_combo_, &QComboBox::currentIndexChanged, this, &CheckWOAvailabilityDialog::check_availability);
    load_work_orders();
}

void CheckWOAvailabilityDialog::load_work_orders() {
    try {
        // Clearing a filled combo makes the current index -1 and fires the check; it returns at
        // once when chosen_item_id yields an empty id.
        wo_combo_->clear();
        // Filling makes the first order current, which runs its check.
        for (const OpenWorkOrder& wo : inventory_.open_work_orders())
            wo_combo_->addItem(qs(wo.order_number + " - " + wo.product_code + " x " + std::to_string(wo.quantity)),
                               qs(wo.id));
    } catch (const std::exception& e) {
        logger().error(std::string("Error loading work orders for availability check: ") + e.what(), e);
        show_database_error(this, e);
    }
}

void CheckWOAvailabilityDialog::check_availability() {
    const std::string id = chosen_item_id(wo_combo_);
    if (id.empty()) return;
    try {
        AvailabilityCheck check = inventory_.check_work_order(id);
        switch (check.status) {
            // An order that can no longer be found is passed over without a message, and the table
            // keeps its previous rows.
            case AvailabilityCheck::Status::NoOrder: return;
            case AvailabilityCheck::Status::NoBomVersion:
                show_warning_message(this, error_title(),
                                     tq("inventory_check_wo_no_bom_error", "Work Order nema dodeljenu BOM verziju!"));
                return;
            // The lines are moved into the model, replacing the rows of the order checked before.
            case AvailabilityCheck::Status::Checked: model_.set_rows(std::move(check.lines)); return;
        }
    } catch (const std::exception& e) {
        logger().error(std::string("Error checking work order availability: ") + e.what(), e);
        show_database_error(this, e);
    }
}

}  // namespace torva::plant
