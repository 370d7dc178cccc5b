// The second shell's time texts and its compact JSON text.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "suite/store/json_text.h"
#include "suite/store/time_text.h"

using namespace torva::suite;
using namespace std::chrono;

namespace {
// Builds a LocalDateTime from calendar fields plus an optional microsecond count, so the
// whole-second cases can leave out the fraction.
LocalDateTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long us = 0) {
    return local_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}
}  // namespace

// Each case is checked both ways. The fraction is written only when it is nonzero, and then always
// with six digits: 250000 µs gives ".250000" and 1 µs gives ".000001".
TEST(SuiteTimeText, LocalIsoTextsAndBack) {
    struct Case {
        LocalDateTime t;
        const char* text;
    };
    const Case cases[] = {
        {at(2025, 3, 14, 9, 5, 7), "2025-03-14T09:05:07"},
        {at(2025, 3, 14, 9, 5, 7, 250000), "2025-03-14T09:05:07.250000"},
        {at(1999, 12, 31, 23, 59, 59, 1), "1999-12-31T23:59:59.000001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_local_iso(c.t), c.text);
        EXPECT_EQ(parse_local_iso(c.text), c.t) << c.text;
    }
    LocalDateTime now = local_now();
    // The current time must survive a format and parse round trip unchanged, so formatting has to
    // keep every microsecond that local_now carries.
    EXPECT_EQ(parse_local_iso(format_local_iso(now)), now);
    // The time may or may not have a fraction, but local times never carry a zone mark. The UTC
    // stamp always ends in "Z" and has no fraction.
    EXPECT_TRUE(std::regex_match(local_iso_now(), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?)")));
    EXPECT_TRUE(std::regex_match(utc_timestamp(), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")));
    EXPECT_TRUE(std::regex_match(file_stamp(), std::regex(R"(\d{8}_\d{6})")));
    EXPECT_THROW(parse_local_iso("2025-03-14T09:05:07Z"), std::invalid_argument);  // carries a zone
}

// Cases with nullptr must throw invalid_argument. The others are parsed and written back in the
// canonical form that format_iso_datetime produces.
TEST(SuiteTimeText, IsoDateTimeReading) {
    struct Case {
        const char* text;
        const char* written;  // nullptr: unreadable
    };
    // Reading accepts a date alone (midnight), a space instead of "T", and minutes without
    // seconds. "Z" is written back as "+00:00" and "-0130" as "-01:30". Fractions are padded or
    // cut to six digits: ".5" becomes ".500000", and nine digits are cut to 123456. An impossible
    // date (2025-02-29), unpadded fields, an hour of 25, a bare dot, trailing text and an empty
    // string are all refused.
    const Case cases[] = {
        {"2025-03-14", "2025-03-14T00:00:00"},
        {"2025-03-14T09:05:07Z", "2025-03-14T09:05:07+00:00"},
        {"2025-03-14 09:05", "2025-03-14T09:05:00"},
        {"2025-03-14T09:05:07.5+02:00", "2025-03-14T09:05:07.500000+02:00"},
        {"2025-03-14T09:05:07-0130", "2025-03-14T09:05:07-01:30"},
        {"2025-03-14T09:05:07.123456789", "2025-03-14T09:05:07.123456"},
        {"2024-02-29", "2024-02-29T00:00:00"},
        {"2025-02-29", nullptr},
        {"2025-3-14", nullptr},
        {"14.03.2025", nullptr},
        {"2025-03-14T25:00", nullptr},
        {"2025-03-14T09:05:07.", nullptr},
        {"2025-03-14T09:05:07 extra", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        if (c.written)
            EXPECT_EQ(format_iso_datetime(parse_iso_datetime(c.text)), c.written) << c.text;
        else
            EXPECT_THROW(parse_iso_datetime(c.text), std::invalid_argument) << c.text;
    }
    // The date is taken from the text as written: 23:59:59Z stays on the 14th.
    EXPECT_EQ(format_date(parse_iso_date("2025-03-14T23:59:59Z")), "2025-03-14");
}

TEST(SuiteJsonText, CompactForm) {
    struct Case {
        const char* json;
        bool sort_keys;
        const char* text;
    };
    const Case cases[] = {
        {R"(["a", "b"])", false, R"(["a", "b"])"},
        {R"([])", false, R"([])"},
        {R"({})", false, R"({})"},
        {R"(["čip", "日本", "😀"])", false, R"(["\u010dip", "\u65e5\u672c", "\ud83d\ude00"])"},
        {R"({"b": 1, "a": [1.5, null, true], "c": {"z": "q\"\n", "y": 2.0}})", false,
         R"({"b": 1, "a": [1.5, null, true], "c": {"z": "q\"\n", "y": 2.0}})"},
        {R"({"b": 1, "a": [1.5, null, true], "c": {"z": "q", "y": 2.0}})", true,
         R"({"a": [1.5, null, true], "b": 1, "c": {"y": 2.0, "z": "q"}})"},
        {R"({"é": 1, "z": 2, "A": 3})", true, R"({"A": 3, "z": 2, "\u00e9": 1})"},
        {R"("\u007f")", false, R"("\u007f")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_compact_json(nlohmann::ordered_json::parse(c.json), c.sort_keys), c.text) << c.json;
}
