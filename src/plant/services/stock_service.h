#pragma once
// Stock of one kind of item changed by hand: receipts, issues and the minimum and maximum stock.
//
// One service serves raw materials and finished goods; the kind decides what differs:
// - a material receipt also writes a FIFO layer at its unit price, and a material issue takes
//   the issued quantity from the layers, oldest first, as backflush does, so the layers always
//   add up to the stock on hand; finished goods have no layers and their moves no price;
// - a material's available stock is on hand less reserved; a finished good's is its stock on
//   hand (nothing reserves finished goods);
// - the moves carry the kind's own references ("Ručno dodavanje" / "Ručno izdavanje" for
//   materials, the same with " FG" for finished goods).
//
// A receipt and an issue each run as one transaction that takes the write lock at its start
// (BEGIN IMMEDIATE) and reads the item and its stock row inside it, so two program copies
// receiving the same new item make one stock row holding both quantities, and two copies
// issuing the last units cannot together take more than is available: the issue lowers the
// stock only while enough is left (a guarded decrement) and otherwise answers Insufficient
// with the figure read inside the transaction. Neither changes the stock row's row_version;
// only the limits go through the versioned update.
//
// Every quantity is stored at the decimals the kind's stock holds (MATERIAL_STOCK_DECIMALS for
// materials and their layers, FG_STOCK_DECIMALS for finished goods), prices and limits at their
// fields' two, so a stock equals the sum of its layers exactly and keeps no float residue.
#include <optional>
#include <string>
#include <vector>

#include "plant/services/quantity.h"
#include "plant/store/database_fwd.h"

namespace torva::plant {

enum class StockKind {
    Material,      // items of type "Material"
    FinishedGood,  // items of type "FG"
};

// An item of the service's kind with its stock (all zero without a stock row).
struct StockItem {
    std::string id;
    std::string code;
    std::string name;
    bool has_stock_row = false;
    double current_stock = 0.0;
    double reserved_stock = 0.0;
    double min_stock = 0.0;
    double max_stock = 0.0;
    // What an issue may take (see the kinds above).
    double available = 0.0;
};

// The stock row of one item, read for an issue.
struct StockLevel {
    std::string stock_id;
    double current_stock = 0.0;
    double reserved_stock = 0.0;
    double available = 0.0;
};

struct ReceiptOutcome {
    enum class Status {
        Received,
        ItemNotFound,  // no item of the kind with that id: nothing written
    };
    Status status = Status::Received;
    std::string code;
    std::string name;
    bool created_stock_row = false;  // the receipt made the item's first stock row
};

struct IssueOutcome {
    enum class Status {
        Issued,
        ItemNotFound,  // no item of the kind with that id
        NotOnStock,    // the item has no stock row
        Insufficient,  // more than `available` asked for
    };
    Status status = Status::Issued;
    std::string code;
    std::string name;
    // Available before the issue, read inside the transaction (0 without a stock row).
    double available = 0.0;
    // The quantity issued (see StockService::issue).
    double issued = 0.0;
    // Available after the issue (available - quantity; residue stored as 0).
    double remaining = 0.0;
    // Materials: what the layers lacked of the quantity issued (older data whose layers hold
    // less than the stock); those layers were emptied and a warning logged.
    double layers_short_by = 0.0;
};

// The limits of one item as an edit reads them: the stock row (empty `stock_id` when the item
// has none) with the row_version the save is checked against.
struct StockLimits {
    std::string item_id;
    std::string stock_id;
    std::string code;
    std::string name;
    double current_stock = 0.0;
    double reserved_stock = 0.0;
    double min_stock = 0.0;
    double max_stock = 0.0;
    long long row_version = 0;
};

// A limits save: the row and version it was read with, and the new limits.
struct LimitsChange {
    std::string item_id;
    std::string stock_id;  // empty: the item has no stock row yet
    long long expected_row_version = 0;
    double min_stock = 0.0;
    double max_stock = 0.0;
};

class StockService {
public:
    explicit StockService(Database& db, StockKind kind = StockKind::Material) : db_(db), kind_(kind) {}

    StockKind kind() const { return kind_; }

    // Every item of the kind, ordered by code, with its stock and limits; items without a stock
    // row too. One statement.
    std::vector<StockItem> items() const;
    // The item's stock row, or none.
    std::optional<StockLevel> stock_level(const std::string& item_id) const;

    // Receives `qty` (above 0 at the kind's decimals) of the item: one "IN" move, the stock on
    // hand raised (or the first stock row made, reserved, minimum and maximum 0) and, for a
    // material, one FIFO layer at `unit_price` (absent: 0.0; finished goods ignore it). Throws on
    // a database failure (nothing written).
    ReceiptOutcome receive(const std::string& item_id, double qty, std::optional<double> unit_price = std::nullopt);

    // Issues `qty` (above 0): one "OUT" move without a price and the stock on hand lowered,
    // only while `qty` does not exceed the available stock; a material's layers give the same
    // quantity, oldest first. With `shown_decimals` `qty` was typed from the available stock
    // as shown with that many decimals: when it is that figure (issued_qty), the issue takes
    // all that is available, exactly, and leaves nothing available. Throws on a database
    // failure (nothing written).
    IssueOutcome issue(const std::string& item_id, double qty, std::optional<int> shown_decimals = std::nullopt);

    // The item's limits with its stock row and version; none when there is no item of the
    // kind with that id. Without a stock row `stock_id` is empty.
    std::optional<StockLimits> limits_of(const std::string& item_id) const;
    // A minimum above a maximum is refused, except with a maximum of 0, which stands for none.
    static bool limits_in_order(double min_stock, double max_stock);
    // Saves the limits. With a stock row: the versioned update (row_version up by one), which
    // throws OptimisticLockError when the row changed since it was read, DatabaseLockError on
    // a lasting lock or another database error. Without one: a new stock row with stock 0 and
    // the limits; when another copy made the item's row meanwhile, OptimisticLockError.
    void save_limits(const LimitsChange& change) const;

private:
    Database& db_;
    StockKind kind_;
};

}  // namespace torva::plant
