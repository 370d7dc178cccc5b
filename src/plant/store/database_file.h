#pragma once
// What a running copy of the program keeps beside its database file, torva_clean.db:
//
// - The marker torva_clean.db-open. Every copy holds a shared lock on it (an open-file
//   description lock, which works on a local disk and, through the lock services of NFS and
//   SMB, on a network share) for as long as its Database lives. A restore tests at once,
//   without waiting, whether it is the only copy: it tries to turn its own shared lock into
//   an exclusive one, which fails while any other copy holds its lock.
// - In the marker's content, the identity of the database file (inode and birth time) that
//   the copies opened last. SQLite finds the write-ahead log and its index by name only
//   (torva_clean.db-wal, -shm; a rollback journal torva_clean.db-journal), so a log left by a
//   deleted file would be replayed onto any file put in its place. A log beside a file that
//   is missing, or beside a file other than the recorded one, belongs to no file: it is
//   renamed aside (torva_clean.db-wal.orphaned-<stamp>), never deleted, with a warning naming
//   it, before any connection opens the file.
//
// The check, the renaming and the recording run under a second, exclusive lock of the marker
// (the gate), so two copies never rename a log that the other has just begun to use.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace torva::plant {

// Which file a path names: its inode and, where the file system records it, its birth time
// (which tells a new file from an old one whose inode number it reuses).
struct FileIdentity {
    unsigned long long inode = 0;
    long long birth_ns = 0;  // 0: not recorded by the file system
    std::string text() const;
    static std::optional<FileIdentity> parse(const std::string& text);
};
// None when the path names no file.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);
// Same inode, and the same birth time when both know one.
bool same_file(const FileIdentity& a, const FileIdentity& b);

// The files SQLite keeps beside a database file, by suffix.
const std::vector<std::string>& database_log_suffixes();

class DatabaseFileMarker {
public:
    // Opens (creating) the marker beside `db_path` and takes this copy's shared lock on it,
    // waiting while a restore of another copy holds the exclusive one. When the marker cannot
    // be made (a folder without write permission) or the file system refuses locks, the
    // marker is unavailable: a warning is logged and the checks below do nothing.
    explicit DatabaseFileMarker(std::string db_path);
    ~DatabaseFileMarker();
    DatabaseFileMarker(const DatabaseFileMarker&) = delete;
    DatabaseFileMarker& operator=(const DatabaseFileMarker&) = delete;

    bool available() const { return fd_ >= 0; }
    std::filesystem::path path() const;

    // Before the constructor's first connection: sets aside a log that belongs to no file
    // (the database missing, or not the recorded file), then runs `open` (which opens the
    // file, creating it when missing) and records the identity of the file it opened, all
    // under the gate.
    template <class Open>
    auto open_checked(Open&& open) {
        Gate gate(*this);
        settle_logs(true);
        auto result = open();
        record_opened();
        return result;
    }

    // Before each later connection: when the file is gone or is no longer the file this copy
    // opened, sets aside its log (under the gate, checking again there) and, for a file put
    // back, records it. Costs one stat when nothing changed.
    void check_before_connection();

    // Tries, without waiting, to become the only copy with the file open: true when no other
    // copy holds its lock; the exclusive lock is then held until release_sole_use(). Also
    // true when the marker is unavailable (nothing can be told then; logged).
    bool try_sole_use();
    void release_sole_use();

    // The logs set aside by this copy, newest last (for the log and tests).
    std::vector<std::string> set_aside_files() const;

private:
    class Gate {
    public:
        explicit Gate(DatabaseFileMarker& m);
        ~Gate();
        Gate(const Gate&) = delete;
        Gate& operator=(const Gate&) = delete;

    private:
        DatabaseFileMarker& m_;
        bool held_ = false;
    };
    // Under the gate. `at_start`: a log beside a missing file is set aside too (the start
    // creates a new file); otherwise only when the file is missing or not the recorded one.
    void settle_logs(bool at_start);
    void set_aside_logs(const std::string& why);
    void record_opened();
    std::optional<FileIdentity> recorded() const;
    void record(const FileIdentity& id);

    std::string db_path_;
    int fd_ = -1;
    bool ofd_ = true;  // open-file description locks; else classic record locks
    mutable std::mutex mutex_;
    std::optional<FileIdentity> opened_;  // the file this copy opened last
    std::vector<std::string> set_aside_;
};

}  // namespace torva::plant
