/*
 * Resolves a typed item text to one item of a given type. The text loses a leading price-dialog
 * tag and is tried whole, first as a name, then as a code. A text holding " - " is then tried by
 * its part before the separator as a code and, for Split entries, by its part after it as a name
 * or code. A name several items share answers Ambiguous with their codes in code order.
 */
#include "plant/services/detail/item_lookup.h"

#include <optional>
#include <string_view>
#include <vector>

namespace torva::plant {

// Codes joined by ", " in the order held, which for an ambiguous name is code order; empty when
// there are none.
std::string joined_codes(const ItemLookup& lookup) {
    std::string out;
    for (const std::string& code : lookup.codes) out += (out.empty() ? "" : ", ") + code;
    return out;
}

namespace detail {

namespace {

constexpr std::string_view kSeparator = " - ";

// The column order must match the SELECT lists of by_name and by_code: id, code, name, type.
NamedItem item_of(const Row& r) { return {r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text()}; }

ItemLookup found(NamedItem item) {
    ItemLookup out;
    out.status = ItemLookup::Status::Found;
    out.item = std::move(item);
    return out;
}

// Every item of the type under `name`, in code order: one is found, several are ambiguous.
std::optional<ItemLookup> by_name(Connection& c, const std::string& name, const std::string& type) {
    const std::vector<Row> rows =
        c.query("SELECT id, code, name, type FROM materials WHERE name = ? AND type = ? ORDER BY code", {name, type});
    if (rows.empty()) return std::nullopt;
    if (rows.size() == 1) return found(item_of(rows.front()));
    ItemLookup out;
    out.status = ItemLookup::Status::Ambiguous;
    out.name = name;
    for (const Row& r : rows) out.codes.push_back(r[1].as_text());
    return out;
}

// Codes are unique, so a code names one item or none.
std::optional<ItemLookup> by_code(Connection& c, const std::string& code, const std::string& type) {
    auto row = c.query_one("SELECT id, code, name, type FROM materials WHERE code = ? AND type = ?", {code, type});
    if (!row) return std::nullopt;
    return found(item_of(*row));
}

std::optional<ItemLookup> by_name_or_code(Connection& c, const std::string& text, const std::string& type) {
    if (auto named = by_name(c, text, type)) return named;
    return by_code(c, text, type);
}

// The text without the tag a price-dialog entry starts with ("[M] ", "[FG] "), in whichever
// dialog it is typed or pasted.
std::string untagged(const std::string& text) {
    // Only the first matching tag is removed, so "[M] [FG] x" becomes "[FG] x".
    for (std::string_view tag : {std::string_view("[M] "), std::string_view("[FG] ")})
        if (text.starts_with(tag)) return text.substr(tag.size());
    return text;
}

}  // namespace

ItemLookup look_up_item(Connection& c, const std::string& text, const std::string& type, EntryName entry_name) {
    const std::string whole = untagged(text);
    // The whole text goes first, so an item whose own name contains " - " is found before any
    // split.
    if (auto hit = by_name_or_code(c, whole, type)) return *hit;
    ItemLookup missing;
    missing.name = typed_item_name(text, entry_name);
    // Only the first separator counts: "M1 - a - b" splits into code "M1" and the rest "a - b".
    const std::size_t dash = whole.find(kSeparator);
    if (dash == std::string::npos) return missing;
    if (auto hit = by_code(c, whole.substr(0, dash), type)) return *hit;
    // Reached only after the code part missed; e.g. "M00012 - Steel rod" then tries "Steel rod".
    if (entry_name == EntryName::Split)
        if (auto hit = by_name_or_code(c, missing.name, type)) return *hit;
    return missing;
}

}  // namespace detail

std::string typed_item_name(const std::string& text, EntryName entry_name) {
    std::string name = detail::untagged(text);
    // Without Split the name stays the whole untagged text, separator included.
    if (entry_name == EntryName::Split)
        if (const std::size_t dash = name.find(detail::kSeparator); dash != std::string::npos)
            name.erase(0, dash + detail::kSeparator.size());
    return name;
}

}  // namespace torva::plant
