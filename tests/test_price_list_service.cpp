// The price list service without widgets: the list, item look-up and creation with drawn codes,
// the writes of the price dialogs, and two program copies creating items at once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdlib>
#include <iostream>
#include <regex>
#include <set>
#include <string>

#include "common/time_text.h"
#include "plant/services/price_list_service.h"
#include "plant/store/database.h"
#include "plant/store/multiuser_utils.h"
#include "seed.h"
#include "test_env.h"

using namespace torva;
using namespace torva::plant;
using torva::testing::PlantSeed;

namespace {

// Every test gets a fresh database with two materials and one product. The members are initialised
// in the order they are declared, so the database exists before the seed, the seeded items and the
// service use it.
class PriceListServiceTest : public ::testing::Test {
protected:
    Database db = torva::testing::make_database();
    PlantSeed seed{db};
    std::string steel = seed.material("M00001", "Steel");
    std::string grade_a = seed.material("M00002", "Steel - Grade A");
    std::string chair = seed.product("FG00001", "Chair");
    PriceListService service{db};

    // The first materials row with that code; at() throws if there is none.
    Row item(const std::string& code) {
        return db.execute_query("SELECT * FROM materials WHERE code = ?", {code}).at(0);
    }
    // First column of the first row as an integer, for COUNT queries.
    long long count(const std::string& sql, const Params& params = {}) {
        return db.execute_query(sql, params).at(0)[0].as_int();
    }
};

// Matches a UTC stamp given to the second, in the form of a four-digit year, two-digit fields, a
// 'T' between date and time, and a trailing 'Z'.
bool stamp_form(const std::string& s) { return std::regex_match(s, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")); }

}  // namespace

TEST_F(PriceListServiceTest, ListsEveryPriceOfAnExistingItemByCodeThenLatestStart) {
    seed.price(chair, 100, "2025-01-01");
    seed.price(steel, 10, "2024-01-01", "2024-12-31");
    // The false makes this price inactive, which row 1 below confirms.
    seed.price(steel, 12, "2025-03-01", std::nullopt, false);
    // A price whose item is gone is not listed.
    seed.exec("PRAGMA foreign_keys=OFF");
    seed.exec("INSERT INTO price_list (id, material_id, sifra, unit_price, valid_from, created_at, updated_at) "
              "VALUES ('orphan', 'no-such-item', 'X1', 1.0, '2025-01-01', 'a', 'a')");

    // Three rows: the orphan is dropped. FG00001 sorts before M00001, and within steel the 2025
    // start comes before the 2024 one.
    const auto rows = service.list_prices();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].code, "FG00001");
    EXPECT_EQ(rows[1].unit_price, 12);
    EXPECT_FALSE(rows[1].is_active);
    EXPECT_FALSE(rows[1].valid_to.has_value());
    EXPECT_EQ(rows[2].valid_from, "2024-01-01");
    EXPECT_EQ(rows[2].valid_to, "2024-12-31");
    EXPECT_EQ(rows[2].name, "Steel");
    EXPECT_TRUE(rows[2].is_active);
}

TEST_F(PriceListServiceTest, TypedTextsNameOneItemOfTheTypeOrAreRefusedAsAmbiguous) {
    seed.material("M00009", "M00001");  // an item named like another item's code: the name wins
    seed.material("M00003", "Steel");   // a second "Steel"
    using S = ItemLookup::Status;
    struct Case {
        const char* text;
        const char* type;
        S status;
        const char* code;  // Found: the item's; otherwise the name the lookup reports
        // Codes of the items that share an ambiguous name, in code order; empty in every other
        // case.
        std::vector<std::string> codes = {};
    };
    const std::vector<Case> cases = {
        {"M00001", "Material", S::Found, "M00009"},
        {"Steel - Grade A", "Material", S::Found, "M00002"},
        {"FG00001", "FG", S::Found, "FG00001"},
        // The code in an entry decides, tagged or not, whatever name follows it.
        {"[M] M00003 - Steel", "Material", S::Found, "M00003"},
        {"M00003 - Steel", "Material", S::Found, "M00003"},
        {"[M] M00001 - Steel", "Material", S::Found, "M00001"},
        {"M00002 - Steel", "Material", S::Found, "M00002"},
        {"[FG] FG00001 - Chair", "FG", S::Found, "FG00001"},
        // A name alone that several items share names none of them.
        {"Steel", "Material", S::Ambiguous, "Steel", {"M00001", "M00003"}},
        {"X - Steel", "Material", S::Ambiguous, "Steel", {"M00001", "M00003"}},
        {"M00001 - Steel", "FG", S::NotFound, "Steel"},  // codes count within the type
        {"Chair", "Material", S::NotFound, "Chair"},
        {"steel", "Material", S::NotFound, "steel"},
        {"Q - Brass", "Material", S::NotFound, "Brass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ItemLookup got = service.find_item(c.text, c.type);
        ASSERT_EQ(got.status, c.status);
        if (c.status == S::Found) {
            EXPECT_EQ(got.item.code, c.code);
            EXPECT_EQ(got.item.type, c.type);
        } else {
            EXPECT_EQ(got.name, c.code);
        }
        EXPECT_EQ(got.codes, c.codes);
    }
    // joined_codes lists the shared codes separated by ", ".
    EXPECT_EQ(joined_codes(service.find_item("Steel", "Material")), "M00001, M00003");
}

TEST_F(PriceListServiceTest, CreatedItemsDrawTheNextCodeOfTheirType) {
    const PriceItem a = service.create_item("Aluminium", "Material");
    const PriceItem b = service.create_item("Table", "FG");
    // M00001 and M00002 are seeded, so the next material is M00003; FG00001 is seeded, so the next
    // product is FG00002.
    EXPECT_EQ(a.code, "M00003");
    EXPECT_EQ(b.code, "FG00002");
    const Row row = item("M00003");
    EXPECT_EQ(row["id"].as_text(), a.id);
    EXPECT_EQ(row["unit"].as_text(), "pcs");
    EXPECT_EQ(row["type"].as_text(), "Material");
    // A new item starts at version 0 with one stamp used for both created_at and updated_at.
    EXPECT_EQ(row["row_version"].as_int(), 0);
    EXPECT_TRUE(stamp_form(row["created_at"].as_text()));
    EXPECT_EQ(row["created_at"], row["updated_at"]);
    // next_code only reports the code after the one just taken by the Table item.
    EXPECT_EQ(service.next_code("FG"), "FG00003");
}

TEST_F(PriceListServiceTest, MaterialCreationGeneratesChecksAndStampsUtc) {
    const std::string before = get_current_datetime_utc_iso();
    // An empty code asks the service to draw the next FG code; the given unit "kom" is stored as
    // it is.
    const CreatedMaterial fg = service.create_material({"", "Table", "FG", "kom"});
    EXPECT_TRUE(fg.created);
    EXPECT_EQ(fg.code, "FG00002");
    const Row row = item("FG00002");
    EXPECT_EQ(row["unit"].as_text(), "kom");
    // The fixed-width UTC form sorts as text in time order, so the stamp must lie between the two
    // readings taken around the call.
    EXPECT_GE(row["created_at"].as_text(), before);
    EXPECT_LE(row["created_at"].as_text(), get_current_datetime_utc_iso());

    // A code already in use is not created; the code is returned with created set to false.
    const CreatedMaterial taken = service.create_material({"M00001", "Another", "Material", "pcs"});
    EXPECT_FALSE(taken.created);
    EXPECT_EQ(taken.code, "M00001");
    // Three seeded items plus Table; the refused material added no row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM materials"), 4);
}

TEST_F(PriceListServiceTest, AddedPriceIsActiveAtVersionZeroAndNeedsItsItem) {
    // Item id, price, unit, start and no end.
    const auto added = service.add_price({steel, 12.5, "kg", "2025-01-01", std::nullopt});
    ASSERT_TRUE(added);
    EXPECT_EQ(added->code, "M00001");
    const Row p = db.execute_query("SELECT * FROM price_list").at(0);
    // The item's code is copied into the price row's sifra column.
    EXPECT_EQ(p["sifra"].as_text(), "M00001");
    EXPECT_EQ(p["unit_price"].as_double(), 12.5);
    EXPECT_EQ(p["uom"].as_text(), "kg");
    EXPECT_TRUE(p["valid_to"].is_null());
    EXPECT_EQ(p["is_active"].as_int(), 1);
    EXPECT_EQ(p["row_version"].as_int(), 0);
    EXPECT_TRUE(stamp_form(p["created_at"].as_text()));

    // An unknown item id gives an empty result and writes nothing.
    EXPECT_FALSE(service.add_price({"no-such-item", 1.0, "pcs", "2025-01-01", "2025-12-31"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM price_list"), 1);
}

TEST_F(PriceListServiceTest, UpdateWritesOnlyTheGivenFieldsUnderTheVersion) {
    // 0.125 is exact in binary, so the as_double equality below holds exactly.
    const std::string id = seed.price(steel, 0.125, "2025-01-01", "2025-12-31");
    const auto loaded = service.load_for_edit(id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->row_version, 0);
    EXPECT_EQ(loaded->code, "M00001");

    PriceChanges open_end;
    // Only the end is given, set to no value. The price read below shows that a field not given is
    // kept.
    open_end.valid_to = std::optional<std::string>();
    // Version 0 matches the loaded row, so the write succeeds and raises the version to 1.
    service.update_price(id, open_end, 0);
    Row p = db.execute_query("SELECT * FROM price_list WHERE id = ?", {id}).at(0);
    EXPECT_TRUE(p["valid_to"].is_null());
    EXPECT_EQ(p["unit_price"].as_double(), 0.125);
    EXPECT_EQ(p["row_version"].as_int(), 1);

    PriceChanges unit;
    unit.uom = "kg";
    // The version 0 passed here is now stale, so the change is refused and the unit stays at the
    // seeded "pcs".
    EXPECT_THROW(service.update_price(id, unit, 0), OptimisticLockError);
    EXPECT_EQ(db.execute_query("SELECT uom FROM price_list WHERE id = ?", {id}).at(0)[0].as_text(), "pcs");
}

TEST_F(PriceListServiceTest, LoadAndDeleteOfARowThatIsGone) {
    const std::string id = seed.price(steel, 5, "2025-01-01");
    // The first delete removes the row; the second finds nothing, and loading it then gives an
    // empty result.
    EXPECT_TRUE(service.delete_price(id));
    EXPECT_FALSE(service.delete_price(id));
    EXPECT_FALSE(service.load_for_edit(id));
}

// ---------------------------------------------------------------- two program copies

namespace {
// Environment variables through which the parent passes the database path and the item name prefix
// to each copy.
constexpr const char* kChildDbVariable = "TORVA_PRICE_CHILD_DB";
constexpr const char* kChildNameVariable = "TORVA_PRICE_CHILD_NAME";
constexpr int kItemsPerProcess = 50;
}  // namespace

// The body of one program copy: says "ready" once its database is open, waits for the parent's
// "go" on its input, then creates its items. Runs only when the test below starts this binary
// for it.
TEST(PriceListServiceCopies, ChildCreatesItems) {
    const char* path = std::getenv(kChildDbVariable);
    // Without the variable the test is skipped, so a normal run of the suite does nothing here.
    if (!path) GTEST_SKIP() << "runs as a child process of TwoCopiesDrawDistinctCodes";
    // Prefixes each created name with "Copy0" or "Copy1", which the parent's LIKE 'Copy%' query
    // selects.
    const std::string name = std::getenv(kChildNameVariable);
    Database db(path);
    PriceListService service(db);
    // std::endl flushes the output, so the parent sees "ready" before this copy blocks on its
    // input.
    std::cout << "ready" << std::endl;
    std::string go;
    // Returns on the parent's "go" line, or at end of input once the parent closes the channel.
    std::getline(std::cin, go);
    for (int i = 0; i < kItemsPerProcess; ++i) service.create_item(name + " " + std::to_string(i), "Material");
}

TEST(PriceListServiceCopies, TwoCopiesCreatingItemsAtOnceDrawDistinctCodes) {
    Database db = torva::testing::make_database();
    {
        // The seed is scoped to this block, so it is gone before the copies open the file.
        PlantSeed seed(db);
        seed.material("M00001", "Steel");
        seed.material("M00002", "Steel - Grade A");
        seed.product("FG00001", "Chair");
    }
    QProcess copies[2];
    for (int i = 0; i < 2; ++i) {
        // Each copy inherits the test's environment plus the database path and its own name
        // prefix.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildDbVariable, QString::fromStdString(db.db_path));
        env.insert(kChildNameVariable, QStringLiteral("Copy%1").arg(i));
        copies[i].setProcessEnvironment(env);
        // A copy's error output goes straight to the test's own, while its standard output is kept
        // for reading "ready".
        copies[i].setProcessChannelMode(QProcess::ForwardedErrorChannel);
        copies[i].setReadChannel(QProcess::StandardOutput);
        // Runs this same test binary, filtered to the child test only.
        copies[i].start(QCoreApplication::applicationFilePath(),
                        {"--gtest_filter=PriceListServiceCopies.ChildCreatesItems"});
    }
    // Both have their database open before either begins.
    for (auto& copy : copies) {
        ASSERT_TRUE(copy.waitForStarted(10000));
        QByteArray said;
        while (!said.contains("ready\n") && copy.waitForReadyRead(30000)) said += copy.readAll();
        ASSERT_TRUE(said.contains("ready\n")) << said.toStdString();
    }
    // "go" is sent only after both copies are ready, so their item creations overlap.
    for (auto& copy : copies) copy.write("go\n");
    for (auto& copy : copies) {
        ASSERT_TRUE(copy.waitForBytesWritten(10000));
        // Closing the channel after the write gives the copy end of input once "go" has been read.
        copy.closeWriteChannel();
    }
    for (auto& copy : copies) {
        ASSERT_TRUE(copy.waitForFinished(120000));
        EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit);
        // On a nonzero exit the copy's remaining output is printed.
        EXPECT_EQ(copy.exitCode(), 0) << copy.readAllStandardOutput().toStdString();
    }

    const auto rows = db.execute_query("SELECT code FROM materials WHERE name LIKE 'Copy%'");
    ASSERT_EQ(rows.size(), 2u * kItemsPerProcess);
    std::set<std::string> codes;
    for (const Row& r : rows) codes.insert(r[0].as_text());
    // All 100 created items must have distinct codes.
    EXPECT_EQ(codes.size(), 2u * kItemsPerProcess);
    // With M00001 and M00002 seeded, 100 distinct codes running from M00003 to M00102 can only be
    // that range with no gaps.
    EXPECT_EQ(*codes.begin(), "M00003");
    EXPECT_EQ(*codes.rbegin(), "M00102");
}
