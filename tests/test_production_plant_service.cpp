// Production plants and lines: what an insert writes, the uniqueness of codes, the plant list.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "plant/services/production_plant_service.h"
#include "plant/store/database.h"
#include "test_env.h"

using namespace torva;
using namespace torva::plant;

namespace {

// Each test gets a fresh database from make_database and a service bound to it.
class ProductionPlantServiceTest : public ::testing::Test {
protected:
    Database db = torva::testing::make_database();
    ProductionPlantService service{db};

    // Renders service.plants() as "code - name", keeping the order the service returns.
    std::vector<std::string> plant_texts() {
        std::vector<std::string> out;
        for (const auto& p : service.plants()) out.push_back(p.code + " - " + p.name);
        return out;
    }
};

TEST_F(ProductionPlantServiceTest, InsertsWriteTheirIdsStampsAndDefaults) {
    const ProductionPlant plant = service.add_plant("P1", "Pogon 1");
    const ProductionLine line = service.add_line(plant.id, "L1", "Linija 1");
    // Ids must be lower-case version-4 UUIDs, and stamps UTC to the second with a trailing Z.
    const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::regex stamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");

    auto p = db.execute_query("SELECT * FROM production_plants").at(0).to_map();
    EXPECT_TRUE(std::regex_match(p["id"].as_text(), uuid4)) << p["id"].as_text();
    EXPECT_EQ(p["id"].as_text(), plant.id);
    EXPECT_EQ(p["code"].as_text(), "P1");
    EXPECT_EQ(p["name"].as_text(), "Pogon 1");
    // Fields add_plant does not take default to an empty description and row_version 0. created_at
    // and updated_at get the same stamp on insert.
    EXPECT_EQ(p["description"], Value(""));
    EXPECT_EQ(p["row_version"], Value(0));
    EXPECT_TRUE(std::regex_match(p["created_at"].as_text(), stamp));
    EXPECT_EQ(p["created_at"], p["updated_at"]);

    auto l = db.execute_query("SELECT * FROM production_lines").at(0).to_map();
    EXPECT_TRUE(std::regex_match(l["id"].as_text(), uuid4));
    EXPECT_EQ(l["id"].as_text(), line.id);
    EXPECT_EQ(l["plant_id"].as_text(), plant.id);
    EXPECT_EQ(l["code"].as_text(), "L1");
    EXPECT_EQ(l["name"].as_text(), "Linija 1");
    EXPECT_EQ(l["description"], Value(""));
    // A new line starts active with is_active 1.
    EXPECT_EQ(l["is_active"], Value(1));
    EXPECT_EQ(l["row_version"], Value(0));
    EXPECT_EQ(l["created_at"], l["updated_at"]);
}

TEST_F(ProductionPlantServiceTest, CodesAreComparedExactlyAndUniqueWhereTheSchemaSaysSo) {
    const auto p1 = service.add_plant("P1", "Pogon 1");
    // "p1" is accepted next to "P1": the uniqueness check on codes is case-sensitive.
    const auto p1_lower = service.add_plant("p1", "Pogon malo");  // another code
    const auto p2 = service.add_plant("P2", "Pogon 2");
    try {
        service.add_plant("P1", "Opet");
        FAIL() << "a second P1 was written";
    } catch (const IntegrityError& e) {
        EXPECT_NE(std::string(e.what()).find("UNIQUE constraint failed: production_plants.code"), std::string::npos);
    }
    // Ordered by code (as SQLite compares texts: upper case first).
    EXPECT_EQ(plant_texts(), (std::vector<std::string>{"P1 - Pogon 1", "P2 - Pogon 2", "p1 - Pogon malo"}));

    // One line code repeats across three plants, including the lower-case one, but may not repeat
    // within a plant. A line for an unknown plant fails its foreign key.
    service.add_line(p1.id, "L1", "Linija 1");
    service.add_line(p2.id, "L1", "Linija 1");
    service.add_line(p1_lower.id, "L1", "Linija 1");
    EXPECT_THROW(service.add_line(p1.id, "L1", "Druga"), IntegrityError);
    try {
        service.add_line("no-such-plant", "L9", "Linija 9");
        FAIL() << "a line without its plant was written";
    } catch (const IntegrityError& e) {
        EXPECT_NE(std::string(e.what()).find("FOREIGN KEY constraint failed"), std::string::npos) << e.what();
    }
    // Three of each: neither refused plant nor refused line was written.
    EXPECT_EQ(db.execute_query("SELECT count(*) FROM production_lines").at(0)[0].as_int(), 3);
    EXPECT_EQ(db.execute_query("SELECT count(*) FROM production_plants").at(0)[0].as_int(), 3);
}

TEST_F(ProductionPlantServiceTest, EmptyEntriesAreRefusedBeforeAnySql) {
    // An empty code, name or plant id throws std::invalid_argument, and the count shows no line
    // row was written.
    EXPECT_THROW(service.add_plant("", "Pogon"), std::invalid_argument);
    EXPECT_THROW(service.add_plant("P1", ""), std::invalid_argument);
    const auto p = service.add_plant("P1", "Pogon");
    EXPECT_THROW(service.add_line(p.id, "", "Linija"), std::invalid_argument);
    EXPECT_THROW(service.add_line("", "L1", "Linija"), std::invalid_argument);
    EXPECT_EQ(db.execute_query("SELECT count(*) FROM production_lines").at(0)[0].as_int(), 0);
}

}  // namespace
