/*
 * Builds the modal dialogs that add a price for a material or finished good and that edit a stored
 * price record. Both share the price, unit and validity-date rows and the checks in the anonymous
 * namespace. AddPriceDialog fills an editable item chooser by type. Its save first checks that
 * numbers and dates are readable, then resolves the item from a picked entry, a lookup of the
 * typed text or an automatic create, then checks price, unit and dates before calling add_price.
 * EditPriceDialog shows the stored record, snapshots what it showed and tracks which date fields
 * were touched. On save it checks and writes only the changed fields, passing the row_version so a
 * concurrent change surfaces as a version conflict.
 */
#include "plant/ui/dialogs/price_dialogs.h"

#include <QComboBox>
#include <QCompleter>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

#include "common/i18n.h"
#include "common/logger.h"
#include "common/number_format.h"
#include "plant/services/failure.h"
#include "plant/store/constants.h"
#include "plant/ui/dialogs/create_material_dialog.h"
#include "plant/ui/dialogs/form_buttons.h"
#include "plant/ui/dialogs/form_fields.h"
#include "plant/ui/failure_reporter.h"
#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"
#include "widgets/number_field.h"

namespace torva::plant {

namespace {

Logger& logger() { return get_logger("ui.price_dialogs"); }

constexpr const char* kDateFormat = "yyyy-MM-dd";
// Limit in QString characters, checked after trimming and after a blank unit gets the default.
constexpr int kMaxUnitLength = 20;

QString error_title() { return tq("error", "Greška"); }

// A null focus leaves keyboard focus where it was.
void refuse(QWidget* parent, QWidget* focus, const QString& text) {
    show_warning_message(parent, error_title(), text);
    if (focus) focus->setFocus();
}

std::string date_text(const QDate& d) { return ss(d.toString(kDateFormat)); }

// A stored date counts only when it is exactly a valid "yyyy-MM-dd".
QDate stored_date(const std::optional<std::string>& text) {
    // A missing or empty text gives a null QDate, which callers treat as no usable date.
    if (!text || text->empty()) return {};
    const QString s = qs(*text);
    QDate d = QDate::fromString(s, kDateFormat);
    // The round trip refuses any text that parses but does not format back to exactly the same
    // string.
    return d.isValid() && d.toString(kDateFormat) == s ? d : QDate();
}

// Default end date of a new price: ten years from today.
QDate ten_years_on() { return QDate::currentDate().addYears(10); }

// The end field's minimum date is the marker for an open end.
bool open_end(const QDateEdit* edit) { return edit->date() == edit->minimumDate(); }

// The end date of the field: none for an open end.
std::optional<std::string> end_of(const QDateEdit* edit) {
    if (open_end(edit)) return std::nullopt;
    return date_text(edit->date());
}

// Price, unit, start and end rows of the form, and the Cancel / Save row under it.
void add_price_fields(QDialog* dialog, QFormLayout* form, QVBoxLayout* layout, PriceFormFields& f) {
    f.price = new DecimalField(dialog);
    f.price->setDecimals(PRICE_DECIMALS);
    f.price->setRange(0.0, MAX_PRICE);
    f.price->set_above_zero(true);  // 0 is refused with its own message (price_ok)
    f.price->setSuffix(qs(" " + get_currency()));
    f.unit = new QLineEdit(QString::fromLatin1(DEFAULT_UOM), dialog);
    f.valid_from = make_date_field(dialog);
    f.valid_from->setDate(QDate::currentDate());
    f.valid_to_field = new EndDateField(dialog);
    // The form shows the EndDateField wrapper; the code reads and sets dates through its inner
    // QDateEdit.
    f.valid_to = f.valid_to_field->date_edit();
    f.valid_to->setDate(ten_years_on());
    form->addRow(tq("price_field_price", "Cena:"), f.price);
    form->addRow(tq("price_field_unit", "Jedinica:"), f.unit);
    form->addRow(tq("price_field_valid_from", "Važi od:"), f.valid_from);
    form->addRow(tq("price_field_valid_to_optional", "Važi do (opciono):"), f.valid_to_field);
    layout->addLayout(form);
    add_form_buttons(dialog, layout, f.cancel, f.save);
}

// ---------------------------------------------------------------- the shared checks

bool price_ok(QWidget* parent, const PriceFormFields& f) {
    // Only a strictly positive price passes; 0 gets this message and focus returns to the price
    // field.
    if (f.price->value() > 0) return true;
    refuse(parent, f.price, tq("price_error_positive_price", "Cena mora biti veća od 0!"));
    return false;
}

// The unit as stored: trimmed, "pcs" when blank; none when it is too long (refused).
std::optional<std::string> unit_of(QWidget* parent, const PriceFormFields& f) {
    QString unit = f.unit->text().trimmed();
    if (unit.isEmpty()) unit = QString::fromLatin1(DEFAULT_UOM);
    // Checked after defaulting, so a blank field never fails; a 21-character unit is refused.
    if (unit.size() > kMaxUnitLength) {
        refuse(parent, f.unit, tq("price_error_unit_too_long", "Jedinica ne može biti duža od 20 karaktera!"));
        return std::nullopt;
    }
    return ss(unit);
}

// An end before the start is refused; an open end has nothing to compare.
bool dates_ok(QWidget* parent, const PriceFormFields& f, const std::string& from, const std::optional<std::string>& to) {
    // Plain string comparison works because both are yyyy-MM-dd, where text order is date order:
    // "2024-03-01" >= "2024-02-28" passes. An equal start and end also passes.
    if (!to || to->empty() || *to >= from) return true;
    refuse(parent, f.valid_to,
           tq("date_valid_to_before_valid_from", "Datum 'Važi do' ne može biti pre datuma 'Važi od'!"));
    return false;
}

// The success text of both dialogs; an open end reads "Neograničeno".
QString saved_text(const char* key, const char* fallback, const std::string& code, const std::string& name,
                   double price, const std::string& uom, const std::string& from, const std::optional<std::string>& to) {
    // t returns a std::string, so the open-end word can stand in for the date text.
    const std::string end = to && !to->empty() ? *to : t("valid_to_unlimited_text", "Neograničeno");
    return tq(key, fallback,
              {{"code", code}, {"name", name}, {"price", format_plain(price)}, {"uom", uom},
               {"valid_from", from}, {"valid_to", end}});
}

BoxText integrity_box(const char* message_key, const char* message_fallback) {
    return {"price_integrity_error_title", "Greška Integriteta", message_key, message_fallback};
}

}  // namespace

// ====================================================================== add

AddPriceDialog::AddPriceDialog(Database& db, QWidget* parent) : QDialog(parent), db_(db), service_(db) {
    // setup_ui must come first because load_materials reads type_combo_ and reset_form touches
    // every field.
    setWindowTitle(tq("price_dialog_add_title", "Dodaj Cenu"));
    setModal(true);
    setup_ui();
    load_materials();
    reset_form();
}

void AddPriceDialog::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    type_combo_ = new QComboBox(this);
    // Each type item carries its stored type code as data, which load_materials and save_price
    // read back.
    type_combo_->addItem(tq("price_item_type_material", "Materijal"), QString::fromLatin1(MATERIAL_TYPE_MATERIAL));
    type_combo_->addItem(tq("price_item_type_fg", "Gotov Proizvod (FG)"), QString::fromLatin1(MATERIAL_TYPE_FG));
    item_combo_ = new QComboBox(this);
    item_combo_->setEditable(true);
    // NoInsert keeps typed text out of the item list; the text is resolved only on save.
    item_combo_->setInsertPolicy(QComboBox::NoInsert);
    keep_chooser_narrow(item_combo_);
    form->addRow(tq("price_field_item_type", "Tip artikla:"), type_combo_);
    form->addRow(tq("price_field_item_name", "Naziv artikla:"), item_combo_);
    add_price_fields(this, form, layout, fields_);
    connect(fields_.save, &QPushButton::clicked, this, &AddPriceDialog::save_price);
}

void AddPriceDialog::load_materials() {
    const std::string type = ss(type_combo_->currentData().toString());
    item_combo_->clear();
    for (const PriceItem& item : service_.items_of_type(type)) {
        // Entry text reads "[M] code - name" or "[FG] code - name", and the entry's data holds the
        // item id.
        const char* tag = item.type == MATERIAL_TYPE_FG ? "[FG] " : "[M] ";
        item_combo_->addItem(qs(tag + item.code + " - " + item.name), qs(item.id));
    }
    // A fresh completer over the reloaded model, parented to the chooser; it matches entry starts
    // without regard to case.
    auto* completer = new QCompleter(item_combo_->model(), item_combo_);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchStartsWith);
    item_combo_->setCompleter(completer);
}

void AddPriceDialog::filter_materials_by_type() {
    // Saved first because clear() in load_materials empties the edit text; it is put back after
    // the reload.
    const QString typed = item_combo_->currentText().trimmed();
    load_materials();
    if (!typed.isEmpty()) item_combo_->setEditText(typed);
}

void AddPriceDialog::reset_form() {
    type_combo_->setCurrentIndex(0);
    // Index -1 plus an empty text leaves no item preselected, so shown_entry_id gives nothing
    // until the planner picks one.
    item_combo_->setCurrentIndex(-1);
    item_combo_->setEditText(QString());
    fields_.price->setValue(0.0);
    fields_.unit->setText(QString::fromLatin1(DEFAULT_UOM));
    fields_.valid_from->setDate(QDate::currentDate());
    fields_.valid_to->setDate(ten_years_on());
}

std::optional<std::string> AddPriceDialog::shown_entry_id() const {
    // An entry picked earlier stays current while the planner types over it; it counts only
    // while the field still shows its text.
    const int index = item_combo_->currentIndex();
    // Picking "[M] A1 - Steel" and then typing "Steel 2" keeps the index but changes the text, so
    // no id is returned and the typed text gets looked up instead.
    if (index < 0 || item_combo_->currentText() != item_combo_->itemText(index)) return std::nullopt;
    return ss(item_combo_->itemData(index).toString());
}

std::optional<PriceItem> AddPriceDialog::create_new_material_auto(const QString& name, const std::string& type) {
    try {
        PriceItem item = service_.create_item(ss(name), type);
        logger().info("Auto-created item " + item.code + " - " + item.name + " (" + type + ")");
        load_materials();
        // Reloads the list and selects the new item by id; findData gives -1 when the id is
        // absent, which clears the selection.
        item_combo_->setCurrentIndex(item_combo_->findData(qs(item.id)));
        return item;
    } catch (const std::exception& e) {
        logger().error("Error auto-creating item " + ss(name), e);
        show_error_message(this, error_title(),
                           tq("price_create_material_error", "Greška pri kreiranju artikla:\n{error}",
                              {{"error", e.what()}}));
        // The error box has been shown; the caller only stops.
        return std::nullopt;
    }
}

// Splits a tagged entry text: "[M] A1 - Steel" gives code "A1" and name "Steel". Without " - "
// both get the text after the tag, and untagged text is used whole for both.
std::optional<std::string> AddPriceDialog::create_new_material(const QString& entered_text) {
    QString code = entered_text;
    QString name = entered_text;
    if (entered_text.startsWith('[') && entered_text.contains(']')) {
        const QString rest = entered_text.mid(entered_text.indexOf(']') + 1).trimmed();
        const int dash = rest.indexOf(" - ");
        code = dash < 0 ? rest : rest.left(dash);
        name = dash < 0 ? rest : rest.mid(dash + 3);
    }
    try {
        CreateMaterialDialog dialog(db_, code, name, this);
        // A cancelled dialog, or one that created nothing, gives no id.
        if (run_dialog(dialog) != QDialog::Accepted || !dialog.created()) return std::nullopt;
        // The item the dialog created, whatever code it was given in the end.
        return dialog.created()->id;
    } catch (const std::exception& e) {
        logger().error("Error opening the material creation dialog", e);
        show_unexpected_error(this, e);
        return std::nullopt;
    }
}

std::optional<std::string> AddPriceDialog::resolve_item(const std::string& type) {
    const std::string typed = ss(item_combo_->currentText().trimmed());
    const QString name = qs(typed_item_name(typed, EntryName::Split));
    // An empty name part refuses the save, with focus on the item chooser.
    if (name.isEmpty()) {
        refuse(this, item_combo_, tq("price_error_enter_item_name", "Unesi naziv artikla!"));
        return std::nullopt;
    }
    // A picked entry wins over a lookup; its id is refused when the service no longer returns that
    // item.
    if (auto id = shown_entry_id()) {
        if (service_.item_by_id(*id)) return id;
        refuse(this, nullptr, tq("price_error_item_not_found", "Artikal nije pronađen!"));
        return std::nullopt;
    }
    // The typed text is looked up within the chosen type. Found uses that item, Ambiguous refuses
    // with the candidates' text, and NotFound falls through to an automatic create.
    const ItemLookup lookup = service_.find_item(typed, type);
    switch (lookup.status) {
        case ItemLookup::Status::Found: return lookup.item.id;
        case ItemLookup::Status::Ambiguous:
            refuse(this, item_combo_, ambiguous_item_text(lookup));
            return std::nullopt;
        case ItemLookup::Status::NotFound: break;
    }

    // The new item gets the name part and the chosen type; its code is taken from the created item
    // for the message.
    auto created = create_new_material_auto(name, type);
    if (!created) return std::nullopt;
    const QString type_name = type == MATERIAL_TYPE_FG ? QStringLiteral("Gotov Proizvod") : QStringLiteral("Materijal");
    show_success_message(this, QStringLiteral("%1 kreiran").arg(type_name),
                         QStringLiteral("%1 je automatski kreiran!\n\nŠifra: %2\nNaziv: %3\n\nNastavite sa unosom cene.")
                             .arg(type_name, qs(created->code), name));
    return created->id;
}

void AddPriceDialog::save_price() {
    // Declared outside the try so the failure log can name the typed item.
    std::string item_text;
    try {
        // Before the item is looked up or made: a price or date the field does not read stops
        // the save.
        if (!numbers_readable(this) || !dates_readable(this)) return;
        const std::string type = ss(type_combo_->currentData().toString());
        item_text = ss(item_combo_->currentText().trimmed());
        // The item is resolved, and possibly created, before the price, unit and dates are
        // checked. An automatically created item therefore stays even when a later check refuses
        // the save.
        const auto material_id = resolve_item(type);
        if (!material_id) return;
        if (!price_ok(this, fields_)) return;
        const auto unit = unit_of(this, fields_);
        if (!unit) return;
        const std::string from = date_text(fields_.valid_from->date());
        // An open end gives no end date, which dates_ok skips.
        const std::optional<std::string> to = end_of(fields_.valid_to);
        if (!dates_ok(this, fields_, from, to)) return;

        const double price = fields_.price->value();
        // An empty result means the service found no item for the id, which gets its own refusal.
        const auto item = service_.add_price({*material_id, price, *unit, from, to});
        if (!item) {
            refuse(this, nullptr, tq("price_error_material_not_found", "Materijal nije pronađen!"));
            return;
        }
        logger().info("Added price " + format_plain(price) + " " + *unit + " for " + item->code + " from " + from);
        show_success_message(this, tq("success", "Uspešno"),
                             saved_text("price_add_success",
                                        "Cena je dodata!\n\nMaterijal: {code} - {name}\nCena: {price} {uom}\nVaži od: "
                                        "{valid_from}\nVaži do: {valid_to}",
                                        item->code, item->name, price, *unit, from, to));
        // Accepted only after add_price returned the item; every refusal above returns with the
        // typed values kept.
        accept();
    } catch (const std::exception& e) {
        // A locked database counts as any other error here.
        report_failure(this, logger(), "Error adding price for " + item_text, e,
                       {.integrity = integrity_box("price_add_integrity_error_message",
                                                   "Greška integriteta podataka:\n{error}\n\nCena za ovaj materijal i "
                                                   "datum možda već postoji."),
                        .locked = unexpected_box(),
                        .database = unexpected_box()});
    }
}

// ====================================================================== edit

EditPriceDialog::EditPriceDialog(Database& db, PriceRecord price, QWidget* parent)
    : QDialog(parent), service_(db), price_(std::move(price)) {
    setWindowTitle(tq("price_dialog_edit_title", "Izmeni Cenu"));
    setModal(true);
    setup_ui();
    // load_data runs after setup_ui because it fills the fields that setup_ui creates and
    // connects.
    load_data();
}

void EditPriceDialog::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    item_label_ = new ElidedLabel(this);
    form->addRow(tq("price_field_item_name", "Naziv artikla:"), item_label_);
    add_price_fields(this, form, layout, fields_);
    // Any dateChanged marks a field touched, including the setDate calls in load_data; load_data
    // clears both flags afterwards.
    connect(fields_.valid_from, &QDateEdit::dateChanged, this, [this] { from_touched_ = true; });
    connect(fields_.valid_to, &QDateEdit::dateChanged, this, [this] { to_touched_ = true; });
    connect(fields_.save, &QPushButton::clicked, this, &EditPriceDialog::save_price);
}

void EditPriceDialog::load_data() {
    item_label_->setText(qs(price_.code + " - " + price_.name));
    // The field holds two decimals up to 999,999.99; a stored price it cannot hold shows whole
    // and marked, and stays as it is unless the planner types one the field takes.
    fields_.price->show_stored_value(price_.unit_price);
    // False when the field could not hold the stored price as it is.
    stored_price_held_ = fields_.price->text_acceptable();
    fields_.unit->setText(price_.uom.empty() ? QString::fromLatin1(DEFAULT_UOM) : qs(price_.uom));

    const QDate from = stored_date(price_.valid_from);
    stored_from_invalid_ = !from.isValid();
    // An invalid stored start shows 2000-01-01 and sets the flag, so save refuses until the
    // planner sets the date.
    fields_.valid_from->setDate(from.isValid() ? from : QDate(2000, 1, 1));

    const bool open = !price_.valid_to || price_.valid_to->empty();
    const QDate to = stored_date(price_.valid_to);
    // Only a non-empty end that is not a valid date counts as invalid; a missing or empty end is
    // an open end.
    stored_to_invalid_ = !open && !to.isValid();
    // An open end maps to the open-end marker, a valid end to itself, and an invalid end to the
    // ten-year default.
    fields_.valid_to->setDate(open ? fields_.valid_to->minimumDate() : to.isValid() ? to : ten_years_on());

    // The snapshot is taken after filling, so changed_fields compares against what the dialog
    // showed and not against the raw stored values.
    loaded_price_ = fields_.price->value();
    loaded_unit_ = fields_.unit->text();
    loaded_from_ = fields_.valid_from->date();
    loaded_to_ = fields_.valid_to->date();
    from_touched_ = false;
    to_touched_ = false;
}

PriceChanges EditPriceDialog::changed_fields() const {
    PriceChanges changes;
    // Written unless the field still keeps the stored value; when the stored price was not held,
    // any accepted typed value is written even if it compares equal.
    if (!fields_.price->keeps_stored_value() && (!stored_price_held_ || fields_.price->value() != loaded_price_))
        changes.unit_price = fields_.price->value();
    // The raw text is compared and trimmed only afterwards, so adding a space around an unchanged
    // unit still counts as a change.
    if (fields_.unit->text() != loaded_unit_) {
        const QString unit = fields_.unit->text().trimmed();
        changes.uom = unit.isEmpty() ? std::string(DEFAULT_UOM) : ss(unit);
    }
    // When the stored start was invalid, a touched field writes even if it still shows the
    // 2000-01-01 placeholder.
    if (from_touched_ && (stored_from_invalid_ || fields_.valid_from->date() != loaded_from_))
        changes.valid_from = date_text(fields_.valid_from->date());
    if (to_touched_ && (stored_to_invalid_ || fields_.valid_to->date() != loaded_to_))
        changes.valid_to = end_of(fields_.valid_to);
    return changes;
}

void EditPriceDialog::save_price() {
    try {
        if (!numbers_readable(this) || !dates_readable(this)) return;
        // A stored date that is no date is not replaced behind the planner's back.
        if (stored_from_invalid_ && !from_touched_) {
            refuse(this, fields_.valid_from,
                   tq("price_error_invalid_stored_valid_from",
                      "Sačuvani datum 'Važi od' ({value}) nije ispravan datum.\n\nPostavi datum pre čuvanja.",
                      {{"value", price_.valid_from.value_or(std::string())}}));
            return;
        }
        if (stored_to_invalid_ && !to_touched_) {
            refuse(this, fields_.valid_to,
                   tq("price_error_invalid_stored_valid_to",
                      "Sačuvani datum 'Važi do' ({value}) nije ispravan datum.\n\nPostavi datum pre čuvanja.",
                      {{"value", price_.valid_to.value_or(std::string())}}));
            return;
        }
        // Only what the planner changed is checked and written.
        const PriceChanges changes = changed_fields();
        // Only changed fields are checked; unit_of runs here just for its refusal, since
        // changes.uom is already computed.
        if (changes.unit_price && !price_ok(this, fields_)) return;
        if (changes.uom && !unit_of(this, fields_)) return;
        // Unchanged dates fall back to the stored ones, with an empty start when none is stored.
        const std::string from = changes.valid_from.value_or(price_.valid_from.value_or(std::string()));
        const std::optional<std::string> to = changes.valid_to ? *changes.valid_to : price_.valid_to;
        // The start and end are compared only when at least one of them changed.
        if ((changes.valid_from || changes.valid_to) && !dates_ok(this, fields_, from, to)) return;

        std::string code = price_.code;
        std::string name = price_.name;
        // The message shows the item's current code and name, or the ones loaded with the price
        // when the service returns no item.
        if (auto item = service_.item_by_id(price_.material_id)) {
            code = item->code;
            name = item->name;
        }
        // The row_version read at open guards the write; a concurrent change comes back as an
        // exception classified VersionConflict.
        service_.update_price(price_.id, changes, price_.row_version);
        // The message shows the changed value where there is one, otherwise the stored one.
        const double price = changes.unit_price.value_or(price_.unit_price);
        const std::string uom = changes.uom.value_or(price_.uom.empty() ? std::string(DEFAULT_UOM) : price_.uom);
        logger().info("Updated price " + price_.id + " for " + code);
        show_success_message(this, tq("success", "Uspešno"),
                             saved_text("price_edit_success",
                                        "Cena je izmenjena!\n\nMaterijal: {code} - {name}\nCena: {price} {uom}\nVaži "
                                        "od: {valid_from}\nVaži do: {valid_to}",
                                        code, name, price, uom, from, to));
        accept();
    } catch (const std::exception& e) {
        // One set of texts serves both branches below; kinds not set here are left to the
        // reporter's defaults.
        const FailureTexts texts{
            .conflict = BoxText{"optimistic_lock_conflict_title", "Podaci su izmenjeni",
                                "price_optimistic_lock_conflict_message",
                                "Cena je izmenjena od strane drugog korisnika.\n\nMolimo osvežite podatke i pokušajte "
                                "ponovo."},
            .integrity = integrity_box("price_edit_integrity_error_message",
                                       "Greška integriteta podataka:\n{error}\n\nProveri da li su podaci validni.")};
        // A version conflict is logged as a warning and shown directly; every other failure goes
        // through report_failure with a log message that names the price id.
        if (classify_failure(e) == FailureKind::VersionConflict) {
            logger().warning("Optimistic lock conflict while updating price " + price_.id + ": " + e.what());
            show_failure_box(this, e, texts);
        } else {
            report_failure(this, logger(), "Error updating price " + price_.id, e, texts);
        }
    }
}

}  // namespace torva::plant
