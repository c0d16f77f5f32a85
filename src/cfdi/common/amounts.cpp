/*
 * Does exact decimal arithmetic on amounts held as an integer count of units plus a scale, so
 * 12.50 is 1250 at scale 2. Operands are widened and, where needed, brought to a common scale,
 * combined as integers, then passed through narrow, which returns them to 64 bits or throws.
 * Rounding happens only in multiply, divide and roundHalfEven, each with its own tie rule.
 */
#include "cfdi/common/amounts.h"

#include <cstdint>
#include <stdexcept>

namespace cfdi {
namespace wide {

Units pow10(int n) {
    Units p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

// Needs scale >= d.scale: pow10 returns 1 for a negative exponent, so a smaller scale would leave
// the units unconverted.
Units at(const text::Decimal& d, int scale) { return static_cast<Units>(d.units) * pow10(scale - d.scale); }

// Never rounds: a nonzero last digit stops the loop, and a value still out of range throws. The
// returned scale can therefore be lower than the one requested.
text::Decimal narrow(Units units, int scale) {
    // Drop trailing zeros while the value keeps more than 18 digits of scale or does not fit.
    while ((units > INT64_MAX || units < INT64_MIN || scale > 18) && scale > 0 && units % 10 == 0) {
        units /= 10;
        --scale;
    }
    if (units > INT64_MAX || units < INT64_MIN || scale > 18) throw std::out_of_range("Importe fuera de rango");
    return {static_cast<std::int64_t>(units), scale};
}

}  // namespace wide

namespace {

using Wide = wide::Units;
using wide::narrow;
using wide::pow10;

Wide scaled(const text::Decimal& d, int scale) { return wide::at(d, scale); }

}  // namespace

text::Decimal add(const text::Decimal& a, const text::Decimal& b) {
    int scale = std::max(a.scale, b.scale);
    return narrow(scaled(a, scale) + scaled(b, scale), scale);
}

text::Decimal subtract(const text::Decimal& a, const text::Decimal& b) {
    int scale = std::max(a.scale, b.scale);
    return narrow(scaled(a, scale) - scaled(b, scale), scale);
}

text::Decimal multiply(const text::Decimal& a, const text::Decimal& b, int decimals) {
    Wide product = static_cast<Wide>(a.units) * static_cast<Wide>(b.units);
    int scale = a.scale + b.scale;
    if (scale <= decimals) return narrow(product * pow10(decimals - scale), decimals);
    Wide divisor = pow10(scale - decimals);
    Wide quotient = product / divisor;
    Wide remainder = product % divisor;
    if (remainder < 0) remainder = -remainder;
    // Ties go away from zero: 1.05 x 0.5 to 2 decimals gives 525 / 10, quotient 52, remainder 5,
    // hence 0.53. The sign comes from product because quotient may already be 0.
    if (remainder * 2 >= divisor) quotient += product < 0 ? -1 : 1;
    return narrow(quotient, decimals);
}

text::Decimal roundHalfEven(const text::Decimal& a, int decimals) {
    if (a.scale <= decimals) return narrow(scaled(a, decimals), decimals);
    Wide divisor = pow10(a.scale - decimals);
    Wide quotient = a.units / divisor;
    Wide remainder = a.units % divisor;
    if (remainder < 0) remainder = -remainder;
    // A tie moves only an odd quotient: 0.125 becomes 0.12, while 0.135 becomes 0.14.
    if (remainder * 2 > divisor || (remainder * 2 == divisor && quotient % 2 != 0)) quotient += a.units < 0 ? -1 : 1;
    return narrow(quotient, decimals);
}

// Only the scale changes, so positive digits divide by a power of ten: 16.00 shifted by 2 is
// 0.1600.
text::Decimal shiftPoint(const text::Decimal& a, int digits) { return narrow(a.units, a.scale + digits); }

int compare(const text::Decimal& a, const text::Decimal& b) {
    int scale = std::max(a.scale, b.scale);
    Wide x = scaled(a, scale), y = scaled(b, scale);
    return x < y ? -1 : x > y ? 1 : 0;
}

text::Decimal divide(const text::Decimal& a, const text::Decimal& b, int decimals, bool up) {
    if (b.units == 0) throw std::out_of_range("División entre cero");
    // a / b = (a.units x 10^(b.scale + decimals)) / (b.units x 10^a.scale), in units of 10^-decimals.
    Wide num;
    if (__builtin_mul_overflow(static_cast<Wide>(a.units), pow10(b.scale + decimals), &num))
        throw std::out_of_range("Importe fuera de rango");
    Wide den = static_cast<Wide>(b.units) * pow10(a.scale);
    const bool negative = (num < 0) != (den < 0);
    if (num < 0) num = -num;
    if (den < 0) den = -den;
    Wide q = num / den;
    const Wide r = num % den;
    // Works on magnitudes, so up rounds away from zero for negatives too. 10 / 3 to 2 decimals is
    // 1000 / 3, giving 3.34 with up and 3.33 without.
    if (up ? r != 0 : r * 2 >= den) ++q;
    return narrow(negative ? -q : q, decimals);
}

std::optional<text::Decimal> parseAmount(std::string_view s) {
    if (s.empty() || s.find_first_of("eE, ") != std::string_view::npos) return std::nullopt;
    return text::Decimal::parse(s);
}

}  // namespace cfdi
