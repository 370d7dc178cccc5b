/*
 * Reads and updates work orders for the production planner through connections from the
 * DataService it is built with: board rows, pick lists, whole orders and the orders whose dates
 * meet a planning window. Orders in a status of STATUSES_WITHOUT_MATERIAL are left out of the
 * lists, the open orders and the capacity orders by one shared SQL condition, which goes first in
 * each statement so its parameters lead the list. Material need comes from the product's bill of
 * materials times the order quantity, and is set against the order's active reservations.
 * Releasing moves Planned orders to Released in one transaction.
 */
#include "suite/services/production_planner_service.h"

#include <algorithm>
#include <utility>

#include "sqlite/connection.h"
#include "suite/store/data_service.h"
#include "suite/store/field_map.h"

namespace torva::suite {

using sqlite::Connection;
using sqlite::Row;

namespace {

// The status an order must have to be released, and the status it gets, in release_planned.
const char* const WO_PLANNED = "Planned";
const char* const WO_RELEASED = "Released";

// A NULL column reads as an empty string, so callers cannot tell NULL from ''.
std::string text_of(const sqlite::Value& v) { return v.is_null() ? std::string() : v.as_text(); }

// One entry per row: the id in the first column, the text made from the row.
template <class Text>
std::vector<PlannerListEntry> entries(Connection& c, const char* sql, const sqlite::Params& params, Text&& text) {
    std::vector<PlannerListEntry> out;
    // The id is taken as text whatever the column's type; `text` builds the label from the same
    // row.
    c.each_row(sql, params, [&](const sqlite::RowView& r) { out.push_back({std::string(r.text(0)), text(r)}); });
    return out;
}

// The condition of the orders that take material, and its parameters.
const char* const TAKES_MATERIAL = "COALESCE(status, '') NOT IN (?, ?)";
// TAKES_MATERIAL has two placeholders and without_material gives one parameter per status, so both
// must change together.
static_assert(std::size(STATUSES_WITHOUT_MATERIAL) == 2, "one placeholder per status");

// Parameters in the order of STATUSES_WITHOUT_MATERIAL, matching the placeholders; callers add
// their own parameters after these, since the condition comes first in their statements.
sqlite::Params without_material() {
    sqlite::Params out;
    for (WorkOrderStatus s : STATUSES_WITHOUT_MATERIAL) out.emplace_back(std::string(enum_text(s)));
    return out;
}

// Joins pieces of an SQL statement, e.g. the shared TAKES_MATERIAL condition between fixed parts.
std::string sql(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out += p;
    return out;
}

// Joins pieces of a list entry's label.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out += p;
    return out;
}

}  // namespace

ProductionPlannerService::ProductionPlannerService() : data_(get_data_service()) {}
ProductionPlannerService::ProductionPlannerService(DataService& data) : data_(data) {}

std::vector<PlanBoardOrder> ProductionPlannerService::plan_board_orders() const {
    Connection c = data_.get_connection();
    std::vector<PlanBoardOrder> out;
    // Earliest due date first, then by priority; quantity, due date and priority are passed on as
    // text, the two percentages as numbers.
    c.each_row(
        "SELECT id, order_number, product_code, quantity, due_date, priority, status, qty_reserved_pct, "
        "qty_consumed_pct FROM work_orders ORDER BY due_date, priority",
        {}, [&](const sqlite::RowView& r) {
            out.push_back({std::string(r.text(0)), std::string(r.text(1)), std::string(r.text(2)),
                           std::string(r.text(3)), std::string(r.text(4)), std::string(r.text(5)),
                           std::string(r.text(6)), r.real(7), r.real(8)});
        });
    return out;
}

std::vector<PlannerListEntry> ProductionPlannerService::order_numbers() const {
    Connection c = data_.get_connection();
    // The statement is a temporary whose c_str() stays valid until entries has returned, since the
    // temporary lives to the end of the full expression.
    return entries(c, sql({"SELECT id, order_number FROM work_orders WHERE ", TAKES_MATERIAL, " ORDER BY order_number"}).c_str(),
                   without_material(), [](const sqlite::RowView& r) { return std::string(r.text(1)); });
}

std::vector<PlannerListEntry> ProductionPlannerService::work_center_entries() const {
    Connection c = data_.get_connection();
    // Label "code - name".
    return entries(c, "SELECT id, code, name FROM work_centers ORDER BY code", {},
                   [](const sqlite::RowView& r) { return joined({r.text(1), " - ", r.text(2)}); });
}

std::vector<PlannerListEntry> ProductionPlannerService::simulation_orders() const {
    Connection c = data_.get_connection();
    return entries(c,
                   sql({"SELECT id, order_number, product_code, quantity FROM work_orders WHERE ", TAKES_MATERIAL,
                        " ORDER BY order_number"})
                       .c_str(),
                   without_material(), [](const sqlite::RowView& r) {
                       // Label like "WO-7 - P100 (5 pcs)" for order WO-7 of 5 of product P100.
                       return joined({r.text(1), " - ", r.text(2), " (", r.text(3), " pcs)"});
                   });
}

std::optional<std::string> ProductionPlannerService::find_order_id(const std::string& order_number) const {
    Connection c = data_.get_connection();
    auto r = c.query_one("SELECT id FROM work_orders WHERE order_number = ?", {order_number});
    // No order with that number gives nullopt.
    if (!r) return std::nullopt;
    return text_of((*r)[0]);
}

std::optional<FieldMap> ProductionPlannerService::get_order(const std::string& id) const {
    Connection c = data_.get_connection();
    auto r = c.query_one("SELECT * FROM work_orders WHERE id = ?", {id});
    if (!r) return std::nullopt;
    // Every column of the row, under its column name.
    return to_field_map(*r);
}

std::optional<std::string> ProductionPlannerService::order_status(const std::string& id) const {
    Connection c = data_.get_connection();
    auto r = c.query_one("SELECT status FROM work_orders WHERE id = ?", {id});
    // nullopt means no such order; an order without a status gives an empty string.
    if (!r) return std::nullopt;
    return text_of((*r)[0]);
}

namespace {

// The work orders of a statement over work_orders, read straight from its rows.
std::vector<WorkOrder> work_orders(Connection& c, const std::string& statement, const sqlite::Params& params) {
    std::vector<WorkOrder> out;
    RecordRows<WorkOrder> rows;
    // One RecordRows reads every row of the statement.
    c.each_row(statement, params, [&](const sqlite::RowView& r) { out.push_back(rows.read(r)); });
    return out;
}

}  // namespace

std::vector<WorkOrder> ProductionPlannerService::open_orders() const {
    Connection c = data_.get_connection();
    return work_orders(c, sql({"SELECT * FROM work_orders WHERE ", TAKES_MATERIAL}), without_material());
}

std::vector<WorkOrder> ProductionPlannerService::capacity_orders(const Date& from, const Date& to) const {
    Connection c = data_.get_connection();
    // The status parameters first, then `to` for start_date and `from` for end_date, in the order
    // of their placeholders.
    sqlite::Params params = without_material();
    params.emplace_back(format_date(to));
    params.emplace_back(format_date(from));
    // An order meets the window when it starts no later than `to` and ends no earlier than `from`;
    // a missing or empty date leaves that side open.
    return work_orders(c,
                       sql({"SELECT * FROM work_orders WHERE ", TAKES_MATERIAL,
                            " AND (start_date IS NULL OR start_date = '' OR start_date <= ?) "
                            "AND (end_date IS NULL OR end_date = '' OR end_date >= ?)"}),
                       params);
}

FieldMap ProductionPlannerService::reservation_quantities(const WorkOrder& order) const {
    Connection c = data_.get_connection();
    // The join drops bill lines whose material is not in materials; rowid keeps the lines in the
    // order they were stored.
    std::vector<Row> lines = c.query(
        "SELECT b.material_id, b.quantity_required, b.version_id FROM bom_items b "
        "JOIN materials m ON m.id = b.material_id WHERE b.product_code = ? ORDER BY b.rowid",
        {order.product_code});
    const std::string version = order.bom_version_id.value_or("");
    // With a version set on the order and at least one line of that version, only that version's
    // lines count; otherwise all of the product's lines count, whatever their version.
    if (!version.empty() &&
        std::any_of(lines.begin(), lines.end(), [&](const Row& r) { return text_of(r[2]) == version; }))
        std::erase_if(lines, [&](const Row& r) { return text_of(r[2]) != version; });

    FieldMap out = FieldMap::object();
    const double quantity = static_cast<double>(order.quantity);
    for (const Row& r : lines) {
        const std::string material_id = text_of(r[0]);
        // E.g. order quantity 10 and a line of 0.5 give 5; a second line of the same material adds
        // to it.
        const double qty = r[1].as_double() * quantity;
        if (out.contains(material_id))
            out[material_id] = out[material_id].get<double>() + qty;
        else
            out[material_id] = qty;
    }
    // A material whose lines add up to nothing (lines of quantity 0) is no need: it is not
    // reserved, and it does not make the order count as reserved at its release either.
    for (auto it = out.begin(); it != out.end();)
        it = it->get<double>() > 0 ? std::next(it) : out.erase(it);
    return out;
}

std::vector<MaterialCover> ProductionPlannerService::reservation_cover(const WorkOrder& order) const {
    const FieldMap need = reservation_quantities(order);
    std::vector<MaterialCover> out;
    out.reserve(need.size());
    // One entry per needed material, reserved starting at 0.
    for (const auto& [material_id, qty] : need.items()) out.push_back({material_id, qty.get<double>(), 0.0});
    Connection c = data_.get_connection();
    c.each_row(
        "SELECT material_id, SUM(qty_reserved) FROM wo_reservations WHERE wo_id = ? AND status = 'Active' "
        "GROUP BY material_id",
        {order.id}, [&](const sqlite::RowView& r) {
            // Active reservations are summed per material; those of materials the order does not
            // need change nothing.
            for (MaterialCover& m : out)
                if (m.material_id == r.text(0)) m.reserved += r.real(1);
        });
    return out;
}

std::optional<MaterialName> ProductionPlannerService::material_name(const std::string& material_id) const {
    Connection c = data_.get_connection();
    auto r = c.query_one("SELECT code, unit FROM materials WHERE id = ?", {material_id});
    if (!r) return std::nullopt;
    std::string unit = text_of((*r)[1]);
    // A material without a unit shows as "pcs".
    return MaterialName{text_of((*r)[0]), unit.empty() ? std::string("pcs") : unit};
}

long long ProductionPlannerService::active_reservations(const std::string& id) const {
    Connection c = data_.get_connection();
    auto r = c.query_one("SELECT COUNT(*) FROM wo_reservations WHERE wo_id = ? AND status = 'Active'", {id});
    // No row counts as 0.
    return r ? (*r)[0].as_int() : 0;
}

void ProductionPlannerService::mark_reserved(const std::string& id, double reserved_pct) const {
    Connection c = data_.get_connection();
    c.execute("UPDATE work_orders SET qty_reserved_pct = ? WHERE id = ?", {reserved_pct, id});
}

std::vector<std::string> ProductionPlannerService::release_planned(const std::vector<std::string>& ids) const {
    std::vector<std::string> changed;
    if (ids.empty()) return changed;
    Connection c = data_.get_connection();
    // All updates happen in one immediate transaction, committed after the last.
    c.begin_immediate();
    for (const std::string& id : ids)
        if (c.execute("UPDATE work_orders SET status = ? WHERE id = ? AND status = ?", {WO_RELEASED, id, WO_PLANNED}) > 0)
            changed.push_back(id);
    c.commit();
    return changed;
}

}  // namespace torva::suite
