/*
 * Builds and runs the dialogs that create a work order and edit one. In the create dialog the
 * lists are chained: choosing a product reloads its active BOM versions, and choosing a plant
 * reloads its lines. Products and plants load with signals blocked and nothing chosen. Saving
 * checks the entries in order, asks before a past due date on a released or in-progress order,
 * then calls WorkOrderService::create. The edit dialog remembers what load_data showed and sends
 * only the changed fields, together with the row version read, to WorkOrderService::update. In
 * both dialogs, failures are classified and shown through report_failure.
 */
#include "plant/ui/dialogs/work_order_dialogs.h"

#include <QDate>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

#include "common/logger.h"
#include "plant/services/failure.h"
#include "plant/store/constants.h"
#include "plant/ui/dialogs/form_buttons.h"
#include "plant/ui/dialogs/form_fields.h"
#include "plant/ui/failure_reporter.h"
#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"
#include "widgets/number_field.h"

namespace torva::plant {

namespace {

Logger& logger() { return get_logger("ui.work_orders_tab"); }

// Due dates are written and parsed in this one form, so changed_fields compares texts of the same
// shape.
constexpr const char* kDateFormat = "yyyy-MM-dd";

QString error_title() { return tq("error", "Greška"); }

// These entries carry no data, so for priorities and statuses the saved value is the entry's text.
void fill_choice(QComboBox* combo, const std::vector<std::string>& entries) {
    for (const auto& entry : entries) combo->addItem(qs(entry));
}

// Each entry's data is the id, which chosen_id reads back; the text is only for display.
void fill_choice(QComboBox* combo, const std::vector<Choice>& entries) {
    keep_chooser_narrow(combo);
    for (const Choice& c : entries) combo->addItem(qs(c.code + " - " + c.name), qs(c.id));
}

// The four rows both dialogs share: quantity, due date, priority and status.
void add_order_fields(QWidget* parent, QFormLayout* form, WholeNumberField*& quantity, DateField*& due_date,
                      QComboBox*& priority, QComboBox*& status) {
    // The field starts at 1 and the due date a week ahead; reset_form sets the same defaults
    // again.
    quantity = new WholeNumberField(parent);
    quantity->setRange(MIN_WO_QUANTITY, MAX_WO_QUANTITY);
    quantity->setValue(1);
    due_date = make_date_field(parent);
    due_date->setDate(QDate::currentDate().addDays(7));
    priority = new QComboBox(parent);
    fill_choice(priority, work_order_priorities());
    status = new QComboBox(parent);
    fill_choice(status, work_order_statuses());
    form->addRow(tq("wo_field_quantity", "Količina:"), quantity);
    form->addRow(tq("wo_field_due_date", "Rok:"), due_date);
    form->addRow(tq("wo_field_priority", "Prioritet:"), priority);
    form->addRow(tq("wo_field_status", "Status:"), status);
}

// Every work order integrity box shares this title; only the message differs between create and
// edit.
BoxText integrity_box(const char* message_key, const char* message_fallback) {
    return {"wo_integrity_error_title", "Greška Integriteta", message_key, message_fallback};
}

// Gives none when nothing is chosen. For an entry without data, it gives an empty string, because
// an invalid QVariant converts to empty text.
std::optional<std::string> chosen_id(const QComboBox* combo) {
    if (combo->currentIndex() < 0) return std::nullopt;
    return ss(combo->currentData().toString());
}

}  // namespace

// ====================================================================== create

CreateWorkOrderDialog::CreateWorkOrderDialog(WorkOrderService& service, QWidget* parent)
    : QDialog(parent), service_(service) {
    // setup_ui must create the widgets before anything fills them. The two loads leave no product
    // and no plant chosen, so no version or line list is filled until the user picks one.
    setup_ui();
    load_products();
    load_plants();
    reset_form();
}

void CreateWorkOrderDialog::setup_ui() {
    setWindowTitle(tq("wo_create_dialog_title", "Novi Work Order"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();

    product_combo = new QComboBox(this);
    bom_version_combo = new QComboBox(this);
    plant_combo = new QComboBox(this);
    line_combo = new QComboBox(this);

    form->addRow(tq("wo_field_product", "Proizvod:"), product_combo);
    form->addRow(tq("wo_field_bom_version", "BOM Verzija:"), bom_version_combo);
    form->addRow(tq("wo_field_plant", "Pogon:"), plant_combo);
    form->addRow(tq("wo_field_line", "Linija:"), line_combo);
    add_order_fields(this, form, quantity_spin, due_date_edit, priority_combo, status_combo);
    layout->addLayout(form);
    add_form_buttons(this, layout, cancel_button, save_button);

    // Each dependent list is reloaded whenever its parent's choice changes, including a change
    // back to no choice.
    connect(product_combo, &QComboBox::currentIndexChanged, this, [this] { load_bom_versions(); });
    connect(plant_combo, &QComboBox::currentIndexChanged, this, [this] { load_lines(); });
    connect(save_button, &QPushButton::clicked, this, &CreateWorkOrderDialog::save_work_order);
}

void CreateWorkOrderDialog::load_products() {
    // Blocking keeps clear and fill from firing load_bom_versions for each intermediate index. The
    // block lasts until the function returns.
    QSignalBlocker block(product_combo);
    product_combo->clear();
    fill_choice(product_combo, service_.products());
    // QComboBox chooses entry 0 when items are added to an empty list, so the index is reset here
    // to start with no product.
    product_combo->setCurrentIndex(-1);
}

void CreateWorkOrderDialog::load_bom_versions() {
    // Cleared first, so a product without active versions, or a failed load, leaves no versions of
    // the previous product behind.
    bom_version_combo->clear();
    const auto product = chosen_id(product_combo);
    if (!product) return;
    try {
        for (const VersionChoice& v : service_.active_versions(*product)) {
            // Version "2" with description "Summer" reads "v2 - Summer"; without a description it
            // reads "v2".
            QString label = "v" + qs(v.version);
            if (!v.description.empty()) label += " - " + qs(v.description);
            bom_version_combo->addItem(label, qs(v.id));
        }
        if (bom_version_combo->count() > 0) bom_version_combo->setCurrentIndex(0);
    } catch (const std::exception& e) {
        // The error is logged and shown; the list keeps whatever entries were added before the
        // throw.
        logger().error(std::string("Error loading BOM versions: ") + e.what(), e);
        show_unexpected_error(this, e);
    }
}

void CreateWorkOrderDialog::load_plants() {
    QSignalBlocker block(plant_combo);
    plant_combo->clear();
    fill_choice(plant_combo, service_.plants());
    plant_combo->setCurrentIndex(-1);
}

void CreateWorkOrderDialog::load_lines() {
    // Cleared first for the same reason as the versions: no lines of the previous plant may
    // remain.
    line_combo->clear();
    const auto plant = chosen_id(plant_combo);
    if (!plant) return;
    try {
        fill_choice(line_combo, service_.lines(*plant));
        if (line_combo->count() > 0) line_combo->setCurrentIndex(0);
    } catch (const std::exception& e) {
        logger().error(std::string("Error loading production lines: ") + e.what(), e);
        show_unexpected_error(this, e);
    }
}

void CreateWorkOrderDialog::reset_form() {
    // This index change fires load_bom_versions, which finds no product and leaves the list empty;
    // the plant change does the same for the lines.
    product_combo->setCurrentIndex(-1);
    bom_version_combo->clear();
    plant_combo->setCurrentIndex(-1);
    line_combo->clear();
    quantity_spin->setValue(1);
    due_date_edit->setDate(QDate::currentDate().addDays(7));
    // On a non-editable list, setCurrentText only selects an entry with this exact text. If no
    // such entry exists, the current choice stays.
    priority_combo->setCurrentText("Medium");
    status_combo->setCurrentText(WO_STATUS_PLANNED);
}

void CreateWorkOrderDialog::save_work_order() {
    try {
        // Readability comes first, so every value read below is the field's value for its text.
        if (!numbers_readable(this) || !dates_readable(this)) return;
        const auto product_id = chosen_id(product_combo);
        if (!product_id) {
            show_warning_message(this, error_title(), tq("wo_error_select_product", "Izaberi proizvod!"));
            return;
        }
        // The code is looked up from the id at save time, so a product removed since the list
        // loaded is refused here.
        const auto product_code = service_.product_code(*product_id);
        if (!product_code) {
            show_warning_message(this, error_title(), tq("wo_error_product_not_found", "Proizvod nije pronađen!"));
            return;
        }
        const int quantity = quantity_spin->value();
        if (quantity <= 0) {
            show_warning_message(this, error_title(), tq("wo_error_quantity_positive", "Količina mora biti veća od 0!"));
            return;
        }
        const auto version = chosen_id(bom_version_combo);
        if (!version) {
            show_warning_message(this, error_title(),
                                 tq("wo_error_bom_not_selected",
                                    "BOM verzija nije izabrana!\n\nWork Order mora imati BOM verziju za "
                                    "rezervacije i backflush."));
            // Focus goes to the version list, which stays empty when the product has no active
            // version.
            bom_version_combo->setFocus();
            return;
        }
        NewWorkOrder order;
        order.product_code = *product_code;
        order.quantity = quantity;
        order.status = ss(status_combo->currentText());
        order.priority = ss(priority_combo->currentText());
        order.bom_version_id = *version;
        // Plant and line are optional: with nothing chosen they stay none.
        order.plant_id = chosen_id(plant_combo);
        order.line_id = chosen_id(line_combo);
        const QDate due = due_date_edit->date();
        order.due_date = ss(due.toString(kDateFormat));
        // Only a released or in-progress order with a due date before today asks; a planned order
        // with a past date saves without asking. Declining puts focus on the date and keeps the
        // dialog open.
        if ((order.status == WO_STATUS_RELEASED || order.status == WO_STATUS_IN_PROGRESS) &&
            due < QDate::currentDate()) {
            if (!confirm_action(this, tq("wo_past_due_confirm_title", "Potvrda"),
                                tq("wo_past_due_confirm_message",
                                   "Rok je u prošlosti ({due_date}).\n\nDa li želite da nastavite?",
                                   {{"due_date", order.due_date}}))) {
                due_date_edit->setFocus();
                return;
            }
        }

        // The service generates the order number and returns it, and both the log line and the
        // message use it.
        const std::string order_number = service_.create(order);
        logger().info("Successfully created WO " + order_number + " for product " + order.product_code +
                      ", qty: " + std::to_string(quantity));
        show_success_message(this, tq("success", "Uspešno"),
                             tq("wo_create_success",
                                "Work Order '{order_number}' je kreiran!\n\nProizvod: {product_code}\nKoličina: "
                                "{quantity}\nRok: {due_date}\n\nIdi na Planer Proizvodnje tab za rezervacije.",
                                {{"order_number", order_number},
                                 {"product_code", order.product_code},
                                 {"quantity", quantity},
                                 {"due_date", order.due_date}}));
        // Accepted only after the insert and the message, so any refusal or throw above keeps the
        // entries.
        accept();
    } catch (const std::exception& e) {
        // Only a broken constraint (an order number that exists) has a box of its own.
        const bool integrity = classify_failure(e) == FailureKind::Integrity;
        // The integrity check picks the log prefix. Locked and database failures show the
        // unexpected-error box.
        report_failure(this, logger(),
                       std::string(integrity ? "Database integrity error while creating WO: " : "Error creating WO: ") +
                           e.what(),
                       e,
                       {.integrity = integrity_box("wo_create_integrity_error_message",
                                                   "Greška integriteta podataka:\n{error}\n\nWork Order sa ovim "
                                                   "order_number možda već postoji."),
                        .locked = unexpected_box(),
                        .database = unexpected_box()});
    }
}

// ====================================================================== edit

EditWorkOrderDialog::EditWorkOrderDialog(WorkOrderService& service, WorkOrderEdit order, QWidget* parent)
    : QDialog(parent), service_(service), order_(std::move(order)) {
    // load_data fills the widgets that setup_ui creates, and it clears the touched flag that its
    // own setDate set.
    setup_ui();
    load_data();
}

void EditWorkOrderDialog::setup_ui() {
    setWindowTitle(tq("wo_edit_dialog_title", "Izmeni Work Order"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();

    wo_number_label = new ElidedLabel(this);
    product_label = new ElidedLabel(this);

    form->addRow(tq("wo_field_wo_number", "Work Order #:"), wo_number_label);
    form->addRow(tq("wo_field_product", "Proizvod:"), product_label);
    add_order_fields(this, form, quantity_spin, due_date_edit, priority_combo, status_combo);
    layout->addLayout(form);
    add_form_buttons(this, layout, cancel_button, save_button);

    // This fires for any change, including load_data's own setDate, which is why load_data clears
    // the flag last.
    connect(due_date_edit, &QDateEdit::dateChanged, this, [this] { due_date_touched_ = true; });
    connect(save_button, &QPushButton::clicked, this, &EditWorkOrderDialog::save_work_order);
}

void EditWorkOrderDialog::load_data() {
    wo_number_label->setText(qs(order_.order_number));
    // Without a stored name, the label shows the code alone.
    product_label->setText(
        qs(order_.product_name.empty() ? order_.product_code : order_.product_code + " - " + order_.product_name));

    // A stored quantity beyond the field's range shows whole and marked, and stays as it is
    // unless the user types one the field takes.
    loaded_quantity_ = order_.quantity.value_or(1);
    quantity_spin->show_stored_value(loaded_quantity_);

    // A stored date that is missing or not yyyy-MM-dd leaves the field at its initial value;
    // it is written only when the user sets a date.
    const QDate due = order_.due_date ? QDate::fromString(qs(*order_.due_date), kDateFormat) : QDate();
    if (due.isValid()) due_date_edit->setDate(due);

    // A stored priority or status the lists do not hold stays selectable, so it is kept
    // unless the user picks another one.
    auto select = [](QComboBox* combo, const std::string& stored) {
        // findText matches exactly and case-sensitively by default, so a stored "medium" is added
        // as an entry of its own.
        int index = combo->findText(qs(stored));
        if (index < 0) {
            combo->addItem(qs(stored));
            index = combo->count() - 1;
        }
        combo->setCurrentIndex(index);
    };
    // An empty stored value counts as "Medium", or as planned for the status. While that default
    // stays chosen, the field counts as unchanged and is not written.
    loaded_priority_ = order_.priority.empty() ? "Medium" : order_.priority;
    loaded_status_ = order_.status.empty() ? WO_STATUS_PLANNED : order_.status;
    select(priority_combo, loaded_priority_);
    select(status_combo, loaded_status_);
    // Cleared last, because the setDate above has already fired dateChanged.
    due_date_touched_ = false;
}

WorkOrderChanges EditWorkOrderDialog::changed_fields() const {
    WorkOrderChanges changes;
    // A quantity the field only shows as stored is never sent. A loaded 5 set back to 5 is not
    // sent either.
    if (!quantity_spin->keeps_stored_value() && quantity_spin->value() != loaded_quantity_)
        changes.quantity = quantity_spin->value();
    // The date is compared only after the user has touched it. Touching it and setting it back to
    // the stored text sends nothing. Without a stored date, any date the user sets is sent.
    if (due_date_touched_) {
        std::string due = ss(due_date_edit->date().toString(kDateFormat));
        if (!order_.due_date || *order_.due_date != due) changes.due_date = due;
    }
    std::string priority = ss(priority_combo->currentText());
    // Compared with the loaded value, defaults included, not with the raw stored one.
    if (priority != loaded_priority_) changes.priority = priority;
    std::string status = ss(status_combo->currentText());
    if (status != loaded_status_) changes.status = status;
    return changes;
}

void EditWorkOrderDialog::save_work_order() {
    try {
        if (!numbers_readable(this) || !dates_readable(this)) return;
        // Checked on every save, even when the quantity itself was not changed.
        if (quantity_spin->value() <= 0) {
            show_warning_message(this, error_title(), tq("wo_error_quantity_positive", "Količina mora biti veća od 0!"));
            return;
        }
        // Only the changes go to the service, with the row version read when the edit began; the
        // version lets an edit made since by another user surface as a version conflict.
        service_.update(order_.id, changed_fields(), order_.row_version);
        logger().info("Successfully updated WO " + order_.id);
        show_success_message(this, tq("success", "Uspešno"),
                             tq("wo_edit_success", "Work Order je izmenjen!\n\nAžurirani podaci su sačuvani."));
        accept();
    } catch (const std::exception& e) {
        const FailureTexts texts{
            .conflict = BoxText{"optimistic_lock_conflict_title", "Podaci su izmenjeni", "wo_edit_optimistic_lock_message",
                                "Work Order je izmenjen od strane drugog korisnika.\n\nMolimo osvežite podatke i "
                                "pokušajte ponovo."},
            .integrity = integrity_box("wo_edit_integrity_error_message",
                                       "Greška integriteta podataka:\n{error}\n\nProveri da li su podaci validni.")};
        // A conflict is another user's edit, not a fault: it is logged as a warning.
        if (classify_failure(e) == FailureKind::VersionConflict) {
            logger().warning("Optimistic lock conflict while updating WO " + order_.id + ": " + e.what());
            show_failure_box(this, e, texts);
            return;
        }
        // Every other failure kind is logged as an error under this prefix and shown with the same
        // texts.
        report_failure(this, logger(), "Error updating WO " + order_.id + ": " + e.what(), e, texts);
    }
}

}  // namespace torva::plant
