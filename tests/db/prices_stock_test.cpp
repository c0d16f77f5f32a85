// Client prices, discounts, prices with taxes, available stock and register closings.
#include <string>

#include <gtest/gtest.h>

#include "company_test.h"

namespace {

class PricesStockTest : public dbtest::CompanyTest {
protected:
    // Warehouse 0 asks for all warehouses together. The quantity comes back as text, which callers
    // turn into a number when they need arithmetic.
    std::string available(int articulo, int almacen) {
        return value("SELECT EXIS_DISP FROM CALC_DISP_ARTALM_S(" + std::to_string(articulo) + ", " +
                         std::to_string(almacen) + ", 0)",
                     "EXIS_DISP");
    }
};

// Article 1001 lists 38.50 (list 42), 34.65 (wholesale 43) and 32.73 (distributor 44).
TEST_F(PricesStockTest, ClientPriceWithAndWithoutAPriceOfHisOwn) {
    // The expected prices are written the way asString gives them, without trailing zeros: 38.50
    // is "38.5".
    struct Case {
        int cliente;
        const char* precio;
    } cases[] = {
        {4, "38.5"},   // no policy: the list price
        {2, "34.65"},  // his own policy: wholesale
        {5, "32.73"},  // his client type's policy: distributor
        {99, "38.5"},  // unknown client: the list price
    };
    for (const Case& c : cases)
        EXPECT_EQ(value("EXECUTE PROCEDURE GET_PRECIO_ARTCLI(" + std::to_string(c.cliente) + ", 1001, 'NOW')",
                        "PRECIO_UNITARIO"),
                  c.precio)
            << "client " << c.cliente;
    // An article without a price of the client's list falls back to the list price.
    run("DELETE FROM PRECIOS_ARTICULOS WHERE ARTICULO_ID = 1002 AND PRECIO_EMPRESA_ID = 43");
    // List 43 is the wholesale list that gave this client 34.65 above, so the deleted row is the
    // one his lookup would have used.
    EXPECT_EQ(value("EXECUTE PROCEDURE GET_PRECIO_ARTCLI(2, 1002, 'NOW')", "PRECIO_UNITARIO"), "38.5");
}

TEST_F(PricesStockTest, DiscountsOfAClientOnADate) {
    // Client 2's policy gives 10% on notebooks (its line), 5% on anything else.
    EXPECT_EQ(value("SELECT DESCUENTO FROM GET_POLS_DSCTO_ARTCLI(2, 1001, CURRENT_DATE)", "DESCUENTO"), "10");
    // Same client and date as the line before, so only the article decides between 10 and 5.
    EXPECT_EQ(value("SELECT DESCUENTO FROM GET_POLS_DSCTO_ARTCLI(2, 1022, CURRENT_DATE)", "DESCUENTO"), "5");
    // Client 4 has none; a pen falls in the school promotion while it runs.
    EXPECT_EQ(value("SELECT DESCUENTO FROM GET_POLS_DSCTO_ARTCLI(4, 1022, CURRENT_DATE)", "DESCUENTO"), "<no row>");
    // A client without a policy still gets the promotion's 7%, so promotions do not depend on the
    // client having discounts of his own.
    EXPECT_EQ(value("SELECT DESCUENTO FROM GET_POLS_DSCTO_ARTCLI(4, 1008, CURRENT_DATE)", "DESCUENTO"), "7");
    // Only the date differs from the line above. Outside the promotion's period there is no row at
    // all, not a row with 0.
    EXPECT_EQ(value("SELECT DESCUENTO FROM GET_POLS_DSCTO_ARTCLI(4, 1008, CURRENT_DATE + 400)", "DESCUENTO"),
              "<no row>");
}

TEST_F(PricesStockTest, PriceWithTaxes) {
    // The article is looked up by its key inside the call. The price is spliced in as text, so
    // 29.9 reaches the database as an exact decimal and not as a rounded double.
    auto withTaxes = [&](const char* clave, const char* price) {
        return value(std::string("EXECUTE PROCEDURE PRECIO_CON_IMPTO((SELECT ARTICULO_ID FROM CLAVES_ARTICULOS "
                                 "WHERE CLAVE_ARTICULO = '") +
                         clave + "'), " + price + ", 'S', 'P', 'N')",
                     "PRECIO");
    };
    // 180 * 1.16 = 208.80.
    EXPECT_EQ(withTaxes("CUA-001", "180"), "208.8");   // IVA 16%
    // The second tax is charged on the price plus the first: 100 * 1.08 = 108, and 108 * 1.16 =
    // 125.28. Adding both rates first would give 124.
    EXPECT_EQ(withTaxes("BOT-001", "100"), "125.28");  // IEPS 8%, then IVA on it
    EXPECT_EQ(withTaxes("ABA-001", "29.9"), "29.9");   // IVA 0%
    EXPECT_EQ(withTaxes("CUA-001", "0"), "0");
}

TEST_F(PricesStockTest, StockAfterMovements) {
    const int articulo = 1003;
    // Everything in warehouse 1 is expected relative to this first reading, so the test does not
    // depend on how much stock the demo holds.
    std::string before = available(articulo, 1);
    double start = std::stod(before);
    ASSERT_GT(start, 0);
    // An entry of 10.
    run("INSERT INTO DOCTOS_IN (DOCTO_IN_ID, ALMACEN_ID, CONCEPTO_IN_ID, FOLIO, NATURALEZA_CONCEPTO, FECHA) "
        "VALUES (740, 1, 2, 'EC0000740', 'E', 'TODAY')");
    run("INSERT INTO DOCTOS_IN_DET (DOCTO_IN_DET_ID, DOCTO_IN_ID, ALMACEN_ID, CONCEPTO_IN_ID, ARTICULO_ID, TIPO_MOVTO, "
        "UNIDADES) VALUES (7401, 740, 1, 2, 1003, 'E', 10)");
    EXPECT_EQ(std::stod(available(articulo, 1)), start + 10);
    // A pending order commits 4: still in the warehouse, no longer available.
    run("INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID, ALMACEN_ID, ESTATUS) "
        "VALUES (741, 'P', 'T741', 'TODAY', 4, 1, 'P')");
    // UNIDADES_COMPROM, not UNIDADES, is what the order commits. The line goes in before the order
    // is marked as applied.
    run("INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, DOCTO_VE_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
        "UNIDADES_COMPROM, "
        "PRECIO_UNITARIO, POSICION) VALUES (7411, 741, 'CUA-003', 1003, 4, 4, 24.90, -1)");
    run("UPDATE DOCTOS_VE SET APLICADO = 'S' WHERE DOCTO_VE_ID = 741");
    // 10 received less 4 committed leaves 6 over the start.
    EXPECT_EQ(std::stod(available(articulo, 1)), start + 6);
    // Stock on hand must equal what is available plus what is committed, which shows that the
    // order lowered only the available figure.
    EXPECT_EQ(std::stod(value("SELECT EXISTENCIA FROM CALC_DISP_ARTALM_S(1003, 1, 0)", "EXISTENCIA")),
              std::stod(value("SELECT EXIS_DISP + UNIDADES_COMPROM AS E FROM CALC_DISP_ARTALM_S(1003, 1, 0)", "E")));
    // A ticket of 3 applied at the register takes them out.
    run("INSERT INTO DOCTOS_PV (DOCTO_PV_ID, CAJA_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID, ALMACEN_ID) "
        "VALUES (742, 1, 'V', 'TK9000742', 'TODAY', 1, 1)");
    run("INSERT INTO DOCTOS_PV_DET (DOCTO_PV_DET_ID, DOCTO_PV_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
        "PRECIO_UNITARIO, "
        "POSICION) VALUES (7421, 742, 'CUA-003', 1003, 3, 24.90, -1)");
    run("EXECUTE PROCEDURE APLICA_DOCTO_PV(742)");
    // The ticket's 3 units come off the previous 6, and the order's 4 stay committed: 10 - 4 - 3 =
    // 3.
    EXPECT_EQ(std::stod(available(articulo, 1)), start + 3);
    // Other warehouses are not touched; all of them together are.
    EXPECT_EQ(available(articulo, 2), value("SELECT SUM(IIF(TIPO_MOVTO = 'E', UNIDADES, -UNIDADES)) AS S "
                                            "FROM DOCTOS_IN_DET WHERE ARTICULO_ID = 1003 AND ALMACEN_ID = 2",
                                            "S"));
    // Warehouse 0 must give the total of warehouses 1, 2 and 3, with the movements above included.
    EXPECT_EQ(std::stod(available(articulo, 0)), std::stod(available(articulo, 1)) + std::stod(available(articulo, 2)) +
                                                     std::stod(available(articulo, 3)));
    // Applying the same ticket again changes nothing.
    run("EXECUTE PROCEDURE APLICA_DOCTO_PV(742)");
    // A second application that took the goods out again would leave start + 0 here.
    EXPECT_EQ(std::stod(available(articulo, 1)), start + 3);
}

// The procedure reads kept balances; whatever happens to movements and orders, it gives what
// summing the whole history gives, for each article and each warehouse and for all of them.
TEST_F(PricesStockTest, StockBalancesFollowEveryChange) {
    const int articulos[] = {1001, 1003, 1005};
    // Compares the procedure with the full sums for three articles and warehouses 0 to 4, 15 pairs
    // on each call. The step's text goes into the message, so a failure names the change that
    // broke the balances.
    auto check = [&](const std::string& step) {
        for (int articulo : articulos)
            for (int almacen = 0; almacen <= 4; ++almacen) {
                const std::string a = std::to_string(articulo), w = std::to_string(almacen);
                // E is the stock from movements that are applied and not cancelled, C what applied
                // pending orders commit. Both are summed from the documents themselves, without
                // reading the kept balances under test.
                std::string summed = "SELECT E AS EXISTENCIA, C AS UNIDADES_COMPROM, E - C AS EXIS_DISP FROM (SELECT";
                summed +=
                    " (SELECT COALESCE(SUM(IIF(TIPO_MOVTO = 'E', UNIDADES, -UNIDADES)), 0) FROM DOCTOS_IN_DET"
                    " WHERE APLICADO = 'S' AND CANCELADO = 'N' AND ARTICULO_ID = " +
                    a;
                // For warehouse 0 the condition reads 0 = 0 and takes every row; for 2 it reads 2
                // = 0 OR ALMACEN_ID = 2 and takes only that warehouse.
                summed += " AND (" + w + " = 0 OR ALMACEN_ID = " + w + ")) AS E,";
                summed +=
                    " (SELECT COALESCE(SUM(L.UNIDADES_COMPROM), 0) FROM DOCTOS_VE_DET L"
                    " JOIN DOCTOS_VE D ON D.DOCTO_VE_ID = L.DOCTO_VE_ID"
                    " WHERE D.TIPO_DOCTO = 'P' AND D.ESTATUS = 'P' AND D.APLICADO = 'S' AND L.ARTICULO_ID = " +
                    a;
                // An order whose warehouse is NULL matches only when w is 0, so it counts in the
                // total and in no single warehouse. RDB$DATABASE is Firebird's one-row table,
                // which makes the outer query return exactly one row.
                summed += " AND (" + w + " = 0 OR D.ALMACEN_ID = " + w + ")) AS C FROM RDB$DATABASE)";
                // decimals() keeps the scale, so the two sides must agree in their number of
                // decimals as well as in value.
                EXPECT_EQ(decimals("SELECT * FROM CALC_DISP_ARTALM_S(" + a + ", " + w + ", 0)",
                                   {"EXISTENCIA", "UNIDADES_COMPROM", "EXIS_DISP"}),
                          decimals(summed, {"EXISTENCIA", "UNIDADES_COMPROM", "EXIS_DISP"}))
                    << step << ": article " << a << ", warehouse " << w;
            }
    };
    // Run before any change, so that a difference already in the demo data is not blamed on a
    // later step.
    check("the demo");
    // Kept to prove below that the inserted movements did change the stock; two sides that both
    // stood still would agree as well.
    const std::string existencia = value("SELECT EXISTENCIA FROM CALC_DISP_ARTALM_S(1001, 0, 0)", "EXISTENCIA");

    // Movements: entries and exits in several warehouses, one not applied.
    run("INSERT INTO DOCTOS_IN (DOCTO_IN_ID, ALMACEN_ID, CONCEPTO_IN_ID, FOLIO, NATURALEZA_CONCEPTO, FECHA) "
        "VALUES (750, 1, 2, 'EC0000750', 'E', 'TODAY')");
    for (const char* line :
         {"7501, 1, 1001, 'E', 10, 'S'", "7502, 2, 1003, 'S', 2.5, 'S'", "7503, 3, 1005, 'E', 7, 'S'",
          "7504, 1, 1001, 'E', 100, 'N'", "7505, 2, 1001, 'S', 1.25, 'S'"})
        run(std::string("INSERT INTO DOCTOS_IN_DET (DOCTO_IN_DET_ID, ALMACEN_ID, ARTICULO_ID, TIPO_MOVTO, UNIDADES, "
                        "APLICADO, DOCTO_IN_ID, CONCEPTO_IN_ID) VALUES (") +
            line + ", 750, 2)");
    check("movements inserted");
    EXPECT_NE(value("SELECT EXISTENCIA FROM CALC_DISP_ARTALM_S(1001, 0, 0)", "EXISTENCIA"), existencia);
    for (const char* change :
         {"UNIDADES = 12 WHERE DOCTO_IN_DET_ID = 7501", "TIPO_MOVTO = 'E' WHERE DOCTO_IN_DET_ID = 7502",
          "ALMACEN_ID = 2 WHERE DOCTO_IN_DET_ID = 7503", "ARTICULO_ID = 1005 WHERE DOCTO_IN_DET_ID = 7501",
          "APLICADO = 'S' WHERE DOCTO_IN_DET_ID = 7504", "CANCELADO = 'S' WHERE DOCTO_IN_DET_ID = 7502",
          "COSTO_UNITARIO = 3 WHERE DOCTO_IN_ID = 750",
          "ARTICULO_ID = 1003, ALMACEN_ID = 3, UNIDADES = 4 WHERE DOCTO_IN_DET_ID = 7505"}) {
        run(std::string("UPDATE DOCTOS_IN_DET SET ") + change);
        check(change);
    }
    run("DELETE FROM DOCTOS_IN_DET WHERE DOCTO_IN_DET_ID = 7503");
    check("a movement deleted");
    run("DELETE FROM DOCTOS_IN WHERE DOCTO_IN_ID = 750");
    check("its document deleted");

    // A pending order commits units once applied, in its warehouse, until fulfilled or cancelled.
    run("INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID, ALMACEN_ID, ESTATUS) "
        "VALUES (751, 'P', 'T751', 'TODAY', 4, 2, 'P')");
    // Each entry gives line, article and committed units. The NULL must count as nothing committed
    // and must not turn the balance into NULL.
    for (const char* line : {"7511, 1001, 4", "7512, 1003, 1.5", "7513, 1005, NULL"})
        run(std::string(
                "INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, ARTICULO_ID, UNIDADES_COMPROM, DOCTO_VE_ID, UNIDADES, "
                "PRECIO_UNITARIO, POSICION) VALUES (") +
            line + ", 751, 5, 10, -1)");
    check("an order not applied");
    for (const char* change : {"DOCTOS_VE SET APLICADO = 'S' WHERE DOCTO_VE_ID = 751",
                               "DOCTOS_VE_DET SET UNIDADES_COMPROM = 3 WHERE DOCTO_VE_DET_ID = 7511",
                               "DOCTOS_VE_DET SET UNIDADES_COMPROM = 2 WHERE DOCTO_VE_DET_ID = 7513",
                               "DOCTOS_VE SET ALMACEN_ID = 3 WHERE DOCTO_VE_ID = 751",
                               "DOCTOS_VE_DET SET ARTICULO_ID = 1005 WHERE DOCTO_VE_DET_ID = 7512",
                               "DOCTOS_VE SET ALMACEN_ID = NULL WHERE DOCTO_VE_ID = 751",
                               "DOCTOS_VE SET ESTATUS = 'S', ALMACEN_ID = 1 WHERE DOCTO_VE_ID = 751",
                               "DOCTOS_VE_DET SET UNIDADES_COMPROM = 6 WHERE DOCTO_VE_DET_ID = 7511",
                               "DOCTOS_VE SET ESTATUS = 'P' WHERE DOCTO_VE_ID = 751",
                               "DOCTOS_VE SET DESCRIPCION = 'otra' WHERE DOCTO_VE_ID = 751"}) {
        run(std::string("UPDATE ") + change);
        check(change);
    }
    // The order is already applied and pending in warehouse 1, so the 8 units must be committed by
    // the insert itself, with no later change to the order.
    run("INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, ARTICULO_ID, UNIDADES_COMPROM, DOCTO_VE_ID, UNIDADES, "
        "PRECIO_UNITARIO, "
        "POSICION) VALUES (7514, 1003, 8, 751, 8, 10, -1)");
    check("a line added to an applied order");
    run("DELETE FROM DOCTOS_VE_DET WHERE DOCTO_VE_DET_ID = 7511");
    check("a line deleted");
    run("DELETE FROM DOCTOS_VE WHERE DOCTO_VE_ID = 751");
    check("the order deleted");

    // A remission applied takes its goods out; cancelled, it gives them back.
    run("INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID, ALMACEN_ID, ESTATUS) "
        "VALUES (752, 'R', 'T752', 'TODAY', 4, 2, 'N')");
    // The sums of committed units take only type 'P', so this document can reach them solely
    // through the movements its application makes.
    run("INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, DOCTO_VE_ID, ARTICULO_ID, UNIDADES, PRECIO_UNITARIO, POSICION) "
        "VALUES (7521, 752, 1003, 3, 10, -1)");
    run("UPDATE DOCTOS_VE SET APLICADO = 'S' WHERE DOCTO_VE_ID = 752");
    check("a remission applied");
    // Only the status changes here; APLICADO is not touched, so the return of the goods has to
    // follow from the cancellation.
    run("UPDATE DOCTOS_VE SET ESTATUS = 'C' WHERE DOCTO_VE_ID = 752");
    check("the remission cancelled");

    // Folding the balances anew changes no result.
    run("EXECUTE PROCEDURE RECALC_SALDOS_ARTALM");
    check("balances folded");
    // The inner query lists the pairs of article and warehouse that still have more than one row
    // after the fold; there must be none.
    EXPECT_EQ(value("SELECT COUNT(*) AS N FROM (SELECT 1 AS X FROM SALDOS_ARTALM GROUP BY ARTICULO_ID, ALMACEN_ID "
                    "HAVING COUNT(*) > 1)",
                    "N"),
              "0");
}

TEST_F(PricesStockTest, ClosingOfARegisterOpening) {
    // Register 1: opened (1) and closed (2) yesterday, opened again today (3) and still open.
    EXPECT_EQ(value("SELECT MOVTO_CAJA_CIERRE_ID FROM GET_CIERRE_APERTURA(1)", "MOVTO_CAJA_CIERRE_ID"), "2");
    // An opening not yet closed gives a row with 0, not an empty result, so callers have to test
    // for the value.
    EXPECT_EQ(value("SELECT MOVTO_CAJA_CIERRE_ID FROM GET_CIERRE_APERTURA(3)", "MOVTO_CAJA_CIERRE_ID"), "0");
}

}  // namespace
