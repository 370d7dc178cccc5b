#pragma once
// Which file a database handle really has open, and what its close may do to the files beside it.
//
// SQLite opens the main database file by its path and, at the first read, its write-ahead log
// and shared-memory index by name (FILE-wal, FILE-shm). A file renamed or put back under the
// path between a check and the open is opened all the same, and its first read then takes the
// log beside the path, whichever file that log belongs to. The handles of this layer therefore
// learn the identity of the descriptor SQLite actually opened (read as SQLite opens it, through
// the unix VFS's table of system calls) and tell whether the path still names that file. (At
// the close SQLite itself neither checkpoints nor deletes anything when the path no longer names
// the file; a handle can also be closed without a checkpoint on purpose.)
#if defined(TORVA_NO_SQLITE_HEADERS)
#error "Views and dialogs reach the database only through services: no SQLite header here."
#endif
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace torva::sqlite {

// Which file a path or descriptor names: its inode and, where the file system records it, its
// birth time (which tells a new file from an old one whose inode number it reuses).
struct FileIdentity {
    unsigned long long inode = 0;
    long long birth_ns = 0;  // 0: not recorded by the file system
    std::string text() const;
    static std::optional<FileIdentity> parse(const std::string& text);
};
// None when the path names no file.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);
std::optional<FileIdentity> descriptor_identity(int fd);
// Same inode, and the same birth time when both know one.
bool same_file(const FileIdentity& a, const FileIdentity& b);
bool same_file(const std::optional<FileIdentity>& a, const std::optional<FileIdentity>& b);

// An open sqlite3 handle with what its opening found. The owner closes it with close().
struct OpenedHandle {
    sqlite3* db = nullptr;  // none when the open failed
    // A failed open: SQLite's result code and message, and the system's error number of the
    // failing call (0: none known).
    int rc = SQLITE_OK;
    std::string error;
    int system_errno = 0;
    // The main file SQLite opened: the identity of its own descriptor, or, when SQLite reused a
    // descriptor it keeps for a file this process has open already, the identity of the path
    // while it still names that file. None for an in-memory database or when it cannot be told.
    std::optional<FileIdentity> file;
    // Released after the close (a lock that must outlive SQLite's last work on the file).
    std::shared_ptr<const void> held;

    // Opens `path` with sqlite3_open_v2 and `flags` (extended result codes on). Never throws:
    // a failure leaves db empty and says why.
    static OpenedHandle open(const std::string& path, int flags) noexcept;
    void close() noexcept;
};

// True when the path of the handle's main file no longer names the file it has open (deleted,
// renamed, or another file in its place).
bool main_file_moved(sqlite3* db);
// The handle's close neither checkpoints the log into the file nor deletes it.
void keep_log_on_close(sqlite3* db);

}  // namespace torva::sqlite
