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
#include "common/time_text.h"
#include "suite/services/atomic_file.h"
#include "suite/store/data_service.h"
#include "suite/store/sync_journal.h"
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

// A time stamp as a sort key of fixed width, "YYYY-MM-DDTHH:MM:SS.ffffff" (one with a zone
// taken at UTC), so that keys compare as the times do. Throws std::invalid_argument for a text
// that is no date-time.
std::string stamp_key(const std::string& timestamp) {
    DateTime d = parse_iso_datetime(timestamp);
    std::string text = format_local_iso(d.time - d.utc_offset.value_or(std::chrono::minutes(0)));
    if (text.find('.') == std::string::npos) text += ".000000";
    return text;
}

// The id parts as a file name allows them: a separator, point or control character becomes
// "-", so the id never holds "/", "\\" or "..".
std::string id_part(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == '.' || u < 0x20 || u == 0x7f) c = '-';
    }
    return out;
}

// A UTC time as the data service stamps it ("%Y-%m-%dT%H:%M:%SZ").
std::string utc_stamp(std::chrono::system_clock::time_point t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

JournalOperation to_journal(const SyncOperation& op, const std::string& stamp) {
    return JournalOperation{op.id,        op.user_id,   op.entity_type, op.entity_id, op.operation,
                            to_compact_json(op.data), op.timestamp, op.checksum, stamp};
}

SyncOperation from_journal(const JournalOperation& j) {
    SyncOperation op;
    op.id = j.id;
    op.user_id = j.user_id;
    op.entity_type = j.entity_type;
    op.entity_id = j.entity_id;
    op.operation = j.operation;
    op.data = json::parse(j.data);
    op.timestamp = j.timestamp;
    op.checksum = j.checksum;
    return op;
}

json conflict_json(const ConflictRecord& c) {
    auto operation_json = [](const SyncOperation& op) { return json::parse(operation_file_text(op)); };
    json j;
    j["id"] = c.id;
    j["entity_type"] = c.entity_type;
    j["entity_id"] = c.entity_id;
    j["local_operation"] = operation_json(c.local_operation);
    j["remote_operation"] = operation_json(c.remote_operation);
    j["conflict_type"] = c.conflict_type;
    j["created_at"] = c.created_at;
    j["resolved"] = c.resolved;
    return j;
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
      data_service_(data_service),
      journal_(std::make_unique<SyncJournal>(data_service)),
      clock_(local_now) {
    create_folder(shared_folder_);
    create_folder(sync_folder_);
    create_folder(conflicts_folder_);
    logger().info("SyncService initialized with shared folder: " + shared_folder_.string());
}

namespace {
// The service the data service's task writes are recorded by (none before one is named).
std::atomic<SyncService*> g_recording_service{nullptr};
}  // namespace

SyncService::~SyncService() {
    SyncService* self = this;
    if (g_recording_service.compare_exchange_strong(self, nullptr)) set_task_operation_recorder({});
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
            std::unordered_set<std::string> pending = journal_->pending_entities();
            result["operations_sent"] = send_local_changes();
            ReceiveCounts counts = receive_remote_changes(std::move(pending));
            result["operations_received"] = counts.received;
            result["conflicts_detected"] = counts.conflicts_detected;
            result["conflicts_resolved"] = counts.conflicts_resolved;
            remove_expired_files();
            logger().info("Sync completed: " + to_compact_json(result));
            journal_->set_last_sync(local_iso_now());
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

void SyncService::set_sent_file_hook(SentFileHook hook) {
    std::lock_guard lock(files_mutex_);
    sent_file_hook_ = std::move(hook);
}

void SyncService::set_operation_clock(OperationClock clock) {
    std::lock_guard lock(files_mutex_);
    clock_ = clock ? std::move(clock) : OperationClock(local_now);
}

namespace {

// Writes the text under `name` in `folder` as a whole: a hidden temporary name first, then a
// rename, so readers listing names ending in ".json" never see part of it.
void write_whole_file(const fs::path& folder, const std::string& name, const std::string& text) {
    const fs::path target = folder / (name + ".json");
    const fs::path temp = folder / ("." + name + scratch_suffix());
    if (!create_exclusive(temp, text)) throw std::runtime_error("a temporary file of that name exists");
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        errno = e;
        throw_errno("cannot rename to " + target.filename().string());
    }
}

}  // namespace

void SyncService::write_operation_file(const SyncOperation& op) {
    if (!is_safe_operation_id(op.id))
        throw std::invalid_argument("the id cannot name a file (empty, or holding \"/\", \"\\\", \"..\" or a control "
                                    "character)");
    if (!op.data.is_object()) throw std::invalid_argument("\"data\" is not an object");
    write_whole_file(sync_folder_, op.id, operation_file_text(op));
}

int SyncService::send_local_changes() {
    int sent = 0;
    try {
        SentFileHook hook;
        {
            std::lock_guard lock(files_mutex_);
            hook = sent_file_hook_;
        }
        // Operations count as sent once their files are in place, marked a hundred at a time:
        // a copy stopped before the mark writes the same files again under the same ids.
        std::vector<std::string> in_place;
        auto mark = [&] {
            journal_->mark_sent(in_place, utc_timestamp());
            sent += static_cast<int>(in_place.size());
            in_place.clear();
        };
        for (const JournalOperation& pending : journal_->pending()) {
            try {
                SyncOperation op = from_journal(pending);
                write_operation_file(op);
                if (hook) hook(op);
                in_place.push_back(op.id);
            } catch (const std::exception& e) {
                log_error("Error sending operation " + printable(pending.id) + ": " + e.what(), e);
            }
            if (in_place.size() >= 100) mark();
        }
        mark();
        logger().info("Sent " + std::to_string(sent) + " local operations");
    } catch (const std::exception& e) {
        log_error(std::string("Error sending local changes: ") + e.what(), e);
    }
    return sent;
}

// ---------------------------------------------------------------- receiving

struct SyncService::Incoming {
    std::string name;
    std::string stamp;
    SyncOperation op;
};

struct SyncService::Round {
    std::unordered_map<std::string, EntityStamp> stamps;
    std::unordered_set<std::string> pending;
    std::vector<SyncJournal::Received> received;
};

SyncService::ReceiveCounts SyncService::receive_remote_changes(std::unordered_set<std::string> pending) {
    static constexpr std::string_view ending = ".json";
    ReceiveCounts counts;
    try {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(sync_folder_)) {
            std::string name = entry.path().filename().string();
            if (name.size() > ending.size() && name.ends_with(ending)) names.push_back(std::move(name));
        }
        // This copy's own operations and those it has taken in already are not read again.
        const std::unordered_set<std::string> known = journal_->known_ids();
        std::vector<Incoming> incoming;
        for (std::string& name : names) {
            try {
                std::string stem = name.substr(0, name.size() - ending.size());
                if (known.count(stem)) continue;
                SyncOperation op =
                    parse_operation_file(read_regular_file(sync_folder_ / name, MAX_OPERATION_FILE_BYTES));
                if (op.id != stem) throw std::invalid_argument("the id differs from the file name");
                std::string stamp = stamp_key(op.timestamp);
                if (operation_checksum(op.data) != op.checksum) {
                    // Left for inspection, and reported once rather than at every synchronisation.
                    bool first = false;
                    {
                        std::lock_guard lock(files_mutex_);
                        first = reported_checksum_files_.insert(name).second;
                    }
                    if (first)
                        logger().error("Error processing operation " + printable(name) +
                                       ": the checksum does not match the data; the file is not applied");
                    continue;
                }
                incoming.push_back(Incoming{std::move(name), std::move(stamp), std::move(op)});
            } catch (const std::exception& e) {
                log_error("Error processing operation " + printable(name) + ": " + e.what(), e);
            }
        }
        // In the order the operations were made, not the order the folder lists them.
        std::sort(incoming.begin(), incoming.end(), [](const Incoming& a, const Incoming& b) {
            return std::tie(a.stamp, a.op.id) < std::tie(b.stamp, b.op.id);
        });
        if (!incoming.empty()) {
            for (const std::string& key : journal_->pending_entities()) pending.insert(key);
            Round round{journal_->entity_stamps(), std::move(pending), {}};
            for (const Incoming& in : incoming) {
                try {
                    if (take_in(in.op, in.stamp, counts, round)) ++counts.received;
                } catch (const std::exception& e) {
                    log_error("Error processing operation " + printable(in.name) + ": " + e.what(), e);
                }
            }
            // Not recorded (a failure, or a copy stopped before this): the operations are taken
            // in again at the next synchronisation, in their order, to the same end.
            journal_->record_received(round.received, utc_timestamp());
        }
        logger().info("Received " + std::to_string(counts.received) + " remote operations");
    } catch (const std::exception& e) {
        log_error(std::string("Error receiving remote changes: ") + e.what(), e);
    }
    return counts;
}

bool SyncService::take_in(const SyncOperation& op, const std::string& stamp, ReceiveCounts& counts, Round& round) {
    auto taken = [&](bool took_effect) {
        round.received.push_back({op.id, op.entity_type, op.entity_id, stamp, took_effect});
        if (took_effect && !op.entity_id.empty())
            round.stamps[SyncJournal::entity_key(op.entity_type, op.entity_id)] = EntityStamp{stamp, op.id, false};
        return true;
    };
    // Without an entity id the operation cannot be held against any change: it is applied.
    if (op.entity_id.empty()) return apply_operation(op) && taken(false);

    const std::string key = SyncJournal::entity_key(op.entity_type, op.entity_id);
    const auto found = round.stamps.find(key);
    const EntityStamp* held = found == round.stamps.end() ? nullptr : &found->second;
    // Another copy's later change is held already: this one is taken in without effect.
    if (held && !held->local && std::tie(stamp, op.id) <= std::tie(held->stamp, held->op_id)) return taken(false);
    const bool pending = round.pending.count(key) > 0;
    const bool local_newer = held && held->local && stamp <= held->stamp;
    if (!pending && !local_newer) return apply_operation(op) && taken(true);

    std::optional<JournalOperation> local = journal_->latest_local(op.entity_type, op.entity_id);
    // A later local change the journal no longer keeps: it stands.
    if (!local) return taken(false);

    ConflictRecord conflict;
    conflict.id = op.id;
    conflict.entity_type = op.entity_type;
    conflict.entity_id = op.entity_id;
    conflict.local_operation = from_journal(*local);
    conflict.remote_operation = op;
    // "same_time": the tie keeps the local change; "later_local_change": the local change
    // wins; "pending_local_change": a local change not yet seen by the other copies is older.
    conflict.conflict_type = stamp == local->stamp  ? "same_time"
                             : local->stamp > stamp ? "later_local_change"
                                                    : "pending_local_change";
    conflict.created_at = local_iso_now();
    ++counts.conflicts_detected;
    std::vector<ConflictRecord> conflicts = {std::move(conflict)};
    std::vector<bool> remote_applied;
    counts.conflicts_resolved += resolve_conflicts(conflicts, &remote_applied);
    try {
        write_conflict_file(conflicts[0]);
    } catch (const std::exception& e) {
        log_error("Error writing conflict " + printable(op.id) + ": " + e.what(), e);
    }
    if (!conflicts[0].resolved) return false;
    if (remote_applied[0]) return taken(true);
    // The remote one won but could not be applied: it is tried again.
    if (stamp > local->stamp) return false;
    return taken(false);
}

void SyncService::write_conflict_file(const ConflictRecord& conflict) {
    if (!is_safe_operation_id(conflict.id)) throw std::invalid_argument("the id cannot name a file");
    write_whole_file(conflicts_folder_, conflict.id, conflict_json(conflict).dump(2, ' ', true));
}

void SyncService::remove_expired_files() {
    try {
        const auto cutoff = std::chrono::system_clock::now() - SYNC_FILE_RETENTION;
        int removed = 0;
        std::error_code ec;
        for (fs::directory_iterator it(sync_folder_, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path file = it->path();
            const std::string name = file.filename().string();
            if (!name.ends_with(".json") && !name.ends_with(".processed")) continue;
            struct stat st {};
            if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (modification_time(st) >= cutoff) continue;
            if (::unlink(file.c_str()) == 0) ++removed;
        }
        if (removed > 0) logger().info("Removed " + std::to_string(removed) + " expired operation files");
        journal_->forget_before(utc_stamp(std::chrono::system_clock::now() - SYNC_JOURNAL_RETENTION));
    } catch (const std::exception& e) {
        log_error(std::string("Error removing expired operation files: ") + e.what(), e);
    }
}

bool SyncService::apply_operation(const SyncOperation& op) {
    try {
        const std::string& kind = op.operation;
        if (kind == "CREATE" || kind == "UPDATE" || kind == "DELETE") {
            try {
                if (kind == "DELETE") {
                    if (op.entity_type == "Task") data_service_.delete_task(op.entity_id);
                } else if (op.entity_type == "Task") {
                    json task = op.data;
                    // Row versions count the writes of each copy; the sender's says nothing here.
                    task.erase("row_version");
                    if (!task.contains("id") && !op.entity_id.empty()) task["id"] = op.entity_id;
                    data_service_.upsert_task(task);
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

int SyncService::resolve_conflicts(std::vector<ConflictRecord>& conflicts, std::vector<bool>* remote_applied) {
    int resolved = 0;
    if (remote_applied) remote_applied->assign(conflicts.size(), false);
    try {
        for (std::size_t i = 0; i < conflicts.size(); ++i) {
            ConflictRecord& conflict = conflicts[i];
            try {
                bool remote_wins = later_than(conflict.remote_operation.timestamp, conflict.local_operation.timestamp);
                // The local change is in the database already: only a remote winner is written.
                bool applied = remote_wins && apply_operation(conflict.remote_operation);
                if (remote_applied) (*remote_applied)[i] = applied;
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

void SyncService::record_operation(sqlite::Connection& conn, const std::string& user_id,
                                   const std::string& entity_type, const std::string& entity_id,
                                   const std::string& operation, const json& data) {
    try {
        using namespace std::chrono;
        OperationClock clock;
        {
            std::lock_guard lock(files_mutex_);
            clock = clock_;
        }
        LocalDateTime when = clock();
        // After the change the entity holds, whichever copy made it and however its clock ran.
        if (auto held = SyncJournal::entity_stamp(conn, entity_type, entity_id)) {
            LocalDateTime after = parse_local_iso(held->stamp) + microseconds(1);
            if (when < after) when = after;
        }
        SyncOperation op;
        long long seconds_now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
        op.id = id_part(user_id) + "_" + id_part(entity_type) + "_" + id_part(entity_id) + "_" +
                std::to_string(seconds_now) + "_" + new_uuid().substr(0, 8);
        op.user_id = user_id;
        op.entity_type = entity_type;
        op.entity_id = entity_id;
        op.operation = operation;
        op.data = data;
        op.timestamp = format_local_iso(when);
        op.checksum = operation_checksum(data);
        SyncJournal::record_local(conn, to_journal(op, stamp_key(op.timestamp)));
        logger().debug("Saved sync operation: " + printable(op.id));
        logger().info("Logged sync operation: " + printable(operation) + " " + printable(entity_type) + ":" +
                      printable(entity_id));
    } catch (const std::exception& e) {
        log_error(std::string("Error logging sync operation: ") + e.what(), e);
        throw;
    }
}

void SyncService::log_operation(const std::string& user_id, const std::string& entity_type,
                                const std::string& entity_id, const std::string& operation,
                                const json& data) noexcept {
    auto failed = [](const std::exception& e) {
        log_error(std::string("Error logging sync operation: ") + e.what(), e);
    };
    try {
        sqlite::Connection conn = data_service_.get_connection();
        conn.begin_immediate();
        try {
            record_operation(conn, user_id, entity_type, entity_id, operation, data);
        } catch (...) {
            return;  // logged by record_operation; the connection rolls back
        }
        conn.commit();
    } catch (const std::exception& e) {
        failed(e);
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
    try {
        if (auto last = journal_->last_sync()) status["last_sync"] = *last;
        status["pending_operations"] = journal_->pending_count();
    } catch (const std::exception& e) {
        log_error(std::string("Error reading the sync journal: ") + e.what(), e);
    }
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

void SyncService::record_task_writes() {
    g_recording_service = this;
    set_task_operation_recorder([](sqlite::Connection& conn, const std::string& user_id,
                                   const std::string& entity_type, const std::string& entity_id,
                                   const std::string& operation, const FieldMap& data) {
        if (SyncService* service = g_recording_service.load())
            service->record_operation(conn, user_id, entity_type, entity_id, operation, data);
    });
}

namespace {

struct Instance {
    // The logger's registry is built first, so it outlives this holder and the thread it joins.
    Instance() { (void)get_logger(); }
    ~Instance() { service.reset(); }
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
        holder.service->record_task_writes();
    }
    return *holder.service;
}

void reset_sync_service() {
    g_recording_service = nullptr;
    set_task_operation_recorder({});
    instance().service.reset();
}

}  // namespace torva::suite
