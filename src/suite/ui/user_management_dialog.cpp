/*
 * Builds the administration dialog, with its users tab, its roles description and permissions
 * table, and its activity log, plus the form that adds or edits one account. Both go through the
 * process's user manager. Every button action runs inside guard_action. The actions that change an
 * account check the selection where they need one, then call require_permission again before
 * writing. After a change, the tables are reloaded from the store, not patched. The edit form
 * sends only the fields that differ from the row as read, together with that row's row_version,
 * and the AccountFailure answer picks the message and whether the form closes.
 */
#include "suite/ui/user_management_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

#include "common/logger.h"
#include "suite/services/database_failure.h"
#include "suite/ui/access.h"
#include "suite/ui/action_guard.h"
#include "suite/ui/table_setup.h"
#include "widgets/ui_helpers.h"

namespace torva::suite {

namespace {

Logger& logger() { return get_logger("torva"); }

QString q(const std::string& s) { return QString::fromStdString(s); }

QString error_text(const std::exception& e) { return QString::fromStdString(e.what()); }

// Every change of the administration needs the right as stored now, not as at the login.
constexpr Permission MANAGE = Permission::MANAGE_USERS;

// Fixed rich text for the roles tab, turned into a QString as UTF-8 when set on the label. Nothing
// in this file keeps it in step with ALL_USER_ROLES.
const char* const ROLES_TEXT =
    "<h3>Role-Based Access Control (RBAC)</h3>"
    "<p>Torvanel uses role-based permissions to control user access:</p>"
    "<ul>"
    "<li><b>Admin:</b> Full system access, user management</li>"
    "<li><b>Planner:</b> Production planning, MRP, reports</li>"
    "<li><b>Supervisor:</b> Task management, reports, limited user view</li>"
    "<li><b>Operator:</b> View tasks and production data</li>"
    "<li><b>Viewer:</b> Read-only access to all data</li>"
    "</ul>";

}  // namespace

// ---------------------------------------------------------------- UserManagementDialog

UserManagementDialog::UserManagementDialog(std::optional<User> current_user, QWidget* parent)
    : QDialog(parent), current_user_(std::move(current_user)) {
    setWindowTitle(QStringLiteral("👥 User Management"));
    setModal(true);
    resize(800, 600);

    // The layout takes the dialog as its parent, so the tabs and button row below end up owned by
    // the dialog.
    auto* layout = new QVBoxLayout(this);
    tab_widget_ = new QTabWidget;
    // The page builders create the four user buttons, the models and the views that the
    // connections and loads below use, so the tabs must be built first.
    tab_widget_->addTab(create_users_page(), QStringLiteral("👥 Users"));
    // "&&": a single "&" would mark the next letter as a shortcut and not show.
    tab_widget_->addTab(create_roles_page(), QStringLiteral("🔐 Roles && Permissions"));
    tab_widget_->addTab(create_activity_page(), QStringLiteral("📊 Activity Log"));
    layout->addWidget(tab_widget_);

    // add_refresh_close_row has already put its row into the layout; only the two pointers are
    // kept, for the connections and the test accessors.
    auto [refresh, close] = add_refresh_close_row(layout);
    refresh_button_ = refresh;
    close_button_ = close;

    connect(refresh_button_, &QPushButton::clicked, this, &UserManagementDialog::refresh_data);
    // Close accepts the dialog, so a caller checking the result sees Accepted after Close whatever
    // was changed.
    connect(close_button_, &QPushButton::clicked, this, &QDialog::accept);
    // Connecting before create_users_page had run would pass null senders. That is why these
    // connects come after the tabs.
    connect(add_button_, &QPushButton::clicked, this, &UserManagementDialog::add_user);
    connect(edit_button_, &QPushButton::clicked, this, &UserManagementDialog::edit_user);
    connect(delete_button_, &QPushButton::clicked, this, &UserManagementDialog::delete_user);
    connect(reset_button_, &QPushButton::clicked, this, &UserManagementDialog::reset_password);

    // A failing load is logged and shown in a box, but it does not throw, so the dialog still
    // opens.
    load_users();
    load_activity();
}

QWidget* UserManagementDialog::create_users_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    // The models are parented to the dialog; the views go into layouts that reparent them into the
    // page.
    users_model_ = new UserTableModel(this);
    users_view_ = new QTableView;
    // The default SingleSelection is what selected_user relies on when it takes the first selected
    // row.
    set_up_table(users_view_, users_model_);
    layout->addWidget(users_view_);

    add_button_ = new QPushButton(QStringLiteral("➕ Add User"));
    edit_button_ = new QPushButton(QStringLiteral("✏️ Edit User"));
    delete_button_ = new QPushButton(QStringLiteral("🗑️ Delete User"));
    reset_button_ = new QPushButton(QStringLiteral("🔑 Reset Password"));
    add_button_row(layout, {add_button_, edit_button_, delete_button_, reset_button_});
    return page;
}

QWidget* UserManagementDialog::create_roles_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    roles_label_ = new QLabel;
    // RichText makes the heading and list tags of ROLES_TEXT render; word wrap keeps the list
    // within the dialog's width.
    roles_label_->setTextFormat(Qt::RichText);
    roles_label_->setWordWrap(true);
    roles_label_->setText(QString::fromUtf8(ROLES_TEXT));
    layout->addWidget(roles_label_);
    permissions_model_ = new PermissionTableModel(this);
    permissions_view_ = new QTableView;
    set_up_table(permissions_view_, permissions_model_);
    layout->addWidget(permissions_view_);
    return page;
}

QWidget* UserManagementDialog::create_activity_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    activity_model_ = new ActivityTableModel(this);
    activity_view_ = new QTableView;
    set_up_table(activity_view_, activity_model_);
    layout->addWidget(activity_view_);
    return page;
}

void UserManagementDialog::load_users() {
    try {
        // The whole list is read from the user manager on each call and handed to the model
        // through user_rows_from.
        users_model_->set_rows(user_rows_from(get_user_manager().get_all_users()));
    } catch (const std::exception& e) {
        // Any std::exception is caught here, so a failed read never escapes into the caller's
        // action. The exception object goes to the logger along with the message.
        logger().error(std::string("Error loading users: ") + e.what(), e);
        show_error_message(this, QStringLiteral("Error"), QStringLiteral("Failed to load users: ") + error_text(e));
    }
}

void UserManagementDialog::load_activity() {
    try {
        activity_model_->set_rows(activity_rows_from(get_user_manager().get_activity_log()));
    } catch (const std::exception& e) {
        logger().error(std::string("Error loading the activity log: ") + e.what(), e);
        show_error_message(this, QStringLiteral("Error"),
                           QStringLiteral("Failed to load the activity log: ") + error_text(e));
    }
}

// Edit, delete and reset all call this before require_permission, so a user without the right is
// first told that nothing was selected.
std::optional<UserRow> UserManagementDialog::selection_for(const char* warning) {
    auto selected = selected_user();
    if (!selected) show_warning_message(this, QStringLiteral("No Selection"), QString::fromUtf8(warning));
    return selected;
}

std::optional<UserRow> UserManagementDialog::selected_user() const {
    // With whole-row selection, a clicked cell selects its whole row, so selectedRows lists it.
    const QModelIndexList rows = users_view_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    const int row = rows.first().row();
    // An index outside the model's current size gives none rather than reading past the end of the
    // rows.
    if (row < 0 || row >= users_model_->size()) return std::nullopt;
    // The row as last loaded, copied into the optional. It may be older than the store, which is
    // why edit_user reads the account again by name.
    return users_model_->row_at(row);
}

void UserManagementDialog::add_user() {
    guard_action(this, "Add user", [this] {
        // Adding needs no selection, so the right is the only check before the form opens.
        if (!require_permission(this, current_user_, MANAGE)) return;
        UserEditDialog dialog(current_user_, std::nullopt, this);
        // Only an accepted form, meaning a user was created, reloads the tables; a cancelled form
        // leaves them as they are.
        if (run_dialog(dialog) != QDialog::Accepted) return;
        load_users();
        load_activity();
        logger().info("User added successfully");
    });
}

void UserManagementDialog::edit_user() {
    guard_action(this, "Edit user", [this] {
        const auto selected = selection_for("Please select a user to edit.");
        if (!selected) return;
        if (!require_permission(this, current_user_, MANAGE)) return;
        // The account is read again from the store, as a FieldMap carrying its row_version, so the
        // form starts from what is stored now rather than from the table row.
        auto row = get_user_manager().get_user_by_username(selected->username);
        // The account was removed since the list loaded: the action ends with no message and no
        // reload.
        if (!row) return;
        UserEditDialog dialog(current_user_, std::move(row), this);
        const int result = run_dialog(dialog);
        // Also after a refused save: the list shows the account as it is stored now.
        load_users();
        load_activity();
        if (result == QDialog::Accepted) logger().info("User edited: " + selected->username);
    });
}

void UserManagementDialog::delete_user() {
    guard_action(this, "Delete user", [this] {
        const auto selected = selection_for("Please select a user to delete.");
        if (!selected) return;
        const QString name = q(selected->username);
        // Self-deletion is refused before the permission check and the confirmation. The
        // comparison is by user name, and without a logged-in user this check is skipped.
        if (current_user_ && selected->username == current_user_->username) {
            show_warning_message(this, QStringLiteral("Cannot Delete"),
                                 QStringLiteral("You cannot delete your own account."));
            return;
        }
        if (!require_permission(this, current_user_, MANAGE)) return;
        // confirm_action returning false, meaning the user said no, ends the action before
        // anything is sent.
        if (!confirm_action(this, QStringLiteral("Confirm Delete"),
                            QStringLiteral("Are you sure you want to delete user '%1'?\n\nThis action cannot be undone.")
                                .arg(name)))
            return;
        try {
            // Another copy may have removed the account since the list was loaded.
            if (!get_user_manager().delete_user_as(current_user_, selected->id))
                throw std::runtime_error("User '" + selected->username + "' no longer exists");
        } catch (const AccessDeniedError&) {
            show_access_denied(this, MANAGE);
            return;
        } catch (const std::exception& e) {
            // A locked database gets its own message saying the user was not deleted. Any other
            // failure, including the "no longer exists" one thrown above, shows its own text.
            if (is_database_locked_failure(e))
                show_database_locked(this, QStringLiteral("User '%1' was not deleted.").arg(name));
            else
                show_error_message(this, QStringLiteral("Error"), QStringLiteral("Failed to delete user: ") + error_text(e));
            // Reloading after a failure drops an account that someone else has already removed
            // from the list.
            load_users();
            return;
        }
        show_success_message(this, QStringLiteral("Success"), QStringLiteral("User '%1' deleted successfully.").arg(name));
        load_users();
    });
}

void UserManagementDialog::reset_password() {
    guard_action(this, "Reset password", [this] {
        const auto selected = selection_for("Please select a user to reset password.");
        if (!selected) return;
        // The right is checked before the password prompt, so a user without it is never asked for
        // a password.
        if (!require_permission(this, current_user_, MANAGE)) return;
        const QString name = q(selected->username);
        const auto entry = get_text_input(this, QStringLiteral("Reset Password"),
                                          QStringLiteral("Enter new password for user '%1':").arg(name), true);
        // A cancelled prompt and an empty entry both end the action, so an empty password is never
        // sent.
        if (!entry || entry->isEmpty()) return;
        try {
            // The password is sent as typed, without trimming. A false return means no account had
            // that id; it is turned into an exception so it shares the error handling below.
            if (!get_user_manager().set_password_as(current_user_, selected->id, entry->toStdString()))
                throw std::runtime_error("User '" + selected->username + "' no longer exists");
        } catch (const AccessDeniedError&) {
            show_access_denied(this, MANAGE);
            return;
        } catch (const std::exception& e) {
            if (is_database_locked_failure(e))
                show_database_locked(this, QStringLiteral("The password of user '%1' was not reset.").arg(name));
            else
                show_error_message(this, QStringLiteral("Error"),
                                   QStringLiteral("Failed to reset password: ") + error_text(e));
            // A failed reset reloads nothing; the list is left as it was.
            return;
        }
        show_success_message(this, QStringLiteral("Success"), QStringLiteral("Password reset for user '%1'.").arg(name));
    });
}

void UserManagementDialog::refresh_data() {
    guard_action(this, "Refresh", [this] {
        load_users();
        load_activity();
        // load_users and load_activity report their own failures and do not throw, so this box
        // follows them either way.
        show_success_message(this, QStringLiteral("Refresh"), QStringLiteral("Data refreshed successfully."));
    });
}

// ---------------------------------------------------------------- UserEditDialog

UserEditDialog::UserEditDialog(std::optional<User> current_user, std::optional<FieldMap> user_data, QWidget* parent)
    : QDialog(parent), current_user_(std::move(current_user)), user_data_(std::move(user_data)) {
    // user_data_ is set in the initializer list, so the mode is known here and inside setup_ui,
    // which adds the password field only for a new account.
    setWindowTitle(is_edit_mode() ? QStringLiteral("Edit User") : QStringLiteral("Add User"));
    setModal(true);
    resize(400, 500);
    setup_ui();
    // Filling comes after setup_ui because it writes into the widgets that setup_ui creates.
    if (is_edit_mode()) fill_from_row();
}

void UserEditDialog::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    username_input_ = new QLineEdit;
    username_input_->setPlaceholderText(QStringLiteral("Enter username..."));
    full_name_input_ = new QLineEdit;
    full_name_input_->setPlaceholderText(QStringLiteral("Enter full name..."));
    email_input_ = new QLineEdit;
    email_input_->setPlaceholderText(QStringLiteral("Enter email..."));
    role_combo_ = new QComboBox;
    // Each role is listed by its stored value text, so currentText can go straight to
    // user_role_from_value and into the changes map.
    for (UserRole role : ALL_USER_ROLES) role_combo_->addItem(QString::fromLatin1(user_role_value(role)));
    // A new account starts with the least rights; granting more is a deliberate choice.
    role_combo_->setCurrentText(QString::fromLatin1(user_role_value(UserRole::VIEWER)));
    active_checkbox_ = new QCheckBox(QStringLiteral("Active"));
    // A new account starts active; in edit mode fill_from_row then overwrites this with the stored
    // state.
    active_checkbox_->setChecked(true);

    form->addRow(QStringLiteral("Username:"), username_input_);
    form->addRow(QStringLiteral("Full Name:"), full_name_input_);
    form->addRow(QStringLiteral("Email:"), email_input_);
    form->addRow(QStringLiteral("Role:"), role_combo_);
    // In edit mode password_input_ stays null; save_user reads it only on the add path.
    if (!is_edit_mode()) {
        password_input_ = new QLineEdit;
        password_input_->setEchoMode(QLineEdit::Password);
        password_input_->setPlaceholderText(QStringLiteral("Enter password..."));
        form->addRow(QStringLiteral("Password:"), password_input_);
    }
    form->addRow(QStringLiteral("Status:"), active_checkbox_);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    cancel_button_ = new QPushButton(QStringLiteral("❌ Cancel"));
    save_button_ = new QPushButton(QStringLiteral("💾 Save"));
    buttons->addWidget(cancel_button_);
    buttons->addStretch();
    buttons->addWidget(save_button_);
    layout->addLayout(buttons);
    set_enter_button(save_button_);

    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_button_, &QPushButton::clicked, this, &UserEditDialog::save_user);
}

void UserEditDialog::fill_from_row() {
    const FieldMap& row = *user_data_;
    // Gives an empty text when the key is missing or holds something other than a string, a null
    // email for example.
    auto text = [&](const char* key) {
        auto it = row.find(key);
        return it != row.end() && it->is_string() ? q(it->get<std::string>()) : QString();
    };
    username_input_->setText(text("username"));
    // An edit keeps the user name: the field only shows it.
    username_input_->setReadOnly(true);
    full_name_input_->setText(text("full_name"));
    email_input_->setText(text("email"));
    // findText gives -1 for a stored role that is not in ALL_USER_ROLES. The combo then keeps
    // VIEWER from setup_ui, and saving would send "viewer" as a change of role.
    const int role = role_combo_->findText(text("role"));
    if (role >= 0) role_combo_->setCurrentIndex(role);
    // is_active goes through user_row_from, the same reading save_edit compares against, so an
    // untouched checkbox never counts as a change.
    active_checkbox_->setChecked(user_row_from(row).is_active);
}

void UserEditDialog::save_user() {
    guard_action(this, "Save user", [this] {
        // The three text fields are trimmed: " ana " saves as "ana", and a field of only spaces
        // counts as empty. The password below is not trimmed.
        const std::string username = username_input_->text().trimmed().toStdString();
        const std::string full_name = full_name_input_->text().trimmed().toStdString();
        const std::string email = email_input_->text().trimmed().toStdString();
        const std::string role_text = role_combo_->currentText().toStdString();
        const bool active = active_checkbox_->isChecked();
        // In edit mode the read-only user name comes from the row, so this check fails there only
        // when the row held no user name.
        if (username.empty() || full_name.empty() || email.empty()) {
            show_warning_message(this, QStringLiteral("Validation Error"),
                                 QStringLiteral("Please fill in all required fields."));
            return;
        }
        try {
            UserManager& users = get_user_manager();
            if (is_edit_mode()) {
                // save_edit shows its own outcome and closes or keeps the form itself. Anything it
                // throws still lands in the handlers below.
                save_edit(email, full_name, role_text, active);
                return;
            }
            const std::string password = password_input_->text().toStdString();
            // The password is checked only after the three required fields, so an empty form first
            // gets the general warning.
            if (password.empty()) {
                show_warning_message(this, QStringLiteral("Validation Error"), QStringLiteral("Please enter a password."));
                return;
            }
            // The acting user goes along with the new account; an AccessDeniedError thrown here is
            // shown below as Access Denied.
            users.create_user_as(current_user_, username, email, full_name, password, user_role_from_value(role_text),
                                 active);
            show_success_message(this, QStringLiteral("Success"), QStringLiteral("User created successfully."));
            // Accepted comes only after the success box, so the management dialog reloads only
            // once an account exists.
            accept();
        } catch (const AccessDeniedError&) {
            show_access_denied(this, MANAGE);
        } catch (const std::exception& e) {
            if (is_database_locked_failure(e))
                show_database_locked(this, QStringLiteral("The user was not created."));
            else
                show_error_message(this, QStringLiteral("Error"), QStringLiteral("Failed to save user: ") + error_text(e));
        }
    });
}

void UserEditDialog::save_edit(const std::string& email, const std::string& full_name, const std::string& role_text,
                               bool active) {
    // Only reached in edit mode, where user_data_ holds the row as read when the form opened.
    const FieldMap& read = *user_data_;
    const UserRow as_read = user_row_from(read);
    // Only what the form changed is written: a field left as it was read never overwrites what
    // another administrator may have stored in it since.
    FieldMap changes = FieldMap::object();
    // Example: the row was read with email "a@x" and role "planner", and the form changes only the
    // role to "viewer". The changes map is then {"role": "viewer"}, and the stored email is not
    // sent.
    if (email != as_read.email) changes["email"] = email;
    if (full_name != as_read.full_name) changes["full_name"] = full_name;
    if (role_text != as_read.role) changes["role"] = role_text;
    if (active != as_read.is_active) changes["is_active"] = active;
    const QString name = q(as_read.username);
    // An unchanged form writes nothing and rejects, so edit_user logs no edit, though it still
    // reloads both tables.
    if (changes.empty()) {
        show_success_message(this, QStringLiteral("No Changes"),
                             QStringLiteral("User '%1' was not changed: the form holds no change.").arg(name));
        reject();
        return;
    }
    auto version = read.find("row_version");
    // A row without an integer row_version is sent with 0.
    const long long read_version = version != read.end() && version->is_number_integer() ? version->get<long long>() : 0;
    // The version as read goes along with the changes; the user manager answers Changed when the
    // account was changed since.
    switch (get_user_manager().update_user_as(current_user_, as_read.id, changes, read_version)) {
        case AccountFailure::None:
            show_success_message(this, QStringLiteral("Success"), QStringLiteral("User updated successfully."));
            accept();
            break;
        case AccountFailure::Changed:
            // As the working program does with a price another user changed: refused, and the
            // form closes so that the user is opened again with what is stored now.
            show_warning_message(this, QStringLiteral("Data Changed"),
                                 QStringLiteral("User '%1' has been changed by another user since this form was "
                                                "opened.\n\nNothing was saved. Please open the user again and make "
                                                "your change there.")
                                     .arg(name));
            reject();
            break;
        // Denied and DatabaseLocked leave the form open with what was typed, so the save can be
        // tried again.
        case AccountFailure::Denied:
            show_access_denied(this, MANAGE);
            break;
        case AccountFailure::DatabaseLocked:
            show_database_locked(this, QStringLiteral("The user was not updated."));
            break;
        // Refused and Failed share one message that names no cause, and the form stays open.
        case AccountFailure::Refused:
        case AccountFailure::Failed:
            show_error_message(this, QStringLiteral("Error"), QStringLiteral("Failed to update user."));
            break;
    }
}

}  // namespace torva::suite
