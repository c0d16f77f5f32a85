/*
 * Converts between Decimal, double and text, using detail::Digits as the form in between. Input is
 * first read into a digit string, rounded there if need be, and only then packed into 64-bit units
 * by toDecimal, the one place that checks the range. Parsing reports a misfit as nullopt, while
 * the numeric conversions throw.
 */
#include "platform/text/decimal.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "platform/text/digits.h"

namespace text {

namespace {

constexpr int kMaxScale = 18;

// The Decimal that `x` is exactly, or nullopt when its scale or units do not fit.
std::optional<Decimal> toDecimal(detail::Digits x) {
    // Only zeros past the 18th decimal go, so "1.50" keeps its scale of 2.
    x = x.withoutTrailingZeros(kMaxScale);
    if (x.scale > kMaxScale) return std::nullopt;
    // A negative scale stands for zeros left out: "1e3" arrives as "1" with scale -3 and becomes
    // 1000 with scale 0.
    if (x.scale < 0) {
        x.digits.append(static_cast<std::size_t>(-x.scale), '0');
        x.scale = 0;
    }
    std::size_t start = x.digits.find_first_not_of('0');
    if (start == std::string::npos) return Decimal{0, x.scale};
    unsigned long long magnitude = 0;
    const char* first = x.digits.data() + start;
    const char* last = x.digits.data() + x.digits.size();
    auto r = std::from_chars(first, last, magnitude);
    if (r.ec != std::errc() || r.ptr != last) return std::nullopt;
    constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
    // The negative range reaches one unit further than the positive one.
    if (magnitude > kMax + (x.negative ? 1 : 0)) return std::nullopt;
    // Negating while still unsigned avoids signed overflow for the lowest value.
    const std::int64_t units =
        x.negative ? static_cast<std::int64_t>(0ULL - magnitude) : static_cast<std::int64_t>(magnitude);
    return Decimal{units, x.scale};
}

Decimal toDecimalOrThrow(const detail::Digits& x) {
    if (auto d = toDecimal(x)) return *d;
    throw std::out_of_range("number " + x.toString() + " does not fit a Decimal (18 digits)");
}

}  // namespace

Decimal Decimal::fromDouble(double v) {
    if (!detail::nonFiniteText(v).empty())
        throw std::out_of_range("Decimal::fromDouble: " + std::string(detail::nonFiniteText(v)));
    detail::Digits x = detail::Digits::fromDouble(v);
    if (x.scale > kMaxScale) {
        x = x.roundedTo(kMaxScale).withoutTrailingZeros(0);
        // A tiny value such as 1e-20 rounds to "0" with scale 18; the strip keeps the last digit,
        // so the scale is reset here.
        if (x.isZero()) x.scale = 0;
    }
    return toDecimalOrThrow(x);
}

std::optional<Decimal> Decimal::parse(std::string_view s) {
    const auto x = detail::Digits::parse(s, true);
    if (!x) return std::nullopt;
    return toDecimal(*x);
}

double Decimal::toDouble() const {
    // Going through text rounds once; units beyond 2^53 divided by a power of ten could be rounded
    // twice.
    const std::string s = toString();
    double v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

Decimal Decimal::rounded(int decimals) const {
    if (decimals < 0) decimals = 0;
    if (decimals > kMaxScale) decimals = kMaxScale;
    // More decimals need more units, so 10 rounded to 18 decimals throws.
    return toDecimalOrThrow(detail::Digits::fromUnits(units, scale).roundedTo(decimals));
}

std::string Decimal::toString() const { return detail::Digits::fromUnits(units, scale).toString(); }

}  // namespace text
