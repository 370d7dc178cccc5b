#include "plant/ui/planner_tab.h"

#include <QAbstractItemView>
#include <QDate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTableWidgetItem>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "plant/store/constants.h"
#include "common/i18n.h"
#include "common/logger.h"
#include "common/number_format.h"
#include "xlsx/workbook.h"
#include "widgets/qt_text.h"
#include "widgets/table_colors.h"
#include "plant/ui/failure_reporter.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

using namespace xlsx;

namespace {

Logger& logger() { return get_logger("ui.planner_tab"); }

const QColor kDarkGreen(Qt::darkGreen);
const QColor kDarkYellow(Qt::darkYellow);
const QColor kRed(Qt::red);

QString percent_text(double value) { return qs(format_fixed(value, 1) + "%"); }

// The first ten characters read as a calendar date (YYYY-MM-DD), or an invalid date.
QDate iso_day(const std::string& text) {
    if (text.size() < 10) return {};
    return QDate::fromString(qs(text.substr(0, 10)), QStringLiteral("yyyy-MM-dd"));
}

QTableWidgetItem* make_item(const QString& text, const std::optional<QColor>& color = std::nullopt) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    if (color) item->setForeground(*color);
    return item;
}

QTableWidgetItem* make_item(const ColoredText& cell) { return make_item(cell.text, cell.color); }

void style_table(QTableWidget* table, const QStringList& headers) {
    table->setColumnCount(static_cast<int>(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->setAlternatingRowColors(true);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setStretchLastSection(true);
    apply_table_style(table);
    show_item_text_colors(table);
}

}  // namespace

// ---------------------------------------------------------------- cells

ColoredText completion_cell(double quantity, double qty_finished) {
    double pct = quantity > 0.0 ? qty_finished * 100.0 / quantity : 0.0;
    QColor color = pct >= 100.0 ? kDarkGreen : pct > 0.0 ? kDarkYellow : kRed;
    return {percent_text(pct), color};
}

ColoredText reserved_cell(double qty_reserved_pct) {
    QColor color = qty_reserved_pct >= 90.0 ? kDarkGreen : qty_reserved_pct >= 50.0 ? kDarkYellow : kRed;
    return {percent_text(qty_reserved_pct), color};
}

ColoredText due_status_cell(const std::string& due_date, const QString& status_shown, const std::string& actual_end,
                            const std::string& today) {
    if (due_date.empty()) return {};
    QDate due = iso_day(due_date);
    if (!due.isValid()) return {};
    if (status_shown.startsWith(QStringLiteral("Completed")) && !actual_end.empty()) {
        QDate end = iso_day(actual_end);
        if (!end.isValid()) return {};
        if (end <= due) return {tq("planner_due_status_on_time", "Na vreme"), kDarkGreen};
        return {tq("planner_due_status_late_completed", "Kasni (završeno)"), kRed};
    }
    QDate now = iso_day(today);
    if (!now.isValid()) return {};
    if (now <= due) return {tq("planner_due_status_before_due", "Pre roka"), kDarkYellow};
    return {tq("planner_due_status_late_open", "Kasni (otvoreno)"), kRed};
}

QString quantity_text(double value) {
    if (std::isfinite(value) && value == std::floor(value)) return qs(format_fixed(value, 0));
    return qs(format_plain(value));
}

// ---------------------------------------------------------------- the tab

PlannerTab::PlannerTab(Database& database, QWidget* parent) : QWidget(parent), db(database), engine(database) {
    setup_ui();
    load_plan_board();
}

void PlannerTab::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* buttons = new QHBoxLayout();
    auto add_button = [&](const char* key, const char* fallback, const char* tip_key, const char* tip_fallback,
                          void (PlannerTab::*slot)()) {
        auto* button = new QPushButton(tq(key, fallback), this);
        if (tip_key != nullptr) button->setToolTip(tq(tip_key, tip_fallback));
        connect(button, &QPushButton::clicked, this, slot);
        buttons->addWidget(button);
        return button;
    };
    mrp_button = add_button("planner_btn_calculate_mrp", "🧮 Izračunaj MRP-lite", "planner_btn_calculate_mrp_tooltip",
                            "Korak 2: Eksplodiraj BOM i izračunaj deficite", &PlannerTab::calculate_mrp);
    reserve_button = add_button("planner_btn_reserve", "🔒 Rezerviši/Otkazi materijal", "planner_btn_reserve_tooltip",
                                "Korak 3: Zamrzni materijal za WO ili otkaži postojeće rezervacije",
                                &PlannerTab::reserve_materials);
    lock_button = add_button("planner_btn_lock", "🔐 Zaključaj/Otključaj WO", "planner_btn_lock_tooltip",
                             "Zaključaj WO (oslobodi rezervacije) ili ga ponovo otključaj",
                             &PlannerTab::toggle_lock_work_order);
    release_button = add_button("planner_btn_release", "▶️ Pusti u proizvodnju", "planner_btn_release_tooltip",
                                "Korak 4: Release WO", &PlannerTab::release_work_order);
    backflush_button = add_button("planner_btn_backflush", "✅ Završi WO (Backflush)", "planner_btn_backflush_tooltip",
                                  "Korak 5: Potroši materijal, prijem gotovog", &PlannerTab::backflush_work_order);
    refresh_button = add_button("planner_btn_refresh", "🔄 Refresh", nullptr, nullptr, &PlannerTab::refresh_data);
    export_plan_button = add_button("planner_btn_export_plan", "📤 Export Plan Excel", "planner_btn_export_plan_tooltip",
                                    "Izvezi plan tablo u Excel", &PlannerTab::export_plan_to_excel);
    export_mrp_button = add_button("planner_btn_export_mrp", "📤 Export MRP Excel", "planner_btn_export_mrp_tooltip",
                                   "Izvezi MRP rezultate u Excel", &PlannerTab::export_mrp_to_excel);
    buttons->addStretch();
    layout->addLayout(buttons);

    plan_group = new QGroupBox(tq("planner_group_plan_board", "Plan Tablo (Kanban)"), this);
    auto* plan_layout = new QVBoxLayout(plan_group);
    plan_table = new QTableWidget(plan_group);
    style_table(plan_table, {tq("planner_col_wo_number", "WO #"), tq("planner_col_product", "Proizvod"),
                             tq("planner_col_quantity", "Količina"), tq("planner_col_completed_pct", "% Završeno"),
                             tq("planner_col_remaining", "Preostalo"), tq("planner_col_due_date", "Rok"),
                             tq("planner_col_plant", "Pogon"), tq("planner_col_line", "Linija"),
                             tq("planner_col_reserved_pct", "% Rezervisano"), tq("planner_col_status", "Status"),
                             tq("planner_col_actual_end", "Datum završetka"),
                             tq("planner_col_due_status", "Rok status")});
    plan_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    plan_table->setSelectionMode(QAbstractItemView::SingleSelection);
    plan_layout->addWidget(plan_table);
    layout->addWidget(plan_group, 3);

    mrp_group = new QGroupBox(tq("planner_group_mrp_results", "MRP-lite Rezultati (Deficiti Materijala)"), this);
    auto* mrp_layout = new QVBoxLayout(mrp_group);
    mrp_table = new QTableWidget(mrp_group);
    style_table(mrp_table, {tq("planner_mrp_col_code", "Šifra"), tq("planner_mrp_col_name", "Naziv"),
                            tq("planner_mrp_col_required", "Potrebno"), tq("planner_mrp_col_on_hand", "Na zalihama"),
                            tq("planner_mrp_col_reserved", "Rezervisano"),
                            tq("planner_mrp_col_available", "Raspoloživo"), tq("planner_mrp_col_deficit", "Deficit")});
    mrp_layout->addWidget(mrp_table);
    layout->addWidget(mrp_group, 2);
}

void PlannerTab::load_plan_board() {
    const auto rows = db.execute_query(
        "SELECT wo.id, wo.order_number, wo.product_code, m.name AS product_name, wo.quantity, wo.qty_finished, "
        "wo.due_date, p.name AS plant_name, l.name AS line_name, wo.qty_reserved_pct, wo.status, wo.is_locked, "
        "wo.actual_end_date "
        "FROM work_orders wo "
        "LEFT JOIN materials m ON m.code = wo.product_code "
        "LEFT JOIN production_plants p ON p.id = wo.plant_id "
        "LEFT JOIN production_lines l ON l.id = wo.line_id "
        "ORDER BY wo.due_date ASC, wo.priority ASC");
    const std::string today = get_current_date_iso();

    // Keep the selected order selected across the reload.
    std::string selected_id;
    if (auto current = selected_work_order()) selected_id = current->id;

    plan_table->setUpdatesEnabled(false);
    plan_table->clearContents();
    plan_table->setRowCount(static_cast<int>(rows.size()));
    int row_index = 0;
    for (const Row& r : rows) {
        const QVariant id = qs(r["id"].as_text());
        const double quantity = r["quantity"].as_double();
        const double finished = r["qty_finished"].as_double();
        const std::string name = r["product_name"].as_text();
        const std::string due = r["due_date"].as_text();
        const std::string end = r["actual_end_date"].as_text();
        QString status = qs(r["status"].as_text());
        if (r["is_locked"].as_int() != 0) status += QString::fromUtf8(LOCK_MARK);

        auto* first = make_item(qs(r["order_number"].as_text()));
        first->setData(Qt::UserRole, id);
        plan_table->setItem(row_index, PLAN_COL_WO_NUMBER, first);
        plan_table->setItem(row_index, PLAN_COL_PRODUCT, make_item(qs(name.empty() ? r["product_code"].as_text() : name)));
        plan_table->setItem(row_index, PLAN_COL_QUANTITY, make_item(quantity_text(quantity)));
        plan_table->setItem(row_index, PLAN_COL_COMPLETED_PCT, make_item(completion_cell(quantity, finished)));
        plan_table->setItem(row_index, PLAN_COL_REMAINING, make_item(quantity_text(std::max(0.0, quantity - finished))));
        plan_table->setItem(row_index, PLAN_COL_DUE_DATE, make_item(qs(due)));
        plan_table->setItem(row_index, PLAN_COL_PLANT, make_item(qs(r["plant_name"].as_text())));
        plan_table->setItem(row_index, PLAN_COL_LINE, make_item(qs(r["line_name"].as_text())));
        auto* reserved = make_item(reserved_cell(r["qty_reserved_pct"].as_double()));
        reserved->setData(Qt::UserRole, id);
        plan_table->setItem(row_index, PLAN_COL_RESERVED_PCT, reserved);
        auto* status_item = make_item(status);
        status_item->setData(Qt::UserRole, id);
        plan_table->setItem(row_index, PLAN_COL_STATUS, status_item);
        plan_table->setItem(row_index, PLAN_COL_ACTUAL_END, make_item(qs(end)));
        plan_table->setItem(row_index, PLAN_COL_DUE_STATUS, make_item(due_status_cell(due, status, end, today)));
        ++row_index;
    }
    plan_table->resizeColumnsToContents();
    plan_table->setUpdatesEnabled(true);
    if (selected_id.empty() || !select_work_order(selected_id)) plan_table->clearSelection();
}

bool PlannerTab::select_work_order(const std::string& wo_id) {
    const QString id = qs(wo_id);
    for (int row = 0; row < plan_table->rowCount(); ++row) {
        const QTableWidgetItem* item = plan_table->item(row, PLAN_COL_WO_NUMBER);
        if (item != nullptr && item->data(Qt::UserRole).toString() == id) {
            plan_table->selectRow(row);
            return true;
        }
    }
    return false;
}

std::optional<PlannerTab::Selection> PlannerTab::selected_work_order() const {
    const auto items = plan_table->selectedItems();
    if (items.isEmpty()) return std::nullopt;
    const QTableWidgetItem* first = plan_table->item(items.first()->row(), PLAN_COL_WO_NUMBER);
    if (first == nullptr) return std::nullopt;
    Selection s{ss(first->data(Qt::UserRole).toString()), ss(first->text())};
    if (s.id.empty()) return std::nullopt;
    return s;
}

bool PlannerTab::is_locked(const std::string& wo_id) const {
    const auto rows = db.execute_query("SELECT is_locked FROM work_orders WHERE id = ?", {wo_id});
    return !rows.empty() && rows.front()[0].as_int() != 0;
}

std::optional<PlannerTab::StoredOrder> PlannerTab::read_order(const std::string& wo_id) const {
    const auto rows = db.execute_query(
        "SELECT order_number, status, quantity, qty_finished, is_locked FROM work_orders WHERE id = ?", {wo_id});
    if (rows.empty()) return std::nullopt;
    const Row& r = rows.front();
    return StoredOrder{r["order_number"].as_text(), r["status"].as_text(), r["quantity"].as_int(),
                       r["qty_finished"].as_int(), r["is_locked"].as_int() != 0};
}

void PlannerTab::report_failure(const std::string& action, const std::exception& e) {
    logger().error(action + ": " + e.what(), e);
    show_database_error(this, e);
}

void PlannerTab::refresh_data() {
    try {
        load_plan_board();
    } catch (const std::exception& e) {
        report_failure("Error loading plan board", e);
    }
}

void PlannerTab::fill_mrp_table(const std::vector<MRPRequirement>& rows) {
    mrp_table->setUpdatesEnabled(false);
    mrp_table->clearContents();
    mrp_table->setRowCount(static_cast<int>(rows.size()));
    int row_index = 0;
    for (const auto& req : rows) {
        const double values[] = {req.required_qty, req.on_hand, req.reserved, req.available, req.deficit};
        mrp_table->setItem(row_index, 0, make_item(qs(req.sifra)));
        mrp_table->setItem(row_index, 1, make_item(qs(req.material_name)));
        for (int i = 0; i < 4; ++i) mrp_table->setItem(row_index, 2 + i, make_item(qs(format_fixed(values[i], 2))));
        mrp_table->setItem(row_index, 6,
                           make_item(qs(format_fixed(req.deficit, 2)), req.deficit > 0.0 ? kRed : kDarkGreen));
        ++row_index;
    }
    mrp_table->resizeColumnsToContents();
    mrp_table->setUpdatesEnabled(true);
}

// ---------------------------------------------------------------- step 2: MRP-lite

void PlannerTab::calculate_mrp() {
    try {
        std::optional<std::vector<std::string>> ids;
        if (auto selection = selected_work_order()) {
            ids = std::vector<std::string>{selection->id};
        } else {
            show_success_message(this, tq("info", "Info"),
                                 tq("mrp_no_wo_selected_info",
                                    "Nije izabran WO. Izračunava se MRP za sve Planned/Released WO."));
        }
        std::vector<MRPRequirement> results;
        try {
            results = engine.calculate_mrp_lite(ids);
        } catch (const std::exception& e) {
            // The table keeps the rows of the last successful run.
            report_failure("Error calculating MRP-lite", e);
            return;
        }
        fill_mrp_table(results);

        const QString title = tq("mrp_results_title", "MRP Rezultati");
        if (results.empty()) {
            show_warning_message(this, title,
                                 tq("mrp_no_wo_for_calculation",
                                    "Nema Work Order-a za izračunavanje MRP-a.\n\nProveri da li postoje WO sa statusom "
                                    "'Planned' ili 'Released'."));
            return;
        }
        const auto deficits = std::count_if(results.begin(), results.end(), [](const auto& r) { return r.deficit > 0.0; });
        if (deficits > 0) {
            show_warning_message(this, title,
                                 tq("mrp_deficits_found",
                                    "Pronađeno {deficit_count} materijala sa deficitom!\nProveri MRP tabelu za detalje.",
                                    {{"deficit_count", static_cast<long long>(deficits)}}));
        } else {
            show_success_message(this, title,
                                 tq("mrp_all_materials_available",
                                    "Svi materijali su dostupni!\nUkupno {material_count} materijala provereno.",
                                    {{"material_count", static_cast<long long>(results.size())}}));
        }
    } catch (const std::exception& e) {
        report_failure("Error calculating MRP-lite", e);
    }
}

// ---------------------------------------------------------------- step 3: reserve or cancel

void PlannerTab::reserve_materials() {
    try {
        auto selection = selected_work_order();
        if (!selection) {
            show_warning_message(this, tq("error", "Greška"),
                                 tq("select_wo_for_reservation", "Izaberi Work Order za rezervaciju!"));
            return;
        }
        const std::string& wo_number = selection->order_number;
        if (is_locked(selection->id)) {
            show_warning_message(this, tq("wo_locked", "WO je zaključan"),
                                 tq("wo_locked_message",
                                    "Work Order {wo_number} je zaključan.\n\nOtključaj WO ako želiš da menjaš "
                                    "rezervacije.",
                                    {{"wo_number", wo_number}}));
            return;
        }
        long long active = 0;
        try {
            active = engine.active_reservation_count(selection->id);
        } catch (const std::exception& e) {
            // Not knowing whether the order holds reservations, the action must not guess.
            report_failure("Error checking reservations", e);
            return;
        }

        if (active > 0) {
            if (!confirm_action(this, tq("reservation_cancel_confirmation_title", "Otkazivanje rezervacije"),
                                tq("reservation_cancel_confirmation_message",
                                   "Work Order {wo_number} već ima aktivne rezervacije.\n\nDa li želiš da otkažeš "
                                   "postojeće rezervacije?",
                                   {{"wo_number", wo_number}})))
                return;
            if (engine.cancel_reservations(selection->id)) {
                show_success_message(this, tq("success", "Uspešno"),
                                     tq("reservation_cancel_success",
                                        "Rezervacije su otkazane za WO {wo_number}!\n\nMaterijal je oslobođen i može "
                                        "se koristiti za druge WO.",
                                        {{"wo_number", wo_number}}));
                refresh_data();
            } else {
                show_warning_message(this, tq("error", "Greška"),
                                     tq("reservation_cancel_error",
                                        "Greška pri otkazivanju rezervacija!\n\nProveri da li su rezervacije već "
                                        "potrošene ili otkazane."));
            }
            return;
        }

        if (!confirm_action(this, tq("reservation_confirmation_title", "Potvrda rezervacije"),
                            tq("reservation_confirmation_message",
                               "Da li želiš da rezervišeš materijal za Work Order:\n{wo_number}?",
                               {{"wo_number", wo_number}})))
            return;
        if (engine.create_reservations(selection->id)) {
            show_success_message(this, tq("success", "Uspešno"),
                                 tq("reservation_create_success",
                                    "Materijal je rezervisan za WO {wo_number}!\n\nProveri Zalihe tab za detalje o "
                                    "rezervacijama.",
                                    {{"wo_number", wo_number}}));
            refresh_data();
        } else {
            show_warning_message(this, tq("error", "Greška"),
                                 tq("reservation_create_error",
                                    "Greška pri rezervaciji materijala!\n\nMogući uzroci:\n- WO nema BOM verziju\n- "
                                    "Nema dovoljno materijala na zalihama\n- BOM stavke nisu definisane\n\nProveri "
                                    "Work Orders i BOM tabove."));
        }
    } catch (const std::exception& e) {
        report_failure("Error reserving materials", e);
    }
}

// ---------------------------------------------------------------- lock and unlock

void PlannerTab::toggle_lock_work_order() {
    auto selection = selected_work_order();
    if (!selection) {
        show_warning_message(this, tq("error", "Greška"),
                             tq("select_wo_for_lock", "Izaberi Work Order za zaključavanje/otključavanje!"));
        return;
    }
    const std::string id = selection->id;
    const std::string wo_number = selection->order_number;
    bool locked = false;
    try {
        locked = is_locked(id);
    } catch (const std::exception& e) {
        report_failure("Error reading lock of WO " + wo_number, e);
        return;
    }
    // The order may have been deleted since the board was loaded: then nothing is locked or
    // unlocked, and saying so beats a success box.
    auto gone = [&] {
        return std::runtime_error(
            t("planner_wo_not_found", "Work Order {wo_number} ne postoji u bazi.", {{"wo_number", wo_number}}));
    };

    if (locked) {
        if (!confirm_action(this, tq("unlock_wo_confirmation_title", "Otključavanje WO"),
                            tq("unlock_wo_confirmation_message", "Da li želiš da OTKLJUČAŠ Work Order:\n{wo_number}?",
                               {{"wo_number", wo_number}})))
            return;
        try {
            if (!engine.unlock_work_order(id)) throw gone();
        } catch (const std::exception& e) {
            logger().error("Error unlocking WO " + wo_number + ": " + e.what(), e);
            show_error_message(this, tq("error", "Greška"),
                               tq("error_unlocking_wo", "Greška pri otključavanju WO:\n{error_message}",
                                  {{"error_message", e.what()}}));
            return;
        }
        show_success_message(this, tq("success", "Uspešno"),
                             tq("wo_unlocked_success", "Work Order {wo_number} je otključan.", {{"wo_number", wo_number}}));
        refresh_data();
        return;
    }

    if (!confirm_action(this, tq("lock_wo_confirmation_title", "Zaključavanje WO"),
                        tq("lock_wo_confirmation_message",
                           "Da li želiš da ZAKLJUČAŠ Work Order:\n{wo_number}?\n\nAko postoje rezervacije materijala, "
                           "biće automatski otkazane i zalihe će biti oslobođene.\nZalihe materijala će ostati umanjene "
                           "SAMO za već potrošene količine (backflush).",
                           {{"wo_number", wo_number}})))
        return;
    try {
        if (!engine.lock_work_order(id).found) throw gone();
    } catch (const std::exception& e) {
        logger().error("Error locking WO " + wo_number + ": " + e.what(), e);
        show_error_message(this, tq("error", "Greška"),
                           tq("error_locking_wo", "Greška pri zaključavanju WO:\n{error_message}",
                              {{"error_message", e.what()}}));
        return;
    }
    show_success_message(this, tq("success", "Uspešno"),
                         tq("wo_locked_reservations_cancelled",
                            "Work Order {wo_number} je zaključan.\n\nSve aktivne rezervacije (ako su postojale) su "
                            "otkazane i materijal je oslobođen.",
                            {{"wo_number", wo_number}}));
    refresh_data();
}

// ---------------------------------------------------------------- step 4: release

void PlannerTab::release_work_order() {
    try {
        auto selection = selected_work_order();
        if (!selection) {
            show_warning_message(this, tq("error", "Greška"),
                                 tq("select_wo_for_release", "Izaberi Work Order za puštanje u proizvodnju!"));
            return;
        }
        // The order as stored now: another program copy may have moved it on since the refresh.
        auto order = read_order(selection->id);
        const std::string wo_number = order ? order->order_number : selection->order_number;
        if (order && order->locked) {
            show_warning_message(this, tq("wo_locked", "WO je zaključan"),
                                 tq("wo_locked_release_message",
                                    "Work Order {wo_number} je zaključan.\n\nOtključaj WO ako želiš da ga pustiš u "
                                    "proizvodnju.",
                                    {{"wo_number", wo_number}}));
            return;
        }
        if (!order || order->status != WO_STATUS_PLANNED) {
            show_warning_message(this, tq("error", "Greška"),
                                 tq("wo_not_planned_error", "Work Order {wo_number} nije u statusu 'Planned'!",
                                    {{"wo_number", wo_number}}));
            return;
        }
        if (!confirm_action(this, tq("release_confirmation_title", "Potvrda release"),
                            tq("release_confirmation_message",
                               "Da li želiš da pustiš Work Order u proizvodnju:\n{wo_number}?",
                               {{"wo_number", wo_number}})))
            return;
        if (engine.release_work_order(selection->id)) {
            show_success_message(this, tq("success", "Uspešno"),
                                 tq("release_success", "Work Order {wo_number} je pušten u proizvodnju!",
                                    {{"wo_number", wo_number}}));
            refresh_data();
        } else {
            show_warning_message(this, tq("error", "Greška"),
                                 tq("release_error",
                                    "Greška pri puštanju WO u proizvodnju!\n\nMogući uzroci:\n- WO nije u statusu "
                                    "'Planned'\n- Database greška\n\nProveri Work Orders tab."));
        }
    } catch (const std::exception& e) {
        report_failure("Error releasing work order", e);
    }
}

// ---------------------------------------------------------------- step 5: backflush

void PlannerTab::backflush_work_order() {
    try {
        auto selection = selected_work_order();
        if (!selection) {
            show_warning_message(this, tq("error", "Greška"),
                                 tq("select_wo_for_backflush", "Izaberi Work Order za backflush!"));
            return;
        }
        auto order = read_order(selection->id);
        const std::string wo_number = order ? order->order_number : selection->order_number;
        if (order && order->locked) {
            show_warning_message(this, tq("wo_locked", "WO je zaključan"),
                                 tq("wo_locked_backflush_message",
                                    "Work Order {wo_number} je zaključan.\n\nOtključaj WO ako želiš da radiš backflush.",
                                    {{"wo_number", wo_number}}));
            return;
        }
        if (!order || (order->status != WO_STATUS_RELEASED && order->status != WO_STATUS_IN_PROGRESS &&
                       order->status != WO_STATUS_PARTIALLY_COMPLETED)) {
            show_warning_message(this, tq("error", "Greška"),
                                 tq("backflush_wo_status_error",
                                    "Work Order {wo_number} mora biti u statusu 'Released', 'In Progress' ili "
                                    "'Partially Completed'!",
                                    {{"wo_number", wo_number}}));
            return;
        }

        // The input offers what is still to be made, within 1 .. twice the planned quantity.
        const long long planned = order->quantity;
        const int maximum = static_cast<int>(std::clamp<long long>(2 * planned, 1, 1'000'000'000));
        const int start = static_cast<int>(std::clamp<long long>(planned - order->qty_finished, 1, maximum));
        auto entered = get_int_input(this, tq("finish_wo_dialog_title", "Završi Work Order"),
                                     tq("finish_wo_dialog_message",
                                        "Količina gotovog proizvoda za WO {wo_number}:\n(Planirano: {quantity})",
                                        {{"wo_number", wo_number}, {"quantity", planned}}),
                                     start, 1, maximum, 1);
        if (!entered) return;
        const long long qty = *entered;
        if (qty <= 0) {
            show_warning_message(this, tq("error", "Greška"),
                                 tq("quantity_greater_than_zero_error", "Količina mora biti veća od 0!"));
            return;
        }

        // Pre-check: MRP-lite for this order alone; it only warns.
        try {
            const auto mrp = engine.calculate_mrp_lite(std::vector<std::string>{selection->id});
            std::vector<std::string> short_codes;
            for (const auto& r : mrp)
                if (r.deficit > 0.0) short_codes.push_back(r.sifra);
            if (!short_codes.empty()) {
                std::string examples;
                for (std::size_t i = 0; i < short_codes.size() && i < 5; ++i)
                    examples += (i > 0 ? ", " : "") + short_codes[i];
                show_warning_message(this, tq("warning", "Upozorenje"),
                                     tq("insufficient_materials_warning",
                                        "Nema dovoljno materijala za {qty_finished} komada!\n\nDeficiti: "
                                        "{deficit_count} materijala.\nPrimeri: {deficit_materials_list}\n\nProveri MRP "
                                        "tabelu za detalje.\n\nŽeliš li ipak da nastaviš sa backflush-om?",
                                        {{"qty_finished", qty},
                                         {"deficit_count", static_cast<long long>(short_codes.size())},
                                         {"deficit_materials_list", examples}}));
                if (!confirm_action(this, tq("backflush_continue_confirmation_title", "Potvrda"),
                                    tq("backflush_continue_confirmation_message",
                                       "Nastavi sa backflush-om uprkos deficitima?")))
                    return;
            }
        } catch (const std::exception& e) {
            logger().warning(std::string("Error checking MRP before backflush: ") + e.what());
        }

        if (!confirm_action(this, tq("backflush_confirmation_title", "Potvrda backflush"),
                            tq("backflush_confirmation_message",
                               "Da li želiš da završiš Work Order:\n{wo_number}?\n\nKoličina gotovog: {qty_finished}\n"
                               "Ovo će potrošiti materijal i prihvatiti gotov proizvod.",
                               {{"wo_number", wo_number}, {"qty_finished", qty}})))
            return;

        try {
            engine.backflush_wo(selection->id, qty, 0.0);
        } catch (const ValidationError& e) {
            logger().error("Backflush validation error for WO " + wo_number + ": " + e.what(), e);
            show_error_message(this, tq("backflush_validation_error_title", "Greška pri Backflush-u"),
                               QString::fromStdString(e.what()));
            return;
        }
        show_success_message(this, tq("success", "Uspešno"),
                             tq("backflush_success",
                                "Work Order {wo_number} je završen!\n\nPotrošeno materijala i prihvaćeno {qty_finished} "
                                "gotovih proizvoda.\n\nProveri Zalihe Gotovih Proizvoda tab za prijem.",
                                {{"wo_number", wo_number}, {"qty_finished", qty}}));
        refresh_data();
    } catch (const std::exception& e) {
        report_failure("Error during backflush", e);
    }
}

// ---------------------------------------------------------------- exports

void PlannerTab::export_table(QTableWidget* table, const char* default_name, const char* no_data_key,
                              const char* no_data_fallback, const char* success_key, const char* success_fallback,
                              const char* log_what) {
    try {
        auto path = get_export_file_path(this, QString::fromLatin1(default_name));
        if (!path) return;
        if (table->rowCount() == 0) {
            show_warning_message(this, tq("error", "Greška"), tq(no_data_key, no_data_fallback));
            return;
        }
        // The table as shown: header texts of the current language, every cell's text.
        std::vector<std::string> headers;
        for (int c = 0; c < table->columnCount(); ++c) {
            const QTableWidgetItem* h = table->horizontalHeaderItem(c);
            headers.push_back(h ? ss(h->text()) : std::string());
        }
        std::vector<std::vector<Value>> rows;
        rows.reserve(static_cast<std::size_t>(table->rowCount()));
        for (int r = 0; r < table->rowCount(); ++r) {
            std::vector<Value> record;
            record.reserve(headers.size());
            for (int c = 0; c < table->columnCount(); ++c) {
                const QTableWidgetItem* item = table->item(r, c);
                record.emplace_back(item ? ss(item->text()) : std::string());
            }
            rows.push_back(std::move(record));
        }

        const std::string file_path = ss(*path);
        const TableExportResult result = export_table_workbook(file_path, headers, rows);
        if (result.ok()) {
            logger().info(std::string("Exported ") + log_what + " to " + file_path);
            show_success_message(this, tq("success", "Uspešno"), tq(success_key, success_fallback, {{"file_path", file_path}}));
            return;
        }
        const std::string message = std::string("Error exporting ") + log_what + " to " + file_path + ": " +
                                    result.error_message;
        if (result.error)
            logger().error(message, *result.error);
        else
            logger().error(message);
        if (result.permission_denied()) {
            show_error_message(this, tq("error", "Greška"),
                               tq("export_permission_error",
                                  "Fajl je zaključan ili nemaš dozvolu za upis.\n\nZatvori Excel fajl ako je otvoren i "
                                  "pokušaj ponovo."));
        } else {
            show_error_message(this, tq("error", "Greška"),
                               tq("export_error_general", "Greška pri export-u:\n{error_message}",
                                  {{"error_message", result.error_message}}));
        }
    } catch (const std::exception& e) {
        logger().error(std::string("Error exporting ") + log_what + ": " + e.what(), e);
        show_error_message(this, tq("error", "Greška"),
                           tq("export_error_general", "Greška pri export-u:\n{error_message}",
                              {{"error_message", e.what()}}));
    }
}

void PlannerTab::export_plan_to_excel() {
    export_table(plan_table, "plan_tablo.xlsx", "export_plan_no_data", "Nema podataka za export!", "export_plan_success",
                 "Plan tablo je izvezen u:\n{file_path}", "plan tablo");
}

void PlannerTab::export_mrp_to_excel() {
    export_table(mrp_table, "mrp_results.xlsx", "export_mrp_no_data",
                 "Nema podataka za export! Prvo izračunaj MRP-lite.", "export_mrp_success",
                 "MRP rezultati su izvezeni u:\n{file_path}", "MRP results");
}

}  // namespace torva::plant
