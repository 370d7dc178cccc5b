// The call sites of the working program against the translation table: every key a site looks
// up by a literal is in the table, among the keys no language holds, or one of the program's
// own keys, and every literal fallback is the key's Serbian text (where Serbian lacks the key:
// the fallback kept in the test data), save the keys whose Serbian text is meant to differ.
//
// The sources are read as C++ tokens. A key and its fallback are found where they are passed:
// to the lookups by name (t, tq, t_list, caption, tr_text), to the helpers that pass a key and
// a fallback on (add_column, ButtonRow::add, the tabs' button helpers, warn, the box helpers),
// as a pair of literals in a brace list (BoxText, KeyedText, RefusalText, caption tables), and
// as `..._key = "..."` followed by `..._fallback = "..."` (ViewExportTexts).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "translation_expectations.h"

namespace tt = torva::testing;
using json = nlohmann::ordered_json;

namespace {

// ---------------------------------------------------------------- tokens

struct Token {
    // Ident covers words, String covers merged string literals, Punct covers single punctuation
    // characters, and Other covers numbers and character literals.
    enum Kind { Ident, String, Punct, Other } kind;
    std::string text;  // a string literal's value, escapes resolved and neighbours joined
    // The line where the token starts; a String merged from several pieces keeps the line of its
    // first piece.
    int line;
};

// Splits C++ source into tokens, just well enough to find literal arguments. Comments vanish.
// Adjacent string literals become one String token. Character literals become an opaque Other
// token, so the quote in '"' cannot open a string. Every token keeps its starting line for failure
// messages.
std::vector<Token> tokenize(const std::string& s) {
    std::vector<Token> out;
    int line = 1;
    std::size_t i = 0;
    const std::size_t n = s.size();
    // Joins onto a String token directly before it, as the compiler joins adjacent literals: "a_b"
    // "_c" becomes one token "a_b_c". Comments emit no tokens, so literals split by a comment join
    // too.
    auto push_string = [&](std::string value, int at) {
        if (!out.empty() && out.back().kind == Token::String) out.back().text += value;
        else out.push_back({Token::String, std::move(value), at});
    };
    while (i < n) {
        const char c = s[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (s.compare(i, 2, "//") == 0) {
            // Stops at the newline rather than past it, so the newline branch still counts that
            // line.
            i = s.find('\n', i);
            if (i == std::string::npos) i = n;
        } else if (s.compare(i, 2, "/*") == 0) {
            // An unclosed block comment runs to the end of the text. The newlines inside are
            // counted so later tokens keep their true lines.
            const std::size_t end = s.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? n : end + 2;
            for (std::size_t j = i; j < stop; ++j) line += s[j] == '\n';
            i = stop;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t j = i;
            while (j < n && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
            std::string word = s.substr(i, j - i);
            // Encoding prefixes that may stand before an ordinary string or character literal.
            const bool prefix = word == "u8" || word == "u" || word == "U" || word == "L";
            const bool raw_prefix = word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR";
            // In a raw literal the characters between the quote and '(' form the delimiter. For
            // R"x(k_raw)x" the closing sequence is )x" and the value is k_raw, with no escapes
            // resolved.
            if (raw_prefix && j < n && s[j] == '"') {
                const std::size_t open = s.find('(', j);
                const std::string delimiter = ")" + s.substr(j + 1, open - j - 1) + "\"";
                const std::size_t close = s.find(delimiter, open);
                const int at = line;
                // Counts the newlines inside the raw literal so the tokens after it keep their
                // lines.
                for (std::size_t k = i; k < close; ++k) line += s[k] == '\n';
                push_string(s.substr(open + 1, close - open - 1), at);
                i = close + delimiter.size();
            } else if (prefix && j < n && (s[j] == '"' || s[j] == '\'')) {
                // Skips only the prefix. The next pass reads the quote as usual, so u8"x" becomes
                // a plain String token.
                i = j;  // the literal follows
            } else {
                out.push_back({Token::Ident, std::move(word), line});
                i = j;
            }
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            std::size_t j = i;
            // Digits, letters, dots, digit separators and underscores form one token. So 1'000
            // does not open a character literal, and 0x1F does not leave an identifier behind.
            while (j < n && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.' || s[j] == '\'' || s[j] == '_'))
                ++j;
            out.push_back({Token::Other, s.substr(i, j - i), line});
            i = j;
        } else if (c == '"' || c == '\'') {
            std::string value;
            std::size_t j = i + 1;
            while (j < n && s[j] != c) {
                if (s[j] == '\\' && j + 1 < n) {
                    const char e = s[j + 1];
                    j += 2;
                    switch (e) {
                        case 'n': value += '\n'; break;
                        case 't': value += '\t'; break;
                        case 'r': value += '\r'; break;
                        case '0': value += '\0'; break;
                        case 'x': {
                            int v = 0;
                            // Reads every hex digit that follows and builds their value in base 16
                            // into a single char.
                            while (j < n && std::isxdigit(static_cast<unsigned char>(s[j])))
                                v = v * 16 + std::stoi(std::string(1, s[j++]), nullptr, 16);
                            value += static_cast<char>(v);
                            break;
                        }
                        default: value += e; break;
                    }
                } else {
                    value += s[j++];
                }
            }
            // Only double-quoted literals reach push_string. A character literal's value is
            // dropped, and its Other token stops it from joining neighbouring strings.
            if (c == '"') push_string(std::move(value), line);
            else out.push_back({Token::Other, "'", line});
            // Steps past the closing quote. An unterminated literal simply ends at the end of the
            // text.
            i = j + 1;
        } else {
            // Every other character is its own token, so "::" gives two ":" tokens and "==" gives
            // two "=" tokens.
            out.push_back({Token::Punct, std::string(1, c), line});
            ++i;
        }
    }
    return out;
}

// ---------------------------------------------------------------- look-ups

struct Lookup {
    // The source path relative to src, or "snippet" in the scanner's own test.
    std::string file;
    int line = 0;
    std::string key;
    // Empty when the site passes no literal fallback right after the key.
    std::optional<std::string> fallback;
    bool composed = false;  // `key` is the suffix of a key composed from a tab's prefix
};

// A key is a lowercase letter followed by lowercase letters, digits and single underscores, with
// no trailing underscore. "tab_bom" passes, while "📦 BOM", "Status", "_status_ok" and "a__b" fail.
// This is how a key is told apart from a fallback text.
bool key_shaped(const std::string& s) {
    if (s.empty() || !std::islower(static_cast<unsigned char>(s.front())) || s.back() == '_') return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // s[i + 1] is read only when the character is '_', which can never be the last one. So the
        // index stays inside the string.
        if (!(std::islower(c) || std::isdigit(c) || c == '_') || (c == '_' && s[i + 1] == '_')) return false;
    }
    return true;
}

// Calls whose first argument is the key and whose second is the fallback. Any later arguments are
// parameters and are never read as texts.
const std::set<std::string> kLookups = {"t", "tq", "t_list", "caption", "tr_text"};
// Calls that carry key and fallback pairs, or bare keys, at any argument position. They are read
// from left to right.
const std::set<std::string> kKeyHelpers = {"add_column",   "add",          "add_button",         "button",
                                           "warn",         "integrity_box", "stock_integrity_box", "insert_or_report",
                                           "lock_failure_texts", "delete_failure_texts", "selected_period_with_id",
                                           "saved_text"};

// Tokenizes one source once and pairs its brackets. lookups() then reads each bracket pair as a
// call or a brace list, and finally reads the key and fallback assignments.
class Scanner {
public:
    // Uses one stack of openers. Each closer is paired with the latest open bracket of any kind. A
    // closer with nothing open is ignored, and an opener that is never closed gets no entry in
    // match_.
    Scanner(std::string file, const std::string& source) : file_(std::move(file)), toks_(tokenize(source)) {
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < toks_.size(); ++i) {
            if (is(i, "(") || is(i, "{") || is(i, "[")) open.push_back(i);
            else if ((is(i, ")") || is(i, "}") || is(i, "]")) && !open.empty()) {
                match_[open.back()] = i;
                open.pop_back();
            }
        }
    }

    // Call this only once, since it moves found_ out. Parameter lists must be marked before the
    // walk so their {"name", value} pairs are not taken for texts. match_ is ordered by opening
    // index, so results follow source order, and assignment finds come last.
    std::vector<Lookup> lookups() {
        mark_parameter_lists();
        for (const auto& [o, c] : match_) {
            // A '(' directly after an identifier is a call (or a declaration) named by that
            // identifier.
            const bool named = o > 0 && toks_[o - 1].kind == Token::Ident && is(o, "(");
            const std::string name = named ? toks_[o - 1].text : std::string();
            if (named && kLookups.count(name)) {
                const auto args = arguments(o);
                // A look-up reads only its first argument, and counts a key without a fallback, as
                // in t_list("fg_inventory_costing_cols").
                if (!args.empty()) take(args, 0, true);
            } else if ((named && kKeyHelpers.count(name)) || (is(o, "{") && !parameters_.count(o))) {
                const auto args = arguments(o);
                for (std::size_t a = 0; a < args.size(); ++a) {
                    // Skips the fallback that was just used. For add("k_one", "Jedan", "k_tip",
                    // "Savet"), a goes 0, then 1 by the skip, then 2 by the loop, so "Jedan" is
                    // never tried as a key.
                    if (auto taken = take(args, a, named)) a += *taken;
                }
            }
        }
        assignments();
        return std::move(found_);
    }

private:
    using Arg = std::pair<std::size_t, std::size_t>;  // first token, one past the last

    // Bounds-checked, so callers may probe indices past the end and get false.
    bool is(std::size_t i, const char* p) const { return i < toks_.size() && toks_[i].kind == Token::Punct && toks_[i].text == p; }

    // Splits at commas on the top level only, jumping over nested bracket pairs through match_.
    // Empty brackets give no arguments. A trailing comma adds no empty argument.
    std::vector<Arg> arguments(std::size_t open) const {
        std::vector<Arg> args;
        const std::size_t close = match_.at(open);
        std::size_t start = open + 1;
        for (std::size_t i = open + 1; i < close; ++i) {
            if (match_.count(i)) {
                i = match_.at(i);
                continue;
            }
            if (is(i, ",")) {
                args.emplace_back(start, i);
                start = i + 1;
            }
        }
        if (start < close) args.emplace_back(start, close);
        return args;
    }

    std::optional<std::string> literal(const Arg& a) const {
        // Accepts an argument that is exactly one String token. Adjacent literals are already
        // merged, so "a_b" "_c" qualifies.
        if (a.second == a.first + 1 && toks_[a.first].kind == Token::String) return toks_[a.first].text;
        return std::nullopt;
    }
    // `key("_suffix")`: a key composed from a prefix.
    std::optional<std::string> composed(const Arg& a) const {
        // Accepts exactly four tokens: any identifier, "(", a string that starts with '_', and
        // ")". The identifier's name is not checked.
        if (a.second == a.first + 4 && toks_[a.first].kind == Token::Ident && is(a.first + 1, "(") &&
            toks_[a.first + 2].kind == Token::String && is(a.first + 3, ")") && !toks_[a.first + 2].text.empty() &&
            toks_[a.first + 2].text.front() == '_')
            return toks_[a.first + 2].text;
        return std::nullopt;
    }

    // A key at args[a] with the fallback after it; returns how many more arguments it used.
    // Without a fallback the key counts only where `key_alone` (a look-up or a helper).
    std::optional<std::size_t> take(const std::vector<Arg>& args, std::size_t a, bool key_alone) {
        std::optional<std::string> key = literal(args[a]);
        bool is_composed = false;
        // Literals that are not key-shaped, such as "Saved", get this far only to fail the
        // composed test too. So plain texts are never recorded.
        if (!key || !key_shaped(*key)) {
            key = composed(args[a]);
            is_composed = key.has_value();
            if (!key) return std::nullopt;
        }
        std::optional<std::string> fallback = a + 1 < args.size() ? literal(args[a + 1]) : std::nullopt;
        if (fallback && key_shaped(*fallback)) fallback.reset();  // the next key, not a fallback
        // Inside a brace list, two keys in a row record nothing. stock_integrity_box("k_title",
        // "k_message") records both keys only because it is a named helper.
        if (!fallback && !key_alone) return std::nullopt;
        found_.push_back({file_, toks_[args[a].first].line, *key, fallback, is_composed});
        // Returns 1 when a fallback was used, telling the caller to skip that argument.
        return fallback ? 1 : 0;
    }

    // Brace lists that hold parameters ({"name", value}), not texts: the parameter argument of
    // a look-up and whatever is given to `params`.
    void mark_parameter_lists() {
        // Collects ranges from every look-up's arguments after the second, and from a brace list
        // given to params, either directly or after "=". Every '{' inside a range is marked, the
        // nested ones included.
        for (const auto& [o, c] : match_) {
            const bool named = o > 0 && toks_[o - 1].kind == Token::Ident && is(o, "(");
            std::vector<std::pair<std::size_t, std::size_t>> ranges;
            if (named && kLookups.count(toks_[o - 1].text)) {
                const auto args = arguments(o);
                for (std::size_t a = 2; a < args.size(); ++a) ranges.push_back(args[a]);
            }
            if (is(o, "{") && o > 0 &&
                ((toks_[o - 1].kind == Token::Ident && toks_[o - 1].text == "params") ||
                 (is(o - 1, "=") && o > 1 && toks_[o - 2].text == "params")))
                ranges.emplace_back(o, c + 1);
            for (const auto& [from, to] : ranges)
                for (std::size_t i = from; i < to; ++i)
                    if (is(i, "{")) parameters_.insert(i);
        }
    }

    // `x_key = "key"` ... `x_fallback = "text"` (also `.x_key =` and `key =` / `fallback =`).
    void assignments() {
        // Walks every Ident, "=", String triple in token order. Each name_key is paired with the
        // next name_fallback that shares its stem. In texts.success_key the '.' is a separate
        // token, so the name is success_key.
        std::map<std::string, std::size_t> open_keys;  // stem: index into found_
        for (std::size_t i = 0; i + 2 < toks_.size(); ++i) {
            if (toks_[i].kind != Token::Ident || !is(i + 1, "=") || toks_[i + 2].kind != Token::String) continue;
            const std::string& name = toks_[i].text;
            const std::string& value = toks_[i + 2].text;
            auto ends = [&](const std::string& suffix) {
                // A name counts when it equals the suffix or ends with "_" plus the suffix. So
                // "monkey" does not end in "key", and "_key" alone is too short to match.
                return name == suffix || (name.size() > suffix.size() + 1 &&
                                          name.compare(name.size() - suffix.size() - 1, suffix.size() + 1, "_" + suffix) == 0);
            };
            if (ends("key")) {
                // The stem keeps its underscore: "success_key" and "success_fallback" both give
                // "success_", and plain key and fallback share the empty stem.
                const std::string stem = name.substr(0, name.size() - 3);
                // Forgets an unpaired key of the same stem. After no_data_key = "", a following
                // no_data_fallback is not attached to an older no_data_key.
                open_keys.erase(stem);
                if (value.empty()) continue;  // a fixed text without a key
                // Recorded with no fallback. A later fallback of the same stem fills it in.
                found_.push_back({file_, toks_[i].line, value, std::nullopt, false});
                open_keys[stem] = found_.size() - 1;
            } else if (ends("fallback")) {
                const std::string stem = name.substr(0, name.size() - 8);
                if (auto it = open_keys.find(stem); it != open_keys.end()) {
                    // An index rather than a pointer: found_ only grows, so the index stays valid
                    // across reallocation.
                    found_[it->second].fallback = value;
                    // Closes the stem so a second fallback cannot overwrite the first.
                    open_keys.erase(it);
                }
            }
        }
    }

    std::string file_;
    std::vector<Token> toks_;
    // Maps each opening bracket's token index to its closer's index.
    std::map<std::size_t, std::size_t> match_;
    // The token indices of '{' that open parameter lists. The lookups walk skips these.
    std::set<std::size_t> parameters_;
    std::vector<Lookup> found_;
};

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The sources of the working program that look texts up: its tabs, dialogs and models, and
// every other unit that includes the lookup; the lookup's own unit aside.
std::vector<Lookup> scan_sources() {
    const auto src = std::filesystem::path(TORVA_SOURCE_DIR) / "src";
    std::vector<Lookup> out;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(src))
        if (entry.is_regular_file() && (entry.path().extension() == ".cpp" || entry.path().extension() == ".h"))
            files.push_back(entry.path());
    // Directory order is unspecified. Sorting keeps the scan order, and so the failure messages,
    // the same on every run.
    std::sort(files.begin(), files.end());
    for (const auto& p : files) {
        // Uses forward slashes on every platform, so the comparisons with "common/i18n.cpp" and
        // the "plant/" prefixes hold everywhere.
        const std::string rel = std::filesystem::relative(p, src).generic_string();
        if (rel == "common/i18n.cpp") continue;
        const std::string text = read_text(p);
        // Files under plant/ui and plant/models are always read. Any other file is read only if
        // its text holds one of the two include lines exactly as written.
        const bool tab_code = rel.rfind("plant/ui/", 0) == 0 || rel.rfind("plant/models/", 0) == 0;
        if (!tab_code && text.find("#include \"common/i18n.h\"") == std::string::npos &&
            text.find("#include \"widgets/qt_text.h\"") == std::string::npos)
            continue;
        auto found = Scanner(rel, text).lookups();
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

// Names a site in messages as "file:line key", for example "snippet:1 tab_bom".
std::string where(const Lookup& l) { return l.file + ":" + std::to_string(l.line) + " " + l.key; }

// Keys the table holds that no site names by a literal: no screen shows them.
const std::set<std::string> kHeldButNotShown = {
    "backflush_error",          "backup_restore_missing_path",      "contact_admin",
    "data_error_message",       "data_error_title",                 "file_not_found_message",
    "file_not_found_title",     "os_error_message_disk",            "os_error_title",
    "permission_error_read_file", "permission_error_write_file",    "reservation_unexpected_error",
    "unexpected_error",         "wo_locked_no_reservations",        "inventory_add_price_negative_error",
    "inventory_min_stock_negative_error", "inventory_max_stock_negative_error",
    "fg_inventory_min_stock_negative_error", "fg_inventory_max_stock_negative_error"};
// The prefixes the stock tabs compose their keys from ("inventory" + "_status_ok").
const std::vector<std::string> kComposedPrefixes = {"inventory", "fg_inventory"};

}  // namespace

// Each snippet is scanned as "snippet". Its key and fallback pairs must come out in exactly the
// listed order: bracket sites by opening position, then assignments.
TEST(TranslationSourceScan, FindsKeysAndFallbacksWhereverTheyArePassed) {
    struct Case {
        const char* code;
        std::vector<std::pair<std::string, std::optional<std::string>>> want;
    };
    const Case cases[] = {
        {R"(x = tq("tab_bom", "📦 BOM", {{"error", "not a fallback"}});)", {{"tab_bom", "📦 BOM"}}},
        {R"(t("a_b" "_c", "Duga " "rečenica\n");)", {{"a_b_c", "Duga rečenica\n"}}},
        {R"(auto c = t_list("fg_inventory_costing_cols");)", {{"fg_inventory_costing_cols", std::nullopt}}},
        {R"(row.add("k_one", "Jedan", "k_tip", "Savet");)", {{"k_one", "Jedan"}, {"k_tip", "Savet"}}},
        {R"(stock_integrity_box("k_title", "k_message");)", {{"k_title", std::nullopt}, {"k_message", std::nullopt}}},
        {R"(BoxText b{"k_t", "Naslov", "k_m", "Poruka:\n{error}"};)", {{"k_t", "Naslov"}, {"k_m", "Poruka:\n{error}"}}},
        {R"(Texts x{.title = {"k_t", "Naslov"}, .key_prefix = "inventory"};)", {{"k_t", "Naslov"}}},
        {R"(const TParams params{{"code", "M1"}}; const TParams p = t("x_y", "Z", {{"name", "N"}});)", {{"x_y", "Z"}}},
        {R"(texts.success_key = "k_ok"; texts.log_what = "log"; texts.success_fallback = "Gotovo";)", {{"k_ok", "Gotovo"}}},
        {R"(texts.no_data_key = ""; texts.no_data_fallback = "Fiksni tekst";)", {}},
        {R"(tq(key("_status_ok"), "OK"); // tq("k_comment", "Nije poziv")
            /* tq("k_block", "Ni ovo") */ char q = '"'; tq("k_after", "Posle");)",
         {{"_status_ok", "OK"}, {"k_after", "Posle"}}},
        {R"(tq(R"x(k_raw)x", R"x(Sirovi "tekst")x");)", {{"k_raw", "Sirovi \"tekst\""}}},
        {R"(log.info("Saved"); schema("idx_a", "table_b", "column_c");)", {}},
    };
    for (const Case& c : cases) {
        const auto found = Scanner("snippet", c.code).lookups();
        std::vector<std::pair<std::string, std::optional<std::string>>> got;
        for (const Lookup& l : found) got.emplace_back(l.key, l.fallback);
        EXPECT_EQ(got, c.want) << c.code;
    }
}

TEST(TranslationSourceScan, EveryLiteralKeyAndFallbackMatchesTheTable) {
    const tt::TranslationExpectations x = tt::load_translation_expectations();
    const json table = tt::compiled_translation_table();
    // json::at throws if the table has no Serbian texts, which ends the test.
    const json& serbian = table.at("sr");
    std::set<std::string> known;
    for (const auto& [lang, texts] : table.items())
        for (const auto& [key, text] : texts.items()) known.insert(key);
    for (const auto& [key, text] : x.held_by_none) known.insert(key);
    for (const auto& [key, own] : x.own_keys) known.insert(key);

    const std::vector<Lookup> lookups = scan_sources();
    // A scan broken by a change in the sources would otherwise pass every per-site check by
    // finding nothing.
    ASSERT_GT(lookups.size(), 600u) << "the scan no longer finds the call sites";
    std::set<std::string> seen;
    std::set<std::string> composed_suffixes;
    for (const Lookup& l : lookups) {
        // A composed suffix is checked under every prefix. "_status_ok" must exist as both
        // "inventory_status_ok" and "fg_inventory_status_ok" in Serbian, and its fallback must
        // equal each of them.
        if (l.composed) {
            composed_suffixes.insert(l.key);
            for (const auto& prefix : kComposedPrefixes) {
                const std::string key = prefix + l.key;
                seen.insert(key);
                ASSERT_TRUE(serbian.contains(key)) << where(l) << " composes " << key << ", which Serbian lacks";
                if (l.fallback) EXPECT_EQ(serbian.at(key).get<std::string>(), *l.fallback) << where(l) << " as " << key;
            }
            continue;
        }
        seen.insert(l.key);
        EXPECT_TRUE(known.count(l.key)) << where(l) << ": no such key";
        // Sites without a fallback only need a known key. Keys whose Serbian text is meant to
        // differ skip the text comparison.
        if (!l.fallback || x.serbian_differing.count(l.key)) continue;
        // Serbian text comes first, then the kept fallback. A key with neither gets no comparison.
        if (auto it = serbian.find(l.key); it != serbian.end()) {
            EXPECT_EQ(*l.fallback, it->get<std::string>()) << where(l);
        } else if (const auto kept = x.fallback_without_serbian(l.key)) {
            EXPECT_EQ(*l.fallback, *kept) << where(l);
        }
    }
    // Keeps the composed form from silently dropping out of the scan.
    EXPECT_FALSE(composed_suffixes.empty());
    // Every key is looked up somewhere, except those no screen shows.
    for (const auto& key : known)
        EXPECT_TRUE(seen.count(key) || kHeldButNotShown.count(key)) << key << " is looked up nowhere";
    // The check runs both ways: a listed key that a site now looks up fails, so the list cannot
    // keep stale entries.
    for (const auto& key : kHeldButNotShown) EXPECT_FALSE(seen.count(key)) << key << " is shown now";
}
