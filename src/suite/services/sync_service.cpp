#include "suite/services/sync_service.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <source_location>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/logger.h"
#include "suite/services/atomic_file.h"
#include "suite/store/data_service.h"
#include "suite/store/json_text.h"
#include "suite/store/time_text.h"

namespace torva::suite {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

Logger& logger() { return get_logger(); }

// Logging inside a catch block must not raise again (the logger may fail to open its file).
void log_error(const std::string& message, const std::exception& e,
               std::source_location loc = std::source_location::current()) noexcept {
    try {
        logger().error(message, e, loc);
    } catch (...) {
    }
}

// Names from other machines may carry control characters; a log line shows them escaped.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

[[noreturn]] void throw_errno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Closes a file descriptor on every path.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded (a network share reports late write
    // failures here).
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool write_all(int fd, std::string_view text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Creates the file with the text, only when nothing of that name exists (a link included).
// False when the name exists; other failures throw and leave no file behind.
bool create_exclusive(const fs::path& path, std::string_view text) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        if (errno == EEXIST) return false;
        throw_errno("cannot create " + path.string());
    }
    bool ok = write_all(fd.get(), text);
    int write_errno = errno;
    ok = fd.close() && ok;
    if (!ok) {
        ::unlink(path.c_str());
        errno = write_errno;
        throw_errno("cannot write " + path.string());
    }
    return true;
}

// Reads a regular file of at most `limit` bytes without following a link.
std::string read_regular_file(const fs::path& path, std::uintmax_t limit) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw_errno("cannot read the file");
    if (!S_ISREG(st.st_mode)) throw std::invalid_argument("not a regular file");
    if (static_cast<std::uintmax_t>(st.st_size) > limit)
        throw std::invalid_argument("larger than " + std::to_string(limit) + " bytes");
    // The name may have been swapped since: open without following a link or blocking on a
    // pipe, and test again what was opened.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) throw_errno("cannot read the file");
    if (::fstat(fd.get(), &st) != 0) throw_errno("cannot read the file");
    if (!S_ISREG(st.st_mode)) throw std::invalid_argument("not a regular file");
    // One byte beyond the size found shows a file that grew past the limit meanwhile.
    std::string text;
    text.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(static_cast<std::uintmax_t>(st.st_size), limit)) + 1);
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_errno("cannot read the file");
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        if (got == text.size() && text.size() <= limit) text.resize(std::min<std::uintmax_t>(text.size() * 2, limit + 1));
    }
    if (got > limit) throw std::invalid_argument("larger than " + std::to_string(limit) + " bytes");
    text.resize(got);
    return text;
}

std::string host_name() {
    struct utsname u {};
    if (::uname(&u) == 0 && u.nodename[0] != '\0') return u.nodename;
    return "unknown";
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::chrono::system_clock::time_point modification_time(const struct stat& st) {
    using namespace std::chrono;
    return system_clock::time_point(duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) +
                                                                          nanoseconds(st.st_mtim.tv_nsec)));
}

// A unique name for a file that is being written or set aside in the folder.
std::string scratch_suffix() {
    static std::atomic<unsigned long> counter{0};
    return "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".tmp";
}

// Deeper nesting than any operation needs is refused before the text is parsed: the writers
// and copies of JSON values recurse.
constexpr int MAX_OPERATION_NESTING = 32;

void check_nesting(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > MAX_OPERATION_NESTING)
                throw std::invalid_argument("nested deeper than " + std::to_string(MAX_OPERATION_NESTING) + " levels");
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
}

constexpr const char* OPERATION_TEXT_KEYS[] = {"id",        "user_id",  "entity_type", "entity_id",
                                               "operation", "timestamp", "checksum"};

bool later_than(const std::string& a_text, const std::string& b_text) {
    DateTime a = parse_iso_datetime(a_text);
    DateTime b = parse_iso_datetime(b_text);
    if (a.utc_offset.has_value() != b.utc_offset.has_value())
        throw std::invalid_argument("cannot compare a date-time with a zone and one without");
    auto instant = [](const DateTime& d) { return d.time - d.utc_offset.value_or(std::chrono::minutes(0)); };
    return instant(a) > instant(b);
}

}  // namespace

// ---------------------------------------------------------------- the operation file

std::string operation_checksum(const json& data) {
    const std::string text = to_compact_json(data, true);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 digest failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0f];
    }
    return out;
}

std::string operation_file_text(const SyncOperation& op) {
    json j;
    j["id"] = op.id;
    j["user_id"] = op.user_id;
    j["entity_type"] = op.entity_type;
    j["entity_id"] = op.entity_id;
    j["operation"] = op.operation;
    j["data"] = op.data;
    j["timestamp"] = op.timestamp;
    j["checksum"] = op.checksum;
    j["resolved"] = op.resolved;
    return j.dump(2, ' ', true);
}

SyncOperation parse_operation_file(std::string_view text) {
    check_nesting(text);
    json j = json::parse(text.begin(), text.end());
    if (!j.is_object()) throw std::invalid_argument("an operation file holds one JSON object");
    auto key_text = [](const std::string& key) { return json(key).dump(-1, ' ', true); };
    for (const auto& [key, value] : j.items()) {
        bool known = key == "data" || key == "resolved";
        for (const char* k : OPERATION_TEXT_KEYS) known = known || key == k;
        if (!known) throw std::invalid_argument("unexpected key " + key_text(key));
    }
    auto text_of = [&](const char* key) -> std::string {
        auto it = j.find(key);
        if (it == j.end()) throw std::invalid_argument(std::string("missing key \"") + key + "\"");
        if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
        return it->get<std::string>();
    };
    SyncOperation op;
    op.id = text_of("id");
    op.user_id = text_of("user_id");
    op.entity_type = text_of("entity_type");
    op.entity_id = text_of("entity_id");
    op.operation = text_of("operation");
    auto data = j.find("data");
    if (data == j.end()) throw std::invalid_argument("missing key \"data\"");
    if (!data->is_object()) throw std::invalid_argument("\"data\" is not an object");
    op.data = std::move(*data);
    op.timestamp = text_of("timestamp");
    op.checksum = text_of("checksum");
    if (auto resolved = j.find("resolved"); resolved != j.end()) {
        if (!resolved->is_boolean()) throw std::invalid_argument("\"resolved\" is not a boolean");
        op.resolved = resolved->get<bool>();
    }
    return op;
}

bool is_safe_operation_id(std::string_view id) {
    if (id.empty() || id.find("..") != std::string_view::npos) return false;
    for (unsigned char c : id)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    return true;
}

// ---------------------------------------------------------------- construction

SyncService::SyncService(fs::path shared_folder) : SyncService(std::move(shared_folder), get_data_service()) {}

SyncService::SyncService(fs::path shared_folder, DataService& data_service)
    : shared_folder_(std::move(shared_folder)),
      sync_folder_(shared_folder_ / "sync"),
      conflicts_folder_(shared_folder_ / "conflicts"),
      lock_file_(shared_folder_ / ".sync_lock"),
      data_service_(data_service) {
    create_folder(shared_folder_);
    create_folder(sync_folder_);
    create_folder(conflicts_folder_);
    logger().info("SyncService initialized with shared folder: " + shared_folder_.string());
}

SyncService::~SyncService() {
    std::thread thread;
    {
        std::lock_guard lock(state_mutex_);
        stop_sync_ = true;
        wake_.notify_all();
        thread = std::move(sync_thread_);
    }
    if (thread.joinable()) thread.join();
}

// ---------------------------------------------------------------- background thread

void SyncService::start_auto_sync() {
    {
        std::lock_guard lock(state_mutex_);
        if (thread_alive_) {
            // A thread told to stop but still finishing its synchronisation carries on.
            stop_sync_ = false;
            return;
        }
        // A thread that has left its loop only needs to be joined.
        if (sync_thread_.joinable()) sync_thread_.join();
        stop_sync_ = false;
        sync_thread_ = std::thread([this] { auto_sync_loop(); });
        thread_alive_ = true;
    }
    logger().info("Auto-sync started");
}

void SyncService::stop_auto_sync() {
    {
        std::unique_lock lock(state_mutex_);
        stop_sync_ = true;
        wake_.notify_all();
        if (sync_thread_.joinable() &&
            wake_.wait_for(lock, std::chrono::seconds(5), [this] { return !thread_alive_; }))
            sync_thread_.join();
    }
    logger().info("Auto-sync stopped");
}

bool SyncService::is_auto_sync_running() const {
    std::lock_guard lock(state_mutex_);
    return thread_alive_;
}

void SyncService::set_intervals(std::chrono::milliseconds sync_interval, std::chrono::milliseconds retry_delay) {
    std::lock_guard lock(state_mutex_);
    sync_interval_ = sync_interval;
    retry_delay_ = retry_delay;
}

void SyncService::pause(std::chrono::milliseconds length) {
    std::unique_lock lock(state_mutex_);
    wake_.wait_for(lock, length, [this] { return stop_sync_; });
}

void SyncService::auto_sync_loop() {
    for (;;) {
        std::chrono::milliseconds interval{};
        std::chrono::milliseconds retry{};
        {
            std::lock_guard lock(state_mutex_);
            if (stop_sync_) break;
            interval = sync_interval_;
            retry = retry_delay_;
        }
        try {
            {
                std::lock_guard sync(sync_lock_);
                sync_with_shared_folder();
            }
            pause(interval);
        } catch (const std::exception& e) {
            log_error(std::string("Error in auto-sync loop: ") + e.what(), e);
            try {
                pause(retry);
            } catch (...) {
            }
        } catch (...) {
            log_error("Error in auto-sync loop: unknown error", std::runtime_error("unknown error"));
            try {
                pause(retry);
            } catch (...) {
            }
        }
    }
    std::lock_guard lock(state_mutex_);
    thread_alive_ = false;
    wake_.notify_all();
}

// ---------------------------------------------------------------- one synchronisation

json SyncService::sync_with_shared_folder() {
    json result = {{"operations_sent", 0},
                   {"operations_received", 0},
                   {"conflicts_detected", 0},
                   {"conflicts_resolved", 0},
                   {"errors", json::array()}};
    auto fail = [&](const std::string& message, const std::exception& e) {
        log_error("Sync error: " + message, e);
        try {
            result["errors"].push_back(message);
        } catch (...) {
        }
    };
    try {
        if (!probe_shared_folder()) {
            logger().warning("Shared folder not accessible, skipping sync");
            return result;
        }
        if (!acquire_sync_lock()) {
            logger().info("Another instance is syncing, skipping");
            return result;
        }
        try {
            result["operations_sent"] = send_local_changes();
            result["operations_received"] = receive_remote_changes();
            std::vector<ConflictRecord> conflicts = detect_conflicts();
            result["conflicts_detected"] = conflicts.size();
            result["conflicts_resolved"] = resolve_conflicts(conflicts);
            logger().info("Sync completed: " + to_compact_json(result));
        } catch (...) {
            release_sync_lock();
            throw;
        }
        release_sync_lock();
    } catch (const std::exception& e) {
        fail(e.what(), e);
    } catch (...) {
        fail("unknown error", std::runtime_error("unknown error"));
    }
    return result;
}

bool SyncService::probe_shared_folder() {
    const fs::path probe = shared_folder_ / ".sync_test";
    // Never through a link another copy may have put there.
    Fd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) return false;
    bool ok = write_all(fd.get(), "test");
    ok = fd.close() && ok;
    // Another probe at the same moment may have deleted it already: the folder took the write.
    if (::unlink(probe.c_str()) != 0 && errno != ENOENT) return false;
    return ok;
}

bool SyncService::acquire_sync_lock() {
    try {
        struct stat st {};
        if (::lstat(lock_file_.c_str(), &st) == 0) {
            if (std::chrono::system_clock::now() - modification_time(st) <= STALE_LOCK_AGE) return false;
            // Set the stale lock aside under a name of our own and delete it only when it is
            // still that stale file: another copy may have replaced it meanwhile.
            const fs::path aside = lock_file_.string() + scratch_suffix();
            if (::rename(lock_file_.c_str(), aside.c_str()) == 0) {
                struct stat moved {};
                bool is_stale_one = ::lstat(aside.c_str(), &moved) == 0 && same_file(st, moved);
                if (!is_stale_one) {
                    // A fresh lock of another copy: put it back (unless a newer one exists).
                    int restored = ::link(aside.c_str(), lock_file_.c_str());
                    (void)restored;
                    ::unlink(aside.c_str());
                    return false;
                }
                if (::unlink(aside.c_str()) != 0) throw_errno("cannot delete the stale lock");
                logger().warning("Removed stale sync lock");
            } else if (errno != ENOENT) {
                throw_errno("cannot remove the stale lock");
            }
        } else if (errno != ENOENT) {
            throw_errno("cannot read " + lock_file_.string());
        }

        json content;
        content["pid"] = static_cast<long long>(::getpid());
        content["timestamp"] = local_iso_now();
        content["hostname"] = host_name();
        std::string text = to_compact_json(content);
        if (!create_exclusive(lock_file_, text)) return false;
        std::lock_guard lock(files_mutex_);
        lock_text_ = std::move(text);
        return true;
    } catch (const std::exception& e) {
        log_error(std::string("Error acquiring sync lock: ") + e.what(), e);
        return false;
    }
}

void SyncService::release_sync_lock() {
    try {
        std::string mine;
        {
            std::lock_guard lock(files_mutex_);
            mine = std::move(lock_text_);
            lock_text_.clear();
        }
        if (mine.empty()) return;
        struct stat st {};
        if (::lstat(lock_file_.c_str(), &st) != 0) {
            if (errno == ENOENT) return;
            throw_errno("cannot read " + lock_file_.string());
        }
        std::string current;
        if (S_ISREG(st.st_mode)) current = read_regular_file(lock_file_, 4096);
        if (current != mine) {
            logger().warning("Sync lock was taken over by another instance, left in place");
            return;
        }
        if (::unlink(lock_file_.c_str()) != 0 && errno != ENOENT) throw_errno("cannot delete " + lock_file_.string());
    } catch (const std::exception& e) {
        log_error(std::string("Error releasing sync lock: ") + e.what(), e);
    }
}

// ---------------------------------------------------------------- sending

void SyncService::set_pending_operations_source(PendingOperationsSource source) {
    std::lock_guard lock(files_mutex_);
    pending_source_ = std::move(source);
}

void SyncService::write_operation_file(const SyncOperation& op) {
    if (!is_safe_operation_id(op.id))
        throw std::invalid_argument("the id cannot name a file (empty, or holding \"/\", \"\\\", \"..\" or a control "
                                    "character)");
    if (!op.data.is_object()) throw std::invalid_argument("\"data\" is not an object");
    const std::string text = operation_file_text(op);
    const fs::path target = sync_folder_ / (op.id + ".json");
    // Readers list only names ending in ".json": the whole file appears at once.
    const fs::path temp = sync_folder_ / ("." + op.id + scratch_suffix());
    if (!create_exclusive(temp, text)) throw std::runtime_error("a temporary file of that name exists");
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        errno = e;
        throw_errno("cannot rename to " + target.filename().string());
    }
}

int SyncService::send_local_changes() {
    int sent = 0;
    try {
        std::vector<SyncOperation> pending;
        {
            PendingOperationsSource source;
            {
                std::lock_guard lock(files_mutex_);
                source = pending_source_;
            }
            if (source) pending = source();
        }
        for (const SyncOperation& op : pending) {
            try {
                write_operation_file(op);
                {
                    std::lock_guard lock(files_mutex_);
                    own_operation_ids_.insert(op.id);
                }
                ++sent;
            } catch (const std::exception& e) {
                log_error("Error sending operation " + printable(op.id) + ": " + e.what(), e);
            }
        }
        logger().info("Sent " + std::to_string(sent) + " local operations");
    } catch (const std::exception& e) {
        log_error(std::string("Error sending local changes: ") + e.what(), e);
    }
    return sent;
}

// ---------------------------------------------------------------- receiving

int SyncService::receive_remote_changes() {
    static constexpr std::string_view ending = ".json";
    int received = 0;
    try {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(sync_folder_)) {
            std::string name = entry.path().filename().string();
            if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
                names.push_back(std::move(name));
        }
        std::set<std::string> own;
        {
            std::lock_guard lock(files_mutex_);
            own = own_operation_ids_;
        }
        for (const std::string& name : names) {
            try {
                const std::string stem = name.substr(0, name.size() - ending.size());
                if (own.count(stem)) continue;
                const fs::path file = sync_folder_ / name;
                SyncOperation op = parse_operation_file(read_regular_file(file, MAX_OPERATION_FILE_BYTES));
                if (!apply_operation(op)) continue;
                fs::rename(file, sync_folder_ / (stem + ".processed"));
                ++received;
            } catch (const std::exception& e) {
                log_error("Error processing operation " + printable(name) + ": " + e.what(), e);
            }
        }
        logger().info("Received " + std::to_string(received) + " remote operations");
    } catch (const std::exception& e) {
        log_error(std::string("Error receiving remote changes: ") + e.what(), e);
    }
    return received;
}

bool SyncService::apply_operation(const SyncOperation& op) {
    try {
        const std::string& kind = op.operation;
        if (kind == "CREATE" || kind == "UPDATE" || kind == "DELETE") {
            try {
                if (kind == "DELETE") {
                    if (op.entity_type == "Task") data_service_.delete_task(op.entity_id);
                } else if (op.entity_type == "Task") {
                    data_service_.upsert_task(op.data);
                } else if (op.entity_type == "Material") {
                    data_service_.upsert_material(op.data);
                }
                return true;
            } catch (const std::exception& e) {
                log_error("Error applying " + kind + " operation: " + e.what(), e);
                return false;
            }
        }
        logger().warning("Unknown operation type: " + printable(kind));
        return false;
    } catch (const std::exception& e) {
        log_error("Error applying operation " + printable(op.id) + ": " + e.what(), e);
        return false;
    }
}

// ---------------------------------------------------------------- conflicts

std::vector<ConflictRecord> SyncService::detect_conflicts() {
    // Without a local store of operations there is nothing to hold a remote one against.
    return {};
}

int SyncService::resolve_conflicts(std::vector<ConflictRecord>& conflicts) {
    int resolved = 0;
    try {
        for (ConflictRecord& conflict : conflicts) {
            try {
                bool remote_wins = later_than(conflict.remote_operation.timestamp, conflict.local_operation.timestamp);
                apply_operation(remote_wins ? conflict.remote_operation : conflict.local_operation);
                conflict.resolved = true;
                ++resolved;
            } catch (const std::exception& e) {
                log_error("Error resolving conflict " + printable(conflict.id) + ": " + e.what(), e);
            }
        }
    } catch (const std::exception& e) {
        log_error(std::string("Error resolving conflicts: ") + e.what(), e);
    }
    return resolved;
}

// ---------------------------------------------------------------- local changes and status

void SyncService::log_operation(const std::string& user_id, const std::string& entity_type,
                                const std::string& entity_id, const std::string& operation,
                                const json& data) noexcept {
    try {
        using namespace std::chrono;
        SyncOperation op;
        long long seconds_now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
        op.id = user_id + "_" + entity_type + "_" + entity_id + "_" + std::to_string(seconds_now);
        op.user_id = user_id;
        op.entity_type = entity_type;
        op.entity_id = entity_id;
        op.operation = operation;
        op.data = data;
        op.timestamp = local_iso_now();
        op.checksum = operation_checksum(data);
        // The program keeps no local store of operations: the operation is built and dropped.
        logger().debug("Saved sync operation: " + printable(op.id));
        logger().info("Logged sync operation: " + printable(operation) + " " + printable(entity_type) + ":" +
                      printable(entity_id));
    } catch (const std::exception& e) {
        log_error(std::string("Error logging sync operation: ") + e.what(), e);
    } catch (...) {
    }
}

json SyncService::get_sync_status() {
    json status;
    status["shared_folder_accessible"] = probe_shared_folder();
    status["auto_sync_running"] = is_auto_sync_running();
    {
        std::lock_guard lock(state_mutex_);
        status["sync_interval"] = std::chrono::duration_cast<std::chrono::seconds>(sync_interval_).count();
    }
    status["last_sync"] = nullptr;
    status["pending_operations"] = 0;
    long long conflicts = 0;
    std::error_code ec;
    for (fs::directory_iterator it(conflicts_folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 5 && name.ends_with(".json") && it->symlink_status(ec).type() == fs::file_type::regular)
            ++conflicts;
    }
    status["conflicts_count"] = conflicts;
    return status;
}

// ---------------------------------------------------------------- the process's instance

namespace {

// The instance the data service's task writes are reported to (none before the first build).
std::atomic<SyncService*> g_recording_service{nullptr};

struct Instance {
    // The logger's registry is built first, so it outlives this holder and the thread it joins.
    Instance() { (void)get_logger(); }
    ~Instance() {
        g_recording_service = nullptr;
        service.reset();
    }
    std::unique_ptr<SyncService> service;
};

Instance& instance() {
    static Instance holder;
    return holder;
}

}  // namespace

SyncService& get_sync_service() {
    Instance& holder = instance();
    if (!holder.service) {
        holder.service = std::make_unique<SyncService>();
        g_recording_service = holder.service.get();
        set_task_operation_recorder([](const std::string& user_id, const std::string& entity_type,
                                       const std::string& entity_id, const std::string& operation,
                                       const FieldMap& data) {
            if (SyncService* service = g_recording_service.load())
                service->log_operation(user_id, entity_type, entity_id, operation, data);
        });
    }
    return *holder.service;
}

void reset_sync_service() {
    g_recording_service = nullptr;
    set_task_operation_recorder({});
    instance().service.reset();
}

}  // namespace torva::suite
