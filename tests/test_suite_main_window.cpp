// The second shell's main window and executable: what a login builds, the menus by role, the
// two threads from login to logout, a refused login, the header's sync text, the Users and
// Help actions, the end of the program and the look of the window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/logger.h"
#include "common/paths.h"
#include "log_probe.h"
#include "program_run.h"
#include "screenshots.h"
#include "scripted_dialogs.h"
#include "sqlite/connection.h"
#include "suite/services/report_scheduler.h"
#include "suite/services/sync_service.h"
#include "suite/store/data_service.h"
#include "suite/store/sync_journal.h"
#include "suite/store/time_text.h"
#include "suite/ui/access.h"
#include "suite/ui/main_window.h"
#include "suite/ui/suite_application.h"
#include "suite/ui/user_management_dialog.h"
#include "smtp_test_server.h"
#include "suite_ui_support.h"
#include "suite_write_lock_holder.h"
#include "test_env.h"

using namespace torva;
using namespace torva::suite;
namespace tt = torva::testing;
namespace fs = std::filesystem;
using tt::ScriptedDialogs;

namespace {

// Both helpers read a flag from the service's status map. get<bool>() requires the key to be
// present and to hold a boolean.
bool sync_running() { return get_sync_service().get_sync_status()["auto_sync_running"].get<bool>(); }
bool scheduler_running() { return get_report_scheduler().get_scheduler_status()["scheduler_running"].get<bool>(); }

// Returns the top-level entries of the menu bar in order. An empty list means no menu was built.
QStringList menu_titles(QMainWindow& w) {
    QStringList out;
    for (QAction* a : w.menuBar()->actions()) out << a->text();
    return out;
}

// The entries of the menu titled `title` ("-" for a separator).
QStringList menu_entries(QMainWindow& w, const QString& title) {
    QStringList out;
    // Only actions that carry a submenu are matched, so a plain action on the bar with the same
    // text is passed over. An unknown title gives an empty list.
    for (QAction* a : w.menuBar()->actions())
        if (a->text() == title && a->menu())
            for (QAction* e : a->menu()->actions()) out << (e->isSeparator() ? QString("-") : e->text());
    return out;
}

// Returns nullptr when the menu or the entry does not exist. Tests that trigger the result without
// checking it assume the entry exists.
QAction* menu_action(QMainWindow& w, const QString& title, const QString& entry) {
    for (QAction* a : w.menuBar()->actions())
        if (a->text() == title && a->menu())
            for (QAction* e : a->menu()->actions())
                if (e->text() == entry) return e;
    return nullptr;
}

// The status bar's permanent widgets are found as QLabel children, and empty labels are skipped so
// that the list holds only what is shown. The temporary message is read separately through
// currentMessage().
QStringList permanent_status_texts(QMainWindow& w) {
    QStringList out;
    for (QLabel* l : w.statusBar()->findChildren<QLabel*>())
        if (!l->text().isEmpty()) out << l->text();
    return out;
}

// ScriptedDialogs answers the dialogs the window opens, in the order the answers were queued, and
// records each dialog shown. The login dialog is answered the same way as every other dialog.
class SuiteWindow : public ::testing::Test {
protected:
    // The window after a login of the account.
    std::unique_ptr<MainWindow> open_as(const std::string& username) {
        // The login answer must be queued before MainWindow is constructed, because a window built
        // without one is not logged in. The check uses EXPECT, so the caller still gets the
        // window, and describe() lists what was shown.
        dialogs_.dialog(tt::log_in_as(username));
        auto w = std::make_unique<MainWindow>();
        EXPECT_TRUE(w->is_logged_in()) << dialogs_.describe();
        return w;
    }

    tt::ShortLoginDelay delay_;
    ScriptedDialogs dialogs_;
};

}  // namespace

TEST_F(SuiteWindow, AnAdminLoginBuildsTheTabsHeaderMenusAndStatusBarAndStartsBothThreads) {
    tt::add_account("ana", UserRole::ADMIN);
    auto w = open_as("ana");
    EXPECT_EQ(w->windowTitle(), "🏭 Torvanel Production Planning Assistant v2.0.0");
    // This same 1400 x 900 rectangle at (100, 100) is the input to place_window in the placement
    // test further on.
    EXPECT_EQ(w->geometry(), QRect(100, 100, 1400, 900));
    ASSERT_TRUE(w->current_user());
    EXPECT_EQ(w->current_user()->username, "ana");

    QStringList tabs;
    for (int i = 0; i < w->tab_widget()->count(); ++i) tabs << w->tab_widget()->tabText(i);
    EXPECT_EQ(tabs, QStringList({"📊 Dashboard", "📅 Gantt Planning", "🔧 MRP", "📋 Kanban", "📊 Reports",
                                 "🏭 Planer Proizvodnje"}));
    EXPECT_EQ(w->tab_widget()->widget(0), w->dashboard());
    EXPECT_EQ(w->tab_widget()->widget(5), w->production_planner());
    EXPECT_EQ(w->header_status_label()->text(), "👥 3 Users | 🔄 Sync: OK");

    EXPECT_EQ(menu_titles(*w), QStringList({"📁 File", "🛠️ Tools", "👥 Users", "❓ Help"}));
    EXPECT_EQ(menu_entries(*w, "📁 File"),
              QStringList({"🆕 New Project", "📂 Open Project", "💾 Save Project", "-", "🚪 Exit"}));
    EXPECT_EQ(menu_entries(*w, "🛠️ Tools"), QStringList({"⚙️ Settings", "📊 KPI Calculator", "📅 Report Scheduler"}));
    EXPECT_EQ(menu_entries(*w, "👥 Users"), QStringList({"👥 Manage Users", "🔐 Change Password", "-", "🚪 Logout"}));
    EXPECT_EQ(menu_entries(*w, "❓ Help"), QStringList({"📚 User Manual", "ℹ️ About"}));

    EXPECT_EQ(w->statusBar()->currentMessage(), "🚀 Torvanel ready");
    EXPECT_EQ(permanent_status_texts(*w), QStringList({"👤 Full ana (Admin)", "💾 SQLite", "🔄 Local"}));

    // A successful login starts both background threads, the automatic sync and the report
    // scheduler.
    EXPECT_TRUE(sync_running());
    EXPECT_TRUE(scheduler_running());
    EXPECT_EQ(tt::log_lines_with("User logged in: ana (Admin)").size(), 2u);  // the dialog's and the window's
    EXPECT_EQ(tt::log_lines_with("All tabs initialized successfully").size(), 1u);
    EXPECT_EQ(tt::log_lines_with("Main window initialized successfully").size(), 1u);
    // Every queued answer was used, so no dialog that the script expected was skipped.
    EXPECT_TRUE(dialogs_.all_answers_used());
}

// A planner lacks the right to manage users, so the whole Users menu is missing, and Change
// Password and Logout go with it.
TEST_F(SuiteWindow, WithoutManageUsersThereIsNoUsersMenu) {
    tt::add_account("pia", UserRole::PLANNER);
    auto w = open_as("pia");
    EXPECT_EQ(menu_titles(*w), QStringList({"📁 File", "🛠️ Tools", "❓ Help"}));
    EXPECT_EQ(permanent_status_texts(*w), QStringList({"👤 Full pia (Planner)", "💾 SQLite", "🔄 Local"}));
}

TEST_F(SuiteWindow, LogoutNoLeavesEverythingAndYesStopsBothThreadsAndCloses) {
    tt::add_account("ana", UserRole::ADMIN);
    auto w = open_as("ana");
    w->show();
    QAction* logout = menu_action(*w, "👥 Users", "🚪 Logout");
    ASSERT_NE(logout, nullptr);

    // no() and yes() queue the answer before the trigger, and the confirmation is shown and
    // answered during trigger().
    dialogs_.no();
    logout->trigger();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Confirm);
    EXPECT_EQ(dialogs_.last().title, "Logout");
    EXPECT_EQ(dialogs_.last().text, "Are you sure you want to logout?");
    EXPECT_TRUE(sync_running());
    EXPECT_TRUE(scheduler_running());
    EXPECT_TRUE(w->isVisible());

    // After the answer Yes, both threads stop and the window hides. The window object still exists
    // and is owned by the test.
    dialogs_.yes();
    logout->trigger();
    EXPECT_FALSE(sync_running());
    EXPECT_FALSE(scheduler_running());
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(tt::log_lines_with("User logged out: ana").size(), 1u);
}

TEST_F(SuiteWindow, ExitClosesTheWindowAndLeavesTheThreadsRunning) {
    tt::add_account("ana", UserRole::ADMIN);
    auto w = open_as("ana");
    w->show();
    // Exit only closes the window. The threads keep running here; the program tests further on
    // show that they are stopped after the event loop returns.
    menu_action(*w, "📁 File", "🚪 Exit")->trigger();
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(sync_running());
    EXPECT_TRUE(scheduler_running());
}

TEST_F(SuiteWindow, ARefusedLoginLeavesAClosedEmptyWindowAndTheServicesFiles) {
    tt::add_account("ana", UserRole::ADMIN);
    // Three ways a login ends without a user: cancel, a wrong password after which the script
    // closes the dialog, and no answer at all, which closes it as Escape would. In each case the
    // window builds nothing and starts no thread, yet the services have already made the files and
    // folders checked after the loop.
    for (int refusal = 0; refusal < 3; ++refusal) {
        if (refusal == 0) dialogs_.dialog(tt::cancel_login());
        if (refusal == 1) dialogs_.dialog(tt::log_in_as("ana", "Wrong-Pass-9"));  // then closed by the user
        // refusal 2: nothing answered, the login is closed as by Escape
        MainWindow w;
        EXPECT_FALSE(w.is_logged_in()) << refusal;
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(w.tab_widget(), nullptr);
        EXPECT_EQ(w.centralWidget(), nullptr);
        EXPECT_TRUE(menu_titles(w).isEmpty());
        EXPECT_FALSE(sync_running());
        EXPECT_FALSE(scheduler_running());
    }
    // Three login dialogs were shown, one for each window.
    EXPECT_EQ(dialogs_.count(DialogKind::Dialog), 3);
    for (const char* path : {"torva_planning.db", "shared_data", "shared_data/sync", "shared_data/conflicts", "exports",
                             "config/report_scheduler.json", "config/report_templates.json"})
        EXPECT_TRUE(fs::exists(tt::test_dir() / path)) << path;
    EXPECT_TRUE(tt::log_lines_with("Main window initialized successfully").empty());
}

// The database (password hashes, salts, session tokens), its -wal and -shm, config/ and logs/
// are for the user alone, under the usual umask too; a config folder that was open to others is
// closed, and an installation file others can read is named in the log without its contents.
TEST_F(SuiteWindow, TheFilesThatHoldSecretsAreTheUsersAlone) {
    // A umask of 022 would leave new files readable by others. Setting it shows that the 0600 and
    // 0700 modes come from the program itself. The old mask is restored after the checks.
    const mode_t old_umask = ::umask(022);
    fs::create_directories(tt::test_dir() / "config");
    // The config folder is opened to others (0755) beforehand, so the check shows that the program
    // narrows a folder that already exists, not only the ones it creates.
    fs::permissions(tt::test_dir() / "config", fs::perms(0755));
    std::ofstream(tt::test_dir() / "config" / "installation.json")
        << R"({"admin_password": "Secret-Pass-42", "admin_email": "admin@example.com"})";
    // This file holds a password and is left readable by others (0644). The program must warn
    // about it by its path and must never copy its content into the log.
    fs::permissions(tt::test_dir() / "config" / "installation.json", fs::perms(0644));
    dialogs_.dialog(tt::cancel_login());
    {
        MainWindow w;
        EXPECT_FALSE(w.is_logged_in());
        // A connection that writes keeps the -wal and -shm in place while it is open.
        sqlite::Connection open_db((tt::test_dir() / "torva_planning.db").string(), 1000,
                                   sqlite::TransactionMode::Autocommit);
        // Writing through a connection makes the database's -wal and -shm files exist, and this
        // open connection keeps them in place while their modes are read.
        open_db.execute("CREATE TABLE IF NOT EXISTS rights_probe (x)");
        const struct {
            const char* path;
            unsigned mode;
        } expected[] = {
            {"torva_planning.db", 0600}, {"torva_planning.db-wal", 0600}, {"torva_planning.db-shm", 0600},
            {"config", 0700},            {"logs", 0700},                  {"logs/torva.log", 0600},
        };
        for (const auto& e : expected) {
            std::error_code ec;
            const fs::perms p = fs::status(tt::test_dir() / e.path, ec).permissions();
            ASSERT_FALSE(ec) << e.path;
            // Only the 0777 permission bits are compared, so set-id and sticky bits play no part.
            EXPECT_EQ(static_cast<unsigned>(p) & 0777, e.mode) << e.path;
        }
    }
    ::umask(old_umask);
    const auto warnings = tt::log_lines_with("config/installation.json can be read by other users");
    EXPECT_EQ(warnings.size(), 1u);
    // The password from installation.json never reaches the log file.
    EXPECT_EQ(tt::read_file(tt::test_dir() / "logs" / "torva.log").find("Secret-Pass-42"), std::string::npos);
}

namespace {

// Processes events until the label shows the text, at most 20 s; the text it shows then.
QString wait_for_text(QLabel* label, const QString& text) {
    QElapsedTimer clock;
    clock.start();
    while (label->text() != text && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return label->text();
}

// One line from a torva_sync_peer, its log lines passed over.
std::string peer_answer(QProcess& peer) {
    QElapsedTimer clock;
    clock.start();
    // An answer is a line that starts with "> ", and any other line is the peer's log output,
    // which is skipped. When no whole line is buffered, the loop waits up to 100 ms for more.
    // After 20 s it returns "(no answer)", which matches no expected answer, so the assertion
    // fails and shows that text.
    while (clock.elapsed() < 20000) {
        if (!peer.canReadLine()) {
            peer.waitForReadyRead(100);
            continue;
        }
        const std::string line = QString::fromUtf8(peer.readLine()).trimmed().toStdString();
        if (line.rfind("> ", 0) == 0) return line.substr(2);
    }
    return "(no answer)";
}

// Another copy, a real process of the program's store and service code, on this copy's shared
// folder, as user "uo"; false when it did not start.
bool start_other_copy(QProcess& other) {
    // The peer works in test_dir/other with its own database, copy.db, but on this copy's
    // shared_data folder. It announces itself with "ready". Its user name, "uo", is the one that
    // appears in the header texts later.
    fs::create_directories(tt::test_dir() / "other");
    other.setWorkingDirectory(QString::fromStdString((tt::test_dir() / "other").string()));
    other.start(QString::fromStdString((fs::path(TORVA_BIN_DIR) / "torva_sync_peer").string()),
                {"copy.db", QString::fromStdString((tt::test_dir() / "shared_data").string()), "uo"});
    return other.waitForStarted(10000) && peer_answer(other) == "ready";
}

}  // namespace

TEST_F(SuiteWindow, TheHeaderSaysOfflineWhileTheSharedFolderCannotBeWritten) {
    tt::add_account("ana", UserRole::ADMIN);
    // The sync service is created first so that it makes its folders. A plain file then takes the
    // place of shared_data, so writing there fails, and the header built at login says Offline.
    get_sync_service();  // the folders exist; then a file takes the shared folder's place
    fs::remove_all(tt::test_dir() / "shared_data");
    std::ofstream(tt::test_dir() / "shared_data") << "not a folder";
    auto w = open_as("ana");
    EXPECT_EQ(w->header_status_label()->text(), "👥 3 Users | 🔄 Sync: Offline");
    // The sync text follows each synchronisation (every 30 s): still Offline until the next.
    fs::remove(tt::test_dir() / "shared_data");
    fs::create_directories(tt::test_dir() / "shared_data" / "sync");
    // The folder can be used again, but the header text changes only after a synchronisation.
    // Calling sync_with_shared_folder directly causes one now instead of waiting for the 30 s
    // interval. The new text arrives through events, so it is awaited.
    ASSERT_TRUE(get_sync_service().get_sync_status()["shared_folder_accessible"].get<bool>());
    EXPECT_EQ(w->header_status_label()->text(), "👥 3 Users | 🔄 Sync: Offline");
    ASSERT_TRUE(get_sync_service().sync_with_shared_folder()["errors"].empty());
    EXPECT_EQ(wait_for_text(w->header_status_label(), "👥 3 Users | 🔄 Sync: OK"), "👥 3 Users | 🔄 Sync: OK");
}

TEST_F(SuiteWindow, TheHeaderSaysWhileAnotherCopysLockHoldsThisCopyOffAndWhenTheFolderIsRefused) {
    tt::add_account("ana", UserRole::ADMIN);
    // Intervals of 20 ms make the background rounds fast, so header changes arrive within the 20 s
    // wait. The peer holds the folder lock before the login (it answers "true"), so the very first
    // header already says this copy is waiting.
    get_sync_service().set_intervals(std::chrono::milliseconds(20), std::chrono::milliseconds(20));
    // Another copy, a real process on the same shared folder, holds the folder lock.
    QProcess other;
    ASSERT_TRUE(start_other_copy(other));
    other.write("hold-lock\n");
    ASSERT_EQ(peer_answer(other), "true");

    auto w = open_as("ana");
    QLabel* header = w->header_status_label();
    EXPECT_EQ(header->text(), "👥 3 Users | 🔄 Sync: Waiting for another copy");
    // A change made meanwhile waits to be sent, and the header keeps saying so while it is held.
    get_data_service().upsert_task({{"name", "Held"}, {"description", ""}, {"start_date", "2025-03-01"},
                                    {"end_date", "2025-03-02"}, {"progress", 0}, {"priority", "Low"},
                                    {"machine", ""}, {"worker", ""}},
                                   "ana");
    const QString held_with_change = "👥 3 Users | 🔄 Sync: Waiting for another copy; 1 change waits";
    EXPECT_EQ(wait_for_text(header, held_with_change), held_with_change);
    // Once "release-lock" is answered with "ok", the next round sends the waiting change and the
    // header goes back to OK.
    other.write("release-lock\n");
    ASSERT_EQ(peer_answer(other), "ok");
    EXPECT_EQ(wait_for_text(header, "👥 3 Users | 🔄 Sync: OK"), "👥 3 Users | 🔄 Sync: OK");

    // The conflicts folder replaced by a link to another folder.
    fs::create_directories(tt::test_dir() / "elsewhere");
    fs::remove_all(tt::test_dir() / "shared_data" / "conflicts");
    // A symbolic link in place of the conflicts folder is refused. The header names the path
    // relative to the shared folder, and only one ERROR line is logged although rounds repeat
    // every 20 ms.
    fs::create_directory_symlink(tt::test_dir() / "elsewhere", tt::test_dir() / "shared_data" / "conflicts");
    const QString refused = "👥 3 Users | 🔄 Sync: Refused (shared_data/conflicts is a link)";
    EXPECT_EQ(wait_for_text(header, refused), refused);
    EXPECT_EQ(tt::log_lines_with("Shared folder refused: shared_data/conflicts is a link", "ERROR").size(), 1u);
    // The background threads are stopped before the peer is told to quit, and the peer must end
    // within 10 s.
    w->stop_background_threads();
    other.write("quit\n");
    EXPECT_TRUE(other.waitForFinished(10000));
}

TEST_F(SuiteWindow, TheHeaderNamesAClockThatIsOffOnAnotherCopyAndOnThisOne) {
    tt::add_account("ana", UserRole::ADMIN);
    get_sync_service().set_intervals(std::chrono::milliseconds(20), std::chrono::milliseconds(20));
    // Another copy, a real process on the same shared folder, whose clock runs 25 h fast.
    QProcess other;
    ASSERT_TRUE(start_other_copy(other));
    // 90000 s is 25 h. The peer then creates a task and syncs, so its operation in the shared
    // folder carries the fast clock. The rfind check requires only that no answer starts with
    // "error".
    for (const char* command : {"clock-offset 90000\n", "create t1 Cut\n", "sync\n"}) {
        other.write(command);
        ASSERT_NE(peer_answer(other).rfind("error", 0), 0u) << command;
    }

    auto w = open_as("ana");
    QLabel* header = w->header_status_label();
    const QString other_off = "👥 3 Users | 🔄 Sync: uo's clock is 25 h ahead";
    EXPECT_EQ(wait_for_text(header, other_off), other_off);
    // This copy's own clock 25 h slow.
    get_sync_service().set_clock([] { return std::chrono::system_clock::now() - std::chrono::hours(25); });
    const QString both_off = "👥 3 Users | 🔄 Sync: this copy's clock is 25 h behind; uo's clock is 25 h ahead";
    EXPECT_EQ(wait_for_text(header, both_off), both_off);
    EXPECT_EQ(header->toolTip(), "this copy's clock is 25 h behind\nuo's clock is 25 h ahead");
    w->stop_background_threads();
    get_sync_service().set_clock({});
    other.write("quit\n");
    EXPECT_TRUE(other.waitForFinished(10000));
}

TEST_F(SuiteWindow, TheHeaderNamesAWaitingChangeSetAsideWhenItsFileExpiresAndCountsItsConflictFile) {
    tt::add_account("ana", UserRole::ADMIN);
    get_sync_service().set_intervals(std::chrono::milliseconds(20), std::chrono::milliseconds(20));
    // Another copy's change stamped 31 days and an hour ahead, in a file written 31 days ago:
    // the first round reads it (it waits), removes the file as expired and sets the change
    // aside rather than dropping it.
    const long long sent = std::chrono::duration_cast<std::chrono::seconds>(
                               (std::chrono::system_clock::now() - std::chrono::days(31)).time_since_epoch())
                               .count();
    SyncOperation far;
    far.id = "ux_Task_FAR_" + std::to_string(sent) + "_0000fa00";
    far.user_id = "ux";
    far.entity_type = "Task";
    far.entity_id = "FAR";
    far.operation = "CREATE";
    far.data = {{"id", "FAR"},         {"name", "Far ahead"}, {"description", ""}, {"start_date", "2025-03-01"},
                {"end_date", "2025-03-02"}, {"progress", 0},   {"priority", "Low"}, {"machine", ""},
                {"worker", ""}};
    far.timestamp = format_local_iso(local_now() + std::chrono::days(31) + std::chrono::hours(1));
    // The checksum is computed from the operation's own data, so the checksum matches and the
    // timestamp is what keeps the change waiting.
    far.checksum = operation_checksum(far.data);
    const fs::path file = tt::test_dir() / "shared_data" / "sync" / (far.id + ".json");
    std::ofstream(file) << operation_file_text(far);
    // Back-dating the file by 31 days makes it count as expired in the first round. The log line
    // "Removed 1 expired operation files" confirms it.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::days(31));

    auto w = open_as("ana");
    // Setting the change aside also leaves one conflict file, which the header counts after the
    // sync text.
    const QString set_aside = "👥 3 Users | 🔄 Sync: 1 change from ux cannot be applied | ⚠️ 1 conflict";
    EXPECT_EQ(wait_for_text(w->header_status_label(), set_aside), set_aside);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(tt::log_lines_with("Removed 1 expired operation files").size(), 1u);
    // Later rounds keep naming it, and set it aside no second time.
    const long long before = get_sync_service().journal().received_count();
    ASSERT_TRUE(get_sync_service().sync_with_shared_folder()["errors"].empty());
    EXPECT_EQ(get_sync_service().journal().received_count(), before);
    EXPECT_EQ(wait_for_text(w->header_status_label(), set_aside), set_aside);
    // No task exists, so the change was never applied.
    EXPECT_TRUE(get_data_service().get_tasks().empty());
    w->stop_background_threads();
}

TEST_F(SuiteWindow, TheHeaderCountsTheConflictFilesOfTheSharedFolder) {
    tt::add_account("ana", UserRole::ADMIN);
    get_sync_service();
    const struct {
        int files;
        const char* text;
    } cases[] = {
        {1, "👥 3 Users | 🔄 Sync: OK | ⚠️ 1 conflict"},
        {1234, "👥 3 Users | 🔄 Sync: OK | ⚠️ 1,234 conflicts"},
    };
    // Conflict files are added cumulatively: 1 for the first case, then 1233 more for a total of
    // 1234. A new window is opened for each case so its header reflects the current count. The
    // 1234 case shows the thousands separator and the plural.
    int written = 0;
    for (const auto& c : cases) {
        for (; written < c.files; ++written)
            std::ofstream(tt::test_dir() / "shared_data" / "conflicts" / ("c" + std::to_string(written) + ".json")) << "{}";
        auto w = open_as("ana");
        EXPECT_EQ(w->header_status_label()->text(), QString::fromUtf8(c.text));
        w.reset();
    }
}

TEST_F(SuiteWindow, ChangePasswordAsksTwiceAndReportsTheUserManagersAnswer) {
    tt::add_account("ana", UserRole::ADMIN);
    auto w = open_as("ana");
    QAction* change = menu_action(*w, "👥 Users", "🔐 Change Password");
    ASSERT_NE(change, nullptr);
    // Each case queues answers for the two masked text prompts, and a nullptr queues a cancel.
    // After a cancelled first prompt nothing is queued for the second. Confirm stands for "no
    // result box".
    struct Case {
        const char* old_password;  // nullptr: cancelled
        const char* new_password;  // nullptr: cancelled
        DialogKind box;            // Success or Error; Confirm for none
        const char* box_text;
    };
    // An empty new password gets the same failure message as a wrong current password.
    const Case cases[] = {
        {nullptr, nullptr, DialogKind::Confirm, nullptr},
        {"Ana-Pass-1", nullptr, DialogKind::Confirm, nullptr},
        {"Wrong-Pass-1", "Ana-New-2", DialogKind::Error, "Failed to change password. Please check your current password."},
        {"Ana-Pass-1", "", DialogKind::Error, "Failed to change password. Please check your current password."},
        {"Ana-Pass-1", "Ana-New-2", DialogKind::Success, "Password changed successfully."},
    };
    for (const auto& c : cases) {
        dialogs_.clear_shown();
        if (c.old_password) dialogs_.text(c.old_password); else dialogs_.cancel();
        if (c.old_password) {
            if (c.new_password) dialogs_.text(c.new_password); else dialogs_.cancel();
        }
        change->trigger();
        ASSERT_GE(dialogs_.count(), 1);
        EXPECT_EQ(dialogs_.at(0).kind, DialogKind::TextInput);
        EXPECT_EQ(dialogs_.at(0).title, "Change Password");
        EXPECT_EQ(dialogs_.at(0).text, "Enter current password:");
        EXPECT_TRUE(dialogs_.at(0).masked);
        if (c.old_password) {
            ASSERT_GE(dialogs_.count(), 2);
            EXPECT_EQ(dialogs_.at(1).text, "Enter new password:");
            EXPECT_TRUE(dialogs_.at(1).masked);
        }
        // A cancel ends the flow without a result box. The dialog count is one when the first
        // prompt is cancelled and two when the second is.
        if (c.box == DialogKind::Confirm) {
            EXPECT_EQ(dialogs_.count(), c.old_password ? 2 : 1) << dialogs_.describe();
            continue;
        }
        ASSERT_EQ(dialogs_.count(), 3) << dialogs_.describe();
        EXPECT_EQ(dialogs_.last().kind, c.box);
        EXPECT_EQ(dialogs_.last().title, c.box == DialogKind::Success ? "Success" : "Error");
        EXPECT_EQ(dialogs_.last().text, c.box_text);
    }
    EXPECT_TRUE(dialogs_.all_answers_used());
    // Only the last case changed the password, so afterwards only the new password is accepted.
    EXPECT_FALSE(get_user_manager().authenticate_user("ana", "Ana-Pass-1"));
    EXPECT_TRUE(get_user_manager().authenticate_user("ana", "Ana-New-2"));
}

// Another copy of the program holds the write lock: the lock is named, not the password, and
// the password stays as it was.
TEST_F(SuiteWindow, ChangePasswordUnderAnotherCopysWriteLockNamesTheLock) {
    tt::add_account("ana", UserRole::ADMIN);
    auto w = open_as("ana");
    {
        // While the lock is held, both prompts are still shown, and then a Warning naming the lock
        // appears in place of the usual failure box.
        tt::SuiteWriteLockHolder other_copy(fs::absolute(get_data_service().db_path()));
        ASSERT_TRUE(other_copy.holding());
        dialogs_.clear_shown();
        dialogs_.text("Ana-Pass-1").text("Ana-New-2");
        menu_action(*w, "👥 Users", "🔐 Change Password")->trigger();
        ASSERT_EQ(dialogs_.count(), 3) << dialogs_.describe();
        EXPECT_EQ(dialogs_.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs_.last().title, "Database Locked");
        EXPECT_EQ(dialogs_.last().text, "The database is locked by another copy of the program.\n\nPlease wait a "
                                        "moment and try again.\nYour password was not changed.");
        tt::screenshot_box(dialogs_.last(), "suite_change_password_locked");
    }
    EXPECT_TRUE(get_user_manager().authenticate_user("ana", "Ana-Pass-1"));
    EXPECT_FALSE(get_user_manager().authenticate_user("ana", "Ana-New-2"));
}

TEST_F(SuiteWindow, ManageUsersOpensTheAdministrationOnlyWhileTheRightHolds) {
    tt::add_account("ana", UserRole::ADMIN);
    tt::add_account("bob", UserRole::ADMIN);
    auto w = open_as("ana");
    QAction* manage = menu_action(*w, "👥 Users", "👥 Manage Users");
    ASSERT_NE(manage, nullptr);
    bool opened = false;
    // The handler sets opened only when the dialog is a UserManagementDialog whose parent is this
    // window and whose users model holds two entries. It then accepts the dialog.
    dialogs_.dialog([&](QDialog& d) {
        auto* admin = dynamic_cast<UserManagementDialog*>(&d);
        opened = admin && d.parentWidget() == w.get() && admin->users_model().size() == 2;
        return int(QDialog::Accepted);
    });
    manage->trigger();
    EXPECT_TRUE(opened);
    EXPECT_EQ(dialogs_.last().title, "👥 User Management");

    // Demoted by another administrator since the login: refused.
    ASSERT_TRUE(get_user_manager().update_user(w->current_user()->id, {{"role", "Planner"}}));
    dialogs_.clear_shown();
    manage->trigger();
    ASSERT_EQ(dialogs_.count(), 1);
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs_.last().title, "Access Denied");
    EXPECT_EQ(dialogs_.last().text, "You don't have permission to manage users.");
}

TEST_F(SuiteWindow, HelpAndFileEntriesAndTheSettingsEcho) {
    tt::add_account("pia", UserRole::PLANNER);
    auto w = open_as("pia");
    menu_action(*w, "❓ Help", "ℹ️ About")->trigger();
    ASSERT_EQ(dialogs_.count(DialogKind::About), 1);
    EXPECT_EQ(dialogs_.last().title, "About Torvanel");
    EXPECT_EQ(dialogs_.last().text, "🏭 Torvanel Production Planning Assistant\n\nVersion: 2.0.0");

    // Each of these entries writes one INFO line. Four of them also show a notice box, in the
    // order they were triggered.
    const std::pair<const char*, const char*> logged[] = {{"📁 File", "🆕 New Project"},
                                                          {"📁 File", "📂 Open Project"},
                                                          {"📁 File", "💾 Save Project"},
                                                          {"❓ Help", "📚 User Manual"},
                                                          {"🛠️ Tools", "⚙️ Settings"},
                                                          {"🛠️ Tools", "📊 KPI Calculator"}};
    dialogs_.clear_shown();
    for (const auto& [menu, entry] : logged) menu_action(*w, menu, entry)->trigger();
    for (const char* line : {"New project requested", "Open project requested", "Save project requested",
                             "User manual requested", "Settings requested", "KPI calculation requested"})
        EXPECT_EQ(tt::log_lines_with(line, "INFO").size(), 1u) << line;
    // The entries without a feature behind them say so, and that nothing happened.
    const QString projects = "Project files are not available in this version: %1\n\nThe views keep their data in "
                             "torva_planning.db and write each change there as it is made.";
    const std::pair<const char*, QString> notices[] = {
        {"New Project", projects.arg("nothing was created.")},
        {"Open Project", projects.arg("nothing was opened.")},
        {"Save Project", projects.arg("nothing was saved.")},
        {"User Manual", "The user manual is not available in this version: nothing was opened."},
    };
    // There are exactly four Success boxes: Settings and KPI Calculator log a line but show no
    // box.
    ASSERT_EQ(dialogs_.count(DialogKind::Success), 4) << dialogs_.describe();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dialogs_.at(i).kind, DialogKind::Success);
        EXPECT_EQ(dialogs_.at(i).title, notices[i].first);
        EXPECT_EQ(dialogs_.at(i).text, notices[i].second);
    }

    auto settings = [](bool auto_save) {
        return FieldMap{{"company_name", "Torva Manufacturing"}, {"shift_hours", 8}, {"timezone", "UTC"},
                        {"oee_target", 85}, {"quality_target", 98}, {"efficiency_target", 90},
                        {"auto_save", auto_save}, {"auto_save_interval", 5}, {"backup_enabled", true}};
    };
    // A planner may look at the settings but not change them: nothing is taken or logged.
    dialogs_.clear_shown();
    // settings_saved is called directly, as the settings dialog's result would call it. For a
    // planner it shows Access Denied, keeps nothing and logs nothing.
    w->settings_saved(settings(true));
    ASSERT_EQ(dialogs_.count(), 1);
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs_.last().title, "Access Denied");
    EXPECT_EQ(dialogs_.last().text, "You don't have the 'manage_settings' permission for this action.");
    EXPECT_TRUE(tt::log_lines_with("Settings updated: ").empty());

    // An administrator is told what happened: kept for the session, stored nowhere.
    w.reset();
    tt::add_account("ana", UserRole::ADMIN);
    auto admin = open_as("ana");
    for (bool auto_save : {true, false}) {
        admin->settings_saved(settings(auto_save));
        EXPECT_EQ(dialogs_.last().kind, DialogKind::Success);
        EXPECT_EQ(dialogs_.last().title, "Settings Kept");
        EXPECT_EQ(dialogs_.last().text, QString("These settings are kept for this session: the settings dialog shows "
                                                "them until the program ends. They are not saved to a file, and no "
                                                "view uses them yet.\n\n"
                                                "Company: Torva Manufacturing\nShift Hours: 8\nOEE Target: 85%\n"
                                                "Auto-save: ") +
                                            (auto_save ? "Enabled" : "Disabled"));
        // session_settings returns the whole map as it was given, and it is compared for each
        // auto_save value.
        EXPECT_EQ(admin->session_settings(), settings(auto_save));
    }
    // Two updates are logged, one per pass, each with the map written as JSON.
    EXPECT_EQ(tt::log_lines_with("Settings updated: {\"company_name\":\"Torva Manufacturing\",\"shift_hours\":8").size(),
              2u);
}

TEST_F(SuiteWindow, TheWindowDrawsItsHeader) {
    tt::add_account("ana", UserRole::ADMIN);
    auto w = open_as("ana");
    w->resize(1000, 700);
    w->show();
    const QImage image = w->grab().toImage();
    ASSERT_FALSE(image.isNull());
    QWidget* header = w->findChild<QWidget*>("headerFrame");
    ASSERT_NE(header, nullptr);
    const QRect r(header->mapTo(w.get(), QPoint(0, 0)), header->size());
    // The header band must be at most 60 px tall. Pixels are sampled every third pixel, scaled by
    // the device pixel ratio, and a range matches the dark blue gradient. More than 100 matching
    // samples pass the test.
    EXPECT_LE(r.height(), 60);
    // The header's dark blue gradient (#1e3c72 to #2a5298) is drawn.
    int blue = 0;
    const qreal ratio = image.devicePixelRatio();
    for (int y = r.top(); y <= r.bottom(); y += 3)
        for (int x = r.left(); x <= r.right(); x += 3) {
            const QColor c(image.pixel(int(x * ratio), int(y * ratio)));
            blue += c.blue() > 100 && c.red() < 60 && c.green() > 50 && c.green() < 100;
        }
    EXPECT_GT(blue, 100);
}

// ---------------------------------------------------------------- the program

TEST_F(SuiteWindow, TheProgramEndsWithZeroAfterARefusedLoginAndShowsNothing) {
    dialogs_.dialog(tt::cancel_login());
    // With the login cancelled, the program returns 0, no top-level widget is visible, and neither
    // thread was started.
    EXPECT_EQ(run_suite_application(*qApp), 0);
    for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_FALSE(top->isVisible()) << top->windowTitle().toStdString();
    EXPECT_FALSE(sync_running());
    EXPECT_FALSE(scheduler_running());
}

TEST_F(SuiteWindow, TheProgramReturnsTheLoopsCodeAndStopsBothThreadsAfterIt) {
    tt::add_account("ana", UserRole::ADMIN);
    bool shown_with_threads = false;
    // The callback runs after the login. Its zero-delay single shot runs only inside the event
    // loop, which shows the window and both threads were live there. Exiting with 7 checks that
    // run_suite_application returns the loop's code and then stops both threads.
    dialogs_.dialog(tt::log_in_as("ana", "", [&] {
        // Runs once the event loop has started: the window is shown and the threads run.
        QTimer::singleShot(0, [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (dynamic_cast<MainWindow*>(top) && top->isVisible()) shown_with_threads = sync_running() && scheduler_running();
            QCoreApplication::exit(7);
        });
    }));
    EXPECT_EQ(run_suite_application(*qApp), 7);
    EXPECT_TRUE(shown_with_threads);
    EXPECT_FALSE(sync_running());
    EXPECT_FALSE(scheduler_running());
}

// Closing the window while a report's mail waits on a server that never answers: the program
// ends at once instead of at the mail's time-out, and the job says why its mail was not sent.
TEST_F(SuiteWindow, ClosingTheWindowEndsAMailWaitingOnASilentServerAndItsJobFails) {
    tt::add_account("ana", UserRole::ADMIN);
    // The silent server accepts connections and never answers, so the mail waits on it.
    tt::SilentServer silent;
    fs::create_directories(tt::test_dir() / "config");
    // E-mail on, to this machine without TLS; the password left in an older settings file (no
    // keyring in this session) serves the session.
    std::ofstream(tt::test_dir() / REPORT_SCHEDULER_CONFIG_FILE)
        << FieldMap{{"email_settings",
                     {{"smtp_server", "localhost"}, {"smtp_port", silent.port()}, {"username", "reports@torvanel.test"},
                      {"password", "pw"}, {"from_email", "noreply@torvanel.test"}, {"use_tls", false}}}}
               .dump();
    // A single daily template with next_run far in the past, so the scheduler's first check finds
    // it due.
    std::ofstream(tt::test_dir() / REPORT_TEMPLATES_FILE)
        << FieldMap::array({FieldMap{{"id", "daily_production"}, {"name", "Daily Production Report"},
                                     {"description", ""}, {"frequency", "daily"}, {"frequency_value", 1},
                                     {"format", "csv"}, {"recipients", {"plant@torvanel.test"}},
                                     {"next_run", "2000-01-01T00:00:00"}}})
               .dump();
    bool connected = false;
    dialogs_.dialog(tt::log_in_as("ana", "", [&] {
        QTimer::singleShot(0, [&] {
            // The scheduler's first check sends the due report; its mail connects and waits.
            connected = silent.wait_for_connection(30000);
            for (QWidget* top : QApplication::topLevelWidgets())
                if (dynamic_cast<MainWindow*>(top)) top->close();
        });
    }));
    EXPECT_EQ(run_suite_application(*qApp), 0);
    EXPECT_TRUE(connected);
    const FieldMap jobs = FieldMap::parse(tt::read_file(tt::test_dir() / REPORT_JOBS_FILE));
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["status"], JOB_FAILED);
    EXPECT_EQ(jobs[0]["error_message"],
              "Email not sent: SMTP delivery through localhost:" + std::to_string(silent.port()) + " stopped at exit");
}

// In the process itself, through the dialog seam: the console line, the log record and the box
// name the file or folder that stopped the start and the cause; the answer is 1.
TEST_F(SuiteWindow, AStartUpFailureIsPrintedLoggedAndShownInABoxNamingThePath) {
    struct Case {
        const char* name;
        const char* in_the_way;  // a file of this name, or (database) a folder
        bool logged;             // the log itself is what failed otherwise
    };
    const Case cases[] = {{"database", "torva_planning.db", true}, {"logs", "logs", false}, {"config", "config", true}};
    // Each case uses its own working folder as the current directory and the app dir, and the
    // loggers and every service are reset, so run_suite_application starts from nothing there. The
    // database case puts a folder where the database file goes; the other cases put a file where a
    // folder must be made.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = tt::test_dir() / c.name;
        fs::create_directories(work);
        fs::current_path(work);
        set_app_dir(work);
        reset_loggers();
        reset_report_scheduler();
        reset_sync_service();
        reset_user_manager();
        reset_data_service();
        const fs::path path = work / c.in_the_way;
        if (c.name == std::string("database")) fs::create_directories(path);
        else std::ofstream(path) << "not a folder";
        const std::string cause = c.name == std::string("database")
                                      ? std::string("unable to open database file")
                                      : "The folder " + std::string(c.in_the_way) +
                                            " cannot be made: a file of that name is in the way (" + path.string() +
                                            "). Move or rename that file, then start again.";
        // For the database, the printed line adds the path after SQLite's message. For a folder,
        // the message already names the path.
        const std::string printed = c.name == std::string("database") ? cause + ": " + path.string() : cause;

        dialogs_.clear_shown();
        ::testing::internal::CaptureStdout();
        const int code = run_suite_application(*qApp);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, 1);
        // Prefixing a newline lets the search require the Error line to begin a line, even when it
        // is the first line of the output.
        EXPECT_NE(("\n" + out).find("\nError: " + printed + "\n"), std::string::npos) << out;
        ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
        EXPECT_EQ(dialogs_.last().kind, DialogKind::Error);
        EXPECT_EQ(dialogs_.last().title, "Torvanel Cannot Start");
        EXPECT_EQ(dialogs_.last().text.toStdString(),
                  "Torvanel Production Planning Assistant cannot start.\n\nFile or folder:\n" + path.string() +
                      "\n\nError:\n" + cause);
        // In the logs case the log folder itself cannot be made, so only the console and the box
        // carry the error.
        if (c.logged)
            EXPECT_NE(tt::read_file(work / "logs" / "torva.log").find("Error starting the application: " + printed),
                      std::string::npos);
        tt::screenshot_box(dialogs_.last(), QString("suite_startup_failure_%1").arg(c.name));
    }
    // The current directory and the app dir go back to the test folder for the tests that follow.
    fs::current_path(tt::test_dir());
    set_app_dir(tt::test_dir());
}

// The real program as a user starts it: for each file or folder in the way it prints the
// "Error:" line naming it (and its trace), then waits at its box for the user.
TEST(SuiteProgram, EveryStartUpFailureNamesThePathAndWaitsAtItsBox) {
    const QString program = QString::fromStdString((fs::path(TORVA_BIN_DIR) / "torva_suite").string());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the real executable show its box without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Each folder made at start-up with a file of its name in the way, and a database file
    // that is a folder.
    for (const char* folder : {"logs", "shared_data", "shared_data/sync", "config", "exports", "torva_planning.db"}) {
        SCOPED_TRACE(folder);
        // Each case gets a folder named by a hash of its path, so the slash in shared_data/sync
        // needs no escaping.
        const fs::path work = tt::test_dir() / (std::string("in_the_way_") + std::to_string(std::hash<std::string>{}(folder)));
        const fs::path blocked = work / folder;
        const bool database = folder == std::string("torva_planning.db");
        if (database) {
            fs::create_directories(blocked);
        } else {
            fs::create_directories(blocked.parent_path());
            std::ofstream(blocked) << "not a folder";
        }
        const tt::ProgramRun r =
            tt::run_until_started_or_failed(program, QString::fromStdString(work.string()), env, QString());
        // "Not finished" means the program waits at its error box instead of exiting.
        EXPECT_FALSE(r.finished) << "it must wait at its box\n" << r.out.toStdString();
        const std::string expected =
            database ? "Error: unable to open database file: " + blocked.string() + "\n"
                     : std::string("Error: The folder ") + folder + " cannot be made: a file of that name is in the way (" +
                           fs::weakly_canonical(blocked).string() + "). Move or rename that file, then start again.\n";
        EXPECT_NE(r.out.toStdString().find(expected), std::string::npos) << r.out.toStdString();
        EXPECT_FALSE(r.out.contains("filesystem error")) << r.out.toStdString();
        // Standard error carries the error's class name in the trace.
        EXPECT_TRUE(r.err.contains(database ? "OperationalError: " : "FolderInTheWayError: ")) << r.err.toStdString();
        // When the database is refused, shared_data does not exist, so start-up opens the database
        // before it makes that folder.
        if (database) EXPECT_FALSE(fs::exists(work / "shared_data"));
    }
}

TEST(SuiteProgram, TheWindowIsPlacedWhollyOnTheScreenAndMaximizedWhenTooLarge) {
    const QRect window(100, 100, 1400, 900);
    const QMargins frame(8, 40, 8, 8);
    struct Case {
        const char* screen;
        QRect available;
        bool maximized;
        QPoint position;
    };
    // The frame is the window plus margins (8, 40, 8, 8): 1416 x 948, and it must lie inside the
    // available area. On 1920 x 1000 its bottom, 100 + 900 + 8 = 1008, is too low, so y becomes
    // 1000 − 908 = 92. A height of 728 or 738 is under 948, and a width of 1280 is under 1416, so
    // those cases are maximised. On the right-hand screen, x is 1920 + 8 = 1928.
    const Case cases[] = {
        {"2560 x 1440", QRect(0, 0, 2560, 1400), false, QPoint(100, 100)},
        // Room for the size, not at its place: moved up into the free area.
        {"1920 x 1080 with a panel", QRect(0, 0, 1920, 1040), false, QPoint(100, 100)},
        {"1920 x 1080 with a tall panel", QRect(0, 0, 1920, 1000), false, QPoint(100, 92)},
        {"1366 x 768", QRect(0, 0, 1366, 728), true, QPoint(100, 100)},
        {"1024 x 768", QRect(0, 0, 1024, 738), true, QPoint(100, 100)},
        {"1280 x 1024: too narrow", QRect(0, 0, 1280, 1024), true, QPoint(100, 100)},
        {"a second screen to the right", QRect(1920, 0, 1920, 1040), false, QPoint(1928, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        const WindowPlacement p = place_window(window, frame, c.available);
        EXPECT_EQ(p.maximized, c.maximized);
        if (!c.maximized) {
            EXPECT_EQ(p.position, c.position);
            EXPECT_TRUE(c.available.contains(QRect(p.position, window.size()).marginsAdded(frame)));
        }
    }
}

TEST(SuiteProgram, TheExecutableWaitsForTheLoginInItsWorkingFolder) {
    const QString program = QString::fromStdString((fs::path(TORVA_BIN_DIR) / "torva_suite").string());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");

    // A good folder: the services' files appear and the login waits for its user.
    const fs::path good = tt::test_dir() / "good";
    fs::create_directories(good);
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QString::fromStdString(good.string()));
    p.start(program, {});
    ASSERT_TRUE(p.waitForStarted(20000));
    const fs::path last_file = good / "config" / "report_templates.json";
    // The process is polled every 100 ms for up to 30 s, until report_templates.json appears or
    // the process ends. A process that is still running is one that sits at the login dialog.
    for (int i = 0; i < 300 && p.state() == QProcess::Running && !fs::exists(last_file); ++i) p.waitForFinished(100);
    EXPECT_EQ(p.state(), QProcess::Running) << p.readAllStandardOutput().toStdString();
    for (const char* path : {"torva_planning.db", "shared_data/sync", "exports", "config/report_scheduler.json",
                             "config/report_templates.json", "logs/torva.log"})
        EXPECT_TRUE(fs::exists(good / path)) << path;
    // Nothing answers the login, so the process is killed, and its output must hold no "Error: "
    // line.
    p.kill();
    p.waitForFinished(20000);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).indexOf("Error: "), -1);
}

TEST_F(SuiteWindow, RequirePermissionGrantsOrShowsAccessDeniedNamingThePermission) {
    tt::add_account("pia", UserRole::PLANNER);
    const User pia = tt::user_of("pia");
    QWidget view;
    // The call returns true without a dialog when the role has the right. Otherwise it shows a
    // Warning, parented to the given widget, that names the permission's key, and a missing user
    // is refused the same way.
    EXPECT_TRUE(require_permission(&view, pia, Permission::CALCULATE_MRP));
    EXPECT_EQ(dialogs_.count(), 0);
    EXPECT_FALSE(require_permission(&view, pia, Permission::MANAGE_USERS));
    EXPECT_FALSE(require_permission(&view, std::nullopt, Permission::VIEW_TASK));
    ASSERT_EQ(dialogs_.count(), 2);
    EXPECT_EQ(dialogs_.at(0).kind, DialogKind::Warning);
    EXPECT_EQ(dialogs_.at(0).parent, &view);
    EXPECT_EQ(dialogs_.at(0).title, "Access Denied");
    EXPECT_EQ(dialogs_.at(0).text, "You don't have the 'manage_users' permission for this action.");
    EXPECT_EQ(dialogs_.at(1).text, "You don't have the 'view_task' permission for this action.");
}
