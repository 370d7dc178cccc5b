/*
 * Finds the next free item code for a prefix. The codes in the prefix's key range are read, and
 * those that are exactly the prefix and ASCII digits give their significant digits; the largest is
 * kept as text. That number plus one is padded and stepped on until a lookup finds the code
 * unused. ItemCodeGenerator reads the range again on every call, while ItemCodeSequence reads it
 * once and is kept current only by note_inserted.
 */
#include "plant/store/item_code_generator.h"

#include <algorithm>
#include <optional>

#include "plant/store/constants.h"

namespace torva::plant {

namespace {

// Empty text counts as no digits, so a bare prefix such as "M" takes no part.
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
    // Without leading zeros, more digits means a larger number, and equal lengths compare bytewise
    // in numeric order: "99" < "100" by size, "123" < "130" by bytes.
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

// The decimal text plus one ("" counts as zero).
std::string plus_one(std::string digits) {
    // Carries from the right: "199" gives "200"; "99" becomes "00" and then "100"; "" gives "1".
    for (auto i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return digits;
        }
        digits[i] = '0';
    }
    return "1" + digits;
}

// Never cuts: a number longer than the width keeps all its digits.
std::string padded(const std::string& digits, std::size_t width) {
    return digits.size() >= width ? digits : std::string(width - digits.size(), '0') + digits;
}

std::size_t width_for(const std::string& prefix) { return prefix.empty() ? 6 : 5; }

// Codes that are the prefix and digits sort between prefix+"0" and prefix+":" (the byte after
// '9'), so the UNIQUE index on code finds them; the digits are checked by code_number.
const char* const kPrefixCodesSql = "SELECT code FROM materials WHERE code >= ? AND code < ?";
const char* const kCodeTakenSql = "SELECT 1 FROM materials WHERE code = ? LIMIT 1";
// For "M" the bounds are "M0" and "M:", so M1A is read too and dropped by code_number.
Params prefix_bounds(const std::string& prefix) { return {prefix + "0", prefix + ":"}; }

// The significant digits of a code's number when it takes part in the prefix's numbering.
std::optional<std::string_view> code_number(std::string_view code, const std::string& prefix) {
    // A code shorter than the prefix compares unequal and is dropped.
    if (code.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string_view digits = code.substr(prefix.size());
    if (!all_ascii_digits(digits)) return std::nullopt;
    // Without a prefix only exactly six digits count, so 1234567 is ignored.
    if (prefix.empty() && digits.size() != 6) return std::nullopt;
    return significant(digits);
}

void raise_to(std::string& largest, std::string_view code, const std::string& prefix) {
    auto number = code_number(code, prefix);
    // An all-zero code gives "" and never raises the largest, so the first code drawn is 1.
    if (number && less_number(largest, *number)) largest = std::string(*number);
}

std::string largest_number(const std::vector<Row>& rows, const std::string& prefix) {
    std::string largest;
    for (const auto& row : rows) raise_to(largest, row[0].as_text(), prefix);
    return largest;
}

// The prefix and largest + 1, stepped on while `taken` says so.
template <class Taken>
std::string first_free(const std::string& prefix, const std::string& largest, Taken&& taken) {
    // Example: with M00041 and M00007 present the largest is "41", so the first candidate is
    // M00042; if that is taken, M00043 is tried.
    std::string n = plus_one(largest);
    std::string candidate = prefix + padded(n, width_for(prefix));
    while (taken(candidate)) {
        n = plus_one(n);
        candidate = prefix + padded(n, width_for(prefix));
    }
    return candidate;
}

}  // namespace

ItemCodeGenerator::ItemCodeGenerator(const Database& db) : db_(&db) {}
ItemCodeGenerator::ItemCodeGenerator(Connection& conn) : conn_(&conn) {}

std::vector<Row> ItemCodeGenerator::query(std::string_view sql, const Params& params) const {
    // Each constructor sets only one pointer; the connection, when given, is the one used.
    return conn_ ? conn_->query(sql, params) : db_->execute_query(sql, params);
}

std::string ItemCodeGenerator::generate_code(const std::string& prefix) const {
    std::string largest = largest_number(query(kPrefixCodesSql, prefix_bounds(prefix)), prefix);
    return first_free(prefix, largest, [&](const std::string& candidate) {
        return !query(kCodeTakenSql, {candidate}).empty();
    });
}

std::string ItemCodeGenerator::generate_material_code() const { return generate_code("M"); }
std::string ItemCodeGenerator::generate_fg_code() const { return generate_code(MATERIAL_TYPE_FG); }

ItemCodeSequence::ItemCodeSequence(Connection& conn, std::string prefix) : conn_(conn), prefix_(std::move(prefix)) {}

std::string ItemCodeSequence::next(const std::function<bool(const std::string&)>& also_taken) {
    // Loaded on the first next(); after that only largest_ and the per-candidate lookups see new
    // codes.
    if (!loaded_) {
        largest_ = largest_number(conn_.query(kPrefixCodesSql, prefix_bounds(prefix_)), prefix_);
        loaded_ = true;
    }
    return first_free(prefix_, largest_, [&](const std::string& candidate) {
        // also_taken is asked first, so codes the caller holds back are skipped without a query.
        return (also_taken && also_taken(candidate)) || conn_.query_one(kCodeTakenSql, {candidate}).has_value();
    });
}

void ItemCodeSequence::note_inserted(std::string_view code) {
    // Before the first load nothing is kept: the load itself will read the code from the
    // connection.
    if (loaded_) raise_to(largest_, code, prefix_);
}

}  // namespace torva::plant
