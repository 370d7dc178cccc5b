// The BOM service without widgets: the lines with their prices of the day, versions, lines,
// finished goods and their codes, deletes, exports and the replacing import.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QProcess>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "plant/services/bom_service.h"
#include "plant/services/detail/bom_sql.h"
#include "plant/services/pricing.h"
#include "plant/store/constants.h"
#include "plant/store/database.h"
#include "plant/store/multiuser_utils.h"
#include "seed.h"
#include "test_env.h"
#include "xlsx/workbook.h"

using namespace torva;
using namespace torva::plant;
using torva::testing::PlantSeed;

namespace {

// Builds a yyyy-MM-dd date string offset from the current day, so every price window in these
// tests is relative to the day the test runs; for example day(-1) is yesterday and day(0) is
// today.
std::string day(int offset) { return QDate::currentDate().addDays(offset).toString("yyyy-MM-dd").toStdString(); }

// "Chair" (FG00001) with version 1.0 and "Steel" (M00001), as the tab tests use them.
class BomServiceTest : public ::testing::Test {
protected:
    // Members initialise in declaration order, so the database exists before the seed and the
    // service use it. The product FG00001 is seeded before its version 1.0 is.
    Database db = torva::testing::make_database();
    PlantSeed seed{db};
    BomService service{db};
    std::string steel = seed.material("M00001", "Steel");
    std::string chair = seed.product("FG00001", "Chair");
    std::string v1 = seed.version("FG00001", "1.0");

    // Returns the first column of the first row as an integer. at(0) throws if the query returns
    // no rows, so it suits COUNT and similar single-row queries.
    long long count(const std::string& sql, const Params& params = {}) {
        return db.execute_query(sql, params).at(0)[0].as_int();
    }
};

// Trace callback for sqlite3_trace_v2: ctx points at an int that is bumped once per traced event,
// and returning 0 is what the callback signature expects.
int count_statements(unsigned, void* ctx, void*, void*) {
    ++*static_cast<int*>(ctx);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- line prices

TEST_F(BomServiceTest, LinePricesFollowThePriceOfTheDay) {
    // Each case seeds zero or more prices for a fresh material and names the unit price a BOM line
    // should show today.
    struct Case {
        const char* name;
        // Tuple fields in the order seed.price takes them: price, valid-from day, optional
        // valid-to day, active flag, creation timestamp.
        std::vector<std::tuple<double, std::string, std::optional<std::string>, bool, std::string>> prices;
        double expected;
    };
    // The cases pin down the boundaries. A valid-to of today still counts, while yesterday or a
    // start of tomorrow gives 0. A missing or empty end is open. Among overlapping prices the
    // latest start wins even if it was created earlier, and on equal starts the later creation
    // wins.
    const std::vector<Case> cases = {
        {"none", {}, 0.0},
        {"inactive", {{7.0, day(-10), std::nullopt, false, "2025-01-01T00:00:00Z"}}, 0.0},
        {"ended yesterday", {{7.0, day(-10), day(-1), true, "2025-01-01T00:00:00Z"}}, 0.0},
        {"ends today", {{6.5, day(-10), day(0), true, "2025-01-01T00:00:00Z"}}, 6.5},
        {"starts tomorrow", {{9.0, day(1), std::nullopt, true, "2025-01-01T00:00:00Z"}}, 0.0},
        {"open end", {{4.0, day(-30), std::nullopt, true, "2025-01-01T00:00:00Z"}}, 4.0},
        {"empty end is open", {{4.5, day(-30), std::string(), true, "2025-01-01T00:00:00Z"}}, 4.5},
        {"latest start wins",
         {{4.0, day(-30), std::nullopt, true, "2025-01-02T00:00:00Z"}, {5.0, day(-3), std::nullopt, true, "2025-01-01T00:00:00Z"}},
         5.0},
        {"same start: later created wins",
         {{8.0, day(-5), std::nullopt, true, "2025-01-02T00:00:00Z"}, {3.0, day(-5), std::nullopt, true, "2025-01-01T00:00:00Z"}},
         8.0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own material code (M91, M92, …), so prices from one case never apply
        // to another.
        const std::string code = "M9" + std::to_string(++n);
        const std::string material = seed.material(code, c.name);
        for (const auto& [price, from, to, active, created] : c.prices) seed.price(material, price, from, to, active, created);
        // Every line uses quantity 2.5, so cost is 2.5 times the unit price; for example "ends
        // today" gives 2.5 × 6.5 = 16.25.
        const std::string line = seed.line(v1, "FG00001", material, 2.5);
        bool found = false;
        // Lines for v1 accumulate across cases, so only the line seeded in this case is checked,
        // and found makes sure it was listed at all.
        for (const BomLineRow& r : service.lines(v1)) {
            if (r.id != line) continue;
            found = true;
            EXPECT_DOUBLE_EQ(r.unit_price, c.expected);
            EXPECT_DOUBLE_EQ(r.cost(), 2.5 * c.expected);
            EXPECT_EQ(r.material_code, code);
        }
        EXPECT_TRUE(found);
        // The one rule of the price of the day says the same.
        EXPECT_DOUBLE_EQ(PricingService(db).price_of_day(material).value_or(0.0), c.expected);
    }
}

// Counts the SQL statements that read_bom_lines runs on a fresh connection, for one version or for
// all versions.
TEST_F(BomServiceTest, LinesLoadInOneStatementWhateverTheirNumber) {
    auto statements_for = [&](const std::optional<std::string>& version) {
        Connection conn = db.get_connection();
        int statements = 0;
        // SQLITE_TRACE_STMT fires as each statement starts, so statements ends up holding the
        // number of statements the read ran.
        sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_STMT, count_statements, &statements);
        const auto rows = detail::read_bom_lines(conn, version, price_day_today());
        return std::pair(statements, rows.size());
    };
    seed.price(steel, 2.0, day(-1));
    for (int i = 0; i < 3; ++i) seed.line(v1, "FG00001", steel, 1.0 + i);
    const auto few = statements_for(v1);
    EXPECT_EQ(few.second, 3u);
    // The 60 extra materials, prices and lines are seeded inside one transaction.
    seed.begin();
    for (int i = 0; i < 60; ++i) {
        const std::string m = seed.material("MX" + std::to_string(i));
        seed.price(m, 1.0 + i, day(-2));
        seed.line(v1, "FG00001", m, 1.0);
    }
    seed.commit();
    const auto many = statements_for(v1);
    // 3 earlier lines plus 60 new ones gives 63. The statement count must not grow with the number
    // of lines or with the distinct materials priced.
    EXPECT_EQ(many.second, 63u);
    EXPECT_EQ(many.first, few.first);
    EXPECT_EQ(statements_for(std::nullopt).first, few.first);
    // Both the per-version and the all-versions reads use exactly one statement.
    EXPECT_EQ(few.first, 1);
}

// Lines of one version come ordered by material code. The full listing orders by product code and
// then material code, which is why Glue (M00000) comes before Steel under FG00002.
TEST_F(BomServiceTest, LinesOfAVersionByMaterialCodeAllByProductThenMaterial) {
    const std::string table = seed.product("FG00002", "Table");
    (void)table;
    const std::string v2 = seed.version("FG00002", "1.0");
    const std::string wood = seed.material("M00002", "Wood");
    const std::string glue = seed.material("M00000", "Glue");
    seed.line(v2, "FG00002", steel, 1.0);
    seed.line(v1, "FG00001", wood, 1.0);
    seed.line(v1, "FG00001", steel, 1.0);
    seed.line(v2, "FG00002", glue, 1.0);
    // A line whose material row is gone is not listed.
    const std::string gone = seed.material("M00003", "Gone");
    seed.line(v1, "FG00001", gone, 1.0);
    // Switches off foreign key enforcement on the seed's connection, so the material row can be
    // deleted while a line still points at it.
    seed.connection().execute("PRAGMA foreign_keys=OFF");
    seed.exec("DELETE FROM materials WHERE id = ?", {gone});

    // Reduces rows to product/material code pairs, so the assertions compare both the order and
    // the membership.
    auto codes = [](const std::vector<BomLineRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.product_code + "/" + r.material_code);
        return out;
    };
    EXPECT_EQ(codes(service.lines(v1)), (std::vector<std::string>{"FG00001/M00001", "FG00001/M00002"}));
    EXPECT_EQ(codes(service.lines()),
              (std::vector<std::string>{"FG00001/M00001", "FG00001/M00002", "FG00002/M00000", "FG00002/M00001"}));
}

// Version text is compared as text, so "10" sorts before "2". FG00000 sorts ahead of FG00001
// whatever the version text.
TEST_F(BomServiceTest, VersionsInTextOrder) {
    seed.version("FG00001", "10");
    seed.version("FG00001", "2");
    seed.version("FG00000", "9");
    std::vector<std::string> got;
    for (const auto& v : service.versions()) got.push_back(v.product_code + " " + v.version);
    EXPECT_EQ(got, (std::vector<std::string>{"FG00000 9", "FG00001 1.0", "FG00001 10", "FG00001 2"}));
}

// ---------------------------------------------------------------- finished goods

TEST_F(BomServiceTest, TypedProductsAreLookedUpAmongFinishedGoodsByNameThenCode) {
    // A finished good whose name equals another good's code. The "FG00001" case below expects
    // FG00007, so a name match is tried before a code match.
    seed.product("FG00007", "FG00001");  // a good named like another's code: the name wins
    seed.product("FG00008", "Stool");
    seed.product("FG00009", "Stool");
    using S = ItemLookup::Status;
    struct Case {
        std::string text;
        S status;
        std::string code_or_name;  // Found: the code; otherwise the name reported
        // Only an ambiguous lookup fills codes, with every good sharing the name; the other cases
        // expect it empty.
        std::vector<std::string> codes = {};
    };
    // Matching is case-sensitive ("chair" is not found) and covers finished goods only, so raw
    // material codes and names are not found. The bracketed tag prefix is removed before matching.
    // When nothing matches, the reported name is the text without the tag.
    const std::vector<Case> cases = {
        {"Chair", S::Found, "FG00001"},
        {"FG00007", S::Found, "FG00007"},
        {"FG00001", S::Found, "FG00007"},
        // The code of an entry text decides; an unknown one leaves the whole text a new name.
        {"FG00001 - Chair", S::Found, "FG00001"},
        {"FG00008 - Stool", S::Found, "FG00008"},
        {"FG09999 - Chair", S::NotFound, "FG09999 - Chair"},
        {"Stool", S::Ambiguous, "Stool", {"FG00008", "FG00009"}},
        {"chair", S::NotFound, "chair"},
        {"M00001", S::NotFound, "M00001"},
        {"Steel", S::NotFound, "Steel"},
        // A price-list entry's tag reads as in the price dialog.
        {"[FG] FG00001 - Chair", S::Found, "FG00001"},
        {"[FG] Chair", S::Found, "FG00001"},
        {"[FG] FG09999 - Desk", S::NotFound, "FG09999 - Desk"},
        {"[M] M00001 - Steel", S::NotFound, "M00001 - Steel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ItemLookup found = service.find_finished_good(c.text);
        // ASSERT stops this case on a wrong status, so the field checks below only run against the
        // expected kind of result.
        ASSERT_EQ(found.status, c.status);
        EXPECT_EQ(found.status == S::Found ? found.item.code : found.name, c.code_or_name);
        EXPECT_EQ(found.codes, c.codes);
    }
    // finished_good returns an empty result for a raw material's id and the item for a finished
    // good's id.
    EXPECT_FALSE(service.finished_good(steel));  // a raw material is no finished good
    EXPECT_EQ(service.finished_good(chair)->name, "Chair");
}

// The next code follows the highest existing FG code: FG00001 exists, so the first new good is
// FG00002 and the next is FG00003. The M00009 material does not raise it.
TEST_F(BomServiceTest, NewFinishedGoodTakesTheNextCode) {
    seed.material("M00009", "Other");  // material codes do not count
    const ItemChoice made = service.create_finished_good("Table");
    EXPECT_EQ(made.code, "FG00002");
    const Row r = db.execute_query("SELECT * FROM materials WHERE id = ?", {made.id}).at(0);
    EXPECT_EQ(r["name"].as_text(), "Table");
    EXPECT_EQ(r["type"].as_text(), "FG");
    EXPECT_EQ(r["unit"].as_text(), "pcs");
    EXPECT_EQ(r["row_version"].as_int(), 0);
    EXPECT_EQ(service.create_finished_good("Desk").code, "FG00003");
}

// Run only by TwoProcessesCreatingFinishedGoodsGetDistinctCodes, in a child process.
TEST(BomCodesChild, CreatesFinishedGoods) {
    // Without the variable this is an ordinary test run and the test skips; the two-process test
    // sets it when it starts the child.
    const char* path = std::getenv("TORVA_BOM_CHILD_DB");
    if (!path) GTEST_SKIP() << "runs as a child of the two-process test";
    Database db(std::string{path});
    BomService service(db);
    const std::string who = std::getenv("TORVA_BOM_CHILD_NAME");
    // Each child creates 25 finished goods named after itself, all in the parent's database file.
    for (int i = 0; i < 25; ++i) service.create_finished_good(who + " " + std::to_string(i));
}

TEST_F(BomServiceTest, TwoProcessesCreatingFinishedGoodsGetDistinctCodes) {
    std::vector<std::unique_ptr<QProcess>> children;
    for (const char* name : {"A", "B"}) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TORVA_BOM_CHILD_DB", QString::fromStdString(db.db_path));
        env.insert("TORVA_BOM_CHILD_NAME", name);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        // Reruns this same test binary, filtered to the child test, so both children write to the
        // fixture's database at the same time.
        p->start(QCoreApplication::applicationFilePath(), {"--gtest_filter=BomCodesChild.CreatesFinishedGoods"});
        children.push_back(std::move(p));
    }
    for (auto& p : children) {
        // Waits up to 120000 ms per child. On a nonzero exit code the merged output is printed
        // with the failure.
        ASSERT_TRUE(p->waitForFinished(120000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << p->readAll().toStdString();
    }
    // The seeded Chair plus 2 × 25 children's goods gives 51 rows. 51 distinct codes means no code
    // was handed out twice, and the highest code is FG00051, so no numbers were skipped.
    EXPECT_EQ(count("SELECT COUNT(*) FROM materials WHERE type = 'FG'"), 51);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT code) FROM materials WHERE type = 'FG'"), 51);
    EXPECT_EQ(db.execute_query("SELECT MAX(code) FROM materials WHERE type = 'FG'").at(0)[0].as_text(), "FG00051");
}

// ---------------------------------------------------------------- versions and lines

TEST_F(BomServiceTest, NewVersionRefusesTheSameTextForTheSameProductOnly) {
    seed.product("FG00002", "Table");
    // Relies on the seed giving a product the id mat- followed by its code.
    const std::string table = "mat-FG00002";
    struct Case {
        std::string product_id, version;
        BomWriteResult expected;
    };
    // The same text for the same product is refused. Trailing spaces, other letter case and
    // another product all make a new version. A raw material's id or an unknown id is
    // ProductNotFound.
    const std::vector<Case> cases = {
        {chair, "1.0", BomWriteResult::VersionExists},
        {chair, "1.0 ", BomWriteResult::Done},  // the dialog trims; the service takes the text as given
        {chair, "V1", BomWriteResult::Done},
        {chair, "v1", BomWriteResult::Done},    // case counts
        {table, "1.0", BomWriteResult::Done},
        {steel, "2.0", BomWriteResult::ProductNotFound},
        {"no-such-id", "2.0", BomWriteResult::ProductNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // Fields are product id, version text, empty description, valid-from and no valid-to,
        // which the row checks below confirm are stored as given.
        const auto made = service.create_version({c.product_id, c.version, "", "2025-01-01", std::nullopt});
        EXPECT_EQ(made.result, c.expected);
    }
    const Row r = db.execute_query("SELECT * FROM bom_versions WHERE product_code = 'FG00001' AND version = 'V1'").at(0);
    EXPECT_TRUE(r["valid_to"].is_null());
    EXPECT_EQ(r["description"].as_text(), "");
    EXPECT_EQ(r["is_active"].as_int(), 1);
    EXPECT_EQ(r["row_version"].as_int(), 0);
    // The seeded 1.0 plus "1.0 ", "V1", "v1" and Table's 1.0 gives 5 versions.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bom_versions"), 5);
}

TEST_F(BomServiceTest, LinesGoOnlyToVersionsAndMaterialsThatStillExist) {
    const std::string v2 = seed.version("FG00001", "2.0");
    const std::string copper = seed.material("M00002", "Copper");
    // The same material twice: two lines.
    EXPECT_EQ(service.add_line({v1, steel, 2.0, "kg"}).result, BomWriteResult::Done);
    const AddedLine second = service.add_line({v1, steel, 3.0, "kg"});
    EXPECT_EQ(second.result, BomWriteResult::Done);
    EXPECT_EQ(second.product_code, "FG00001");
    EXPECT_EQ(second.version, "1.0");
    EXPECT_EQ(second.material_code, "M00001");
    EXPECT_EQ(count("SELECT COUNT(*) FROM bom_items WHERE version_id = ? AND material_id = ?", {v1, steel}), 2);

    seed.exec("DELETE FROM bom_versions WHERE id = ?", {v2});
    EXPECT_EQ(service.add_line({v2, steel, 1.0, "pcs"}).result, BomWriteResult::VersionNotFound);
    seed.exec("DELETE FROM materials WHERE id = ?", {copper});
    EXPECT_EQ(service.add_line({v1, copper, 1.0, "pcs"}).result, BomWriteResult::MaterialNotFound);
    // Chair exists but is a finished good, so it is refused as a line material just like a deleted
    // material.
    EXPECT_EQ(service.add_line({v1, chair, 1.0, "pcs"}).result, BomWriteResult::MaterialNotFound);  // no raw material
    // None of the refused adds wrote a row; only the two steel lines exist.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bom_items"), 2);
}

// A line's quantity is stored at the four decimals its field holds, added or edited, so what a
// reservation or backflush multiplies carries no float residue.
TEST_F(BomServiceTest, LineQuantitiesAreStoredAtTheirFourDecimals) {
    // 0.1 + 0.2 in doubles is 0.30000000000000004; rounding to four decimals stores exactly 0.3.
    const AddedLine added = service.add_line({v1, steel, 0.1 + 0.2, "kg"});
    ASSERT_EQ(added.result, BomWriteResult::Done);
    const auto quantity = [&] {
        return db.execute_query("SELECT quantity_required FROM bom_items WHERE id = ?", {added.id}).at(0)[0].as_double();
    };
    EXPECT_EQ(quantity(), 0.3);  // not 0.30000000000000004
    // The last argument is the row_version the edit expects: 0 after the add and 1 after this
    // first update.
    service.update_line(added.id, {.quantity_required = 0.7 - 0.4, .unit = std::nullopt}, 0);
    EXPECT_EQ(quantity(), 0.3);  // not 0.29999999999999993
    service.update_line(added.id, {.quantity_required = 1.23456, .unit = std::nullopt}, 1);
    // 1.23456 rounds at the fourth decimal to 1.2346.
    EXPECT_EQ(quantity(), 1.2346);
}

TEST_F(BomServiceTest, VersionEditsRenameKeepLinesAndRefuseASiblingsText) {
    seed.version("FG00001", "2.0");
    seed.line(v1, "FG00001", steel, 1.0);
    seed.line(v1, "FG00001", steel, 2.0);
    auto record = service.version_for_edit(v1);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->material_id, chair);
    // A clash with the sibling version 2.0 returns VersionExists, and row_version stays 0, so the
    // refused edit wrote nothing.
    EXPECT_EQ(service.update_version(v1, {.version = "2.0"}, record->row_version), BomWriteResult::VersionExists);
    EXPECT_EQ(service.version_for_edit(v1)->row_version, 0);
    // The successful rename raises row_version to 1. The lines stay attached by id, so the count
    // is still 2.
    EXPECT_EQ(service.update_version(v1, {.version = "1.1"}, record->row_version), BomWriteResult::Done);
    EXPECT_EQ(service.version_for_edit(v1)->version, "1.1");
    EXPECT_EQ(service.line_count(v1), 2);
    // A stale version is refused and nothing changes.
    EXPECT_THROW(service.update_version(v1, {.version = "1.2"}, record->row_version), OptimisticLockError);
    EXPECT_EQ(service.version_for_edit(v1)->version, "1.1");
    // Only the fields given are written.
    seed.exec("UPDATE bom_versions SET valid_to = NULL, description = 'keep' WHERE id = ?", {v1});
    // Only valid_from is given. valid_to stays NULL and description stays 'keep', and row_version
    // rises from 1 to 2.
    EXPECT_EQ(service.update_version(v1, {.valid_from = "2025-03-01"}, 1), BomWriteResult::Done);
    const auto after = service.version_for_edit(v1);
    EXPECT_FALSE(after->valid_to);
    EXPECT_EQ(after->description, "keep");
    EXPECT_EQ(after->valid_from, "2025-03-01");
    EXPECT_EQ(after->row_version, 2);
}

TEST_F(BomServiceTest, DeletingAVersionTakesItsLinesAtOnceOrNothing) {
    for (int i = 0; i < 3; ++i) seed.line(v1, "FG00001", steel, 1.0 + i);
    const std::string v2 = seed.version("FG00001", "2.0");
    seed.line(v2, "FG00001", steel, 1.0);
    // A work order referencing v2 is what makes the database refuse v2's delete below.
    seed.order({.product_code = "FG00001", .bom_version_id = v2});

    EXPECT_EQ(service.line_count(v1), 3);
    // found says the version row existed, and lines counts the bom_items removed with it.
    const DeletedRows deleted = service.delete_version(v1);
    EXPECT_TRUE(deleted.found);
    EXPECT_EQ(deleted.lines, 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bom_versions WHERE id = ?", {v1}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bom_items WHERE version_id = ?", {v1}), 0);

    // A work order uses the version: the database refuses, and the lines stay too.
    EXPECT_THROW(service.delete_version(v2), IntegrityError);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bom_versions WHERE id = ?", {v2}), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bom_items WHERE version_id = ?", {v2}), 1);

    // Deleting what is already gone reports found false rather than throwing, for versions and
    // lines alike.
    EXPECT_FALSE(service.delete_version(v1).found);
    const std::string line = seed.line(v2, "FG00001", steel, 5.0);
    EXPECT_TRUE(service.delete_line(line).found);
    EXPECT_FALSE(service.delete_line(line).found);
}

// ---------------------------------------------------------------- workbooks

TEST_F(BomServiceTest, ExportsCountTheRowsWritten) {
    const std::string v2 = seed.version("FG00001", "2.0");
    seed.line(v1, "FG00001", steel, 1.0);
    seed.line(v2, "FG00001", steel, 2.0);
    seed.line(v2, "FG00001", steel, 3.0);
    const auto path = (torva::testing::test_dir() / "lines.xlsx").string();
    // Exports lines of every version: one from v1 and two from v2 gives 3, and the sheet read back
    // has the same 3 rows.
    const BomExportResult lines = service.export_lines(path);
    EXPECT_TRUE(lines.written);
    EXPECT_EQ(lines.rows, 3);
    EXPECT_EQ(xlsx::read_first_sheet(path).rows.size(), 3u);
    const BomExportResult versions = service.export_versions((torva::testing::test_dir() / "v.xlsx").string());
    EXPECT_TRUE(versions.written);
    // Two versions exist, 1.0 and 2.0, so two rows.
    EXPECT_EQ(versions.rows, 2);

    Database empty = torva::testing::make_database("empty.db");
    const auto none = (torva::testing::test_dir() / "none.xlsx").string();
    // With nothing to export, written is false and no file is created at the path.
    EXPECT_FALSE(BomService(empty).export_lines(none).written);
    EXPECT_FALSE(std::filesystem::exists(none));
}

TEST_F(BomServiceTest, ImportReportsFailedRows) {
    const auto path = (torva::testing::test_dir() / "bom.xlsx").string();
    // Header cells and the expected error text stay as the service spells them. The data rows are
    // spreadsheet rows 2 and 3, since the header is row 1.
    xlsx::write_table_workbook(path, {"Proizvod", "Verzija", "Materijal", "Kolicina"},
                               {{"FG00001", "3.0", "Steel", 2.0}, {"FG00001", "3.0", "Unobtainium", 1.0}});
    const BomTotals before = service.totals();
    EXPECT_EQ(before.versions, 1);
    // One unknown material fails the whole import: nothing is imported and version 3.0 is never
    // created.
    const BomImportResult result = service.import_workbook(path);
    // The refused row keeps the old BOMs in place and is named.
    EXPECT_FALSE(result.imported);
    EXPECT_EQ(result.failed_rows, 1);
    EXPECT_EQ(result.imported_rows, 0);
    // The error names spreadsheet row 3, the Unobtainium row.
    EXPECT_EQ(result.first_errors, std::vector<std::string>{"Red 3: Materijal 'Unobtainium' nije pronađen"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM bom_versions WHERE version = '3.0'"), 0);
    // The version total is unchanged, so the import left the earlier BOMs in place.
    EXPECT_EQ(service.totals().versions, before.versions);
}
