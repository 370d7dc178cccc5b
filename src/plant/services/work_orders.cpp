/*
 * Serves the work-order lists, planned material cost, create, edit, delete and workbook exchange
 * over one Database. The lists run a single joined select, with the sort order added by the
 * caller, and can add each order's planned cost from a per-version unit cost read in the same
 * snapshot. Edits and deletes take the write lock first, so the checks they make and the
 * reservation changes they cause act on the same state they write. The owned ExcelService does the
 * sheet export and import.
 */
#include "plant/services/work_orders.h"

#include <unordered_map>

#include "common/time_text.h"
#include "plant/services/detail/pricing_sql.h"
#include "plant/services/detail/reservations.h"
#include "plant/services/excel_service.h"
#include "plant/services/pricing.h"
#include "plant/services/production_planning.h"
#include "plant/store/constants.h"
#include "plant/store/database.h"
#include "plant/store/multiuser_utils.h"

namespace torva::plant {

namespace {

// The one query of the work-order lists; the caller adds the order.
constexpr const char* kOrdersSelect =
    "SELECT wo.id, wo.order_number, wo.product_code, m.name, wo.quantity, wo.qty_finished, wo.due_date, "
    "wo.priority, wo.status, pp.name, pl.name, wo.qty_reserved_pct, wo.qty_consumed_pct, wo.is_locked, "
    "wo.actual_end_date, wo.bom_version_id "
    "FROM work_orders wo "
    "LEFT JOIN materials m ON m.code = wo.product_code "
    "LEFT JOIN production_plants pp ON pp.id = wo.plant_id "
    "LEFT JOIN production_lines pl ON pl.id = wo.line_id ";

// The material cost of one unit of each version some order uses (lines without a price count
// 0), keyed by version id.
std::unordered_map<std::string, double> unit_costs(Connection& c, const std::optional<std::string>& version_id) {
    std::string sql = detail::price_day_cte() + " SELECT bi.version_id, bi.quantity_required * COALESCE(" +
                      detail::price_of_day_sql("bi.material_id") + ", 0.0) FROM bom_items bi WHERE ";
    // The day's value comes first because the CTE text comes first in the statement; the version
    // id, when given, follows for the WHERE placeholder.
    Params params{price_day_today()};
    if (version_id) {
        sql += "bi.version_id = ?";
        params.emplace_back(*version_id);
    } else {
        // Without a version, every version some order names is costed; orders with an empty
        // bom_version_id are skipped.
        sql += "bi.version_id IN (SELECT DISTINCT bom_version_id FROM work_orders WHERE bom_version_id <> '')";
    }
    std::unordered_map<std::string, double> out;
    // A version with no BOM lines never gets a key, so callers must treat a missing key as cost 0.
    c.each_row(sql, params, [&](const sqlite::RowView& r) { out[std::string(r.text(0))] += r.real(1); });
    return out;
}

// Queries fed to choices must select id, code, name in that order, since the columns are read by
// position.
Choice choice_of(const Row& r) { return {r[0].as_text(), r[1].as_text(), r[2].as_text()}; }

std::vector<Choice> choices(const Database& db, std::string_view sql, const Params& params = {}) {
    std::vector<Choice> out;
    for (const Row& r : db.execute_query(sql, params)) out.push_back(choice_of(r));
    return out;
}

}  // namespace

const std::vector<std::string>& work_order_priorities() {
    // Built once on first call; callers get a reference to the same vector every time.
    static const std::vector<std::string> v = {"Low", "Medium", "High", "Urgent"};
    return v;
}

const std::vector<std::string>& work_order_statuses() {
    static const std::vector<std::string> v = {WO_STATUS_PLANNED, WO_STATUS_RELEASED, WO_STATUS_IN_PROGRESS,
                                               WO_STATUS_PARTIALLY_COMPLETED, WO_STATUS_COMPLETED};
    return v;
}

WorkOrderService::WorkOrderService(Database& db) : db_(db), excel_(std::make_unique<ExcelService>(db)) {}

WorkOrderService::~WorkOrderService() = default;

// ---------------------------------------------------------------- lists

std::vector<WorkOrderRow> WorkOrderService::read_orders(const char* order_by, bool with_cost) const {
    // The explicit BEGIN keeps one read snapshot across the order select and the cost query, so
    // costs match the listed orders' versions.
    return db_.transaction([&](Connection& c) {
        // One snapshot for the orders and their versions' costs.
        c.execute("BEGIN");
        std::vector<WorkOrderRow> rows;
        // The column indexes below follow kOrdersSelect's select list; a column added there must
        // be read at its position here.
        c.each_row(std::string(kOrdersSelect) + order_by, {}, [&](const sqlite::RowView& r) {
            WorkOrderRow& w = rows.emplace_back();
            w.id = r.text(0);
            w.order_number = r.text(1);
            w.product_code = r.text(2);
            w.product_name = r.text(3);
            w.quantity = r.real(4);
            w.qty_finished = r.real(5);
            w.due_date = r.text(6);
            w.priority = r.text(7);
            w.status = r.text(8);
            w.plant_name = r.text(9);
            w.line_name = r.text(10);
            w.qty_reserved_pct = r.real(11);
            w.qty_consumed_pct = r.real(12);
            w.is_locked = r.integer(13) != 0;
            w.actual_end_date = r.text(14);
            w.bom_version_id = r.text(15);
        });
        // planned_cost is unit cost times planned quantity (unit 7.0, quantity 10 gives 70.0); an
        // order without a version, or whose version has no lines, keeps 0.
        if (with_cost) {
            const auto costs = unit_costs(c, std::nullopt);
            for (WorkOrderRow& w : rows) {
                if (w.bom_version_id.empty()) continue;
                auto it = costs.find(w.bom_version_id);
                if (it != costs.end()) w.planned_cost = it->second * w.quantity;
            }
        }
        return rows;
    });
}

std::vector<WorkOrderRow> WorkOrderService::list() const { return read_orders("ORDER BY wo.created_at DESC", true); }

std::vector<WorkOrderRow> WorkOrderService::plan_board() const {
    return read_orders("ORDER BY wo.due_date ASC, wo.priority ASC", false);
}

double WorkOrderService::planned_cost(const std::optional<std::string>& bom_version_id, double quantity) const {
    // No version, or an empty id, answers 0 without touching the database.
    if (!bom_version_id || bom_version_id->empty()) return 0.0;
    return db_.transaction([&](Connection& c) {
        const auto costs = unit_costs(c, bom_version_id);
        auto it = costs.find(*bom_version_id);
        return it == costs.end() ? 0.0 : it->second * quantity;
    });
}

std::optional<WorkOrderState> WorkOrderService::state(const std::string& wo_id) const {
    const auto rows = db_.execute_query(
        "SELECT order_number, status, quantity, qty_finished, is_locked FROM work_orders WHERE id = ?", {wo_id});
    if (rows.empty()) return std::nullopt;
    const Row& r = rows.front();
    // Quantities are read as integers here, unlike the lists, which read them as reals.
    return WorkOrderState{r[0].as_text(), r[1].as_text(), r[2].as_int(), r[3].as_int(), r[4].as_int() != 0};
}

// ---------------------------------------------------------------- create

std::vector<Choice> WorkOrderService::products() const {
    return choices(db_, "SELECT id, code, name FROM materials WHERE type = ? ORDER BY code", {MATERIAL_TYPE_FG});
}

std::optional<std::string> WorkOrderService::product_code(const std::string& product_id) const {
    const auto rows = db_.execute_query("SELECT code FROM materials WHERE id = ?", {product_id});
    if (rows.empty()) return std::nullopt;
    return rows.front()[0].as_text();
}

std::vector<VersionChoice> WorkOrderService::active_versions(const std::string& product_id) const {
    std::vector<VersionChoice> out;
    for (const Row& r : db_.execute_query(
             "SELECT v.id, v.version, v.description FROM bom_versions v JOIN materials m ON m.code = v.product_code "
             "WHERE m.id = ? AND v.is_active = 1 ORDER BY v.version DESC",
             {product_id}))
        out.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text()});
    return out;
}

std::vector<Choice> WorkOrderService::plants() const {
    return choices(db_, "SELECT id, code, name FROM production_plants ORDER BY code");
}

std::vector<Choice> WorkOrderService::lines(const std::string& plant_id) const {
    return choices(db_, "SELECT id, code, name FROM production_lines WHERE plant_id = ? ORDER BY code", {plant_id});
}

std::string WorkOrderService::create(const NewWorkOrder& o) const {
    // The number is made before the transaction. The new row starts with nothing finished,
    // reserved or consumed, and created_at equals updated_at.
    const std::string order_number = ExcelService::new_work_order_number();
    const std::string now = get_current_datetime_iso();
    db_.transaction([&](Connection& c) {
        c.execute(
            "INSERT INTO work_orders (id, order_number, product_code, quantity, due_date, priority, status, "
            "bom_version_id, plant_id, line_id, qty_finished, qty_reserved_pct, qty_consumed_pct, row_version, "
            "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0.0, 0.0, ?, ?, ?)",
            {new_uuid(), order_number, o.product_code, o.quantity, o.due_date, o.priority, o.status, o.bom_version_id,
             Value(o.plant_id), Value(o.line_id), INITIAL_ROW_VERSION, now, now});
    });
    return order_number;
}

// ---------------------------------------------------------------- edit

std::optional<WorkOrderEdit> WorkOrderService::load_for_edit(const std::string& wo_id) const {
    // get_with_version returns the row with its row_version, which update later checks against.
    // The product name is looked up by code in the same transaction and stays empty when no item
    // has that code.
    return db_.transaction([&](Connection& c) -> std::optional<WorkOrderEdit> {
        auto record = get_with_version(c, "work_orders", wo_id);
        if (!record) return std::nullopt;
        auto name = c.query_one("SELECT name FROM materials WHERE code = ?", {record->at("product_code")});
        WorkOrderEdit e;
        e.id = wo_id;
        e.order_number = record->at("order_number").as_text();
        e.product_code = record->at("product_code").as_text();
        e.product_name = name ? (*name)[0].as_text() : std::string();
        e.quantity = record->at("quantity").as_opt_int();
        e.due_date = record->at("due_date").as_opt_text();
        e.priority = record->at("priority").as_text();
        e.status = record->at("status").as_text();
        e.row_version = record->at("row_version").as_int();
        return e;
    });
}

void WorkOrderService::update(const std::string& wo_id, const WorkOrderChanges& changes,
                              long long expected_row_version) const {
    // Only the fields the dialog changed are written; absent ones keep their stored values.
    ColumnUpdates updates;
    if (changes.quantity) updates.emplace_back("quantity", *changes.quantity);
    if (changes.due_date) updates.emplace_back("due_date", *changes.due_date);
    if (changes.priority) updates.emplace_back("priority", *changes.priority);
    if (changes.status) updates.emplace_back("status", *changes.status);
    // The count of released reservations leaves the transaction, so the log line below is written
    // once, after the save has committed.
    std::size_t released = execute_with_retry(db_, [&](Connection& c) -> std::size_t {
        // The order and its reservations are read and written under the write lock.
        c.begin_immediate();
        update_with_optimistic_lock(c, "work_orders", wo_id, updates, expected_row_version);
        // The status is read back after the update because the changes may not include it; the
        // stored status decides whether reservations are released.
        auto row = c.query_one("SELECT status FROM work_orders WHERE id = ?", {wo_id});
        // A closed order holds no stock: what is reserved for it goes back with the save.
        if (row && is_closed_status((*row)[0].as_text()))
            return detail::cancel_order_reservations(c, wo_id, get_current_datetime_iso());
        return 0;
    });
    // Nothing is logged when the order stayed open or held no active reservations.
    if (released > 0) detail::log_cancelled(wo_id, released);
}

// ---------------------------------------------------------------- delete

DeleteCheck WorkOrderService::delete_check(const std::string& wo_id) const {
    // Both counts come from one statement, so they describe the same moment. remove checks the
    // receipts again before deleting.
    const auto rows = db_.execute_query(
        "SELECT (SELECT COUNT(*) FROM wo_reservations WHERE wo_id = ?), "
        "       (SELECT COUNT(*) FROM finished_goods WHERE wo_id = ?)",
        {wo_id, wo_id});
    return {rows.at(0)[0].as_int(), rows.at(0)[1].as_int()};
}

DeleteOutcome WorkOrderService::remove(const std::string& wo_id) const {
    // All of it or nothing: the receipts are checked again under the write lock, then the
    // active reservations are given back and the order's rows removed.
    return db_.immediate_transaction([&](Connection& c) {
        DeleteOutcome out;
        // A missing order answers NotFound before anything is counted or written.
        if (!c.query_one("SELECT 1 FROM work_orders WHERE id = ?", {wo_id})) {
            out.status = DeleteOutcome::Status::NotFound;
            return out;
        }
        // COUNT(*) always yields one row, so the dereference holds.
        out.receipts = c.query_one("SELECT COUNT(*) FROM finished_goods WHERE wo_id = ?", {wo_id})->values()[0].as_int();
        if (out.receipts > 0) {
            out.status = DeleteOutcome::Status::HasReceipts;
            return out;
        }
        // Active reservations are closed as cancelled first, giving their stock back. Only then
        // are all the order's reservation rows deleted; their number is reported in
        // out.reservations.
        detail::close_active_reservations(c, wo_id, RESERVATION_STATUS_CANCELLED, get_current_datetime_iso());
        out.reservations = c.execute("DELETE FROM wo_reservations WHERE wo_id = ?", {wo_id});
        // The order's stock moves go with it, so no move keeps pointing at a deleted order.
        c.execute("DELETE FROM inventory_moves WHERE wo_id = ?", {wo_id});
        c.execute("DELETE FROM work_orders WHERE id = ?", {wo_id});
        return out;
    });
}

// ---------------------------------------------------------------- workbooks

bool WorkOrderService::export_all(const std::string& file_path) { return excel_->export_work_orders(file_path); }

ReplaceCounts WorkOrderService::import_replaces() const {
    // Only moves with a non-empty wo_id count as work-order moves, which excludes both NULL and ''
    // references.
    const auto rows = db_.execute_query(
        "SELECT (SELECT COUNT(*) FROM work_orders), (SELECT COUNT(*) FROM wo_reservations), "
        "(SELECT COUNT(*) FROM finished_goods), "
        "(SELECT COUNT(*) FROM inventory_moves WHERE wo_id IS NOT NULL AND wo_id <> '')");
    const Row& r = rows.at(0);
    return {r[0].as_int(), r[1].as_int(), r[2].as_int(), r[3].as_int()};
}

ImportResult WorkOrderService::import_replacing(const std::string& file_path) {
    // The import runs against db_, and last_import_counts must be read after it, since it holds
    // the counts of the latest import.
    const bool imported = excel_->import_work_orders(file_path, db_);
    return import_result(imported, excel_->last_import_counts());
}

}  // namespace torva::plant
