#include "plant/store/database_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>

#include "common/logger.h"
#include "common/time_text.h"

namespace torva::plant {

namespace fs = std::filesystem;

namespace {

Logger& logger() { return get_logger("core.database"); }

// The marker's two one-byte lock ranges.
constexpr off_t kInUseByte = 0;  // shared: a copy has the file open; exclusive: a restore
constexpr off_t kGateByte = 1;   // exclusive while a copy checks, sets aside or records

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

}  // namespace

// ---------------------------------------------------------------- identity

std::string FileIdentity::text() const { return std::to_string(inode) + " " + std::to_string(birth_ns); }

std::optional<FileIdentity> FileIdentity::parse(const std::string& text) {
    std::istringstream in(text);
    FileIdentity id;
    if (!(in >> id.inode >> id.birth_ns) || id.inode == 0) return std::nullopt;
    return id;
}

std::optional<FileIdentity> file_identity(const fs::path& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0) return std::nullopt;
    FileIdentity id;
    id.inode = st.stx_ino;
    if (st.stx_mask & STATX_BTIME)
        id.birth_ns = static_cast<long long>(st.stx_btime.tv_sec) * 1000000000LL + st.stx_btime.tv_nsec;
    return id;
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
    if (a.inode != b.inode) return false;
    return a.birth_ns == 0 || b.birth_ns == 0 || a.birth_ns == b.birth_ns;
}

const std::vector<std::string>& database_log_suffixes() {
    static const std::vector<std::string> suffixes = {"-wal", "-shm", "-journal"};
    return suffixes;
}

// ---------------------------------------------------------------- marker

DatabaseFileMarker::DatabaseFileMarker(std::string db_path) : db_path_(std::move(db_path)) {
    const fs::path marker = path();
    fd_ = ::open(marker.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        logger().warning("Cannot make the marker " + marker.string() + " (" + errno_text(errno) +
                         "): a restore cannot tell whether other copies have the database open");
        return;
    }
    int err = lock_byte(fd_, ofd_, kInUseByte, F_RDLCK, false);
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

DatabaseFileMarker::Gate::Gate(DatabaseFileMarker& m) : m_(m) {
    m_.mutex_.lock();
    if (m_.fd_ < 0) return;
    const int err = lock_byte(m_.fd_, m_.ofd_, kGateByte, F_WRLCK, true);
    if (err != 0)
        logger().warning("Cannot lock the marker " + m_.path().string() + ": " + errno_text(err));
    held_ = err == 0;
}

DatabaseFileMarker::Gate::~Gate() {
    if (held_) lock_byte(m_.fd_, m_.ofd_, kGateByte, F_UNLCK, false);
    m_.mutex_.unlock();
}

std::optional<FileIdentity> DatabaseFileMarker::recorded() const {
    if (fd_ < 0) return std::nullopt;
    char buf[128];
    const ssize_t n = ::pread(fd_, buf, sizeof buf - 1, 0);
    if (n <= 0) return std::nullopt;
    return FileIdentity::parse(std::string(buf, static_cast<std::size_t>(n)));
}

void DatabaseFileMarker::record(const FileIdentity& id) {
    if (fd_ < 0) return;
    const std::string text = id.text() + "\n";
    if (::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        ::ftruncate(fd_, static_cast<off_t>(text.size())) != 0)
        logger().warning("Cannot record the database file's identity in " + path().string() + ": " +
                         errno_text(errno));
}

void DatabaseFileMarker::record_opened() {
    if (fd_ < 0) return;
    const auto current = file_identity(db_path_);
    if (!current) return;
    const auto known = recorded();
    if (!known || known->text() != current->text()) record(*current);
    opened_ = current;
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

void DatabaseFileMarker::settle_logs(bool at_start) {
    if (fd_ < 0) return;
    bool any_log = false;
    for (const std::string& suffix : database_log_suffixes()) {
        std::error_code ec;
        any_log = any_log || fs::exists(fs::symlink_status(db_path_ + suffix, ec));
    }
    if (!any_log) return;
    const auto current = file_identity(db_path_);
    if (!current) {
        set_aside_logs(std::string(at_start ? "the start finds no database file " : "the database file ") + db_path_ +
                       (at_start ? "" : " is gone") + ", so the log belongs to no file");
        return;
    }
    auto owner = recorded();
    if (!owner) owner = opened_;
    if (owner && !same_file(*owner, *current))
        set_aside_logs("it belongs to a database file that is gone; " + db_path_ + " is another file (put back)");
}

void DatabaseFileMarker::check_before_connection() {
    if (fd_ < 0) return;
    const auto current = file_identity(db_path_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (current && opened_ && same_file(*current, *opened_)) return;
    }
    Gate gate(*this);
    settle_logs(false);
    record_opened();
}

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
