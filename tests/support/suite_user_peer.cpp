// torva_suite_user_peer: another copy of the second shell whose administrator works in User
// Management, built from the shell's own user manager. `torva_suite_user_peer DB_FILE` opens
// DB_FILE through the data service and the user manager as the shell's start does, prints
// "= ready" and then answers one command a line on standard input with one line beginning
// "= " (its log lines may come between):
//   login NAME PASSWORD   logs in as that account; later changes are made as it:
//                         "= logged-in ROLE" or "= refused"
//   edit NAME FIELD VALUE opens the account's form and saves FIELD (email, full_name, role or
//                         is_active, "1" or "0") changed to VALUE, as User Management saves a
//                         form: "= saved", "= denied", "= changed", "= refused", "= locked"
//                         or "= failed"
//   create NAME ROLE PASSWORD  adds the account NAME@plant.example: "= created"
//   delete NAME           removes the account: "= deleted" or "= gone"
//   reset NAME PASSWORD   sets the account's password: "= reset" or "= gone"
//   has PERMISSION        whether the logged-in user holds it now: "= true" or "= false"
//   hold-role NAME ROLE   another copy's change of the account's role whose transaction stays
//                         open, holding the write lock: "= held"
//   commit                commits what hold-role left open: "= committed"
//   quit                  ends the process (also the end of standard input)
// A refused administration change answers "= denied"; any other failure "= error: " and its
// text.
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "suite/services/user_manager.h"
#include "suite/store/data_service.h"

using namespace torva::suite;

namespace {

constexpr const char* kAnswer = "= ";

void answer(const std::string& text) { std::cout << kAnswer << text << std::endl; }

const char* failure_word(AccountFailure f) {
    switch (f) {
        case AccountFailure::None: return "saved";
        case AccountFailure::Denied: return "denied";
        case AccountFailure::Changed: return "changed";
        case AccountFailure::Refused: return "refused";
        case AccountFailure::DatabaseLocked: return "locked";
        case AccountFailure::Failed: break;
    }
    return "failed";
}

std::optional<Permission> permission_named(const std::string& text) {
    for (Permission p : ALL_PERMISSIONS)
        if (text == permission_value(p)) return p;
    return std::nullopt;
}

std::string id_of(UserManager& users, const std::string& name) {
    auto row = users.get_user_by_username(name);
    if (!row) return {};
    return (*row)["id"].get<std::string>();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: torva_suite_user_peer DB_FILE" << std::endl;
        return 2;
    }
    try {
        DataService data(argv[1]);
        UserManager users(data);
        std::optional<User> me;
        std::optional<torva::sqlite::Connection> held;
        answer("ready");
        std::string line;
        while (std::getline(std::cin, line) && line != "quit") {
            std::istringstream in(line);
            std::string command;
            in >> command;
            try {
                if (command == "login") {
                    std::string name, password;
                    in >> name >> password;
                    me = users.authenticate_user(name, password);
                    answer(me ? std::string("logged-in ") + user_role_value(me->role) : "refused");
                } else if (command == "edit") {
                    std::string name, field, value;
                    in >> name >> field >> value;
                    auto row = users.get_user_by_username(name);
                    if (!row) throw std::runtime_error("no account " + name);
                    FieldMap changes = FieldMap::object();
                    if (field == "is_active")
                        changes[field] = value == "1";
                    else
                        changes[field] = value;
                    const long long version = (*row)["row_version"].get<long long>();
                    answer(failure_word(users.update_user_as(me, (*row)["id"].get<std::string>(), changes, version)));
                } else if (command == "create") {
                    std::string name, role, password;
                    in >> name >> role >> password;
                    users.create_user_as(me, name, name + "@plant.example", "Full " + name, password,
                                         user_role_from_value(role));
                    answer("created");
                } else if (command == "delete") {
                    std::string name;
                    in >> name;
                    answer(users.delete_user_as(me, id_of(users, name)) ? "deleted" : "gone");
                } else if (command == "reset") {
                    std::string name, password;
                    in >> name >> password;
                    answer(users.set_password_as(me, id_of(users, name), password) ? "reset" : "gone");
                } else if (command == "has") {
                    std::string permission;
                    in >> permission;
                    auto p = permission_named(permission);
                    if (!p) throw std::runtime_error("no permission " + permission);
                    answer(users.has_permission(me, *p) ? "true" : "false");
                } else if (command == "hold-role") {
                    std::string name, role;
                    in >> name >> role;
                    held.emplace(data.get_connection());
                    held->begin_immediate();
                    held->execute(
                        "UPDATE users SET role = ?, row_version = COALESCE(row_version, 0) + 1 WHERE username = ?",
                        {role, name});
                    answer("held");
                } else if (command == "commit") {
                    if (!held) throw std::runtime_error("nothing held");
                    held->commit();
                    held.reset();
                    answer("committed");
                } else {
                    answer("error: unknown command " + command);
                }
            } catch (const AccessDeniedError&) {
                answer("denied");
            } catch (const std::exception& e) {
                answer(std::string("error: ") + e.what());
            }
        }
        return 0;
    } catch (const std::exception& e) {
        answer(std::string("error: ") + e.what());
        return 1;
    }
}
