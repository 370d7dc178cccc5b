// Cells and sheets as the reader returns them, and the text helpers they share with it.
#include <QString>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/number_format.h"
#include "xlsx/c_numbers.h"
#include "xlsx/reader_internal.h"
#include "xlsx/workbook.h"

namespace torva::xlsx {

namespace {

// Returned by reference for columns a row lacks and headers a sheet lacks. It lives for the whole
// program, so those references never dangle.
const Cell kEmptyCell;

// Keeps only the last two decimal digits, zero-padded: 7 gives "07" and 123 gives "23". Callers
// pass months, days, hours, minutes and seconds, which fit in two digits.
std::string two(int v) {
    char b[3] = {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10), 0};
    return b;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(long long z, int& y, int& m, int& d) {
    // Moves the count so day 0 is the first of March of year 0, putting each leap day at the end
    // of its year. For z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives d 1, m 1, y
    // 1970.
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

// Inverse of civil_from_days: January and February count as the last months of the year before, so
// the leap day needs no special case.
long long days_from_civil(int y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Adding this turns days since 1970-01-01 into days since 1899-12-30. Serial 25569 is day 0 of the
// Unix count.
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
    // A non-finite, negative or too large serial reads as 0, which is a time of day with no date
    // part.
    if (!std::isfinite(serial) || serial < 0 || serial > 2958466.0) serial = 0;
    // Rounds to whole seconds before splitting into days, so a fraction just under a day carries
    // into the next day instead of showing 24:00:00. For 1.5: 129600 s, days 1, rest 43200, so hh
    // is 12.
    long long secs = std::llround(serial * 86400.0);
    long long days = secs / 86400;
    long long rest = secs % 86400;
    // A serial below 1 has no day, and as_text shows only its time.
    p.has_day = days >= 1;
    p.has_time = rest != 0;
    // Serial 1 becomes offset 2, the first day of 1900. Serials 59 and 60 both become offset 60,
    // so the counted leap day shows as the last real day of February. From 61 on, serial and
    // offset agree.
    long long offset = days < 60 ? days + 1 : days;  // days after 1899-12-30
    civil_from_days(offset - kDays18991230To1970, p.y, p.m, p.d);
    p.hh = static_cast<int>(rest / 3600);
    p.mm = static_cast<int>(rest / 60 % 60);
    p.ss = static_cast<int>(rest % 60);
    return p;
}

std::string day_text(const DateParts& p) {
    // Years below 1000 are padded to four digits so every day text keeps the same width.
    std::string y = std::to_string(p.y);
    while (y.size() < 4) y.insert(y.begin(), '0');
    return y + "-" + two(p.m) + "-" + two(p.d);
}

std::string time_text(const DateParts& p) { return two(p.hh) + ":" + two(p.mm) + ":" + two(p.ss); }

}  // namespace

namespace detail {

// Strips only the six ASCII blanks; other Unicode spaces stay.
std::string_view trim_view(std::string_view s) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Parses with from_chars, which ignores the locale. The text must be consumed whole, so "12abc"
// gives none.
std::optional<double> parse_double(std::string_view s) {
    s = trim_view(s);
    // from_chars takes no leading '+', so one is dropped here. "+5" gives 5, but "++5" still
    // fails.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ptr != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // A number too small for a double reads as the nearest one (zero or the smallest);
        // one too large is none.
        const std::string text(s);
        // strtod_l needs a NUL-terminated string, hence the copy. Overflow gives an infinity that
        // the check below turns into none.
        v = strtod_l(text.c_str(), nullptr, c_locale());
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    // Also rejects "inf" and "nan" text, which from_chars accepts.
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<double> serial_of_iso(std::string_view s) {
    const CNumbersScope numbers;  // the seconds' fraction has a "." point
    std::string a(s);
    int y = 0, m = 0, d = 0, hh = 0, mi = 0;
    double sec = 0;
    int consumed = 0;
    // The date part is required: up to 4, 2 and 2 digits split by '-'. %n records how far it
    // reached, so a time can be looked for after it.
    if (std::sscanf(a.c_str(), "%4d-%2d-%2d%n", &y, &m, &d, &consumed) != 3) return std::nullopt;
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    // An optional time follows a 'T' or a blank. If its scan fails partway, the fields not read
    // stay 0, so a bad time gives midnight rather than none.
    if (static_cast<std::size_t>(consumed) < a.size() && (a[consumed] == 'T' || a[consumed] == ' '))
        std::sscanf(a.c_str() + consumed + 1, "%2d:%2d:%lf", &hh, &mi, &sec);
    long long days = days_from_civil(y, m, d) + kDays18991230To1970;
    // Mirrors date_parts: the first day of 1900 is 2 days after 1899-12-30 and becomes serial 1.
    // The first of March is 61 and stays 61.
    if (days < 61) days -= 1;  // before the 1900 system's non-existent leap day
    return static_cast<double>(days) + (hh * 3600 + mi * 60 + sec) / 86400.0;
}

}  // namespace detail

// Steps by the length its UTF-8 lead byte announces. A stray continuation byte or invalid lead
// byte counts as one character, and a sequence cut short at the end is clamped to the text. For
// "été" and n = 2, the bytes c3 a9 74 give "ét".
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
    // Counts every byte that is not a continuation byte (10xxxxxx), so the count is of UTF-8
    // characters.
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// ---------------------------------------------------------------- cells

static_assert(sizeof(Cell) == 16, "a sheet holds many cells: keep them small");

namespace detail {

// One allocation holds the header, then the text bytes, then a NUL. The bytes begin right after
// the object (t + 1), and bits holds their length.
SharedText* SharedText::make(std::string_view text) {
    void* block = ::operator new(sizeof(SharedText) + text.size() + 1);
    auto* t = ::new (block) SharedText;
    t->word = 1;
    t->bits = static_cast<std::uint32_t>(text.size());
    char* bytes = reinterpret_cast<char*>(t + 1);
    if (!text.empty()) std::memcpy(bytes, text.data(), text.size());
    bytes[text.size()] = '\0';
    return t;
}

}  // namespace detail

// Numbers compare with ==, so NaN never equals itself, and 0 equals -0. Two empty cells are equal.
bool Cell::operator==(const Cell& o) const {
    if (type_ != o.type_) return false;
    if (holds_text()) return raw_text() == o.raw_text();
    return type_ == Type::Empty || raw_number() == o.raw_number();
}

std::string Cell::as_text() const {
    const double num = raw_number();
    switch (type_) {
        case Type::Empty: return {};
        case Type::Text:
        case Type::Error:
        case Type::BadNumber: return std::string(raw_text());
        case Type::Formula: return "=" + std::string(raw_text());
        case Type::Bool: return num != 0 ? "TRUE" : "FALSE";
        case Type::Number:
            // Whole numbers below 1e16 print with no decimal point: 3.0 gives "3". Larger or
            // fractional ones go through format_plain.
            if (num == std::floor(num) && std::fabs(num) < 1e16) return std::to_string(static_cast<long long>(num));
            return format_plain(num);
        case Type::Date: {
            // Serial 0.5 gives "12:00:00". A whole serial gives the day only, and a serial with a
            // fraction above 1 gives the day and the time.
            DateParts p = date_parts(num);
            if (!p.has_day) return time_text(p);
            return p.has_time ? day_text(p) + " " + time_text(p) : day_text(p);
        }
    }
    return {};
}

std::string Cell::as_trimmed_text() const {
    std::string s = as_text();
    return std::string(detail::trim_view(s));
}

// Only Text is parsed. Error, Formula, BadNumber and Empty cells give none even when their text
// looks numeric.
std::optional<double> Cell::as_number() const {
    switch (type_) {
        case Type::Number:
        case Type::Bool:
        case Type::Date: return raw_number();
        case Type::Text: return detail::parse_double(raw_text());
        default: return std::nullopt;
    }
}

std::string Cell::as_date_text() const {
    if (type_ == Type::Empty) return {};
    if (type_ == Type::Date) return day_text(date_parts(raw_number()));
    // For other cells, the first 10 UTF-8 characters of the trimmed text, taken as written without
    // being checked as a date.
    return first_chars(as_trimmed_text(), 10);
}

// A row shorter than the headers reads as empty in its missing columns.
const Cell& SheetRow::at(std::size_t col) const { return col < cells.size() ? cells[col] : kEmptyCell; }

std::optional<std::size_t> Sheet::column(std::string_view header) const {
    // Exact byte match, so the first of two equal headers wins. Callers must pass the header in
    // the form stored in headers.
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (headers[i] == header) return i;
    return std::nullopt;
}

const Cell& Sheet::cell(const SheetRow& row, std::string_view header) const {
    auto c = column(header);
    return c ? row.at(*c) : kEmptyCell;
}

std::string normalize_header(std::string_view text) {
    // Unlike trim_view, this trims Unicode blanks and lowercases with Qt's Unicode rules.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toLower().toStdString();
}

}  // namespace torva::xlsx
