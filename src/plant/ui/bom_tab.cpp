/*
 * Shows BOM versions and their lines in two linked tables, with buttons to create, edit and delete
 * either kind, to import a workbook that replaces all BOM data, and to export either table to a
 * workbook. Data comes from `service_`, while the dialogs get the raw `db_` and are followed by a
 * full reload only when accepted. Selecting a version reloads its lines through
 * `on_version_selected`, and the `reloading_` flag mutes that path while `reload` refills the
 * versions table and selects the same version again. The constructor must build the views in
 * `setup_ui` before the first `refresh_data`, because `reload` selects rows in `versions_view_`.
 */
#include "plant/ui/bom_tab.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "common/logger.h"
#include "common/time_text.h"
#include "plant/ui/dialogs/bom_dialogs.h"
#include "plant/ui/failure_reporter.h"
#include "plant/ui/import_result_box.h"
#include "plant/ui/list_tab_parts.h"
#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

namespace {

// Every catch in this file logs through this one named channel.
Logger& logger() { return get_logger("ui.bom_tab"); }

// A warning box with the shared "warning" title, whose text is looked up by `key` and falls back
// to `fallback`.
void warn(QWidget* parent, std::string_view key, std::string_view fallback) {
    show_warning_message(parent, tq("warning", "Upozorenje"), tq(key, fallback));
}

// A failed delete: a broken constraint has the action's own box, the rest the shared ones.
FailureTexts delete_failure_texts(std::string_view integrity_message_key, std::string_view integrity_fallback) {
    // Only the integrity entry is set, so every other failure kind keeps the default that
    // `FailureTexts` gives it. The key and fallback are copied into owned strings because the
    // views passed in may not outlive the call.
    return {.integrity = BoxText{"bom_integrity_error_title", "Greška Integriteta", std::string(integrity_message_key),
                                 std::string(integrity_fallback)}};
}

}  // namespace

// `service_` and `db_` refer to the same database. `setup_ui` must run first, since the refresh
// selects a row in the versions view.
BOMTab::BOMTab(Database& db, QWidget* parent) : QWidget(parent), service_(db), db_(db) {
    setup_ui();
    refresh_data();
}

void BOMTab::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* buttons = new QHBoxLayout();
    // Each call creates a button, sets a tooltip only when a tooltip key is given, connects its
    // click to the member slot and appends it, so the row shows the buttons in call order. The
    // refresh button passes empty tooltip texts and so has no tooltip.
    auto button = [&](std::string_view key, std::string_view fallback, std::string_view tip_key,
                      std::string_view tip_fallback, void (BOMTab::*slot)()) {
        auto* b = new QPushButton(tq(key, fallback), this);
        if (!tip_key.empty()) b->setToolTip(tq(tip_key, tip_fallback));
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
        return b;
    };
    new_version_button_ = button("bom_btn_new_version", "➕ Nova BOM Verzija", "bom_btn_new_version_tooltip",
                                 "Kreiraj novu BOM verziju za proizvod", &BOMTab::create_bom_version);
    add_item_button_ = button("bom_btn_add_item", "➕ Dodaj BOM Stavku", "bom_btn_add_item_tooltip",
                              "Dodaj materijal u BOM", &BOMTab::add_bom_item);
    edit_version_button_ = button("bom_btn_edit_version", "✏️ Izmeni Verziju", "bom_btn_edit_version_tooltip",
                                  "Izmeni izabranu BOM verziju", &BOMTab::edit_bom_version);
    delete_version_button_ = button("bom_btn_delete_version", "🗑️ Obriši Verziju", "bom_btn_delete_version_tooltip",
                                    "Obriši izabranu BOM verziju", &BOMTab::delete_bom_version);
    edit_item_button_ = button("bom_btn_edit_item", "✏️ Izmeni Stavku", "bom_btn_edit_item_tooltip",
                               "Izmeni izabranu BOM stavku", &BOMTab::edit_bom_item);
    delete_item_button_ = button("bom_btn_delete_item", "🗑️ Obriši Stavku", "bom_btn_delete_item_tooltip",
                                 "Obriši izabranu BOM stavku", &BOMTab::delete_bom_item);
    // A plain text bar that separates the edit and delete buttons from the workbook buttons.
    auto* separator = new QLabel("|", this);
    separator->setStyleSheet("color: gray; margin-left: 10px; margin-right: 10px;");
    buttons->addWidget(separator);
    import_button_ = button("bom_btn_import", "📥 Import Excel", "bom_btn_import_tooltip", "Uvezi BOM iz Excel fajla",
                            &BOMTab::import_from_excel);
    export_versions_button_ = button("bom_btn_export_versions", "📤 Export Verzije", "bom_btn_export_versions_tooltip",
                                     "Izvezi BOM verzije u Excel", &BOMTab::export_versions);
    export_items_button_ = button("bom_btn_export_items", "📤 Export Stavke", "bom_btn_export_items_tooltip",
                                  "Izvezi BOM stavke u Excel", &BOMTab::export_items);
    refresh_button_ = button("bom_btn_refresh", "🔄 Refresh", "", "", &BOMTab::refresh_data);
    // The stretch keeps the buttons packed to the left.
    buttons->addStretch();
    layout->addLayout(buttons);

    auto* versions_group = new QGroupBox(tq("bom_group_versions", "BOM Verzije"), this);
    auto* versions_layout = new QVBoxLayout(versions_group);
    // The selection-change connection below goes through this view's selection model, so it is
    // made only after the view is built with its model.
    versions_view_ = make_record_table_view(versions_group, versions_model_);
    versions_layout->addWidget(versions_view_);
    layout->addWidget(versions_group);

    auto* lines_group = new QGroupBox(tq("bom_group_items", "BOM Stavke"), this);
    auto* lines_layout = new QVBoxLayout(lines_group);
    lines_view_ = make_record_table_view(lines_group, lines_model_);
    lines_layout->addWidget(lines_view_);
    layout->addWidget(lines_group);

    // A change of version selection reloads the lines, except during `reload`, which fills the
    // lines itself.
    connect(versions_view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &BOMTab::on_version_selected);
    // The lambdas drop the clicked index, so editing works on the current selection, which the
    // double-click has already set.
    connect(versions_view_, &QTableView::doubleClicked, this, [this] { edit_bom_version(); });
    connect(lines_view_, &QTableView::doubleClicked, this, [this] { edit_bom_item(); });
}

// ---------------------------------------------------------------- loading

int BOMTab::selected_row(const QTableView* view) {
    // When several rows are selected, only the first one in the selection list counts. -1 means
    // nothing is selected.
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Returns an empty string when nothing is selected. Otherwise the id is the `IdRole` data of the
// row's ID column.
QString BOMTab::get_selected_version_id() const {
    const int row = selected_row(versions_view_);
    if (row < 0) return {};
    return versions_model_.index(row, BomVersionsModel::COL_ID).data(IdRole).toString();
}

// Passes the selected version id, or none, to `service_.tables`, which returns the versions, the
// lines, and the id of the version those lines belong to. For example, if version "A" was in row 2
// and now sorts to row 5, `find_id` gives 5 and `selectRow(5)` fires `selectionChanged`. With
// `reloading_` set, the handler skips its lines load, and the lines are set once from
// `tables.lines`.
void BOMTab::reload() {
    const QString selected = get_selected_version_id();
    BomTables tables = service_.tables(selected.isEmpty() ? std::nullopt : std::optional(ss(selected)));
    {
        // The refill clears the selection; the version selected before is selected again
        // without loading its lines a second time.
        reloading_ = true;
        // The guard clears the flag even when `set_rows` or `selectRow` throws, so a failed reload
        // cannot leave selection changes muted.
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{reloading_};
        versions_model_.set_rows(std::move(tables.versions));
        // With no version id in the result, no row is selected again, but the returned lines are
        // still shown below.
        if (tables.lines_version_id) versions_view_->selectRow(versions_model_.find_id(*tables.lines_version_id));
    }
    // This runs after the flag is cleared, outside the guarded block.
    lines_model_.set_rows(std::move(tables.lines));
}

// Loads the lines for the selected version, or passes none when nothing is selected and lets the
// service decide what that yields.
void BOMTab::load_lines() {
    const QString version_id = get_selected_version_id();
    lines_model_.set_rows(service_.lines(version_id.isEmpty() ? std::nullopt : std::optional(ss(version_id))));
}

// On failure, the tables keep whatever rows were set before the exception and the user sees a
// database error box.
void BOMTab::refresh_data() {
    try {
        reload();
    } catch (const std::exception& e) {
        logger().error("Error loading BOM data", e);
        show_database_error(this, e);
    }
}

void BOMTab::refresh_items_only() {
    try {
        load_lines();
    } catch (const std::exception& e) {
        logger().error("Error loading BOM lines", e);
        show_database_error(this, e);
    }
}

// Selection changes caused by `reload` itself are ignored here.
void BOMTab::on_version_selected() {
    if (!reloading_) refresh_items_only();
}

// ---------------------------------------------------------------- dialogs

void BOMTab::create_bom_version() {
    // The dialog works on the database directly. A cancelled dialog leaves the tables as they are.
    try {
        CreateBOMVersionDialog dialog(db_, this);
        if (run_dialog(dialog) == QDialog::Accepted) refresh_data();
    } catch (const std::exception& e) {
        logger().error("Error opening BOM version creation", e);
        show_unexpected_error(this, e);
    }
}

void BOMTab::add_bom_item() {
    try {
        AddBOMItemDialog dialog(db_, this);
        if (run_dialog(dialog) == QDialog::Accepted) refresh_data();
    } catch (const std::exception& e) {
        logger().error("Error opening BOM line creation", e);
        show_unexpected_error(this, e);
    }
}

// Three checks must pass before the dialog opens: a row is selected, its id is not empty, and the
// service still finds the record. The last check catches a row deleted since the table was loaded.
void BOMTab::edit_bom_version() {
    const int row = selected_row(versions_view_);
    if (row < 0) {
        warn(this, "bom_error_select_version_for_edit", "Izaberi BOM verziju za izmenu!");
        return;
    }
    const std::string id = versions_model_.row_at(row).id;
    if (id.empty()) {
        warn(this, "bom_error_version_id_not_found", "ID verzije nije pronađen!");
        return;
    }
    try {
        const auto record = service_.version_for_edit(id);
        if (!record) {
            warn(this, "bom_error_version_not_found", "BOM verzija nije pronađena!");
            return;
        }
        EditBOMVersionDialog dialog(db_, *record, this);
        if (run_dialog(dialog) == QDialog::Accepted) refresh_data();
    } catch (const std::exception& e) {
        logger().error("Error opening BOM version edit", e);
        // Unlike the create paths, a failure here shows the unexpected-error text under the plain
        // "error" title.
        show_error_message(this, tq("error", "Greška"), unexpected_error_text(e));
    }
}

// Follows the same checks and error handling as `edit_bom_version`, but for the lines table.
void BOMTab::edit_bom_item() {
    const int row = selected_row(lines_view_);
    if (row < 0) {
        warn(this, "bom_error_select_item_for_edit", "Izaberi BOM stavku za izmenu!");
        return;
    }
    const std::string id = lines_model_.row_at(row).id;
    if (id.empty()) {
        warn(this, "bom_error_item_id_not_found", "ID stavke nije pronađen!");
        return;
    }
    try {
        const auto record = service_.line_for_edit(id);
        if (!record) {
            warn(this, "bom_error_item_not_found", "BOM stavka nije pronađena!");
            return;
        }
        EditBOMItemDialog dialog(db_, *record, this);
        if (run_dialog(dialog) == QDialog::Accepted) refresh_data();
    } catch (const std::exception& e) {
        logger().error("Error opening BOM line edit", e);
        show_error_message(this, tq("error", "Greška"), unexpected_error_text(e));
    }
}

// ---------------------------------------------------------------- deletes

void BOMTab::delete_bom_version() {
    // The version's line count is read first so the question can warn that the lines go with it.
    // For example, 3 lines give the "ima 3 stavki" text, while 0 lines give the plain question.
    const int row = selected_row(versions_view_);
    if (row < 0) {
        warn(this, "bom_error_select_version_for_delete", "Izaberi BOM verziju za brisanje!");
        return;
    }
    // The row is copied because `refresh_data` replaces the model rows, while the success box and
    // the catch still use this version's fields.
    const BomVersionRow version = versions_model_.row_at(row);
    if (version.id.empty()) {
        warn(this, "bom_error_version_id_not_found", "ID verzije nije pronađen!");
        return;
    }
    try {
        const long long lines = service_.line_count(version.id);
        // The same parameters fill both the confirmation and the success message.
        const TParams params{{"product_code", version.product_code}, {"version", version.version}, {"item_count", lines}};
        const QString question =
            lines > 0 ? tq("bom_confirm_delete_version_with_items",
                           "BOM verzija '{product_code} v{version}' ima {item_count} stavki.\nBrisanjem verzije će se "
                           "obrisati i sve stavke.\n\nDa li ste sigurni?",
                           params)
                      : tq("bom_confirm_delete_version",
                           "Da li ste sigurni da želite da obrišete BOM verziju:\n{product_code} v{version}?", params);
        if (!confirm_action(this, tq("bom_confirm_delete_title", "Potvrda brisanja"), question)) return;

        // `found` is false when the version vanished after the table was loaded. The refresh then
        // drops the stale row.
        if (!service_.delete_version(version.id).found) {
            warn(this, "bom_error_version_not_found", "BOM verzija nije pronađena!");
            refresh_data();
            return;
        }
        show_success_message(this, tq("success", "Uspešno"),
                             tq("bom_success_version_deleted",
                                "BOM verzija je obrisana!\n\nProizvod: {product_code}\nVerzija: {version}", params));
        refresh_data();
    } catch (const std::exception& e) {
        // `report_failure` chooses the box by the failure's kind, and only the integrity case gets
        // this action's own text.
        report_failure(this, logger(), "Error deleting BOM version " + version.id, e,
                       delete_failure_texts("bom_integrity_error_delete_version_message",
                                            "Greška integriteta podataka pri brisanju:\n{error}\n\nBOM verzija možda "
                                            "ima povezane podatke koji ne mogu biti obrisani."));
    }
}

void BOMTab::delete_bom_item() {
    const int row = selected_row(lines_view_);
    if (row < 0) {
        warn(this, "bom_error_select_item_for_delete", "Izaberi BOM stavku za brisanje!");
        return;
    }
    // This row is copied for the same reason as in `delete_bom_version`.
    const BomLineRow line = lines_model_.row_at(row);
    if (line.id.empty()) {
        warn(this, "bom_error_item_id_not_found", "ID stavke nije pronađen!");
        return;
    }
    // The material shows as code and name joined by " - ".
    const TParams params{{"product_code", line.product_code},
                         {"material", line.material_code + " - " + line.material_name}};
    try {
        if (!confirm_action(this, tq("bom_confirm_delete_title", "Potvrda brisanja"),
                            tq("bom_confirm_delete_item",
                               "Da li ste sigurni da želite da obrišete BOM stavku:\n{product_code} - {material}?",
                               params)))
            return;
        // A line already gone is reported and the table refreshed, just as for versions.
        if (!service_.delete_line(line.id).found) {
            warn(this, "bom_error_item_not_found", "BOM stavka nije pronađena!");
            refresh_data();
            return;
        }
        show_success_message(this, tq("success", "Uspešno"),
                             tq("bom_success_item_deleted", "BOM stavka je obrisana!\n\nMaterijal: {material}", params));
        refresh_data();
    } catch (const std::exception& e) {
        report_failure(this, logger(), "Error deleting BOM line " + line.id, e,
                       delete_failure_texts("bom_integrity_error_delete_item_message",
                                            "Greška integriteta podataka pri brisanju:\n{error}\n\nBOM stavka možda "
                                            "ima povezane podatke koji ne mogu biti obrisani."));
    }
}

// ---------------------------------------------------------------- workbooks

namespace {

// `file_prefix` starts the suggested file name. The other fields are the message keys and
// fallbacks for a written and an unwritten file.
struct ExportTexts {
    const char* file_prefix;
    const char* success_key;
    const char* success_fallback;
    const char* error_key;
    const char* error_fallback;
};

// A cancelled file choice (no path) returns silently. An export that reports `written` false gets
// the warning from `texts`, and a thrown exception gets the unexpected-error box. The success
// message's count comes from `result.rows`.
template <class Export>
void run_export(QWidget* parent, const ExportTexts& texts, Export&& export_to) {
    try {
        // The suggested name is the prefix, the current date and time text, and ".xlsx", for
        // example "bom_verzije_" plus that time text.
        const auto path = get_export_file_path(parent, qs(texts.file_prefix + get_current_datetime_excel() + ".xlsx"));
        if (!path) return;
        const std::string file_path = ss(*path);
        const BomExportResult result = export_to(file_path);
        if (result.written)
            show_success_message(parent, tq("success", "Uspešno"),
                                 tq(texts.success_key, texts.success_fallback,
                                    {{"file_path", file_path}, {"count", result.rows}}));
        else
            warn(parent, texts.error_key, texts.error_fallback);
    } catch (const std::exception& e) {
        logger().error("Error exporting BOM", e);
        show_unexpected_error(parent, e);
    }
}

}  // namespace

// Exports the versions table with its own file prefix and messages.
void BOMTab::export_versions() {
    run_export(this,
               {"bom_verzije_", "bom_export_versions_success",
                "BOM verzije su izvezene u:\n{file_path}\n\nUkupno {count} verzija.", "bom_export_versions_error",
                "Greška pri izvozu BOM verzija!\n\nMogući uzroci:\n- Fajl je otvoren u drugom programu\n- Nema "
                "dovoljno prostora na disku\n- Nema dozvola za pisanje\n\nProveri log fajl za detalje."},
               [this](const std::string& path) { return service_.export_versions(path); });
}

// Exports the lines table in the same way as `export_versions`.
void BOMTab::export_items() {
    run_export(this,
               {"bom_stavke_", "bom_export_items_success",
                "BOM stavke su izvezene u:\n{file_path}\n\nUkupno {count} stavki.", "bom_export_items_error",
                "Greška pri izvozu BOM stavki!\n\nMogući uzroci:\n- Fajl je otvoren u drugom programu\n- Nema "
                "dovoljno prostora na disku\n- Nema dozvola za pisanje\n\nProveri log fajl za detalje."},
               [this](const std::string& path) { return service_.export_lines(path); });
}

// The confirmation shows the current totals because the import replaces every BOM version and
// line. Work orders keep their version only when the file brings it back.
void BOMTab::import_from_excel() {
    try {
        const auto path = get_import_file_path(this, tq("bom_import_dialog_title", "Učitaj BOM iz Excel"));
        if (!path) return;
        // The totals are read only after a file is chosen, so cancelling the file choice costs no
        // query.
        const BomTotals totals = service_.totals();
        if (!confirm_action(this, tq("bom_import_confirm_title", "Potvrda uvoza"),
                            tq("bom_import_confirm_message",
                               "Uvoz zamenjuje sve BOM verzije ({versions}) i sve BOM stavke ({items}) podacima iz "
                               "fajla.\nWork Order-i sa BOM verzijom ({work_orders}) zadržavaju je samo ako je fajl "
                               "donosi ponovo.\n\nDa li želite da nastavite?",
                               {{"versions", totals.versions},
                                {"items", totals.lines},
                                {"work_orders", totals.work_orders_with_version}})))
            return;
        const BomImportResult result = service_.import_workbook(ss(*path));
        // A refusal with failed rows shows those rows. Any other refusal gets the generic list of
        // likely causes.
        if (!result.imported && result.failed_rows > 0) {
            show_import_refused(this, result);
            return;
        }
        if (!result.imported) {
            warn(this, "bom_import_error",
                 "Greška pri uvozu BOM-a!\n\nMogući uzroci:\n- Excel fajl nema potrebne kolone\n- Neispravni podaci u "
                 "Excel fajlu\n- Proizvodi/Materijali nisu pronađeni u bazi\n\nProveri log fajl za detalje.");
            return;
        }
        // A sheet with a refused row imports nothing, so an import is always whole.
        show_success_message(this, tq("success", "Uspešno"),
                             tq("bom_import_success", "BOM je uvezen iz Excel fajla!\n\nProveri tabelu za uvezene podatke."));
        // `reload` is called directly rather than `refresh_data`, so a load failure after a
        // successful import reaches the catch below and shows the import's unexpected-error text.
        reload();
    } catch (const std::exception& e) {
        logger().error("Error importing BOM", e);
        show_error_message(this, tq("unexpected_error_title", "Nepredviđena Greška"),
                           tq("bom_import_unexpected_error",
                              "Nepredviđena greška pri uvozu:\n{error}\n\nKontaktiraj administratora.",
                              {{"error", e.what()}}));
    }
}

}  // namespace torva::plant
