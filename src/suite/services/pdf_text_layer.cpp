/*
 * Adds the texts of glyphs that Qt left unmapped to a PDF that QPdfWriter has already written.
 * While drawing, PdfGlyphTexts records each page's running glyph count and, at the index of a
 * glyph's first code, the text it stands for. add_glyph_texts reads the file's cross-reference
 * chain and walks the page tree. It counts the glyph codes each page's text operators show, and
 * pairs the code at each noted index with its text and font. Each affected font's ToUnicode map is
 * then rebuilt with the missing codes added and appended as an incremental update, written beside
 * the file and renamed over it. Any failure is returned as a message and leaves the file as it
 * was.
 */
#include "suite/services/pdf_text_layer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "common/numeric_locale.h"
#include "suite/services/atomic_file.h"

namespace torva::suite {

// Works on the last page in pages_, so a page must have been begun first. Only a non-empty text
// with at least one glyph is noted, at the index of its first glyph; the count advances either
// way. For example, with page.glyphs at 5, drawn(2, "x") notes (5, "x") and leaves 7. Because of
// this, noted indices on a page strictly increase, which add_glyph_texts relies on when it walks
// them with a single cursor.
void PdfGlyphTexts::drawn(std::size_t count, const QString& text) {
    Page& page = pages_.back();
    if (count > 0 && !text.isEmpty()) {
        page.texts.emplace_back(page.glyphs, text);
        ++texts_;
    }
    page.glyphs += count;
}

namespace {

// A reason the file cannot take the texts; the file is then left as it was.
struct Unfit : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- reading the file's objects
//
// Enough of PDF's syntax for the files QPdfWriter writes: one cross-reference table (and those
// of earlier updates), dictionaries, arrays, names, numbers, strings and references, and
// streams without a filter or deflated.

struct Value {
    // One parsed PDF value. Its kind tells which fields hold it: number for Number and for Bool (1
    // or 0), text for Name, String and Keyword, ref and generation for Ref, items for Array,
    // fields for Dict. The other fields keep their defaults.
    enum Kind { Null, Bool, Number, Name, String, Array, Dict, Ref, Keyword } kind = Null;
    double number = 0;
    std::string text;  // a name without its slash, a string's bytes, a keyword
    int ref = 0;
    int generation = 0;
    std::vector<Value> items;                           // an array
    std::vector<std::pair<std::string, Value>> fields;  // a dictionary

    // A linear search that returns the first field with the key, so the first of duplicate keys
    // wins. It returns nullptr for a missing key and for any value that is not a dictionary,
    // because fields is then empty.
    const Value* get(std::string_view key) const {
        for (const auto& [k, v] : fields)
            if (k == key) return &v;
        return nullptr;
    }
};

// PDF's white-space set, which includes NUL as well as the usual characters.
bool is_white(char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_delimiter(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
           c == '%';
}
// Characters that belong to a bare token: a number, a keyword, or a name after its slash.
bool is_regular(char c) { return !is_white(c) && !is_delimiter(c); }

// Returns -1 for a character that is not a hexadecimal digit; callers use the sign of the result
// as the test.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts digits and dots, with a sign only as the first character, and needs at least one digit.
// So "-.5" counts as a number, while "." and "+" do not.
bool is_number(std::string_view t) {
    if (t.empty()) return false;
    bool digit = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c >= '0' && c <= '9')
            digit = true;
        else if (!(c == '.' || ((c == '+' || c == '-') && i == 0)))
            return false;
    }
    return digit;
}

// Unsigned digits only. A negative number therefore never starts a reference and is never a
// cross-reference field.
bool is_integer(std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A cursor over a string_view that it does not own, so the bytes must outlive it. Every malformed
// construct throws Unfit, and callers rely on that to abandon the whole update.
class Parser {
public:
    Parser(std::string_view s, std::size_t pos = 0) : s_(s), pos_(pos) {}

    std::size_t pos() const { return pos_; }
    void seek(std::size_t pos) { pos_ = pos; }
    // Skips white space and comments first, so trailing blanks do not count as something still to
    // read.
    bool at_end() {
        skip_white();
        return pos_ >= s_.size();
    }

    void skip_white() {
        while (pos_ < s_.size()) {
            if (is_white(s_[pos_])) {
                ++pos_;
            } else if (s_[pos_] == '%') {
                while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
            } else {
                break;
            }
        }
    }

    // Does not skip white space itself. At a delimiter it returns an empty view and leaves the
    // position where it was.
    std::string_view regular_token() {
        const std::size_t from = pos_;
        while (pos_ < s_.size() && is_regular(s_[pos_])) ++pos_;
        return s_.substr(from, pos_ - from);
    }

    // Nesting of arrays and dictionaries is capped at 64, so a hostile depth ends in Unfit rather
    // than deep recursion.
    Value value(int depth = 0) {
        if (depth > 64) throw Unfit("objects nested too deep");
        skip_white();
        if (pos_ >= s_.size()) throw Unfit("the file ends inside an object");
        const char c = s_[pos_];
        if (c == '<' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '<') return dictionary(depth);
        if (c == '<') return hex_string();
        if (c == '(') return literal_string();
        if (c == '[') {
            ++pos_;
            Value v;
            v.kind = Value::Array;
            for (;;) {
                skip_white();
                if (pos_ >= s_.size()) throw Unfit("an array does not end");
                if (s_[pos_] == ']') {
                    ++pos_;
                    return v;
                }
                v.items.push_back(value(depth + 1));
            }
        }
        if (c == '/') {
            ++pos_;
            Value v;
            v.kind = Value::Name;
            v.text = name_text(regular_token());
            return v;
        }
        if (!is_regular(c)) throw Unfit(std::string("unexpected '") + c + "' in an object");
        const std::string_view token = regular_token();
        Value v;
        // A reference takes three tokens. When the next two are not an integer and R, the position
        // returns to just after the first token. This way "[12 0 5]" still reads 12 as a plain
        // number.
        if (is_integer(token)) {
            // "12 0 R" is a reference.
            const std::size_t after = pos_;
            skip_white();
            const std::string_view generation = regular_token();
            skip_white();
            const std::string_view r = is_integer(generation) ? regular_token() : std::string_view();
            if (r == "R") {
                v.kind = Value::Ref;
                // A number beyond int's range makes std::stoi throw std::out_of_range;
                // add_glyph_texts catches that like any other std::exception.
                v.ref = std::stoi(std::string(token));
                v.generation = std::stoi(std::string(generation));
                return v;
            }
            pos_ = after;
        }
        if (is_number(token)) {
            v.kind = Value::Number;
            v.number = c_strtod(std::string(token).c_str());
        } else if (token == "true" || token == "false") {
            v.kind = Value::Bool;
            v.number = token == "true" ? 1 : 0;
        } else if (token == "null") {
            v.kind = Value::Null;
        } else {
            // Any other bare token, such as obj, stream, endbfchar or a content operator.
            v.kind = Value::Keyword;
            v.text = std::string(token);
        }
        return v;
    }

    // Public because scan_codes reads string operands with it directly at their '<'. White space
    // between digits is skipped. An odd final digit is padded with zero, so "<ABC>" gives the
    // bytes AB and C0.
    std::string hex_bytes() {
        ++pos_;  // '<'
        std::string out;
        int high = -1;
        for (; pos_ < s_.size() && s_[pos_] != '>'; ++pos_) {
            const int d = hex_digit(s_[pos_]);
            if (d < 0) {
                if (is_white(s_[pos_])) continue;
                throw Unfit("a bad digit in a hex string");
            }
            if (high < 0) {
                high = d;
            } else {
                out += static_cast<char>(high * 16 + d);
                high = -1;
            }
        }
        if (pos_ >= s_.size()) throw Unfit("a hex string does not end");
        ++pos_;
        if (high >= 0) out += static_cast<char>(high * 16);
        return out;
    }

    // Balanced parentheses nest and are kept, so "(a(b)c)" gives "a(b)c". An octal escape takes up
    // to three digits, masked to a byte. A backslash before an end of line joins the lines. Any
    // other escaped character stands for itself, which covers \(, \) and \\. A string still open
    // at the end of the data throws.
    std::string literal_bytes() {
        ++pos_;  // '('
        std::string out;
        int depth = 1;
        while (pos_ < s_.size()) {
            const char c = s_[pos_++];
            if (c == '\\') {
                if (pos_ >= s_.size()) break;
                const char e = s_[pos_++];
                switch (e) {
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case '\r':
                        if (pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
                        break;
                    case '\n': break;
                    default:
                        if (e >= '0' && e <= '7') {
                            int code = e - '0';
                            for (int i = 0; i < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++i)
                                code = code * 8 + (s_[pos_++] - '0');
                            out += static_cast<char>(code & 0xFF);
                        } else {
                            out += e;
                        }
                }
            } else if (c == '(') {
                ++depth;
                out += c;
            } else if (c == ')') {
                if (--depth == 0) return out;
                out += c;
            } else {
                out += c;
            }
        }
        throw Unfit("a string does not end");
    }

private:
    // Decodes #xx escapes in a name. A '#' without two hex digits after it is kept as it stands.
    static std::string name_text(std::string_view raw) {
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '#' && i + 2 < raw.size() && hex_digit(raw[i + 1]) >= 0 && hex_digit(raw[i + 2]) >= 0) {
                out += static_cast<char>(hex_digit(raw[i + 1]) * 16 + hex_digit(raw[i + 2]));
                i += 2;
            } else {
                out += raw[i];
            }
        }
        return out;
    }

    // Keys must be names. Fields keep their order, and duplicates are all stored.
    Value dictionary(int depth) {
        pos_ += 2;
        Value v;
        v.kind = Value::Dict;
        for (;;) {
            skip_white();
            if (pos_ + 1 < s_.size() && s_[pos_] == '>' && s_[pos_ + 1] == '>') {
                pos_ += 2;
                return v;
            }
            Value key = value(depth + 1);
            if (key.kind != Value::Name) throw Unfit("a dictionary key is no name");
            v.fields.emplace_back(std::move(key.text), value(depth + 1));
        }
    }

    Value hex_string() {
        Value v;
        v.kind = Value::String;
        v.text = hex_bytes();
        return v;
    }

    Value literal_string() {
        Value v;
        v.kind = Value::String;
        v.text = literal_bytes();
        return v;
    }

    std::string_view s_;
    std::size_t pos_;
};

// Appends the inflated `data` to `out`.
void inflate_into(std::string_view data, std::string& out) {
    // Inflates in 64 KiB chunks until zlib reports the end of the stream. Any error frees the zlib
    // state before throwing.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw Unfit("zlib cannot start");
    char buffer[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = ::inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&z);
            throw Unfit("a stream does not inflate");
        }
        out.append(buffer, sizeof buffer - z.avail_out);
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // the data ends without its end mark
    }
    inflateEnd(&z);
}

// A value, with its stream's decoded bytes when the object is a stream.
struct Object {
    Value value;
    std::optional<std::string> stream;  // decoded
};

class Document {
public:
    // The last startxref marks the newest update. Its offset starts a walk back through each Prev
    // trailer. The seen set and the bounds check stop a chain that loops or points outside the
    // file.
    explicit Document(std::string bytes) : bytes_(std::move(bytes)) {
        const std::size_t mark = bytes_.rfind("startxref");
        if (mark == std::string::npos) throw Unfit("no startxref");
        // 9 is the length of "startxref".
        Parser p(bytes_, mark + 9);
        p.skip_white();
        const std::string_view offset = p.regular_token();
        if (!is_integer(offset)) throw Unfit("no cross-reference offset");
        last_xref_ = std::stoull(std::string(offset));
        std::set<std::size_t> seen;
        for (std::optional<std::size_t> at = last_xref_; at;) {
            if (!seen.insert(*at).second || *at >= bytes_.size()) throw Unfit("a bad cross-reference chain");
            at = read_xref(*at);
        }
    }

    const std::string& bytes() const { return bytes_; }
    const Value& trailer() const { return trailer_; }
    std::size_t last_xref() const { return last_xref_; }
    // An object with no in-use entry gets generation 0.
    int generation_of(int number) const {
        auto it = entries_.find(number);
        return it == entries_.end() ? 0 : it->second.second;
    }

    // Decodes the stream only when the keyword "stream" follows the value. Otherwise the result
    // holds the value alone.
    Object object(int number) const {
        Object out;
        Parser p = at_value(number, out.value);
        if (p.regular_token() == "stream") {
            out.stream.emplace();
            decode_stream(out.value, p.pos(), *out.stream);
        }
        return out;
    }

    // Appends the decoded stream of object `number` to `out`; false when the object is no
    // stream. The bytes of large page contents go into one buffer that the caller keeps.
    bool stream_into(int number, std::string& out) const {
        Value dict;
        Parser p = at_value(number, dict);
        if (p.regular_token() != "stream") return false;
        decode_stream(dict, p.pos(), out);
        return true;
    }

    // The value itself, or the object it refers to (one step).
    Value resolve(const Value& v) const { return v.kind == Value::Ref ? object(v.ref).value : v; }

private:
    // Reads object `number`'s value into `value`; the parser stands after it, at the keyword
    // "stream" when the object is one.
    Parser at_value(int number, Value& value) const {
        // The table's offset must lead to "n g obj" with the same number n. A stale or shifted
        // table then fails here instead of reading the wrong object.
        auto it = entries_.find(number);
        if (it == entries_.end()) throw Unfit("object " + std::to_string(number) + " is not in the file");
        Parser p(bytes_, it->second.first);
        const Value n = p.value();
        const Value g = p.value();
        const Value obj = p.value();
        if (n.kind != Value::Number || n.number != number || obj.kind != Value::Keyword || obj.text != "obj")
            throw Unfit("object " + std::to_string(number) + " is not where the table says");
        value = p.value();
        p.skip_white();
        return p;
    }

    // The data of the stream whose dictionary is `dict` and whose keyword "stream" ends at
    // `start`, decoded, appended to `out`.
    void decode_stream(const Value& dict, std::size_t start, std::string& out) const {
        // The data starts after the end of line that follows "stream": CR, LF or CR LF.
        if (start < bytes_.size() && bytes_[start] == '\r') ++start;
        if (start < bytes_.size() && bytes_[start] == '\n') ++start;
        const Value* length = dict.get("Length");
        if (!length) throw Unfit("a stream without a length");
        // Length may be an indirect object, which is resolved one step.
        const double n_bytes = resolve(*length).number;
        if (n_bytes < 0 || start + static_cast<std::size_t>(n_bytes) > bytes_.size()) throw Unfit("a stream runs past the file");
        std::string_view data(bytes_.data() + start, static_cast<std::size_t>(n_bytes));
        const Value* filter = dict.get("Filter");
        // A filter array with a single entry is treated as that entry. Longer chains reach the
        // throw, like every filter other than FlateDecode.
        if (filter && filter->kind == Value::Array && filter->items.size() == 1) filter = &filter->items.front();
        if (!filter)
            out.append(data);
        else if (filter->kind == Value::Name && filter->text == "FlateDecode")
            inflate_into(data, out);
        else
            throw Unfit("a stream of a filter other than FlateDecode");
    }

    // Reads one classic cross-reference table, made of subsections of "first count" and 20-byte
    // entries. Free entries are dropped. Only the trailer of the first table read, the newest, is
    // kept. The result is that trailer's Prev offset, or nullopt at the oldest table.
    std::optional<std::size_t> read_xref(std::size_t at) {
        Parser p(bytes_, at);
        p.skip_white();
        if (p.regular_token() != "xref") throw Unfit("no cross-reference table (a cross-reference stream?)");
        for (;;) {
            p.skip_white();
            const std::string_view first = p.regular_token();
            if (first == "trailer") break;
            p.skip_white();
            const std::string_view count = p.regular_token();
            if (!is_integer(first) || !is_integer(count)) throw Unfit("a bad cross-reference table");
            const int start = std::stoi(std::string(first));
            const int n = std::stoi(std::string(count));
            for (int i = 0; i < n; ++i) {
                p.skip_white();
                const std::string_view offset = p.regular_token();
                p.skip_white();
                const std::string_view generation = p.regular_token();
                p.skip_white();
                const std::string_view type = p.regular_token();
                if (!is_integer(offset) || !is_integer(generation) || (type != "n" && type != "f"))
                    throw Unfit("a bad cross-reference entry");
                if (type == "n")  // a later update's entry, read first, stands
                    entries_.emplace(start + i, std::make_pair(static_cast<std::size_t>(std::stoull(std::string(offset))),
                                                               std::stoi(std::string(generation))));
            }
        }
        Value trailer = p.value();
        if (trailer.kind != Value::Dict) throw Unfit("no trailer");
        if (trailer_.kind == Value::Null) trailer_ = trailer;
        const Value* prev = trailer.get("Prev");
        if (prev && prev->kind == Value::Number) return static_cast<std::size_t>(prev->number);
        return std::nullopt;
    }

    std::string bytes_;
    std::map<int, std::pair<std::size_t, int>> entries_;  // number -> offset, generation
    Value trailer_;
    std::size_t last_xref_ = 0;
};

// ---------------------------------------------------------------- the pages' glyphs

struct PageGlyphs {
    // Fonts whose resource entry is not a reference are not kept.
    std::map<std::string, int> fonts;  // resource name -> font object
    std::vector<int> contents;         // the content streams' objects, in order
};

// Visits the tree in order, so pages come out in document order and line up index by index with
// the pages that were drawn. Any node not typed Pages is taken as a page. Recursion stops at depth
// 32.
void collect_pages(const Document& doc, const Value& node, std::vector<PageGlyphs>& pages, int depth) {
    if (depth > 32) throw Unfit("the page tree is too deep");
    const Value dict = doc.resolve(node);
    const Value* type = dict.get("Type");
    if (type && type->text == "Pages") {
        const Value* kids = dict.get("Kids");
        if (!kids) throw Unfit("a page tree node without kids");
        const Value list = doc.resolve(*kids);
        for (const Value& kid : list.items) collect_pages(doc, kid, pages, depth + 1);
        return;
    }
    PageGlyphs page;
    if (const Value* resources = dict.get("Resources")) {
        const Value res = doc.resolve(*resources);
        if (const Value* fonts = res.get("Font")) {
            const Value font_dict = doc.resolve(*fonts);
            for (const auto& [name, ref] : font_dict.fields)
                if (ref.kind == Value::Ref) page.fonts.emplace(name, ref.ref);
        }
    }
    if (const Value* contents = dict.get("Contents")) {
        // One stream, or an array of them (in place or an object of its own).
        std::vector<Value> parts{*contents};
        if (contents->kind == Value::Array) {
            parts = contents->items;
        } else if (contents->kind == Value::Ref) {
            const Object target = doc.object(contents->ref);
            if (!target.stream && target.value.kind == Value::Array) parts = target.value.items;
        }
        for (const Value& part : parts) {
            if (part.kind != Value::Ref) throw Unfit("page contents that are no stream");
            page.contents.push_back(part.ref);
        }
    }
    pages.push_back(std::move(page));
}

// The page's contents, its streams one after the other, into `content` (which keeps its room
// from page to page: a large export has pages of megabytes).
void read_contents(const Document& doc, const PageGlyphs& page, std::string& content) {
    // clear keeps the buffer's capacity. The newline between streams stops the last token of one
    // from joining the first of the next.
    content.clear();
    for (int part : page.contents) {
        if (!doc.stream_into(part, content)) throw Unfit("page contents that are no stream");
        content += '\n';
    }
}

// Hands each glyph code the page's text operators show to `on_code`, with the resource name of
// the font it is shown in. Codes are two bytes (the fonts QPdfWriter embeds use Identity-H).
// Codes inside marked content that carries a text of its own (ActualText) are not the drawn
// glyphs' text and are passed over: QPdfWriter draws a bold that a font lacks a second time,
// offset, inside an empty ActualText.
template <class OnCode>
void scan_codes(std::string_view content, OnCode&& on_code) {
    // A page of a large export holds megabytes of operators: the operands are kept as the
    // places where they stand and read only when a text operator shows them.
    struct Operand {
        std::size_t at;  // its first byte ('<' or '(')
        bool hex;
    };
    // The current font's resource name; it stays empty until the first Tf.
    std::string font;
    std::size_t last_name = std::string_view::npos;  // where the last name operand stands
    std::vector<Operand> strings;  // the string operands since the last operator
    std::string bytes;             // one of them, read
    bool actual_text = false;      // the last dictionary operand names an ActualText
    std::vector<bool> spans;       // the open marked contents: whether each has its own text
    std::size_t replaced = 0;      // how many of them do
    // Inside a TJ array, strings keep collecting across the numbers. Operands are dropped only by
    // an operator outside any array.
    int array_depth = 0;
    const std::size_t size = content.size();
    std::size_t i = 0;
    while (i < size) {
        const char c = content[i];
        if (is_white(c)) {
            ++i;
        } else if (c == '%') {
            while (i < size && content[i] != '\n' && content[i] != '\r') ++i;
        } else if (c == '/') {
            // Only the position is kept; the name is parsed later, and only when Tf uses it.
            last_name = i;
            ++i;
            while (i < size && is_regular(content[i])) ++i;
        } else if (c == '(') {
            strings.push_back({i, false});
            Parser p(content, i);
            // Parsed only to find where the string ends; its bytes are read again if an operator
            // shows it.
            p.literal_bytes();  // to its end
            i = p.pos();
        } else if (c == '<' && i + 1 < size && content[i + 1] == '<') {
            Parser p(content, i);
            actual_text = p.value().get("ActualText") != nullptr;  // the properties of marked content
            i = p.pos();
        } else if (c == '<') {
            strings.push_back({i, true});
            // Hex strings hold no '>' before their end, so a search finds the close faster than
            // parsing.
            const std::size_t close = content.find('>', i);
            if (close == std::string_view::npos) throw Unfit("a hex string does not end");
            i = close + 1;
        } else if (c == '[') {
            ++array_depth;
            ++i;
        } else if (c == ']') {
            --array_depth;
            ++i;
        } else if (is_regular(c)) {
            const std::size_t from = i;
            while (i < size && is_regular(content[i])) ++i;
            const std::string_view token = content.substr(from, i - from);
            if (is_number(token)) continue;
            if (token == "BI") throw Unfit("an inline image in a page");
            if (token == "Tf") {
                // Parses the name at the last name operand's position, for example "/F3 10 Tf"
                // gives F3.
                font = last_name == std::string_view::npos ? std::string() : Parser(content, last_name).value().text;
            } else if (token == "BMC" || token == "BDC") {
                // Only a BDC whose property dictionary names ActualText carries its own text. A
                // BMC never does.
                const bool own = token == "BDC" && actual_text;
                spans.push_back(own);
                replaced += own;
            } else if (token == "EMC") {
                if (spans.empty()) throw Unfit("marked content that ends before it begins");
                replaced -= spans.back();
                spans.pop_back();
            } else if (token == "Tj" || token == "TJ" || token == "'" || token == "\"") {
                for (const Operand& operand : strings) {
                    Parser p(content, operand.at);
                    bytes = operand.hex ? p.hex_bytes() : p.literal_bytes();
                    if (bytes.size() % 2) throw Unfit("a glyph code of one byte");
                    // The bytes are still read, so an odd length fails anywhere. But glyphs inside
                    // any open ActualText span are neither reported nor counted.
                    if (replaced > 0) continue;
                    // Big-endian two-byte codes: the bytes 01 2C give 300.
                    for (std::size_t k = 0; k < bytes.size(); k += 2)
                        on_code(font, static_cast<unsigned>(static_cast<unsigned char>(bytes[k])) << 8 |
                                          static_cast<unsigned char>(bytes[k + 1]));
                }
            }
            // A bare operator outside an array ends the operand list. A dictionary read for BDC
            // also stops counting as ActualText here.
            if (array_depth == 0) {
                strings.clear();
                actual_text = false;
            }
        } else {
            throw Unfit(std::string("unexpected '") + c + "' in a page");
        }
    }
}

// ---------------------------------------------------------------- character maps

using CodeTexts = std::map<unsigned, std::string>;  // glyph code -> UTF-16BE bytes

// Big-endian, so "<012C>" gives 300.
unsigned code_of(const std::string& bytes) {
    unsigned code = 0;
    for (char b : bytes) code = code << 8 | static_cast<unsigned char>(b);
    return code;
}

// Reads every value in the map and acts only on bfchar and bfrange sections. Everything else, code
// space ranges included, is passed over. A later entry for a code overwrites an earlier one.
CodeTexts read_cmap(const std::string& cmap) {
    CodeTexts out;
    Parser p(cmap);
    while (!p.at_end()) {
        const Value v = p.value();
        if (v.kind != Value::Keyword) continue;
        if (v.text == "beginbfchar") {
            for (;;) {
                const Value src = p.value();
                if (src.kind == Value::Keyword && src.text == "endbfchar") break;
                const Value dst = p.value();
                if (src.kind != Value::String || dst.kind != Value::String) throw Unfit("a bad bfchar entry");
                out[code_of(src.text)] = dst.text;
            }
        } else if (v.text == "beginbfrange") {
            for (;;) {
                const Value lo = p.value();
                if (lo.kind == Value::Keyword && lo.text == "endbfrange") break;
                const Value hi = p.value();
                const Value dst = p.value();
                if (lo.kind != Value::String || hi.kind != Value::String) throw Unfit("a bad bfrange entry");
                const unsigned first = code_of(lo.text);
                const unsigned last = code_of(hi.text);
                // Caps a range at 65536 codes, so a bad range cannot fill memory.
                if (last < first || last - first > 0xFFFF) throw Unfit("a bad bfrange entry");
                for (unsigned code = first; code <= last; ++code) {
                    if (dst.kind == Value::Array) {
                        if (code - first >= dst.items.size()) throw Unfit("a short bfrange array");
                        out[code] = dst.items[code - first].text;
                    } else if (dst.kind == Value::String && !dst.text.empty()) {
                        std::string text = dst.text;
                        unsigned step = code - first;
                        for (std::size_t i = text.size(); i-- > 0 && step;) {  // add to the last bytes
                            const unsigned sum = static_cast<unsigned char>(text[i]) + step;
                            text[i] = static_cast<char>(sum & 0xFF);
                            step = sum >> 8;
                        }
                        out[code] = text;
                    } else {
                        throw Unfit("a bad bfrange entry");
                    }
                }
            }
        }
    }
    return out;
}

// Upper-case digits, two per byte.
std::string hex_of(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char b : bytes) {
        out += digits[static_cast<unsigned char>(b) >> 4];
        out += digits[static_cast<unsigned char>(b) & 0xF];
    }
    return out;
}

// Writes a two-byte Identity-UCS map from the std::map, in code order. The entries go in bfchar
// sections of at most 100, and an empty map writes no section.
std::string write_cmap(const CodeTexts& map) {
    std::string out =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    auto it = map.begin();
    while (it != map.end()) {
        std::vector<std::pair<unsigned, std::string>> chunk;  // at most 100 entries a section
        for (; it != map.end() && chunk.size() < 100; ++it) chunk.emplace_back(it->first, it->second);
        out += std::to_string(chunk.size()) + " beginbfchar\n";
        char code[8];
        for (const auto& [c, text] : chunk) {
            std::snprintf(code, sizeof code, "%04X", c);
            out += "<" + std::string(code) + "> <" + hex_of(text) + ">\n";
        }
        out += "endbfchar\n";
    }
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return out;
}

// QString holds UTF-16, so a character beyond U+FFFF goes out as its surrogate pair. U+1F600
// becomes the bytes D8 3D DE 00, which is the form a ToUnicode map takes.
std::string utf16be(const QString& text) {
    std::string out;
    for (QChar c : text) {
        out += static_cast<char>(c.unicode() >> 8);
        out += static_cast<char>(c.unicode() & 0xFF);
    }
    return out;
}

// Formats a trailer reference as "n g R". The update's trailer repeats Root and Info exactly as
// the old one gave them.
std::string reference_text(const Value& v) {
    if (v.kind != Value::Ref) throw Unfit("a trailer entry that is no reference");
    return std::to_string(v.ref) + " " + std::to_string(v.generation) + " R";
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Unfit("the file cannot be read");
    std::ostringstream s;
    s << in.rdbuf();
    // The failbit with no eof marks a read that broke off, not one that reached the end.
    if (!in && !in.eof()) throw Unfit("the file cannot be read");
    return s.str();
}

}  // namespace

// Returns an empty string when nothing was noted, when every needed code is already mapped, and on
// success. Otherwise it returns the message of whatever was thrown, Unfit or any other
// std::exception.
std::string add_glyph_texts(const std::string& path, const PdfGlyphTexts& texts) {
    if (texts.empty()) return {};
    try {
        const Document doc(read_whole(path));
        const Value* root = doc.trailer().get("Root");
        if (!root) throw Unfit("no document catalog");
        const Value catalog = doc.resolve(*root);
        const Value* tree = catalog.get("Pages");
        if (!tree) throw Unfit("no page tree");
        std::vector<PageGlyphs> pages;
        collect_pages(doc, *tree, pages, 0);
        // A page count other than the one drawn means the noted glyph indices cannot be matched to
        // pages.
        if (pages.size() != texts.pages().size())
            throw Unfit("the file has " + std::to_string(pages.size()) + " pages, " +
                        std::to_string(texts.pages().size()) + " were drawn");

        // Per font object: the glyph codes that stand for a noted text.
        std::map<int, std::map<unsigned, std::string>> wanted;
        std::string content;
        for (std::size_t p = 0; p < pages.size(); ++p) {
            const PdfGlyphTexts::Page& noted = texts.pages()[p];
            // A page with no noted texts is not read at all, so its glyph count goes unchecked.
            if (noted.texts.empty()) continue;  // nothing to map on this page
            std::size_t at = 0;
            std::size_t next = 0;
            read_contents(doc, pages[p], content);
            scan_codes(content, [&](const std::string& font, unsigned code) {
                // at counts every code the page shows. When it reaches the next noted index, that
                // code gets the noted text in the font it is shown in. For example, a note (3,
                // "x") maps the fourth code shown on the page.
                if (next < noted.texts.size() && noted.texts[next].first == at) {
                    auto f = pages[p].fonts.find(font);
                    if (f == pages[p].fonts.end()) throw Unfit("a glyph in a font the page does not name");
                    // A cmap gives a code a single text. The same glyph code noted again in the
                    // same font keeps its first text, even when a different one is noted later.
                    wanted[f->second].emplace(code, utf16be(noted.texts[next].second));  // the first text stands
                    ++next;
                }
                ++at;
            });
            // A glyph count that differs from the one drawn would shift every index, so the file
            // is left unchanged.
            if (at != noted.glyphs)
                throw Unfit("page " + std::to_string(p + 1) + " shows " + std::to_string(at) + " glyphs, " +
                            std::to_string(noted.glyphs) + " were drawn");
        }

        // Each font's map anew: what Qt mapped stays; a glyph it left out gets its text.
        std::vector<std::pair<int, std::string>> replaced;  // object number, its new stream
        // Only two-byte Type0 fonts with an Identity-H encoding and a ToUnicode stream can be
        // extended this way.
        for (const auto& [font, codes] : wanted) {
            const Value dict = doc.object(font).value;
            const Value* subtype = dict.get("Subtype");
            const Value* encoding = dict.get("Encoding");
            if (!subtype || subtype->text != "Type0" || !encoding || encoding->text != "Identity-H")
                throw Unfit("a font with codes other than two-byte glyph numbers");
            const Value* to_unicode = dict.get("ToUnicode");
            if (!to_unicode || to_unicode->kind != Value::Ref) throw Unfit("a font without a character map");
            const Object cmap = doc.object(to_unicode->ref);
            if (!cmap.stream) throw Unfit("a character map that is no stream");
            CodeTexts map = read_cmap(*cmap.stream);
            bool added = false;
            // emplace never overrides a code Qt already mapped. A font whose wanted codes are all
            // mapped already is left out of the update.
            for (const auto& [code, text] : codes) added |= map.emplace(code, text).second;
            if (added) replaced.emplace_back(to_unicode->ref, write_cmap(map));
        }
        if (replaced.empty()) return {};

        // The update: the new maps, their cross-reference section and a trailer after Qt's.
        std::string update = doc.bytes();
        if (!update.empty() && update.back() != '\n') update += '\n';
        std::sort(replaced.begin(), replaced.end());
        std::vector<std::pair<int, std::size_t>> offsets;
        for (const auto& [number, stream] : replaced) {
            offsets.emplace_back(number, update.size());
            // The Length is exact: it counts the map's bytes alone, not the newline before
            // "endstream".
            update += std::to_string(number) + " " + std::to_string(doc.generation_of(number)) + " obj\n<< /Length " +
                      std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream\nendobj\n";
        }
        const std::size_t xref = update.size();
        update += "xref\n";
        char entry[32];
        for (const auto& [number, offset] : offsets) {
            // Each entry is exactly 20 bytes: ten digits of offset, five of generation, "n", a
            // space and a newline. Offset 1234 at generation 0 gives "0000001234 00000 n".
            std::snprintf(entry, sizeof entry, "%010zu %05d n \n", offset, doc.generation_of(number));
            // Each replaced object gets a subsection of its own, one entry long.
            update += std::to_string(number) + " 1\n" + entry;
        }
        // No object numbers are added, so Size is carried over unchanged.
        const Value* size = doc.trailer().get("Size");
        if (!size || size->kind != Value::Number) throw Unfit("no object count in the trailer");
        update += "trailer\n<< /Size " + std::to_string(static_cast<long long>(size->number)) + " /Root " +
                  reference_text(*root);
        if (const Value* info = doc.trailer().get("Info")) update += " /Info " + reference_text(*info);
        // Prev links the new section to the newest old table, and startxref points at the new
        // section.
        update += " /Prev " + std::to_string(doc.last_xref()) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";

        // Written beside the file and renamed over it: a failed write leaves the file whole. The
        // name beside it is a short one of its own: the file's name may already be as long as
        // the file system takes (an export's temporary name is).
        const std::filesystem::path target(path);
        const std::filesystem::path side = temporary_path_for(target.parent_path() / "pdf");
        {
            std::ofstream out(side, std::ios::binary | std::ios::trunc);
            out.write(update.data(), static_cast<std::streamsize>(update.size()));
            out.close();
            // Checked after close, so a write that failed while flushing is also caught. The
            // partial file beside the target is then removed.
            if (!out) {
                std::error_code ec;
                std::filesystem::remove(side, ec);
                throw Unfit("the file cannot be written");
            }
        }
        std::error_code ec;
        // If the rename fails, the side file is removed and the target keeps its old bytes.
        std::filesystem::rename(side, target, ec);
        if (ec) {
            std::filesystem::remove(side, ec);
            throw Unfit("the file cannot be replaced: " + ec.message());
        }
        return {};
    } catch (const std::exception& e) {
        // Reports any failure, including one from the standard library, as its message rather than
        // throwing.
        return e.what();
    }
}

}  // namespace torva::suite
