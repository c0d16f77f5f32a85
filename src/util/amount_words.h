// The amount of a sales document in words, as invoices print it: "MIL DOSCIENTOS TREINTA Y
// CUATRO  PESOS 56/100 MN" (the number words, two blanks, the currency and the cents over 100).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace util {

// A money amount as a count of ten-thousandths (four decimal places).
struct Currency {
    std::int64_t tenThousandths = 0;

    static constexpr Currency fromTenThousandths(std::int64_t v) { return {v}; }
    static constexpr Currency fromCents(std::int64_t cents) { return {cents * 100}; }
    // Rounded to the nearest ten-thousandth, as callers that hold a floating amount pass it;
    // a value out of NumLet's range, or not a number, stays out of range.
    static Currency fromDouble(double v);
};

// Raised for arguments NumLet does not take; its text is "ERROR EN ARGUMENTOS". Callers tell it
// from other failures by its type.
class NumLetArgumentError : public std::invalid_argument {
public:
    NumLetArgumentError();
};

// `iIdioma` 1 writes Spanish number words, 2 Catalan; `iModo` 1 masculine forms ("UNO",
// "DOSCIENTOS"), 2 feminine ("UNA", "DOSCIENTAS"). The currency words are Spanish in both
// languages. Amounts from 0 to 999,999,999,999.99 are accepted; cents are rounded half up and
// a rounding to 100 cents carries into the whole part.
std::string NumLet(Currency mNum, int iIdioma, int iModo);

}  // namespace util
