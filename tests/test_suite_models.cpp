// The second shell's records and enumerations: conversion from and to field maps.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "sqlite/connection.h"
#include "suite/store/field_map.h"
#include "suite/store/models.h"

using namespace torva::suite;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

namespace {

// Builds a calendar Date from year, month and day, so the expectations below can be written as
// plain numbers and compared with what from_dict parses out of ISO text.
Date ymd(int y, unsigned m, unsigned d) {
    return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// A work_orders row as the data service stores it.
FieldMap stored_work_order() {
    // Every case below starts from this one map and changes or drops a single key, so a failing
    // case points at that key. Its created_at carries a Z, which must come back as an offset of
    // zero minutes, and its null fields, such as end_date, must come back as empty optionals.
    return FieldMap::parse(R"({
        "id": "wo1", "order_number": "WO-1", "product_code": "FG1", "quantity": 5, "due_date": "2025-03-20",
        "priority": "Medium", "status": "Planned", "machine": null, "worker": null, "start_date": "2025-03-01",
        "end_date": null, "actual_start_date": null, "actual_end_date": null, "row_version": 0,
        "created_at": "2025-03-01T08:30:00Z", "updated_at": "2025-03-02T09:00:00Z", "bom_version_id": null,
        "qty_finished": 0, "qty_reserved_pct": 0.0, "qty_consumed_pct": 0.0, "work_center_id": null, "scrap_qty": 0})");
}

// Takes the map by value, so each call returns a changed copy and the base row is never touched;
// calls nest, as in with(with(row, "status", ...), "priority", ...), to change two keys. Strings,
// numbers and nullptr given as the value convert to a FieldMap.
FieldMap with(FieldMap m, const char* key, FieldMap value) {
    m[key] = std::move(value);
    return m;
}
// Joins the keys in the map's own iteration order with single spaces, so a test can check the
// field order of a to_dict result as one string; an empty map gives an empty string.
std::string keys_of(const FieldMap& m) {
    std::string out;
    // A space goes before every key but the first, since out is still empty only while the first
    // key is added.
    for (auto it = m.begin(); it != m.end(); ++it) out += (out.empty() ? "" : " ") + it.key();
    return out;
}

// Dropping a key is not the same as setting it to null: the cases below expect a missing
// qty_reserved_pct to read as 0.0 but a null one to stay empty.
FieldMap without(FieldMap m, const char* key) {
    m.erase(key);
    return m;
}

}  // namespace

// Each case holds a row and either a check on the record made from it or no check, which means
// from_dict must throw std::invalid_argument for that row.
TEST(SuiteRecords, WorkOrderFromDictCases) {
    struct Case {
        const char* what;
        FieldMap row;
        std::function<void(const WorkOrder&)> check;  // empty: the conversion must fail
    };
    const Case cases[] = {
        {"stored row", stored_work_order(),
         [](const WorkOrder& w) {
             EXPECT_EQ(w.due_date, ymd(2025, 3, 20));
             EXPECT_EQ(w.start_date, ymd(2025, 3, 1));
             EXPECT_FALSE(w.end_date);
             EXPECT_EQ(w.status, WorkOrderStatus::PLANNED);
             EXPECT_EQ(w.priority, TaskPriority::MEDIUM);
             ASSERT_TRUE(w.created_at);
             // "2025-03-01T08:30:00Z" gives a local time of 08:30 on 1 March plus an offset of
             // zero minutes, so the Z is kept as an offset rather than dropped.
             EXPECT_EQ(w.created_at->time, std::chrono::local_days{ymd(2025, 3, 1)} + hours{8} + minutes{30});
             EXPECT_EQ(w.created_at->utc_offset, minutes{0});
             EXPECT_EQ(w.quantity, 5);
             EXPECT_EQ(w.qty_reserved_pct, 0.0);
         }},
        {"a full stamp in a date field gives its day", with(stored_work_order(), "due_date", "2025-03-20T23:59:59Z"),
         [](const WorkOrder& w) { EXPECT_EQ(w.due_date, ymd(2025, 3, 20)); }},
        {"stamp without zone has none", with(stored_work_order(), "updated_at", "2025-03-02T09:00:00.5"),
         [](const WorkOrder& w) {
             // With ".5" and no zone, updated_at has no utc_offset at all, and the half second is
             // kept exactly as 500 milliseconds.
             ASSERT_TRUE(w.updated_at);
             EXPECT_FALSE(w.updated_at->utc_offset);
             EXPECT_EQ(w.updated_at->time,
                       std::chrono::local_days{ymd(2025, 3, 2)} + hours{9} + std::chrono::milliseconds{500});
         }},
        {"missing qty_reserved_pct gives 0.0", without(stored_work_order(), "qty_reserved_pct"),
         [](const WorkOrder& w) { EXPECT_EQ(w.qty_reserved_pct, 0.0); }},
        {"empty qty_reserved_pct stays empty", with(stored_work_order(), "qty_reserved_pct", nullptr),
         [](const WorkOrder& w) { EXPECT_FALSE(w.qty_reserved_pct); }},
        {"empty qty_finished stays empty", with(stored_work_order(), "qty_finished", nullptr),
         [](const WorkOrder& w) { EXPECT_FALSE(w.qty_finished); }},
        {"missing status and priority take the defaults", without(without(stored_work_order(), "status"), "priority"),
         [](const WorkOrder& w) {
             // The defaults equal the stored row's own values, so this case shows only that a
             // missing status or priority does not throw.
             EXPECT_EQ(w.status, WorkOrderStatus::PLANNED);
             EXPECT_EQ(w.priority, TaskPriority::MEDIUM);
         }},
        {"Released / Critical", with(with(stored_work_order(), "status", "Released"), "priority", "Critical"),
         [](const WorkOrder& w) {
             EXPECT_EQ(w.status, WorkOrderStatus::RELEASED);
             EXPECT_EQ(w.priority, TaskPriority::CRITICAL);
         }},
        {"Partially Completed is no status here", with(stored_work_order(), "status", "Partially Completed"), {}},
        {"empty priority", with(stored_work_order(), "priority", ""), {}},
        {"null priority", with(stored_work_order(), "priority", nullptr), {}},
        {"missing order_number", without(stored_work_order(), "order_number"), {}},
        {"missing quantity", without(stored_work_order(), "quantity"), {}},
        {"empty quantity", with(stored_work_order(), "quantity", nullptr), {}},
        {"unreadable date", with(stored_work_order(), "due_date", "20.03.2025"), {}},
        {"impossible date", with(stored_work_order(), "due_date", "2025-02-30"), {}},
        {"text in a number field", with(stored_work_order(), "qty_finished", "many"), {}},
    };
    for (const auto& c : cases) {
        // Puts the case text on any failure message, so the message names the failing case.
        SCOPED_TRACE(c.what);
        // An empty std::function tests false, which selects the branch that expects a throw.
        if (c.check) {
            c.check(WorkOrder::from_dict(c.row));
        } else {
            // Required and optional fields treat null differently: a null or empty priority and a
            // null quantity must throw, while a null qty_finished or qty_reserved_pct stays empty
            // and a missing priority takes MEDIUM.
            EXPECT_THROW(WorkOrder::from_dict(c.row), std::invalid_argument);
        }
    }
}

// Work orders read straight from result rows are the records from_dict makes of the rows'
// field maps, and fail where it fails, with the same text.
TEST(SuiteRecords, WorkOrdersReadFromRowsAreThoseOfTheRowsFieldMaps) {
    // Some rows must be read and some must fail: 5.5 and "5" for quantity, a number as
    // order_number, the priority "Urgent", 30 February, an integer created_at and a missing
    // product_code. Both paths are compared as text, so a failing row must fail the same way on
    // both.
    const FieldMap rows[] = {
        stored_work_order(),
        with(with(stored_work_order(), "status", "Released"), "priority", "Critical"),
        with(stored_work_order(), "quantity", 5.0),     // a whole real
        with(stored_work_order(), "qty_finished", ""),  // an empty text is empty
        with(stored_work_order(), "bom_version_id", "v1"),
        with(stored_work_order(), "due_date", "2025-03-20T23:59:59Z"),
        without(without(stored_work_order(), "status"), "qty_reserved_pct"),  // defaults
        with(stored_work_order(), "quantity", 5.5),
        with(stored_work_order(), "quantity", "5"),
        with(stored_work_order(), "quantity", nullptr),
        with(stored_work_order(), "order_number", 12),
        with(stored_work_order(), "priority", "Urgent"),
        with(stored_work_order(), "due_date", "2025-02-30"),
        with(stored_work_order(), "created_at", 20250301),
        without(stored_work_order(), "product_code"),
    };
    // The file persists between runs, so each table is dropped before it is made.
    torva::sqlite::Connection c("record_rows.db");  // in the test's own folder
    int n = 0;
    for (const FieldMap& row : rows) {
        SCOPED_TRACE(row.dump());
        // A table of the row's columns without types, so every value keeps its own (a table
        // of its own per row: statements are kept by their text).
        const std::string table = "r" + std::to_string(n++);
        // Columns and placeholders grow together, so the i-th column gets the i-th value pushed
        // into values.
        std::string columns, marks;
        torva::sqlite::Params values;
        for (auto it = row.begin(); it != row.end(); ++it) {
            columns += (columns.empty() ? "" : ", ") + it.key();
            marks += marks.empty() ? "?" : ", ?";
            // Each value is converted with its key, in the same order as the columns.
            values.push_back(to_sql_value(*it, it.key()));
        }
        c.execute("DROP TABLE IF EXISTS " + table);
        // SQLite columns with no declared type have no affinity, so an integer 5, a real 5.0 and a
        // text "5" are stored as given and each path sees the same storage class.
        c.execute("CREATE TABLE " + table + " (" + columns + ")");
        c.execute("INSERT INTO " + table + " VALUES (" + marks + ")", values);
        // Committed before the reads, so both reads see the inserted row.
        c.commit();

        std::string from_map, from_row;
        try {
            // Path one: the single row becomes a field map, the field map becomes a record, and
            // the record is written back with to_dict and dumped, so the two paths can be compared
            // as one string.
            from_map = WorkOrder::from_dict(to_field_map(c.query("SELECT * FROM " + table).at(0))).to_dict().dump();
        } catch (const std::invalid_argument& e) {
            // A failure turns into "failed: " plus its message, so the comparison also requires
            // the same error text from both paths.
            from_map = std::string("failed: ") + e.what();
        }
        // Path two builds the record straight from the row view, without a field map in between.
        RecordRows<WorkOrder> records;
        // The table holds one row, so the callback runs once and sets from_row once.
        c.each_row("SELECT * FROM " + table, {}, [&](const torva::sqlite::RowView& r) {
            try {
                from_row = records.read(r).to_dict().dump();
            } catch (const std::invalid_argument& e) {
                from_row = std::string("failed: ") + e.what();
            }
        });
        // One equality covers both outcomes: the same record text or the same failure text.
        EXPECT_EQ(from_row, from_map);
    }
}

TEST(SuiteRecords, ToDictWritesValueTextsIsoTextsInFieldOrder) {
    WorkOrder w = WorkOrder::from_dict(stored_work_order());
    FieldMap d = w.to_dict();
    EXPECT_EQ(d["due_date"], "2025-03-20");
    // The Z read in comes out as "+00:00"; the text changes but the value does not, which the
    // from_dict comparison at the end of this block checks.
    EXPECT_EQ(d["created_at"], "2025-03-01T08:30:00+00:00");
    EXPECT_EQ(d["status"], "Planned");
    EXPECT_TRUE(d["end_date"].is_null());
    // The order is the record's own field order, not the input map's: row_version, created_at and
    // updated_at come last here although the stored row lists row_version earlier.
    EXPECT_EQ(keys_of(d),
              "id order_number product_code quantity due_date priority status machine worker start_date end_date "
              "actual_start_date actual_end_date bom_version_id qty_finished qty_reserved_pct qty_consumed_pct "
              "work_center_id scrap_qty row_version created_at updated_at");
    EXPECT_EQ(WorkOrder::from_dict(d).created_at, w.created_at);

    // Fields not named in the designated initializer keep their defaults; is_active is set to
    // false afterwards to see how a false flag is written.
    PriceListEntry p{.id = "p1", .sifra = "M1", .naziv = "Steel", .price = 2.5, .valid_from = ymd(2025, 1, 1)};
    p.is_active = false;
    FieldMap pd = p.to_dict();
    EXPECT_EQ(keys_of(pd),
              "id sifra naziv price uom type valid_from valid_to is_active row_version created_at updated_at");
    // A false flag is written as the integer 0, not as a JSON false.
    EXPECT_EQ(pd["is_active"], 0);
    EXPECT_EQ(pd["valid_from"], "2025-01-01");
    // A missing is_active reads as true, while each falsy value below reads as false and 1 reads
    // as true.
    EXPECT_TRUE(PriceListEntry::from_dict(without(pd, "is_active")).is_active);
    for (FieldMap falsy : {FieldMap(false), FieldMap(0), FieldMap(nullptr), FieldMap("")})
        EXPECT_FALSE(PriceListEntry::from_dict(with(pd, "is_active", falsy)).is_active) << falsy.dump();
    EXPECT_TRUE(PriceListEntry::from_dict(with(pd, "is_active", 1)).is_active);
    // valid_from is required: null and a missing key both throw.
    EXPECT_THROW(PriceListEntry::from_dict(with(pd, "valid_from", nullptr)), std::invalid_argument);
    EXPECT_THROW(PriceListEntry::from_dict(without(pd, "valid_from")), std::invalid_argument);

    FinishedGood g{
        .id = "g1", .wo_id = "wo1", .product_code = "FG1", .qty_produced = 3, .production_date = ymd(2025, 2, 3)};
    FieldMap gd = g.to_dict();
    EXPECT_EQ(keys_of(gd),
              "id wo_id product_code qty_produced unit_cost material_cost overhead_cost production_date created_at");
    EXPECT_EQ(FinishedGood::from_dict(gd).production_date, ymd(2025, 2, 3));
}

TEST(SuiteRecords, TaskRoundTripAndDefaults) {
    Task t{.id = "t1", .name = "Cut"};
    t.priority = TaskPriority::HIGH;
    t.status = TaskStatus::ON_HOLD;
    t.dependencies = {"a", "b"};
    // Seven microseconds must appear as ".000007", six fraction digits, while a stamp without a
    // fraction, as in the stored row, gets none.
    t.updated_at =
        DateTime{std::chrono::local_days{ymd(2025, 1, 2)} + hours{3} + std::chrono::microseconds{7}, minutes{0}};
    FieldMap d = t.to_dict();
    EXPECT_EQ(d["priority"], "High");
    EXPECT_EQ(d["status"], "On Hold");
    // The dependency list is written as a JSON array of strings and read back into the same list.
    EXPECT_EQ(d["dependencies"], FieldMap::parse(R"(["a", "b"])"));
    EXPECT_EQ(d["updated_at"], "2025-01-02T03:00:00.000007+00:00");
    Task back = Task::from_dict(d);
    EXPECT_EQ(back.priority, TaskPriority::HIGH);
    EXPECT_EQ(back.status, TaskStatus::ON_HOLD);
    EXPECT_EQ(back.dependencies, t.dependencies);
    EXPECT_EQ(back.updated_at, t.updated_at);

    // Only id and name are given, so every other field must take its default; a Task without a
    // name throws.
    Task minimal = Task::from_dict(FieldMap{{"id", "t2"}, {"name", "Weld"}});
    EXPECT_EQ(minimal.status, TaskStatus::PENDING);
    EXPECT_EQ(minimal.priority, TaskPriority::MEDIUM);
    EXPECT_EQ(minimal.progress, 0);
    EXPECT_TRUE(minimal.dependencies.empty());
    EXPECT_FALSE(minimal.description);
    EXPECT_THROW(Task::from_dict(FieldMap{{"id", "t3"}}), std::invalid_argument);

    // Required keys of the other records, and the two special cases.
    EXPECT_EQ(
        InventoryMove::from_dict(FieldMap{{"id", "m"}, {"material_id", "x"}, {"sifra", "M1"}, {"qty", 2}}).move_type,
        MoveType::IN);
    // An activity log entry needs an action; with one, the action is kept as given.
    EXPECT_THROW(ActivityLog::from_dict(FieldMap{{"id", "a"}}), std::invalid_argument);
    EXPECT_EQ(ActivityLog::from_dict(FieldMap{{"id", "a"}, {"action", "login"}}).action, "login");
    EXPECT_EQ(Material::from_dict(FieldMap{{"id", "m"}, {"code", "M1"}, {"name", "Steel"}, {"type", "FG"}}).type,
              MaterialType::FG);
    // Defaults of other records: a material without a unit gets "pcs", a work center 8.0 hours a
    // day, and a reservation the status "Active". A BOM item with only id, product_code and
    // material_id is rejected.
    EXPECT_EQ(Material::from_dict(FieldMap{{"id", "m"}, {"code", "M1"}, {"name", "Steel"}}).unit, "pcs");
    EXPECT_EQ(WorkCenter::from_dict(FieldMap{{"id", "w"}, {"code", "C1"}, {"name", "Saw"}}).daily_capacity_h, 8.0);
    EXPECT_EQ(WOReservation::from_dict(
                  FieldMap::parse(R"({"id":"r","wo_id":"w","material_id":"m","sifra":"M1","qty_reserved":1})"))
                  .status,
              "Active");
    EXPECT_THROW(BOMItem::from_dict(FieldMap{{"id", "b"}, {"product_code", "FG1"}, {"material_id", "m"}}),
                 std::invalid_argument);
}

// Available stock is current minus reserved. The cases fit these rules: at or below zero is "Out
// of Stock", at or below the minimum is "Low Stock", and above the maximum is "Overstocked". So 12
// − 2 = 10 against a minimum of 10 is low, and 5 against a maximum of 0 is overstocked.
TEST(SuiteRecords, StockStatus) {
    struct Case {
        double current, reserved, min_level, max_level;
        const char* status;
    };
    const Case cases[] = {
        {10, 10, 0, 0, "Out of Stock"}, {12, 2, 10, 40, "Low Stock"}, {50, 0, 10, 40, "Overstocked"},
        {20, 0, 10, 40, "Normal"},      {5, 0, 0, 0, "Overstocked"},  {3, 5, 0, 0, "Out of Stock"},
    };
    for (const auto& c : cases) {
        InventoryItem item{.id = "i",
                           .material_id = "m",
                           .current_stock = c.current,
                           .reserved_stock = c.reserved,
                           .min_stock_level = c.min_level,
                           .max_stock_level = c.max_level};
        EXPECT_EQ(item.stock_status(), c.status) << c.current << "/" << c.reserved;
        EXPECT_EQ(item.available_stock(), c.current - c.reserved);
    }
    // With no current stock, available_stock throws rather than returning a number.
    InventoryItem empty{.id = "i", .material_id = "m", .current_stock = std::nullopt};
    EXPECT_THROW(empty.available_stock(), std::invalid_argument);
}

TEST(SuiteEnumerations, EveryMemberBothWays) {
    // The member's type selects the enumeration, so one lambda checks enum_text and parse_enum for
    // every enum.
    auto check = [](auto member, const char* text) {
        using E = decltype(member);
        EXPECT_EQ(enum_text(member), text);
        EXPECT_EQ(parse_enum<E>(text), member) << text;
    };
    check(TaskStatus::PENDING, "Pending");
    check(TaskStatus::IN_PROGRESS, "In Progress");
    check(TaskStatus::COMPLETED, "Completed");
    check(TaskStatus::CANCELLED, "Cancelled");
    check(TaskStatus::ON_HOLD, "On Hold");
    check(TaskPriority::LOW, "Low");
    check(TaskPriority::MEDIUM, "Medium");
    check(TaskPriority::HIGH, "High");
    check(TaskPriority::CRITICAL, "Critical");
    check(WorkOrderStatus::PLANNED, "Planned");
    check(WorkOrderStatus::RELEASED, "Released");
    check(WorkOrderStatus::IN_PROGRESS, "In Progress");
    check(WorkOrderStatus::COMPLETED, "Completed");
    check(WorkOrderStatus::CANCELLED, "Cancelled");
    check(MoveType::IN, "IN");
    check(MoveType::OUT, "OUT");
    check(MoveType::RESV, "RESV");
    check(MoveType::CONS, "CONS");
    check(MoveType::PROD, "PROD");
    check(MaterialType::MATERIAL, "Material");
    check(MaterialType::FG, "FG");
    // Parsing is exact: lowercase "pending" fails, and names outside an enumeration, such as
    // "Partially Completed", throw.
    EXPECT_THROW(parse_enum<WorkOrderStatus>("Partially Completed"), std::invalid_argument);
    EXPECT_THROW(parse_enum<TaskStatus>("pending"), std::invalid_argument);
    EXPECT_THROW(parse_enum<MoveType>("ADJUSTMENT"), std::invalid_argument);
}
