/*
 * Turns operation time stamps into fixed-width sort keys and order keys, and converts between
 * instants and local wall-clock times by this machine's zone rules. A received stamp passes
 * through received_stamp_key: a text that does not parse is refused, and a key beyond the bound
 * from latest_received_stamp raises StampAheadError. next_stamp keeps this copy's own stamps after
 * the latest one known. Ids of the form "..._{seconds}_{8 hex digits}" are taken apart by
 * position: id_seconds reads the seconds, order_key drops them, and renewed_operation_id replaces
 * them.
 */
#include "suite/services/sync_clock.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "common/number_format.h"
#include "suite/services/sync_checks.h"

namespace torva::suite {

using namespace std::chrono;
using json = nlohmann::ordered_json;

// Only whole seconds go through localtime_r, so the fraction that floor drops is added back at the
// end; for example, 12:00:00.7 floors to 12:00:00 and then gains 700000 microseconds.
LocalDateTime to_local_time(system_clock::time_point t) {
    const auto secs = floor<seconds>(t);
    const std::time_t tt = system_clock::to_time_t(secs);
    std::tm tm{};
    localtime_r(&tt, &tm);
    const local_days day{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                         std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
    return day + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec} + duration_cast<microseconds>(t - secs);
}

// mktime works in whole seconds, so the subseconds are added after it; tm_isdst of -1 lets mktime
// decide whether summer time applies to the date.
system_clock::time_point to_system_time(LocalDateTime t) {
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<microseconds> time{t - day};
    std::tm tm{};
    tm.tm_year = static_cast<int>(ymd.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    tm.tm_hour = static_cast<int>(time.hours().count());
    tm.tm_min = static_cast<int>(time.minutes().count());
    tm.tm_sec = static_cast<int>(time.seconds().count());
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm)) + time.subseconds();
}

namespace {

// The local time a date-time names: as it stands without a zone, converted with one.
LocalDateTime local_time_of(const DateTime& d) {
    if (!d.utc_offset) return d.time;
    // Subtracting the offset gives the UTC instant: 10:00 at +02:00 is 08:00 UTC, which is then
    // shown in this machine's zone.
    const auto instant = sys_time<microseconds>((d.time - *d.utc_offset).time_since_epoch());
    return to_local_time(time_point_cast<system_clock::duration>(instant));
}

std::string key_of(LocalDateTime t) {
    std::string text = format_local_iso(t);
    // A text without a fraction gets six zero digits, so every key has the same width and keys
    // compare as text the way the times do.
    if (text.find('.') == std::string::npos) text += ".000000";
    return text;
}

}  // namespace

std::string stamp_key(const std::string& timestamp) { return key_of(local_time_of(parse_iso_datetime(timestamp))); }

std::string local_stamp(const std::string& timestamp) {
    const DateTime d = parse_iso_datetime(timestamp);
    return d.utc_offset ? format_local_iso(local_time_of(d)) : timestamp;
}

// The keys are compared as plain strings, which is valid only because both have the fixed width.
bool later_than(const std::string& a_text, const std::string& b_text) { return stamp_key(a_text) > stamp_key(b_text); }

std::string latest_received_stamp(system_clock::time_point reference) {
    return key_of(to_local_time(reference + MAX_STAMP_LEAD));
}

// refuse never returns, so key is always set once the try block is left.
std::string received_stamp_key(const std::string& timestamp, const std::string& latest) {
    std::string key;
    try {
        key = stamp_key(timestamp);
    } catch (const std::invalid_argument&) {
        refuse("the time stamp " + quoted(json(timestamp)) + " is no date-time");
    }
    // The separate exception type lets a caller keep the operation waiting rather than refuse it.
    if (key > latest)
        throw StampAheadError("the time stamp " + quoted(json(timestamp)) + " lies more than " +
                              format_grouped(MAX_STAMP_LEAD.count()) +
                              " days ahead of the clocks here; the change waits until then");
    return key;
}

LocalDateTime next_stamp(LocalDateTime wall, const std::optional<std::string>& known) {
    if (known) {
        // known is a sort key without a zone, so it is read as a local time; for example, known
        // ...:00.000005 with wall ...:59 (a second earlier) gives ...:00.000006.
        const LocalDateTime after = parse_local_iso(*known) + microseconds(1);
        if (wall < after) return after;
    }
    return wall;
}

// Unlike seconds_field, this does not check the eight characters after the last underscore.
std::optional<long long> id_seconds(const std::string& operation_id) {
    // "..._{digits}_{8 hex digits}"
    const std::size_t last = operation_id.rfind('_');
    if (last == std::string::npos || last == 0) return std::nullopt;
    const std::size_t before = operation_id.rfind('_', last - 1);
    // An empty field or one of more than 12 digits is refused, which keeps secs far inside long
    // long.
    if (before == std::string::npos || before + 1 == last || last - before - 1 > 12) return std::nullopt;
    long long secs = 0;
    for (std::size_t i = before + 1; i < last; ++i) {
        const char c = operation_id[i];
        if (c < '0' || c > '9') return std::nullopt;
        secs = secs * 10 + (c - '0');
    }
    return secs;
}

namespace {

// The positions of the seconds in an id "..._{seconds}_{8 hex digits}": the underscore before
// them and the one after, or none.
std::optional<std::pair<std::size_t, std::size_t>> seconds_field(const std::string& operation_id) {
    const std::size_t last = operation_id.rfind('_');
    // After the last underscore there must be exactly eight characters, each a digit or a
    // lowercase a to f.
    if (last == std::string::npos || last == 0 || operation_id.size() - last - 1 != 8) return std::nullopt;
    for (std::size_t i = last + 1; i < operation_id.size(); ++i) {
        const char c = operation_id[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    const std::size_t before = operation_id.rfind('_', last - 1);
    if (before == std::string::npos || before + 1 == last || last - before - 1 > 12) return std::nullopt;
    for (std::size_t i = before + 1; i < last; ++i)
        if (operation_id[i] < '0' || operation_id[i] > '9') return std::nullopt;
    return std::pair{before, last};
}

}  // namespace

std::string order_key(const std::string& stamp_key, const std::string& operation_id) {
    std::string key;
    key.reserve(stamp_key.size() + 1 + operation_id.size());
    key += stamp_key;
    key += ' ';
    // "u_t_e_123_0a1b2c3d" becomes "u_t_e_0a1b2c3d": text up to the underscore before the seconds,
    // then from the underscore after them on.
    if (const auto field = seconds_field(operation_id)) {
        key.append(operation_id, 0, field->first);
        key.append(operation_id, field->second, std::string::npos);
    } else {
        key += operation_id;
    }
    return key;
}

std::string_view stamp_of_order_key(std::string_view order_key) {
    // A key without a space is returned whole.
    return order_key.substr(0, std::min(order_key.find(' '), order_key.size()));
}

std::string renewed_operation_id(const std::string& operation_id, long long seconds_since_epoch) {
    const auto field = seconds_field(operation_id);
    if (!field) return {};
    // Both underscores are kept: "u_t_e_123_0a1b2c3d" with 456 gives "u_t_e_456_0a1b2c3d".
    return operation_id.substr(0, field->first + 1) + std::to_string(seconds_since_epoch) +
           operation_id.substr(field->second);
}

std::string clock_offset_text(seconds offset) {
    // An offset of zero counts as ahead and shows as "0 min ahead".
    const bool ahead = offset.count() >= 0;
    const seconds size = ahead ? offset : -offset;
    std::string amount;
    // Each unit is rounded to the nearest whole: 89 min 40 s gives "90 min", while exactly 90
    // minutes moves to hours and gives "2 h".
    if (size < minutes(90))
        amount = format_grouped(std::chrono::round<minutes>(size).count()) + " min";
    else if (size < hours(72))
        amount = format_grouped(std::chrono::round<hours>(size).count()) + " h";
    else
        amount = format_grouped(std::chrono::round<days>(size).count()) + " days";
    return amount + (ahead ? " ahead" : " behind");
}

}  // namespace torva::suite
