#pragma once
// Texts written into files that cannot hold a NUL character (a workbook's XML cuts a text at
// it; a CSV reader takes it for the end of the file or of the field): each NUL is written as a
// visible mark, U+2400 SYMBOL FOR NULL ("␀"), and the rest of the text stays whole.
#include <string>
#include <string_view>

namespace torva {

inline constexpr std::string_view NUL_MARK = "\xE2\x90\x80";

inline std::string with_nul_marked(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\0') {
            out += NUL_MARK;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace torva
