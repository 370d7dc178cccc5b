// The reader's own XML scanner against the QXmlStreamReader path it replaced: generated sheets
// with every cell type, rich and inline strings, missing references, escapes, entities, CDATA,
// comments and pieces cut small, read on one thread and on several; damaged XML that both
// refuse; and the caps that bound what a read may hold, each refusing as "too large".
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QStringEncoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_env.h"
#include "workbook_files.h"
#include "xlsx/reader_internal.h"
#include "xlsx/workbook.h"

namespace torva::xlsx {
// Cells as the failures of this test show them.
void PrintTo(const Cell& c, std::ostream* os) {
    // Names are indexed by the numeric value of the cell type; text and error cells print their
    // raw text, every other type prints its as_text() form, so a failing comparison shows both
    // type and value.
    static const char* const types[] = {"empty", "number", "text", "bool", "error", "date"};
    *os << types[static_cast<int>(c.type())] << "(" << (c.is_text() || c.is_error() ? std::string(c.raw_text()) : c.as_text())
        << ")";
}
}  // namespace torva::xlsx

namespace fs = std::filesystem;
using namespace torva;
using namespace torva::xlsx;
using namespace torva::testing;

namespace {

// ---------------------------------------------------------------- the old path

// The sheet parser the scanner replaced, as it stood: QXmlStreamReader over whole parts with
// namespace processing. Throws std::runtime_error for anything it refuses.
namespace reference {

// Every refusal of the reference path becomes a std::runtime_error, which is what the damaged-XML
// test expects from it.
[[noreturn]] void refuse(const std::string& what) { throw std::runtime_error(what); }

// Drops any namespace prefix, so "x:row" and "row" compare alike; the prefixed generated sheets
// rely on this.
QStringView local_name(QStringView q) {
    qsizetype colon = q.indexOf(u':');
    return colon < 0 ? q : q.mid(colon + 1);
}

// Pull reader over one part. fromRawData does not copy, so the std::string handed in must outlive
// this object. name_ is a view of the reader's current name and is refreshed after each move, so
// it is only valid until the next token.
class Xml {
public:
    explicit Xml(const std::string& data)
        : bytes_(QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size()))), reader_(bytes_) {}
    // Skips character data, comments and processing instructions until the next start or end tag.
    // DTDs, unresolved entity references and reader errors are refused, and the end of the
    // document returns false.
    bool next() {
        for (;;) {
            switch (reader_.readNext()) {
                case QXmlStreamReader::StartElement:
                case QXmlStreamReader::EndElement: name_ = local_name(reader_.qualifiedName()); return true;
                case QXmlStreamReader::DTD: refuse("DTD");
                case QXmlStreamReader::EntityReference: refuse("entity");
                case QXmlStreamReader::Invalid: refuse(reader_.errorString().toStdString());
                case QXmlStreamReader::EndDocument: return false;
                default: break;
            }
        }
    }
    // These queries look at the token next() or text() stopped on, so they must be called before
    // the reader moves again.
    bool is_start() const { return reader_.tokenType() == QXmlStreamReader::StartElement; }
    bool start(QStringView name) const { return is_start() && name_ == name; }
    bool end(QStringView name) const { return reader_.tokenType() == QXmlStreamReader::EndElement && name_ == name; }
    QStringView attr(const char* name) const { return reader_.attributes().value(QLatin1StringView(name)); }
    // Gathers character data directly inside the current element up to its own end tag; text
    // inside nested elements is dropped, so <v>1<x>2</x>3</v> yields "13". The first end tag met
    // at depth 0 closes the element, and name_ is then set to it.
    QString text() {
        QString out;
        int depth = 0;
        for (;;) {
            auto token = reader_.readNext();
            if (token == QXmlStreamReader::Characters) {
                if (depth == 0) out.append(reader_.text());
            } else if (token == QXmlStreamReader::StartElement) {
                ++depth;
            } else if (token == QXmlStreamReader::EndElement) {
                if (depth-- == 0) break;
            } else if (token == QXmlStreamReader::EntityReference || token == QXmlStreamReader::Invalid ||
                       token == QXmlStreamReader::EndDocument) {
                // Running out of input, an unresolved entity or an error inside a value is a
                // refusal, never a truncated text.
                refuse("text");
            }
        }
        name_ = local_name(reader_.qualifiedName());
        return out;
    }
    // Leaves the reader on the end tag of the skipped element, and the name is updated to match so
    // end() checks still work afterwards.
    void skip() {
        reader_.skipCurrentElement();
        if (reader_.hasError()) refuse(reader_.errorString().toStdString());
        name_ = local_name(reader_.qualifiedName());
    }

private:
    QByteArray bytes_;
    QXmlStreamReader reader_;
    QStringView name_;
};

// Replaces each _xHHHH_ with that one UTF-16 unit and leaves malformed escapes as they are.
// "_x005F_x0041_" becomes "_x0041_", because the scan resumes after the first escape. Lone
// surrogates are copied in unchanged.
QString unescape_ooxml(const QString& s) {
    if (!s.contains(u"_x")) return s;
    QString out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        // i + 6 < size asks for all seven characters of an escape before its digits are read.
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

// Joins the text of every <t> in the item, including those inside <r> runs, up to the closing item
// tag; phonetic runs (rPh) and phoneticPr are skipped whole.
QString string_item(Xml& xml, QStringView item) {
    QString text;
    while (xml.next()) {
        if (xml.end(item)) break;
        if (xml.start(u"rPh") || xml.start(u"phoneticPr"))
            xml.skip();
        else if (xml.start(u"t"))
            text += unescape_ooxml(xml.text());  // each run's escapes on their own
    }
    return text;
}

// An empty part means the workbook has no shared strings. Every <si> is taken in document order,
// so its position is its index.
std::vector<std::string> shared_strings(const std::string& data) {
    std::vector<std::string> strings;
    if (data.empty()) return strings;
    Xml xml(data);
    while (xml.next())
        if (xml.start(u"si")) strings.push_back(string_item(xml, u"si").toStdString());
    return strings;
}

// Reads leading letters, either case, as a base-26 column: "C" is 3 and yields 2, "AA" is 27 and
// yields 26. No letters gives -1. Past 16384 it returns 16384, which the caller refuses, just as
// it refuses -1.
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

// Whitespace is dropped anywhere, so " 7 " reads as 7. Non-ASCII characters are refused, and one
// leading '+' is removed. strtod must consume the whole rest and give a finite value. Any x or n
// also refuses, which keeps hex floats and spellings like nan and inf out.
double number_of(QStringView text) {
    std::string buf;
    for (QChar c : text) {
        if (c.isSpace()) continue;
        if (c.unicode() > 127) refuse("number");
        buf += static_cast<char>(c.unicode());
    }
    if (!buf.empty() && buf[0] == '+') buf.erase(0, 1);
    char* end = nullptr;
    double v = std::strtod(buf.c_str(), &end);
    if (buf.empty() || *end || !std::isfinite(v) || buf.find_first_of("xXnN") != std::string::npos) refuse("number");
    return v;
}

// Days from 1970-01-01 to a proleptic Gregorian date. For 1970-01-01, y becomes 1969, era is 4,
// yoe is 369 and doy is 306, so the sum is 719468 and the result is 0. For 2024-03-01 the result
// is 19783.
long long days_from_civil(int y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// Needs YYYY-MM-DD with month 1..12 and day 1..31; the day is not checked against the month. An
// optional time may follow after 'T' or a blank, and if it does not parse the time stays at
// midnight. 2024-03-01 gives 19783 + 25569 = 45352, and 08:30 adds 30600/86400, about 0.354.
std::optional<double> serial_of_iso(QStringView s) {
    int y = 0, m = 0, d = 0, hh = 0, mi = 0, consumed = 0;
    double sec = 0;
    QByteArray a = s.toString().toLatin1();
    if (std::sscanf(a.constData(), "%4d-%2d-%2d%n", &y, &m, &d, &consumed) != 3) return std::nullopt;
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    if (consumed < a.size() && (a[consumed] == 'T' || a[consumed] == ' '))
        std::sscanf(a.constData() + consumed + 1, "%2d:%2d:%lf", &hh, &mi, &sec);
    long long days = days_from_civil(y, m, d) + 25569;
    // Serials that would fall below 61 are moved down by one, so only those earliest dates lose a
    // day.
    if (days < 61) days -= 1;
    return static_cast<double>(days) + (hh * 3600 + mi * 60 + sec) / 86400.0;
}

// Every row of the sheet with a cell, numbered, in sheet order (the header row among them).
std::vector<SheetRow> rows(const std::string& sheet, const std::string& sst, const std::vector<bool>& date_styles) {
    // Shared strings are read in full first, so each t="s" cell resolves at once against the
    // complete list.
    const std::vector<std::string> shared = shared_strings(sst);
    std::vector<SheetRow> out;
    Xml xml(sheet);
    // Nothing before sheetData is read, and the loop ends at its end tag, so content after
    // sheetData is never checked.
    bool in_data = false;
    while (xml.next()) {
        if (!in_data) {
            in_data = xml.start(u"sheetData");
            continue;
        }
        if (xml.end(u"sheetData")) break;
        if (!xml.start(u"row")) continue;
        const QString r = xml.attr("r").toString();
        // A row without r gets 0 here and is numbered in the pass after the loop; an r outside
        // 1..1048576 is refused.
        int number = r.isEmpty() ? 0 : r.toInt();
        if (!r.isEmpty() && (number < 1 || number > 1048576)) refuse("row number");
        SheetRow row{number, {}};
        // last_col moves for every cell, empty ones included, so a cell without a reference takes
        // the column after the previous cell.
        int last_col = -1;
        while (xml.next()) {
            if (xml.end(u"row")) break;
            if (!xml.start(u"c")) continue;
            // Kept as copies: the attributes go with the reader's next token.
            const QString ref = xml.attr("r").toString();
            int col = ref.isEmpty() ? last_col + 1 : column_of(ref);
            if (col < 0 || col >= 16384) refuse("cell reference");
            last_col = col;
            const QString t = xml.attr("t").toString();
            // Any type outside these seven is refused; a missing t counts as a number.
            if (!t.isEmpty() && t != u"n" && t != u"s" && t != u"str" && t != u"inlineStr" && t != u"b" && t != u"e" &&
                t != u"d")
                refuse("cell type");
            const QString s = xml.attr("s").toString();
            // The style is only used to look up a date flag; an index beyond date_styles counts as
            // not a date.
            int style = s.isEmpty() ? -1 : s.toInt();
            QString value, inline_text;
            bool has_value = false;
            // Only <v> and <is> are read; any other child element, such as f or extLst, is skipped
            // whole.
            while (xml.next()) {
                if (xml.end(u"c")) break;
                if (xml.start(u"v")) {
                    value = xml.text();
                    has_value = true;
                } else if (xml.start(u"is")) {
                    inline_text = string_item(xml, u"is");
                } else if (xml.is_start()) {
                    xml.skip();
                }
            }
            Cell cell;
            // An inline string becomes text even when it is empty, and any <v> beside it is
            // ignored.
            if (t == u"inlineStr") {
                cell = Cell::text(inline_text.toStdString());
            } else if (has_value) {
                if (t.isEmpty() || t == u"n") {
                    // A blank numeric value leaves the cell empty instead of refusing it.
                    if (!value.trimmed().isEmpty()) {
                        double v = number_of(value);
                        bool is_date = style >= 0 && static_cast<std::size_t>(style) < date_styles.size() &&
                                       date_styles[static_cast<std::size_t>(style)];
                        cell = is_date ? Cell::date(v) : Cell::number(v);
                    }
                } else if (t == u"s") {
                    bool ok = false;
                    qulonglong i = value.trimmed().toULongLong(&ok);
                    // The index must be a whole number below the count of shared strings; with one
                    // string, index 5 is refused.
                    if (!ok || i >= shared.size()) refuse("shared string index");
                    cell = Cell::text(shared[static_cast<std::size_t>(i)]);
                } else if (t == u"str") {
                    cell = Cell::text(unescape_ooxml(value).toStdString());
                } else if (t == u"b") {
                    QStringView v = QStringView(value).trimmed();
                    // Only "1" or "true", in any case and with blanks trimmed, is true; every
                    // other value is false.
                    cell = Cell::boolean(v == u"1" || v.compare(u"true", Qt::CaseInsensitive) == 0);
                } else if (t == u"e") {
                    cell = Cell::error(value.toStdString());
                } else if (auto serial = serial_of_iso(QStringView(value).trimmed())) {
                    cell = Cell::date(*serial);
                } else {
                    cell = Cell::text(value.toStdString());
                }
            }
            // An empty cell takes no slot, so it never replaces an earlier cell in the same
            // column; a later non-empty cell in that column does.
            if (cell.is_empty()) continue;
            if (static_cast<std::size_t>(col) >= row.cells.size()) row.cells.resize(static_cast<std::size_t>(col) + 1);
            row.cells[static_cast<std::size_t>(col)] = std::move(cell);
        }
        // Numbered rows without cells are dropped here, before numbering, so a following
        // unnumbered row counts from the row before the dropped one. Unnumbered empty rows stay
        // until numbers are given.
        if (!row.cells.empty() || number == 0) out.push_back(std::move(row));
    }
    // Each unnumbered row takes the previous number plus one; a leading one becomes 1.
    int last = 0;
    for (auto& row : out) {
        if (row.number == 0) row.number = last + 1;
        last = row.number;
    }
    std::erase_if(out, [](const SheetRow& r) { return r.cells.empty(); });
    // stable_sort keeps rows that share a number in sheet order.
    std::stable_sort(out.begin(), out.end(), [](const SheetRow& a, const SheetRow& b) { return a.number < b.number; });
    return out;
}

}  // namespace reference

// ---------------------------------------------------------------- generated sheets

// Styles: 0 general, 1 a date.
const std::string kStyles = std::string("<styleSheet xmlns=\"") + kMain +
                            "\"><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
// Indexed by the s attribute, in the order of the two xf entries in kStyles: index 1 is the date
// style.
const std::vector<bool> kDateStyles = {false, true};

// A generated worksheet part together with its shared strings part.
struct Generated {
    std::string sheet, shared;
};

// Texts with what XML and spreadsheets escape, in a few spellings each.
const std::vector<std::string> kTexts = {
    "Sifra",  "  lead and trail  ",       "Čelik šraf ćđž",          "中文 テキスト",  "emoji 😀 here",
    "a&amp;b &lt;tag&gt; &quot;q&quot; &apos;a&apos;",                 "&#65;&#x42;&#x10348;",   "red_x000D_dva",
    "_x005F_x0041_",                      "tab\there",               "line\r\nend",    "cr\ronly",
    "<![CDATA[raw <b> & ]]>",             "be<!-- note -->fore",     "1<?pi x?>2",     "",
    "_xD83D__xDE00_",                     "lone _xD800_ surrogate",  "<![CDATA[</row><row r=\"5\">]]>",
    "a<?pi </row><row r=\"6\"/>?>b",     "&#x3C;row r=&#x22;7&#x22;&#x3E;",
};

// The rng is taken by reference, so every pick advances the same seeded sequence.
std::string pick(std::mt19937& rng, const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
}

// A sheet of `rows` rows: every row starts with a number in column A (so no row is empty),
// then cells of every type, with and without references, some columns written twice.
Generated generate(unsigned seed, int rows, bool prefixed = false) {
    // A fixed seed gives the same sheet on every run with the same standard library, so a
    // difference can be replayed.
    std::mt19937 rng(seed);
    auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
    // With prefixed set, every element carries "x:" and the main namespace is bound to x, so names
    // match only after the prefix is removed.
    const std::string x = prefixed ? "x:" : "";
    std::string sst = "<" + x + "sst xmlns" + (prefixed ? ":x" : "") + "=\"" + kMain + "\">";
    // The first four items are plain, empty, two rich runs (one with preserved space), and text
    // with a phonetic run that must be left out.
    std::vector<std::string> items = {
        "<" + x + "si><" + x + "t>plain</" + x + "t></" + x + "si>",
        "<" + x + "si><" + x + "t/></" + x + "si>",
        "<" + x + "si><" + x + "r><" + x + "rPr><" + x + "b/></" + x + "rPr><" + x + "t>ri</" + x + "t></" + x + "r><" + x +
            "r><" + x + "t xml:space=\"preserve\"> ch</" + x + "t></" + x + "r></" + x + "si>",
        "<" + x + "si><" + x + "t>Šraf</" + x + "t><" + x + "rPh sb=\"0\" eb=\"1\"><" + x + "t>シャ</" + x + "t></" + x +
            "rPh><" + x + "phoneticPr fontId=\"1\"/></" + x + "si>",
    };
    for (const auto& t : kTexts) items.push_back("<" + x + "si><" + x + "t>" + t + "</" + x + "t></" + x + "si>");
    // 300 more items make shared indexes spread over many strings; with the 21 texts of kTexts and
    // the four items above there are 325 in all.
    for (int i = 0; i < 300; ++i) items.push_back("<" + x + "si><" + x + "t>naziv " + std::to_string(i) + "</" + x + "t></" + x + "si>");
    // Blanks between items are character data at the top level and must not shift the indexes.
    for (const auto& it : items) sst += it + (chance(10) ? "\n  " : "");
    sst += "</" + x + "sst>";

    const std::vector<std::string> numbers = {"42", "-3.5", "1e5", " 7 ", "0.30000000000000004", "+4", "1.5E-3", "100234"};
    std::string data;
    int number = 0;
    for (int r = 0; r < rows; ++r) {
        // Row numbers rise by one or two, so there are gaps. A quarter of the rows have no r,
        // while their column A reference still uses the generator's count.
        number += chance(10) ? 2 : 1;
        const bool numbered = !chance(25);
        data += "<" + x + "row" + (numbered ? " r=\"" + std::to_string(number) + "\"" : std::string()) +
                (chance(20) ? " spans=\"1:9\" ht=\"15\"" : "") + ">";
        // Column A always holds the row's position as a number, which keeps every row non-empty.
        data += "<" + x + "c r=\"A" + std::to_string(number) + "\"><" + x + "v>" + std::to_string(r) + "</" + x + "v></" + x + "c>";
        int col = 1;
        const int cells = std::uniform_int_distribution<int>(0, 8)(rng);
        for (int k = 0; k < cells; ++k) {
            col += chance(20) ? 2 : 1;
            // Five percent of cells step back onto a column already written, so a later cell must
            // replace the earlier one.
            if (chance(5)) col = std::max(1, col - 1);  // the same column again
            std::string ref;
            if (!chance(20)) {
                std::string letters;
                // Turns the zero-based column into letters: 0 gives "A", 25 gives "Z", 26 gives
                // "AA".
                for (int c = col; c >= 0; c = c / 26 - 1) letters.insert(letters.begin(), static_cast<char>('A' + c % 26));
                ref = " r=\"" + letters + std::to_string(number) + "\"";
            }
            const std::string c = "<" + x + "c" + ref;
            const std::string v = "<" + x + "v>", ve = "</" + x + "v>", ce = "</" + x + "c>";
            switch (std::uniform_int_distribution<int>(0, 11)(rng)) {
                case 0: data += c + ">" + v + pick(rng, numbers) + ve + ce; break;
                case 1: data += c + " s=\"1\">" + v + "45352.5" + ve + ce; break;
                case 2:
                    data += c + " t=\"s\">" + v +
                            std::to_string(std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(rng)) + ve + ce;
                    break;
                // A formula cell with a cached string value; the f element is skipped, and the
                // value carries an escape and an entity.
                case 3: data += c + " t=\"str\"><" + x + "f>A1</" + x + "f>" + v + "x_x000D_y &amp; z" + ve + ce; break;
                case 4:
                    data += c + " t=\"inlineStr\"><" + x + "is><" + x + "t>" + pick(rng, kTexts) + "</" + x + "t></" + x + "is>" + ce;
                    break;
                case 5:
                    data += c + " t=\"inlineStr\"><" + x + "is><" + x + "r><" + x + "t>in</" + x + "t></" + x + "r><" + x + "r><" +
                            x + "t>line</" + x + "t></" + x + "r></" + x + "is>" + ce;
                    break;
                case 6: data += c + " t=\"b\">" + v + pick(rng, {"1", "0", "true", "FALSE", " 1 "}) + ve + ce; break;
                case 7: data += c + " t=\"e\">" + v + pick(rng, {"#N/A", "#DIV/0!", "#REF!"}) + ve + ce; break;
                case 8: data += c + " t=\"d\">" + v + pick(rng, {"2024-03-01", "2024-03-01T08:30:00", "kein Datum"}) + ve + ce; break;
                // Single quotes and blanks around '=' in attributes, and a comment inside the
                // value whose text looks like tags. Both paths join "1" and "2" into 12.
                case 9: data += c + " s = '0' t = 'n' >" + v + "1<!-- a </row><row> -->2" + ve + ce; break;
                // An empty cell element yields no cell, but it still moves the column for the next
                // cell without a reference.
                case 10: data += c + "/>"; break;  // empty, but it moves the column on
                default: data += c + ">" + v + "<![CDATA[77]]>" + ve + "<" + x + "extLst><" + x + "ext uri=\"u\"/></" + x + "extLst>" + ce;
            }
        }
        data += "</" + x + "row>";
        // Row markup inside a comment or a processing instruction between rows must not be read as
        // rows.
        if (chance(3)) data += "<!-- between rows <row r=\"999999\"><c><v>1</v></c></row> -->";
        if (chance(3)) data += "<?keep going?>";
        if (chance(10)) data += "\r\n  ";
    }
    // The dimension before sheetData and pageMargins after it have to be passed over.
    std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<" + x + "worksheet xmlns" +
                        (prefixed ? ":x" : "") + "=\"" + kMain + "\"><" + x + "dimension ref=\"A1:Z9\"/><" + x +
                        "sheetData>" + data + "</" + x + "sheetData><" + x + "pageMargins left=\"0.7\"/></" + x +
                        "worksheet>";
    return {sheet, sst};
}

// The ways a read may run: pieces cut small or at the default size, on one thread or several.
std::vector<ReadLimits> read_modes() {
    // Four modes: one or four threads, each with 4096-byte pieces and with 1 MiB pieces.
    std::vector<ReadLimits> modes;
    for (unsigned threads : {1u, 4u})
        for (std::size_t piece : {std::size_t(4096), std::size_t(1) << 20}) {
            ReadLimits l;
            l.threads = threads;
            l.piece_bytes = piece;
            modes.push_back(l);
        }
    return modes;
}

std::string describe(const ReadLimits& l) {
    return "threads " + std::to_string(l.threads) + ", pieces of " + std::to_string(l.piece_bytes);
}

// Zips the parts through standard_workbook and write_zip and returns the path under the test
// folder, so a name used again overwrites the earlier file.
fs::path write_workbook(const std::string& name, const std::string& sheet, const std::string& shared = "",
                        const std::string& styles = kStyles) {
    fs::path p = test_dir() / name;
    write_zip(p, standard_workbook(sheet, shared, styles));
    return p;
}

// Returns the message of a read that must fail with InvalidFormat. Exceptions of other types
// propagate; a read that succeeds records a failure and returns an empty string.
std::string what_of(const fs::path& p, const ReadLimits& limits = {}) {
    try {
        read_first_sheet(p.string(), limits);
    } catch (const WorkbookError& e) {
        EXPECT_EQ(e.kind(), WorkbookError::Kind::InvalidFormat) << e.what();
        return e.what();
    }
    ADD_FAILURE() << "no failure";
    return {};
}

}  // namespace

// ---------------------------------------------------------------- same values as the old path

TEST(WorkbookScanner, GeneratedSheetsReadAsTheOldPathReadThem) {
    // Both spellings use their own seed, so each also covers a different random sheet.
    for (bool prefixed : {false, true}) {
        SCOPED_TRACE(prefixed ? "prefixed" : "plain");
        Generated g = generate(prefixed ? 7 : 3, 2500, prefixed);
        // The reference result includes the header row, so the scanner's rows line up with
        // expected from index 1, hence the + 1 on the size.
        std::vector<SheetRow> expected = reference::rows(g.sheet, g.shared, kDateStyles);
        // Every generated row has a cell in column A, so nearly all 2500 rows are expected back.
        ASSERT_GT(expected.size(), 2000u);
        fs::path p = write_workbook(prefixed ? "gen_x.xlsx" : "gen.xlsx", g.sheet, g.shared);
        for (const ReadLimits& limits : read_modes()) {
            SCOPED_TRACE(describe(limits));
            Sheet s = read_first_sheet(p.string(), limits);
            ASSERT_EQ(s.rows.size() + 1, expected.size());
            EXPECT_EQ(s.header_row_number, expected[0].number);
            std::vector<std::string> header;
            // The header is compared as the text form of each reference cell.
            for (const Cell& c : expected[0].cells) header.push_back(c.as_text());
            EXPECT_EQ(s.header_texts, header);
            for (std::size_t i = 0; i < s.rows.size(); ++i) {
                ASSERT_EQ(s.rows[i].number, expected[i + 1].number) << i;
                ASSERT_EQ(s.rows[i].cells, expected[i + 1].cells) << "row " << s.rows[i].number;
            }
        }
    }
}

// Each text appears in one row as an inline string, a shared string and a str value, in columns A
// to C. A trailing number in column D keeps the row present even for the empty text.
TEST(WorkbookScanner, EscapesAndEntitiesReadAsTheOldPathReadThem) {
    // One text per cell, inline and shared, so a difference points at its text.
    std::string sst = std::string("<sst xmlns=\"") + kMain + "\">";
    std::string rows = "<row r=\"1\"><c t=\"inlineStr\"><is><t>Tekst</t></is></c></row>";
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
        sst += "<si><t>" + kTexts[i] + "</t></si>";
        rows += "<row r=\"" + std::to_string(i + 2) + "\"><c t=\"inlineStr\"><is><t>" + kTexts[i] +
                "</t></is></c><c t=\"s\"><v>" + std::to_string(i) + "</v></c><c t=\"str\"><v>" + kTexts[i] +
                "</v></c><c><v>1</v></c></row>";
    }
    sst += "</sst>";
    const std::string sheet = sheet_xml(rows);
    std::vector<SheetRow> expected = reference::rows(sheet, sst, kDateStyles);
    Sheet s = read_first_sheet(write_workbook("texts.xlsx", sheet, sst).string());
    ASSERT_EQ(s.rows.size(), kTexts.size());
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
        SCOPED_TRACE(kTexts[i]);
        EXPECT_EQ(s.rows[i].cells, expected[i + 1].cells);
    }
}

// Each damaged case must be refused by both paths, and the scanner's message must name damaged
// XML, a DTD or an unknown entity.
TEST(WorkbookScanner, DamagedXmlIsRefusedLikeTheOldPathRefusedIt) {
    const std::string ok = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"unknown entity", sheet_xml("<row r=\"1\"><c t=\"inlineStr\"><is><t>&nbsp;</t></is></c></row>")},
        {"unclosed element", sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></row>")},
        {"mismatched end tag", sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</w></c></row>")},
        {"a DTD", sheet_xml(ok, "<!DOCTYPE worksheet [<!ENTITY a \"x\">]>")},
        {"unquoted attribute", sheet_xml("<row r=1><c><v>1</v></c></row>")},
        {"attribute twice", sheet_xml("<row r=\"1\" r=\"2\"><c><v>1</v></c></row>")},
        {"no blank between attributes", sheet_xml("<row r=\"1\"><c r=\"A1\"t=\"n\"><v>1</v></c></row>")},
        {"'<' in an attribute", sheet_xml("<row r=\"1\"><c r=\"A<1\"><v>1</v></c></row>")},
        {"invalid UTF-8", sheet_xml("<row r=\"1\"><c t=\"inlineStr\"><is><t>\xC3\x28</t></is></c></row>")},
        {"a control character", sheet_xml("<row r=\"1\"><c t=\"inlineStr\"><is><t>a\x01</t></is></c></row>")},
        {"a character reference XML does not allow", sheet_xml("<row r=\"1\"><c t=\"inlineStr\"><is><t>&#1;</t></is></c></row>")},
        {"an XML declaration later on", sheet_xml("<?xml version=\"1.0\"?>" + ok)},
        {"an unterminated comment", sheet_xml(ok + "<!-- open")},
    };
    // The old path stopped reading at the end of sheetData; the scanner checks the part to its end.
    const std::vector<std::pair<const char*, std::string>> after_the_data = {
        {"text after the root", sheet_xml(ok) + "tail"},
        {"a second root", sheet_xml(ok) + "<worksheet/>"},
        {"cut short", sheet_xml(ok).substr(0, sheet_xml(ok).size() - 5)},
    };
    // The same file name is reused for every case; each write replaces the previous one.
    for (const auto& [what, sheet] : cases) {
        SCOPED_TRACE(what);
        EXPECT_THROW(reference::rows(sheet, "", kDateStyles), std::runtime_error);
        fs::path p = write_workbook("damaged.xlsx", sheet);
        for (const ReadLimits& limits : read_modes()) {
            SCOPED_TRACE(describe(limits));
            std::string message = what_of(p, limits);
            EXPECT_TRUE(message.find("Damaged XML") != std::string::npos || message.find("DTD") != std::string::npos ||
                        message.find("unknown entity") != std::string::npos)
                << message;
        }
    }
    for (const auto& [what, sheet] : after_the_data) {
        SCOPED_TRACE(what);
        // The reference stops at the end of sheetData, so these must pass there while the scanner
        // refuses them.
        EXPECT_NO_THROW(reference::rows(sheet, "", kDateStyles));
        EXPECT_NE(what_of(write_workbook("damaged.xlsx", sheet)).find("Damaged XML"), std::string::npos);
    }
}

// ---------------------------------------------------------------- pieces

TEST(WorkbookScanner, CellsReadBeforeTheSharedStringsResolveAsTheyWouldHaveRead) {
    // A piece may be read before the shared strings are in; its cells wait and are resolved
    // later, empty shared strings and columns written twice included.
    Generated g = generate(11, 1500);
    // Drives the detail scanners directly: heads first, then one whole-content piece each for
    // shared strings and the sheet.
    const std::string part = "xl/worksheets/sheet1.xml";
    ReadLimits limits;
    detail::ReadBudget budget(limits, "generated");
    detail::PartHead sst_head = detail::scan_head(g.shared, true, detail::PartKind::SharedStrings, part);
    ASSERT_TRUE(sst_head.found);
    // content_begin is where the content after the part's head starts; both scans are given only
    // that content.
    const std::string sst_content = g.shared.substr(sst_head.content_begin);
    detail::SharedStrings shared = detail::scan_shared_piece(sst_content, true, sst_head, part, budget);
    detail::PartHead head = detail::scan_head(g.sheet, true, detail::PartKind::Worksheet, part);
    const std::string content = g.sheet.substr(head.content_begin);
    // Both sheet scans share one budget and one set of shared strings; only the readiness flag
    // differs between them.
    const detail::SheetScan scan{part, kDateStyles, false, shared, budget};
    detail::SheetPiece read_at_once, resolved_later;
    detail::scan_sheet_piece(content, true, head, scan, true, read_at_once);
    // Passing false makes shared string cells wait; the piece must then report pending and be
    // resolved before use.
    detail::scan_sheet_piece(content, true, head, scan, false, resolved_later);
    EXPECT_TRUE(resolved_later.pending);
    detail::resolve_shared(resolved_later, shared, part);
    ASSERT_EQ(resolved_later.rows.size(), read_at_once.rows.size());
    for (std::size_t i = 0; i < read_at_once.rows.size(); ++i) {
        ASSERT_EQ(resolved_later.rows[i].number, read_at_once.rows[i].number) << i;
        ASSERT_EQ(resolved_later.rows[i].cells, read_at_once.rows[i].cells) << i;
    }
    // A row whose cells all turn out empty goes; an empty shared string never hides an earlier cell.
    const std::string rows = "<row r=\"1\"><c t=\"s\"><v>1</v></c></row>"
                             "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c><c r=\"A2\" t=\"s\"><v>1</v></c>"
                             "<c r=\"B2\"><v>5</v></c><c r=\"B2\" t=\"s\"><v>1</v></c><c r=\"C2\" t=\"s\"><v>1</v></c></row>";
    const std::string sheet = sheet_xml(rows);
    detail::PartHead small_head = detail::scan_head(sheet, true, detail::PartKind::Worksheet, part);
    const std::string small = sheet.substr(small_head.content_begin);
    for (bool ready : {true, false}) {
        SCOPED_TRACE(ready ? "at once" : "later");
        detail::SheetPiece piece;
        detail::scan_sheet_piece(small, true, small_head, scan, ready, piece);
        detail::resolve_shared(piece, shared, part);
        ASSERT_EQ(piece.rows.size(), 1u);  // shared string 1 is empty
        EXPECT_EQ(piece.rows[0].number, 2);
        EXPECT_EQ(piece.rows[0].cells, (std::vector<Cell>{Cell::text("plain"), Cell::number(5)}));
    }
    // The shared strings are released only after every piece has resolved against them.
    detail::release(shared);
}

TEST(WorkbookScanner, FirstFaultInSheetOrderWhateverThePieces) {
    // A shared string index out of range early on and damaged XML far behind it.
    std::string sst = std::string("<sst xmlns=\"") + kMain + "\"><si><t>a</t></si></sst>";
    // The out-of-range index (5 with one string) is in row 2, and the mismatched </rows> comes
    // after about 4000 rows. With small pieces on four threads the later fault may be found first,
    // yet the earlier one must be reported.
    std::string rows = "<row r=\"1\"><c t=\"s\"><v>0</v></c></row><row r=\"2\"><c t=\"s\"><v>5</v></c></row>";
    for (int r = 3; r < 4000; ++r) rows += "<row r=\"" + std::to_string(r) + "\"><c t=\"s\"><v>0</v></c></row>";
    rows += "<row><c><v>1</v></c></rows>";
    fs::path p = write_workbook("faults.xlsx", sheet_xml(rows), sst);
    for (const ReadLimits& limits : read_modes()) {
        SCOPED_TRACE(describe(limits));
        EXPECT_NE(what_of(p, limits).find("shared string index out of range"), std::string::npos);
    }
}

// Row 5 is numbered but empty; the next unnumbered row still follows it as 6. Row 8 holds only the
// empty shared string and goes, yet the row after it is 9. Row 1 is the header, so the rows read
// back are 6 and 9.
TEST(WorkbookScanner, RowWithoutNumberFollowsTheRowBeforeItEvenWhenEmpty) {
    // Row 5 holds no cell, but the row after it is row 6 (the old path counted it as row 2).
    fs::path p = write_workbook("numbers.xlsx",
                                sheet_xml("<row r=\"1\"><c><v>1</v></c></row><row r=\"5\"/><row><c><v>2</v></c></row>"
                                          "<row r=\"8\"><c t=\"s\"><v>0</v></c></row><row><c><v>3</v></c></row>"),
                                std::string("<sst xmlns=\"") + kMain + "\"><si><t/></si></sst>");
    for (const ReadLimits& limits : read_modes()) {
        Sheet s = read_first_sheet(p.string(), limits);
        ASSERT_EQ(s.rows.size(), 2u);
        EXPECT_EQ(s.rows[0].number, 6);
        EXPECT_EQ(s.rows[1].number, 9);
    }
}

// The sheet is given an encoding declaration, and its bytes are then written as UTF-16LE with a
// byte-order mark; the reader must recode it to UTF-8.
TEST(WorkbookScanner, PartsInAnotherEncodingAreRecoded) {
    const std::string rows = "<row r=\"1\"><c t=\"inlineStr\"><is><t>Šifra ćđ</t></is></c></row>";
    std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + sheet_xml(rows).substr(55);
    QStringEncoder to16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    QByteArray utf16 = to16.encode(QString::fromStdString(utf8));
    Sheet s = read_first_sheet(write_workbook("utf16.xlsx", utf16.toStdString()).string());
    EXPECT_EQ(s.header_texts, std::vector<std::string>{"Šifra ćđ"});

    // Byte E9 is é in ISO-8859-1 and must come back as UTF-8 text.
    std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + sheet_xml(
        "<row r=\"1\"><c t=\"inlineStr\"><is><t>caf\xE9</t></is></c></row>").substr(55);
    EXPECT_EQ(read_first_sheet(write_workbook("latin.xlsx", latin).string()).header_texts,
              std::vector<std::string>{"café"});

    // An encoding the reader does not know is refused with its own message, not read as UTF-8.
    std::string unknown = "<?xml version=\"1.0\" encoding=\"EBCDIC-XYZ\"?>" + sheet_xml(rows).substr(55);
    EXPECT_NE(what_of(write_workbook("ebcdic.xlsx", unknown)).find("unsupported encoding"), std::string::npos);
}

// ---------------------------------------------------------------- caps

TEST(WorkbookScanner, RowsAreCountedAsTheyAreReadAlsoWithoutNumbers) {
    // 1048577 empty "<row/>" elements, about 6.3 MB, one row more than the default cap. The cap
    // must hit even though no row has a number or a cell.
    std::string rows;
    rows.reserve(7u << 20);
    for (int r = 0; r <= 1048576; ++r) rows += "<row/>";
    ReadLimits limits;  // the default caps, but past the compression cap, which such rows meet first
    // Such repetitive rows compress so well that the compression-ratio cap would refuse the file
    // first, so it is raised out of the way.
    limits.max_ratio = 1u << 30;
    std::string message = what_of(write_workbook("many_rows.xlsx", sheet_xml(rows)), limits);
    EXPECT_NE(message.find("too large for the reader (more than 1048576 rows)"), std::string::npos) << message;
}

TEST(WorkbookScanner, EveryRefusalForSizeSaysTheSheetIsTooLarge) {
    // 400 rows, each with a 200-character inline string in column A and a number in column J,
    // which the default caps read.
    std::string rows;
    for (int r = 1; r <= 400; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c t=\"inlineStr\"><is><t>" + std::string(200, 'x') +
                "</t></is></c><c r=\"J" + std::to_string(r) + "\"><v>1</v></c></row>";
    fs::path p = write_workbook("sized.xlsx", sheet_xml(rows));
    ASSERT_NO_THROW(read_first_sheet(p.string()));
    struct Case {
        const char* what;
        void (*tighten)(ReadLimits&);
        const char* says;
    };
    // Each case tightens one cap just below what the sheet needs, such as 399 rows for 400. The
    // message must be the "too large" one with that cap's detail, and must never call the file
    // damaged or hostile.
    const Case cases[] = {
        {"rows", [](ReadLimits& l) { l.max_rows = 399; }, "more than 399 rows"},
        {"cells", [](ReadLimits& l) { l.max_cells = 3999; }, "more than 3999 cells"},
        {"memory", [](ReadLimits& l) { l.max_sheet_bytes = 64u << 10; }, "MB in memory"},
        {"part", [](ReadLimits& l) { l.max_part_bytes = 32u << 10; }, "unpacks to more than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // limits is a copy here, so a tightened cap never carries into the next mode or case.
        for (ReadLimits limits : read_modes()) {
            c.tighten(limits);
            std::string message = what_of(p, limits);
            EXPECT_NE(message.find("The sheet is too large for the reader"), std::string::npos) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
            EXPECT_EQ(message.find("damaged"), std::string::npos) << message;
            EXPECT_EQ(message.find("hostile"), std::string::npos) << message;
        }
    }
}

TEST(WorkbookScanner, TheWidestExportReadsBackAtTheMostRowsASheetHolds) {
    // The work-order sheet, twelve columns, at 1/512 of 1,048,576 rows against caps at 1/512 of
    // the defaults: what the reader holds grows with rows and cells, so the full export fits
    // the defaults as this one fits these: as the imports read it, and kept whole as a
    // spreadsheet program saves it (its texts shared).
    const int scale = 512, rows = 1048576 / scale;
    std::vector<std::vector<sqlite::Value>> data;
    for (int i = 1; i < rows; ++i) {
        char number[32];
        // A row's number is i * 511 in hex, so the last row's id can be checked after the read.
        std::snprintf(number, sizeof number, "WO-20250115-%06X", i * 511);
        long long qty = 1 + i % 500;
        data.push_back({number, "FG" + std::to_string(10000 + i % 900), qty, "2025-01-1" + std::to_string(i % 10),
                        "Medium", "Partially Completed", 12.5, 37.5, qty / 2, 50.0, qty - qty / 2,
                        std::to_string(1 + i % 12)});
    }
    const std::vector<std::string> headers = {"WO_Number", "Proizvod", "Kolicina", "Rok", "Prioritet", "Status",
                                              "Rezervisano_Pct", "Potroseno_Pct", "Zavrseno", "Procenat_Zavrseno",
                                              "Preostalo", "BOM_Verzija"};
    const fs::path ours = test_dir() / "work_orders_export.xlsx";
    // ours comes from the table writer and p from the shared strings writer, so the same data is
    // read in both forms.
    write_table_workbook(ours.string(), headers, data);
    fs::path p = test_dir() / "work_orders.xlsx";
    write_shared_strings_workbook(p, headers, data);
    const ReadLimits defaults;
    ReadLimits scaled;
    scaled.max_rows = defaults.max_rows / scale;
    scaled.max_cells = defaults.max_cells / scale;
    scaled.max_sheet_bytes = defaults.max_sheet_bytes / scale;
    scaled.max_part_bytes = defaults.max_part_bytes / scale;
    scaled.max_total_bytes = defaults.max_total_bytes / scale;
    std::size_t streamed = 0;
    std::string last;
    // The streaming read hands over each data row and keeps none, so only the count and the last
    // first-column text are kept.
    stream_first_sheet(
        ours.string(), [](const Sheet&) {},
        [&](const SheetRow& r) {
            ++streamed;
            last = r.at(0).as_text();
        },
        scaled);
    EXPECT_EQ(streamed, static_cast<std::size_t>(rows - 1));
    EXPECT_EQ(last, data.back()[0].as_text());
    Sheet s = read_first_sheet(p.string(), scaled);
    EXPECT_EQ(s.rows.size(), static_cast<std::size_t>(rows - 1));
    EXPECT_EQ(s.rows.back().at(0).as_text(), data.back()[0].as_text());
    // One row more than the caps allow is refused as too large.
    scaled.max_rows = rows - 1;
    EXPECT_NE(what_of(p, scaled).find("too large for the reader (more than"), std::string::npos);
}

// ---------------------------------------------------------------- files that are no workbook

TEST(WorkbookScanner, PipesSocketsAndDevicesFailAtOnce) {
    // None of these paths is a regular file, and each must be refused with "Not a workbook file".
    const fs::path fifo = test_dir() / "pipe.xlsx";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path sock = test_dir() / "socket.xlsx";
    // Binding the socket creates its file at that path; the descriptor stays open until the loop
    // has run.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    for (const fs::path& p : {fifo, sock, fs::path("/dev/null"), fs::path("/dev/zero")}) {
        SCOPED_TRACE(p.string());
        // A blocking open of the pipe would wait for a writer for ever.
        EXPECT_NE(what_of(p).find("Not a workbook file"), std::string::npos);
    }
    close(fd);
}

TEST(WorkbookScanner, LyingZipSizesChangeNothing) {
    // The directory claims a tiny sheet part; what counts is what really unpacks.
    std::string rows;
    // 3000 numbered rows, so 2999 data rows follow the header.
    for (int r = 1; r <= 3000; ++r) rows += "<row r=\"" + std::to_string(r) + "\"><c><v>" + std::to_string(r) + "</v></c></row>";
    fs::path p = write_workbook("lying.xlsx", sheet_xml(rows));
    std::string bytes = read_file(p);
    const std::string name = "xl/worksheets/sheet1.xml";
    for (std::size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
        // In a central directory entry the name starts 46 bytes after its signature and the
        // uncompressed size is at offset 24; in a local header they are at 30 and 22. Each size
        // found is set to 16, little-endian.
        std::size_t size_at = at >= 46 && bytes.compare(at - 46, 4, "PK\x01\x02") == 0   ? at - 46 + 24
                              : at >= 30 && bytes.compare(at - 30, 4, "PK\x03\x04") == 0 ? at - 30 + 22
                                                                                          : std::string::npos;
        if (size_at != std::string::npos) bytes.replace(size_at, 4, std::string("\x10\x00\x00\x00", 4));
    }
    write_bytes(p, bytes);
    // Either outcome is accepted: all 2999 rows read from what really unpacks, or a refusal as
    // invalid format. The stated size must not shorten the read.
    try {
        Sheet s = read_first_sheet(p.string());
        EXPECT_EQ(s.rows.size(), 2999u);
    } catch (const WorkbookError& e) {
        EXPECT_EQ(e.kind(), WorkbookError::Kind::InvalidFormat) << e.what();
    }
}
