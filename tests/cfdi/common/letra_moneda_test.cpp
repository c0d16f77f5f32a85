// The amount in words a printed document shows names the document's currency.
#include <gtest/gtest.h>

#include "cfdi/common/letra_moneda.h"
#include "util/amount_words.h"

namespace {

// NumLet writes the amount in pesos, so 50.46 gives "CINCUENTA  PESOS 46/100 MN", the text that
// letraEnMoneda then rewrites.
std::string letra(double importe) { return util::NumLet(util::Currency::fromDouble(importe), 1, 1); }

TEST(LetraMoneda, TheWordsNameTheCurrency) {
    struct Case {
        double importe;
        std::string moneda, esperada;
    };
    const Case cases[] = {
        {50.46, "MXN", letra(50.46)},
        {50.46, "", letra(50.46)},
        {50.46, "USD", "CINCUENTA  DOLARES 46/100 USD"},
        {1234.5, "EUR", "MIL DOSCIENTOS TREINTA Y CUATRO  EUROS 50/100 EUR"},
        {1000000, "EUR", "UN MILLON  EUROS 00/100 EUR"},
        {0.07, "GBP", "CERO  7/100 GBP"},
        {21, "jpy", "VEINTIUNO  00/100 JPY"},
    };
    // MXN and an empty currency expect the peso text back unchanged. USD swaps PESOS for DOLARES
    // and MN for the code, while GBP and JPY expect no currency noun, only the blanks and the
    // code, in capitals even from "jpy".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moneda + " " + std::to_string(c.importe));
        const std::string pesos = letra(c.importe);
        EXPECT_EQ(cfdi::letraEnMoneda(pesos, c.moneda), c.esperada) << pesos;
    }
    EXPECT_EQ(letra(50.46), "CINCUENTA  PESOS 46/100 MN");  // NumLet keeps its text
}

// A payment receipt carries XXX as its own Moneda, so the printed currency has to come from
// MonedaP of the payment, past the Totales element before it.
TEST(LetraMoneda, TheCurrencyOfADocumentAndOfAPaymentReceipt) {
    EXPECT_EQ(cfdi::monedaImpresa(R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" Moneda="USD"/>)"),
              "USD");
    EXPECT_EQ(
        cfdi::monedaImpresa(
            R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" Moneda="XXX"><cfdi:Complemento><pago20:Pagos xmlns:pago20="http://www.sat.gob.mx/Pagos20"><pago20:Totales/><pago20:Pago MonedaP="EUR"/></pago20:Pagos></cfdi:Complemento></cfdi:Comprobante>)"),
        "EUR");
    // A null view and text that is not XML give an empty currency instead of an exception.
    EXPECT_EQ(cfdi::monedaImpresa(std::string_view()), "");
    EXPECT_EQ(cfdi::monedaImpresa("no XML"), "");
}

}  // namespace
