#pragma once
// The time stamps of synchronisation operations: their sort keys, their order, and the bound
// on how far ahead of this copy's clock a received one may lie.
#include <chrono>
#include <string>

namespace torva::suite {

// Received time stamps further ahead of this copy's clock than this are refused: no clock of
// a copy runs that far ahead, and a later local change must still find a time stamp after it.
inline constexpr std::chrono::hours MAX_STAMP_LEAD{24};

// True when the date-time a lies after b. Throws std::invalid_argument for a text that is no
// date-time, or when one has a zone and the other none.
bool later_than(const std::string& a_text, const std::string& b_text);
// A time stamp as a sort key of fixed width, "YYYY-MM-DDTHH:MM:SS.ffffff" (one with a zone
// taken at UTC), so that keys compare as the times do. Throws std::invalid_argument for a text
// that is no date-time.
std::string stamp_key(const std::string& timestamp);
// The latest sort key a received time stamp may have now.
std::string latest_received_stamp();
// The sort key of a received time stamp, which must be a date-time no later than `latest`.
// Throws std::invalid_argument otherwise.
std::string received_stamp_key(const std::string& timestamp, const std::string& latest);

}  // namespace torva::suite
