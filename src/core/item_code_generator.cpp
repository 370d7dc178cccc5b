#include "core/item_code_generator.h"

#include <algorithm>

#include "core/constants.h"

namespace torva {

namespace {

bool all_ascii_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The digits without their leading zeros ("" for zero).
std::string_view significant(std::string_view digits) {
    auto first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

// Compares two numbers given as significant digits.
bool less_number(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

// The decimal text plus one ("" counts as zero).
std::string plus_one(std::string digits) {
    for (auto i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return digits;
        }
        digits[i] = '0';
    }
    return "1" + digits;
}

std::string padded(const std::string& digits, std::size_t width) {
    return digits.size() >= width ? digits : std::string(width - digits.size(), '0') + digits;
}

}  // namespace

ItemCodeGenerator::ItemCodeGenerator(const Database& db) : db_(&db) {}
ItemCodeGenerator::ItemCodeGenerator(Connection& conn) : conn_(&conn) {}

std::vector<Row> ItemCodeGenerator::query(std::string_view sql, const Params& params) const {
    return conn_ ? conn_->query(sql, params) : db_->execute_query(sql, params);
}

std::string ItemCodeGenerator::generate_code(const std::string& prefix) const {
    const std::size_t width = prefix.empty() ? 6 : 5;
    // Codes that are the prefix and digits sort between prefix+"0" and prefix+":" (the byte
    // after '9'), so the UNIQUE index on code finds them; the digits are checked here.
    auto rows = query("SELECT code FROM materials WHERE code >= ? AND code < ?", {prefix + "0", prefix + ":"});
    std::string largest;  // significant digits of the largest number, "" for none or zero
    for (const auto& row : rows) {
        std::string code = row[0].as_text();
        if (code.compare(0, prefix.size(), prefix) != 0) continue;
        std::string_view digits = std::string_view(code).substr(prefix.size());
        if (!all_ascii_digits(digits)) continue;
        if (prefix.empty() && digits.size() != 6) continue;
        std::string_view number = significant(digits);
        if (less_number(largest, number)) largest = std::string(number);
    }
    std::string n = plus_one(largest);
    std::string candidate = prefix + padded(n, width);
    while (!query("SELECT 1 FROM materials WHERE code = ? LIMIT 1", {candidate}).empty()) {
        n = plus_one(n);
        candidate = prefix + padded(n, width);
    }
    return candidate;
}

std::string ItemCodeGenerator::generate_material_code() const { return generate_code("M"); }
std::string ItemCodeGenerator::generate_fg_code() const { return generate_code(MATERIAL_TYPE_FG); }

}  // namespace torva
