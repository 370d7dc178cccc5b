/*
 * Produces and reads the shell's time texts: the current UTC and local times, ISO 8601 date-times
 * with an optional fraction and zone, and plain dates. parse_iso_datetime walks the text with a
 * single position index, reads fixed-width digit groups through digits, and throws
 * std::invalid_argument through bad_text at the first mismatch. parse_local_iso and parse_iso_date
 * are built on it. format_iso_datetime writes the same extended form back, and format_local_iso
 * and local_iso_now pass it a time without an offset.
 */
#include "suite/store/time_text.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "common/time_text.h"

namespace torva::suite {

namespace {

using namespace std::chrono;

[[noreturn]] void bad_text(std::string_view text) {
    throw std::invalid_argument("Invalid isoformat string: '" + std::string(text) + "'");
}

// Reads exactly n digits at pos, advancing it; false when they are not all digits.
bool digits(std::string_view s, std::size_t& pos, int n, int& out) {
    // The room is checked first, so a short text fails without reading past its end; on failure
    // neither pos nor out changes.
    if (pos + static_cast<std::size_t>(n) > s.size()) return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        char c = s[pos + static_cast<std::size_t>(i)];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    pos += static_cast<std::size_t>(n);
    out = v;
    return true;
}

// Pads to at least two digits, and a larger value keeps all of them: 5 gives "05" and 123 gives
// "123".
std::string two(long long v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02lld", v);
    return buf;
}

}  // namespace

std::string utc_timestamp() { return get_current_datetime_utc_iso(); }

// Splits now into whole seconds, which localtime_r turns into local calendar fields, and the
// sub-second rest, which is added back as microseconds onto the rebuilt local day.
LocalDateTime local_now() {
    auto now = system_clock::now();
    auto secs = floor<seconds>(now);
    std::time_t tt = system_clock::to_time_t(secs);
    std::tm tm{};
    localtime_r(&tt, &tm);
    auto day = local_days{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                          std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
    return day + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec} + duration_cast<microseconds>(now - secs);
}

std::string format_local_iso(LocalDateTime t) { return format_iso_datetime(DateTime{t, std::nullopt}); }

std::string local_iso_now() { return format_local_iso(local_now()); }

// floor<days> drops the time of day, so 23:59 still gives that date.
Date local_today() { return Date{floor<days>(local_now())}; }

LocalDateTime parse_local_iso(std::string_view text) {
    DateTime dt = parse_iso_datetime(text);
    if (dt.utc_offset)
        throw std::invalid_argument("Expected a local date-time without a zone: '" + std::string(text) + "'");
    return dt.time;
}

std::string file_stamp() { return get_current_datetime_excel(); }

// Example: "2025-03-14T09:05:07.25+01:00" reads the date, then 09, 05 and 07; the fraction "25" (n
// = 2) becomes 250000 microseconds, and the offset becomes +60 minutes.
DateTime parse_iso_datetime(std::string_view s) {
    std::size_t pos = 0;
    int y = 0, mo = 0, d = 0;
    if (!digits(s, pos, 4, y) || pos >= s.size() || s[pos++] != '-' || !digits(s, pos, 2, mo) || pos >= s.size() ||
        s[pos++] != '-' || !digits(s, pos, 2, d))
        bad_text(s);
    Date date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() refuses a day the month lacks, such as 2025-02-30.
    if (!date.ok()) bad_text(s);
    DateTime out{local_days{date}, std::nullopt};
    // A bare date reads as its midnight with no offset.
    if (pos == s.size()) return out;

    if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') bad_text(s);
    ++pos;
    int hh = 0, mm = 0, ss = 0;
    long long micros = 0;
    if (!digits(s, pos, 2, hh)) bad_text(s);
    // Minutes and seconds are each optional, so "2025-03-14T09" reads as 09:00:00.
    if (pos < s.size() && s[pos] == ':') {
        ++pos;
        if (!digits(s, pos, 2, mm)) bad_text(s);
        if (pos < s.size() && s[pos] == ':') {
            ++pos;
            if (!digits(s, pos, 2, ss)) bad_text(s);
            if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
                ++pos;
                int n = 0;
                while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                    // Only the first six fraction digits count, and the rest are cut off, not
                    // rounded.
                    if (n < 6) micros = micros * 10 + (s[pos] - '0');
                    ++n;
                    ++pos;
                }
                // Refuses a dot with no digits ("07.") and more than nine fraction digits.
                if (n == 0 || n > 9) bad_text(s);
                for (int k = n; k < 6; ++k) micros *= 10;
            }
        }
    }
    // Ranges are checked only after every part is read, so hour 24 or second 60 is refused here.
    if (hh > 23 || mm > 59 || ss > 59) bad_text(s);
    out.time += hours{hh} + minutes{mm} + seconds{ss} + microseconds{micros};
    if (pos == s.size()) return out;

    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
        out.utc_offset = minutes{0};
    } else if (s[pos] == '+' || s[pos] == '-') {
        int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        int oh = 0, om = 0;
        if (!digits(s, pos, 2, oh)) bad_text(s);
        // The colon is optional: "+0130" and "+01:30" both give 90 minutes.
        if (pos < s.size() && s[pos] == ':') ++pos;
        if (!digits(s, pos, 2, om) || oh > 23 || om > 59) bad_text(s);
        out.utc_offset = minutes{sign * (oh * 60 + om)};
    }
    // Any leftover character, including an unknown zone letter, refuses the whole text.
    if (pos != s.size()) bad_text(s);
    return out;
}

// The time of day is the distance from the floor of its day. Zero microseconds drop the fraction,
// and an offset of -90 minutes is written "-01:30", while zero is written "+00:00", never "Z".
std::string format_iso_datetime(const DateTime& t) {
    auto day = floor<days>(t.time);
    Date date{day};
    hh_mm_ss<microseconds> hms{t.time - day};
    std::string out = format_date(date) + "T" + two(hms.hours().count()) + ":" + two(hms.minutes().count()) + ":" +
                      two(hms.seconds().count());
    if (auto us = hms.subseconds().count(); us != 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(us));
        out += buf;
    }
    if (t.utc_offset) {
        long long off = t.utc_offset->count();
        out += off < 0 ? "-" : "+";
        if (off < 0) off = -off;
        out += two(off / 60) + ":" + two(off % 60);
    }
    return out;
}

std::string format_date(const Date& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return buf;
}

// Keeps the date of the wall-clock time as written and ignores any offset.
Date parse_iso_date(std::string_view text) { return Date{floor<days>(parse_iso_datetime(text).time)}; }

}  // namespace torva::suite
