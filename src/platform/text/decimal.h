// Exact decimal numbers: NUMERIC/DECIMAL values read from the database and amounts to be
// formatted, carried as an integer count of units of 10^-scale, never through binary floating point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text {

struct Decimal {
    std::int64_t units = 0;  // value = units * 10^-scale
    int scale = 0;           // digits after the point, 0..18

    static Decimal fromInt(std::int64_t v) { return {v, 0}; }
    // The shortest decimal text that reads back as `v`, rounded to 15 significant digits when
    // longer (0.1 + 0.2 gives 0.3), and to 18 decimals. Throws std::out_of_range for NaN,
    // infinities and values whose units do not fit 64 bits.
    static Decimal fromDouble(double v);
    // "123", "-1.50", "0,25" ("," or "." as the point), an optional exponent ("1e-3"), blanks
    // around it ignored; the scale is the number of decimals written. nullopt when it is no
    // number or does not fit (more than 18 decimals that are not zero, units beyond 64 bits).
    static std::optional<Decimal> parse(std::string_view s);

    // The double nearest to the value.
    double toDouble() const;
    // Rounded half away from zero to `decimals` digits (clamped to 0..18); the result has
    // that scale. Throws std::out_of_range when the result does not fit 64 bits.
    Decimal rounded(int decimals) const;
    // Plain text with exactly `scale` decimals and "." as the point.
    std::string toString() const;
};

}  // namespace text
