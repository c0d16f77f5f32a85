// Internal: a decimal number held as a digit string, so that rounding and formatting never
// pass through binary floating point and have no range limit. value = digits * 10^-scale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text::detail {

struct Digits {
    bool negative = false;
    std::string digits = "0";  // ASCII digits, no sign
    int scale = 0;             // may be negative (trailing zeros left out)

    // Up to 15 significant digits of `v`: its shortest round-trip text, or that text rounded
    // to 15 digits when it is longer. Not for NaN or infinities.
    static Digits fromDouble(double v);
    static Digits fromUnits(long long units, int scale);
    // Blanks around it, an optional sign, digits with at most one point ("." or, when
    // `commaPoint`, also ","), at least one digit, an optional exponent ("e-3"); nullopt
    // for anything else or an exponent beyond 400.
    static std::optional<Digits> parse(std::string_view s, bool commaPoint);

    bool isZero() const;
    // The same value with trailing zeros dropped while the scale stays at least `minScale`.
    Digits withoutTrailingZeros(int minScale) const;
    // Rounded half away from zero to `decimals` digits after the point (scale becomes `decimals`).
    Digits roundedTo(int decimals) const;
    // Rounded half away from zero to `count` significant digits, trailing zeros dropped.
    Digits roundedToSignificant(int count) const;
    // Plain text: at least one integer digit, exactly max(scale, 0) decimals, "-" when negative
    // and not zero.
    std::string toString() const;
    // As toString but with trailing fractional zeros and a needless point dropped.
    std::string toTrimmedString() const;
};

// "NAN", "INF" or "-INF" for the values Digits does not hold; empty for finite values.
std::string_view nonFiniteText(double v);

}  // namespace text::detail
