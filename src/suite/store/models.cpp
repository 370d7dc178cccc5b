/*
 * Maps the enumerations to and from their stored texts, and converts each record to and from a
 * field map or a result row. Each record has a tuple of Field descriptors (key and member
 * pointer). to_dict_of writes the members in tuple order, and from_fields_of reads them through
 * one read overload per member type. MapFields and RowFields supply values with the same
 * interface, so the same checks apply to a field map and to a row. RowFields looks columns up by
 * position and relies on being asked for fields in tuple order.
 */
#include "suite/store/models.h"

#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include "sqlite/connection.h"
#include "suite/store/field_map.h"

namespace torva::suite {

// ---------------------------------------------------------------- enumerations

namespace {

// Each entry pairs a member with its stored text. Lookups scan the table linearly in both
// directions.
template <class E, std::size_t N>
using EnumTable = std::array<std::pair<E, std::string_view>, N>;

constexpr EnumTable<TaskStatus, 5> TASK_STATUS = {{{TaskStatus::PENDING, "Pending"},
                                                   {TaskStatus::IN_PROGRESS, "In Progress"},
                                                   {TaskStatus::COMPLETED, "Completed"},
                                                   {TaskStatus::CANCELLED, "Cancelled"},
                                                   {TaskStatus::ON_HOLD, "On Hold"}}};
constexpr EnumTable<TaskPriority, 4> TASK_PRIORITY = {{{TaskPriority::LOW, "Low"},
                                                       {TaskPriority::MEDIUM, "Medium"},
                                                       {TaskPriority::HIGH, "High"},
                                                       {TaskPriority::CRITICAL, "Critical"}}};
constexpr EnumTable<WorkOrderStatus, 5> WORK_ORDER_STATUS = {{{WorkOrderStatus::PLANNED, "Planned"},
                                                              {WorkOrderStatus::RELEASED, "Released"},
                                                              {WorkOrderStatus::IN_PROGRESS, "In Progress"},
                                                              {WorkOrderStatus::COMPLETED, "Completed"},
                                                              {WorkOrderStatus::CANCELLED, "Cancelled"}}};
constexpr EnumTable<MoveType, 5> MOVE_TYPE = {{{MoveType::IN, "IN"},
                                               {MoveType::OUT, "OUT"},
                                               {MoveType::RESV, "RESV"},
                                               {MoveType::CONS, "CONS"},
                                               {MoveType::PROD, "PROD"}}};
constexpr EnumTable<MaterialType, 2> MATERIAL_TYPE = {{{MaterialType::MATERIAL, "Material"}, {MaterialType::FG, "FG"}}};

// Throws for a value not listed in the table, such as an integer cast to the enumeration.
template <class E, std::size_t N>
std::string_view text_of(const EnumTable<E, N>& table, E v) {
    for (const auto& [member, text] : table)
        if (member == v) return text;
    throw std::invalid_argument("Unknown enumeration member");
}

// Matching is exact and case-sensitive: "pending" is not a TaskStatus, and only "Pending" is.
// enum_name only labels the error message.
template <class E, std::size_t N>
E member_of(const EnumTable<E, N>& table, std::string_view text, const char* enum_name) {
    for (const auto& [member, t] : table)
        if (t == text) return member;
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid " + enum_name);
}

}  // namespace

std::string_view enum_text(TaskStatus v) { return text_of(TASK_STATUS, v); }
std::string_view enum_text(TaskPriority v) { return text_of(TASK_PRIORITY, v); }
std::string_view enum_text(WorkOrderStatus v) { return text_of(WORK_ORDER_STATUS, v); }
std::string_view enum_text(MoveType v) { return text_of(MOVE_TYPE, v); }
std::string_view enum_text(MaterialType v) { return text_of(MATERIAL_TYPE, v); }

template <>
TaskStatus parse_enum<TaskStatus>(std::string_view t) {
    return member_of(TASK_STATUS, t, "TaskStatus");
}
template <>
TaskPriority parse_enum<TaskPriority>(std::string_view t) {
    return member_of(TASK_PRIORITY, t, "TaskPriority");
}
template <>
WorkOrderStatus parse_enum<WorkOrderStatus>(std::string_view t) {
    return member_of(WORK_ORDER_STATUS, t, "WorkOrderStatus");
}
template <>
MoveType parse_enum<MoveType>(std::string_view t) {
    return member_of(MOVE_TYPE, t, "MoveType");
}
template <>
MaterialType parse_enum<MaterialType>(std::string_view t) {
    return member_of(MATERIAL_TYPE, t, "MaterialType");
}

// ---------------------------------------------------------------- reading and writing one field
//
// How a field is read follows from its type: plain values (text, numbers, the required
// dates) must be present and not empty; optional values take the map's value when the key
// is present (empty stays empty) and keep the record's default when it is missing;
// enumerations keep their default when the key is missing and refuse an empty or unknown
// text; is_active is true unless the value is false, 0 or empty.
//
// A record is read from a field map, or straight from a result row by column name (a row's
// values are those its field map would hold: null, integer, real or text).

namespace {

// For example, "Field 'quantity' is required". [[noreturn]] lets the converters below end in fail
// without a return statement.
[[noreturn]] void fail(const char* key, const std::string& what) {
    throw std::invalid_argument("Field '" + std::string(key) + "' " + what);
}

// One value of a field map.
struct MapValue {
    // Holds a reference into the field map, so it must not outlive the map.
    const FieldMap& v;
    bool is_null() const { return v.is_null(); }
    bool is_text() const { return v.is_string(); }
    std::string_view text() const { return v.get_ref<const std::string&>(); }
    // Booleans count as whole numbers, so true reads as 1. nlohmann's is_number_integer also
    // covers unsigned values.
    bool is_whole() const { return v.is_number_integer() || v.is_boolean(); }
    long long whole() const { return v.get<long long>(); }
    bool is_real() const { return v.is_number_float(); }
    bool is_number() const { return v.is_number() || v.is_boolean(); }
    double number() const { return v.get<double>(); }
};

// The fields of a field map, by key.
struct MapFields {
    const FieldMap& m;
    std::optional<MapValue> find(const char* key) const {
        // Every read goes through find, so a map that is not a JSON object fails at the record's
        // first field.
        if (!m.is_object()) throw std::invalid_argument("A record is built from a field map (a JSON object)");
        auto it = m.find(key);
        return it == m.end() ? std::nullopt : std::optional<MapValue>(MapValue{*it});
    }
};

// One column of a result row.
struct RowValue {
    // The column's storage type is read once, when the RowValue is made.
    const sqlite::RowView& row;
    int column;
    sqlite::Value::Type type;
    bool is_null() const { return type == sqlite::Value::Type::Null; }
    bool is_text() const { return type == sqlite::Value::Type::Text; }
    std::string_view text() const { return row.text(column); }
    bool is_whole() const { return type == sqlite::Value::Type::Integer; }
    long long whole() const { return row.integer(column); }
    bool is_real() const { return type == sqlite::Value::Type::Real; }
    // Only Integer and Real columns are numbers. Text holding digits is not.
    bool is_number() const { return is_whole() || is_real(); }
    double number() const { return row.real(column); }
};

// The fields of a result row: the columns of the record's fields in their order (-1: no such
// column), asked for in that order.
struct RowFields {
    const sqlite::RowView& row;
    const std::vector<int>& columns;
    mutable std::size_t next = 0;
    // The key is ignored. Each call takes the next entry of columns, so calls must follow the
    // order the columns were computed in, and every read overload calls find exactly once. A call
    // past the last entry throws std::out_of_range from at().
    std::optional<RowValue> find(const char*) const {
        const int c = columns.at(next++);
        if (c < 0) return std::nullopt;
        // -1 means the row has no such column, which reads as a missing key.
        return RowValue{row, c, row.type(c)};
    }
};

template <class V>
const V& need(const std::optional<V>& v, const char* key) {
    // A missing key fails here for plain members, before any value check.
    if (!v) fail(key, "is required");
    return *v;
}

// An empty value: null, or an empty text where a number or a date is read.
template <class V>
bool blank(const V& v) {
    return v.is_null() || (v.is_text() && v.text().empty());
}

template <class V>
std::string text_of(const V& v, const char* key) {
    // No conversion is made: a null gives "must not be empty" and a number gives "must be text".
    if (!v.is_text()) fail(key, v.is_null() ? "must not be empty" : "must be text");
    return std::string(v.text());
}

template <class V>
long long int_of(const V& v, const char* key) {
    if (v.is_whole()) return v.whole();
    // A real is accepted only when it is finite and whole: 3.0 reads as 3, while 3.5, NaN and
    // infinity fail.
    if (v.is_real()) {
        double d = v.number();
        if (std::isfinite(d) && d == std::floor(d)) return static_cast<long long>(d);
    }
    fail(key, v.is_null() ? "must not be empty" : "must be a whole number");
}

template <class V>
double real_of(const V& v, const char* key) {
    // Integers and booleans widen to double. Text such as "2.5" fails with "must be a number".
    if (v.is_number()) return v.number();
    fail(key, v.is_null() ? "must not be empty" : "must be a number");
}

template <class V>
Date date_of(const V& v, const char* key) {
    // Null and "" fail with "must hold a date", and a number fails with "must be an ISO date
    // text". The text itself is parsed by parse_iso_date.
    if (blank(v)) fail(key, "must hold a date");
    if (!v.is_text()) fail(key, "must be an ISO date text");
    return parse_iso_date(v.text());
}

template <class S>
void read(const S& m, const char* key, std::string& out) { out = text_of(need(m.find(key), key), key); }
template <class S>
void read(const S& m, const char* key, long long& out) { out = int_of(need(m.find(key), key), key); }
template <class S>
void read(const S& m, const char* key, double& out) { out = real_of(need(m.find(key), key), key); }
template <class S>
void read(const S& m, const char* key, Date& out) { out = date_of(need(m.find(key), key), key); }

template <class S>
void read(const S& m, const char* key, OptText& out) {
    // Only null clears an optional text. An empty text stays "", and a missing key keeps the
    // member's default.
    if (const auto v = m.find(key)) out = v->is_null() ? OptText() : OptText(text_of(*v, key));
}
template <class S>
void read(const S& m, const char* key, OptInt& out) {
    // Null and "" both clear the value. A missing key keeps the default, such as Task::progress
    // staying 0.
    if (const auto v = m.find(key)) out = blank(*v) ? OptInt() : OptInt(int_of(*v, key));
}
template <class S>
void read(const S& m, const char* key, OptReal& out) {
    if (const auto v = m.find(key)) out = blank(*v) ? OptReal() : OptReal(real_of(*v, key));
}
template <class S>
void read(const S& m, const char* key, OptDate& out) {
    const auto v = m.find(key);
    // Unlike the other optionals, a missing key resets the member to empty. The records give their
    // optional dates no default, so the result is the same.
    out = !v || blank(*v) ? OptDate() : OptDate(date_of(*v, key));
}
template <class S>
void read(const S& m, const char* key, OptDateTime& out) {
    const auto v = m.find(key);
    if (!v || blank(*v)) {
        out.reset();
        return;
    }
    // Null, "" or a missing key clears the value. Any non-text value, such as a number, fails.
    if (!v->is_text()) fail(key, "must be an ISO date-time text");
    out = parse_iso_datetime(v->text());
}
template <class S, class E>
requires std::is_enum_v<E>
void read(const S& m, const char* key, E& out) {
    // A missing key keeps the member's default. A null fails as "must not be empty", and an
    // unknown text fails in parse_enum.
    if (const auto v = m.find(key)) out = parse_enum<E>(text_of(*v, key));
}
// Truth values and lists are read from field maps only.
void read(const MapFields& m, const char* key, bool& out) {
    // A missing key keeps the default, such as is_active staying true. Otherwise is_truthy
    // decides, so 0, false, null and "" read as false.
    if (const auto v = m.find(key)) out = is_truthy(v->v);
}
void read(const MapFields& m, const char* key, std::vector<std::string>& out) {
    // Cleared first, so a missing key or a null always gives an empty list.
    out.clear();
    const auto v = m.find(key);
    if (!v || v->is_null()) return;
    if (!v->v.is_array()) fail(key, "must be a list");
    // Every item must be text: [1] fails with "must be text".
    for (const auto& item : v->v) out.push_back(text_of(MapValue{item}, key));
}

FieldMap write(const std::string& v) { return v; }
FieldMap write(long long v) { return v; }
FieldMap write(double v) { return v; }
FieldMap write(const Date& v) { return format_date(v); }
// Truth values are written as the integers 1 and 0, not as JSON booleans, so to_dict gives
// is_active 1.
FieldMap write(bool v) { return v ? 1 : 0; }
FieldMap write(const std::vector<std::string>& v) { return v; }
FieldMap write(const DateTime& v) { return format_iso_datetime(v); }
template <class E>
requires std::is_enum_v<E> FieldMap write(E v) { return std::string(enum_text(v)); }
template <class T>
FieldMap write(const std::optional<T>& v) {
    // An empty optional is written as null, whatever the member's default.
    return v ? write(*v) : FieldMap(nullptr);
}

// One field of a record: its key in the field map and the member holding it.
template <class R, class M>
struct Field {
    const char* key;
    M R::*member;
};

// The field map of a record, keys in the order of the list (the record's field order).
template <class R, class... F>
FieldMap to_dict_of(const R& r, const std::tuple<F...>& fields) {
    FieldMap d = FieldMap::object();
    // The comma fold assigns left to right. Because FieldMap keeps insertion order, the keys
    // follow the tuple.
    std::apply([&](const auto&... f) { ((d[f.key] = write(r.*(f.member))), ...); }, fields);
    return d;
}

template <class R, class S, class... F>
R from_fields_of(const S& source, const std::tuple<F...>& fields) {
    // Default construction supplies the member initializers, which remain wherever a key is
    // missing. The left-to-right comma fold is the order RowFields depends on.
    R r;
    std::apply([&](const auto&... f) { (read(source, f.key, r.*(f.member)), ...); }, fields);
    return r;
}

template <class R, class... F>
R from_dict_of(const FieldMap& m, const std::tuple<F...>& fields) {
    return from_fields_of<R>(MapFields{m}, fields);
}

// The column of each field in the row's columns (the last of that name, as in its field map),
// -1 for a field without a column.
template <class... F>
std::vector<int> columns_of(const sqlite::RowView& row, const std::tuple<F...>& fields) {
    std::vector<int> columns;
    std::apply(
        [&](const auto&... f) {
            // The scan keeps the last match, as to_field_map does. For the columns (id, name, id),
            // the field id maps to column 2.
            auto column = [&](const char* key) {
                int found = -1;
                for (int c = 0; c < row.size(); ++c)
                    if (row.name(c) == key) found = c;
                return found;
            };
            (columns.push_back(column(f.key)), ...);
        },
        fields);
    return columns;
}

// The stringized member name becomes the key, so every field map key equals the member's name.
#define TORVA_FIELD(R, name) \
    Field<R, decltype(R::name)> { #name, &R::name }

// The tuple order is the key order of to_dict and the order fields are read in.
const auto TASK_FIELDS =
    std::tuple{TORVA_FIELD(Task, id),           TORVA_FIELD(Task, name),      TORVA_FIELD(Task, description),
               TORVA_FIELD(Task, start_date),   TORVA_FIELD(Task, end_date),  TORVA_FIELD(Task, progress),
               TORVA_FIELD(Task, priority),     TORVA_FIELD(Task, machine),   TORVA_FIELD(Task, worker),
               TORVA_FIELD(Task, dependencies), TORVA_FIELD(Task, status),    TORVA_FIELD(Task, row_version),
               TORVA_FIELD(Task, created_at),   TORVA_FIELD(Task, updated_at)};

const auto MATERIAL_FIELDS = std::tuple{TORVA_FIELD(Material, id),
                                        TORVA_FIELD(Material, code),
                                        TORVA_FIELD(Material, name),
                                        TORVA_FIELD(Material, description),
                                        TORVA_FIELD(Material, unit),
                                        TORVA_FIELD(Material, unit_cost),
                                        TORVA_FIELD(Material, lead_time_days),
                                        TORVA_FIELD(Material, supplier),
                                        TORVA_FIELD(Material, type),
                                        TORVA_FIELD(Material, row_version),
                                        TORVA_FIELD(Material, created_at),
                                        TORVA_FIELD(Material, updated_at)};

const auto BOM_VERSION_FIELDS = std::tuple{TORVA_FIELD(BOMVersion, id),         TORVA_FIELD(BOMVersion, product_code),
                                           TORVA_FIELD(BOMVersion, version),    TORVA_FIELD(BOMVersion, description),
                                           TORVA_FIELD(BOMVersion, valid_from), TORVA_FIELD(BOMVersion, valid_to),
                                           TORVA_FIELD(BOMVersion, is_active),  TORVA_FIELD(BOMVersion, row_version),
                                           TORVA_FIELD(BOMVersion, created_at), TORVA_FIELD(BOMVersion, updated_at)};

const auto BOM_ITEM_FIELDS = std::tuple{TORVA_FIELD(BOMItem, id),          TORVA_FIELD(BOMItem, product_code),
                                        TORVA_FIELD(BOMItem, material_id), TORVA_FIELD(BOMItem, quantity_required),
                                        TORVA_FIELD(BOMItem, unit),        TORVA_FIELD(BOMItem, version_id),
                                        TORVA_FIELD(BOMItem, valid_from),  TORVA_FIELD(BOMItem, valid_to),
                                        TORVA_FIELD(BOMItem, row_version), TORVA_FIELD(BOMItem, created_at),
                                        TORVA_FIELD(BOMItem, updated_at)};

const auto INVENTORY_ITEM_FIELDS = std::tuple{TORVA_FIELD(InventoryItem, id),
                                              TORVA_FIELD(InventoryItem, material_id),
                                              TORVA_FIELD(InventoryItem, current_stock),
                                              TORVA_FIELD(InventoryItem, reserved_stock),
                                              TORVA_FIELD(InventoryItem, min_stock_level),
                                              TORVA_FIELD(InventoryItem, max_stock_level),
                                              TORVA_FIELD(InventoryItem, location),
                                              TORVA_FIELD(InventoryItem, last_updated),
                                              TORVA_FIELD(InventoryItem, row_version),
                                              TORVA_FIELD(InventoryItem, created_at),
                                              TORVA_FIELD(InventoryItem, updated_at)};

const auto WORK_ORDER_FIELDS = std::tuple{TORVA_FIELD(WorkOrder, id),
                                          TORVA_FIELD(WorkOrder, order_number),
                                          TORVA_FIELD(WorkOrder, product_code),
                                          TORVA_FIELD(WorkOrder, quantity),
                                          TORVA_FIELD(WorkOrder, due_date),
                                          TORVA_FIELD(WorkOrder, priority),
                                          TORVA_FIELD(WorkOrder, status),
                                          TORVA_FIELD(WorkOrder, machine),
                                          TORVA_FIELD(WorkOrder, worker),
                                          TORVA_FIELD(WorkOrder, start_date),
                                          TORVA_FIELD(WorkOrder, end_date),
                                          TORVA_FIELD(WorkOrder, actual_start_date),
                                          TORVA_FIELD(WorkOrder, actual_end_date),
                                          TORVA_FIELD(WorkOrder, bom_version_id),
                                          TORVA_FIELD(WorkOrder, qty_finished),
                                          TORVA_FIELD(WorkOrder, qty_reserved_pct),
                                          TORVA_FIELD(WorkOrder, qty_consumed_pct),
                                          TORVA_FIELD(WorkOrder, work_center_id),
                                          TORVA_FIELD(WorkOrder, scrap_qty),
                                          TORVA_FIELD(WorkOrder, row_version),
                                          TORVA_FIELD(WorkOrder, created_at),
                                          TORVA_FIELD(WorkOrder, updated_at)};

const auto ACTIVITY_LOG_FIELDS = std::tuple{TORVA_FIELD(ActivityLog, id),        TORVA_FIELD(ActivityLog, user_id),
                                            TORVA_FIELD(ActivityLog, action),    TORVA_FIELD(ActivityLog, entity_type),
                                            TORVA_FIELD(ActivityLog, entity_id), TORVA_FIELD(ActivityLog, details),
                                            TORVA_FIELD(ActivityLog, timestamp)};

const auto INVENTORY_MOVE_FIELDS =
    std::tuple{TORVA_FIELD(InventoryMove, id),         TORVA_FIELD(InventoryMove, material_id),
               TORVA_FIELD(InventoryMove, sifra),      TORVA_FIELD(InventoryMove, qty),
               TORVA_FIELD(InventoryMove, move_type),  TORVA_FIELD(InventoryMove, ref_wo),
               TORVA_FIELD(InventoryMove, unit_price), TORVA_FIELD(InventoryMove, fifo_layer_id),
               TORVA_FIELD(InventoryMove, timestamp),  TORVA_FIELD(InventoryMove, created_at)};

const auto WORK_CENTER_FIELDS =
    std::tuple{TORVA_FIELD(WorkCenter, id),          TORVA_FIELD(WorkCenter, code),
               TORVA_FIELD(WorkCenter, name),        TORVA_FIELD(WorkCenter, daily_capacity_h),
               TORVA_FIELD(WorkCenter, description), TORVA_FIELD(WorkCenter, row_version),
               TORVA_FIELD(WorkCenter, created_at),  TORVA_FIELD(WorkCenter, updated_at)};

const auto WO_RESERVATION_FIELDS =
    std::tuple{TORVA_FIELD(WOReservation, id),           TORVA_FIELD(WOReservation, wo_id),
               TORVA_FIELD(WOReservation, material_id),  TORVA_FIELD(WOReservation, sifra),
               TORVA_FIELD(WOReservation, qty_reserved), TORVA_FIELD(WOReservation, status),
               TORVA_FIELD(WOReservation, timestamp),    TORVA_FIELD(WOReservation, created_at)};

// uom and type stand before valid_from, as in the table.
const auto PRICE_LIST_ENTRY_FIELDS =
    std::tuple{TORVA_FIELD(PriceListEntry, id),         TORVA_FIELD(PriceListEntry, sifra),
               TORVA_FIELD(PriceListEntry, naziv),      TORVA_FIELD(PriceListEntry, price),
               TORVA_FIELD(PriceListEntry, uom),        TORVA_FIELD(PriceListEntry, type),
               TORVA_FIELD(PriceListEntry, valid_from), TORVA_FIELD(PriceListEntry, valid_to),
               TORVA_FIELD(PriceListEntry, is_active),  TORVA_FIELD(PriceListEntry, row_version),
               TORVA_FIELD(PriceListEntry, created_at), TORVA_FIELD(PriceListEntry, updated_at)};

// The three costs stand before production_date, as in the table.
const auto FINISHED_GOOD_FIELDS = std::tuple{TORVA_FIELD(FinishedGood, id),
                                             TORVA_FIELD(FinishedGood, wo_id),
                                             TORVA_FIELD(FinishedGood, product_code),
                                             TORVA_FIELD(FinishedGood, qty_produced),
                                             TORVA_FIELD(FinishedGood, unit_cost),
                                             TORVA_FIELD(FinishedGood, material_cost),
                                             TORVA_FIELD(FinishedGood, overhead_cost),
                                             TORVA_FIELD(FinishedGood, production_date),
                                             TORVA_FIELD(FinishedGood, created_at)};

#undef TORVA_FIELD

}  // namespace

// ---------------------------------------------------------------- records

#define TORVA_RECORD_CONVERSIONS(R, FIELDS)                           \
    FieldMap R::to_dict() const { return to_dict_of(*this, FIELDS); } \
    R R::from_dict(const FieldMap& data) { return from_dict_of<R>(data, FIELDS); }

// Each line defines a record's to_dict and from_dict over its field tuple.
TORVA_RECORD_CONVERSIONS(Task, TASK_FIELDS)
TORVA_RECORD_CONVERSIONS(Material, MATERIAL_FIELDS)
TORVA_RECORD_CONVERSIONS(BOMVersion, BOM_VERSION_FIELDS)
TORVA_RECORD_CONVERSIONS(BOMItem, BOM_ITEM_FIELDS)
TORVA_RECORD_CONVERSIONS(InventoryItem, INVENTORY_ITEM_FIELDS)
TORVA_RECORD_CONVERSIONS(WorkOrder, WORK_ORDER_FIELDS)
TORVA_RECORD_CONVERSIONS(ActivityLog, ACTIVITY_LOG_FIELDS)
TORVA_RECORD_CONVERSIONS(InventoryMove, INVENTORY_MOVE_FIELDS)
TORVA_RECORD_CONVERSIONS(WorkCenter, WORK_CENTER_FIELDS)
TORVA_RECORD_CONVERSIONS(WOReservation, WO_RESERVATION_FIELDS)
TORVA_RECORD_CONVERSIONS(PriceListEntry, PRICE_LIST_ENTRY_FIELDS)
TORVA_RECORD_CONVERSIONS(FinishedGood, FINISHED_GOOD_FIELDS)

#undef TORVA_RECORD_CONVERSIONS

template <>
WorkOrder RecordRows<WorkOrder>::read(const sqlite::RowView& row) {
    // The columns are computed from the first row and reused for every later row. One RecordRows
    // object therefore suits only rows with the same column list, such as those of one statement.
    if (columns_.empty()) columns_ = columns_of(row, WORK_ORDER_FIELDS);
    return from_fields_of<WorkOrder>(RowFields{row, columns_}, WORK_ORDER_FIELDS);
}

double InventoryItem::available_stock() const {
    // Both stock values must be set. For example, a current stock of 10 and a reserved stock of 4
    // give 6.
    if (!current_stock || !reserved_stock)
        throw std::invalid_argument("Stock of " + material_id + " is empty: no available quantity");
    return *current_stock - *reserved_stock;
}

std::string InventoryItem::stock_status() const {
    double available = available_stock();
    // This check comes first, so an item with no available stock is "Out of Stock" even when its
    // levels are empty.
    if (available <= 0) return "Out of Stock";
    if (!min_stock_level) throw std::invalid_argument("Minimum stock level of " + material_id + " is empty");
    if (available <= *min_stock_level) return "Low Stock";
    if (!max_stock_level) throw std::invalid_argument("Maximum stock level of " + material_id + " is empty");
    // The checks run in order: with 6 available, a minimum of 5 and a maximum of 6, the item is
    // not low (6 > 5) and is "Overstocked" (6 >= 6).
    if (available >= *max_stock_level) return "Overstocked";
    return "Normal";
}

}  // namespace torva::suite
