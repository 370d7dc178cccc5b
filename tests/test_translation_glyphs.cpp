// Every character the translation table can show (its texts in the five languages and the
// fallbacks that show where Serbian lacks a key) has a glyph in an installed font, so no
// caption or message draws empty boxes. Variation selectors and joiners draw nothing of their
// own and are left out.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QRawFont>
#include <QString>

#include <map>
#include <set>
#include <string>

#include "translation_expectations.h"

namespace tt = torva::testing;
using json = nlohmann::ordered_json;

namespace {

bool draws_nothing(char32_t c) {
    return c < 0x20 || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) || c == 0x200C || c == 0x200D;
}

void add_characters(const std::string& text, const std::string& where, std::map<char32_t, std::string>& out) {
    for (char32_t c : QString::fromStdString(text).toUcs4())
        if (!draws_nothing(c)) out.try_emplace(c, where);
}

QString shown(char32_t c) {
    return QString::number(static_cast<uint>(c), 16).toUpper().rightJustified(4, '0').prepend("U+") + " '" +
           QString::fromUcs4(&c, 1) + "'";
}

}  // namespace

TEST(TranslationGlyphs, AnInstalledFontCoversEveryCharacter) {
    std::map<char32_t, std::string> wanted;  // character: the first text holding it
    const json table = tt::compiled_translation_table();
    for (const auto& [lang, texts] : table.items())
        for (const auto& [key, value] : texts.items()) {
            if (value.is_array())
                for (const auto& caption : value) add_characters(caption.get<std::string>(), lang + " " + key, wanted);
            else
                add_characters(value.get<std::string>(), lang + " " + key, wanted);
        }
    const tt::TranslationExpectations x = tt::load_translation_expectations();
    for (const auto& [key, text] : x.held_by_none) add_characters(text, "fallback " + key, wanted);
    for (const auto& [key, text] : x.german_only_fallbacks) add_characters(text, "fallback " + key, wanted);
    for (const auto& [key, own] : x.own_keys) add_characters(own.fallback, "fallback " + key, wanted);
    ASSERT_GT(wanted.size(), 200u);

    std::set<char32_t> missing;
    for (const auto& [c, where] : wanted) missing.insert(c);
    for (const QString& family : QFontDatabase::families()) {
        if (missing.empty()) break;
        const QRawFont font = QRawFont::fromFont(QFont(family));
        if (!font.isValid()) continue;
        for (auto it = missing.begin(); it != missing.end();)
            it = font.supportsCharacter(static_cast<uint>(*it)) ? missing.erase(it) : std::next(it);
    }
    for (char32_t c : missing) ADD_FAILURE() << shown(c).toStdString() << " in " << wanted.at(c) << " has no glyph";
}
