/*
 * The price list tab keeps one PriceListModel filled from PriceListService and shows it in a
 * single table through a SearchFilterModel proxy. Because the view shows proxy rows, every
 * selection is mapped to a model row before a record is read from it. Add, edit, delete and import
 * each reload the model from the service once they have changed data. The search text lives in the
 * proxy, so reloading the rows leaves the filter in place. Each slot catches its own database
 * failure, logs it and shows it to the user, so no exception leaves a slot.
 */
#include "plant/ui/price_list_tab.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

#include "common/logger.h"
#include "common/time_text.h"
#include "plant/ui/dialogs/price_dialogs.h"
#include "plant/ui/failure_reporter.h"
#include "plant/ui/import_result_box.h"
#include "plant/ui/list_tab_parts.h"
#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

namespace {

// One logger channel serves every failure report in this file.
Logger& logger() { return get_logger("ui.price_list_tab"); }

QString error_title() { return tq("error", "Greška"); }
QString warning_title() { return tq("warning", "Upozorenje"); }

// Edit and delete both use this when the stored price no longer exists at the moment the action
// reads it.
void price_not_found(QWidget* parent) {
    show_warning_message(parent, error_title(), tq("price_not_found_error", "Cena nije pronađena!"));
}

}  // namespace

// The dialogs get the database through db_ and the service is built on it too. The first load goes
// through refresh_data, which catches its own failure, so a database error reports to the user
// instead of throwing out of the constructor.
PriceListTab::PriceListTab(Database& db, QWidget* parent) : QWidget(parent), db_(db), service_(db) {
    setup_ui();
    refresh_data();
}

void PriceListTab::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    search_input_ = add_search_row(
        this, layout, tq("search_placeholder_price_list", "Pretraži po šifri, nazivu ili ceni..."));
    {
        ButtonRow buttons(this, layout);
        add_button_ = buttons.add("add_price_button", "➕ Dodaj Cenu", "add_price_tooltip", "Dodaj novu cenu za materijal");
        edit_button_ = buttons.add("edit_price_button", "✏️ Izmeni", "edit_price_tooltip", "Izmeni izabranu cenu");
        delete_button_ =
            buttons.add("delete_price_button", "🗑️ Obriši", "delete_price_tooltip", "Obriši izabranu cenu");
        buttons.add_separator();
        import_button_ = buttons.add("import_price_list_button", "📥 Import Excel", "import_price_list_tooltip",
                                     "Uvezi cenovnik iz Excel fajla");
        export_button_ = buttons.add("export_price_list_button", "📤 Export Excel", "export_price_list_tooltip",
                                     "Izvezi cenovnik u Excel");
        refresh_button_ = buttons.add("refresh_button", "🔄 Refresh");
    }

    auto* group = new QGroupBox(tq("price_list_group", "Cenovnik - Sve cene materijala"), this);
    auto* group_layout = new QVBoxLayout(group);
    // The table is given the proxy, not the model. Any row number read from the view must go
    // through proxy_.source_row before it is used with model_.row_at.
    proxy_.setSourceModel(&model_);
    proxy_.set_joined_row_search(true);
    table_ = new QTableView(group);
    setup_record_table(table_, &proxy_);
    group_layout->addWidget(table_);
    layout->addWidget(group);

    auto* note = new QLabel(tq("price_list_note",
                               "💡 Napomena: Cene se automatski koriste u BOM, Work Orders i Planer Proizvodnje "
                               "tabovima za tačan obračun troškova."),
                            this);
    note->setWordWrap(true);
    note->setStyleSheet(
        "background-color: #e3f2fd; color: #0d47a1; padding: 8px; border-radius: 5px; border: 1px solid #1976d2;");
    layout->addWidget(note);

    // Each keystroke refilters at once. filter_table lowercases the text before handing it to the
    // proxy.
    connect(search_input_, &QLineEdit::textChanged, this, &PriceListTab::filter_table);
    connect(add_button_, &QPushButton::clicked, this, &PriceListTab::show_add_price_dialog);
    connect(edit_button_, &QPushButton::clicked, this, &PriceListTab::edit_price);
    connect(delete_button_, &QPushButton::clicked, this, &PriceListTab::delete_price);
    connect(import_button_, &QPushButton::clicked, this, &PriceListTab::import_from_excel);
    connect(export_button_, &QPushButton::clicked, this, &PriceListTab::export_to_excel);
    connect(refresh_button_, &QPushButton::clicked, this, &PriceListTab::refresh_data);
    // The clicked row is selected first because edit_price reads the selection, not the index.
    // index.row() is a proxy row, which matches the proxy model the view shows.
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        table_->selectRow(index.row());
        edit_price();
    });
}

// This throws on a database failure; callers that must not throw wrap it.
void PriceListTab::load_list() { model_.set_rows(service_.list_prices()); }

void PriceListTab::refresh_data() {
    try {
        load_list();
    } catch (const std::exception& e) {
        report_failure(this, logger(), "Error loading price list", e);
    }
}

// The proxy always receives lower-case text, so typing "ČELIK" searches for "čelik".
void PriceListTab::filter_table() { proxy_.set_search_text(search_input_->text().toLower()); }

// Only the first selected row counts. A negative source row from the proxy is treated the same as
// no selection.
std::optional<int> PriceListTab::selected_row() const {
    const auto rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    const int source = proxy_.source_row(rows.first().row());
    if (source < 0) return std::nullopt;
    return source;
}

// When the dialog is accepted, only the list is reloaded. A failure of the dialog or of the reload
// is reported under the add-dialog message.
void PriceListTab::show_add_price_dialog() {
    try {
        AddPriceDialog dialog(db_, this);
        if (run_dialog(dialog) == QDialog::Accepted) load_list();
    } catch (const std::exception& e) {
        report_failure(this, logger(), "Error in the add price dialog", e);
    }
}

// The row's id comes from the loaded table, but the price itself is loaded fresh from the service.
// The dialog therefore edits the stored record, and a price deleted elsewhere gets the not-found
// warning instead.
void PriceListTab::edit_price() {
    const auto row = selected_row();
    if (!row) {
        show_warning_message(this, error_title(), tq("price_select_for_edit_error", "Izaberi cenu za izmenu!"));
        return;
    }
    const std::string id = model_.row_at(*row).id;
    if (id.empty()) {
        show_warning_message(this, error_title(), tq("price_id_not_found_error", "ID cene nije pronađen!"));
        return;
    }
    bool accepted = false;
    try {
        auto price = service_.load_for_edit(id);
        if (!price) {
            price_not_found(this);
            return;
        }
        // The loaded price is moved into the dialog and is not used again here.
        EditPriceDialog dialog(db_, std::move(*price), this);
        accepted = run_dialog(dialog) == QDialog::Accepted;
    } catch (const std::exception& e) {
        logger().error("Error loading price " + id + " for edit", e);
        show_error_message(this, error_title(),
                           tq("price_edit_load_error", "Greška pri učitavanju cene za izmenu:\n{error}",
                              {{"error", e.what()}}));
        return;
    }
    // The refresh runs outside the try on purpose. A reload failure is then reported by
    // refresh_data as a load error, not under the "loading price for edit" message.
    if (accepted) refresh_data();
}

void PriceListTab::delete_price() {
    const auto row = selected_row();
    if (!row) {
        show_warning_message(this, error_title(), tq("price_select_for_delete_error", "Izaberi cenu za brisanje!"));
        return;
    }
    // id, code and name are copied out because price refers into the model's rows, and load_list
    // later replaces those rows.
    const PriceListRow& price = model_.row_at(*row);
    const std::string id = price.id;
    const std::string code = price.code;
    const std::string name = price.name;
    if (id.empty()) {
        show_warning_message(this, error_title(), tq("price_id_not_found_error", "ID cene nije pronađen!"));
        return;
    }
    // The same code and name fill both the confirmation question and the success message.
    const TParams params{{"code", code}, {"name", name}};
    if (!confirm_action(this, tq("price_delete_confirm_title", "Potvrda brisanja"),
                        tq("price_delete_confirm_message",
                           "Da li ste sigurni da želite da obrišete cenu za:\n{code} - {name}?", params)))
        return;
    try {
        // A false result means no row was deleted. The table is reloaded so that the stale row
        // disappears.
        if (!service_.delete_price(id)) {
            // Another program copy deleted it meanwhile.
            logger().warning("Price " + id + " of " + code + " was already deleted");
            price_not_found(this);
            load_list();
            return;
        }
        logger().info("Deleted price " + id + " of " + code + " - " + name);
        show_success_message(this, tq("success", "Uspešno"),
                             tq("price_delete_success", "Cena je obrisana!\n\nMaterijal: {code} - {name}", params));
        load_list();
    } catch (const std::exception& e) {
        // Integrity failures get their own title and message, which says the price may have linked
        // data.
        report_failure(this, logger(), "Error deleting price " + id, e,
                       {.integrity = BoxText{"price_integrity_error_title", "Greška Integriteta",
                                             "price_delete_integrity_error_message",
                                             "Greška integriteta podataka pri brisanju:\n{error}\n\nCena možda ima "
                                             "povezane podatke koji ne mogu biti obrisani."}});
    }
}

void PriceListTab::export_to_excel() {
    try {
        // The default file name carries the current date and time. A cancelled file dialog returns
        // none, and the slot ends there.
        const auto path = get_export_file_path(this, qs("cenovnik_" + get_current_datetime_excel() + ".xlsx"));
        if (!path) return;
        // The count in the success message is the number of rows loaded in the table; the export
        // itself returns no count.
        if (service_.export_price_list(ss(*path)))
            show_success_message(this, tq("success", "Uspešno"),
                                 tq("price_export_success", "Cenovnik je izvezen u:\n{file_path}\n\nUkupno {count} cena.",
                                    {{"file_path", ss(*path)}, {"count", model_.size()}}));
        else
            show_warning_message(this, warning_title(),
                                 tq("price_export_error",
                                    "Greška pri izvozu cenovnika!\n\nMogući uzroci:\n- Fajl je otvoren u drugom "
                                    "programu\n- Nema dovoljno prostora na disku\n- Nema dozvola za pisanje\n\n"
                                    "Proveri log fajl za detalje."));
    } catch (const std::exception& e) {
        logger().error("Error exporting price list", e);
        show_unexpected_error(this, e);
    }
}

void PriceListTab::import_from_excel() {
    try {
        // The import merges and deletes nothing, so it asks no question.
        const auto path = get_import_file_path(this, tq("price_import_dialog_title", "Učitaj Cenovnik iz Excel"));
        if (!path) return;
        // The import merges rows into the stored list. The branches below turn its result into one
        // of four messages.
        const PriceImportResult result = service_.import_price_list(ss(*path));
        // With nothing kept and some failed rows, the refusal box is shown. With nothing kept and
        // no failed rows, the general error is shown. With some rows kept, the result is partial
        // or full success; for example, 8 kept and 2 failed shows "8 uvezeno, 2 sa greškom"
        // followed by the refused rows.
        if (!result.imported && result.failed_rows > 0) {
            // Every row with a price failed: nothing was kept.
            show_import_refused(this, result);
            return;
        }
        if (!result.imported) {
            show_warning_message(this, warning_title(),
                                 tq("price_import_error",
                                    "Greška pri uvozu cenovnika!\n\nMogući uzroci:\n- Excel fajl nema potrebne "
                                    "kolone\n- Neispravni podaci u Excel fajlu\n- Materijali nisu pronađeni u bazi\n\n"
                                    "Proveri log fajl za detalje."));
            return;
        }
        if (result.failed_rows > 0)
            show_warning_message(this, warning_title(),
                                 tq("price_import_partial",
                                    "Cenovnik je delimično uvezen: {imported} uvezeno, {failed} sa greškom.",
                                    {{"imported", result.imported_rows}, {"failed", result.failed_rows}}) +
                                     "\n\n" + refused_rows_text(result));
        else
            show_success_message(this, tq("success", "Uspešno"),
                                 tq("price_import_success",
                                    "Cenovnik je uvezen iz Excel fajla!\n\nProveri tabelu za uvezene podatke."));
        // Reached only after an import kept rows; both refusal branches return before this line.
        load_list();
    } catch (const std::exception& e) {
        logger().error("Error importing price list", e);
        show_unexpected_error(this, e);
    }
}

}  // namespace torva::plant
