// The reader's own XML scanner for the worksheet and shared-strings parts: a byte-level pull
// parser that checks what it passes (see reader_internal.h) and builds rows and shared strings
// straight from the bytes, without a text copy per token.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "xlsx/reader_internal.h"

namespace torva::xlsx::detail {

namespace {

// ---------------------------------------------------------------- bytes

enum : unsigned char { kPlain = 0, kLess, kAmp, kCr, kControl, kHigh };

constexpr std::array<unsigned char, 256> make_text_classes() {
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 0x20; ++i) t[static_cast<std::size_t>(i)] = kControl;
    t['\t'] = kPlain;
    t['\n'] = kPlain;
    t['\r'] = kCr;
    t['<'] = kLess;
    t['&'] = kAmp;
    for (int i = 0x80; i < 0x100; ++i) t[static_cast<std::size_t>(i)] = kHigh;
    return t;
}
constexpr std::array<unsigned char, 256> kTextClass = make_text_classes();

constexpr bool is_name_start(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}
constexpr bool is_name_char(unsigned char c) {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
constexpr bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

template <bool (*Test)(unsigned char)>
constexpr std::array<bool, 256> make_table() {
    std::array<bool, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = Test(static_cast<unsigned char>(i));
    return t;
}
constexpr std::array<bool, 256> kNameStart = make_table<is_name_start>();
constexpr std::array<bool, 256> kNameChar = make_table<is_name_char>();
constexpr std::array<bool, 256> kSpace = make_table<is_space>();

inline unsigned char byte(char c) { return static_cast<unsigned char>(c); }

// Whether a qualified name has this local part ("x:row" and "row" for "row").
inline bool is_local(std::string_view q, std::string_view local) {
    if (q.size() == local.size()) return q == local;
    return q.size() > local.size() && q[q.size() - local.size() - 1] == ':' &&
           q.compare(q.size() - local.size(), local.size(), local) == 0;
}

std::string_view local_name(std::string_view q) {
    auto colon = q.find(':');
    return colon == std::string_view::npos ? q : q.substr(colon + 1);
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool xml_char(char32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The length of the UTF-8 sequence at p when it is a character XML allows, 0 when it is not,
// -1 when the data ends inside it.
int utf8_length(const unsigned char* p, const unsigned char* end) {
    const unsigned char c0 = p[0];
    int n = c0 < 0xC2 ? 0 : c0 < 0xE0 ? 2 : c0 < 0xF0 ? 3 : c0 < 0xF5 ? 4 : 0;
    if (n == 0) return 0;
    if (end - p < n) return -1;
    for (int i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    if (n == 3) {
        if (c0 == 0xE0 && p[1] < 0xA0) return 0;                   // overlong
        if (c0 == 0xED && p[1] >= 0xA0) return 0;                  // surrogates
        if (c0 == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;  // U+FFFE, U+FFFF
    } else if (n == 4) {
        if (c0 == 0xF0 && p[1] < 0x90) return 0;  // overlong
        if (c0 == 0xF4 && p[1] >= 0x90) return 0;  // past U+10FFFF
    }
    return n;
}

// Undoes the _xHHHH_ escapes of spreadsheet texts (_x000D_ for a carriage return), each code
// a UTF-16 unit: a pair of escaped surrogates makes one character, a lone one reads "?".
void unescape_ooxml(std::string& s) {
    if (s.find("_x") == std::string::npos) return;
    auto code_at = [&](std::size_t i, char32_t& code) {
        if (i + 6 >= s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return false;
        unsigned value = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
            char c = s[k];
            unsigned d = c >= '0' && c <= '9' ? unsigned(c - '0')
                         : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                         : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                                : 16u;
            if (d == 16) return false;
            value = value * 16 + d;
        }
        code = value;
        return true;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t code = 0;
        if (!code_at(i, code)) {
            out += s[i];
            continue;
        }
        i += 6;
        char32_t low = 0;
        if (code >= 0xD800 && code <= 0xDBFF && code_at(i + 1, low) && low >= 0xDC00 && low <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            i += 7;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = '?';
        }
        append_utf8(out, code);
    }
    s.swap(out);
}

// ---------------------------------------------------------------- scanner

// The byte just past the data must be readable and end any run of text, name or blanks (the
// terminating NUL of the std::string the data lies in): the scanner's loops stop on it instead
// of comparing with the end at every byte.
class Scanner {
public:
    // `partial`: the data may continue beyond its end, so running out asks for more.
    Scanner(std::string_view data, const std::string& part, bool partial)
        : p(data.data()), begin(data.data()), end(data.data() + data.size()), part_(part), partial_(partial) {}

    const char* p;
    const char* const begin;
    const char* const end;

    struct Attr {
        std::string_view name, value;
        bool plain;  // no entity, no character to normalize
    };
    // The last tag met by next().
    std::string_view tag;
    bool tag_empty = false;
    std::vector<Attr> attrs;

    enum class Event { Start, End, Eof };

    [[noreturn]] void damaged(std::string_view what) const {
        invalid("Damaged XML in the workbook part " + part_ + ": " + std::string(what));
    }
    [[noreturn]] void ran_out() const {
        if (partial_) throw NeedMoreData{};
        damaged("the part ends inside an element");
    }

    // The next start or end tag, passing character data (appended to `text` when given, with
    // CDATA sections), comments and processing instructions.
    Event next(std::string* text = nullptr) {
        for (;;) {
            if (*p != '<') char_data(text);
            if (p >= end) return Event::Eof;
            // p at '<'
            if (end - p < 2) ran_out();
            const char c = p[1];
            if (c == '/') {
                p += 2;
                tag = name();
                skip_spaces();
                if (p >= end) ran_out();
                if (*p != '>') damaged("malformed end tag </" + std::string(tag));
                ++p;
                return Event::End;
            }
            if (c == '!') {
                bang(text);
                continue;
            }
            if (c == '?') {
                processing_instruction();
                continue;
            }
            ++p;
            start_tag();
            return Event::Start;
        }
    }

    // The value of the attribute with this qualified name, entities decoded; empty when absent.
    std::string_view attr(std::string_view qname, std::string& scratch) const {
        for (const Attr& a : attrs)
            if (a.name == qname) {
                if (a.plain) return a.value;
                scratch.clear();
                decode_value(a.value, &scratch);
                return scratch;
            }
        return {};
    }
    bool has_attr(std::string_view qname) const {
        return std::any_of(attrs.begin(), attrs.end(), [&](const Attr& a) { return a.name == qname; });
    }

    // After a start tag that does not close itself: passes everything to its end tag.
    void skip_element() {
        std::vector<std::string_view>& open = open_scratch_;
        const std::size_t base = open.size();
        open.push_back(tag);
        while (open.size() > base) {
            switch (next()) {
                case Event::Start:
                    if (!tag_empty) open.push_back(tag);
                    break;
                case Event::End:
                    if (tag != open.back()) mismatched(open.back());
                    open.pop_back();
                    break;
                case Event::Eof: ran_out();
            }
        }
    }

    // After a start tag: appends its own character data (child elements passed over) and
    // stands after its end tag.
    void element_text(std::string& out) {
        if (tag_empty || plain_text_element(out)) return;
        children(
            tag,
            [&] {
                if (!tag_empty) skip_element();
            },
            &out);
    }

    // Reads the content of the element `own`, whose start tag was just passed, up to its end
    // tag; each child's start tag goes to on_start, which passes the child.
    template <class OnStart>
    void children(std::string_view own, OnStart&& on_start, std::string* text = nullptr) {
        for (;;) {
            switch (next(text)) {
                case Event::Start: on_start(); break;
                case Event::End:
                    if (tag != own) mismatched(own);
                    return;
                case Event::Eof: ran_out();
            }
        }
    }

    // After a start tag: when its content is text without markup, entities or line ends, right
    // up to its end tag, appends that text, stands after the end tag and answers true;
    // otherwise stays and answers false.
    bool plain_text_element(std::string& out) {
        const char* q = p;
        for (;;) {
            const unsigned char cls = kTextClass[byte(*q)];
            if (cls == kPlain) {
                ++q;
            } else if (cls == kHigh) {
                int n = utf8_length(reinterpret_cast<const unsigned char*>(q), reinterpret_cast<const unsigned char*>(end));
                if (n <= 0) return false;
                q += n;
            } else {
                break;
            }
        }
        if (!ends_here(q, tag)) return false;
        out.append(p, static_cast<std::size_t>(q - p));
        p = q + tag.size() + 3;
        return true;
    }
    // Whether the end tag of `qname` starts at q.
    bool ends_here(const char* q, std::string_view qname) const {
        return q < end && static_cast<std::size_t>(end - q) >= qname.size() + 3 && q[0] == '<' && q[1] == '/' &&
               std::memcmp(q + 2, qname.data(), qname.size()) == 0 && q[qname.size() + 2] == '>';
    }
    // When the start tag of `qname` without attributes stands at p: passes it and makes it
    // the current tag.
    bool opens_here(std::string_view qname) {
        if (static_cast<std::size_t>(end - p) < qname.size() + 2 || p[0] != '<' ||
            std::memcmp(p + 1, qname.data(), qname.size()) != 0 || p[qname.size() + 1] != '>')
            return false;
        tag = std::string_view(p + 1, qname.size());
        tag_empty = false;
        attrs.clear();
        p += qname.size() + 2;
        return true;
    }
    // When the end tag of `qname` stands at p: passes it.
    bool closes_here(std::string_view qname) {
        if (!ends_here(p, qname)) return false;
        p += qname.size() + 3;
        return true;
    }

    [[noreturn]] void mismatched(std::string_view open) const {
        damaged("the end tag </" + std::string(tag) + "> does not close <" + std::string(open) + ">");
    }

    // The prolog: an optional byte order mark and XML declaration, then comments, processing
    // instructions and white space up to the root's start tag, which next() returns.
    void prolog(bool recoded) {
        if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
        if (end - p >= 2 && ((p[0] == '\xFF' && p[1] == '\xFE') || (p[0] == '\xFE' && p[1] == '\xFF')))
            throw ForeignEncoding{"UTF-16"};
        if (end - p < 6) {
            if (p < end && std::string_view("<?xml ").substr(0, static_cast<std::size_t>(end - p)) ==
                               std::string_view(p, static_cast<std::size_t>(end - p)))
                ran_out();
        } else if (std::memcmp(p, "<?xml", 5) == 0 && is_space(static_cast<unsigned char>(p[5]))) {
            declaration(recoded);
        }
        top_level_ = true;
    }

    // After the root's end tag: only comments, processing instructions and white space.
    void epilog() {
        top_level_ = true;
        if (next() != Event::Eof) damaged("content after the root element");
        if (partial_) throw NeedMoreData{};
    }

    // The next start tag of the document's root level (the root), failing on anything else.
    void root() {
        if (next() != Event::Start) {
            if (p >= end) ran_out();
            damaged("no root element");
        }
        top_level_ = false;
    }

private:
    // Character data up to the next '<'.
    void char_data(std::string* out) {
        if (top_level_) {
            top_level_data();
            return;
        }
        for (;;) {
            const char* run = p;
            while (kTextClass[byte(*p)] == kPlain) ++p;
            if (out && p > run) out->append(run, static_cast<std::size_t>(p - run));
            if (p >= end) return;
            switch (kTextClass[byte(*p)]) {
                case kLess: return;
                case kAmp: entity(out); break;
                case kCr:
                    // Line ends read as one "\n".
                    if (p + 1 >= end && partial_) ran_out();
                    if (out) *out += '\n';
                    p += (p + 1 < end && p[1] == '\n') ? 2 : 1;
                    break;
                case kHigh: {
                    int n = utf8_length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
                    if (n < 0) ran_out();
                    if (n == 0) damaged("invalid UTF-8");
                    if (out) out->append(p, static_cast<std::size_t>(n));
                    p += n;
                    break;
                }
                default: damaged("a character that XML does not allow");
            }
        }
    }

    // Between the prolog's start and the root, or after the root: white space only.
    void top_level_data() {
        while (p < end && *p != '<') {
            if (!kSpace[byte(*p)]) damaged("text outside the root element");
            ++p;
        }
    }

    // An entity or character reference at p ('&').
    void entity(std::string* out) {
        constexpr std::ptrdiff_t kLongest = 32;  // "&#x0000010FFFF;" and such, with leading zeros
        const char* semi =
            static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(std::min(end - p, kLongest))));
        if (!semi) {
            if (end - p < kLongest) ran_out();
            damaged("an unterminated entity reference");
        }
        std::string_view ref(p + 1, static_cast<std::size_t>(semi - p - 1));
        p = semi + 1;
        char32_t cp = 0;
        if (!ref.empty() && ref[0] == '#') {
            std::string_view digits = ref.substr(1);
            int base = 10;
            if (!digits.empty() && digits[0] == 'x') {
                digits.remove_prefix(1);
                base = 16;
            }
            std::uint32_t v = 0;
            auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
            if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() || !xml_char(v))
                damaged("an invalid character reference &" + std::string(ref) + ";");
            cp = v;
        } else if (ref == "lt") {
            cp = '<';
        } else if (ref == "gt") {
            cp = '>';
        } else if (ref == "amp") {
            cp = '&';
        } else if (ref == "quot") {
            cp = '"';
        } else if (ref == "apos") {
            cp = '\'';
        } else {
            invalid("The workbook part " + part_ + " refers to an unknown entity &" + std::string(ref) + ";");
        }
        if (out) append_utf8(*out, cp);
    }

    std::string_view name() {
        const char* start = p;
        if (p >= end) ran_out();
        if (!kNameStart[byte(*p)]) damaged("an invalid name");
        unsigned char high = 0;
        while (kNameChar[byte(*p)]) high |= byte(*p++);
        if (p >= end) ran_out();
        if (high & 0x80) {
            for (const char* q = start; q < p;) {
                if (byte(*q) < 0x80) {
                    ++q;
                    continue;
                }
                int n = utf8_length(reinterpret_cast<const unsigned char*>(q), reinterpret_cast<const unsigned char*>(p));
                if (n <= 0) damaged("invalid UTF-8");
                q += n;
            }
        }
        return std::string_view(start, static_cast<std::size_t>(p - start));
    }

    bool skip_spaces() {
        const char* start = p;
        while (kSpace[byte(*p)]) ++p;
        return p > start;
    }

    // The start tag after its '<'.
    void start_tag() {
        tag = name();
        attrs.clear();
        for (;;) {
            bool spaced = skip_spaces();
            if (p >= end) ran_out();
            if (*p == '>') {
                ++p;
                tag_empty = false;
                break;
            }
            if (*p == '/') {
                if (end - p < 2) ran_out();
                if (p[1] != '>') damaged("malformed tag <" + std::string(tag));
                p += 2;
                tag_empty = true;
                break;
            }
            if (!spaced) damaged("attributes without white space between them in <" + std::string(tag));
            Attr a;
            a.name = name();
            skip_spaces();
            if (p >= end) ran_out();
            if (*p != '=') damaged("an attribute without a value in <" + std::string(tag));
            ++p;
            skip_spaces();
            if (p >= end) ran_out();
            const char quote = *p;
            if (quote != '"' && quote != '\'') damaged("an unquoted attribute value in <" + std::string(tag));
            ++p;
            const char* close = static_cast<const char*>(std::memchr(p, quote, static_cast<std::size_t>(end - p)));
            if (!close) ran_out();
            a.value = std::string_view(p, static_cast<std::size_t>(close - p));
            a.plain = true;
            for (char ch : a.value)
                if (kTextClass[byte(ch)] != kPlain || ch == '\t' || ch == '\n') {
                    a.plain = false;
                    break;
                }
            if (!a.plain) {
                if (a.value.find('<') != std::string_view::npos) damaged("'<' in an attribute value");
                decode_value(a.value, nullptr);  // checks it
            }
            p = close + 1;
            attrs.push_back(a);
        }
        if (attrs.size() > 1) check_unique_attributes();
    }

    void check_unique_attributes() {
        if (attrs.size() <= 16) {
            for (std::size_t i = 0; i < attrs.size(); ++i)
                for (std::size_t k = i + 1; k < attrs.size(); ++k)
                    if (attrs[i].name == attrs[k].name) duplicate(attrs[i].name);
            return;
        }
        std::vector<std::string_view> names;
        names.reserve(attrs.size());
        for (const Attr& a : attrs) names.push_back(a.name);
        std::sort(names.begin(), names.end());
        auto dup = std::adjacent_find(names.begin(), names.end());
        if (dup != names.end()) duplicate(*dup);
    }
    [[noreturn]] void duplicate(std::string_view name) const {
        damaged("the attribute " + std::string(name) + " twice in <" + std::string(tag));
    }

    // An attribute value: entities decoded, white space characters read as blanks; checked.
    void decode_value(std::string_view v, std::string* out) const {
        Scanner inner(v, part_, false);
        const char* run = inner.p;
        auto flush = [&] {
            if (out && inner.p > run) out->append(run, static_cast<std::size_t>(inner.p - run));
        };
        while (inner.p < inner.end) {
            const unsigned char c = static_cast<unsigned char>(*inner.p);
            const unsigned char cls = kTextClass[c];
            if (cls == kPlain && c != '\t' && c != '\n') {
                ++inner.p;
                continue;
            }
            flush();
            if (cls == kAmp) {
                inner.entity(out);
            } else if (cls == kHigh) {
                int n = utf8_length(reinterpret_cast<const unsigned char*>(inner.p),
                                    reinterpret_cast<const unsigned char*>(inner.end));
                if (n <= 0) damaged("invalid UTF-8");
                if (out) out->append(inner.p, static_cast<std::size_t>(n));
                inner.p += n;
            } else if (cls == kControl) {
                damaged("a character that XML does not allow");
            } else {  // \t, \n, \r (a "\r\n" is one line end)
                if (c == '\r' && inner.p + 1 < inner.end && inner.p[1] == '\n') ++inner.p;
                ++inner.p;
                if (out) *out += ' ';
            }
            run = inner.p;
        }
        flush();
    }

    // "<!": a comment, a CDATA section (its text appended to `text`), or a refused DTD.
    void bang(std::string* text) {
        auto starts = [&](std::string_view s) {
            std::size_t have = static_cast<std::size_t>(end - p);
            if (have < s.size()) {
                if (std::string_view(p, have) == s.substr(0, have)) ran_out();
                return false;
            }
            return std::memcmp(p, s.data(), s.size()) == 0;
        };
        if (starts("<!--")) {
            const char* close = find("-->", p + 4);
            p = close + 3;
        } else if (starts("<![CDATA[")) {
            if (top_level_) damaged("a CDATA section outside the root element");
            const char* from = p + 9;
            const char* close = find("]]>", from);
            Scanner inner(std::string_view(from, static_cast<std::size_t>(close - from)), part_, false);
            inner.cdata(text);
            p = close + 3;
        } else if (starts("<!DOCTYPE")) {
            invalid("The workbook part " + part_ + " holds a DTD, which is refused");
        } else {
            damaged("unknown markup <!");
        }
    }

    // The content of a CDATA section: characters as they stand, line ends read as "\n".
    void cdata(std::string* out) {
        const char* run = p;
        while (p < end) {
            const unsigned char cls = kTextClass[static_cast<unsigned char>(*p)];
            if (cls == kPlain || cls == kLess || cls == kAmp) {
                ++p;
            } else if (cls == kHigh) {
                int n = utf8_length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
                if (n <= 0) damaged("invalid UTF-8");
                p += n;
            } else if (cls == kCr) {
                if (out) out->append(run, static_cast<std::size_t>(p - run)), *out += '\n';
                p += (p + 1 < end && p[1] == '\n') ? 2 : 1;
                run = p;
            } else {
                damaged("a character that XML does not allow");
            }
        }
        if (out) out->append(run, static_cast<std::size_t>(p - run));
    }

    void processing_instruction() {
        p += 2;
        std::string_view target = name();
        if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
            damaged("an XML declaration that is not at the start");
        const char* close = find("?>", p);
        p = close + 2;
    }

    // `<?xml version="1.0" encoding="..." standalone="..."?>` at the start of the part.
    void declaration(bool recoded) {
        p += 5;
        const char* close = find("?>", p);
        std::string_view body(p, static_cast<std::size_t>(close - p));
        p = close + 2;
        std::size_t enc = body.find("encoding");
        if (enc == std::string_view::npos || recoded) return;
        std::size_t q = body.find_first_of("\"'", enc);
        if (q == std::string_view::npos) damaged("a malformed XML declaration");
        std::size_t q2 = body.find(body[q], q + 1);
        if (q2 == std::string_view::npos) damaged("a malformed XML declaration");
        std::string name(body.substr(q + 1, q2 - q - 1));
        std::string lower;
        for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower != "utf-8" && lower != "utf8" && lower != "us-ascii" && lower != "ascii") throw ForeignEncoding{name};
    }

    // The first occurrence of `marker` from `from`; running out when there is none yet.
    const char* find(std::string_view marker, const char* from) const {
        if (from > end) ran_out();
        const void* hit = memmem(from, static_cast<std::size_t>(end - from), marker.data(), marker.size());
        if (!hit) ran_out();
        return static_cast<const char*>(hit);
    }

    const std::string& part_;
    bool partial_;
    bool top_level_ = false;  // between the prolog's start and the root, or after the root
    std::vector<std::string_view> open_scratch_;
};

// ---------------------------------------------------------------- cells

enum class CellKind { Number, Shared, FormulaText, Inline, Bool, Error, IsoDate };

CellKind cell_kind(std::string_view t, const std::string& part) {
    if (t.empty() || t == "n") return CellKind::Number;
    if (t == "s") return CellKind::Shared;
    if (t == "str") return CellKind::FormulaText;
    if (t == "inlineStr") return CellKind::Inline;
    if (t == "b") return CellKind::Bool;
    if (t == "e") return CellKind::Error;
    if (t == "d") return CellKind::IsoDate;
    invalid("Unknown cell type '" + std::string(t) + "' in the workbook part " + part);
}

// A column reference's letters ("B7" -> 1, case ignored); -1 without letters, 16384 and more
// past the last column.
int column_of(std::string_view ref) {
    int col = 0;
    std::size_t i = 0;
    for (; i < ref.size(); ++i) {
        char c = ref[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') break;
        col = col * 26 + (c - 'A' + 1);
        if (col > 16384) return 16384;
    }
    return i == 0 ? -1 : col - 1;
}

// A whole number with blanks around it and an optional sign; none otherwise.
template <class Int>
std::optional<Int> whole_number(std::string_view s) {
    Int v = 0;
    if (!s.empty() && static_cast<unsigned>(byte(s.front()) - '0') < 10u) {
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec == std::errc() && ptr == s.data() + s.size()) return v;
    }
    s = trim_view(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// A cell's number, its blanks dropped: a number of any length reads as the nearest double;
// none for a text that is no finite number.
std::optional<double> number_of(std::string_view text) {
    if (!text.empty() && static_cast<unsigned>(byte(text.front()) - '0') < 10u) {
        double v = 0;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec == std::errc() && ptr == text.data() + text.size() && std::isfinite(v)) return v;
    }
    std::string compact;
    compact.reserve(text.size());
    for (char c : text)
        if (!is_space(static_cast<unsigned char>(c)) && c != '\f' && c != '\v') compact += c;
    return parse_double(compact);
}

// Counts what a piece builds and hands it to the read's budget in batches.
class Meter {
public:
    explicit Meter(ReadBudget& budget) : budget_(budget) {}
    ~Meter() {
        try {
            flush();
        } catch (...) {
            // The piece fails anyway, or has failed already.
        }
    }
    void add(std::uint64_t rows, std::uint64_t cells, std::uint64_t bytes) {
        rows_ += rows;
        cells_ += cells;
        bytes_ += bytes;
        const ReadLimits& l = budget_.limits();
        if (rows_ > l.max_rows || cells_ > l.max_cells || bytes_ > l.max_sheet_bytes || rows_ >= 256 || bytes_ >= (1u << 20))
            flush();
    }
    void flush() {
        std::uint64_t r = rows_, c = cells_, b = bytes_;
        rows_ = cells_ = bytes_ = 0;
        if (r || c || b) budget_.add(r, c, b);
    }

private:
    ReadBudget& budget_;
    std::uint64_t rows_ = 0, cells_ = 0, bytes_ = 0;
};

// Undoes the escapes of the text from `from` on: the escapes of each run's text (<t>) stand on
// their own, so "_" ending one run and "x0041_" beginning the next read as they stand.
void unescape_run(std::string& out, std::size_t from) {
    if (out.find("_x", from) == std::string::npos) return;
    std::string run = out.substr(from);
    unescape_ooxml(run);
    out.resize(from);
    out += run;
}

// The text of a string item (<si>, <is>) standing on its start tag: its plain and rich-text
// runs, without phonetic runs.
void string_item(Scanner& s, std::string& out, std::vector<std::string_view>& open) {
    out.clear();
    if (s.tag_empty) return;
    const std::string_view own = s.tag;
    if (s.opens_here("t")) {
        // The usual <t>...</t> and the item's end.
        s.element_text(out);
        unescape_ooxml(out);
        if (s.closes_here(own)) return;
    }
    open.assign(1, own);
    for (;;) {
        switch (s.next()) {
            case Scanner::Event::Start: {
                if (is_local(s.tag, "rPh") || is_local(s.tag, "phoneticPr")) {
                    if (!s.tag_empty) s.skip_element();
                } else if (is_local(s.tag, "t")) {
                    const std::size_t from = out.size();
                    s.element_text(out);
                    unescape_run(out, from);
                } else if (!s.tag_empty) {
                    open.push_back(s.tag);
                }
                break;
            }
            case Scanner::Event::End:
                if (s.tag != open.back()) s.mismatched(open.back());
                open.pop_back();
                if (open.empty()) return;
                break;
            case Scanner::Event::Eof: s.ran_out();
        }
    }
}

class RowReader {
public:
    RowReader(Scanner& s, const SheetScan& scan, bool shared_ready, Meter& meter)
        : s_(s), scan_(scan), shared_ready_(shared_ready), meter_(meter) {}

    // The row standing on its start tag; its cells go into `piece` when it holds one.
    void row(SheetPiece& piece) {
        const std::string_view own = s_.tag;
        std::string_view r = s_.attr("r", scratch_);
        long long number = 0;
        if (!r.empty()) {
            auto n = whole_number<long long>(r);
            number = n.value_or(0);
            if (number < 1 || number > 1048576) invalid("Invalid row number in the workbook part " + scan_.part);
            piece.numbered = true;
            piece.last = number;
        } else {
            ++piece.last;
            if (piece.numbered && piece.last > 1048576) invalid("Invalid row number in the workbook part " + scan_.part);
            number = piece.numbered ? piece.last : -piece.last;
        }
        width_ = 0;
        text_bytes_ = 0;
        int last_col = -1;
        if (!s_.tag_empty)
            s_.children(own, [&] {
                if (is_local(s_.tag, "c"))
                    cell(last_col, piece);
                else if (!s_.tag_empty)
                    s_.skip_element();
            });
        const std::uint64_t bytes = (width_ ? row_bytes(width_) : 0) + text_bytes_;
        meter_.add(1, width_, scan_.keeps_rows ? bytes : 0);
        if (width_ == 0) return;
        piece.rows.push_back(SheetRow{static_cast<int>(number), std::vector<Cell>(std::make_move_iterator(cells_.begin()),
                                                                                  std::make_move_iterator(cells_.begin() + width_))});
    }

private:
    void cell(int& last_col, SheetPiece& piece) {
        const std::string_view own = s_.tag;
        std::string_view ref = s_.attr("r", scratch_);
        const int col = ref.empty() ? last_col + 1 : column_of(ref);
        if (col < 0 || col >= 16384) invalid("Invalid cell reference in the workbook part " + scan_.part);
        last_col = col;
        const CellKind kind = cell_kind(s_.attr("t", scratch_), scan_.part);
        std::string_view style_text = s_.attr("s", scratch_);
        const int style = style_text.empty() ? -1 : whole_number<int>(style_text).value_or(0);
        bool has_value = false;
        has_formula_ = false;
        inline_.clear();
        if (!s_.tag_empty && s_.opens_here("v")) {
            // The usual <v>...</v></c>.
            value_.clear();
            s_.element_text(value_);
            has_value = true;
            if (s_.closes_here(own)) return finish_cell(kind, style, true, col, piece);
        }
        if (!s_.tag_empty)
            s_.children(own, [&] {
                if (is_local(s_.tag, "v")) {
                    value_.clear();
                    s_.element_text(value_);
                    has_value = true;
                } else if (is_local(s_.tag, "is")) {
                    string_item(s_, inline_, open_);
                } else if (is_local(s_.tag, "f")) {
                    // Kept only for a formula saved without its value.
                    has_formula_ = true;
                    formula_.clear();
                    s_.element_text(formula_);
                } else if (!s_.tag_empty) {
                    s_.skip_element();  // extensions
                }
            });
        finish_cell(kind, style, has_value, col, piece);
    }

    void finish_cell(CellKind kind, int style, bool has_value, int col, SheetPiece& piece) {
        Cell c = make(kind, style, has_value);
        if (c.is_empty()) return;
        const auto at = static_cast<std::size_t>(col);
        if (at >= cells_.size()) cells_.resize(at + 1);
        if (at >= width_) width_ = at + 1;
        const bool pending = CellAccess::is_pending(c);
        piece.pending = piece.pending || pending;
        if (!cells_[at].is_empty() && pending) {
            // It may turn out empty, which would leave the earlier cell in place.
            piece.later.push_back({piece.rows.size(), at, std::move(c)});
            return;
        }
        if (!piece.later.empty())
            std::erase_if(piece.later, [&](const SheetPiece::Later& l) { return l.row == piece.rows.size() && l.col == at; });
        cells_[at] = std::move(c);
    }

    Cell text_cell(Cell::Type type, std::string_view text) {
        if (type == Cell::Type::Text && text.empty()) return Cell();
        text_bytes_ += text_bytes(text.size());
        switch (type) {
            case Cell::Type::Text: return Cell::text(text);
            case Cell::Type::Formula: return Cell::uncalculated(text);
            case Cell::Type::BadNumber: return Cell::bad_number(text);
            default: return Cell::error(text);
        }
    }

    Cell make(CellKind kind, int style, bool has_value) {
        if (kind == CellKind::Inline) return text_cell(Cell::Type::Text, inline_);
        // A formula saved without its value: no value, or an empty one where no empty text is
        // meant (openpyxl writes <v></v>; an empty text result is t="str").
        if (has_formula_ && (!has_value || (kind != CellKind::FormulaText && trim_view(value_).empty())))
            return text_cell(Cell::Type::Formula, trim_view(formula_));
        if (!has_value) return Cell();
        switch (kind) {
            case CellKind::Number: {
                if (trim_view(value_).empty()) return Cell();
                auto number = number_of(value_);
                if (!number) return text_cell(Cell::Type::BadNumber, trim_view(value_));
                double v = *number;
                bool is_date = style >= 0 && static_cast<std::size_t>(style) < scan_.date_styles.size() &&
                               scan_.date_styles[static_cast<std::size_t>(style)];
                if (is_date) return Cell::date(scan_.date1904 ? v + 1462.0 : v);
                return Cell::number(v);
            }
            case CellKind::Shared: {
                // An empty index, as some programs write for an empty cell, is an empty cell.
                if (trim_view(value_).empty()) return Cell();
                auto i = whole_number<unsigned long long>(value_);
                if (!i) invalid("A shared string index out of range in the workbook part " + scan_.part);
                if (!shared_ready_) return CellAccess::pending(*i);
                if (*i >= scan_.shared.size())
                    invalid("A shared string index out of range in the workbook part " + scan_.part);
                SharedText* t = scan_.shared[static_cast<std::size_t>(*i)];
                return t ? CellAccess::share(Cell::Type::Text, t) : Cell();
            }
            case CellKind::FormulaText: unescape_ooxml(value_); return text_cell(Cell::Type::Text, value_);
            case CellKind::Bool: {
                std::string_view t = trim_view(value_);
                bool yes = t == "1" || (t.size() == 4 && (t[0] | 0x20) == 't' && (t[1] | 0x20) == 'r' &&
                                        (t[2] | 0x20) == 'u' && (t[3] | 0x20) == 'e');
                return Cell::boolean(yes);
            }
            case CellKind::Error: return text_cell(Cell::Type::Error, value_);
            case CellKind::IsoDate:
                if (auto serial = serial_of_iso(trim_view(value_))) return Cell::date(*serial);
                return text_cell(Cell::Type::Text, value_);
            default: return Cell();
        }
    }

    Scanner& s_;
    const SheetScan& scan_;
    const bool shared_ready_;
    Meter& meter_;
    std::vector<Cell> cells_;  // the row being read, by column; moved out when it ends
    std::size_t width_ = 0;
    std::uint64_t text_bytes_ = 0;
    std::string scratch_, value_, inline_, formula_;
    bool has_formula_ = false;
    std::vector<std::string_view> open_;
};

// The rest of a part after its container: the closing tags of the elements `open` around it.
void scan_tail(Scanner& s, std::vector<std::string> open) {
    while (!open.empty()) {
        switch (s.next()) {
            case Scanner::Event::Start:
                if (!s.tag_empty) s.skip_element();
                break;
            case Scanner::Event::End:
                if (s.tag != open.back()) s.mismatched(open.back());
                open.pop_back();
                break;
            case Scanner::Event::Eof: s.ran_out();
        }
    }
    s.epilog();
}

// Runs `item` for every start tag of the container's item in the piece; for the last piece
// then reads the container's end and the tail.
template <class Item>
void scan_content(Scanner& s, bool last, const PartHead& head, std::string_view item_name, Item&& item) {
    std::vector<std::string> open = head.open;
    if (!head.container_empty) {
        for (bool done = false; !done;) {
            switch (s.next()) {
                case Scanner::Event::Start:
                    if (is_local(s.tag, item_name))
                        item();
                    else if (!s.tag_empty)
                        s.skip_element();
                    break;
                case Scanner::Event::End:
                    if (!last || s.tag != open.back()) s.mismatched(open.back());
                    open.pop_back();
                    done = true;
                    break;
                case Scanner::Event::Eof:
                    if (last) s.ran_out();
                    return;
            }
        }
    }
    if (last) scan_tail(s, std::move(open));
}

}  // namespace

// ---------------------------------------------------------------- entry points

std::string_view container_of(PartKind kind) { return kind == PartKind::Worksheet ? "sheetData" : "sst"; }
std::string_view item_of(PartKind kind) { return kind == PartKind::Worksheet ? "row" : "si"; }

std::uint64_t text_bytes(std::size_t length) {
    // malloc's chunk of the shared block: its header and the text's bytes.
    return std::max<std::uint64_t>(32, (sizeof(SharedText) + length + 1 + 8 + 15) / 16 * 16);
}

std::uint64_t row_bytes(std::size_t slots) {
    return sizeof(SheetRow) + (slots ? (slots * sizeof(Cell) + 8 + 15) / 16 * 16 : 0);
}

void ReadBudget::add(std::uint64_t rows, std::uint64_t cells, std::uint64_t bytes) {
    if (rows_.fetch_add(rows, std::memory_order_relaxed) + rows > limits_.max_rows)
        too_large("more than " + std::to_string(limits_.max_rows) + " rows");
    if (cells_.fetch_add(cells, std::memory_order_relaxed) + cells > limits_.max_cells)
        too_large("more than " + std::to_string(limits_.max_cells) + " cells, counting the empty cells before the last "
                  "one of each row");
    const std::uint64_t cap = byte_cap_.load(std::memory_order_relaxed);
    if (bytes_.fetch_add(bytes, std::memory_order_relaxed) + bytes > cap) {
        std::lock_guard lock(note_mutex_);
        too_large("more than " + std::to_string(cap >> 20) + " MB in memory" + memory_note_);
    }
}

void ReadBudget::strings_held_in_memory(const std::string& note) {
    const std::uint64_t half = limits_.max_sheet_bytes / 2;
    {
        std::lock_guard lock(note_mutex_);
        if (byte_cap_.load(std::memory_order_relaxed) <= half) return;  // said already
        memory_note_ = note;
        byte_cap_.store(half, std::memory_order_relaxed);
    }
    add(0, 0, 0);
}

void ReadBudget::too_large(const std::string& what) const {
    invalid("The sheet is too large for the reader (" + what + "): " + path_);
}

void release(SharedStrings& strings) noexcept {
    for (TextBlock* b : strings.blocks)
        if (b->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) TextBlock::gone(b);
    strings.blocks.clear();
    strings.texts.clear();
}

void SharedStrings::append(SharedStrings&& more) {
    texts.insert(texts.end(), more.texts.begin(), more.texts.end());
    blocks.insert(blocks.end(), more.blocks.begin(), more.blocks.end());
    more.texts.clear();
    more.blocks.clear();
}

PartHead scan_head(std::string_view data, bool complete, PartKind kind, const std::string& part, bool recoded) {
    Scanner s(data, part, !complete);
    s.prolog(recoded);
    s.root();
    const std::string_view container = container_of(kind);
    PartHead head;
    std::vector<std::string_view> open;
    auto found = [&] {
        for (auto name : open) head.open.emplace_back(name);
        head.found = true;
        head.container_empty = s.tag_empty;
        if (!s.tag_empty) head.open.emplace_back(s.tag);
        head.content_begin = static_cast<std::size_t>(s.p - s.begin);
        return head;
    };
    if (local_name(s.tag) == container) return found();
    if (s.tag_empty) {
        s.epilog();
        return head;
    }
    open.push_back(s.tag);
    for (;;) {
        switch (s.next()) {
            case Scanner::Event::Start:
                if (local_name(s.tag) == container) return found();
                if (!s.tag_empty) open.push_back(s.tag);
                break;
            case Scanner::Event::End:
                if (s.tag != open.back()) s.mismatched(open.back());
                open.pop_back();
                if (open.empty()) {
                    s.epilog();
                    return head;
                }
                break;
            case Scanner::Event::Eof: s.ran_out();
        }
    }
}

void scan_sheet_piece(std::string_view piece, bool last, const PartHead& head, const SheetScan& scan,
                      bool shared_ready, SheetPiece& out) {
    Scanner s(piece, scan.part, false);
    Meter meter(scan.budget);
    RowReader rows(s, scan, shared_ready, meter);
    scan_content(s, last, head, "row", [&] { rows.row(out); });
    meter.flush();
}

void resolve_shared(SheetPiece& piece, const SharedStrings& shared, const std::string& part) {
    if (!piece.pending) return;
    auto resolved = [&](const Cell& c) {
        const std::uint64_t i = CellAccess::pending_index(c);
        if (i >= shared.size()) invalid("A shared string index out of range in the workbook part " + part);
        SharedText* t = shared[static_cast<std::size_t>(i)];
        return t ? CellAccess::share(Cell::Type::Text, t) : Cell();
    };
    std::size_t later = 0;
    bool emptied = false;
    for (std::size_t r = 0; r < piece.rows.size(); ++r) {
        std::vector<Cell>& cells = piece.rows[r].cells;
        for (Cell& c : cells)
            if (CellAccess::is_pending(c)) c = resolved(c);
        for (; later < piece.later.size() && piece.later[later].row == r; ++later) {
            Cell c = resolved(piece.later[later].cell);
            if (!c.is_empty()) cells[piece.later[later].col] = std::move(c);
        }
        while (!cells.empty() && cells.back().is_empty()) cells.pop_back();
        emptied = emptied || cells.empty();
    }
    if (emptied) std::erase_if(piece.rows, [](const SheetRow& r) { return r.cells.empty(); });
    piece.later.clear();
    piece.pending = false;
}

std::uint64_t shared_text_bytes(std::size_t length) {
    return sizeof(SharedText*) + (length ? (sizeof(SharedText) + length + 3) / 4 * 4 : 0);
}

namespace {

// The texts of one piece laid out one after another behind a block's header, each aligned to
// 4 bytes, then handed over as one block: the memory of the texts and little more.
class BlockBuilder {
public:
    explicit BlockBuilder(std::size_t expected) { grow(sizeof(TextBlock) + expected); }
    ~BlockBuilder() { std::free(bytes_); }
    BlockBuilder(const BlockBuilder&) = delete;
    BlockBuilder& operator=(const BlockBuilder&) = delete;

    void add(std::string_view text) {
        if (text.empty()) {
            offsets_.push_back(kNoText);
            return;
        }
        const std::size_t entry = (sizeof(SharedText) + text.size() + 3) / 4 * 4;
        if (used_ + entry > capacity_) grow(std::max(capacity_ * 2, used_ + entry));
        if (used_ / 4 > 0xFFFFFFFFu) throw std::bad_alloc();
        auto* t = ::new (bytes_ + used_) SharedText;
        t->word = static_cast<std::uint32_t>(used_ / 4);
        t->bits = static_cast<std::uint32_t>(text.size()) | SharedText::kInBlock;
        std::memcpy(bytes_ + used_ + sizeof(SharedText), text.data(), text.size());
        offsets_.push_back(used_);
        used_ += entry;
        ++texts_;
    }

    // The texts in order (null for an empty one), holding the block once.
    SharedStrings finish(TextStore* store) {
        SharedStrings out;
        out.texts.reserve(offsets_.size());
        const char* base = nullptr;
        if (texts_ > 0) {
            out.blocks.reserve(1);
            auto* header = ::new (bytes_) TextBlock;
            header->holders.store(1, std::memory_order_relaxed);
            header->store = store;
            if (store) base = store->put(bytes_, used_);
            if (!base) {
                header->store = nullptr;
                if (void* fitted = std::realloc(bytes_, used_)) bytes_ = static_cast<char*>(fitted);
                base = bytes_;
                bytes_ = nullptr;  // the block's own now
            }
        }
        for (std::size_t at : offsets_)
            out.texts.push_back(at == kNoText ? nullptr : reinterpret_cast<SharedText*>(const_cast<char*>(base) + at));
        if (base) out.blocks.push_back(reinterpret_cast<TextBlock*>(const_cast<char*>(base)));
        return out;
    }

private:
    static constexpr std::size_t kNoText = 0;  // no text lies where the header does
    void grow(std::size_t capacity) {
        void* more = std::realloc(bytes_, capacity);
        if (!more) throw std::bad_alloc();
        bytes_ = static_cast<char*>(more);
        capacity_ = capacity;
    }
    char* bytes_ = nullptr;
    std::size_t used_ = sizeof(TextBlock), capacity_ = 0;
    std::size_t texts_ = 0;
    std::vector<std::size_t> offsets_;
};

}  // namespace

SharedStrings scan_shared_piece(std::string_view piece, bool last, const PartHead& head, const std::string& part,
                                ReadBudget& budget, TextStore* store) {
    // A piece's texts take no more room than its markup did.
    BlockBuilder block(piece.size() + 64);
    Scanner s(piece, part, false);
    Meter meter(budget);
    std::string text;
    std::vector<std::string_view> open;
    scan_content(s, last, head, "si", [&] {
        string_item(s, text, open);
        meter.add(0, 0, shared_text_bytes(text.size()));
        block.add(text);
    });
    meter.flush();
    SharedStrings out = block.finish(store);
    if (store && !out.blocks.empty() && !out.blocks.front()->store) {
        try {
            budget.strings_held_in_memory(" for its shared strings, as the temporary file in " + TextStore::folder() +
                                          " could not be written");
        } catch (...) {
            release(out);
            throw;
        }
    }
    return out;
}

}  // namespace torva::xlsx::detail
