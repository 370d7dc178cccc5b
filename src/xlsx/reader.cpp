// Our .xlsx reader: libzip for the package; QXmlStreamReader for the small parts (package
// relationships, workbook, styles); our own scanner for the worksheet and its shared strings,
// which are cut into pieces while they unpack and parsed on several threads. Nothing is ever
// extracted to disk, and no part is held whole in memory but the small ones.
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <string_view>
#include <map>
#include <mutex>
#include <thread>

#include "xlsx/reader_internal.h"
#include "xlsx/workbook.h"

namespace torva::xlsx {

namespace detail {
[[noreturn]] void invalid(const std::string& message) { throw WorkbookError(WorkbookError::Kind::InvalidFormat, message); }
}  // namespace detail

namespace {

using detail::invalid;

// The relationships, workbook and styles parts are read whole, up to this size.
constexpr std::uint64_t kSmallPartBytes = 32ull << 20;
// A part in another encoding than UTF-8 is recoded whole, up to this size.
constexpr std::uint64_t kRecodedPartBytes = 64ull << 20;
// Bytes of one part's pieces waiting for a thread or being parsed.
constexpr std::size_t kBytesInFlight = 32u << 20;
// A read whose sheet takes more memory than this hands what its threads freed back to the system.
constexpr std::uint64_t kTrimAfterBytes = 64ull << 20;

std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20); }

// ---------------------------------------------------------------- package

class Package {
public:
    // total counts the bytes unpacked through every handle on the same file.
    Package(const std::string& path, const ReadLimits& limits, std::atomic<std::uint64_t>& total)
        : path_(path), limits_(limits), total_(total) {
        // Opened without blocking, so a named pipe, a socket or a device fails at once below.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            int err = errno;
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) invalid("Not a workbook file: " + path);
            std::string reason = std::strerror(err);
            auto kind = classify_errno(err);
            if (kind == WorkbookError::Kind::NotFound)
                throw WorkbookError(kind, "[Errno " + std::to_string(err) + "] No such file or directory: " + path);
            if (kind == WorkbookError::Kind::PermissionDenied)
                throw WorkbookError(kind, "[Errno " + std::to_string(err) + "] Permission denied: " + path);
            throw WorkbookError(kind, "[Errno " + std::to_string(err) + "] " + reason + ": " + path);
        }
        struct Closer {
            int fd;
            ~Closer() {
                if (fd >= 0) ::close(fd);
            }
        } closer{fd};
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) invalid("Not a workbook file: " + path);
        file_size_ = static_cast<std::uint64_t>(st.st_size);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        std::array<unsigned char, 8> head{};
        static const unsigned char kCompoundFile[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        if (::pread(fd, head.data(), head.size(), 0) == 8 && std::memcmp(head.data(), kCompoundFile, 8) == 0)
            invalid("Not an .xlsx workbook (an encrypted workbook or an old .xls file): " + path);

        int code = 0;
        zip_ = zip_fdopen(fd, 0, &code);
        if (!zip_) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, code);
            std::string reason = zip_error_strerror(&ze);
            zip_error_fini(&ze);
            if (code == ZIP_ER_NOZIP) invalid("Not an .xlsx workbook (not a zip archive): " + path);
            if (code == ZIP_ER_OPEN || code == ZIP_ER_READ)
                throw WorkbookError(WorkbookError::Kind::Other, "Could not read the workbook (" + reason + "): " + path);
            invalid("Damaged workbook (" + reason + "): " + path);
        }
        closer.fd = -1;  // libzip owns it now
    }
    ~Package() {
        if (zip_) zip_discard(zip_);
    }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    bool has(const std::string& name) const { return locate(name) >= 0; }

    // A small part, whole.
    std::string read(const std::string& name) {
        std::string data;
        stream(name, std::min(limits_.max_part_bytes, kSmallPartBytes), [&](const char* block, std::size_t n) {
            data.append(block, n);
            return true;
        });
        return data;
    }

    // Unpacks a part block by block under the caps; on_block returns false to stop early.
    void stream(const std::string& name, std::uint64_t cap, const std::function<bool(const char*, std::size_t)>& on_block) {
        zip_int64_t index = locate(name);
        if (index < 0) invalid("The workbook has no part " + name + ": " + path_);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0) invalid("Damaged workbook part " + name);
        if ((st.valid & ZIP_STAT_SIZE) && st.size > cap) part_too_large(name, cap);
        std::uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : file_size_;
        compressed = std::max<std::uint64_t>(1, std::min(compressed, file_size_));

        zip_file_t* file = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
        if (!file) invalid("Could not open the workbook part " + name + " (" + zip_strerror(zip_) + ")");
        struct Closer {
            zip_file_t* f;
            ~Closer() { zip_fclose(f); }
        } closer{file};

        constexpr std::size_t kBlock = 256u << 10;
        std::unique_ptr<char[]> buffer(new char[kBlock]);
        std::uint64_t size = 0;
        for (;;) {
            zip_int64_t n = zip_fread(file, buffer.get(), kBlock);
            if (n < 0) invalid("Damaged workbook part " + name + " (" + zip_file_strerror(file) + ")");
            if (n == 0) break;
            size += static_cast<std::uint64_t>(n);
            std::uint64_t total = total_ += static_cast<std::uint64_t>(n);
            if (size > cap) part_too_large(name, cap);
            if (total > limits_.max_total_bytes)
                invalid("The workbook is too large for the reader (its parts unpack to more than " +
                        megabytes(limits_.max_total_bytes) + " MB): " + path_);
            if (size > limits_.ratio_grace_bytes && size / compressed > limits_.max_ratio)
                invalid("The workbook part " + name + " unpacks to more than " + std::to_string(limits_.max_ratio) +
                        " times its packed size (a damaged or hostile file): " + path_);
            if (!on_block(buffer.get(), static_cast<std::size_t>(n))) break;
        }
    }

private:
    zip_int64_t locate(const std::string& name) const {
        zip_int64_t i = zip_name_locate(zip_, name.c_str(), 0);
        if (i < 0) i = zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE);
        return i;
    }
    [[noreturn]] void part_too_large(const std::string& name, std::uint64_t cap) const {
        invalid("The sheet is too large for the reader (the workbook part " + name + " unpacks to more than " +
                megabytes(cap) + " MB): " + path_);
    }

    std::string path_;
    ReadLimits limits_;
    zip_t* zip_ = nullptr;
    std::uint64_t file_size_ = 0;
    std::atomic<std::uint64_t>& total_;
};

// ---------------------------------------------------------------- small parts

// The local part of a qualified name ("x:row" -> "row").
QStringView local_name(QStringView q) {
    qsizetype colon = q.indexOf(u':');
    return colon < 0 ? q : q.mid(colon + 1);
}

// A pull parser over one small part that refuses DTDs and reports damaged XML as an invalid
// workbook. Element names are compared by their local part.
class Xml {
public:
    Xml(const std::string& data, std::string part)
        : bytes_(QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size()))), reader_(bytes_),
          part_(std::move(part)) {}

    // The next start or end element; false at the end of the document.
    bool next() {
        for (;;) {
            switch (reader_.readNext()) {
                case QXmlStreamReader::StartElement:
                case QXmlStreamReader::EndElement: name_ = local_name(reader_.qualifiedName()); return true;
                case QXmlStreamReader::DTD: invalid("The workbook part " + part_ + " holds a DTD, which is refused");
                case QXmlStreamReader::EntityReference:
                    invalid("The workbook part " + part_ + " refers to an unknown entity");
                case QXmlStreamReader::Invalid:
                    invalid("Damaged XML in the workbook part " + part_ + ": " + reader_.errorString().toStdString());
                case QXmlStreamReader::EndDocument: return false;
                default: break;
            }
        }
    }
    bool start(QStringView name) const { return reader_.tokenType() == QXmlStreamReader::StartElement && name_ == name; }
    bool end(QStringView name) const { return reader_.tokenType() == QXmlStreamReader::EndElement && name_ == name; }
    QStringView attr(const char* name) const { return reader_.attributes().value(QLatin1StringView(name)); }
    // A namespaced attribute by its local name (r:id).
    QStringView ns_attr(QStringView local) const {
        for (const auto& a : reader_.attributes())
            if (a.name() == local && !a.namespaceUri().isEmpty()) return a.value();
        return {};
    }

private:
    QByteArray bytes_;
    QXmlStreamReader reader_;
    std::string part_;
    QStringView name_;
};

std::string folder_of(const std::string& part) {
    auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A relationship target resolved against the folder of its source part.
std::string resolve(const std::string& base_folder, const QString& target) {
    std::string t = target.toStdString();
    std::string joined = !t.empty() && t.front() == '/' ? t.substr(1) : base_folder + t;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        std::size_t slash = joined.find('/', start);
        if (slash == std::string::npos) slash = joined.size();
        std::string seg = joined.substr(start, slash - start);
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

struct Relationship {
    QString type;
    std::string target;
};

std::vector<std::pair<QString, Relationship>> read_relationships(Package& pkg, const std::string& source_part) {
    std::string folder = folder_of(source_part);
    std::string rels = folder + "_rels/" + source_part.substr(folder.size()) + ".rels";
    std::vector<std::pair<QString, Relationship>> out;
    if (!pkg.has(rels)) return out;
    std::string data = pkg.read(rels);
    Xml xml(data, rels);
    while (xml.next()) {
        if (!xml.start(u"Relationship")) continue;
        if (xml.attr("TargetMode") == u"External") continue;
        out.push_back({xml.attr("Id").toString(),
                       {xml.attr("Type").toString(), resolve(folder, xml.attr("Target").toString())}});
    }
    return out;
}

std::optional<std::string> target_of_type(const std::vector<std::pair<QString, Relationship>>& rels,
                                          QStringView type_suffix) {
    for (const auto& [id, rel] : rels)
        if (rel.type.endsWith(type_suffix)) return rel.target;
    return std::nullopt;
}

bool builtin_date_format(int id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// A custom number format shows a date or time when its first section holds a date or time
// code outside quoted texts, escapes and bracketed colours or conditions.
bool custom_date_format(const QString& code) {
    bool in_quote = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        QChar c = code[i];
        if (in_quote) {
            if (c == u'"') in_quote = false;
            continue;
        }
        if (c == u'"') {
            in_quote = true;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i;  // the next character is literal (or a padding / fill character)
        } else if (c == u'[') {
            qsizetype close = code.indexOf(u']', i);
            if (close < 0) return false;
            QString inner = code.mid(i + 1, close - i - 1).toLower();
            // Elapsed time ([h], [mm], [ss]) is a time; colours, conditions and locales are not.
            if (!inner.isEmpty() && (inner[0] == u'h' || inner[0] == u'm' || inner[0] == u's') &&
                inner.count(inner[0]) == inner.size())
                return true;
            i = close;
        } else if (c == u';') {
            return false;
        } else {
            char16_t l = c.toLower().unicode();
            if (l == u'd' || l == u'm' || l == u'y' || l == u'h' || l == u's') return true;
        }
    }
    return false;
}

std::vector<bool> read_date_styles(Package& pkg, const std::string& part) {
    std::vector<bool> date_styles;
    if (part.empty() || !pkg.has(part)) return date_styles;
    std::string data = pkg.read(part);
    Xml xml(data, part);
    std::map<int, bool> custom;
    bool in_cell_xfs = false;
    while (xml.next()) {
        if (xml.start(u"numFmt")) {
            int id = xml.attr("numFmtId").toInt();
            custom[id] = custom_date_format(xml.attr("formatCode").toString());
        } else if (xml.start(u"cellXfs")) {
            in_cell_xfs = true;
        } else if (xml.end(u"cellXfs")) {
            in_cell_xfs = false;
        } else if (in_cell_xfs && xml.start(u"xf")) {
            int id = xml.attr("numFmtId").toInt();
            auto it = custom.find(id);
            date_styles.push_back(it != custom.end() ? it->second : builtin_date_format(id));
        }
    }
    return date_styles;
}

// ---------------------------------------------------------------- threads

// The cores this process may run on.
unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// A few threads for the pieces; jobs of the first rank (the shared strings, which every sheet
// piece may need) go before those of the second.
class Workers {
public:
    explicit Workers(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    }
    ~Workers() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    std::size_t size() const { return threads_.size(); }

    void post(bool second_rank, std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            (second_rank ? second_ : first_).push_back(std::move(job));
        }
        wake_.notify_one();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || !first_.empty() || !second_.empty(); });
                auto& queue = !first_.empty() ? first_ : second_;
                if (queue.empty()) return;  // stopping
                job = std::move(queue.front());
                queue.pop_front();
            }
            job();  // jobs catch their own failures
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> first_, second_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// Runs fn(0) .. fn(n - 1) on the workers and the calling thread; fn catches its own failures.
void parallel_for(Workers* workers, std::size_t n, const std::function<void(std::size_t)>& fn) {
    std::atomic<std::size_t> next{0};
    auto drain = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < n;) fn(i);
    };
    if (!workers || n < 2) {
        drain();
        return;
    }
    std::mutex mutex;
    std::condition_variable done;
    std::size_t running = std::min<std::size_t>(workers->size(), n - 1);
    for (std::size_t k = 0, helpers = running; k < helpers; ++k)
        workers->post(false, [&] {
            drain();
            std::lock_guard lock(mutex);
            if (--running == 0) done.notify_all();
        });
    drain();
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return running == 0; });
}

// Piece buffers handed back once their piece is parsed, so that a read reuses the same memory
// for its pieces instead of touching fresh pages for every one.
class BufferPool {
public:
    std::string take(std::size_t capacity) {
        std::string s;
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                s = std::move(free_.back());
                free_.pop_back();
                held_ -= s.capacity();
            }
        }
        s.clear();
        s.reserve(capacity);
        return s;
    }
    void give(std::string&& s) {
        std::string gone;
        std::lock_guard lock(mutex_);
        if (held_ + s.capacity() > kBytesInFlight) {
            gone = std::move(s);
            return;
        }
        held_ += s.capacity();
        free_.push_back(std::move(s));
    }

private:
    std::mutex mutex_;
    std::vector<std::string> free_;
    std::size_t held_ = 0;
};

// The pieces of one part on their way through the threads: results kept in piece order, the
// bytes in flight bounded, the failure of the earliest piece kept. Without workers every
// piece is parsed when it is handed over.
template <class Result>
class PieceFlow {
public:
    using Parse = std::function<Result(std::string_view piece, bool last)>;
    PieceFlow(Workers* workers, BufferPool& buffers, bool second_rank, Parse parse)
        : workers_(workers), buffers_(buffers), second_rank_(second_rank), parse_(std::move(parse)) {}
    ~PieceFlow() { wait(); }
    PieceFlow(const PieceFlow&) = delete;
    PieceFlow& operator=(const PieceFlow&) = delete;

    // Hands a piece over, waiting while too many bytes are in flight; false once the part has
    // failed, so reading it may stop.
    bool submit(std::string bytes, bool last) {
        std::size_t index;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] {
                return failed_at_ != kNone || in_flight_ == 0 || in_flight_ + bytes.capacity() <= kBytesInFlight;
            });
            if (failed_at_ != kNone) return false;
            index = results_.size();
            results_.emplace_back();
            in_flight_ += bytes.capacity();
            ++pending_;
        }
        auto job = [this, index, last, b = std::move(bytes)]() mutable { run(index, std::move(b), last); };
        if (workers_)
            workers_->post(second_rank_, std::move(job));
        else
            job();
        return !failed();
    }
    // A failure met after the pieces handed over so far.
    void fail(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        record(results_.size(), std::move(error));
    }
    bool failed() const {
        std::lock_guard lock(mutex_);
        return failed_at_ != kNone;
    }
    // Waits for every piece handed over.
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return pending_ == 0; });
    }
    // Waits, then raises the earliest failure.
    void finish() {
        wait();
        if (error_) std::rethrow_exception(error_);
    }
    // After wait(): the earliest failure and the index of its piece (the number of pieces handed
    // over for a failure met between pieces); none when nothing failed.
    std::exception_ptr error() const { return error_; }
    std::size_t failed_at() const { return failed_at_; }
    std::deque<Result>& results() { return results_; }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    void run(std::size_t index, std::string bytes, bool last) {
        bool skip;
        {
            std::lock_guard lock(mutex_);
            skip = failed_at_ < index;  // an earlier piece failed: its failure is the one told
        }
        std::optional<Result> result;
        std::exception_ptr error;
        if (!skip) {
            try {
                result.emplace(parse_(bytes, last));
            } catch (...) {
                error = std::current_exception();
            }
        }
        const std::size_t size = bytes.capacity();
        buffers_.give(std::move(bytes));
        std::lock_guard lock(mutex_);
        if (result && index < failed_at_) results_[index] = std::move(*result);
        if (error) record(index, std::move(error));
        in_flight_ -= size;
        --pending_;
        changed_.notify_all();
    }
    void record(std::size_t index, std::exception_ptr error) {
        if (index >= failed_at_) return;
        failed_at_ = index;
        error_ = std::move(error);
        // Later pieces no longer matter.
        for (std::size_t i = index + 1; i < results_.size(); ++i) results_[i] = Result();
        changed_.notify_all();
    }

    Workers* workers_;
    BufferPool& buffers_;
    bool second_rank_;
    Parse parse_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Result> results_;
    std::size_t in_flight_ = 0, pending_ = 0;
    std::size_t failed_at_ = kNone;
    std::exception_ptr error_;
};

// ---------------------------------------------------------------- cutting a part

// Cuts a part into pieces while it unpacks: first its head up to the container's start tag
// (checked by the scanner), then the container's content just before item start tags (rows,
// string items) that follow the end of an item, outside comments, CDATA sections and
// processing instructions; from the container's end tag on, the rest goes into the last piece.
// A piece never holds less than piece_bytes unless it is the last.
class Cutter {
public:
    // Takes a piece, with the head that the part's pieces are read under.
    using Submit = std::function<bool(std::string&& piece, bool last, const detail::PartHead& head)>;
    Cutter(detail::PartKind kind, const std::string& part, const ReadLimits& limits, detail::ReadBudget& budget,
           BufferPool& buffers, Submit submit)
        : kind_(kind), part_(part), budget_(budget), buffers_(buffers), submit_(std::move(submit)),
          piece_bytes_(std::max<std::size_t>(limits.piece_bytes, 4096)),
          max_piece_(std::max<std::size_t>(32u << 20, 4 * piece_bytes_)), item_(detail::item_of(kind)),
          container_(detail::container_of(kind)), container_search_(container_.begin(), container_.end()),
          buf_(buffers.take(piece_bytes_ + kBlockRoom)) {}

    const detail::PartHead& head() const { return head_; }

    // More bytes of the part; false once the part's reading may stop.
    bool feed(const char* data, std::size_t n) {
        if (stage_ == Stage::Recode) {
            raw_.append(data, n);
            if (raw_.size() > kRecodedPartBytes)
                budget_.too_large("the part " + part_ + " in another encoding than UTF-8 holds more than " +
                                  megabytes(kRecodedPartBytes) + " MB");
            return true;
        }
        buf_.append(data, n);
        if (stage_ == Stage::Head) read_head(false);
        if (stage_ == Stage::Content) cut();
        if (buf_.size() > max_piece_) no_boundary();
        return !stopped_;
    }

    // The end of the part: the rest is the last piece.
    void finish() {
        if (stopped_) return;
        if (stage_ == Stage::Head) read_head(true);  // may find another encoding
        if (stage_ == Stage::Recode) {
            recode();
            read_head(true);
        }
        if (stage_ == Stage::Content || stage_ == Stage::Rest) submit_(std::move(buf_), true, head_);
        stage_ = Stage::Done;
    }

private:
    enum class Stage { Head, Recode, Content, Rest, Done };

    void read_head(bool complete) {
        if (!complete && buf_.size() < next_head_try_) return;
        try {
            head_ = detail::scan_head(buf_, complete, kind_, part_, recoded_);
        } catch (const detail::NeedMoreData&) {
            next_head_try_ = std::max<std::size_t>(buf_.size() * 2, 64u << 10);
            return;
        } catch (const detail::ForeignEncoding& e) {
            if (recoded_) throw;
            encoding_ = e.name;
            raw_ = std::move(buf_);
            buf_.clear();
            stage_ = Stage::Recode;
            return;
        }
        if (!head_.found) {
            stage_ = Stage::Done;  // no container: the scanner has checked the whole part
            return;
        }
        buf_.erase(0, head_.content_begin);
        stage_ = head_.container_empty ? Stage::Rest : Stage::Content;
    }

    void recode() {
        QStringDecoder decoder(encoding_.c_str());
        if (!decoder.isValid()) invalid("Damaged XML in the workbook part " + part_ + ": unsupported encoding " + encoding_);
        QString text = decoder.decode(QByteArrayView(raw_.data(), static_cast<qsizetype>(raw_.size())));
        if (decoder.hasError()) invalid("Damaged XML in the workbook part " + part_ + ": invalid " + encoding_ + " text");
        std::string().swap(raw_);
        QByteArray utf8 = text.toUtf8();
        buf_.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        recoded_ = true;
        stage_ = Stage::Head;
    }

    [[noreturn]] void no_boundary() const {
        budget_.too_large("the part " + part_ + " holds more than " + megabytes(max_piece_) + " MB without a " +
                          std::string(stage_ == Stage::Content ? item_ : "") + (stage_ == Stage::Content ? " " : "") +
                          "boundary");
    }

    void cut() {
        while (stage_ == Stage::Content && buf_.size() >= piece_bytes_ + kSlack) {
            std::size_t at = find_cut();
            if (at == kStop) {
                stage_ = Stage::Rest;
                return;
            }
            if (at == kNone) return;
            std::string rest = buffers_.take(piece_bytes_ + kBlockRoom);
            rest.append(buf_, at);
            buf_.resize(at);
            std::string piece = std::move(buf_);
            buf_ = std::move(rest);
            shift(at);
            if (!submit_(std::move(piece), false, head_)) {
                stopped_ = true;
                return;
            }
        }
    }

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr std::size_t kStop = kNone - 1;
    static constexpr std::size_t kSlack = 256;
    // Room past piece_bytes for the block that crosses it and the bytes up to the next cut.
    static constexpr std::size_t kBlockRoom = 512u << 10;

    // Where the next piece ends: an item start tag at or after piece_bytes; kNone while more
    // data is needed; kStop when the container's end comes first.
    std::size_t find_cut() {
        std::size_t from = std::max(search_, piece_bytes_);
        for (;;) {
            std::size_t name_at = 0;
            std::size_t cand = find_item(from, name_at);
            std::size_t limit = cand == kNone ? buf_.size() : cand;
            std::size_t end = find_container_end(limit);
            if (end == kStop) return kStop;
            if (end == kNone) {
                search_ = from;
                return kNone;
            }
            if (cand == kNone) {
                search_ = std::max(from, buf_.size() > kSlack ? buf_.size() - kSlack : 0);
                return kNone;
            }
            std::size_t settled = settle(cand);
            if (settled == kNone) {
                search_ = cand;
                return kNone;
            }
            if (settled > cand) {
                from = std::max(settled, name_at + 1);
                continue;
            }
            if (follows_item_end(cand)) return cand;
            from = name_at + 1;
        }
    }

    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool is_name_char(char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-' ||
               u == '.' || u >= 0x80;
    }

    // The '<' of the tag whose local name starts at `at`, when a name of `len` bytes there is
    // the local part of a tag name; kNone otherwise. `end_tag`: "</" rather than "<".
    std::size_t tag_start(std::size_t at, bool& end_tag) const {
        if (at == 0) return kNone;
        std::size_t t = at - 1;
        if (buf_[t] == ':') {
            while (t > 0 && is_name_char(buf_[t - 1])) --t;
            if (t == 0 || t == at - 1) return kNone;
            --t;
        }
        if (buf_[t] == '<') {
            end_tag = false;
            return t;
        }
        if (buf_[t] == '/' && t > 0 && buf_[t - 1] == '<') {
            end_tag = true;
            return t - 1;
        }
        return kNone;
    }
    bool name_ends(std::size_t after) const {
        char c = buf_[after];
        return is_space(c) || c == '>' || c == '/';
    }

    // The next item start tag whose local name starts at or after `from`, or kNone when the
    // buffer holds none yet; `name_at` is where its local name starts.
    std::size_t find_item(std::size_t from, std::size_t& name_at) const {
        while (from + item_.size() < buf_.size()) {
            const void* hit = memmem(buf_.data() + from, buf_.size() - from, item_.data(), item_.size());
            if (!hit) return kNone;
            std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - buf_.data());
            if (at + item_.size() >= buf_.size()) return kNone;
            bool end_tag = false;
            std::size_t t = tag_start(at, end_tag);
            if (t != kNone && !end_tag && name_ends(at + item_.size())) {
                name_at = at;
                return t;
            }
            from = at + 1;
        }
        return kNone;
    }

    // The container's end tag before `limit`: kStop when there is one outside markup, kNone
    // when that is not known yet, else `limit`.
    std::size_t find_container_end(std::size_t limit) {
        while (end_search_ + container_.size() < limit) {
            const char* from = buf_.data() + end_search_;
            const char* to = buf_.data() + limit;
            const char* hit = container_search_(from, to).first;
            if (hit == to) {
                end_search_ = limit > container_.size() ? limit - container_.size() : end_search_;
                return limit;
            }
            std::size_t at = static_cast<std::size_t>(hit - buf_.data());
            bool end_tag = false;
            std::size_t t = tag_start(at, end_tag);
            std::size_t after = at + container_.size();
            while (after < buf_.size() && is_space(buf_[after])) ++after;
            if (after >= buf_.size()) return kNone;
            if (t != kNone && end_tag && buf_[after] == '>') {
                std::size_t settled = settle(t);
                if (settled == kNone) return kNone;
                if (settled == t) return kStop;
                end_search_ = std::max(settled, at + 1);
                continue;
            }
            end_search_ = at + 1;
        }
        return limit;
    }

    // Whether the tag before `t` (blanks between) ends an item or starts the container.
    bool follows_item_end(std::size_t t) const {
        std::size_t b = t;
        while (b > 0 && is_space(buf_[b - 1])) --b;
        if (b == 0 || buf_[b - 1] != '>') return false;
        const std::size_t gt = b - 1;
        const void* lt = memrchr(buf_.data(), '<', gt);
        if (!lt) return false;
        std::size_t s = static_cast<std::size_t>(static_cast<const char*>(lt) - buf_.data());
        bool end_tag = buf_[s + 1] == '/';
        std::size_t n = s + (end_tag ? 2 : 1), name_end = n;
        while (name_end < gt && (is_name_char(buf_[name_end]) || buf_[name_end] == ':')) ++name_end;
        std::string_view name(buf_.data() + n, name_end - n);
        auto colon = name.find(':');
        std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
        if (end_tag) {
            std::size_t k = name_end;
            while (k < gt && is_space(buf_[k])) ++k;
            return k == gt && local == item_;
        }
        return local == item_ && buf_[gt - 1] == '/';
    }

    // Comments, CDATA sections and processing instructions up to x: x when x lies outside
    // them, the end of the one around x, kNone while that end is not in the buffer yet. Asked
    // for positions that only grow.
    std::size_t settle(std::size_t x) {
        if (x < markup_pos_) return x >= span_start_ && x < span_end_ ? span_end_ : x;
        for (;;) {
            std::size_t q = find_markup_open(markup_pos_, x);
            if (q == kNone) {
                markup_pos_ = x;
                return x;
            }
            std::string_view rest(buf_.data() + q, buf_.size() - q);
            std::string_view close;
            std::size_t open_len = 2;
            if (rest.substr(0, 2) == "<?") {
                close = "?>";
            } else if (rest.size() < 9) {
                markup_pos_ = q;
                return kNone;
            } else if (rest.substr(0, 4) == "<!--") {
                close = "-->";
                open_len = 4;
            } else if (rest.substr(0, 9) == "<![CDATA[") {
                close = "]]>";
                open_len = 9;
            } else {
                // A DTD or broken markup: no more pieces; the scanner tells the fault.
                stage_ = Stage::Rest;
                markup_pos_ = q;
                return kNone;
            }
            const void* hit = memmem(buf_.data() + q + open_len, buf_.size() - q - open_len, close.data(), close.size());
            if (!hit) {
                markup_pos_ = q;
                return kNone;
            }
            span_start_ = q;
            markup_pos_ = span_end_ = static_cast<std::size_t>(static_cast<const char*>(hit) - buf_.data()) + close.size();
            if (markup_pos_ > x) return markup_pos_;
        }
    }

    // The '<' of the next "<!" or "<?" in [from, to).
    std::size_t find_markup_open(std::size_t from, std::size_t to) {
        std::size_t best = kNone;
        for (int k = 0; k < 2; ++k) {
            const char mark = k == 0 ? '!' : '?';
            std::size_t& hit = next_mark_[k];
            std::size_t& scanned = mark_scanned_[k];
            if (hit != kNone && hit < from + 1) hit = kNone, scanned = std::max(scanned, from + 1);
            scanned = std::max(scanned, from + 1);
            while (hit == kNone && scanned < buf_.size()) {
                const void* m = std::memchr(buf_.data() + scanned, mark, buf_.size() - scanned);
                if (!m) {
                    scanned = buf_.size();
                    break;
                }
                std::size_t at = static_cast<std::size_t>(static_cast<const char*>(m) - buf_.data());
                scanned = at + 1;
                if (buf_[at - 1] == '<') hit = at;
            }
            if (hit != kNone && hit - 1 < to) best = std::min(best, hit - 1);
        }
        return best;
    }

    // The buffer lost its first `by` bytes to a piece.
    void shift(std::size_t by) {
        auto down = [by](std::size_t& v) { v = v == kNone ? kNone : (v > by ? v - by : 0); };
        search_ = 0;
        down(end_search_);
        down(markup_pos_);
        down(span_start_);
        down(span_end_);
        for (int k = 0; k < 2; ++k) {
            down(next_mark_[k]);
            down(mark_scanned_[k]);
            if (next_mark_[k] == 0) next_mark_[k] = kNone;
        }
    }

    detail::PartKind kind_;
    const std::string& part_;
    detail::ReadBudget& budget_;
    BufferPool& buffers_;
    Submit submit_;
    const std::size_t piece_bytes_, max_piece_;
    const std::string_view item_, container_;
    const std::boyer_moore_horspool_searcher<std::string_view::const_iterator> container_search_;

    Stage stage_ = Stage::Head;
    bool stopped_ = false;
    bool recoded_ = false;
    std::string encoding_, raw_;
    std::string buf_;  // the part from the start of the current piece on
    detail::PartHead head_;
    std::size_t next_head_try_ = 0;
    std::size_t search_ = 0, end_search_ = 0;
    std::size_t markup_pos_ = 0, span_start_ = 0, span_end_ = 0;  // the last markup passed: [start, end)
    std::size_t next_mark_[2] = {kNone, kNone};
    std::size_t mark_scanned_[2] = {0, 0};
};

// A sheet piece that failed, with the rows read before its fault: their pending cells may hold
// an earlier fault (a shared string index out of range).
struct PartialPiece {
    detail::SheetPiece piece;
    std::exception_ptr error;
};

// The shared strings of one piece, or of the whole part, with the references they hold.
struct OwnedStrings {
    detail::SharedStrings strings;
    OwnedStrings() = default;
    explicit OwnedStrings(detail::SharedStrings s) : strings(std::move(s)) {}
    OwnedStrings(OwnedStrings&& o) noexcept : strings(std::move(o.strings)) { o.strings.clear(); }
    OwnedStrings& operator=(OwnedStrings&& o) noexcept {
        if (this != &o) {
            detail::release(strings);
            strings = std::move(o.strings);
            o.strings.clear();
        }
        return *this;
    }
    ~OwnedStrings() { detail::release(strings); }
};

}  // namespace

// ---------------------------------------------------------------- the first sheet

Sheet read_first_sheet(const std::string& path, const ReadLimits& limits) {
    // Memory the threads freed goes back to the system after a failed read or a large one; a
    // small read leaves it to the allocator, which hands it out again.
    struct Trim {
        bool needed = true;
        ~Trim() {
            if (needed) malloc_trim(0);
        }
    } trim;

    std::atomic<std::uint64_t> unpacked{0};
    Package pkg(path, limits, unpacked);

    auto root_rels = read_relationships(pkg, "");
    std::string workbook_part = target_of_type(root_rels, u"/officeDocument").value_or("xl/workbook.xml");
    if (!pkg.has(workbook_part)) invalid("Not an .xlsx workbook (no workbook part): " + path);
    if (workbook_part.size() < 4 || workbook_part.substr(workbook_part.size() - 4) != ".xml")
        invalid("Not an .xlsx workbook (a binary or unknown workbook part " + workbook_part + "): " + path);

    auto wb_rels = read_relationships(pkg, workbook_part);
    Sheet sheet;
    bool date1904 = false;
    QString sheet_rel;
    {
        std::string data = pkg.read(workbook_part);
        Xml xml(data, workbook_part);
        while (xml.next()) {
            if (xml.start(u"workbookPr")) {
                QStringView v = xml.attr("date1904");
                date1904 = v == u"1" || v.compare(u"true", Qt::CaseInsensitive) == 0;
            } else if (xml.start(u"sheet")) {
                sheet.name = xml.attr("name").toString().toStdString();
                sheet_rel = xml.ns_attr(u"id").toString();
                break;
            }
        }
    }
    if (sheet_rel.isEmpty()) invalid("The workbook has no sheet: " + path);
    std::string sheet_part;
    for (const auto& [id, rel] : wb_rels)
        if (id == sheet_rel) sheet_part = rel.target;
    if (sheet_part.empty() || !pkg.has(sheet_part)) invalid("The workbook's first sheet is missing: " + path);

    const std::vector<bool> date_styles = read_date_styles(pkg, target_of_type(wb_rels, u"/styles").value_or(""));
    std::string shared_part = target_of_type(wb_rels, u"/sharedStrings").value_or("");
    if (!shared_part.empty() && !pkg.has(shared_part)) shared_part.clear();

    // Declared in this order so that, on every path, the shared strings' thread ends first, then
    // the pieces in flight, then the workers; the shared strings' references go last.
    OwnedStrings pool;
    detail::ReadBudget budget(limits, path);
    BufferPool buffers;
    const unsigned threads = limits.threads ? limits.threads : std::min(8u, usable_cores());
    std::optional<Workers> workers;
    if (threads > 1) workers.emplace(threads - 1);
    Workers* const w = workers ? &*workers : nullptr;

    // The shared strings, read beside the sheet through a handle of their own.
    detail::PartHead shared_head;
    PieceFlow<OwnedStrings> shared_flow(w, buffers, false, [&](std::string_view piece, bool last) {
        return OwnedStrings(detail::scan_shared_piece(piece, last, shared_head, shared_part, budget));
    });
    std::exception_ptr shared_error;
    std::atomic<bool> shared_failed{false}, shared_ready{false};
    auto read_shared = [&](Package* own) {
        try {
            std::optional<Package> opened;
            if (!own) own = &opened.emplace(path, limits, unpacked);
            bool head_known = false;
            Cutter cutter(detail::PartKind::SharedStrings, shared_part, limits, budget, buffers,
                          [&](std::string&& piece, bool last, const detail::PartHead& head) {
                              if (!head_known) shared_head = head, head_known = true;
                              return shared_flow.submit(std::move(piece), last);
                          });
            own->stream(shared_part, limits.max_part_bytes,
                        [&](const char* block, std::size_t n) { return cutter.feed(block, n); });
            cutter.finish();
        } catch (...) {
            shared_flow.fail(std::current_exception());
        }
        try {
            shared_flow.finish();
            std::size_t total = 0;
            for (const auto& r : shared_flow.results()) total += r.strings.size();
            pool.strings.reserve(total);
            for (auto& r : shared_flow.results()) {
                pool.strings.insert(pool.strings.end(), r.strings.begin(), r.strings.end());
                r.strings.clear();  // the pool holds their references now
            }
            shared_ready.store(true, std::memory_order_release);
        } catch (...) {
            shared_error = std::current_exception();
            shared_failed = true;
        }
    };

    // The sheet's pieces; those read before the shared strings are in hold pending cells.
    detail::PartHead sheet_head;
    const detail::SheetScan scan{sheet_part, date_styles, date1904, pool.strings, budget};
    std::atomic<std::size_t> rows_hint{0};
    PieceFlow<detail::SheetPiece> sheet_flow(w, buffers, true, [&](std::string_view bytes, bool last) {
        detail::SheetPiece piece;
        if (shared_failed) return piece;
        // Room for as many rows as the largest piece so far held, so the vector grows in place.
        if (std::size_t hint = rows_hint.load(std::memory_order_relaxed)) piece.rows.reserve(hint + hint / 8);
        const bool ready = shared_ready.load(std::memory_order_acquire);
        try {
            detail::scan_sheet_piece(bytes, last, sheet_head, scan, ready, piece);
        } catch (...) {
            throw PartialPiece{std::move(piece), std::current_exception()};
        }
        for (std::size_t seen = rows_hint.load(); piece.rows.size() > seen && !rows_hint.compare_exchange_weak(seen, piece.rows.size());) {
        }
        return piece;
    });

    std::jthread shared_thread;
    if (shared_part.empty())
        shared_ready = true;
    else if (w)
        shared_thread = std::jthread([&] { read_shared(nullptr); });
    else
        read_shared(&pkg);
    if (!w && shared_error) std::rethrow_exception(shared_error);

    try {
        bool head_known = false;
        Cutter cutter(detail::PartKind::Worksheet, sheet_part, limits, budget, buffers,
                      [&](std::string&& piece, bool last, const detail::PartHead& head) {
                          if (!head_known) sheet_head = head, head_known = true;
                          return !shared_failed && sheet_flow.submit(std::move(piece), last);
                      });
        pkg.stream(sheet_part, limits.max_part_bytes,
                   [&](const char* block, std::size_t n) { return !shared_failed && cutter.feed(block, n); });
        if (!shared_failed) cutter.finish();
    } catch (...) {
        sheet_flow.fail(std::current_exception());
    }
    if (shared_thread.joinable()) shared_thread.join();
    if (shared_error) std::rethrow_exception(shared_error);  // the shared strings' failure comes first
    sheet_flow.wait();

    // Pending cells resolved; the first fault in sheet order is the one told.
    std::deque<detail::SheetPiece>& pieces = sheet_flow.results();
    const std::size_t good = std::min(sheet_flow.failed_at(), pieces.size());
    std::optional<detail::SheetPiece> partial;
    std::exception_ptr failure = sheet_flow.error();
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (PartialPiece& p) {
            partial = std::move(p.piece);
            failure = p.error;
        } catch (...) {
        }
    }
    std::vector<std::exception_ptr> faults(good);
    parallel_for(w, good, [&](std::size_t i) {
        try {
            detail::resolve_shared(pieces[i], pool.strings, sheet_part);
        } catch (...) {
            faults[i] = std::current_exception();
        }
    });
    for (const auto& fault : faults)
        if (fault) std::rethrow_exception(fault);
    if (partial) detail::resolve_shared(*partial, pool.strings, sheet_part);
    if (failure) std::rethrow_exception(failure);

    // The pieces' rows in sheet order, numbered.
    std::size_t total = 0;
    for (const auto& piece : pieces) total += piece.rows.size();
    std::vector<SheetRow> rows;
    rows.reserve(total);
    long long last = 0;
    for (auto& piece : pieces) {
        const long long before = last;
        for (SheetRow& row : piece.rows) {
            if (row.number <= 0) {
                long long number = before - row.number;
                if (number > 1048576) invalid("Invalid row number in the workbook part " + sheet_part);
                row.number = static_cast<int>(number);
            }
            rows.push_back(std::move(row));
        }
        last = piece.numbered ? piece.last : before + piece.last;
        std::vector<SheetRow>().swap(piece.rows);
    }
    auto by_number = [](const SheetRow& a, const SheetRow& b) { return a.number < b.number; };
    if (!std::is_sorted(rows.begin(), rows.end(), by_number)) std::stable_sort(rows.begin(), rows.end(), by_number);

    trim.needed = budget.bytes() > kTrimAfterBytes;
    if (rows.empty()) return sheet;
    sheet.header_row_number = rows.front().number;
    sheet.headers.reserve(rows.front().cells.size());
    for (const Cell& c : rows.front().cells) {
        sheet.header_texts.push_back(c.as_text());
        sheet.headers.push_back(normalize_header(sheet.header_texts.back()));
    }
    rows.erase(rows.begin());
    sheet.rows = std::move(rows);
    return sheet;
}

}  // namespace torva::xlsx
