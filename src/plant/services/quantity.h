#pragma once
// Stock quantities as the program compares, stores and offers them. Sums and products of
// quantities carry float residue (0.7 - 0.4 is 0.29999999999999993), so quantities closer than
// QTY_TOLERANCE count as equal and a stock or layer left that close to 0 is stored as 0.
#include <cmath>

namespace torva::plant {

// Quantities closer than this count as equal.
inline constexpr double QTY_TOLERANCE = 1e-9;

// -1, 0 or 1: the sign of a quantity, residue around 0 counting as 0.
inline int qty_sign(double qty) { return qty > QTY_TOLERANCE ? 1 : (qty < -QTY_TOLERANCE ? -1 : 0); }

// The quantity as stored: residue around 0 becomes 0.
inline double stored_qty(double qty) { return std::fabs(qty) <= QTY_TOLERANCE ? 0.0 : qty; }

// The most that a quantity box of two decimals may offer from `qty`: cut to whole hundredths,
// never rounded up (0.125 gives 0.12, so the box cannot offer more than there is), residue just
// below a hundredth reaching it (0.29999999999999993 gives 0.30); 0 for nothing or less.
inline double cut_to_hundredths(double qty) {
    if (qty <= QTY_TOLERANCE) return 0.0;
    return std::floor((qty + QTY_TOLERANCE) * 100.0) / 100.0;
}

}  // namespace torva::plant
