/*
 * Looks up translated texts in a table parsed once from the embedded JSON, falling back from the
 * current language to English, then to the caller's fallback or the key. Named placeholders are
 * then filled through a small reader of Python-style format specs. The current language and
 * currency live in function-local statics that set_language and set_currency change and that t,
 * t_list and format_currency read.
 */
#include "common/i18n.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "common/number_format.h"
#include "common/text_case.h"

namespace torva {

// The translation table, generated into the build from the repository's JSON file.
extern const char* const kTranslationsJson;

namespace {

using Entry = std::variant<std::string, std::vector<std::string>>;
using Table = std::unordered_map<std::string, std::unordered_map<std::string, Entry>>;

const Table& table() {
    // Built on the first call only; arrays become lists and every other value is read as a string.
    static const Table tbl = [] {
        Table out;
        auto doc = nlohmann::json::parse(kTranslationsJson);
        for (auto& [lang, keys] : doc.items()) {
            auto& m = out[lang];
            for (auto& [key, val] : keys.items()) {
                if (val.is_array())
                    m.emplace(key, val.get<std::vector<std::string>>());
                else
                    m.emplace(key, val.get<std::string>());
            }
        }
        return out;
    }();
    return tbl;
}

std::string& current_language() {
    static std::string language = DEFAULT_LANGUAGE;
    return language;
}
std::string& current_currency() {
    static std::string currency = DEFAULT_CURRENCY;
    return currency;
}

const Entry* find_entry(const std::string& lang, std::string_view key) {
    const auto& tbl = table();
    auto it = tbl.find(lang);
    if (it == tbl.end()) return nullptr;
    auto e = it->second.find(std::string(key));
    if (e == it->second.end()) return nullptr;
    // An empty text counts as missing, so the lookup falls through to English or to the fallback
    // instead of showing nothing.
    if (auto* s = std::get_if<std::string>(&e->second); s && s->empty()) return nullptr;
    return &e->second;
}

// A Python-style format spec: [[fill]align][sign][0][width][,][.precision][type].
std::optional<std::string> apply_spec(const TArg& arg, std::string_view spec) {
    std::size_t i = 0;
    char fill = ' ', align = 0, sign = '-';
    auto is_align = [](char c) { return c == '<' || c == '>' || c == '^' || c == '='; };
    // A fill is taken only when the second character is an alignment: in "*^9" the fill is '*' and
    // the alignment '^', while in ">9" the '>' is the alignment and the fill stays a space.
    if (spec.size() >= 2 && is_align(spec[1])) {
        fill = spec[0];
        align = spec[1];
        i = 2;
    } else if (!spec.empty() && is_align(spec[0])) {
        align = spec[0];
        i = 1;
    }
    if (i < spec.size() && (spec[i] == '+' || spec[i] == '-' || spec[i] == ' ')) sign = spec[i++];
    // A leading zero pads with zeros between sign and digits unless an alignment was already
    // given, in which case it is consumed and ignored. For "02d" and 7: fill '0', align '=', width
    // 2, body "7", one pad, giving "07"; for -5 the body "5" with sign "-" already fills the
    // width, giving "-5".
    if (i < spec.size() && spec[i] == '0') {
        if (!align) {
            fill = '0';
            align = '=';
        }
        ++i;
    }
    std::size_t width = 0;
    while (i < spec.size() && std::isdigit(static_cast<unsigned char>(spec[i]))) width = width * 10 + (spec[i++] - '0');
    bool grouping = false;
    if (i < spec.size() && spec[i] == ',') {
        grouping = true;
        ++i;
    }
    int precision = -1;
    if (i < spec.size() && spec[i] == '.') {
        ++i;
        // A '.' must be followed by digits, so ".f" fails the whole spec.
        if (i >= spec.size() || !std::isdigit(static_cast<unsigned char>(spec[i]))) return std::nullopt;
        precision = 0;
        while (i < spec.size() && std::isdigit(static_cast<unsigned char>(spec[i]))) precision = precision * 10 + (spec[i++] - '0');
    }
    char type = 0;
    if (i < spec.size()) type = spec[i++];
    // Anything left after one type letter, as in "2fx", makes the spec invalid.
    if (i != spec.size()) return std::nullopt;

    const auto& raw = arg.raw();
    std::string body;
    // Index 0 of the variant is the whole number, 1 the real number and 2 the text.
    bool numeric = raw.index() != 2;
    bool negative = false;
    if (raw.index() == 2) {  // text
        if (type && type != 's') return std::nullopt;
        // Texts take only width, fill, the '<', '>' or '^' alignments and a precision that cuts
        // them to that many characters; they align left unless told otherwise.
        if (grouping || sign != '-' || align == '=') return std::nullopt;
        body = std::get<std::string>(raw);
        if (precision >= 0 && static_cast<std::size_t>(precision) < body.size()) body.resize(static_cast<std::size_t>(precision));
        if (!align) align = '<';
    } else if (type == 'd') {
        if (raw.index() != 0 || precision >= 0) return std::nullopt;
        long long v = std::get<long long>(raw);
        negative = v < 0;
        body = grouping ? format_grouped(v) : std::to_string(v);
        // The sign is stripped from the digits here and put back below, so that '=' padding can go
        // between sign and digits.
        if (negative) body.erase(0, 1);
    } else if (type == 'f' || type == 'F' || type == '%') {
        double v = raw.index() == 0 ? static_cast<double>(std::get<long long>(raw)) : std::get<double>(raw);
        if (type == '%') v *= 100.0;
        // Negative zero is shown without a minus.
        negative = std::signbit(v) && v != 0;
        // Six decimals when the spec gives no precision.
        body = format_fixed(std::fabs(v), precision < 0 ? 6 : precision, grouping);
        if (type == '%') body += "%";
    } else if (type == 0 || type == 'g') {
        if (raw.index() == 0) {
            long long v = std::get<long long>(raw);
            negative = v < 0;
            body = grouping ? format_grouped(v) : std::to_string(v);
            if (negative) body.erase(0, 1);
        } else {
            double v = std::get<double>(raw);
            negative = std::signbit(v) && v != 0;
            if (precision >= 0 || type == 'g') return std::nullopt;  // not used by the table
            body = format_plain(std::fabs(v));
            if (grouping) {
                auto dot = body.find('.');
                std::string ip = body.substr(0, dot);
                // Only an integer part made of digits alone gets its groups; any other form of
                // format_plain's text is left as it is.
                if (ip.find_first_not_of("0123456789") == std::string::npos)
                    body = format_grouped(std::stoll(ip)) + (dot == std::string::npos ? "" : body.substr(dot));
            }
        }
    } else {
        return std::nullopt;
    }
    std::string sign_text;
    if (numeric) {
        if (negative) sign_text = "-";
        else if (sign == '+') sign_text = "+";
        else if (sign == ' ') sign_text = " ";
    }
    // Without an alignment numbers go right and texts left.
    if (!align) align = numeric ? '>' : '<';
    std::size_t len = sign_text.size() + body.size();
    // A width no larger than the text leaves it unpadded; nothing is ever cut here.
    if (width <= len) return sign_text + body;
    std::size_t pad = width - len;
    switch (align) {
        case '<': return sign_text + body + std::string(pad, fill);
        case '>': return std::string(pad, fill) + sign_text + body;
        // An odd pad puts the extra fill on the right: a pad of 3 gives one fill before and two
        // after.
        case '^': return std::string(pad / 2, fill) + sign_text + body + std::string(pad - pad / 2, fill);
        default: return sign_text + std::string(pad, fill) + body;  // '='
    }
}

// The form of a placeholder without a spec: whole numbers in decimal, real numbers through
// format_plain, texts as they are.
std::string plain(const TArg& arg) {
    const auto& raw = arg.raw();
    switch (raw.index()) {
        case 0: return std::to_string(std::get<long long>(raw));
        case 1: return format_plain(std::get<double>(raw));
        default: return std::get<std::string>(raw);
    }
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& supported_languages() {
    static const std::vector<std::pair<std::string, std::string>> langs = {
        {"sr", "Srpski"}, {"en", "English"}, {"de_de", "Deutsch"}, {"es_es", "Español"}, {"zh_cn", "简体中文"}};
    return langs;
}

const std::vector<std::pair<std::string, std::string>>& currency_symbols() {
    static const std::vector<std::pair<std::string, std::string>> symbols = {
        {"USD", "$"},   {"EUR", "€"},   {"CNY", "¥"},   {"GBP", "£"},    {"JPY", "¥"},   {"CHF", "CHF "},
        {"CAD", "C$"},  {"AUD", "A$"},  {"MXN", "MX$"}, {"BRL", "R$"},   {"RSD", "RSD "}};
    return symbols;
}

std::optional<std::string> format_named(std::string_view text, const TParams& params) {
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '{') {
            // "{{" gives one literal '{'; a '{' without a later '}' fails the filling.
            if (i + 1 < text.size() && text[i + 1] == '{') {
                out.push_back('{');
                ++i;
                continue;
            }
            auto close = text.find('}', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            std::string_view field = text.substr(i + 1, close - i - 1);
            std::string_view name = field, spec;
            if (auto colon = field.find(':'); colon != std::string_view::npos) {
                name = field.substr(0, colon);
                spec = field.substr(colon + 1);
            }
            // Names holding '{', '!', '.' or '[' fail, as does a name missing from params; with a
            // repeated name the first pair wins. Example: "{n:02d} of {total}" with n=3 and
            // total=10 gives "03 of 10".
            if (name.empty() || name.find_first_of("{!.[") != std::string_view::npos) return std::nullopt;
            auto it = std::find_if(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
            if (it == params.end()) return std::nullopt;
            if (spec.empty()) {
                out += plain(it->second);
            } else {
                auto formatted = apply_spec(it->second, spec);
                if (!formatted) return std::nullopt;
                out += *formatted;
            }
            i = close;
        } else if (c == '}') {
            if (i + 1 < text.size() && text[i + 1] == '}') {
                out.push_back('}');
                ++i;
                continue;
            }
            return std::nullopt;  // a single closing brace
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string t(std::string_view key, std::string_view fallback, const TParams& params) {
    std::string text;
    const Entry* e = find_entry(current_language(), key);
    if (!e) e = find_entry("en", key);
    if (e) {
        if (auto* s = std::get_if<std::string>(e)) text = *s;
        else {
            // The list-valued entry read as a text: its captions joined.
            const auto& list = std::get<std::vector<std::string>>(*e);
            for (std::size_t i = 0; i < list.size(); ++i) text += (i ? ", " : "") + list[i];
        }
    } else if (!fallback.empty()) {
        text = std::string(fallback);
    } else {
        text = std::string(key);
    }
    // Fallbacks and keys are filled too; any failure, including an exception thrown while
    // formatting such as std::stoll overflowing on a long integer part, leaves the text unfilled.
    try {
        if (auto filled = format_named(text, params)) return *filled;
    } catch (...) {
    }
    return text;
}

std::optional<std::vector<std::string>> t_list(std::string_view key) {
    const Entry* e = find_entry(current_language(), key);
    if (!e) e = find_entry("en", key);
    // A current-language string entry for the key hides an English list: the result is then none,
    // with no fall-through to English.
    if (e)
        if (auto* list = std::get_if<std::vector<std::string>>(e)) return *list;
    return std::nullopt;
}

void set_language(std::string_view lang_code) {
    // Only an exact, case-sensitive match of a supported code changes the language; any other code
    // leaves it as it was.
    for (const auto& [code, name] : supported_languages())
        if (code == lang_code) {
            current_language() = code;
            return;
        }
}

std::string get_language() { return current_language(); }

void set_currency(std::string_view code) {
    std::string up = ascii_upper(std::string(code));
    // Codes are upper-cased; an empty code resets the currency to the default.
    current_currency() = up.empty() ? DEFAULT_CURRENCY : up;
}

std::string get_currency() { return current_currency(); }

std::string format_currency(double amount) {
    // Two decimals with groups; a known code puts its symbol before the number, the first matching
    // entry winning, and any other code follows the number after a space.
    std::string number = format_fixed(amount, 2, true);
    for (const auto& [code, symbol] : currency_symbols())
        if (code == current_currency()) return symbol + number;
    return number + " " + current_currency();
}

}  // namespace torva
