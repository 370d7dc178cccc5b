#include "plant/store/database_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>
#include <system_error>

#include "common/logger.h"
#include "common/time_text.h"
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

// Sets a lock on one byte of the marker: F_RDLCK, F_WRLCK or F_UNLCK. Returns 0 or errno.
int lock_byte(int fd, bool ofd, off_t byte, short type, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    fl.l_pid = 0;
    const int cmd = ofd ? (wait ? F_OFD_SETLKW : F_OFD_SETLK) : (wait ? F_SETLKW : F_SETLK);
    while (::fcntl(fd, cmd, &fl) != 0) {
        if (errno == EINTR) continue;
        return errno;
    }
    return 0;
}

bool is_conflict(int err) { return err == EAGAIN || err == EACCES; }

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

// The same for a file opened anew; a file SQLite cannot read answers with its error.
std::string content_problem_of(const std::string& path, FileHandle::Mode mode) {
    try {
        FileHandle handle(path, mode, kRecoveryBusyMs);
        return content_problem(handle);
    } catch (const sqlite::DatabaseError& e) {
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

// Copies the main file of `from` (read through SQLite's descriptor) to `to`.
void copy_main_file(FileHandle& from, const fs::path& to) {
    sqlite3_file* file = main_file_of(from);
    sqlite3_int64 size = 0;
    if (!file || file->pMethods->xFileSize(file, &size) != SQLITE_OK)
        throw sqlite::OperationalError("Cannot read the size of " + from.path());
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        const int err = errno;
        throw fs::filesystem_error("Cannot make the copy to check", to, std::error_code(err, std::generic_category()));
    }
    std::string buf(1 << 16, '\0');
    for (sqlite3_int64 at = 0; at < size;) {
        const int n = static_cast<int>(std::min<sqlite3_int64>(static_cast<sqlite3_int64>(buf.size()), size - at));
        if (file->pMethods->xRead(file, buf.data(), n, at) != SQLITE_OK || ::pwrite(out, buf.data(), n, at) != n) {
            ::close(out);
            throw sqlite::OperationalError("Cannot copy " + from.path() + " to check it");
        }
        at += n;
    }
    ::close(out);
}

}  // namespace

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
        if (fd_ >= 0) {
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
// may also open the marker (and is seen by the others' restores).
void DatabaseFileMarker::take_database_rights() {
    struct stat db {}, mk {};
    if (fd_ < 0 || ::stat(db_path_.c_str(), &db) != 0 || ::fstat(fd_, &mk) != 0) return;
    const mode_t want = db.st_mode & 0777;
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
    const int err = lock_byte(m_.fd_, m_.ofd_, kGateByte, F_WRLCK, true);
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

// The first connection of this copy. A log with commits and no connection of any copy open
// means a copy ended without closing the file: the log is recovered before it is used.
void DatabaseFileMarker::take_connected_lock() {
    const auto wal = size_of(db_path_ + "-wal");
    const bool log_waiting = wal ? *wal > kWalHeaderBytes : journal_is_hot(db_path_);
    if (writable_ && log_waiting) {
        const int err = lock_byte(fd_, ofd_, kConnectedByte, F_WRLCK, false);
        if (err == 0) {
            try {
                Gate gate(*this);
                recover_logs();
            } catch (const std::exception& e) {
                logger().error(std::string("Cannot recover the log of ") + db_path_ + ": " + e.what(), e);
            }
            if (const int down = lock_byte(fd_, ofd_, kConnectedByte, F_RDLCK, false))
                logger().warning("Cannot lock the marker " + path().string() + ": " + errno_text(down));
            return;
        }
        if (!is_conflict(err)) logger().warning("Cannot lock the marker " + path().string() + ": " + errno_text(err));
    }
    // Waits while another copy recovers the log.
    if (const int err = lock_byte(fd_, ofd_, kConnectedByte, F_RDLCK, true))
        logger().warning("Cannot lock the marker " + path().string() + ": " + errno_text(err));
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
// read and fold it into the file at the last close, whatever file lies under it now.
void DatabaseFileMarker::recover_wal() {
    const std::string wal = db_path_ + "-wal";
    if (size_of(db_path_).value_or(0) == 0) {
        // SQLite deletes the log of an empty file at the first read.
        set_aside_logs("the database file " + db_path_ + " is empty, so the log does not fit it");
        return;
    }
    // The time of the last change, before anything is folded in.
    struct timespec changed = modified_of(db_path_).value_or(timespec{});
    if (const auto t = modified_of(wal); t && later(*t, changed)) changed = *t;

    std::string problem;
    {
        std::optional<FileHandle> handle;
        try {
            handle.emplace(db_path_, FileHandle::Mode::ReadWrite, 0);
            handle->keep_log_on_close();  // nothing is written back before the check
            if (!same_file(handle->opened_file(), file_identity(db_path_))) return;  // moved: the next check sees it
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
            handle->exec(problem.empty() ? "COMMIT" : "ROLLBACK");
            if (problem.empty()) {
                handle->busy_wait(kRecoveryBusyMs);
                const auto answer = handle->column("PRAGMA wal_checkpoint(TRUNCATE)");
                const bool complete = !answer.empty() && answer.front() == "0";
                if (complete) {
                    const struct timespec times[2] = {{0, UTIME_OMIT}, changed};
                    if (::utimensat(AT_FDCWD, db_path_.c_str(), times, 0) != 0) {
                        const int err = errno;
                        logger().warning("Cannot keep the time of the last change of " + db_path_ + ": " + errno_text(err));
                    }
                }
                logger().info("Recovered the log " + wal + " of a copy that ended without closing the database: it fits " +
                              db_path_ + (complete ? " and is folded in" : " and is kept"));
                return;
            }
        } catch (const sqlite::DatabaseError& e) {
            if (problem.empty()) problem = e.what();
        }
    }  // closed without a checkpoint
    set_aside_misfit("log", problem);
}

// A log whose result failed its check: set aside when the file as it lies passes the check;
// when the file is damaged without the log too, the log is not the fault and stays.
void DatabaseFileMarker::set_aside_misfit(const std::string& kind, const std::string& problem) {
    const std::string alone = content_problem_of(db_path_, FileHandle::Mode::AsItIs);
    if (alone.empty()) {
        set_aside_logs("it does not fit the database file (" + problem + "); the file opens as it was");
        return;
    }
    logger().error("The database file " + db_path_ + " is damaged with its " + kind + " (" + problem +
                   ") and without it (" + alone + "); the " + kind + " stays beside it. Restore a backup.");
}

// A rollback journal of a copy that ended in the middle of a write: SQLite writes the journal
// back into the file at the first read. It is tried on a copy of the file first.
void DatabaseFileMarker::recover_journal() {
    const std::string journal = db_path_ + "-journal";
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
        fs::copy_file(journal, scratch.string() + "-journal", fs::copy_options::overwrite_existing);
        problem = content_problem_of(scratch.string(), FileHandle::Mode::ReadWrite);
    } catch (const std::exception& e) {
        remove_scratch();
        logger().warning("Cannot try the rollback journal " + journal + " on a copy of the file: " + e.what());
        return;
    }
    remove_scratch();
    if (problem.empty()) {
        logger().info("The rollback journal " + journal + " of a copy that ended in the middle of a write fits " +
                      db_path_ + " and is rolled back");
        return;
    }
    set_aside_misfit("journal", problem);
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
