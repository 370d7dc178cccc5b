#include "suite/services/sync_service.h"

#include <dirent.h>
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
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/logger.h"
#include "common/time_text.h"
#include "suite/services/atomic_file.h"
#include "suite/store/data_service.h"
#include "suite/store/sync_journal.h"
#include "suite/store/json_text.h"
#include "suite/store/models.h"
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

[[noreturn]] void throw_errno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Closes a file descriptor on every path.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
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

// Every name below is one entry of a folder opened by the service (never a path): a link in
// its place is never followed.

// Creates the file `name` in the folder with the text, only when nothing of that name exists
// (a link included). False when the name exists; other failures throw and leave no file.
bool create_exclusive_at(int dir, const std::string& name, std::string_view text) {
    Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        if (errno == EEXIST) return false;
        throw_errno("cannot create " + name);
    }
    bool ok = write_all(fd.get(), text);
    int write_errno = errno;
    ok = fd.close() && ok;
    if (!ok) {
        ::unlinkat(dir, name.c_str(), 0);
        errno = write_errno;
        throw_errno("cannot write " + name);
    }
    return true;
}

// Reads the regular file `name` of at most `limit` bytes, without following a link or
// blocking on a pipe. `opened` receives what was opened (st_mode 0 when nothing was).
std::string read_regular_at(int dir, const std::string& name, std::uintmax_t limit, struct stat& opened) {
    opened = {};
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ELOOP) throw std::invalid_argument("not a regular file");
        throw_errno("cannot read the file");
    }
    if (::fstat(fd.get(), &opened) != 0) throw_errno("cannot read the file");
    if (!S_ISREG(opened.st_mode)) throw std::invalid_argument("not a regular file");
    if (static_cast<std::uintmax_t>(opened.st_size) > limit)
        throw std::invalid_argument("larger than " + std::to_string(limit) + " bytes");
    // One byte beyond the size found shows a file that grew past the limit meanwhile.
    std::string text;
    text.resize(static_cast<std::size_t>(opened.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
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

// The names in the folder (without "." and ".."), in the order the file system gives.
template <class F>
void each_name(int dir, F&& on_name) {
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

// True for a name scratch_suffix() made: ".{name}.{pid}.{n}.tmp" (".sync_lock.{pid}.{n}.tmp"
// for a lock set aside).
bool is_scratch_name(std::string_view name) {
    if (name.size() < 2 || name[0] != '.' || !name.ends_with(".tmp")) return false;
    name.remove_suffix(4);
    for (int part = 0; part < 2; ++part) {
        std::size_t dot = name.rfind('.');
        if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
        for (char c : name.substr(dot + 1))
            if (c < '0' || c > '9') return false;
        name = name.substr(0, dot);
    }
    return name.size() > 1;
}

long long nanoseconds_of(const struct timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}


// ---------------------------------------------------------------- checks of received values

// Thrown with the reason when a received operation's values cannot be applied.
[[noreturn]] void refuse(const std::string& why) { throw std::invalid_argument(why); }

std::string quoted(const json& value) { return value.dump(-1, ' ', true); }

const json* field(const json& data, const char* key) {
    auto it = data.find(key);
    return it == data.end() ? nullptr : &*it;
}

const json& required(const json& data, const char* key) {
    const json* v = field(data, key);
    if (!v) refuse(std::string("\"") + key + "\" is missing");
    return *v;
}

void check_text(const json& v, const char* key, bool nullable) {
    if (v.is_string() || (nullable && v.is_null())) return;
    refuse(std::string("\"") + key + "\" must be " + (nullable ? "a text or empty" : "a text") + ", not " +
           quoted(v));
}

void check_optional_text(const json& data, const char* key) {
    if (const json* v = field(data, key)) check_text(*v, key, true);
}

// A date "YYYY-MM-DD" (a date-time reads as its date), an empty text or null: dates as the
// task form and the records write them.
void check_date(const json& v, const char* key) {
    if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) return;
    if (v.is_string()) {
        try {
            (void)parse_iso_date(v.get_ref<const std::string&>());
            return;
        } catch (const std::invalid_argument&) {
        }
    }
    refuse(std::string("\"") + key + "\" must be a date (YYYY-MM-DD), not " + quoted(v));
}

void check_date_time(const json& data, const char* key) {
    const json* v = field(data, key);
    if (!v || v->is_null()) return;
    if (v->is_string()) {
        try {
            (void)parse_iso_datetime(v->get_ref<const std::string&>());
            return;
        } catch (const std::invalid_argument&) {
        }
    }
    refuse(std::string("\"") + key + "\" must be a date-time, not " + quoted(*v));
}

void check_whole_number(const json& data, const char* key, long long low, long long high, bool nullable) {
    const json* v = field(data, key);
    if (!v || (nullable && v->is_null())) return;
    if (v->is_number_integer()) {
        bool in_range = v->is_number_unsigned() ? v->get<unsigned long long>() <= static_cast<unsigned long long>(high)
                                                : v->get<long long>() >= low && v->get<long long>() <= high;
        if (in_range) return;
    }
    std::string range = high == std::numeric_limits<long long>::max()
                            ? " of at least " + std::to_string(low)
                            : " from " + std::to_string(low) + " to " + std::to_string(high);
    refuse(std::string("\"") + key + "\" must be a whole number" + range + ", not " + quoted(*v));
}

void check_choice(const json& v, const char* key, std::initializer_list<std::string_view> choices) {
    if (v.is_string())
        for (std::string_view c : choices)
            if (v.get_ref<const std::string&>() == c) return;
    std::string list;
    for (std::string_view c : choices) list += (list.empty() ? "" : ", ") + std::string(c);
    refuse(std::string("\"") + key + "\" must be one of " + list + ", not " + quoted(v));
}

// The data's id, when it gives one, is the entity's: a change of one row never writes another.
void check_id(const json& data, const std::string& entity_id) {
    const json* v = field(data, "id");
    if (!v || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty())) return;
    if (!v->is_string()) refuse("\"id\" must be a text, not " + quoted(*v));
    if (v->get_ref<const std::string&>() != entity_id)
        refuse("the data's id " + quoted(*v) + " differs from the entity id " + quoted(json(entity_id)));
}

void check_task(const json& data) {
    // The fields a task write stores, as the records and the task form take them.
    check_text(required(data, "name"), "name", false);
    for (const char* key : {"description", "machine", "worker"}) check_text(required(data, key), key, true);
    check_date(required(data, "start_date"), "start_date");
    check_date(required(data, "end_date"), "end_date");
    required(data, "progress");
    check_whole_number(data, "progress", 0, 100, false);
    // The records' priorities, and the task form's entries, which it stores with their emoji.
    check_choice(required(data, "priority"), "priority",
                 {enum_text(TaskPriority::LOW), enum_text(TaskPriority::MEDIUM), enum_text(TaskPriority::HIGH),
                  enum_text(TaskPriority::CRITICAL), TASK_FORM_PRIORITIES[0], TASK_FORM_PRIORITIES[1],
                  TASK_FORM_PRIORITIES[2]});
    if (const json* status = field(data, "status"))
        check_choice(*status, "status",
                     {enum_text(TaskStatus::PENDING), enum_text(TaskStatus::IN_PROGRESS),
                      enum_text(TaskStatus::COMPLETED), enum_text(TaskStatus::CANCELLED),
                      enum_text(TaskStatus::ON_HOLD)});
    // A list of task ids, or the one text the task form stores.
    if (const json* deps = field(data, "dependencies"); deps && !deps->is_null() && !deps->is_string()) {
        if (!deps->is_array()) refuse("\"dependencies\" must be a list of texts or a text, not " + quoted(*deps));
        for (const json& d : *deps)
            if (!d.is_string()) refuse("\"dependencies\" must hold texts, not " + quoted(d));
    }
    check_whole_number(data, "row_version", 0, std::numeric_limits<long long>::max(), true);
    check_date_time(data, "created_at");
    check_date_time(data, "updated_at");
}

void check_material(const json& data) {
    const json& code = required(data, "code");
    check_text(code, "code", false);
    if (code.get_ref<const std::string&>().empty()) refuse("\"code\" must not be empty");
    check_text(required(data, "name"), "name", false);
    for (const char* key : {"description", "unit", "supplier"}) check_optional_text(data, key);
    if (const json* cost = field(data, "unit_cost");
        cost && !cost->is_null() && !(cost->is_number() && std::isfinite(cost->get<double>())))
        refuse("\"unit_cost\" must be a number, not " + quoted(*cost));
    check_whole_number(data, "lead_time_days", 0, std::numeric_limits<long long>::max(), true);
    if (const json* type = field(data, "type"))
        check_choice(*type, "type", {enum_text(MaterialType::MATERIAL), enum_text(MaterialType::FG)});
    check_whole_number(data, "row_version", 0, std::numeric_limits<long long>::max(), true);
    check_date_time(data, "created_at");
    check_date_time(data, "updated_at");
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

// The latest sort key a received time stamp may have now.
std::string latest_received_stamp() { return stamp_key(format_local_iso(local_now() + MAX_STAMP_LEAD)); }

// The sort key of a received time stamp, which must be a date-time no later than `latest`.
// Throws std::invalid_argument otherwise.
std::string received_stamp_key(const std::string& timestamp, const std::string& latest) {
    std::string key;
    try {
        key = stamp_key(timestamp);
    } catch (const std::invalid_argument&) {
        refuse("the time stamp " + quoted(json(timestamp)) + " is no date-time");
    }
    if (key > latest)
        refuse("the time stamp " + quoted(json(timestamp)) + " lies more than a day ahead of this copy's clock");
    return key;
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

void check_received_operation(const SyncOperation& op) {
    const std::string& kind = op.operation;
    if (kind != "CREATE" && kind != "UPDATE" && kind != "DELETE") refuse("Unknown operation type: " + kind);
    if (op.entity_id.empty()) refuse("the entity id is missing");
    if (kind == "DELETE") return;
    if (op.entity_type == "Task") {
        check_id(op.data, op.entity_id);
        check_task(op.data);
    } else if (op.entity_type == "Material") {
        check_id(op.data, op.entity_id);
        check_material(op.data);
    }
}

// ---------------------------------------------------------------- construction

SyncService::FileMemo SyncService::FileMemo::of(const struct stat& st, bool refused, std::string reason,
                                                std::uint64_t round) {
    return FileMemo{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    static_cast<long long>(st.st_size),    nanoseconds_of(st.st_mtim),
                    nanoseconds_of(st.st_ctim),            refused,
                    std::move(reason),                     round};
}

bool SyncService::FileMemo::unchanged(const struct stat& st) const {
    return static_cast<std::uint64_t>(st.st_dev) == device && static_cast<std::uint64_t>(st.st_ino) == inode &&
           static_cast<long long>(st.st_size) == size && nanoseconds_of(st.st_mtim) == modified_ns &&
           nanoseconds_of(st.st_ctim) == changed_ns;
}

// The shared folder as one synchronisation sees it: the folder itself (the configured path,
// which may be a link, such as one to a network share's mount), and its subfolders sync and
// conflicts opened through it without following a link. `refusal` says why the folder cannot
// be used (empty when it can); `root` is not valid when the folder cannot be opened.
struct SyncService::Folder {
    Fd root;
    Fd sync;
    Fd conflicts;
    std::string refusal;
};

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
    // A link in a subfolder's place is left alone here: each synchronisation refuses it.
    for (const fs::path& sub : {sync_folder_, conflicts_folder_}) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(sub, ec))) create_folder(sub);
    }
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

SyncService::Folder SyncService::open_folder(bool create_missing) {
    Folder folder;
    folder.root = Fd(::open(shared_folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.root.valid()) return folder;
    const int root = folder.root.get();
    auto named = [&](const char* name) { return (shared_folder_ / name).string(); };
    auto what_stands = [&](const char* name, const struct stat& st) {
        return named(name) + (S_ISLNK(st.st_mode) ? " is a link" : " is not a folder");
    };
    for (auto [name, fd] : {std::pair{"sync", &folder.sync}, std::pair{"conflicts", &folder.conflicts}}) {
        *fd = Fd(::openat(root, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd->valid() && errno == ENOENT && create_missing) {
            if (::mkdirat(root, name, 0755) != 0 && errno != EEXIST) throw_errno("cannot make " + named(name));
            *fd = Fd(::openat(root, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (fd->valid()) continue;
        struct stat st {};
        if (::fstatat(root, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (folder.refusal.empty()) folder.refusal = what_stands(name, st);
        } else if (errno != ENOENT || create_missing) {
            throw_errno("cannot open " + named(name));
        }
    }
    struct stat st {};
    if (folder.refusal.empty() && ::fstatat(root, ".sync_lock", &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
        folder.refusal = named(".sync_lock") + (S_ISLNK(st.st_mode) ? " is a link" : " is not a file");
    return folder;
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
                   {"operations_refused", 0},
                   {"errors", json::array()}};
    auto fail = [&](const std::string& message, const std::exception& e) {
        log_error("Sync error: " + message, e);
        try {
            result["errors"].push_back(message);
        } catch (...) {
        }
    };
    try {
        std::lock_guard round(round_mutex_);
        Folder folder = open_folder(true);
        if (!folder.root.valid() || !probe_folder(folder)) {
            logger().warning("Shared folder not accessible, skipping sync");
            set_health({SyncState::OFFLINE, {}});
            return result;
        }
        if (!folder.refusal.empty()) {
            // Logged when it is first met; the header shows it while it lasts.
            const std::string message = "Shared folder refused: " + folder.refusal +
                                        "; this copy follows no link there and does not synchronise until it is mended";
            bool first = false;
            {
                std::lock_guard lock(health_mutex_);
                first = !(health_ && *health_ == SyncHealth{SyncState::REFUSED, folder.refusal});
            }
            if (first) logger().error(message);
            result["errors"].push_back(message);
            set_health({SyncState::REFUSED, folder.refusal});
            return result;
        }
        switch (acquire_lock(folder)) {
            case LockOutcome::TAKEN:
                break;
            case LockOutcome::HELD:
                logger().info("Another instance is syncing, skipping");
                set_health({SyncState::HELD_OFF, {}});
                return result;
            case LockOutcome::FAILED:
                set_health({SyncState::OFFLINE, {}});
                return result;
        }
        try {
            std::unordered_set<std::string> pending = journal_->pending_entities();
            result["operations_sent"] = send_local_changes(folder);
            ReceiveCounts counts = receive_remote_changes(folder, std::move(pending));
            result["operations_received"] = counts.received;
            result["conflicts_detected"] = counts.conflicts_detected;
            result["conflicts_resolved"] = counts.conflicts_resolved;
            result["operations_refused"] = counts.refused;
            remove_expired_files(folder);
            logger().info("Sync completed: " + to_compact_json(result));
            journal_->set_last_sync(local_iso_now());
        } catch (...) {
            release_lock(folder);
            throw;
        }
        release_lock(folder);
        set_health({SyncState::OK, {}});
    } catch (const std::exception& e) {
        fail(e.what(), e);
    } catch (...) {
        fail("unknown error", std::runtime_error("unknown error"));
    }
    return result;
}

bool SyncService::probe_folder(const Folder& folder) {
    const int root = folder.root.get();
    // Never through a link another copy may have put there.
    Fd fd(::openat(root, ".sync_test", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) return false;
    bool ok = write_all(fd.get(), "test");
    ok = fd.close() && ok;
    // Another probe at the same moment may have deleted it already: the folder took the write.
    if (::unlinkat(root, ".sync_test", 0) != 0 && errno != ENOENT) return false;
    return ok;
}

bool SyncService::probe_shared_folder() {
    try {
        Folder folder = open_folder(false);
        return folder.root.valid() && probe_folder(folder);
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// A lock is live while its time lies within STALE_LOCK_AGE before and LOCK_CLOCK_TOLERANCE
// after this copy's clock.
bool lock_is_live(const struct stat& st) {
    const auto now = std::chrono::system_clock::now();
    const auto stamped = modification_time(st);
    return now - stamped <= STALE_LOCK_AGE && stamped - now <= LOCK_CLOCK_TOLERANCE;
}

}  // namespace

SyncService::LockOutcome SyncService::acquire_lock(const Folder& folder) {
    const int root = folder.root.get();
    try {
        struct stat st {};
        if (::fstatat(root, ".sync_lock", &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(st.st_mode)) return LockOutcome::HELD;
            if (lock_is_live(st)) return LockOutcome::HELD;
            // Set the stale lock aside under a name of our own and delete it only when it is
            // still that stale file: another copy may have replaced it meanwhile.
            const std::string aside = ".sync_lock" + scratch_suffix();
            if (::renameat(root, ".sync_lock", root, aside.c_str()) == 0) {
                struct stat moved {};
                bool is_stale_one = ::fstatat(root, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, moved);
                if (!is_stale_one) {
                    // A fresh lock of another copy: put it back (unless a newer one exists).
                    int restored = ::linkat(root, aside.c_str(), root, ".sync_lock", 0);
                    (void)restored;
                    ::unlinkat(root, aside.c_str(), 0);
                    return LockOutcome::HELD;
                }
                if (::unlinkat(root, aside.c_str(), 0) != 0) throw_errno("cannot delete the stale lock");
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
        if (!create_exclusive_at(root, ".sync_lock", text)) return LockOutcome::HELD;
        std::lock_guard lock(files_mutex_);
        lock_text_ = std::move(text);
        return LockOutcome::TAKEN;
    } catch (const std::exception& e) {
        log_error(std::string("Error acquiring sync lock: ") + e.what(), e);
        return LockOutcome::FAILED;
    }
}

bool SyncService::acquire_sync_lock() {
    try {
        Folder folder = open_folder(false);
        if (!folder.root.valid()) throw_errno("cannot open " + shared_folder_.string());
        if (!folder.refusal.empty()) throw std::runtime_error("the shared folder is refused: " + folder.refusal);
        return acquire_lock(folder) == LockOutcome::TAKEN;
    } catch (const std::exception& e) {
        log_error(std::string("Error acquiring sync lock: ") + e.what(), e);
        return false;
    }
}

namespace {

// True while the lock file (not a link) still holds `mine`.
bool lock_is_mine(int root, const std::string& mine) {
    if (mine.empty()) return false;
    struct stat st {};
    try {
        return read_regular_at(root, ".sync_lock", 4096, st) == mine;
    } catch (const std::invalid_argument&) {
        return false;  // a link or a folder there now: not ours
    } catch (const std::system_error& e) {
        if (e.code().value() == ENOENT) return false;
        throw;
    }
}

}  // namespace

void SyncService::release_lock(const Folder& folder) {
    try {
        std::string mine;
        {
            std::lock_guard lock(files_mutex_);
            mine = std::move(lock_text_);
            lock_text_.clear();
        }
        if (mine.empty()) return;
        const int root = folder.root.get();
        struct stat st {};
        if (::fstatat(root, ".sync_lock", &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return;
            throw_errno("cannot read " + lock_file_.string());
        }
        if (!lock_is_mine(root, mine)) {
            logger().warning("Sync lock was taken over by another instance, left in place");
            return;
        }
        if (::unlinkat(root, ".sync_lock", 0) != 0 && errno != ENOENT) throw_errno("cannot delete " + lock_file_.string());
    } catch (const std::exception& e) {
        log_error(std::string("Error releasing sync lock: ") + e.what(), e);
    }
}

void SyncService::release_sync_lock() {
    try {
        Folder folder = open_folder(false);
        if (!folder.root.valid()) throw_errno("cannot open " + shared_folder_.string());
        release_lock(folder);
    } catch (const std::exception& e) {
        log_error(std::string("Error releasing sync lock: ") + e.what(), e);
    }
}

void SyncService::keep_lock(const Folder& folder) {
    try {
        std::string mine;
        {
            std::lock_guard lock(files_mutex_);
            mine = lock_text_;
        }
        const int root = folder.root.get();
        if (!lock_is_mine(root, mine)) return;
        Fd lock(::openat(root, ".sync_lock", O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!lock.valid() || ::futimens(lock.get(), nullptr) != 0) throw_errno("cannot renew " + lock_file_.string());
    } catch (const std::exception& e) {
        log_error(std::string("Error renewing sync lock: ") + e.what(), e);
    }
}

// ---------------------------------------------------------------- health

void SyncService::set_health(const SyncHealth& health) {
    {
        std::lock_guard lock(health_mutex_);
        health_ = health;
    }
    try {
        std::lock_guard lock(listener_mutex_);
        if (listener_) listener_(health);
    } catch (const std::exception& e) {
        log_error(std::string("Error reporting the sync state: ") + e.what(), e);
    }
}

SyncHealth SyncService::health() {
    {
        std::lock_guard lock(health_mutex_);
        if (health_) return *health_;
    }
    try {
        Folder folder = open_folder(false);
        if (!folder.root.valid() || !probe_folder(folder)) return {SyncState::OFFLINE, {}};
        if (!folder.refusal.empty()) return {SyncState::REFUSED, folder.refusal};
        struct stat st {};
        if (::fstatat(folder.root.get(), ".sync_lock", &st, AT_SYMLINK_NOFOLLOW) == 0 && lock_is_live(st))
            return {SyncState::HELD_OFF, {}};
        return {SyncState::OK, {}};
    } catch (const std::exception&) {
        return {SyncState::OFFLINE, {}};
    }
}

void SyncService::set_health_listener(HealthListener listener) {
    std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
}

// ---------------------------------------------------------------- sending

void SyncService::set_sent_file_hook(SentFileHook hook) {
    std::lock_guard lock(files_mutex_);
    sent_file_hook_ = std::move(hook);
}

void SyncService::set_received_hook(ReceivedHook hook) {
    std::lock_guard lock(files_mutex_);
    received_hook_ = std::move(hook);
}

void SyncService::set_operation_clock(OperationClock clock) {
    std::lock_guard lock(files_mutex_);
    clock_ = clock ? std::move(clock) : OperationClock(local_now);
}

namespace {

// Writes the text as `name`.json in the folder as a whole: a hidden temporary name first, then
// a rename, so readers listing names ending in ".json" never see part of it. With `replace`
// false an existing file of that name is never replaced.
void write_whole_file(int dir, const std::string& name, const std::string& text, bool replace) {
    const std::string target = name + ".json";
    const std::string temp = "." + name + scratch_suffix();
    if (!create_exclusive_at(dir, temp, text)) throw std::runtime_error("a temporary file of that name exists");
    int rc = 0;
    if (replace) {
        rc = ::renameat(dir, temp.c_str(), dir, target.c_str());
    } else {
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

}  // namespace

void SyncService::write_operation_file(const Folder& folder, const SyncOperation& op) {
    if (!is_safe_operation_id(op.id))
        throw std::invalid_argument("the id cannot name a file (empty, or holding \"/\", \"\\\", \"..\" or a control "
                                    "character)");
    if (!op.data.is_object()) throw std::invalid_argument("\"data\" is not an object");
    // The operation's own name: a file there is this copy's own, written before it was killed.
    write_whole_file(folder.sync.get(), op.id, operation_file_text(op), true);
}

int SyncService::send_local_changes(const Folder& folder) {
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
            keep_lock(folder);
        };
        for (const JournalOperation& pending : journal_->pending()) {
            try {
                SyncOperation op = from_journal(pending);
                write_operation_file(folder, op);
                if (hook) hook(op);
                in_place.push_back(op.id);
            } catch (const std::exception& e) {
                log_error("Error sending operation " + pending.id + ": " + e.what(), e);
            }
            if (in_place.size() >= 100) mark();
        }
        if (!in_place.empty()) mark();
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

std::optional<SyncOperation> SyncService::read_incoming(const Folder& folder, const std::string& name,
                                                        const std::string& latest_stamp, std::string& stamp,
                                                        ReceiveCounts& counts) {
    const int dir = folder.sync.get();
    struct stat st {};
    try {
        std::string text = read_regular_at(dir, name, MAX_OPERATION_FILE_BYTES, st);
        ++files_read_;
        SyncOperation op = parse_operation_file(text);
        if (op.id + ".json" != name) throw std::invalid_argument("the id differs from the file name");
        stamp = received_stamp_key(op.timestamp, latest_stamp);
        // Left for inspection.
        if (operation_checksum(op.data) != op.checksum)
            throw std::invalid_argument("the checksum does not match the data; the file is not applied");
        check_received_operation(op);
        return op;
    } catch (const std::exception& e) {
        // What the file was: the opened file, else the name's own entry (a link, a folder).
        if (st.st_mode == 0 && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) st = {};
        // A failure of the system (a share that did not answer) is tried again; a file refused
        // for what it is or holds is not read again until it changes.
        const bool refused = dynamic_cast<const std::system_error*>(&e) == nullptr;
        FileMemo memo = FileMemo::of(st, refused, e.what(), memo_round_);
        auto known = incoming_memo_.find(name);
        const bool reported =
            known != incoming_memo_.end() && known->second.reason == memo.reason && known->second.unchanged(st);
        if (!reported) logger().error("Error processing operation " + std::string(name) + ": " + e.what());
        if (refused) {
            ++counts.refused;
            ++files_refused_;
        }
        if (known != incoming_memo_.end())
            known->second = std::move(memo);
        else
            incoming_memo_.emplace(name, std::move(memo));
        return std::nullopt;
    }
}

SyncService::ReceiveCounts SyncService::receive_remote_changes(const Folder& folder,
                                                               std::unordered_set<std::string> pending) {
    static constexpr std::string_view ending = ".json";
    ReceiveCounts counts;
    try {
        std::vector<std::string> names;
        each_name(folder.sync.get(), [&](std::string name) {
            if (name.size() > ending.size() && name.ends_with(ending)) names.push_back(std::move(name));
        });
        // This copy's own operations and those it has taken in already are not read again,
        // nor are files refused before while they stay as they were.
        const std::unordered_set<std::string> known = journal_->known_ids();
        ++memo_round_;
        std::vector<Incoming> incoming;
        const std::string latest_stamp = latest_received_stamp();
        for (std::string& name : names) {
            if (known.count(name.substr(0, name.size() - ending.size()))) continue;
            if (auto m = incoming_memo_.find(name); m != incoming_memo_.end()) {
                FileMemo& was = m->second;
                was.seen_round = memo_round_;
                struct stat st {};
                if (was.refused && ::fstatat(folder.sync.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    was.unchanged(st))
                    continue;
            }
            std::string stamp;
            if (std::optional<SyncOperation> op = read_incoming(folder, name, latest_stamp, stamp, counts)) {
                incoming_memo_.erase(name);
                incoming.push_back(Incoming{std::move(name), std::move(stamp), std::move(*op)});
            }
        }
        // Files gone from the folder (or taken in) are forgotten.
        std::erase_if(incoming_memo_, [&](const auto& entry) { return entry.second.seen_round != memo_round_; });
        // In the order the operations were made, not the order the folder lists them.
        std::sort(incoming.begin(), incoming.end(), [](const Incoming& a, const Incoming& b) {
            return std::tie(a.stamp, a.op.id) < std::tie(b.stamp, b.op.id);
        });
        if (!incoming.empty()) {
            for (const std::string& key : journal_->pending_entities()) pending.insert(key);
            ReceivedHook hook;
            {
                std::lock_guard lock(files_mutex_);
                hook = received_hook_;
            }
            sqlite::Connection conn = data_service_.get_connection();
            // A batch lost to a power cut (not to a killed process) is taken in again from the
            // files that stay in the folder: its commit need not wait for the disk.
            conn.execute("PRAGMA synchronous=NORMAL");
            // Each batch is applied and recorded in one transaction: a copy stopped part-way
            // takes in the operations of the unfinished batch again, once, at its next
            // synchronisation. Other writers of the database get their turn between batches.
            for (std::size_t first = 0; first < incoming.size(); first += RECEIVE_BATCH_OPERATIONS) {
                const std::size_t end = std::min(incoming.size(), first + RECEIVE_BATCH_OPERATIONS);
                ReceiveCounts batch;
                std::vector<ConflictRecord> conflicts;
                const std::string applied_at = utc_timestamp();
                conn.begin_immediate();
                for (std::size_t i = first; i < end; ++i) {
                    const Incoming& in = incoming[i];
                    // An operation that is not taken in wrote nothing: its one failed statement
                    // was undone by the database. Any other failure is one of the database
                    // itself: the batch is undone and the round ends.
                    bool taken = false;
                    try {
                        taken = take_in(conn, in.op, in.stamp, pending, applied_at, batch, conflicts);
                    } catch (const std::exception& e) {
                        throw std::runtime_error("operation " + in.name + ": " + e.what());
                    }
                    if (!conn.in_transaction())
                        throw std::runtime_error("the database ended the transaction of received operations");
                    if (taken) ++batch.received;
                    if (hook) hook(in.op);
                }
                conn.commit();
                counts.received += batch.received;
                counts.conflicts_detected += batch.conflicts_detected;
                counts.conflicts_resolved += batch.conflicts_resolved;
                for (const ConflictRecord& conflict : conflicts) {
                    try {
                        write_conflict_file(folder, conflict);
                    } catch (const std::exception& e) {
                        log_error("Error writing conflict " + conflict.id + ": " + e.what(), e);
                    }
                }
                keep_lock(folder);
            }
        }
        logger().info("Received " + std::to_string(counts.received) + " remote operations");
    } catch (const std::exception& e) {
        log_error(std::string("Error receiving remote changes: ") + e.what(), e);
    }
    return counts;
}

bool SyncService::take_in(sqlite::Connection& conn, const SyncOperation& op, const std::string& stamp,
                          const std::unordered_set<std::string>& pending, const std::string& applied_at,
                          ReceiveCounts& counts, std::vector<ConflictRecord>& conflicts) {
    auto taken = [&](bool took_effect) {
        SyncJournal::record_received(conn, {op.id, op.entity_type, op.entity_id, stamp, took_effect}, applied_at);
        return true;
    };
    const std::optional<EntityStamp> held = SyncJournal::entity_stamp(conn, op.entity_type, op.entity_id);
    // Another copy's later change is held already: this one is taken in without effect.
    if (held && !held->local && std::tie(stamp, op.id) <= std::tie(held->stamp, held->op_id)) return taken(false);
    // A local change made during this synchronisation left its stamp as the entity's own.
    const bool is_pending = pending.count(SyncJournal::entity_key(op.entity_type, op.entity_id)) > 0 ||
                            (held && held->local && SyncJournal::has_pending(conn, op.entity_type, op.entity_id));
    const bool local_newer = held && held->local && stamp <= held->stamp;
    if (!is_pending && !local_newer) return apply_on(conn, op) && taken(true);

    std::optional<JournalOperation> local = SyncJournal::latest_local(conn, op.entity_type, op.entity_id);
    // A later local change the journal no longer keeps: it stands.
    if (!local) return taken(false);

    ConflictRecord conflict;
    // One file per conflict, also when several copies meet the same remote operation.
    conflict.id = op.id + "_" + new_uuid().substr(0, 8);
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
    std::vector<ConflictRecord> resolving = {std::move(conflict)};
    std::vector<bool> remote_applied;
    counts.conflicts_resolved += resolve_on(conn, resolving, &remote_applied);
    const bool resolved = resolving[0].resolved;
    conflicts.push_back(std::move(resolving[0]));
    if (!resolved) return false;
    if (remote_applied[0]) return taken(true);
    // The remote one won but could not be applied: it is tried again.
    if (stamp > local->stamp) return false;
    return taken(false);
}

void SyncService::write_conflict_file(const Folder& folder, const ConflictRecord& conflict) {
    if (!is_safe_operation_id(conflict.id)) throw std::invalid_argument("the id cannot name a file");
    write_whole_file(folder.conflicts.get(), conflict.id, conflict_json(conflict).dump(2, ' ', true), false);
}

void SyncService::remove_expired_files(const Folder& folder) {
    const auto started = std::chrono::steady_clock::now();
    if (last_expiry_pass_ && started - *last_expiry_pass_ < EXPIRY_PASS_INTERVAL) return;
    last_expiry_pass_ = started;
    try {
        const auto now = std::chrono::system_clock::now();
        const auto cutoff = now - SYNC_FILE_RETENTION;
        const auto scratch_cutoff = now - SCRATCH_FILE_AGE;
        int removed = 0;
        int scratch_removed = 0;
        // Temporary files of writes that never finished, in the three folders written.
        auto remove_scratch = [&](int dir, const std::string& name, const struct stat& st) {
            if (is_scratch_name(name) && modification_time(st) < scratch_cutoff && ::unlinkat(dir, name.c_str(), 0) == 0)
                ++scratch_removed;
        };
        for (int dir : {folder.root.get(), folder.conflicts.get()}) {
            each_name(dir, [&](const std::string& name) {
                struct stat st {};
                if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                    remove_scratch(dir, name, st);
            });
        }
        // Operation files, of this copy or another, once their time is over; a file of another
        // form is not this program's and stays (looked at once while it stays the same).
        const int dir = folder.sync.get();
        ++memo_round_;
        each_name(dir, [&](const std::string& name) {
            struct stat st {};
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
            const bool json_file = name.ends_with(".json");
            if (!json_file && !name.ends_with(".processed")) {
                remove_scratch(dir, name, st);
                return;
            }
            if (modification_time(st) >= cutoff) return;
            if (auto m = expiry_memo_.find(name); m != expiry_memo_.end()) {
                FileMemo& was = m->second;
                was.seen_round = memo_round_;
                if (was.unchanged(st)) return;
            }
            const std::string stem = name.substr(0, name.size() - (json_file ? 5 : 10));
            struct stat opened {};
            try {
                SyncOperation op = parse_operation_file(read_regular_at(dir, name, MAX_OPERATION_FILE_BYTES, opened));
                if (op.id == stem && ::unlinkat(dir, name.c_str(), 0) == 0) {
                    ++removed;
                    return;
                }
            } catch (const std::exception&) {
            }
            if (opened.st_mode != 0) st = opened;
            expiry_memo_[name] = FileMemo::of(st, true, "no operation file", memo_round_);
        });
        std::erase_if(expiry_memo_, [&](const auto& entry) { return entry.second.seen_round != memo_round_; });
        if (removed > 0) logger().info("Removed " + std::to_string(removed) + " expired operation files");
        if (scratch_removed > 0)
            logger().info("Removed " + std::to_string(scratch_removed) + " temporary files of unfinished writes");
        journal_->forget_before(utc_stamp(std::chrono::system_clock::now() - SYNC_JOURNAL_RETENTION));
    } catch (const std::exception& e) {
        log_error(std::string("Error removing expired operation files: ") + e.what(), e);
    }
}

bool SyncService::apply_on(sqlite::Connection& conn, const SyncOperation& op) {
    try {
        const std::string& kind = op.operation;
        if (kind == "CREATE" || kind == "UPDATE" || kind == "DELETE") {
            try {
                // The row the operation names is the row written, whatever id its fields give.
                auto with_entity_id = [&](json fields) {
                    auto id = fields.find("id");
                    const bool given = id != fields.end() && id->is_string() && !id->get_ref<const std::string&>().empty();
                    if (!given && !op.entity_id.empty()) fields["id"] = op.entity_id;
                    return fields;
                };
                if (kind == "DELETE") {
                    if (op.entity_type == "Task") data_service_.delete_task_on(conn, op.entity_id);
                } else if (op.entity_type == "Task") {
                    json task = with_entity_id(op.data);
                    // Row versions count the writes of each copy; the sender's says nothing here.
                    task.erase("row_version");
                    data_service_.upsert_task_on(conn, task);
                } else if (op.entity_type == "Material") {
                    data_service_.upsert_material_on(conn, with_entity_id(op.data));
                }
                return true;
            } catch (const std::exception& e) {
                log_error("Error applying " + kind + " operation: " + e.what(), e);
                return false;
            }
        }
        logger().warning("Unknown operation type: " + std::string(kind));
        return false;
    } catch (const std::exception& e) {
        log_error("Error applying operation " + op.id + ": " + e.what(), e);
        return false;
    }
}

bool SyncService::apply_operation(const SyncOperation& op) {
    try {
        sqlite::Connection conn = data_service_.get_connection();
        conn.begin_immediate();
        bool applied = apply_on(conn, op);
        conn.commit();
        return applied;
    } catch (const std::exception& e) {
        log_error("Error applying operation " + op.id + ": " + e.what(), e);
        return false;
    }
}

// ---------------------------------------------------------------- conflicts

int SyncService::resolve_on(sqlite::Connection& conn, std::vector<ConflictRecord>& conflicts,
                            std::vector<bool>* remote_applied) {
    int resolved = 0;
    if (remote_applied) remote_applied->assign(conflicts.size(), false);
    try {
        for (std::size_t i = 0; i < conflicts.size(); ++i) {
            ConflictRecord& conflict = conflicts[i];
            try {
                bool remote_wins = later_than(conflict.remote_operation.timestamp, conflict.local_operation.timestamp);
                // The local change is in the database already: only a remote winner is written.
                bool applied = remote_wins && apply_on(conn, conflict.remote_operation);
                if (remote_applied) (*remote_applied)[i] = applied;
                conflict.resolved = true;
                ++resolved;
            } catch (const std::exception& e) {
                log_error("Error resolving conflict " + conflict.id + ": " + e.what(), e);
            }
        }
    } catch (const std::exception& e) {
        log_error(std::string("Error resolving conflicts: ") + e.what(), e);
    }
    return resolved;
}

int SyncService::resolve_conflicts(std::vector<ConflictRecord>& conflicts, std::vector<bool>* remote_applied) {
    try {
        sqlite::Connection conn = data_service_.get_connection();
        conn.begin_immediate();
        int resolved = resolve_on(conn, conflicts, remote_applied);
        conn.commit();
        return resolved;
    } catch (const std::exception& e) {
        log_error(std::string("Error resolving conflicts: ") + e.what(), e);
        return 0;
    }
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
        std::optional<EntityStamp> held = SyncJournal::entity_stamp(conn, entity_type, entity_id);
        if (held) {
            LocalDateTime after = parse_local_iso(held->stamp) + microseconds(1);
            if (when < after) when = after;
        }
        // Time stamps have four-digit years: a change that could only follow its entity's last
        // one beyond them fails, and says so, rather than being made without its operation.
        if (when >= LocalDateTime(local_days(year{10000} / 1 / 1)))
            throw std::runtime_error("the change of " + entity_type + " " + entity_id +
                                     " cannot be stamped after its last change, stamped " +
                                     (held ? held->stamp : format_local_iso(when)));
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
        logger().debug("Saved sync operation: " + op.id);
        logger().info("Logged sync operation: " + std::string(operation) + " " + std::string(entity_type) + ":" +
                      std::string(entity_id));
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
    try {
        Folder folder = open_folder(false);
        if (folder.conflicts.valid()) {
            const int dir = folder.conflicts.get();
            each_name(dir, [&](const std::string& name) {
                struct stat st {};
                if (name.size() > 5 && name.ends_with(".json") &&
                    ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                    ++conflicts;
            });
        }
    } catch (const std::exception& e) {
        log_error(std::string("Error counting the conflict files: ") + e.what(), e);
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
