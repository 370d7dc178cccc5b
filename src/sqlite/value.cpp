/*
 * Converts a Value's stored variant to the type a caller asks for, and looks up Row cells by
 * column name. The switches go by variant index, which follows Value::Type's order: 0 NULL, 1
 * integer, 2 real, 3 text. A Row shares its column names with other rows, so each lookup by name
 * scans them linearly.
 */
#include "sqlite/value.h"

#include <cstdlib>
#include <stdexcept>

#include "common/number_format.h"
#include "common/numeric_locale.h"

namespace torva::sqlite {

// ---------------------------------------------------------------- values and rows

long long Value::as_int() const {
    switch (v_.index()) {
        case 1: return std::get<long long>(v_);
        // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
        case 2: return static_cast<long long>(std::get<double>(v_));
        case 3: {
            const auto& s = std::get<std::string>(v_);
            // Text is parsed as a real by c_strtod and then truncated, so "3.7" gives 3.
            return static_cast<long long>(c_strtod(s.c_str()));
        }
        default: return 0;
    }
}

double Value::as_double() const {
    switch (v_.index()) {
        case 1: return static_cast<double>(std::get<long long>(v_));
        case 2: return std::get<double>(v_);
        case 3: return c_strtod(std::get<std::string>(v_).c_str());
        default: return 0.0;
    }
}

std::string Value::as_text() const {
    switch (v_.index()) {
        case 1: return std::to_string(std::get<long long>(v_));
        case 2: return format_plain(std::get<double>(v_));
        case 3: return std::get<std::string>(v_);
        default: return {};
    }
}

std::optional<std::string> Value::as_opt_text() const {
    // Only NULL gives nullopt; an empty text stays an empty string.
    if (is_null()) return std::nullopt;
    return as_text();
}
std::optional<double> Value::as_opt_double() const {
    if (is_null()) return std::nullopt;
    return as_double();
}
std::optional<long long> Value::as_opt_int() const {
    if (is_null()) return std::nullopt;
    return as_int();
}

int Row::index_of(std::string_view name) const {
    const auto& cols = *columns_;
    // With duplicate names the first matching column wins.
    for (std::size_t i = 0; i < cols.size(); ++i)
        if (cols[i] == name) return static_cast<int>(i);
    return -1;
}

const Value& Row::operator[](std::string_view name) const {
    int i = index_of(name);
    if (i < 0) throw std::out_of_range("No such column: " + std::string(name));
    return values_[static_cast<std::size_t>(i)];
}

RowMap Row::to_map() const {
    RowMap m;
    // With duplicate names the later column overwrites the earlier one in the map.
    for (std::size_t i = 0; i < values_.size(); ++i) m[(*columns_)[i]] = values_[i];
    return m;
}

}  // namespace torva::sqlite
