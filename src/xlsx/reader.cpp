// Our .xlsx reader: libzip for the package, QXmlStreamReader for its parts. Parts are read by
// name into memory under caps; nothing is ever extracted to disk.
#include <fcntl.h>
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
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <exception>
#include <deque>
#include <functional>
#include <future>
#include <thread>

#include "common/number_format.h"
#include "xlsx/workbook.h"

namespace torva::xlsx {

// ---------------------------------------------------------------- cells

namespace {

const Cell kEmptyCell;

std::string_view trim_view(std::string_view s) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string two(int v) {
    char b[3] = {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10), 0};
    return b;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

long long days_from_civil(int y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

constexpr long long kDays18991230To1970 = 25569;

struct DateParts {
    int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0;
    bool has_day = true;
    bool has_time = false;
};

// A 1900-system serial to its date and time of day (rounded to the second). Serials below 60
// lie before the non-existent 1900-02-29 that the 1900 system counts.
DateParts date_parts(double serial) {
    DateParts p;
    if (!std::isfinite(serial) || serial < 0 || serial > 2958466.0) serial = 0;
    long long secs = std::llround(serial * 86400.0);
    long long days = secs / 86400;
    long long rest = secs % 86400;
    p.has_day = days >= 1;
    p.has_time = rest != 0;
    long long offset = days < 60 ? days + 1 : days;  // days after 1899-12-30
    civil_from_days(offset - kDays18991230To1970, p.y, p.m, p.d);
    p.hh = static_cast<int>(rest / 3600);
    p.mm = static_cast<int>(rest / 60 % 60);
    p.ss = static_cast<int>(rest % 60);
    return p;
}

std::string day_text(const DateParts& p) {
    std::string y = std::to_string(p.y);
    while (y.size() < 4) y.insert(y.begin(), '0');
    return y + "-" + two(p.m) + "-" + two(p.d);
}

std::string time_text(const DateParts& p) { return two(p.hh) + ":" + two(p.mm) + ":" + two(p.ss); }

std::optional<double> parse_double(std::string_view s) {
    s = trim_view(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        i = std::min(s.size(), i + len);
        ++count;
    }
    return std::string(s.substr(0, i));
}

std::size_t text_chars(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string Cell::as_text() const {
    switch (type_) {
        case Type::Empty: return {};
        case Type::Text:
        case Type::Error: return str_;
        case Type::Bool: return num_ != 0 ? "TRUE" : "FALSE";
        case Type::Number: {
            if (num_ == std::floor(num_) && std::fabs(num_) < 1e16) {
                long long whole = static_cast<long long>(num_);
                return std::to_string(whole);
            }
            std::string s = format_plain(num_);
            return s;
        }
        case Type::Date: {
            DateParts p = date_parts(num_);
            if (!p.has_day) return time_text(p);
            return p.has_time ? day_text(p) + " " + time_text(p) : day_text(p);
        }
    }
    return {};
}

std::string Cell::as_trimmed_text() const {
    std::string s = as_text();
    return std::string(trim_view(s));
}

std::optional<double> Cell::as_number() const {
    switch (type_) {
        case Type::Number:
        case Type::Bool:
        case Type::Date: return num_;
        case Type::Text: return parse_double(str_);
        default: return std::nullopt;
    }
}

std::string Cell::as_date_text() const {
    if (type_ == Type::Empty) return {};
    if (type_ == Type::Date) return day_text(date_parts(num_));
    return first_chars(as_trimmed_text(), 10);
}

const Cell& SheetRow::at(std::size_t col) const { return col < cells.size() ? cells[col] : kEmptyCell; }

std::optional<std::size_t> Sheet::column(std::string_view header) const {
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (headers[i] == header) return i;
    return std::nullopt;
}

const Cell& Sheet::cell(const SheetRow& row, std::string_view header) const {
    auto c = column(header);
    return c ? row.at(*c) : kEmptyCell;
}

std::string normalize_header(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toLower().toStdString();
}

// ---------------------------------------------------------------- package

namespace {

[[noreturn]] void invalid(const std::string& message) { throw WorkbookError(WorkbookError::Kind::InvalidFormat, message); }

class Package {
public:
    // total counts the bytes unpacked through every handle on the same file.
    Package(const std::string& path, const ReadLimits& limits, std::atomic<std::uint64_t>& total)
        : path_(path), limits_(limits), total_(total) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            std::string reason = std::strerror(err);
            auto kind = classify_errno(err);
            if (kind == WorkbookError::Kind::NotFound)
                throw WorkbookError(kind, "[Errno " + std::to_string(err) + "] No such file or directory: " + path);
            if (kind == WorkbookError::Kind::PermissionDenied)
                throw WorkbookError(kind, "[Errno " + std::to_string(err) + "] Permission denied: " + path);
            throw WorkbookError(kind, "[Errno " + std::to_string(err) + "] " + reason + ": " + path);
        }
        struct stat st {};
        std::array<unsigned char, 8> head{};
        ssize_t got = 0;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = ::read(fd, head.data(), head.size());
        bool regular = S_ISREG(st.st_mode);
        file_size_ = static_cast<std::uint64_t>(st.st_size);
        ::close(fd);
        if (!regular) invalid("Not a workbook file: " + path);
        static const unsigned char kCompoundFile[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        if (got == 8 && std::memcmp(head.data(), kCompoundFile, 8) == 0)
            invalid("Not an .xlsx workbook (an encrypted workbook or an old .xls file): " + path);

        int code = 0;
        zip_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
        if (!zip_) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, code);
            std::string reason = zip_error_strerror(&ze);
            zip_error_fini(&ze);
            if (code == ZIP_ER_NOZIP) invalid("Not an .xlsx workbook (not a zip archive): " + path);
            if (code == ZIP_ER_OPEN || code == ZIP_ER_READ) {
                throw WorkbookError(WorkbookError::Kind::Other, "Could not read the workbook (" + reason + "): " + path);
            }
            invalid("Damaged workbook (" + reason + "): " + path);
        }
    }
    ~Package() {
        if (zip_) zip_discard(zip_);
    }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    bool has(const std::string& name) const { return locate(name) >= 0; }

    // The part's size as its directory entry declares it (0 when unknown); a hint only.
    std::uint64_t declared_size(const std::string& name) const {
        zip_int64_t index = locate(name);
        zip_stat_t st;
        zip_stat_init(&st);
        if (index < 0 || zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0) return 0;
        return (st.valid & ZIP_STAT_SIZE) ? std::min<std::uint64_t>(st.size, limits_.max_part_bytes) : 0;
    }

    // The whole part, decompressed under the caps. on_grow, when given, sees the data read so
    // far after every block.
    std::string read(const std::string& name, const std::function<void(const std::string&)>& on_grow = {}) {
        zip_int64_t index = locate(name);
        if (index < 0) invalid("The workbook has no part " + name + ": " + path_);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0) invalid("Damaged workbook part " + name);
        if ((st.valid & ZIP_STAT_SIZE) && st.size > limits_.max_part_bytes) too_large(name);
        std::uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : file_size_;
        compressed = std::max<std::uint64_t>(1, std::min(compressed, file_size_));

        zip_file_t* file = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
        if (!file) invalid("Could not open the workbook part " + name + " (" + zip_strerror(zip_) + ")");
        struct Closer {
            zip_file_t* f;
            ~Closer() { zip_fclose(f); }
        } closer{file};

        std::string data;
        if (st.valid & ZIP_STAT_SIZE) data.reserve(static_cast<std::size_t>(st.size));
        char buffer[1 << 16];
        for (;;) {
            zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
            if (n < 0) invalid("Damaged workbook part " + name + " (" + zip_file_strerror(file) + ")");
            if (n == 0) break;
            std::uint64_t size = data.size() + static_cast<std::uint64_t>(n);
            std::uint64_t total = total_ += static_cast<std::uint64_t>(n);
            if (size > limits_.max_part_bytes || total > limits_.max_total_bytes) too_large(name);
            if (size > limits_.ratio_grace_bytes && size / compressed > limits_.max_ratio) too_large(name);
            data.append(buffer, static_cast<std::size_t>(n));
            if (on_grow) on_grow(data);
        }
        return data;
    }

private:
    zip_int64_t locate(const std::string& name) const {
        zip_int64_t i = zip_name_locate(zip_, name.c_str(), 0);
        if (i < 0) i = zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE);
        return i;
    }
    [[noreturn]] void too_large(const std::string& name) const {
        invalid("The workbook part " + name + " unpacks to more than the reader accepts (a damaged or hostile file): " +
                path_);
    }

    std::string path_;
    ReadLimits limits_;
    zip_t* zip_ = nullptr;
    std::uint64_t file_size_ = 0;
    std::atomic<std::uint64_t>& total_;
};

// ---------------------------------------------------------------- XML

// The local part of a qualified name ("x:row" -> "row").
QStringView local_name(QStringView q) {
    qsizetype colon = q.indexOf(u':');
    return colon < 0 ? q : q.mid(colon + 1);
}

// A pull parser over one part that refuses DTDs and reports damaged XML as an invalid workbook.
// Element names are compared by their local part, so prefixed parts read like plain ones.
class Xml {
public:
    // The whole part, with namespace processing.
    Xml(const std::string& data, std::string part)
        : bytes_(QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size()))), reader_(bytes_),
          part_(std::move(part)) {}
    // A piece of a part's content (a run of whole items), parsed inside a wrapper element of its
    // own, without namespace processing.
    Xml(QByteArray piece, std::string part) : bytes_(std::move(piece)), reader_(bytes_), part_(std::move(part)) {
        reader_.setNamespaceProcessing(false);
    }

    // The next start or end element; false at the end of the document.
    bool next() {
        for (;;) {
            auto token = reader_.readNext();
            switch (token) {
                case QXmlStreamReader::StartElement:
                case QXmlStreamReader::EndElement: name_ = local_name(reader_.qualifiedName()); return true;
                case QXmlStreamReader::DTD: invalid("The workbook part " + part_ + " holds a DTD, which is refused");
                case QXmlStreamReader::EntityReference:
                    invalid("The workbook part " + part_ + " refers to an unknown entity");
                case QXmlStreamReader::Invalid: fail();
                case QXmlStreamReader::EndDocument: return false;
                case QXmlStreamReader::Comment:
                case QXmlStreamReader::ProcessingInstruction: saw_markup_ = true; break;
                case QXmlStreamReader::Characters:
                    if (reader_.isCDATA()) saw_markup_ = true;
                    break;
                default: break;
            }
        }
    }
    bool is_start() const { return reader_.tokenType() == QXmlStreamReader::StartElement; }
    bool is_end() const { return reader_.tokenType() == QXmlStreamReader::EndElement; }
    bool start(QStringView name) const { return is_start() && name_ == name; }
    bool end(QStringView name) const { return is_end() && name_ == name; }
    QStringView qualified_name() const { return reader_.qualifiedName(); }
    QStringView attr(const char* name) const { return reader_.attributes().value(QLatin1StringView(name)); }
    // A namespaced attribute by its local name (r:id).
    QStringView ns_attr(QStringView local) const {
        for (const auto& a : reader_.attributes())
            if (a.name() == local && !a.namespaceUri().isEmpty()) return a.value();
        return {};
    }
    // The text of the current element, child elements skipped; the reader then stands on its
    // end. The result lives in `scratch`, which is reused from call to call.
    const QString& text(QString& scratch) {
        scratch.clear();
        int depth = 0;
        for (;;) {
            auto token = reader_.readNext();
            if (token == QXmlStreamReader::Characters) {
                if (depth == 0) scratch.append(reader_.text());
            } else if (token == QXmlStreamReader::StartElement) {
                ++depth;
            } else if (token == QXmlStreamReader::EndElement) {
                if (depth-- == 0) break;
            } else if (token == QXmlStreamReader::EntityReference) {
                invalid("The workbook part " + part_ + " refers to an unknown entity");
            } else if (token == QXmlStreamReader::Invalid || token == QXmlStreamReader::EndDocument) {
                fail();
            }
        }
        name_ = local_name(reader_.qualifiedName());
        return scratch;
    }
    QString text() {
        QString s;
        text(s);
        return s;
    }
    void skip() {
        reader_.skipCurrentElement();
        if (reader_.hasError()) fail();
        name_ = local_name(reader_.qualifiedName());
    }
    // Whether a comment, CDATA section or processing instruction was passed.
    bool saw_markup() const { return saw_markup_; }

private:
    [[noreturn]] void fail() {
        invalid("Damaged XML in the workbook part " + part_ + ": " + reader_.errorString().toStdString());
    }
    QByteArray bytes_;
    QXmlStreamReader reader_;
    std::string part_;
    QStringView name_;
    bool saw_markup_ = false;
};

// Undoes the _xHHHH_ escapes of spreadsheet texts (_x000D_ for a carriage return).
QString unescape_ooxml(const QString& s) {
    if (!s.contains(u"_x")) return s;
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'_' && i + 6 < s.size() && s[i + 1] == u'x' && s[i + 6] == u'_') {
            bool ok = false;
            uint code = s.mid(i + 2, 4).toUInt(&ok, 16);
            if (ok) {
                out.append(QChar(static_cast<char16_t>(code)));
                i += 6;
                continue;
            }
        }
        out.append(s[i]);
    }
    return out;
}

// The text of a shared or inline string item (<si>, <is>): plain and rich-text runs, without the
// phonetic runs. The reader stands on the item's start and ends on its end.
QString string_item(Xml& xml, QStringView item) {
    QString text, scratch;
    while (xml.next()) {
        if (xml.end(item)) break;
        if (xml.start(u"rPh") || xml.start(u"phoneticPr")) {
            xml.skip();
        } else if (xml.start(u"t")) {
            text += xml.text(scratch);
        }
    }
    return unescape_ooxml(text);
}

// ---------------------------------------------------------------- pieces

// Large parts are parsed in pieces on several threads while they are still being unpacked: the
// content of their container element (sheetData, sst) is cut just before item start tags (row,
// si). A cut is only made where it cannot fall inside markup: before the container there is no
// comment, CDATA section or processing instruction, and no piece holds "<!" or "<?", so every "<"
// in a piece starts a tag. Whenever that does not hold, or a piece fails, the part is parsed
// again in one piece, which also reports the first fault in document order.
class PieceSplitter {
public:
    using Parse = std::function<void(std::size_t index, QByteArray piece)>;

    PieceSplitter(QStringView container, std::string_view item, std::uint64_t declared_size, Parse parse)
        : container_(container.toString()), item_(item), parse_(std::move(parse)) {
        threads_ = std::min(8u, std::thread::hardware_concurrency());
        std::uint64_t per_thread = declared_size / std::max(1u, 2 * threads_);
        piece_size_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(per_thread, 1u << 20, 16u << 20));
        active_ = threads_ >= 2;
    }
    ~PieceSplitter() { join_all(); }

    // Called with the data read so far.
    void grow(const std::string& data) {
        if (!active_) return;
        if (!located_) {
            // Retried only after the data doubled, so a late container costs linear time.
            if (data.size() < next_locate_) return;
            next_locate_ = data.size() * 2;
            if (!locate(data)) return;
        }
        while (active_ && data.size() > piece_begin_ + piece_size_ + 256) {
            std::size_t from = std::max(piece_begin_ + piece_size_, scanned_);
            std::size_t cut = find_item(data, from, data.size() - 1);
            if (cut == std::string::npos) {
                // Resume the search where it stopped, less a tag's length.
                scanned_ = data.size() > item_tag_.size() + 1 ? data.size() - item_tag_.size() - 1 : 0;
                return;
            }
            dispatch(data, cut);
        }
    }
    // Called once the whole part is read; true when all pieces were parsed.
    bool finish(const std::string& data) {
        if (active_ && (located_ || locate(data))) {
            std::size_t end = data.find("</" + qname_ + ">", piece_begin_);
            if (end == std::string::npos) active_ = false;
            else if (end > piece_begin_) dispatch(data, end);
        } else {
            active_ = false;
        }
        join_all();
        return active_ && pieces_ > 0 && !failed_;
    }
    std::size_t pieces() const { return pieces_; }

private:
    // Finds the container's start tag; false while more data is needed.
    bool locate(const std::string& data) {
        QXmlStreamReader reader(QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size())));
        while (true) {
            auto token = reader.readNext();
            if (token == QXmlStreamReader::StartElement && local_name(reader.qualifiedName()) == container_) {
                qname_ = reader.qualifiedName().toString().toStdString();
                break;
            }
            if (token == QXmlStreamReader::Invalid) {
                // Premature end: wait for more, up to a limit; any other fault: one piece.
                if (reader.error() != QXmlStreamReader::PrematureEndOfDocumentError || data.size() > (4u << 20))
                    active_ = false;
                return false;
            }
            if (token == QXmlStreamReader::EndDocument || token == QXmlStreamReader::DTD ||
                token == QXmlStreamReader::Comment || token == QXmlStreamReader::ProcessingInstruction ||
                token == QXmlStreamReader::EntityReference || (token == QXmlStreamReader::Characters && reader.isCDATA())) {
                active_ = false;
                return false;
            }
        }
        std::size_t open = find_tag(data, "<" + qname_, 0, data.size());
        std::size_t close = open == std::string::npos ? open : data.find('>', open);
        if (close == std::string::npos || data[close - 1] == '/') {
            active_ = false;
            return false;
        }
        std::string prefix = qname_.substr(0, qname_.size() - static_cast<std::size_t>(container_.size()));
        item_tag_ = "<" + prefix + item_;
        piece_begin_ = close + 1;
        located_ = true;
        return true;
    }
    static bool is_delim(char c) { return c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\r' || c == '\n'; }
    static std::size_t find_tag(const std::string& data, const std::string& tag, std::size_t from, std::size_t limit) {
        for (std::size_t at = data.find(tag, from); at != std::string::npos && at + tag.size() < limit;
             at = data.find(tag, at + 1))
            if (is_delim(data[at + tag.size()])) return at;
        return std::string::npos;
    }
    std::size_t find_item(const std::string& data, std::size_t from, std::size_t limit) const {
        return find_tag(data, item_tag_, from, limit);
    }
    void dispatch(const std::string& data, std::size_t cut) {
        std::string_view piece(data.data() + piece_begin_, cut - piece_begin_);
        if (piece.find("<!") != std::string_view::npos || piece.find("<?") != std::string_view::npos) {
            active_ = false;
            return;
        }
        QByteArray bytes;
        bytes.reserve(static_cast<qsizetype>(piece.size() + 8));
        bytes.append("<d>").append(piece.data(), static_cast<qsizetype>(piece.size())).append("</d>");
        std::size_t index = pieces_++;
        if (running_.size() >= 2 * threads_) {
            running_.front().join();
            running_.pop_front();
        }
        running_.emplace_back([this, index, b = std::move(bytes)]() mutable {
            try {
                parse_(index, std::move(b));
            } catch (...) {
                failed_ = true;
            }
        });
        piece_begin_ = cut;
    }
    void join_all() {
        for (auto& t : running_) t.join();
        running_.clear();
    }

    QString container_;
    std::string item_;
    Parse parse_;
    unsigned threads_ = 1;
    std::size_t piece_size_ = 1u << 20;
    bool active_ = false;
    bool located_ = false;
    std::string qname_, item_tag_;
    std::size_t piece_begin_ = 0;
    std::size_t scanned_ = 0;
    std::size_t next_locate_ = 64u << 10;
    std::size_t pieces_ = 0;
    std::deque<std::thread> running_;
    std::atomic<bool> failed_{false};
};

// Reads a part and parses it in pieces where it can (see PieceSplitter), else whole. parse_piece
// gets an Xml over one piece and returns its items; parse_whole parses the whole part.
template <class Item, class PieceFn, class WholeFn>
std::vector<Item> read_in_pieces(Package& pkg, const std::string& part, QStringView container, std::string_view item,
                                 PieceFn parse_piece, WholeFn parse_whole) {
    std::mutex mutex;
    std::map<std::size_t, std::vector<Item>> results;
    PieceSplitter splitter(container, item, pkg.declared_size(part), [&](std::size_t index, QByteArray bytes) {
        Xml xml(std::move(bytes), part);
        std::vector<Item> items = parse_piece(xml);
        std::lock_guard lock(mutex);
        results.emplace(index, std::move(items));
    });
    std::string data = pkg.read(part, [&](const std::string& d) { splitter.grow(d); });
    if (splitter.finish(data)) {
        std::vector<Item> all;
        std::size_t total = 0;
        for (const auto& [i, r] : results) total += r.size();
        all.reserve(total);
        for (auto& [i, r] : results) all.insert(all.end(), std::make_move_iterator(r.begin()), std::make_move_iterator(r.end()));
        return all;
    }
    results.clear();
    Xml xml(data, part);
    return parse_whole(xml);
}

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

// ---------------------------------------------------------------- styles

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

// ---------------------------------------------------------------- sheet

std::vector<std::string> parse_shared_strings(Xml& xml) {
    std::vector<std::string> strings;
    while (xml.next()) {
        if (xml.start(u"si")) strings.push_back(string_item(xml, u"si").toStdString());
    }
    return strings;
}

std::vector<std::string> read_shared_strings(Package& pkg, const std::string& part) {
    if (part.empty() || !pkg.has(part)) return {};
    auto parse = [](Xml& xml) { return parse_shared_strings(xml); };
    return read_in_pieces<std::string>(pkg, part, u"sst", "si", parse, parse);
}

int column_of(QStringView ref) {
    int col = 0;
    qsizetype i = 0;
    for (; i < ref.size(); ++i) {
        char16_t c = ref[i].unicode();
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        if (c < u'A' || c > u'Z') break;
        col = col * 26 + (c - u'A' + 1);
        if (col > 16384) return 16384;
    }
    return i == 0 ? -1 : col - 1;
}

double number_of(QStringView text, const std::string& part) {
    char buf[64];
    qsizetype n = 0;
    for (QChar c : text) {
        if (c.isSpace()) continue;
        if (n >= static_cast<qsizetype>(sizeof buf) || c.unicode() > 127)
            invalid("Invalid number in the workbook part " + part);
        buf[n++] = static_cast<char>(c.unicode());
    }
    auto v = parse_double(std::string_view(buf, static_cast<std::size_t>(n)));
    if (!v) invalid("Invalid number '" + text.toString().toStdString() + "' in the workbook part " + part);
    return *v;
}

// An ISO date or date-time ("2024-03-01", "2024-03-01T08:30:00") to a 1900-system serial.
std::optional<double> serial_of_iso(QStringView s) {
    int y = 0, m = 0, d = 0, hh = 0, mi = 0;
    double sec = 0;
    QString text = s.toString();
    QByteArray a = text.toLatin1();
    int consumed = 0;
    if (std::sscanf(a.constData(), "%4d-%2d-%2d%n", &y, &m, &d, &consumed) != 3) return std::nullopt;
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    if (consumed < a.size() && (a[consumed] == 'T' || a[consumed] == ' '))
        std::sscanf(a.constData() + consumed + 1, "%2d:%2d:%lf", &hh, &mi, &sec);
    long long days = days_from_civil(y, m, d) + kDays18991230To1970;
    if (days < 61) days -= 1;  // before the 1900 system's non-existent leap day
    return static_cast<double>(days) + (hh * 3600 + mi * 60 + sec) / 86400.0;
}

enum class CellKind { Number, Shared, FormulaText, Inline, Bool, Error, IsoDate };

CellKind cell_kind(QStringView t, const std::string& part) {
    if (t.isEmpty() || t == u"n") return CellKind::Number;
    if (t == u"s") return CellKind::Shared;
    if (t == u"str") return CellKind::FormulaText;
    if (t == u"inlineStr") return CellKind::Inline;
    if (t == u"b") return CellKind::Bool;
    if (t == u"e") return CellKind::Error;
    if (t == u"d") return CellKind::IsoDate;
    invalid("Unknown cell type '" + t.toString().toStdString() + "' in the workbook part " + part);
}

struct SheetReader {
    const std::vector<std::string>& shared;
    const std::vector<bool>& date_styles;
    bool date1904;
    const ReadLimits& limits;
    const std::string& part;
    std::atomic<std::uint64_t>& cell_slots;

    Cell make_cell(CellKind kind, int style, bool has_value, QStringView value, const QString& inline_text) const {
        if (kind == CellKind::Inline) return Cell::text(inline_text.toStdString());
        if (!has_value) return Cell();
        switch (kind) {
            case CellKind::Number: {
                if (value.trimmed().isEmpty()) return Cell();
                double v = number_of(value, part);
                bool is_date = style >= 0 && static_cast<std::size_t>(style) < date_styles.size() &&
                               date_styles[static_cast<std::size_t>(style)];
                if (is_date) return Cell::date(date1904 ? v + 1462.0 : v);
                return Cell::number(v);
            }
            case CellKind::Shared: {
                bool ok = false;
                qulonglong i = value.trimmed().toULongLong(&ok);
                if (!ok || i >= shared.size()) invalid("A shared string index out of range in the workbook part " + part);
                return Cell::text(shared[static_cast<std::size_t>(i)]);
            }
            case CellKind::FormulaText: return Cell::text(unescape_ooxml(value.toString()).toStdString());
            case CellKind::Bool: {
                QStringView t = value.trimmed();
                return Cell::boolean(t == u"1" || t.compare(u"true", Qt::CaseInsensitive) == 0);
            }
            case CellKind::Error: return Cell::error(value.toString().toStdString());
            case CellKind::IsoDate:
                if (auto serial = serial_of_iso(value.trimmed())) return Cell::date(*serial);
                return Cell::text(value.toString().toStdString());
            default: return Cell();
        }
    }

    // The rows of a whole worksheet (whole = true) or of a piece of its sheetData. A row without
    // a number gets 0 here and the number after the previous row's once all pieces are joined;
    // such rows are kept even when empty, so the count stays right.
    std::vector<SheetRow> read(Xml& xml, bool whole) const {
        std::vector<SheetRow> rows;
        bool in_data = !whole;
        QString value_scratch;
        while (xml.next()) {
            if (!in_data) {
                if (xml.start(u"sheetData")) in_data = true;
                continue;
            }
            if (whole && xml.end(u"sheetData")) break;
            if (!xml.start(u"row")) continue;
            QStringView r = xml.attr("r");
            int number = 0;
            if (!r.isEmpty()) {
                number = r.toInt();
                if (number < 1 || number > 1048576) invalid("Invalid row number in the workbook part " + part);
            }
            SheetRow row{number, {}};
            int last_col = -1;
            while (xml.next()) {
                if (xml.end(u"row")) break;
                if (!xml.start(u"c")) continue;
                QStringView ref = xml.attr("r");
                int col = ref.isEmpty() ? last_col + 1 : column_of(ref);
                if (col < 0 || col >= 16384) invalid("Invalid cell reference in the workbook part " + part);
                last_col = col;
                CellKind kind = cell_kind(xml.attr("t"), part);
                QStringView s = xml.attr("s");
                int style = s.isEmpty() ? -1 : s.toInt();
                QString inline_text;
                bool has_value = false;
                while (xml.next()) {
                    if (xml.end(u"c")) break;
                    if (xml.start(u"v")) {
                        xml.text(value_scratch);
                        has_value = true;
                    } else if (xml.start(u"is")) {
                        inline_text = string_item(xml, u"is");
                    } else if (xml.is_start()) {
                        xml.skip();  // formulas and extensions
                    }
                }
                Cell cell = make_cell(kind, style, has_value, has_value ? QStringView(value_scratch) : QStringView(),
                                      inline_text);
                if (cell.is_empty()) continue;
                if (static_cast<std::size_t>(col) >= row.cells.size()) {
                    std::uint64_t added = static_cast<std::uint64_t>(col + 1) - row.cells.size();
                    if (cell_slots.fetch_add(added) + added > limits.max_cells)
                        invalid("The sheet holds more cells than the reader accepts: " + part);
                    row.cells.resize(static_cast<std::size_t>(col) + 1);
                }
                row.cells[static_cast<std::size_t>(col)] = std::move(cell);
            }
            if (!row.cells.empty() || number == 0) rows.push_back(std::move(row));
        }
        return rows;
    }
};

// All rows of the sheet part in sheet order, numbered, blank rows left out. The shared strings
// are read meanwhile on a thread of their own; the sheet's pieces wait for them.
std::vector<SheetRow> read_sheet_rows(Package& pkg, const std::string& part,
                                      std::shared_future<std::vector<std::string>> shared,
                                      const std::vector<bool>& date_styles, bool date1904, const ReadLimits& limits) {
    std::atomic<std::uint64_t> cell_slots{0};
    auto parse = [&](Xml& xml, bool whole) {
        std::shared_future<std::vector<std::string>> own = shared;  // one copy per thread
        SheetReader reader{own.get(), date_styles, date1904, limits, part, cell_slots};
        return reader.read(xml, whole);
    };
    std::vector<SheetRow> rows = read_in_pieces<SheetRow>(
        pkg, part, u"sheetData", "row", [&](Xml& xml) { return parse(xml, false); },
        [&](Xml& xml) {
            cell_slots = 0;
            return parse(xml, true);
        });

    int last = 0;
    for (auto& row : rows) {
        if (row.number == 0) row.number = last + 1;
        if (row.number > 1048576) invalid("Invalid row number in the workbook part " + part);
        last = row.number;
    }
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const SheetRow& r) { return r.cells.empty(); }), rows.end());
    auto by_number = [](const SheetRow& a, const SheetRow& b) { return a.number < b.number; };
    if (!std::is_sorted(rows.begin(), rows.end(), by_number)) std::stable_sort(rows.begin(), rows.end(), by_number);
    return rows;
}

}  // namespace

Sheet read_first_sheet(const std::string& path, const ReadLimits& limits) {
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

    std::vector<bool> date_styles = read_date_styles(pkg, target_of_type(wb_rels, u"/styles").value_or(""));
    // The shared strings are read from a second handle on the file, beside the sheet.
    std::string shared_part = target_of_type(wb_rels, u"/sharedStrings").value_or("");
    std::shared_future<std::vector<std::string>> shared =
        std::async(std::launch::async, [&path, &limits, &unpacked, shared_part] {
            Package own(path, limits, unpacked);
            return read_shared_strings(own, shared_part);
        }).share();
    std::vector<SheetRow> rows;
    try {
        rows = read_sheet_rows(pkg, sheet_part, shared, date_styles, date1904, limits);
    } catch (...) {
        shared.wait();
        throw;
    }
    shared.get();  // its own failure, when the sheet did not need it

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
