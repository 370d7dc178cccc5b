#include "plant/services/production_planning.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "plant/services/detail/fifo.h"
#include "plant/store/constants.h"
#include "common/i18n.h"
#include "common/logger.h"
#include "common/number_format.h"

namespace torva::plant {

namespace {

Logger& log() { return get_logger("core.production_planning_clean"); }

// Long id lists are read in slices of this many bound values, well below SQLite's limit on
// the number of variables of one statement.
constexpr std::size_t IN_LIST_CHUNK = 500;

std::string placeholders(std::size_t n) {
    std::string s;
    s.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
    return s;
}

// Runs `sql_head` + "(?,...)" + `sql_tail` once per slice of `values`, with `fixed` bound
// before the slice, and hands every row to `on_row`.
template <class F>
void query_in_chunks(Connection& c, const std::string& sql_head, const std::string& sql_tail,
                     const std::vector<std::string>& values, F&& on_row, const Params& fixed = {}) {
    for (std::size_t start = 0; start < values.size(); start += IN_LIST_CHUNK) {
        std::size_t n = std::min(IN_LIST_CHUNK, values.size() - start);
        Params params = fixed;
        params.reserve(fixed.size() + n);
        for (std::size_t i = 0; i < n; ++i) params.emplace_back(values[start + i]);
        for (const Row& row : c.query(sql_head + "(" + placeholders(n) + ")" + sql_tail, params)) on_row(row);
    }
}

// Days since the epoch of an ISO date in the first ten characters of `text`, or none.
std::optional<std::chrono::sys_days> parse_iso_date(const std::string& text) {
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
    if (!ymd.ok()) return std::nullopt;
    return std::chrono::sys_days{ymd};
}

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

std::vector<VersionLine> read_version_lines(Connection& c, const std::string& version_id) {
    std::vector<VersionLine> lines;
    for (const Row& r : c.query("SELECT b.material_id, m.code, m.name, b.quantity_required FROM bom_items b "
                                "JOIN materials m ON m.id = b.material_id WHERE b.version_id = ? ORDER BY b.rowid",
                                {version_id}))
        lines.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_double()});
    return lines;
}

}  // namespace

std::size_t close_active_reservations(Connection& c, const std::string& wo_id, const char* new_status,
                                      const std::string& now) {
    auto per_material = c.query(
        "SELECT material_id, SUM(qty_reserved), COUNT(*) FROM wo_reservations WHERE wo_id = ? AND status = ? "
        "GROUP BY material_id ORDER BY MIN(rowid)",
        {wo_id, RESERVATION_STATUS_ACTIVE});
    std::size_t count = 0;
    for (const Row& r : per_material) {
        count += static_cast<std::size_t>(r[2].as_int());
        double qty = r[1].as_double();
        if (qty != 0.0)
            c.execute("UPDATE inventory SET reserved_stock = reserved_stock - ?, updated_at = ? WHERE material_id = ?",
                      {qty, now, r[0]});
    }
    if (count > 0)
        c.execute("UPDATE wo_reservations SET status = ?, updated_at = ? WHERE wo_id = ? AND status = ?",
                  {new_status, now, wo_id, RESERVATION_STATUS_ACTIVE});
    return count;
}

namespace {

// Logs a failure of a true/false operation by its kind; `what` completes "... error while <what>".
void log_failure(const std::string& what) {
    try {
        throw;
    } catch (const IntegrityError& e) {
        log().error("Database integrity error while " + what + ": " + e.what(), e);
    } catch (const DatabaseError& e) {
        log().error("Database operation error while " + what + ": " + e.what(), e);
    } catch (const std::exception& e) {
        log().error("Unexpected error while " + what + ": " + e.what(), e);
    } catch (...) {
        log().exception("Unexpected error while " + what + ": unknown error");
    }
}

[[noreturn]] void fail(const std::string& text) { throw ValidationError(text); }

void consume_for_backflush(Connection& c, const std::string& wo_id, long long qty_finished, double overhead_pct,
                           const std::string& now, const std::string& today) {
    auto wo = c.query_one(
        "SELECT order_number, product_code, quantity, status, bom_version_id, qty_finished FROM work_orders "
        "WHERE id = ?",
        {wo_id});
    if (!wo) {
        log().error("Work Order " + wo_id + " nije pronađen!");
        fail(t("backflush_wo_not_found_error", "Work Order nije pronađen!\n\nProveri da li je Work Order validan."));
    }
    // Read under the write lock: an order that another copy has just closed is not closed again.
    std::string status = (*wo)["status"].as_text();
    if (status != WO_STATUS_RELEASED && status != WO_STATUS_IN_PROGRESS && status != WO_STATUS_PARTIALLY_COMPLETED) {
        log().error("WO " + wo_id + " je u statusu '" + status + "', backflush nije dozvoljen!");
        fail(t("backflush_wo_status_error",
               "Work Order {wo_number} mora biti u statusu 'Released', 'In Progress' ili 'Partially Completed'!",
               {{"wo_number", (*wo)["order_number"].as_text()}}));
    }
    std::string version_id = (*wo)["bom_version_id"].as_text();
    if (version_id.empty()) {
        log().error("WO " + wo_id + " nema BOM verziju!");
        fail(t("backflush_no_bom_version_error",
               "Work Order nema BOM verziju!\n\nProveri BOM tab i dodeli BOM verziju Work Order-u."));
    }
    std::vector<VersionLine> lines = read_version_lines(c, version_id);
    if (lines.empty()) {
        log().error("BOM verzija " + version_id + " nema stavki!");
        fail(t("backflush_no_bom_items_error",
               "BOM verzija nema stavki!\n\nProveri BOM tab i dodaj materijale u BOM verziju."));
    }
    std::string product_code = (*wo)["product_code"].as_text();
    auto product = c.query_one("SELECT id FROM materials WHERE code = ? AND type = ?", {product_code, MATERIAL_TYPE_FG});
    if (!product) {
        log().error("Gotov proizvod " + product_code + " (WO " + wo_id + ") ne postoji kao FG artikal!");
        fail(t("backflush_no_fg_item_error",
               "Gotov proizvod '{product_code}' ne postoji kao FG artikal!\n\nGotov proizvod ne može biti primljen na "
               "zalihe.\nProveri BOM tab i kreiraj gotov proizvod pre backflush-a.",
               {{"product_code", product_code}}));
    }
    std::string product_id = (*product)[0].as_text();

    double total_material_cost = 0.0;
    for (const VersionLine& line : lines) {
        double required = line.quantity_required * static_cast<double>(qty_finished);
        if (required <= QTY_TOLERANCE) continue;  // nothing to consume, no layer needed

        const std::vector<detail::LayerTake> takes = detail::take_from_layers(c, line.material_id, required, now);
        if (takes.empty()) {
            log().warning("No FIFO layers for material " + line.sifra + " (" + line.material_name +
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
            c.execute(
                "INSERT INTO inventory_moves (id, material_id, sifra, qty, move_type, unit_price, timestamp, wo_id, "
                "reference, row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {new_uuid(), line.material_id, line.sifra, take.qty, MOVE_TYPE_CONS, take.unit_price, today, wo_id,
                 REF_BACKFLUSH, INITIAL_ROW_VERSION, now, now});
            c.execute("UPDATE inventory SET current_stock = current_stock - ?, updated_at = ? WHERE material_id = ?",
                      {take.qty, now, line.material_id});
            line_cost += take.qty * take.unit_price;
            layer_price = take.unit_price;
            remaining -= take.qty;
        }
        if (remaining < QTY_TOLERANCE) remaining = 0.0;

        log().info("Backflush WO " + wo_id + ", Material " + line.sifra + ": required_qty=" + format_fixed(required, 2) +
                   ", material_cost_for_this=" + format_fixed(line_cost, 2) +
                   ", layer_price=" + format_fixed(layer_price, 2));
        if (remaining > 0.0) {
            double available = required - remaining;
            log().warning("Insufficient material for backflush WO " + wo_id + ": material " + line.sifra + " (" +
                          line.material_name + "), required: " + format_plain(required) +
                          ", available: " + format_plain(available) + ", deficit: " + format_plain(remaining));
            fail(t("backflush_insufficient_material_error",
                   "Nedovoljno materijala '{sifra} - {material_name}' na zalihama!\n\nPotrebno: {required:.2f}\n"
                   "Dostupno: {available:.2f}\nDeficit: {deficit:.2f}\n\nProveri Zalihe tab i dodaj materijal pre "
                   "backflush-a.",
                   {{"sifra", line.sifra},
                    {"material_name", line.material_name},
                    {"required", required},
                    {"available", available},
                    {"deficit", remaining}}));
        }

        total_material_cost += line_cost;
        log().info("Backflush WO " + wo_id + ": total_material_cost=" + format_fixed(total_material_cost, 2) +
                   ", qty_finished=" + std::to_string(qty_finished));

        // The open reservations of this material are closed in full by the consumption.
        auto reserved = c.query_one(
            "SELECT COUNT(*), COALESCE(SUM(qty_reserved), 0) FROM wo_reservations "
            "WHERE wo_id = ? AND material_id = ? AND status = ?",
            {wo_id, line.material_id, RESERVATION_STATUS_ACTIVE});
        if (reserved && (*reserved)[0].as_int() > 0) {
            c.execute(
                "UPDATE wo_reservations SET status = ?, updated_at = ? WHERE wo_id = ? AND material_id = ? AND "
                "status = ?",
                {RESERVATION_STATUS_CONSUMED, now, wo_id, line.material_id, RESERVATION_STATUS_ACTIVE});
            double qty = (*reserved)[1].as_double();
            if (qty != 0.0)
                c.execute(
                    "UPDATE inventory SET reserved_stock = reserved_stock - ?, updated_at = ? WHERE material_id = ?",
                    {qty, now, line.material_id});
        }
    }

    double unit_cost = qty_finished > 0 ? total_material_cost / static_cast<double>(qty_finished) : 0.0;
    double total_unit_cost = unit_cost + unit_cost * overhead_pct / 100.0;

    c.execute(
        "INSERT INTO inventory_moves (id, material_id, sifra, qty, move_type, unit_price, timestamp, wo_id, "
        "reference, row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {new_uuid(), product_id, product_code, qty_finished, MOVE_TYPE_PROD, total_unit_cost, today, wo_id,
         "Backflush - prijem gotovog", INITIAL_ROW_VERSION, now, now});
    if (c.execute("UPDATE inventory SET current_stock = current_stock + ?, updated_at = ? WHERE material_id = ?",
                  {qty_finished, now, product_id}) == 0)
        c.execute(
            "INSERT INTO inventory (id, material_id, sifra, current_stock, row_version, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {new_uuid(), product_id, product_code, qty_finished, INITIAL_ROW_VERSION, now, now});

    c.execute(
        "INSERT INTO finished_goods (id, wo_id, product_code, qty_produced, unit_cost, material_cost, overhead_cost, "
        "labor_cost, production_date, row_version, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, 0.0, 0.0, ?, ?, ?, ?)",
        {new_uuid(), wo_id, product_code, qty_finished, total_unit_cost, total_material_cost, today,
         INITIAL_ROW_VERSION, now, now});

    // The finished quantity accumulates over the backflushes of one order.
    long long finished = (*wo)["qty_finished"].as_int() + qty_finished;
    double planned = (*wo)["quantity"].as_double();
    bool partial = planned > 0.0 && static_cast<double>(finished) < planned;
    double consumed_pct = planned > 0.0 ? std::min(100.0, static_cast<double>(finished) / planned * 100.0) : 100.0;
    const char* new_status = partial ? WO_STATUS_PARTIALLY_COMPLETED : WO_STATUS_COMPLETED;
    c.execute(
        "UPDATE work_orders SET qty_finished = ?, qty_consumed_pct = ?, actual_end_date = ?, status = ?, "
        "updated_at = ? WHERE id = ?",
        {finished, consumed_pct, today, new_status, now, wo_id});
    // A closed order blocks no stock: what is still reserved for it goes back.
    if (!partial) close_active_reservations(c, wo_id, RESERVATION_STATUS_CANCELLED, now);
}

}  // namespace

// ---------------------------------------------------------------- MRP-lite

std::vector<MRPRequirement> ProductionPlanningEngine::calculate_mrp_lite(
    const std::optional<std::vector<std::string>>& work_order_ids) {
    if (work_order_ids && work_order_ids->empty()) return {};

    return db.transaction([&](Connection& c) {
        // One snapshot for all reads, however many slices the id lists take.
        c.execute("BEGIN");

        struct Order {
            long long rowid;
            std::string product_code;
            double quantity;
            std::string due_date;
            std::string version_id;
        };
        std::vector<Order> orders;
        auto take_order = [&](const Row& r) {
            orders.push_back({r[0].as_int(), r[1].as_text(), r[2].as_double(), r[3].as_text(), r[4].as_text()});
        };
        const std::string order_cols = "SELECT rowid, product_code, quantity, due_date, bom_version_id FROM work_orders ";
        const Params open_statuses = {WO_STATUS_PLANNED, WO_STATUS_RELEASED};
        if (!work_order_ids) {
            for (const Row& r : c.query(order_cols + "WHERE status IN (?, ?)", open_statuses)) take_order(r);
        } else {
            std::vector<std::string> ids;
            std::unordered_set<std::string> seen;
            for (const auto& id : *work_order_ids)
                if (seen.insert(id).second) ids.push_back(id);
            query_in_chunks(c, order_cols + "WHERE status IN (?, ?) AND id IN ", "", ids, take_order, open_statuses);
        }
        if (orders.empty()) return std::vector<MRPRequirement>{};
        // The order in which the orders were written, however the rows were found.
        std::sort(orders.begin(), orders.end(), [](const Order& a, const Order& b) { return a.rowid < b.rowid; });

        // An order takes the lines of its own BOM version; only one without a version takes
        // every line of its product code.
        std::vector<std::string> version_ids, product_codes;
        {
            std::unordered_set<std::string> vs, ps;
            for (const Order& o : orders) {
                if (!o.version_id.empty()) {
                    if (vs.insert(o.version_id).second) version_ids.push_back(o.version_id);
                } else if (!o.product_code.empty()) {
                    if (ps.insert(o.product_code).second) product_codes.push_back(o.product_code);
                }
            }
        }

        struct LineRef {
            long long rowid;
            int material;
            double quantity_required;
        };
        std::vector<std::string> material_ids;  // in the order first met
        std::unordered_map<std::string, int> material_slot;
        std::unordered_map<std::string, std::vector<LineRef>> lines_by_version, lines_by_product;
        auto add_line = [&](std::unordered_map<std::string, std::vector<LineRef>>& index, const Row& r) {
            std::string mid = r[2].as_text();
            auto [it, fresh] = material_slot.try_emplace(mid, static_cast<int>(material_ids.size()));
            if (fresh) material_ids.push_back(std::move(mid));
            index[r[1].as_text()].push_back({r[0].as_int(), it->second, r[3].as_double()});
        };
        query_in_chunks(c,
                        "SELECT rowid, version_id, material_id, quantity_required FROM bom_items WHERE version_id IN ",
                        "", version_ids, [&](const Row& r) { add_line(lines_by_version, r); });
        query_in_chunks(c,
                        "SELECT rowid, product_code, material_id, quantity_required FROM bom_items "
                        "WHERE product_code IN ",
                        "", product_codes, [&](const Row& r) { add_line(lines_by_product, r); });
        // Each group's lines in the order they were written.
        for (auto* index : {&lines_by_version, &lines_by_product})
            for (auto& [key, lines] : *index)
                std::stable_sort(lines.begin(), lines.end(),
                                 [](const LineRef& a, const LineRef& b) { return a.rowid < b.rowid; });

        // Gross requirement, materials in the order they first receive a quantity. A material's
        // earliest due date is the smallest valid one among the orders (with a product code)
        // that need it.
        const std::size_t n = material_ids.size();
        std::vector<double> required(n, 0.0);
        std::vector<std::optional<std::chrono::sys_days>> earliest_due(n);
        std::vector<int> in_order;
        std::vector<char> placed(n, 0);
        static const std::vector<LineRef> no_lines;
        for (const Order& o : orders) {
            const std::vector<LineRef>* lines = &no_lines;
            if (!o.version_id.empty()) {
                if (auto it = lines_by_version.find(o.version_id); it != lines_by_version.end()) lines = &it->second;
            } else if (!o.product_code.empty()) {
                if (auto it = lines_by_product.find(o.product_code); it != lines_by_product.end()) lines = &it->second;
            }
            if (lines->empty()) continue;
            std::optional<std::chrono::sys_days> due;
            if (!o.due_date.empty() && !o.product_code.empty()) due = parse_iso_date(o.due_date);
            for (const LineRef& l : *lines) {
                if (!placed[l.material]) {
                    placed[l.material] = 1;
                    in_order.push_back(l.material);
                }
                required[l.material] += l.quantity_required * o.quantity;
                if (due && (!earliest_due[l.material] || *due < *earliest_due[l.material])) earliest_due[l.material] = due;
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
        for (int m : in_order) wanted.push_back(material_ids[m]);
        query_in_chunks(c,
                        "SELECT m.id, m.code, m.name, m.lead_time_days, i.current_stock, i.reserved_stock "
                        "FROM materials m LEFT JOIN inventory i ON i.material_id = m.id WHERE m.id IN ",
                        "", wanted, [&](const Row& r) {
                            auto it = material_slot.find(r[0].as_text());
                            if (it == material_slot.end()) return;
                            Stock& s = stock[it->second];
                            s = {r[1].as_text(), r[2].as_text(), static_cast<int>(r[3].as_int()), r[4].as_double(),
                                 r[5].as_double(), true};
                        });

        std::vector<MRPRequirement> result;
        result.reserve(in_order.size());
        for (int m : in_order) {
            const Stock& s = stock[m];
            if (!s.found) continue;
            MRPRequirement req;
            req.material_id = material_ids[m];
            req.sifra = s.code;
            req.material_name = s.name;
            req.required_qty = required[m];
            req.on_hand = s.on_hand;
            req.reserved = s.reserved;
            req.available = req.on_hand - req.reserved;
            req.deficit = std::max(0.0, req.required_qty - req.available);
            req.lead_time_days = s.lead_time_days;
            if (req.deficit > 0.0 && earliest_due[m])
                req.suggested_order_date = format_iso_date(*earliest_due[m] - std::chrono::days{req.lead_time_days});
            result.push_back(std::move(req));
        }
        std::stable_sort(result.begin(), result.end(),
                         [](const MRPRequirement& a, const MRPRequirement& b) { return a.deficit > b.deficit; });
        return result;
    });
}

// ---------------------------------------------------------------- reservations and release

bool ProductionPlanningEngine::create_reservations(const std::string& wo_id) {
    try {
        bool done = db.immediate_transaction([&](Connection& c) {
            const std::string now = get_current_datetime_iso();
            const std::string today = get_current_date_iso();
            auto wo = c.query_one("SELECT quantity, bom_version_id FROM work_orders WHERE id = ?", {wo_id});
            if (!wo) return false;
            std::string version_id = (*wo)["bom_version_id"].as_text();
            if (version_id.empty()) return false;
            std::vector<VersionLine> lines = read_version_lines(c, version_id);
            if (lines.empty()) return false;

            double wo_qty = (*wo)["quantity"].as_double();
            double required_total = 0.0, reserved_total = 0.0;
            for (const VersionLine& line : lines) {
                double need = line.quantity_required * wo_qty;
                if (need <= QTY_TOLERANCE) continue;
                required_total += need;
                // Read after the previous lines' updates: two lines of one material share its stock.
                auto stock = c.query_one("SELECT current_stock, reserved_stock FROM inventory WHERE material_id = ?",
                                         {line.material_id});
                double qty = 0.0;
                if (stock) {
                    double available = (*stock)[0].as_double() - (*stock)[1].as_double();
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
                    "UPDATE inventory SET reserved_stock = reserved_stock + ?, updated_at = ? WHERE material_id = ?",
                    {qty, now, line.material_id});
                c.execute(
                    "INSERT INTO wo_reservations (id, wo_id, material_id, qty_reserved, status, row_version, "
                    "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                    {new_uuid(), wo_id, line.material_id, qty, RESERVATION_STATUS_ACTIVE, INITIAL_ROW_VERSION, now,
                     now});
                reserved_total += qty;
            }
            double pct = required_total > 0.0 ? reserved_total / required_total * 100.0 : 0.0;
            c.execute("UPDATE work_orders SET qty_reserved_pct = ?, updated_at = ? WHERE id = ?", {pct, now, wo_id});
            return true;
        });
        if (done) log().info("Successfully created reservations for WO " + wo_id);
        return done;
    } catch (...) {
        log_failure("creating reservations for WO " + wo_id);
        return false;
    }
}

std::size_t ProductionPlanningEngine::cancel_reservations_on(Connection& c, const std::string& wo_id) {
    const std::string now = get_current_datetime_iso();
    std::size_t n = close_active_reservations(c, wo_id, RESERVATION_STATUS_CANCELLED, now);
    // Nothing is reserved any more, so the order shows nothing reserved.
    if (n > 0) c.execute("UPDATE work_orders SET qty_reserved_pct = 0.0, updated_at = ? WHERE id = ?", {now, wo_id});
    return n;
}

void ProductionPlanningEngine::log_cancelled(const std::string& wo_id, std::size_t count) {
    if (count == 0)
        log().info("No active reservations to cancel for WO " + wo_id);
    else
        log().info("Successfully cancelled " + std::to_string(count) + " reservations for WO " + wo_id);
}

bool ProductionPlanningEngine::cancel_reservations(const std::string& wo_id) {
    try {
        std::size_t count = db.immediate_transaction([&](Connection& c) { return cancel_reservations_on(c, wo_id); });
        log_cancelled(wo_id, count);
        return true;
    } catch (...) {
        log_failure("cancelling reservations for WO " + wo_id);
        return false;
    }
}

bool ProductionPlanningEngine::release_work_order(const std::string& wo_id) {
    try {
        long long changed = db.immediate_transaction([&](Connection& c) {
            return c.execute(
                "UPDATE work_orders SET status = ?, actual_start_date = ?, updated_at = ? WHERE id = ? AND status = ?",
                {WO_STATUS_IN_PROGRESS, get_current_date_iso(), get_current_datetime_iso(), wo_id, WO_STATUS_PLANNED});
        });
        if (changed == 0) {
            log().warning("WO " + wo_id + " was not released: no such work order in status Planned");
            return false;
        }
        log().info("Successfully released WO " + wo_id);
        return true;
    } catch (...) {
        log_failure("releasing WO " + wo_id);
        return false;
    }
}

// ---------------------------------------------------------------- backflush

bool ProductionPlanningEngine::backflush_wo(const std::string& wo_id, long long qty_finished, double overhead_pct) {
    try {
        db.immediate_transaction([&](Connection& c) {
            consume_for_backflush(c, wo_id, qty_finished, overhead_pct, get_current_datetime_iso(),
                                  get_current_date_iso());
        });
    } catch (const ValidationError& e) {
        log().error("Backflush validation error for WO " + wo_id + ": " + e.what(), e);
        throw;
    } catch (const IntegrityError& e) {
        log().error("Database integrity error while backflushing WO " + wo_id + ": " + e.what(), e);
        fail(t("backflush_integrity_error",
               "Greška integriteta podataka pri backflush-u:\n{error}\n\nProveri da li su svi podaci validni.",
               {{"error", e.what()}}));
    } catch (const OperationalError& e) {
        log().error("Database operation error while backflushing WO " + wo_id + ": " + e.what(), e);
        if (is_database_locked(e))
            fail(t("backflush_database_locked_error",
                   "Baza podataka je zaključana.\n\nMolimo sačekajte trenutak i pokušajte ponovo."));
        fail(t("backflush_database_error", "Greška pri radu sa bazom:\n{error}", {{"error", e.what()}}));
    } catch (const std::exception& e) {
        log().error("Unexpected error while backflushing WO " + wo_id + ": " + e.what(), e);
        fail(t("backflush_unexpected_error",
               "Nepredviđena greška pri backflush-u:\n{error}\n\nKontaktiraj administratora.", {{"error", e.what()}}));
    } catch (...) {
        log().exception("Unexpected error while backflushing WO " + wo_id + ": unknown error");
        fail(t("backflush_unexpected_error",
               "Nepredviđena greška pri backflush-u:\n{error}\n\nKontaktiraj administratora.",
               {{"error", "unknown error"}}));
    }
    log().info("Successfully backflushed WO " + wo_id + ", qty_finished: " + std::to_string(qty_finished));
    return true;
}

}  // namespace torva::plant
