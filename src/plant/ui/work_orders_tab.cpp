#include "plant/ui/work_orders_tab.h"

#include <QAbstractItemView>
#include <QDate>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSignalBlocker>
#include <QTableWidgetItem>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <unordered_set>

#include "plant/store/constants.h"
#include "common/i18n.h"
#include "common/logger.h"
#include "plant/store/multiuser_utils.h"
#include "common/number_format.h"
#include "plant/services/detail/reservations.h"
#include "plant/services/production_planning.h"
#include "widgets/qt_text.h"
#include "plant/ui/failure_reporter.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

namespace {

Logger& logger() { return get_logger("ui.work_orders_tab"); }

constexpr const char* kDateFormat = "yyyy-MM-dd";

// ---------------------------------------------------------------- shared pieces

// A count as users read it: whole numbers without a decimal part.
QString count_text(double value) {
    if (std::isfinite(value) && value == std::floor(value)) return qs(format_fixed(value, 0));
    return qs(format_plain(value));
}

QString percent_text(double value) { return qs(format_fixed(value, 1)) + "%"; }

QColor share_colour(double pct) {
    if (pct >= 90.0) return QColor(Qt::darkGreen);
    if (pct >= 50.0) return QColor(Qt::darkYellow);
    return QColor(Qt::red);
}

QColor completion_colour(double pct) {
    if (pct >= 100.0) return QColor(Qt::darkGreen);
    if (pct > 0.0) return QColor(Qt::darkYellow);
    return QColor(Qt::red);
}

std::string text_of(const RowMap& row, const char* column) {
    auto it = row.find(column);
    return it == row.end() ? std::string() : it->second.as_text();
}

const Value& value_of(const RowMap& row, const char* column) {
    static const Value none;
    auto it = row.find(column);
    return it == row.end() ? none : it->second;
}

void fill_choice(QComboBox* combo, const std::vector<std::string>& entries) {
    for (const auto& entry : entries) combo->addItem(qs(entry));
}

void add_form_buttons(QDialog* dialog, QVBoxLayout* layout, QPushButton*& cancel, QPushButton*& save) {
    auto* row = new QHBoxLayout();
    row->addStretch();
    cancel = new QPushButton(tq("button_cancel", "Otkaži"), dialog);
    save = new QPushButton(tq("button_save", "💾 Sačuvaj"), dialog);
    row->addWidget(cancel);
    row->addWidget(save);
    layout->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

// The four rows both dialogs share: quantity, due date, priority and status.
void add_order_fields(QWidget* parent, QFormLayout* form, QSpinBox*& quantity, QDateEdit*& due_date,
                      QComboBox*& priority, QComboBox*& status) {
    quantity = new QSpinBox(parent);
    quantity->setRange(1, 999999);
    quantity->setValue(1);
    due_date = new QDateEdit(parent);
    due_date->setCalendarPopup(true);
    due_date->setDisplayFormat(kDateFormat);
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

QString error_title() { return tq("error", "Greška"); }

constexpr const char* kCostLinesSelect =
    "SELECT bi.version_id, bi.quantity_required, "
    "COALESCE((SELECT pl.unit_price FROM price_list pl "
    "          WHERE pl.material_id = bi.material_id AND pl.is_active = 1 AND pl.valid_from <= date('now') "
    "            AND (pl.valid_to IS NULL OR pl.valid_to = '' OR pl.valid_to >= date('now')) "
    "          ORDER BY pl.valid_from DESC LIMIT 1), 0.0) AS unit_price "
    "FROM bom_items bi ";

}  // namespace

const std::vector<std::string>& work_order_priorities() {
    static const std::vector<std::string> v = {"Low", "Medium", "High", "Urgent"};
    return v;
}

const std::vector<std::string>& work_order_statuses() {
    static const std::vector<std::string> v = {WO_STATUS_PLANNED, WO_STATUS_RELEASED, WO_STATUS_IN_PROGRESS,
                                               WO_STATUS_PARTIALLY_COMPLETED, WO_STATUS_COMPLETED};
    return v;
}

std::string generate_work_order_number() { return ExcelService::new_work_order_number(); }

std::unordered_map<std::string, std::vector<CostLine>> read_version_cost_lines(
    Connection& conn, const std::optional<std::string>& version_id) {
    std::vector<Row> rows;
    if (version_id)
        rows = conn.query(std::string(kCostLinesSelect) + "WHERE bi.version_id = ?", {*version_id});
    else
        rows = conn.query(std::string(kCostLinesSelect) +
                          "WHERE bi.version_id IN (SELECT DISTINCT bom_version_id FROM work_orders "
                          "                        WHERE bom_version_id IS NOT NULL)");
    std::unordered_map<std::string, std::vector<CostLine>> lines;
    for (const Row& r : rows) lines[r[0].as_text()].push_back({r[1].as_double(), r[2].as_double()});
    return lines;
}

double planned_cost_of(const std::vector<CostLine>& lines, double quantity) {
    double total = 0.0;
    for (const CostLine& line : lines) total += line.quantity_required * line.unit_price * quantity;
    return total;
}

// ====================================================================== create dialog

CreateWorkOrderDialog::CreateWorkOrderDialog(Database& db, QWidget* parent) : QDialog(parent), db_(db) {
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

    connect(product_combo, &QComboBox::currentIndexChanged, this, [this] { load_bom_versions(); });
    connect(plant_combo, &QComboBox::currentIndexChanged, this, [this] { load_lines(); });
    connect(save_button, &QPushButton::clicked, this, &CreateWorkOrderDialog::save_work_order);
}

void CreateWorkOrderDialog::load_products() {
    QSignalBlocker block(product_combo);
    product_combo->clear();
    for (const Row& r : db_.execute_query("SELECT id, code, name FROM materials WHERE type = ? ORDER BY code",
                                          {MATERIAL_TYPE_FG}))
        product_combo->addItem(qs(r["code"].as_text() + " - " + r["name"].as_text()), qs(r["id"].as_text()));
    product_combo->setCurrentIndex(-1);
}

void CreateWorkOrderDialog::load_bom_versions() {
    bom_version_combo->clear();
    if (product_combo->currentIndex() < 0) return;
    try {
        auto product = db_.execute_query("SELECT code FROM materials WHERE id = ?",
                                         {ss(product_combo->currentData().toString())});
        if (product.empty()) return;
        for (const Row& r : db_.execute_query(
                 "SELECT id, version, description FROM bom_versions WHERE product_code = ? AND is_active = 1 "
                 "ORDER BY version DESC",
                 {product[0]["code"]})) {
            QString label = "v" + qs(r["version"].as_text());
            std::string description = r["description"].as_text();
            if (!description.empty()) label += " - " + qs(description);
            bom_version_combo->addItem(label, qs(r["id"].as_text()));
        }
        if (bom_version_combo->count() > 0) bom_version_combo->setCurrentIndex(0);
    } catch (const std::exception& e) {
        logger().error(std::string("Error loading BOM versions: ") + e.what(), e);
        show_error_message(this, error_title(), unexpected_error_text(e));
    }
}

void CreateWorkOrderDialog::load_plants() {
    QSignalBlocker block(plant_combo);
    plant_combo->clear();
    for (const Row& r : db_.execute_query("SELECT id, code, name FROM production_plants ORDER BY code"))
        plant_combo->addItem(qs(r["code"].as_text() + " - " + r["name"].as_text()), qs(r["id"].as_text()));
    plant_combo->setCurrentIndex(-1);
}

void CreateWorkOrderDialog::load_lines() {
    line_combo->clear();
    if (plant_combo->currentIndex() < 0) return;
    try {
        for (const Row& r : db_.execute_query("SELECT id, code, name FROM production_lines WHERE plant_id = ? "
                                              "ORDER BY code",
                                              {ss(plant_combo->currentData().toString())}))
            line_combo->addItem(qs(r["code"].as_text() + " - " + r["name"].as_text()), qs(r["id"].as_text()));
        if (line_combo->count() > 0) line_combo->setCurrentIndex(0);
    } catch (const std::exception& e) {
        logger().error(std::string("Error loading production lines: ") + e.what(), e);
        show_error_message(this, error_title(), unexpected_error_text(e));
    }
}

void CreateWorkOrderDialog::reset_form() {
    product_combo->setCurrentIndex(-1);
    bom_version_combo->clear();
    plant_combo->setCurrentIndex(-1);
    line_combo->clear();
    quantity_spin->setValue(1);
    due_date_edit->setDate(QDate::currentDate().addDays(7));
    priority_combo->setCurrentText("Medium");
    status_combo->setCurrentText(WO_STATUS_PLANNED);
}

void CreateWorkOrderDialog::save_work_order() {
    try {
        if (product_combo->currentIndex() < 0) {
            show_warning_message(this, error_title(), tq("wo_error_select_product", "Izaberi proizvod!"));
            return;
        }
        auto product = db_.execute_query("SELECT code FROM materials WHERE id = ?",
                                         {ss(product_combo->currentData().toString())});
        if (product.empty()) {
            show_warning_message(this, error_title(), tq("wo_error_product_not_found", "Proizvod nije pronađen!"));
            return;
        }
        const std::string product_code = product[0]["code"].as_text();
        const int quantity = quantity_spin->value();
        if (quantity <= 0) {
            show_warning_message(this, error_title(),
                                 tq("wo_error_quantity_positive", "Količina mora biti veća od 0!"));
            return;
        }
        if (bom_version_combo->currentIndex() < 0) {
            show_warning_message(this, error_title(),
                                 tq("wo_error_bom_not_selected",
                                    "BOM verzija nije izabrana!\n\nWork Order mora imati BOM verziju za "
                                    "rezervacije i backflush."));
            bom_version_combo->setFocus();
            return;
        }
        const std::string status = ss(status_combo->currentText());
        const QDate due = due_date_edit->date();
        const std::string due_date = ss(due.toString(kDateFormat));
        if ((status == WO_STATUS_RELEASED || status == WO_STATUS_IN_PROGRESS) && due < QDate::currentDate()) {
            if (!confirm_action(this, tq("wo_past_due_confirm_title", "Potvrda"),
                                tq("wo_past_due_confirm_message",
                                   "Rok je u prošlosti ({due_date}).\n\nDa li želite da nastavite?",
                                   {{"due_date", due_date}}))) {
                due_date_edit->setFocus();
                return;
            }
        }

        const std::string order_number = generate_work_order_number();
        const std::string now = get_current_datetime_iso();
        auto optional_id = [](const QComboBox* combo) -> Value {
            if (combo->currentIndex() < 0) return Value();
            return Value(ss(combo->currentData().toString()));
        };
        db_.transaction([&](Connection& c) {
            c.execute(
                "INSERT INTO work_orders (id, order_number, product_code, quantity, due_date, priority, status, "
                "bom_version_id, plant_id, line_id, qty_finished, qty_reserved_pct, qty_consumed_pct, row_version, "
                "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0.0, 0.0, ?, ?, ?)",
                {new_uuid(), order_number, product_code, quantity, due_date, ss(priority_combo->currentText()),
                 status, ss(bom_version_combo->currentData().toString()), optional_id(plant_combo),
                 optional_id(line_combo), INITIAL_ROW_VERSION, now, now});
        });

        logger().info("Successfully created WO " + order_number + " for product " + product_code +
                   ", qty: " + std::to_string(quantity));
        show_success_message(this, tq("success", "Uspešno"),
                             tq("wo_create_success",
                                "Work Order '{order_number}' je kreiran!\n\nProizvod: {product_code}\nKoličina: "
                                "{quantity}\nRok: {due_date}\n\nIdi na Planer Proizvodnje tab za rezervacije.",
                                {{"order_number", order_number},
                                 {"product_code", product_code},
                                 {"quantity", quantity},
                                 {"due_date", due_date}}));
        accept();
    } catch (const IntegrityError& e) {
        logger().error(std::string("Database integrity error while creating WO: ") + e.what(), e);
        show_error_message(this, tq("wo_integrity_error_title", "Greška Integriteta"),
                           tq("wo_create_integrity_error_message",
                              "Greška integriteta podataka:\n{error}\n\nWork Order sa ovim order_number možda "
                              "već postoji.",
                              {{"error", e.what()}}));
    } catch (const std::exception& e) {
        logger().error(std::string("Error creating WO: ") + e.what(), e);
        show_unexpected_error(this, e);
    }
}

// ====================================================================== edit dialog

EditWorkOrderDialog::EditWorkOrderDialog(Database& db, RowMap wo_data, QWidget* parent)
    : QDialog(parent), db_(db), data_(std::move(wo_data)) {
    wo_id_ = text_of(data_, "id");
    row_version_ = value_of(data_, "row_version").as_int();
    setup_ui();
    load_data();
}

void EditWorkOrderDialog::setup_ui() {
    setWindowTitle(tq("wo_edit_dialog_title", "Izmeni Work Order"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();

    wo_number_edit = new QLineEdit(this);
    wo_number_edit->setReadOnly(true);
    product_edit = new QLineEdit(this);
    product_edit->setReadOnly(true);

    form->addRow(tq("wo_field_wo_number", "Work Order #:"), wo_number_edit);
    form->addRow(tq("wo_field_product", "Proizvod:"), product_edit);
    add_order_fields(this, form, quantity_spin, due_date_edit, priority_combo, status_combo);
    layout->addLayout(form);
    add_form_buttons(this, layout, cancel_button, save_button);

    connect(due_date_edit, &QDateEdit::dateChanged, this, [this] { due_date_touched_ = true; });
    connect(save_button, &QPushButton::clicked, this, &EditWorkOrderDialog::save_work_order);
}

void EditWorkOrderDialog::load_data() {
    wo_number_edit->setText(qs(text_of(data_, "order_number")));
    const std::string code = text_of(data_, "product_code");
    const std::string name = text_of(data_, "product_name");
    product_edit->setText(qs(name.empty() ? code : code + " - " + name));

    const Value& quantity = value_of(data_, "quantity");
    loaded_quantity_ = quantity.is_null() ? 1 : quantity.as_int();
    quantity_spin->setValue(static_cast<int>(std::clamp<long long>(loaded_quantity_, 1, 999999)));

    // A stored date that is missing or not yyyy-MM-dd leaves the field at its initial value;
    // it is written only when the user sets a date.
    stored_due_date_ = value_of(data_, "due_date").as_opt_text();
    QDate due = stored_due_date_ ? QDate::fromString(qs(*stored_due_date_), kDateFormat) : QDate();
    if (due.isValid()) due_date_edit->setDate(due);

    // A stored priority or status the lists do not hold stays selectable, so it is kept
    // unless the user picks another one.
    auto select = [](QComboBox* combo, const std::string& stored) {
        int index = combo->findText(qs(stored));
        if (index < 0) {
            combo->addItem(qs(stored));
            index = combo->count() - 1;
        }
        combo->setCurrentIndex(index);
    };
    const std::string priority = text_of(data_, "priority");
    const std::string status = text_of(data_, "status");
    loaded_priority_ = priority.empty() ? "Medium" : priority;
    loaded_status_ = status.empty() ? WO_STATUS_PLANNED : status;
    select(priority_combo, loaded_priority_);
    select(status_combo, loaded_status_);
    due_date_touched_ = false;
}

ColumnUpdates EditWorkOrderDialog::changed_fields() const {
    ColumnUpdates updates;
    if (quantity_spin->value() != loaded_quantity_) updates.emplace_back("quantity", quantity_spin->value());
    if (due_date_touched_) {
        std::string due = ss(due_date_edit->date().toString(kDateFormat));
        if (!stored_due_date_ || *stored_due_date_ != due) updates.emplace_back("due_date", due);
    }
    std::string priority = ss(priority_combo->currentText());
    if (priority != loaded_priority_) updates.emplace_back("priority", priority);
    std::string status = ss(status_combo->currentText());
    if (status != loaded_status_) updates.emplace_back("status", status);
    return updates;
}

void EditWorkOrderDialog::save_work_order() {
    try {
        if (quantity_spin->value() <= 0) {
            show_warning_message(this, error_title(),
                                 tq("wo_error_quantity_positive", "Količina mora biti veća od 0!"));
            return;
        }
        db_.update_record("work_orders", wo_id_, changed_fields(), row_version_);
        logger().info("Successfully updated WO " + wo_id_);
        show_success_message(this, tq("success", "Uspešno"),
                             tq("wo_edit_success", "Work Order je izmenjen!\n\nAžurirani podaci su sačuvani."));
        accept();
    } catch (const OptimisticLockError& e) {
        logger().warning("Optimistic lock conflict while updating WO " + wo_id_ + ": " + e.what());
        show_warning_message(this, tq("optimistic_lock_conflict_title", "Podaci su izmenjeni"),
                             tq("wo_edit_optimistic_lock_message",
                                "Work Order je izmenjen od strane drugog korisnika.\n\nMolimo osvežite podatke i "
                                "pokušajte ponovo."));
    } catch (const IntegrityError& e) {
        logger().error("Database integrity error while updating WO " + wo_id_ + ": " + e.what(), e);
        show_error_message(this, tq("wo_integrity_error_title", "Greška Integriteta"),
                           tq("wo_edit_integrity_error_message",
                              "Greška integriteta podataka:\n{error}\n\nProveri da li su podaci validni.",
                              {{"error", e.what()}}));
    } catch (const DatabaseLockError& e) {
        logger().error("Database error while updating WO " + wo_id_ + ": " + e.what(), e);
        show_database_error(this, e);
    } catch (const DatabaseError& e) {
        logger().error("Database error while updating WO " + wo_id_ + ": " + e.what(), e);
        show_database_error(this, e);
    } catch (const std::exception& e) {
        logger().error("Error updating WO " + wo_id_ + ": " + e.what(), e);
        show_unexpected_error(this, e);
    }
}

// ====================================================================== tab

WorkOrdersTab::WorkOrdersTab(Database& db, QWidget* parent)
    : QWidget(parent), excel_service(db), db_(db), run_dialog_([](QDialog& d) { return d.exec(); }) {
    setup_ui();
    load_list();
}

void WorkOrdersTab::set_dialog_runner(DialogRunner runner) {
    run_dialog_ = runner ? std::move(runner) : DialogRunner([](QDialog& d) { return d.exec(); });
}

void WorkOrdersTab::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* search_row = new QHBoxLayout();
    search_row->addWidget(new QLabel(tq("search_label", "🔍 Pretraga:"), this));
    search_input = new QLineEdit(this);
    search_input->setPlaceholderText(tq("search_placeholder_wo", "Pretraži po WO #, proizvodu ili statusu..."));
    search_row->addWidget(search_input);
    layout->addLayout(search_row);

    auto* buttons = new QHBoxLayout();
    auto button = [this, buttons](const char* key, const char* fallback, const char* tip_key, const char* tip) {
        auto* b = new QPushButton(tq(key, fallback), this);
        if (tip_key) b->setToolTip(tq(tip_key, tip));
        buttons->addWidget(b);
        return b;
    };
    new_wo_button = button("new_wo_button", "➕ Novi Work Order", "new_wo_tooltip", "Kreiraj novi Work Order");
    edit_button = button("edit_button", "✏️ Izmeni", "edit_wo_tooltip", "Izmeni izabrani Work Order");
    delete_button = button("delete_button", "🗑️ Obriši", "delete_wo_tooltip", "Obriši izabrani Work Order");
    auto* separator = new QLabel("|", this);
    separator->setStyleSheet("color: gray; margin-left: 10px; margin-right: 10px;");
    buttons->addWidget(separator);
    import_excel_button = button("import_excel_button", "📥 Import Excel", "import_wo_tooltip",
                                 "Uvezi Work Orders iz Excel fajla");
    export_excel_button = button("export_excel_button", "📤 Export Excel", "export_wo_tooltip",
                                 "Izvezi Work Orders u Excel");
    refresh_button = button("refresh_button", "🔄 Refresh", nullptr, nullptr);
    buttons->addStretch();
    layout->addLayout(buttons);

    auto* group = new QGroupBox(tq("work_orders_group", "Work Orders"), this);
    auto* group_layout = new QVBoxLayout(group);
    table = new QTableWidget(0, COLUMN_COUNT, group);
    table->setHorizontalHeaderLabels({
        tq("wo_number_col", "WO #"),
        tq("product_col_wo", "Proizvod"),
        tq("quantity_col_wo", "Količina"),
        tq("due_date_col_wo", "Rok"),
        tq("priority_col_wo", "Prioritet"),
        tq("status_col_wo", "Status"),
        tq("plant_col_wo", "Pogon"),
        tq("line_col_wo", "Linija"),
        tq("reserved_pct_col_wo", "% Rezervisano"),
        tq("consumed_pct_col_wo", "% Potrošeno"),
        tq("finished_qty_col_wo", "Završeno"),
        tq("completed_pct_col_wo", "% Završeno"),
        tq("remaining_col_wo", "Preostalo"),
        tq("planned_cost_col_wo", "Planirani Trošak"),
    });
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->horizontalHeader()->setStretchLastSection(true);
    apply_table_style(table);
    group_layout->addWidget(table);
    layout->addWidget(group);

    connect(search_input, &QLineEdit::textChanged, this, &WorkOrdersTab::filter_table);
    connect(new_wo_button, &QPushButton::clicked, this, &WorkOrdersTab::create_work_order);
    connect(edit_button, &QPushButton::clicked, this, &WorkOrdersTab::edit_work_order);
    connect(delete_button, &QPushButton::clicked, this, &WorkOrdersTab::delete_work_order);
    connect(import_excel_button, &QPushButton::clicked, this, &WorkOrdersTab::import_from_excel);
    connect(export_excel_button, &QPushButton::clicked, this, &WorkOrdersTab::export_to_excel);
    connect(refresh_button, &QPushButton::clicked, this, &WorkOrdersTab::refresh_data);
    connect(table, &QTableWidget::cellDoubleClicked, this, [this] { edit_work_order(); });
}

void WorkOrdersTab::load_list() {
    Connection conn = db_.get_connection();
    std::vector<Row> orders = conn.query(
        "SELECT wo.*, m.name AS product_name, pp.name AS plant_name, pl.name AS line_name "
        "FROM work_orders wo "
        "LEFT JOIN materials m ON m.code = wo.product_code "
        "LEFT JOIN production_plants pp ON pp.id = wo.plant_id "
        "LEFT JOIN production_lines pl ON pl.id = wo.line_id "
        "ORDER BY wo.created_at DESC");
    const auto cost_lines = read_version_cost_lines(conn);
    static const std::vector<CostLine> no_lines;

    table->setUpdatesEnabled(false);
    table->clearContents();
    table->setRowCount(static_cast<int>(orders.size()));
    for (int row = 0; row < static_cast<int>(orders.size()); ++row) {
        const Row& wo = orders[static_cast<std::size_t>(row)];
        const QString id = qs(wo["id"].as_text());
        const double quantity = wo["quantity"].as_double();
        const double finished = wo["qty_finished"].as_double();
        const double reserved_pct = wo["qty_reserved_pct"].as_double();
        const double consumed_pct = wo["qty_consumed_pct"].as_double();
        const double completed_pct = quantity > 0 ? finished * 100.0 / quantity : 0.0;
        const std::string product_name = wo["product_name"].as_text();

        double planned_cost = 0.0;
        const std::string version = wo["bom_version_id"].as_text();
        if (!version.empty()) {
            auto it = cost_lines.find(version);
            planned_cost = planned_cost_of(it == cost_lines.end() ? no_lines : it->second, quantity);
        }

        // Each item is complete before it enters the table, so the table sees one change per cell.
        auto put = [&](int column, const QString& text, std::optional<QColor> colour = std::nullopt,
                       bool carries_id = false) {
            auto* item = new QTableWidgetItem(text);
            if (colour) item->setForeground(*colour);
            if (carries_id) item->setData(Qt::UserRole, id);
            table->setItem(row, column, item);
        };
        put(COL_WO_NUMBER, qs(wo["order_number"].as_text()), std::nullopt, true);
        put(COL_PRODUCT, qs(product_name.empty() ? wo["product_code"].as_text() : product_name));
        put(COL_QUANTITY, count_text(quantity));
        put(COL_DUE_DATE, qs(wo["due_date"].as_text()));
        put(COL_PRIORITY, qs(wo["priority"].as_text()));
        put(COL_STATUS, qs(wo["status"].as_text()));
        put(COL_PLANT, qs(wo["plant_name"].as_text()));
        put(COL_LINE, qs(wo["line_name"].as_text()));
        put(COL_RESERVED_PCT, percent_text(reserved_pct), share_colour(reserved_pct), true);
        put(COL_CONSUMED_PCT, percent_text(consumed_pct), share_colour(consumed_pct), true);
        put(COL_FINISHED_QTY, count_text(finished));
        put(COL_COMPLETED_PCT, percent_text(completed_pct), completion_colour(completed_pct));
        put(COL_REMAINING, count_text(std::max(0.0, quantity - finished)));
        put(COL_PLANNED_COST, money(planned_cost), QColor(Qt::darkBlue));
    }
    table->setUpdatesEnabled(true);
}

void WorkOrdersTab::refresh_data() {
    try {
        load_list();
    } catch (const std::exception& e) {
        logger().error(std::string("Error loading work orders: ") + e.what(), e);
        show_error_message(this, error_title(),
                           tq("wo_load_error", "Greška pri učitavanju Work Order-a:\n{error}", {{"error", e.what()}}));
    }
}

double WorkOrdersTab::calculate_planned_cost(const std::string& /*wo_id*/,
                                             const std::optional<std::string>& bom_version_id, double quantity) {
    if (!bom_version_id || bom_version_id->empty()) return 0.0;
    Connection conn = db_.get_connection();
    auto lines = read_version_cost_lines(conn, *bom_version_id);
    auto it = lines.find(*bom_version_id);
    return it == lines.end() ? 0.0 : planned_cost_of(it->second, quantity);
}

void WorkOrdersTab::filter_table() {
    const QString needle = search_input->text().toLower().trimmed();
    for (int row = 0; row < table->rowCount(); ++row) {
        if (needle.isEmpty()) {
            table->setRowHidden(row, false);
            continue;
        }
        QString haystack;
        for (int column = 0; column < table->columnCount(); ++column) {
            if (const QTableWidgetItem* item = table->item(row, column)) haystack += item->text().toLower();
            haystack += ' ';
        }
        table->setRowHidden(row, !haystack.contains(needle));
    }
}

std::optional<QString> WorkOrdersTab::selected_id(int* row_out) const {
    const auto rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    const int row = rows.first().row();
    if (row_out) *row_out = row;
    const QTableWidgetItem* item = table->item(row, COL_WO_NUMBER);
    return item ? item->data(Qt::UserRole).toString() : QString();
}

void WorkOrdersTab::create_work_order() {
    try {
        CreateWorkOrderDialog dialog(db_, this);
        if (run_dialog_(dialog) == QDialog::Accepted) refresh_data();
    } catch (const std::exception& e) {
        logger().error(std::string("Error opening the work order dialog: ") + e.what(), e);
        show_unexpected_error(this, e);
    }
}

void WorkOrdersTab::edit_work_order() {
    const auto id = selected_id();
    if (!id) {
        show_warning_message(this, error_title(), tq("wo_select_for_edit_error", "Izaberi Work Order za izmenu!"));
        return;
    }
    if (id->isEmpty()) {
        show_warning_message(this, error_title(), tq("wo_id_not_found_error", "ID Work Order-a nije pronađen!"));
        return;
    }
    const std::string wo_id = ss(*id);
    try {
        auto record = db_.get_record_with_version("work_orders", wo_id);
        auto rows = record ? db_.execute_query("SELECT wo.*, m.name AS product_name FROM work_orders wo "
                                               "LEFT JOIN materials m ON m.code = wo.product_code WHERE wo.id = ?",
                                               {wo_id})
                           : std::vector<Row>{};
        if (rows.empty()) {
            show_warning_message(this, error_title(), tq("wo_not_found_error", "Work Order nije pronađen!"));
            return;
        }
        RowMap data = rows.front().to_map();
        data["row_version"] = record->at("row_version");
        EditWorkOrderDialog dialog(db_, std::move(data), this);
        if (run_dialog_(dialog) == QDialog::Accepted) refresh_data();
    } catch (const std::exception& e) {
        logger().error(std::string("Error loading work order for edit: ") + e.what(), e);
        show_error_message(this, error_title(),
                           tq("wo_edit_load_error", "Greška pri učitavanju Work Order-a za izmenu:\n{error}",
                              {{"error", e.what()}}));
    }
}

void WorkOrdersTab::delete_work_order() {
    int row = -1;
    const auto id = selected_id(&row);
    if (!id) {
        show_warning_message(this, error_title(),
                             tq("wo_select_for_delete_error", "Izaberi Work Order za brisanje!"));
        return;
    }
    if (id->isEmpty()) {
        show_warning_message(this, error_title(), tq("wo_id_not_found_error", "ID Work Order-a nije pronađen!"));
        return;
    }
    const std::string wo_id = ss(*id);
    auto cell = [this, row](int column) {
        const QTableWidgetItem* item = table->item(row, column);
        return item ? ss(item->text()) : std::string();
    };
    const std::string wo_number = cell(COL_WO_NUMBER);
    const std::string product = cell(COL_PRODUCT);

    try {
        auto counts = db_.execute_query(
            "SELECT (SELECT COUNT(*) FROM wo_reservations WHERE wo_id = ?) AS reservations, "
            "       (SELECT COUNT(*) FROM finished_goods WHERE wo_id = ?) AS receipts",
            {wo_id, wo_id});
        const long long reservation_count = counts.at(0)["reservations"].as_int();
        const long long receipts = counts.at(0)["receipts"].as_int();
        auto refuse = [&](long long receipt_count) {
            show_warning_message(this, tq("warning", "Upozorenje"),
                                 tq("wo_delete_has_receipts_message",
                                    "Work Order '{wo_number}' ima {receipt_count} prijem(a) gotovih proizvoda i ne "
                                    "može biti obrisan.\n\nNišta nije promenjeno.",
                                    {{"wo_number", wo_number}, {"receipt_count", receipt_count}}));
        };
        if (receipts > 0) {
            refuse(receipts);
            return;
        }

        const QString question =
            reservation_count > 0
                ? tq("wo_delete_with_reservations_message",
                     "Work Order '{wo_number}' ima {reservation_count} rezervacija.\nBrisanjem WO će se obrisati i "
                     "sve rezervacije.\n\nDa li ste sigurni?",
                     {{"wo_number", wo_number}, {"reservation_count", reservation_count}})
                : tq("wo_delete_message", "Da li ste sigurni da želite da obrišete Work Order:\n{wo_number} - {product}?",
                     {{"wo_number", wo_number}, {"product", product}});
        if (!confirm_action(this, tq("wo_delete_confirm_title", "Potvrda brisanja"), question)) return;

        // All of it or nothing: the receipts are checked again under the write lock, then the
        // active reservations are given back and the order's rows removed.
        struct Outcome {
            long long receipts = 0;
            long long reservations = 0;
        };
        Outcome outcome = db_.immediate_transaction([&](Connection& c) {
            Outcome out;
            out.receipts = c.query_one("SELECT COUNT(*) FROM finished_goods WHERE wo_id = ?", {wo_id})->values()[0].as_int();
            if (out.receipts > 0) return out;
            detail::close_active_reservations(c, wo_id, RESERVATION_STATUS_CANCELLED, get_current_datetime_iso());
            out.reservations = c.execute("DELETE FROM wo_reservations WHERE wo_id = ?", {wo_id});
            c.execute("DELETE FROM inventory_moves WHERE wo_id = ?", {wo_id});
            c.execute("DELETE FROM work_orders WHERE id = ?", {wo_id});
            return out;
        });
        if (outcome.receipts > 0) {
            refuse(outcome.receipts);
            return;
        }

        logger().info("Successfully deleted WO " + wo_number + " (ID: " + wo_id + ")");
        show_success_message(this, tq("success", "Uspešno"),
                             tq("wo_delete_success",
                                "Work Order '{wo_number}' je obrisan!\n\nObrisano je {reservation_count} rezervacija.",
                                {{"wo_number", wo_number}, {"reservation_count", outcome.reservations}}));
        refresh_data();
    } catch (const IntegrityError& e) {
        logger().error("Database integrity error while deleting WO " + wo_number + ": " + e.what(), e);
        show_error_message(this, tq("wo_integrity_error_title", "Greška Integriteta"),
                           tq("wo_delete_integrity_error_message",
                              "Greška integriteta podataka pri brisanju:\n{error}\n\nWork Order možda ima povezane "
                              "podatke koji ne mogu biti obrisani.",
                              {{"error", e.what()}}));
    } catch (const DatabaseError& e) {
        logger().error("Database operation error while deleting WO " + wo_number + ": " + e.what(), e);
        show_database_error(this, e);
    } catch (const std::exception& e) {
        logger().error("Error deleting WO " + wo_number + ": " + e.what(), e);
        show_unexpected_error(this, e);
    }
}

void WorkOrdersTab::export_to_excel() {
    try {
        auto path = get_export_file_path(this, qs("work_orders_" + get_current_datetime_excel() + ".xlsx"));
        if (!path) return;
        // The sheet holds every work order of the database, not only the rows the search shows.
        if (excel_service.export_work_orders(ss(*path)))
            show_success_message(this, tq("success", "Uspešno"),
                                 tq("wo_export_success",
                                    "Work Orders su izvezeni u:\n{file_path}\n\nUkupno {count} Work Order-a.",
                                    {{"file_path", ss(*path)}, {"count", table->rowCount()}}));
        else
            show_warning_message(this, tq("warning", "Upozorenje"),
                                 tq("wo_export_error",
                                    "Greška pri izvozu Work Order-a!\n\nMogući uzroci:\n- Fajl je otvoren u drugom "
                                    "programu\n- Nema dovoljno prostora na disku\n- Nema dozvola za pisanje\n\n"
                                    "Proveri log fajl za detalje."));
    } catch (const std::exception& e) {
        logger().error(std::string("Error exporting work orders: ") + e.what(), e);
        show_unexpected_error(this, e);
    }
}

void WorkOrdersTab::import_from_excel() {
    try {
        const auto path = get_import_file_path(this, tq("wo_import_dialog_title", "Učitaj Work Orders iz Excel"));
        if (!path) return;
        show_import_result(excel_service.import_work_orders(ss(*path), db_));
    } catch (const std::exception& e) {
        logger().error(std::string("Error importing work orders: ") + e.what(), e);
        show_unexpected_error(this, e);
    }
}

void WorkOrdersTab::show_import_result(bool imported) {
    if (imported) {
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
