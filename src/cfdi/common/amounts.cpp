#include "cfdi/common/amounts.h"

#include <cstdint>
#include <stdexcept>

namespace cfdi {
namespace {

using Wide = __int128;

Wide pow10(int n) {
    Wide p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

Wide scaled(const text::Decimal& d, int scale) { return static_cast<Wide>(d.units) * pow10(scale - d.scale); }

text::Decimal narrow(Wide units, int scale) {
    // Drop trailing zeros while the value keeps more than 18 digits of scale or does not fit.
    while ((units > INT64_MAX || units < INT64_MIN || scale > 18) && scale > 0 && units % 10 == 0) {
        units /= 10;
        --scale;
    }
    if (units > INT64_MAX || units < INT64_MIN || scale > 18) throw std::out_of_range("Importe fuera de rango");
    return {static_cast<std::int64_t>(units), scale};
}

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
    if (remainder * 2 >= divisor) quotient += product < 0 ? -1 : 1;
    return narrow(quotient, decimals);
}

text::Decimal roundHalfEven(const text::Decimal& a, int decimals) {
    if (a.scale <= decimals) return narrow(scaled(a, decimals), decimals);
    Wide divisor = pow10(a.scale - decimals);
    Wide quotient = a.units / divisor;
    Wide remainder = a.units % divisor;
    if (remainder < 0) remainder = -remainder;
    if (remainder * 2 > divisor || (remainder * 2 == divisor && quotient % 2 != 0)) quotient += a.units < 0 ? -1 : 1;
    return narrow(quotient, decimals);
}

text::Decimal shiftPoint(const text::Decimal& a, int digits) { return narrow(a.units, a.scale + digits); }

int compare(const text::Decimal& a, const text::Decimal& b) {
    int scale = std::max(a.scale, b.scale);
    Wide x = scaled(a, scale), y = scaled(b, scale);
    return x < y ? -1 : x > y ? 1 : 0;
}

std::optional<text::Decimal> parseAmount(std::string_view s) {
    if (s.empty() || s.find_first_of("eE, ") != std::string_view::npos) return std::nullopt;
    return text::Decimal::parse(s);
}

}  // namespace cfdi
