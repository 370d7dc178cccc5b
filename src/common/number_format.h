#pragma once
// The one way numbers become text for users and logs: "," between thousands, "." as the
// decimal point, rounding on the exact stored double with exact ties to the even digit.
// Built on std::to_chars, so neither the locale nor printf's rounding takes part.
#include <string>

namespace torva {

// Fixed point with `decimals` digits after the point; with `group_thousands` a "," stands
// between groups of three integer digits. A value that rounds to zero never shows a minus.
std::string format_fixed(double value, int decimals, bool group_thousands = false);
// The number format_fixed(value, decimals) shows, read back: the double nearest the figure of
// `decimals` decimals that `value` rounds to (12345.678 at two decimals is 12345.68).
double fixed_value(double value, int decimals);
// An integer with "," between groups of three digits.
std::string format_grouped(long long value);
// The shortest decimal text that reads back to the same double, always with a decimal
// point ("5.0", "1234.5"), in exponent form from 1e+16 up and below 0.0001 ("1e-05").
std::string format_plain(double value);

}  // namespace torva
