#pragma once
// The second shell's login: a frameless modal dialog that asks for a user name and a password,
// authenticates them through the user manager, refuses deactivated accounts, opens a session,
// records the login in the user's activity trail, greets the user and accepts itself after
// the accept delay (1000 ms; tests shorten it and wait for `accepted`).
//
// One Return press in a field is one attempt (the field's Return runs the attempt, the default
// button does not run it a second time). After a successful attempt Login and Return do
// nothing until the dialog closes; Cancel and Escape still reject it.
#include <QDialog>

#include <chrono>
#include <optional>
#include <string>

#include "suite/services/user_manager.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace torva::suite {

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    explicit LoginDialog(QWidget* parent = nullptr);

    // The time between the greeting and the acceptance, for dialogs built afterwards.
    static std::chrono::milliseconds accept_delay();
    static void set_accept_delay(std::chrono::milliseconds delay);
    static constexpr std::chrono::milliseconds DEFAULT_ACCEPT_DELAY{1000};

    // The login attempt (the Login button and Return in either field).
    void handle_login();
    // Puts the message into the status line: "error" red bold, "success" green bold, any
    // other type grey.
    void show_status(const QString& message, const QString& status_type = QStringLiteral("info"));
    // The user of the successful login, its session_token set; empty before.
    const std::optional<User>& get_current_user() const { return current_user_; }

    // The widgets, for tests.
    QLineEdit* username_input() const { return username_input_; }
    QLineEdit* password_input() const { return password_input_; }
    QCheckBox* remember_checkbox() const { return remember_checkbox_; }
    QPushButton* login_button() const { return login_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    QLabel* status_label() const { return status_label_; }

    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setup_ui();
    void apply_styles();
    void attempt_login();

    UserManager* user_manager_ = nullptr;
    std::optional<User> current_user_;
    bool logged_in_ = false;  // a successful attempt is waiting for the acceptance
    QLineEdit* username_input_ = nullptr;
    QLineEdit* password_input_ = nullptr;
    QCheckBox* remember_checkbox_ = nullptr;
    QPushButton* login_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QLabel* status_label_ = nullptr;
    QTimer* accept_timer_ = nullptr;
};

}  // namespace torva::suite
