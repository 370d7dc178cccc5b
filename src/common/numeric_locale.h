#pragma once
// Numbers in files and logs never follow the system locale. Qt's application object sets every
// locale category of the C library from the environment when it is made (LANG=sr_RS.UTF-8 makes
// printf write "12345,67" and strtod stop at "."), and libraries the programs use (the workbook
// writer among them) format numbers with printf. Right after the application object is made,
// the numeric category goes back to "C"; texts, sorting and character classes keep the user's
// locale, and numbers shown to users go through number_format.h anyway. The program's own
// readers of numbers in texts (c_strtod) take the "." point whatever the locale is.
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace torva {

inline void use_c_numeric_locale() { std::setlocale(LC_NUMERIC, "C"); }

// The C locale, made once, for the C library's functions that take a locale.
inline locale_t c_locale() {
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

// std::strtod as under the C locale ("12.5" is 12.5, "12,5" is 12 with `end` at the comma),
// whatever the process's or the thread's locale.
inline double c_strtod(const char* text, char** end = nullptr) { return ::strtod_l(text, end, c_locale()); }

}  // namespace torva
