#pragma once
// Field maps: how the second shell's services pass rows and the fields of a write.
//
// A field map is a JSON object whose keys keep the row's column order (or the caller's
// order) and whose values are null (empty), integer, real or text as stored, or a list
// where a record says so (a task's dependencies).
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite/value.h"
#include "suite/store/field_types.h"

namespace torva::suite {

// A result row as a field map of all its columns, in column order.
FieldMap to_field_map(const sqlite::Row& row);
FieldMaps to_field_maps(const std::vector<sqlite::Row>& rows);

// One field's value as a bound statement parameter: null, integer (true/false as 1/0), real
// or text. Lists and objects cannot be stored in a column and fail with a DatabaseError
// naming the field.
sqlite::Value to_sql_value(const FieldMap& value, std::string_view field);

// The map's value under `field` as a parameter. A required field that the map lacks fails
// with a DatabaseError naming it, before anything is written.
sqlite::Value required_field(const FieldMap& map, std::string_view field);
// The map's value under `field`, or `fallback` when the key is missing (a present empty
// value stays empty).
sqlite::Value field_or(const FieldMap& map, std::string_view field, sqlite::Value fallback);

// True when the map holds the key (whatever its value).
bool has_field(const FieldMap& map, std::string_view field);

// Truth of a stored or given value: false for null, false, 0, 0.0, "" and empty lists or
// objects; true otherwise.
bool is_truthy(const FieldMap& value);

}  // namespace torva::suite
