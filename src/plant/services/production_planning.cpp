/*
 * Plans and carries out work orders against stock: MRP-lite requirements, reservations, release,
 * lock and backflush. A reservation touches three places together: wo_reservations rows,
 * inventory.reserved_stock and work_orders.qty_reserved_pct. Each path that opens or closes
 * reservations updates them inside one immediate transaction. Backflush consumes each BOM line
 * from FIFO layers, writes consumption and production moves, adds the finished goods to stock,
 * releases the consumed reservations and advances the order's status. Quantities are rounded with
 * stored_at to the stock's decimals at each step; reserve, cancel and release log their failures
 * and return a failed result.
 */
#include "plant/services/production_planning.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "plant/services/detail/fifo.h"
#include "common/i18n.h"
#include "common/logger.h"
#include "common/number_format.h"
#include "plant/services/detail/reservations.h"
#include "plant/store/constants.h"
#include "plant/store/database.h"

namespace torva::plant {

namespace {

Logger& logger() { return get_logger("core.production_planning_clean"); }

// Long id lists are read in slices of this many bound values, well below SQLite's limit on
// the number of variables of one statement.
constexpr std::size_t IN_LIST_CHUNK = 500;

// n = 3 gives "?,?,?". rows_in_chunks only asks for non-empty slices.
std::string placeholders(std::size_t n) {
    std::string s;
    s.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
    return s;
}

// Runs `sql_head` + "(?,...)" + `sql_tail` once per slice of `values`, with `fixed` bound
// before the slice, and hands every row to `on_row` as it is stepped.
void rows_in_chunks(Connection& c, const std::string& sql_head, const std::string& sql_tail,
                    const std::vector<std::string>& values, const std::function<void(const sqlite::RowView&)>& on_row,
                    const Params& fixed = {}) {
    // An empty values list runs no statement and delivers no rows. 1100 values run three
    // statements, of 500, 500 and 100 placeholders.
    for (std::size_t start = 0; start < values.size(); start += IN_LIST_CHUNK) {
        std::size_t n = std::min(IN_LIST_CHUNK, values.size() - start);
        // The fixed values are bound first, so all their placeholders must stand in sql_head,
        // before the IN list.
        Params params = fixed;
        params.reserve(fixed.size() + n);
        for (std::size_t i = 0; i < n; ++i) params.emplace_back(values[start + i]);
        c.each_row(sql_head + "(" + placeholders(n) + ")" + sql_tail, params, on_row);
    }
}

// Days since the epoch of an ISO date in the first ten characters of `text`, or none.
std::optional<std::chrono::sys_days> parse_iso_date(std::string_view text) {
    // Only the first ten characters are read, so "2025-03-01 08:00" parses as its date. Shorter
    // text, non-digits or misplaced dashes give none.
    if (text.size() < 10) return std::nullopt;
    auto digits = [&](std::size_t from, std::size_t n) {
        int v = 0;
        for (std::size_t i = from; i < from + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return -1;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
    if (y < 0 || m < 0 || d < 0 || text[4] != '-' || text[7] != '-') return std::nullopt;
    std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                    std::chrono::day{static_cast<unsigned>(d)}};
    // Impossible dates such as 2025-02-30 give none rather than a rolled-over day.
    if (!ymd.ok()) return std::nullopt;
    return std::chrono::sys_days{ymd};
}

// Maps keyed by text that a row's text (a string_view into the statement) looks up uncopied.
struct TextHash {
    using is_transparent = void;
    // Keys and lookups are both hashed as string_view, so they agree. is_transparent lets find
    // take a row's string_view without building a string.
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

// Zero-padded ISO text, for example 2025-03-05; the inverse of parse_iso_date for valid dates.
std::string format_iso_date(std::chrono::sys_days day) {
    std::chrono::year_month_day ymd{day};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buf;
}

// One line of a BOM version with its material.
struct VersionLine {
    std::string material_id;
    std::string sifra;
    std::string material_name;
    double quantity_required = 0.0;
};

// Lines come in the order they were inserted; a line whose material row is missing is dropped by
// the join.
std::vector<VersionLine> read_version_lines(Connection& c, const std::string& version_id) {
    std::vector<VersionLine> lines;
    for (const Row& r : c.query("SELECT b.material_id, m.code, m.name, b.quantity_required FROM bom_items b "
                                "JOIN materials m ON m.id = b.material_id WHERE b.version_id = ? ORDER BY b.rowid",
                                {version_id}))
        lines.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_double()});
    return lines;
}

}  // namespace

namespace detail {

// Gives back the order's active reservations and marks them new_status, returning how many rows
// were closed. Reserved stock is lowered once per material by the rounded sum of its rows, then
// every active row is updated in one statement. For example, rows of 2.5 and 1.5 of one material
// lower its reserved_stock by 4.0 and count 2. With no active rows, nothing is written and 0 is
// returned.
std::size_t close_active_reservations(Connection& c, const std::string& wo_id, const char* new_status,
                                      const std::string& now) {
    auto per_material = c.query(
        "SELECT material_id, SUM(qty_reserved), COUNT(*) FROM wo_reservations WHERE wo_id = ? AND status = ? "
        "GROUP BY material_id ORDER BY MIN(rowid)",
        {wo_id, RESERVATION_STATUS_ACTIVE});
    std::size_t count = 0;
    for (const Row& r : per_material) {
        count += static_cast<std::size_t>(r[2].as_int());
        const double qty = stored_at(r[1].as_double(), MATERIAL_STOCK_DECIMALS);
        // A sum of zero skips the inventory update, but its rows are still closed below.
        if (qty != 0.0)
            c.execute("UPDATE inventory SET reserved_stock = stored_at(reserved_stock - ?, ?), updated_at = ? "
                      "WHERE material_id = ?",
                      {qty, MATERIAL_STOCK_DECIMALS, now, r[0]});
    }
    if (count > 0)
        c.execute("UPDATE wo_reservations SET status = ?, updated_at = ? WHERE wo_id = ? AND status = ?",
                  {new_status, now, wo_id, RESERVATION_STATUS_ACTIVE});
    return count;
}

// Closes with the status Cancelled. The reserved percent is updated only when it is not already 0,
// so an order that showed nothing reserved keeps its updated_at.
std::size_t cancel_order_reservations(Connection& c, const std::string& wo_id, const std::string& now) {
    std::size_t n = close_active_reservations(c, wo_id, RESERVATION_STATUS_CANCELLED, now);
    // Nothing is reserved any more, so the order shows nothing reserved.
    c.execute("UPDATE work_orders SET qty_reserved_pct = 0.0, updated_at = ? WHERE id = ? AND "
              "(qty_reserved_pct IS NULL OR qty_reserved_pct <> 0.0)",
              {now, wo_id});
    return n;
}

void log_cancelled(const std::string& wo_id, std::size_t count) {
    if (count == 0)
        logger().info("No active reservations to cancel for WO " + wo_id);
    else
        logger().info("Successfully cancelled " + std::to_string(count) + " reservations for WO " + wo_id);
}

}  // namespace detail

bool counts_in_mrp(std::string_view status) { return status == WO_STATUS_PLANNED || status == WO_STATUS_RELEASED; }

// Any other status, Planned, Completed and Cancelled included, refuses a backflush.
bool backflush_allowed(std::string_view status) {
    return status == WO_STATUS_RELEASED || status == WO_STATUS_IN_PROGRESS || status == WO_STATUS_PARTIALLY_COMPLETED;
}

// reserve refuses both of these statuses.
bool is_closed_status(std::string_view status) {
    return status == WO_STATUS_COMPLETED || status == WO_STATUS_CANCELLED;
}

namespace {

// Logs a failure of a true/false operation by its kind; `what` completes "... error while <what>".
void log_failure(const std::string& what) {
    // Must be called inside a catch block: the bare throw rethrows the exception being handled so
    // that it can be sorted by type. Outside a handler it would call std::terminate.
    try {
        throw;
    } catch (const IntegrityError& e) {
        logger().error("Database integrity error while " + what + ": " + e.what(), e);
    } catch (const DatabaseError& e) {
        logger().error("Database operation error while " + what + ": " + e.what(), e);
    } catch (const std::exception& e) {
        logger().error("Unexpected error while " + what + ": " + e.what(), e);
    } catch (...) {
        logger().exception("Unexpected error while " + what + ": unknown error");
    }
}

// Every validation failure leaves as a ValidationError carrying the already translated text.
[[noreturn]] void fail(const std::string& text) { throw ValidationError(text); }

// Lowers the order's "Active" reservations of a material by `consumed`, oldest first: a row
// brought within the tolerance of 0 becomes "Consumed", a row consumed in part keeps the rest
// "Active". The material's reserved stock falls by what was released (at most the rows' sum).
void release_consumed(Connection& c, const std::string& wo_id, const std::string& material_id, double consumed,
                      const std::string& now) {
    // A consumption within the tolerance releases nothing.
    if (consumed <= QTY_TOLERANCE) return;
    auto rows = c.query(
        "SELECT id, qty_reserved FROM wo_reservations WHERE wo_id = ? AND material_id = ? AND status = ? "
        "ORDER BY created_at, rowid",
        {wo_id, material_id, RESERVATION_STATUS_ACTIVE});
    constexpr int d = MATERIAL_STOCK_DECIMALS;
    // Example: Active rows of 3 and 5 with 4 consumed. The row of 3 becomes Consumed, the row of 5
    // drops to 4 and stays Active, and reserved_stock falls by 4.
    double left = stored_at(consumed, d);
    double released = 0.0;
    for (const Row& r : rows) {
        // Rows past the point where the consumption is used up stay untouched.
        if (left <= QTY_TOLERANCE) break;
        const double qty = stored_at(r[1].as_double(), d);
        if (qty <= left) {
            c.execute("UPDATE wo_reservations SET status = ?, updated_at = ? WHERE id = ?",
                      {RESERVATION_STATUS_CONSUMED, now, r[0]});
            released = stored_at(released + qty, d);
            left = stored_at(left - qty, d);
        } else {
            c.execute("UPDATE wo_reservations SET qty_reserved = stored_at(qty_reserved - ?, ?), updated_at = ? "
                      "WHERE id = ?",
                      {left, d, now, r[0]});
            released = stored_at(released + left, d);
            left = 0.0;
        }
    }
    // When the order's rows held less than was consumed, released is their sum, so reserved stock
    // falls by no more than this order had reserved.
    if (released != 0.0)
        c.execute("UPDATE inventory SET reserved_stock = stored_at(reserved_stock - ?, ?), updated_at = ? "
                  "WHERE material_id = ?",
                  {released, d, now, material_id});
}

// The share (percent) of the need for `quantity` more units over the version's lines that the
// order's active reservations still cover, each material counted up to its own need.
double reserved_share(Connection& c, const std::string& wo_id, const std::vector<VersionLine>& lines, double quantity) {
    // Each material counts only up to its own need, so a surplus on one cannot cover another's
    // shortfall. Example: needs of 10 A and 10 B with 15 A and 5 B reserved give (10 + 5) / 20 =
    // 75%. Reservations of materials outside the lines are ignored, and a quantity of 0 gives 0.
    if (quantity <= 0.0) return 0.0;
    std::unordered_map<std::string, double> need;
    double total = 0.0;
    for (const VersionLine& l : lines) {
        double n = l.quantity_required * quantity;
        if (n <= QTY_TOLERANCE) continue;
        need[l.material_id] += n;
        total += n;
    }
    if (total <= 0.0) return 0.0;
    double covered = 0.0;
    for (const Row& r : c.query("SELECT material_id, SUM(qty_reserved) FROM wo_reservations WHERE wo_id = ? AND "
                                "status = ? GROUP BY material_id",
                                {wo_id, RESERVATION_STATUS_ACTIVE})) {
        auto it = need.find(r[0].as_text());
        // The clamp also floors a negative sum at 0.
        if (it != need.end()) covered += std::clamp(r[1].as_double(), 0.0, it->second);
    }
    return covered / total * 100.0;
}

// Runs one backflush on the caller's connection. The checks that need no writes come first: the
// order exists, its status allows a backflush, it has a BOM version with lines, and its product
// exists as a finished good. Material shortages surface line by line while consuming, after
// earlier lines' moves are written, so it relies on the caller's single immediate transaction.
void consume_for_backflush(Connection& c, const std::string& wo_id, long long qty_finished, double overhead_pct,
                           const std::string& now, const std::string& today) {
    auto wo = c.query_one(
        "SELECT order_number, product_code, quantity, status, bom_version_id, qty_finished FROM work_orders "
        "WHERE id = ?",
        {wo_id});
    if (!wo) {
        logger().error("Work Order " + wo_id + " nije pronađen!");
        fail(t("backflush_wo_not_found_error", "Work Order nije pronađen!\n\nProveri da li je Work Order validan."));
    }
    // Read under the write lock: an order that another copy has just closed is not closed again.
    std::string status = (*wo)["status"].as_text();
    if (!backflush_allowed(status)) {
        logger().error("WO " + wo_id + " je u statusu '" + status + "', backflush nije dozvoljen!");
        fail(t("backflush_wo_status_error",
               "Work Order {wo_number} mora biti u statusu 'Released', 'In Progress' ili 'Partially Completed'!",
               {{"wo_number", (*wo)["order_number"].as_text()}}));
    }
    std::string version_id = (*wo)["bom_version_id"].as_text();
    if (version_id.empty()) {
        logger().error("WO " + wo_id + " nema BOM verziju!");
        fail(t("backflush_no_bom_version_error",
               "Work Order nema BOM verziju!\n\nProveri BOM tab i dodeli BOM verziju Work Order-u."));
    }
    std::vector<VersionLine> lines = read_version_lines(c, version_id);
    if (lines.empty()) {
        logger().error("BOM verzija " + version_id + " nema stavki!");
        fail(t("backflush_no_bom_items_error",
               "BOM verzija nema stavki!\n\nProveri BOM tab i dodaj materijale u BOM verziju."));
    }
    std::string product_code = (*wo)["product_code"].as_text();
    // The product code must exist with the finished-goods type; an item of any other type fails
    // the backflush.
    auto product = c.query_one("SELECT id FROM materials WHERE code = ? AND type = ?", {product_code, MATERIAL_TYPE_FG});
    if (!product) {
        logger().error("Gotov proizvod " + product_code + " (WO " + wo_id + ") ne postoji kao FG artikal!");
        fail(t("backflush_no_fg_item_error",
               "Gotov proizvod '{product_code}' ne postoji kao FG artikal!\n\nGotov proizvod ne može biti primljen na "
               "zalihe.\nProveri BOM tab i kreiraj gotov proizvod pre backflush-a.",
               {{"product_code", product_code}}));
    }
    std::string product_id = (*product)[0].as_text();

    double total_material_cost = 0.0;
    for (const VersionLine& line : lines) {
        // The need for the finished quantity at stock decimals: 0.25 per unit × 40 units gives
        // 10.0.
        const double required =
            stored_at(line.quantity_required * static_cast<double>(qty_finished), MATERIAL_STOCK_DECIMALS);
        if (required <= QTY_TOLERANCE) continue;  // nothing to consume, no layer needed

        const std::vector<detail::LayerTake> takes = detail::take_from_layers(c, line.material_id, required, now);
        // An empty take list means the material has no layers. A non-empty one can still cover
        // less than required, which remaining shows below.
        if (takes.empty()) {
            logger().warning("No FIFO layers for material " + line.sifra + " (" + line.material_name +
                          ") in backflush WO " + wo_id);
            fail(t("backflush_no_fifo_layers_error",
                   "Materijal '{sifra} - {material_name}' nema FIFO layer-e!\n\nFIFO layer se kreira pri dodavanju "
                   "materijala na zalihe.\nProveri Zalihe tab i dodaj materijal sa cenom.",
                   {{"sifra", line.sifra}, {"material_name", line.material_name}}));
        }

        double remaining = required;
        double line_cost = 0.0;
        double layer_price = 0.0;
        for (const detail::LayerTake& take : takes) {
            // Each layer taken gets its own consumption move at that layer's price, and stock
            // falls by exactly the taken quantity.
            c.execute(
                "INSERT INTO inventory_moves (id, material_id, sifra, qty, move_type, unit_price, timestamp, wo_id, "
                "reference, row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {new_uuid(), line.material_id, line.sifra, take.qty, MOVE_TYPE_CONS, take.unit_price, today, wo_id,
                 REF_BACKFLUSH, INITIAL_ROW_VERSION, now, now});
            c.execute("UPDATE inventory SET current_stock = stored_at(current_stock - ?, ?), updated_at = ? "
                      "WHERE material_id = ?",
                      {take.qty, MATERIAL_STOCK_DECIMALS, now, line.material_id});
            // line_cost adds up quantity × price over the layers; layer_price keeps only the last
            // layer's price, for the log.
            line_cost += take.qty * take.unit_price;
            layer_price = take.unit_price;
            remaining = stored_at(remaining - take.qty, MATERIAL_STOCK_DECIMALS);
        }

        logger().info("Backflush WO " + wo_id + ", Material " + line.sifra + ": required_qty=" + format_fixed(required, 2) +
                   ", material_cost_for_this=" + format_fixed(line_cost, 2) +
                   ", layer_price=" + format_fixed(layer_price, 2));
        // Example: 10 required with 7 taken gives available 7 and deficit 3, and the backflush
        // fails with those three numbers.
        if (remaining > 0.0) {
            const double available = stored_at(required - remaining, MATERIAL_STOCK_DECIMALS);
            logger().warning("Insufficient material for backflush WO " + wo_id + ": material " + line.sifra + " (" +
                          line.material_name + "), required: " + format_plain(required) +
                          ", available: " + format_plain(available) + ", deficit: " + format_plain(remaining));
            fail(t("backflush_insufficient_material_error",
                   "Nedovoljno materijala '{sifra} - {material_name}' na zalihama!\n\nPotrebno: {required}\n"
                   "Dostupno: {available}\nDeficit: {deficit}\n\nProveri Zalihe tab i dodaj materijal pre "
                   "backflush-a.",
                   {{"sifra", line.sifra},
                    {"material_name", line.material_name},
                    {"required", held_qty_text(required)},
                    {"available", held_qty_text(available)},
                    {"deficit", held_qty_text(remaining)}}));
        }

        total_material_cost += line_cost;
        logger().info("Backflush WO " + wo_id + ": total_material_cost=" + format_fixed(total_material_cost, 2) +
                   ", qty_finished=" + std::to_string(qty_finished));

        // What the line consumed leaves the order's reservations of the material; the rest
        // stays reserved for the quantity still to be made.
        release_consumed(c, wo_id, line.material_id, required, now);
    }

    // The material cost is an amount, stored at its two decimals; the unit cost is its share of one
    // unit, as the cost distribution computes it, so the two agree.
    total_material_cost = stored_at(total_material_cost, PRICE_DECIMALS);
    // Example: a material cost of 120.00 for 40 units gives a unit cost of 3.0; with 25% overhead
    // the unit cost is 3.0 + 0.75 = 3.75. A qty_finished of 0 gives a unit cost of 0.
    const double unit_cost = qty_finished > 0 ? total_material_cost / static_cast<double>(qty_finished) : 0.0;
    const double total_unit_cost = unit_cost + unit_cost * overhead_pct / 100.0;

    c.execute(
        "INSERT INTO inventory_moves (id, material_id, sifra, qty, move_type, unit_price, timestamp, wo_id, "
        "reference, row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {new_uuid(), product_id, product_code, qty_finished, MOVE_TYPE_PROD, total_unit_cost, today, wo_id,
         "Backflush - prijem gotovog", INITIAL_ROW_VERSION, now, now});
    // When the product has no inventory row the update changes nothing, so a row is inserted with
    // the finished quantity as its stock.
    if (c.execute("UPDATE inventory SET current_stock = stored_at(current_stock + ?, ?), updated_at = ? "
                  "WHERE material_id = ?",
                  {qty_finished, FG_STOCK_DECIMALS, now, product_id}) == 0)
        c.execute(
            "INSERT INTO inventory (id, material_id, sifra, current_stock, row_version, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {new_uuid(), product_id, product_code, qty_finished, INITIAL_ROW_VERSION, now, now});

    // The receipt stores the unit cost with overhead but the material cost alone; overhead_cost
    // and labor_cost are written as 0.
    c.execute(
        "INSERT INTO finished_goods (id, wo_id, product_code, qty_produced, unit_cost, material_cost, overhead_cost, "
        "labor_cost, production_date, row_version, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, 0.0, 0.0, ?, ?, ?, ?)",
        {new_uuid(), wo_id, product_code, qty_finished, total_unit_cost, total_material_cost, today,
         INITIAL_ROW_VERSION, now, now});

    // The finished quantity accumulates over the backflushes of one order.
    long long finished = (*wo)["qty_finished"].as_int() + qty_finished;
    // Example: planned 100, finished earlier 60, this backflush 30. Finished becomes 90 < 100, so
    // the order is Partially Completed with 90% consumed, and 10 more would complete it. A planned
    // quantity that is not above 0 completes at once at 100%.
    double planned = (*wo)["quantity"].as_double();
    bool partial = planned > 0.0 && static_cast<double>(finished) < planned;
    double consumed_pct = planned > 0.0 ? std::min(100.0, static_cast<double>(finished) / planned * 100.0) : 100.0;
    const char* new_status = partial ? WO_STATUS_PARTIALLY_COMPLETED : WO_STATUS_COMPLETED;
    // A closed order blocks no stock: what is still reserved for it goes back.
    if (!partial) detail::close_active_reservations(c, wo_id, RESERVATION_STATUS_CANCELLED, now);
    // The reserved percent is taken over what is still to be made; for a completed order that is
    // 0, so reserved_share returns 0.
    const double still_to_make = partial ? planned - static_cast<double>(finished) : 0.0;
    c.execute(
        "UPDATE work_orders SET qty_finished = ?, qty_consumed_pct = ?, qty_reserved_pct = ?, actual_end_date = ?, "
        "status = ?, updated_at = ? WHERE id = ?",
        {finished, consumed_pct, reserved_share(c, wo_id, lines, still_to_make), today, new_status, now, wo_id});
}

}  // namespace

// ---------------------------------------------------------------- MRP-lite

std::vector<MRPRequirement> ProductionPlanningEngine::calculate_mrp_lite(
    const std::optional<std::vector<std::string>>& work_order_ids) {
    // An empty id list gives nothing, while no list at all counts every Planned and Released
    // order.
    if (work_order_ids && work_order_ids->empty()) return {};

    std::vector<std::string> ids;
    if (work_order_ids) {
        // Duplicate ids are dropped in first-seen order, so an order cannot be read twice when its
        // copies fall into different slices.
        std::unordered_set<std::string> seen;
        for (const auto& id : *work_order_ids)
            if (seen.insert(id).second) ids.push_back(id);
    }
    // The statement over the counted orders, for all of them or one slice of the id list.
    auto over_orders = [&](const std::string& head, const std::string& tail, const Params& fixed,
                           const std::function<void(const sqlite::RowView&)>& on_row, Connection& c) {
        // Without an id list the statement runs whole. With one, " AND w.id IN (...)" follows
        // head, so head must end in a WHERE condition, and tail comes after the list.
        if (!work_order_ids)
            c.each_row(head + tail, fixed, on_row);
        else
            rows_in_chunks(c, head + " AND w.id IN ", tail, ids, on_row, fixed);
    };
    const Params open_statuses = {WO_STATUS_PLANNED, WO_STATUS_RELEASED};

    return db_.transaction([&](Connection& c) {
        // One snapshot for all reads, however many slices the id lists take.
        c.execute("BEGIN");

        // The counted orders, streamed into groups that share their lines: an order takes the
        // lines of its own BOM version; only one without a version takes every line of its
        // product code. A group keeps its first order (the order's rowid), its summed quantity
        // and the earliest valid due date of its orders that name a product.
        struct Group {
            long long first_rowid = 0;
            double quantity = 0.0;
            std::optional<std::chrono::sys_days> earliest_due;
            std::vector<std::pair<int, double>> lines;  // material slot, quantity_required
        };
        std::vector<Group> groups;
        TextMap<std::size_t> by_version, by_product;
        over_orders("SELECT w.rowid, w.product_code, w.quantity, w.due_date, w.bom_version_id FROM work_orders w "
                    "WHERE w.status IN (?, ?)",
                    "", open_statuses,
                    [&](const sqlite::RowView& r) {
                        const std::string_view product = r.text(1);
                        const std::string_view version = r.text(4);
                        TextMap<std::size_t>* index = nullptr;
                        std::string_view key;
                        // An order with a version is grouped by version, otherwise by product
                        // code; an order with neither is skipped.
                        if (!version.empty()) {
                            index = &by_version;
                            key = version;
                        } else if (!product.empty()) {
                            index = &by_product;
                            key = product;
                        } else {
                            return;
                        }
                        const long long rowid = r.integer(0);
                        auto it = index->find(key);
                        if (it == index->end()) {
                            it = index->emplace(std::string(key), groups.size()).first;
                            groups.push_back({rowid, 0.0, std::nullopt, {}});
                        }
                        Group& g = groups[it->second];
                        // Rows can arrive in any order across slices, so the smallest rowid seen
                        // is kept rather than the first.
                        g.first_rowid = std::min(g.first_rowid, rowid);
                        g.quantity += r.real(2);
                        if (!product.empty())
                            if (auto due = parse_iso_date(r.text(3)))
                                if (!g.earliest_due || *due < *g.earliest_due) g.earliest_due = due;
                    },
                    c);
        if (groups.empty()) return std::vector<MRPRequirement>{};

        // The groups' lines, each group's in the order they were written.
        std::vector<std::string> material_ids;  // by slot, in the order first read
        TextMap<int> material_slot;
        // Rows for keys that no group has are ignored. Each new material takes the next slot, so
        // slots number materials in the order their first line was read.
        auto add_line = [&](TextMap<std::size_t>& index, const sqlite::RowView& r) {
            auto g = index.find(r.text(0));
            if (g == index.end()) return;
            const std::string_view mid = r.text(1);
            auto m = material_slot.find(mid);
            if (m == material_slot.end()) {
                m = material_slot.emplace(std::string(mid), static_cast<int>(material_ids.size())).first;
                material_ids.emplace_back(mid);
            }
            groups[g->second].lines.emplace_back(m->second, r.real(2));
        };
        auto keys = [](const TextMap<std::size_t>& index) {
            std::vector<std::string> out;
            out.reserve(index.size());
            for (const auto& [k, _] : index) out.push_back(k);
            return out;
        };
        // Version groups read bom_items by version_id, product groups by product_code. A group
        // without BOM lines keeps an empty list and adds no requirement.
        rows_in_chunks(c, "SELECT version_id, material_id, quantity_required FROM bom_items WHERE version_id IN ",
                       " ORDER BY rowid", keys(by_version), [&](const sqlite::RowView& r) { add_line(by_version, r); });
        rows_in_chunks(c, "SELECT product_code, material_id, quantity_required FROM bom_items WHERE product_code IN ",
                       " ORDER BY rowid", keys(by_product), [&](const sqlite::RowView& r) { add_line(by_product, r); });

        // Gross requirement, materials in the order they first receive a quantity (the groups
        // in the order of their first order). A material's earliest due date is the smallest
        // one among the groups that need it.
        std::vector<const Group*> in_time;
        in_time.reserve(groups.size());
        for (const Group& g : groups) in_time.push_back(&g);
        // Sorting by first rowid gives the order in which materials first receive a quantity,
        // whatever order the statement streamed the groups in.
        std::sort(in_time.begin(), in_time.end(),
                  [](const Group* a, const Group* b) { return a->first_rowid < b->first_rowid; });
        const std::size_t n = material_ids.size();
        std::vector<double> required(n, 0.0);
        std::vector<std::optional<std::chrono::sys_days>> earliest_due(n);
        std::vector<int> in_order;
        std::vector<char> placed(n, 0);
        for (const Group* g : in_time) {
            for (const auto& [m, per_unit] : g->lines) {
                if (!placed[m]) {
                    placed[m] = 1;
                    in_order.push_back(m);
                }
                // Example: a group of quantity 20 with 0.5 per unit adds 10 to the material. A
                // material on two lines of one version is added once for each line.
                required[m] += per_unit * g->quantity;
                if (g->earliest_due && (!earliest_due[m] || *g->earliest_due < *earliest_due[m]))
                    earliest_due[m] = g->earliest_due;
            }
        }
        if (in_order.empty()) return std::vector<MRPRequirement>{};

        // The materials with their stock; a line whose material is gone is dropped here.
        struct Stock {
            std::string code, name;
            int lead_time_days = 0;
            double on_hand = 0.0, reserved = 0.0;
            bool found = false;
        };
        std::vector<Stock> stock(n);
        std::vector<std::string> wanted;
        wanted.reserve(in_order.size());
        for (int m : in_order) wanted.push_back(material_ids[static_cast<std::size_t>(m)]);
        // Only the materials that received a quantity are read; ids absent from materials stay not
        // found and are dropped below.
        rows_in_chunks(c,
                       "SELECT m.id, m.code, m.name, m.lead_time_days, i.current_stock, i.reserved_stock "
                       "FROM materials m LEFT JOIN inventory i ON i.material_id = m.id WHERE m.id IN ",
                       "", wanted, [&](const sqlite::RowView& r) {
                           auto it = material_slot.find(r.text(0));
                           if (it == material_slot.end()) return;
                           Stock& s = stock[static_cast<std::size_t>(it->second)];
                           s = {std::string(r.text(1)), std::string(r.text(2)), static_cast<int>(r.integer(3)),
                                r.real(4), r.real(5), true};
                       });
        // The counted orders' own active reservations: their need is in the requirement, so
        // what they hold is not taken off the stock a second time.
        std::vector<double> own_reserved(n, 0.0);
        // The same order filter applies as for the groups, so with an id list only the listed
        // orders' active reservations are subtracted.
        over_orders("SELECT r.material_id, SUM(r.qty_reserved) FROM wo_reservations r "
                    "JOIN work_orders w ON w.id = r.wo_id WHERE r.status = ? AND w.status IN (?, ?)",
                    " GROUP BY r.material_id", {RESERVATION_STATUS_ACTIVE, WO_STATUS_PLANNED, WO_STATUS_RELEASED},
                    [&](const sqlite::RowView& r) {
                        auto it = material_slot.find(r.text(0));
                        if (it != material_slot.end()) own_reserved[static_cast<std::size_t>(it->second)] += r.real(1);
                    },
                    c);

        std::vector<MRPRequirement> result;
        result.reserve(in_order.size());
        for (int m : in_order) {
            const auto slot = static_cast<std::size_t>(m);
            Stock& s = stock[slot];
            if (!s.found) continue;
            MRPRequirement req;
            req.material_id = material_ids[slot];
            req.sifra = std::move(s.code);
            req.material_name = std::move(s.name);
            // At the decimals stock holds: sums of BOM quantities carry no float residue, and a
            // deficit is one the stock could show.
            constexpr int d = MATERIAL_STOCK_DECIMALS;
            req.required_qty = stored_at(required[slot], d);
            req.on_hand = s.on_hand;
            // Example: 30 reserved, of which the counted orders hold 12, leaves 18 reserved by
            // others. With 50 on hand, 32 are available, and a requirement of 40 leaves a deficit
            // of 8. The floor at 0 covers own reservations above the stored reserved stock.
            req.reserved = std::max(0.0, stored_at(s.reserved - own_reserved[slot], d));
            req.available = stored_at(req.on_hand - req.reserved, d);
            req.deficit = std::max(0.0, stored_at(req.required_qty - req.available, d));
            req.lead_time_days = s.lead_time_days;
            // Earliest due date minus lead time: due 2025-03-20 with a lead time of 5 days gives
            // 2025-03-15. Without a deficit or a due date the suggestion stays empty.
            if (req.deficit > 0.0 && earliest_due[slot])
                req.suggested_order_date = format_iso_date(*earliest_due[slot] - std::chrono::days{req.lead_time_days});
            result.push_back(std::move(req));
        }
        // The stable sort keeps first-need order among materials with equal deficits, such as all
        // the zeros.
        std::stable_sort(result.begin(), result.end(),
                         [](const MRPRequirement& a, const MRPRequirement& b) { return a.deficit > b.deficit; });
        return result;
    });
}

// ---------------------------------------------------------------- reservations, release, lock

ReservationOutcome ProductionPlanningEngine::reserve(const std::string& wo_id) {
    // Reserves each BOM line up to what its material has free, writing a reservation move, the
    // raised reserved stock and an Active reservation row. It then sets the order's reserved
    // percent. A missing, closed or version-less order, or one whose version has no lines, returns
    // ok false with nothing written. Any exception is logged and also gives the empty outcome.
    try {
        ReservationOutcome outcome = db_.immediate_transaction([&](Connection& c) {
            ReservationOutcome out;
            const std::string now = get_current_datetime_iso();
            const std::string today = get_current_date_iso();
            auto wo = c.query_one("SELECT quantity, bom_version_id, status FROM work_orders WHERE id = ?", {wo_id});
            if (!wo) return out;
            // Stock set aside for a closed order would have nobody to give it back.
            const std::string status = (*wo)["status"].as_text();
            if (is_closed_status(status)) {
                logger().warning("WO " + wo_id + " is " + status + ": nothing is reserved for a closed order");
                return out;
            }
            std::string version_id = (*wo)["bom_version_id"].as_text();
            if (version_id.empty()) return out;
            std::vector<VersionLine> lines = read_version_lines(c, version_id);
            if (lines.empty()) return out;

            constexpr int d = MATERIAL_STOCK_DECIMALS;
            double wo_qty = (*wo)["quantity"].as_double();
            for (const VersionLine& line : lines) {
                const double need = stored_at(line.quantity_required * wo_qty, d);
                if (need <= QTY_TOLERANCE) continue;
                // Lines that get nothing reserved still add to required, so the percent shows the
                // shortfall.
                out.required += need;
                // Read after the previous lines' updates: two lines of one material share its stock.
                auto stock = c.query_one("SELECT current_stock, reserved_stock FROM inventory WHERE material_id = ?",
                                         {line.material_id});
                double qty = 0.0;
                if (stock) {
                    const double available = stored_at((*stock)[0].as_double() - (*stock)[1].as_double(), d);
                    // Example: need 10 with stock 12 and 5 reserved leaves 7 free, so 7 are
                    // reserved. A negative free amount reserves nothing.
                    qty = available < need ? std::max(0.0, available) : need;
                }
                if (qty <= QTY_TOLERANCE) continue;
                c.execute(
                    "INSERT INTO inventory_moves (id, material_id, sifra, qty, move_type, unit_price, timestamp, "
                    "wo_id, reference, row_version, created_at, updated_at) "
                    "VALUES (?, ?, ?, ?, ?, 0.0, ?, ?, ?, ?, ?, ?)",
                    {new_uuid(), line.material_id, line.sifra, qty, MOVE_TYPE_RESV, today, wo_id, REF_RESERVATION_WO,
                     INITIAL_ROW_VERSION, now, now});
                c.execute(
                    "UPDATE inventory SET reserved_stock = stored_at(reserved_stock + ?, ?), updated_at = ? "
                    "WHERE material_id = ?",
                    {qty, d, now, line.material_id});
                c.execute(
                    "INSERT INTO wo_reservations (id, wo_id, material_id, qty_reserved, status, row_version, "
                    "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                    {new_uuid(), wo_id, line.material_id, qty, RESERVATION_STATUS_ACTIVE, INITIAL_ROW_VERSION, now,
                     now});
                out.reserved += qty;
                ++out.reservations;
            }
            // Example: 7 reserved of 10 required gives 70%; no required quantity gives 0.
            double pct = out.required > 0.0 ? out.reserved / out.required * 100.0 : 0.0;
            c.execute("UPDATE work_orders SET qty_reserved_pct = ?, updated_at = ? WHERE id = ?", {pct, now, wo_id});
            out.ok = true;
            return out;
        });
        if (outcome.ok) logger().info("Successfully created reservations for WO " + wo_id);
        return outcome;
    } catch (...) {
        log_failure("creating reservations for WO " + wo_id);
        return {};
    }
}

bool ProductionPlanningEngine::create_reservations(const std::string& wo_id) { return reserve(wo_id).ok; }

// True also when there was nothing to cancel; false only when an exception was logged.
bool ProductionPlanningEngine::cancel_reservations(const std::string& wo_id) {
    try {
        std::size_t count = db_.immediate_transaction(
            [&](Connection& c) { return detail::cancel_order_reservations(c, wo_id, get_current_datetime_iso()); });
        detail::log_cancelled(wo_id, count);
        return true;
    } catch (...) {
        log_failure("cancelling reservations for WO " + wo_id);
        return false;
    }
}

long long ProductionPlanningEngine::active_reservation_count(const std::string& wo_id) const {
    auto rows = db_.execute_query("SELECT COUNT(*) FROM wo_reservations WHERE wo_id = ? AND status = ?",
                                  {wo_id, RESERVATION_STATUS_ACTIVE});
    return rows.empty() ? 0 : rows.front()[0].as_int();
}

// Only a Planned order moves, to In Progress, with today as its start date. The status condition
// makes a second call change nothing and return false.
bool ProductionPlanningEngine::release_work_order(const std::string& wo_id) {
    try {
        long long changed = db_.immediate_transaction([&](Connection& c) {
            return c.execute(
                "UPDATE work_orders SET status = ?, actual_start_date = ?, updated_at = ? WHERE id = ? AND status = ?",
                {WO_STATUS_IN_PROGRESS, get_current_date_iso(), get_current_datetime_iso(), wo_id, WO_STATUS_PLANNED});
        });
        if (changed == 0) {
            logger().warning("WO " + wo_id + " was not released: no such work order in status Planned");
            return false;
        }
        logger().info("Successfully released WO " + wo_id);
        return true;
    } catch (...) {
        log_failure("releasing WO " + wo_id);
        return false;
    }
}

LockOutcome ProductionPlanningEngine::lock_work_order(const std::string& wo_id) {
    // Giving the reservations back and setting the flag is one transaction: either the order
    // is locked with its stock given back, or nothing has changed. The lock stamps SQLite's
    // own CURRENT_TIMESTAMP.
    LockOutcome outcome = db_.immediate_transaction([&](Connection& c) {
        LockOutcome out;
        // An unknown id writes nothing and returns found false, so no cancellation is logged.
        if (!c.query_one("SELECT 1 FROM work_orders WHERE id = ?", {wo_id})) return out;
        out.found = true;
        out.cancelled = detail::cancel_order_reservations(c, wo_id, get_current_datetime_iso());
        c.execute("UPDATE work_orders SET is_locked = 1, updated_at = CURRENT_TIMESTAMP WHERE id = ?", {wo_id});
        return out;
    });
    if (outcome.found) detail::log_cancelled(wo_id, outcome.cancelled);
    return outcome;
}

// Only the flag is cleared; reservations the lock gave back are not restored.
bool ProductionPlanningEngine::unlock_work_order(const std::string& wo_id) {
    return db_.immediate_transaction([&](Connection& c) {
        return c.execute("UPDATE work_orders SET is_locked = 0, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                         {wo_id}) > 0;
    });
}

bool ProductionPlanningEngine::is_locked(const std::string& wo_id) const {
    // An unknown id reads as not locked.
    auto rows = db_.execute_query("SELECT is_locked FROM work_orders WHERE id = ?", {wo_id});
    return !rows.empty() && rows.front()[0].as_int() != 0;
}

// ---------------------------------------------------------------- backflush

bool ProductionPlanningEngine::backflush_wo(const std::string& wo_id, long long qty_finished, double overhead_pct) {
    // Validation errors pass through unchanged. Database and other errors are logged and rethrown
    // as a ValidationError with a translated text, and a locked database gets its own text.
    // Reaching the end always returns true.
    try {
        db_.immediate_transaction([&](Connection& c) {
            consume_for_backflush(c, wo_id, qty_finished, overhead_pct, get_current_datetime_iso(),
                                  get_current_date_iso());
        });
    } catch (const ValidationError& e) {
        logger().error("Backflush validation error for WO " + wo_id + ": " + e.what(), e);
        throw;
    } catch (const IntegrityError& e) {
        logger().error("Database integrity error while backflushing WO " + wo_id + ": " + e.what(), e);
        fail(t("backflush_integrity_error",
               "Greška integriteta podataka pri backflush-u:\n{error}\n\nProveri da li su svi podaci validni.",
               {{"error", e.what()}}));
    } catch (const OperationalError& e) {
        logger().error("Database operation error while backflushing WO " + wo_id + ": " + e.what(), e);
        // fail never returns, so the general database text below is used only when the database
        // was not locked.
        if (is_database_locked(e))
            fail(t("backflush_database_locked_error",
                   "Baza podataka je zaključana.\n\nMolimo sačekajte trenutak i pokušajte ponovo."));
        fail(t("backflush_database_error", "Greška pri radu sa bazom:\n{error}", {{"error", e.what()}}));
    } catch (const std::exception& e) {
        logger().error("Unexpected error while backflushing WO " + wo_id + ": " + e.what(), e);
        fail(t("backflush_unexpected_error",
               "Nepredviđena greška pri backflush-u:\n{error}\n\nKontaktiraj administratora.", {{"error", e.what()}}));
    } catch (...) {
        logger().exception("Unexpected error while backflushing WO " + wo_id + ": unknown error");
        fail(t("backflush_unexpected_error",
               "Nepredviđena greška pri backflush-u:\n{error}\n\nKontaktiraj administratora.",
               {{"error", "unknown error"}}));
    }
    logger().info("Successfully backflushed WO " + wo_id + ", qty_finished: " + std::to_string(qty_finished));
    return true;
}

}  // namespace torva::plant
