/*
 * Works on the shared folder through open directory descriptors: names are opened, created, listed
 * and renamed relative to a folder, and links are refused rather than followed. Fd owns one
 * descriptor and closes it. write_whole_file writes a dot-prefixed temporary file named by
 * scratch_suffix and renames it into place; is_own_scratch_name recognises such names so that only
 * this copy's leftovers are swept. FileMemo records a file's identity, size and times so that a
 * file judged once is not read again while it stays unchanged. SharedFolder::open opens the root
 * and its sync and conflicts subfolders and records in refusal what stands in their place; probe
 * tests that the folder accepts a write and reads the folder's clock from the file it wrote.
 */
#include "suite/services/sync_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace torva::suite {

namespace fs = std::filesystem;

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

// The move target closes its own descriptor first; exchange leaves the source at -1, so its
// destructor closes nothing.
Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// The descriptor is cleared before closing, so it is never closed twice even when close fails; on
// an Fd that holds nothing, ::close(-1) fails and this returns false.
bool Fd::close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

void throw_errno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

bool write_all(int fd, std::string_view text) {
    const char* p = text.data();
    std::size_t left = text.size();
    // A short write continues from where it stopped and an interrupted one is retried. A write of
    // zero bytes counts as failure so the loop cannot spin, and errno is left from the failing
    // call.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool create_exclusive_at(int dir, const std::string& name, std::string_view text) {
    Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        // Only a name that is already taken gives false; every other failure throws.
        if (errno == EEXIST) return false;
        throw_errno("cannot create " + name);
    }
    bool ok = write_all(fd.get(), text);
    // errno is saved because close and unlinkat may overwrite it. A failed close also counts as a
    // failed write, and the partial file is removed so that no half-written file stays under the
    // name.
    int write_errno = errno;
    ok = fd.close() && ok;
    if (!ok) {
        ::unlinkat(dir, name.c_str(), 0);
        errno = write_errno;
        throw_errno("cannot write " + name);
    }
    return true;
}

std::string read_regular_at(int dir, const std::string& name, std::uintmax_t limit, struct stat& opened) {
    opened = {};
    // O_NOFOLLOW makes a link fail with ELOOP, which is reported as not a regular file. O_NONBLOCK
    // keeps the open of a FIFO from blocking before fstat rejects it.
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ELOOP) throw std::invalid_argument("not a regular file");
        throw_errno("cannot read the file");
    }
    // opened is filled before any later check fails, so a caller can still use the stat of a file
    // it refused.
    if (::fstat(fd.get(), &opened) != 0) throw_errno("cannot read the file");
    if (!S_ISREG(opened.st_mode)) throw std::invalid_argument("not a regular file");
    if (static_cast<std::uintmax_t>(opened.st_size) > limit)
        throw std::invalid_argument("larger than " + std::to_string(limit) + " bytes");
    // One byte beyond the size found shows a file that grew past the limit meanwhile.
    std::string text;
    text.resize(static_cast<std::size_t>(opened.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        // With limit 100 and size 40, the buffer starts at 41 bytes and doubles when full (82,
        // then capped at 101). Filling 101 bytes means the file grew past the limit.
        if (got == text.size()) {
            if (text.size() > limit) break;
            text.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(text.size() * 2, limit + 1)));
        }
        ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_errno("cannot read the file");
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) throw std::invalid_argument("larger than " + std::to_string(limit) + " bytes");
    text.resize(got);
    return text;
}

void each_name(int dir, const std::function<void(std::string)>& on_name) {
    // fdopendir owns the descriptor it gets and closedir closes it, so a duplicate is listed and
    // the caller's dir stays open.
    int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw_errno("cannot list the folder");
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        int e = errno;
        ::close(copy);
        errno = e;
        throw_errno("cannot list the folder");
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
    ::rewinddir(listing);
    for (;;) {
        // errno is cleared so that a null from readdir can be told apart as either the end of the
        // listing or an error.
        errno = 0;
        struct dirent* entry = ::readdir(listing);
        if (!entry) {
            if (errno != 0) throw_errno("cannot list the folder");
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        on_name(std::string(name));
    }
}

void write_whole_file(int dir, const std::string& name, const std::string& text, bool replace,
                      const std::string& copy_token) {
    const std::string target = name + ".json";
    // The leading dot and the suffix make the temporary name one that is_own_scratch_name
    // recognises and that never ends in ".json".
    const std::string temp = "." + name + scratch_suffix(copy_token);
    if (!create_exclusive_at(dir, temp, text)) throw std::runtime_error("a temporary file of that name exists");
    int rc = 0;
    if (replace) {
        // With replace, renameat swaps the complete file in, so a reader sees either the old text
        // or the new one, never a partial write.
        rc = ::renameat(dir, temp.c_str(), dir, target.c_str());
    } else {
        // RENAME_NOREPLACE fails with EEXIST when the target exists, so an existing file is never
        // overwritten.
        rc = ::renameat2(dir, temp.c_str(), dir, target.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system that cannot rename without replacing: a new link fails as well
            // when the name is taken.
            rc = ::linkat(dir, temp.c_str(), dir, target.c_str(), 0);
            if (rc == 0) ::unlinkat(dir, temp.c_str(), 0);
        }
    }
    if (rc != 0) {
        int e = errno;
        ::unlinkat(dir, temp.c_str(), 0);
        errno = e;
        throw_errno(e == EEXIST ? target + " exists already" : "cannot rename to " + target);
    }
}

std::string scratch_suffix(const std::string& copy_token) {
    static std::atomic<unsigned long> counter{0};
    // The pid separates processes that share a token, and the atomic counter separates calls
    // within one process; for example, token k gives ".k.4321.7.tmp".
    return "." + copy_token + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".tmp";
}

bool is_own_scratch_name(std::string_view name, std::string_view copy_token) {
    // An empty token never matches, so with no token nothing counts as this copy's own.
    if (copy_token.empty() || name.size() < 2 || name[0] != '.' || !name.ends_with(".tmp")) return false;
    name.remove_suffix(4);
    // Two trailing parts that are all digits are stripped, the counter first and then the pid:
    // ".op.k.4321.7" becomes ".op.k".
    for (int part = 0; part < 2; ++part) {
        std::size_t dot = name.rfind('.');
        if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
        for (char c : name.substr(dot + 1))
            if (c < '0' || c > '9') return false;
        name = name.substr(0, dot);
    }
    const std::string mark = "." + std::string(copy_token);
    // At least one character beyond the leading dot must come before the mark; ".op.k" passes for
    // token k, but ".k" alone does not.
    return name.size() > mark.size() + 1 && name.ends_with(mark);
}

bool same_file(const struct stat& a, const struct stat& b) {
    // A new inode or a new modification time means that another file now stands under the name.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::chrono::system_clock::time_point modification_time(const struct stat& st) {
    using namespace std::chrono;
    return system_clock::time_point(duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) +
                                                                          nanoseconds(st.st_mtim.tv_nsec)));
}

long long nanoseconds_of(const struct timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

std::string host_name() {
    struct utsname u {};
    if (::uname(&u) == 0 && u.nodename[0] != '\0') return u.nodename;
    return "unknown";
}

FileMemo FileMemo::of(const struct stat& st, bool refused, std::string reason, std::uint64_t round) {
    return FileMemo{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    static_cast<long long>(st.st_size),    nanoseconds_of(st.st_mtim),
                    nanoseconds_of(st.st_ctim),            refused,
                    std::move(reason),                     {},
                    {},                                    round};
}

bool FileMemo::unchanged(const struct stat& st) const {
    // The status change time is compared as well, since it moves with every write or metadata
    // change.
    return static_cast<std::uint64_t>(st.st_dev) == device && static_cast<std::uint64_t>(st.st_ino) == inode &&
           static_cast<long long>(st.st_size) == size && nanoseconds_of(st.st_mtim) == modified_ns &&
           nanoseconds_of(st.st_ctim) == changed_ns;
}

// ---------------------------------------------------------------- the folder

std::string SharedFolder::named(std::string_view name) const { return (path / name).string(); }

SharedFolder SharedFolder::open(const fs::path& path, bool create_missing) {
    SharedFolder folder;
    folder.path = path;
    // When the root cannot be opened, the folder comes back with an invalid root and no refusal,
    // and the caller must check root.
    folder.root = Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.root.valid()) return folder;
    const int root = folder.root.get();
    auto what_stands = [&](const char* name, const struct stat& st) {
        return folder.named(name) + (S_ISLNK(st.st_mode) ? " is a link" : " is not a folder");
    };
    for (auto [name, fd] : {std::pair{"sync", &folder.sync}, std::pair{"conflicts", &folder.conflicts}}) {
        *fd = Fd(::openat(root, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A missing subfolder is made only when create_missing is set; EEXIST is tolerated because
        // another copy may make it at the same moment.
        if (!fd->valid() && errno == ENOENT && create_missing) {
            if (::mkdirat(root, name, 0755) != 0 && errno != EEXIST) throw_errno("cannot make " + folder.named(name));
            *fd = Fd(::openat(root, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (fd->valid()) continue;
        struct stat st {};
        // A subfolder that cannot be opened yet exists is a link or a non-folder, and only the
        // first such finding goes into refusal. A missing subfolder with create_missing unset
        // stays invalid without any refusal.
        if (::fstatat(root, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (folder.refusal.empty()) folder.refusal = what_stands(name, st);
        } else if (errno != ENOENT || create_missing) {
            throw_errno("cannot open " + folder.named(name));
        }
    }
    for (const char* name : {".sync_lock", ".sync_test"}) {
        struct stat st {};
        // These names may be absent, but when present they must be regular files, since they are
        // written through.
        if (folder.refusal.empty() && ::fstatat(root, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
            folder.refusal = folder.named(name) + (S_ISLNK(st.st_mode) ? " is a link" : " is not a file");
    }
    return folder;
}

ProbeResult SharedFolder::probe() const {
    ProbeResult result;
    const int dir = root.get();
    // Never through a link another copy may have put there.
    Fd fd(::openat(dir, ".sync_test", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        result.error = errno;
        return result;
    }
    bool ok = write_all(fd.get(), "test");
    if (!ok) result.error = errno;
    struct stat st {};
    // The modification time of the file just written is the folder's file-system clock at this
    // moment, read before the file is removed.
    if (ok && ::fstat(fd.get(), &st) == 0) result.folder_time = modification_time(st);
    if (!fd.close() && ok) {
        ok = false;
        result.error = errno;
    }
    // Another probe at the same moment may have deleted it already: the folder took the write.
    if (::unlinkat(dir, ".sync_test", 0) != 0 && errno != ENOENT && ok) {
        ok = false;
        result.error = errno;
    }
    result.ok = ok;
    return result;
}

}  // namespace torva::suite
