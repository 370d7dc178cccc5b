// Start-up of the working program: language and currency from the environment or the
// settings file, the Qt application, the main window and the event loop.
#include <QApplication>

#include <cstdlib>
#include <string>

#include "common/i18n.h"
#include "common/text_case.h"
#include "plant/store/settings.h"
#include "plant/ui/startup.h"
#include "widgets/qt_translations.h"
#include "widgets/startup_failure.h"
#include "widgets/ui_helpers.h"
#include "common/numeric_locale.h"

namespace {

using torva::print_line;

// The variable's value when it is set (also when set to an empty text), else the setting.
std::string env_or_setting(const char* var, const torva::plant::Settings& settings, const char* key, const char* fallback) {
    if (const char* v = std::getenv(var)) return v;
    return torva::plant::settings_text(settings, key, fallback);
}

}  // namespace

int main(int argc, char** argv) {
    print_line("Starting Torvanel Production Planning (Clean Version)...");
    torva::plant::Settings settings = torva::plant::load_settings();
    std::string language = torva::ascii_lower(env_or_setting("TORVA_LANG", settings, "language", torva::DEFAULT_LANGUAGE));
    std::string currency = torva::ascii_upper(env_or_setting("TORVA_CURRENCY", settings, "currency", torva::DEFAULT_CURRENCY));
    torva::set_language(language);
    torva::set_currency(currency);
    print_line("[i18n] Language: " + language + ", Currency: " + currency);

    QApplication app(argc, argv);
    // The application took every locale category from the environment: numbers written to
    // files keep their "." point whatever the system locale.
    torva::use_c_numeric_locale();
    QApplication::setApplicationName("Torvanel Production Planning");
    QApplication::setApplicationVersion("3.0.0");
    QApplication::setOrganizationName("Torvanel");
    torva::apply_application_style();
    // Qt's own buttons (Yes, No, OK, Cancel, ...) in the language the program applied.
    torva::install_qt_translations(torva::get_language());

    return torva::plant::run_main_window(app);
}
