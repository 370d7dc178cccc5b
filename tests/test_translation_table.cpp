// The translation table against what it must hold: which languages hold each key and nothing
// else, no empty text, every text with the placeholders of its Serbian text (or of its call
// site's fallback) and filling with parameters of the types its specs ask for, translations
// that read as in Serbian only where that is right, and the lookup's cases over the full table.
// The same check runs over a small table with one fault at a time and must find each.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/i18n.h"
#include "translation_expectations.h"

using namespace torva;
using torva::testing::TranslationExpectations;
namespace tt = torva::testing;
using json = nlohmann::ordered_json;

namespace {

// The placeholders of a text ("name" or "name:spec"), doubled braces aside; none when a brace
// stands alone.
std::optional<std::multiset<std::string>> placeholders(const std::string& text) {
    // Doubled braces are escapes, so "{{x}}" has no placeholders. A placeholder keeps its spec, so
    // "{remaining:.2f}" yields "remaining:.2f" and a changed spec changes the set. A multiset
    // makes "{qty} of {qty}" differ from a single {qty}.
    std::multiset<std::string> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Together with the loop's own step, this passes both characters of the escape.
        if (text.compare(i, 2, "{{") == 0 || text.compare(i, 2, "}}") == 0) {
            ++i;
            continue;
        }
        // A '}' outside a placeholder is a stray brace. In "{qty}} ..." the loop lands on the
        // second '}' after closing {qty}, and the text is rejected.
        if (text[i] == '}') return std::nullopt;
        if (text[i] != '{') continue;
        // A '{' before the closer also rejects the text, so placeholders cannot nest.
        const auto close = text.find_first_of("{}", i + 1);
        if (close == std::string::npos || text[close] != '}') return std::nullopt;
        out.insert(text.substr(i + 1, close - i - 1));
        i = close;
    }
    return out;
}

// Parameters for every placeholder, typed by its specs: a whole number for "d", a real number
// for "f", a text otherwise.
TParams params_for(const std::multiset<std::string>& fields) {
    // Per name, 'd' beats 'f' and 'f' beats text. So a name written both with ":d" and with ":.2f"
    // gets the whole number 7.
    std::map<std::string, char> kind;
    for (const auto& f : fields) {
        const auto colon = f.find(':');
        const std::string name = f.substr(0, colon);
        // The type is the spec's last character: "remaining:.2f" gives 'f' and the value 1234.5. A
        // bare name, or an empty spec such as "name:", gives the text "x". So "{remaining:.2z}" is
        // filled with text, and the test below expects it not to fill.
        const char type = colon == std::string::npos || colon + 1 >= f.size() ? 's' : f.back();
        char& k = kind.try_emplace(name, 's').first->second;
        if (type == 'd') k = 'd';
        else if (type == 'f' && k != 'd') k = 'f';
    }
    TParams params;
    for (const auto& [name, k] : kind) {
        if (k == 'd') params.emplace_back(name, 7);
        else if (k == 'f') params.emplace_back(name, 1234.5);
        else params.emplace_back(name, std::string("x"));
    }
    return params;
}

std::string shown(const std::multiset<std::string>& s) {
    std::string out;
    for (const auto& f : s) out += "{" + f + "}";
    // Prints "{qty}{remaining:.2f}", or "none" when the set is empty.
    return out.empty() ? "none" : out;
}

// Every fault of `table` against `x`, one line each ("missing: de_de reports_label_period").
std::vector<std::string> table_faults(const json& table, const TranslationExpectations& x) {
    // Faults are collected instead of asserted, so the small-table test can search the list for
    // the one fault each change must cause.
    std::vector<std::string> faults;
    auto fault = [&](const std::string& kind, const std::string& lang, const std::string& key, const std::string& more = {}) {
        faults.push_back(kind + ": " + lang + " " + key + (more.empty() ? "" : " (" + more + ")"));
    };
    // A table that is not an object yields only this one fault.
    if (!table.is_object()) return {"table: not an object"};
    // An unexpected language is reported once. Its texts are never checked, since only expected
    // languages are walked below.
    for (const auto& [lang, texts] : table.items())
        if (std::find(x.languages.begin(), x.languages.end(), lang) == x.languages.end())
            fault("language not expected", lang, "");
    // A missing or non-object language reads as empty. Each of its required keys is then reported
    // as missing, on top of any "language missing" fault.
    const json empty = json::object();
    auto texts_of = [&](const std::string& lang) -> const json& {
        auto it = table.find(lang);
        return it == table.end() || !it->is_object() ? empty : *it;
    };
    const json& serbian = texts_of("sr");

    // The reference a key's texts keep the placeholders of.
    auto reference = [&](const std::string& key) -> std::optional<std::string> {
        if (auto it = serbian.find(key); it != serbian.end() && it->is_string()) return it->get<std::string>();
        return x.fallback_without_serbian(key);
    };

    for (const auto& lang : x.languages) {
        const json& texts = texts_of(lang);
        if (!table.contains(lang)) fault("language missing", lang, "");
        // Counts only keys the key list gives this language. In the small table, English also
        // holds reports_label_period as an own key, yet counts 2, while German counts 3.
        int group_keys = 0;
        for (const auto& [key, value] : texts.items()) {
            const auto langs = x.languages_of(key);
            // A key held outside its languages is reported and not checked further.
            if (!langs.count(lang)) {
                fault("not expected", lang, key);
                continue;
            }
            if (x.listed_languages_of(key).count(lang)) ++group_keys;
            // The list key must be a non-empty array of non-empty captions. It is compared with
            // the expected captions only where the language has them.
            if (key == x.list_key) {
                if (!value.is_array()) {
                    fault("not a list", lang, key);
                    continue;
                }
                const auto captions = value.get<std::vector<std::string>>();
                if (std::any_of(captions.begin(), captions.end(), [](const auto& c) { return c.empty(); }) ||
                    captions.empty())
                    fault("empty", lang, key);
                if (auto it = x.list_captions.find(lang); it != x.list_captions.end() && captions != it->second)
                    fault("list differs", lang, key);
                continue;
            }
            if (!value.is_string()) {
                fault("not a text", lang, key);
                continue;
            }
            // The checks run in order. The first fault that makes the rest meaningless skips them
            // for that key.
            const std::string text = value.get<std::string>();
            if (text.empty()) {
                fault("empty", lang, key);
                continue;
            }
            const auto fields = placeholders(text);
            if (!fields) {
                fault("stray brace", lang, key);
                continue;
            }
            const auto ref = reference(key);
            const auto ref_fields = ref ? placeholders(*ref) : std::nullopt;
            // A reference missing, or one with a stray brace of its own, is reported as "no
            // reference" and not compared.
            if (!ref_fields) fault("no reference", lang, key);
            else if (*fields != *ref_fields)
                fault("placeholders", lang, key, shown(*fields) + " instead of " + shown(*ref_fields));
            // Fills the text with params_for's parameters for its own placeholders. An empty
            // result counts as "does not fill".
            if (!format_named(text, params_for(*fields))) fault("does not fill", lang, key);
            // A non-Serbian text equal to its reference passes only if same_as_serbian lists that
            // key for the language.
            if (lang != "sr" && ref && text == *ref) {
                auto allowed = x.same_as_serbian.find(lang);
                if (allowed == x.same_as_serbian.end() || !allowed->second.count(key))
                    fault("reads as in Serbian", lang, key, text);
            }
        }
        // Counts are checked only for languages that have an expected count.
        if (auto it = x.language_counts.find(lang); it != x.language_counts.end() && it->second != group_keys)
            fault("count", lang, "", std::to_string(group_keys) + " keys of the key list instead of " +
                                         std::to_string(it->second));
    }
    // Every key in each of its languages.
    auto require = [&](const std::string& key, const std::vector<std::string>& langs) {
        // Required keys come from every group's languages, and from each own key's languages. That
        // is how "missing: en reports_label_period" arises in the small table.
        for (const auto& lang : langs)
            if (!texts_of(lang).contains(key)) fault("missing", lang, key);
    };
    for (const auto& g : x.groups)
        for (const auto& [family, keys] : g.families)
            for (const auto& key : keys) require(key, g.languages);
    for (const auto& [key, own] : x.own_keys) require(key, own.languages);
    // Allowed sameness that no longer holds.
    for (const auto& [lang, keys] : x.same_as_serbian)
        for (const auto& key : keys) {
            const json& texts = texts_of(lang);
            auto it = texts.find(key);
            const auto ref = reference(key);
            if (it != texts.end() && it->is_string() && ref && it->get<std::string>() != *ref)
                fault("listed as reading as in Serbian but translated", lang, key);
        }
    // Each key whose Serbian text is meant to differ must hold exactly the given Serbian text.
    for (const auto& [key, text] : x.serbian_differing)
        if (auto it = serbian.find(key); it == serbian.end() || *it != text) fault("Serbian text differs", "sr", key);
    // Every given row fixes exact texts per language. A missing text counts as different.
    for (const auto& [key, row] : x.given_rows)
        for (const auto& [lang, text] : row)
            if (auto it = texts_of(lang).find(key); it == texts_of(lang).end() || *it != text)
                fault("given text differs", lang, key);
    return faults;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

}  // namespace

TEST(TranslationData, CountsMatchTheirLists) {
    const TranslationExpectations x = tt::load_translation_expectations();
    std::set<std::string> all;
    std::map<std::string, int> per_language;
    for (const auto& g : x.groups) {
        int n = 0;
        for (const auto& [family, keys] : g.families) {
            n += static_cast<int>(keys.size());
            for (const auto& key : keys) {
                EXPECT_TRUE(all.insert(key).second) << key << " listed twice";
                // rfind(prefix, 0) == 0 tests starts-with. Family "other" tests the empty prefix,
                // which always matches.
                EXPECT_EQ(key.rfind(family == "other" ? "" : family, 0), 0u) << key << " outside its family " << family;
            }
        }
        // A mismatched group is named by its first language.
        EXPECT_EQ(n, g.count) << g.languages.front();
        for (const auto& lang : g.languages) per_language[lang] += n;
    }
    EXPECT_EQ(static_cast<int>(all.size()), x.total);
    EXPECT_EQ(per_language, x.language_counts);
    EXPECT_EQ(x.groups.size(), 6u);
    EXPECT_EQ(x.held_by_none.size(), 16u);
    EXPECT_EQ(x.serbian_differing.size(), 11u);
    EXPECT_EQ(x.german_only_fallbacks.size(), 38u);
    // Keys no language holds may be neither listed nor own keys.
    for (const auto& [key, text] : x.held_by_none) EXPECT_FALSE(all.count(key) || x.own_keys.count(key)) << key;
    // An own key of the key list adds languages to those the list gives it.
    for (const auto& [key, own] : x.own_keys) {
        // Own keys outside the key list are not checked here.
        if (!all.count(key)) continue;
        const std::set<std::string> own_languages(own.languages.begin(), own.languages.end());
        const std::set<std::string> listed = x.listed_languages_of(key);
        // The own languages must strictly include the listed ones. An own entry that repeats the
        // list adds nothing and fails.
        EXPECT_TRUE(std::includes(own_languages.begin(), own_languages.end(), listed.begin(), listed.end()) &&
                    own_languages.size() > listed.size())
            << key;
    }
    for (const auto& [key, text] : x.german_only_fallbacks) EXPECT_EQ(x.languages_of(key), std::set<std::string>{"de_de"}) << key;
    for (const auto& [key, text] : x.serbian_differing) EXPECT_TRUE(x.languages_of(key).count("sr")) << key;
}

TEST(TranslationTable, HoldsWhatItMust) {
    const auto faults = table_faults(tt::compiled_translation_table(), tt::load_translation_expectations());
    EXPECT_TRUE(faults.empty()) << joined(faults);
}

// Hand-built expectations and a five-language table that must pass unchanged. So the fault each
// case reports comes from its change alone.
TEST(TranslationTable, TheCheckFindsEachFaultOfASmallTable) {
    TranslationExpectations x;
    x.languages = {"sr", "en", "es_es", "de_de", "zh_cn"};
    // German counts 3: the two shared keys plus reports_label_period. English counts 2, because
    // own-key additions are not counted.
    x.language_counts = {{"sr", 2}, {"en", 2}, {"es_es", 2}, {"de_de", 3}, {"zh_cn", 2}};
    x.groups = {{x.languages, 2, {{"inventory", {"inventory_issue_success", "inventory_col_status"}}}},
                {{"de_de"}, 1, {{"reports", {"reports_label_period"}}}}};
    x.german_only_fallbacks = {{"reports_label_period", "Period:"}};
    // The program's own English text of a German-only key: English holds it beyond the list.
    x.own_keys = {{"reports_label_period", {{"de_de", "en"}, "Period:"}}};
    // English and German may read "Status" as in Serbian. Spanish may not, which the last case
    // relies on.
    x.same_as_serbian = {{"en", {"inventory_col_status"}}, {"de_de", {"inventory_col_status"}}};
    const json good = json::parse(R"({
        "sr": {"inventory_issue_success": "Materijal je izdat!\nKoličina: {qty}\nPreostalo: {remaining:.2f}",
               "inventory_col_status": "Status"},
        "en": {"inventory_issue_success": "Material issued!\nQuantity: {qty}\nRemaining: {remaining:.2f}",
               "inventory_col_status": "Status", "reports_label_period": "Period of time:"},
        "es_es": {"inventory_issue_success": "¡Material sacado!\nCantidad: {qty}\nQueda: {remaining:.2f}",
                  "inventory_col_status": "Estado"},
        "de_de": {"inventory_issue_success": "Material ausgelagert!\nMenge: {qty}\nRest: {remaining:.2f}",
                  "inventory_col_status": "Status", "reports_label_period": "Periode:"},
        "zh_cn": {"inventory_issue_success": "物料已出库！\n数量: {qty}\n剩余: {remaining:.2f}",
                  "inventory_col_status": "状态"}
    })");
    ASSERT_TRUE(table_faults(good, x).empty()) << joined(table_faults(good, x));

    struct Case {
        const char* what;
        std::function<void(json&)> spoil;
        const char* fault;
    };
    const Case cases[] = {
        {"a German key dropped", [](json& t) { t["de_de"].erase("reports_label_period"); },
         "missing: de_de reports_label_period"},
        {"a language an own key adds dropped", [](json& t) { t["en"].erase("reports_label_period"); },
         "missing: en reports_label_period"},
        {"{qty} added to an English text",
         [](json& t) { t["en"]["inventory_issue_success"] = "Material issued: {qty} of {qty}, {remaining:.2f} left"; },
         "placeholders: en inventory_issue_success"},
        {"an empty text", [](json& t) { t["es_es"]["inventory_col_status"] = ""; }, "empty: es_es inventory_col_status"},
        {"a stray closing brace", [](json& t) { t["zh_cn"]["inventory_issue_success"] = "数量: {qty}} {remaining:.2f}"; },
         "stray brace: zh_cn inventory_issue_success"},
        {"a changed spec", [](json& t) { t["de_de"]["inventory_issue_success"] = "Menge: {qty}, Rest: {remaining:.3f}"; },
         "placeholders: de_de inventory_issue_success"},
        {"a spec no value fills",
         [](json& t) { t["sr"]["inventory_issue_success"] = "Količina: {qty}\nPreostalo: {remaining:.2z}"; },
         "does not fill: sr inventory_issue_success"},
        {"a key in a language outside its group", [](json& t) { t["zh_cn"]["reports_label_period"] = "期间:"; },
         "not expected: zh_cn reports_label_period"},
        {"a translation left in Serbian", [](json& t) { t["es_es"]["inventory_col_status"] = "Status"; },
         "reads as in Serbian: es_es inventory_col_status"},
    };
    for (const Case& c : cases) {
        // Every case changes its own copy of the good table, so faults do not pile up.
        json spoiled = good;
        c.spoil(spoiled);
        const auto faults = table_faults(spoiled, x);
        // Matches by prefix, because faults such as "placeholders" carry details in parentheses
        // after the key.
        EXPECT_TRUE(std::any_of(faults.begin(), faults.end(),
                                [&](const std::string& f) { return f.rfind(c.fault, 0) == 0; }))
            << c.what << ":\n" << joined(faults);
    }
}

// ---------------------------------------------------------------- the lookup over the full table

class LookupWithFullTable : public ::testing::Test {
protected:
    // Resets the language so each later test starts from the default one.
    void TearDown() override { set_language(DEFAULT_LANGUAGE); }
};

TEST_F(LookupWithFullTable, LanguageThenEnglishThenFallback) {
    struct Case {
        const char* lang;
        const char* key;
        const char* fallback;
        const char* want;
    };
    const Case cases[] = {
        {"de_de", "tab_settings", "⚙️ Podešavanja", "⚙️ Settings"},     // German lacks it, English has it
        {"zh_cn", "tab_settings", "⚙️ Podešavanja", "⚙️ Settings"},
        {"es_es", "tab_settings", "⚙️ Podešavanja", "⚙️ Ajustes"},
        {"en", "db_locked_title", "Baza je zaključana", "Baza je zaključana"},  // Serbian only: the fallback
        {"sr", "reports_label_period", "Period:", "Period:"},                // German only: the fallback
        {"de_de", "reports_label_period", "Period:", "Periode:"},
        {"en", "no_such_key_anywhere", "", "no_such_key_anywhere"},
        {"zh_cn", "reports_btn_export_costing", "📤 Export Excel", "📤 Export Costing Excel"},
        // The title of every version-conflict box, in each language.
        {"sr", "optimistic_lock_conflict_title", "Podaci su izmenjeni", "Podaci su izmenjeni"},
        {"en", "optimistic_lock_conflict_title", "Podaci su izmenjeni", "Data Changed"},
        {"de_de", "optimistic_lock_conflict_title", "Podaci su izmenjeni", "Daten geändert"},
        {"es_es", "optimistic_lock_conflict_title", "Podaci su izmenjeni", "Datos modificados"},
        {"zh_cn", "optimistic_lock_conflict_title", "Podaci su izmenjeni", "数据已更改"},
    };
    for (const Case& c : cases) {
        set_language(c.lang);
        // German and Chinese lack tab_settings and get the English text, while Spanish has its
        // own. A key held by no language yields its fallback. With an empty fallback it yields the
        // key itself.
        EXPECT_EQ(t(c.key, c.fallback), c.want) << c.lang << " " << c.key;
    }
    // In every supported language this key yields the same text as its fallback.
    for (const auto& [code, name] : supported_languages()) {
        set_language(code);
        EXPECT_EQ(t("planner_due_status_on_time", "Na vreme"), "Na vreme") << code;
    }
}

TEST_F(LookupWithFullTable, IssueSuccessFillsInEveryLanguage) {
    // The remaining stock comes as the text the stock shows (the decimals it holds).
    const char* fallback = "Materijal je izdat!\n\nKoličina: {qty}\nPreostalo na zalihama: {remaining}";
    for (const auto& [code, name] : supported_languages()) {
        set_language(code);
        // qty comes as the number 5.0 and must show as "5.0". remaining comes as text and must
        // appear unchanged.
        const std::string filled = t("inventory_issue_success", fallback, {{"qty", 5.0}, {"remaining", "12.345"}});
        EXPECT_NE(filled.find("5.0"), std::string::npos) << code << ": " << filled;
        EXPECT_NE(filled.find("12.345"), std::string::npos) << code << ": " << filled;
        EXPECT_EQ(filled.find_first_of("{}"), std::string::npos) << code << ": " << filled;
        // Only Serbian is checked word for word, at the end of the filled text.
        if (code == "sr") {
            EXPECT_EQ(filled.substr(filled.size() - std::string("Količina: 5.0\nPreostalo na zalihama: 12.345").size()),
                      "Količina: 5.0\nPreostalo na zalihama: 12.345");
        }
        // Without `remaining` the text comes back as written, both placeholders unfilled.
        const std::string unfilled = t("inventory_issue_success", fallback, {{"qty", 5.0}});
        EXPECT_NE(unfilled.find("{qty}"), std::string::npos) << code;
        EXPECT_NE(unfilled.find("{remaining}"), std::string::npos) << code;
    }
}

TEST_F(LookupWithFullTable, GermanPeriodTextsTakeTheirSpecs) {
    set_language("de_de");
    // The year 2025 and month 3 must come out as "2025-03" through the German text's specs.
    const std::string exists = t("reports_error_period_exists", "", {{"year", 2025}, {"month", 3}});
    EXPECT_NE(exists.find("2025-03"), std::string::npos) << exists;
    const std::string confirm =
        t("reports_distribute_confirm_message", "",
          {{"period", "2025-03"}, {"overhead", "RSD 1,000.00"}, {"labor", "RSD 500.00"}, {"wo_count", 2},
           {"total_qty", 1234567.0}, {"total_material", "RSD 400.00"}});
    // The quantity 1234567.0 must show with comma thousands separators and no decimals.
    EXPECT_NE(confirm.find("1,234,567"), std::string::npos) << confirm;
    EXPECT_EQ(confirm.find('{'), std::string::npos) << confirm;
}

TEST_F(LookupWithFullTable, TheCostingColumnsInEachLanguage) {
    const auto x = tt::load_translation_expectations();
    for (const auto& [code, name] : supported_languages()) {
        set_language(code);
        const auto captions = t_list("fg_inventory_costing_cols");
        ASSERT_TRUE(captions) << code;
        // at() throws if the expectations lack captions for a supported language.
        EXPECT_EQ(*captions, x.list_captions.at(code)) << code;
    }
}
