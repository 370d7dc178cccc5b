#pragma once
// Table models of the user administration: the accounts, the fixed permission list and the
// activity trail, over typed rows built from the user manager's field maps.
#include <QColor>
#include <QString>

#include <string>
#include <vector>

#include "suite/services/user_manager.h"
#include "suite/store/field_types.h"
#include "widgets/record_table_model.h"

namespace torva::suite {

// The status texts' colours (bold): "Active" green, "Inactive" red.
inline QColor active_color() { return QColor(0x28, 0xa7, 0x45); }
inline QColor inactive_color() { return QColor(0xdc, 0x35, 0x45); }

// One account as the users table shows it.
struct UserRow {
    std::string id;
    std::string username;
    std::string full_name;
    std::string email;
    std::string role;        // the role's value text
    bool is_active = true;
    std::string last_login;  // as stored (UTC), empty when never
};

// A row of get_all_users; missing or empty values become empty texts.
UserRow user_row_from(const FieldMap& row);
std::vector<UserRow> user_rows_from(const FieldMaps& rows);

// The stored last login as "%Y-%m-%d %H:%M" (the stored time, not converted to local time),
// "Never" when empty, the text as stored when it is no ISO date-time.
QString last_login_text(const std::string& stored);

// "Username", "Full Name", "Email", "Role", "Status", "Last Login". IdRole: the user's id.
class UserTableModel : public RecordTableModel<UserRow> {
public:
    explicit UserTableModel(QObject* parent = nullptr);
};

// One permission of the fixed list of the roles page.
struct PermissionRow {
    QString name;
    QString description;
};
// The sixteen permissions, "Create Task" to "View KPI", with their descriptions.
const std::vector<PermissionRow>& permission_rows();

// "Permission", "Description", filled with permission_rows().
class PermissionTableModel : public RecordTableModel<PermissionRow> {
public:
    explicit PermissionTableModel(QObject* parent = nullptr);
};

// One row of the activity trail.
struct ActivityRow {
    std::string id;
    std::string timestamp;  // as stored (UTC)
    std::string user;       // the user name; the user id for a removed account
    std::string action;
    std::string entity;     // the entity type and, after a blank, its id
    std::string details;
    std::string ip_address;
};

// The rows of get_activity_log as the trail shows them.
ActivityRow activity_row_from(ActivityEntry entry);
std::vector<ActivityRow> activity_rows_from(std::vector<ActivityEntry> entries);

// "Timestamp", "User", "Action", "Entity", "Details", "IP Address".
class ActivityTableModel : public RecordTableModel<ActivityRow> {
public:
    explicit ActivityTableModel(QObject* parent = nullptr);
};

}  // namespace torva::suite
