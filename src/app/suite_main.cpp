// Start-up of the second shell: the Qt application and the main window with its login. Its
// files (torva_planning.db, config/, shared_data/, exports/, logs/) live in the process's
// working folder.
#include <QApplication>
#include <QStyleFactory>

#include <filesystem>

#include "common/paths.h"
#include "suite/ui/suite_application.h"

int main(int argc, char** argv) {
    torva::set_app_dir(std::filesystem::current_path());
    QApplication app(argc, argv);
    QApplication::setApplicationName("Torvanel Production Planning Assistant");
    QApplication::setApplicationVersion("2.0.0");
    QApplication::setOrganizationName("Torvanel");
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    return torva::suite::run_suite_application(app);
}
