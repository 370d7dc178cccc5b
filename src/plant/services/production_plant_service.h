#pragma once
// The company's production plants and the lines of each plant: add-only entry, and the list
// of plants the line form chooses from.
#include <string>
#include <vector>

#include "plant/store/database_fwd.h"

namespace torva::plant {

struct ProductionPlant {
    std::string id;
    std::string code;
    std::string name;
};

struct ProductionLine {
    std::string id;
    std::string plant_id;
    std::string code;
    std::string name;
};

class ProductionPlantService {
public:
    explicit ProductionPlantService(const Database& db) : db_(db) {}

    // Every plant, ordered by code.
    std::vector<ProductionPlant> plants() const;

    // Inserts a plant with a new id, an empty description and the local time stamp, in one
    // transaction. Code and name are stored as given (callers trim them) and must not be
    // empty (std::invalid_argument). A code that exists fails with the database's integrity
    // error; nothing is written.
    ProductionPlant add_plant(const std::string& code, const std::string& name) const;

    // Inserts an active line of the plant, as add_plant does. A code that exists in the same
    // plant, or a plant that does not exist, fails with the integrity error.
    ProductionLine add_line(const std::string& plant_id, const std::string& code, const std::string& name) const;

private:
    const Database& db_;
};

}  // namespace torva::plant
