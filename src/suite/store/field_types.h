#pragma once
// The field-map types alone, for headers that pass rows and fields but bind no statement
// (service headers, models and views: the second shell's ui is built without SQLite headers).
// The conversions to and from statement values are in suite/store/field_map.h.
#include <nlohmann/json.hpp>
#include <vector>

namespace torva::suite {

// A JSON object whose keys keep the row's column order (or the caller's order); see
// suite/store/field_map.h.
using FieldMap = nlohmann::ordered_json;
using FieldMaps = std::vector<FieldMap>;

}  // namespace torva::suite
