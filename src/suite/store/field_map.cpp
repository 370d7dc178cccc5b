/*
 * Converts between result rows, field maps and bound statement values. to_field_map and
 * to_field_maps copy each column's stored value into a JSON object keyed by column name.
 * to_sql_value maps a JSON value back to a parameter and throws sqlite::DatabaseError for a value
 * no column can hold. required_field and field_or look a key up with has_field first, then convert
 * it through to_sql_value. is_truthy gives a truth value for any JSON type.
 */
#include "suite/store/field_map.h"

#include <limits>

#include "sqlite/error.h"

namespace torva::suite {

FieldMap to_field_map(const sqlite::Row& row) {
    FieldMap out = FieldMap::object();
    const auto& cols = row.columns();
    for (std::size_t i = 0; i < row.size(); ++i) {
        const auto& raw = row[i].raw();
        // operator[] reuses an existing key, so with two columns of the same name the later value
        // overwrites the earlier one and keeps the first one's position.
        FieldMap& slot = out[cols[i]];
        // The variant's index picks the held type: 0 is null, 1 long long, 2 double. The default
        // case treats every other index as text, and std::get throws std::bad_variant_access if it
        // does not hold a std::string.
        switch (raw.index()) {
            case 0:
                slot = nullptr;
                break;
            case 1:
                slot = std::get<long long>(raw);
                break;
            case 2:
                slot = std::get<double>(raw);
                break;
            default:
                slot = std::get<std::string>(raw);
                break;
        }
    }
    return out;
}

FieldMaps to_field_maps(const std::vector<sqlite::Row>& rows) {
    FieldMaps out;
    // One map per row, so reserving rows.size() avoids regrowth.
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(to_field_map(r));
    return out;
}

sqlite::Value to_sql_value(const FieldMap& v, std::string_view field) {
    switch (v.type()) {
        case FieldMap::value_t::null:
            return sqlite::Value();
        case FieldMap::value_t::boolean:
            return sqlite::Value(v.get<bool>());
        case FieldMap::value_t::number_integer:
            return sqlite::Value(v.get<long long>());
        case FieldMap::value_t::number_unsigned: {
            auto u = v.get<unsigned long long>();
            // Only values up to the long long maximum fit in an SQLite integer. For example,
            // 9223372036854775808 fails with SQLITE_RANGE, and 9223372036854775807 converts.
            if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
                throw sqlite::DatabaseError("Error binding parameter :" + std::string(field) + " - integer too large",
                                            SQLITE_RANGE);
            return sqlite::Value(static_cast<long long>(u));
        }
        case FieldMap::value_t::number_float:
            return sqlite::Value(v.get<double>());
        case FieldMap::value_t::string:
            return sqlite::Value(v.get_ref<const std::string&>());
        // Arrays, objects and the library's remaining kinds land here with SQLITE_MISMATCH.
        default:
            throw sqlite::DatabaseError("Error binding parameter :" + std::string(field) + " - type '" +
                                            std::string(v.type_name()) + "' is not supported",
                                        SQLITE_MISMATCH);
    }
}

// A map that is not an object reports no fields. required_field then fails as if the key were
// missing, and field_or returns its fallback.
bool has_field(const FieldMap& map, std::string_view field) { return map.is_object() && map.find(field) != map.end(); }

sqlite::Value required_field(const FieldMap& map, std::string_view field) {
    if (!has_field(map, field))
        throw sqlite::DatabaseError("You did not supply a value for binding parameter :" + std::string(field) + ".",
                                    SQLITE_RANGE);
    return to_sql_value(*map.find(field), field);
}

sqlite::Value field_or(const FieldMap& map, std::string_view field, sqlite::Value fallback) {
    if (!has_field(map, field)) return fallback;
    // A present null converts to a null Value and does not fall back.
    return to_sql_value(*map.find(field), field);
}

bool is_truthy(const FieldMap& v) {
    switch (v.type()) {
        case FieldMap::value_t::null:
            return false;
        case FieldMap::value_t::boolean:
            return v.get<bool>();
        case FieldMap::value_t::number_integer:
            return v.get<long long>() != 0;
        case FieldMap::value_t::number_unsigned:
            return v.get<unsigned long long>() != 0;
        case FieldMap::value_t::number_float:
            return v.get<double>() != 0.0;
        case FieldMap::value_t::string:
            return !v.get_ref<const std::string&>().empty();
        case FieldMap::value_t::array:
        case FieldMap::value_t::object:
            return !v.empty();
        // Kinds other than those listed, such as binary values, count as true.
        default:
            return true;
    }
}

}  // namespace torva::suite
