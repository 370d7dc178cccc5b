#pragma once
// The accounts of the second shell: users with a role, salted password hashes, login
// sessions, a per-user activity trail, and the one answer to "may this user do that?".
//
// The three tables (users, user_sessions, user_activity) live in the second database; every
// operation opens its own connection through the data service. The manager never shows a
// dialog; it logs through the default logger "torva". No password it is given is ever
// logged or stored other than as its salted hash.
//
// Password hashes: PBKDF2-HMAC-SHA256, 100000 iterations over the password's UTF-8 bytes,
// the salt being the bytes of the 32-character hex salt text itself, written as 64 lower-case
// hex characters. Hashes are compared in constant time, and a name that no user has costs
// the same hashing as a known one.
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "suite/store/field_types.h"
#include "suite/store/time_text.h"

namespace torva::sqlite {
class Connection;
}

namespace torva::suite {

class DataService;

// Stored as its value text in users.role.
enum class UserRole { ADMIN, PLANNER, OPERATOR, VIEWER, SUPERVISOR };
inline constexpr std::array<UserRole, 5> ALL_USER_ROLES = {UserRole::ADMIN, UserRole::PLANNER, UserRole::OPERATOR,
                                                           UserRole::VIEWER, UserRole::SUPERVISOR};
// "Admin", "Planner", "Operator", "Viewer", "Supervisor".
const char* user_role_value(UserRole role);
// The role of a value text; std::invalid_argument for any other text.
UserRole user_role_from_value(std::string_view text);

enum class Permission {
    CREATE_TASK,
    EDIT_TASK,
    DELETE_TASK,
    VIEW_TASK,
    CALCULATE_MRP,
    GENERATE_PO,
    VIEW_MRP,
    GENERATE_REPORTS,
    EXPORT_DATA,
    SCHEDULE_REPORTS,
    MANAGE_USERS,
    VIEW_USERS,
    MANAGE_SETTINGS,
    VIEW_SETTINGS,
    VIEW_DASHBOARD,
    VIEW_KPI,
};
inline constexpr std::size_t PERMISSION_COUNT = 16;
inline constexpr std::array<Permission, PERMISSION_COUNT> ALL_PERMISSIONS = {
    Permission::CREATE_TASK,      Permission::EDIT_TASK,     Permission::DELETE_TASK,    Permission::VIEW_TASK,
    Permission::CALCULATE_MRP,    Permission::GENERATE_PO,   Permission::VIEW_MRP,       Permission::GENERATE_REPORTS,
    Permission::EXPORT_DATA,      Permission::SCHEDULE_REPORTS, Permission::MANAGE_USERS, Permission::VIEW_USERS,
    Permission::MANAGE_SETTINGS,  Permission::VIEW_SETTINGS, Permission::VIEW_DASHBOARD, Permission::VIEW_KPI};
// "create_task", "edit_task", ... "view_kpi".
const char* permission_value(Permission permission);

// Why an account change was not made.
enum class AccountFailure {
    None,            // the change was made
    Refused,         // wrong password, unknown account, a value the account cannot take
    DatabaseLocked,  // another program copy held the write lock past the busy wait
    Failed,          // any other failure (logged)
    Denied,          // the acting user may not manage users (any more); nothing written
    Changed,         // the account was changed by someone else since it was read; nothing written
};

// An administration change refused because the acting user, as stored when the change was
// to be written, is gone, inactive or no longer holds MANAGE_USERS. Nothing was written.
class AccessDeniedError : public std::runtime_error {
public:
    AccessDeniedError();
};
// DatabaseLocked for a failure whose text says the database is locked, else Failed.
AccountFailure account_failure_of(const std::exception& e);

// An authenticated user as the login built it.
struct User {
    std::string id;
    std::string username;
    std::string email;
    std::string full_name;
    UserRole role = UserRole::VIEWER;
    bool is_active = true;
    std::optional<DateTime> last_login;  // the login before this one; empty on the first
    std::optional<DateTime> created_at;
    std::optional<DateTime> updated_at;
    std::string password_hash;
    std::string salt;
    std::string session_token;
    std::optional<LocalDateTime> session_expires;
};

// The installation settings file, read only while no administrator exists: a JSON object with
// "admin_password" and "admin_email" (relative to the working folder).
inline constexpr const char* INSTALLATION_SETTINGS_PATH = "config/installation.json";
inline constexpr int PASSWORD_HASH_ITERATIONS = 100000;
inline constexpr const char* LAST_ADMIN_DELETE_MESSAGE = "Cannot remove the last active administrator";
inline constexpr const char* EMPTY_PASSWORD_MESSAGE = "Password must not be empty";
// How many activity rows get_activity_log gives by default.
inline constexpr int ACTIVITY_LOG_LIMIT = 500;

// One row of the activity trail as stored (an absent value empty), with the name of its user
// (empty for a removed account).
struct ActivityEntry {
    std::string id;
    std::string timestamp;
    std::string user_id;
    std::string username;
    std::string action;
    std::string entity_type;
    std::string entity_id;
    std::string details;
    std::string ip_address;
};

class UserManager {
public:
    // Over the process's data service. Creates the user tables and indexes when missing;
    // a failure there passes to the caller.
    UserManager();
    // Over a given data service (which must outlive the manager).
    explicit UserManager(DataService& data);

    // The new user's id. Fails with std::invalid_argument for an empty password
    // (EMPTY_PASSWORD_MESSAGE), then "Username '{username}' already exists", then
    // "Email '{email}' already exists"; database errors pass on too. Every failure is logged.
    // The account starts active unless `is_active` is false.
    std::string create_user(const std::string& username, const std::string& email, const std::string& full_name,
                            const std::string& password, UserRole role, bool is_active = true);

    // The user when the name exists and the password matches, else empty (also on any failure).
    // It does not test is_active: an inactive account yields a User with is_active false.
    // Sets the stored last_login; the returned one is the previous login.
    std::optional<User> authenticate_user(const std::string& username, const std::string& password);
    // The same, also telling how the write of last_login went: DatabaseLocked when another
    // program copy holds the write lock (a login would wait for it again to open its session).
    struct Authentication {
        std::optional<User> user;
        AccountFailure last_login = AccountFailure::None;
    };
    Authentication authenticate(const std::string& username, const std::string& password);

    // Records a session of 24 hours for the user and returns its token (43 URL-safe
    // characters). A failure is logged and passed on.
    std::string create_session(const User& user, const std::optional<std::string>& ip_address = std::nullopt,
                               const std::optional<std::string>& user_agent = std::nullopt);

    // The whole users row (hash and salt included), or empty when none or on failure.
    std::optional<FieldMap> get_user_by_username(const std::string& username) const;
    std::optional<FieldMap> get_user_by_email(const std::string& email) const;
    std::optional<FieldMap> get_user_by_id(const std::string& user_id) const;
    // id, username, email, full_name, role, is_active, last_login, created_at of every user,
    // ordered by username; empty on failure.
    FieldMaps get_all_users() const;

    // Of the named fields (a JSON object) only "email", "full_name", "role" (a UserRole value
    // text) and "is_active" are written, in the caller's order, with updated_at, and the
    // account's row_version goes up by one. False when
    // none of them is given, for a role text outside UserRole, when the change would demote or
    // deactivate the last active Admin, when no user has the id (say another copy removed the
    // account meanwhile), or on failure (nothing written). True once the row is updated.
    bool update_user(const std::string& user_id, const FieldMap& fields);
    // The same, telling why nothing was written.
    AccountFailure update_user_checked(const std::string& user_id, const FieldMap& fields);

    // A fresh salt and hash for the new password when the old one matches. False for an
    // empty new password, an unknown id, a wrong old password or a failure.
    bool change_password(const std::string& user_id, const std::string& old_password,
                         const std::string& new_password);
    // The same, telling why nothing was written (Refused: an empty new password, an unknown
    // id or a wrong old password).
    AccountFailure change_password_checked(const std::string& user_id, const std::string& old_password,
                                           const std::string& new_password);
    // The same without the old password (the administrator's reset). False for an empty
    // password or an unknown id, with nothing written; a database failure is logged and
    // passed on.
    bool set_password(const std::string& user_id, const std::string& new_password);

    // Removes the account and its sessions in one transaction; its activity rows stay as the
    // audit trail. False when no user has the id. Fails with std::invalid_argument
    // (LAST_ADMIN_DELETE_MESSAGE) for the last active Admin; database errors pass on. Every
    // failure is logged.
    bool delete_user(const std::string& user_id);

    // ---------------------------------------------------------------- the administration's changes
    // What User Management writes. Each change reads the acting user's account inside its own
    // write transaction, after it holds the write lock, and goes ahead only while that account
    // exists, is active and its role holds MANAGE_USERS; a right taken away by another program
    // copy, even a moment before, counts. Otherwise nothing is written: AccessDeniedError
    // (logged) from the three that throw, AccountFailure::Denied from the edit.

    // create_user for the acting user.
    std::string create_user_as(const std::optional<User>& acting, const std::string& username,
                               const std::string& email, const std::string& full_name, const std::string& password,
                               UserRole role, bool is_active = true);
    // update_user_checked for the acting user, as a form saves it: the fields are what the form
    // changed, and `read_version` the account's row_version when the form read it. Changed when
    // the account has been edited since (its row_version moved on): nothing is written, so an
    // edit made meanwhile by another administrator is never undone unseen.
    AccountFailure update_user_as(const std::optional<User>& acting, const std::string& user_id,
                                  const FieldMap& fields, long long read_version);
    // delete_user for the acting user.
    bool delete_user_as(const std::optional<User>& acting, const std::string& user_id);
    // set_password for the acting user.
    bool set_password_as(const std::optional<User>& acting, const std::string& user_id,
                         const std::string& new_password);

    // Whether the user holds the permission now: read by the user's id from users, so a user
    // deactivated, demoted or removed since the login holds nothing. False without a user,
    // for an inactive or unknown user, or when the read fails.
    bool has_permission(const std::optional<User>& user, Permission permission) const;

    // The latest `limit` rows of the activity trail, newest first (by timestamp, then by the
    // order written), read straight into typed rows. A failure is logged and passed on.
    std::vector<ActivityEntry> get_activity_log(int limit = ACTIVITY_LOG_LIMIT) const;

    // Appends a row to the user's activity trail; a failure is only logged.
    void log_user_activity(const User& user, const std::string& action,
                           const std::optional<std::string>& entity_type = std::nullopt,
                           const std::optional<std::string>& entity_id = std::nullopt,
                           const std::optional<std::string>& details = std::nullopt,
                           const std::optional<std::string>& ip_address = std::nullopt);

    // When no user has the role Admin (active or not), creates "admin" ("System
    // Administrator") with the password and e-mail of INSTALLATION_SETTINGS_PATH. A missing
    // file, key or value makes no account and logs one error line naming what is missing;
    // every failure is logged and swallowed.
    void create_default_admin();

    // The value forms: the PBKDF2 hash text, a 32-character hex salt text and a 43-character
    // URL-safe session token, the last two from OpenSSL's secure random source.
    static std::string _hash_password(const std::string& password, const std::string& salt);
    static std::string _generate_salt();
    static std::string _generate_session_token();

private:
    void create_tables();
    void build_role_table();
    // Whether the role text (as stored) holds the permission in the role table.
    bool role_grants(const FieldMap& role, Permission permission) const;
    // Inside the caller's write transaction: throws AccessDeniedError unless the acting
    // user's stored account is active and holds MANAGE_USERS. No check without an `acting`
    // (the program's own changes: the default administrator, the unchecked operations).
    void require_manager(sqlite::Connection& c, const std::optional<User>* acting) const;
    std::string create(const std::optional<User>* acting, const std::string& username, const std::string& email,
                       const std::string& full_name, const std::string& password, UserRole role, bool is_active);
    AccountFailure update(const std::optional<User>* acting, const std::string& user_id, const FieldMap& fields,
                          std::optional<long long> read_version);
    bool remove(const std::optional<User>* acting, const std::string& user_id);
    bool reset(const std::optional<User>* acting, const std::string& user_id, const std::string& new_password);
    AccountFailure _update_last_login(const std::string& user_id);
    // The users row whose column holds the key; a failure is logged with its caller's text.
    std::optional<FieldMap> user_row(const char* column, const std::string& key, const char* failure) const;
    // Stores a fresh salt and the hash of the password for the user (checking the acting user
    // first, in the same transaction, when one is given); the number of rows changed.
    long long store_password(const std::string& user_id, const std::string& password,
                             const std::optional<User>* acting = nullptr);

    DataService& data_;
    std::array<std::array<bool, PERMISSION_COUNT>, ALL_USER_ROLES.size()> role_table_{};
};

// The process's one manager. The first call builds it and then runs create_default_admin.
UserManager& get_user_manager();
// Drops the process's manager so the next get_user_manager() builds anew (tests move the
// working folder; drop it before the data service it uses).
void reset_user_manager();

}  // namespace torva::suite
