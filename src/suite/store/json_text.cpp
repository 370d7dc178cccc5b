/*
 * Writes a JSON value as single-line text by walking it recursively. Objects and arrays are built
 * here with ", " and ": " separators. Keys and scalars are delegated to the library's dump with
 * non-ASCII escaping. Objects keep their insertion order unless sort_keys asks for a sort.
 */
#include "suite/store/json_text.h"

#include <algorithm>
#include <vector>

namespace torva::suite {

namespace {

void write(std::string& out, const nlohmann::ordered_json& v, bool sort_keys) {
    if (v.is_object()) {
        using Item = std::pair<const std::string*, const nlohmann::ordered_json*>;
        std::vector<Item> items;
        items.reserve(v.size());
        // Pointers to each key and value are collected so the sort reorders pointers rather than
        // copying subtrees. They stay valid only while v is unchanged.
        for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
        // Byte order of UTF-8 is code-point order.
        if (sort_keys)
            std::stable_sort(items.begin(), items.end(),
                             [](const Item& a, const Item& b) { return *a.first < *b.first; });
        out += '{';
        bool first = true;
        for (const auto& [key, value] : items) {
            if (!first) out += ", ";
            first = false;
            out += nlohmann::ordered_json(*key).dump(-1, ' ', true);
            out += ": ";
            write(out, *value, sort_keys);
        }
        out += '}';
    } else if (v.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first) out += ", ";
            first = false;
            write(out, item, sort_keys);
        }
        out += ']';
    } else {
        // Scalars: the library's own text, with non-ASCII escaped.
        out += v.dump(-1, ' ', true);
    }
}

}  // namespace

std::string to_compact_json(const nlohmann::ordered_json& value, bool sort_keys) {
    std::string out;
    write(out, value, sort_keys);
    return out;
}

}  // namespace torva::suite
