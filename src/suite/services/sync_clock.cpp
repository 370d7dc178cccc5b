#include "suite/services/sync_clock.h"

#include <stdexcept>

#include "suite/services/sync_checks.h"
#include "suite/store/time_text.h"

namespace torva::suite {

using json = nlohmann::ordered_json;

bool later_than(const std::string& a_text, const std::string& b_text) {
    DateTime a = parse_iso_datetime(a_text);
    DateTime b = parse_iso_datetime(b_text);
    if (a.utc_offset.has_value() != b.utc_offset.has_value())
        throw std::invalid_argument("cannot compare a date-time with a zone and one without");
    auto instant = [](const DateTime& d) { return d.time - d.utc_offset.value_or(std::chrono::minutes(0)); };
    return instant(a) > instant(b);
}

std::string stamp_key(const std::string& timestamp) {
    DateTime d = parse_iso_datetime(timestamp);
    std::string text = format_local_iso(d.time - d.utc_offset.value_or(std::chrono::minutes(0)));
    if (text.find('.') == std::string::npos) text += ".000000";
    return text;
}

std::string latest_received_stamp() { return stamp_key(format_local_iso(local_now() + MAX_STAMP_LEAD)); }

std::string received_stamp_key(const std::string& timestamp, const std::string& latest) {
    std::string key;
    try {
        key = stamp_key(timestamp);
    } catch (const std::invalid_argument&) {
        refuse("the time stamp " + quoted(json(timestamp)) + " is no date-time");
    }
    if (key > latest)
        refuse("the time stamp " + quoted(json(timestamp)) + " lies more than a day ahead of this copy's clock");
    return key;
}


}  // namespace torva::suite
