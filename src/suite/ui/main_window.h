#pragma once
// The second shell's main window. It asks for a login first; after a successful one it shows a
// header, six views in tabs, the menus and a status bar, and starts the two background threads
// (folder synchronisation, report scheduling), which run until logout or until the program
// ends (the executable stops them after its event loop).
//
// setup_tabs() builds the six views under their captions. The Gantt, MRP and planner views,
// and the report scheduler dialog, are built with current_user() (std::optional<User>) and
// test their actions with require_permission (suite/ui/access.h). The Tools menu calls
// show_settings, calculate_kpi and show_report_scheduler, which run their dialogs.
#include <QMainWindow>

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "suite/services/user_manager.h"
#include "suite/ui/dashboard.h"
#include "suite/ui/gantt.h"
#include "suite/ui/kanban.h"
#include "suite/ui/mrp.h"
#include "suite/ui/production_planner.h"
#include "suite/ui/reports.h"

class QFrame;
class QLabel;
class QTabWidget;

namespace torva {
class Logger;
}

namespace torva::suite {

class ReportScheduler;
class SyncService;

inline constexpr const char* SUITE_WINDOW_TITLE = "🏭 Torvanel Production Planning Assistant v2.0.0";

// A failure while the window is built, with the file or folder that stopped it: the one the
// failure itself names (a folder with a file in its way, a file-system error), else the one the
// failing step works on (logs/, torva_planning.db, shared_data/, config/).
class StartupFailure : public std::runtime_error {
public:
    StartupFailure(std::filesystem::path path, const std::string& cause, std::exception_ptr original)
        : std::runtime_error(cause), path_(std::move(path)), original_(std::move(original)) {}
    const std::filesystem::path& path() const noexcept { return path_; }
    // The failure as it was raised (with its own trace).
    const std::exception_ptr& original() const noexcept { return original_; }

private:
    std::filesystem::path path_;
    std::exception_ptr original_;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Builds the services, runs the login and, when it is accepted, builds the window and
    // starts the threads. A refused login leaves the window closed and empty. A failure while
    // building passes on as a StartupFailure (the threads' own start excepted), with no thread
    // left running. Does not show the window.
    explicit MainWindow(QWidget* parent = nullptr);

    // True once a login was accepted and the window built.
    bool is_logged_in() const { return current_user_.has_value() && tab_widget_ != nullptr; }
    // The user of the login; empty when it was refused.
    const std::optional<User>& current_user() const { return current_user_; }

    // Stops the synchronisation and scheduler threads this window started and waits for them
    // (each at most 5 s); mails in progress end at once, their jobs failed "stopped at exit".
    // Never throws.
    void stop_background_threads() noexcept;

    // ------------------------------------------------------------ the menus' actions
    void new_project();
    void open_project();
    void save_project();
    void show_settings();
    void calculate_kpi();
    void show_report_scheduler();
    void manage_users();
    void change_password();
    void logout();
    void show_manual();
    void show_about();
    // The settings dialog's accepted map: for a user who may manage settings, kept for the
    // session (the dialog opens with it until the program ends), logged and echoed in
    // "Settings Kept", which says that nothing was stored in a file and nothing uses them yet;
    // else "Access Denied" and nothing is kept.
    void settings_saved(const FieldMap& settings);
    // The settings the session keeps; none until a change was accepted.
    const std::optional<FieldMap>& session_settings() const { return session_settings_; }

    // ------------------------------------------------------------ for tests
    QTabWidget* tab_widget() const { return tab_widget_; }
    QLabel* header_status_label() const { return header_status_label_; }
    QLabel* user_status_label() const { return user_status_label_; }
    DashboardWidget* dashboard() const { return dashboard_; }
    GanttWidget* gantt() const { return gantt_; }
    MRPWidget* mrp() const { return mrp_; }
    KanbanWidget* kanban() const { return kanban_; }
    ReportsWidget* reports() const { return reports_; }
    ProductionPlannerWidget* production_planner() const { return production_planner_; }

private:
    bool show_login();
    void setup_ui();
    QFrame* create_header();
    void setup_tabs();
    void setup_menu();
    void setup_status_bar();

    Logger* logger_ = nullptr;
    UserManager* user_manager_ = nullptr;
    std::optional<User> current_user_;
    SyncService* sync_service_ = nullptr;
    ReportScheduler* report_scheduler_ = nullptr;
    bool threads_started_ = false;
    std::optional<FieldMap> session_settings_;
    QTabWidget* tab_widget_ = nullptr;
    QLabel* header_status_label_ = nullptr;
    QLabel* user_status_label_ = nullptr;
    // The six views, owned by the tab widget.
    DashboardWidget* dashboard_ = nullptr;
    GanttWidget* gantt_ = nullptr;
    MRPWidget* mrp_ = nullptr;
    KanbanWidget* kanban_ = nullptr;
    ReportsWidget* reports_ = nullptr;
    ProductionPlannerWidget* production_planner_ = nullptr;
};

}  // namespace torva::suite
