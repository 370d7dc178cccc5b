#pragma once
// Time texts of the second shell.
//
// - Its database stamps UTC as "%Y-%m-%dT%H:%M:%SZ" (utc_timestamp).
// - Its JSON files and session expiries carry local date-times in ISO form without a zone,
//   with microseconds unless they are zero ("2025-03-14T09:05:07.250000"), read back with
//   parse_local_iso.
// - File names carry the local time as "%Y%m%d_%H%M%S" (file_stamp).
// - Records read ISO 8601 dates and date-times, with or without a zone (parse_iso_datetime).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace torva::suite {

// A wall-clock time without a zone, to the microsecond.
using LocalDateTime = std::chrono::local_time<std::chrono::microseconds>;
using Date = std::chrono::year_month_day;

// A date-time as ISO 8601 writes it: the wall-clock time and, when the text named one, its
// offset from UTC ("Z" is an offset of zero).
struct DateTime {
    LocalDateTime time;
    std::optional<std::chrono::minutes> utc_offset;
    bool operator==(const DateTime&) const = default;
};

// UTC now as "%Y-%m-%dT%H:%M:%SZ".
std::string utc_timestamp();
// The local time now, to the microsecond.
LocalDateTime local_now();
// "YYYY-MM-DDTHH:MM:SS", followed by ".ffffff" when the microseconds are not zero.
std::string format_local_iso(LocalDateTime t);
std::string local_iso_now();
// Today's local calendar date.
Date local_today();
// Reads an ISO date-time without a zone (a plain date reads as its midnight); throws
// std::invalid_argument for any other text, a zone included.
LocalDateTime parse_local_iso(std::string_view text);
// The local time now as "%Y%m%d_%H%M%S".
std::string file_stamp();

// Reads "YYYY-MM-DD", optionally followed by "T" (or a blank) and "HH[:MM[:SS[.f...]]]" and
// a zone "Z", "+HH:MM", "-HH:MM" or "+HHMM". Throws std::invalid_argument for anything else,
// naming the text.
DateTime parse_iso_datetime(std::string_view text);
// The extended form with seconds: a fraction only when the time has one, the offset written
// "+HH:MM" ("+00:00" for UTC) only when the time carries one.
std::string format_iso_datetime(const DateTime& t);
// "YYYY-MM-DD".
std::string format_date(const Date& d);
// The date part of an ISO date or date-time text (see parse_iso_datetime).
Date parse_iso_date(std::string_view text);

}  // namespace torva::suite
