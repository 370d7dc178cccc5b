/*
 * Keeps the stock of one kind of item, materials or finished goods, chosen by the service's kind_.
 * It lists items with their inventory rows, reads stock levels and limits, and records receipts,
 * issues and limit changes. Small helpers map the kind to its item type, move references,
 * available-stock expression and stored decimals. receive and issue each run in one immediate
 * transaction that checks the item, writes a move and adjusts inventory, and for materials they
 * also add or consume FIFO layers. Quantities are rounded to the kind's decimals before writing,
 * and stock updates round again inside SQL through stored_at.
 */
#include "plant/services/stock_service.h"

#include <algorithm>
#include <stdexcept>

#include "common/logger.h"
#include "common/number_format.h"
#include "common/time_text.h"
#include "plant/services/detail/fifo.h"
#include "plant/store/constants.h"
#include "plant/store/database.h"
#include "plant/store/multiuser_utils.h"

namespace torva::plant {

namespace {

Logger& logger() { return get_logger("core.stock_service"); }

const char* item_type(StockKind kind) {
    return kind == StockKind::Material ? MATERIAL_TYPE_MATERIAL : MATERIAL_TYPE_FG;
}
const char* receipt_reference(StockKind kind) {
    return kind == StockKind::Material ? REF_MANUAL_ADD : REF_MANUAL_ADD_FG;
}
const char* issue_reference(StockKind kind) {
    return kind == StockKind::Material ? REF_MANUAL_ISSUE : REF_MANUAL_ISSUE_FG;
}
// The available stock of a stock row, as SQL over the inventory columns.
const char* available_sql(StockKind kind) {
    // For materials, reserved stock is held back from what can be issued; this text is spliced
    // into the SQL of issue.
    return kind == StockKind::Material ? "(current_stock - reserved_stock)" : "current_stock";
}
// The decimals the kind's stock, moves and layers are stored with.
int stock_decimals(StockKind kind) {
    return kind == StockKind::Material ? MATERIAL_STOCK_DECIMALS : FG_STOCK_DECIMALS;
}
double available_of(StockKind kind, double current, double reserved) {
    // Applies the same rule as available_sql in C++, rounded at the kind's decimals so float
    // residue such as 10 - 9.7 reads as 0.3, matching stored figures.
    return stored_at(kind == StockKind::Material ? current - reserved : current, stock_decimals(kind));
}

// `qty` at the kind's decimals; refused unless that is above 0.
double stored_positive(double qty, StockKind kind) {
    // Rounding happens before the check, so a typed quantity below half a unit of the last stored
    // decimal becomes 0 and is refused.
    const double stored = stored_at(qty, stock_decimals(kind));
    if (!(stored > 0.0)) throw std::invalid_argument("The quantity must be above 0, not " + format_plain(qty));
    return stored;
}

struct ItemNames {
    std::string code;
    std::string name;
};

std::optional<ItemNames> read_item(Connection& c, const std::string& item_id, StockKind kind) {
    // The type filter makes an id of the other kind read as not found.
    auto row = c.query_one("SELECT code, name FROM materials WHERE id = ? AND type = ?", {item_id, item_type(kind)});
    if (!row) return std::nullopt;
    return ItemNames{(*row)[0].as_text(), (*row)[1].as_text()};
}

}  // namespace

std::vector<StockItem> StockService::items() const {
    // Each row stepped straight into its record.
    return db_.transaction([&](Connection& c) {
        std::vector<StockItem> out;
        // The LEFT JOIN also lists items that have no inventory row yet; COALESCE gives them zero
        // figures, and has_stock_row records whether i.id was NULL.
        c.each_row(
            "SELECT m.id, m.code, m.name, i.id, COALESCE(i.current_stock, 0.0), COALESCE(i.reserved_stock, 0.0), "
            "COALESCE(i.min_stock, 0.0), COALESCE(i.max_stock, 0.0) "
            "FROM materials m LEFT JOIN inventory i ON i.material_id = m.id WHERE m.type = ? ORDER BY m.code",
            {item_type(kind_)}, [&](const sqlite::RowView& r) {
                StockItem& item = out.emplace_back();
                item.id = r.text(0);
                item.code = r.text(1);
                item.name = r.text(2);
                item.has_stock_row = !r.is_null(3);
                item.current_stock = r.real(4);
                item.reserved_stock = r.real(5);
                item.min_stock = r.real(6);
                item.max_stock = r.real(7);
                item.available = available_of(kind_, item.current_stock, item.reserved_stock);
            });
        return out;
    });
}

std::optional<StockLevel> StockService::stock_level(const std::string& item_id) const {
    // Looks up by material id only, without a type filter, and returns none when the item has no
    // inventory row.
    auto rows = db_.execute_query(
        "SELECT id, COALESCE(current_stock, 0.0), COALESCE(reserved_stock, 0.0) FROM inventory WHERE material_id = ?",
        {item_id});
    if (rows.empty()) return std::nullopt;
    const Row& r = rows.front();
    // available starts at 0 and is set on the next line by the kind's rule.
    StockLevel level{r[0].as_text(), r[1].as_double(), r[2].as_double(), 0.0};
    level.available = available_of(kind_, level.current_stock, level.reserved_stock);
    return level;
}

ReceiptOutcome StockService::receive(const std::string& item_id, double typed, std::optional<double> unit_price) {
    // Throws std::invalid_argument before any transaction when the quantity rounds to 0 or less.
    const double qty = stored_positive(typed, kind_);
    const int decimals = stock_decimals(kind_);
    const std::string now = get_current_datetime_iso();
    const std::string today = get_current_date_iso();
    const bool with_layer = kind_ == StockKind::Material;
    // Only materials carry a price, rounded at PRICE_DECIMALS, with a missing price stored as 0;
    // finished goods pass a default Value for the move's price.
    const Value price = with_layer ? Value(stored_at(unit_price.value_or(0.0), PRICE_DECIMALS)) : Value();
    return db_.immediate_transaction([&](Connection& c) {
        ReceiptOutcome out;
        // The item is read under the write lock, so ItemNotFound is returned before anything is
        // written.
        auto item = read_item(c, item_id, kind_);
        if (!item) {
            out.status = ReceiptOutcome::Status::ItemNotFound;
            return out;
        }
        out.code = item->code;
        out.name = item->name;
        // Only materials get a FIFO layer, which starts with the whole quantity remaining and
        // today's date.
        if (with_layer)
            c.execute(
                "INSERT INTO fifo_layers (id, material_id, sifra, qty_received, qty_remaining, unit_price, "
                "received_date, row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {new_uuid(), item_id, item->code, qty, qty, price, today, INITIAL_ROW_VERSION, now, now});
        c.execute(
            "INSERT INTO inventory_moves (id, material_id, sifra, qty, move_type, unit_price, timestamp, wo_id, "
            "reference, row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?, ?)",
            {new_uuid(), item_id, item->code, qty, MOVE_TYPE_IN, price, today, receipt_reference(kind_),
             INITIAL_ROW_VERSION, now, now});
        // Read and written under the write lock: a first receipt that another copy made just
        // before is found here and added to.
        if (c.execute("UPDATE inventory SET current_stock = stored_at(current_stock + ?, ?), updated_at = ? "
                      "WHERE material_id = ?",
                      {qty, decimals, now, item_id}) == 0) {
            // An update of zero rows means the item has no inventory row yet, so one is created
            // holding the received quantity, and created_stock_row reports it.
            c.execute(
                "INSERT INTO inventory (id, material_id, sifra, current_stock, row_version, created_at, updated_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)",
                {new_uuid(), item_id, item->code, qty, INITIAL_ROW_VERSION, now, now});
            out.created_stock_row = true;
        }
        return out;
    });
}

IssueOutcome StockService::issue(const std::string& item_id, double typed, std::optional<int> shown_decimals) {
    // Called only for its check; the quantity is rounded again once the available stock is known.
    stored_positive(typed, kind_);
    const int decimals = stock_decimals(kind_);
    const std::string now = get_current_datetime_iso();
    const std::string today = get_current_date_iso();
    IssueOutcome result = db_.immediate_transaction([&](Connection& c) {
        IssueOutcome out;
        auto item = read_item(c, item_id, kind_);
        if (!item) {
            out.status = IssueOutcome::Status::ItemNotFound;
            return out;
        }
        out.code = item->code;
        out.name = item->name;
        auto stock = c.query_one(
            "SELECT COALESCE(current_stock, 0.0), COALESCE(reserved_stock, 0.0) FROM inventory WHERE material_id = ?",
            {item_id});
        if (!stock) {
            out.status = IssueOutcome::Status::NotOnStock;
            return out;
        }
        out.available = available_of(kind_, (*stock)[0].as_double(), (*stock)[1].as_double());
        // With shown_decimals, a typed figure equal to the shown available stock takes the exact
        // available: 12345.678 shown as 12345.68 and typed as 12345.68 issues 12345.678. Without
        // them, the typed figure is issued as rounded.
        const double qty = stored_at(shown_decimals ? issued_qty(typed, out.available, *shown_decimals) : typed, decimals);
        out.issued = qty;
        // The guarded decrement: the stock falls only while the quantity is available; an issue
        // of all that is available leaves exactly nothing available (a material keeps exactly
        // its reserved stock). The stock is stored at its decimals, without float residue.
        const std::string available = "stored_at(" + std::string(available_sql(kind_)) + ", ?)";
        // Parameters bind in order: decimals and qty for the equality test, qty and decimals for
        // the decrement, then the stamp and item id, then decimals and qty for the guard. When the
        // request equals the available stock, current_stock is set outright instead of subtracted,
        // so no residue is left.
        const long long changed = c.execute(
            "UPDATE inventory SET current_stock = CASE WHEN " + available + " = ? THEN " +
                std::string(kind_ == StockKind::Material ? "reserved_stock" : "0.0") +
                " ELSE stored_at(current_stock - ?, ?) END, updated_at = ? WHERE material_id = ? AND " + available +
                " >= ?",
            {decimals, qty, qty, decimals, now, item_id, decimals, qty});
        // Zero changed rows means the rounded available stock is below the quantity; nothing has
        // been written, and the move below is skipped.
        if (changed == 0) {
            out.status = IssueOutcome::Status::Insufficient;
            return out;
        }
        // The move is recorded only after the guarded decrement succeeded.
        c.execute(
            "INSERT INTO inventory_moves (id, material_id, sifra, qty, move_type, unit_price, timestamp, wo_id, "
            "reference, row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, NULL, ?, NULL, ?, ?, ?, ?)",
            {new_uuid(), item_id, item->code, qty, MOVE_TYPE_OUT, today, issue_reference(kind_), INITIAL_ROW_VERSION,
             now, now});
        if (kind_ == StockKind::Material) {
            double taken = 0.0;
            // Layers are consumed for the issued quantity, and what they cannot cover is kept as
            // layers_short_by, rounded and clamped at 0: issuing 5 from layers holding 3.5 leaves
            // a shortfall of 1.5.
            for (const detail::LayerTake& take : detail::take_from_layers(c, item_id, qty, now)) taken += take.qty;
            out.layers_short_by = std::max(0.0, stored_at(qty - taken, decimals));
        }
        // remaining is computed from the available stock read before the update, not read again.
        out.remaining = stored_at(out.available - qty, decimals);
        return out;
    });
    // Logged after the transaction returns and only when a material's layers ran short; the
    // message names the quantity the layers held, which is the issued quantity minus the
    // shortfall.
    if (result.layers_short_by > 0.0)
        logger().warning("FIFO layers of material " + result.code + " held " +
                         format_plain(stored_at(result.issued - result.layers_short_by, decimals)) + " of the " +
                         format_plain(result.issued) + " issued; they are emptied and stay short by " +
                         format_plain(result.layers_short_by));
    return result;
}

std::optional<StockLimits> StockService::limits_of(const std::string& item_id) const {
    auto rows = db_.execute_query(
        "SELECT m.code, m.name, i.id, COALESCE(i.current_stock, 0.0), COALESCE(i.reserved_stock, 0.0), "
        "COALESCE(i.min_stock, 0.0), COALESCE(i.max_stock, 0.0), COALESCE(i.row_version, 0) "
        "FROM materials m LEFT JOIN inventory i ON i.material_id = m.id WHERE m.id = ? AND m.type = ?",
        {item_id, item_type(kind_)});
    // None when the id is unknown or belongs to the other kind; an item without an inventory row
    // still gives a result, with its figures set to 0 by COALESCE.
    if (rows.empty()) return std::nullopt;
    const Row& r = rows.front();
    StockLimits limits;
    limits.item_id = item_id;
    limits.code = r[0].as_text();
    limits.name = r[1].as_text();
    limits.stock_id = r[2].as_text();
    limits.current_stock = r[3].as_double();
    limits.reserved_stock = r[4].as_double();
    limits.min_stock = r[5].as_double();
    limits.max_stock = r[6].as_double();
    limits.row_version = r[7].as_int();
    return limits;
}

bool StockService::limits_in_order(double min_stock, double max_stock) {
    // A max of 0 or less sets no upper limit, so only a positive max is compared: min 5 with max 0
    // passes, and min 5 with max 3 fails.
    return !(max_stock > 0.0 && min_stock > max_stock);
}

void StockService::save_limits(const LimitsChange& change) const {
    // Stored as the limit fields hold them.
    const double min_stock = stored_at(change.min_stock, STOCK_DECIMALS);
    const double max_stock = stored_at(change.max_stock, STOCK_DECIMALS);
    // A known stock row is updated through update_record with the expected row_version.
    if (!change.stock_id.empty()) {
        db_.update_record("inventory", change.stock_id, {{"min_stock", min_stock}, {"max_stock", max_stock}},
                          change.expected_row_version);
        return;
    }
    const std::string now = get_current_datetime_iso();
    // Without a stock row, the check for one and the insert share one write-locked transaction; a
    // row another copy created since the read raises OptimisticLockError instead of becoming a
    // second row.
    db_.immediate_transaction([&](Connection& c) {
        if (c.query_one("SELECT id FROM inventory WHERE material_id = ?", {change.item_id}))
            throw OptimisticLockError("Stock of item " + change.item_id +
                                      " was created by another user since it was read. Please refresh and try again.");
        // When the item row is missing, the sifra is stored as an empty string and the insert
        // still runs.
        auto item = c.query_one("SELECT code FROM materials WHERE id = ?", {change.item_id});
        c.execute(
            "INSERT INTO inventory (id, material_id, sifra, current_stock, min_stock, max_stock, row_version, "
            "created_at, updated_at) VALUES (?, ?, ?, 0.0, ?, ?, ?, ?, ?)",
            {new_uuid(), change.item_id, item ? (*item)[0].as_text() : std::string(), min_stock, max_stock,
             INITIAL_ROW_VERSION, now, now});
    });
}

}  // namespace torva::plant
