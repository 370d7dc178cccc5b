// The stock service (receipts, issues, limits of either item kind) and the reads of the material
// stock tab, the stock report and the work-order availability check, without widgets.
#include <gtest/gtest.h>

#include <atomic>

#include "common/time_text.h"
#include "plant/services/inventory_service.h"
#include "plant/services/stock_service.h"
#include "plant/store/multiuser_utils.h"
#include "planning_fixture.h"
#include "write_lock_probe.h"

using namespace torva;
using namespace torva::plant;

namespace {

// Fixture for the stock service tests. It holds one StockService per item kind and an
// InventoryService for the reads, all over the fixture's database. Its two helpers read back what
// a write left in the FIFO layers and in the optimistic-lock version.
class StockServiceTest : public torva::testing::PlanningFixture {
protected:
    // Built without a kind, this service acts on materials only: a receipt for a product through
    // it reports ItemNotFound.
    StockService stock{db};
    // Acts on finished goods only: issuing a material through it reports ItemNotFound, and its
    // receipts write no FIFO layer.
    StockService fg_stock{db, StockKind::FinishedGood};
    InventoryService inventory{db};

    // Lists the remaining quantity of each layer oldest first. The rowid breaks ties between
    // layers received on the same date, so two receipts made on one day keep their order of
    // arrival, which is the order an issue draws them down.
    std::vector<double> layers_of(const std::string& mid) {
        std::vector<double> out;
        for (const Row& r : db.execute_query(
                 "SELECT qty_remaining FROM fifo_layers WHERE material_id = ? ORDER BY received_date, rowid", {mid}))
            out.push_back(r[0].as_double());
        return out;
    }
    // Reads the inventory row's version, the counter that save_limits checks and raises; receipts
    // and issues leave it unchanged.
    long long row_version(const std::string& mid) {
        return scalar("SELECT row_version FROM inventory WHERE material_id = ?", {mid}).as_int();
    }
};

// ---------------------------------------------------------------- receipts

TEST_F(StockServiceTest, ReceiptWritesLayerMoveAndStockWithoutTouchingTheRowVersion) {
    auto m = add_material("M00001");
    // Received at price 12.5 into a material that has no stock row yet, so the receipt must create
    // that row.
    ReceiptOutcome first = stock.receive(m, 5.0, 12.5);
    EXPECT_EQ(first.status, ReceiptOutcome::Status::Received);
    EXPECT_TRUE(first.created_stock_row);
    EXPECT_EQ(first.code, "M00001");

    auto inv = db.execute_query("SELECT * FROM inventory WHERE material_id = ?", {m});
    ASSERT_EQ(inv.size(), 1u);
    EXPECT_DOUBLE_EQ(inv[0]["current_stock"].as_double(), 5.0);
    EXPECT_DOUBLE_EQ(inv[0]["reserved_stock"].as_double(), 0.0);
    EXPECT_DOUBLE_EQ(inv[0]["min_stock"].as_double(), 0.0);
    EXPECT_DOUBLE_EQ(inv[0]["max_stock"].as_double(), 0.0);
    EXPECT_EQ(inv[0]["sifra"].as_text(), "M00001");
    // A receipt never raises the version, so a limits edit read before it still saves.
    EXPECT_EQ(inv[0]["row_version"].as_int(), 0);

    auto layer = db.execute_query("SELECT * FROM fifo_layers WHERE material_id = ?", {m});
    ASSERT_EQ(layer.size(), 1u);
    EXPECT_DOUBLE_EQ(layer[0]["qty_received"].as_double(), 5.0);
    EXPECT_DOUBLE_EQ(layer[0]["qty_remaining"].as_double(), 5.0);
    EXPECT_DOUBLE_EQ(layer[0]["unit_price"].as_double(), 12.5);
    // The layer and the move are both dated with today's ISO date, so a later issue takes this
    // layer after any older one.
    EXPECT_EQ(layer[0]["received_date"].as_text(), get_current_date_iso());

    auto move = db.execute_query("SELECT * FROM inventory_moves WHERE material_id = ?", {m});
    ASSERT_EQ(move.size(), 1u);
    EXPECT_EQ(move[0]["move_type"].as_text(), "IN");
    EXPECT_DOUBLE_EQ(move[0]["qty"].as_double(), 5.0);
    EXPECT_DOUBLE_EQ(move[0]["unit_price"].as_double(), 12.5);
    EXPECT_EQ(move[0]["timestamp"].as_text(), get_current_date_iso());
    EXPECT_EQ(move[0]["reference"].as_text(), "Ručno dodavanje");
    // A manual receipt is not tied to a work order, so its move has no wo_id.
    EXPECT_TRUE(move[0]["wo_id"].is_null());

    // A second receipt adds a layer of its own (at price 0) and raises the stock; no version change.
    ReceiptOutcome second = stock.receive(m, 3.0, 0.0);
    // The row made by the first receipt is reused: 5 + 3 = 8 on one row, with one layer per
    // receipt in arrival order.
    EXPECT_FALSE(second.created_stock_row);
    EXPECT_DOUBLE_EQ(current_stock(m), 8.0);
    EXPECT_EQ(layers_of(m), (std::vector<double>{5.0, 3.0}));
    EXPECT_EQ(row_version(m), 0);
}

// Refusals leave the database byte-for-byte unchanged, which the dump taken before and compared
// after proves. The refused cases are an item of the other kind, an unknown id, and a zero
// quantity.
TEST_F(StockServiceTest, ReceiptAndIssueOfAnItemOfAnotherKindWriteNothing) {
    auto m = add_material("M00001");
    auto p = add_product("FG00001");
    add_stock(p, 5.0);
    std::string before = dump();
    EXPECT_EQ(stock.receive(p, 1.0, 1.0).status, ReceiptOutcome::Status::ItemNotFound);
    EXPECT_EQ(stock.receive("missing", 1.0).status, ReceiptOutcome::Status::ItemNotFound);
    EXPECT_EQ(stock.issue(p, 1.0).status, IssueOutcome::Status::ItemNotFound);
    EXPECT_EQ(fg_stock.issue(m, 1.0).status, IssueOutcome::Status::ItemNotFound);
    // A zero quantity is an argument error and throws, rather than returning a status as an
    // unknown item does.
    EXPECT_THROW(stock.receive(m, 0.0), std::invalid_argument);
    EXPECT_EQ(dump(), before);
}

// ---------------------------------------------------------------- issues

TEST_F(StockServiceTest, IssueTakesTheOldestLayersFirstAndKeepsReservedStock) {
    // The stock is 10 with 4 reserved, as the reserved_stock check below shows, so 6 is available.
    // The two layers of 5 are dated January and February.
    auto m = add_material("M00001");
    add_stock(m, 10.0, 4.0);
    add_layer(m, 5.0, 1.0, "2025-01-01");
    add_layer(m, 5.0, 2.0, "2025-02-01");

    // Issuing 6 empties the January layer (5) and takes 1 from February, giving layers {0, 4} and
    // stock 4. The reserved 4 stays, and the emptied layer stays as a row at 0.
    IssueOutcome out = stock.issue(m, 6.0);
    EXPECT_EQ(out.status, IssueOutcome::Status::Issued);
    EXPECT_DOUBLE_EQ(out.available, 6.0);
    EXPECT_EQ(out.remaining, 0.0);
    EXPECT_DOUBLE_EQ(current_stock(m), 4.0);
    EXPECT_DOUBLE_EQ(reserved_stock(m), 4.0);
    EXPECT_EQ(layers_of(m), (std::vector<double>{0.0, 4.0}));
    auto moves = db.execute_query("SELECT qty, unit_price, reference, wo_id FROM inventory_moves WHERE material_id = ?",
                                  {m});
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_DOUBLE_EQ(moves[0][0].as_double(), 6.0);
    // An issue records no price on its move. Only the layers carry prices.
    EXPECT_TRUE(moves[0][1].is_null());
    EXPECT_EQ(moves[0][2].as_text(), "Ručno izdavanje");
    EXPECT_TRUE(moves[0][3].is_null());
    EXPECT_EQ(row_version(m), 0);
}

// Each refused issue reports how much was available, so the dialog can show it.
TEST_F(StockServiceTest, IssueRefusalsWriteNothing) {
    auto m = add_material("M00001");
    auto bare = add_material("M00002");  // no stock row
    add_stock(m, 10.0, 4.0);
    add_layer(m, 10.0, 1.0, "2025-01-01");
    std::string before = dump();
    struct Case {
        std::string id;
        double qty;
        IssueOutcome::Status status;
        double available;
    };
    // The bare material has no stock row, so it reports NotOnStock with 0 available. For m, 10 − 4
    // = 6 is available: 6.01 exceeds it by 0.01, and 10 matches the stock but includes the
    // reserved 4, so both are Insufficient.
    for (const Case& c : {Case{bare, 1.0, IssueOutcome::Status::NotOnStock, 0.0},
                          Case{m, 6.01, IssueOutcome::Status::Insufficient, 6.0},
                          Case{m, 10.0, IssueOutcome::Status::Insufficient, 6.0}}) {
        IssueOutcome out = stock.issue(c.id, c.qty);
        EXPECT_EQ(out.status, c.status) << c.qty;
        EXPECT_DOUBLE_EQ(out.available, c.available) << c.qty;
    }
    EXPECT_EQ(dump(), before);
}

// The figure an issue dialog shows takes all that is available when it is still that figure
// inside the issue's transaction: with part reserved the reserved part stays exactly; when the
// stock changed meanwhile, the figure is an ordinary quantity (issued as typed, or refused).
TEST_F(StockServiceTest, TheShownFigureIssuesAllThatIsAvailableAsTheTransactionReadsIt) {
    // With stock 12345.678 and 0.5 reserved, 12345.178 is available. At two decimals it shows as
    // 12345.18, which is more than is actually available.
    auto m = add_material("M00001");
    add_stock(m, 12345.678, 0.5);
    add_layer(m, 12345.678, 1.0, "2025-01-01");
    // The third argument is the number of decimals the figure was shown at. Because 12345.18
    // equals the shown form of what the transaction reads as available, the whole 12345.178 is
    // issued and the reserved 0.5 remains exactly.
    IssueOutcome all = stock.issue(m, 12345.18, 2);  // 12,345.178 shows as 12,345.18
    ASSERT_EQ(all.status, IssueOutcome::Status::Issued);
    EXPECT_EQ(all.issued, 12345.678 - 0.5);
    EXPECT_EQ(all.remaining, 0.0);
    EXPECT_EQ(current_stock(m), 0.5);
    EXPECT_EQ(reserved_stock(m), 0.5);
    EXPECT_EQ(layers_of(m), (std::vector<double>{12345.678 - all.issued}));

    // Here 12345.68 is the figure shown before stock fell to 12000. It no longer matches the shown
    // available, so it counts as a plain quantity larger than 12000 and is refused.
    auto n = add_material("M00002");
    add_stock(n, 12000.0);
    add_layer(n, 12000.0, 1.0, "2025-01-01");
    EXPECT_EQ(stock.issue(n, 12345.68, 2).status, IssueOutcome::Status::Insufficient);  // another copy took some
    // 11999.99 matches nothing shown, so it is issued as typed, leaving 12000 − 11999.99, about
    // 0.01.
    IssueOutcome typed = stock.issue(n, 11999.99, 2);
    ASSERT_EQ(typed.status, IssueOutcome::Status::Issued);
    EXPECT_EQ(typed.issued, 11999.99);
    EXPECT_NEAR(current_stock(n), 0.01, 1e-9);
}

// In doubles, 0.7 − 0.4 is 0.29999999999999993. Storing at the field's decimals keeps 0.3, so the
// shown 0.3 matches, takes all of it, and leaves exactly 0 in both the stock and its layer.
TEST_F(StockServiceTest, ResidueOfTheLastUnitsIsStoredAsZero) {
    auto m = add_material("M00001");
    stock.receive(m, 0.7, 1.0);
    stock.issue(m, 0.4);
    const double available = stock.stock_level(m)->available;
    EXPECT_EQ(available, 0.3);  // stored at its decimals, not 0.29999999999999993
    const double offered = shown_qty(available, 2);
    EXPECT_EQ(offered, 0.3);
    IssueOutcome out = stock.issue(m, offered, 2);
    ASSERT_EQ(out.status, IssueOutcome::Status::Issued);
    EXPECT_EQ(out.remaining, 0.0);
    EXPECT_EQ(current_stock(m), 0.0);
    EXPECT_EQ(layers_of(m), (std::vector<double>{0.0}));
    EXPECT_EQ(out.layers_short_by, 0.0);
}

// The figure an issue dialog shows issues all that is available, and only that figure does.
TEST(IssuedQuantity, TheShownFigureOfTheStockIssuesAllOfIt) {
    // issued_qty returns all of the available stock when the typed figure equals its shown form at
    // the given decimals; otherwise it returns the typed figure. For example, 12345.678 shows as
    // 12345.68, so typing 12345.68 issues 12345.678, while typing 12345.67 issues 12345.67.
    struct Case {
        double typed, available, issued;
    };
    // Where the available stock is 0.004, 0 or −2, its shown form is 0.00 (or −2.00), which is not
    // 0.01, so the typed 0.01 is returned unchanged for the refusal check to judge.
    for (const Case& c : {Case{12345.68, 12345.678, 12345.678}, Case{12345.67, 12345.672, 12345.672},
                          Case{0.3, 0.7 - 0.4, 0.7 - 0.4}, Case{0.12, 0.125, 0.125},  // 0.125 shows as 0.12
                          Case{12345.67, 12345.678, 12345.67}, Case{5.0, 10.0, 5.0}, Case{10.0, 10.0, 10.0},
                          Case{0.01, 0.004, 0.01}, Case{0.01, 0.0, 0.01}, Case{0.01, -2.0, 0.01}}) {
        EXPECT_EQ(issued_qty(c.typed, c.available, 2), c.issued) << c.typed << " of " << c.available;
    }
    EXPECT_EQ(shown_qty(12345.678, 2), 12345.68);
    // 0.125 is exact in binary, so this is a true tie rather than a binary residue.
    EXPECT_EQ(shown_qty(0.125, 2), 0.12);  // ties to the even digit, as the dialog shows it
}

// The stock is 10 but its only layer holds 3. An issue of 5 still lowers the stock to 5, empties
// the layer, and reports the 5 − 3 = 2 the layers could not cover.
TEST_F(StockServiceTest, LayersHoldingLessThanTheIssueAreEmptiedWithAWarning) {
    auto m = add_material("M00001");
    add_stock(m, 10.0);
    add_layer(m, 3.0, 1.0, "2025-01-01");  // older data: layers below the stock
    IssueOutcome out = stock.issue(m, 5.0);
    ASSERT_EQ(out.status, IssueOutcome::Status::Issued);
    EXPECT_DOUBLE_EQ(out.layers_short_by, 2.0);
    EXPECT_DOUBLE_EQ(current_stock(m), 5.0);
    EXPECT_EQ(layers_of(m), (std::vector<double>{0.0}));
    // The warning goes to the log file under the test directory, naming the material code and both
    // figures.
    std::string log = torva::testing::read_file(torva::testing::test_dir() / "logs" / "torva.log");
    EXPECT_NE(log.find("WARNING"), std::string::npos);
    EXPECT_NE(log.find("FIFO layers of material M00001 held 3.0 of the 5.0 issued"), std::string::npos) << log;
}

// A second program copy holding the write lock while this one issues or receives.
TEST_F(StockServiceTest, TwoIssuesOfTheLastUnitsNeverTakeMoreThanIsAvailable) {
    auto m = add_material("M00001");
    add_stock(m, 5.0);
    add_layer(m, 5.0, 1.0, "2025-01-01");

    // Declared outside the lambdas so the second one can hand its result to the assertions.
    IssueOutcome out;
    // The first copy issues the last 5 units.
    const bool waited = torva::testing::race_for_write_lock(
        db,
        [&](Connection& other) {
            // The other copy lowers both the stock and its layer, so both stay consistent for this
            // copy to read.
            other.execute("UPDATE inventory SET current_stock = current_stock - 5 WHERE material_id = ?", {m});
            other.execute("UPDATE fifo_layers SET qty_remaining = 0 WHERE material_id = ?", {m});
        },
        [&] { out = stock.issue(m, 5.0); });

    EXPECT_TRUE(waited) << "the issue never waited for the write lock";
    EXPECT_EQ(out.status, IssueOutcome::Status::Insufficient);
    EXPECT_EQ(out.available, 0.0);
    EXPECT_EQ(current_stock(m), 0.0);
    EXPECT_EQ(count("inventory_moves"), 0);
}

// While this receipt waits on the lock, the other copy creates the stock row with 3. After the
// lock the receipt finds that row and adds to it, giving 3 + 4 = 7 on one row with
// created_stock_row false, instead of a second row.
TEST_F(StockServiceTest, TwoFirstReceiptsMakeOneRowHoldingBoth) {
    auto m = add_material("M00001");
    ReceiptOutcome out;
    const bool waited = torva::testing::race_for_write_lock(
        db,
        [&](Connection& other) {
            other.execute("INSERT INTO inventory (id, material_id, sifra, current_stock, created_at, updated_at) "
                          "VALUES ('first', ?, 'M00001', 3, 'x', 'x')",
                          {m});
        },
        [&] { out = stock.receive(m, 4.0, 1.0); });

    EXPECT_TRUE(waited) << "the receipt never waited for the write lock";
    EXPECT_FALSE(out.created_stock_row);
    EXPECT_EQ(count("inventory", "material_id = ?", {m}), 1);
    EXPECT_DOUBLE_EQ(current_stock(m), 7.0);
}

// After a mix of receipts, issues, reservations and partial backflushes, each material's layers,
// summed and stored at MATERIAL_STOCK_DECIMALS, equal its stock exactly, and no available figure
// goes below zero.
TEST_F(StockServiceTest, LayersAddUpToTheStockAfterReceiptsIssuesReservationsAndBackflushes) {
    auto a = add_material("M00001");
    auto b = add_material("M00002");
    add_product("FG00001");
    auto v = add_version("FG00001");
    // The BOM uses 0.3 of a and 1.7 of b per unit, on an order for 10.
    add_line(v, "FG00001", a, 0.3);
    add_line(v, "FG00001", b, 1.7);
    auto wo = add_order("FG00001", 10, "Released", v);

    stock.receive(a, 2.1, 1.0);
    stock.receive(b, 10.0, 2.0);
    stock.receive(a, 0.7, 1.5);
    ASSERT_TRUE(engine.create_reservations(wo));
    stock.issue(b, 0.35);
    stock.receive(b, 9.3, 2.5);
    engine.backflush_wo(wo, 4);  // partial: 4 of 10
    // What is free besides the rest still reserved for the order's remaining 6.
    if (double free = shown_qty(stock.stock_level(a)->available, 2); free > 0.0) stock.issue(a, free, 2);
    stock.receive(a, 3.3, 1.0);
    engine.backflush_wo(wo, 6);
    stock.issue(b, 0.1);

    for (const auto& mid : {a, b}) {
        double layers = 0.0;
        for (double q : layers_of(mid)) layers += q;
        // The layers are summed in doubles, so the sum is rounded back to the stored decimals
        // before it is compared.
        EXPECT_EQ(stored_at(layers, MATERIAL_STOCK_DECIMALS), current_stock(mid)) << mid;
        EXPECT_GE(stock.stock_level(mid)->available, 0.0) << mid;
    }
}

// ---------------------------------------------------------------- stored decimals

// Every write stores its figure at the decimals its field holds (material stock and layers 4,
// finished goods and limits 2, prices 2), so a stock equals the sum of its layers exactly and
// what was typed is what is stored, however the figures were summed.
TEST_F(StockServiceTest, ReceiptsAndIssuesStoreTheStockAtItsDecimalsAndTheLayersAlike) {
    // 30.61 + 51.9 + 17.49 sums to 100 in decimals. Each receipt stores the running stock at four
    // decimals, so the binary residue never reaches the row.
    auto three = add_material("M00001");
    for (double q : {30.61, 51.9, 17.49}) stock.receive(three, q, 1.005);
    EXPECT_EQ(current_stock(three), 100.0);  // not 99.99999999999998
    EXPECT_EQ(layers_of(three), (std::vector<double>{30.61, 51.9, 17.49}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM fifo_layers WHERE material_id = ? AND unit_price = 1.0", {three}).as_int(), 3)
        << "1.005 lies below 1.005 in binary: the price field's two decimals give 1.00";

    auto issued = add_material("M00002");
    // Stock of 6543.085 at four decimals shows as 6543.085, so a typed 6543.08 does not match. It
    // is issued as typed, and the 0.005 left is stored at its decimals in both the stock and the
    // layer.
    add_stock(issued, 6543.085);
    add_layer(issued, 6543.085, 2.0, "2025-01-01");
    ASSERT_EQ(stock.issue(issued, 6543.08, MATERIAL_STOCK_DECIMALS).status, IssueOutcome::Status::Issued);
    EXPECT_EQ(current_stock(issued), 0.005);  // not 0.005000000000109139
    EXPECT_EQ(layers_of(issued), (std::vector<double>{0.005}));
    EXPECT_EQ(scalar("SELECT qty FROM inventory_moves WHERE material_id = ?", {issued}).as_double(), 6543.08);

    auto fg = add_product("FG00001");
    // Finished goods are stored at two decimals: 0.1 + 0.2 becomes 0.3, then 0.3 − 0.1 becomes
    // 0.2.
    fg_stock.receive(fg, 0.1);
    fg_stock.receive(fg, 0.2);
    EXPECT_EQ(current_stock(fg), 0.3);  // not 0.30000000000000004
    fg_stock.issue(fg, 0.1);
    EXPECT_EQ(current_stock(fg), 0.2);

    // Only receipts have touched this row, so its version is still 0 when the limits are saved.
    // Both limits are computed sums that land on 0.3 once stored at two decimals.
    stock.save_limits({.item_id = three,
                       .stock_id = scalar("SELECT id FROM inventory WHERE material_id = ?", {three}).as_text(),
                       .min_stock = 0.1 + 0.2,
                       .max_stock = 0.7 - 0.4});
    EXPECT_EQ(scalar("SELECT min_stock FROM inventory WHERE material_id = ?", {three}).as_double(), 0.3);
    EXPECT_EQ(scalar("SELECT max_stock FROM inventory WHERE material_id = ?", {three}).as_double(), 0.3);
}

TEST_F(StockServiceTest, ReservationsAndBackflushLeaveTheStockAndItsLayersEqual) {
    auto m = add_material("M00001");
    add_product("FG00001");
    auto v = add_version("FG00001");
    // 24.9989 × 4 = 99.9956 is reserved and later consumed from the 100 received.
    add_line(v, "FG00001", m, 24.9989);  // four units need 99.9956
    auto wo = add_order("FG00001", 4, "Released", v);
    for (double q : {30.61, 51.9, 17.49}) stock.receive(m, q, 1.0);

    auto split = add_material("M00002");
    // Two lines of 0.025 and 0.05 per unit make 0.1 + 0.2 for four units. The reservation stores
    // their sum at its decimals as 0.3.
    add_line(v, "FG00001", split, 0.1 / 4);
    add_line(v, "FG00001", split, 0.2 / 4);
    stock.receive(split, 1.0, 1.0);

    ASSERT_TRUE(engine.create_reservations(wo));
    EXPECT_EQ(reserved_stock(m), 99.9956);
    EXPECT_EQ(reserved_stock(split), 0.3);  // not 0.30000000000000004
    ASSERT_TRUE(engine.backflush_wo(wo, 4));
    EXPECT_EQ(current_stock(m), 0.0044);  // not 0.004399999999980863
    EXPECT_EQ(layers_of(m), (std::vector<double>{0.0, 0.0, 0.0044}));
    EXPECT_EQ(reserved_stock(m), 0.0);
    EXPECT_EQ(current_stock(split), 0.7);
    EXPECT_EQ(layers_of(split), (std::vector<double>{0.7}));
    EXPECT_EQ(reserved_stock(split), 0.0);
    std::vector<double> consumed;
    // The backflush consumes the layers oldest first: 30.61 and 51.9 in full, then 99.9956 − 82.51
    // = 17.4856 from the third layer, leaving 0.0044 there.
    for (const Row& r : db.execute_query("SELECT qty FROM inventory_moves WHERE material_id = ? AND move_type = 'CONS' "
                                         "ORDER BY rowid",
                                         {m}))
        consumed.push_back(r[0].as_double());
    EXPECT_EQ(consumed, (std::vector<double>{30.61, 51.9, 17.4856}));
}

// Quantities show the decimals they hold, two to four, rounded like every shown figure.
TEST(HeldQuantityText, ShowsTheDecimalsAQuantityHolds) {
    // held_qty_text shows at least two and at most four decimals, dropping trailing zeros past the
    // second and grouping thousands with commas. A value that rounds to zero shows as 0.00 without
    // a sign, and 0.00004 falls below four decimals. Passing false drops the grouping.
    struct Case {
        double qty;
        const char* text;
    };
    for (const Case& c : {Case{12.35, "12.35"}, Case{12.345, "12.345"}, Case{0.0044, "0.0044"}, Case{100.0, "100.00"},
                          Case{12345.678, "12,345.678"}, Case{0.004399999999980863, "0.0044"}, Case{0.125, "0.125"},
                          Case{-1.5, "-1.50"}, Case{1e-15, "0.00"}, Case{-1e-15, "0.00"}, Case{0.00004, "0.00"},
                          Case{999999.9999, "999,999.9999"}})
        EXPECT_EQ(held_qty_text(c.qty), c.text) << c.qty;
    EXPECT_EQ(held_qty_text(12345.678, false), "12345.678");
}

// ---------------------------------------------------------------- limits

TEST_F(StockServiceTest, LimitsConflictOnlyWithAnotherVersionedEdit) {
    // The stock is 10 with one layer, and the order for 2 units uses 1 per unit.
    auto m = add_material("M00001");
    add_stock(m, 10.0);
    add_layer(m, 10.0, 1.0, "2025-01-01");
    add_product("FG00001");
    auto v = add_version("FG00001");
    add_line(v, "FG00001", m, 1.0);
    auto wo = add_order("FG00001", 2, "Released", v);

    // Receipts, issues, reservations and backflush after the read leave the version alone.
    StockLimits read = *stock.limits_of(m);
    stock.receive(m, 1.0, 1.0);
    stock.issue(m, 1.0);
    ASSERT_TRUE(engine.create_reservations(wo));
    engine.backflush_wo(wo, 2);
    // Positionally, the fields are item, stock id, version, minimum and maximum. The save succeeds
    // because none of the stock changes since the read touched the version, and the save itself
    // raises it by one.
    EXPECT_NO_THROW(stock.save_limits({m, read.stock_id, read.row_version, 2.0, 20.0}));
    EXPECT_EQ(row_version(m), read.row_version + 1);

    // Another copy's versioned edit after the read: a conflict, nothing written.
    StockLimits again = *stock.limits_of(m);
    // A versioned edit made through the database raises the version, just as another copy's save
    // would.
    db.update_record("inventory", again.stock_id, {{"min_stock", 1.0}}, again.row_version);
    // The stale version is refused with OptimisticLockError, and the other edit's minimum of 1.0
    // survives.
    EXPECT_THROW(stock.save_limits({m, again.stock_id, again.row_version, 5.0, 50.0}), OptimisticLockError);
    EXPECT_DOUBLE_EQ(scalar("SELECT min_stock FROM inventory WHERE material_id = ?", {m}).as_double(), 1.0);
}

// A maximum of 0 puts no upper bound on the minimum; otherwise the minimum may not exceed the
// maximum. So (5, 0) and (3, 3) are in order, while (5, 3) is not.
TEST(StockLimitsOrder, MaximumZeroStandsForNone) {
    struct Case {
        double min, max;
        bool ok;
    };
    for (const Case& c : {Case{5, 0, true}, Case{5, 3, false}, Case{3, 3, true}, Case{0, 0, true}, Case{10, 5, false}})
        EXPECT_EQ(StockService::limits_in_order(c.min, c.max), c.ok) << c.min << " " << c.max;
}

TEST_F(StockServiceTest, FinishedGoodsHaveNoLayerNoPriceAndNoReservedShare) {
    auto p = add_product("FG00001");
    // The price of 99 is ignored: no layer is written and the move's unit_price stays null.
    ReceiptOutcome in = fg_stock.receive(p, 5.0, 99.0);
    EXPECT_TRUE(in.created_stock_row);
    EXPECT_EQ(count("fifo_layers"), 0);
    auto move = db.execute_query("SELECT unit_price, reference FROM inventory_moves WHERE material_id = ?", {p});
    ASSERT_EQ(move.size(), 1u);
    EXPECT_TRUE(move[0][0].is_null());
    EXPECT_EQ(move[0][1].as_text(), "Ručno dodavanje FG");

    // 5.5 exceeds the 5 on hand, so nothing is issued; the exact 5 then empties the stock.
    EXPECT_EQ(fg_stock.issue(p, 5.5).status, IssueOutcome::Status::Insufficient);
    IssueOutcome out = fg_stock.issue(p, 5.0);
    EXPECT_EQ(out.status, IssueOutcome::Status::Issued);
    EXPECT_EQ(current_stock(p), 0.0);
    EXPECT_EQ(count("inventory_moves", "reference = 'Ručno izdavanje FG' AND unit_price IS NULL"), 1);

    // Limits of an item without a stock row make the row; one made meanwhile is a conflict.
    auto q = add_product("FG00002");
    // A product with no stock row yields limits with an empty stock_id, which save_limits treats
    // as "create the row".
    StockLimits limits = *fg_stock.limits_of(q);
    EXPECT_TRUE(limits.stock_id.empty());
    // This creates a row with stock 0, the given limits, and the product's code in sifra.
    fg_stock.save_limits({q, "", 0, 2.0, 8.0});
    auto row = db.execute_query("SELECT current_stock, min_stock, max_stock, sifra FROM inventory WHERE material_id = ?",
                                {q});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_DOUBLE_EQ(row[0][0].as_double(), 0.0);
    EXPECT_DOUBLE_EQ(row[0][2].as_double(), 8.0);
    EXPECT_EQ(row[0][3].as_text(), "FG00002");
    // The second save still carries an empty stock_id, but the row now exists, so it counts as a
    // conflict instead of a second insert.
    EXPECT_THROW(fg_stock.save_limits({q, "", 0, 1.0, 2.0}), OptimisticLockError);
}

// ---------------------------------------------------------------- availability check

TEST_F(StockServiceTest, AvailabilityCountsTheOrdersOwnReservationsAndSharesAMaterialBetweenLines) {
    auto held = add_material("M00001");
    auto shared = add_material("M00002");
    auto none = add_material("M00003");  // no stock row
    add_stock(held, 10.0);
    add_stock(shared, 10.0);
    add_product("FG00001");
    auto v = add_version("FG00001");
    add_line(v, "FG00001", held, 1.0);
    add_line(v, "FG00001", shared, 0.6);
    add_line(v, "FG00001", shared, 0.6);
    // A line needing 0 of a material that has no stock row.
    add_line(v, "FG00001", none, 0.0);
    auto wo = add_order("FG00001", 10, "Planned", v);
    auto other = add_order("FG00001", 1, "Released", v);
    // The order itself reserves all 10 of held.
    add_reservation(wo, held, 10.0);   // the order holds all of it

    AvailabilityCheck check = inventory.check_work_order(wo);
    ASSERT_EQ(check.status, AvailabilityCheck::Status::Checked);
    ASSERT_EQ(check.lines.size(), 4u);
    struct Expect {
        std::string code;
        double required, on_hand, available;
        bool sufficient;
    };
    // held needs 1 × 10 = 10; its own reservation counts as available to it, so all 10 is. The
    // shared material's two lines of 0.6 × 10 = 6 draw on the same 10: the first sees 10, and the
    // second sees 10 − 6 = 4, which is short. The material without stock is reported insufficient
    // even at 0 required.
    const Expect expected[] = {{"M00001", 10.0, 10.0, 10.0, true},
                               {"M00002", 6.0, 10.0, 10.0, true},
                               {"M00002", 6.0, 10.0, 4.0, false},
                               {"M00003", 0.0, 0.0, 0.0, false}};
    for (std::size_t i = 0; i < 4; ++i) {
        const AvailabilityLine& l = check.lines[i];
        EXPECT_EQ(l.code, expected[i].code) << i;
        // The required figure is compared with a tolerance because 0.6 × 10 in doubles need not be
        // exactly 6.
        EXPECT_NEAR(l.required, expected[i].required, 1e-9) << i;
        EXPECT_DOUBLE_EQ(l.on_hand, expected[i].on_hand) << i;
        EXPECT_NEAR(l.available, expected[i].available, 1e-9) << i;
        EXPECT_EQ(l.sufficient, expected[i].sufficient) << i;
    }

    // Another order sees the stock the first one holds as taken.
    AvailabilityCheck others = inventory.check_work_order(other);
    EXPECT_FALSE(others.lines.at(0).sufficient);
    EXPECT_DOUBLE_EQ(others.lines.at(0).available, 0.0);

    // An order without a BOM version, and an unknown order id, each return a status and no lines.
    auto bare = add_order("FG00001", 1, "Planned");
    EXPECT_EQ(inventory.check_work_order(bare).status, AvailabilityCheck::Status::NoBomVersion);
    EXPECT_EQ(inventory.check_work_order("missing").status, AvailabilityCheck::Status::NoOrder);
}

TEST_F(StockServiceTest, OpenWorkOrdersArePlannedOrReleasedByNumber) {
    add_product("FG00001");
    // One seed struct is reused, with its number and status overwritten on each pass.
    torva::testing::OrderSeed o{.product_code = "FG00001", .quantity = 3};
    for (auto [number, status] : {std::pair{"WO-3", "Released"}, {"WO-1", "Planned"}, {"WO-2", "In Progress"},
                                  {"WO-0", "Completed"}}) {
        o.order_number = number;
        o.status = status;
        seed.order(o);
    }
    // Only Planned and Released orders count as open: In Progress and Completed are left out. The
    // result is sorted by order number, so WO-1 comes before WO-3.
    auto orders = inventory.open_work_orders();
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].order_number, "WO-1");
    EXPECT_EQ(orders[1].order_number, "WO-3");
    EXPECT_EQ(orders[1].quantity, 3);
}

// ---------------------------------------------------------------- stock tab and report reads

TEST_F(StockServiceTest, MaterialStockCountsReceiptsAndIssuesOnly) {
    auto m = add_material("M00002");
    auto priced = add_material("M00001");
    auto unlisted = add_material("M00003");  // no stock row
    auto p = add_product("FG00001");
    // Stock 7, reserved 2, minimum 1, maximum 9, as the assertions below read back.
    seed.stock(m, 7.0, 2.0, 1.0, 9.0);
    add_stock(priced, 0.0);
    add_stock(p, 4.0);
    // Of these moves only IN counts as input (10), and OUT and CONS count as output (2 + 1 = 3).
    // RESV, PROD and ADJUSTMENT are counted in neither.
    for (auto [qty, type] : {std::pair{10.0, "IN"}, {2.0, "OUT"}, {1.0, "CONS"}, {4.0, "RESV"}, {3.0, "PROD"},
                             {5.0, "ADJUSTMENT"}})
        seed.move(m, qty, type);
    seed.price(priced, 3.0, "2020-01-01");
    seed.price(priced, 4.0, "2024-01-01");
    // A price dated in the future is skipped, so priced takes 4.0 from the latest date already
    // reached.
    seed.price(priced, 99.0, "2999-01-01");  // not valid yet
    (void)unlisted;

    // Only materials with a stock row appear: the product and the unlisted material are absent.
    // The rows are sorted by code.
    auto rows = inventory.material_stock();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].code, "M00001");
    EXPECT_DOUBLE_EQ(rows[0].price, 4.0);
    const MaterialStockRow& r = rows[1];
    EXPECT_EQ(r.code, "M00002");
    EXPECT_DOUBLE_EQ(r.inputs, 10.0);
    EXPECT_DOUBLE_EQ(r.outputs, 3.0);
    // Opening is 0 here, which equals the current 7 minus the 10 in plus the 3 out. Available is 7
    // − 2 = 5. With no price, the value is 0.
    EXPECT_DOUBLE_EQ(r.opening(), 0.0);
    EXPECT_DOUBLE_EQ(r.available(), 5.0);
    EXPECT_DOUBLE_EQ(r.min_stock, 1.0);
    EXPECT_DOUBLE_EQ(r.max_stock, 9.0);
    EXPECT_DOUBLE_EQ(r.price, 0.0);
    EXPECT_DOUBLE_EQ(r.value(), 0.0);
}

// The search text is trimmed, then matched as a LIKE pattern with % and _ wildcards, folding case
// for letters beyond ASCII too. An empty search, like "%", lists every item in the order asserted
// below.
TEST_F(StockServiceTest, StockReportSearchIsALikePatternFoldingTheCaseOfEveryLetter) {
    add_material("M00012");
    add_material("M00003");
    auto fg = add_product("FG00001");
    seed.material("X1", "Other type", "Assembly");
    add_material("Mš1");
    add_material("M0000Č");
    add_stock(fg, 2.0, 0.5);
    seed.price(fg, 10.0);

    auto codes = [&](const std::string& search) {
        std::vector<std::string> out;
        for (const auto& r : inventory.stock_report(search)) out.push_back(r.code);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(codes(""), (V{"X1", "FG00001", "M00003", "M0000Č", "M00012", "Mš1"}));
    EXPECT_EQ(codes("m000"), (V{"M00003", "M0000Č", "M00012"}));
    EXPECT_EQ(codes("  m00012 "), (V{"M00012"}));
    EXPECT_EQ(codes("M_0012"), (V{"M00012"}));
    EXPECT_EQ(codes("M%2"), (V{"M00012"}));
    EXPECT_EQ(codes("%"), codes(""));
    // Letters beyond ASCII fold too, typed in either case.
    for (const char* typed : {"MŠ", "mš", "Mš1"}) EXPECT_EQ(codes(typed), V{"Mš1"}) << typed;
    for (const char* typed : {"m0000č", "M0000Č", "0č"}) EXPECT_EQ(codes(typed), V{"M0000Č"}) << typed;
    EXPECT_EQ(codes("M_000_"), (V{"M00003", "M0000Č"}));  // "_" stands for one letter, Č too
    EXPECT_EQ(codes("%č%"), V{"M0000Č"});
    // The text acts only as a pattern: it matches no code, and the materials table still holds the
    // six rows added above.
    EXPECT_EQ(codes("'; DROP TABLE materials; --"), V{});
    EXPECT_EQ(count("materials"), 6);

    auto rows = inventory.stock_report("FG");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].is_material());
    // Available is 2 − 0.5 = 1.5. Value is 2 × 10 = 20, so it comes from the whole stock on hand,
    // not from the 1.5 available.
    EXPECT_DOUBLE_EQ(rows[0].available(), 1.5);
    EXPECT_DOUBLE_EQ(rows[0].value(), 20.0);
    // A material with no stock row still gets a report row, with zero stock and zero reserved.
    auto bare = inventory.stock_report("M00003").at(0);
    EXPECT_TRUE(bare.is_material());
    EXPECT_EQ(bare.current_stock, 0.0);
    EXPECT_EQ(bare.reserved_stock, 0.0);
}

}  // namespace
