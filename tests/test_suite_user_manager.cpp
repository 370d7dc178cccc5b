// The second shell's user manager: its tables, the hash form, accounts, logins and sessions,
// the role table behind has_permission, the installation settings of the default
// administrator, and the rule that an active administrator always remains.
//
// The administration's changes made as an acting user are tested against other program copies
// (real processes of the shell's user manager) that take the acting user's right away, also
// while the change waits for the write lock.
//
// Every test checks at its end that no password it handed to the manager appears in the log
// or in any file of the test folder other than the installation settings it wrote itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/logger.h"
#include "sqlite/connection.h"
#include "suite/services/user_manager.h"
#include "suite/store/data_service.h"
#include "suite_seed.h"
#include "suite_user_peer.h"
#include "test_env.h"
#include "write_lock_probe.h"

using namespace torva;
using namespace torva::suite;
namespace tt = torva::testing;
namespace fs = std::filesystem;

namespace {

// The data service's UTC stamp "%Y-%m-%dT%H:%M:%SZ".
bool is_utc_stamp(const std::string& text) {
    // regex_match anchors both ends, so the whole text must have this shape; only the shape is
    // checked, so any two digits pass in each slot.
    return std::regex_match(text, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)"));
}

// Reads the whole log file on every call, so the helpers below see every line written since the
// test folder was set up. Counts of matching lines are cumulative within a test, not per call.
std::string log_text() { return tt::read_file(tt::test_dir() / "logs" / "torva.log"); }

// The log's record lines (not the trace lines below them) that contain the text.
std::vector<std::string> log_lines_with(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(log_text());
    // A record line is told apart by its " | " separator, which the trace lines under a record
    // lack. A trace that quotes the searched text is therefore not counted a second time.
    for (std::string line; std::getline(in, line);)
        if (line.find(" | ") != std::string::npos && line.find(text) != std::string::npos) out.push_back(line);
    return out;
}

// Keeps only lines whose level field is ERROR. Info lines that carry the same text, such as the
// "User created" records, are left out, so tests can count failures on their own.
std::vector<std::string> error_lines_with(const std::string& text) {
    std::vector<std::string> out;
    for (auto& l : log_lines_with(text))
        if (l.find("| ERROR") != std::string::npos) out.push_back(l);
    return out;
}

// Opens its own connection from the data service, so it sees what the manager has committed. A
// COUNT query always yields one row, so value() finds one. The first column is read as an integer.
long long count(const std::string& sql, const sqlite::Params& params = {}) {
    auto c = get_data_service().get_connection();
    return c.query_one(sql, params).value()[0].as_int();
}

// Runs raw SQL outside the manager. The tests use it to imitate changes made from elsewhere: hand
// edits of roles and flags, an older table layout, or dropped tables.
void exec(const std::string& sql, const sqlite::Params& params = {}) {
    auto c = get_data_service().get_connection();
    c.execute(sql, params);
}

// The column name is pasted into the SQL, so only column literals written in the tests are passed
// here. value() throws when no user has the id. AuthenticationAnswers relies on a NULL last_login
// reading as empty text.
std::string stored(const std::string& column, const std::string& user_id) {
    auto c = get_data_service().get_connection();
    return c.query_one("SELECT " + column + " FROM users WHERE id = ?", {user_id}).value()[0].as_text();
}

// The config folder is created first because an ofstream does not create folders. Binary mode
// writes the text byte for byte. This is the one file that TearDown exempts from its password
// search.
void write_installation(const std::string& text) {
    fs::create_directories(tt::test_dir() / "config");
    std::ofstream(tt::test_dir() / INSTALLATION_SETTINGS_PATH, std::ios::binary) << text;
}

// A fixture that builds the manager lazily and records every password handed to it. TearDown then
// searches the test folder for those passwords.
class UserManagerTest : public ::testing::Test {
protected:
    // A password handed to the manager in this test; the end of the test looks for it.
    const std::string& pw(const std::string& password) { return *passwords_.insert(password).first; }

    std::string add(const std::string& name, UserRole role, const std::string& password) {
        return manager().create_user(name, name + "@plant.example", "Full " + name, pw(password), role);
    }

    // EXPECT rather than ASSERT lets the test go on after a refused login. The default User
    // returned then makes the later field checks fail instead of crashing.
    User login(const std::string& name, const std::string& password) {
        auto u = manager().authenticate_user(name, pw(password));
        EXPECT_TRUE(u.has_value()) << name;
        return u.value_or(User{});
    }

    // Building the manager on first use lets a test prepare the database before the manager's
    // tables are made. AFileOfTheEarlierLayoutGainsTheAccountVersion needs this to create an old
    // users table first.
    UserManager& manager() {
        if (!um_) um_.emplace();
        return *um_;
    }

    void TearDown() override {
        reset_loggers();
        const fs::path settings = tt::test_dir() / INSTALLATION_SETTINGS_PATH;
        // Walks every regular file under the test folder, including the log and the database file.
        // The installation settings are skipped because the test wrote its own password there.
        for (const auto& entry : fs::recursive_directory_iterator(tt::test_dir())) {
            if (!entry.is_regular_file() || entry.path() == settings) continue;
            const std::string bytes = tt::read_file(entry.path());
            for (const auto& p : passwords_) {
                // An empty password is skipped because find("") returns 0 on every text, which
                // would flag every file.
                if (!p.empty())
                    EXPECT_EQ(bytes.find(p), std::string::npos) << "password '" << p << "' in " << entry.path();
            }
        }
        // The manager is dropped only after the scan, so the scan reads the files while the
        // manager still exists.
        um_.reset();
    }

    // std::optional holds the manager unbuilt until manager() is first called.
    std::optional<UserManager> um_;
    std::set<std::string> passwords_;
};

// ---------------------------------------------------------------- schema

std::vector<std::string> columns_of(const std::string& table) {
    // Judging by the expected values, each entry reads name|type|not-null flag|default|primary-key
    // flag, in the table's column order.
    auto c = get_data_service().get_connection();
    return tt::table_columns(c, table);
}

// Lists every sqlite_master entry in creation order. The text serves as a fingerprint of the
// schema that can be compared before and after a second build.
std::string schema_text() {
    auto c = get_data_service().get_connection();
    std::string out;
    for (const auto& r : c.query("SELECT type, name, sql FROM sqlite_master ORDER BY rowid"))
        out += r[0].as_text() + " " + r[1].as_text() + " " + r[2].as_text() + "\n";
    return out;
}

TEST_F(UserManagerTest, TablesIndexesAndReferencesInTheSecondDatabase) {
    // Calling manager() only to build it: construction is what creates the tables checked below.
    manager();
    EXPECT_EQ(columns_of("users"),
              (std::vector<std::string>{"id|TEXT|0||1", "username|TEXT|1||0", "email|TEXT|1||0",
                                        "full_name|TEXT|1||0", "role|TEXT|1||0", "is_active|BOOLEAN|0|1|0",
                                        "password_hash|TEXT|1||0", "salt|TEXT|1||0", "session_token|TEXT|0||0",
                                        "session_expires|TEXT|0||0", "last_login|TEXT|0||0",
                                        "created_at|TEXT|1||0", "updated_at|TEXT|1||0",
                                        "row_version|INTEGER|0|0|0"}));
    EXPECT_EQ(columns_of("user_sessions"),
              (std::vector<std::string>{"id|TEXT|0||1", "user_id|TEXT|1||0", "session_token|TEXT|1||0",
                                        "created_at|TEXT|1||0", "expires_at|TEXT|1||0", "ip_address|TEXT|0||0",
                                        "user_agent|TEXT|0||0"}));
    EXPECT_EQ(columns_of("user_activity"),
              (std::vector<std::string>{"id|TEXT|0||1", "user_id|TEXT|1||0", "action|TEXT|1||0",
                                        "entity_type|TEXT|0||0", "entity_id|TEXT|0||0", "details|TEXT|0||0",
                                        "ip_address|TEXT|0||0", "timestamp|TEXT|1||0"}));
    // Unique user names, e-mails and tokens; references to users.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_index_list('users') WHERE \"unique\" = 1"), 3);  // id, name, e-mail
    // The primary key and the unique session token.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_index_list('user_sessions') WHERE \"unique\" = 1"), 2);
    // Each child table must have exactly one foreign key, from user_id to users.id.
    for (const char* table : {"user_sessions", "user_activity"})
        EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_foreign_key_list(?) WHERE \"table\" = 'users' AND \"from\" = "
                        "'user_id' AND \"to\" = 'id'",
                        {table}),
                  1)
            << table;

    auto c = get_data_service().get_connection();
    std::vector<std::string> indexes;
    // ORDER BY rowid returns the indexes in the order they were created, so the expected list also
    // pins that order.
    for (const auto& r : c.query("SELECT name || ' ' || tbl_name FROM sqlite_master WHERE type = 'index' AND name IN "
                                 "('idx_users_username', 'idx_users_email', 'idx_sessions_token', "
                                 "'idx_activity_user_timestamp', 'idx_user_activity_timestamp') ORDER BY rowid"))
        indexes.push_back(r[0].as_text());
    EXPECT_EQ(indexes, (std::vector<std::string>{"idx_users_username users", "idx_users_email users",
                                                 "idx_sessions_token user_sessions",
                                                 "idx_activity_user_timestamp user_activity",
                                                 "idx_user_activity_timestamp user_activity"}));
    // The index names alone do not show which columns are covered. The schema text confirms the
    // pair index on user id and timestamp.
    EXPECT_NE(schema_text().find("ON user_activity(user_id, timestamp)"), std::string::npos);
    // Counts every table in the shared database file, not only the three of this manager. A table
    // added anywhere in the data service changes this number.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 16);

    // Building again leaves everything as it is.
    std::string before = schema_text();
    add("keep", UserRole::VIEWER, "Keep-Me-4410");
    // A second manager is built while the first still exists. Equal schema text shows the build
    // altered nothing, and the count of one shows it added no account and removed none. No
    // installation settings exist in this test.
    UserManager again;
    EXPECT_EQ(schema_text(), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
}

// A file of the earlier layout, whose users table has no row_version: the column is added at
// the next start, its accounts start at version 0 and edits raise it.
TEST_F(UserManagerTest, AFileOfTheEarlierLayoutGainsTheAccountVersion) {
    // Created before the manager is first built, so the manager finds an existing users table
    // without the row_version column.
    exec("CREATE TABLE users (id TEXT PRIMARY KEY, username TEXT UNIQUE NOT NULL, email TEXT UNIQUE NOT NULL, "
         "full_name TEXT NOT NULL, role TEXT NOT NULL, is_active BOOLEAN DEFAULT 1, password_hash TEXT NOT NULL, "
         "salt TEXT NOT NULL, session_token TEXT, session_expires TEXT, last_login TEXT, created_at TEXT NOT NULL, "
         "updated_at TEXT NOT NULL)");
    exec("INSERT INTO users (id, username, email, full_name, role, password_hash, salt, created_at, updated_at) "
         "VALUES ('u-old', 'old', 'old@plant.example', 'Old Hand', 'Planner', 'h', 's', '2024-05-01T08:00:00Z', "
         "'2024-05-01T08:00:00Z')");
    // The first build adds the column. It comes last in the column list because it is appended to
    // the existing table.
    manager();
    EXPECT_EQ(columns_of("users").back(), "row_version|INTEGER|0|0|0");
    // Rows that existed before the column start at version 0.
    EXPECT_EQ(manager().get_user_by_id("u-old").value()["row_version"], 0);
    // An edit raises the version from 0 to 1.
    ASSERT_TRUE(manager().update_user("u-old", {{"full_name", "Old Hand Jr."}}));
    EXPECT_EQ(manager().get_user_by_id("u-old").value()["row_version"], 1);
    // A second build must not add the column again. Exactly one row_version column must remain.
    UserManager again;  // the next start finds the column
    const auto columns = columns_of("users");
    EXPECT_EQ(std::count_if(columns.begin(), columns.end(),
                            [](const std::string& c) { return c.rfind("row_version|", 0) == 0; }),
              1);
}

// ---------------------------------------------------------------- value forms

TEST_F(UserManagerTest, HashFormPinnedByAKnownAnswer) {
    // python3: hashlib.pbkdf2_hmac('sha256', 'Pogon-Šabac 2025!'.encode('utf-8'),
    //                              b'3f2a9c0d4e5b6a7182930a1b2c3d4e5f', 100000).hex()
    const std::string password = pw("Pogon-Šabac 2025!");
    // Following the python recipe, the salt enters as the bytes of its 32-character hex text. The
    // password contains a non-ASCII letter, so its UTF-8 encoding is part of what this known
    // answer pins.
    const std::string salt = "3f2a9c0d4e5b6a7182930a1b2c3d4e5f";
    const std::string expected = "47cca1da2978e7eb9a8899c0d8b47d0d5eac7030fdf71c5c620ea98725b3ceee";
    EXPECT_EQ(UserManager::_hash_password(password, salt), expected);

    // An account stored in that form earlier still logs in.
    manager();
    // Inserted by hand after manager() has built the tables, as an account stored by earlier code
    // would be.
    exec("INSERT INTO users (id, username, email, full_name, role, password_hash, salt, created_at, updated_at) "
         "VALUES ('u-old', 'old', 'old@plant.example', 'Old Hand', 'Planner', ?, ?, '2024-05-01T08:00:00Z', "
         "'2024-05-01T08:00:00Z')",
         {expected, salt});
    auto u = manager().authenticate_user("old", password);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->id, "u-old");
    EXPECT_EQ(u->role, UserRole::PLANNER);
    // This text differs from the real password only in the one accented letter, and the login must
    // be refused.
    EXPECT_FALSE(manager().authenticate_user("old", pw("Pogon-Sabac 2025!")));
}

TEST_F(UserManagerTest, SaltsAndTokensAreFreshRandomTexts) {
    // 32 lowercase hex digits encode 16 bytes. 43 base64url characters without padding encode 32
    // bytes: 43 × 6 = 258 bits, which holds 256.
    const std::regex salt_form("[0-9a-f]{32}");
    const std::regex token_form("[A-Za-z0-9_-]{43}");
    std::set<std::string> salts, tokens;
    for (int i = 0; i < 20; ++i) {
        std::string s = UserManager::_generate_salt();
        std::string t = UserManager::_generate_session_token();
        EXPECT_TRUE(std::regex_match(s, salt_form)) << s;
        EXPECT_TRUE(std::regex_match(t, token_form)) << t;
        salts.insert(s);
        tokens.insert(t);
    }
    // Any repeat among the twenty salts or the twenty tokens fails the test.
    EXPECT_EQ(salts.size(), 20u);
    EXPECT_EQ(tokens.size(), 20u);
}

// A plain TEST: no fixture, no manager and no TearDown scan.
TEST(UserManagerEnums, ValueTextsInDeclarationOrder) {
    std::vector<std::string> roles;
    for (UserRole r : ALL_USER_ROLES) roles.push_back(user_role_value(r));
    // Supervisor comes last in ALL_USER_ROLES, but third in ROLE_MATRIX's columns. The permission
    // test below therefore maps roles to columns by hand.
    EXPECT_EQ(roles, (std::vector<std::string>{"Admin", "Planner", "Operator", "Viewer", "Supervisor"}));
    // Each text converts back to the same role.
    for (UserRole r : ALL_USER_ROLES) EXPECT_EQ(user_role_from_value(user_role_value(r)), r);
    // The conversion is case-sensitive: "admin" and the empty text both throw invalid_argument.
    EXPECT_THROW(user_role_from_value("admin"), std::invalid_argument);
    EXPECT_THROW(user_role_from_value(""), std::invalid_argument);

    std::vector<std::string> perms;
    for (Permission p : ALL_PERMISSIONS) perms.push_back(permission_value(p));
    EXPECT_EQ(perms, (std::vector<std::string>{"create_task", "edit_task", "delete_task", "view_task",
                                               "calculate_mrp", "generate_po", "view_mrp", "generate_reports",
                                               "export_data", "schedule_reports", "manage_users", "view_users",
                                               "manage_settings", "view_settings", "view_dashboard", "view_kpi"}));
}

// ---------------------------------------------------------------- creating users

TEST_F(UserManagerTest, CreateUserStoresASaltedAccount) {
    std::string id = add("ana", UserRole::PLANNER, "Ana-Pass-1");
    // A version-4 UUID: the third group starts with 4 and the fourth group with 8, 9, a or b.
    const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(id, uuid4));
    auto row = manager().get_user_by_id(id);
    ASSERT_TRUE(row);
    std::vector<std::string> keys;
    // The test pins the row's keys to the table's column order. The row returned by get_user_by_id
    // includes the hash, salt and session fields.
    for (auto it = row->begin(); it != row->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "username", "email", "full_name", "role", "is_active",
                                              "password_hash", "salt", "session_token", "session_expires",
                                              "last_login", "created_at", "updated_at", "row_version"}));
    EXPECT_EQ((*row)["username"], "ana");
    EXPECT_EQ((*row)["email"], "ana@plant.example");
    EXPECT_EQ((*row)["full_name"], "Full ana");
    EXPECT_EQ((*row)["role"], "Planner");
    EXPECT_EQ((*row)["is_active"], 1);
    EXPECT_EQ((*row)["row_version"], 0);
    for (const char* empty : {"session_token", "session_expires", "last_login"}) EXPECT_TRUE((*row)[empty].is_null());
    EXPECT_TRUE(is_utc_stamp((*row)["created_at"].get<std::string>()));
    // On creation both stamps are the same moment.
    EXPECT_EQ((*row)["created_at"], (*row)["updated_at"]);
    const std::string salt = (*row)["salt"].get<std::string>();
    // Recomputing the hash from the stored salt checks that the hash really comes from this
    // password and this salt.
    EXPECT_EQ((*row)["password_hash"], UserManager::_hash_password("Ana-Pass-1", salt));
    EXPECT_EQ(log_lines_with("User created: ana (Planner)").size(), 1u);

    EXPECT_EQ(manager().get_user_by_username("ana"), row);
    EXPECT_EQ(manager().get_user_by_email("ana@plant.example"), row);
    // Lookup by name is case-sensitive: "Ana" does not find "ana".
    EXPECT_FALSE(manager().get_user_by_username("Ana"));
    EXPECT_FALSE(manager().get_user_by_email("nobody@plant.example"));
    EXPECT_FALSE(manager().get_user_by_id("no-such-id"));
}

TEST_F(UserManagerTest, CreateUserRefusals) {
    add("taken", UserRole::VIEWER, "Taken-Pass-1");
    struct Case {
        std::string username, email, password, message;
    };
    const std::vector<Case> cases = {
        // The name is looked at before the e-mail.
        {"taken", "taken@plant.example", "Other-Pass-2", "Username 'taken' already exists"},
        {"taken", "free@plant.example", "Other-Pass-2", "Username 'taken' already exists"},
        {"free", "taken@plant.example", "Other-Pass-2", "Email 'taken@plant.example' already exists"},
        {"free", "free@plant.example", "", "Password must not be empty"},
    };
    // Each case must throw invalid_argument with the exact message; ADD_FAILURE marks a call that
    // threw nothing.
    for (const auto& c : cases) {
        try {
            manager().create_user(c.username, c.email, "Someone", pw(c.password), UserRole::ADMIN);
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // The log is read whole, so the second "taken" case also matches the first case's line.
        // This checks that a line is present, not that each case adds one.
        EXPECT_EQ(error_lines_with("Error creating user: " + c.message).empty(), false) << c.message;
    }
    // No refused call wrote a row; only "taken" exists.
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
}

TEST_F(UserManagerTest, OnePasswordOfTwoUsersGivesTwoHashes) {
    std::string a = add("first", UserRole::VIEWER, "Shared-Pass-77");
    std::string b = add("second", UserRole::VIEWER, "Shared-Pass-77");
    // Each account draws its own salt, so the same password yields different stored hashes.
    EXPECT_NE(stored("salt", a), stored("salt", b));
    EXPECT_NE(stored("password_hash", a), stored("password_hash", b));
    EXPECT_EQ(login("first", "Shared-Pass-77").id, a);
    EXPECT_EQ(login("second", "Shared-Pass-77").id, b);
}

// ---------------------------------------------------------------- logging in

TEST_F(UserManagerTest, AuthenticationAnswers) {
    std::string id = add("mila", UserRole::SUPERVISOR, "Mila-Pass-3");
    std::string off = add("gone", UserRole::OPERATOR, "Gone-Pass-4");
    // Deactivated by hand, bypassing update_user.
    exec("UPDATE users SET is_active = 0 WHERE id = ?", {off});

    // A wrong letter case, an empty password and an unknown name each give no User.
    EXPECT_FALSE(manager().authenticate_user("mila", pw("mila-pass-3")));
    EXPECT_FALSE(manager().authenticate_user("mila", pw("")));
    EXPECT_FALSE(manager().authenticate_user("nobody", pw("Mila-Pass-3")));
    EXPECT_TRUE(stored("last_login", id).empty());  // no failed attempt counts as a login

    // First login: the returned last_login is the previous one (none); the stored one is set.
    User u = login("mila", "Mila-Pass-3");
    EXPECT_EQ(u.id, id);
    EXPECT_EQ(u.username, "mila");
    EXPECT_EQ(u.email, "mila@plant.example");
    EXPECT_EQ(u.full_name, "Full mila");
    EXPECT_EQ(u.role, UserRole::SUPERVISOR);
    EXPECT_TRUE(u.is_active);
    // The User carries last_login as it was before this login, which is none for a first login.
    EXPECT_FALSE(u.last_login);
    ASSERT_TRUE(u.created_at);
    // The stored stamp ends in Z, so it is read with a zero UTC offset.
    EXPECT_EQ(u.created_at->utc_offset, std::chrono::minutes(0));
    EXPECT_EQ(u.salt, stored("salt", id));
    EXPECT_EQ(u.password_hash, stored("password_hash", id));
    // No session has been created yet, so the User's session fields are empty.
    EXPECT_TRUE(u.session_token.empty());
    EXPECT_FALSE(u.session_expires);
    const std::string first_login = stored("last_login", id);
    EXPECT_TRUE(is_utc_stamp(first_login));
    EXPECT_EQ(log_lines_with("User authenticated: mila").size(), 1u);

    // The next login reports the previous one.
    exec("UPDATE users SET last_login = '2025-02-03T04:05:06Z' WHERE id = ?", {id});
    User again = login("mila", "Mila-Pass-3");
    ASSERT_TRUE(again.last_login);
    // The hand-set stamp in Z form comes back formatted with a +00:00 offset, so it was read as
    // UTC.
    EXPECT_EQ(format_iso_datetime(*again.last_login), "2025-02-03T04:05:06+00:00");

    // A deactivated account with its right password: a User marked inactive.
    User inactive = login("gone", "Gone-Pass-4");
    EXPECT_FALSE(inactive.is_active);
    // The login is recorded even for an inactive account. Acting on the account's rights is left
    // to checks such as has_permission.
    EXPECT_FALSE(stored("last_login", off).empty());
}

TEST_F(UserManagerTest, AnUnreadableAccountGivesNoUser) {
    add("odd", UserRole::VIEWER, "Odd-Pass-5");
    // A role text outside the enum; user_role_from_value throws on such text.
    exec("UPDATE users SET role = 'Manager' WHERE username = 'odd'");
    // authenticate_user turns that failure into no User and exactly one error line, rather than
    // letting it escape.
    EXPECT_FALSE(manager().authenticate_user("odd", pw("Odd-Pass-5")));
    EXPECT_EQ(error_lines_with("Error authenticating user: ").size(), 1u);
}

TEST_F(UserManagerTest, TwoLoginsLeaveTwoSessions) {
    std::string id = add("ivan", UserRole::PLANNER, "Ivan-Pass-6");
    User u = login("ivan", "Ivan-Pass-6");
    // Without an address or agent, both columns stay NULL.
    std::string t1 = manager().create_session(u);
    std::string t2 = manager().create_session(u, std::string("10.0.0.7"), std::string("TorvaSuite/1.0"));
    // Both tokens have the 43-character form checked in SaltsAndTokensAreFreshRandomTexts.
    EXPECT_EQ(t1.size(), 43u);
    EXPECT_EQ(t2.size(), 43u);
    EXPECT_NE(t1, t2);

    auto c = get_data_service().get_connection();
    // Rows in rowid order, so the first row is the first session created.
    auto rows = c.query(
        "SELECT user_id, session_token, created_at, expires_at, ip_address, user_agent FROM user_sessions "
        "ORDER BY rowid");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["user_id"].as_text(), id);
    EXPECT_EQ(rows[0]["session_token"].as_text(), t1);
    EXPECT_TRUE(rows[0]["ip_address"].is_null());
    EXPECT_TRUE(rows[0]["user_agent"].is_null());
    EXPECT_EQ(rows[1]["session_token"].as_text(), t2);
    EXPECT_EQ(rows[1]["ip_address"].as_text(), "10.0.0.7");
    EXPECT_EQ(rows[1]["user_agent"].as_text(), "TorvaSuite/1.0");
    EXPECT_TRUE(is_utc_stamp(rows[1]["created_at"].as_text()));

    // The expiry: local time a day ahead, without a zone.
    const std::string expires = rows[1]["expires_at"].as_text();
    // The expiry is stored as local time without a zone, unlike the UTC created_at. The window
    // from 24 hours minus a minute up to 24 hours allows for the time between creating the session
    // and this check.
    auto ahead = parse_local_iso(expires) - local_now();
    EXPECT_GT(ahead, std::chrono::hours(24) - std::chrono::minutes(1));
    EXPECT_LE(ahead, std::chrono::hours(24));

    // The account holds the later session.
    EXPECT_EQ(stored("session_token", id), t2);
    EXPECT_EQ(stored("session_expires", id), expires);
    // One log line per session, so two in all.
    EXPECT_EQ(log_lines_with("Session created for user: ivan").size(), 2u);
}

// ---------------------------------------------------------------- changing accounts

TEST_F(UserManagerTest, UpdateUserWritesOnlyTheFourFields) {
    std::string id = add("vera", UserRole::VIEWER, "Vera-Pass-7");
    // This second account supplies an e-mail that is already taken, used further down.
    add("other", UserRole::VIEWER, "Other-Pass-8");
    const std::string old_stamp = "2024-01-01T00:00:00Z";
    // An old stamp makes the rewrite of updated_at by the next edit visible.
    exec("UPDATE users SET updated_at = ? WHERE id = ?", {old_stamp, id});
    const auto before = manager().get_user_by_id(id);

    // Nothing allowed among the fields: false, nothing written.
    EXPECT_FALSE(manager().update_user(id, {{"username", "renamed"}}));
    // The password goes through pw so that TearDown confirms this refused value never reaches the
    // database or the log.
    EXPECT_FALSE(manager().update_user(id, {{"password", pw("Sneaky-Pass-9")}, {"password_hash", "x"}}));
    EXPECT_FALSE(manager().update_user(id, FieldMap::object()));
    EXPECT_EQ(manager().get_user_by_id(id), before);

    // One allowed field among ignored ones.
    EXPECT_TRUE(manager().update_user(id, {{"username", "renamed"}, {"full_name", "Vera Petrović"}}));
    auto after = manager().get_user_by_id(id).value();
    EXPECT_EQ(after["full_name"], "Vera Petrović");
    EXPECT_EQ(after["username"], "vera");
    EXPECT_NE(after["updated_at"], old_stamp);
    EXPECT_EQ(after["row_version"], 1);  // every edit of the account raises it
    EXPECT_EQ(log_lines_with("User updated: " + id).size(), 1u);

    EXPECT_TRUE(
        manager().update_user(id, {{"is_active", false}, {"role", "Supervisor"}, {"email", "v@plant.example"}}));
    after = manager().get_user_by_id(id).value();
    EXPECT_EQ(after["is_active"], 0);
    EXPECT_EQ(after["role"], "Supervisor");
    EXPECT_EQ(after["email"], "v@plant.example");
    EXPECT_TRUE(manager().update_user(id, {{"is_active", true}}));
    EXPECT_EQ(manager().get_user_by_id(id).value()["is_active"], 1);

    // Refused as a whole: another user's e-mail, a role outside UserRole.
    const auto settled = manager().get_user_by_id(id);
    // An e-mail already used by another account refuses the whole edit: full_name is not written
    // either.
    EXPECT_FALSE(manager().update_user(id, {{"full_name", "Changed"}, {"email", "other@plant.example"}}));
    EXPECT_FALSE(manager().update_user(id, {{"full_name", "Changed"}, {"role", "Manager"}}));
    // A role given as a number instead of text is refused like an unknown role.
    EXPECT_FALSE(manager().update_user(id, {{"role", 1}}));
    EXPECT_EQ(manager().get_user_by_id(id), settled);
    // Three error lines, one for each refused edit above; the earlier no-field refusals add none.
    EXPECT_EQ(error_lines_with("Error updating user: ").size(), 3u);

    // No user with the id (another copy removed it): reported, not taken for success.
    EXPECT_FALSE(manager().update_user("no-such-id", {{"full_name", "Nobody"}}));
    EXPECT_EQ(error_lines_with("Error updating user: no user has the id no-such-id").size(), 1u);
}

TEST_F(UserManagerTest, PasswordChangesStoreAFreshSaltAndHash) {
    std::string id = add("nena", UserRole::OPERATOR, "Nena-Old-1");
    const std::string salt0 = stored("salt", id), hash0 = stored("password_hash", id);

    // Refused: wrong old password, empty new one, unknown account. Nothing changes.
    EXPECT_FALSE(manager().change_password(id, pw("nena-old-1"), pw("Nena-New-2")));
    EXPECT_FALSE(manager().change_password(id, pw("Nena-Old-1"), ""));
    EXPECT_FALSE(manager().change_password("no-such-id", pw("Nena-Old-1"), pw("Nena-New-2")));
    EXPECT_FALSE(manager().set_password(id, ""));
    EXPECT_FALSE(manager().set_password("no-such-id", pw("Nena-New-2")));
    // Salt and hash are unchanged after all five refusals.
    EXPECT_EQ(stored("salt", id), salt0);
    EXPECT_EQ(stored("password_hash", id), hash0);
    // Only the empty-password refusals are checked for their error lines.
    EXPECT_EQ(error_lines_with("Error changing password: Password must not be empty").size(), 1u);
    EXPECT_EQ(error_lines_with("Error setting password: Password must not be empty").size(), 1u);

    // Changed with the old password.
    EXPECT_TRUE(manager().change_password(id, pw("Nena-Old-1"), pw("Nena-New-2")));
    // A change draws a new salt, not just a new hash.
    EXPECT_NE(stored("salt", id), salt0);
    // The old password no longer logs in.
    EXPECT_FALSE(manager().authenticate_user("nena", "Nena-Old-1"));
    login("nena", "Nena-New-2");
    EXPECT_EQ(log_lines_with("Password changed for user: " + id).size(), 1u);

    // Set by the administrator without the old one.
    const std::string salt1 = stored("salt", id);
    // set_password needs no old password; it also draws a new salt.
    EXPECT_TRUE(manager().set_password(id, pw("Nena-Reset-3")));
    EXPECT_NE(stored("salt", id), salt1);
    EXPECT_FALSE(manager().authenticate_user("nena", "Nena-New-2"));
    login("nena", "Nena-Reset-3");
}

TEST_F(UserManagerTest, DeleteUserRemovesTheAccountAndItsSessionsButNotItsTrail) {
    add("boss", UserRole::ADMIN, "Boss-Pass-1");
    std::string id = add("temp", UserRole::PLANNER, "Temp-Pass-2");
    std::string keep = add("stay", UserRole::PLANNER, "Stay-Pass-3");
    User u = login("temp", "Temp-Pass-2");
    User s = login("stay", "Stay-Pass-3");
    manager().create_session(u);
    manager().create_session(s);
    // An activity row for temp, used to show that deletion leaves the trail behind.
    manager().log_user_activity(u, "LOGIN", std::string("User"), u.id, std::string("User logged in successfully"));

    // The account and its own sessions go, while stay's session and temp's activity row remain.
    EXPECT_TRUE(manager().delete_user(id));
    EXPECT_FALSE(manager().get_user_by_id(id));
    EXPECT_FALSE(manager().authenticate_user("temp", "Temp-Pass-2"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_sessions WHERE user_id = ?", {id}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_sessions WHERE user_id = ?", {keep}), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_activity WHERE user_id = ?", {id}), 1);
    EXPECT_EQ(log_lines_with("User deleted: " + id).size(), 1u);

    // Deleting an id that no longer exists returns false.
    EXPECT_FALSE(manager().delete_user(id));  // already gone
    // has_permission reads the stored account, so the User of a deleted account holds no right.
    EXPECT_FALSE(manager().has_permission(u, Permission::VIEW_TASK));
}

TEST_F(UserManagerTest, ListsAndActivity) {
    add("zora", UserRole::VIEWER, "Zora-Pass-1");
    std::string b = add("bora", UserRole::ADMIN, "Bora-Pass-2");
    // Sorted by name: bora comes before zora although zora was added first.
    auto users = manager().get_all_users();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0]["username"], "bora");
    EXPECT_EQ(users[1]["username"], "zora");
    std::vector<std::string> keys;
    for (auto it = users[0].begin(); it != users[0].end(); ++it) keys.push_back(it.key());
    // The list leaves out the hash, salt, session fields, updated_at and row_version.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "username", "email", "full_name", "role", "is_active",
                                              "last_login", "created_at"}));

    User u = login("bora", "Bora-Pass-2");
    // With only the action given, all optional columns stay NULL.
    manager().log_user_activity(u, "EXPORT");
    manager().log_user_activity(u, "LOGIN", std::string("User"), u.id, std::string("details"), std::string("::1"));
    auto c = get_data_service().get_connection();
    auto rows = c.query(
        "SELECT user_id, action, entity_type, entity_id, details, ip_address, timestamp FROM user_activity ORDER BY "
        "rowid");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["user_id"].as_text(), b);
    EXPECT_EQ(rows[0]["action"].as_text(), "EXPORT");
    for (const char* col : {"entity_type", "entity_id", "details", "ip_address"}) EXPECT_TRUE(rows[0][col].is_null());
    EXPECT_EQ(rows[1]["entity_id"].as_text(), b);
    EXPECT_EQ(rows[1]["ip_address"].as_text(), "::1");
    EXPECT_TRUE(is_utc_stamp(rows[1]["timestamp"].as_text()));
}

TEST_F(UserManagerTest, AnAccountCreatedInactiveCannotWorkButCanBeActivated) {
    // The last argument creates the account inactive.
    std::string id = manager().create_user("ivo", "ivo@plant.example", "Ivo", pw("Ivo-Pass-1"), UserRole::PLANNER,
                                           false);
    EXPECT_EQ(manager().get_user_by_id(id).value()["is_active"], 0);
    User u = login("ivo", "Ivo-Pass-1");
    EXPECT_FALSE(u.is_active);
    // The same User object gains the right once the stored account is active, because
    // has_permission reads the account anew.
    EXPECT_FALSE(manager().has_permission(u, Permission::VIEW_TASK));
    EXPECT_TRUE(manager().update_user(id, {{"is_active", true}}));
    EXPECT_TRUE(manager().has_permission(u, Permission::VIEW_TASK));
}

TEST_F(UserManagerTest, TheActivityLogListsNewestFirstWithTheUserName) {
    std::string a = add("ana", UserRole::ADMIN, "Ana-Pass-1");
    std::string g = add("gone", UserRole::VIEWER, "Gone-Pass-2");
    User ua = login("ana", "Ana-Pass-1");
    User ug = login("gone", "Gone-Pass-2");
    // Rows of one second keep the order they were written in, latest first.
    exec("INSERT INTO user_activity (id, user_id, action, timestamp) VALUES ('a1', ?, 'OLD', '2024-01-01T08:00:00Z')",
         {a});
    exec("INSERT INTO user_activity (id, user_id, action, timestamp) VALUES ('a2', ?, 'FIRST', '2025-02-01T08:00:00Z')",
         {g});
    exec("INSERT INTO user_activity (id, user_id, action, timestamp) VALUES ('a3', ?, 'SECOND', '2025-02-01T08:00:00Z')",
         {a});
    // Logged now, so this row has the newest timestamp and comes first.
    manager().log_user_activity(ua, "LOGIN", std::string("User"), a, std::string("User logged in successfully"));
    // Deleting gone leaves its activity row; the name it is listed with becomes empty.
    ASSERT_TRUE(manager().delete_user(ug.id));

    auto rows = manager().get_activity_log();
    ASSERT_EQ(rows.size(), 4u);
    // A NULL ip_address comes back as an empty string.
    const ActivityEntry& login_row = rows[0];
    EXPECT_EQ(std::vector<std::string>({login_row.user_id, login_row.entity_type, login_row.entity_id, login_row.details,
                                        login_row.ip_address}),
              std::vector<std::string>({a, "User", a, "User logged in successfully", ""}));
    EXPECT_FALSE(login_row.id.empty());
    EXPECT_FALSE(login_row.timestamp.empty());
    std::vector<std::string> order;
    for (const auto& r : rows) order.push_back(r.action + ":" + r.username);
    // The removed account's row stays, without a name.
    EXPECT_EQ(order, (std::vector<std::string>{"LOGIN:ana", "SECOND:ana", "FIRST:", "OLD:ana"}));
    EXPECT_EQ(rows[2].user_id, g);
    // The argument limits the number of rows returned.
    EXPECT_EQ(manager().get_activity_log(2).size(), 2u);
}

// ---------------------------------------------------------------- rights

// The role table: x = the role holds the permission. Columns Admin, Planner, Supervisor,
// Operator, Viewer.
const std::map<std::string, std::string> ROLE_MATRIX = {
    {"create_task", "xxx.."},      {"edit_task", "xxx.."},     {"delete_task", "xx..."},
    {"view_task", "xxxxx"},        {"calculate_mrp", "xx..."}, {"generate_po", "xx..."},
    {"view_mrp", "xxxxx"},         {"generate_reports", "xxx.."}, {"export_data", "xxx.."},
    {"schedule_reports", "xx..."}, {"manage_users", "x...."},  {"view_users", "xxx.."},
    {"manage_settings", "x...."},  {"view_settings", "xx..."}, {"view_dashboard", "xxxxx"},
    {"view_kpi", "xxxxx"},
};

TEST_F(UserManagerTest, HasPermissionFollowsTheRoleTableForEveryPair) {
    // Maps each role to its column in ROLE_MATRIX, whose column order differs from ALL_USER_ROLES.
    const std::vector<std::pair<UserRole, std::size_t>> roles = {{UserRole::ADMIN, 0},
                                                                 {UserRole::PLANNER, 1},
                                                                 {UserRole::SUPERVISOR, 2},
                                                                 {UserRole::OPERATOR, 3},
                                                                 {UserRole::VIEWER, 4}};
    // Ensures the table covers every permission; at() below would throw on a permission it lacks.
    ASSERT_EQ(ROLE_MATRIX.size(), ALL_PERMISSIONS.size());
    for (auto [role, column] : roles) {
        std::string name = std::string("u_") + user_role_value(role);
        // One account per role, named for example "u_Admin" with the password "Role-Pass-u_Admin".
        add(name, role, "Role-Pass-" + name);
        User u = login(name, "Role-Pass-" + name);
        int held = 0;
        for (Permission p : ALL_PERMISSIONS) {
            bool expected = ROLE_MATRIX.at(permission_value(p))[column] == 'x';
            EXPECT_EQ(manager().has_permission(u, p), expected) << name << " " << permission_value(p);
            held += expected;
        }
        // Column totals in ROLE_MATRIX: Admin holds all 16, Planner lacks manage_users and
        // manage_settings for 14, and Supervisor holds 9. Operator and Viewer hold only view_task,
        // view_mrp, view_dashboard and view_kpi, so 4 each.
        const int held_by_column[] = {16, 14, 9, 4, 4};
        EXPECT_EQ(held, held_by_column[column]);
    }
}

TEST_F(UserManagerTest, HasPermissionReadsTheAccountAsItIsNow) {
    // root stays an active Admin, so chief can be deactivated without meeting the
    // last-administrator rule.
    add("root", UserRole::ADMIN, "Root-Pass-1");
    add("chief", UserRole::ADMIN, "Chief-Pass-2");
    add("plan", UserRole::PLANNER, "Plan-Pass-3");
    User chief = login("chief", "Chief-Pass-2");
    User plan = login("plan", "Plan-Pass-3");

    EXPECT_FALSE(manager().has_permission(std::nullopt, Permission::VIEW_TASK));
    // A copy of a valid User with an unknown id holds no right, so the answer rests on the stored
    // account, not on the object.
    User stranger = plan;
    stranger.id = "no-such-id";
    EXPECT_FALSE(manager().has_permission(stranger, Permission::VIEW_TASK));

    // Deactivated since the login: nothing, though the login's record says active Admin.
    ASSERT_TRUE(manager().update_user(chief.id, {{"is_active", false}}));
    for (Permission p : ALL_PERMISSIONS) EXPECT_FALSE(manager().has_permission(chief, p)) << permission_value(p);

    // Demoted since the login: the new role's rights at once.
    EXPECT_TRUE(manager().has_permission(plan, Permission::CALCULATE_MRP));
    ASSERT_TRUE(manager().update_user(plan.id, {{"role", "Viewer"}}));
    EXPECT_FALSE(manager().has_permission(plan, Permission::CALCULATE_MRP));
    EXPECT_TRUE(manager().has_permission(plan, Permission::VIEW_MRP));

    // A failed read answers false.
    exec("DROP TABLE users");
    EXPECT_FALSE(manager().has_permission(plan, Permission::VIEW_MRP));
    EXPECT_EQ(error_lines_with("Error checking permission: ").size(), 1u);
}

// ---------------------------------------------------------------- the administration's changes

// The database file as another program copy opens it.
fs::path database_file() { return fs::absolute(get_data_service().db_path()); }

// An edit that names the version it read is refused once the account has moved on (another
// copy's edit), and writes nothing; with the version as stored it goes ahead.
TEST_F(UserManagerTest, AnEditOfAnAccountChangedSinceItWasReadIsRefused) {
    // root acts in this process, while chief acts in the other copy.
    add("root", UserRole::ADMIN, "Root-Pass-1");
    add("chief", UserRole::ADMIN, "Chief-Pass-2");
    const std::string plan = add("planner1", UserRole::PLANNER, "Planner-Pass-3");
    const User root = login("root", "Root-Pass-1");
    // The version read before the other copy's edit: 0 for the new account.
    const long long read = manager().get_user_by_id(plan).value()["row_version"].get<long long>();

    // A separate process opening the same database file.
    tt::SuiteUserPeer other(database_file());
    // The process announces itself with "ready" before it takes commands.
    ASSERT_EQ(other.first_line(), "ready");
    ASSERT_EQ(other.ask("login chief " + pw("Chief-Pass-2")), "logged-in Admin");
    // The other copy's edit raises the stored version from 0 to 1.
    ASSERT_EQ(other.ask("edit planner1 role Viewer"), "saved");

    const auto after_other = manager().get_user_by_id(plan);
    // Edit as root naming version 0 while 1 is stored: refused as Changed, and nothing is written.
    EXPECT_EQ(manager().update_user_as(root, plan, {{"full_name", "Planner One"}}, read), AccountFailure::Changed);
    EXPECT_EQ(manager().get_user_by_id(plan), after_other);
    EXPECT_EQ((*after_other)["role"], "Viewer");
    EXPECT_EQ(log_lines_with("User " + plan + " not updated: it was changed by someone else").size(), 1u);

    // Naming the stored version 1 succeeds, and the edit raises it to 2. The role set by the other
    // copy survives, because only full_name is written.
    EXPECT_EQ(manager().update_user_as(root, plan, {{"full_name", "Planner One"}}, read + 1), AccountFailure::None);
    auto now = manager().get_user_by_id(plan).value();
    EXPECT_EQ(now["full_name"], "Planner One");
    EXPECT_EQ(now["role"], "Viewer");
    EXPECT_EQ(now["row_version"], read + 2);
    other.quit();
}

// The acting administrator is removed, demoted or deactivated by another copy: each change of
// the administration made as that user afterwards (create, edit, activate, delete, reset)
// writes nothing, and the account it would have made cannot log in on a third copy.
TEST_F(UserManagerTest, ChangesOfAnAdministratorWhoseRightAnotherCopyTookWriteNothing) {
    // bob is the target of the edit and delete calls, and cid of the activation.
    add("root", UserRole::ADMIN, "Root-Pass-1");
    const std::string bob = add("bob", UserRole::PLANNER, "Bob-Pass-2");
    const std::string cid = add("cid", UserRole::VIEWER, "Cid-Pass-3");
    // cid is inactive so that an activation can be attempted as the acting user.
    exec("UPDATE users SET is_active = 0 WHERE id = ?", {cid});
    const std::string root_id = manager().get_user_by_username("root").value()["id"].get<std::string>();

    tt::SuiteUserPeer other(database_file());
    // The other copy acts as root, which stays an Admin through all three cases.
    ASSERT_EQ(other.ask("login root " + pw("Root-Pass-1")), "logged-in Admin");
    struct Case {
        const char* name;
        const char* take;  // the other copy's change, "{}" for the acting user's name
    };
    const Case cases[] = {{"deleted", "delete {}"}, {"demoted", "edit {} role Planner"},
                          {"deactivated", "edit {} is_active 0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string admin = std::string("admin_") + c.name;
        // A fresh Admin for each case, because the previous case's account was removed, demoted or
        // deactivated.
        add(admin, UserRole::ADMIN, "Admin-Pass-" + admin);
        const User acting = login(admin, "Admin-Pass-" + admin);
        std::string take = c.take;
        // Puts the acting user's name in place of the "{}" placeholder.
        take.replace(take.find("{}"), 2, admin);
        // The other copy answers "deleted" for a delete and "saved" for an edit.
        ASSERT_EQ(other.ask(take), take.rfind("delete", 0) == 0 ? "deleted" : "saved");
        const auto users_before = manager().get_all_users();
        const std::string root_hash = stored("password_hash", root_id);

        // Create, delete and password reset throw AccessDeniedError, while update_user_as reports
        // Denied as a value.
        EXPECT_THROW(manager().create_user_as(acting, "mole", "mole@plant.example", "Mole", pw("Mole-Pass-9"),
                                              UserRole::ADMIN),
                     AccessDeniedError);
        const long long bob_version = manager().get_user_by_id(bob).value()["row_version"].get<long long>();
        EXPECT_EQ(manager().update_user_as(acting, bob, {{"role", "Admin"}}, bob_version), AccountFailure::Denied);
        EXPECT_EQ(manager().update_user_as(acting, cid, {{"is_active", true}}, 0), AccountFailure::Denied);
        EXPECT_THROW(manager().delete_user_as(acting, bob), AccessDeniedError);
        EXPECT_THROW(manager().set_password_as(acting, root_id, pw("Stolen-Pass-7")), AccessDeniedError);

        // The user list and root's hash are unchanged. The list would show a new, edited,
        // activated or removed account.
        EXPECT_EQ(manager().get_all_users(), users_before);
        EXPECT_EQ(stored("password_hash", root_id), root_hash);
        // A third process reads the file itself: mole cannot log in, and root's password still
        // works.
        tt::SuiteUserPeer third(database_file());
        EXPECT_EQ(third.ask("login mole " + pw("Mole-Pass-9")), "refused");
        EXPECT_EQ(third.ask("login root " + pw("Root-Pass-1")), "logged-in Admin");
        third.quit();
    }
    // One line per case for each call, so three each; the two update calls per case make six.
    EXPECT_EQ(error_lines_with("Error creating user: Access Denied").size(), 3u);
    EXPECT_EQ(error_lines_with("Error deleting user: Access Denied").size(), 3u);
    EXPECT_EQ(error_lines_with("Error setting password: Access Denied").size(), 3u);
    EXPECT_EQ(error_lines_with("Error updating user: Access Denied").size(), 6u);
    other.quit();
}

// The right is taken by another copy whose transaction holds the write lock while the change
// waits for it: the change sees the demotion once it has the lock, and writes nothing.
TEST_F(UserManagerTest, ADemotionCommittedWhileAChangeWaitsForTheWriteLockCounts) {
    add("root", UserRole::ADMIN, "Root-Pass-1");
    const std::string bob = add("bob", UserRole::PLANNER, "Bob-Pass-2");
    const std::string admin2 = add("admin2", UserRole::ADMIN, "Admin2-Pass-3");
    const User acting = login("admin2", "Admin2-Pass-3");
    struct Case {
        const char* name;
        std::function<std::string()> change;  // the answer: "written" or "denied"
    };
    // Maps the call's answer to text: a thrown AccessDeniedError gives "denied", true gives
    // "written" and false gives "not written".
    auto denied = [](auto&& f) {
        try {
            return f() ? std::string("written") : std::string("not written");
        } catch (const AccessDeniedError&) {
            return std::string("denied");
        }
    };
    const std::vector<Case> cases = {
        {"create", [&] { return denied([&] { return !manager().create_user_as(acting, "mole", "mole@plant.example",
                                                                              "Mole", pw("Mole-Pass-9"),
                                                                              UserRole::ADMIN).empty(); }); }},
        {"edit",
         [&] {
             // Version 0 is bob's version; bob is never edited here.
             const AccountFailure f = manager().update_user_as(acting, bob, {{"role", "Admin"}}, 0);
             return f == AccountFailure::Denied ? std::string("denied") : std::string("not denied");
         }},
        {"delete", [&] { return denied([&] { return manager().delete_user_as(acting, bob); }); }},
        {"reset", [&] { return denied([&] { return manager().set_password_as(acting, bob, pw("Bob-Stolen-4")); }); }},
    };
    // One other copy serves all four cases.
    tt::SuiteUserPeer other(database_file());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores admin2 to Admin, since the previous case's other copy committed its demotion.
        exec("UPDATE users SET role = 'Admin' WHERE id = ?", {admin2});
        const auto before = manager().get_all_users();
        const std::string bob_hash = stored("password_hash", bob);
        // The other copy demotes admin2 inside an open transaction and keeps it uncommitted,
        // holding the write lock.
        ASSERT_EQ(other.ask("hold-role admin2 Planner"), "held");
        std::string outcome;
        {
            // The probe's blocked count rising above zero is taken as the sign that the change
            // thread is waiting for the lock.
            tt::WriteLockProbe probe;
            // The change runs on its own thread because it blocks until the other copy commits.
            std::thread change([&] { outcome = c.change(); });
            const bool waited = tt::wait_until([] { return tt::WriteLockProbe::blocked() > 0; });
            // Committing releases the lock, and the waiting change must then see admin2 as a
            // Planner.
            EXPECT_EQ(other.ask("commit"), "committed");
            // Joined before outcome is read, so the thread's write to outcome is complete.
            change.join();
            EXPECT_TRUE(waited) << "the change did not wait for the other copy's write lock";
        }
        EXPECT_EQ(outcome, "denied");
        auto after = manager().get_all_users();
        // Undoes the committed demotion in the copy, so that any other difference from the
        // snapshot would show.
        for (auto& u : after)
            if (u["id"] == admin2) u["role"] = "Admin";  // the other copy's demotion
        EXPECT_EQ(after, before);
        EXPECT_EQ(stored("password_hash", bob), bob_hash);
    }
    other.quit();
}

// Two copies, each with one of the only two administrators, demote each other at once: one
// demotion is made, the other is refused, and an administrator remains, whichever comes first.
TEST_F(UserManagerTest, TwoCopiesDemotingTheOnlyTwoAdministratorsAtOnceLeaveOne) {
    add("root", UserRole::ADMIN, "Root-Pass-1");
    add("chief", UserRole::ADMIN, "Chief-Pass-2");
    // Two processes on the same file, one acting as each administrator.
    tt::SuiteUserPeer a(database_file()), b(database_file());
    ASSERT_EQ(a.ask("login root " + pw("Root-Pass-1")), "logged-in Admin");
    ASSERT_EQ(b.ask("login chief " + pw("Chief-Pass-2")), "logged-in Admin");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Both accounts are restored to active Admins before each round.
        exec("UPDATE users SET role = 'Admin', is_active = 1");
        // Even rounds demote by role, odd rounds by deactivation.
        const char* field = round % 2 ? "is_active 0" : "role Planner";
        // send does not wait for the answer, so both edits run at the same time.
        a.send(std::string("edit chief ") + field);
        b.send(std::string("edit root ") + field);
        // A multiset, because which copy wins varies from round to round.
        std::multiset<std::string> answers = {a.answer(), b.answer()};
        EXPECT_EQ(answers, (std::multiset<std::string>{"denied", "saved"}));
        EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE role = 'Admin' AND is_active = 1"), 1);
    }
    a.quit();
    b.quit();
}

// ---------------------------------------------------------------- the last administrator

TEST_F(UserManagerTest, TheLastActiveAdminStays) {
    std::string root = add("root", UserRole::ADMIN, "Root-Pass-1");
    std::string idle = add("idle", UserRole::ADMIN, "Idle-Pass-2");
    ASSERT_TRUE(manager().update_user(idle, {{"is_active", false}}));  // another Admin was active
    const auto before = manager().get_user_by_id(root);

    // An inactive Admin does not count: root is the last active one.
    EXPECT_FALSE(manager().update_user(root, {{"role", "Planner"}}));
    EXPECT_FALSE(manager().update_user(root, {{"is_active", 0}}));
    // A mixed edit is refused even though it keeps the role Admin, because it deactivates.
    EXPECT_FALSE(manager().update_user(root, {{"full_name", "Root"}, {"role", "Admin"}, {"is_active", false}}));
    EXPECT_EQ(manager().get_user_by_id(root), before);
    EXPECT_EQ(error_lines_with("Error updating user: Cannot demote or deactivate the last active administrator").size(),
              3u);
    // Deleting the last active Admin throws invalid_argument, while update_user answers false.
    try {
        manager().delete_user(root);
        ADD_FAILURE() << "the last active Admin was removed";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot remove the last active administrator");
    }
    EXPECT_TRUE(manager().get_user_by_id(root));
    EXPECT_EQ(error_lines_with("Error deleting user: Cannot remove the last active administrator").size(), 1u);

    // What keeps it an active Admin passes.
    EXPECT_TRUE(manager().update_user(root, {{"full_name", "Root User"}, {"role", "Admin"}, {"is_active", true}}));

    // With a second active Admin, either may go.
    ASSERT_TRUE(manager().update_user(idle, {{"is_active", true}}));
    // With idle active again there are two, so root may be demoted.
    EXPECT_TRUE(manager().update_user(root, {{"role", "Supervisor"}}));
    EXPECT_FALSE(manager().update_user(idle, {{"role", "Viewer"}}));  // now idle is the last
    ASSERT_TRUE(manager().update_user(root, {{"role", "Admin"}}));
    EXPECT_TRUE(manager().delete_user(idle));
    // Now that idle is gone, root is the last one again.
    EXPECT_THROW(manager().delete_user(root), std::invalid_argument);
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE role = 'Admin' AND is_active = 1"), 1);
}

// ---------------------------------------------------------------- the default administrator

TEST_F(UserManagerTest, DefaultAdminOnceOnANewFile) {
    // The settings hold both fields that the default administrator needs.
    write_installation(R"({"admin_password": "Install-Pass-2025", "admin_email": "it@plant.example"})");
    // Registers the password so TearDown looks for it everywhere except the settings file.
    pw("Install-Pass-2025");
    // The shared manager makes the default administrator on its first build, since no Admin
    // exists.
    get_user_manager();
    auto users = get_user_manager().get_all_users();
    ASSERT_EQ(users.size(), 1u);
    auto row = get_user_manager().get_user_by_username("admin").value();
    EXPECT_EQ(row["role"], "Admin");
    EXPECT_EQ(row["full_name"], "System Administrator");
    EXPECT_EQ(row["email"], "it@plant.example");
    EXPECT_EQ(row["is_active"], 1);
    EXPECT_TRUE(std::regex_match(row["salt"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    // 64 hex digits are the 32 bytes of a SHA-256 output.
    EXPECT_TRUE(std::regex_match(row["password_hash"].get<std::string>(), std::regex("[0-9a-f]{64}")));
    EXPECT_TRUE(get_user_manager().authenticate_user("admin", "Install-Pass-2025"));
    EXPECT_EQ(log_lines_with("Default administrator created: admin").size(), 1u);

    // A later start makes none.
    reset_user_manager();
    get_user_manager();
    EXPECT_EQ(get_user_manager().get_all_users().size(), 1u);
    EXPECT_EQ(log_lines_with("Default administrator created: admin").size(), 1u);
}

TEST_F(UserManagerTest, MissingInstallationSettingsMakeNoAccount) {
    struct Case {
        const char* what;
        std::optional<std::string> file;  // none: no file
        std::string named;                // in the one error line
    };
    const std::string secret = pw("Never-Logged-8812");
    const std::vector<Case> cases = {
        {"no file", std::nullopt, "config/installation.json is missing"},
        {"not JSON", R"({"admin_password": "Never-Logged-8812", )", "config/installation.json is not a JSON object"},
        {"a list", R"(["Never-Logged-8812"])", "config/installation.json is not a JSON object"},
        {"no password", R"({"admin_email": "it@plant.example"})", "\"admin_password\" missing or empty"},
        {"empty password", R"({"admin_password": "", "admin_email": "it@plant.example"})",
         "\"admin_password\" missing or empty"},
        {"password not text", R"({"admin_password": 12345678, "admin_email": "it@plant.example"})",
         "\"admin_password\" missing or empty"},
        {"no e-mail", R"({"admin_password": "Never-Logged-8812"})", "\"admin_email\" missing or empty"},
        {"neither", R"({})", "\"admin_password\", \"admin_email\" missing or empty"},
    };
    for (const auto& c : cases) {
        // Removed at the start of every case, so the "no file" case starts without one and the
        // others write their own.
        fs::remove(tt::test_dir() / INSTALLATION_SETTINGS_PATH);
        if (c.file) write_installation(*c.file);
        // The log is cumulative, so each case counts only the lines it adds.
        const auto errors_before = error_lines_with("Error creating default admin: ").size();
        reset_user_manager();
        // A failed creation is logged, not thrown, and the start still succeeds.
        ASSERT_NO_THROW(get_user_manager()) << c.what;
        EXPECT_TRUE(get_user_manager().get_all_users().empty()) << c.what;
        auto errors = error_lines_with("Error creating default admin: ");
        // Exactly one new error line per start, and it must name the reason the case expects.
        ASSERT_EQ(errors.size(), errors_before + 1) << c.what;
        EXPECT_NE(errors.back().find(c.named), std::string::npos) << c.what << ": " << errors.back();
    }
    // The numeric password never went through pw, so TearDown would not look for it; it is
    // searched for by hand.
    EXPECT_EQ(log_text().find("12345678"), std::string::npos);

    // The next start with the file makes the account.
    write_installation(R"({"admin_password": "Never-Logged-8812", "admin_email": "it@plant.example"})");
    reset_user_manager();
    get_user_manager();
    EXPECT_TRUE(get_user_manager().authenticate_user("admin", secret));
}

TEST_F(UserManagerTest, DefaultAdminAgainWhenNoAccountHoldsTheRole) {
    write_installation(R"({"admin_password": "Install-Pass-2", "admin_email": "it@plant.example"})");
    pw("Install-Pass-2");
    std::string boss = add("boss", UserRole::ADMIN, "Boss-Pass-1");
    // Demoted by hand, so no account holds the Admin role when the shared manager starts.
    exec("UPDATE users SET role = 'Planner' WHERE id = ?", {boss});  // changed from outside
    get_user_manager();
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE username = 'admin' AND role = 'Admin'"), 1);

    // An inactive Admin still counts as one: nothing is made.
    exec("UPDATE users SET is_active = 0 WHERE username = 'admin'");
    reset_user_manager();
    get_user_manager();
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 2);

    // The name is taken by the demoted "admin": only logged.
    exec("UPDATE users SET role = 'Viewer' WHERE username = 'admin'");
    reset_user_manager();
    ASSERT_NO_THROW(get_user_manager());
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 2);
    EXPECT_EQ(error_lines_with("Error creating default admin: Username 'admin' already exists").size(), 1u);
}

// ---------------------------------------------------------------- failures

TEST_F(UserManagerTest, DatabaseFailuresAnswerNeutrallyOrPassOn) {
    std::string id = add("ria", UserRole::PLANNER, "Ria-Pass-1");
    User u = login("ria", "Ria-Pass-1");

    // create_session logs the failure and then throws the database error on.
    exec("DROP TABLE user_sessions");
    EXPECT_THROW(manager().create_session(u), sqlite::DatabaseError);
    EXPECT_EQ(error_lines_with("Error creating session: ").size(), 1u);
    // log_user_activity logs the failure and returns without throwing.
    exec("DROP TABLE user_activity");
    EXPECT_NO_THROW(manager().log_user_activity(u, "LOGIN"));
    EXPECT_EQ(error_lines_with("Error logging user activity: ").size(), 1u);

    // With users gone, lookups answer empty and update_user and change_password answer false.
    // set_password, delete_user and create_user throw the database error.
    exec("DROP TABLE users");
    EXPECT_FALSE(manager().authenticate_user("ria", "Ria-Pass-1"));
    EXPECT_FALSE(manager().get_user_by_username("ria"));
    EXPECT_FALSE(manager().get_user_by_email("ria@plant.example"));
    EXPECT_FALSE(manager().get_user_by_id(id));
    EXPECT_TRUE(manager().get_all_users().empty());
    EXPECT_FALSE(manager().update_user(id, {{"full_name", "X"}}));
    EXPECT_FALSE(manager().change_password(id, "Ria-Pass-1", pw("Ria-New-2")));
    EXPECT_THROW(manager().set_password(id, pw("Ria-New-3")), sqlite::DatabaseError);
    EXPECT_THROW(manager().delete_user(id), sqlite::DatabaseError);
    // Each of these calls left at least one error line.
    for (const char* line : {"Error getting user by username: ", "Error getting user by email: ",
                             "Error getting user by ID: ", "Error getting all users: ", "Error updating user: ",
                             "Error setting password: ", "Error deleting user: "})
        EXPECT_FALSE(error_lines_with(line).empty()) << line;
    EXPECT_THROW(manager().create_user("new", "new@plant.example", "New", pw("New-Pass-4"), UserRole::VIEWER),
                 sqlite::DatabaseError);
}

}  // namespace
