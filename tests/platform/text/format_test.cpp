/*
 * Checks how numbers, dates and times turn into text and back, and the replaceable clock behind
 * now(). Tables give exact results, and two loops with random values compare the formatters with
 * C's printf and with exact decimals. The parsers return an empty optional for refused text, which
 * expectParses compares directly with the table. Tests that read two-digit years run on a fixed
 * clock, because the century chosen depends on the current year. The clock is shared by the whole
 * process, so whoever replaces it must put it back.
 */
#include "platform/text/format.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace text {
namespace {

// Checks a parser against a table of texts and what they must give (nullopt: refused).
template <typename T, typename Parse>
void expectParses(Parse parse, std::initializer_list<std::pair<const char*, std::optional<T>>> cases) {
    // The comparison is between optionals, so a refused text and a wrong value are both reported
    // without dereferencing anything.
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(parse(in), out);
    }
}

// Rounding works on the decimal text of the double, not on its binary value. The double nearest
// 1.005 lies slightly below it, yet the result must be "1.01".
TEST(Format, FixedRoundsTheDecimalValueHalfAwayFromZero) {
    struct Case {
        double in;
        int decimals;
        const char* out;
    };
    // 1e20 is beyond what Decimal can hold, so it needs a way that does not go through
    // Decimal::fromDouble, which throws there. Values that round to zero lose their minus sign, as
    // -0.004 does.
    const Case cases[] = {
        {0.125, 2, "0.13"},
        {1.005, 2, "1.01"},
        {-0.125, 2, "-0.13"},
        {2.675, 2, "2.68"},
        {1.0049999, 2, "1.00"},
        {0.0, 2, "0.00"},
        {-0.0, 2, "0.00"},
        {-0.004, 2, "0.00"},
        {1234567.891, 2, "1234567.89"},
        {0.1 + 0.2, 2, "0.30"},
        {5.0, 0, "5"},
        {0.5, 0, "1"},
        {-1.5, 0, "-2"},
        {1e20, 2, "100000000000000000000.00"},
        {12.3, 4, "12.3000"},
        {0.000001, 2, "0.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(formatFixed(c.in, c.decimals), c.out);
    }
    // Amounts have two decimals: 125 at scale 3 is 0.125 and gives "0.13", and a whole 7 is padded
    // to "7.00".
    EXPECT_EQ(formatAmount(Decimal{125, 3}), "0.13");
    EXPECT_EQ(formatAmount(Decimal{-1005, 3}), "-1.01");
    EXPECT_EQ(formatAmount(Decimal{7, 0}), "7.00");
    // Values that are no finite number come out as words and do not throw.
    EXPECT_EQ(formatAmount(std::numeric_limits<double>::quiet_NaN()), "NAN");
    EXPECT_EQ(formatAmount(-std::numeric_limits<double>::infinity()), "-INF");
}

TEST(Format, GeneralHasUpTo15DigitsNoTrailingZerosNoExponent) {
    struct Case {
        double in;
        const char* out;
    };
    // Digits past the fifteenth are rounded away but their places are kept: 123456789012345678
    // becomes 123456789012346 followed by three zeros.
    const Case cases[] = {
        {1e20, "100000000000000000000"},
        {0.1 + 0.2, "0.3"},
        {1.5, "1.5"},
        {100.0, "100"},
        {-0.0, "0"},
        {0.0, "0"},
        {2.0, "2"},
        {10.5, "10.5"},
        {-1234.5, "-1234.5"},
        {1.0 / 3, "0.333333333333333"},
        {0.00001, "0.00001"},
        {1e-7, "0.0000001"},
        {123456789012345678.0, "123456789012346000"},
        {0.1, "0.1"},
        {123456789.123456789, "123456789.123457"},
        {9.99999999999999, "9.99999999999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(formatGeneral(c.in), c.out);
    }
    // 150000 at scale 4 is 15.0000, so both the zeros and the point must go.
    EXPECT_EQ(formatGeneral(Decimal{150000, 4}), "15");
    EXPECT_EQ(formatGeneral(Decimal{-1005, 3}), "-1.005");
    EXPECT_EQ(formatGeneral(Decimal{0, 6}), "0");
    // A Decimal is cut to 15 digits as well. The value is 12345678901234567.89, whose 17 whole
    // digits end in two zeros after rounding.
    EXPECT_EQ(formatGeneral(Decimal{1234567890123456789, 2}), "12345678901234600");
}

// The general form must name the same number as C's "%.15g", only without an exponent.
TEST(Format, GeneralAgreesWithFifteenDigitRounding) {
    // The fixed seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937_64 random(20240307);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-12, 25);
    for (int i = 0; i < 50000; ++i) {
        // Spreads the values from about 1e-12 up to 1e26 in size, well into the ranges where
        // "%.15g" switches to an exponent.
        const double v = mantissa(random) * std::pow(10.0, exponent(random));
        char reference[64];
        std::snprintf(reference, sizeof reference, "%.15g", v);
        const std::string general = formatGeneral(v);
        // An ASSERT ends the loop at the first bad value instead of reporting thousands.
        ASSERT_EQ(general.find_first_of("eE"), std::string::npos) << general;
        // Compares numbers, not texts, since the reference may be written with an exponent. An
        // empty optional from parseFloat is unequal to any double, so a refused text fails too.
        ASSERT_EQ(parseFloat(general), std::strtod(reference, nullptr)) << reference << " vs " << general;
    }
}

// A double read from a short decimal text rounds as that text does, whatever its binary value.
TEST(Format, FixedRoundsDoublesAsTheirDecimalText) {
    std::mt19937_64 random(1005);
    // At most 10,000,000.000, which is 11 digits. A double keeps 15, so the short text can be
    // recovered from it exactly.
    std::uniform_int_distribution<long long> thousandths(-10'000'000'000LL, 10'000'000'000LL);
    for (int i = 0; i < 50000; ++i) {
        const Decimal exact{thousandths(random), 3};
        const double v = *parseFloat(exact.toString());
        // The Decimal overload rounds the exact value and serves as the reference for the double
        // one.
        ASSERT_EQ(formatFixed(v, 2), formatFixed(exact, 2)) << exact.toString();
    }
}

// Blanks around the number are accepted, but a comma, inner blanks, hexadecimal, words such as
// "inf" and values past the range of a double are refused. The seventeen-digit text must give the
// very same double as 0.1 + 0.2.
TEST(Format, ParseFloatTakesThePointOnly) {
    expectParses<double>(parseFloat, {
                                         {"12.5", 12.5},
                                         {" -0.1 ", -0.1},
                                         {"+3", 3.0},
                                         {"1e3", 1000.0},
                                         {"2.5E-1", 0.25},
                                         {".5", 0.5},
                                         {"0.30000000000000004", 0.1 + 0.2},
                                         {"1,5", std::nullopt},
                                         {"1,000.5", std::nullopt},
                                         {"", std::nullopt},
                                         {"abc", std::nullopt},
                                         {"inf", std::nullopt},
                                         {"nan", std::nullopt},
                                         {"0x10", std::nullopt},
                                         {"1e400", std::nullopt},
                                         {"12 5", std::nullopt},
                                     });
}

TEST(Format, DateTimePatterns) {
    // One-digit fields show whether a pattern pads, and the second value shows that wide fields
    // are not cut.
    const DateTime v{{2024, 3, 7}, {9, 5, 4, 5}};
    const DateTime late{{1999, 12, 31}, {23, 59, 58, 123}};
    struct Case {
        const char* pattern;
        // A reference, so the values above must outlive the table.
        const DateTime& value;
        const char* out;
    };
    // Letter count is a least width: "ZZ" turns 5 into "05" but leaves 123 whole. Minutes are
    // "nn", so "hh:mm" at 09:05 in March gives "09:03". Quoted text loses its quotes, an unclosed
    // quote runs to the end, and a letter with no meaning, like T, is copied.
    const Case cases[] = {
        {"dd/mm/yyyy", v, "07/03/2024"},
        {"d/m/yy", v, "7/3/24"},
        {"dd_mm_yy", late, "31_12_99"},
        {"hh_nn", v, "09_05"},
        {"hh_nn_ss_ZZ", v, "09_05_04_05"},
        {"hh_nn_ss_zz", late, "23_59_58_123"},
        {"hh:nn:ss.zzz", v, "09:05:04.005"},
        {"h:n:s.z", v, "9:5:4.5"},
        {"yyyy-mm-dd\"T\"hh:nn:ss", late, "1999-12-31T23:59:58"},
        {"yyyy-mm-ddThh:nn:ss", v, "2024-03-07T09:05:04"},
        {"YYYY-MM-DD HH:NN:SS", v, "2024-03-07 09:05:04"},
        {"hh:mm", v, "09:03"},  // "mm" is always the month
        {"yyyymmdd", late, "19991231"},
        {"'day' d", v, "day 7"},
        {"\"unterminated", v, "unterminated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(formatDateTime(c.pattern, c.value), c.out);
    }
    EXPECT_EQ(formatDateTime("yyyy", DateTime{{7, 1, 1}, {}}), "0007");
    EXPECT_EQ(formatDate({2026, 1, 2}), "02/01/2026");
    EXPECT_EQ(formatLongTime({21, 5, 4, 999}), "21:05:04");
    EXPECT_EQ(formatDateAndTime(v), "07/03/2024 09:05:04");
    // A time of exactly midnight is left out. One millisecond is enough to bring it back, even
    // though milliseconds are not printed.
    EXPECT_EQ(formatDateAndTime(DateTime{{2024, 3, 7}, {}}), "07/03/2024");
    EXPECT_EQ(formatDateAndTime(DateTime{{2024, 3, 7}, {0, 0, 0, 1}}), "07/03/2024 00:00:00");
    // Month and day names are not supported, and such a pattern throws instead of printing
    // something wrong.
    EXPECT_THROW(formatDateTime("mmm", v), std::invalid_argument);
    EXPECT_THROW(formatDateTime("dddd", v), std::invalid_argument);
}

TEST(Format, AddDaysCrossesMonthsYearsAndLeapDays) {
    EXPECT_EQ(addDays(Date{2023, 12, 31}, -7), (Date{2023, 12, 24}));
    EXPECT_EQ(addDays(Date{2024, 1, 3}, -7), (Date{2023, 12, 27}));
    EXPECT_EQ(addDays(Date{2024, 3, 1}, -1), (Date{2024, 2, 29}));
    EXPECT_EQ(addDays(Date{2023, 3, 1}, -1), (Date{2023, 2, 28}));
    // 1900 is divisible by 100 but not by 400, so it has no 29 February.
    EXPECT_EQ(addDays(Date{1900, 2, 28}, 1), (Date{1900, 3, 1}));
    EXPECT_EQ(addDays(Date{1899, 12, 30}, 45000), (Date{2023, 3, 15}));
}

// Pins the current year to 2026 so that the century given to two-digit years does not change as
// time passes.
class FixedClock : public ::testing::Test {
protected:
    void SetUp() override {
        setClock([] { return DateTime{{2026, 6, 15}, {10, 20, 30, 400}}; });
    }
    // Clears the replaced clock, which would otherwise stay in force for the tests that follow.
    void TearDown() override { setClock({}); }
};

// Two-digit years fall in the hundred years that start 50 before the current one. With the clock
// at 2026 that is 1976 to 2075, so "76" gives 1976 and "75" gives 2075. Four digits are taken as
// written, so "0023" is the year 23.
TEST_F(FixedClock, ParseDate) {
    expectParses<Date>(parseDate, {
                                      {"07/03/2024", Date{2024, 3, 7}},
                                      {"7/3/2024", Date{2024, 3, 7}},
                                      {" 31/12/1999 ", Date{1999, 12, 31}},
                                      {"29/02/2024", Date{2024, 2, 29}},
                                      {"29/02/2023", std::nullopt},
                                      {"31/04/2024", std::nullopt},
                                      {"00/01/2024", std::nullopt},
                                      {"01/13/2024", std::nullopt},
                                      {"1/1/23", Date{2023, 1, 1}},
                                      {"1/1/80", Date{1980, 1, 1}},
                                      {"1/1/76", Date{1976, 1, 1}},
                                      {"1/1/75", Date{2075, 1, 1}},
                                      {"1/1/0023", Date{23, 1, 1}},
                                      {"2024-03-07", std::nullopt},
                                      {"07/03/2024x", std::nullopt},
                                      {"", std::nullopt},
                                      {"123/1/2024", std::nullopt},
                                      {"1/1/20245", std::nullopt},
                                      {"1//2024", std::nullopt},
                                  });
}

// A time alone gets the date 1899-12-30, and a date alone gets midnight. Hours without minutes, a
// trailing colon and 24:00 are refused, while extra blanks between date and time are not.
TEST_F(FixedClock, ParseDateTime) {
    expectParses<DateTime>(parseDateTime, {
                                              {"07/03/2024", DateTime{{2024, 3, 7}, {}}},
                                              {" 07/03/2024  9:05 ", DateTime{{2024, 3, 7}, {9, 5, 0, 0}}},
                                              {"7/3/24 23:59:58", DateTime{{2024, 3, 7}, {23, 59, 58, 0}}},
                                              {"07/03/2024 09:05:04.123", DateTime{{2024, 3, 7}, {9, 5, 4, 123}}},
                                              {"12:30", DateTime{{1899, 12, 30}, {12, 30, 0, 0}}},
                                              {"07/03/2024 24:00", std::nullopt},
                                              {"07/03/2024 9", std::nullopt},
                                              {"07/03/2024 9:05:", std::nullopt},
                                              {"31/02/2024 10:00", std::nullopt},
                                              {"07/03/2024T09:05", std::nullopt},
                                              {"", std::nullopt},
                                          });
}

// Needs no fixed clock, as the year has four digits. A fraction counts as part of a second, so
// ".5" is 500 ms, and digits past the third are cut off: ".123456" gives 123.
TEST(Format, ParseIsoDateTime) {
    expectParses<DateTime>(parseIsoDateTime, {
                                                 {"2024-03-07T09:05:04", DateTime{{2024, 3, 7}, {9, 5, 4, 0}}},
                                                 {"2024-03-07T09:05:04.5", DateTime{{2024, 3, 7}, {9, 5, 4, 500}}},
                                                 {"2024-03-07T09:05:04.123456", DateTime{{2024, 3, 7}, {9, 5, 4, 123}}},
                                                 {"2024-03-07 09:05:04", std::nullopt},
                                                 {"2024-3-07T09:05:04", std::nullopt},
                                                 {"2024-03-07T24:00:00", std::nullopt},
                                                 {"2024-02-30T00:00:00", std::nullopt},
                                                 {"2024-03-07T09:05", std::nullopt},
                                                 {"2024-03-07T09:05:04Z", std::nullopt},
                                                 {"2024-03-07T09:05:04.", std::nullopt},
                                             });
}

TEST(Clock, RealClockIsLocalTimeAndTestClockIsThreadSafe) {
    const DateTime real = now();
    EXPECT_GE(real.date.year, 2024);
    EXPECT_LE(real.time.millisecond, 999);

    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        // The threads use the stop flag by reference, so they must be joined before it goes out of
        // scope.
        readers.emplace_back([&] {
            while (!stop) {
                const DateTime t = now();
                // Holds for the real clock and for each replacement below, which run from 2000 to
                // 2199. A smaller year would mean a torn or half-replaced clock.
                EXPECT_GE(t.date.year, 2000);
            }
        });
    }
    // The year is captured by value because the function is called after its loop step has ended.
    // The last step, 199, leaves the year 2199.
    for (int i = 0; i < 200; ++i) setClock([i] { return DateTime{{2000 + i, 1, 1}, {}}; });
    EXPECT_EQ(now().date.year, 2199);
    setClock({});
    stop = true;
    // Destroying a thread that was not joined would end the whole program.
    for (auto& t : readers) t.join();
    EXPECT_GE(now().date.year, 2024);
}

}  // namespace
}  // namespace text
