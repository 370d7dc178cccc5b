/*
 * Plans and books production against the second database: material requirements for a set of work
 * orders, material reservations and their cancellation, the backflush that turns a finished work
 * order into consumed stock and finished goods, and the daily load of each work center. Each
 * public operation opens its own connection. The writing ones (reserve, cancel, finish) run in one
 * immediate transaction and end in WriteFailure values, which the bool wrappers reduce to success
 * or not. The engine is held in one process slot that is made on first use and can be dropped by
 * reset_production_planning_engine.
 */
#include "suite/services/production_planning.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/error_trace.h"
#include "common/logger.h"
#include "common/number_format.h"
#include "sqlite/connection.h"
#include "suite/store/data_service.h"

namespace torva::suite {

using sqlite::Connection;
using sqlite::Params;
using sqlite::Row;
using sqlite::RowView;
using sqlite::Value;

namespace {

Logger& logger() { return get_logger(); }

// Quantities closer than this count as equal; a remainder within it is exactly 0.
constexpr double QTY_TOLERANCE = 1e-9;
// Most placeholders of one IN list, well below SQLite's variable limit.
constexpr int IN_LIST_SLICE = 500;

// Statuses of wo_reservations rows; the two below are work order statuses.
const char* const STATUS_ACTIVE = "Active";
const char* const STATUS_CONSUMED = "Consumed";
const char* const STATUS_CANCELLED = "Cancelled";
const char* const WO_COMPLETED = "Completed";
const char* const WO_PLANNED = "Planned";

// Runs `head` + "(?, ..., ?)" + `tail` over the values in slices below the connection's
// variable limit and hands each result row to `on_row`. Every slice has the same number of
// placeholders (the last one repeats its final value), so the statements stay the same
// however many values there are.
template <class OnRow>
void query_in_slices(Connection& c, std::string_view head, std::string_view tail,
                     const std::vector<std::string>& values, OnRow&& on_row) {
    // With no values no statement is built, so callers need no guard of their own.
    if (values.empty()) return;
    // Passing -1 reads the connection's current variable limit without changing it.
    const int limit = sqlite3_limit(c.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    // The slice stays at least 1 and one below the limit, capped at IN_LIST_SLICE; with the usual
    // large limit this is 500.
    const std::size_t slice = static_cast<std::size_t>(std::max(1, std::min(IN_LIST_SLICE, limit - 1)));
    // Few values give a narrower statement: 3 values give "(?, ?, ?)" and one run.
    const std::size_t width = std::min(slice, values.size());
    std::string sql(head);
    sql += "(";
    for (std::size_t i = 0; i < width; ++i) sql += i ? ", ?" : "?";
    sql += ")";
    sql += tail;
    Params params(width);
    for (std::size_t from = 0; from < values.size(); from += width) {
        // Example: 1200 values with width 500 run as slices starting at 0, 500 and 1000; the last
        // one binds values 1000..1199 and then repeats value 1199 in its final 300 places. A
        // repeated value inside IN matches no extra rows.
        for (std::size_t i = 0; i < width; ++i) params[i] = values[std::min(from + i, values.size() - 1)];
        c.each_row(sql, params, on_row);
    }
}

// NULL reads as the empty text.
std::string text_of(const Value& v) { return v.is_null() ? std::string() : v.as_text(); }

// Ids and codes to positions, looked up by the texts of the rows read, without copies.
struct TextHash {
    using is_transparent = void;
    // With is_transparent and std::equal_to<>, find takes a string_view straight from a row, so no
    // std::string is built per lookup.
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

// Dates are compared and shifted as day counts through this conversion.
std::chrono::sys_days days_of(const Date& d) { return std::chrono::sys_days{d}; }

// Writes one inventory_moves row under a fresh id; timestamp and created_at both get `stamp`.
void insert_move(Connection& c, const std::string& material_id, const std::string& sifra, double qty,
                 const char* move_type, const std::string& wo_id, double unit_price, const Value& fifo_layer_id,
                 const std::string& stamp) {
    c.execute(
        "INSERT INTO inventory_moves (id, material_id, sifra, qty, move_type, ref_wo, unit_price, fifo_layer_id, "
        "timestamp, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {DataService::_generate_id(), material_id, sifra, qty, move_type, wo_id, unit_price, fifo_layer_id, stamp,
         stamp});
}

// Gives `qty` of reservations back: the material's reserved stock falls by it, never below 0
// (a rest within the tolerance becomes 0).
void release_reserved(Connection& c, const std::string& material_id, double qty, const std::string& stamp) {
    // Example: reserved 10 and qty 4 leave 6; reserved 3 and qty 3.0000000005 give a rest of
    // -5e-10, within the tolerance, so 0.0. A NULL reserved_stock counts as 0.
    c.execute(
        "UPDATE inventory SET reserved_stock = CASE WHEN COALESCE(reserved_stock, 0) - ?1 <= ?2 THEN 0.0 "
        "ELSE COALESCE(reserved_stock, 0) - ?1 END, last_updated = ?3 WHERE material_id = ?4",
        {qty, QTY_TOLERANCE, stamp, material_id});
}

// Sets the order's "Active" reservations (of one material, or all when `material_id` is
// empty) to `new_status` and gives their quantities back to the materials' reserved stock.
void close_reservations(Connection& c, const std::string& wo_id, const std::string* material_id,
                        const char* new_status, const std::string& stamp) {
    // A null `material_id` pointer picks every material of the order; a non-null one limits the
    // read to that material.
    std::vector<Row> rows =
        material_id ? c.query("SELECT id, material_id, qty_reserved FROM wo_reservations "
                              "WHERE wo_id = ? AND material_id = ? AND status = ?",
                              {wo_id, *material_id, STATUS_ACTIVE})
                    : c.query("SELECT id, material_id, qty_reserved FROM wo_reservations "
                              "WHERE wo_id = ? AND status = ?",
                              {wo_id, STATUS_ACTIVE});
    // Per material in the order first met, so each stock row is written once.
    std::vector<std::pair<std::string, double>> per_material;
    for (const Row& r : rows) {
        // Each reservation row is updated by its own id inside the caller's transaction.
        c.execute("UPDATE wo_reservations SET status = ? WHERE id = ?", {new_status, r[0]});
        std::string mid = text_of(r[1]);
        auto it = std::find_if(per_material.begin(), per_material.end(), [&](const auto& p) { return p.first == mid; });
        // A linear search: the list holds one pair per material of one order.
        if (it == per_material.end()) it = per_material.insert(per_material.end(), {mid, 0.0});
        it->second += r[2].as_double();
    }
    // One stock write per material gives back the sum of its reservations.
    for (const auto& [mid, qty] : per_material) release_reserved(c, mid, qty, stamp);
}

WriteFailure failure_of(const std::exception& e) {
    // A locked database is told apart so callers can offer a retry; every other failure is Failed.
    return is_database_locked_failure(e) ? WriteFailure::DatabaseLocked : WriteFailure::Failed;
}

}  // namespace

// True for any status not listed in STATUSES_WITHOUT_MATERIAL.
bool takes_material(WorkOrderStatus status) {
    return std::find(std::begin(STATUSES_WITHOUT_MATERIAL), std::end(STATUSES_WITHOUT_MATERIAL), status) ==
           std::end(STATUSES_WITHOUT_MATERIAL);
}

double shortfall(const MaterialCover& material) {
    // Example: required 10 and reserved 9.9999999999 give 0.0; required 10 and reserved 7 give 3.
    return material.reserved >= material.required - QTY_TOLERANCE ? 0.0 : material.required - material.reserved;
}

bool fully_covered(const std::vector<MaterialCover>& materials) {
    // An empty list counts as not covered, matching an order that has nothing to reserve.
    if (materials.empty()) return false;
    return std::all_of(materials.begin(), materials.end(), [](const MaterialCover& m) { return shortfall(m) == 0.0; });
}

double least_covered_pct(const std::vector<MaterialCover>& materials) {
    if (materials.empty()) return 0.0;
    // Materials with no shortfall are skipped, so only short ones can lower the figure; a negative
    // reserved counts as 0.
    double least = 100.0;
    for (const MaterialCover& m : materials) {
        if (shortfall(m) == 0.0) continue;
        least = std::min(least, std::max(0.0, m.reserved) / m.required * 100.0);
    }
    // Example: covers of 7 of 10 and 5 of 5 give 70.0; when every material is covered the result
    // is 100.0; 9.9999 of 10 would give 99.999, returned as 99.9.
    if (fully_covered(materials)) return 100.0;
    // Short by a little: the figure must not read 100.0 once rounded to one decimal.
    return std::min(least, 99.9);
}

// Binds to the process's data service for the engine's whole life.
ProductionPlanningEngine::ProductionPlanningEngine() : data_service_(get_data_service()) {}

// ---------------------------------------------------------------- MRP-lite

std::vector<planning::MRPRequirement> ProductionPlanningEngine::calculate_mrp_lite(
    const std::vector<WorkOrder>& work_orders, std::optional<Date> /*as_of_date*/) const {
    logger().info("Calculating MRP-lite for " + std::to_string(work_orders.size()) + " work orders");
    // All reads of this calculation go through this one connection, without a transaction.
    Connection c = data_service_.get_connection();

    struct MaterialInfo {
        std::string id, code, name;
        long long lead_time_days = 0;
    };
    std::vector<MaterialInfo> materials;
    TextMap<std::size_t> material_index;
    c.each_row("SELECT id, code, name, lead_time_days FROM materials", {}, [&](const RowView& r) {
        const std::string_view id = r.text(0);
        // A repeated id keeps its first row.
        if (material_index.find(id) != material_index.end()) return;
        material_index.emplace(std::string(id), materials.size());
        materials.push_back({std::string(id), std::string(r.text(1)), std::string(r.text(2)), r.integer(3)});
    });
    // A line's material, by id; an id met only now (a material added since the read above)
    // gets a slot of its own without code or name.
    auto material_slot = [&](std::string_view id) {
        auto it = material_index.find(id);
        if (it != material_index.end()) return it->second;
        material_index.emplace(std::string(id), materials.size());
        materials.push_back({std::string(id), "", "", 0});
        return materials.size() - 1;
    };

    // The orders that take material; the others count for nothing below.
    std::vector<const WorkOrder*> counted;
    // Pointers into `work_orders` stay valid because the vector is only read for the rest of the
    // call.
    counted.reserve(work_orders.size());
    for (const WorkOrder& wo : work_orders)
        if (takes_material(wo.status)) counted.push_back(&wo);

    // Distinct products, in the order the orders name them.
    std::vector<std::string> products;
    TextMap<std::size_t> product_index;
    for (const WorkOrder* wo : counted)
        if (product_index.emplace(wo->product_code, products.size()).second) products.push_back(wo->product_code);

    struct Line {
        std::size_t material;
        double quantity;
    };
    struct ProductBom {
        std::vector<Line> all;
        // Lines with a NULL version_id are only in `all`; lines with a version are in both lists.
        TextMap<std::vector<Line>> by_version;
    };
    std::vector<ProductBom> boms(products.size());
    query_in_slices(c,
                    "SELECT b.product_code, b.material_id, b.quantity_required, b.version_id FROM bom_items b "
                    "JOIN materials m ON m.id = b.material_id WHERE b.product_code IN ",
                    "", products, [&](const RowView& r) {
                        // Rows are matched back to their product through the index because a
                        // slice's rows come in no given order.
                        auto p = product_index.find(r.text(0));
                        if (p == product_index.end()) return;
                        Line line{material_slot(r.text(1)), r.real(2)};
                        ProductBom& bom = boms[p->second];
                        bom.all.push_back(line);
                        // A versioned line has already gone into `all`, so an order without a
                        // matching version gets every line of the product.
                        if (r.is_null(3)) return;
                        const std::string_view version = r.text(3);
                        auto v = bom.by_version.find(version);
                        if (v == bom.by_version.end()) v = bom.by_version.emplace(std::string(version), std::vector<Line>()).first;
                        v->second.push_back(line);
                    });

    // Requirement per material, materials in the order first met.
    std::vector<double> required(materials.size(), 0.0);
    std::vector<char> met(materials.size(), 0);
    std::vector<std::size_t> order;
    for (const WorkOrder* wo : counted) {
        // The find always succeeds: `products` was built from these same orders.
        const ProductBom& bom = boms[product_index.find(wo->product_code)->second];
        const std::vector<Line>* lines = &bom.all;
        // The order's version is used only when it is set, not empty and names at least one line
        // of the product; otherwise all lines are summed.
        if (wo->bom_version_id && !wo->bom_version_id->empty()) {
            auto v = bom.by_version.find(*wo->bom_version_id);
            if (v != bom.by_version.end()) lines = &v->second;
        }
        const double qty = static_cast<double>(wo->quantity);
        for (const Line& line : *lines) {
            if (!met[line.material]) {
                met[line.material] = 1;
                order.push_back(line.material);
            }
            // Example: a line of 2.5 per unit on an order of 40 adds 100 to that material; two
            // orders of the same product add their needs together.
            required[line.material] += line.quantity * qty;
        }
    }

    std::vector<std::string> needed_ids;
    needed_ids.reserve(order.size());
    for (std::size_t m : order) needed_ids.push_back(materials[m].id);
    std::vector<double> on_hand(materials.size(), 0.0), reserved(materials.size(), 0.0);
    std::vector<char> has_stock(materials.size(), 0);
    query_in_slices(c,
                    "SELECT i.material_id, i.current_stock, i.reserved_stock FROM inventory i "
                    "JOIN materials m ON m.id = i.material_id WHERE i.material_id IN ",
                    "", needed_ids, [&](const RowView& r) {
                        auto it = material_index.find(r.text(0));
                        // Only the first inventory row of a material counts; materials without one
                        // keep on-hand and reserved at 0.
                        if (it == material_index.end() || has_stock[it->second]) return;
                        has_stock[it->second] = 1;
                        on_hand[it->second] = r.real(1);
                        reserved[it->second] = r.real(2);
                    });

    // The given orders' own active reservations: their need is in the requirement already, so
    // only what other orders hold counts against it.
    std::vector<std::string> order_ids;
    std::unordered_set<std::string_view> seen_ids;
    for (const WorkOrder* wo : counted)
        if (!wo->id.empty() && seen_ids.insert(wo->id).second) order_ids.push_back(wo->id);
    std::vector<double> own_reserved(materials.size(), 0.0);
    if (!order.empty())
        query_in_slices(c,
                        "SELECT material_id, SUM(qty_reserved) FROM wo_reservations WHERE status = 'Active' "
                        "AND wo_id IN ",
                        " GROUP BY material_id", order_ids, [&](const RowView& r) {
                            auto it = material_index.find(r.text(0));
                            // Added with += because one material can come back from several
                            // slices.
                            if (it != material_index.end()) own_reserved[it->second] += r.real(1);
                        });

    std::optional<Date> earliest_due;
    for (const WorkOrder* wo : counted)
        if (wo->due_date && (!earliest_due || days_of(*wo->due_date) < days_of(*earliest_due))) earliest_due = wo->due_date;

    std::vector<planning::MRPRequirement> result;
    result.reserve(order.size());
    for (std::size_t m : order) {
        const MaterialInfo& info = materials[m];
        planning::MRPRequirement req;
        req.material_id = info.id;
        req.sifra = info.code;
        req.material_name = info.name;
        req.required_qty = required[m];
        req.on_hand = on_hand[m];
        // Example: reserved stock 10 of which these orders hold 4 leaves 6 held by others; with 20
        // on hand, 14 is available and a need of 18 leaves a deficit of 4.
        req.reserved = std::max(0.0, reserved[m] - own_reserved[m]);
        // A leftover within the tolerance counts as nothing reserved by others.
        if (req.reserved <= QTY_TOLERANCE) req.reserved = 0.0;
        req.available = req.on_hand - req.reserved;
        req.deficit = std::max(0.0, req.required_qty - req.available);
        req.lead_time_days = info.lead_time_days;
        // A suggested order date is set only when there is a deficit and some order has a due
        // date: the earliest due date minus the material's lead time in days.
        if (earliest_due && req.deficit > 0)
            req.suggested_order_date = Date{days_of(*earliest_due) - std::chrono::days{info.lead_time_days}};
        result.push_back(std::move(req));
    }
    // Largest deficit first; the stable sort keeps first-met order among equal deficits.
    std::stable_sort(result.begin(), result.end(),
                     [](const auto& a, const auto& b) { return a.deficit > b.deficit; });
    return result;
}

// ---------------------------------------------------------------- reservations

bool ProductionPlanningEngine::reserve_materials(const std::string& wo_id, const FieldMap& material_reservations,
                                                 ReserveOptions options) {
    // The outcome's details are dropped; only whether it ended without failure is kept.
    return reserve(wo_id, material_reservations, options).ok();
}

ReservationOutcome ProductionPlanningEngine::reserve(const std::string& wo_id, const FieldMap& material_reservations,
                                                     ReserveOptions options) {
    ReservationOutcome out;
    try {
        // A null map is accepted and reserves nothing; any other non-object value fails the whole
        // call.
        if (!material_reservations.is_null() && !material_reservations.is_object())
            throw std::invalid_argument("The reservations are not a map of material ids to quantities");
        Connection c = data_service_.get_connection();
        // Immediate: the write lock is taken before the checks, so the status and free stock read
        // below cannot change before the writes.
        c.begin_immediate();
        const std::string stamp = DataService::_get_timestamp();
        if (options.only_planned_unreserved) {
            auto wo = c.query_one("SELECT status FROM work_orders WHERE id = ?", {wo_id});
            // A missing order is refused as not Planned; nothing has been written when either
            // refusal returns.
            if (!wo || text_of((*wo)[0]) != WO_PLANNED) {
                logger().warning("Reservation for WO " + wo_id + " refused: the work order is not Planned");
                return {.failure = WriteFailure::Refused, .refusal = ReservationRefusal::NotPlanned};
            }
            if (c.query_one("SELECT 1 FROM wo_reservations WHERE wo_id = ? AND status = ? LIMIT 1",
                            {wo_id, STATUS_ACTIVE})) {
                logger().warning("Reservation for WO " + wo_id + " refused: it already holds an active reservation");
                return {.failure = WriteFailure::Refused, .refusal = ReservationRefusal::AlreadyReserved};
            }
        }
        // Entries are handled in the map's own order, which decides how shared free stock is
        // split.
        for (const auto& [material_id, quantity] : material_reservations.items()) {
            if (!quantity.is_number())
                throw std::invalid_argument("The quantity to reserve of material " + material_id + " is not a number");
            const double wanted = quantity.get<double>();
            // Quantities of 0, below 0 or NaN are skipped without a cover entry.
            if (!(wanted > 0)) continue;
            auto material = c.query_one("SELECT code FROM materials WHERE id = ?", {material_id});
            // An id with no material is skipped and gets no cover entry either.
            if (!material) continue;
            // The cover entry is added before the stock check, so an entry that finds no free
            // stock stays in the outcome with 0 reserved.
            out.materials.push_back({material_id, wanted, 0.0});
            double qty = wanted;
            if (options.up_to_free_stock) {
                // Read after the entries before: two entries of one material share its stock.
                auto stock = c.query_one(
                    "SELECT COALESCE(current_stock, 0) - COALESCE(reserved_stock, 0) FROM inventory "
                    "WHERE material_id = ?",
                    {material_id});
                // No inventory row, or stock already fully reserved, gives 0 free.
                const double free = stock ? std::max(0.0, (*stock)[0].as_double()) : 0.0;
                // Example: wanting 8 with 5 free reserves 5; wanting 8 with 1e-10 free reserves
                // nothing.
                qty = std::min(wanted, free);
                if (qty <= QTY_TOLERANCE) continue;
            }
            const std::string sifra = text_of((*material)[0]);
            // Each reservation writes a RESV move, raises reserved stock and adds an Active
            // wo_reservations row, all under the same stamp.
            insert_move(c, material_id, sifra, qty, "RESV", wo_id, 0.0, Value(), stamp);
            c.execute(
                "UPDATE inventory SET reserved_stock = COALESCE(reserved_stock, 0) + ?, last_updated = ? "
                "WHERE material_id = ?",
                {qty, stamp, material_id});
            c.execute(
                "INSERT INTO wo_reservations (id, wo_id, material_id, sifra, qty_reserved, status, timestamp, "
                "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                {DataService::_generate_id(), wo_id, material_id, sifra, qty, STATUS_ACTIVE, stamp, stamp});
            out.materials.back().reserved = qty;
            ++out.reservations;
        }
        logger().info("Reserved materials for WO " + wo_id);
        c.commit();
        return out;
    } catch (const std::exception& e) {
        logger().error(std::string("Error reserving materials: ") + e.what());
        // Any exception, including a non-numeric quantity, ends the call before commit, so none of
        // its writes is committed.
        return {.failure = failure_of(e)};
    }
}

bool ProductionPlanningEngine::cancel_reservations(const std::string& wo_id) {
    // Success even when the order held no Active reservation.
    return cancel(wo_id) == WriteFailure::None;
}

WriteFailure ProductionPlanningEngine::cancel(const std::string& wo_id) {
    try {
        Connection c = data_service_.get_connection();
        c.begin_immediate();
        const std::string stamp = DataService::_get_timestamp();
        // Every Active reservation of the order becomes Cancelled and its quantity leaves reserved
        // stock.
        close_reservations(c, wo_id, nullptr, STATUS_CANCELLED, stamp);
        logger().info("Cancelled reservations for WO " + wo_id);
        c.commit();
        return WriteFailure::None;
    } catch (const std::exception& e) {
        logger().error(std::string("Error cancelling reservations: ") + e.what());
        return failure_of(e);
    }
}

// ---------------------------------------------------------------- backflush

bool ProductionPlanningEngine::backflush_wo(const std::string& wo_id, long long qty_finished, double overhead_pct) {
    return finish(wo_id, qty_finished, overhead_pct) == WriteFailure::None;
}

WriteFailure ProductionPlanningEngine::finish(const std::string& wo_id, long long qty_finished, double overhead_pct) {
    // Refused before any connection is opened, so a quantity of 0 never divides the costs below.
    if (qty_finished < 1) {
        logger().warning("Backflush of WO " + wo_id + " refused: the finished quantity " +
                         std::to_string(qty_finished) + " is below 1");
        return WriteFailure::Refused;
    }
    try {
        Connection c = data_service_.get_connection();
        c.begin_immediate();
        const std::string stamp = DataService::_get_timestamp();
        const std::string day = format_date(local_today());

        auto wo = c.query_one("SELECT product_code, bom_version_id, status FROM work_orders WHERE id = ?", {wo_id});
        // A missing order is refused like a completed one; only "Completed" blocks a backflush,
        // whatever other status the order has.
        if (!wo) return WriteFailure::Refused;
        if (text_of((*wo)["status"]) == WO_COMPLETED) {
            logger().warning("Backflush of WO " + wo_id + " refused: the work order is already completed");
            return WriteFailure::Refused;
        }
        const std::string product_code = text_of((*wo)["product_code"]);
        const std::string version_id = text_of((*wo)["bom_version_id"]);

        std::vector<Row> lines = c.query(
            "SELECT b.material_id, b.quantity_required, b.version_id, m.code, m.name FROM bom_items b "
            "JOIN materials m ON m.id = b.material_id WHERE b.product_code = ?",
            {product_code});
        // Same choice as the MRP-lite: the order's version lines when any line carries that
        // version, else every line of the product.
        if (!version_id.empty() &&
            std::any_of(lines.begin(), lines.end(), [&](const Row& r) { return text_of(r[2]) == version_id; })) {
            std::erase_if(lines, [&](const Row& r) { return text_of(r[2]) != version_id; });
        }

        double total_material_cost = 0.0;
        for (const Row& line : lines) {
            const std::string material_id = text_of(line[0]);
            const std::string sifra = text_of(line[3]);
            double left = line[1].as_double() * static_cast<double>(qty_finished);
            double line_cost = 0.0;
            double taken = 0.0;
            // Layers are taken oldest first by received date, then creation, then row order.
            std::vector<Row> layers = c.query(
                "SELECT id, qty_remaining, unit_price FROM fifo_layers WHERE material_id = ? AND qty_remaining > 0 "
                "ORDER BY received_date, created_at, rowid",
                {material_id});
            for (const Row& layer : layers) {
                if (left <= QTY_TOLERANCE) break;
                const double remaining = layer[1].as_double();
                const double price = layer[2].as_double();
                double take = std::min(left, remaining);
                double rest = remaining - take;
                // Example: needing 5 from a layer of 5.0000000001 leaves 1e-10, within the
                // tolerance, so the whole layer is taken and set to 0.
                if (rest <= QTY_TOLERANCE) {
                    take = remaining;
                    rest = 0.0;
                }
                // Every touched layer is written and gets a CONS move at its own unit price,
                // linked to the layer.
                c.execute("UPDATE fifo_layers SET qty_remaining = ? WHERE id = ?", {rest, layer[0]});
                insert_move(c, material_id, sifra, take, "CONS", wo_id, price, layer[0], stamp);
                line_cost += take * price;
                taken += take;
                left -= take;
                // The small overshoot from taking a whole layer is cut back to 0.
                if (left <= QTY_TOLERANCE) left = 0.0;
            }
            // Current stock falls by exactly what the layers gave.
            if (taken > 0)
                c.execute(
                    "UPDATE inventory SET current_stock = COALESCE(current_stock, 0) - ?, last_updated = ? "
                    "WHERE material_id = ?",
                    {taken, stamp, material_id});
            // A shortage is only logged; the backflush goes on and still completes the order.
            if (left > 0)
                logger().warning("Backflush of WO " + wo_id + ": material " + sifra + " is short by " +
                                 format_plain(left));
            total_material_cost += line_cost;
            // Only this material's Active reservations become Consumed, releasing their reserved
            // quantity.
            close_reservations(c, wo_id, &material_id, STATUS_CONSUMED, stamp);
        }
        // Reservations of materials the BOM did not use would block stock for good.
        close_reservations(c, wo_id, nullptr, STATUS_CANCELLED, stamp);

        const double qty = static_cast<double>(qty_finished);
        // Example: 250 of material for 10 units gives 25 a unit; an overhead of 20 adds 5, so 30 a
        // unit.
        const double unit_material_cost = total_material_cost / qty;
        const double overhead_per_unit = unit_material_cost * overhead_pct / 100.0;
        const double total_unit_cost = unit_material_cost + overhead_per_unit;

        auto product = c.query_one("SELECT id FROM materials WHERE code = ? AND type = 'FG'", {product_code});
        // Without a finished-goods material of that code no PROD move or stock is written, but the
        // finished_goods row and order update below still are.
        if (product) {
            const std::string fg_id = text_of((*product)[0]);
            insert_move(c, fg_id, product_code, qty, "PROD", wo_id, total_unit_cost, Value(), stamp);
            // The finished product's stock row is raised when present and created with this
            // quantity otherwise.
            auto stock = c.query_one("SELECT id FROM inventory WHERE material_id = ?", {fg_id});
            if (stock) {
                c.execute(
                    "UPDATE inventory SET current_stock = COALESCE(current_stock, 0) + ?, last_updated = ? "
                    "WHERE material_id = ?",
                    {qty, stamp, fg_id});
            } else {
                c.execute(
                    "INSERT INTO inventory (id, material_id, current_stock, reserved_stock, last_updated, created_at, "
                    "updated_at) VALUES (?, ?, ?, 0, ?, ?, ?)",
                    {DataService::_generate_id(), fg_id, qty, stamp, stamp, stamp});
            }
        }

        // unit_cost, material_cost and overhead_cost are all written as the per-unit figures
        // computed above.
        c.execute(
            "INSERT INTO finished_goods (id, wo_id, product_code, qty_produced, unit_cost, material_cost, "
            "overhead_cost, production_date, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {DataService::_generate_id(), wo_id, product_code, qty, total_unit_cost, unit_material_cost,
             overhead_per_unit, day, stamp});
        // The order is marked Completed with today's local date, which is what blocks a second
        // backflush.
        c.execute(
            "UPDATE work_orders SET qty_finished = ?, qty_consumed_pct = 100.0, actual_end_date = ?, status = ? "
            "WHERE id = ?",
            {qty_finished, day, WO_COMPLETED, wo_id});

        logger().info("Backflushed WO " + wo_id + ": " + std::to_string(qty_finished) +
                      " units, cost: " + format_fixed(total_unit_cost, 2));
        c.commit();
        return WriteFailure::None;
    } catch (const std::exception& e) {
        logger().error(std::string("Error in backflush: ") + e.what());
        logger().error(describe_exception(e));
        return failure_of(e);
    }
}

// ---------------------------------------------------------------- capacity load

std::vector<CapacityLoad> ProductionPlanningEngine::calculate_capacity_load(const std::vector<WorkOrder>& work_orders,
                                                                            Date start_date, Date end_date) const {
    // Only the work centers are read; the orders come in as given.
    Connection c = data_service_.get_connection();
    std::vector<Row> centers = c.query("SELECT id, code, name, daily_capacity_h FROM work_centers");
    const auto first = days_of(start_date);
    const auto last = days_of(end_date);
    // A reversed range or no work centers gives an empty result.
    if (first > last || centers.empty()) return {};
    // Inclusive of both ends: a range from the 1st to the 5th has 5 days.
    const std::size_t n_days = static_cast<std::size_t>((last - first).count()) + 1;

    std::vector<std::string> ids;
    ids.reserve(centers.size());
    for (const Row& r : centers) ids.push_back(text_of(r[0]));
    std::unordered_map<std::string_view, std::size_t> center_index;
    for (std::size_t i = 0; i < ids.size(); ++i) center_index.emplace(ids[i], i);

    // Each order adds its hours where its span (cut to the range) begins and takes them off
    // the day after it ends; a running sum per center then gives each day's hours.
    const std::size_t stride = n_days + 1;
    // The extra slot per center takes the minus of an order ending on the range's last day.
    std::vector<double> change(centers.size() * stride, 0.0);
    for (const WorkOrder& wo : work_orders) {
        if (!takes_material(wo.status)) continue;
        // Orders need a work center and both dates to be counted.
        if (!wo.work_center_id || !wo.start_date || !wo.end_date) continue;
        auto center = center_index.find(*wo.work_center_id);
        if (center == center_index.end()) continue;
        // Example: over days 1 to 5, an order from day 2 to day 3 with hours h adds h at index 1
        // and takes h off at index 3, so the running sum shows h on days 2 and 3 only.
        const auto from = std::max(days_of(*wo.start_date), first);
        const auto to = std::min(days_of(*wo.end_date), last);
        // Orders wholly outside the range cut to an empty span and are skipped.
        if (from > to) continue;
        // Hours come from the order's quantity alone, through the fixed HOURS_PER_UNIT.
        const double hours = static_cast<double>(wo.quantity) * HOURS_PER_UNIT;
        double* row = change.data() + center->second * stride;
        row[static_cast<std::size_t>((from - first).count())] += hours;
        row[static_cast<std::size_t>((to - first).count()) + 1] -= hours;
    }

    std::vector<CapacityLoad> result;
    result.reserve(centers.size() * n_days);
    for (std::size_t ci = 0; ci < centers.size(); ++ci) {
        const Row& r = centers[ci];
        const std::string code = text_of(r[1]);
        const std::string name = text_of(r[2]);
        const double capacity = r[3].as_double();
        const double* row = change.data() + ci * stride;
        double planned = 0.0;
        for (std::size_t d = 0; d < n_days; ++d) {
            planned += row[d];
            // Results run center by center in the order the centers were read, and day by day
            // within each.
            result.push_back({ids[ci], code, name, Date{first + std::chrono::days{static_cast<long long>(d)}}, planned,
                              capacity, capacity > 0 ? planned / capacity * 100.0 : 0.0});
        }
    }
    return result;
}

// ---------------------------------------------------------------- the process's engine

namespace {
std::unique_ptr<ProductionPlanningEngine>& engine_slot() {
    // The one engine of the process, empty until first asked for.
    static std::unique_ptr<ProductionPlanningEngine> engine;
    return engine;
}
}  // namespace

ProductionPlanningEngine& get_production_planning_engine() {
    auto& engine = engine_slot();
    // Made on first use over the process's data service.
    if (!engine) engine = std::make_unique<ProductionPlanningEngine>();
    return *engine;
}

// The next get makes a new engine; references taken before the reset must not be kept past it.
void reset_production_planning_engine() { engine_slot().reset(); }

}  // namespace torva::suite
