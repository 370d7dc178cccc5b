// Translations, placeholders and the number and currency forms shown to users.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/i18n.h"
#include "common/number_format.h"

using namespace torva;

// t looks a key up in the current language first, then in English, then falls back to the caller's
// text, and finally to the key itself when no text is given. Each code from supported_languages()
// must return "Na vreme" for planner_due_status_on_time. The last check shows that a Serbian entry
// wins over a fallback of "x".
TEST(Translate, FallbackOrderLanguageEnglishFallbackKey) {
    set_language("de_de");
    EXPECT_EQ(t("tab_settings", "⚙️ Podešavanja"), "⚙️ Settings");  // German lacks it, English has it
    EXPECT_EQ(t("tab_reports", "📊 Reports"), "📊 Berichte");
    set_language("en");
    EXPECT_EQ(t("no_such_key_anywhere", "Zamena"), "Zamena");
    // With no fallback argument, a key found in no language comes back as the key.
    EXPECT_EQ(t("no_such_key_anywhere"), "no_such_key_anywhere");
    for (const auto& [code, name] : supported_languages()) {
        set_language(code);
        EXPECT_EQ(t("planner_due_status_on_time", "Na vreme"), "Na vreme") << code;
    }
    set_language("sr");
    EXPECT_EQ(t("tab_price_list", "x"), "💰 Cenovnik");
}

// Codes are matched exactly. An upper-case region, an upper-case code, a code outside the set and
// the empty string each leave the current language as it was.
TEST(Translate, SetLanguageAcceptsOnlyTheFiveExactCodes) {
    const char* ignored[] = {"fr", "de_DE", "EN", ""};
    for (const char* code : ignored) {
        // Going back to es_es before each try means a code that was wrongly accepted cannot hide
        // behind the previous case.
        set_language("es_es");
        set_language(code);
        EXPECT_EQ(get_language(), "es_es") << code;
    }
    set_language("zh_cn");
    EXPECT_EQ(get_language(), "zh_cn");
}

TEST(Translate, ListValuedEntry) {
    set_language("de_de");
    // t_list returns an optional list. The German costing columns hold 11 titles, and the first is
    // "PA-Nr.".
    auto cols = t_list("fg_inventory_costing_cols");
    ASSERT_TRUE(cols);
    ASSERT_EQ(cols->size(), 11u);
    EXPECT_EQ(cols->front(), "PA-Nr.");
    // tab_bom gives no list, so the optional is empty rather than a one-element list.
    EXPECT_FALSE(t_list("tab_bom"));
}

// format_named fills {name} or {name:spec}. The .Nf spec sets fixed decimals, 02d zero-pads
// integers, a comma groups thousands and {{ }} gives literal braces. Parameters the text never
// names are ignored. With no spec, a double prints in format_plain's form: 5.0 keeps its ".0", and
// 1e16 and 0.00001 switch to exponent form. 12.345 becomes 12.35 with .2f because it is stored
// slightly above 12.345. 1234567.5 is an exact tie that rounds to the even 1234568.
TEST(Placeholders, FillingRules) {
    struct Case {
        const char* text;
        TParams params;
        const char* want;
    };
    const Case cases[] = {
        {"Količina: {qty}\nPreostalo na zalihama: {remaining:.2f}", {{"qty", 5.0}, {"remaining", 12.345}},
         "Količina: 5.0\nPreostalo na zalihama: 12.35"},
        {"{qty} / {n}", {{"qty", 1234.5}, {"n", 7}}, "1234.5 / 7"},
        {"{m:02d}.{y}", {{"m", 3}, {"y", 2025}}, "03.2025"},
        {"{total_qty:,.0f}", {{"total_qty", 1234567.5}}, "1,234,568"},
        {"{v:.2f}", {{"v", 2}}, "2.00"},
        {"{a} {{literal}}", {{"a", "x"}, {"unused", 1}}, "x {literal}"},
        {"{big} {tiny}", {{"big", 1e16}, {"tiny", 0.00001}}, "1e+16 1e-05"},
        // Failures give the text unfilled.
        {"{qty} {remaining:.2f}", {{"qty", 5.0}}, "{qty} {remaining:.2f}"},
        {"{m:02d}", {{"m", 3.5}}, "{m:02d}"},
        {"{name}", {}, "{name}"},
        {"broken } brace {x}", {{"x", 1}}, "broken } brace {x}"},
    };
    for (const auto& c : cases) {
        auto filled = format_named(c.text, c.params);
        // A failed fill returns no value. The unfilled text is then compared instead, the same
        // text t shows when filling fails.
        std::string got = filled ? *filled : std::string(c.text);
        EXPECT_EQ(got, c.want) << c.text;
    }
    // Through t: an unknown key's fallback is filled the same way.
    EXPECT_EQ(t("x_unknown", "Dostupno: {available:.2f}", {{"available", 0.125}}), "Dostupno: 0.12");
    // With no parameters the placeholder cannot be filled, so the fallback comes back as written.
    EXPECT_EQ(t("x_unknown", "Dostupno: {available:.2f}"), "Dostupno: {available:.2f}");
}

// format_fixed rounds the exact stored double, with exact ties going to even. 0.125 and 0.375 are
// exact ties and give 0.12 and 0.38. 0.005 is stored slightly above its written value, so it
// becomes 0.01. A negative value that rounds to zero loses its sign: -0.001 and -0.0049 both print
// "0.00". Grouping adds commas to the integer part only, including at 2^53 and beyond.
TEST(NumberFormat, FixedRoundsTheStoredDoubleHalfToEven) {
    struct Case {
        double v;
        int decimals;
        bool group;
        const char* want;
    };
    const Case cases[] = {
        {0.125, 2, false, "0.12"},    {0.375, 2, false, "0.38"},      {2.5, 0, false, "2"},
        {3.5, 0, false, "4"},         {0.005, 2, false, "0.01"},      {1234.5, 2, true, "1,234.50"},
        {-1234.5, 2, true, "-1,234.50"}, {999999.995, 2, true, "999,999.99"}, {1e6, 0, true, "1,000,000"},
        {-0.001, 2, false, "0.00"},   {0.0, 2, true, "0.00"},         {123.0, 0, true, "123"},
        // Whole numbers, up to and past the largest every whole double below is exact.
        {-0.0, 2, false, "0.00"},     {-5.0, 1, false, "-5.0"},       {1000.0, 3, true, "1,000.000"},
        {-123456.0, 2, true, "-123,456.00"}, {999.0, 2, true, "999.00"}, {42.0, 0, false, "42"},
        {9007199254740991.0, 1, true, "9,007,199,254,740,991.0"}, {9007199254740992.0, 0, true, "9,007,199,254,740,992"},
        {1e20, 2, true, "100,000,000,000,000,000,000.00"}, {7.0, 390, false, nullptr},
        // Stored just beside a tie: rounded as stored, not as written.
        {2.675, 2, false, "2.67"},    {1.005, 2, false, "1.00"},      {0.045, 2, false, "0.04"},
        {5e-7, 6, false, "0.000000"}, {1.5e-6, 6, false, "0.000002"}, {999999999.995, 2, true, "1,000,000,000.00"},
        {0.05, 2, false, "0.05"},     {123.456, 6, true, "123.456000"}, {-0.0049, 2, false, "0.00"},
        {1234567.891, 1, true, "1,234,567.9"}, {999999999999.5, 0, true, "1,000,000,000,000"},
    };
    for (const auto& c : cases) {
        // A null want marks the 390-decimal case. Its result must still be "7." followed by 390
        // zeros.
        if (c.want)
            EXPECT_EQ(format_fixed(c.v, c.decimals, c.group), c.want) << c.v;
        else  // more decimals than the fast way has room for: the same text all the same
            EXPECT_EQ(format_fixed(c.v, c.decimals, c.group), "7." + std::string(390, '0'));
    }
    // The most negative long long has no positive counterpart in the same type. Its grouped text
    // must still carry every digit.
    EXPECT_EQ(format_grouped(-1234567), "-1,234,567");
    EXPECT_EQ(format_grouped(std::numeric_limits<long long>::min()), "-9,223,372,036,854,775,808");
}

// format_plain prints the shortest text that reads back as the same double. Whole values keep
// ".0". Exponent form starts at 1e16 and at 1e-05, while 0.0001 and 123456789012345.0 stay
// positional.
TEST(NumberFormat, PlainFormIsTheShortestRoundTrip) {
    struct Case {
        double v;
        const char* want;
    };
    const Case cases[] = {{5.0, "5.0"},     {1234.5, "1234.5"}, {0.1, "0.1"},     {12.345, "12.345"},
                          {1e16, "1e+16"},  {1e-05, "1e-05"},   {0.0001, "0.0001"}, {-2.5, "-2.5"},
                          {123456789012345.0, "123456789012345.0"}, {1.5e300, "1.5e+300"}};
    for (const auto& c : cases) EXPECT_EQ(format_plain(c.v), c.want);
}

// EUR, USD and JPY put a symbol directly before the amount. RSD and CHF put the code and a space
// before it. An unknown code is upper-cased and written after the amount. A minus sign goes after
// the symbol or code, never before it.
TEST(Currency, SymbolsCodesAndNegatives) {
    struct Case {
        const char* code;
        double amount;
        const char* want;
    };
    const Case cases[] = {
        {"EUR", 1234.5, "€1,234.50"}, {"RSD", 0, "RSD 0.00"},       {"CHF", -7, "CHF -7.00"},
        {"xyz", 1234.5, "1,234.50 XYZ"}, {"USD", -1234.5, "$-1,234.50"}, {"JPY", 1234.5, "¥1,234.50"},
        {"", 1.005, "RSD 1.00"},  // an empty code is RSD; 1.005 is stored just below 1.005
    };
    for (const auto& c : cases) {
        // The currency is global and stays set across iterations, so each case sets its own.
        set_currency(c.code);
        EXPECT_EQ(format_currency(c.amount), c.want) << c.code;
    }
    // set_currency upper-cases the code it is given, and an empty code resets the currency to RSD.
    set_currency("eur");
    EXPECT_EQ(get_currency(), "EUR");
    set_currency("");
    EXPECT_EQ(get_currency(), "RSD");
}
