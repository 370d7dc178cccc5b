/*
 * Folder creation and whole-file replacement that survives a crash. write_file_atomically writes
 * the bytes to a fresh hidden name from temporary_path_for, flushes and closes it, then hands it
 * to replace_file, whose rename puts it in place of the target in one step. Each failing step
 * unlinks the temporary file and throws the saved errno as a filesystem_error naming the target.
 * create_folders recurses up to the first parent that is a folder, then makes each folder on the
 * way back down through create_folder.
 */
#include "suite/services/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "common/time_text.h"

namespace torva::suite {

namespace fs = std::filesystem;

namespace {

// Pairs the saved errno with the path passed in, which is the target, so a message names the file
// the caller asked for and not the hidden temporary one.
[[noreturn]] void fail(int err, const std::string& what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

}  // namespace

void create_folder(const fs::path& folder) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    // A symlink to a folder counts as the folder. A dangling symlink or any other entry falls
    // through to the in-the-way error.
    if (fs::is_directory(status) || (fs::is_symlink(status) && fs::is_directory(folder, ec))) return;
    if (fs::exists(status)) {
        const fs::path absolute = fs::absolute(folder, ec);
        throw FolderInTheWayError("The folder " + folder.string() + " cannot be made: a file of that name is in the way (" +
                                      absolute.string() + "). Move or rename that file, then start again.",
                                  absolute);
    }
    // The throwing overload, so a missing parent or a denied permission surfaces as
    // filesystem_error.
    fs::create_directory(folder);
}

void create_folders(const fs::path& folder) {
    const fs::path parent = folder.parent_path();
    // Stops at a relative path's first component, whose parent is empty, and at the root, which is
    // its own parent.
    if (!parent.empty() && parent != folder) {
        std::error_code ec;
        if (!fs::is_directory(parent, ec)) create_folders(parent);
    }
    create_folder(folder);
}

fs::path temporary_path_for(const fs::path& target) {
    return target.parent_path() / ("." + target.filename().string() + "." + new_uuid().substr(0, 8) + ".tmp");
}

void replace_file(const fs::path& temporary, const fs::path& target) {
    // rename replaces the target in one step within one file system, which is why the temporary
    // name sits in the target's own folder.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temporary.c_str());
        fail(err, "Cannot replace the file", target);
    }
}

void write_file_atomically(const fs::path& target, std::string_view bytes, unsigned mode) {
    fs::path tmp = temporary_path_for(target);
    // O_EXCL refuses a name that already exists, so a clash of random names fails instead of
    // writing into another file.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) fail(errno, "Cannot create the file", target);
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            // A write interrupted by a signal is retried, and a short write only advances the
            // pointer.
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            fail(err, "Cannot write the file", target);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // fsync comes before the rename, so the name never points at bytes that are not yet on disk.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        fail(err, "Cannot write the file", target);
    }
    replace_file(tmp, target);
}

fs::path copy_aside_as_corrupt(const fs::path& file) {
    std::string base = file.filename().string() + ".corrupt-" + get_current_datetime_excel();
    fs::path copy = file.parent_path() / base;
    // Tries -2, -3 and so on until a name is free.
    for (int n = 2; fs::exists(copy); ++n) copy = file.parent_path() / (base + "-" + std::to_string(n));
    fs::copy_file(file, copy, fs::copy_options::none);
    return copy;
}

}  // namespace torva::suite
