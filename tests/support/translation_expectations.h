#pragma once
// Test support: what the translation table must hold, kept as data under
// tests/data/translations (the key groups by language, the keys no language holds, the
// program's own keys, the Serbian texts that differ from their call sites, the German-only
// fallbacks, the texts allowed to read as in Serbian, the rows given in every language), and
// the table the program compiled in.
//
// Needs TORVA_SOURCE_DIR (every test executable has it).
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace torva {
// The table as compiled into the program (generated from resources/translations.json).
extern const char* const kTranslationsJson;
}  // namespace torva

namespace torva::testing {

struct KeyGroup {
    std::vector<std::string> languages;  // in table order
    int count = 0;
    std::vector<std::pair<std::string, std::vector<std::string>>> families;  // family, keys
};

struct OwnKey {
    std::vector<std::string> languages;
    std::string fallback;
};

struct TranslationExpectations {
    std::vector<std::string> languages;  // table order
    int total = 0;
    std::map<std::string, int> language_counts;
    std::vector<KeyGroup> groups;
    std::map<std::string, std::string> held_by_none;  // key: the fallback that shows
    std::map<std::string, OwnKey> own_keys;
    std::map<std::string, std::string> serbian_differing;  // key: the table's Serbian text
    std::map<std::string, std::string> german_only_fallbacks;
    std::map<std::string, std::set<std::string>> same_as_serbian;  // language: keys
    std::map<std::string, std::map<std::string, std::string>> given_rows;  // key: language: text
    std::string list_key;  // the one list-valued key (empty: none)
    std::map<std::string, std::vector<std::string>> list_captions;  // language: captions

    // The languages the key list gives `key`; none for a key outside it.
    std::set<std::string> listed_languages_of(const std::string& key) const {
        for (const auto& g : groups)
            for (const auto& [family, keys] : g.families)
                for (const auto& k : keys)
                    if (k == key) return {g.languages.begin(), g.languages.end()};
        return {};
    }
    // The languages that must hold `key`: those of the key list and, for the program's own
    // keys, its own (an own key of the list adds languages to it); none for any other key.
    std::set<std::string> languages_of(const std::string& key) const {
        std::set<std::string> out = listed_languages_of(key);
        if (auto it = own_keys.find(key); it != own_keys.end())
            out.insert(it->second.languages.begin(), it->second.languages.end());
        return out;
    }
    bool is_group_key(const std::string& key) const { return !listed_languages_of(key).empty(); }
    // The fallback a call site passes for a key Serbian does not hold; none when the data
    // keeps no fallback for it.
    std::optional<std::string> fallback_without_serbian(const std::string& key) const {
        if (auto it = german_only_fallbacks.find(key); it != german_only_fallbacks.end()) return it->second;
        if (auto it = held_by_none.find(key); it != held_by_none.end()) return it->second;
        if (auto it = own_keys.find(key); it != own_keys.end()) return it->second.fallback;
        return std::nullopt;
    }
};

inline std::filesystem::path translation_data_dir() {
    return std::filesystem::path(TORVA_SOURCE_DIR) / "tests" / "data" / "translations";
}

inline nlohmann::ordered_json read_json_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return nlohmann::ordered_json::parse(in);
}

inline TranslationExpectations load_translation_expectations() {
    const auto dir = translation_data_dir();
    TranslationExpectations x;
    const auto groups = read_json_file(dir / "key_groups.json");
    x.languages = groups.at("languages").get<std::vector<std::string>>();
    x.total = groups.at("total").get<int>();
    x.language_counts = groups.at("language_counts").get<std::map<std::string, int>>();
    for (const auto& g : groups.at("groups")) {
        KeyGroup group;
        group.languages = g.at("languages").get<std::vector<std::string>>();
        group.count = g.at("count").get<int>();
        for (const auto& f : g.at("families"))
            group.families.emplace_back(f.at("family").get<std::string>(), f.at("keys").get<std::vector<std::string>>());
        x.groups.push_back(std::move(group));
    }
    x.held_by_none = read_json_file(dir / "held_by_none.json").get<std::map<std::string, std::string>>();
    const auto own = read_json_file(dir / "own_keys.json");
    for (const auto& o : own)
        x.own_keys[o.at("key").get<std::string>()] =
            OwnKey{o.at("languages").get<std::vector<std::string>>(), o.at("fallback").get<std::string>()};
    x.serbian_differing = read_json_file(dir / "serbian_texts_differing.json").get<std::map<std::string, std::string>>();
    x.german_only_fallbacks =
        read_json_file(dir / "german_only_fallbacks.json").get<std::map<std::string, std::string>>();
    const auto same = read_json_file(dir / "same_as_serbian.json");
    for (const auto& [lang, keys] : same.items()) x.same_as_serbian[lang] = keys.get<std::set<std::string>>();
    const auto given = read_json_file(dir / "given_rows.json");
    x.given_rows = given.at("rows").get<std::map<std::string, std::map<std::string, std::string>>>();
    x.list_key = given.at("list_valued").at("key").get<std::string>();
    x.list_captions = given.at("list_valued").at("captions").get<std::map<std::string, std::vector<std::string>>>();
    return x;
}

inline nlohmann::ordered_json compiled_translation_table() {
    return nlohmann::ordered_json::parse(torva::kTranslationsJson);
}

}  // namespace torva::testing
