/*
 * Checks how the next item code is chosen. Each parameter case seeds the materials table with
 * codes, then asks for the next material code, the next finished-good code and the next
 * "M"-prefixed code. The cases show that a code counts only when it is the exact uppercase prefix
 * followed by nothing but ASCII digits. The next code is the largest such number plus one,
 * zero-padded to five digits and allowed to grow longer. Further tests run the generator inside a
 * caller's open transaction and keep ItemCodeSequence in step with the generator.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plant/store/constants.h"
#include "plant/store/database.h"
#include "plant/store/item_code_generator.h"
#include "test_env.h"

using namespace torva;
using namespace torva::plant;

namespace {

// Only the code and the type matter to the generator. The id is fresh, and the name and timestamps
// are fixed filler.
void add_item(Connection& conn, const std::string& code, const char* type = MATERIAL_TYPE_MATERIAL) {
    conn.execute(
        "INSERT INTO materials (id, code, name, type, created_at, updated_at) VALUES (?, ?, 'Item', ?, 'a', 'a')",
        {new_uuid(), code, type});
}

// Every code goes in with the default material type. The "FG00003" case still yields FG00004, so
// finished-good codes are found by prefix, not by type.
void add_items(const Database& db, const std::vector<std::string>& codes) {
    db.transaction([&](Connection& c) {
        for (const auto& code : codes) add_item(c, code);
    });
}

// name becomes the test's suffix. existing lists the codes stored before asking, and the two
// strings are the expected answers.
struct CodeCase {
    const char* name;
    std::vector<std::string> existing;
    std::string next_material;
    std::string next_fg;
};

class NextCode : public ::testing::TestWithParam<CodeCase> {};

}  // namespace

// generate_code("M") must agree with generate_material_code, so the material path is the plain "M"
// prefix.
TEST_P(NextCode, FromTheExistingCodes) {
    const auto& c = GetParam();
    // The Empty case expects M00001, so each case must start with no materials.
    Database db = torva::testing::make_database();
    add_items(db, c.existing);
    ItemCodeGenerator gen(db);
    EXPECT_EQ(gen.generate_material_code(), c.next_material);
    EXPECT_EQ(gen.generate_fg_code(), c.next_fg);
    EXPECT_EQ(gen.generate_code("M"), c.next_material);
}

// Adding one to forty nines needs 41 digits, far beyond any built-in integer. The expected "M1"
// plus forty zeros shows the number is neither truncated nor overflowed.
const std::string kNines(40, '9');

// Traces of the cases: M12 counts as 12, so the next is M00013. Leading zeros in M000000000000041
// give 41 and then M00042, back at five digits. Lowercase, dashes, spaces, trailing letters and
// non-ASCII digits are all ignored. MX00009 does not count toward "M".
INSTANTIATE_TEST_SUITE_P(
    ItemCodes, NextCode,
    ::testing::Values(
        CodeCase{"Empty", {}, "M00001", "FG00001"},
        CodeCase{"SevenMaterialsAndAFinishedGood",
                 {"M00001", "M00002", "M00003", "M00004", "M00005", "M00006", "M00007", "FG00003"},
                 "M00008",
                 "FG00004"},
        CodeCase{"PastFiveDigits", {"M99999"}, "M100000", "FG00001"},
        CodeCase{"PastSixDigits", {"M99999", "M100000"}, "M100001", "FG00001"},
        CodeCase{"OtherFormsTakeNoPart", {"MAT-7", "m00009", "M", "M12a", "M 5", "FG", "fg00004"}, "M00001", "FG00001"},
        CodeCase{"TypedShortCodeCounts", {"M12", "M00005"}, "M00013", "FG00001"},
        CodeCase{"LeadingZerosDoNotCount", {"M000000000000041"}, "M00042", "FG00001"},
        CodeCase{"ZeroGivesOne", {"M00000"}, "M00001", "FG00001"},
        CodeCase{"VeryLongDigitRun", {"M" + kNines, "M00003"}, "M1" + std::string(40, '0'), "FG00001"},
        // Arabic-Indic and full-width digits are digits elsewhere, but not here.
        CodeCase{"OnlyAsciiDigits", {"M00003", "M\u0661\u0662\u0663", "M\uff19\uff19"}, "M00004", "FG00001"},
        CodeCase{"PrefixIsNotAPrefixOfAnother", {"MX00009", "FGX00009", "M00002"}, "M00003", "FG00001"}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

// Without a prefix, only codes of exactly six ASCII digits count. Here 000123 counts, while 99999,
// 1234567, M00500 and 00012a do not, so the next code is 000124.
TEST(ItemCodes, WithoutPrefixOnlySixDigitCodesCount) {
    Database db = torva::testing::make_database();
    add_items(db, {"000123", "99999", "1234567", "M00500", "00012a"});
    EXPECT_EQ(ItemCodeGenerator(db).generate_code(), "000124");
    // A second database, under its own name, has no items and gives the lowest code.
    Database empty = torva::testing::make_database("empty.db");
    EXPECT_EQ(ItemCodeGenerator(empty).generate_code(), "000001");
}

// A generator built on a Connection reads through it, so rows inserted in its open transaction
// count at once. A generator on the Database sees only committed rows.
TEST(ItemCodes, OnTheCallersConnectionItsOwnUncommittedItemsCount) {
    Database db = torva::testing::make_database();
    add_items(db, {"M00001"});
    Connection conn = db.get_connection();
    TransactionScope scope(conn);
    ItemCodeGenerator in_transaction(conn);
    std::string first = in_transaction.generate_material_code();
    EXPECT_EQ(first, "M00002");
    add_item(conn, first);
    EXPECT_EQ(in_transaction.generate_material_code(), "M00003");
    // No FG code exists yet, so this inserts FG00001 as a finished good, and the next call gives
    // FG00002.
    add_item(conn, in_transaction.generate_fg_code(), MATERIAL_TYPE_FG);
    EXPECT_EQ(in_transaction.generate_fg_code(), "FG00002");
    // Outside the transaction nothing of it is seen yet.
    EXPECT_EQ(ItemCodeGenerator(db).generate_material_code(), "M00002");
    // After commit, M00001 and M00002 are visible to everyone, so the next code is M00003.
    scope.commit();
    EXPECT_EQ(ItemCodeGenerator(db).generate_material_code(), "M00003");
}

// The in-memory sequence must give what the generator gives after every insert, whatever the
// inserted codes look like, and step over codes the caller marks as taken.
TEST(ItemCodes, SequenceFollowsTheGeneratorThroughInserts) {
    Database db = torva::testing::make_database();
    add_items(db, {"M00003", "M00004", "FG00009"});
    Connection conn = db.get_connection();
    // Taking the write lock up front means nothing else changes the table while the sequence and
    // the generator are compared. The rollback at the end discards every insert.
    conn.begin_immediate();
    // The sequence is built once and then learns of inserts only through note_inserted. The
    // generator re-reads the table on every call.
    ItemCodeSequence seq(conn, "M");
    ItemCodeGenerator gen(conn);
    // An empty entry inserts whatever the generator proposed. Trace: M00005 and M00006 go in;
    // M00050 lifts the maximum to 50; MAT-99 and m00200 change nothing, so M00051 follows; M99999
    // then makes the next one M100000.
    const std::vector<std::string> inserted = {"", "", "M00050", "MAT-99", "m00200", "", "M00052", "", "M99999", ""};
    for (const std::string& code : inserted) {
        std::string expected = gen.generate_material_code();
        // ASSERT stops at the first divergence, since every later step would compare against an
        // already-different state.
        ASSERT_EQ(seq.next(), expected);
        std::string actual = code.empty() ? expected : code;
        add_item(conn, actual);
        // Noting MAT-99 or m00200 must leave the sequence unchanged, matching the generator
        // ignoring those forms.
        seq.note_inserted(actual);
    }
    EXPECT_EQ(seq.next(), "M100001");
    // Codes marked as taken are stepped over; nothing is drawn until an insert is noted.
    auto taken = [](const std::string& c) { return c == "M100001" || c == "M100002"; };
    // M100001 and M100002 are skipped. The repeated call gives the same code, so next reserves
    // nothing by itself.
    EXPECT_EQ(seq.next(taken), "M100003");
    EXPECT_EQ(seq.next(taken), "M100003");
    conn.rollback();
}
