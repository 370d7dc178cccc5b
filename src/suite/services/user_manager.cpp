/*
 * Keeps user accounts in the users, user_sessions and user_activity tables of the data service's
 * database, with PBKDF2-SHA256 password hashes under random salts, session tokens, a fixed table
 * of role permissions and an activity log. Each guarded write runs in an immediate transaction.
 * When given an acting user (the `_as` methods), it checks inside that transaction that the user
 * is active and holds MANAGE_USERS; the plain methods pass a null pointer and skip the check.
 * Demoting, deactivating or deleting the last active Admin is refused. One process-wide manager is
 * built on first use; building it creates the tables and, if no Admin exists, a default
 * administrator from the installation settings file.
 */
#include "suite/services/user_manager.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/logger.h"
#include "common/owner_only.h"
#include "sqlite/connection.h"
#include "suite/services/database_failure.h"
#include "suite/store/data_service.h"
#include "suite/store/field_map.h"

namespace torva::suite {

using sqlite::Connection;
using sqlite::Params;

namespace {

Logger& logger() { return get_logger("torva"); }

// ---------------------------------------------------------------- value texts

constexpr std::array<const char*, ALL_USER_ROLES.size()> ROLE_VALUES = {"Admin", "Planner", "Operator", "Viewer",
                                                                       "Supervisor"};
// Both tables are indexed by the enumerator's numeric value, so their order must follow UserRole
// and Permission; a value past the end makes at() throw std::out_of_range.
constexpr std::array<const char*, PERMISSION_COUNT> PERMISSION_VALUES = {
    "create_task",      "edit_task",   "delete_task",  "view_task",       "calculate_mrp", "generate_po",
    "view_mrp",         "generate_reports", "export_data", "schedule_reports", "manage_users", "view_users",
    "manage_settings",  "view_settings", "view_dashboard", "view_kpi"};

// ---------------------------------------------------------------- rows

// The row's value under the key; null when the row lacks it.
const FieldMap& value_of(const FieldMap& row, const char* key) {
    // A static null gives a reference that outlives the call; a found value is a reference into
    // `row`, valid as long as the row is.
    static const FieldMap null_value;
    auto it = row.find(key);
    return it == row.end() ? null_value : *it;
}

// A missing or null value gives an empty text, a string gives its content, and any other value
// gives its dump, so a stored 1 reads as "1".
std::string text_of(const FieldMap& row, const char* key) {
    const FieldMap& v = value_of(row, key);
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

std::optional<DateTime> stamp_of(const FieldMap& row, const char* key) {
    std::string text = text_of(row, key);
    // A missing or empty stamp is no time at all rather than a parse error.
    if (text.empty()) return std::nullopt;
    return parse_iso_datetime(text);
}

// ---------------------------------------------------------------- the hash and the random source

constexpr std::size_t SALT_BYTES = 16;
constexpr std::size_t TOKEN_BYTES = 32;
constexpr std::size_t KEY_BYTES = 32;
// Hashed against when no user has the name, so an unknown name costs what a known one does.
constexpr const char* DUMMY_SALT = "5f0c3a9e2b7d41e88c6a0f1d3b9e7c24";
constexpr const char* DUMMY_HASH = "0000000000000000000000000000000000000000000000000000000000000000";

// Each byte becomes two lowercase digits, high half first, so 0x3c gives "3c" and n bytes give 2n
// characters.
std::string to_hex(const unsigned char* bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return out;
}

void random_bytes(unsigned char* out, std::size_t n) {
    // RAND_bytes signals success with 1; any other result throws, so no salt or token is made from
    // bytes the source did not fill.
    if (RAND_bytes(out, static_cast<int>(n)) != 1) throw std::runtime_error("The secure random source failed");
}

// The stored hash equals the password's hash under the salt; compared in constant time.
bool password_matches(const std::string& password, const std::string& salt, const std::string& stored_hash) {
    std::string computed = UserManager::_hash_password(password, salt);
    // On unequal lengths the hash is compared with itself, so the same number of bytes is read
    // either way and same_length alone makes the result false; CRYPTO_memcmp takes the same time
    // wherever the bytes differ.
    bool same_length = computed.size() == stored_hash.size();
    const std::string& other = same_length ? stored_hash : computed;
    bool equal = CRYPTO_memcmp(computed.data(), other.data(), computed.size()) == 0;
    return same_length && equal;
}

// The password checked against a users row; a row without a usable salt or hash never matches.
bool row_password_matches(const std::string& password, const FieldMap& row) {
    const FieldMap& salt = value_of(row, "salt");
    const FieldMap& hash = value_of(row, "password_hash");
    if (!salt.is_string() || !hash.is_string()) {
        // The discarded hash makes a row without a usable salt or hash take as long as a real
        // check.
        password_matches(password, DUMMY_SALT, DUMMY_HASH);
        return false;
    }
    return password_matches(password, salt.get<std::string>(), hash.get<std::string>());
}

// ---------------------------------------------------------------- accounts as rows

User user_from_row(const FieldMap& row) {
    // The role text is parsed strictly, so an unknown role throws std::invalid_argument; the
    // session columns are not read into the User.
    User u;
    u.id = text_of(row, "id");
    u.username = text_of(row, "username");
    u.email = text_of(row, "email");
    u.full_name = text_of(row, "full_name");
    u.role = user_role_from_value(text_of(row, "role"));
    u.is_active = is_truthy(value_of(row, "is_active"));
    u.last_login = stamp_of(row, "last_login");
    u.created_at = stamp_of(row, "created_at");
    u.updated_at = stamp_of(row, "updated_at");
    u.password_hash = text_of(row, "password_hash");
    u.salt = text_of(row, "salt");
    return u;
}

// An account that holds the Admin role and is active, judged from its stored role and flag.
bool is_active_admin(const FieldMap& role, const FieldMap& is_active) {
    // The role must be a string equal to the Admin text; a null or numeric role is never an admin,
    // whatever its flag.
    return role.is_string() && role.get<std::string>() == user_role_value(UserRole::ADMIN) && is_truthy(is_active);
}

// Active Admin accounts other than the given one, read inside the caller's transaction.
int other_active_admins(Connection& c, const std::string& user_id) {
    int n = 0;
    // The SQL narrows to Admin rows other than `user_id`, and the loop still checks the active
    // flag through is_truthy; the account being changed never counts itself.
    for (const auto& r : c.query("SELECT role, is_active FROM users WHERE role = ? AND id <> ?",
                                 {user_role_value(UserRole::ADMIN), user_id})) {
        FieldMap m = to_field_map(r);
        if (is_active_admin(m["role"], m["is_active"])) ++n;
    }
    return n;
}

// ---------------------------------------------------------------- installation settings

struct AdminSettings {
    std::string password;
    std::string email;
};

void log_default_admin_error(const std::string& what) {
    logger().error("Error creating default admin: " + what);
}

// The administrator's settings, or none after one error line naming what is missing. No
// text of the file reaches the log: a parse error's message could quote the password.
std::optional<AdminSettings> read_installation_settings() {
    const std::string path = INSTALLATION_SETTINGS_PATH;
    std::error_code ec;
    // The error-code form keeps a permission error from throwing; any failure is reported as a
    // missing file.
    if (!std::filesystem::is_regular_file(path, ec)) {
        log_default_admin_error("the installation settings file " + path + " is missing");
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Stops here when the stream failed, for example because the file could not be opened.
    if (!in) {
        log_default_admin_error("the installation settings file " + path + " cannot be read");
        return std::nullopt;
    }
    // With exceptions off, a parse error yields a discarded value, which is not an object and is
    // refused below without quoting any of the text.
    FieldMap settings = FieldMap::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (!settings.is_object()) {
        log_default_admin_error("the installation settings file " + path + " is not a JSON object");
        return std::nullopt;
    }
    // A missing key and a non-string value both read as empty, and so count as missing.
    auto setting = [&](const char* key) -> std::string {
        auto it = settings.find(key);
        if (it == settings.end() || !it->is_string()) return {};
        return it->get<std::string>();
    };
    AdminSettings s{setting("admin_password"), setting("admin_email")};
    std::string missing;
    // Gathers every empty setting, so with both absent the line names "admin_password",
    // "admin_email".
    for (auto [key, value] : {std::pair{"admin_password", &s.password}, std::pair{"admin_email", &s.email}}) {
        if (!value->empty()) continue;
        if (!missing.empty()) missing += ", ";
        missing += std::string("\"") + key + "\"";
    }
    if (!missing.empty()) {
        log_default_admin_error("setting " + missing + " missing or empty in " + path);
        return std::nullopt;
    }
    return s;
}

}  // namespace

// ---------------------------------------------------------------- enumerations

AccessDeniedError::AccessDeniedError()
    : std::runtime_error(std::string("Access Denied: the acting user does not hold the '") +
                         permission_value(Permission::MANAGE_USERS) + "' permission") {}

// Only a locked database is told apart; every other failure is Failed.
AccountFailure account_failure_of(const std::exception& e) {
    return is_database_locked_failure(e) ? AccountFailure::DatabaseLocked : AccountFailure::Failed;
}

const char* user_role_value(UserRole role) { return ROLE_VALUES.at(static_cast<std::size_t>(role)); }

// A linear search over every role with an exact, case-sensitive match: "Admin" parses, "admin"
// throws.
UserRole user_role_from_value(std::string_view text) {
    for (UserRole r : ALL_USER_ROLES)
        if (text == user_role_value(r)) return r;
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid UserRole");
}

const char* permission_value(Permission permission) {
    return PERMISSION_VALUES.at(static_cast<std::size_t>(permission));
}

// ---------------------------------------------------------------- construction

UserManager::UserManager() : UserManager(get_data_service()) {}

// Keeps a reference to the data service, which must outlive the manager; every construction reruns
// the table creation and rebuilds the role table.
UserManager::UserManager(DataService& data) : data_(data) {
    create_tables();
    build_role_table();
}

void UserManager::create_tables() {
    Connection c = data_.get_connection();
    // IF NOT EXISTS leaves a table that is already there as it is, so running these statements at
    // every construction changes nothing on an existing database.
    c.execute(
        "CREATE TABLE IF NOT EXISTS users ("
        "id TEXT PRIMARY KEY, "
        "username TEXT UNIQUE NOT NULL, "
        "email TEXT UNIQUE NOT NULL, "
        "full_name TEXT NOT NULL, "
        "role TEXT NOT NULL, "
        "is_active BOOLEAN DEFAULT 1, "
        "password_hash TEXT NOT NULL, "
        "salt TEXT NOT NULL, "
        "session_token TEXT, "
        "session_expires TEXT, "
        "last_login TEXT, "
        "created_at TEXT NOT NULL, "
        "updated_at TEXT NOT NULL)");
    // Raised by every edit of the account's fields, so that a form saving what it read can tell
    // that another administrator changed the account meanwhile. Added to files of the earlier
    // layout, whose accounts start at 0.
    add_missing_column(c, "ALTER TABLE users ADD COLUMN row_version INTEGER DEFAULT 0");
    c.execute(
        "CREATE TABLE IF NOT EXISTS user_sessions ("
        "id TEXT PRIMARY KEY, "
        "user_id TEXT NOT NULL, "
        "session_token TEXT UNIQUE NOT NULL, "
        "created_at TEXT NOT NULL, "
        "expires_at TEXT NOT NULL, "
        "ip_address TEXT, "
        "user_agent TEXT, "
        "FOREIGN KEY (user_id) REFERENCES users (id))");
    c.execute(
        "CREATE TABLE IF NOT EXISTS user_activity ("
        "id TEXT PRIMARY KEY, "
        "user_id TEXT NOT NULL, "
        "action TEXT NOT NULL, "
        "entity_type TEXT, "
        "entity_id TEXT, "
        "details TEXT, "
        "ip_address TEXT, "
        "timestamp TEXT NOT NULL, "
        "FOREIGN KEY (user_id) REFERENCES users (id))");
    // The username and email indexes back the look-ups by those columns, the token index finds a
    // session by its token, and the pair index serves one user's activity in time order.
    c.execute("CREATE INDEX IF NOT EXISTS idx_users_username ON users(username)");
    c.execute("CREATE INDEX IF NOT EXISTS idx_users_email ON users(email)");
    c.execute("CREATE INDEX IF NOT EXISTS idx_sessions_token ON user_sessions(session_token)");
    c.execute("CREATE INDEX IF NOT EXISTS idx_activity_user_timestamp ON user_activity(user_id, timestamp)");
    // The administration's activity page reads the newest rows first.
    c.execute("CREATE INDEX IF NOT EXISTS idx_user_activity_timestamp ON user_activity(timestamp)");
}

void UserManager::build_role_table() {
    using P = Permission;
    // grant only sets entries to true; it never clears one.
    auto grant = [this](UserRole role, std::initializer_list<Permission> permissions) {
        auto& row = role_table_[static_cast<std::size_t>(role)];
        for (Permission p : permissions) row[static_cast<std::size_t>(p)] = true;
    };
    auto& admin = role_table_[static_cast<std::size_t>(UserRole::ADMIN)];
    // Admin gets every permission, MANAGE_USERS included; none of the grants below gives
    // MANAGE_USERS or MANAGE_SETTINGS to another role.
    admin.fill(true);
    grant(UserRole::PLANNER, {P::CREATE_TASK, P::EDIT_TASK, P::DELETE_TASK, P::VIEW_TASK, P::CALCULATE_MRP,
                              P::GENERATE_PO, P::VIEW_MRP, P::GENERATE_REPORTS, P::EXPORT_DATA, P::SCHEDULE_REPORTS,
                              P::VIEW_USERS, P::VIEW_SETTINGS, P::VIEW_DASHBOARD, P::VIEW_KPI});
    grant(UserRole::SUPERVISOR, {P::CREATE_TASK, P::EDIT_TASK, P::VIEW_TASK, P::VIEW_MRP, P::GENERATE_REPORTS,
                                 P::EXPORT_DATA, P::VIEW_USERS, P::VIEW_DASHBOARD, P::VIEW_KPI});
    for (UserRole r : {UserRole::OPERATOR, UserRole::VIEWER})
        grant(r, {P::VIEW_TASK, P::VIEW_MRP, P::VIEW_DASHBOARD, P::VIEW_KPI});
}

// ---------------------------------------------------------------- value forms

std::string UserManager::_hash_password(const std::string& password, const std::string& salt) {
    // PKCS5_PBKDF2_HMAC takes int lengths, so longer input is refused before the casts could
    // truncate it.
    if (password.size() > INT_MAX || salt.size() > INT_MAX) throw std::invalid_argument("Password too long");
    unsigned char key[KEY_BYTES];
    // The salt's hex text is hashed as its own bytes, not decoded, so the stored salt string is
    // exactly what is hashed again at login; the 32-byte key becomes 64 hex characters.
    int ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                               reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                               PASSWORD_HASH_ITERATIONS, EVP_sha256(), static_cast<int>(KEY_BYTES), key);
    if (ok != 1) throw std::runtime_error("Password hashing failed");
    std::string out = to_hex(key, KEY_BYTES);
    // Wipes the raw key from the stack once its hex copy exists.
    OPENSSL_cleanse(key, KEY_BYTES);
    return out;
}

std::string UserManager::_generate_salt() {
    unsigned char bytes[SALT_BYTES];
    // 16 random bytes give a 32-character hex salt.
    random_bytes(bytes, SALT_BYTES);
    return to_hex(bytes, SALT_BYTES);
}

std::string UserManager::_generate_session_token() {
    unsigned char bytes[TOKEN_BYTES];
    random_bytes(bytes, TOKEN_BYTES);
    // Base64 of 32 bytes needs 4 × 11 = 44 characters, plus the terminator that EVP_EncodeBlock
    // writes: 45 in all.
    unsigned char encoded[4 * ((TOKEN_BYTES + 2) / 3) + 1];
    int n = EVP_EncodeBlock(encoded, bytes, static_cast<int>(TOKEN_BYTES));
    OPENSSL_cleanse(bytes, TOKEN_BYTES);
    std::string token(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
    OPENSSL_cleanse(encoded, sizeof encoded);
    // The URL-safe alphabet and the stripped padding turn the 44 characters, the last of them '=',
    // into a 43-character token.
    for (char& ch : token) {
        if (ch == '+') ch = '-';
        else if (ch == '/') ch = '_';
    }
    while (!token.empty() && token.back() == '=') token.pop_back();
    return token;
}

// ---------------------------------------------------------------- accounts

std::string UserManager::create_user(const std::string& username, const std::string& email,
                                     const std::string& full_name, const std::string& password, UserRole role,
                                     bool is_active) {
    // A null acting pointer skips the permission check; create_user_as passes a pointer even to an
    // empty optional, which require_manager refuses.
    return create(nullptr, username, email, full_name, password, role, is_active);
}

std::string UserManager::create_user_as(const std::optional<User>& acting, const std::string& username,
                                        const std::string& email, const std::string& full_name,
                                        const std::string& password, UserRole role, bool is_active) {
    return create(&acting, username, email, full_name, password, role, is_active);
}

std::string UserManager::create(const std::optional<User>* acting, const std::string& username,
                                const std::string& email, const std::string& full_name, const std::string& password,
                                UserRole role, bool is_active) {
    try {
        // An empty password could never log in again: the login refuses one.
        if (password.empty()) throw std::invalid_argument(EMPTY_PASSWORD_MESSAGE);
        // Hashed before the write lock is taken: the hash takes a while.
        std::string salt = _generate_salt();
        // The hash is computed before any connection or lock is taken, so a failure of the random
        // source or the hash throws without touching the database.
        std::string hash = _hash_password(password, salt);
        std::string id = DataService::_generate_id();
        std::string stamp = DataService::_get_timestamp();
        Connection c = data_.get_connection();
        // The write lock is taken at the start, so the duplicate checks and the insert see the
        // same table state and no other writer can add the name between them.
        c.begin_immediate();
        require_manager(c, acting);
        // Duplicates are reported by name here, before the UNIQUE constraints would fail the
        // insert with a database error.
        if (c.query_one("SELECT 1 FROM users WHERE username = ?", {username}))
            throw std::invalid_argument("Username '" + username + "' already exists");
        if (c.query_one("SELECT 1 FROM users WHERE email = ?", {email}))
            throw std::invalid_argument("Email '" + email + "' already exists");
        c.execute(
            "INSERT INTO users (id, username, email, full_name, role, is_active, password_hash, salt, created_at, "
            "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {id, username, email, full_name, user_role_value(role), is_active ? 1 : 0, hash, salt, stamp, stamp});
        c.commit();
        logger().info("User created: " + username + " (" + user_role_value(role) + ")");
        return id;
    } catch (const std::exception& e) {
        // Every failure, an access denial or a duplicate included, is logged and rethrown to the
        // caller.
        logger().error(std::string("Error creating user: ") + e.what(), e);
        throw;
    }
}

std::optional<User> UserManager::authenticate_user(const std::string& username, const std::string& password) {
    return authenticate(username, password).user;
}

UserManager::Authentication UserManager::authenticate(const std::string& username, const std::string& password) {
    try {
        // A database error in the look-up yields no row, so it is handled as an unknown name.
        auto row = get_user_by_username(username);
        if (!row) {
            // The dummy hash makes an unknown name cost one hash, as a known one does.
            password_matches(password, DUMMY_SALT, DUMMY_HASH);
            return {};
        }
        if (!row_password_matches(password, *row)) return {};
        // A row whose role text is unknown throws here, and through the catch it ends as no user.
        User user = user_from_row(*row);
        // A failed stamp does not refuse the login: the user is returned with the failure kind
        // beside it.
        const AccountFailure last_login = _update_last_login(user.id);
        logger().info("User authenticated: " + user.username);
        return {std::move(user), last_login};
    } catch (const std::exception& e) {
        logger().error(std::string("Error authenticating user: ") + e.what(), e);
        return {};
    }
}

AccountFailure UserManager::_update_last_login(const std::string& user_id) {
    try {
        Connection c = data_.get_connection();
        // A single update outside any transaction; a failure is returned as its kind, never
        // thrown.
        c.execute("UPDATE users SET last_login = ? WHERE id = ?", {DataService::_get_timestamp(), user_id});
        return AccountFailure::None;
    } catch (const std::exception& e) {
        logger().error(std::string("Error updating last login: ") + e.what(), e);
        return account_failure_of(e);
    }
}

std::string UserManager::create_session(const User& user, const std::optional<std::string>& ip_address,
                                        const std::optional<std::string>& user_agent) {
    try {
        std::string token = _generate_session_token();
        // A session expires 24 hours after it starts, in local time.
        std::string expires = format_local_iso(local_now() + std::chrono::hours(24));
        std::string stamp = DataService::_get_timestamp();
        {
            Connection c = data_.get_connection();
            // The token goes into a user_sessions row and also into the account's session_token
            // and session_expires columns.
            c.execute(
                "INSERT INTO user_sessions (id, user_id, session_token, created_at, expires_at, ip_address, "
                "user_agent) VALUES (?, ?, ?, ?, ?, ?, ?)",
                {DataService::_generate_id(), user.id, token, stamp, expires, sqlite::Value(ip_address),
                 sqlite::Value(user_agent)});
        }
        {
            Connection c = data_.get_connection();
            c.execute("UPDATE users SET session_token = ?, session_expires = ?, updated_at = ? WHERE id = ?",
                      {token, expires, DataService::_get_timestamp(), user.id});
        }
        logger().info("Session created for user: " + user.username);
        return token;
    } catch (const std::exception& e) {
        logger().error(std::string("Error creating session: ") + e.what(), e);
        throw;
    }
}

// ---------------------------------------------------------------- look-ups

std::optional<FieldMap> UserManager::user_row(const char* column, const std::string& key,
                                              const char* failure) const {
    try {
        // The column is one of the three fixed names of the callers below.
        Connection c = data_.get_connection();
        // Only the column name is joined into the text; the key is bound. A database error is
        // logged with the caller's prefix and reported as no row.
        auto row = c.query_one(std::string("SELECT * FROM users WHERE ") + column + " = ?", {key});
        if (!row) return std::nullopt;
        return to_field_map(*row);
    } catch (const std::exception& e) {
        logger().error(std::string(failure) + e.what(), e);
        return std::nullopt;
    }
}

std::optional<FieldMap> UserManager::get_user_by_username(const std::string& username) const {
    return user_row("username", username, "Error getting user by username: ");
}

std::optional<FieldMap> UserManager::get_user_by_email(const std::string& email) const {
    return user_row("email", email, "Error getting user by email: ");
}

std::optional<FieldMap> UserManager::get_user_by_id(const std::string& user_id) const {
    return user_row("id", user_id, "Error getting user by ID: ");
}

FieldMaps UserManager::get_all_users() const {
    try {
        Connection c = data_.get_connection();
        // Omits the hash, salt and session columns and orders by username; a database error gives
        // an empty list.
        return to_field_maps(
            c.query("SELECT id, username, email, full_name, role, is_active, last_login, created_at FROM users "
                    "ORDER BY username"));
    } catch (const std::exception& e) {
        logger().error(std::string("Error getting all users: ") + e.what(), e);
        return {};
    }
}

// ---------------------------------------------------------------- changes

bool UserManager::update_user(const std::string& user_id, const FieldMap& fields) {
    return update_user_checked(user_id, fields) == AccountFailure::None;
}

AccountFailure UserManager::update_user_checked(const std::string& user_id, const FieldMap& fields) {
    // No acting user and no read version, so neither the permission nor a concurrent change is
    // checked.
    return update(nullptr, user_id, fields, std::nullopt);
}

AccountFailure UserManager::update_user_as(const std::optional<User>& acting, const std::string& user_id,
                                           const FieldMap& fields, long long read_version) {
    return update(&acting, user_id, fields, read_version);
}

AccountFailure UserManager::update(const std::optional<User>* acting, const std::string& user_id,
                                   const FieldMap& fields, std::optional<long long> read_version) {
    try {
        std::vector<std::string> columns;
        Params values;
        std::optional<FieldMap> new_role;
        std::optional<bool> new_active;
        if (fields.is_object()) {
            // Only email, full_name, role and is_active are taken and any other key is skipped, so
            // the column names put into the SQL come from this fixed set, never from the caller's
            // text.
            for (auto it = fields.begin(); it != fields.end(); ++it) {
                const std::string& key = it.key();
                if (key == "email" || key == "full_name") {
                    values.push_back(to_sql_value(it.value(), key));
                } else if (key == "role") {
                    // A role outside UserRole could never authenticate again.
                    if (!it.value().is_string()) throw std::invalid_argument("The role must be a UserRole value text");
                    // Parsed only to validate: an unknown role throws std::invalid_argument, which
                    // ends as Refused.
                    user_role_from_value(it.value().get<std::string>());
                    new_role = it.value();
                    values.push_back(it.value().get<std::string>());
                } else if (key == "is_active") {
                    new_active = is_truthy(it.value());
                    // A truthy value is stored as 1, anything else as 0, so the admin check below
                    // sees the same form as a stored row.
                    values.push_back(*new_active ? 1 : 0);
                } else {
                    continue;
                }
                columns.push_back(key);
            }
        }
        // A map with none of the four keys, or no object at all, changes nothing and is Refused
        // before any connection is taken.
        if (columns.empty()) return AccountFailure::Refused;

        std::string sql = "UPDATE users SET ";
        for (const auto& col : columns) sql += col + " = ?, ";  // only the four names above
        // With email and is_active given, the text reads "UPDATE users SET email = ?, is_active =
        // ?, updated_at = ?, row_version = COALESCE(row_version, 0) + 1 WHERE id = ?", with the
        // values in that same order and the stamp and id last.
        sql += "updated_at = ?, row_version = COALESCE(row_version, 0) + 1 WHERE id = ?";
        values.push_back(DataService::_get_timestamp());
        values.push_back(user_id);

        Connection c = data_.get_connection();
        c.begin_immediate();
        require_manager(c, acting);
        // COALESCE reads a null version as 0, the value at which accounts of the earlier layout
        // start.
        auto stored = c.query_one("SELECT role, is_active, COALESCE(row_version, 0) FROM users WHERE id = ?", {user_id});
        if (!stored) {
            logger().error("Error updating user: no user has the id " + user_id);
            return AccountFailure::Refused;
        }
        // A form that read version 3 of an account now at version 4 gets Changed, and nothing is
        // written.
        if (read_version && (*stored)[2].as_int() != *read_version) {
            logger().warning("User " + user_id + " not updated: it was changed by someone else since it was read");
            return AccountFailure::Changed;
        }
        if (new_role || new_active) {
            FieldMap m = to_field_map(*stored);
            bool admin_before = is_active_admin(m["role"], m["is_active"]);
            // The after state lays the new values over the stored ones: deactivating the last
            // active Admin gives before true, after false and no other admin, so the update is
            // Refused.
            bool admin_after = is_active_admin(new_role.value_or(m["role"]),
                                               new_active ? FieldMap(*new_active) : m["is_active"]);
            if (admin_before && !admin_after && other_active_admins(c, user_id) == 0) {
                logger().error("Error updating user: Cannot demote or deactivate the last active administrator");
                return AccountFailure::Refused;
            }
        }
        c.execute(sql, values);
        c.commit();
        logger().info("User updated: " + user_id);
        return AccountFailure::None;
    } catch (const AccessDeniedError& e) {
        logger().error(std::string("Error updating user: ") + e.what());
        return AccountFailure::Denied;
    } catch (const std::invalid_argument& e) {
        logger().error(std::string("Error updating user: ") + e.what(), e);
        return AccountFailure::Refused;
    } catch (const std::exception& e) {
        logger().error(std::string("Error updating user: ") + e.what(), e);
        return account_failure_of(e);
    }
}

// Hashes before taking the write lock and returns the count of changed rows, where 0 means no
// account has the id; callers check for an empty password first.
long long UserManager::store_password(const std::string& user_id, const std::string& password,
                                     const std::optional<User>* acting) {
    std::string salt = _generate_salt();
    std::string hash = _hash_password(password, salt);
    Connection c = data_.get_connection();
    c.begin_immediate();
    require_manager(c, acting);
    const long long changed = c.execute("UPDATE users SET password_hash = ?, salt = ?, updated_at = ? WHERE id = ?",
                                        {hash, salt, DataService::_get_timestamp(), user_id});
    c.commit();
    return changed;
}

bool UserManager::change_password(const std::string& user_id, const std::string& old_password,
                                  const std::string& new_password) {
    return change_password_checked(user_id, old_password, new_password) == AccountFailure::None;
}

// An unknown id, a wrong old password and an account gone before the write all give Refused; only
// exceptions are sorted by account_failure_of.
AccountFailure UserManager::change_password_checked(const std::string& user_id, const std::string& old_password,
                                                    const std::string& new_password) {
    try {
        if (new_password.empty()) {
            logger().error(std::string("Error changing password: ") + EMPTY_PASSWORD_MESSAGE);
            return AccountFailure::Refused;
        }
        // get_user_by_id reports a database error as no row, so such an error also ends as
        // Refused.
        auto row = get_user_by_id(user_id);
        if (!row) return AccountFailure::Refused;
        if (!row_password_matches(old_password, *row)) return AccountFailure::Refused;
        if (store_password(user_id, new_password) == 0) return AccountFailure::Refused;
        logger().info("Password changed for user: " + user_id);
        return AccountFailure::None;
    } catch (const std::exception& e) {
        logger().error(std::string("Error changing password: ") + e.what(), e);
        return account_failure_of(e);
    }
}

bool UserManager::set_password(const std::string& user_id, const std::string& new_password) {
    return reset(nullptr, user_id, new_password);
}

bool UserManager::set_password_as(const std::optional<User>& acting, const std::string& user_id,
                                  const std::string& new_password) {
    return reset(&acting, user_id, new_password);
}

bool UserManager::reset(const std::optional<User>* acting, const std::string& user_id,
                        const std::string& new_password) {
    // An empty password is refused without a throw. A missing account also returns false, while
    // any other failure, a denial included, is rethrown.
    if (new_password.empty()) {
        logger().error(std::string("Error setting password: ") + EMPTY_PASSWORD_MESSAGE);
        return false;
    }
    try {
        if (store_password(user_id, new_password, acting) == 0) {
            logger().error("Error setting password: no user has the id " + user_id);
            return false;
        }
        logger().info("Password set for user: " + user_id);
        return true;
    } catch (const std::exception& e) {
        logger().error(std::string("Error setting password: ") + e.what(), e);
        throw;
    }
}

bool UserManager::delete_user(const std::string& user_id) { return remove(nullptr, user_id); }

bool UserManager::delete_user_as(const std::optional<User>& acting, const std::string& user_id) {
    return remove(&acting, user_id);
}

bool UserManager::remove(const std::optional<User>* acting, const std::string& user_id) {
    try {
        Connection c = data_.get_connection();
        c.begin_immediate();
        require_manager(c, acting);
        auto stored = c.query_one("SELECT role, is_active FROM users WHERE id = ?", {user_id});
        // A missing account is false, not an error.
        if (!stored) return false;
        FieldMap m = to_field_map(*stored);
        // Removing the last active Admin throws std::invalid_argument, which the catch logs and
        // rethrows.
        if (is_active_admin(m["role"], m["is_active"]) && other_active_admins(c, user_id) == 0)
            throw std::invalid_argument(LAST_ADMIN_DELETE_MESSAGE);
        // The activity rows stay: they are the audit trail of what the account did.
        c.execute("DELETE FROM user_sessions WHERE user_id = ?", {user_id});
        // The sessions go first, so no session row is left naming the removed account.
        c.execute("DELETE FROM users WHERE id = ?", {user_id});
        c.commit();
        logger().info("User deleted: " + user_id);
        return true;
    } catch (const std::exception& e) {
        logger().error(std::string("Error deleting user: ") + e.what(), e);
        throw;
    }
}

// ---------------------------------------------------------------- rights and activity

bool UserManager::has_permission(const std::optional<User>& user, Permission permission) const {
    // An absent user holds nothing.
    if (!user) return false;
    try {
        // The stored account, not the login's record: a change of role or state counts at once.
        Connection c = data_.get_connection();
        auto row = c.query_one("SELECT role, is_active FROM users WHERE id = ?", {user->id});
        if (!row) return false;
        FieldMap m = to_field_map(*row);
        // An inactive account holds no permission; a role text outside UserRole throws inside
        // role_grants and ends as false through the catch.
        return is_truthy(m["is_active"]) && role_grants(m["role"], permission);
    } catch (const std::exception& e) {
        logger().error(std::string("Error checking permission: ") + e.what(), e);
        return false;
    }
}

bool UserManager::role_grants(const FieldMap& role, Permission permission) const {
    // A null or non-string role grants nothing; an unknown role text throws std::invalid_argument
    // for the caller to handle.
    if (!role.is_string()) return false;
    const UserRole r = user_role_from_value(role.get<std::string>());
    return role_table_[static_cast<std::size_t>(r)][static_cast<std::size_t>(permission)];
}

void UserManager::require_manager(Connection& c, const std::optional<User>* acting) const {
    // A null pointer means an unchecked call; an empty optional still goes on to the check, finds
    // no row and is denied.
    if (!acting) return;
    // Read after the write lock is held: no change of another copy can come between this
    // check and the write it guards.
    std::optional<sqlite::Row> row;
    if (acting->has_value()) row = c.query_one("SELECT role, is_active FROM users WHERE id = ?", {(*acting)->id});
    if (row) {
        FieldMap m = to_field_map(*row);
        try {
            if (is_truthy(m["is_active"]) && role_grants(m["role"], Permission::MANAGE_USERS)) return;
        } catch (const std::invalid_argument&) {
            // A role text outside UserRole holds nothing.
        }
    }
    // Reached for no acting user, an account that no longer exists, an inactive one, or a role
    // without MANAGE_USERS.
    throw AccessDeniedError();
}

std::vector<ActivityEntry> UserManager::get_activity_log(int limit) const {
    try {
        Connection c = data_.get_connection();
        std::vector<ActivityEntry> out;
        // A negative limit reserves nothing and, passed to SQLite's LIMIT, sets no upper bound.
        out.reserve(static_cast<std::size_t>(std::max(limit, 0)));
        c.each_row(
            "SELECT a.id, a.timestamp, a.user_id, COALESCE(u.username, ''), a.action, a.entity_type, a.entity_id, "
            "a.details, a.ip_address FROM user_activity a LEFT JOIN users u ON u.id = a.user_id "
            "ORDER BY a.timestamp DESC, a.rowid DESC LIMIT ?",
            {static_cast<long long>(limit)}, [&out](const sqlite::RowView& r) {
                out.push_back({std::string(r.text(0)), std::string(r.text(1)), std::string(r.text(2)),
                               std::string(r.text(3)), std::string(r.text(4)), std::string(r.text(5)),
                               std::string(r.text(6)), std::string(r.text(7)), std::string(r.text(8))});
            });
        return out;
    } catch (const std::exception& e) {
        logger().error(std::string("Error reading the activity log: ") + e.what(), e);
        throw;
    }
}

void UserManager::log_user_activity(const User& user, const std::string& action,
                                    const std::optional<std::string>& entity_type,
                                    const std::optional<std::string>& entity_id,
                                    const std::optional<std::string>& details,
                                    const std::optional<std::string>& ip_address) {
    try {
        Connection c = data_.get_connection();
        // A failure is only logged, so recording an activity never interrupts the caller.
        c.execute(
            "INSERT INTO user_activity (id, user_id, action, entity_type, entity_id, details, ip_address, "
            "timestamp) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {DataService::_generate_id(), user.id, action, sqlite::Value(entity_type), sqlite::Value(entity_id),
             sqlite::Value(details), sqlite::Value(ip_address), DataService::_get_timestamp()});
    } catch (const std::exception& e) {
        logger().error(std::string("Error logging user activity: ") + e.what(), e);
    }
}

void UserManager::create_default_admin() {
    try {
        // The file holds the first administrator's password: nobody but its owner may read it.
        if (readable_by_others(INSTALLATION_SETTINGS_PATH))
            logger().warning(std::string(INSTALLATION_SETTINGS_PATH) +
                             " can be read by other users of this computer; protect it (chmod 600 " +
                             INSTALLATION_SETTINGS_PATH + ") or remove it after the first login");
        for (const auto& u : get_all_users())
            if (value_of(u, "role") == user_role_value(UserRole::ADMIN)) return;
        auto settings = read_installation_settings();
        if (!settings) return;
        // Created without an acting user, so no permission check applies before the first
        // administrator exists.
        create_user("admin", settings->email, "System Administrator", settings->password, UserRole::ADMIN);
        logger().info("Default administrator created: admin");
    } catch (const std::exception& e) {
        logger().error(std::string("Error creating default admin: ") + e.what(), e);
    }
}

// ---------------------------------------------------------------- the process's manager

namespace {
std::optional<UserManager>& instance() {
    // A function-local static, built empty and filled on demand by get_user_manager.
    static std::optional<UserManager> manager;
    return manager;
}
}  // namespace

UserManager& get_user_manager() {
    auto& manager = instance();
    // The first call builds the manager, which creates the tables and the role table, and then
    // tries to add the default administrator; later calls return the same object.
    if (!manager) {
        manager.emplace();
        manager->create_default_admin();
    }
    return *manager;
}

// Destroys the manager; the next get_user_manager builds a new one and runs create_default_admin
// again.
void reset_user_manager() { instance().reset(); }

}  // namespace torva::suite
