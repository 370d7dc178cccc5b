#pragma once
// Test support: a second database as a new user seeds a plant, with every kind of order the
// planner meets and stock that other orders have reserved.
//
// Materials (long names, three units): screws M001 (500 pcs), sheet M002 (100 kg), paint M003
// (20 l). FG001 takes 16 screws, 5 kg sheet and 0.5 l paint per unit; FG002 10 screws and
// 1 l paint. Seven orders:
//
//   WO-001 Planned      FG001 x 10  due 2025-03-10   160 screws, 50 kg, 5 l; nothing reserved
//   WO-002 Planned      FG002 x 12  due 2025-03-12   reserved in full: 120 screws, 12 l
//   WO-003 Released     FG001 x  5  due 2025-03-08   reserved in full: 80 screws, 25 kg, 2.5 l
//   WO-004 In Progress  FG002 x  6  due 2025-03-06   reserved in part: 60 screws, 3.5 of 6 l
//   WO-005 Cancelled    FG001 x 10  due 2025-03-01
//   WO-006 Planned      FG001 x 10  due 2025-03-15   nothing reserved
//   WO-007 Completed    FG002 x  8  due 2025-02-20
//
// So 260 screws and 18 l paint are reserved by others: WO-001 finds 240 screws but only 2 l
// paint free. Over the orders that take material (all but WO-005 and WO-007), MRP-lite needs
// 580 screws (deficit 80), 125 kg sheet (deficit 25) and 30.5 l paint (deficit 10.5).
#include <string>

#include "suite/services/production_planning.h"
#include "suite/store/field_types.h"
#include "suite_seed.h"

namespace torva::testing {

struct SuitePlant {
    std::string screw, sheet, paint;
};

inline SuitePlant seed_suite_plant(SuiteSeed& seed, suite::ProductionPlanningEngine& engine) {
    SuitePlant p;
    p.screw = seed.material("M001", "Vijak M6 pocinkovani, DIN 933, klasa čvrstoće 8.8", "Material", 0.05, 7, "pcs");
    p.sheet = seed.material("M002", "Čelični lim hladno valjani DC01, debljina 2 mm", "Material", 12.5, 14, "kg");
    p.paint = seed.material("M003", "Boja RAL 7035 svetlo siva, polumat, za metal", "Material", 8.0, 3, "l");
    seed.material("FG001", "Ormar elektro razvodni 600x400x200", "FG");
    seed.material("FG002", "Vrata ormara 600x400 sa bravom", "FG");
    const std::string cabinet = seed.version("FG001");
    seed.line(cabinet, "FG001", p.screw, 16.0);
    seed.line(cabinet, "FG001", p.sheet, 5.0);
    seed.line(cabinet, "FG001", p.paint, 0.5);
    const std::string door = seed.version("FG002");
    seed.line(door, "FG002", p.screw, 10.0);
    seed.line(door, "FG002", p.paint, 1.0);
    seed.stock(p.screw, 500);
    seed.stock(p.sheet, 100);
    seed.stock(p.paint, 20);
    seed.layer(p.screw, "M001", 500, 0.05);
    seed.layer(p.sheet, "M002", 100, 12.5);
    seed.layer(p.paint, "M003", 20, 8.0);
    struct Order {
        const char* number;
        const char* status;
        const char* product;
        long long quantity;
        const char* due;
    };
    for (const Order& o : {Order{"WO-001", "Planned", "FG001", 10, "2025-03-10"},
                           Order{"WO-002", "Planned", "FG002", 12, "2025-03-12"},
                           Order{"WO-003", "Released", "FG001", 5, "2025-03-08"},
                           Order{"WO-004", "In Progress", "FG002", 6, "2025-03-06"},
                           Order{"WO-005", "Cancelled", "FG001", 10, "2025-03-01"},
                           Order{"WO-006", "Planned", "FG001", 10, "2025-03-15"},
                           Order{"WO-007", "Completed", "FG002", 8, "2025-02-20"}})
        seed.order({.order_number = o.number, .product_code = o.product, .quantity = o.quantity, .status = o.status,
                    .due_date = o.due, .bom_version_id = o.product == std::string("FG001") ? cabinet : door});
    // The reservations of the other orders, as the planner made them.
    auto reserve = [&](const char* id, suite::FieldMap quantities, double pct) {
        EXPECT_TRUE(engine.reserve(id, quantities).ok()) << id;
        seed.connection().execute("UPDATE work_orders SET qty_reserved_pct = ? WHERE id = ?", {pct, id});
    };
    reserve("wo-WO-002", {{p.screw, 120.0}, {p.paint, 12.0}}, 100.0);
    reserve("wo-WO-003", {{p.screw, 80.0}, {p.sheet, 25.0}, {p.paint, 2.5}}, 100.0);
    reserve("wo-WO-004", {{p.screw, 60.0}, {p.paint, 3.5}}, 3.5 / 6.0 * 100.0);
    return p;
}

}  // namespace torva::testing
