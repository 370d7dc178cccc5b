#pragma once
// Whole-file writes of the second shell's services: the bytes go to a hidden temporary file
// beside the target, are flushed to disk and renamed over the target, so a reader never sees
// half a file and a failed write keeps the older one.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace torva::suite {

// A fresh hidden name beside the target (".{name}.{random}.tmp").
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// Writes `bytes` to `target` through a temporary file and a rename; the file gets `mode` (less
// what the umask takes). Throws std::filesystem::filesystem_error (naming the target) when any
// step fails; the temporary file is removed then.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0644);

// Renames a finished temporary file over the target; on failure removes it and throws.
void replace_file(const std::filesystem::path& temporary, const std::filesystem::path& target);

// A folder that cannot be made because something that is no folder has its name.
class FolderInTheWayError : public std::runtime_error {
public:
    FolderInTheWayError(const std::string& message, std::filesystem::path absolute_path)
        : std::runtime_error(message), path_(std::move(absolute_path)) {}
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// Makes the folder when it is missing (its parent must exist); nothing when it is there.
// When a file (or anything but a folder) stands at its path, throws FolderInTheWayError
// "The folder {path} cannot be made: a file of that name is in the way ({absolute path}).
// Move or rename that file, then start again."; other failures throw filesystem_error.
void create_folder(const std::filesystem::path& folder);
// The same for the folder and each missing parent, the nearest parent in the way named.
void create_folders(const std::filesystem::path& folder);

// Copies a file that could not be read aside as "{name}.corrupt-{YYYYmmdd_HHMMSS}" in its
// folder (with "-2", "-3", ... when that name is taken) and returns the copy's path.
std::filesystem::path copy_aside_as_corrupt(const std::filesystem::path& file);

}  // namespace torva::suite
