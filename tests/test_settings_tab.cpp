/*
 * Tests the settings tab: which languages and currencies it offers and in what order, how it takes
 * its first choices from the saved settings file, and what saving writes and applies. It also
 * checks which dialog reports the outcome and in which language, and that the main window puts the
 * tab last. The helpers write and read the file at settings_path() and pick combo entries by their
 * stored code. ScriptedDialogs records dialogs instead of showing them, so tests can count and
 * inspect them.
 */
#include <gtest/gtest.h>

#include <QTabWidget>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/i18n.h"
#include "plant/ui/main_window.h"
#include "plant/store/settings.h"
#include "scripted_dialogs.h"
#include "test_env.h"
#include "plant/ui/settings_tab.h"

using namespace torva;
using namespace torva::plant;
using torva::testing::ScriptedDialogs;

namespace {

// Creates the parent folder first because a fresh test folder may lack it; the text is written
// unchecked, so damaged or odd JSON can be planted.
void write_settings_file(const std::string& text) {
    std::filesystem::create_directories(settings_path().parent_path());
    std::ofstream(settings_path()) << text;
}

// Compares as parsed JSON, so spacing and key order in the file do not matter.
nlohmann::json saved_file() { return nlohmann::json::parse(torva::testing::read_file(settings_path())); }

// Picks by item data, not caption, so it works whatever language the captions use; a missing code
// fails the assertion and leaves the combo unchanged.
void choose(QComboBox* combo, const char* code) {
    int i = combo->findData(QString::fromLatin1(code));
    ASSERT_GE(i, 0) << code;
    combo->setCurrentIndex(i);
}

// Yields the stored code of the selected item, such as "EUR", not its visible text.
std::string code_of(const QComboBox* combo) { return combo->currentData().toString().toStdString(); }

}  // namespace

TEST(SettingsTab, OffersTheLanguagesAndCurrenciesInTheirOrder) {
    SettingsTab tab;
    ASSERT_EQ(tab.lang_combo()->count(), 5);
    EXPECT_EQ(tab.lang_combo()->itemText(0), "Srpski");
    EXPECT_EQ(tab.lang_combo()->itemData(4).toString(), "zh_cn");
    QStringList currencies;
    for (int i = 0; i < tab.currency_combo()->count(); ++i) currencies << tab.currency_combo()->itemData(i).toString();
    EXPECT_EQ(currencies.join(","), "RSD,EUR,USD,CNY,GBP,JPY,CHF,CAD,AUD,MXN,BRL");
    EXPECT_EQ(tab.save_button()->text(), "💾 Sačuvaj podešavanja");
}

TEST(SettingsTab, SelectsTheSavedChoice) {
    struct Case {
        const char* file;  // nullptr: no file
        const char* language;
        const char* currency;
    };
    // The language is lowercased and the currency uppercased ("EN" and "eur" give en and EUR).
    // Unknown codes such as "fr" or "XYZ", empty strings and a non-string language each fall back
    // to sr and RSD.
    const Case cases[] = {
        {nullptr, "sr", "RSD"},
        {R"({"language": "EN", "currency": "eur"})", "en", "EUR"},
        {R"({"language": "de_de", "currency": "JPY"})", "de_de", "JPY"},
        {R"({"language": "fr", "currency": "XYZ"})", "sr", "RSD"},
        {R"({"language": "", "currency": ""})", "sr", "RSD"},
        {R"({"language": 5})", "sr", "RSD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        // Clears the previous case's file so the nullptr case really starts without one.
        std::filesystem::remove(settings_path());
        if (c.file) write_settings_file(c.file);
        SettingsTab tab;
        EXPECT_EQ(code_of(tab.lang_combo()), c.language);
        EXPECT_EQ(code_of(tab.currency_combo()), c.currency);
    }
    EXPECT_EQ(get_language(), "sr");  // building the tab applies nothing
}

TEST(SettingsTab, SavingWithoutAFileWritesTheDefaultsAndReportsInSerbian) {
    ScriptedDialogs dialogs;
    SettingsTab tab;
    tab.save_button()->click();
    // With no file, the defaults are written, and the report is in Serbian because the language
    // was never changed.
    EXPECT_EQ(saved_file(), nlohmann::json::parse(R"({"language": "sr", "currency": "RSD"})"));
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs.last().title, "Podešavanja sačuvana");
    EXPECT_EQ(dialogs.last().text,
              "Jezik i valuta su sačuvani.\nPromena jezika će se u potpunosti primeniti nakon restart-a aplikacije.");
}

TEST(SettingsTab, SavingEnglishAndEuroAppliesThemAndReportsInEnglish) {
    // The extra "theme" key does not survive the save: the file written afterwards holds only
    // language and currency.
    write_settings_file(R"({"language": "sr", "currency": "RSD", "theme": "dark"})");
    ScriptedDialogs dialogs;
    SettingsTab tab;
    choose(tab.lang_combo(), "en");
    choose(tab.currency_combo(), "EUR");
    tab.save_button()->click();

    EXPECT_EQ(saved_file(), nlohmann::json::parse(R"({"language": "en", "currency": "EUR"})"));
    EXPECT_EQ(get_language(), "en");
    EXPECT_EQ(get_currency(), "EUR");
    // Choosing EUR in English changes formatting: 1234.5 becomes "€1,234.50".
    EXPECT_EQ(format_currency(1234.5), "€1,234.50");
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs.last().title, "Settings saved");
    EXPECT_TRUE(dialogs.last().text.startsWith("Language and currency have been saved."));
    // Captions built earlier keep the language they were built in.
    EXPECT_EQ(tab.save_button()->text(), "💾 Sačuvaj podešavanja");
}

TEST(SettingsTab, AFailedSaveWarnsInTheNewLanguageAndStillAppliesTheChoice) {
    // A plain file where the config folder belongs: the settings file cannot be written.
    std::ofstream(torva::testing::test_dir() / "config") << "not a folder";
    ScriptedDialogs dialogs;
    SettingsTab tab;
    choose(tab.lang_combo(), "en");
    choose(tab.currency_combo(), "USD");
    tab.save_button()->click();

    EXPECT_EQ(get_language(), "en");
    EXPECT_EQ(get_currency(), "USD");
    // The blocking file is left in place; saving does not replace it with a folder.
    EXPECT_TRUE(std::filesystem::is_regular_file(torva::testing::test_dir() / "config"));
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().title, "Warning");
    EXPECT_TRUE(dialogs.last().text.startsWith("The settings could not be saved")) << dialogs.describe();
    EXPECT_TRUE(dialogs.last().text.contains(QString::fromStdString(settings_path().string())));

    // In Serbian the fallback text speaks.
    choose(tab.lang_combo(), "sr");
    // This save fails the same way, but the language is now sr, so the title and text are Serbian.
    tab.save_button()->click();
    EXPECT_EQ(dialogs.last().title, "Upozorenje");
    EXPECT_TRUE(dialogs.last().text.startsWith("Podešavanja nisu sačuvana")) << dialogs.describe();
}

TEST(SettingsTab, IsTheLastTabOfTheMainWindow) {
    MainWindow window;
    ASSERT_NE(window.settings_tab, nullptr);
    int last = window.tab_widget->count() - 1;
    EXPECT_EQ(window.tab_widget->widget(last), window.settings_tab);
    EXPECT_EQ(window.tab_widget->tabText(last), "⚙️ Podešavanja");
    // window() returns the top-level widget, so the tab sits inside this main window.
    EXPECT_EQ(window.settings_tab->window(), &window);
}
