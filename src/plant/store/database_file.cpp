#include "plant/store/database_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <system_error>

#include "common/logger.h"
#include "common/time_text.h"
#include "plant/store/database.h"
#include "sqlite/online_backup.h"

namespace torva::plant {

namespace fs = std::filesystem;
using sqlite::FileHandle;

namespace {

Logger& logger() { return get_logger("core.database"); }

// The marker's one-byte lock ranges.
constexpr off_t kInUseByte = 0;      // shared: a copy has the file open; exclusive: a restore
constexpr off_t kGateByte = 1;       // exclusive while a copy checks, sets aside or records
constexpr off_t kConnectedByte = 2;  // shared: a copy has a connection open; exclusive: a recovery

// How long the recovery's connections wait for locks of programs other than this one.
constexpr int kRecoveryBusyMs = 5000;
// A write-ahead log holds commits when it is longer than its header.
constexpr std::uintmax_t kWalHeaderBytes = 32;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// A lock of `type` on one byte of the marker.
struct flock one_byte(off_t byte, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    fl.l_pid = 0;
    return fl;
}

// Sets a lock on one byte of the marker: F_RDLCK, F_WRLCK or F_UNLCK. Returns 0 or errno.
int lock_byte(int fd, bool ofd, off_t byte, short type, bool wait) {
    struct flock fl = one_byte(byte, type);
    const int cmd = ofd ? (wait ? F_OFD_SETLKW : F_OFD_SETLK) : (wait ? F_SETLKW : F_SETLK);
    while (::fcntl(fd, cmd, &fl) != 0) {
        if (errno == EINTR) continue;
        return errno;
    }
    return 0;
}

bool is_conflict(int err) { return err == EAGAIN || err == EACCES; }

// The kind of lock another copy holds on one byte of the marker that would refuse `type`
// (F_UNLCK: none). Reading that needs no write access to the marker.
short lock_of_another(int fd, bool ofd, off_t byte, short type) {
    struct flock fl = one_byte(byte, type);
    if (::fcntl(fd, ofd ? F_OFD_GETLK : F_GETLK, &fl) != 0) return F_UNLCK;
    return fl.l_type;
}

// The size of a file, or none when it is missing.
std::optional<std::uintmax_t> size_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uintmax_t>(st.st_size);
}

std::optional<struct timespec> modified_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtim;
}

bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// What a check of a database's content found: empty when quick_check answers "ok".
std::string content_problem(FileHandle& handle) {
    const auto answer = handle.column("PRAGMA quick_check");
    if (answer.size() == 1 && answer.front() == "ok") return {};
    std::string text;
    for (std::size_t i = 0; i < answer.size() && i < 3; ++i) text += (i ? "; " : "") + answer[i];
    return text.empty() ? std::string("quick_check gave no answer") : text;
}

// True for a failure the content itself causes (a damaged page, no database at all), as
// against one of the disk or of the rights, which tells nothing of whether a log fits.
bool is_content_error(const sqlite::DatabaseError& e) {
    const int primary = e.sqlite_code() & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT;
}

bool is_no_space(int system_errno) { return system_errno == ENOSPC || system_errno == EDQUOT; }

bool is_no_space(const sqlite::DatabaseError& e) {
    return (e.sqlite_code() & 0xFF) == SQLITE_FULL || is_no_space(e.system_errno());
}

// The same for a file opened anew; a file SQLite cannot read for its content answers with its
// error. A failure of the disk or of the rights passes on.
std::string content_problem_of(const std::string& path, FileHandle::Mode mode) {
    try {
        FileHandle handle(path, mode, kRecoveryBusyMs);
        return content_problem(handle);
    } catch (const sqlite::DatabaseError& e) {
        if (!is_content_error(e)) throw;
        return e.what();
    }
}

// SQLite's own file object of a handle's main database.
sqlite3_file* main_file_of(FileHandle& handle) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(handle.get(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK) return nullptr;
    return file && file->pMethods ? file : nullptr;
}

// The first bytes of the main file, read through the handle's own descriptor (so no other
// descriptor of this process is opened and closed on a file SQLite holds locks on).
std::optional<std::string> read_head(FileHandle& handle, int bytes) {
    sqlite3_file* file = main_file_of(handle);
    if (!file) return std::nullopt;
    std::string buf(static_cast<std::size_t>(bytes), '\0');
    if (file->pMethods->xRead(file, buf.data(), bytes, 0) != SQLITE_OK) return std::nullopt;
    return buf;
}

[[noreturn]] void throw_errno(const std::string& what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// Writes `size` bytes that `read(buf, n, at)` yields (false: it could not) into a new file `to`.
// A failing write names the system's error (a full disk as a full disk).
void write_copy(const fs::path& to, std::int64_t size, const std::function<bool(char*, int, std::int64_t)>& read,
                const std::string& source) {
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) throw_errno("Cannot make the copy to check", to, errno);
    std::string buf(1 << 16, '\0');
    for (std::int64_t at = 0; at < size;) {
        const int n = static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(buf.size()), size - at));
        if (!read(buf.data(), n, at)) {
            ::close(out);
            throw sqlite::OperationalError("Cannot read " + source + " to check it", SQLITE_IOERR);
        }
        for (int done = 0; done < n;) {
            const ssize_t w = ::pwrite(out, buf.data() + done, static_cast<std::size_t>(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                const int err = w < 0 ? errno : ENOSPC;
                ::close(out);
                throw_errno("Cannot copy " + source + " to check it", to, err);
            }
            done += static_cast<int>(w);
        }
        at += n;
    }
    if (::close(out) != 0) throw_errno("Cannot copy " + source + " to check it", to, errno);
}

// Copies the main file of `from` (read through SQLite's descriptor) to `to`.
void copy_main_file(FileHandle& from, const fs::path& to) {
    sqlite3_file* file = main_file_of(from);
    sqlite3_int64 size = 0;
    if (!file || file->pMethods->xFileSize(file, &size) != SQLITE_OK)
        throw sqlite::OperationalError("Cannot read the size of " + from.path());
    write_copy(to, size, [file](char* buf, int n, std::int64_t at) { return file->pMethods->xRead(file, buf, n, at) == SQLITE_OK; },
               from.path());
}

// Copies a file SQLite holds no lock on (a journal).
void copy_plain_file(const std::string& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw_errno("Cannot open " + from + " to check it", from, errno);
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        const int err = errno;
        ::close(in);
        throw_errno("Cannot read the size of " + from, from, err);
    }
    try {
        write_copy(to, st.st_size, [in](char* buf, int n, std::int64_t at) { return ::pread(in, buf, n, at) == n; }, from);
    } catch (...) {
        ::close(in);
        throw;
    }
    ::close(in);
}

// The system's error number behind a failure, as far as it tells.
int system_errno_of(const std::exception& e) {
    if (const auto* fe = dynamic_cast<const fs::filesystem_error*>(&e)) return fe->code().value();
    if (const auto* de = dynamic_cast<const sqlite::DatabaseError*>(&e))
        return (de->sqlite_code() & 0xFF) == SQLITE_FULL && de->system_errno() == 0 ? ENOSPC : de->system_errno();
    return 0;
}

// The errno for which this process may not write `path`; 0 when it may, or the path is missing.
int write_refusal(const std::string& path) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return 0;
    const int err = errno;
    return err == ENOENT ? 0 : err;
}

// Why a recovery could not run, from the failure: room, rights, or the disk.
DatabaseOpenCause cause_of(const sqlite::DatabaseError& e, DatabaseOpenCause not_writable) {
    switch (e.system_errno()) {
        case ENOSPC:
        case EDQUOT: return DatabaseOpenCause::DiskFull;
        case EACCES:
        case EPERM:
        case EROFS: return not_writable;
        default: break;
    }
    switch (e.sqlite_code() & 0xFF) {
        case SQLITE_FULL: return DatabaseOpenCause::DiskFull;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_CANTOPEN: return not_writable;
        case SQLITE_IOERR: return DatabaseOpenCause::DiskError;
        default: return DatabaseOpenCause::Unknown;
    }
}

// The failure of a recovery that could not run: the log beside `db_path` (a write-ahead log,
// or a rollback journal) stays as it is, and the text says why and what to do.
[[noreturn]] void throw_cannot_recover(const std::string& db_path, bool journal, DatabaseOpenCause cause,
                                       const std::string& detail, int sqlite_code, int system_errno) {
    const std::string log = db_path + (journal ? "-journal" : "-wal");
    const std::string kind = journal ? "rollback journal " : "log ";
    std::string text = "The database file " + db_path + " cannot be opened: ";
    switch (cause) {
        case DatabaseOpenCause::LogNotWritable:
        case DatabaseOpenCause::JournalNotWritable:
            text += journal ? "the file was left in the middle of a write that must be undone and cannot be written: "
                              "make it writable (" + detail + "). The rollback journal " + log +
                                  " stays beside it, untouched, and is rolled back at the next start that may write the file"
                            : "the file has unsaved work in its log and cannot be written: make it writable (" + detail +
                                  "). The log " + log +
                                  " stays beside it, untouched, and is applied at the next start that may write the file";
            cause = journal ? DatabaseOpenCause::JournalNotWritable : DatabaseOpenCause::LogNotWritable;
            break;
        case DatabaseOpenCause::DiskFull:
            text += "the " + kind + log + " left by a copy that ended without closing the file cannot be checked for " +
                    "lack of room: free space on " + disk_of(db_path) + "; " +
                    (journal ? "the journal stays beside the file, untouched" : "the unsaved work is kept in the log") +
                    " (" + detail + ")";
            break;
        default:
            text += "the " + kind + log + " left by a copy that ended without closing the file cannot be checked (" +
                    detail + "); it stays beside the file, untouched";
            break;
    }
    throw LogRecoveryError(text, cause, sqlite_code, system_errno);
}

[[noreturn]] void throw_cannot_recover(const std::string& db_path, bool journal, const sqlite::DatabaseError& e) {
    throw_cannot_recover(db_path, journal,
                         cause_of(e, journal ? DatabaseOpenCause::JournalNotWritable : DatabaseOpenCause::LogNotWritable),
                         e.what(), e.sqlite_code(), e.system_errno());
}

// Each path must be writable by this process, else the recovery cannot run.
void refuse_unless_writable(const std::string& db_path, bool journal, std::initializer_list<std::string> paths) {
    for (const std::string& path : paths)
        if (const int err = write_refusal(path))
            throw_cannot_recover(db_path, journal,
                                 journal ? DatabaseOpenCause::JournalNotWritable : DatabaseOpenCause::LogNotWritable,
                                 errno_text(err) + ": " + path, SQLITE_READONLY, err);
}

// The process's recovery listener and hook.
struct RecoverySeams {
    std::mutex mutex;
    std::function<void(RecoveryStage)> listener;
    std::function<void()> hook;
};
RecoverySeams& recovery_seams() {
    static RecoverySeams seams;
    return seams;
}

void tell(RecoveryStage stage) {
    std::function<void(RecoveryStage)> listener;
    {
        std::lock_guard<std::mutex> lock(recovery_seams().mutex);
        listener = recovery_seams().listener;
    }
    if (listener) listener(stage);
}

void run_recovery_hook() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(recovery_seams().mutex);
        hook = recovery_seams().hook;
    }
    if (hook) hook();
}

}  // namespace

void set_recovery_listener(std::function<void(RecoveryStage)> listener) {
    std::lock_guard<std::mutex> lock(recovery_seams().mutex);
    recovery_seams().listener = std::move(listener);
}

void set_recovery_hook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(recovery_seams().mutex);
    recovery_seams().hook = std::move(hook);
}

std::string disk_of(const std::string& path) {
    std::error_code ec;
    fs::path at = fs::absolute(path, ec).parent_path();
    struct stat here {};
    if (at.empty() || ::stat(at.c_str(), &here) != 0) return at.string();
    while (at.has_parent_path() && at != at.root_path()) {
        const fs::path up = at.parent_path();
        struct stat st {};
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != here.st_dev) break;
        at = up;
    }
    return at.string();
}

const std::vector<std::string>& database_log_suffixes() {
    static const std::vector<std::string> suffixes = {"-wal", "-shm", "-journal"};
    return suffixes;
}

// ---------------------------------------------------------------- marker

DatabaseFileMarker::DatabaseFileMarker(std::string db_path) : db_path_(std::move(db_path)) {
    const fs::path marker = path();
    bool created = false;
    int err = 0;
    fd_ = ::open(marker.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) err = errno;
    if (fd_ < 0 && err == ENOENT) {
        fd_ = ::open(marker.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        err = fd_ < 0 ? errno : 0;
        created = fd_ >= 0;
        if (fd_ < 0 && err == EEXIST) {  // another copy made it just now
            fd_ = ::open(marker.c_str(), O_RDWR | O_CLOEXEC);
            err = fd_ < 0 ? errno : 0;
        }
    }
    if (fd_ < 0 && (err == EACCES || err == EPERM || err == EROFS)) {
        fd_ = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ >= 0 && err == EACCES) {
            // A marker of this user's that took the rights of a file made read-only since: its
            // owner writes it again.
            take_database_rights();
            const int rw = ::open(marker.c_str(), O_RDWR | O_CLOEXEC);
            if (rw >= 0) {
                ::close(fd_);
                fd_ = rw;
            }
        }
        if (fd_ >= 0 && (::fcntl(fd_, F_GETFL) & O_ACCMODE) == O_RDONLY) {
            writable_ = false;
            logger().warning("The marker " + marker.string() + " can only be read (" + errno_text(err) +
                             "): this copy holds its lock, so no restore runs beside it, but it cannot check the "
                             "database file's log. Give the marker the database file's rights.");
        }
    }
    if (fd_ < 0) {
        logger().warning("Cannot make the marker " + marker.string() + " (" + errno_text(err) +
                         "): a restore cannot tell whether other copies have the database open");
        return;
    }
    marker_identity_ = sqlite::descriptor_identity(fd_);
    if (created && ::geteuid() == 0) {
        // As SQLite does for its -wal and -shm: a file made by root belongs to the database's owner.
        struct stat db {};
        if (::stat(db_path_.c_str(), &db) == 0 && ::fchown(fd_, db.st_uid, db.st_gid) != 0) {
            const int e = errno;
            logger().warning("Cannot give the marker " + marker.string() + " the database file's owner: " + errno_text(e));
        }
    }
    take_database_rights();
    err = lock_byte(fd_, ofd_, kInUseByte, F_RDLCK, false);
    if (err == EINVAL) {  // a kernel without open-file description locks
        ofd_ = false;
        err = lock_byte(fd_, ofd_, kInUseByte, F_RDLCK, false);
    }
    if (is_conflict(err)) err = lock_byte(fd_, ofd_, kInUseByte, F_RDLCK, true);  // a restore runs
    if (err != 0) {
        logger().warning("The file system refuses locks on " + marker.string() + " (" + errno_text(err) +
                         "): a restore cannot tell whether other copies have the database open");
        ::close(fd_);
        fd_ = -1;
    }
}

DatabaseFileMarker::~DatabaseFileMarker() {
    if (fd_ >= 0) ::close(fd_);  // releases this copy's locks
}

fs::path DatabaseFileMarker::path() const { return db_path_ + "-open"; }

// The marker takes the database file's permission bits, so every user who may open the file
// may also open the marker (and is seen by the others' restores). Its owner always may write
// it: a file made read-only keeps a marker its owner's copies can still check it with.
void DatabaseFileMarker::take_database_rights() {
    struct stat db {}, mk {};
    if (fd_ < 0 || ::stat(db_path_.c_str(), &db) != 0 || ::fstat(fd_, &mk) != 0) return;
    const mode_t want = (db.st_mode & 0777) | S_IRUSR | S_IWUSR;
    if ((mk.st_mode & 0777) == want) return;
    if (mk.st_uid != ::geteuid() && ::geteuid() != 0) return;  // another user's marker: theirs to set
    if (::fchmod(fd_, want) != 0) {
        const int err = errno;
        logger().warning("Cannot give the marker " + path().string() + " the database file's rights: " + errno_text(err));
    }
}

DatabaseFileMarker::Gate::Gate(DatabaseFileMarker& m) : m_(m) {
    m_.mutex_.lock();
    if (m_.fd_ < 0 || !m_.writable_) return;
    int err = lock_byte(m_.fd_, m_.ofd_, kGateByte, F_WRLCK, false);
    if (is_conflict(err)) {
        // Held for long only while another copy recovers the log (its exclusive lock on the
        // connection byte tells so); this copy waits for it.
        const bool recovery = lock_of_another(m_.fd_, m_.ofd_, kConnectedByte, F_RDLCK) == F_WRLCK;
        if (recovery) tell(RecoveryStage::WaitingForAnotherCopy);
        err = lock_byte(m_.fd_, m_.ofd_, kGateByte, F_WRLCK, true);
        if (recovery) tell(RecoveryStage::Finished);
    }
    if (err != 0) logger().warning("Cannot lock the marker " + m_.path().string() + ": " + errno_text(err));
    held_ = err == 0;
}

DatabaseFileMarker::Gate::~Gate() {
    if (held_) lock_byte(m_.fd_, m_.ofd_, kGateByte, F_UNLCK, false);
    m_.mutex_.unlock();
}

std::optional<DatabaseFileMarker::Recorded> DatabaseFileMarker::recorded() const {
    if (fd_ < 0) return std::nullopt;
    char buf[256];
    const ssize_t n = ::pread(fd_, buf, sizeof buf - 1, 0);
    if (n <= 0) return std::nullopt;
    std::istringstream in(std::string(buf, static_cast<std::size_t>(n)));
    Recorded r;
    if (!(in >> r.database.inode >> r.database.birth_ns) || r.database.inode == 0) return std::nullopt;
    FileIdentity marker;
    if (in >> marker.inode >> marker.birth_ns && marker.inode != 0) r.marker = marker;
    return r;
}

void DatabaseFileMarker::record(const FileIdentity& database) {
    if (fd_ < 0 || !writable_) return;
    const std::string text = database.text() + (marker_identity_ ? " " + marker_identity_->text() : "") + "\n";
    if (::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        ::ftruncate(fd_, static_cast<off_t>(text.size())) != 0) {
        const int err = errno;
        logger().warning("Cannot record the database file's identity in " + path().string() + ": " + errno_text(err));
    }
}

void DatabaseFileMarker::set_aside_logs(const std::string& why) {
    const std::string stamp = get_current_datetime_excel();
    for (const std::string& suffix : database_log_suffixes()) {
        const std::string from = db_path_ + suffix;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(from, ec))) continue;
        std::string to = from + ".orphaned-" + stamp;
        for (int n = 2; fs::exists(fs::symlink_status(to, ec)); ++n)
            to = from + ".orphaned-" + stamp + "-" + std::to_string(n);
        fs::rename(from, to, ec);
        if (ec) {
            if (ec != std::errc::no_such_file_or_directory)
                logger().error("Cannot set aside " + from + " (" + why + "): " + ec.message());
            continue;
        }
        logger().warning("Set aside " + from + " as " + to + ": " + why + "; it is never applied to another file");
        set_aside_.push_back(to);
    }
}

void DatabaseFileMarker::settle(bool at_start) {
    if (fd_ < 0) return;
    bool any_log = false;
    for (const std::string& suffix : database_log_suffixes()) {
        std::error_code ec;
        any_log = any_log || fs::exists(fs::symlink_status(db_path_ + suffix, ec));
    }
    const auto current = file_identity(db_path_);
    const auto known = recorded();
    if (any_log && !current) {
        set_aside_logs(std::string(at_start ? "the start finds no database file " : "the database file ") + db_path_ +
                       (at_start ? "" : " is gone") + ", so the log belongs to no file");
    } else if (any_log) {
        // A marker that is not the file its content names was copied with its folder (or the
        // folder was moved to another disk): the database file and its log came together.
        const bool folder_copied = known && known->marker && marker_identity_ && !same_file(*known->marker, *marker_identity_);
        const std::optional<FileIdentity> owner = known ? std::optional<FileIdentity>(known->database) : opened_;
        if (owner && !same_file(*owner, *current)) {
            if (folder_copied)
                logger().info("The folder of " + db_path_ + " was copied or moved to another disk (the marker " +
                              path().string() + " is a copy): the database file's log came with it and is kept");
            else
                set_aside_logs("it belongs to a database file that is gone; " + db_path_ + " is another file (put back)");
        }
    }
    if (!current) return;
    const bool same_record = known && known->database.text() == current->text() &&
                             (!marker_identity_ || (known->marker && known->marker->text() == marker_identity_->text()));
    if (!same_record) {
        record(*current);
        take_database_rights();
    }
    opened_ = current;
}

void DatabaseFileMarker::settle_at_start() {
    Gate gate(*this);
    settle(true);
}

void DatabaseFileMarker::check_before_connection() {
    if (fd_ < 0) return;
    const auto current = file_identity(db_path_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (current && opened_ && same_file(*current, *opened_)) return;
    }
    Gate gate(*this);
    settle(false);
}

bool DatabaseFileMarker::is_checked_file(const std::optional<FileIdentity>& opened, bool adopt) {
    if (fd_ < 0) return true;
    if (!opened) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (opened_) return same_file(*opened_, *opened);
        if (!adopt) return false;
    }
    // The start's open has just created the file: it is the file from now on.
    Gate gate(*this);
    if (!same_file(file_identity(db_path_), opened)) return false;
    record(*opened);
    take_database_rights();
    opened_ = opened;
    return true;
}

void DatabaseFileMarker::forget_checked_file() {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_.reset();
}

// ---------------------------------------------------------------- connections and recovery

namespace {

bool wal_has_commits(const std::string& db_path) {
    const auto size = size_of(db_path + "-wal");
    return size && *size > kWalHeaderBytes;
}

bool journal_is_hot(const std::string& db_path) {
    const auto size = size_of(db_path + "-journal");
    return size && *size > 0;
}

long long ns_of(const struct timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

// The time of the file's last change: its own, or its log's when that is later.
struct timespec last_change_of(const std::string& db_path) {
    struct timespec changed = modified_of(db_path).value_or(timespec{});
    if (const auto t = modified_of(db_path + "-wal"); t && later(*t, changed)) changed = *t;
    return changed;
}

// After a fold-in the file keeps the time of its last change before it, not the recovery's.
void keep_time_of_last_change(const std::string& db_path, const struct timespec& changed) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, changed};
    if (::utimensat(AT_FDCWD, db_path.c_str(), times, 0) != 0) {
        const int err = errno;
        logger().warning("Cannot keep the time of the last change of " + db_path + ": " + errno_text(err));
    }
}

}  // namespace

std::shared_ptr<const void> DatabaseFileMarker::connect() {
    if (fd_ < 0) return nullptr;
    {
        std::lock_guard<std::mutex> lock(connect_mutex_);
        if (connections_ == 0) take_connected_lock();
        ++connections_;
    }
    // A copy's claim of one connection, released when the connection has closed.
    return std::shared_ptr<const void>(this, [self = shared_from_this()](const DatabaseFileMarker*) { self->disconnect(); });
}

DatabaseFileMarker::LogState DatabaseFileMarker::log_state() const {
    LogState state;
    if (const auto id = file_identity(db_path_)) state.database = id->text();
    struct stat st {};
    if (::stat(db_path_.c_str(), &st) == 0) {
        state.database_size = static_cast<std::uintmax_t>(st.st_size);
        state.database_changed_ns = ns_of(st.st_mtim);
    }
    // The log's header names its generation (its salts change whenever it starts anew). SQLite
    // holds no lock on the log itself, so a descriptor of its own may be opened and closed.
    const std::string wal = db_path_ + "-wal";
    const int fd = ::open(wal.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char head[kWalHeaderBytes];
        const ssize_t n = ::pread(fd, head, sizeof head, 0);
        if (n > 0) state.wal_head.assign(head, static_cast<std::size_t>(n));
        ::close(fd);
    }
    return state;
}

// The first connection of this copy. A log with commits and no connection of any copy open
// means a copy ended without closing the file: the log is recovered before it is used. A log
// that was checked and is kept for lack of room is not checked again while it is the same.
void DatabaseFileMarker::take_connected_lock() {
    const auto wal = size_of(db_path_ + "-wal");
    bool log_waiting = wal ? *wal > kWalHeaderBytes : journal_is_hot(db_path_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kept_ && (!log_waiting || !(kept_->state == log_state()))) kept_.reset();
        if (kept_) log_waiting = false;
    }
    if (writable_ && log_waiting) {
        const int err = lock_byte(fd_, ofd_, kConnectedByte, F_WRLCK, false);
        if (err == 0) {
            tell(RecoveryStage::Recovering);
            try {
                Gate gate(*this);
                run_recovery_hook();
                recover_logs();
            } catch (const LogRecoveryError& e) {
                if (e.cause() != DatabaseOpenCause::LogNotWritable || !another_copy_runs()) {
                    tell(RecoveryStage::Finished);
                    lock_byte(fd_, ofd_, kConnectedByte, F_UNLCK, false);
                    logger().error(e.what());
                    throw;
                }
            } catch (const std::exception& e) {
                logger().error(std::string("Cannot recover the log of ") + db_path_ + ": " + e.what(), e);
            }
            tell(RecoveryStage::Finished);
            if (const int down = lock_byte(fd_, ofd_, kConnectedByte, F_RDLCK, false))
                logger().warning("Cannot lock the marker " + path().string() + ": " + errno_text(down));
            return;
        }
        if (!is_conflict(err)) logger().warning("Cannot lock the marker " + path().string() + ": " + errno_text(err));
    } else if (log_waiting) {
        refuse_a_log_it_cannot_write();
    }
    // Waits while another copy recovers the log.
    int err = lock_byte(fd_, ofd_, kConnectedByte, F_RDLCK, false);
    if (is_conflict(err)) {
        tell(RecoveryStage::WaitingForAnotherCopy);
        err = lock_byte(fd_, ofd_, kConnectedByte, F_RDLCK, true);
        tell(RecoveryStage::Finished);
    }
    if (err != 0) logger().warning("Cannot lock the marker " + path().string() + ": " + errno_text(err));
}

// A copy that may only read the marker cannot recover a log; one that may not write the file
// either must not read it without the log (its commits would be missing) nor let SQLite try.
void DatabaseFileMarker::refuse_a_log_it_cannot_write() {
    if (lock_of_another(fd_, ofd_, kConnectedByte, F_WRLCK) != F_UNLCK) return;  // the log is in use
    const bool journal = !wal_has_commits(db_path_);
    if (!journal && another_copy_runs()) return;
    try {
        refuse_unless_writable(db_path_, journal, {db_path_});
    } catch (const LogRecoveryError& e) {
        logger().error(e.what());
        throw;
    }
}

// A write-ahead log with commits while no copy has a connection open is not always one of a
// copy that ended: a copy between two actions leaves its own log in place when a connection of
// another copy was open as its last one closed (SQLite folds a log in only at the last close on
// the file). While another copy of the program runs, a copy that may not write the file reads
// through such a log as SQLite does; a copy that ended left it, that running copy checks it at
// its next action when it may write the file.
bool DatabaseFileMarker::another_copy_runs() const {
    return lock_of_another(fd_, ofd_, kInUseByte, F_WRLCK) != F_UNLCK;
}

void DatabaseFileMarker::disconnect() {
    std::lock_guard<std::mutex> lock(connect_mutex_);
    if (--connections_ == 0) lock_byte(fd_, ofd_, kConnectedByte, F_UNLCK, false);
}

void DatabaseFileMarker::recover_logs() {
    if (!file_identity(db_path_)) return;
    if (wal_has_commits(db_path_))
        recover_wal();
    else if (journal_is_hot(db_path_))
        recover_journal();
}

// The log of a copy that ended without closing the file. SQLite would replay it at the first
// read and fold it into the file at the last close, whatever file lies under it now. Only a
// failed check sets it aside; when the check cannot run, nothing of it is touched.
void DatabaseFileMarker::recover_wal() {
    const std::string wal = db_path_ + "-wal";
    if (size_of(db_path_).value_or(0) == 0) {
        // SQLite deletes the log of an empty file at the first read.
        set_aside_logs("the database file " + db_path_ + " is empty, so the log does not fit it");
        return;
    }
    refuse_unless_writable(db_path_, false, {db_path_, wal, db_path_ + "-shm"});
    // The time of the last change, before anything is folded in.
    const struct timespec changed = last_change_of(db_path_);

    std::string problem;
    std::optional<KeptLog> kept;
    {
        std::optional<FileHandle> handle;
        try {
            handle.emplace(db_path_, FileHandle::Mode::ReadWrite, 0);
            handle->keep_log_on_close();  // nothing is written back before the check
            if (!same_file(handle->opened_file(), file_identity(db_path_))) return;  // moved: the next check sees it
            if (handle->read_only())
                throw_cannot_recover(db_path_, false, DatabaseOpenCause::LogNotWritable, "SQLite can only read it",
                                     SQLITE_READONLY, 0);
            // Bytes 18 and 19 of the header are 2 in a file that uses a write-ahead log.
            if (const auto head = read_head(*handle, 100); head && ((*head)[18] != 2 || (*head)[19] != 2))
                problem = "the database file uses a rollback journal, so a write-ahead log is not its own";
            // The file to itself while it is checked: a program other than this one that has
            // it open (every open connection holds a shared lock) is using the log, so there
            // is nothing to recover. The log is read into this connection's own memory.
            handle->exec("PRAGMA locking_mode=EXCLUSIVE");
            try {
                handle->exec("BEGIN EXCLUSIVE");
            } catch (const sqlite::DatabaseError& e) {
                const int primary = e.sqlite_code() & 0xFF;
                if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return;
                throw;
            }
            if (problem.empty()) problem = content_problem(*handle);
            // Another program's database (the second window's, put in this one's place) keeps its
            // log as it came: the start stops on that file, naming it, and writes nothing into it.
            if (problem.empty() && foreign_database([&handle](std::string_view sql, const std::vector<std::string>& params) {
                    return handle->column(sql, params);
                })) {
                handle->exec("ROLLBACK");
                return;
            }
            handle->exec(problem.empty() ? "COMMIT" : "ROLLBACK");
        } catch (const LogRecoveryError&) {
            throw;
        } catch (const sqlite::DatabaseError& e) {
            // Only the content's own failure tells that the log does not fit.
            if (!is_content_error(e)) throw_cannot_recover(db_path_, false, e);
            if (problem.empty()) problem = e.what();
        }
        if (problem.empty()) {
            kept = fold_in(*handle, changed);
            if (!kept) return;
        }
    }  // closed without a checkpoint
    if (kept) {
        kept_ = Kept{*kept, log_state(), changed};
        return;
    }
    set_aside_misfit("log", problem);
}

// Folds the checked log into the file. A fold-in that fails (no room for the pages it adds, a
// failing disk) leaves the file complete only with its log: the log is kept, never set aside.
std::optional<KeptLog> DatabaseFileMarker::fold_in(FileHandle& handle, const struct timespec& changed) {
    const std::string wal = db_path_ + "-wal";
    handle.busy_wait(kRecoveryBusyMs);
    bool complete = false;
    try {
        const auto answer = handle.column("PRAGMA wal_checkpoint(TRUNCATE)");
        complete = !answer.empty() && answer.front() == "0";
    } catch (const sqlite::DatabaseError& e) {
        KeptLog kept{wal, is_no_space(e), disk_of(db_path_), e.what()};
        logger().warning("The log " + wal + " of a copy that ended without closing the database fits " + db_path_ +
                         " but cannot be folded in" +
                         (kept.no_space ? ": free space on " + kept.disk + "; " : " (" + kept.error + "); ") +
                         "the unsaved work is kept in the log, every read goes through it, and it is folded in before "
                         "the next change" + (kept.no_space ? " (" + kept.error + ")" : ""));
        return kept;
    }
    if (complete) keep_time_of_last_change(db_path_, changed);
    logger().info("Recovered the log " + wal + " of a copy that ended without closing the database: it fits " + db_path_ +
                  (complete ? " and is folded in" : " and is kept"));
    return std::nullopt;
}

std::optional<KeptLog> DatabaseFileMarker::kept_log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!kept_) return std::nullopt;
    return kept_->log;
}

bool DatabaseFileMarker::retry_fold_in(sqlite3* db) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!kept_) return true;
    struct timespec changed = kept_->changed;
    if (const auto t = modified_of(db_path_ + "-wal"); t && later(*t, changed)) changed = *t;
    int frames = -1, folded = -1;
    const int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &frames, &folded);
    if (rc == SQLITE_OK && frames == folded) {
        keep_time_of_last_change(db_path_, changed);
        logger().info("The log " + kept_->log.log + " kept beside " + db_path_ + " is folded in now");
        kept_.reset();
        return true;
    }
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) kept_->log.error = sqlite3_errmsg(db);
    kept_->state = log_state();  // the attempt may have written pages into the file
    return false;
}

// A log whose result failed its check: set aside when the file as it lies passes the check;
// when the file is damaged without the log too, the log is not the fault and stays.
void DatabaseFileMarker::set_aside_misfit(const std::string& kind, const std::string& problem) {
    std::string alone;
    try {
        alone = content_problem_of(db_path_, FileHandle::Mode::AsItIs);
    } catch (const sqlite::DatabaseError& e) {
        throw_cannot_recover(db_path_, kind == "journal", e);
    }
    if (alone.empty()) {
        set_aside_logs("it does not fit the database file (" + problem + "); the file opens as it was");
        return;
    }
    logger().error("The database file " + db_path_ + " is damaged with its " + kind + " (" + problem +
                   ") and without it (" + alone + "); the " + kind + " stays beside it. Restore a backup.");
}

// A rollback journal of a copy that ended in the middle of a write: SQLite writes the journal
// back into the file at the first read. It is tried on a copy of the file first, then rolled
// back here, so the log tells what happened.
void DatabaseFileMarker::recover_journal() {
    const std::string journal = db_path_ + "-journal";
    const fs::path folder = fs::path(db_path_).parent_path();
    // The rollback writes the file and deletes the journal from its folder.
    refuse_unless_writable(db_path_, true, {db_path_, journal, folder.empty() ? std::string(".") : folder.string()});
    // Only one copy recovers at a time, so the copy has one name; one left by a copy that ended
    // during the check is replaced.
    const fs::path scratch = db_path_ + "-check";
    auto remove_scratch = [&] {
        std::error_code ec;
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(scratch.string() + suffix, ec);
    };
    std::string problem;
    remove_scratch();
    try {
        {
            FileHandle live(db_path_, FileHandle::Mode::AsItIs, kRecoveryBusyMs);
            copy_main_file(live, scratch);
        }
        copy_plain_file(journal, scratch.string() + "-journal");
        problem = content_problem_of(scratch.string(), FileHandle::Mode::ReadWrite);
    } catch (const std::exception& e) {
        remove_scratch();
        const int err = system_errno_of(e);
        logger().warning("Cannot try the rollback journal " + journal + " on a copy of the file" +
                         (is_no_space(err) ? ": there is no room for the copy, free space on " + disk_of(db_path_) + " ("
                                           : " (") +
                         e.what() + "); it is rolled back without the trial");
        roll_back_journal();
        return;
    }
    remove_scratch();
    if (!problem.empty()) {
        set_aside_misfit("journal", problem);
        return;
    }
    roll_back_journal();
}

// The first read of the live file rolls its hot journal back.
void DatabaseFileMarker::roll_back_journal() {
    const std::string journal = db_path_ + "-journal";
    try {
        FileHandle live(db_path_, FileHandle::Mode::ReadWrite, kRecoveryBusyMs);
        if (live.read_only())
            throw_cannot_recover(db_path_, true, DatabaseOpenCause::JournalNotWritable, "SQLite can only read it",
                                 SQLITE_READONLY, 0);
        live.scalar("SELECT count(*) FROM sqlite_master");
    } catch (const LogRecoveryError&) {
        throw;
    } catch (const sqlite::DatabaseError& e) {
        throw_cannot_recover(db_path_, true, e);
    }
    if (journal_is_hot(db_path_))
        logger().warning("The rollback journal " + journal + " of a copy that ended in the middle of a write fits " +
                         db_path_ + " but is still beside it after the first read");
    else
        logger().info("The rollback journal " + journal + " of a copy that ended in the middle of a write fits " +
                      db_path_ + " and was rolled back");
}

// ---------------------------------------------------------------- restore

bool DatabaseFileMarker::try_sole_use() {
    if (fd_ < 0) return true;
    const int err = lock_byte(fd_, ofd_, kInUseByte, F_WRLCK, false);
    if (err == 0) return true;
    if (is_conflict(err)) return false;
    logger().warning("Cannot test the marker " + path().string() + " for other copies: " + errno_text(err));
    return true;
}

void DatabaseFileMarker::release_sole_use() {
    if (fd_ < 0) return;
    if (const int err = lock_byte(fd_, ofd_, kInUseByte, F_RDLCK, false))
        logger().warning("Cannot release the marker " + path().string() + ": " + errno_text(err));
}

std::vector<std::string> DatabaseFileMarker::set_aside_files() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_aside_;
}

}  // namespace torva::plant
