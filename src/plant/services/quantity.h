#pragma once
// Stock quantities as the program compares, stores, shows and offers them. Sums and products of
// quantities carry float residue (0.7 - 0.4 is 0.29999999999999993): every figure is stored at the
// decimals its field holds (stored_at; in SQL the function of the same name), and quantities
// closer than QTY_TOLERANCE count as equal.
#include <cmath>
#include <string>

#include "common/number_format.h"
#include "plant/store/constants.h"

namespace torva::plant {

// Quantities closer than this count as equal.
inline constexpr double QTY_TOLERANCE = 1e-9;

// -1, 0 or 1: the sign of a quantity, residue around 0 counting as 0.
inline int qty_sign(double qty) { return qty > QTY_TOLERANCE ? 1 : (qty < -QTY_TOLERANCE ? -1 : 0); }

// The quantity as stored: residue around 0 becomes 0.
inline double stored_qty(double qty) { return std::fabs(qty) <= QTY_TOLERANCE ? 0.0 : qty; }

// `qty` as a figure of `decimals` decimals shows it (rounded on the exact value, ties to the even
// digit, as every shown number): 12345.678 shows as 12345.68.
inline double shown_qty(double qty, int decimals) { return fixed_value(qty, decimals); }

// `value` as a field of `decimals` decimals stores it, rounded like shown_qty: every stored
// quantity, amount and price goes through this, so a stock equals the sum of its layers and
// what a field shows is what the file holds.
inline double stored_at(double value, int decimals) { return shown_qty(value, decimals); }

// The decimals a stock quantity is shown with: as many as it holds at the
// MATERIAL_STOCK_DECIMALS of stored stock, never fewer than two (12.35, 12.345, 0.0044, 100.00).
inline int held_decimals(double qty) {
    const std::string text = format_fixed(qty, MATERIAL_STOCK_DECIMALS);
    int decimals = MATERIAL_STOCK_DECIMALS;
    for (auto digit = text.rbegin(); decimals > 2 && *digit == '0'; ++digit) --decimals;
    return decimals;
}

// A stock quantity as every table, dialog and message shows it: with the decimals it holds, two
// to four ("12.35", "12.345", "0.0044"), "," between thousands. Figures of one row shown so add up
// as the stored figures do.
inline std::string held_qty_text(double qty, bool group_thousands = true) {
    std::string text = format_fixed(qty, MATERIAL_STOCK_DECIMALS, group_thousands);
    for (int decimals = MATERIAL_STOCK_DECIMALS; decimals > 2 && text.back() == '0'; --decimals) text.pop_back();
    return text;
}

// `qty` without float residue, for a message ("0.3" for 0.29999999999999993): rounded to the
// nine decimals QTY_TOLERANCE leaves.
inline double without_residue(double qty) { return shown_qty(qty, 9); }

// What an issue takes when the planner asked for `typed`, with `available` shown to him with
// `decimals` decimals: all that is available when `typed` is that figure (12345.68 of
// 12345.678), so the whole stock can be issued and leaves exactly nothing; else `typed`.
inline double issued_qty(double typed, double available, int decimals) {
    if (qty_sign(available) > 0 && std::fabs(typed - shown_qty(available, decimals)) <= QTY_TOLERANCE) return available;
    return typed;
}

}  // namespace torva::plant
