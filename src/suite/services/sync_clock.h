#pragma once
// The time stamps of synchronisation operations: their sort keys and order, the clock that
// stamps this copy's changes, the bound on how far ahead a received stamp may lie, and how far
// a copy's clock is off.
//
// Stamps are local date-times in ISO form without a zone, to the microsecond. They order
// causally: a change is stamped after every stamp this copy has made or taken in (a hybrid
// logical clock kept as a date-time: the later of the wall clock and the latest stamp known
// plus one microsecond), so a change made after receiving another copy's change is later than
// it whatever the clocks say. A stamp with a zone offset is read as the local time it names.
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "suite/store/time_text.h"

namespace torva::suite {

// The machine's wall clock as the service reads it (a seam: a copy may run with its clock
// moved).
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Received stamps further ahead than this of the later of this copy's clock and the shared
// folder's are not taken in yet: they wait, read again at every synchronisation, until their
// time is within the bound. Clocks off by days or weeks are taken in; a corrupt stamp
// (9999-12-31) waits for good.
inline constexpr std::chrono::days MAX_STAMP_LEAD{30};
// Clocks that differ by more than this are shown.
inline constexpr std::chrono::minutes CLOCK_NOTICE_TOLERANCE{2};

// A received stamp beyond MAX_STAMP_LEAD: not refused for what the file holds, only not yet.
class StampAheadError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The local wall-clock time of an instant, and back (by this machine's zone rules).
LocalDateTime to_local_time(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point to_system_time(LocalDateTime t);

// A time stamp as a sort key of fixed width, "YYYY-MM-DDTHH:MM:SS.ffffff", so that keys compare
// as the times do; a stamp with a zone offset becomes the local time it names. Throws
// std::invalid_argument for a text that is no date-time.
std::string stamp_key(const std::string& timestamp);
// The stamp in the form this copy writes (local, without a zone).
std::string local_stamp(const std::string& timestamp);
// True when the date-time a lies after b (either may carry a zone). Throws
// std::invalid_argument for a text that is no date-time.
bool later_than(const std::string& a_text, const std::string& b_text);

// The latest sort key a received stamp may have, measured from `reference` (the later of this
// copy's clock and the shared folder's).
std::string latest_received_stamp(std::chrono::system_clock::time_point reference);
// The sort key of a received stamp. Throws std::invalid_argument for a text that is no
// date-time, and StampAheadError for a key beyond `latest`.
std::string received_stamp_key(const std::string& timestamp, const std::string& latest);

// The stamp of a change made now: the wall clock's local time, but after `known` (the latest
// stamp this copy has made or taken in, a sort key) by a microsecond when that is not earlier.
LocalDateTime next_stamp(LocalDateTime wall, const std::optional<std::string>& known);

// The seconds since the epoch that an operation id carries ("..._{seconds}_{8 hex digits}"),
// or none.
std::optional<long long> id_seconds(const std::string& operation_id);

// The place of an operation in the order every copy applies changes in: its stamp's sort key,
// then its id without the seconds ("{user}_{type}_{entity}_{8 hex digits}"; an id of another
// form whole). Two copies that stamp alike (both one microsecond after the latest stamp they
// know) are told apart by their ids, the same way on every copy, and an operation keeps its
// place when it is sent under a renewed id. Keys compare as texts.
std::string order_key(const std::string& stamp_key, const std::string& operation_id);
// The stamp's sort key of an order key.
std::string_view stamp_of_order_key(std::string_view order_key);
// The id with the seconds put in place of its own, keeping the rest, so that the operation
// keeps its place in the order; empty for an id of another form.
std::string renewed_operation_id(const std::string& operation_id, long long seconds_since_epoch);

// Whole seconds of a duration (since the epoch, or between two times).
inline long long epoch_seconds(std::chrono::system_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// "25 h ahead", "3 min behind", "40 days ahead": how far a clock is off.
std::string clock_offset_text(std::chrono::seconds offset);

}  // namespace torva::suite
