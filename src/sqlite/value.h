#pragma once
// SQLite values and result rows as the SQLite layer hands them out.
#if defined(TORVA_NO_SQLITE_HEADERS)
#error "Views and dialogs reach the database only through services: no SQLite header here."
#endif
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace torva::sqlite {

// One SQLite value with its storage type kept (integer, real, text, or NULL).
class Value {
public:
    enum class Type { Null, Integer, Real, Text };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(std::nullopt_t) {}
    Value(bool b) : v_(static_cast<long long>(b ? 1 : 0)) {}
    Value(int i) : v_(static_cast<long long>(i)) {}
    Value(long i) : v_(static_cast<long long>(i)) {}
    Value(long long i) : v_(i) {}
    Value(unsigned i) : v_(static_cast<long long>(i)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    template <class T>
    Value(const std::optional<T>& o) {
        if (o) *this = Value(*o);
    }

    Type type() const { return static_cast<Type>(v_.index()); }
    bool is_null() const { return v_.index() == 0; }
    bool is_int() const { return v_.index() == 1; }
    bool is_real() const { return v_.index() == 2; }
    bool is_text() const { return v_.index() == 3; }
    bool is_number() const { return is_int() || is_real(); }

    // Conversions: NULL gives 0 / empty text; text is parsed as a number where a number is asked.
    long long as_int() const;
    double as_double() const;
    // Text as stored; a whole number as its digits; a real number in its shortest form ("5.0").
    std::string as_text() const;
    std::optional<std::string> as_opt_text() const;
    std::optional<double> as_opt_double() const;
    std::optional<long long> as_opt_int() const;

    bool operator==(const Value& o) const { return v_ == o.v_; }

    const std::variant<std::monostate, long long, double, std::string>& raw() const { return v_; }

private:
    std::variant<std::monostate, long long, double, std::string> v_;
};

using Params = std::vector<Value>;
using RowMap = std::map<std::string, Value>;
// New column values of one row, applied in the order given.
using ColumnUpdates = std::vector<std::pair<std::string, Value>>;

// A result row: values readable by position and by column name, convertible to a map.
class Row {
public:
    Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
        : columns_(std::move(columns)), values_(std::move(values)) {}

    std::size_t size() const { return values_.size(); }
    const Value& operator[](std::size_t i) const { return values_.at(i); }
    const Value& operator[](int i) const { return values_.at(static_cast<std::size_t>(i)); }
    // Throws std::out_of_range naming the column when the row has no such column.
    const Value& operator[](std::string_view name) const;
    const Value& operator[](const char* name) const { return (*this)[std::string_view(name)]; }
    bool has(std::string_view name) const { return index_of(name) >= 0; }
    const std::vector<std::string>& columns() const { return *columns_; }
    const std::vector<Value>& values() const { return values_; }
    RowMap to_map() const;

private:
    int index_of(std::string_view name) const;
    std::shared_ptr<const std::vector<std::string>> columns_;
    std::vector<Value> values_;
};

}  // namespace torva::sqlite
