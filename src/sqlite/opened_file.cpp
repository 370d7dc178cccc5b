#include "sqlite/opened_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "sqlite/error.h"

namespace torva::sqlite {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- identity

std::string FileIdentity::text() const { return std::to_string(inode) + " " + std::to_string(birth_ns); }

std::optional<FileIdentity> FileIdentity::parse(const std::string& text) {
    std::istringstream in(text);
    FileIdentity id;
    if (!(in >> id.inode >> id.birth_ns) || id.inode == 0) return std::nullopt;
    return id;
}

namespace {

std::optional<FileIdentity> identity_of(int dirfd, const char* path, int flags) {
    struct statx st {};
    if (::statx(dirfd, path, flags, STATX_INO | STATX_BTIME, &st) != 0) return std::nullopt;
    FileIdentity id;
    id.inode = st.stx_ino;
    if (st.stx_mask & STATX_BTIME)
        id.birth_ns = static_cast<long long>(st.stx_btime.tv_sec) * 1000000000LL + st.stx_btime.tv_nsec;
    return id;
}

}  // namespace

std::optional<FileIdentity> file_identity(const fs::path& path) { return identity_of(AT_FDCWD, path.c_str(), 0); }

std::optional<FileIdentity> descriptor_identity(int fd) { return identity_of(fd, "", AT_EMPTY_PATH); }

bool same_file(const FileIdentity& a, const FileIdentity& b) {
    if (a.inode != b.inode) return false;
    return a.birth_ns == 0 || b.birth_ns == 0 || a.birth_ns == b.birth_ns;
}

bool same_file(const std::optional<FileIdentity>& a, const std::optional<FileIdentity>& b) {
    return a && b && same_file(*a, *b);
}

// ---------------------------------------------------------------- the descriptor SQLite opens

namespace {

// The files a thread's sqlite3_open_v2 call opened, by the path SQLite passed to open(2). Armed
// only around that call on this thread; every other open of SQLite passes straight through.
struct OpenCapture {
    std::vector<std::pair<std::string, std::optional<FileIdentity>>> opened;
};
thread_local OpenCapture* t_capture = nullptr;

using OpenCall = int (*)(const char*, int, int);
OpenCall g_system_open = nullptr;

int capturing_open(const char* path, int flags, int mode) {
    const int fd = g_system_open(path, flags, mode);
    if (fd >= 0 && t_capture) {
        const int saved = errno;
        t_capture->opened.emplace_back(path, descriptor_identity(fd));
        errno = saved;
    }
    return fd;
}

// Puts capturing_open into the unix VFS's table of system calls (shared by all its variants),
// once, before the first handle of the process opens.
void install_capture() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
        if (!vfs || vfs->iVersion < 3 || !vfs->xGetSystemCall || !vfs->xSetSystemCall) return;
        auto current = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
        if (!current) return;
        g_system_open = current;
        if (vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&capturing_open)) != SQLITE_OK)
            g_system_open = nullptr;
    });
}

struct ArmCapture {
    OpenCapture capture;
    OpenCapture* previous;
    ArmCapture() : previous(t_capture) { t_capture = &capture; }
    ~ArmCapture() { t_capture = previous; }
};

}  // namespace

OpenedHandle OpenedHandle::open(const std::string& path, int flags) noexcept {
    install_capture();
    OpenedHandle h;
    ArmCapture arm;
    const int rc = sqlite3_open_v2(path.c_str(), &h.db, flags, nullptr);
    if (rc != SQLITE_OK) {
        h.rc = h.db ? sqlite3_extended_errcode(h.db) : rc;
        h.error = h.db ? sqlite3_errmsg(h.db) : "unable to open database file";
        h.system_errno = h.db ? sqlite3_system_errno(h.db) : 0;
        if (h.db) sqlite3_close_v2(h.db);
        h.db = nullptr;
        return h;
    }
    sqlite3_extended_result_codes(h.db, 1);
    const char* main = sqlite3_db_filename(h.db, "main");
    if (!main || !*main) return h;  // in memory or a temporary file
    for (auto it = arm.capture.opened.rbegin(); it != arm.capture.opened.rend(); ++it)
        if (it->first == main) {
            h.file = it->second;
            return h;
        }
    // No open(2) for the main file: SQLite reused a descriptor it keeps for a file this process
    // has open already, chosen by the path's inode at that moment. The path's identity is that
    // file's as long as the path still names the descriptor's file.
    auto id = file_identity(main);
    if (id && !main_file_moved(h.db)) h.file = id;
    return h;
}

void OpenedHandle::close() noexcept {
    if (db) {
        sqlite3_close_v2(db);
        db = nullptr;
    }
    held.reset();
}

bool main_file_moved(sqlite3* db) {
    int moved = 0;
    if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return false;
    return moved != 0;
}

void keep_log_on_close(sqlite3* db) {
    if (db) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

}  // namespace torva::sqlite
