#pragma once
// The administrator's tools of the second shell: UserManagementDialog (the users, a description
// of roles and permissions, the activity trail) and UserEditDialog (add a user or edit one).
// Both work through the process's user manager; the main window opens them only for a user
// who holds MANAGE_USERS. That right can be taken away while they are open (another program
// copy demotes, deactivates or removes the administrator): every change asks for it again when
// its button is pressed, and the user manager checks it once more inside the change's own
// transaction; without it the warning "Access Denied" shows and nothing is written.
#include <QDialog>

#include <optional>
#include <string>

#include "suite/models/user_models.h"
#include "suite/services/user_manager.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;

namespace torva::suite {

class UserManagementDialog : public QDialog {
    Q_OBJECT
public:
    UserManagementDialog(std::optional<User> current_user, QWidget* parent = nullptr);

    // The actions of the buttons.
    void add_user();
    void edit_user();
    void delete_user();
    void reset_password();
    void refresh_data();
    // Refills the users table (also after each accepted change) and the activity page.
    void load_users();
    void load_activity();

    // For tests.
    QTabWidget* tab_widget() const { return tab_widget_; }
    QTableView* users_view() const { return users_view_; }
    const UserTableModel& users_model() const { return *users_model_; }
    QLabel* roles_label() const { return roles_label_; }
    QTableView* permissions_view() const { return permissions_view_; }
    const PermissionTableModel& permissions_model() const { return *permissions_model_; }
    QTableView* activity_view() const { return activity_view_; }
    const ActivityTableModel& activity_model() const { return *activity_model_; }
    QPushButton* add_button() const { return add_button_; }
    QPushButton* edit_button() const { return edit_button_; }
    QPushButton* delete_button() const { return delete_button_; }
    QPushButton* reset_button() const { return reset_button_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    QPushButton* close_button() const { return close_button_; }

private:
    QWidget* create_users_page();
    QWidget* create_roles_page();
    QWidget* create_activity_page();
    // The users row the table has selected, none without a selection.
    std::optional<UserRow> selected_user() const;
    // The selection, or the warning "No Selection" with the text and none.
    std::optional<UserRow> selection_for(const char* warning);

    std::optional<User> current_user_;
    QTabWidget* tab_widget_ = nullptr;
    QTableView* users_view_ = nullptr;
    UserTableModel* users_model_ = nullptr;
    QLabel* roles_label_ = nullptr;
    QTableView* permissions_view_ = nullptr;
    PermissionTableModel* permissions_model_ = nullptr;
    QTableView* activity_view_ = nullptr;
    ActivityTableModel* activity_model_ = nullptr;
    QPushButton* add_button_ = nullptr;
    QPushButton* edit_button_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    QPushButton* reset_button_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
};

// Adds a user (no row given) or edits the given users row (as get_user_by_username gives it).
// In edit mode the user name is shown read-only: an edit never renames.
class UserEditDialog : public QDialog {
    Q_OBJECT
public:
    UserEditDialog(std::optional<User> current_user, std::optional<FieldMap> user_data, QWidget* parent = nullptr);

    bool is_edit_mode() const { return user_data_.has_value(); }
    // Validates and writes; accepts the dialog on success, else it stays open as typed.
    void save_user();

    // For tests.
    QLineEdit* username_input() const { return username_input_; }
    QLineEdit* full_name_input() const { return full_name_input_; }
    QLineEdit* email_input() const { return email_input_; }
    QComboBox* role_combo() const { return role_combo_; }
    QLineEdit* password_input() const { return password_input_; }  // null in edit mode
    QCheckBox* active_checkbox() const { return active_checkbox_; }
    QPushButton* save_button() const { return save_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

private:
    void setup_ui();
    void fill_from_row();
    // Edit mode: writes what the form changed against the row as read, refused when the
    // account has been changed since.
    void save_edit(const std::string& email, const std::string& full_name, const std::string& role_text, bool active);

    std::optional<User> current_user_;
    std::optional<FieldMap> user_data_;
    QLineEdit* username_input_ = nullptr;
    QLineEdit* full_name_input_ = nullptr;
    QLineEdit* email_input_ = nullptr;
    QComboBox* role_combo_ = nullptr;
    QLineEdit* password_input_ = nullptr;
    QCheckBox* active_checkbox_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

}  // namespace torva::suite
