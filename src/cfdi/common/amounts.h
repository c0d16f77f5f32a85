// Exact arithmetic on the decimal amounts of fiscal documents (text::Decimal): sums of values
// of different scales, products rounded half away from zero, and comparison by value.
#pragma once

#include <optional>
#include <string_view>

#include "platform/text/decimal.h"

namespace cfdi {

text::Decimal add(const text::Decimal& a, const text::Decimal& b);
text::Decimal subtract(const text::Decimal& a, const text::Decimal& b);
// a x b rounded half away from zero to `decimals` digits; throws std::out_of_range when the
// result does not fit.
text::Decimal multiply(const text::Decimal& a, const text::Decimal& b, int decimals);
// `a` rounded to `decimals` digits with halves to the even digit (banker's rounding: 0.125
// gives 0.12, 0.135 gives 0.14).
text::Decimal roundHalfEven(const text::Decimal& a, int decimals);
// a / 10^digits exactly (a percentage as a fraction: shiftPoint(16, 2) is 0.16).
text::Decimal shiftPoint(const text::Decimal& a, int digits);
// -1, 0 or 1 as a is below, equal to or above b (by value: 1.5 equals 1.50).
int compare(const text::Decimal& a, const text::Decimal& b);
// a / b to `decimals` digits, rounded half away from zero, or away from zero whenever something
// is left over when `up` (an amount converted so that it is never short); throws
// std::out_of_range when b is zero or the result does not fit.
text::Decimal divide(const text::Decimal& a, const text::Decimal& b, int decimals, bool up = false);
// A document value as written, nullopt when it is no plain decimal ("12.50", "-3", "0.160000").
std::optional<text::Decimal> parseAmount(std::string_view s);

// The exact integer arithmetic under the functions above, for the computations they do not
// cover (the bounds of tax_bounds.h): a value's units at a larger scale in 128 bits, and back.
namespace wide {
using Units = __int128;
// 10^n, n from 0 to 38.
Units pow10(int n);
// The units of `d` at `scale` digits (scale >= d.scale).
Units at(const text::Decimal& d, int scale);
// units x 10^-scale as a Decimal, trailing zeros dropped only as far as it needs to fit 64 bits
// and 18 digits; throws std::out_of_range when it cannot.
text::Decimal narrow(Units units, int scale);
}  // namespace wide

}  // namespace cfdi
