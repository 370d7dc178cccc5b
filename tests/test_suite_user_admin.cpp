// The second shell's user administration: the users table, the roles page, the activity log,
// add, edit, delete and reset through the user manager, their refusals and the look of the list,
// and what another program copy (a real process) changes while the administration is open.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#include <future>
#include <regex>
#include <thread>

#include "log_probe.h"
#include "reachable_controls.h"
#include "screenshots.h"
#include "scripted_dialogs.h"
#include "suite/store/data_service.h"
#include "suite/ui/user_management_dialog.h"
#include "suite_ui_support.h"
#include "suite_user_peer.h"
#include "suite_write_lock_holder.h"
#include "test_env.h"
#include "view_probe.h"
#include "write_lock_probe.h"

using namespace torva;
using namespace torva::suite;
namespace tt = torva::testing;
using tt::ScriptedDialogs;

namespace {

// Opens a connection of its own for each statement. Tests use it to change rows behind the
// dialog's back, without going through the user manager.
void exec(const std::string& sql, const sqlite::Params& params = {}) {
    auto c = get_data_service().get_connection();
    c.execute(sql, params);
}

// Each test starts with three accounts: ana as Admin, bob as Planner, and cid as Viewer. The false
// passed for cid makes that account inactive, as the status column shows. Their ids are kept so
// that rows can be changed with direct SQL.
class UserAdmin : public ::testing::Test {
protected:
    void SetUp() override {
        ana_ = tt::add_account("ana", UserRole::ADMIN);
        bob_ = tt::add_account("bob", UserRole::PLANNER);
        cid_ = tt::add_account("cid", UserRole::VIEWER, false);
    }

    // The administration for the logged-in account.
    std::unique_ptr<UserManagementDialog> open(const std::string& as = "ana") {
        // Defaults to ana, the only administrator the fixture creates.
        return std::make_unique<UserManagementDialog>(tt::user_of(as));
    }
    static void select(UserManagementDialog& d, const QString& username) {
        // Finds the row by the username in column 0. When the name is missing, the ASSERT ends
        // only this helper, not the calling test.
        const int row = tt::column_texts(d.users_model(), 0).indexOf(username);
        ASSERT_GE(row, 0) << username.toStdString();
        d.users_view()->selectRow(row);
    }
    // Goes through the user manager's authentication, so it shows whether a password change or a
    // deletion really reached the store.
    static bool can_log_in(const std::string& name, const std::string& password) {
        return get_user_manager().authenticate_user(name, password).has_value();
    }

    // Tests queue answers here before each click (yes, no, text, cancel, or a handler for the next
    // dialog run). They then read back what was shown through count, last, of_kind and describe.
    ScriptedDialogs dialogs_;
    std::string ana_, bob_, cid_;
};

// A handler for the next run_dialog that works the user edit dialog and presses Save.
std::function<int(QDialog&)> fill_and_save(std::function<void(UserEditDialog&)> fill, bool* seen = nullptr) {
    // The returned handler captures fill and seen by value. If the dialog is not a UserEditDialog,
    // it records the failure and returns Rejected without filling anything. Otherwise it sets
    // *seen, fills the form, clicks Save and returns the dialog's own result, which is Accepted
    // only when the save closed the form.
    return [=](QDialog& d) {
        auto* edit = dynamic_cast<UserEditDialog*>(&d);
        EXPECT_NE(edit, nullptr);
        if (!edit) return int(QDialog::Rejected);
        if (seen) *seen = true;
        fill(*edit);
        edit->save_button()->click();
        return edit->result();
    };
}

}  // namespace

TEST_F(UserAdmin, TheUsersTableShowsEveryAccountWithStatusAndLastLogin) {
    // A stored UTC text is shown as written, cut to minutes: "2025-03-14T09:05:07Z" shows as
    // "2025-03-14 09:05".
    exec("UPDATE users SET last_login = '2025-03-14T09:05:07Z' WHERE id = ?", {bob_});
    // A value that does not parse as a time is shown unchanged rather than dropped.
    exec("UPDATE users SET last_login = 'yesterday' WHERE id = ?", {cid_});
    auto d = open();  // ana's own login sets her last login
    EXPECT_EQ(d->windowTitle(), "👥 User Management");
    EXPECT_TRUE(d->isModal());
    EXPECT_EQ(d->size(), QSize(800, 600));
    // As drawn: an "&" in a caption is a shortcut mark unless doubled.
    EXPECT_EQ(tt::shown_tab_captions(d->tab_widget()),
              QStringList({"👥 Users", "🔐 Roles & Permissions", "📊 Activity Log"}));

    const auto& m = d->users_model();
    // Rows follow username order, and the role and status columns use display words rather than
    // stored codes.
    EXPECT_EQ(tt::header_texts(m), QStringList({"Username", "Full Name", "Email", "Role", "Status", "Last Login"}));
    EXPECT_EQ(tt::column_texts(m, 0), QStringList({"ana", "bob", "cid"}));
    EXPECT_EQ(tt::column_texts(m, 1), QStringList({"Full ana", "Full bob", "Full cid"}));
    EXPECT_EQ(tt::column_texts(m, 2), QStringList({"ana@plant.example", "bob@plant.example", "cid@plant.example"}));
    EXPECT_EQ(tt::column_texts(m, 3), QStringList({"Admin", "Planner", "Viewer"}));
    EXPECT_EQ(tt::column_texts(m, 4), QStringList({"Active", "Active", "Inactive"}));
    // The active status is drawn green. The inactive status uses the other color and a bold font.
    EXPECT_EQ(tt::cell_color(m, 0, 4), QColor(0x28, 0xa7, 0x45));
    EXPECT_EQ(tt::cell_color(m, 2, 4), QColor(0xdc, 0x35, 0x45));
    EXPECT_TRUE(qvariant_cast<QFont>(m.index(2, 4).data(Qt::FontRole)).bold());
    // The stored UTC time as written, "Never", a text that is no time as it stands.
    EXPECT_TRUE(std::regex_match(tt::cell(m, 0, 5).toStdString(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})")));
    EXPECT_EQ(tt::cell(m, 1, 5), "2025-03-14 09:05");
    EXPECT_EQ(tt::cell(m, 2, 5), "yesterday");
    // The list is reread by load_users, so a NULL stored after opening shows as "Never" only once
    // the list is loaded again.
    exec("UPDATE users SET last_login = NULL WHERE id = ?", {cid_});
    d->load_users();
    EXPECT_EQ(tt::cell(m, 2, 5), "Never");
    EXPECT_EQ(d->users_view()->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(d->users_view()->alternatingRowColors());
}

TEST_F(UserAdmin, TheRolesPageDescribesTheRolesAndListsSixteenPermissions) {
    auto d = open();
    const QString text = d->roles_label()->text();
    for (const char* part : {"Role-Based Access Control (RBAC)", "Torvanel uses role-based permissions to control user access:",
                             "<b>Admin:</b> Full system access, user management",
                             "<b>Planner:</b> Production planning, MRP, reports",
                             "<b>Supervisor:</b> Task management, reports, limited user view",
                             "<b>Operator:</b> View tasks and production data",
                             "<b>Viewer:</b> Read-only access to all data"})
        EXPECT_TRUE(text.contains(part)) << part;
    // The permissions table is checked by position, and the ASSERT on sixteen rows keeps indexes
    // 10 and 15 valid.
    EXPECT_TRUE(d->roles_label()->wordWrap());
    const auto& p = d->permissions_model();
    EXPECT_EQ(tt::header_texts(p), QStringList({"Permission", "Description"}));
    ASSERT_EQ(p.rowCount(), 16);
    EXPECT_EQ(tt::cell(p, 0, 0), "Create Task");
    EXPECT_EQ(tt::cell(p, 0, 1), "Create new production tasks");
    EXPECT_EQ(tt::cell(p, 10, 0), "Manage Users");
    EXPECT_EQ(tt::cell(p, 10, 1), "Add/edit/delete users");
    EXPECT_EQ(tt::cell(p, 15, 0), "View KPI");
    EXPECT_EQ(tt::cell(p, 15, 1), "View KPI metrics");
}

TEST_F(UserAdmin, TheActivityLogListsTheTrailNewestFirstWithTheUserName) {
    const User bob = tt::user_of("bob");
    // The older row is inserted directly with a fixed past timestamp. The LOGIN row logged next
    // gets the current time, so it must come first.
    exec("INSERT INTO user_activity (id, user_id, action, entity_type, entity_id, details, ip_address, timestamp) "
         "VALUES ('old', ?, 'EXPORT', 'Task', 't1', 'tasks.xlsx', '10.0.0.7', '2024-05-01T10:00:00Z')",
         {bob_});
    get_user_manager().log_user_activity(bob, "LOGIN", std::string("User"), bob.id,
                                         std::string("User logged in successfully"));
    auto d = open();
    const auto& a = d->activity_model();
    EXPECT_EQ(tt::header_texts(a), QStringList({"Timestamp", "User", "Action", "Entity", "Details", "IP Address"}));
    ASSERT_EQ(a.rowCount(), 2);
    EXPECT_EQ(tt::cell(a, 0, 1), "bob");
    EXPECT_EQ(tt::cell(a, 0, 2), "LOGIN");
    // The entity column joins the entity type and id with a space. The user column shows the
    // username resolved from user_id.
    EXPECT_EQ(tt::cell(a, 0, 3), QString::fromStdString("User " + bob_));
    EXPECT_EQ(tt::cell(a, 0, 4), "User logged in successfully");
    EXPECT_EQ(QStringList({tt::cell(a, 1, 0), tt::cell(a, 1, 1), tt::cell(a, 1, 2), tt::cell(a, 1, 3), tt::cell(a, 1, 4),
                           tt::cell(a, 1, 5)}),
              QStringList({"2024-05-01T10:00:00Z", "bob", "EXPORT", "Task t1", "tasks.xlsx", "10.0.0.7"}));
}

TEST_F(UserAdmin, EditDeleteAndResetWithoutASelectionOnlyWarn) {
    auto d = open();
    const std::pair<QPushButton*, const char*> cases[] = {
        {d->edit_button(), "Please select a user to edit."},
        {d->delete_button(), "Please select a user to delete."},
        {d->reset_button(), "Please select a user to reset password."},
    };
    // Each button with nothing selected shows exactly one warning and opens no form or
    // confirmation. clear_shown runs before each press so that the count covers that press alone.
    for (const auto& [button, text] : cases) {
        dialogs_.clear_shown();
        button->click();
        ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
        EXPECT_EQ(dialogs_.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs_.last().title, "No Selection");
        EXPECT_EQ(dialogs_.last().text, text);
    }
    EXPECT_EQ(d->users_model().size(), 3);
}

TEST_F(UserAdmin, DeleteRefusesTheOwnAccountAsksAndRemovesAnother) {
    auto d = open();
    // Deleting one's own account is refused before any confirmation is asked, so this click needs
    // no queued answer.
    select(*d, "ana");
    d->delete_button()->click();
    ASSERT_EQ(dialogs_.count(), 1);
    EXPECT_EQ(dialogs_.last().title, "Cannot Delete");
    EXPECT_EQ(dialogs_.last().text, "You cannot delete your own account.");

    select(*d, "bob");
    // A "no" to the confirmation leaves all three rows and bob's password untouched.
    dialogs_.no();
    d->delete_button()->click();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Confirm);
    EXPECT_EQ(dialogs_.last().title, "Confirm Delete");
    EXPECT_EQ(dialogs_.last().text, "Are you sure you want to delete user 'bob'?\n\nThis action cannot be undone.");
    EXPECT_EQ(d->users_model().size(), 3);
    EXPECT_TRUE(can_log_in("bob", "Bob-Pass-1"));

    dialogs_.yes();
    d->delete_button()->click();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs_.last().title, "Success");
    EXPECT_EQ(dialogs_.last().text, "User 'bob' deleted successfully.");
    EXPECT_EQ(tt::column_texts(d->users_model(), 0), QStringList({"ana", "cid"}));
    EXPECT_FALSE(can_log_in("bob", "Bob-Pass-1"));
}

TEST_F(UserAdmin, ChangesToAnAccountRemovedMeanwhileShowTheirFailureBox) {
    auto d = open();
    select(*d, "bob");
    // The account is removed after the list was loaded, so its row can still be selected and the
    // delete runs against an id that is gone.
    ASSERT_TRUE(get_user_manager().delete_user(bob_));  // another copy removes it

    dialogs_.yes();
    d->delete_button()->click();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Error);
    // The error box appends the user manager's message to a fixed prefix.
    EXPECT_EQ(dialogs_.last().text, "Failed to delete user: User 'bob' no longer exists");
    EXPECT_EQ(dialogs_.count(DialogKind::Success), 0);

    select(*d, "cid");
    ASSERT_TRUE(get_user_manager().delete_user(cid_));
    dialogs_.text("Cid-New-2");
    d->reset_button()->click();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs_.last().text, "Failed to reset password: User 'cid' no longer exists");

    // The edit dialog's save after the account went.
    const std::string dan = tt::add_account("dan", UserRole::OPERATOR);
    d->load_users();
    select(*d, "dan");
    // The account is deleted inside the handler, after the form was filled from the existing row.
    // The save then fails with the general update message and does not recreate the account.
    dialogs_.dialog(fill_and_save([&](UserEditDialog& e) {
        ASSERT_TRUE(get_user_manager().delete_user(dan));
        e.full_name_input()->setText("Dan Again");
    }));
    d->edit_button()->click();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs_.last().text, "Failed to update user.");
    EXPECT_EQ(dialogs_.count(DialogKind::Success), 0);
    EXPECT_FALSE(get_user_manager().get_user_by_username("dan"));
}

TEST_F(UserAdmin, TheLastActiveAdministratorCanNeitherRemoveNorDemoteHerself) {
    auto d = open();
    select(*d, "ana");
    d->delete_button()->click();
    EXPECT_EQ(dialogs_.last().text, "You cannot delete your own account.");

    // ana is the only active administrator. Both ways of removing her right, a new role and an
    // unticked active box, must fail the same way.
    for (auto change : std::vector<std::function<void(UserEditDialog&)>>{
             [](UserEditDialog& e) { e.role_combo()->setCurrentText("Planner"); },
             [](UserEditDialog& e) { e.active_checkbox()->setChecked(false); }}) {
        select(*d, "ana");
        dialogs_.dialog(fill_and_save(change));
        d->edit_button()->click();
        EXPECT_EQ(dialogs_.last().kind, DialogKind::Error);
        EXPECT_EQ(dialogs_.last().text, "Failed to update user.");
    }
    // Throws if ana's row is gone, which would fail the test. Both her stored role and her active
    // flag must be unchanged.
    auto row = get_user_manager().get_user_by_username("ana").value();
    EXPECT_EQ(row["role"], "Admin");
    EXPECT_EQ(row["is_active"], 1);
    EXPECT_EQ(tt::column_texts(d->users_model(), 3).first(), "Admin");
}

// ---------------------------------------------------------------- another copy meanwhile

// Another copy's administrator demotes planner1 while this one's form of planner1 is open and
// only its full name is changed: the save is refused, the demotion stays, and the form closes
// so that the user is opened again; then the name is saved without touching the role.
TEST_F(UserAdmin, AnEditNeverUndoesWhatAnotherCopySavedWhileTheFormWasOpen) {
    tt::add_account("dora", UserRole::ADMIN);
    const std::string planner1 = tt::add_account("planner1", UserRole::PLANNER);
    // The peer is a separate process working on the same database file. Its ask returns a one-line
    // reply that the test compares against.
    tt::SuiteUserPeer other(std::filesystem::absolute(get_data_service().db_path()));
    ASSERT_EQ(other.ask("login dora " + tt::password_of("dora")), "logged-in Admin");
    auto d = open();
    select(*d, "planner1");
    int result = -1;
    dialogs_.dialog([&](QDialog& dlg) {
        auto& e = dynamic_cast<UserEditDialog&>(dlg);
        EXPECT_EQ(e.role_combo()->currentText(), "Planner");
        // The peer's demotion is saved after the form loaded "Planner", so the form's snapshot is
        // out of date when Save is clicked.
        EXPECT_EQ(other.ask("edit planner1 role Viewer"), "saved");
        e.full_name_input()->setText("Planner One");
        e.save_button()->click();
        // The result is captured here because the refused save closes the form with Rejected, and
        // the test checks that after the click returns.
        result = e.result();
        return e.result();
    });
    d->edit_button()->click();
    EXPECT_EQ(result, QDialog::Rejected);
    ASSERT_EQ(dialogs_.count(DialogKind::Warning), 1) << dialogs_.describe();
    EXPECT_EQ(dialogs_.last().title, "Data Changed");
    EXPECT_EQ(dialogs_.last().text, "User 'planner1' has been changed by another user since this form was opened.\n\n"
                                    "Nothing was saved. Please open the user again and make your change there.");
    EXPECT_EQ(dialogs_.count(DialogKind::Success), 0);
    auto row = get_user_manager().get_user_by_id(planner1).value();
    EXPECT_EQ(row["role"], "Viewer");
    EXPECT_EQ(row["full_name"], "Full planner1");
    // After the refusal the list is reloaded, so bob's row already shows the other copy's Viewer
    // role.
    EXPECT_EQ(tt::cell(d->users_model(), tt::column_texts(d->users_model(), 0).indexOf("planner1"), 3), "Viewer");

    // Opened again: the form shows the demotion, and the name alone is written.
    select(*d, "planner1");
    // The reopened form is filled from the new row, so saving only the name leaves the role at
    // Viewer.
    dialogs_.dialog(fill_and_save([](UserEditDialog& e) {
        EXPECT_EQ(e.role_combo()->currentText(), "Viewer");
        e.full_name_input()->setText("Planner One");
    }));
    d->edit_button()->click();
    EXPECT_EQ(dialogs_.last().text, "User updated successfully.");
    row = get_user_manager().get_user_by_id(planner1).value();
    EXPECT_EQ(row["full_name"], "Planner One");
    EXPECT_EQ(row["role"], "Viewer");
    other.quit();
}

// A save writes the fields the form changed and no other: a value stored meanwhile without a
// new version (by a copy of an earlier release) stays, and a form without a change writes
// nothing and says so.
TEST_F(UserAdmin, ASaveWritesOnlyWhatTheFormChanged) {
    auto d = open();
    select(*d, "bob");
    dialogs_.dialog(fill_and_save([&](UserEditDialog& e) {
        // The direct UPDATE changes the row with no new version. The form's save changes only the
        // full name, so the email and role stored meanwhile must survive.
        exec("UPDATE users SET email = 'bob@elsewhere.example', role = 'Viewer' WHERE id = ?", {bob_});
        e.full_name_input()->setText("Bob Builder");
    }));
    d->edit_button()->click();
    EXPECT_EQ(dialogs_.last().text, "User updated successfully.");
    auto row = get_user_manager().get_user_by_id(bob_).value();
    EXPECT_EQ(row["full_name"], "Bob Builder");
    EXPECT_EQ(row["email"], "bob@elsewhere.example");
    EXPECT_EQ(row["role"], "Viewer");

    // The whole row is kept so that the no-change save can be shown to have written nothing at
    // all.
    const auto before = get_user_manager().get_user_by_id(bob_);
    select(*d, "bob");
    int result = -1;
    dialogs_.dialog([&](QDialog& dlg) {
        auto& e = dynamic_cast<UserEditDialog&>(dlg);
        e.full_name_input()->setText(" Bob Builder ");  // as stored, once trimmed
        e.save_button()->click();
        result = e.result();
        return e.result();
    });
    d->edit_button()->click();
    // A form with no change is closed with Rejected, yet the box shown is of the success kind,
    // titled "No Changes".
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs_.last().title, "No Changes");
    EXPECT_EQ(dialogs_.last().text, "User 'bob' was not changed: the form holds no change.");
    EXPECT_EQ(get_user_manager().get_user_by_id(bob_), before);
}

// Another copy removes, demotes or deactivates the administrator while this copy's Manage
// Users stays open, and while a form of it is open: its save says "Access Denied" and writes
// nothing, and so does every button afterwards, before it asks anything.
TEST_F(UserAdmin, AnAdministratorWhoseRightAnotherCopyTookChangesNothing) {
    tt::SuiteUserPeer other(std::filesystem::absolute(get_data_service().db_path()));
    // The peer logs in as ana, an administrator, so it can delete, demote or deactivate the other
    // administrators made by each case.
    ASSERT_EQ(other.ask("login ana " + tt::password_of("ana")), "logged-in Admin");
    const QString denied = "You don't have the 'manage_users' permission for this action.";
    struct Case {
        const char* admin;
        const char* take;  // the other copy's change of the admin, whose name follows
        const char* answer;
        bool in_add_form;  // taken while the add form is open, else while bob's edit form is
    };
    const Case cases[] = {{"adm_deleted", "delete", "deleted", true},
                          {"adm_demoted", "edit {} role Planner", "saved", false},
                          {"adm_deactivated", "edit {} is_active 0", "saved", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.admin);
        tt::add_account(c.admin, UserRole::ADMIN);
        auto d = open(c.admin);
        std::string take = c.take;
        // A "{}" in the command is replaced by the administrator's name; otherwise the name is
        // appended. This gives "delete adm_deleted" and "edit adm_demoted role Planner".
        if (auto at = take.find("{}"); at != std::string::npos)
            take.replace(at, 2, c.admin);
        else
            take += std::string(" ") + c.admin;
        const auto users_before = get_user_manager().get_all_users();
        dialogs_.clear_shown();
        int result = -1;
        dialogs_.dialog([&](QDialog& dlg) {
            auto& e = dynamic_cast<UserEditDialog&>(dlg);
            // The right is taken only after the form is open, so the form was allowed to open and
            // the refusal must come from the save.
            EXPECT_EQ(other.ask(take), c.answer);
            if (c.in_add_form) {
                e.username_input()->setText("mole");
                e.full_name_input()->setText("Mole");
                e.email_input()->setText("mole@plant.example");
                // The add form tries to create a new administrator, "mole". The third copy's login
                // at the end shows that this account never came to exist.
                e.role_combo()->setCurrentText("Admin");
                e.password_input()->setText(QString::fromStdString(tt::password_of("mole")));
            } else {
                e.role_combo()->setCurrentText("Admin");
            }
            e.save_button()->click();
            result = e.result();
            return e.result();
        });
        if (c.in_add_form) {
            d->add_button()->click();
        } else {
            select(*d, "bob");
            d->edit_button()->click();
        }
        EXPECT_NE(result, QDialog::Accepted);
        ASSERT_EQ(dialogs_.count(DialogKind::Warning), 1) << dialogs_.describe();
        EXPECT_EQ(dialogs_.last().title, "Access Denied");
        EXPECT_EQ(dialogs_.last().text, denied);

        // Every button now, the dialog still open.
        const std::vector<std::pair<const char*, std::function<void()>>> presses = {
            {"add", [&] { d->add_button()->click(); }},
            {"edit", [&] { select(*d, "bob"); d->edit_button()->click(); }},
            {"activate", [&] { select(*d, "cid"); d->edit_button()->click(); }},
            {"delete", [&] { select(*d, "bob"); d->delete_button()->click(); }},
            {"reset", [&] { select(*d, "ana"); d->reset_button()->click(); }},
        };
        for (const auto& [name, press] : presses) {
            SCOPED_TRACE(name);
            dialogs_.clear_shown();
            press();
            ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
            EXPECT_EQ(dialogs_.last().title, "Access Denied");
            EXPECT_EQ(dialogs_.last().text, denied);
        }
        auto users_after = get_user_manager().get_all_users();
        // The administrator's own row is left out of the comparison, because the other copy
        // changed or removed it on purpose.
        std::erase_if(users_after, [&](const FieldMap& u) { return u["username"] == c.admin; });
        auto expected = users_before;
        std::erase_if(expected, [&](const FieldMap& u) { return u["username"] == c.admin; });
        EXPECT_EQ(users_after, expected);
        // A fresh copy checks the stored result: mole cannot log in, and ana's password was not
        // reset by the "reset" press.
        tt::SuiteUserPeer third(std::filesystem::absolute(get_data_service().db_path()));
        EXPECT_EQ(third.ask("login mole " + tt::password_of("mole")), "refused");
        EXPECT_EQ(third.ask("login ana " + tt::password_of("ana")), "logged-in Admin");
        third.quit();
    }
    // Each queued form handler must have been used, so every case really went through its form.
    EXPECT_TRUE(dialogs_.all_answers_used());
    other.quit();
}

// The right is taken at the last moment: another copy's demotion of admin2 holds the write
// lock, uncommitted, while admin2 presses a button here (so the button's own check still
// passes) and is committed as soon as this copy's change waits for the lock. Each change then
// finds admin2 demoted inside its transaction: "Access Denied", no success box, nothing written.
TEST_F(UserAdmin, ARightTakenWhileAChangeWaitsForTheWriteLockIsRefusedByTheChange) {
    tt::add_account("admin2", UserRole::ADMIN);
    const QString denied = "You don't have the 'manage_users' permission for this action.";
    auto add_mole = [](UserEditDialog& e) {
        e.username_input()->setText("mole");
        e.full_name_input()->setText("Mole");
        e.email_input()->setText("mole@plant.example");
        e.role_combo()->setCurrentText("Admin");
        e.password_input()->setText(QString::fromStdString(tt::password_of("mole")));
    };
    struct Case {
        const char* name;
        std::function<void(UserManagementDialog&)> press;
    };
    // Each press queues its own answer, a form handler, a yes or a password text, before clicking,
    // so its confirmation or input box is answered.
    const Case cases[] = {
        {"add", [&](UserManagementDialog& d) { dialogs_.dialog(fill_and_save(add_mole)); d.add_button()->click(); }},
        {"edit",
         [&](UserManagementDialog& d) {
             select(d, "bob");
             dialogs_.dialog(fill_and_save([](UserEditDialog& e) { e.role_combo()->setCurrentText("Admin"); }));
             d.edit_button()->click();
         }},
        {"activate",
         [&](UserManagementDialog& d) {
             select(d, "cid");
             dialogs_.dialog(fill_and_save([](UserEditDialog& e) { e.active_checkbox()->setChecked(true); }));
             d.edit_button()->click();
         }},
        {"delete",
         [&](UserManagementDialog& d) {
             select(d, "bob");
             dialogs_.yes();
             d.delete_button()->click();
         }},
        {"reset",
         [&](UserManagementDialog& d) {
             select(d, "ana");
             dialogs_.text(QString::fromStdString(tt::password_of("stolen")));
             d.reset_button()->click();
         }},
    };
    const std::filesystem::path db = std::filesystem::absolute(get_data_service().db_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // admin2 is made Admin again before each case, because the previous case's commit left the
        // account demoted.
        exec("UPDATE users SET role = 'Admin' WHERE username = 'admin2'");
        auto d = open("admin2");
        const auto users_before = get_user_manager().get_all_users();
        const auto ana_before = get_user_manager().get_user_by_id(ana_);
        dialogs_.clear_shown();
        std::promise<void> held;
        bool waited = false;
        // The probe counts waiters that are blocked on the write lock. The peer thread uses this
        // count to commit only once this copy's change is waiting.
        tt::WriteLockProbe probe;
        // The other copy is worked from a thread of its own: this one is held in the change.
        std::thread other_copy([&] {
            tt::SuiteUserPeer other(db);
            EXPECT_EQ(other.ask("hold-role admin2 Planner"), "held");
            held.set_value();
            // After the change is seen waiting for the lock, the peer commits. The change then
            // gets the lock and reads the demoted role inside its own transaction.
            waited = tt::wait_until([] { return tt::WriteLockProbe::blocked() > 0; });
            EXPECT_EQ(other.ask("commit"), "committed");
            other.quit();
        });
        // The press waits for the held, uncommitted demotion. Until the commit, the button's own
        // check still reads admin2 as Admin, so the refusal must come from inside the change.
        held.get_future().wait();
        c.press(*d);
        other_copy.join();
        EXPECT_TRUE(waited) << "the change did not wait for the other copy's write lock";
        EXPECT_EQ(dialogs_.count(DialogKind::Warning), 1) << dialogs_.describe();
        EXPECT_EQ(dialogs_.last().title, "Access Denied") << dialogs_.describe();
        EXPECT_EQ(dialogs_.last().text, denied);
        EXPECT_EQ(dialogs_.count(DialogKind::Success), 0) << dialogs_.describe();
        auto users_after = get_user_manager().get_all_users();
        // The expected demotion is put back into the new snapshot, so any other difference still
        // fails the comparison.
        for (auto& u : users_after)
            if (u["username"] == "admin2") u["role"] = "Admin";  // the other copy's demotion
        EXPECT_EQ(users_after, users_before);
        // ana is checked on her own because the "reset" press targets her password.
        EXPECT_EQ(get_user_manager().get_user_by_id(ana_), ana_before);
    }
    EXPECT_TRUE(dialogs_.all_answers_used());
}

TEST_F(UserAdmin, ResetPasswordStoresTheNewOneAndCancelOrEmptyChangeNothing) {
    auto d = open();
    select(*d, "bob");
    for (bool cancel : {true, false}) {
        dialogs_.clear_shown();
        // Cancel and an empty text both show one masked input box and nothing after it. Neither
        // changes bob's password.
        if (cancel) dialogs_.cancel(); else dialogs_.text("");
        d->reset_button()->click();
        ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
        EXPECT_EQ(dialogs_.last().kind, DialogKind::TextInput);
        EXPECT_EQ(dialogs_.last().title, "Reset Password");
        EXPECT_EQ(dialogs_.last().text, "Enter new password for user 'bob':");
        EXPECT_TRUE(dialogs_.last().masked);
    }
    EXPECT_TRUE(can_log_in("bob", "Bob-Pass-1"));

    // The password is stored exactly as typed, with the spaces kept, unlike the username, which is
    // trimmed.
    dialogs_.text(" Bob New 2 ");
    d->reset_button()->click();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs_.last().text, "Password reset for user 'bob'.");
    EXPECT_FALSE(can_log_in("bob", "Bob-Pass-1"));
    EXPECT_TRUE(can_log_in("bob", " Bob New 2 "));
}

TEST_F(UserAdmin, RefreshReloadsAndConfirms) {
    auto d = open();
    tt::add_account("eve", UserRole::SUPERVISOR);
    // eve is added outside the dialog, so she appears only because Refresh reloads the list.
    d->refresh_button()->click();
    EXPECT_EQ(dialogs_.last().title, "Refresh");
    EXPECT_EQ(dialogs_.last().text, "Data refreshed successfully.");
    EXPECT_EQ(tt::column_texts(d->users_model(), 0), QStringList({"ana", "bob", "cid", "eve"}));
}

TEST_F(UserAdmin, AddUserCreatesTheAccountAsFormedAndAnUntickedBoxMakesItInactive) {
    auto d = open();
    bool seen = false;
    dialogs_.dialog(fill_and_save(
        [](UserEditDialog& e) {
            EXPECT_EQ(e.windowTitle(), "Add User");
            // A new form starts at Viewer with the active box ticked.
            EXPECT_EQ(e.role_combo()->currentText(), "Viewer");  // the least rights first
            EXPECT_TRUE(e.active_checkbox()->isChecked());
            ASSERT_NE(e.password_input(), nullptr);
            EXPECT_EQ(e.password_input()->echoMode(), QLineEdit::Password);
            // The username is stored trimmed as "fay", while the leading space of the password is
            // kept.
            e.username_input()->setText("  fay ");
            e.full_name_input()->setText("Fay Ford");
            e.email_input()->setText("fay@plant.example");
            e.role_combo()->setCurrentText("Operator");
            e.password_input()->setText(" Fay Pass 1");
            e.active_checkbox()->setChecked(false);
        },
        &seen));
    d->add_button()->click();
    ASSERT_TRUE(seen);
    EXPECT_EQ(dialogs_.of_kind(DialogKind::Success).back().text, "User created successfully.");
    EXPECT_EQ(tt::column_texts(d->users_model(), 0), QStringList({"ana", "bob", "cid", "fay"}));
    EXPECT_EQ(tt::cell(d->users_model(), 3, 4), "Inactive");
    auto row = get_user_manager().get_user_by_username("fay").value();
    EXPECT_EQ(row["full_name"], "Fay Ford");
    EXPECT_EQ(row["role"], "Operator");
    EXPECT_EQ(row["is_active"], 0);
    EXPECT_TRUE(can_log_in("fay", " Fay Pass 1"));
    // A successful add writes exactly one INFO line to the log.
    EXPECT_EQ(tt::log_lines_with("User added successfully", "INFO").size(), 1u);
}

TEST_F(UserAdmin, AUserAddedWithoutChoosingARoleGetsTheLeastRights) {
    auto d = open();
    // The role box is left as it was opened, so the stored role is the Viewer default.
    dialogs_.dialog(fill_and_save([](UserEditDialog& e) {
        e.username_input()->setText("hal");
        e.full_name_input()->setText("Hal Hart");
        e.email_input()->setText("hal@plant.example");
        e.password_input()->setText("Hal-Pass-1");
    }));
    d->add_button()->click();
    auto row = get_user_manager().get_user_by_username("hal").value();
    EXPECT_EQ(row["role"], "Viewer");
}

TEST_F(UserAdmin, TheEditFormRefusesAndStaysOpenAsTyped) {
    struct Case {
        const char* what;
        const char* username;
        const char* full_name;
        const char* email;
        const char* password;
        DialogKind kind;
        const char* title;
        const char* text;
    };
    // Empty fields are refused by the form with warnings. A taken username or email comes back
    // from the user manager as an error with its own message.
    const Case add_cases[] = {
        {"empty e-mail", "gus", "Gus", "", "Gus-Pass-1", DialogKind::Warning, "Validation Error",
         "Please fill in all required fields."},
        {"empty password", "gus", "Gus", "gus@plant.example", "", DialogKind::Warning, "Validation Error",
         "Please enter a password."},
        {"name taken", "bob", "Another Bob", "bob2@plant.example", "Bob-Pass-2", DialogKind::Error, "Error",
         "Failed to save user: Username 'bob' already exists"},
        {"e-mail taken", "gus", "Gus", "bob@plant.example", "Gus-Pass-1", DialogKind::Error, "Error",
         "Failed to save user: Email 'bob@plant.example' already exists"},
    };
    auto d = open();
    for (const auto& c : add_cases) {
        dialogs_.clear_shown();
        QString typed;
        dialogs_.dialog([&](QDialog& dlg) {
            auto& e = dynamic_cast<UserEditDialog&>(dlg);
            e.username_input()->setText(c.username);
            e.full_name_input()->setText(c.full_name);
            e.email_input()->setText(c.email);
            e.password_input()->setText(c.password);
            e.save_button()->click();
            typed = e.username_input()->text();
            return e.result();
        });
        d->add_button()->click();
        // Two entries are recorded per case: the form run and the one box its save showed.
        ASSERT_EQ(dialogs_.count(), 2) << c.what << "\n" << dialogs_.describe();
        EXPECT_EQ(dialogs_.last().kind, c.kind) << c.what;
        EXPECT_EQ(dialogs_.last().title, c.title) << c.what;
        EXPECT_EQ(dialogs_.last().text, c.text) << c.what;
        // A refused save leaves the form open with the typed text still in place.
        EXPECT_FALSE(typed.isEmpty()) << c.what;
    }
    EXPECT_EQ(d->users_model().size(), 3);
    EXPECT_FALSE(get_user_manager().get_user_by_username("gus"));
}

TEST_F(UserAdmin, EditFillsTheFormKeepsTheNameAndWritesTheOtherFields) {
    auto d = open();
    select(*d, "cid");
    bool checked = false;
    dialogs_.dialog(fill_and_save([&](UserEditDialog& e) {
        EXPECT_EQ(e.windowTitle(), "Edit User");
        // The edit form has no password field, and the username is shown read-only.
        EXPECT_EQ(e.password_input(), nullptr);
        EXPECT_EQ(e.username_input()->text(), "cid");
        EXPECT_TRUE(e.username_input()->isReadOnly());
        EXPECT_EQ(e.full_name_input()->text(), "Full cid");
        EXPECT_EQ(e.email_input()->text(), "cid@plant.example");
        QStringList roles;
        for (int i = 0; i < e.role_combo()->count(); ++i) roles << e.role_combo()->itemText(i);
        EXPECT_EQ(roles, QStringList({"Admin", "Planner", "Operator", "Viewer", "Supervisor"}));
        EXPECT_EQ(e.role_combo()->currentText(), "Viewer");
        EXPECT_FALSE(e.active_checkbox()->isChecked());
        checked = true;
        e.username_input()->setText("renamed");  // as a program could; the name stays all the same
        // The padded name is stored trimmed as "Cid Cole".
        e.full_name_input()->setText(" Cid Cole ");
        e.email_input()->setText("cole@plant.example");
        e.role_combo()->setCurrentText("Supervisor");
        e.active_checkbox()->setChecked(true);
    }));
    d->edit_button()->click();
    ASSERT_TRUE(checked);
    EXPECT_EQ(dialogs_.of_kind(DialogKind::Success).back().text, "User updated successfully.");
    auto row = get_user_manager().get_user_by_id(cid_).value();
    EXPECT_EQ(row["username"], "cid");
    EXPECT_EQ(row["full_name"], "Cid Cole");
    EXPECT_EQ(row["email"], "cole@plant.example");
    EXPECT_EQ(row["role"], "Supervisor");
    EXPECT_EQ(row["is_active"], 1);
    // Ticking the active box made cid active, so all three rows now show Active.
    EXPECT_EQ(tt::column_texts(d->users_model(), 4), QStringList({"Active", "Active", "Active"}));
    EXPECT_EQ(tt::log_lines_with("User edited: cid", "INFO").size(), 1u);

    // Another user's e-mail: refused, nothing changed, the dialog stays open.
    select(*d, "bob");
    int result = -1;
    dialogs_.dialog([&](QDialog& dlg) {
        auto& e = dynamic_cast<UserEditDialog&>(dlg);
        e.email_input()->setText("ana@plant.example");
        e.save_button()->click();
        result = e.result();
        return e.result();
    });
    d->edit_button()->click();
    // A duplicate email on edit is reported only with the general update text, not the manager's
    // message.
    EXPECT_EQ(dialogs_.last().text, "Failed to update user.");
    EXPECT_NE(result, QDialog::Accepted);
    EXPECT_EQ(get_user_manager().get_user_by_id(bob_).value()["email"], "bob@plant.example");
}

// Another copy of the program holds the write lock: every change names the lock and what was
// not done, and nothing changes.
TEST_F(UserAdmin, ChangesUnderAnotherCopysWriteLockNameTheLock) {
    auto d = open();
    // Each case's box text is this fixed lock text followed by its own sentence about what was not
    // done.
    const QString lock = "The database is locked by another copy of the program.\n\nPlease wait a moment and try "
                         "again.\n";
    struct Case {
        const char* name;
        std::function<void()> press;
        QString not_done;
    };
    const Case cases[] = {
        {"edit",
         [&] {
             select(*d, "bob");
             dialogs_.dialog(fill_and_save([](UserEditDialog& e) { e.email_input()->setText("bob@new.example"); }));
             d->edit_button()->click();
         },
         "The user was not updated."},
        {"reset",
         [&] {
             select(*d, "bob");
             dialogs_.text("Bob-New-3");
             d->reset_button()->click();
         },
         "The password of user 'bob' was not reset."},
        {"delete",
         [&] {
             select(*d, "bob");
             dialogs_.yes();
             d->delete_button()->click();
         },
         "User 'bob' was not deleted."},
        {"add",
         [&] {
             dialogs_.dialog(fill_and_save([](UserEditDialog& e) {
                 e.username_input()->setText("dan");
                 e.full_name_input()->setText("Dan");
                 e.email_input()->setText("dan@plant.example");
                 e.password_input()->setText("Dan-Pass-1");
             }));
             d->add_button()->click();
         },
         "The user was not created."},
    };
    const auto users_before = get_user_manager().get_all_users();
    {
        // The write lock is held only inside this block. The final comparison runs after the
        // holder is gone, against the state from before the block.
        tt::SuiteWriteLockHolder other_copy(std::filesystem::absolute(get_data_service().db_path()));
        ASSERT_TRUE(other_copy.holding());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            dialogs_.clear_shown();
            c.press();
            const auto warnings = dialogs_.of_kind(DialogKind::Warning);
            ASSERT_EQ(warnings.size(), 1u) << dialogs_.describe();
            EXPECT_EQ(warnings[0].title, "Database Locked");
            EXPECT_EQ(warnings[0].text, lock + c.not_done);
            // A locked database must show the lock warning alone, with no error box and no success
            // box.
            EXPECT_EQ(dialogs_.count(DialogKind::Error), 0) << dialogs_.describe();
            EXPECT_EQ(dialogs_.count(DialogKind::Success), 0) << dialogs_.describe();
            if (c.name == std::string("edit")) tt::screenshot_box(warnings[0], "suite_edit_user_locked");
        }
    }
    EXPECT_EQ(get_user_manager().get_all_users(), users_before);
    EXPECT_TRUE(can_log_in("bob", "Bob-Pass-1"));
}

TEST_F(UserAdmin, TheListDrawsTheActiveStatusInGreen) {
    auto d = open();
    // The dialog is shown so that draws_color can check the pixels really painted in a cell, not
    // only the model's color role.
    d->show();
    const auto& m = d->users_model();
    EXPECT_TRUE(tt::draws_color(d->users_view(), m.index(0, 4), QColor(0x28, 0xa7, 0x45)));
    EXPECT_TRUE(tt::draws_color(d->users_view(), m.index(2, 4), QColor(0xdc, 0x35, 0x45)));
    // The green appears only in the status cell, not in the username cell of the same row.
    EXPECT_FALSE(tt::draws_color(d->users_view(), m.index(0, 0), QColor(0x28, 0xa7, 0x45)));
    EXPECT_FALSE(d->grab().isNull());
}
