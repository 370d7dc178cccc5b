#pragma once
// Test support for the second shell's planning engines: the process's data service with a
// seed on it, the planning engine, work-order records built in memory, and small readers of
// the written rows.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "common/logger.h"
#include "suite/services/production_planning.h"
#include "suite/store/data_service.h"
#include "suite/store/models.h"
#include "suite_seed.h"
#include "test_env.h"

namespace torva::testing {

// A day of 2025 by its number within March (day 1 = 2025-03-01; 0 and below reach into February).
inline suite::Date march(int day) {
    return suite::Date{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + std::chrono::days{day - 1}};
}

inline suite::Date days_from_today(int n) {
    return suite::Date{std::chrono::sys_days{suite::local_today()} + std::chrono::days{n}};
}

// A work order as the planner view hands it to the engine.
inline suite::WorkOrder work_order(const std::string& product_code, long long quantity,
                                   std::optional<suite::Date> due_date = std::nullopt) {
    suite::WorkOrder wo;
    wo.id = "wo-mem-" + product_code;
    wo.order_number = "WO-" + product_code;
    wo.product_code = product_code;
    wo.quantity = quantity;
    wo.due_date = due_date;
    return wo;
}

class SuitePlanningFixture : public ::testing::Test {
protected:
    suite::DataService& svc = suite::get_data_service();
    SuiteSeed seed{svc};
    suite::ProductionPlanningEngine& engine = suite::get_production_planning_engine();

    sqlite::Value scalar(const std::string& sql, const sqlite::Params& params = {}) {
        auto c = svc.get_connection();
        auto r = c.query_one(sql, params);
        return r ? (*r)[0] : sqlite::Value();
    }
    long long count(const std::string& table) { return scalar("SELECT COUNT(*) FROM " + table).as_int(); }
    suite::FieldMaps rows(const std::string& sql, const sqlite::Params& params = {}) {
        auto c = svc.get_connection();
        return suite::to_field_maps(c.query(sql, params));
    }
    double current_stock(const std::string& material_id) {
        return scalar("SELECT current_stock FROM inventory WHERE material_id = ?", {material_id}).as_double();
    }
    double reserved_stock(const std::string& material_id) {
        return scalar("SELECT reserved_stock FROM inventory WHERE material_id = ?", {material_id}).as_double();
    }
    // Every table the writing operations touch, as one text, to show that nothing changed.
    std::string written_state() {
        std::string out;
        for (const char* table : {"inventory", "inventory_moves", "wo_reservations", "fifo_layers", "finished_goods",
                                  "work_orders"})
            for (const auto& r : rows(std::string("SELECT * FROM ") + table + " ORDER BY id")) out += r.dump() + "\n";
        return out;
    }
    std::string log_text() { return read_file(test_dir() / "logs" / "torva.log"); }
};

}  // namespace torva::testing
