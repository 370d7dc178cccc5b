/*
 * Modal form dialogs for bills of materials: creating a version for a finished good, adding a
 * material line to an active version, and editing a version or a line. Each dialog derives from
 * BomFormDialog, which holds a BomService over the database, a form layout, and cancel and save
 * buttons whose click runs the dialog's own save method. A save reads the fields and checks them,
 * showing a warning and returning at the first failed check. It then calls the service, turns its
 * result codes into warnings, and on success shows a message and accepts the dialog. The edit
 * dialogs remember what they loaded and send only the fields the planner changed, together with
 * the record's row version, and a failure classified as a version conflict gets its own box.
 */
#include "plant/ui/dialogs/bom_dialogs.h"

#include <QComboBox>
#include <QCompleter>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/logger.h"
#include "common/number_format.h"
#include "plant/store/constants.h"
#include "plant/ui/dialogs/form_buttons.h"
#include "plant/ui/dialogs/form_fields.h"
#include "plant/ui/failure_reporter.h"
#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"
#include "widgets/number_field.h"

namespace torva::plant {

namespace {

// Every log line of these dialogs goes to this one named logger, fetched again on each call.
Logger& logger() { return get_logger("ui.bom_dialogs"); }

// One text form for both reading stored dates and writing them, so a date written here parses back
// here.
constexpr const char* kDateFormat = "yyyy-MM-dd";

// Shows a warning under the shared warning title; key and fallback pick the translated message,
// and params fill its {name} placeholders.
void warn(QWidget* parent, std::string_view key, std::string_view fallback, const TParams& params = {}) {
    show_warning_message(parent, tq("warning", "Upozorenje"), tq(key, fallback, params));
}

// Length as the planner counts characters (code points, not UTF-16 units).
int length_of(const QString& text) { return static_cast<int>(text.toUcs4().size()); }

std::string date_text(const QDate& d) { return ss(d.toString(kDateFormat)); }

// Absent or empty text gives a null QDate, and text not in the yyyy-MM-dd form gives an invalid
// one; callers use isValid to tell either from a real date.
QDate parse_date(const std::optional<std::string>& text) {
    if (!text || text->empty()) return {};
    return QDate::fromString(qs(*text), kDateFormat);
}

// The end-date field uses its minimum date to mean no end, so moving it to the minimum is how the
// planner leaves a version open-ended.
bool is_open_end(const QDateEdit* edit) { return edit->date() == edit->minimumDate(); }

// Gives no value for an open end and the date text otherwise; both dialogs pass this on as
// valid_to.
std::optional<std::string> end_date_value(const QDateEdit* edit) {
    if (is_open_end(edit)) return std::nullopt;
    return date_text(edit->date());
}

// Both line dialogs build their quantity field here, so a quantity has the same decimals and range
// whether it is added or edited.
DecimalField* make_quantity_spin(QWidget* parent) {
    auto* spin = new DecimalField(parent);
    spin->setDecimals(QUANTITY_DECIMALS);
    spin->setRange(MIN_QUANTITY, MAX_QUANTITY);
    return spin;
}

// The insert of the two create dialogs: a broken constraint has its own box, every other
// failure (a locked database included) is unexpected.
FailureTexts create_failure_texts(std::string_view integrity_fallback) {
    return {.integrity = BoxText{"bom_integrity_error_title", "Greška Integriteta", "bom_integrity_error_message",
                                 std::string(integrity_fallback)},
            .locked = unexpected_box(),
            .database = unexpected_box()};
}

// The update of the two edit dialogs, in the fixed order; a conflict is logged as a warning
// without its trace.
void report_edit_failure(QWidget* parent, std::string_view what, const std::exception& e, BoxText conflict) {
    // Only the conflict box is passed in; every edit shares the same integrity text.
    const FailureTexts texts{
        .conflict = std::move(conflict),
        .integrity = BoxText{"bom_integrity_error_title", "Greška Integriteta", "bom_integrity_error_message",
                             "Greška integriteta podataka:\n{error}\n\nProveri da li su podaci validni."}};
    // A conflict shows its box directly and is logged as a warning, so it skips report_failure;
    // every other failure, integrity included, goes through report_failure with the same texts.
    if (classify_failure(e) == FailureKind::VersionConflict) {
        logger().warning(std::string(what) + ": " + e.what());
        show_failure_box(parent, e, texts);
        return;
    }
    report_failure(parent, logger(), what, e, texts);
}

}  // namespace

// ---------------------------------------------------------------- shared frame

BomFormDialog::BomFormDialog(Database& db, const QString& title, QWidget* parent) : QDialog(parent), service_(db) {
    setWindowTitle(title);
    setModal(true);
    // The form is the first item in the vertical layout, so the buttons that add_buttons appends
    // always sit below every form row.
    layout_ = new QVBoxLayout(this);
    form_ = new QFormLayout();
    layout_->addLayout(form_);
}

// Each subclass calls this once, at the end of its setup_ui; the save callback runs on every
// click, and the dialog stays open until that callback calls accept.
void BomFormDialog::add_buttons(const std::function<void()>& save) {
    add_form_buttons(this, layout_, cancel_button_, save_button_);
    connect(save_button_, &QPushButton::clicked, this, save);
}

// ---------------------------------------------------------------- new version

CreateBOMVersionDialog::CreateBOMVersionDialog(Database& db, QWidget* parent)
    : BomFormDialog(db, tq("bom_dialog_create_title", "Kreiranje BOM Verzije"), parent) {
    // The combo must exist before load_products fills it, and reset_form runs last to clear the
    // selection, because adding the first item to an empty QComboBox makes that item current.
    setup_ui();
    load_products();
    reset_form();
}

void CreateBOMVersionDialog::setup_ui() {
    QFormLayout* form = this->form();
    product_combo_ = new QComboBox(this);
    // Any text may be typed; it is resolved to a good on save and never added to the list as an
    // entry.
    product_combo_->setEditable(true);
    product_combo_->setInsertPolicy(QComboBox::NoInsert);
    keep_chooser_narrow(product_combo_);
    version_edit_ = new QLineEdit(this);
    version_edit_->setPlaceholderText(tq("bom_placeholder_version_example", "npr. 1.0"));
    description_edit_ = new QLineEdit(this);
    description_edit_->setPlaceholderText(tq("bom_placeholder_description", "Opis BOM verzije"));
    valid_from_edit_ = make_date_field(this);
    valid_to_field_ = new EndDateField(this);
    valid_to_edit_ = valid_to_field_->date_edit();
    form->addRow(tq("bom_field_product_fg_name", "Proizvod (FG - naziv):"), product_combo_);
    form->addRow(tq("bom_field_version", "Verzija:"), version_edit_);
    form->addRow(tq("bom_field_description", "Opis:"), description_edit_);
    form->addRow(tq("bom_field_valid_from", "Važi od:"), valid_from_edit_);
    form->addRow(tq("bom_field_valid_to_optional", "Važi do (opciono):"), valid_to_field_);
    add_buttons([this] { save_bom_version(); });
}

void CreateBOMVersionDialog::load_products() {
    const std::vector<ItemChoice> goods = service_.finished_goods();
    product_combo_->clear();
    QStringList completions;
    for (const ItemChoice& g : goods) {
        // Each good is listed as "code - name" and carries its id as item data, which
        // resolve_product reads back.
        const QString entry = qs(g.code + " - " + g.name);
        product_combo_->addItem(entry, qs(g.id));
        // The completer offers the code, the name and the combined entry, and with
        // contains-matching a fragment of any of them brings up the good.
        completions << qs(g.code) << qs(g.name) << entry;
    }
    // With no goods there is nothing to complete, so no completer is set.
    if (goods.empty()) return;
    auto* completer = new QCompleter(completions, product_combo_);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    product_combo_->setCompleter(completer);
}

void CreateBOMVersionDialog::reset_form() {
    // Index -1 together with empty edit text leaves no product chosen, so the planner must pick or
    // type one.
    product_combo_->setCurrentIndex(-1);
    product_combo_->setEditText({});
    version_edit_->clear();
    description_edit_->clear();
    valid_from_edit_->setDate(QDate::currentDate());
    // The end date starts ten years after today rather than open; the planner opens it by moving
    // the field to its minimum.
    valid_to_edit_->setDate(QDate::currentDate().addYears(10));
}

// Creates the good, reloads the combo so the new good is listed, and selects it by id; returns
// that id, or no value after logging the error and showing an unexpected-error box.
std::optional<std::string> CreateBOMVersionDialog::create_new_fg_product_auto(const std::string& name) {
    try {
        const ItemChoice item = service_.create_finished_good(name);
        load_products();
        // findData gives -1 when the id is not in the list, which leaves no entry selected.
        product_combo_->setCurrentIndex(product_combo_->findData(qs(item.id)));
        return item.id;
    } catch (const std::exception& e) {
        logger().error("Error creating finished good " + name, e);
        show_error_message(this, tq("error", "Greška"), unexpected_error_text(e));
    }
    return std::nullopt;
}

std::optional<ItemChoice> CreateBOMVersionDialog::resolve_product(const std::string& text) {
    // An entry counts only while the field shows exactly its text (the combo keeps an entry
    // current after other text was typed over it); typing an entry's text counts as choosing it.
    const QString typed = qs(text);
    int chosen = -1;
    const int current = product_combo_->currentIndex();
    // The current entry is tried first, so when two entries share the typed text, the one the
    // planner picked wins over the first in the list.
    if (current >= 0 && product_combo_->itemText(current) == typed) {
        chosen = current;
    } else {
        for (int i = 0; i < product_combo_->count() && chosen < 0; ++i)
            if (product_combo_->itemText(i) == typed) chosen = i;
    }
    if (chosen >= 0) {
        // The good is read again by its id, so a good removed after the list was loaded gives the
        // not-found warning.
        auto item = service_.finished_good(ss(product_combo_->itemData(chosen).toString()));
        if (!item) warn(this, "bom_error_product_not_found", "Proizvod nije pronađen!");
        return item;
    }
    // Text matching no entry goes to the service lookup, which reports one good, several, or none.
    const ItemLookup found = service_.find_finished_good(text);
    switch (found.status) {
        case ItemLookup::Status::Found: return ItemChoice{found.item.id, found.item.code, found.item.name};
        // With several matches nothing is chosen or created; the planner is told which goods
        // matched and must type more.
        case ItemLookup::Status::Ambiguous:
            show_warning_message(this, tq("warning", "Upozorenje"), ambiguous_item_text(found));
            product_combo_->setFocus();
            return std::nullopt;
        case ItemLookup::Status::NotFound: break;
    }

    // A new good is named as the lookup read the text (a tag in front is no part of the name).
    const std::string& name = found.name;
    const auto id = create_new_fg_product_auto(name);
    // A failed creation was already reported inside create_new_fg_product_auto, so the save simply
    // ends.
    if (!id) return std::nullopt;
    // The new good is read back by id, so the success box shows the code the service gave it.
    auto made = service_.finished_good(*id);
    if (!made) {
        warn(this, "bom_error_product_not_found", "Proizvod nije pronađen!");
        return std::nullopt;
    }
    show_success_message(this, tq("bom_success_fg_created_title", "Proizvod kreiran"),
                         tq("bom_success_fg_created_message",
                            "Gotov proizvod je automatski kreiran!\n\nŠifra: {code}\nNaziv: {name}\n\nNastavite sa "
                            "unosom BOM verzije.",
                            {{"code", made->code}, {"name", name}}));
    return made;
}

void CreateBOMVersionDialog::save_bom_version() {
    try {
        // Before the product is looked up or made.
        if (!dates_readable(this)) return;
        // Trimmed first, so a field holding only blanks counts as empty.
        const QString product_text = product_combo_->currentText().trimmed();
        if (product_text.isEmpty()) {
            warn(this, "bom_error_enter_product_name", "Unesi naziv proizvoda!");
            product_combo_->setFocus();
            return;
        }
        const auto resolved = resolve_product(ss(product_text));
        if (!resolved) return;
        // Whichever path resolved the product, it is read again by id, so a good found by the
        // lookup passes the same existence check as one chosen from the list.
        const auto product = service_.finished_good(resolved->id);
        if (!product) {
            warn(this, "bom_error_product_not_found", "Proizvod nije pronađen!");
            return;
        }

        const QString version = version_edit_->text().trimmed();
        if (version.isEmpty()) {
            warn(this, "bom_error_enter_version", "Unesi verziju!");
            version_edit_->setFocus();
            return;
        }
        // Counted in code points: a version made of three ASCII characters and one emoji has
        // length 4, although QString::size reports 5.
        if (length_of(version) > BOM_VERSION_MAX_LENGTH) {
            warn(this, "bom_error_version_too_long", "Verzija ne može biti duža od 50 karaktera!");
            version_edit_->setFocus();
            return;
        }
        const QString description = description_edit_->text().trimmed();
        // The description may stay empty; only its length is limited.
        if (length_of(description) > BOM_DESCRIPTION_MAX_LENGTH) {
            warn(this, "bom_error_description_too_long", "Opis ne može biti duži od 200 karaktera!");
            description_edit_->setFocus();
            return;
        }
        const std::optional<std::string> valid_to = end_date_value(valid_to_edit_);
        // An open end is never compared with the start, and equal dates pass because only an end
        // strictly before the start is refused.
        if (valid_to && valid_to_edit_->date() < valid_from_edit_->date()) {
            warn(this, "bom_error_valid_to_before_valid_from", "Datum 'Važi do' ne može biti pre datuma 'Važi od'!");
            valid_to_edit_->setFocus();
            return;
        }

        // The trimmed version and description go out with the product id, the start date text and
        // the optional end date in one request.
        const CreatedVersion made = service_.create_version(
            {product->id, ss(version), ss(description), date_text(valid_from_edit_->date()), valid_to});
        // Only a missing product and a duplicate version are turned back here; every other result
        // falls through to the success message.
        switch (made.result) {
            case BomWriteResult::ProductNotFound:
                warn(this, "bom_error_product_not_found", "Proizvod nije pronađen!");
                return;
            case BomWriteResult::VersionExists:
                warn(this, "bom_error_version_already_exists", "BOM verzija {version} već postoji za ovaj proizvod!",
                     {{"version", ss(version)}});
                return;
            default: break;
        }
        show_success_message(this, tq("success", "Uspešno"),
                             tq("bom_success_version_created",
                                "BOM verzija je kreirana!\n\nProizvod: {product_code}\nVerzija: {version}\n\nSada "
                                "možeš dodati BOM stavke.",
                                {{"product_code", made.product_code}, {"version", ss(version)}}));
        accept();
    } catch (const std::exception& e) {
        // A thrown failure, such as a broken constraint the checks above did not catch, gets the
        // integrity box with this text, and a locked or other database failure gets the unexpected
        // box.
        report_failure(this, logger(), "Error creating BOM version", e,
                       create_failure_texts("Greška integriteta podataka:\n{error}\n\nBOM verzija za ovaj proizvod i "
                                            "verziju možda već postoji."));
    }
}

// ---------------------------------------------------------------- new line

AddBOMItemDialog::AddBOMItemDialog(Database& db, QWidget* parent)
    : BomFormDialog(db, tq("bom_dialog_add_item_title", "Dodaj BOM Stavku"), parent) {
    // Both combos must exist before they are filled, and reset_form runs last to drop the first
    // entries that filling makes current.
    setup_ui();
    load_bom_versions();
    load_materials();
    reset_form();
}

void AddBOMItemDialog::setup_ui() {
    QFormLayout* form = this->form();
    version_combo_ = new QComboBox(this);
    material_combo_ = new QComboBox(this);
    keep_chooser_narrow(version_combo_);
    keep_chooser_narrow(material_combo_);
    quantity_spin_ = make_quantity_spin(this);
    unit_edit_ = new QLineEdit(this);
    form->addRow(tq("bom_field_bom_version", "BOM Verzija:"), version_combo_);
    form->addRow(tq("bom_field_material", "Materijal:"), material_combo_);
    form->addRow(tq("bom_field_quantity_per_unit", "Količina po jedinici:"), quantity_spin_);
    form->addRow(tq("bom_field_unit", "Jedinica:"), unit_edit_);
    add_buttons([this] { save_bom_item(); });
}

void AddBOMItemDialog::load_bom_versions() {
    version_combo_->clear();
    // Only versions the service returns as active are offered, each labelled with product code,
    // version and product name and carrying the version id.
    for (const BomVersionChoice& v : service_.active_versions())
        version_combo_->addItem(qs(v.product_code + " v" + v.version + " - " + v.product_name), qs(v.id));
}

void AddBOMItemDialog::load_materials() {
    material_combo_->clear();
    // Each raw material is listed as "code - name" with its id as item data.
    for (const ItemChoice& m : service_.raw_materials()) material_combo_->addItem(qs(m.code + " - " + m.name), qs(m.id));
}

void AddBOMItemDialog::reset_form() {
    version_combo_->setCurrentIndex(-1);
    material_combo_->setCurrentIndex(-1);
    // The quantity starts at the field's minimum, and the unit starts at DEFAULT_UNIT.
    quantity_spin_->setValue(quantity_spin_->minimum());
    unit_edit_->setText(DEFAULT_UNIT);
}

void AddBOMItemDialog::save_bom_item() {
    try {
        // A quantity text the field cannot read stops the save before any other check.
        if (!numbers_readable(this)) return;
        if (version_combo_->currentIndex() < 0) {
            warn(this, "bom_error_select_bom_version", "Izaberi BOM verziju!");
            return;
        }
        if (material_combo_->currentIndex() < 0) {
            warn(this, "bom_error_select_material", "Izaberi materijal!");
            return;
        }
        const double quantity = quantity_spin_->value();
        // Checked here so that a zero or negative quantity is refused whatever range MIN_QUANTITY
        // gives the field.
        if (quantity <= 0) {
            warn(this, "bom_error_quantity_must_be_positive", "Količina mora biti veća od 0!");
            return;
        }
        QString unit = unit_edit_->text().trimmed();
        // A blank unit falls back to DEFAULT_UNIT rather than being stored empty.
        if (unit.isEmpty()) unit = DEFAULT_UNIT;

        // Both ids come from the item data the load methods attached to each entry.
        const AddedLine added = service_.add_line({ss(version_combo_->currentData().toString()),
                                                   ss(material_combo_->currentData().toString()), quantity, ss(unit)});
        // Either record may have been removed after the combos were filled; those two results are
        // warned about, and all others count as success.
        switch (added.result) {
            case BomWriteResult::VersionNotFound:
                warn(this, "bom_error_version_not_found", "BOM verzija nije pronađena!");
                return;
            case BomWriteResult::MaterialNotFound:
                warn(this, "bom_error_material_not_found", "Materijal nije pronađen!");
                return;
            default: break;
        }
        show_success_message(this, tq("success", "Uspešno"),
                             tq("bom_success_item_added",
                                "BOM stavka je dodata!\n\nMaterijal: {material_code}\nKoličina: {quantity} "
                                "{unit}\nBOM verzija: {product_code} v{version}",
                                {{"material_code", added.material_code},
                                 {"quantity", format_plain(quantity)},
                                 {"unit", ss(unit)},
                                 {"product_code", added.product_code},
                                 {"version", added.version}}));
        accept();
    } catch (const std::exception& e) {
        // The integrity text here points to the material possibly being in the version already; a
        // locked or other database failure shows the unexpected box.
        report_failure(this, logger(), "Error adding BOM line", e,
                       create_failure_texts("Greška integriteta podataka:\n{error}\n\nBOM stavka za ovaj materijal "
                                            "možda već postoji u ovoj verziji."));
    }
}

// ---------------------------------------------------------------- version edit

EditBOMVersionDialog::EditBOMVersionDialog(Database& db, BomVersionRecord version_data, QWidget* parent)
    : BomFormDialog(db, tq("bom_dialog_edit_title", "Izmeni BOM Verziju"), parent), data_(std::move(version_data)) {
    setup_ui();
    load_data();
}

void EditBOMVersionDialog::setup_ui() {
    QFormLayout* form = this->form();
    product_label_ = new ElidedLabel(this);
    version_edit_ = new QLineEdit(this);
    description_edit_ = new QLineEdit(this);
    valid_from_edit_ = make_date_field(this);
    valid_to_field_ = new EndDateField(this);
    valid_to_edit_ = valid_to_field_->date_edit();
    form->addRow(tq("bom_field_product", "Proizvod:"), product_label_);
    form->addRow(tq("bom_field_version", "Verzija:"), version_edit_);
    form->addRow(tq("bom_field_description", "Opis:"), description_edit_);
    form->addRow(tq("bom_field_valid_from", "Važi od:"), valid_from_edit_);
    form->addRow(tq("bom_field_valid_to", "Važi do:"), valid_to_field_);
    add_buttons([this] { save_bom_version(); });
}

void EditBOMVersionDialog::load_data() {
    product_label_->setText(qs(data_.product_code));
    version_edit_->setText(qs(data_.version));
    description_edit_->setText(qs(data_.description.value_or("")));

    // A stored date that is no date keeps the field's initial date and must be set before a save.
    const QDate from = parse_date(data_.valid_from);
    // The flag is set only when text was stored but did not parse; a missing or empty date leaves
    // it false.
    stored_valid_from_invalid_ = data_.valid_from && !data_.valid_from->empty() && !from.isValid();
    if (from.isValid()) valid_from_edit_->setDate(from);

    // A parsed end date is shown; a missing one sets the field to its minimum, meaning open; an
    // unparsable one leaves the initial date and sets the flag.
    const QDate to = parse_date(data_.valid_to);
    stored_valid_to_invalid_ = data_.valid_to && !data_.valid_to->empty() && !to.isValid();
    if (to.isValid())
        valid_to_edit_->setDate(to);
    else if (!stored_valid_to_invalid_)
        valid_to_edit_->setDate(valid_to_edit_->minimumDate());  // open-ended stays open-ended

    // The snapshot is taken after the fields are filled, so changes() compares with what was
    // shown: a description stored as no value shows empty and counts as unchanged until the
    // planner types.
    loaded_version_ = version_edit_->text();
    loaded_description_ = description_edit_->text();
    loaded_valid_from_ = valid_from_edit_->date();
    loaded_valid_to_ = valid_to_edit_->date();
}

// Builds a change set holding only the fields whose shown value differs from the snapshot.
BomVersionChanges EditBOMVersionDialog::changes() const {
    BomVersionChanges c;
    // The raw texts are compared, so adding only a trailing space counts as a change and sends the
    // trimmed text, which may equal the stored one; a version trimmed to empty is refused in save.
    if (version_edit_->text() != loaded_version_) c.version = ss(version_edit_->text().trimmed());
    if (description_edit_->text() != loaded_description_) {
        const QString d = description_edit_->text().trimmed();
        // A description cleared to blanks is given as no value rather than as an empty string.
        c.description = d.isEmpty() ? std::optional<std::string>() : ss(d);
    }
    // Dates are compared as shown, so a field holding an unparsable stored date counts as changed
    // only once the planner moves it off its initial date.
    if (valid_from_edit_->date() != loaded_valid_from_) c.valid_from = date_text(valid_from_edit_->date());
    if (valid_to_edit_->date() != loaded_valid_to_) c.valid_to = end_date_value(valid_to_edit_);
    return c;
}

void EditBOMVersionDialog::save_bom_version() {
    // Date texts the fields cannot read stop the save before any change is computed.
    if (!dates_readable(this)) return;
    const BomVersionChanges c = changes();
    if (c.version && c.version->empty()) {
        warn(this, "bom_error_enter_version", "Unesi verziju!");
        version_edit_->setFocus();
        return;
    }
    // An unparsable stored date cannot be kept: leaving its field untouched is refused, and the
    // message names the stored text.
    if (stored_valid_from_invalid_ && !c.valid_from) {
        warn(this, "bom_error_stored_valid_from_invalid",
             "Sačuvani datum 'Važi od' ({value}) nije ispravan datum.\n\nIzaberi datum pre čuvanja.",
             {{"value", data_.valid_from.value_or("")}});
        valid_from_edit_->setFocus();
        return;
    }
    if (stored_valid_to_invalid_ && !c.valid_to) {
        warn(this, "bom_error_stored_valid_to_invalid",
             "Sačuvani datum 'Važi do' ({value}) nije ispravan datum.\n\nIzaberi datum pre čuvanja.",
             {{"value", data_.valid_to.value_or("")}});
        valid_to_edit_->setFocus();
        return;
    }
    // The messages name the new version when it was changed and the stored one otherwise.
    const std::string version = c.version.value_or(data_.version);
    try {
        // Only the changed fields go out, with the row version that was loaded with the record;
        // any failure the call throws is handled by the catch below.
        if (service_.update_version(data_.id, c, data_.row_version) == BomWriteResult::VersionExists) {
            warn(this, "bom_error_version_already_exists", "BOM verzija {version} već postoji za ovaj proizvod!",
                 {{"version", version}});
            return;
        }
        show_success_message(this, tq("success", "Uspešno"),
                             tq("bom_success_version_updated",
                                "BOM verzija je izmenjena!\n\nProizvod: {product_code}\nVerzija: {version}",
                                {{"product_code", data_.product_code}, {"version", version}}));
        accept();
    } catch (const std::exception& e) {
        // The message names the record id, and a conflict shows the box telling the planner to
        // reload and retry.
        report_edit_failure(this, "Error updating BOM version " + data_.id, e,
                            {"optimistic_lock_conflict_title", "Podaci su izmenjeni", "optimistic_lock_conflict_message",
                             "BOM verzija je izmenjena od strane drugog korisnika.\n\nMolimo osvežite podatke i "
                             "pokušajte ponovo."});
    }
}

// ---------------------------------------------------------------- line edit

EditBOMItemDialog::EditBOMItemDialog(Database& db, BomLineRecord item_data, QWidget* parent)
    : BomFormDialog(db, tq("bom_dialog_edit_item_title", "Izmeni BOM Stavku"), parent), data_(std::move(item_data)) {
    setup_ui();
    load_data();
}

void EditBOMItemDialog::setup_ui() {
    QFormLayout* form = this->form();
    product_label_ = new ElidedLabel(this);
    material_label_ = new ElidedLabel(this);
    quantity_spin_ = make_quantity_spin(this);
    unit_edit_ = new QLineEdit(this);
    form->addRow(tq("bom_field_product", "Proizvod:"), product_label_);
    form->addRow(tq("bom_field_material", "Materijal:"), material_label_);
    form->addRow(tq("bom_field_quantity", "Količina:"), quantity_spin_);
    form->addRow(tq("bom_field_unit", "Jedinica:"), unit_edit_);
    add_buttons([this] { save_bom_item(); });
}

void EditBOMItemDialog::load_data() {
    product_label_->setText(qs(data_.product_code));
    // Product and material are shown as labels, so a line's version and material cannot be changed
    // here.
    material_label_->setText(qs(data_.material_code + " - " + data_.material_name));
    // A stored quantity the field cannot hold (beyond its range or its four decimals) shows whole
    // and marked, and stays as it is unless the planner types one the field takes. Only a
    // change by the planner is written.
    quantity_spin_->show_stored_value(data_.quantity_required);
    // Records whether the field could show the stored quantity as it is; changes() uses this flag
    // to decide what is written.
    stored_quantity_held_ = quantity_spin_->text_acceptable();
    unit_edit_->setText(qs(data_.unit.value_or(DEFAULT_UNIT)));
    // Taken after show_stored_value, so for a held quantity this equals the stored value.
    loaded_quantity_ = quantity_spin_->value();
    loaded_unit_ = unit_edit_->text();
}

BomLineChanges EditBOMItemDialog::changes() const {
    BomLineChanges c;
    // With a stored 2.5 that the field holds, the quantity is written only when the planner moves
    // it; with a stored value it cannot hold, it is written once the field stops keeping that
    // value.
    if (!quantity_spin_->keeps_stored_value() && (!stored_quantity_held_ || quantity_spin_->value() != loaded_quantity_))
        c.quantity_required = quantity_spin_->value();
    if (unit_edit_->text() != loaded_unit_) {
        const QString unit = unit_edit_->text().trimmed();
        // Clearing the unit resets it to DEFAULT_UNIT instead of storing an empty unit.
        c.unit = unit.isEmpty() ? std::string(DEFAULT_UNIT) : ss(unit);
    }
    return c;
}

void EditBOMItemDialog::save_bom_item() {
    // A quantity text the field cannot read stops the save before changes are computed.
    if (!numbers_readable(this)) return;
    const BomLineChanges c = changes();
    // Only a changed quantity is checked, so an untouched stored value is never refused here.
    if (c.quantity_required && *c.quantity_required <= 0) {
        warn(this, "bom_error_quantity_must_be_positive", "Količina mora biti veća od 0!");
        return;
    }
    // The length is counted in code points, like the version and description limits in the create
    // dialog.
    if (c.unit && length_of(qs(*c.unit)) > BOM_UNIT_MAX_LENGTH) {
        warn(this, "bom_error_unit_too_long", "Jedinica ne može biti duža od 20 karaktera!");
        unit_edit_->setFocus();
        return;
    }
    try {
        // No result code is inspected here; the save counts as done unless this call throws.
        service_.update_line(data_.id, c, data_.row_version);
        // The message uses the new quantity and unit where they were changed and the loaded ones
        // otherwise.
        show_success_message(
            this, tq("success", "Uspešno"),
            tq("bom_success_item_updated", "BOM stavka je izmenjena!\n\nMaterijal: {material_code}\nKoličina: {quantity} {unit}",
               {{"material_code", data_.material_code},
                {"quantity", format_plain(c.quantity_required.value_or(data_.quantity_required))},
                {"unit", c.unit.value_or(data_.unit.value_or(DEFAULT_UNIT))}}));
        accept();
    } catch (const std::exception& e) {
        report_edit_failure(this, "Error updating BOM line " + data_.id, e,
                            {"optimistic_lock_conflict_title", "Podaci su izmenjeni",
                             "optimistic_lock_conflict_item_message",
                             "BOM stavka je izmenjena od strane drugog korisnika.\n\nMolimo osvežite podatke i "
                             "pokušajte ponovo."});
    }
}

}  // namespace torva::plant
