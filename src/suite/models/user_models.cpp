/*
 * Converts stored user field maps and activity entries into flat rows and shows them, together
 * with a fixed permission list, in three table models. Missing or null map values become empty
 * text or false, so a partial record still yields a complete row. last_login_text renders a stored
 * ISO timestamp as the date and hours:minutes, and falls back to the stored text when parsing
 * throws. The permission model fills itself with its fixed rows when it is built; the user and
 * activity models take rows built by the converters here.
 */
#include "suite/models/user_models.h"

#include <exception>

#include "suite/store/time_text.h"

namespace torva::suite {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The value under `key` as text: empty for a missing or null value.
std::string text_of(const FieldMap& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    // A non-string value is dumped as JSON text, so an integer id of 5 reads "5".
    return it->dump();
}

// A string counts as true whenever it is non-empty, so "0" or "false" as text are true; a number
// is true when non-zero, and an array or object is always true.
bool truthy(const FieldMap& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    if (it->is_string()) return !it->get<std::string>().empty();
    return true;
}

// Keeps only the last two decimal digits, tens first: 7 gives "07" and 123 gives "23"; callers
// pass only hours and minutes, which fit.
std::string two_digits(unsigned value) {
    return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
}

}  // namespace

// Each field is read by its key; a map lacking "is_active" makes the user inactive.
UserRow user_row_from(const FieldMap& row) {
    return UserRow{text_of(row, "id"),   text_of(row, "username"), text_of(row, "full_name"), text_of(row, "email"),
                   text_of(row, "role"), truthy(row, "is_active"), text_of(row, "last_login")};
}

std::vector<UserRow> user_rows_from(const FieldMaps& rows) {
    std::vector<UserRow> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(user_row_from(r));
    return out;
}

// Flooring to days gives midnight, and the difference from it is the time of day, floored to
// minutes so that 14:05:59 shows as "14:05"; any std::exception from parsing leaves the stored
// text shown as it is.
QString last_login_text(const std::string& stored) {
    if (stored.empty()) return QStringLiteral("Never");
    try {
        const DateTime at = parse_iso_datetime(stored);
        const auto day = std::chrono::floor<std::chrono::days>(at.time);
        const std::chrono::year_month_day date{std::chrono::local_days(day)};
        const std::chrono::hh_mm_ss clock(std::chrono::floor<std::chrono::minutes>(at.time - day));
        return q(format_date(date) + " " + two_digits(static_cast<unsigned>(clock.hours().count())) + ":" +
                 two_digits(static_cast<unsigned>(clock.minutes().count())));
    } catch (const std::exception&) {
        return q(stored);
    }
}

UserTableModel::UserTableModel(QObject* parent) : RecordTableModel<UserRow>(parent) {
    add_column_caption("Username", [](const UserRow& r) { return q(r.username); });
    add_column_caption("Full Name", [](const UserRow& r) { return q(r.full_name); }, {.name = true});
    add_column_caption("Email", [](const UserRow& r) { return q(r.email); }, {.name = true});
    add_column_caption("Role", [](const UserRow& r) { return q(r.role); });
    // The status cell is always bold and coloured by the same is_active flag as its text.
    add_column_caption(
        "Status", [](const UserRow& r) { return r.is_active ? QStringLiteral("Active") : QStringLiteral("Inactive"); },
        {.color = [](const UserRow& r) { return std::optional(r.is_active ? active_color() : inactive_color()); },
         .bold = [](const UserRow&) { return true; }});
    add_column_caption("Last Login", [](const UserRow& r) { return last_login_text(r.last_login); });
    set_id_function([](const UserRow& r) { return r.id; });
}

// Built once on first call; the permission model takes all 16 rows from it.
const std::vector<PermissionRow>& permission_rows() {
    static const std::vector<PermissionRow> rows = {
        {"Create Task", "Create new production tasks"},
        {"Edit Task", "Modify existing tasks"},
        {"Delete Task", "Remove tasks from system"},
        {"View Task", "View task information"},
        {"Calculate MRP", "Run MRP calculations"},
        {"Generate PO", "Generate purchase orders"},
        {"View MRP", "View MRP data and reports"},
        {"Generate Reports", "Create system reports"},
        {"Export Data", "Export data to files"},
        {"Schedule Reports", "Schedule automated reports"},
        {"Manage Users", "Add/edit/delete users"},
        {"View Users", "View user information"},
        {"Manage Settings", "Modify system settings"},
        {"View Settings", "View system settings"},
        {"View Dashboard", "Access dashboard"},
        {"View KPI", "View KPI metrics"},
    };
    return rows;
}

PermissionTableModel::PermissionTableModel(QObject* parent) : RecordTableModel<PermissionRow>(parent) {
    add_column_caption("Permission", [](const PermissionRow& r) { return r.name; });
    add_column_caption("Description", [](const PermissionRow& r) { return r.description; }, {.name = true});
    // This model fills itself on construction, so callers never need to set its rows.
    set_rows(permission_rows());
}

// Takes the entry by value and moves its strings out. The user is the username, else the user id;
// the entity joins type and id with a blank only when both exist: "order" and "42" give "order
// 42", an empty type gives "42".
ActivityRow activity_row_from(ActivityEntry e) {
    ActivityRow a;
    a.id = std::move(e.id);
    a.timestamp = std::move(e.timestamp);
    a.user = e.username.empty() ? std::move(e.user_id) : std::move(e.username);
    a.action = std::move(e.action);
    a.entity = std::move(e.entity_type);
    if (!e.entity_id.empty()) a.entity += (a.entity.empty() ? "" : " ") + e.entity_id;
    a.details = std::move(e.details);
    a.ip_address = std::move(e.ip_address);
    return a;
}

// Takes the entries by value so that each one can be moved into its row rather than copied.
std::vector<ActivityRow> activity_rows_from(std::vector<ActivityEntry> entries) {
    std::vector<ActivityRow> out;
    out.reserve(entries.size());
    for (ActivityEntry& e : entries) out.push_back(activity_row_from(std::move(e)));
    return out;
}

ActivityTableModel::ActivityTableModel(QObject* parent) : RecordTableModel<ActivityRow>(parent) {
    add_column_caption("Timestamp", [](const ActivityRow& r) { return q(r.timestamp); });
    add_column_caption("User", [](const ActivityRow& r) { return q(r.user); });
    add_column_caption("Action", [](const ActivityRow& r) { return q(r.action); });
    add_column_caption("Entity", [](const ActivityRow& r) { return q(r.entity); });
    add_column_caption("Details", [](const ActivityRow& r) { return q(r.details); }, {.name = true});
    add_column_caption("IP Address", [](const ActivityRow& r) { return q(r.ip_address); });
    set_id_function([](const ActivityRow& r) { return r.id; });
}

}  // namespace torva::suite
