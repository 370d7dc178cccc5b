#pragma once
// Dates, time stamps and ids as the programs write them.
#include <string>

namespace torva {

inline constexpr const char* DATE_FORMAT_ISO = "%Y-%m-%d";
inline constexpr const char* DATETIME_FORMAT_ISO = "%Y-%m-%dT%H:%M:%SZ";
inline constexpr const char* DATETIME_FORMAT_EXCEL = "%Y%m%d_%H%M%S";

// Local time "YYYY-MM-DDTHH:MM:SSZ" (the Z is a literal letter, not UTC).
std::string get_current_datetime_iso();
// UTC time in the same form (the places that stamp UTC, such as the BOM and work-order imports).
std::string get_current_datetime_utc_iso();
// Local date "YYYY-MM-DD".
std::string get_current_date_iso();
// Local time "YYYYMMDD_HHMMSS", for file names.
std::string get_current_datetime_excel();

// Formats a local time with a strftime pattern; exposed so the forms can be checked
// for a fixed moment.
std::string format_local_time(const char* pattern, long long epoch_seconds);

// A random version-4 UUID in its 36-character text form.
std::string new_uuid();

}  // namespace torva
