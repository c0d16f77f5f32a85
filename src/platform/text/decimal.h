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
    // The shortest decimal text that reads back as `v` (up to 15 significant digits).
    static Decimal fromDouble(double v);
    // "123", "-1.50", "0,25" ("," or "." as the point); nullopt when it is no number.
    static std::optional<Decimal> parse(std::string_view s);

    double toDouble() const;
    // Rounded half away from zero to `decimals` digits.
    Decimal rounded(int decimals) const;
    // Plain text with exactly `scale` decimals and "." as the point.
    std::string toString() const;
};

}  // namespace text
