/*
 * Runs the login dialog: setup_ui builds a header, the credential form, the buttons and a status
 * line. The Login button and Return in either field lead to handle_login, which does nothing once
 * a login has succeeded. attempt_login checks the inputs, authenticates through the user manager
 * and turns each outcome into a status message. Only the full success path opens a session,
 * records the activity, keeps the user and starts a single-shot timer whose timeout accepts the
 * dialog. done() stops that timer, so no acceptance can follow a rejection.
 */
#include "suite/ui/login_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <exception>

#include "common/logger.h"
#include "suite/ui/action_guard.h"
#include "widgets/ui_helpers.h"

namespace torva::suite {

namespace {

Logger& logger() { return get_logger("torva"); }

// Process-wide and atomic, starting at DEFAULT_ACCEPT_DELAY. It is read only when a successful
// attempt starts the timer, so a change also reaches an open dialog that has not yet succeeded.
std::atomic<long long> g_accept_delay_ms{LoginDialog::DEFAULT_ACCEPT_DELAY.count()};

// The password was right, but another copy of the program holds the database's write lock.
const char* const LOGIN_LOCKED_TEXT =
    "The database is locked by another copy of the program. Please wait a moment and log in again.";

// Every rule selects by object name. Both line edits share the name inputField, so one rule styles
// them both. show_status gives the status label its own style sheet, which takes precedence over
// the #statusLabel colour here.
const char* const STYLE_SHEET = R"(
QDialog#loginDialog {
    background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #f8f9fa, stop: 1 #e9ecef);
    border-radius: 10px;
}
#headerFrame {
    background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #007bff, stop: 1 #0056b3);
    border-radius: 8px;
    padding: 20px;
}
#titleLabel {
    color: white;
    font-size: 24px;
    font-weight: bold;
    margin-bottom: 5px;
}
#subtitleLabel {
    color: #e3f2fd;
    font-size: 14px;
}
#loginGroup {
    background-color: white;
    border: 2px solid #dee2e6;
    border-radius: 8px;
    padding: 20px;
    font-size: 14px;
}
#loginGroup::title {
    color: #495057;
    font-weight: bold;
    font-size: 16px;
    subcontrol-origin: margin;
    left: 10px;
    padding: 0 5px 0 5px;
}
#inputField {
    padding: 10px;
    border: 2px solid #dee2e6;
    border-radius: 5px;
    font-size: 14px;
    background-color: white;
}
#inputField:focus {
    border-color: #007bff;
    background-color: #f8f9ff;
}
#loginButton {
    background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #28a745, stop: 1 #1e7e34);
    color: white;
    border: none;
    padding: 12px 30px;
    border-radius: 5px;
    font-size: 14px;
    font-weight: bold;
}
#loginButton:hover {
    background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #34ce57, stop: 1 #28a745);
}
#loginButton:pressed {
    background: #1e7e34;
}
#cancelButton {
    background-color: #6c757d;
    color: white;
    border: none;
    padding: 12px 20px;
    border-radius: 5px;
    font-size: 14px;
}
#cancelButton:hover {
    background-color: #5a6268;
}
#statusLabel {
    color: #dc3545;
    font-size: 12px;
    min-height: 20px;
}
#rememberCheckbox {
    color: #495057;
    font-size: 12px;
}
)";

}  // namespace

// Reads the shared value at call time, e.g. a stored 250 gives 250 ms.
std::chrono::milliseconds LoginDialog::accept_delay() { return std::chrono::milliseconds(g_accept_delay_ms.load()); }

// Stores the count only; a timer already running keeps the interval it was started with.
void LoginDialog::set_accept_delay(std::chrono::milliseconds delay) { g_accept_delay_ms = delay.count(); }

// The shared user manager is fetched once here, and every attempt in this dialog uses it.
LoginDialog::LoginDialog(QWidget* parent) : QDialog(parent), user_manager_(&get_user_manager()) {
    setObjectName(QStringLiteral("loginDialog"));
    setWindowTitle(QStringLiteral("Torvanel - Login"));
    setModal(true);
    setFixedSize(400, 500);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Single-shot and owned by the dialog: each successful attempt leads to one accept, and the
    // timer is deleted together with the dialog.
    accept_timer_ = new QTimer(this);
    accept_timer_->setSingleShot(true);
    connect(accept_timer_, &QTimer::timeout, this, &QDialog::accept);
    setup_ui();
    apply_styles();
}

void LoginDialog::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(20);
    layout->setContentsMargins(30, 30, 30, 30);

    auto* header = new QFrame;
    header->setObjectName(QStringLiteral("headerFrame"));
    auto* header_layout = new QVBoxLayout(header);
    auto* title = new QLabel(QStringLiteral("🏭 Torvanel"));
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setAlignment(Qt::AlignCenter);
    auto* subtitle = new QLabel(QStringLiteral("Production Planning Assistant"));
    subtitle->setObjectName(QStringLiteral("subtitleLabel"));
    subtitle->setAlignment(Qt::AlignCenter);
    header_layout->addWidget(title);
    header_layout->addWidget(subtitle);
    layout->addWidget(header);

    auto* group = new QGroupBox(QStringLiteral("🔐 User Authentication"));
    group->setObjectName(QStringLiteral("loginGroup"));
    auto* form = new QFormLayout(group);
    form->setSpacing(15);
    username_input_ = new QLineEdit;
    username_input_->setObjectName(QStringLiteral("inputField"));
    username_input_->setPlaceholderText(QStringLiteral("Enter username..."));
    password_input_ = new QLineEdit;
    password_input_->setObjectName(QStringLiteral("inputField"));
    password_input_->setPlaceholderText(QStringLiteral("Enter password..."));
    password_input_->setEchoMode(QLineEdit::Password);
    remember_checkbox_ = new QCheckBox(QStringLiteral("Remember me"));
    remember_checkbox_->setObjectName(QStringLiteral("rememberCheckbox"));
    form->addRow(QStringLiteral("Username:"), username_input_);
    form->addRow(QStringLiteral("Password:"), password_input_);
    form->addRow(QString(), remember_checkbox_);
    layout->addWidget(group);

    auto* buttons = new QHBoxLayout;
    cancel_button_ = new QPushButton(QStringLiteral("❌ Cancel"));
    cancel_button_->setObjectName(QStringLiteral("cancelButton"));
    login_button_ = new QPushButton(QStringLiteral("🚀 Login"));
    login_button_->setObjectName(QStringLiteral("loginButton"));
    buttons->addWidget(cancel_button_);
    buttons->addStretch();
    buttons->addWidget(login_button_);
    layout->addLayout(buttons);
    set_enter_button(login_button_);

    status_label_ = new QLabel;
    status_label_->setObjectName(QStringLiteral("statusLabel"));
    status_label_->setAlignment(Qt::AlignCenter);
    // A message longer than the dialog is wide goes on to a second line instead of being cut.
    status_label_->setWordWrap(true);
    layout->addWidget(status_label_);

    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
    // The button and both fields' Return all go to the same handler, so every path meets the
    // logged_in_ check there.
    connect(login_button_, &QPushButton::clicked, this, &LoginDialog::handle_login);
    connect(username_input_, &QLineEdit::returnPressed, this, &LoginDialog::handle_login);
    connect(password_input_, &QLineEdit::returnPressed, this, &LoginDialog::handle_login);
}

void LoginDialog::apply_styles() { setStyleSheet(QString::fromUtf8(STYLE_SHEET)); }

// An empty message with the default type clears the line and leaves it grey.
void LoginDialog::show_status(const QString& message, const QString& status_type) {
    status_label_->setText(message);
    if (status_type == QLatin1String("error"))
        status_label_->setStyleSheet(QStringLiteral("color: #dc3545; font-weight: bold;"));
    else if (status_type == QLatin1String("success"))
        status_label_->setStyleSheet(QStringLiteral("color: #28a745; font-weight: bold;"));
    else
        status_label_->setStyleSheet(QStringLiteral("color: #6c757d;"));
}

void LoginDialog::handle_login() {
    // A successful attempt is waiting for its acceptance: nothing more to try.
    if (logged_in_) return;
    guard_action(this, "Login", [this] { attempt_login(); });
}

void LoginDialog::attempt_login() {
    // Only the user name is trimmed, so " admin " becomes "admin", while spaces in the password
    // count as part of it.
    const std::string username = username_input_->text().trimmed().toStdString();
    const std::string password = password_input_->text().toStdString();
    // Checked after trimming, so a name made only of spaces counts as empty and the user manager
    // is never asked.
    if (username.empty() || password.empty()) {
        show_status(QStringLiteral("Please enter both username and password"), QStringLiteral("error"));
        return;
    }
    // Clears an earlier error before authenticating, so a later failure shows only its own
    // message.
    show_status(QString());

    UserManager& users = *user_manager_;
    UserManager::Authentication authentication = users.authenticate(username, password);
    std::optional<User>& user = authentication.user;
    // An unknown name and a wrong password get the same message. The warning logs the name but not
    // the password.
    if (!user) {
        show_status(QStringLiteral("Invalid username or password"), QStringLiteral("error"));
        logger().warning("Failed login attempt for username: " + username);
        return;
    }
    // Checked before the lock test, so a deactivated account gets its own message even while
    // another copy holds the database.
    if (!user->is_active) {
        show_status(QStringLiteral("Account is deactivated. Contact administrator."), QStringLiteral("error"));
        return;
    }
    // Another copy of the program holds the database's write lock: the session could not be
    // written either, so the login stops here instead of waiting for the lock a second time.
    if (authentication.last_login == AccountFailure::DatabaseLocked) {
        show_status(QString::fromUtf8(LOGIN_LOCKED_TEXT), QStringLiteral("error"));
        return;
    }
    try {
        // The token goes into this local copy of the user, which current_user_ takes below, so
        // get_current_user() carries it.
        user->session_token = users.create_session(*user);
    } catch (const std::exception& e) {
        logger().error(std::string("Error creating session: ") + e.what(), e);
        // A lock met while writing the session gets the same message as a lock met at
        // authentication. Any other failure gets a generic retry message, with the details in the
        // log.
        show_status(account_failure_of(e) == AccountFailure::DatabaseLocked ? QString::fromUtf8(LOGIN_LOCKED_TEXT)
                                                                            : QStringLiteral("Login failed. Please try again."),
                    QStringLiteral("error"));
        return;
    }
    // Recorded only once the session exists, so a failed session leaves no LOGIN entry from this
    // code.
    users.log_user_activity(*user, "LOGIN", std::string("User"), user->id, std::string("User logged in successfully"));
    current_user_ = user;
    // Set before the timer starts, so a second click or Return during the delay cannot open a
    // second session.
    logged_in_ = true;
    logger().info("User logged in: " + user->username + " (" + user_role_value(user->role) + ")");
    show_status(QStringLiteral("Welcome, %1!").arg(QString::fromStdString(user->full_name)), QStringLiteral("success"));
    // With the default delay this is start(1000): the greeting stays up for one second, then the
    // timeout calls accept.
    accept_timer_->start(static_cast<int>(accept_delay().count()));
}

void LoginDialog::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter) {
        // A field's Return has made its attempt already (returnPressed); the default button
        // must not make a second one. After a successful attempt Return does nothing.
        QWidget* focus = focusWidget();
        // Focus on the checkbox or a button is not caught here, so Return there goes on to
        // QDialog's own handling.
        if (logged_in_ || focus == username_input_ || focus == password_input_) {
            event->accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);  // Escape rejects
}

void LoginDialog::done(int result) {
    // Accept, reject, Cancel and Escape all pass through here. For example, Escape 300 ms into a
    // 1000 ms delay rejects the dialog; without the stop, the timeout would still call accept 700
    // ms later.
    accept_timer_->stop();
    QDialog::done(result);
}

}  // namespace torva::suite
