#pragma once
// Files that hold secrets (password hashes, session tokens, settings) are for the user who runs
// the program alone: folders 0700, files 0600 on POSIX systems, whatever the umask.
#include <filesystem>

namespace torva {

// Creates the folder (its parent must exist) for the owner alone, or takes the group's and
// others' rights from a folder of this user that is already there (one of another owner keeps
// its rights). Throws std::filesystem::filesystem_error when it cannot be made.
void ensure_owner_only_directory(const std::filesystem::path& dir);
// Creates the file empty for the owner alone when it is missing, or takes the group's and
// others' rights from a file of this user that is already there (one of another owner keeps
// its rights). Throws std::filesystem::filesystem_error when it cannot be made.
void ensure_owner_only_file(const std::filesystem::path& file);
// Whether users other than the owner may read the file (its group or others have the read right).
bool readable_by_others(const std::filesystem::path& file);

}  // namespace torva
