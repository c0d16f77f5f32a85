// Document totals: lines priced, discounted and taxed, read back or stored.
#include <string>

#include <gtest/gtest.h>

#include "company_test.h"

namespace {

class TotalsTest : public dbtest::CompanyTest {
protected:
    // A sales document of client 4 (charged taxes) with two lines of IVA 16% articles:
    // 2 x 100.00 less 10% and 1 x 50.00.
    void twoLineSale(int id, const char* tipoDscto, const char* dscto) {
        // The type decides which column takes the discount: "P" fills the percentage and "I" the
        // amount, and the other gets 0. The figure is pasted in as SQL text, so it must be a plain
        // number.
        run("INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID, ALMACEN_ID, TIPO_DSCTO, "
            "DSCTO_PCTJE, DSCTO_IMPORTE, ESTATUS) VALUES (" +
            std::to_string(id) + ", 'P', 'T" + std::to_string(id) + "', 'TODAY', 4, 1, '" + tipoDscto + "', " +
            (tipoDscto[0] == 'P' ? dscto : "0") + ", " + (tipoDscto[0] == 'I' ? dscto : "0") + ", 'P')");
        // Line ids come from the document's: 700 gets 7001 and 7002, 701 gets 7011 and 7012, so
        // the cases do not collide.
        run("INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, DOCTO_VE_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
            "PRECIO_UNITARIO, PCTJE_DSCTO, POSICION) VALUES (" +
            std::to_string(id * 10 + 1) + ", " + std::to_string(id) + ", 'CUA-001', 1001, 2, 100, 10, -1)");
        run("INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, DOCTO_VE_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
            "PRECIO_UNITARIO, PCTJE_DSCTO, POSICION) VALUES (" +
            std::to_string(id * 10 + 2) + ", " + std::to_string(id) + ", 'ESC-001', 1007, 1, 50, 0, -1)");
    }
};

// The expected texts follow this order, so both must change together. TOTAL_A_PAGAR has to stay
// last, since a test below cuts the final figure off such a text.
const std::initializer_list<const char*> kTotals = {"SUBTOTAL",     "DSCTO_ARTS",      "DSCTO_EXTRA_IMPORTE",
                                                    "IMPORTE_NETO", "TOTAL_IMPUESTOS", "TOTAL_A_PAGAR"};

TEST_F(TotalsTest, TwoLinesWithADiscountAndIva) {
    // The lines' own discounts come off first, then the document's, and IVA is charged on the
    // rest. Both lines give 250 less 20 = 230. With 5%, 11.50 goes off, 218.50 remains and 16% of
    // it is 34.96, in all 253.46. With an amount of 30, the net is 200 and the tax 32.
    struct Case {
        int id;
        const char* tipo;
        const char* dscto;
        const char* totals;
    } cases[] = {
        {700, "P", "0",
         "SUBTOTAL=250.00 DSCTO_ARTS=20.00 DSCTO_EXTRA_IMPORTE=0.00 IMPORTE_NETO=230.00 "
         "TOTAL_IMPUESTOS=36.80 TOTAL_A_PAGAR=266.80"},
        {701, "P", "5",
         "SUBTOTAL=250.00 DSCTO_ARTS=20.00 DSCTO_EXTRA_IMPORTE=11.50 IMPORTE_NETO=218.50 "
         "TOTAL_IMPUESTOS=34.96 TOTAL_A_PAGAR=253.46"},
        {702, "I", "30",
         "SUBTOTAL=250.00 DSCTO_ARTS=20.00 DSCTO_EXTRA_IMPORTE=30.00 IMPORTE_NETO=200.00 "
         "TOTAL_IMPUESTOS=32.00 TOTAL_A_PAGAR=232.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        twoLineSale(c.id, c.tipo, c.dscto);
        std::string id = std::to_string(c.id);
        // Read only: the figures, and nothing stored.
        EXPECT_EQ(decimals("SELECT * FROM CALC_TOTALES_DOCTO_VE(" + id + ", 'S')", kTotals), c.totals);
        EXPECT_EQ(decimals("SELECT IMPORTE_NETO, TOTAL_IMPUESTOS FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + id,
                           {"IMPORTE_NETO", "TOTAL_IMPUESTOS"}),
                  "IMPORTE_NETO=0.00 TOTAL_IMPUESTOS=0.00");
        // Executed with "N": the same figures, stored in the header and the tax rows.
        EXPECT_EQ(decimals("EXECUTE PROCEDURE CALC_TOTALES_DOCTO_VE(" + id + ", 'N')", kTotals), c.totals);
        reconnect();
        // The last figure of the expected text is the total to pay, so for document 700 the net
        // and tax stored in the header must add up to 266.80.
        EXPECT_EQ(decimals("SELECT IMPORTE_NETO + TOTAL_IMPUESTOS AS TOTAL FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + id,
                           {"TOTAL"}),
                  std::string("TOTAL=") + std::string(c.totals).substr(std::string(c.totals).rfind('=') + 1));
        // The lines' taxes add up to the document's, and the lines' shares of the extra discount
        // to the document's extra discount.
        EXPECT_EQ(
            decimals("SELECT (SELECT SUM(IMPORTE_IMPUESTO) FROM IMPUESTOS_DOCTOS_VE_DET WHERE DOCTO_VE_ID = " + id +
                         ") - (SELECT SUM(IMPORTE_IMPUESTO) FROM IMPUESTOS_DOCTOS_VE WHERE DOCTO_VE_ID = " + id +
                         ") AS D1, (SELECT SUM(DSCTO_EXTRA) FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = " + id +
                         ") - DSCTO_IMPORTE AS D2 FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + id,
                     {"D1", "D2"}),
            "D1=0.00 D2=0.00");
    }
}

TEST_F(TotalsTest, ClientsNotChargedTaxesPayNone) {
    run("UPDATE CLIENTES SET COBRAR_IMPUESTOS = 'N' WHERE CLIENTE_ID = 4");
    twoLineSale(710, "P", "0");
    EXPECT_EQ(
        decimals("SELECT * FROM CALC_TOTALES_DOCTO_VE(710, 'S')", {"IMPORTE_NETO", "TOTAL_IMPUESTOS", "TOTAL_A_PAGAR"}),
        "IMPORTE_NETO=230.00 TOTAL_IMPUESTOS=0.00 TOTAL_A_PAGAR=230.00");
    // Client 4 is put back to being charged, which the documents of twoLineSale count on.
    run("UPDATE CLIENTES SET COBRAR_IMPUESTOS = 'S' WHERE CLIENTE_ID = 4");
}

// IEPS enters the base of IVA; a 0% article adds no tax; kit components add nothing.
TEST_F(TotalsTest, IepsZeroRateAndKitComponents) {
    run("INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID, ALMACEN_ID, ESTATUS) "
        "VALUES (720, 'P', 'T720', 'TODAY', 4, 1, 'P')");
    // The article's id is looked up by its key. An unknown key would insert no line and raise no
    // error; it would show only in the totals below.
    run("INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, DOCTO_VE_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
        "PRECIO_UNITARIO, "
        "POSICION) SELECT 7201, 720, 'BOT-001', ARTICULO_ID, 1, 100, -1 FROM CLAVES_ARTICULOS WHERE CLAVE_ARTICULO = "
        "'BOT-001'");
    run("INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, DOCTO_VE_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
        "PRECIO_UNITARIO, "
        "POSICION) SELECT 7202, 720, 'ABA-001', ARTICULO_ID, 2, 29.90, -1 FROM CLAVES_ARTICULOS WHERE CLAVE_ARTICULO = "
        "'ABA-001'");
    run("INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, DOCTO_VE_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
        "PRECIO_UNITARIO, "
        "POSICION) SELECT 7203, 720, 'PAQ-001', ARTICULO_ID, 1, 129, -1 FROM CLAVES_ARTICULOS WHERE CLAVE_ARTICULO = "
        "'PAQ-001'");
    // Adds the kit's components as lines of the same document with ROL 'C': three lines with six
    // units in all. They must be there before the totals are calculated, or the test would not
    // show that they add nothing.
    run("EXECUTE PROCEDURE ALTA_COMPONENTES_VE(7203)");
    EXPECT_EQ(
        decimals("SELECT COUNT(*) AS N, SUM(UNIDADES) AS U FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = 720 AND ROL = 'C'",
                 {"N", "U"}),
        "N=3 U=6.00000");
    // 100 + 8 IEPS, IVA on 108 = 17.28; 59.80 at 0%; kit 129 + 20.64 IVA.
    EXPECT_EQ(decimals("EXECUTE PROCEDURE CALC_TOTALES_DOCTO_VE(720, 'N')",
                       {"IMPORTE_NETO", "TOTAL_IMPUESTOS", "TOTAL_A_PAGAR"}),
              "IMPORTE_NETO=288.80 TOTAL_IMPUESTOS=45.92 TOTAL_A_PAGAR=334.72");
    // Here IEPS moves from the taxes into the subtotal: 288.80 + 8 = 296.80, and 45.92 - 8 =
    // 37.92, which is the IVA alone, 17.28 + 20.64. The sum is still 334.72.
    EXPECT_EQ(decimals("SELECT * FROM CALC_TOTALES_DOCTO_VE_IEPS_INCL(720)", {"SUBTOTAL", "TOTAL_IMPUESTOS"}),
              "SUBTOTAL=296.80 TOTAL_IMPUESTOS=37.92");
    // The same shift for a single line: its unit price of 100 takes in the 8 of IEPS.
    EXPECT_EQ(decimals("SELECT * FROM INTEGRA_IEPS_PARTIDA_VE(7201)", {"PRECIO_UNITARIO"}),
              "PRECIO_UNITARIO=108.000000");
}

TEST_F(TotalsTest, PointOfSaleTotalsExecutedAndSelected) {
    run("INSERT INTO DOCTOS_PV (DOCTO_PV_ID, CAJA_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID, ALMACEN_ID, TIPO_DSCTO, "
        "DSCTO_PCTJE) VALUES (730, 1, 'V', 'TK9000730', 'TODAY', 1, 1, 'P', 0)");
    run("INSERT INTO DOCTOS_PV_DET (DOCTO_PV_DET_ID, DOCTO_PV_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
        "PRECIO_UNITARIO, "
        "PCTJE_DSCTO, POSICION) VALUES (7301, 730, 'CUA-001', 1001, 2, 100, 10, -1)");
    run("INSERT INTO DOCTOS_PV_DET (DOCTO_PV_DET_ID, DOCTO_PV_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
        "PRECIO_UNITARIO, "
        "PCTJE_DSCTO, POSICION) VALUES (7302, 730, 'ESC-001', 1007, 1, 50, 0, -1)");
    // The lines are those of the sales document without an extra discount, so the point of sale
    // must reach the same figures: 250 less 20 is 230, plus 36.80 of IVA.
    const char* expected =
        "SUBTOTAL=250.00 DSCTO_ARTS=20.00 DSCTO_EXTRA_IMPORTE=0.00 IMPORTE_NETO=230.00 "
        "TOTAL_IMPUESTOS=36.80 TOTAL_A_PAGAR=266.80";
    EXPECT_EQ(decimals("SELECT * FROM CALC_TOTALES_DOCTO_PV(730, 'S', 'N', 0)", kTotals), expected);
    EXPECT_EQ(decimals("EXECUTE PROCEDURE CALC_TOTALES_DOCTO_PV(730, 'N', 'N', 1)", kTotals), expected);
    // TOTAL_IMPUESTOS comes from the header and so shows what the execution with 'N' stored, while
    // the total is calculated anew. The procedure takes its argument from P, and the LEFT JOIN has
    // Firebird read P first, so the id is known when the procedure is called.
    EXPECT_EQ(
        decimals("SELECT TOT.TOTAL_A_PAGAR, P.TOTAL_IMPUESTOS FROM DOCTOS_PV P "
                 "LEFT JOIN CALC_TOTALES_DOCTO_PV(P.DOCTO_PV_ID, 'S', 'N', 0) TOT ON P.DOCTO_PV_ID = TOT.DOCTO_PV_ID "
                 "WHERE P.DOCTO_PV_ID = 730",
                 {"TOTAL_A_PAGAR", "TOTAL_IMPUESTOS"}),
        "TOTAL_A_PAGAR=266.80 TOTAL_IMPUESTOS=36.80");
}

}  // namespace
