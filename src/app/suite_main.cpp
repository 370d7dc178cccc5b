// Start-up of the second shell: the Qt application and the main window with its login. Its
// files (torva_planning.db, config/, shared_data/, exports/, logs/) live in the process's
// working folder.
#include <QApplication>

#include <filesystem>

#include "common/paths.h"
#include "suite/ui/suite_application.h"
#include "widgets/ui_helpers.h"
#include "common/numeric_locale.h"

int main(int argc, char** argv) {
    torva::set_app_dir(std::filesystem::current_path());
    QApplication app(argc, argv);
    // The application took every locale category from the environment: numbers written to
    // files keep their "." point whatever the system locale.
    torva::use_c_numeric_locale();
    QApplication::setApplicationName("Torvanel Production Planning Assistant");
    QApplication::setApplicationVersion("2.0.0");
    QApplication::setOrganizationName("Torvanel");
    torva::apply_application_style();
    return torva::suite::run_suite_application(app);
}
