/*
 * Shows the work orders as a table. Rows come from the service into model_ and are shown through
 * the search proxy proxy_. Buttons and a double-click run create, edit, delete, import, export and
 * refresh. The selected row is mapped back through the proxy to a pointer into model_, and that
 * pointer is valid only until the next set_rows. Each action catches exceptions and passes them to
 * report_failure with a box for each failure kind. An action that changed data ends by calling
 * refresh_data to reload every row. The constructor's first load has no guard here, so its failure
 * leaves the constructor.
 */
#include "plant/ui/work_orders_tab.h"

#include <QAbstractItemView>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "common/logger.h"
#include "common/time_text.h"
#include "plant/services/failure.h"
#include "plant/ui/dialogs/work_order_dialogs.h"
#include "plant/ui/failure_reporter.h"
#include "plant/ui/import_result_box.h"
#include "plant/ui/list_tab_parts.h"
#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

namespace {

// Every message of the tab goes to the "ui.work_orders_tab" logger.
Logger& logger() { return get_logger("ui.work_orders_tab"); }

QString error_title() { return tq("error", "Greška"); }

// The box of a failed list load, whatever its kind.
BoxText load_error_box() {
    // The list is loaded by both the constructor path and refresh_data. On a failed load this one
    // box is used for a locked database, a database error and any other failure alike.
    return {"error", "Greška", "wo_load_error", "Greška pri učitavanju Work Order-a:\n{error}"};
}

}  // namespace

// The view and proxy are built before the first rows arrive, so the table shows them straight
// away.
WorkOrdersTab::WorkOrdersTab(Database& db, QWidget* parent) : QWidget(parent), service_(db) {
    setup_ui();
    model_.set_rows(service_.list());
}

WorkOrdersTab::~WorkOrdersTab() {
    // The view goes with the widget's children, after the models it shows.
    view_->setModel(nullptr);
}

void WorkOrdersTab::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* search_row = new QHBoxLayout();
    search_row->addWidget(new QLabel(tq("search_label", "🔍 Pretraga:"), this));
    search_input_ = new QLineEdit(this);
    search_input_->setPlaceholderText(tq("search_placeholder_wo", "Pretraži po WO #, proizvodu ili statusu..."));
    search_row->addWidget(search_input_);
    layout->addLayout(search_row);

    auto* buttons = new QHBoxLayout();
    // Buttons are added to the row in call order. A tooltip is set only when tip_key is non-null,
    // which is why the refresh button has none.
    auto button = [this, buttons](const char* key, const char* fallback, const char* tip_key, const char* tip) {
        auto* b = new QPushButton(tq(key, fallback), this);
        if (tip_key) b->setToolTip(tq(tip_key, tip));
        buttons->addWidget(b);
        return b;
    };
    new_wo_button_ = button("new_wo_button", "➕ Novi Work Order", "new_wo_tooltip", "Kreiraj novi Work Order");
    edit_button_ = button("edit_button", "✏️ Izmeni", "edit_wo_tooltip", "Izmeni izabrani Work Order");
    delete_button_ = button("delete_button", "🗑️ Obriši", "delete_wo_tooltip", "Obriši izabrani Work Order");
    // A plain label, not a button, used as a visual divider between the editing buttons and the
    // file and refresh buttons.
    auto* separator = new QLabel("|", this);
    separator->setStyleSheet("color: gray; margin-left: 10px; margin-right: 10px;");
    buttons->addWidget(separator);
    import_excel_button_ = button("import_excel_button", "📥 Import Excel", "import_wo_tooltip",
                                  "Uvezi Work Orders iz Excel fajla");
    export_excel_button_ = button("export_excel_button", "📤 Export Excel", "export_wo_tooltip",
                                  "Izvezi Work Orders u Excel");
    refresh_button_ = button("refresh_button", "🔄 Refresh", nullptr, nullptr);
    buttons->addStretch();
    layout->addLayout(buttons);

    // The search looks in every cell of a row joined, so a text may reach across two cells.
    proxy_.setSourceModel(&model_);
    proxy_.set_joined_row_search(true);

    auto* group = new QGroupBox(tq("work_orders_group", "Work Orders"), this);
    auto* group_layout = new QVBoxLayout(group);
    // The view shows the proxy, so its row numbers are proxy rows and must be mapped before
    // indexing model_.
    view_ = make_record_table_view(group, proxy_);
    group_layout->addWidget(view_);
    layout->addWidget(group);

    // Every keystroke filters again; nothing is read from the database for the search.
    connect(search_input_, &QLineEdit::textChanged, this, &WorkOrdersTab::filter_table);
    connect(new_wo_button_, &QPushButton::clicked, this, &WorkOrdersTab::create_work_order);
    connect(edit_button_, &QPushButton::clicked, this, &WorkOrdersTab::edit_work_order);
    connect(delete_button_, &QPushButton::clicked, this, &WorkOrdersTab::delete_work_order);
    connect(import_excel_button_, &QPushButton::clicked, this, &WorkOrdersTab::import_from_excel);
    connect(export_excel_button_, &QPushButton::clicked, this, &WorkOrdersTab::export_to_excel);
    connect(refresh_button_, &QPushButton::clicked, this, &WorkOrdersTab::refresh_data);
    // The clicked cell is ignored, so the edit uses the current selection, exactly as the button
    // does.
    connect(view_, &QTableView::doubleClicked, this, [this] { edit_work_order(); });
}

// When the load throws, model_ keeps its previous rows and the user gets the load error box.
void WorkOrdersTab::refresh_data() {
    try {
        model_.set_rows(service_.list());
    } catch (const std::exception& e) {
        const BoxText box = load_error_box();
        report_failure(this, logger(), std::string("Error loading work orders: ") + e.what(), e,
                       {.locked = box, .database = box, .other = box});
    }
}

// The order id is unused; the cost depends only on the BOM version and the quantity.
double WorkOrdersTab::calculate_planned_cost(const std::string& /*wo_id*/,
                                             const std::optional<std::string>& bom_version_id, double quantity) const {
    return service_.planned_cost(bom_version_id, quantity);
}

void WorkOrdersTab::filter_table() { proxy_.set_search_text(search_input_->text()); }

// selectedRows lists only rows whose cells are all selected, and the first of them is used. A
// proxy index that maps to no source row, giving -1, or to a row past the end yields null instead.
const WorkOrderRow* WorkOrdersTab::selected_row() const {
    const auto rows = view_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return nullptr;
    const int source = proxy_.mapToSource(rows.first()).row();
    if (source < 0 || source >= model_.size()) return nullptr;
    return &model_.row_at(source);
}

void WorkOrdersTab::create_work_order() {
    try {
        CreateWorkOrderDialog dialog(service_, this);
        // The table is reloaded only when the dialog was accepted; a cancel leaves it as it was.
        if (run_dialog(dialog) == QDialog::Accepted) refresh_data();
    } catch (const std::exception& e) {
        // Locked and database failures both show the unexpected-error box here.
        report_failure(this, logger(), std::string("Error opening the work order dialog: ") + e.what(), e,
                       {.locked = unexpected_box(), .database = unexpected_box()});
    }
}

void WorkOrdersTab::edit_work_order() {
    const WorkOrderRow* row = selected_row();
    if (!row) {
        show_warning_message(this, error_title(), tq("wo_select_for_edit_error", "Izaberi Work Order za izmenu!"));
        return;
    }
    if (row->id.empty()) {
        show_warning_message(this, error_title(), tq("wo_id_not_found_error", "ID Work Order-a nije pronađen!"));
        return;
    }
    // The id is copied because the refresh after an accepted dialog replaces the rows that row
    // points into.
    const std::string wo_id = row->id;
    try {
        auto order = service_.load_for_edit(wo_id);
        // An empty answer means the order no longer exists even though its row is still shown.
        if (!order) {
            show_warning_message(this, error_title(), tq("wo_not_found_error", "Work Order nije pronađen!"));
            return;
        }
        // The loaded order is moved into the dialog, which edits it and saves through the same
        // service.
        EditWorkOrderDialog dialog(service_, std::move(*order), this);
        if (run_dialog(dialog) == QDialog::Accepted) refresh_data();
    } catch (const std::exception& e) {
        // Locked, database and any other failure of the load or the dialog all show this one box.
        const BoxText box{"error", "Greška", "wo_edit_load_error",
                          "Greška pri učitavanju Work Order-a za izmenu:\n{error}"};
        report_failure(this, logger(), std::string("Error loading work order for edit: ") + e.what(), e,
                       {.locked = box, .database = box, .other = box});
    }
}

void WorkOrdersTab::delete_work_order() {
    const WorkOrderRow* row = selected_row();
    if (!row) {
        show_warning_message(this, error_title(), tq("wo_select_for_delete_error", "Izaberi Work Order za brisanje!"));
        return;
    }
    if (row->id.empty()) {
        show_warning_message(this, error_title(), tq("wo_id_not_found_error", "ID Work Order-a nije pronađen!"));
        return;
    }
    // Copies: a refresh replaces the rows.
    const std::string wo_id = row->id;
    const std::string wo_number = row->order_number;
    const std::string product = row->product_text();
    // Used both for the check before the question and for a remove that finds receipts after all.
    auto refuse = [&](long long receipt_count) {
        show_warning_message(this, tq("warning", "Upozorenje"),
                             tq("wo_delete_has_receipts_message",
                                "Work Order '{wo_number}' ima {receipt_count} prijem(a) gotovih proizvoda i ne "
                                "može biti obrisan.\n\nNišta nije promenjeno.",
                                {{"wo_number", wo_number}, {"receipt_count", receipt_count}}));
    };

    try {
        // Receipts refuse the delete before the user is asked anything. Reservations only change
        // the question into a warning that they will be deleted too.
        const DeleteCheck check = service_.delete_check(wo_id);
        if (check.receipts > 0) {
            refuse(check.receipts);
            return;
        }
        const QString question =
            check.reservations > 0
                ? tq("wo_delete_with_reservations_message",
                     "Work Order '{wo_number}' ima {reservation_count} rezervacija.\nBrisanjem WO će se obrisati i "
                     "sve rezervacije.\n\nDa li ste sigurni?",
                     {{"wo_number", wo_number}, {"reservation_count", check.reservations}})
                : tq("wo_delete_message", "Da li ste sigurni da želite da obrišete Work Order:\n{wo_number} - {product}?",
                     {{"wo_number", wo_number}, {"product", product}});
        // Declining ends the delete with nothing changed.
        if (!confirm_action(this, tq("wo_delete_confirm_title", "Potvrda brisanja"), question)) return;

        // remove decides again, so receipts added since the check still refuse it. A NotFound
        // reload drops the stale row.
        const DeleteOutcome outcome = service_.remove(wo_id);
        switch (outcome.status) {
            case DeleteOutcome::Status::HasReceipts: refuse(outcome.receipts); return;
            case DeleteOutcome::Status::NotFound:
                show_warning_message(this, error_title(), tq("wo_not_found_error", "Work Order nije pronađen!"));
                refresh_data();
                return;
            case DeleteOutcome::Status::Deleted: break;
        }
        logger().info("Successfully deleted WO " + wo_number + " (ID: " + wo_id + ")");
        // The count shown is the number of reservations that remove reports as deleted, not the
        // one from the check.
        show_success_message(this, tq("success", "Uspešno"),
                             tq("wo_delete_success",
                                "Work Order '{wo_number}' je obrisan!\n\nObrisano je {reservation_count} rezervacija.",
                                {{"wo_number", wo_number}, {"reservation_count", outcome.reservations}}));
        refresh_data();
    } catch (const std::exception& e) {
        // The log prefix follows the failure kind. A locked database and a database error share
        // one prefix, and only an integrity failure gets its own box.
        const char* what = "Error deleting WO ";
        switch (classify_failure(e)) {
            case FailureKind::Integrity: what = "Database integrity error while deleting WO "; break;
            case FailureKind::DatabaseLocked:
            case FailureKind::Database: what = "Database operation error while deleting WO "; break;
            default: break;
        }
        report_failure(this, logger(), what + wo_number + ": " + e.what(), e,
                       {.integrity = BoxText{"wo_integrity_error_title", "Greška Integriteta",
                                             "wo_delete_integrity_error_message",
                                             "Greška integriteta podataka pri brisanju:\n{error}\n\nWork Order možda "
                                             "ima povezane podatke koji ne mogu biti obrisani."}});
    }
}

void WorkOrdersTab::export_to_excel() {
    try {
        // The proposed file name is "work_orders_" followed by the current local time text and
        // ".xlsx".
        auto path = get_export_file_path(this, qs("work_orders_" + get_current_datetime_excel() + ".xlsx"));
        if (!path) return;
        // The sheet holds every work order of the database, not only the rows the search shows.
        if (service_.export_all(ss(*path)))
            show_success_message(this, tq("success", "Uspešno"),
                                 tq("wo_export_success",
                                    "Work Orders su izvezeni u:\n{file_path}\n\nUkupno {count} Work Order-a.",
                                    {{"file_path", ss(*path)}, {"count", static_cast<long long>(model_.size())}}));
        else
            show_warning_message(this, tq("warning", "Upozorenje"),
                                 tq("wo_export_error",
                                    "Greška pri izvozu Work Order-a!\n\nMogući uzroci:\n- Fajl je otvoren u drugom "
                                    "programu\n- Nema dovoljno prostora na disku\n- Nema dozvola za pisanje\n\n"
                                    "Proveri log fajl za detalje."));
    } catch (const std::exception& e) {
        report_failure(this, logger(), std::string("Error exporting work orders: ") + e.what(), e,
                       {.locked = unexpected_box(), .database = unexpected_box()});
    }
}

void WorkOrdersTab::import_from_excel() {
    try {
        const auto path = get_import_file_path(this, tq("wo_import_dialog_title", "Učitaj Work Orders iz Excel"));
        if (!path) return;
        // The import replaces every order and the production history that hangs on them: the
        // user sees what goes before anything does.
        const ReplaceCounts counts = service_.import_replaces();
        // Declining returns before import_replacing, so nothing is deleted. The counts come from
        // import_replaces just before the question.
        if (!confirm_action(this, tq("wo_import_replace_confirm_title", "Potvrda uvoza"),
                            tq("wo_import_replace_confirm_message",
                               "Uvoz zamenjuje sve postojeće Work Order-e podacima iz fajla.\n\nBiće obrisano:\n"
                               "- {work_orders} Work Order-a\n- {reservations} rezervacija (aktivne se vraćaju na "
                               "zalihe)\n- {receipts} prijema gotovih proizvoda\n- {moves} kretanja zaliha Work "
                               "Order-a\n\nDa li želite da nastavite?",
                               {{"work_orders", counts.work_orders},
                                {"reservations", counts.reservations},
                                {"receipts", counts.receipts},
                                {"moves", counts.moves}})))
            return;
        // The result goes to show_import_result, which is the only place the table is reloaded
        // after an import.
        show_import_result(service_.import_replacing(ss(*path)));
    } catch (const std::exception& e) {
        report_failure(this, logger(), std::string("Error importing work orders: ") + e.what(), e,
                       {.locked = unexpected_box(), .database = unexpected_box()});
    }
}

// A refusal with failed rows is shown row by row. A successful import is reported and then reloads
// the table. imported false with no failed rows shows the generic warning and leaves the table as
// it was.
void WorkOrdersTab::show_import_result(const ImportResult& result) {
    if (!result.imported && result.failed_rows > 0) {
        show_import_refused(this, result);
    } else if (result.imported) {
        show_success_message(this, tq("success", "Uspešno"),
                             tq("wo_import_success",
                                "Work Orders su uvezeni iz Excel fajla!\n\nProveri tabelu za uvezene podatke."));
        refresh_data();
    } else {
        show_warning_message(this, tq("warning", "Upozorenje"),
                             tq("wo_import_error",
                                "Greška pri uvozu Work Order-a!\n\nMogući uzroci:\n- Excel fajl nema potrebne "
                                "kolone\n- Neispravni podaci u Excel fajlu\n- Proizvodi nisu pronađeni u bazi\n\n"
                                "Proveri log fajl za detalje."));
    }
}

}  // namespace torva::plant
