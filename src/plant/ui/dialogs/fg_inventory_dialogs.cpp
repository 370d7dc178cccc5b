/*
 * Implements the finished-goods receipt, issue and stock-limit dialogs, each on its own
 * StockService opened for finished goods. The receipt and issue dialogs load their product lists
 * in the constructor, so a failing read there leaves the constructor to the caller. Their save
 * slots first validate through checked_entry, then call one service operation and turn each
 * refusal status into a warning that keeps the dialog open. Exceptions from a receipt or an issue
 * go to report_failure, which logs integrity errors apart and gives lock and other database errors
 * the same unexpected-error box. accept() runs only after a completed write.
 */
#include "plant/ui/dialogs/fg_inventory_dialogs.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <optional>

#include "common/logger.h"
#include "common/number_format.h"
#include "plant/store/constants.h"
#include "plant/ui/dialogs/form_buttons.h"
#include "plant/ui/dialogs/form_fields.h"
#include "plant/ui/dialogs/stock_dialog_parts.h"
#include "plant/ui/failure_reporter.h"
#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

namespace {

// The dialogs log under the stock tab's logger name, not under a dialog-specific one.
Logger& logger() { return get_logger("ui.fg_inventory_tab"); }

QString error_title() { return tq("error", "Greška"); }

// Not editable, so the planner can only pick a listed product and chosen_item_id always has an
// entry's data to read.
QComboBox* product_list(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setEditable(false);
    return combo;
}

// Wraps the shared stock-entry check with this tab's messages: the first pair is for no product
// chosen, the second for a quantity that is not positive. It yields nothing when the entry is
// refused.
std::optional<StockEntry> checked_entry(QWidget* parent, const QComboBox* combo, QDoubleSpinBox* quantity) {
    return checked_stock_entry(parent, combo, quantity, {"fg_inventory_error_select_product", "Izaberi proizvod!"},
                               {"fg_inventory_error_quantity_positive", "Količina mora biti veća od 0!"});
}

void show_product_not_found(QWidget* parent) {
    show_warning_message(parent, error_title(), tq("fg_inventory_product_not_found_error", "Proizvod nije pronađen!"));
}

// Pairs the finished-goods integrity title with the message key of the operation that failed, so
// receipts and issues share one title.
BoxText integrity_box(const char* message_key) {
    return stock_integrity_box("fg_inventory_integrity_error_title", message_key);
}

}  // namespace

// ====================================================================== receipt

AddFGDialog::AddFGDialog(Database& db, QWidget* parent) : QDialog(parent), stock_(db, StockKind::FinishedGood) {
    setWindowTitle(tq("fg_inventory_add_dialog_title", "Dodaj Gotov Proizvod na Zalihe"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    product_combo_ = product_list(this);
    quantity_spin_ = stock_quantity_box(this, MIN_QUANTITY, MAX_QUANTITY);
    form->addRow(tq("fg_inventory_field_product", "Gotov Proizvod:"), product_combo_);
    form->addRow(tq("fg_inventory_field_quantity", "Količina:"), quantity_spin_);
    layout->addLayout(form);
    save_button_ = add_form_buttons(this, layout, tq("button_save", "💾 Sačuvaj"));
    connect(save_button_, &QPushButton::clicked, this, &AddFGDialog::save_fg);
    // The list is filled last, after the form and buttons exist; every finished good is offered,
    // including those with no stock.
    fill_stock_items(product_combo_, stock_.items());
}

void AddFGDialog::save_fg() {
    try {
        const auto entry = checked_entry(this, product_combo_, quantity_spin_);
        if (!entry) return;
        // The receipt yields either ItemNotFound or a saved move; any other failure arrives as an
        // exception handled below.
        const ReceiptOutcome outcome = stock_.receive(entry->id, entry->qty);
        if (outcome.status == ReceiptOutcome::Status::ItemNotFound) {
            show_product_not_found(this);
            return;
        }
        // The logged and shown quantity is the checked entry, formatted without fixed decimals.
        const std::string qty = format_plain(entry->qty);
        logger().info("Successfully added FG " + outcome.code + " to inventory, qty: " + qty);
        show_success_message(this, tq("success", "Uspešno"),
                             tq("fg_inventory_add_success",
                                "Gotov proizvod je dodat na zalihe!\n\nProizvod: {code} - {name}\nKoličina: {qty}",
                                {{"code", outcome.code}, {"name", outcome.name}, {"qty", qty}}));
        accept();
    } catch (const std::exception& e) {
        // A receipt tells only broken constraints apart; a lock counts as any other failure.
        report_failure(this, logger(),
                       {.integrity = "Database integrity error while adding FG to inventory: ",
                        .other = "Error adding FG to inventory: "},
                       e,
                       {.integrity = integrity_box("fg_inventory_add_integrity_error_message"),
                        .locked = unexpected_box(),
                        .database = unexpected_box()});
    }
}

// ====================================================================== issue

IssueFGDialog::IssueFGDialog(Database& db, QWidget* parent) : QDialog(parent), stock_(db, StockKind::FinishedGood) {
    setWindowTitle(tq("fg_inventory_issue_dialog_title", "Izdaj Gotov Proizvod sa Zaliha"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    product_combo_ = product_list(this);
    // Starts at 0.00 so the label is never blank before the first product becomes current.
    available_label_ = new QLabel(qs(format_fixed(0.0, 2)), this);
    quantity_spin_ = stock_quantity_box(this, MIN_QUANTITY, MAX_QUANTITY);
    form->addRow(tq("fg_inventory_field_product", "Gotov Proizvod:"), product_combo_);
    form->addRow(tq("fg_inventory_field_available", "Dostupno na zalihama:"), available_label_);
    form->addRow(tq("fg_inventory_issue_field_qty_to_issue", "Količina za izdavanje:"), quantity_spin_);
    layout->addLayout(form);
    issue_button_ = add_form_buttons(this, layout, tq("fg_inventory_issue_button_label", "💾 Izdaj"));
    // This connection has to exist before the list is filled at the end of the constructor.
    // Otherwise the first entry becoming current would not refresh the label and the quantity
    // limit.
    connect(product_combo_, &QComboBox::currentIndexChanged, this, [this] { update_available_qty(); });
    connect(issue_button_, &QPushButton::clicked, this, &IssueFGDialog::issue_fg);

    // Only what is in stock; filling makes the first entry current, which shows its stock.
    std::vector<StockItem> in_stock;
    // items() returns a fresh list, so moving its elements out is harmless. Only items whose
    // current stock has a positive sign are kept, so a product at 0 or below never appears.
    for (StockItem& item : stock_.items())
        if (qty_sign(item.current_stock) > 0) in_stock.push_back(std::move(item));
    fill_stock_items(product_combo_, in_stock, [](const StockItem& item) {
        return item.code + " - " + item.name + " (" + format_fixed(item.current_stock, 2, true) + ")";
    });
}

void IssueFGDialog::update_available_qty() {
    const std::string id = chosen_item_id(product_combo_);
    // An empty id means no entry is chosen, as when nothing is in stock. The label resets to 0.00,
    // but the quantity box keeps whatever limit it had.
    if (id.empty()) {
        available_label_->setText(qs(format_fixed(0.0, 2)));
        return;
    }
    try {
        const auto level = stock_.stock_level(id);
        // A product without a stock row counts as 0.0 available.
        show_issuable(available_label_, quantity_spin_, level ? level->available : 0.0);
    } catch (const std::exception& e) {
        logger().error(std::string("Error loading FG stock: ") + e.what(), e);
        show_unexpected_error(this, e);
    }
}

void IssueFGDialog::issue_fg() {
    try {
        const auto entry = checked_entry(this, product_combo_, quantity_spin_);
        if (!entry) return;
        // The stock is checked inside the issue's own write transaction, as it is then.
        const IssueOutcome outcome = stock_.issue(entry->id, entry->qty, STOCK_DECIMALS);
        switch (outcome.status) {
            case IssueOutcome::Status::ItemNotFound: show_product_not_found(this); return;
            case IssueOutcome::Status::NotOnStock:
                show_warning_message(this, error_title(),
                                     tq("fg_inventory_not_on_stock_error", "Proizvod nije na zalihama!"));
                return;
            case IssueOutcome::Status::Insufficient:
                show_warning_message(this, error_title(),
                                     tq("fg_inventory_insufficient_stock_error",
                                        "Nedovoljno zaliha! Dostupno: {available:.2f}",
                                        {{"available", outcome.available}}));
                return;
            case IssueOutcome::Status::Issued: break;
        }
        // The message reports the quantity the service says it issued, not the raw box value,
        // passed through without_residue before formatting.
        const std::string qty = format_plain(without_residue(outcome.issued));
        logger().info("Successfully issued FG " + outcome.code + ", qty: " + qty);
        show_success_message(this, tq("success", "Uspešno"),
                             tq("fg_inventory_issue_success",
                                "Gotov proizvod je izdat!\n\nProizvod: {code} - {name}\nKoličina: {qty}\nPreostalo na "
                                "zalihama: {remaining:.2f}",
                                {{"code", outcome.code},
                                 {"name", outcome.name},
                                 {"qty", qty},
                                 {"remaining", outcome.remaining}}));
        accept();
    } catch (const std::exception& e) {
        report_failure(this, logger(),
                       {.integrity = "Database integrity error while issuing FG: ", .other = "Error issuing FG: "}, e,
                       {.integrity = integrity_box("fg_inventory_issue_integrity_error_message"),
                        .locked = unexpected_box(),
                        .database = unexpected_box()});
    }
}

// ====================================================================== limits

EditFGInventoryDialog::EditFGInventoryDialog(Database& db, StockLimits inv_data, QWidget* parent)
    : QDialog(parent), stock_(db, StockKind::FinishedGood), data_(std::move(inv_data)) {
    setWindowTitle(tq("fg_inventory_edit_dialog_title", "Izmeni Zalihe Gotovog Proizvoda"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    min_spin_ = stock_quantity_box(this, MIN_STOCK, MAX_STOCK);
    max_spin_ = stock_quantity_box(this, MIN_STOCK, MAX_STOCK);
    // The save writes both limits: a stored one the field cannot hold shows whole and marked,
    // and the save waits for one it takes.
    min_spin_->show_value(data_.min_stock);
    max_spin_->show_value(data_.max_stock);
    // The product name is elided to fit the form; the current stock is only shown here and the
    // save does not write it.
    form->addRow(tq("fg_inventory_field_product", "Proizvod:"), new ElidedLabel(qs(data_.code + " - " + data_.name), this));
    form->addRow(tq("fg_inventory_field_current_stock", "Trenutno na zalihama:"),
                 new QLabel(number_text(data_.current_stock, 2), this));
    form->addRow(tq("fg_inventory_field_min_stock", "Min Stock:"), min_spin_);
    form->addRow(tq("fg_inventory_field_max_stock", "Max Stock:"), max_spin_);
    layout->addLayout(form);
    save_button_ = add_form_buttons(this, layout, tq("button_save", "💾 Sačuvaj"));
    connect(save_button_, &QPushButton::clicked, this, &EditFGInventoryDialog::save_inventory);
}

void EditFGInventoryDialog::save_inventory() {
    // Without a stock row the save makes one.
    if (save_stock_limits(this, logger(), stock_, data_, min_spin_, max_spin_,
                          {.key_prefix = "fg_inventory", .log_subject = "FG inventory"}))
        accept();
}

}  // namespace torva::plant
