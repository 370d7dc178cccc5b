#pragma once
// Test support for the second shell's windows: accounts made through the user manager, a
// short login delay, and run_dialog handlers that work the login dialog.
//
//     ShortLoginDelay delay;                       // the login accepts itself within milliseconds
//     add_account("ana", UserRole::ADMIN);         // password "Ana-Pass-1"
//     ScriptedDialogs dialogs;
//     dialogs.dialog(log_in_as("ana"));            // the window's login
//     MainWindow window;
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <cctype>
#include <chrono>
#include <functional>
#include <string>

#include "suite/services/user_manager.h"
#include "suite/ui/login_dialog.h"

namespace torva::testing {

// "Ana-Pass-1" for "ana": every account of a test has a password of its own.
inline std::string password_of(const std::string& username) {
    std::string p = username;
    if (!p.empty()) p[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    return p + "-Pass-1";
}

// A new account through the user manager ("{name}@plant.example", full name "Full {name}");
// its id.
inline std::string add_account(const std::string& username, suite::UserRole role, bool active = true) {
    return suite::get_user_manager().create_user(username, username + "@plant.example", "Full " + username,
                                                 password_of(username), role, active);
}

// The logged-in user as the login builds it.
inline suite::User user_of(const std::string& username) {
    auto user = suite::get_user_manager().authenticate_user(username, password_of(username));
    EXPECT_TRUE(user.has_value()) << username;
    return user.value_or(suite::User{});
}

// Shortens the login's accept delay while it lives.
class ShortLoginDelay {
public:
    explicit ShortLoginDelay(std::chrono::milliseconds delay = std::chrono::milliseconds(20))
        : previous_(suite::LoginDialog::accept_delay()) {
        suite::LoginDialog::set_accept_delay(delay);
    }
    ~ShortLoginDelay() { suite::LoginDialog::set_accept_delay(previous_); }
    ShortLoginDelay(const ShortLoginDelay&) = delete;
    ShortLoginDelay& operator=(const ShortLoginDelay&) = delete;

private:
    std::chrono::milliseconds previous_;
};

// Types the name and password, presses Login and waits (at most 10 s) until the dialog is
// accepted; answers the dialog's result (Rejected when the login was refused).
inline int type_and_log_in(suite::LoginDialog& login, const QString& username, const QString& password) {
    QSignalSpy accepted(&login, &QDialog::accepted);
    login.username_input()->setText(username);
    login.password_input()->setText(password);
    login.login_button()->click();
    if (login.get_current_user() && accepted.isEmpty()) accepted.wait(10000);
    return accepted.isEmpty() ? QDialog::Rejected : login.result();
}

// A run_dialog handler for the window's login: logs in as the account (with its own password
// unless another is given) and then runs `after` (say, to end the event loop that follows).
inline std::function<int(QDialog&)> log_in_as(const std::string& username, std::string password = "",
                                              std::function<void()> after = {}) {
    if (password.empty()) password = password_of(username);
    return [=](QDialog& d) {
        auto* login = dynamic_cast<suite::LoginDialog*>(&d);
        EXPECT_NE(login, nullptr) << "the dialog is not the login";
        if (!login) return int(QDialog::Rejected);
        const int result = type_and_log_in(*login, QString::fromStdString(username), QString::fromStdString(password));
        if (after) after();
        return result;
    };
}

// A run_dialog handler that presses the dialog's Cancel.
inline std::function<int(QDialog&)> cancel_login() {
    return [](QDialog& d) {
        auto* login = dynamic_cast<suite::LoginDialog*>(&d);
        EXPECT_NE(login, nullptr) << "the dialog is not the login";
        if (login) login->cancel_button()->click();
        return d.result();
    };
}

}  // namespace torva::testing
