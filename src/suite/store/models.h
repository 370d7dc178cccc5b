#pragma once
// The second shell's domain vocabulary: five enumerations and one record per table of its
// database (stock layers have none; users have their own record).
//
// Each record converts to a field map for storage (to_dict, keys in the record's field order,
// except where a record says otherwise) and is built from one, such as a row of the data service (from_dict). A field
// that may be empty is optional; required fields are plain values. from_dict fails with std::invalid_argument for a
// missing required key, an empty required value, a value of the wrong kind, an enumeration text outside its list or an
// unreadable date. RecordRows reads records straight from result rows, the same way.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "suite/store/field_types.h"
#include "suite/store/time_text.h"

namespace torva::sqlite {
class RowView;
}

namespace torva::suite {

// ---------------------------------------------------------------- enumerations

enum class TaskStatus { PENDING, IN_PROGRESS, COMPLETED, CANCELLED, ON_HOLD };
enum class TaskPriority { LOW, MEDIUM, HIGH, CRITICAL };  // tasks and work orders
enum class WorkOrderStatus { PLANNED, RELEASED, IN_PROGRESS, COMPLETED, CANCELLED };
enum class MoveType { IN, OUT, RESV, CONS, PROD };
enum class MaterialType { MATERIAL, FG };

// The value text each member is stored and exchanged as ("In Progress", "FG", ...).
std::string_view enum_text(TaskStatus v);
std::string_view enum_text(TaskPriority v);
std::string_view enum_text(WorkOrderStatus v);
std::string_view enum_text(MoveType v);
std::string_view enum_text(MaterialType v);

// The task form's priority entries, stored as the form shows them, with their emoji.
inline constexpr std::string_view TASK_FORM_PRIORITIES[] = {"🔴 High", "🟡 Medium", "🟢 Low"};

// The member of a value text; std::invalid_argument for any other text ("'X' is not a valid
// WorkOrderStatus").
template <class E>
E parse_enum(std::string_view text);
template <>
TaskStatus parse_enum<TaskStatus>(std::string_view text);
template <>
TaskPriority parse_enum<TaskPriority>(std::string_view text);
template <>
WorkOrderStatus parse_enum<WorkOrderStatus>(std::string_view text);
template <>
MoveType parse_enum<MoveType>(std::string_view text);
template <>
MaterialType parse_enum<MaterialType>(std::string_view text);

// ---------------------------------------------------------------- records

using OptText = std::optional<std::string>;
using OptDate = std::optional<Date>;
using OptDateTime = std::optional<DateTime>;
using OptInt = std::optional<long long>;
using OptReal = std::optional<double>;

struct Task {
    std::string id;
    std::string name;
    OptText description;
    OptDate start_date;
    OptDate end_date;
    OptInt progress = 0;
    TaskPriority priority = TaskPriority::MEDIUM;
    OptText machine;
    OptText worker;
    std::vector<std::string> dependencies;  // task ids
    TaskStatus status = TaskStatus::PENDING;
    OptInt row_version = 0;
    OptDateTime created_at;
    OptDateTime updated_at;

    FieldMap to_dict() const;
    static Task from_dict(const FieldMap& data);
};

struct Material {
    std::string id;
    std::string code;
    std::string name;
    OptText description;
    OptText unit = "pcs";
    OptReal unit_cost = 0.0;
    OptInt lead_time_days = 0;
    OptText supplier;
    MaterialType type = MaterialType::MATERIAL;
    OptInt row_version = 0;
    OptDateTime created_at;
    OptDateTime updated_at;

    FieldMap to_dict() const;
    static Material from_dict(const FieldMap& data);
};

struct BOMVersion {
    std::string id;
    std::string product_code;
    std::string version;
    OptText description;
    OptDate valid_from;
    OptDate valid_to;
    bool is_active = true;
    OptInt row_version = 0;
    OptDateTime created_at;
    OptDateTime updated_at;

    FieldMap to_dict() const;
    static BOMVersion from_dict(const FieldMap& data);
};

struct BOMItem {
    std::string id;
    std::string product_code;
    std::string material_id;
    double quantity_required = 0.0;
    OptText unit = "pcs";
    OptText version_id;
    OptDate valid_from;
    OptDate valid_to;
    OptInt row_version = 0;
    OptDateTime created_at;
    OptDateTime updated_at;

    FieldMap to_dict() const;
    static BOMItem from_dict(const FieldMap& data);
};

struct InventoryItem {
    std::string id;
    std::string material_id;
    OptReal current_stock = 0.0;
    OptReal reserved_stock = 0.0;
    OptReal min_stock_level = 0.0;
    OptReal max_stock_level = 0.0;
    OptText location;
    OptDateTime last_updated;
    OptInt row_version = 0;
    OptDateTime created_at;
    OptDateTime updated_at;

    // current_stock - reserved_stock, computed on each read. std::invalid_argument when
    // either is empty.
    double available_stock() const;
    // "Out of Stock" (available <= 0), "Low Stock" (<= minimum), "Overstocked" (>= maximum)
    // or "Normal", the first that holds. std::invalid_argument when a level it needs is empty.
    std::string stock_status() const;

    FieldMap to_dict() const;
    static InventoryItem from_dict(const FieldMap& data);
};

struct WorkOrder {
    std::string id;
    std::string order_number;
    std::string product_code;
    long long quantity = 0;
    OptDate due_date;
    TaskPriority priority = TaskPriority::MEDIUM;
    WorkOrderStatus status = WorkOrderStatus::PLANNED;
    OptText machine;
    OptText worker;
    OptDate start_date;
    OptDate end_date;
    OptDate actual_start_date;
    OptDate actual_end_date;
    OptText bom_version_id;
    OptInt qty_finished = 0;
    OptReal qty_reserved_pct = 0.0;
    OptReal qty_consumed_pct = 0.0;
    OptText work_center_id;
    OptInt scrap_qty = 0;
    OptInt row_version = 0;
    OptDateTime created_at;
    OptDateTime updated_at;

    FieldMap to_dict() const;
    static WorkOrder from_dict(const FieldMap& data);
};

// Records read from the rows of one statement by column name, as from_dict reads each row's
// field map (the same values, the same failures), without building the map: for statements
// over many rows. The columns are looked up once, at the first row. Defined for WorkOrder.
template <class R>
class RecordRows {
public:
    R read(const sqlite::RowView& row);

private:
    std::vector<int> columns_;  // per field of the record, its column (-1: none)
};
template <>
WorkOrder RecordRows<WorkOrder>::read(const sqlite::RowView& row);

struct ActivityLog {
    std::string id;
    OptText user_id;
    std::string action;  // required by from_dict
    OptText entity_type;
    OptText entity_id;
    OptText details;
    OptDateTime timestamp;

    FieldMap to_dict() const;
    static ActivityLog from_dict(const FieldMap& data);
};

struct InventoryMove {
    std::string id;
    std::string material_id;
    std::string sifra;
    double qty = 0.0;
    MoveType move_type = MoveType::IN;  // from_dict: "IN" when the key is missing
    OptText ref_wo;
    OptReal unit_price = 0.0;
    OptText fifo_layer_id;
    OptDateTime timestamp;
    OptDateTime created_at;

    FieldMap to_dict() const;
    static InventoryMove from_dict(const FieldMap& data);
};

struct WorkCenter {
    std::string id;
    std::string code;
    std::string name;
    OptReal daily_capacity_h = 8.0;
    OptText description;
    OptInt row_version = 0;
    OptDateTime created_at;
    OptDateTime updated_at;

    FieldMap to_dict() const;
    static WorkCenter from_dict(const FieldMap& data);
};

struct WOReservation {
    std::string id;
    std::string wo_id;
    std::string material_id;
    std::string sifra;
    double qty_reserved = 0.0;
    OptText status = "Active";  // plain text: "Active", "Cancelled", "Consumed"
    OptDateTime timestamp;
    OptDateTime created_at;

    FieldMap to_dict() const;
    static WOReservation from_dict(const FieldMap& data);
};

struct PriceListEntry {
    std::string id;
    std::string sifra;
    std::string naziv;
    double price = 0.0;
    Date valid_from{};
    OptText uom = "pcs";
    OptText type = "Material";  // plain text: "Material" or "FG"
    OptDate valid_to;
    bool is_active = true;
    OptInt row_version = 0;
    OptDateTime created_at;
    OptDateTime updated_at;

    FieldMap to_dict() const;
    static PriceListEntry from_dict(const FieldMap& data);
};

struct FinishedGood {
    std::string id;
    std::string wo_id;
    std::string product_code;
    double qty_produced = 0.0;
    Date production_date{};
    OptReal unit_cost = 0.0;
    OptReal material_cost = 0.0;
    OptReal overhead_cost = 0.0;
    OptDateTime created_at;

    FieldMap to_dict() const;
    static FinishedGood from_dict(const FieldMap& data);
};

}  // namespace torva::suite
