// The second shell's login dialog: refusals that touch nothing, the deactivated account, the
// session and activity of a successful login, one attempt per Return press, the keys and the
// look of the dialog.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest/QTest>

#include "log_probe.h"
#include "screenshots.h"
#include "suite/store/data_service.h"
#include "suite/ui/login_dialog.h"
#include "suite_ui_support.h"
#include "suite_write_lock_holder.h"
#include "test_env.h"

using namespace torva;
using namespace torva::suite;
namespace tt = torva::testing;

namespace {

// Opens a fresh connection for each call and returns the first column of the first row as an
// integer. `.value()` expects the query to yield a row, which a COUNT(*) always does; the
// connection goes away when the function returns.
long long count(const std::string& sql, const sqlite::Params& params = {}) {
    auto c = get_data_service().get_connection();
    return c.query_one(sql, params).value()[0].as_int();
}

// Reads one column of one user's row. The column name is joined into the SQL text because a bound
// parameter can stand only for a value, never for a column; only the user id is bound. Callers
// pass fixed names such as last_login or session_token.
sqlite::Value stored(const std::string& column, const std::string& user_id) {
    auto c = get_data_service().get_connection();
    return c.query_one("SELECT " + column + " FROM users WHERE id = ?", {user_id}).value()[0];
}

// These are the exact style sheets the dialog gives its status label for an error and for a
// success. The tests compare them as whole strings, so any change to the dialog's styles, even to
// spacing, must be made here too.
const QString ERROR_STYLE = "color: #dc3545; font-weight: bold;";
const QString SUCCESS_STYLE = "color: #28a745; font-weight: bold;";

// Each test starts with one planner account and a new LoginDialog. delay_ is declared before
// dialog_, so it is constructed before the dialog and destroyed after it.
class Login : public ::testing::Test {
protected:
    // add_account returns the new user's id, which is kept for queries on the users table. The
    // tests log this account in with "Ana-Pass-1", and its greeting shows the full name "Full
    // ana".
    void SetUp() override { ana_ = tt::add_account("ana", UserRole::PLANNER); }

    // Types and presses Login without waiting.
    void attempt(const QString& name, const QString& password) {
        // Sets both fields and then clicks. The status label is checked right after the click, so
        // the result of an attempt is shown before the call returns, while the acceptance that
        // follows a success still waits.
        dialog_.username_input()->setText(name);
        dialog_.password_input()->setText(password);
        dialog_.login_button()->click();
    }
    // Both counts cover whole tables rather than one user, so they also catch a row written for
    // any other account.
    long long sessions() { return count("SELECT COUNT(*) FROM user_sessions"); }
    long long activities() { return count("SELECT COUNT(*) FROM user_activity"); }
    // A success schedules the dialog's acceptance on a timer that is a child of the dialog. Any
    // active QTimer among its children is taken as that pending acceptance. Refusals and
    // rejections must leave no timer running.
    bool waits_for_acceptance() {
        for (QTimer* t : dialog_.findChildren<QTimer*>())
            if (t->isActive()) return true;
        return false;
    }

    tt::ShortLoginDelay delay_;
    std::string ana_;
    LoginDialog dialog_;
};

}  // namespace

// The four cases are an empty name, a name made only of blanks (so the name is trimmed before the
// check), an empty password, and both empty. The checks after the loop show that no attempt
// reached the users, sessions or activity tables or the failure log.
TEST_F(Login, ABlankNameOrAnEmptyPasswordTouchesNoTable) {
    const std::pair<QString, QString> cases[] = {{"", "Ana-Pass-1"}, {"   ", "Ana-Pass-1"}, {"ana", ""}, {"", ""}};
    for (const auto& [name, password] : cases) {
        attempt(name, password);
        EXPECT_EQ(dialog_.status_label()->text(), "Please enter both username and password");
        EXPECT_EQ(dialog_.status_label()->styleSheet(), ERROR_STYLE);
    }
    EXPECT_TRUE(stored("last_login", ana_).is_null());
    EXPECT_EQ(sessions(), 0);
    EXPECT_EQ(activities(), 0);
    EXPECT_TRUE(tt::log_lines_with("Failed login attempt").empty());
    EXPECT_FALSE(dialog_.get_current_user());
}

// A known name with a wrong password and an unknown name with the right password get the same
// message, so the dialog does not reveal which names exist. Each attempt logs exactly one WARNING
// naming the name as typed.
TEST_F(Login, AWrongPasswordOrAnUnknownNameIsOneWarningAndNoSession) {
    const std::pair<QString, std::string> cases[] = {{"ana", "Ana-Pass-2"}, {"nobody", "Ana-Pass-1"}};
    for (const auto& [name, password] : cases) {
        attempt(name, QString::fromStdString(password));
        EXPECT_EQ(dialog_.status_label()->text(), "Invalid username or password");
        EXPECT_EQ(dialog_.status_label()->styleSheet(), ERROR_STYLE);
        EXPECT_EQ(tt::log_lines_with("Failed login attempt for username: " + name.toStdString(), "WARNING").size(), 1u);
    }
    EXPECT_EQ(sessions(), 0);
    EXPECT_EQ(activities(), 0);
    EXPECT_FALSE(dialog_.get_current_user());
    EXPECT_FALSE(waits_for_acceptance());
}

// The third argument, false, creates the account as inactive. The password is accepted and
// last_login is written before the inactive flag refuses the login, so last_login is set while no
// session or activity row exists.
TEST_F(Login, ADeactivatedAccountGetsNoSessionButItsLastLoginIsSet) {
    std::string ivo = tt::add_account("ivo", UserRole::OPERATOR, false);
    attempt("ivo", "Ivo-Pass-1");
    EXPECT_EQ(dialog_.status_label()->text(), "Account is deactivated. Contact administrator.");
    EXPECT_EQ(dialog_.status_label()->styleSheet(), ERROR_STYLE);
    EXPECT_EQ(sessions(), 0);
    EXPECT_EQ(activities(), 0);
    EXPECT_FALSE(stored("last_login", ivo).is_null());
    EXPECT_FALSE(dialog_.get_current_user());
    EXPECT_FALSE(waits_for_acceptance());
}

// The spy is attached before the attempt so that it records the accepted signal, which comes later
// from the timer.
TEST_F(Login, ASuccessfulLoginOpensOneSessionRecordsItGreetsAndAcceptsAfterTheDelay) {
    QSignalSpy accepted(&dialog_, &QDialog::accepted);
    // The name is trimmed; the password is taken as typed.
    attempt("  ana  ", "Ana-Pass-1");
    EXPECT_TRUE(accepted.isEmpty());  // not at once: after the delay
    EXPECT_EQ(dialog_.status_label()->text(), "Welcome, Full ana!");
    EXPECT_EQ(dialog_.status_label()->styleSheet(), SUCCESS_STYLE);
    // wait() runs the event loop for up to 10 s, and that lets the acceptance timer fire.
    ASSERT_TRUE(accepted.wait(10000));
    EXPECT_EQ(dialog_.result(), QDialog::Accepted);

    ASSERT_TRUE(dialog_.get_current_user());
    const User& user = *dialog_.get_current_user();
    EXPECT_EQ(user.username, "ana");
    EXPECT_EQ(user.role, UserRole::PLANNER);
    EXPECT_EQ(sessions(), 1);
    // The session row carries the same token as the User that is returned, and the users row
    // stores it too.
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_sessions WHERE user_id = ? AND session_token = ?",
                    {ana_, user.session_token}),
              1);
    EXPECT_EQ(stored("session_token", ana_).as_text(), user.session_token);
    EXPECT_FALSE(stored("last_login", ana_).is_null());
    // Exactly one LOGIN activity is recorded, with the user's id as both the actor and the entity.
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_activity WHERE user_id = ? AND action = 'LOGIN' AND entity_type = "
                    "'User' AND entity_id = ? AND details = 'User logged in successfully'",
                    {ana_, ana_}),
              1);
    EXPECT_EQ(tt::log_lines_with("User logged in: ana (Planner)", "INFO").size(), 1u);
}

// The account's password has a blank at each end. The trimmed form is refused and the exact form
// is accepted, which shows that only the name is trimmed. The greeting uses the full name passed
// to create_user.
TEST_F(Login, APasswordWithBlanksIsUsedWithThem) {
    get_user_manager().create_user("bea", "bea@plant.example", "Bea", " two words ", UserRole::VIEWER);
    attempt("bea", "two words");
    EXPECT_EQ(dialog_.status_label()->text(), "Invalid username or password");
    attempt("bea", " two words ");
    EXPECT_EQ(dialog_.status_label()->text(), "Welcome, Bea!");
}

// The loop presses Return once in the password field and once in the name field, each time with a
// wrong password. The two failure lines show that each press gives exactly one attempt, not one
// from the field and a second from the default button.
TEST_F(Login, OneReturnPressInAFieldIsOneAttempt) {
    dialog_.show();
    for (QLineEdit* field : {dialog_.password_input(), dialog_.username_input()}) {
        dialog_.username_input()->setText("ana");
        dialog_.password_input()->setText("Ana-Pass-2");
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
    }
    EXPECT_EQ(tt::log_lines_with("Failed login attempt for username: ana").size(), 2u);

    dialog_.password_input()->setText("Ana-Pass-1");
    QTest::keyClick(dialog_.password_input(), Qt::Key_Return);
    EXPECT_EQ(sessions(), 1);
    // After the success Login and Return change nothing until the dialog closes.
    dialog_.login_button()->click();
    QTest::keyClick(dialog_.password_input(), Qt::Key_Return);
    // A click, Return in a field and Enter on the dialog are all tried while the acceptance is
    // pending. The counts stay at one session and one activity, so none of them repeats the login.
    QTest::keyClick(&dialog_, Qt::Key_Enter);
    EXPECT_EQ(sessions(), 1);
    EXPECT_EQ(activities(), 1);
    // The spy is created after the success and still sees the single acceptance, because that
    // acceptance comes from the pending timer.
    QSignalSpy accepted(&dialog_, &QDialog::accepted);
    ASSERT_TRUE(accepted.wait(10000));
    EXPECT_EQ(accepted.size(), 1);
}

// A new LoginDialog is made on each pass, since a rejected dialog keeps its result. The bool
// chooses between Escape and the Cancel button.
TEST_F(Login, CancelAndEscapeReject) {
    for (bool escape : {false, true}) {
        LoginDialog dialog;
        dialog.show();
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        if (escape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.cancel_button()->click();
        EXPECT_EQ(rejected.size(), 1) << escape;
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.get_current_user());
    }
    // Also after a successful attempt, before the acceptance: rejected, and it stays so.
    dialog_.show();
    attempt("ana", "Ana-Pass-1");
    // Escape during the pending acceptance rejects the dialog. The check that no timer is left
    // active shows that no late acceptance can follow the rejection.
    ASSERT_TRUE(waits_for_acceptance());
    QTest::keyClick(&dialog_, Qt::Key_Escape);
    EXPECT_EQ(dialog_.result(), QDialog::Rejected);
    EXPECT_FALSE(waits_for_acceptance());
}

// Dropping user_sessions makes session creation fail after the password has been accepted. The
// scoped block releases its connection before the attempt.
TEST_F(Login, AFailedSessionShowsLoginFailedAndTheDialogStaysOpen) {
    {
        auto c = get_data_service().get_connection();
        c.execute("DROP TABLE user_sessions");
    }
    attempt("ana", "Ana-Pass-1");
    EXPECT_EQ(dialog_.status_label()->text(), "Login failed. Please try again.");
    EXPECT_EQ(dialog_.status_label()->styleSheet(), ERROR_STYLE);
    // The user manager and the dialog each log it.
    EXPECT_EQ(tt::log_lines_with("Error creating session: ", "ERROR").size(), 2u);
    EXPECT_FALSE(dialog_.get_current_user());
    EXPECT_FALSE(waits_for_acceptance());
    // No LOGIN activity is written when the session could not be created.
    EXPECT_EQ(activities(), 0);
}

// Another copy of the program holds the write lock: the right password is not blamed, the
// login stops after the one busy wait of the last-login write (the session is not tried), and
// nothing is written.
TEST_F(Login, ADatabaseLockedByAnotherCopyIsNamedAsALock) {
    // The session count is taken before the lock, so it can be compared once the lock has been
    // released.
    const long long before = sessions();
    {
        // The holder takes the write lock on the same database file, found by its absolute path.
        // holding() confirms the lock was taken before the attempt is made.
        tt::SuiteWriteLockHolder other_copy(std::filesystem::absolute(get_data_service().db_path()));
        ASSERT_TRUE(other_copy.holding());
        attempt("ana", "Ana-Pass-1");
        EXPECT_EQ(dialog_.status_label()->text(),
                  "The database is locked by another copy of the program. Please wait a moment and log in again.");
        EXPECT_EQ(dialog_.status_label()->styleSheet(), ERROR_STYLE);
        EXPECT_TRUE(dialog_.status_label()->wordWrap());
        EXPECT_FALSE(dialog_.get_current_user());
        EXPECT_FALSE(waits_for_acceptance());
        // The dialog is resized and shown only for the screenshot, with the long lock message
        // wrapped within its 400-pixel width.
        dialog_.resize(400, 500);
        dialog_.show();
        tt::screenshot(&dialog_, "suite_login_database_locked");
    }
    // No session error was logged, which shows that the session insert was never tried while the
    // lock was held.
    EXPECT_TRUE(tt::log_lines_with("Error creating session: ").empty());
    EXPECT_EQ(sessions(), before);
    EXPECT_EQ(activities(), 0);
    // The lock gone, the same attempt logs in.
    attempt("ana", "Ana-Pass-1");
    EXPECT_TRUE(dialog_.get_current_user());
}

// Checks the fixed properties of the window. isDefault on the Login button is what lets Return in
// the dialog press it.
TEST_F(Login, WindowWidgetsAndStatusStyles) {
    EXPECT_EQ(dialog_.windowTitle(), "Torvanel - Login");
    EXPECT_TRUE(dialog_.isModal());
    EXPECT_EQ(dialog_.size(), QSize(400, 500));
    EXPECT_TRUE(dialog_.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dialog_.username_input()->placeholderText(), "Enter username...");
    EXPECT_EQ(dialog_.password_input()->placeholderText(), "Enter password...");
    EXPECT_EQ(dialog_.password_input()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog_.remember_checkbox()->text(), "Remember me");
    EXPECT_TRUE(dialog_.login_button()->isDefault());
    EXPECT_EQ(dialog_.login_button()->text(), "🚀 Login");
    EXPECT_EQ(dialog_.cancel_button()->text(), "❌ Cancel");
    EXPECT_EQ(dialog_.findChild<QGroupBox*>("loginGroup")->title(), "🔐 User Authentication");
    EXPECT_EQ(dialog_.findChild<QLabel*>("titleLabel")->text(), "🏭 Torvanel");
    EXPECT_EQ(dialog_.findChild<QLabel*>("subtitleLabel")->text(), "Production Planning Assistant");
    EXPECT_TRUE(dialog_.status_label()->text().isEmpty());

    // show_status with only a text uses the neutral grey style; passing "success" selects
    // SUCCESS_STYLE.
    dialog_.show_status("Working");
    EXPECT_EQ(dialog_.status_label()->styleSheet(), "color: #6c757d;");
    dialog_.show_status("Done", "success");
    EXPECT_EQ(dialog_.status_label()->styleSheet(), SUCCESS_STYLE);
}

// grab() renders the dialog into a pixmap. The lambda maps each widget's rectangle into dialog
// coordinates and samples every second pixel. It scales each point by the image's device pixel
// ratio because a high-DPI image has more pixels than the widget has logical points: at ratio 2,
// logical point (10, 20) is read from image pixel (20, 40).
TEST_F(Login, TheDialogDrawsItsHeaderAndButtons) {
    dialog_.show();
    const QImage image = dialog_.grab().toImage();
    ASSERT_FALSE(image.isNull());
    auto has = [&](QWidget* w, auto wanted) {
        const QRect r(w->mapTo(&dialog_, QPoint(0, 0)), w->size());
        const qreal ratio = image.devicePixelRatio();
        for (int y = r.top(); y <= r.bottom(); y += 2)
            for (int x = r.left(); x <= r.right(); x += 2)
                if (wanted(QColor(image.pixel(int(x * ratio), int(y * ratio))))) return true;
        return false;
    };
    // The blue header, the green Login button, the grey Cancel button.
    EXPECT_TRUE(has(dialog_.findChild<QWidget*>("headerFrame"),
                    [](QColor c) { return c.blue() > 150 && c.red() < 40 && c.green() > 60 && c.green() < 140; }));
    EXPECT_TRUE(has(dialog_.login_button(), [](QColor c) { return c.green() > 110 && c.red() < 60 && c.blue() < 90; }));
    EXPECT_TRUE(has(dialog_.cancel_button(),
                    [](QColor c) { return std::abs(c.red() - 0x6c) < 12 && std::abs(c.blue() - 0x7d) < 12; }));
}
