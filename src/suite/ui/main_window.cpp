#include "suite/ui/main_window.h"

#include <QAction>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>
#include <QScrollArea>
#include <QStringList>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/logger.h"
#include "common/number_format.h"
#include "common/paths.h"
#include "suite/services/atomic_file.h"
#include "suite/services/database_failure.h"
#include "suite/services/report_scheduler.h"
#include "suite/services/sync_service.h"
#include "suite/ui/access.h"
#include "suite/ui/action_guard.h"
#include "suite/ui/dialogs/report_scheduler_dialog.h"
#include "suite/ui/dialogs/settings_dialogs.h"
#include "suite/ui/login_dialog.h"
#include "suite/ui/user_management_dialog.h"
#include "widgets/ui_helpers.h"

namespace torva::suite {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// A settings value as the box shows it: texts as they are, whole numbers grouped.
QString setting_text(const FieldMap& settings, const char* key) {
    auto it = settings.find(key);
    if (it == settings.end() || it->is_null()) return {};
    if (it->is_string()) return q(it->get<std::string>());
    if (it->is_number_integer()) return q(format_grouped(it->get<long long>()));
    if (it->is_number()) return q(format_plain(it->get<double>()));
    return q(it->dump());
}

// The file or folder a failure names itself, if any.
std::optional<std::filesystem::path> path_named_by(const std::exception& e) {
    if (auto* in_the_way = dynamic_cast<const FolderInTheWayError*>(&e)) return in_the_way->path();
    if (auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
        if (fs_error->path1().empty()) return std::nullopt;
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(fs_error->path1(), ec);
        return ec ? fs_error->path1() : absolute;
    }
    return std::nullopt;
}

// Runs one step of the start-up; a failure passes on as a StartupFailure naming the file or
// folder that stopped it.
void starting(const std::filesystem::path& works_on, const std::function<void()>& step) {
    try {
        step();
    } catch (const StartupFailure&) {
        throw;
    } catch (const std::exception& e) {
        throw StartupFailure(path_named_by(e).value_or(works_on), e.what(), std::current_exception());
    }
}

// `path` as the user gave it when it lies in the working folder ("logs"), else whole.
std::filesystem::path as_given(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path relative = path.lexically_relative(std::filesystem::current_path(ec));
    if (ec || relative.empty() || *relative.begin() == "..") return path;
    return relative;
}

// How many of the synchronisation's notices the header names; the rest are counted, and all
// stand in the label's tool tip.
constexpr std::size_t HEADER_NOTICES = 2;

// The header's conflict part: the files in the shared folder's conflicts folder.
QString conflicts_text(long long conflicts) {
    if (conflicts <= 0) return {};
    return QStringLiteral(" | ⚠️ ") + QString::fromStdString(format_grouped(conflicts)) +
           (conflicts == 1 ? QStringLiteral(" conflict") : QStringLiteral(" conflicts"));
}

// The header's status text: the fixed users part, the synchronisation's state and what it met,
// the conflicts.
QString header_status_text(const SyncHealth& health) {
    QStringList parts;
    switch (health.state) {
        case SyncState::OK:
            if (health.notices.empty()) parts << QStringLiteral("OK");
            break;
        case SyncState::OFFLINE:
            parts << (health.message.empty() ? QStringLiteral("Offline")
                                             : QStringLiteral("Offline (") + q(health.message) + QStringLiteral(")"));
            break;
        case SyncState::HELD_OFF:
            parts << QStringLiteral("Waiting for another copy");
            break;
        case SyncState::REFUSED:
            parts << QStringLiteral("Refused (") + q(health.message) + QStringLiteral(")");
            break;
    }
    for (std::size_t i = 0; i < health.notices.size() && i < HEADER_NOTICES; ++i) parts << q(health.notices[i]);
    if (health.notices.size() > HEADER_NOTICES)
        parts << QStringLiteral("+") + QString::fromStdString(format_grouped(
                                            static_cast<long long>(health.notices.size() - HEADER_NOTICES))) +
                     QStringLiteral(" more");
    return QStringLiteral("👥 3 Users | 🔄 Sync: ") + parts.join(QStringLiteral("; ")) +
           conflicts_text(health.conflict_files);
}

// Every notice, one a line, for the tool tip.
QString header_tool_tip(const SyncHealth& health) {
    QStringList lines;
    for (const std::string& notice : health.notices) lines << q(notice);
    return lines.join(QStringLiteral("\n"));
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    const std::filesystem::path work = app_dir();
    starting(work / "logs", [&] {
        create_folder(as_given(work / "logs"));
        // The log names users and accounts: like the database and config/, it is the user's alone.
        set_owner_only_logs(true);
        logger_ = &setup_logger();
    });
    setWindowTitle(QString::fromUtf8(SUITE_WINDOW_TITLE));
    setGeometry(100, 100, 1400, 900);

    // Building these creates the database, the user tables and the first administrator, the
    // shared folder, exports and the scheduler's files, whether or not the login succeeds.
    starting(planning_database_file(), [&] { user_manager_ = &get_user_manager(); });
    starting(work / "shared_data", [&] { sync_service_ = &get_sync_service(); });
    starting(work / "config", [&] { report_scheduler_ = &get_report_scheduler(); });

    if (!show_login()) {
        close();
        return;
    }
    // The views read the database as they are built.
    starting(planning_database_file(), [&] {
        setup_ui();
        setup_menu();
        setup_status_bar();
    });

    try {
        threads_started_ = true;
        sync_service_->start_auto_sync();
        report_scheduler_->start_scheduler();
    } catch (...) {
        stop_background_threads();
        throw;
    }
    logger_->info("Main window initialized successfully");
}

bool MainWindow::show_login() {
    LoginDialog dialog(this);
    if (run_dialog(dialog) != QDialog::Accepted) return false;
    const std::optional<User>& user = dialog.get_current_user();
    if (!user) return false;
    current_user_ = user;
    logger_->info("User logged in: " + user->username + " (" + user_role_value(user->role) + ")");
    return true;
}

void MainWindow::stop_background_threads() noexcept {
    if (!threads_started_) return;
    try {
        if (sync_service_) sync_service_->stop_auto_sync();
    } catch (const std::exception& e) {
        logger_->error(std::string("Error stopping the sync thread: ") + e.what(), e);
    }
    // The program ends: a mail waiting on its server ends too, and its job says so.
    if (report_scheduler_) report_scheduler_->stop_at_exit();
}

// ---------------------------------------------------------------- building

void MainWindow::setup_ui() {
    // The header and the views scroll inside the window when it is smaller than they need (a
    // screen of 768 px or less), so the window fits the screen with its menus and status bar.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("centralScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(create_header());
    tab_widget_ = new QTabWidget;
    layout->addWidget(tab_widget_);
    scroll->setWidget(central);
    // The window's own background behind the views, as without the scroll area.
    scroll->viewport()->setAutoFillBackground(false);
    central->setAutoFillBackground(false);
    setCentralWidget(scroll);
    setup_tabs();
}

QFrame* MainWindow::create_header() {
    auto* header = new QFrame;
    header->setObjectName(QStringLiteral("headerFrame"));
    header->setMaximumHeight(60);
    header->setStyleSheet(QStringLiteral(
        "QFrame#headerFrame {\n"
        "    background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop: 0 #1e3c72, stop: 1 #2a5298);\n"
        "    border-radius: 10px;\n"
        "    margin: 5px;\n"
        "}"));
    auto* layout = new QHBoxLayout(header);
    // The frame's 60 px less its 5 px margins hold one line of the 24 px title, its padding at
    // the sides only; padding and layout margins above and below would cut the title's line.
    layout->setContentsMargins(10, 0, 10, 0);
    auto* title = new QLabel(QStringLiteral("🏭 Torvanel Production Planning"));
    title->setObjectName(QStringLiteral("headerTitle"));
    title->setStyleSheet(QStringLiteral("color: white; font-size: 24px; font-weight: bold; padding: 0px 10px;"));
    layout->addWidget(title);
    layout->addStretch();
    const SyncHealth health = sync_service_->health();
    header_status_label_ = new QLabel(header_status_text(health));
    header_status_label_->setToolTip(header_tool_tip(health));
    // Each synchronisation's outcome replaces the text, so a copy held off by another's lock,
    // refusing the folder, holding changes back or meeting a clock that is off says so while
    // it lasts, and the conflicts counted are those in the folder now.
    QPointer<QLabel> label = header_status_label_;
    sync_service_->set_health_listener([label](const SyncHealth& now) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [label, now] {
                    if (!label) return;
                    label->setText(header_status_text(now));
                    label->setToolTip(header_tool_tip(now));
                },
                Qt::QueuedConnection);
    });
    header_status_label_->setStyleSheet(QStringLiteral("color: lightgreen; font-size: 12px; padding: 0px 10px;"));
    layout->addWidget(header_status_label_);
    return header;
}

void MainWindow::setup_tabs() {
    // The Dashboard, Kanban and Reports views are built without arguments; the Gantt, MRP and
    // production planner views with current_user_.
    dashboard_ = new DashboardWidget;
    gantt_ = new GanttWidget(current_user_);
    mrp_ = new MRPWidget(current_user_);
    kanban_ = new KanbanWidget;
    reports_ = new ReportsWidget;
    production_planner_ = new ProductionPlannerWidget(current_user_);
    tab_widget_->addTab(dashboard_, QStringLiteral("📊 Dashboard"));
    tab_widget_->addTab(gantt_, QStringLiteral("📅 Gantt Planning"));
    tab_widget_->addTab(mrp_, QStringLiteral("🔧 MRP"));
    tab_widget_->addTab(kanban_, QStringLiteral("📋 Kanban"));
    tab_widget_->addTab(reports_, QStringLiteral("📊 Reports"));
    tab_widget_->addTab(production_planner_, QStringLiteral("🏭 Planer Proizvodnje"));
    logger_->info("All tabs initialized successfully");
}

void MainWindow::setup_menu() {
    QMenuBar* bar = menuBar();
    auto add = [this](QMenu* menu, const char* text, void (MainWindow::*action)()) {
        QAction* a = menu->addAction(QString::fromUtf8(text));
        connect(a, &QAction::triggered, this, action);
        return a;
    };

    QMenu* file = bar->addMenu(QStringLiteral("📁 File"));
    add(file, "🆕 New Project", &MainWindow::new_project);
    add(file, "📂 Open Project", &MainWindow::open_project);
    add(file, "💾 Save Project", &MainWindow::save_project);
    file->addSeparator();
    QAction* exit = file->addAction(QStringLiteral("🚪 Exit"));
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QMenu* tools = bar->addMenu(QStringLiteral("🛠️ Tools"));
    add(tools, "⚙️ Settings", &MainWindow::show_settings);
    add(tools, "📊 KPI Calculator", &MainWindow::calculate_kpi);
    add(tools, "📅 Report Scheduler", &MainWindow::show_report_scheduler);

    // Built once: it follows the rights of the user who logged in.
    if (user_manager_->has_permission(current_user_, Permission::MANAGE_USERS)) {
        QMenu* users = bar->addMenu(QStringLiteral("👥 Users"));
        add(users, "👥 Manage Users", &MainWindow::manage_users);
        add(users, "🔐 Change Password", &MainWindow::change_password);
        users->addSeparator();
        add(users, "🚪 Logout", &MainWindow::logout);
    }

    QMenu* help = bar->addMenu(QStringLiteral("❓ Help"));
    add(help, "📚 User Manual", &MainWindow::show_manual);
    add(help, "ℹ️ About", &MainWindow::show_about);
}

void MainWindow::setup_status_bar() {
    statusBar()->showMessage(QStringLiteral("🚀 Torvanel ready"));
    const QString name = current_user_ ? q(current_user_->full_name) : QStringLiteral("Guest");
    const QString role = current_user_ ? QString::fromLatin1(user_role_value(current_user_->role)) : QStringLiteral("Viewer");
    user_status_label_ = new QLabel(QStringLiteral("👤 %1 (%2)").arg(name, role));
    statusBar()->addPermanentWidget(user_status_label_);
    statusBar()->addPermanentWidget(new QLabel(QStringLiteral("💾 SQLite")));
    statusBar()->addPermanentWidget(new QLabel(QStringLiteral("🔄 Local")));
}

// ---------------------------------------------------------------- the actions

// The File menu's project entries: this version has no project files; each says so.
namespace {
const QString NO_PROJECTS = QStringLiteral("Project files are not available in this version: %1\n\n"
                                           "The views keep their data in torva_planning.db and write each change "
                                           "there as it is made.");
}

void MainWindow::new_project() {
    guard_action(this, "New project", [this] {
        logger_->info("New project requested");
        show_success_message(this, QStringLiteral("New Project"), NO_PROJECTS.arg(QStringLiteral("nothing was created.")));
    });
}

void MainWindow::open_project() {
    guard_action(this, "Open project", [this] {
        logger_->info("Open project requested");
        show_success_message(this, QStringLiteral("Open Project"), NO_PROJECTS.arg(QStringLiteral("nothing was opened.")));
    });
}

void MainWindow::save_project() {
    guard_action(this, "Save project", [this] {
        logger_->info("Save project requested");
        show_success_message(this, QStringLiteral("Save Project"), NO_PROJECTS.arg(QStringLiteral("nothing was saved.")));
    });
}

void MainWindow::show_settings() {
    guard_action(this, "Settings", [this] {
        logger_->info("Settings requested");
        SettingsDialog dialog(this);
        if (session_settings_) dialog.set_settings(*session_settings_);
        if (run_dialog(dialog) == QDialog::Accepted) settings_saved(dialog.get_settings());
    });
}

void MainWindow::settings_saved(const FieldMap& settings) {
    guard_action(this, "Settings", [&] {
        // Only a role that may manage settings takes them; the session keeps them, no file.
        if (!require_permission(this, current_user_, Permission::MANAGE_SETTINGS)) return;
        session_settings_ = settings;
        logger_->info("Settings updated: " + settings.dump());
        auto auto_save = settings.find("auto_save");
        const bool saving = auto_save != settings.end() && auto_save->is_boolean() && auto_save->get<bool>();
        show_success_message(this, QStringLiteral("Settings Kept"),
                             QStringLiteral("These settings are kept for this session: the settings dialog shows "
                                            "them until the program ends. They are not saved to a file, and no view "
                                            "uses them yet.\n\n"
                                            "Company: %1\nShift Hours: %2\nOEE Target: %3%\nAuto-save: %4")
                                 .arg(setting_text(settings, "company_name"), setting_text(settings, "shift_hours"),
                                      setting_text(settings, "oee_target"),
                                      saving ? QStringLiteral("Enabled") : QStringLiteral("Disabled")));
    });
}

void MainWindow::calculate_kpi() {
    guard_action(this, "KPI calculation", [this] {
        logger_->info("KPI calculation requested");
        // Its result is not used.
        KPICalculatorDialog dialog(this);
        run_dialog(dialog);
    });
}

void MainWindow::show_report_scheduler() {
    guard_action(this, "Report scheduler", [this] {
        ReportSchedulerDialog dialog(*report_scheduler_, current_user_, this);
        run_dialog(dialog);
    });
}

void MainWindow::manage_users() {
    guard_action(this, "Manage users", [this] {
        if (!current_user_ || !user_manager_->has_permission(current_user_, Permission::MANAGE_USERS)) {
            show_warning_message(this, QStringLiteral("Access Denied"),
                                 QStringLiteral("You don't have permission to manage users."));
            return;
        }
        UserManagementDialog dialog(current_user_, this);
        run_dialog(dialog);
    });
}

void MainWindow::change_password() {
    guard_action(this, "Change password", [this] {
        if (!current_user_) return;
        const auto old_password = get_text_input(this, QStringLiteral("Change Password"),
                                                 QStringLiteral("Enter current password:"), true);
        if (!old_password) return;
        const auto new_password = get_text_input(this, QStringLiteral("Change Password"),
                                                 QStringLiteral("Enter new password:"), true);
        if (!new_password) return;
        switch (user_manager_->change_password_checked(current_user_->id, old_password->toStdString(),
                                                       new_password->toStdString())) {
            case AccountFailure::None:
                show_success_message(this, QStringLiteral("Success"), QStringLiteral("Password changed successfully."));
                break;
            case AccountFailure::DatabaseLocked:
                // Not the password's fault: say so, and that nothing changed.
                show_database_locked(this, QStringLiteral("Your password was not changed."));
                break;
            case AccountFailure::Refused:
                show_error_message(this, QStringLiteral("Error"),
                                   QStringLiteral("Failed to change password. Please check your current password."));
                break;
            case AccountFailure::Failed:
            case AccountFailure::Denied:   // not answered for one's own password
            case AccountFailure::Changed:
                show_error_message(this, QStringLiteral("Error"),
                                   QStringLiteral("Failed to change password: an error occurred (see the log). "
                                                  "Your password was not changed."));
                break;
        }
    });
}

void MainWindow::logout() {
    guard_action(this, "Logout", [this] {
        if (!confirm_action(this, QStringLiteral("Logout"), QStringLiteral("Are you sure you want to logout?"))) return;
        sync_service_->stop_auto_sync();
        report_scheduler_->stop_scheduler();
        logger_->info("User logged out: " + (current_user_ ? current_user_->username : std::string()));
        close();
    });
}

void MainWindow::show_manual() {
    guard_action(this, "User manual", [this] {
        logger_->info("User manual requested");
        show_success_message(this, QStringLiteral("User Manual"),
                             QStringLiteral("The user manual is not available in this version: nothing was opened."));
    });
}

void MainWindow::show_about() {
    guard_action(this, "About", [this] {
        show_about_message(this, QStringLiteral("About Torvanel"),
                           QStringLiteral("🏭 Torvanel Production Planning Assistant\n\nVersion: 2.0.0"));
    });
}

}  // namespace torva::suite
