#pragma once
// Numbers in files and logs never follow the system locale. Qt's application object sets every
// locale category of the C library from the environment when it is made (LANG=sr_RS.UTF-8 makes
// printf write "12345,67" and strtod stop at "."), and libraries the programs use (the workbook
// writer among them) format numbers with printf. Right after the application object is made,
// the numeric category goes back to "C"; texts, sorting and character classes keep the user's
// locale, and numbers shown to users go through number_format.h anyway.
#include <clocale>

namespace torva {

inline void use_c_numeric_locale() { std::setlocale(LC_NUMERIC, "C"); }

}  // namespace torva
