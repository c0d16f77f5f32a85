/*
 * Pins down a decimal number held as a 64-bit integer and a count of decimals, so that {-150, 2}
 * means -1.50. Tables drive parsing, rounding and conversion from double, and each result is
 * checked through its fields or its text. Parsing reports bad input with an empty optional,
 * whereas rounding and fromDouble throw out_of_range when the result does not fit.
 */
#include "platform/text/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace text {
namespace {

TEST(Decimal, ParsesPointOrCommaAndKeepsTheWrittenScale) {
    struct Case {
        const char* in;
        std::int64_t units;
        int scale;
    };
    // An exponent moves the scale: "2.5E-2" has one decimal plus two, giving 25 at scale 3, while
    // "1e3" is multiplied out to 1000 at scale 0. Surplus zeros are dropped to stay within 18
    // decimals.
    const Case cases[] = {
        {"123", 123, 0},
        {"-1.50", -150, 2},
        {"0,25", 25, 2},
        {"+7", 7, 0},
        {" 12.5 ", 125, 1},
        {".5", 5, 1},
        {"5.", 5, 0},
        {"-0", 0, 0},
        {"1e3", 1000, 0},
        {"2.5E-2", 25, 3},
        {"0.000000000000000001", 1, 18},
        {"1.000000000000000000000", 1000000000000000000, 18},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), 0},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto d = Decimal::parse(c.in);
        // Must be an ASSERT, since the next lines dereference the optional.
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->units, c.units);
        EXPECT_EQ(d->scale, c.scale);
    }
}

TEST(Decimal, RejectsWhatIsNoNumberOrDoesNotFit) {
    for (const char* in : {"", " ", "-", ".", "abc", "1.2.3", "1,234.5", "12a", "1e", "1e+", "--1", "0x10",
                           "9223372036854775808", "0.0000000000000000001", "1e19", "1e-999"}) {
        SCOPED_TRACE(in);
        EXPECT_FALSE(Decimal::parse(in).has_value());
    }
}

TEST(Decimal, RoundsHalfAwayFromZero) {
    struct Case {
        const char* in;
        int decimals;
        const char* out;
    };
    // "9.995" is 9995 at scale 3 and becomes 1000 at scale 2, hence "10.00". Asking for more
    // decimals pads with zeros, a negative count acts as 0, and a result of zero loses its minus
    // sign.
    const Case cases[] = {
        {"0.125", 2, "0.13"},  {"-0.125", 2, "-0.13"}, {"1.005", 2, "1.01"},  {"0.124", 2, "0.12"},
        {"2.5", 0, "3"},       {"-2.5", 0, "-3"},      {"0.4", 0, "0"},       {"-0.4", 0, "0"},
        {"9.995", 2, "10.00"}, {"1.5", 3, "1.500"},    {"-0.001", 2, "0.00"}, {"7", -1, "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Decimal::parse(c.in)->rounded(c.decimals).toString(), c.out);
    }
}

TEST(Decimal, FromDoubleTakesTheShortestTextUpTo15Digits) {
    struct Case {
        double in;
        const char* out;
    };
    // The sum 0.1 + 0.2 is 0.30000000000000004 and shrinks to 0.3 at 15 digits. A value too small
    // for the scale, such as 1e-20, becomes zero here, though parse refuses such a text.
    const Case cases[] = {
        {1.005, "1.005"},   {0.1 + 0.2, "0.3"},
        {-2.675, "-2.675"}, {100.0, "100"},
        {-0.0, "0"},        {123456789012.345, "123456789012.345"},
        {1e-20, "0"},       {1.0 / 3, "0.333333333333333"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(Decimal::fromDouble(c.in).toString(), c.out);
    }
}

TEST(Decimal, GuardsRangeAndConvertsBack) {
    EXPECT_THROW(Decimal::fromDouble(1e20), std::out_of_range);
    EXPECT_THROW(Decimal::fromDouble(std::numeric_limits<double>::quiet_NaN()), std::out_of_range);
    // One more decimal needs the units multiplied by ten, which overflows the largest integer.
    EXPECT_THROW((Decimal{std::numeric_limits<std::int64_t>::max(), 0}.rounded(1)), std::out_of_range);
    // The smallest integer has no positive counterpart in 64 bits, so toString must not simply
    // negate the units.
    EXPECT_EQ((Decimal{std::numeric_limits<std::int64_t>::min(), 2}.toString()), "-92233720368547758.08");
    EXPECT_EQ((Decimal{-5, 3}.toString()), "-0.005");
    EXPECT_DOUBLE_EQ(Decimal::parse("1234.56")->toDouble(), 1234.56);
    EXPECT_EQ(Decimal::parse("0.1")->toDouble(), 0.1);
}

}  // namespace
}  // namespace text
