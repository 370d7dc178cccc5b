/*
 * Reads and inserts rows of production_plants and production_lines through the shared Database.
 * plants lists them by code. add_plant and add_line each check their text arguments, build the
 * record with a new id in memory, insert it in one transaction and return that same record, so the
 * caller gets the id without reading the row back.
 */
#include "plant/services/production_plant_service.h"

#include <stdexcept>

#include "plant/store/constants.h"
#include "plant/store/database.h"

namespace torva::plant {

std::vector<ProductionPlant> ProductionPlantService::plants() const {
    std::vector<ProductionPlant> out;
    // Columns are read by name, so their order in the SELECT list does not matter to the record.
    for (const Row& r : db_.execute_query("SELECT id, code, name FROM production_plants ORDER BY code"))
        out.push_back({r["id"].as_text(), r["code"].as_text(), r["name"].as_text()});
    return out;
}

ProductionPlant ProductionPlantService::add_plant(const std::string& code, const std::string& name) const {
    if (code.empty() || name.empty()) throw std::invalid_argument("A plant needs a code and a name");
    // The id is made before the transaction, so the returned record and the inserted row carry the
    // same value.
    ProductionPlant plant{new_uuid(), code, name};
    // One stamp serves both created_at and updated_at, so a new row has them equal.
    const std::string now = get_current_datetime_iso();
    db_.transaction([&](Connection& c) {
        c.execute("INSERT INTO production_plants (id, code, name, description, row_version, created_at, updated_at) "
                  "VALUES (?, ?, ?, '', ?, ?, ?)",
                  {plant.id, plant.code, plant.name, INITIAL_ROW_VERSION, now, now});
    });
    return plant;
}

ProductionLine ProductionPlantService::add_line(const std::string& plant_id, const std::string& code,
                                                const std::string& name) const {
    if (plant_id.empty() || code.empty() || name.empty())
        throw std::invalid_argument("A line needs a plant, a code and a name");
    ProductionLine line{new_uuid(), plant_id, code, name};
    const std::string now = get_current_datetime_iso();
    db_.transaction([&](Connection& c) {
        c.execute("INSERT INTO production_lines (id, plant_id, code, name, description, is_active, row_version, "
                  "created_at, updated_at) VALUES (?, ?, ?, ?, '', ?, ?, ?, ?)",
                  {line.id, line.plant_id, line.code, line.name, IS_ACTIVE_TRUE, INITIAL_ROW_VERSION, now, now});
    });
    return line;
}

}  // namespace torva::plant
