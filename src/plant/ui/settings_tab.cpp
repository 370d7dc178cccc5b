/*
 * Builds a settings page for choosing the program's language and currency, and saves the choice.
 * setup_ui reads the stored settings once, fills the language list from supported_languages and
 * the currency list from a fixed table, then preselects the stored codes or the defaults.
 * _save_settings writes both codes, then applies them to the running program and reloads the Qt
 * translations, whether or not the write succeeded. A failed write brings a warning naming the
 * file, and a thrown exception brings an error box.
 */
#include "plant/ui/settings_tab.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <exception>

#include "common/i18n.h"
#include "common/logger.h"
#include "plant/store/settings.h"
#include "widgets/qt_text.h"
#include "widgets/qt_translations.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

namespace {

Logger& logger() { return get_logger("ui.settings_tab"); }

// Each code is both the shown text and the item data, so a stored code must match one of these
// exactly to be preselected.
const char* const kCurrencies[] = {"RSD", "EUR", "USD", "CNY", "GBP", "JPY", "CHF", "CAD", "AUD", "MXN", "BRL"};

// Selects the entry carrying `code` (`fallback` when it is empty); leaves the current one
// when there is none.
void select_code(QComboBox* combo, const QString& code, const char* fallback) {
    // findData compares the whole stored data. When neither the code nor the fallback is found, a
    // freshly filled combo stays on its first item.
    int index = combo->findData(code.isEmpty() ? QString::fromLatin1(fallback) : code);
    if (index >= 0) combo->setCurrentIndex(index);
}

// Returns `fallback` only when nothing is selected, as with an empty combo. Otherwise it returns
// the item's data code, never its shown name.
std::string selected_code(const QComboBox* combo, const char* fallback) {
    if (combo->currentIndex() < 0) return fallback;
    return ss(combo->currentData().toString());
}

}  // namespace

SettingsTab::SettingsTab(QWidget* parent) : QWidget(parent) { setup_ui(); }

void SettingsTab::setup_ui() {
    Settings settings = load_settings();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* group = new QGroupBox(tq("settings_group_general", "Opšta podešavanja"), this);
    auto* form = new QFormLayout(group);

    lang_combo_ = new QComboBox(group);
    for (const auto& [code, name] : supported_languages()) lang_combo_->addItem(qs(name), qs(code));
    // The stored language is lowercased before lookup, so a stored "EN" still finds the "en"
    // entry.
    select_code(lang_combo_, qs(settings_text(settings, "language", DEFAULT_LANGUAGE)).toLower(), DEFAULT_LANGUAGE);
    form->addRow(tq("settings_language_label", "Jezik aplikacije:"), lang_combo_);

    currency_combo_ = new QComboBox(group);
    for (const char* code : kCurrencies) currency_combo_->addItem(QString::fromLatin1(code), QString::fromLatin1(code));
    // Currency is uppercased instead, so a stored "eur" selects "EUR".
    select_code(currency_combo_, qs(settings_text(settings, "currency", DEFAULT_CURRENCY)).toUpper(), DEFAULT_CURRENCY);
    form->addRow(tq("settings_currency_label", "Osnovna valuta:"), currency_combo_);

    layout->addWidget(group);

    auto* note = new QLabel(
        tq("settings_restart_info", "Napomena: promena jezika se u potpunosti primenjuje nakon restart-a aplikacije."),
        this);
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    save_button_ = new QPushButton(tq("settings_btn_save", "💾 Sačuvaj podešavanja"), this);
    connect(save_button_, &QPushButton::clicked, this, &SettingsTab::_save_settings);
    buttons->addWidget(save_button_);
    layout->addLayout(buttons);

    layout->addStretch();
}

void SettingsTab::_save_settings() {
    try {
        std::string language = selected_code(lang_combo_, DEFAULT_LANGUAGE);
        std::string currency = selected_code(currency_combo_, DEFAULT_CURRENCY);

        // The object written holds just the two keys chosen here.
        Settings chosen = Settings::object();
        chosen["language"] = language;
        chosen["currency"] = currency;
        bool saved = save_settings(chosen);

        // The choice holds for the rest of this run whatever the file said; the texts below
        // are looked up afterwards, so they speak the new language.
        set_language(language);
        set_currency(currency);
        // Translations are installed for the language the program now reports through
        // get_language, not for the raw `language` string.
        install_qt_translations(get_language());

        if (saved) {
            show_success_message(this, tq("settings_saved_title", "Podešavanja sačuvana"),
                                 tq("settings_saved_message",
                                    "Jezik i valuta su sačuvani.\nPromena jezika će se u potpunosti primeniti "
                                    "nakon restart-a aplikacije."));
        } else {
            // The log names the file path, so the failed location can be checked.
            logger().warning("Settings could not be written to " + settings_path().string());
            show_warning_message(this, tq("warning", "Upozorenje"),
                                 tq("settings_save_failed_message",
                                    "Podešavanja nisu sačuvana u fajl {path}.\nIzabrani jezik i valuta važe do "
                                    "zatvaranja aplikacije.",
                                    {{"path", settings_path().string()}}));
        }
    } catch (const std::exception& e) {
        // Any step above can end here. If a later step throws, the ones before it, such as the
        // language switch, stay in effect.
        logger().error("Error saving settings", e);
        show_error_message(this, tq("error", "Greška"),
                           tq("settings_save_error", "Greška pri čuvanju podešavanja:\n{error}", {{"error", e.what()}}));
    }
}

}  // namespace torva::plant
