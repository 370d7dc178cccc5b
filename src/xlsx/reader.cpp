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
#include <QXmlStreamReader>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "xlsx/pieces.h"
#include "xlsx/reader_internal.h"
#include "xlsx/workbook.h"

namespace torva::xlsx {

namespace detail {
[[noreturn]] void invalid(const std::string& message) { throw WorkbookError(WorkbookError::Kind::InvalidFormat, message); }
}  // namespace detail

namespace {

using detail::BufferPool;
using detail::Cutter;
using detail::invalid;
using detail::megabytes;
using detail::parallel_for;
using detail::PieceFlow;
using detail::usable_cores;
using detail::Workers;

// The relationships, workbook and styles parts are read whole, up to this size.
constexpr std::uint64_t kSmallPartBytes = 32ull << 20;
// A read whose sheet takes more memory than this hands what its threads freed back to the system.
constexpr std::uint64_t kTrimAfterBytes = 64ull << 20;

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
        refuse_repeated_names();
    }
    ~Package() {
        if (zip_) zip_discard(zip_);
    }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    bool has(const std::string& name) { return locate(name) >= 0; }
    // The size a part claims to unpack to; none when the directory does not say.
    std::optional<std::uint64_t> claimed_size(const std::string& name) {
        zip_int64_t index = locate(name);
        zip_stat_t st;
        zip_stat_init(&st);
        if (index < 0 || zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            return std::nullopt;
        return st.size;
    }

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
    // Two entries that name one part (also in another case, or with backslashes for "/") make
    // the workbook mean one thing to one reader and another to the next, which may read the
    // other entry: such a file is refused. Hashes are sorted, so a directory of many entries
    // takes 16 bytes an entry and no name is held.
    void refuse_repeated_names() {
        const zip_int64_t n = zip_get_num_entries(zip_, 0);
        // Names that readers take for one part: in any case, with "\\" for "/", and with or
        // without a leading "/" (some readers find "/xl/workbook.xml" under xl/workbook.xml).
        auto folded = [&](zip_int64_t k) {
            const char* entry = zip_get_name(zip_, static_cast<zip_uint64_t>(k), 0);
            std::string name = entry ? entry : "";
            for (char& ch : name) {
                if (ch == '\\') ch = '/';
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            }
            name.erase(0, name.find_first_not_of('/'));
            return name;
        };
        std::vector<std::pair<std::uint64_t, zip_int64_t>> hashes;
        hashes.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(n, 0)));
        for (zip_int64_t k = 0; k < n; ++k) hashes.emplace_back(std::hash<std::string>{}(folded(k)), k);
        std::sort(hashes.begin(), hashes.end());
        for (std::size_t i = 1; i < hashes.size(); ++i)
            for (std::size_t j = i; j-- > 0 && hashes[j].first == hashes[i].first;)
                if (folded(hashes[j].second) == folded(hashes[i].second))
                    invalid("Damaged workbook (two entries name the part " + folded(hashes[i].second) + "): " + path_);
    }

    // A part by its name, in any case. Some programs write a backslash between the folders of
    // a part's name (xl\workbook.xml); spreadsheet programs read it as "/", and so do we.
    zip_int64_t locate(const std::string& name) {
        zip_int64_t i = zip_name_locate(zip_, name.c_str(), 0);
        if (i < 0) i = zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE);
        if (i < 0 && has_backslash_names()) i = locate_with_slashes(name);
        return i;
    }
    bool has_backslash_names() {
        if (!backslash_names_) {
            backslash_names_ = false;
            const zip_int64_t n = zip_get_num_entries(zip_, 0);
            for (zip_int64_t k = 0; k < n && !*backslash_names_; ++k)
                if (const char* entry = zip_get_name(zip_, static_cast<zip_uint64_t>(k), 0))
                    backslash_names_ = std::strchr(entry, '\\') != nullptr;
        }
        return *backslash_names_;
    }
    // The first entry whose name reads as `name` with its backslashes taken for "/": exactly,
    // else in any case.
    zip_int64_t locate_with_slashes(const std::string& name) const {
        auto same = [](std::string_view entry, std::string_view wanted, bool any_case) {
            if (entry.size() != wanted.size()) return false;
            for (std::size_t k = 0; k < entry.size(); ++k) {
                char a = entry[k] == '\\' ? '/' : entry[k], b = wanted[k];
                if (any_case && a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
                if (any_case && b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
                if (a != b) return false;
            }
            return true;
        };
        const zip_int64_t n = zip_get_num_entries(zip_, 0);
        for (bool any_case : {false, true})
            for (zip_int64_t k = 0; k < n; ++k)
                if (const char* entry = zip_get_name(zip_, static_cast<zip_uint64_t>(k), 0))
                    if (same(entry, name, any_case)) return k;
        return -1;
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
    std::optional<bool> backslash_names_;  // whether any entry's name holds a backslash, once known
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
    std::replace(t.begin(), t.end(), '\\', '/');  // as in the part names of such writers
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
    OwnedStrings(OwnedStrings&& o) noexcept : strings(std::move(o.strings)) {
        o.strings.texts.clear();
        o.strings.blocks.clear();
    }
    OwnedStrings& operator=(OwnedStrings&& o) noexcept {
        if (this != &o) {
            detail::release(strings);
            strings = std::move(o.strings);
            o.strings.texts.clear();
            o.strings.blocks.clear();
        }
        return *this;
    }
    ~OwnedStrings() { detail::release(strings); }
};

}  // namespace

// ---------------------------------------------------------------- the first sheet

namespace {

// Where a read's rows go: kept in the sheet, or handed on one by one as they are read.
struct RowSink {
    const std::function<void(const Sheet&)>& on_header;
    const std::function<void(const SheetRow&)>& on_row;
};

void read_sheet(const std::string& path, const ReadLimits& limits, Sheet& sheet, const RowSink* sink) {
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
    bool chart = false;
    for (const auto& [id, rel] : wb_rels)
        if (id == sheet_rel) sheet_part = rel.target, chart = rel.type.endsWith(u"/chartsheet");
    if (sheet_part.empty() || !pkg.has(sheet_part)) invalid("The workbook's first sheet is missing: " + path);
    if (chart)
        invalid("The workbook's first sheet '" + sheet.name + "' is a chart and holds no table: " + path);

    const std::vector<bool> date_styles = read_date_styles(pkg, target_of_type(wb_rels, u"/styles").value_or(""));
    std::string shared_part = target_of_type(wb_rels, u"/sharedStrings").value_or("");
    if (!shared_part.empty() && !pkg.has(shared_part)) shared_part.clear();

    // A large shared-strings part of a read that hands its rows on goes to a file: its rows
    // reach each text as they come, and the pages read in are let go behind them.
    struct StoreHold {
        detail::TextStore* store = nullptr;
        ~StoreHold() {
            if (store) store->let_go();
        }
    } stored;
    // Where no such file can be made, the strings stay in memory beside everything the caller
    // holds for the rows it is handed (an import's database pages and look-ups), so they may take
    // half the sheet's memory only: the read and its caller together stay within the cap.
    ReadLimits budget_limits = limits;
    std::string memory_note;
    if (sink && !shared_part.empty())
        if (auto size = pkg.claimed_size(shared_part); size && *size > limits.stored_strings_bytes) {
            stored.store = detail::TextStore::open(limits.max_part_bytes + (1u << 20));
            if (!stored.store) {
                budget_limits.max_sheet_bytes = limits.max_sheet_bytes / 2;
                memory_note = " for its shared strings, as no temporary file could be made in " + detail::TextStore::folder();
            }
        }

    // Declared in this order so that, on every path, the shared strings' thread ends first, then
    // the pieces in flight, then the workers; the shared strings' references go last.
    OwnedStrings pool;
    detail::ReadBudget budget(budget_limits, path, memory_note);
    BufferPool buffers;
    const unsigned threads = limits.threads ? limits.threads : std::min(8u, usable_cores());
    std::optional<Workers> workers;
    if (threads > 1) workers.emplace(threads - 1);
    Workers* const w = workers ? &*workers : nullptr;

    // The shared strings, read beside the sheet through a handle of their own.
    detail::PartHead shared_head;
    PieceFlow<OwnedStrings> shared_flow(w, buffers, false, [&](std::string_view piece, bool last) {
        return OwnedStrings(detail::scan_shared_piece(piece, last, shared_head, shared_part, budget, stored.store));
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
            pool.strings.texts.reserve(total);
            for (auto& r : shared_flow.results()) pool.strings.append(std::move(r.strings));  // the pool holds them now
            shared_ready.store(true, std::memory_order_release);
        } catch (...) {
            shared_error = std::current_exception();
            shared_failed = true;
        }
    };

    // The sheet's pieces; those read before the shared strings are in hold pending cells.
    detail::PartHead sheet_head;
    const detail::SheetScan scan{sheet_part, date_styles, date1904, pool.strings, budget, sink == nullptr};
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
        std::size_t seen = rows_hint.load();
        while (piece.rows.size() > seen && !rows_hint.compare_exchange_weak(seen, piece.rows.size())) {
        }
        return piece;
    });

    std::jthread shared_thread;
    if (shared_part.empty())
        shared_ready = true;
    else if (w && !sink)
        shared_thread = std::jthread([&] { read_shared(nullptr); });
    else
        // A read that hands its rows on needs every shared string before its first row.
        read_shared(w ? nullptr : &pkg);
    if (sink && shared_error) std::rethrow_exception(shared_error);
    if (!w && shared_error) std::rethrow_exception(shared_error);

    // Handing rows on: the pieces in order as they are parsed, each row numbered from the
    // piece before it; the first row that holds a cell is the header.
    long long last = 0;        // the last row element's number so far
    int delivered_number = 0;  // the number of the last row handed on
    bool header_known = false;
    std::exception_ptr sink_error;  // a failure of the caller's own, passed on unchanged
    bool handing_failed = false;    // the read failed: no row is handed on after it
    auto header_of = [&](const SheetRow& row) {
        sheet.header_row_number = row.number;
        sheet.headers.reserve(row.cells.size());
        for (const Cell& c : row.cells) {
            sheet.header_texts.push_back(c.as_text());
            sheet.headers.push_back(normalize_header(sheet.header_texts.back()));
        }
        header_known = true;
    };
    // A row before its piece's first numbered row counts on from the piece before.
    auto number_row = [&](SheetRow& row, long long before) {
        if (row.number > 0) return;
        long long number = before - row.number;
        if (number > 1048576) invalid("Invalid row number in the workbook part " + sheet_part);
        row.number = static_cast<int>(number);
    };
    auto hand_on = [&](detail::SheetPiece& piece) {
        const long long before = last;
        for (SheetRow& row : piece.rows) {
            number_row(row, before);
            if (row.number < delivered_number)
                invalid("The rows of the workbook part " + sheet_part + " are out of order (row " +
                        std::to_string(row.number) + " after row " + std::to_string(delivered_number) + "): " + path);
            delivered_number = row.number;
            if (!header_known) {
                header_of(row);
                try {
                    sink->on_header(sheet);
                } catch (...) {
                    sink_error = std::current_exception();
                    return false;
                }
                continue;
            }
            try {
                sink->on_row(row);
            } catch (...) {
                sink_error = std::current_exception();
                return false;
            }
        }
        last = piece.numbered ? piece.last : before + piece.last;
        std::vector<SheetRow>().swap(piece.rows);
        if (stored.store) stored.store->drop_resident();
        return true;
    };
    // Hands on the pieces parsed so far; false once the caller failed.
    auto hand_on_ready = [&] {
        while (auto piece = sheet_flow.take_ready())
            if (!hand_on(*piece)) return false;
        return true;
    };

    try {
        bool head_known = false;
        Cutter cutter(detail::PartKind::Worksheet, sheet_part, limits, budget, buffers,
                      [&](std::string&& piece, bool last, const detail::PartHead& head) {
                          if (!head_known) sheet_head = head, head_known = true;
                          return !shared_failed && sheet_flow.submit(std::move(piece), last);
                      });
        pkg.stream(sheet_part, limits.max_part_bytes, [&](const char* block, std::size_t n) {
            if (shared_failed || !cutter.feed(block, n)) return false;
            return !sink || hand_on_ready();
        });
        if (!shared_failed && !sink_error) cutter.finish();
    } catch (...) {
        handing_failed = true;
        sheet_flow.fail(std::current_exception());
    }
    if (shared_thread.joinable()) shared_thread.join();
    if (shared_error) std::rethrow_exception(shared_error);  // the shared strings' failure comes first
    sheet_flow.wait();

    if (sink) {
        if (!sink_error && !handing_failed) hand_on_ready();
        if (sink_error) std::rethrow_exception(sink_error);
        if (std::exception_ptr failure = sheet_flow.error()) {
            try {
                std::rethrow_exception(failure);
            } catch (PartialPiece& p) {
                std::rethrow_exception(p.error);
            }
        }
        if (!header_known) sink->on_header(sheet);
        return;
    }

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
    for (auto& piece : pieces) {
        const long long before = last;
        for (SheetRow& row : piece.rows) {
            number_row(row, before);
            rows.push_back(std::move(row));
        }
        last = piece.numbered ? piece.last : before + piece.last;
        std::vector<SheetRow>().swap(piece.rows);
    }
    auto by_number = [](const SheetRow& a, const SheetRow& b) { return a.number < b.number; };
    if (!std::is_sorted(rows.begin(), rows.end(), by_number)) std::stable_sort(rows.begin(), rows.end(), by_number);

    trim.needed = budget.bytes() > kTrimAfterBytes;
    if (rows.empty()) return;
    header_of(rows.front());
    rows.erase(rows.begin());
    sheet.rows = std::move(rows);
}

}  // namespace

Sheet read_first_sheet(const std::string& path, const ReadLimits& limits) {
    Sheet sheet;
    read_sheet(path, limits, sheet, nullptr);
    return sheet;
}

void stream_first_sheet(const std::string& path, const std::function<void(const Sheet&)>& on_header,
                        const std::function<void(const SheetRow&)>& on_row, const ReadLimits& limits) {
    Sheet sheet;
    const RowSink sink{on_header, on_row};
    read_sheet(path, limits, sheet, &sink);
}

}  // namespace torva::xlsx
