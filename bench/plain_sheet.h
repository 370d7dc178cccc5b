/*
 * Reads the first sheet of an xlsx workbook in one streaming pass and hands its rows to callbacks.
 * `read` opens the package with libzip, first collecting the optional shared-string table into
 * `shared_`, then streaming `sheet1.xml` row by row through `each_piece`. The first row met
 * becomes the header: its trimmed, lower-cased texts map to column indexes in `columns_`, and
 * `on_header` runs once. Each later row goes to `on_row` as a vector indexed by column, and `cell`
 * looks a row's value up by header name through that map.
 */
#pragma once
// The floors' reading of a workbook: one plain pass over the first sheet's XML, with libzip for
// the package and nothing of the program's own reader. It reads what spreadsheet writers put
// there (shared strings, inline strings, numbers; a cell's column from its reference) and
// nothing else: no styles, no dates from serial numbers, no checks of sizes or nesting.
//
//     torva::bench::PlainSheet::read(path,
//         [&](const PlainSheet& sheet) { ...the header row... },
//         [&](const PlainSheet& sheet, const PlainSheet::Cells& row) { sheet.cell(row, "naziv"); });
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace torva::bench {

class PlainSheet {
public:
    using Cells = std::vector<std::string>;  // by column, A first; absent cells empty

    // Reads `path`: the header row to `on_header`, then each further row to `on_row`.
    static void read(const std::string& path, const std::function<void(const PlainSheet&)>& on_header,
                     const std::function<void(const PlainSheet&, const Cells&)>& on_row) {
        PlainSheet sheet;
        int error = 0;
        zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
        if (!zip) throw std::runtime_error("floor: cannot open " + path);
        // Any throw, from libzip reads or from the callbacks, closes the archive before it is
        // rethrown.
        try {
            // The shared strings are optional, so a workbook without them still reads. Because
            // pieces end after `</si>`, no item is split between pieces, and `shared_[i]` is the
            // i-th `<si>` in the file, which is the index an `s` cell stores.
            each_piece(zip, "xl/sharedStrings.xml", "</si>", false, [&](std::string_view xml) {
                for (std::size_t at = xml.find("<si>"); at != std::string_view::npos; at = xml.find("<si>", at)) {
                    const std::size_t end = xml.find("</si>", at);
                    if (end == std::string_view::npos) break;
                    sheet.shared_.push_back(texts_of(xml.substr(at + 4, end - at - 4)));
                    // Steps past the five characters of `</si>`.
                    at = end + 5;
                }
            });
            // Whichever row comes first, whatever its number, is the header. `cells` is reused for
            // every row, and `read_row` clears it first.
            bool header = true;
            Cells cells;
            each_piece(zip, "xl/worksheets/sheet1.xml", "</row>", true, [&](std::string_view xml) {
                for (std::size_t at = xml.find("<row"); at != std::string_view::npos; at = xml.find("<row", at)) {
                    const std::size_t tag_end = xml.find('>', at);
                    // A self-closing row gives an empty row. If it comes first, `columns_` stays
                    // empty and every `cell` lookup returns empty.
                    const bool empty = tag_end != std::string_view::npos && xml[tag_end - 1] == '/';  // <row .../>
                    const std::size_t end = empty ? tag_end : xml.find("</row>", at);
                    // A row with no `</row>` in this piece runs to the piece's end.
                    const std::size_t stop = end == std::string_view::npos ? xml.size() : end;
                    if (empty)
                        cells.clear();
                    else
                        sheet.read_row(xml.substr(at, stop - at), cells);
                    if (header) {
                        // With duplicate headers the first column wins, because emplace keeps an
                        // existing key. For example, "Naziv" in A and " naziv" in C both map to
                        // "naziv", which stays at 0.
                        for (std::size_t c = 0; c < cells.size(); ++c) sheet.columns_.emplace(lower(trimmed(cells[c])), c);
                        on_header(sheet);
                        header = false;
                    } else {
                        on_row(sheet, cells);
                    }
                    // The next search starts at the row's end, or at the `>` of a self-closing
                    // row.
                    at = stop;
                }
            });
        } catch (...) {
            zip_close(zip);
            throw;
        }
        zip_close(zip);
    }

    // The cell of the column whose header (trimmed, in lower case) is `header`; empty without.
    const std::string& cell(const Cells& row, std::string_view header) const {
        // A static, so the returned reference outlives the call even when nothing is found.
        static const std::string none;
        // The transparent hash and `equal_to<>` let a string_view be looked up without building a
        // string.
        auto it = columns_.find(header);
        // A row shorter than the header's column also gives the empty string.
        return it == columns_.end() || it->second >= row.size() ? none : row[it->second];
    }

    static std::string trimmed(std::string_view s) {
        const auto first = s.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos) return {};
        return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
    }
    // The cell as a number; 0 when it holds none.
    static double number(const std::string& s) { return s.empty() ? 0.0 : std::strtod(s.c_str(), nullptr); }

private:
    // Hands the entry `name` on in pieces that each end just after a `close` tag (the last
    // piece with the rest), as it unpacks.
    template <class OnPiece>
    static void each_piece(zip_t* zip, const char* name, std::string_view close, bool required, OnPiece&& on_piece) {
        zip_file_t* f = zip_fopen(zip, name, 0);
        if (!f) {
            if (required) throw std::runtime_error(std::string("floor: no ") + name);
            return;
        }
        // The file is read 1 MiB at a time. Any unconsumed tail from the last read is carried
        // ahead of the next chunk.
        constexpr std::size_t chunk = 1 << 20;
        std::string buffer;
        std::size_t kept = 0;
        for (;;) {
            buffer.resize(kept + chunk);
            const zip_int64_t got = zip_fread(f, buffer.data() + kept, chunk);
            if (got < 0) {
                zip_fclose(f);
                throw std::runtime_error(std::string("floor: cannot read ") + name);
            }
            const std::size_t filled = kept + static_cast<std::size_t>(got);
            const std::string_view text(buffer.data(), filled);
            // At the end of the entry, everything still held goes out as the last piece, whether
            // or not it ends in `close`.
            if (got == 0) {
                on_piece(text);
                break;
            }
            // The cut falls just after the last `close`. For example, with 1,048,600 bytes filled
            // and the last `</row>` ending at 1,048,000, the piece is 1,048,000 bytes and 600 are
            // kept. With no `close` at all the cut is 0, and the buffer grows by a chunk until one
            // appears.
            const std::size_t last = text.rfind(close);
            const std::size_t cut = last == std::string_view::npos ? 0 : last + close.size();
            on_piece(text.substr(0, cut));
            kept = filled - cut;
            // The tail and the front can overlap, hence memmove.
            std::memmove(buffer.data(), buffer.data() + cut, kept);
        }
        zip_fclose(f);
    }

    // Only ASCII letters change; other bytes, including UTF-8, pass through.
    static std::string lower(std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    }

    // XML text with its entities decoded (the five named ones and numeric references).
    static void append_text(std::string& out, std::string_view raw) {
        for (std::size_t i = 0; i < raw.size();) {
            const std::size_t amp = raw.find('&', i);
            out.append(raw.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
            if (amp == std::string_view::npos) return;
            const std::size_t semi = raw.find(';', amp);
            // An `&` with no later `;` is copied as it stands, along with the rest.
            if (semi == std::string_view::npos) {
                out.append(raw.substr(amp));
                return;
            }
            const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
            if (name == "amp") out += '&';
            else if (name == "lt") out += '<';
            else if (name == "gt") out += '>';
            else if (name == "quot") out += '"';
            else if (name == "apos") out += '\'';
            else if (!name.empty() && name[0] == '#') {
                // `&#x41;` reads as hex 0x41 and `&#65;` as decimal 65, and both append "A".
                const unsigned long cp = name.size() > 1 && (name[1] == 'x' || name[1] == 'X')
                                             ? std::strtoul(std::string(name.substr(2)).c_str(), nullptr, 16)
                                             : std::strtoul(std::string(name.substr(1)).c_str(), nullptr, 10);
                utf8(out, cp);
            } else {
                // An unknown named entity, such as `&nbsp;`, is kept verbatim.
                out.append(raw.substr(amp, semi - amp + 1));
            }
            i = semi + 1;
        }
    }
    // Encodes one code point as UTF-8. For example, 0xE9 is below 0x800, so it becomes
    // 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
    static void utf8(std::string& out, unsigned long cp) {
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
    // The texts of every <t> element in `xml`, joined (a string item's runs).
    static std::string texts_of(std::string_view xml) {
        std::string out;
        for (std::size_t at = xml.find("<t"); at != std::string_view::npos; at = xml.find("<t", at)) {
            const std::size_t open_end = xml.find('>', at);
            if (open_end == std::string_view::npos) break;
            // Only `<t>` or `<t ` opens a text element. `<t/>` also fails this test, since its
            // third character is `/`.
            if (xml[at + 2] != '>' && xml[at + 2] != ' ') {  // another tag, such as <tr>
                at = open_end;
                continue;
            }
            // Reached by an empty element with attributes, such as `<t xml:space="preserve"/>`,
            // which adds nothing.
            if (xml[open_end - 1] == '/') {  // <t/>
                at = open_end;
                continue;
            }
            const std::size_t close = xml.find("</t>", open_end);
            if (close == std::string_view::npos) break;
            append_text(out, xml.substr(open_end + 1, close - open_end - 1));
            at = close + 4;
        }
        return out;
    }
    // The value of attribute `name` in the start tag `tag`.
    static std::string_view attribute(std::string_view tag, std::string_view name) {
        for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
            // A match counts only after a space and before `=`, with room for a quote. So
            // searching "r" in `<c r="B2" t="s"` skips nothing and returns "B2", and a name ending
            // some longer attribute is passed over.
            if (at == 0 || tag[at - 1] != ' ' || at + name.size() + 1 >= tag.size() || tag[at + name.size()] != '=')
                continue;
            // The value ends at the same quote character that opened it, single or double.
            const char quote = tag[at + name.size() + 1];
            const std::size_t from = at + name.size() + 2;
            const std::size_t to = tag.find(quote, from);
            if (to == std::string_view::npos) return {};
            return tag.substr(from, to - from);
        }
        return {};
    }
    void read_row(std::string_view row, Cells& cells) const {
        cells.clear();
        std::size_t next_column = 0;
        for (std::size_t at = row.find("<c"); at != std::string_view::npos; at = row.find("<c", at)) {
            const std::size_t tag_end = row.find('>', at);
            if (tag_end == std::string_view::npos) break;
            // Skips tags that only start like a cell, such as `<col>`. The `/` case admits `<c/>`.
            if (row[at + 2] != ' ' && row[at + 2] != '>' && row[at + 2] != '/') {  // <col>, say
                at = tag_end;
                continue;
            }
            const std::string_view tag = row.substr(at, tag_end - at);
            std::size_t column = next_column;
            const std::string_view ref = attribute(tag, "r");
            // The column comes from the letters of the reference. For example, "AB12" gives A = 1,
            // then 1*26 + 2 = 28, and 27 after the decrement. With no reference, the cell takes
            // the column after the previous one.
            if (!ref.empty()) {
                column = 0;
                for (char ch : ref) {
                    if (ch < 'A' || ch > 'Z') break;
                    column = column * 26 + static_cast<std::size_t>(ch - 'A' + 1);
                }
                --column;
            }
            next_column = column + 1;
            std::string value;
            std::size_t end = tag_end + 1;
            // A self-closing cell has no value, so it stays empty and the scan resumes just past
            // its tag.
            if (row[tag_end - 1] != '/') {
                end = row.find("</c>", tag_end);
                if (end == std::string_view::npos) end = row.size();
                const std::string_view body = row.substr(tag_end + 1, end - tag_end - 1);
                const std::string_view type = attribute(tag, "t");
                // An inline string's text sits in `<t>` runs, joined the same way as shared items.
                if (type == "inlineStr") {
                    value = texts_of(body);
                } else {
                    const std::size_t v = body.find("<v>");
                    const std::size_t v_end = body.find("</v>");
                    if (v != std::string_view::npos && v_end != std::string_view::npos) {
                        const std::string_view raw = body.substr(v + 3, v_end - v - 3);
                        // A shared index beyond the table leaves the cell empty. Other types, such
                        // as numbers, booleans and formula text, keep the raw `<v>` text with its
                        // entities decoded.
                        if (type == "s") {
                            const std::size_t i = std::strtoul(std::string(raw).c_str(), nullptr, 10);
                            if (i < shared_.size()) value = shared_[i];
                        } else {
                            append_text(value, raw);
                        }
                    }
                }
                // Steps past `</c>`. If the row had none, `at` passes the end and the next search
                // finds nothing.
                end += 4;
            }
            // Columns skipped between cells stay as empty strings.
            if (cells.size() <= column) cells.resize(column + 1);
            cells[column] = std::move(value);
            at = end;
        }
    }

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::vector<std::string> shared_;
    std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> columns_;
};

}  // namespace torva::bench
