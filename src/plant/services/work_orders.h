#pragma once
// Work orders: the lists of the work orders tab and the planner's plan board, the planned
// material cost, and the create, edit, delete and workbook exchange of the work orders tab
// and its dialogs. Reads and writes go through here; nothing here shows a dialog. Database
// failures pass to the caller (classify_failure of services/failure.h tells them apart).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plant/services/import_result.h"
#include "plant/store/database_fwd.h"

namespace torva::plant {

class ExcelService;

// One work order as the lists show it.
struct WorkOrderRow {
    std::string id;
    std::string order_number;
    std::string product_code;
    std::string product_name;  // the product item's name; empty when there is no such item
    double quantity = 0.0;     // planned (empty read as 0)
    double qty_finished = 0.0;
    std::string due_date;  // as stored
    std::string priority;
    std::string status;
    std::string plant_name;
    std::string line_name;
    double qty_reserved_pct = 0.0;
    double qty_consumed_pct = 0.0;
    bool is_locked = false;
    std::string actual_end_date;
    std::string bom_version_id;
    double planned_cost = 0.0;  // filled by WorkOrderService::list only

    // The product's name, or its code when it has none.
    const std::string& product_text() const { return product_name.empty() ? product_code : product_name; }
    // qty_finished * 100 / quantity; 0 when the quantity is 0 or less.
    double completed_pct() const { return quantity > 0.0 ? qty_finished * 100.0 / quantity : 0.0; }
    // max(0, quantity - qty_finished)
    double remaining() const { return quantity > qty_finished ? quantity - qty_finished : 0.0; }
};

// The order as stored now, for the planner's checks.
struct WorkOrderState {
    std::string order_number;
    std::string status;
    long long quantity = 0;
    long long qty_finished = 0;
    bool locked = false;
};

// An entry of a choice: an item, a plant or a line.
struct Choice {
    std::string id;
    std::string code;
    std::string name;
};

struct VersionChoice {
    std::string id;
    std::string version;
    std::string description;
};

// A new order as the create dialog gives it.
struct NewWorkOrder {
    std::string product_code;
    long long quantity = 1;
    std::string due_date;  // yyyy-MM-dd
    std::string priority;
    std::string status;
    std::string bom_version_id;
    std::optional<std::string> plant_id;
    std::optional<std::string> line_id;
};

// An order as the edit dialog loads it.
struct WorkOrderEdit {
    std::string id;
    std::string order_number;
    std::string product_code;
    std::string product_name;
    std::optional<long long> quantity;
    std::optional<std::string> due_date;
    std::string priority;
    std::string status;
    long long row_version = 0;
};

// The fields an edit changes; absent ones are left as stored.
struct WorkOrderChanges {
    std::optional<long long> quantity;
    std::optional<std::string> due_date;
    std::optional<std::string> priority;
    std::optional<std::string> status;
    bool empty() const { return !quantity && !due_date && !priority && !status; }
};

// What stands in the way of a delete, counted before the question.
struct DeleteCheck {
    long long reservations = 0;  // in any status
    long long receipts = 0;      // finished-goods receipts: such an order is not deleted
};

struct DeleteOutcome {
    enum class Status { Deleted, HasReceipts, NotFound };
    Status status = Status::Deleted;
    long long reservations = 0;  // rows deleted
    long long receipts = 0;      // with HasReceipts: how many
};

// What a replacing work-order import removes.
struct ReplaceCounts {
    long long work_orders = 0;
    long long reservations = 0;
    long long receipts = 0;  // finished-goods receipts
    long long moves = 0;     // stock moves of work orders
};

// The priorities and statuses the dialogs offer, in their order.
const std::vector<std::string>& work_order_priorities();
const std::vector<std::string>& work_order_statuses();

class WorkOrderService {
public:
    explicit WorkOrderService(Database& db);
    ~WorkOrderService();
    WorkOrderService(const WorkOrderService&) = delete;
    WorkOrderService& operator=(const WorkOrderService&) = delete;

    // Every work order, newest first (by the text of created_at), with its planned cost.
    std::vector<WorkOrderRow> list() const;
    // Every work order by due date (none first), then by the text of the priority; no cost.
    std::vector<WorkOrderRow> plan_board() const;
    // Planned material cost of `quantity` units over the lines of a version, each at its
    // material's price of the day (the local date); 0 without a version or a price.
    double planned_cost(const std::optional<std::string>& bom_version_id, double quantity) const;
    // The order as stored now, or none.
    std::optional<WorkOrderState> state(const std::string& wo_id) const;

    // ------------------------------------------------------------ the create dialog
    std::vector<Choice> products() const;  // items of type "FG" by code
    std::optional<std::string> product_code(const std::string& product_id) const;
    // The product's active versions, by version text descending.
    std::vector<VersionChoice> active_versions(const std::string& product_id) const;
    std::vector<Choice> plants() const;                           // by code
    std::vector<Choice> lines(const std::string& plant_id) const;  // the plant's, by code
    // Inserts the order with a new order number and returns the number.
    std::string create(const NewWorkOrder& order) const;

    // ------------------------------------------------------------ the edit dialog
    // The order with its product's name and the row version read; none when it is gone.
    std::optional<WorkOrderEdit> load_for_edit(const std::string& wo_id) const;
    // Writes the changes only while the row still has `expected_row_version` (a conflict
    // throws OptimisticLockError; a lasting lock DatabaseLockError). An order that the save
    // leaves "Completed" or "Cancelled" gives its active reservations back in the same
    // transaction.
    void update(const std::string& wo_id, const WorkOrderChanges& changes, long long expected_row_version) const;

    // ------------------------------------------------------------ delete
    DeleteCheck delete_check(const std::string& wo_id) const;
    // In one transaction: an order with receipts is refused; else its active reservations are
    // given back and its reservations, stock moves and the order removed.
    DeleteOutcome remove(const std::string& wo_id) const;

    // ------------------------------------------------------------ workbooks
    // The work-order sheet of every order; false on any failure (logged), also without orders.
    bool export_all(const std::string& file_path);
    // What a replacing import would remove.
    ReplaceCounts import_replaces() const;
    // Replaces every order by the sheet's (see ExcelService::import_work_orders); a sheet with
    // a refused row replaces nothing.
    ImportResult import_replacing(const std::string& file_path);

private:
    std::vector<WorkOrderRow> read_orders(const char* order_by, bool with_cost) const;

    Database& db_;
    std::unique_ptr<ExcelService> excel_;
};

}  // namespace torva::plant
