#pragma once
// Test support: another copy of the second shell whose administrator works in User Management,
// a real process built from the shell's own user manager (see suite_user_peer.cpp).
#include <filesystem>

#include "command_peer.h"

namespace torva::testing {

// Another copy of the second shell with an administrator in User Management
// (torva_suite_user_peer, see suite_user_peer.cpp), on the database file.
class SuiteUserPeer : public CommandPeer {
public:
    explicit SuiteUserPeer(const std::filesystem::path& db_file)
        : CommandPeer({peer_program("torva_suite_user_peer"), QString::fromStdString(db_file.string())}) {}
};

}  // namespace torva::testing
