/*
 * Pins down how NumLet spells amounts in words. One table covers language, gender and number
 * boundaries, a second test covers the rounding of cents, and a third the arguments that must be
 * refused. Amounts are mostly given as integer ten-thousandths, which keeps binary floating point
 * out of the expected results.
 */
#include "util/amount_words.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using util::Currency;
using util::NumLet;

// One call and its result. In the expected texts idioma 1 is Spanish and 2 Catalan, while modo 1
// is masculine and 2 feminine.
struct WordsCase {
    std::int64_t tenThousandths;
    int idioma;
    int modo;
    const char* expected;
};

// Ten-thousandths in one peso, so 12345600 is 1234.56.
constexpr std::int64_t kPeso = 10000;

// Feminine forms reach the units and thousands but not the millions: 200000 gives DOSCIENTAS MIL,
// 200000000 DOSCIENTOS MILLONES. Cents below ten have no leading zero, so 500 reads 5/100, yet
// zero reads 00/100. Two spaces precede PESOS.
TEST(NumLet, WritesTheProductTable) {
    const WordsCase cases[] = {
        {12345600, 1, 1, "MIL DOSCIENTOS TREINTA Y CUATRO  PESOS 56/100 MN"},
        {12345600, 1, 2, "MIL DOSCIENTAS TREINTA Y CUATRO  PESOS 56/100 MN"},
        {0, 1, 1, "CERO  PESOS 00/100 MN"},
        {500, 1, 1, "CERO  PESOS 5/100 MN"},
        {1 * kPeso, 1, 1, "UNO  PESOS 00/100 MN"},
        {15 * kPeso, 1, 1, "QUINCE  PESOS 00/100 MN"},
        {21 * kPeso, 1, 1, "VEINTIUNO  PESOS 00/100 MN"},
        {21 * kPeso, 1, 2, "VEINTIUNA  PESOS 00/100 MN"},
        {100 * kPeso, 1, 1, "CIEN  PESOS 00/100 MN"},
        {101 * kPeso, 1, 1, "CIENTO UNO  PESOS 00/100 MN"},
        {1000 * kPeso, 1, 1, "MIL  PESOS 00/100 MN"},
        {1001 * kPeso, 1, 1, "MIL UNO  PESOS 00/100 MN"},
        {21000 * kPeso, 1, 1, "VEINTIUNO MIL  PESOS 00/100 MN"},
        {1000000 * kPeso, 1, 1, "UN MILLON  PESOS 00/100 MN"},
        {2000000 * kPeso, 1, 1, "DOS MILLONES  PESOS 00/100 MN"},
        {1100000 * kPeso, 1, 1, "UN MILLON CIEN MIL  PESOS 00/100 MN"},
        {21000000 * kPeso, 1, 1, "VEINTIUN MILLONES  PESOS 00/100 MN"},
        {1000000000 * kPeso, 1, 1, "MIL MILLONES  PESOS 00/100 MN"},
        {1 * kPeso, 1, 2, "UNA  PESOS 00/100 MN"},
        {201 * kPeso, 1, 2, "DOSCIENTAS UNA  PESOS 00/100 MN"},
        {200201 * kPeso, 1, 2, "DOSCIENTAS MIL DOSCIENTAS UNA  PESOS 00/100 MN"},
        {200000000 * kPeso, 1, 2, "DOSCIENTOS MILLONES  PESOS 00/100 MN"},
        {200000000 * kPeso, 1, 1, "DOSCIENTOS MILLONES  PESOS 00/100 MN"},
        {200000 * kPeso, 1, 2, "DOSCIENTAS MIL  PESOS 00/100 MN"},
        {100500, 1, 1, "DIEZ  PESOS 5/100 MN"},
        {12345600, 2, 1, "MIL DOS-CENTS TRENTA-QUATRE  PESOS 56/100 MN"},
        {32 * kPeso, 2, 1, "TRENTA-DOS  PESOS 00/100 MN"},
        {21 * kPeso, 2, 1, "VINT-I-UN  PESOS 00/100 MN"},
        {9999999999999900, 1, 1,
         "NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA Y NUEVE MILLONES NOVECIENTOS NOVENTA Y NUEVE MIL "
         "NOVECIENTOS NOVENTA Y NUEVE  PESOS 99/100 MN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumLet(Currency::fromTenThousandths(c.tenThousandths), c.idioma, c.modo), c.expected)
            << c.tenThousandths << " idioma " << c.idioma << " modo " << c.modo;
}

TEST(NumLet, CentsRoundingToAHundredCarryIntoTheWholePart) {
    // 10.9951 has 99.51 cents, which round to 100 and carry, giving eleven pesos and no cents.
    EXPECT_EQ(NumLet(Currency::fromTenThousandths(109951), 1, 1), "ONCE  PESOS 00/100 MN");
    EXPECT_EQ(NumLet(Currency::fromTenThousandths(9999950), 1, 1), "MIL  PESOS 00/100 MN");
    // 99.49 cents round down, so nothing carries.
    EXPECT_EQ(NumLet(Currency::fromTenThousandths(109949), 1, 1), "DIEZ  PESOS 99/100 MN");
    // Half a cent rounds up to one; rounding halves to even would give zero.
    EXPECT_EQ(NumLet(Currency::fromTenThousandths(100050), 1, 1), "DIEZ  PESOS 1/100 MN");
    EXPECT_EQ(NumLet(Currency::fromDouble(2010.01), 1, 1), "DOS MIL DIEZ  PESOS 1/100 MN");
}

TEST(NumLet, RefusesArgumentsOutsideItsRange) {
    // The second row is one unit above the largest amount the product table accepts. expected
    // stays empty because these calls should throw.
    const WordsCase bad[] = {
        {-1, 1, 1, ""},    {9999999999999901, 1, 1, ""}, {kPeso, 0, 1, ""}, {kPeso, 3, 1, ""}, {kPeso, 1, 0, ""},
        {kPeso, 1, 3, ""},
    };
    EXPECT_THROW(NumLet(Currency::fromDouble(1e300), 1, 1), util::NumLetArgumentError);
    EXPECT_THROW(NumLet(Currency::fromDouble(-0.01), 1, 1), util::NumLetArgumentError);
    // A try block instead of EXPECT_THROW lets the message be compared as well. ADD_FAILURE does
    // not end the test, so the remaining rows still run.
    for (const auto& c : bad) {
        try {
            NumLet(Currency::fromTenThousandths(c.tenThousandths), c.idioma, c.modo);
            ADD_FAILURE() << "accepted " << c.tenThousandths << " " << c.idioma << " " << c.modo;
        } catch (const util::NumLetArgumentError& e) {
            EXPECT_STREQ(e.what(), "ERROR EN ARGUMENTOS");
        }
    }
}

}  // namespace
