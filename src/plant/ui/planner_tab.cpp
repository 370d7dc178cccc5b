/*
 * Runs the planning steps for work orders from one tab: a plan board of orders on top and a table
 * of MRP-lite results below, with each button calling one step. Each step reads the selected row
 * through selected_work_order and checks the order's lock, status or reservations. It then asks
 * for confirmation and calls engine_ or orders_. After a change it reloads the board through
 * refresh_data, which keeps the selection by order id. Exceptions are caught inside each step and
 * handed to report_failure, except backflush validation errors, which are shown as the engine's
 * own text.
 */
#include "plant/ui/planner_tab.h"

#include <QAbstractItemView>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "common/i18n.h"
#include "common/logger.h"
#include "common/time_text.h"
#include "plant/store/constants.h"
#include "plant/ui/failure_reporter.h"
#include "plant/ui/view_export_action.h"
#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

namespace {

Logger& logger() { return get_logger("ui.planner_tab"); }

// Unlike setup_record_table, this leaves selection to the caller: the plan board sets single-row
// selection afterwards, while the MRP table keeps the view's default selection.
QTableView* make_table(QWidget* parent, QAbstractItemModel* model) {
    auto* view = new QTableView(parent);
    view->setModel(model);
    view->setAlternatingRowColors(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->horizontalHeader()->setStretchLastSection(true);
    apply_table_style(view);
    return view;
}

// The box of a failed lock or unlock, whatever its kind.
FailureTexts lock_failure_texts(const char* key, const char* fallback, const std::exception& e) {
    // Every kind of failure gets the same title and text, so only the error_message parameter
    // tells one failure from another. That parameter carries e.what() into the {error_message}
    // placeholder of the fallback text.
    const BoxText box{"error", "Greška", key, fallback};
    return {.integrity = box, .locked = box, .database = box, .other = box, .params = {{"error_message", e.what()}}};
}

}  // namespace

// The engine and the orders service both work on the same db. The board is loaded at once and
// outside any try, so a failing first load throws out of the constructor instead of being reported
// here.
PlannerTab::PlannerTab(Database& db, QWidget* parent) : QWidget(parent), engine_(db), orders_(db) {
    setup_ui();
    load_plan_board();
}

PlannerTab::~PlannerTab() {
    // The views go with the widget's children, after the models they show.
    plan_view_->setModel(nullptr);
    mrp_view_->setModel(nullptr);
}

void PlannerTab::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* buttons = new QHBoxLayout();
    // Each button is connected to its slot and added to `buttons` in call order, so the order of
    // the calls below is the order on screen. A null tip_key leaves the button without a tooltip,
    // as for Refresh.
    auto add_button = [&](const char* key, const char* fallback, const char* tip_key, const char* tip_fallback,
                          void (PlannerTab::*slot)()) {
        auto* button = new QPushButton(tq(key, fallback), this);
        if (tip_key != nullptr) button->setToolTip(tq(tip_key, tip_fallback));
        connect(button, &QPushButton::clicked, this, slot);
        buttons->addWidget(button);
        return button;
    };
    mrp_button_ = add_button("planner_btn_calculate_mrp", "🧮 Izračunaj MRP-lite", "planner_btn_calculate_mrp_tooltip",
                             "Korak 2: Eksplodiraj BOM i izračunaj deficite", &PlannerTab::calculate_mrp);
    reserve_button_ = add_button("planner_btn_reserve", "🔒 Rezerviši/Otkazi materijal", "planner_btn_reserve_tooltip",
                                 "Korak 3: Zamrzni materijal za WO ili otkaži postojeće rezervacije",
                                 &PlannerTab::reserve_materials);
    lock_button_ = add_button("planner_btn_lock", "🔐 Zaključaj/Otključaj WO", "planner_btn_lock_tooltip",
                              "Zaključaj WO (oslobodi rezervacije) ili ga ponovo otključaj",
                              &PlannerTab::toggle_lock_work_order);
    release_button_ = add_button("planner_btn_release", "▶️ Pusti u proizvodnju", "planner_btn_release_tooltip",
                                 "Korak 4: Release WO", &PlannerTab::release_work_order);
    backflush_button_ = add_button("planner_btn_backflush", "✅ Završi WO (Backflush)", "planner_btn_backflush_tooltip",
                                   "Korak 5: Potroši materijal, prijem gotovog", &PlannerTab::backflush_work_order);
    refresh_button_ = add_button("planner_btn_refresh", "🔄 Refresh", nullptr, nullptr, &PlannerTab::refresh_data);
    export_plan_button_ = add_button("planner_btn_export_plan", "📤 Export Plan Excel",
                                     "planner_btn_export_plan_tooltip", "Izvezi plan tablo u Excel",
                                     &PlannerTab::export_plan_to_excel);
    export_mrp_button_ = add_button("planner_btn_export_mrp", "📤 Export MRP Excel", "planner_btn_export_mrp_tooltip",
                                    "Izvezi MRP rezultate u Excel", &PlannerTab::export_mrp_to_excel);
    buttons->addStretch();
    layout->addLayout(buttons);

    plan_group_ = new QGroupBox(tq("planner_group_plan_board", "Plan Tablo (Kanban)"), this);
    auto* plan_layout = new QVBoxLayout(plan_group_);
    plan_view_ = make_table(plan_group_, &plan_model_);
    plan_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    plan_view_->setSelectionMode(QAbstractItemView::SingleSelection);
    plan_layout->addWidget(plan_view_);
    // The stretch factors 3 and 2 give the board about three fifths of the spare height and the
    // MRP results about two fifths.
    layout->addWidget(plan_group_, 3);

    mrp_group_ = new QGroupBox(tq("planner_group_mrp_results", "MRP-lite Rezultati (Deficiti Materijala)"), this);
    auto* mrp_layout = new QVBoxLayout(mrp_group_);
    mrp_view_ = make_table(mrp_group_, &mrp_model_);
    mrp_layout->addWidget(mrp_view_);
    layout->addWidget(mrp_group_, 2);
}

void PlannerTab::load_plan_board() {
    // Keep the selected order selected across the reload.
    std::string selected_id;
    // The id is kept rather than the row number, because rows can move or disappear when the board
    // is rebuilt from the store.
    if (auto current = selected_work_order()) selected_id = current->id;
    plan_model_.set_board(orders_.plan_board(), get_current_date_iso());
    // The selection is cleared when nothing was selected or the order is no longer on the new
    // board, so no other row stays highlighted in its place.
    if (selected_id.empty() || !select_work_order(selected_id)) plan_view_->clearSelection();
}

// find_id returns a negative row for an id that is not on the board. The view is then left
// untouched and the caller decides what to do.
bool PlannerTab::select_work_order(const std::string& wo_id) {
    const int row = plan_model_.find_id(wo_id);
    if (row < 0) return false;
    plan_view_->selectRow(row);
    return true;
}

// Only the first selected row counts. A row outside the model's range, or one whose id is empty,
// yields no selection, and every step treats that as nothing selected.
std::optional<PlannerTab::Selection> PlannerTab::selected_work_order() const {
    const auto rows = plan_view_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    const int row = rows.first().row();
    if (row < 0 || row >= plan_model_.size()) return std::nullopt;
    const WorkOrderRow& r = plan_model_.row_at(row);
    if (r.id.empty()) return std::nullopt;
    return Selection{r.id, r.order_number};
}

// This is the catching entry for a reload. Steps call it after their success box, so a failing
// reload is logged and shown on its own without undoing the step's message.
void PlannerTab::refresh_data() {
    try {
        load_plan_board();
    } catch (const std::exception& e) {
        report_failure(this, logger(), std::string("Error loading plan board: ") + e.what(), e);
    }
}

// ---------------------------------------------------------------- step 2: MRP-lite

void PlannerTab::calculate_mrp() {
    try {
        // With no value, calculate_mrp_lite covers all orders, as the info box tells the user.
        // With one id, it covers only the selected order.
        std::optional<std::vector<std::string>> ids;
        if (auto selection = selected_work_order()) {
            ids = std::vector<std::string>{selection->id};
        } else {
            show_success_message(this, tq("info", "Info"),
                                 tq("mrp_no_wo_selected_info",
                                    "Nije izabran WO. Izračunava se MRP za sve Planned/Released WO."));
        }
        // A failure leaves the table with the rows of the last successful run.
        std::vector<MRPRequirement> results = engine_.calculate_mrp_lite(ids);
        // A material counts as short only when its deficit is strictly above zero. For example,
        // deficits 0.0, 2.5 and 0.0 give deficits 1 and materials 3, so the deficit warning names
        // one material.
        const auto deficits = std::count_if(results.begin(), results.end(), [](const auto& r) { return r.deficit > 0.0; });
        const auto materials = static_cast<long long>(results.size());
        // Both counts are taken before results is moved into the model, because after the move
        // results can no longer be read.
        mrp_model_.set_rows(std::move(results));

        const QString title = tq("mrp_results_title", "MRP Rezultati");
        // An empty result means no order qualified for the calculation, so a warning is shown
        // instead of a success box.
        if (materials == 0) {
            show_warning_message(this, title,
                                 tq("mrp_no_wo_for_calculation",
                                    "Nema Work Order-a za izračunavanje MRP-a.\n\nProveri da li postoje WO sa statusom "
                                    "'Planned' ili 'Released'."));
        } else if (deficits > 0) {
            show_warning_message(this, title,
                                 tq("mrp_deficits_found",
                                    "Pronađeno {deficit_count} materijala sa deficitom!\nProveri MRP tabelu za detalje.",
                                    {{"deficit_count", static_cast<long long>(deficits)}}));
        } else {
            show_success_message(this, title,
                                 tq("mrp_all_materials_available",
                                    "Svi materijali su dostupni!\nUkupno {material_count} materijala provereno.",
                                    {{"material_count", materials}}));
        }
    } catch (const std::exception& e) {
        report_failure(this, logger(), std::string("Error calculating MRP-lite: ") + e.what(), e);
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
        // A locked order ends the step before any count or change, so its reservations cannot be
        // created or cancelled until it is unlocked.
        if (engine_.is_locked(selection->id)) {
            show_warning_message(this, tq("wo_locked", "WO je zaključan"),
                                 tq("wo_locked_message",
                                    "Work Order {wo_number} je zaključan.\n\nOtključaj WO ako želiš da menjaš "
                                    "rezervacije.",
                                    {{"wo_number", wo_number}}));
            return;
        }
        // Not knowing whether the order holds reservations, the action must not guess: a
        // failing count ends it with the database box.
        const long long active = engine_.active_reservation_count(selection->id);

        // One button both cancels and reserves. Any active reservation turns the action into a
        // cancel, and new reservations are made only when none is active.
        if (active > 0) {
            if (!confirm_action(this, tq("reservation_cancel_confirmation_title", "Otkazivanje rezervacije"),
                                tq("reservation_cancel_confirmation_message",
                                   "Work Order {wo_number} već ima aktivne rezervacije.\n\nDa li želiš da otkažeš "
                                   "postojeće rezervacije?",
                                   {{"wo_number", wo_number}})))
                return;
            // A false result is shown as a warning suggesting the reservations were already
            // consumed or cancelled. Only a successful cancel reloads the board.
            if (engine_.cancel_reservations(selection->id)) {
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
        // ok false means the engine could not reserve at all. ok true together with
        // nothing_reserved means it ran but found no stock to hold.
        const ReservationOutcome outcome = engine_.reserve(selection->id);
        if (!outcome.ok) {
            show_warning_message(this, tq("error", "Greška"),
                                 tq("reservation_create_error",
                                    "Greška pri rezervaciji materijala!\n\nMogući uzroci:\n- WO nema BOM verziju\n- "
                                    "Nema dovoljno materijala na zalihama\n- BOM stavke nisu definisane\n\nProveri "
                                    "Work Orders i BOM tabove."));
            return;
        }
        if (outcome.nothing_reserved()) {
            // Nothing was available: a success box would say the opposite of what happened.
            show_warning_message(this, tq("warning", "Upozorenje"),
                                 tq("reservation_nothing_reserved",
                                    "Ništa nije rezervisano za WO {wo_number}.\n\nNema raspoloživog materijala na "
                                    "zalihama.",
                                    {{"wo_number", wo_number}}));
        } else {
            show_success_message(this, tq("success", "Uspešno"),
                                 tq("reservation_create_success",
                                    "Materijal je rezervisan za WO {wo_number}!\n\nProveri Zalihe tab za detalje o "
                                    "rezervacijama.",
                                    {{"wo_number", wo_number}}));
        }
        // The board is reloaded after both the success box and the nothing-reserved warning, since
        // the engine ran in both cases.
        refresh_data();
    } catch (const std::exception& e) {
        report_failure(this, logger(), std::string("Error reserving materials: ") + e.what(), e);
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
    // This method has no single outer try. Each engine call gets its own, so reading the lock,
    // locking and unlocking log different texts, and only lock and unlock failures use
    // lock_failure_texts.
    try {
        locked = engine_.is_locked(id);
    } catch (const std::exception& e) {
        report_failure(this, logger(), "Error reading lock of WO " + wo_number + ": " + e.what(), e);
        return;
    }
    // The order may have been deleted since the board was loaded: then nothing is locked or
    // unlocked, and saying so beats a success box.
    auto gone = [&] {
        // Raising the missing-order case as a runtime_error sends it through the same catch and
        // failure box as a database error, with the translated text as its error_message.
        return std::runtime_error(
            t("planner_wo_not_found", "Work Order {wo_number} ne postoji u bazi.", {{"wo_number", wo_number}}));
    };

    if (locked) {
        if (!confirm_action(this, tq("unlock_wo_confirmation_title", "Otključavanje WO"),
                            tq("unlock_wo_confirmation_message", "Da li želiš da OTKLJUČAŠ Work Order:\n{wo_number}?",
                               {{"wo_number", wo_number}})))
            return;
        try {
            // A false return from unlock_work_order is taken to mean the order no longer exists.
            if (!engine_.unlock_work_order(id)) throw gone();
        } catch (const std::exception& e) {
            report_failure(this, logger(), "Error unlocking WO " + wo_number + ": " + e.what(), e,
                           lock_failure_texts("error_unlocking_wo", "Greška pri otključavanju WO:\n{error_message}", e));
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
        // found false on the lock result is taken to mean the order is missing. The confirmation
        // text promises that active reservations are cancelled, and the tab makes no separate
        // cancel call for that.
        if (!engine_.lock_work_order(id).found) throw gone();
    } catch (const std::exception& e) {
        report_failure(this, logger(), "Error locking WO " + wo_number + ": " + e.what(), e,
                       lock_failure_texts("error_locking_wo", "Greška pri zaključavanju WO:\n{error_message}", e));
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
        auto order = orders_.state(selection->id);
        // If the order is no longer stored, the number from the board is used in the messages.
        const std::string wo_number = order ? order->order_number : selection->order_number;
        // The lock is tested before the status, so a locked order gets the lock message even when
        // its status would also fail.
        if (order && order->locked) {
            show_warning_message(this, tq("wo_locked", "WO je zaključan"),
                                 tq("wo_locked_release_message",
                                    "Work Order {wo_number} je zaključan.\n\nOtključaj WO ako želiš da ga pustiš u "
                                    "proizvodnju.",
                                    {{"wo_number", wo_number}}));
            return;
        }
        // A missing order also falls into this status message, because !order is tested here.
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
        // A false result from the engine gets a generic warning listing possible causes. The board
        // is reloaded only on success.
        if (engine_.release_work_order(selection->id)) {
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
        report_failure(this, logger(), std::string("Error releasing work order: ") + e.what(), e);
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
        auto order = orders_.state(selection->id);
        const std::string wo_number = order ? order->order_number : selection->order_number;
        if (order && order->locked) {
            show_warning_message(this, tq("wo_locked", "WO je zaključan"),
                                 tq("wo_locked_backflush_message",
                                    "Work Order {wo_number} je zaključan.\n\nOtključaj WO ako želiš da radiš backflush.",
                                    {{"wo_number", wo_number}}));
            return;
        }
        // backflush_allowed decides which statuses pass. The message names Released, In Progress
        // and Partially Completed.
        if (!order || !backflush_allowed(order->status)) {
            show_warning_message(this, tq("error", "Greška"),
                                 tq("backflush_wo_status_error",
                                    "Work Order {wo_number} mora biti u statusu 'Released', 'In Progress' ili "
                                    "'Partially Completed'!",
                                    {{"wo_number", wo_number}}));
            return;
        }

        // The input offers what is still to be made, within 1 .. twice the planned quantity.
        const long long planned = order->quantity;
        // For example, planned 100 with 30 finished gives maximum 200 and start 70. Planned 0
        // gives maximum 1 and start 1, and a finished count above the plan also starts at 1. The
        // cap of 1,000,000,000 keeps twice the plan within int.
        const int maximum = static_cast<int>(std::clamp<long long>(2 * planned, 1, 1'000'000'000));
        const int start = static_cast<int>(std::clamp<long long>(planned - order->qty_finished, 1, maximum));
        auto entered = get_int_input(this, tq("finish_wo_dialog_title", "Završi Work Order"),
                                     tq("finish_wo_dialog_message",
                                        "Količina gotovog proizvoda za WO {wo_number}:\n(Planirano: {quantity})",
                                        {{"wo_number", wo_number}, {"quantity", planned}}),
                                     start, 1, maximum, 1);
        // A cancelled dialog returns no value, and the step ends without a message.
        if (!entered) return;
        const long long qty = *entered;
        if (qty <= 0) {
            show_warning_message(this, tq("error", "Greška"),
                                 tq("quantity_greater_than_zero_error", "Količina mora biti veća od 0!"));
            return;
        }

        // Pre-check: MRP-lite for this order alone; it only warns.
        try {
            // If this check throws, the failure is only logged as a warning and the backflush goes
            // on, because the pre-check never blocks it.
            const auto mrp = engine_.calculate_mrp_lite(std::vector<std::string>{selection->id});
            std::vector<std::string> short_codes;
            for (const auto& r : mrp)
                if (r.deficit > 0.0) short_codes.push_back(r.sifra);
            if (!short_codes.empty()) {
                std::string examples;
                // At most five codes are listed, joined by commas. For example, six short codes A
                // to F give "A, B, C, D, E" while deficit_count says 6.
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
                // The warning box is followed by a separate yes/no question, and declining ends
                // the step before any material is consumed.
                if (!confirm_action(this, tq("backflush_continue_confirmation_title", "Potvrda"),
                                    tq("backflush_continue_confirmation_message",
                                       "Nastavi sa backflush-om uprkos deficitima?")))
                    return;
            }
        } catch (const std::exception& e) {
            logger().warning(std::string("Error checking MRP before backflush: ") + e.what());
        }

        // This final confirmation always comes, including after the user has already agreed to go
        // on despite deficits.
        if (!confirm_action(this, tq("backflush_confirmation_title", "Potvrda backflush"),
                            tq("backflush_confirmation_message",
                               "Da li želiš da završiš Work Order:\n{wo_number}?\n\nKoličina gotovog: {qty_finished}\n"
                               "Ovo će potrošiti materijal i prihvatiti gotov proizvod.",
                               {{"wo_number", wo_number}, {"qty_finished", qty}})))
            return;

        // Only ValidationError is caught here. Any other exception from the backflush reaches the
        // outer catch and report_failure.
        try {
            engine_.backflush_wo(selection->id, qty, 0.0);
        } catch (const ValidationError& e) {
            // The engine's text is the whole message for the user.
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
        report_failure(this, logger(), std::string("Error during backflush: ") + e.what(), e);
    }
}

// ---------------------------------------------------------------- exports

void PlannerTab::export_plan_to_excel() {
    // The board as shown: captions of the current language and every cell's text.
    run_view_export(this, logger(), plan_model_,
                    {.default_name = "plan_tablo.xlsx",
                     .no_data_key = "export_plan_no_data",
                     .no_data_fallback = "Nema podataka za export!",
                     .success_key = "export_plan_success",
                     .success_fallback = "Plan tablo je izvezen u:\n{file_path}",
                     .log_what = "plan tablo"});
}

// This works like the plan export but over the MRP model, which holds the rows of the last
// successful calculation. Its no-data text therefore tells the user to run MRP-lite first.
void PlannerTab::export_mrp_to_excel() {
    run_view_export(this, logger(), mrp_model_,
                    {.default_name = "mrp_results.xlsx",
                     .no_data_key = "export_mrp_no_data",
                     .no_data_fallback = "Nema podataka za export! Prvo izračunaj MRP-lite.",
                     .success_key = "export_mrp_success",
                     .success_fallback = "MRP rezultati su izvezeni u:\n{file_path}",
                     .log_what = "MRP results"});
}

}  // namespace torva::plant
