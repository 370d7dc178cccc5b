#pragma once
// The shared synchronisation folder as one synchronisation opens it, and the file access that
// never follows a link there.
//
// Other copies, perhaps on other machines, write into this folder: nothing found there is
// trusted. The folder itself is opened by its configured path (which may be a link, such as one
// to a network share's mount); its subfolders sync and conflicts and the files .sync_lock and
// .sync_test are reached only through it, by name, without following a link. Every name given
// to the functions below is one entry of a folder opened that way, never a path.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace torva::suite {

// A file descriptor, closed on every path.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports whether the close succeeded (a network share reports late write
    // failures here).
    bool close();

private:
    int fd_;
};

// What the writability probe found: whether the folder took the write, the system's error
// number when it did not, and the time the folder's file system gave the probe file (the
// folder's clock), when it did.
struct ProbeResult {
    bool ok = false;
    int error = 0;
    std::optional<std::chrono::system_clock::time_point> folder_time;
};

// The shared folder as one synchronisation sees it. `refusal` says why the folder cannot be
// used (empty when it can); `root` is not valid when the folder cannot be opened.
struct SharedFolder {
    std::filesystem::path path;
    Fd root;
    Fd sync;
    Fd conflicts;
    std::string refusal;

    // Opens the folder and its subfolders through it; with `create_missing` a missing subfolder
    // is made. A link (or anything but a folder) in a subfolder's place, or anything but a
    // plain file at .sync_lock or .sync_test, sets `refusal` ("shared_data/sync is a link").
    // Other failures throw.
    static SharedFolder open(const std::filesystem::path& path, bool create_missing);
    // The writability probe: writes "test" into .sync_test, notes its time and deletes it.
    ProbeResult probe() const;
    // "{folder}/{name}", for messages.
    std::string named(std::string_view name) const;
};

// A file of the shared folder as it was seen (device, inode, size, modification and change
// times), so that a change shows, and what became of it.
struct FileMemo {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    long long size = 0;
    long long modified_ns = 0;
    long long changed_ns = 0;
    // Refused for what it holds: not read again while it stays the same. Otherwise it could
    // not be read this time and is tried again, but its failure is not logged again.
    bool refused = false;
    std::string reason;
    // For an operation stamped too far ahead: its stamp's sort key (it is read again once its
    // time is within the bound) and who made it.
    std::string waits_until;
    std::string user_id;
    // The last look at the folder that found it; the others are forgotten.
    std::uint64_t seen_round = 0;

    static FileMemo of(const struct stat& st, bool refused, std::string reason, std::uint64_t round);
    // True while the file shows the same device, inode, size and times.
    bool unchanged(const struct stat& st) const;
};

[[noreturn]] void throw_errno(const std::string& what);

bool write_all(int fd, std::string_view text);
// Creates the file `name` in the folder with the text, only when nothing of that name exists
// (a link included). False when the name exists; other failures throw and leave no file.
bool create_exclusive_at(int dir, const std::string& name, std::string_view text);
// Reads the regular file `name` of at most `limit` bytes, without following a link or blocking
// on a pipe. `opened` receives what was opened (st_mode 0 when nothing was). A link, a folder
// or a larger file throws std::invalid_argument; a failure of the system std::system_error.
std::string read_regular_at(int dir, const std::string& name, std::uintmax_t limit, struct stat& opened);
// Calls `on_name` with each name in the folder (without "." and ".."), in the order the file
// system gives.
void each_name(int dir, const std::function<void(std::string)>& on_name);
// Writes the text as `name`.json in the folder as a whole: a hidden temporary name first (see
// scratch_suffix), then a rename, so readers listing names ending in ".json" never see part of
// it. With `replace` false an existing file of that name is never replaced.
void write_whole_file(int dir, const std::string& name, const std::string& text, bool replace,
                      const std::string& copy_token);

// A unique name ending for a file that this copy (marked by its token) is writing or setting
// aside in the folder: ".{token}.{pid}.{n}.tmp".
std::string scratch_suffix(const std::string& copy_token);
// True for a name scratch_suffix() made for this copy's token: ".{name}.{token}.{pid}.{n}.tmp"
// (".sync_lock.{token}.{pid}.{n}.tmp" for a lock set aside). Another program's temporary
// files, and other copies', are not.
bool is_own_scratch_name(std::string_view name, std::string_view copy_token);

bool same_file(const struct stat& a, const struct stat& b);
std::chrono::system_clock::time_point modification_time(const struct stat& st);
long long nanoseconds_of(const struct timespec& t);
// The machine's network node name, or "unknown".
std::string host_name();

}  // namespace torva::suite
