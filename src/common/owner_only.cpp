#include "common/owner_only.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace torva {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// Best effort: a file of another owner (a folder set up for several users by hand) keeps its
// rights, since only its owner may change them, and the program goes on using it.
void take_others_rights(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) == 0 || st.st_uid != ::geteuid()) return;
    (void)::chmod(path.c_str(), st.st_mode & S_IRWXU);
}

}  // namespace

void ensure_owner_only_directory(const fs::path& dir) {
    if (::mkdir(dir.c_str(), S_IRWXU) == 0) {
        // The umask may have taken the owner's own rights; a new folder is 0700 exactly.
        if (::chmod(dir.c_str(), S_IRWXU) != 0) fail("cannot set the rights of", dir, errno);
        return;
    }
    const int err = errno;
    std::error_code ec;
    if (err != EEXIST || !fs::is_directory(dir, ec)) fail("cannot create directory", dir, err);
    take_others_rights(dir);
}

void ensure_owner_only_file(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno != EEXIST) fail("cannot create file", file, errno);
    take_others_rights(file);
}

bool readable_by_others(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace torva
