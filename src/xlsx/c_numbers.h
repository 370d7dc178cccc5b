#pragma once
// Numbers in files are written and read with a "." point whatever the process's locale: libc's
// printf and strtod follow LC_NUMERIC, which a program sets from the environment (Qt does so for
// every category when its application is made), and a comma-decimal locale would write
// "12345,67" where a workbook must hold 12345.67.
#include <locale.h>

#include "common/numeric_locale.h"

namespace torva::xlsx::detail {

using torva::c_locale;

// The calling thread works under the C locale for the scope's lifetime (only this thread: other
// threads and the process's own locale stay as they are).
class CNumbersScope {
public:
    CNumbersScope() : previous_(::uselocale(c_locale())) {}
    ~CNumbersScope() { ::uselocale(previous_); }
    CNumbersScope(const CNumbersScope&) = delete;
    CNumbersScope& operator=(const CNumbersScope&) = delete;

private:
    locale_t previous_;
};

}  // namespace torva::xlsx::detail
