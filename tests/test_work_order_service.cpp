// The work orders' service without any widget: the lists and planned cost, the delete's
// outcomes, the edit under its row version (a closed order gives its stock back) and what a
// replacing import would remove.
#include <gtest/gtest.h>

#include <QDate>

#include "planning_fixture.h"
#include "plant/services/work_orders.h"
#include "plant/store/multiuser_utils.h"

using namespace torva;
using namespace torva::plant;

namespace {

std::string day(int offset) { return QDate::currentDate().addDays(offset).toString("yyyy-MM-dd").toStdString(); }

class WorkOrderServiceTest : public torva::testing::PlanningFixture {
protected:
    // Built from the base fixture's database member, which already exists here because base
    // classes are constructed before derived members.
    WorkOrderService service{db};
    std::string steel, paint, version;

    // Each test starts with product FG1 whose one BOM version takes 2 steel and 1 paint per unit,
    // so the planned cost of one unit is 2 × steel price + 1 × paint price.
    void SetUp() override {
        add_product("FG1");
        steel = add_material("M1", "Steel");
        paint = add_material("M2", "Paint");
        version = add_version("FG1");
        add_line(version, "FG1", steel, 2.0);
        add_line(version, "FG1", paint, 1.0);
    }
    // The seed's stamp becomes the order's created_at, which decides list order; it is put back
    // afterwards so rows seeded later keep the fixed stamp. Product FG1 is filled in when the
    // caller leaves it empty.
    std::string order(const std::string& number, const std::string& created, torva::testing::OrderSeed o = {}) {
        if (o.product_code.empty()) o.product_code = "FG1";
        o.order_number = number;
        seed.stamp = created;
        std::string id = seed.order(o);
        seed.stamp = "2025-01-01T00:00:00Z";
        return id;
    }
    // Keeps the service's row order, so a comparison with a literal list checks sorting as well as
    // content.
    std::vector<std::string> numbers(const std::vector<WorkOrderRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.order_number);
        return out;
    }
};

// Only prices valid on today's local date count: steel 1.50 (the 9.00 starts tomorrow) and paint
// 0.50 (the 4.00 ended yesterday, the 0.50 ends today and still counts). WO-OLD: 10 × (2 × 1.50 +
// 1 × 0.50) = 35. WO-NEW was created later, so it is listed first.
TEST_F(WorkOrderServiceTest, ListIsNewestFirstWithThePlannedCostOfTheLocalDay) {
    seed.price(steel, 1.50, day(-10));
    seed.price(steel, 9.00, day(1));               // not yet valid
    seed.price(paint, 4.00, day(-3), day(-1));     // ended yesterday
    seed.price(paint, 0.50, day(-5), day(0));      // its last day is today
    order("WO-OLD", "2024-01-01T00:00:00Z", {.quantity = 10, .bom_version_id = version});
    order("WO-NEW", "2024-02-01T00:00:00Z", {.quantity = 4});
    auto rows = service.list();
    ASSERT_EQ(numbers(rows), (std::vector<std::string>{"WO-NEW", "WO-OLD"}));
    EXPECT_DOUBLE_EQ(rows[1].planned_cost, 10 * (2 * 1.50 + 1 * 0.50));
    EXPECT_DOUBLE_EQ(rows[0].planned_cost, 0.0);  // no version
    EXPECT_EQ(rows[1].product_text(), "Product FG1");
    // The same price of the day for a single unit: 2 × 1.50 + 1 × 0.50 = 3.5; with no version
    // there is nothing to price.
    EXPECT_DOUBLE_EQ(service.planned_cost(version, 1), 3.5);
    EXPECT_DOUBLE_EQ(service.planned_cost(std::nullopt, 1), 0.0);
}

// WO-N, seeded with no due date, comes first, then the earliest date. The two orders due
// 2025-05-10 are ordered by their priority compared as text, and "High" sorts before "Urgent".
TEST_F(WorkOrderServiceTest, PlanBoardIsByDueDateThenPriorityText) {
    order("WO-U", "2024-01-01T00:00:00Z", {.due_date = "2025-05-10", .priority = "Urgent"});
    order("WO-H", "2024-01-02T00:00:00Z", {.due_date = "2025-05-10", .priority = "High"});
    order("WO-N", "2024-01-03T00:00:00Z", {.priority = "Low"});
    order("WO-E", "2024-01-04T00:00:00Z", {.due_date = "2025-01-02", .priority = "Medium", .is_locked = true});
    auto rows = service.plan_board();
    EXPECT_EQ(numbers(rows), (std::vector<std::string>{"WO-N", "WO-E", "WO-H", "WO-U"}));
    EXPECT_TRUE(rows[1].is_locked);
    // state() gives an empty optional for an id that matches no order.
    auto state = service.state(rows[1].id);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->locked);
    EXPECT_FALSE(service.state("no-such-order"));
}

TEST_F(WorkOrderServiceTest, RemoveAnswersItsOutcome) {
    add_stock(steel, 50.0);
    auto wo = order("WO-DEL", "2024-01-01T00:00:00Z");
    add_reservation(wo, steel, 4.0);
    seed.reservation(wo, steel, 2.0, RESERVATION_STATUS_CANCELLED);
    seed.move(steel, 4.0, MOVE_TYPE_RESV, std::nullopt, wo);
    // The count includes the cancelled reservation too, so it is 2 and not just the one active
    // reservation.
    EXPECT_EQ(service.delete_check(wo).reservations, 2);
    auto done = service.remove(wo);
    EXPECT_EQ(done.status, DeleteOutcome::Status::Deleted);
    EXPECT_EQ(done.reservations, 2);
    EXPECT_DOUBLE_EQ(reserved_stock(steel), 0.0);
    EXPECT_EQ(count("inventory_moves"), 0);
    EXPECT_EQ(service.remove(wo).status, DeleteOutcome::Status::NotFound);

    // A finished-goods receipt blocks the delete. dump() captures the whole database, so comparing
    // it before and after shows that the refusal changed no table at all.
    auto finished = order("WO-BF", "2024-01-02T00:00:00Z", {.status = "Partially Completed"});
    add_reservation(finished, steel, 3.0);
    seed.receipt({.wo_id = finished, .product_code = "FG1"});
    EXPECT_EQ(service.delete_check(finished).receipts, 1);
    std::string before = dump();
    auto refused = service.remove(finished);
    EXPECT_EQ(refused.status, DeleteOutcome::Status::HasReceipts);
    EXPECT_EQ(refused.receipts, 1);
    EXPECT_EQ(dump(), before);
}

// Ten units at 2 steel each reserve 20. Closing through update() cancels both active reservations,
// resets qty_reserved_pct and releases reserved stock while current stock stays at 100. The row
// version goes from 0 to 1.
TEST_F(WorkOrderServiceTest, AnEditToAClosedStatusGivesTheReservationsBackInTheSameTransaction) {
    add_stock(steel, 100.0);
    add_stock(paint, 100.0);
    for (const char* closed : {"Completed", "Cancelled"}) {
        SCOPED_TRACE(closed);
        auto wo = order(std::string("WO-") + closed, "2024-01-01T00:00:00Z",
                        {.quantity = 10, .status = "Released", .bom_version_id = version});
        ASSERT_TRUE(engine.create_reservations(wo));
        ASSERT_DOUBLE_EQ(reserved_stock(steel), 20.0);
        auto edit = service.load_for_edit(wo);
        ASSERT_TRUE(edit);
        service.update(wo, {.status = std::string(closed)}, edit->row_version);
        auto row = order_row(wo);
        EXPECT_EQ(row["status"].as_text(), closed);
        EXPECT_EQ(row["row_version"].as_int(), 1);
        EXPECT_DOUBLE_EQ(row["qty_reserved_pct"].as_double(), 0.0);
        EXPECT_EQ(count("wo_reservations", "wo_id = ? AND status = 'Active'", {wo}), 0);
        EXPECT_EQ(count("wo_reservations", "wo_id = ? AND status = 'Cancelled'", {wo}), 2);
        EXPECT_DOUBLE_EQ(reserved_stock(steel), 0.0);
        EXPECT_DOUBLE_EQ(reserved_stock(paint), 0.0);
        EXPECT_DOUBLE_EQ(current_stock(steel), 100.0);
    }
    // Another edit that keeps the order open keeps its reservations.
    auto open = order("WO-OPEN", "2024-01-01T00:00:00Z", {.quantity = 10, .bom_version_id = version});
    ASSERT_TRUE(engine.create_reservations(open));
    // The new order has never been edited, so 0 is its current row version and the update goes
    // through.
    service.update(open, {.priority = std::string("High"), .status = std::string("Released")}, 0);
    EXPECT_EQ(count("wo_reservations", "wo_id = ? AND status = 'Active'", {open}), 2);
}

TEST_F(WorkOrderServiceTest, AFailedCloseLeavesTheOrderAndItsReservationsUnchanged) {
    add_stock(steel, 100.0);
    add_stock(paint, 100.0);
    auto wo = order("WO-1", "2024-01-01T00:00:00Z", {.quantity = 10, .status = "Released", .bom_version_id = version});
    ASSERT_TRUE(engine.create_reservations(wo));
    // The trigger makes the stock release that a close needs fail. The whole update, including the
    // status change, must then roll back, as the unchanged dump shows.
    exec("CREATE TRIGGER refuse_release BEFORE UPDATE OF reserved_stock ON inventory "
         "BEGIN SELECT RAISE(ABORT, 'stock refused'); END");
    std::string before = dump();
    EXPECT_THROW(service.update(wo, {.status = std::string("Completed")}, 0), IntegrityError);
    EXPECT_EQ(dump(), before);

    // And a conflict with another user's edit changes nothing either.
    exec("DROP TRIGGER refuse_release");
    // The stored version 5 no longer matches the expected 0, so the edit is refused as a conflict
    // before anything is written.
    exec("UPDATE work_orders SET row_version = 5 WHERE id = ?", {wo});
    before = dump();
    EXPECT_THROW(service.update(wo, {.status = std::string("Completed")}, 0), OptimisticLockError);
    EXPECT_EQ(dump(), before);
}

TEST_F(WorkOrderServiceTest, CreateAndLoadForEdit) {
    auto plant = seed.production_plant("P1");
    NewWorkOrder o;
    o.product_code = "FG1";
    o.quantity = 7;
    o.due_date = "2031-01-02";
    o.priority = "High";
    o.status = "Planned";
    o.bom_version_id = version;
    o.plant_id = plant;
    // create() returns the generated order number. A line that was never set is stored as NULL.
    const std::string number = service.create(o);
    auto row = db.execute_query("SELECT * FROM work_orders").at(0);
    EXPECT_EQ(row["order_number"].as_text(), number);
    EXPECT_EQ(row["plant_id"].as_text(), plant);
    EXPECT_TRUE(row["line_id"].is_null());
    auto edit = service.load_for_edit(row["id"].as_text());
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->product_name, "Product FG1");
    EXPECT_EQ(edit->quantity, 7);
    EXPECT_EQ(edit->due_date, "2031-01-02");
    EXPECT_EQ(edit->row_version, 0);
    EXPECT_FALSE(service.load_for_edit("no-such-order"));
    ASSERT_EQ(service.active_versions("mat-FG1").size(), 1u);
    EXPECT_EQ(service.product_code("mat-FG1"), "FG1");
}

// The order has one reservation, one receipt and one RESV move tied to it. The IN move has no work
// order, so counts.moves is 1 and not 2.
TEST_F(WorkOrderServiceTest, ImportReplacesCountsWhatWouldGo) {
    auto wo = order("WO-1", "2024-01-01T00:00:00Z");
    add_stock(steel, 10.0);
    add_reservation(wo, steel, 1.0);
    seed.move(steel, 1.0, MOVE_TYPE_RESV, std::nullopt, wo);
    seed.move(steel, 5.0, MOVE_TYPE_IN);  // not the order's
    seed.receipt({.wo_id = wo, .product_code = "FG1"});
    auto counts = service.import_replaces();
    EXPECT_EQ(counts.work_orders, 1);
    EXPECT_EQ(counts.reservations, 1);
    EXPECT_EQ(counts.receipts, 1);
    EXPECT_EQ(counts.moves, 1);
}

}  // namespace
