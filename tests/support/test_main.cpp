// Entry point of every test executable: a headless Qt application and a fresh temporary
// folder, program state reset, for each test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "plant/store/database.h"
#include "suite/services/sync_service.h"
#include "suite/services/export_service.h"
#include "suite/services/report_scheduler.h"
#include "suite/services/production_planning.h"
#include "suite/services/user_manager.h"
#include "suite/store/data_service.h"
#include "suite/store/error_handler.h"
#include "suite/ui/login_dialog.h"
#include "common/i18n.h"
#include "common/logger.h"
#include "common/paths.h"
#include "widgets/ui_helpers.h"
#include "test_env.h"
#include "common/numeric_locale.h"

namespace torva::testing {

namespace {
// Owns the running test's temporary folder; resetting it deletes the folder and everything the
// test wrote there.
std::unique_ptr<QTemporaryDir> g_dir;
// The working folder at startup, restored at each test's end so that the temporary folder is no
// longer current when it is deleted.
std::filesystem::path g_start_dir;

// Each test starts in a new folder that is both the current folder and the program's folder, and
// every global service is reset so none carries state from an earlier test.
class FreshFolderPerTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        g_dir = std::make_unique<QTemporaryDir>();
        std::filesystem::path p = g_dir->path().toStdString();
        std::filesystem::current_path(p);
        set_app_dir(p);
        reset_loggers();
        plant::reset_database();
        suite::reset_sync_service();
        suite::reset_report_scheduler();
        suite::reset_export_service();
        suite::set_export_facilities_override(std::nullopt);
        suite::reset_production_planning_engine();
        suite::reset_user_manager();
        suite::reset_data_service();
        suite::set_error_observer({});
        suite::set_task_operation_recorder({});
        suite::LoginDialog::set_accept_delay(suite::LoginDialog::DEFAULT_ACCEPT_DELAY);
        set_language(DEFAULT_LANGUAGE);
        set_currency(DEFAULT_CURRENCY);
    }
    // The services are reset before the folder is left so that their files close while it still
    // exists.
    void OnTestEnd(const ::testing::TestInfo&) override {
        plant::reset_database();
        suite::reset_sync_service();
        // The scheduler first: it joins its threads, which use the data and export services.
        suite::reset_report_scheduler();
        suite::reset_export_service();
        suite::set_export_facilities_override(std::nullopt);
        suite::reset_production_planning_engine();
        suite::reset_user_manager();
        suite::reset_data_service();
        suite::set_error_observer({});
        suite::set_task_operation_recorder({});
        reset_loggers();
        std::filesystem::current_path(g_start_dir);
        g_dir.reset();
    }
};
}  // namespace

// Outside a test this is an empty path, so make_database would then open a name relative to the
// current folder.
std::filesystem::path test_dir() { return g_dir ? std::filesystem::path(g_dir->path().toStdString()) : std::filesystem::path(); }

plant::Database make_database(const std::string& name) { return plant::Database((test_dir() / name).string()); }

// A missing or unreadable file gives empty text rather than an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk when this
    // returns; binary mode keeps line endings as given.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace torva::testing

int main(int argc, char** argv) {
    // Set before QApplication is built, so widgets work with no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // After QApplication, which on Unix sets the process locale from the environment.
    torva::use_c_numeric_locale();
    // The look both programs start with, so that what the tests draw is what users see.
    torva::apply_application_style();
    torva::testing::g_start_dir = std::filesystem::current_path();
    ::testing::UnitTest::GetInstance()->listeners().Append(new torva::testing::FreshFolderPerTest);
    return RUN_ALL_TESTS();
}
