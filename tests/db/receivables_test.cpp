// An applied invoice becomes a charge; payments and advances reach the balances, the aging and
// the statement, which agree with each other; a cancelled invoice leaves nothing behind.
#include <string>

#include <gtest/gtest.h>

#include "company_test.h"

namespace {

class ReceivablesTest : public dbtest::CompanyTest {};

// Client 7 has no documents in the demo: an invoice of 232.00 dated 40 days ago, due in two
// halves (30 and 60 days), then a payment of 150.00 and an advance of 100.00.
TEST_F(ReceivablesTest, InvoiceChargePaymentAndBalances) {
    // The document is built in the order the procedures need: header, line, totals, then
    // application. Dated 40 days back, its halves fall due 10 days ago and 20 days from now.
    run("INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID, CLAVE_CLIENTE, ALMACEN_ID, ESTATUS, "
        "COND_PAGO_ID) VALUES (750, 'F', 'F00000750', CURRENT_DATE - 40, 7, 'C0007', 1, 'N', 4)");
    // 4 units at 50 make 200, and 16% tax brings the invoice to 232.
    run("INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, DOCTO_VE_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
        "PRECIO_UNITARIO, "
        "POSICION) VALUES (7501, 750, 'CUA-001', 1001, 4, 50, -1)");
    run("EXECUTE PROCEDURE CALC_TOTALES_DOCTO_VE(750, 'N')");
    // Read before the invoice is applied; it serves both the check that 4 units leave and the one
    // at the end that they come back.
    double stock = std::stod(value("SELECT EXISTENCIA FROM CALC_DISP_ARTALM_S(1001, 1, 0)", "EXISTENCIA"));
    run("EXECUTE PROCEDURE APLICA_DOCTO_VE(750)");
    EXPECT_EQ(std::stod(value("SELECT EXISTENCIA FROM CALC_DISP_ARTALM_S(1001, 1, 0)", "EXISTENCIA")), stock - 4);

    // The application creates the charge under an id the test cannot know, so it is found through
    // the link from invoice 750 to the receivables side.
    const std::string cargo = value(
        "SELECT DOCTO_DEST_ID FROM DOCTOS_ENTRE_SIS WHERE DOCTO_FTE_ID = 750 AND CLAVE_SIS_DEST = 'CC' AND TIPO_DOCTO "
        "= 'C'",
        "DOCTO_DEST_ID");
    // The id is spliced into the statements below, so the test must stop here if there is none.
    ASSERT_NE(cargo, "<no row>");
    EXPECT_EQ(row("SELECT FOLIO, DESCRIPCION, NATURALEZA_CONCEPTO FROM DOCTOS_CC WHERE DOCTO_CC_ID = " + cargo,
                  {"FOLIO", "DESCRIPCION", "NATURALEZA_CONCEPTO"}),
              "FOLIO=F00000750 DESCRIPCION=Factura: F00000750 NATURALEZA_CONCEPTO=C");
    EXPECT_EQ(value("EXECUTE PROCEDURE SALDO_CARGO_CC(" + cargo + ", 'NOW', 0, 'S')", "SALDO_CARGO"), "232");
    // Half of 232 is 116. One half is 10 days overdue and the other due in 20 days, so with
    // periods of 30 days both fall in the first period of their side.
    EXPECT_EQ(row("SELECT * FROM ORSP_CL_ANTSAL_CLI_EX(7, CURRENT_DATE - 60, 'NOW', 30, 'N', 'S')",
                  {"SALDO_CXC", "SALDO_VENCIDO", "SALDO_VENCIDO_PER1", "SALDO_X_VENCER", "SALDO_X_VENCER_PER1"}),
              "SALDO_CXC=232 SALDO_VENCIDO=116 SALDO_VENCIDO_PER1=116 SALDO_X_VENCER=116 SALDO_X_VENCER_PER1=116");
    // The delay is counted from the first due date, 40 - 30 = 10 days, while the balance is that
    // of the whole charge and not only its overdue half.
    EXPECT_EQ(row("SELECT ATRASO, SALDO_CARGO FROM CARGOS_CLIENTE(7, CURRENT_DATE, CURRENT_DATE, 'N', 'N')",
                  {"ATRASO", "SALDO_CARGO"}),
              "ATRASO=10 SALDO_CARGO=232");

    // A transfer of 150.00 pays the first half and part of the second.
    run("INSERT INTO DOCTOS_CC (DOCTO_CC_ID, CONCEPTO_CC_ID, FOLIO, NATURALEZA_CONCEPTO, FECHA, CLIENTE_ID, "
        "DESCRIPCION) "
        "VALUES (751, 10, 'CB0000751', 'R', CURRENT_DATE - 5, 7, 'Cobro de prueba')");
    // 129.31 plus 20.69 of tax make the 150. DOCTO_CC_ACR_ID names the charge being paid.
    run("INSERT INTO IMPORTES_DOCTOS_CC (IMPTE_DOCTO_CC_ID, DOCTO_CC_ID, TIPO_IMPTE, DOCTO_CC_ACR_ID, IMPORTE, "
        "IMPUESTO) "
        "VALUES (7511, 751, 'R', " +
        cargo + ", 129.31, 20.69)");
    EXPECT_EQ(value("EXECUTE PROCEDURE SALDO_CARGO_CC(" + cargo + ", 'NOW', 0, 'S')", "SALDO_CARGO"), "82");
    // The payment is dated 5 days ago, so the balance as of 6 days ago must still be the full 232.
    EXPECT_EQ(value("EXECUTE PROCEDURE SALDO_CARGO_CC(" + cargo + ", CURRENT_DATE - 6, 0, 'S')", "SALDO_CARGO"), "232");
    // The 150 covers the first 116 and leaves 34 for the second half: 116 - 34 = 82, due in 60 -
    // 40 = 20 days. The settled half must not come first, since row() reads only the first row.
    EXPECT_EQ(row("SELECT FECHA_VENCIMIENTO - CURRENT_DATE AS DIAS, SALDO FROM VENCIMIENTOS_CARGO_CC(" + cargo +
                      ", 'NOW', 0, 'S')",
                  {"DIAS", "SALDO"}),
              "DIAS=20 SALDO=82");
    // With the overdue half paid the delay drops to 0, although 82 are still owed.
    EXPECT_EQ(row("SELECT ATRASO, SALDO_CARGO FROM CARGOS_CLIENTE(7, CURRENT_DATE, CURRENT_DATE, 'N', 'N')",
                  {"ATRASO", "SALDO_CARGO"}),
              "ATRASO=0 SALDO_CARGO=82");
    EXPECT_EQ(row("SELECT * FROM ORSP_CL_ANTSAL_CLI_EX(7, CURRENT_DATE - 60, 'NOW', 30, 'N', 'S')",
                  {"SALDO_CXC", "SALDO_VENCIDO", "SALDO_X_VENCER"}),
              "SALDO_CXC=82 SALDO_VENCIDO=0 SALDO_X_VENCER=82");
    // 0 + 232 - 150 = 82. Net sales are the 200 before tax.
    EXPECT_EQ(row("SELECT * FROM ORSP_CL_AUX_CLI_EX(7, CURRENT_DATE - 60, 'NOW', 'S', 'N', 'S')",
                  {"SALDO_INI_CXC", "CARGOS_CXC", "CREDITOS_CXC", "SALDO_FIN_CXC", "VENTAS_NETAS"}),
              "SALDO_INI_CXC=0 CARGOS_CXC=232 CREDITOS_CXC=150 SALDO_FIN_CXC=82 VENTAS_NETAS=200");
    // A later period starts from the balance left.
    EXPECT_EQ(value("SELECT SALDO_INI_CXC FROM ORSP_CL_AUX_CLI_EX(7, CURRENT_DATE - 1, 'NOW', 'S', 'N', 'S')",
                    "SALDO_INI_CXC"),
              "82");

    // An advance of 100.00 waits to be applied: it does not lower the receivables balance.
    run("INSERT INTO DOCTOS_CC (DOCTO_CC_ID, CONCEPTO_CC_ID, FOLIO, NATURALEZA_CONCEPTO, FECHA, CLIENTE_ID, "
        "DESCRIPCION) "
        "VALUES (752, 11, 'AN0000752', 'R', CURRENT_DATE - 1, 7, 'Anticipo de prueba')");
    // Type 'A' and no DOCTO_CC_ACR_ID: the 86.21 + 13.79 = 100 are not tied to a charge.
    run("INSERT INTO IMPORTES_DOCTOS_CC (IMPTE_DOCTO_CC_ID, DOCTO_CC_ID, TIPO_IMPTE, IMPORTE, IMPUESTO) "
        "VALUES (7521, 752, 'A', 86.21, 13.79)");
    EXPECT_EQ(value("SELECT SALDO_ANTICIPOS FROM CALC_SALDO_ANTICIPOS_CLI(7, 'NOW', 'S')", "SALDO_ANTICIPOS"), "100");
    EXPECT_EQ(
        value("SELECT CAST(SUM(CREDITOS_XACR_XLIB) AS NUMERIC(18,2)) AS C_XLIB FROM SALDOS_CC WHERE CLIENTE_ID = 7",
              "C_XLIB"),
        "100");

    // The statement: one row per document, oldest first, with the running balance.
    db::Transaction tr(cn());
    tr.start();
    db::Statement q(tr);
    q.sql(
        "SELECT A.DOCTO_CC_ID, A.IMPORTE_CARGO, A.IMPORTE_CREDITO, A.SALDO_FIN, A.MOVTO_ESPECIAL, B.DESCRIPCION "
        "FROM ORSP_CL_EDOSCTA_EX(CURRENT_DATE - 60, CURRENT_DATE, 7, 'S') A "
        "INNER JOIN DOCTOS_CC B ON (A.DOCTO_CC_ID = B.DOCTO_CC_ID) ORDER BY A.FECHA ASC");
    std::string statement;
    for (q.open(); !q.eof(); q.next())
        statement += q.field("IMPORTE_CARGO").asString() + "/" + q.field("IMPORTE_CREDITO").asString() + "/" +
                     q.field("SALDO_FIN").asString() + "/" + q.field("MOVTO_ESPECIAL").asString() + " ";
    // Each group is charge/credit/balance/special. The charge's row shows the 150 credited to it,
    // but its balance is still 232; the payment's own row lowers it to 82. The advance is marked S
    // and leaves the 82 as they are.
    EXPECT_EQ(statement, "232/150/232/N 0/150/82/N 0/100/82/S ");
    tr.rollback();

    // The receipt pays the invoice's CFDI; its folio record and bank posts.
    EXPECT_EQ(row("SELECT * FROM CARGOS_ACREDITADOS_CFDI_CC(751)", {"SISTEMA_ORIGEN", "DOCTO_ID"}),
              "SISTEMA_ORIGEN=VE DOCTO_ID=750");
    // With '*' the procedure gives the folio on record. Passing a folio records it, and the next
    // '*' gives back that same folio, not the one after it.
    EXPECT_EQ(value("EXECUTE PROCEDURE GET_SIGFOL_CC(10, '*')", "FOLIO"), "CB0000001");
    run("EXECUTE PROCEDURE GET_SIGFOL_CC(10, 'CB0000751')");
    EXPECT_EQ(value("EXECUTE PROCEDURE GET_SIGFOL_CC(10, '*')", "FOLIO"), "CB0000751");
    std::string docs = row("EXECUTE PROCEDURE GENERA_DOCTO_BA_CC(751, 'N', 1, 'N')", {"DOCTO_BA_ID", "DOCTO_CO_ID"});
    // Takes what follows the last '=', so DOCTO_CO_ID must stay the last column asked for above;
    // otherwise this would pick up the bank document's id.
    std::string coId = docs.substr(docs.rfind('=') + 1);
    // The bank document is reached through its link from receipt 751 and carries the whole 150,
    // tax included.
    EXPECT_EQ(value("SELECT IMPORTE FROM DOCTOS_BA B JOIN DOCTOS_ENTRE_SIS S ON S.DOCTO_DEST_ID = B.DOCTO_BA_ID "
                    "WHERE S.DOCTO_FTE_ID = 751",
                    "IMPORTE"),
              "150");
    run("EXECUTE PROCEDURE APLICA_DOCTO_CO(" + coId + ", 'A')");
    EXPECT_EQ(value("SELECT APLICADO FROM DOCTOS_CO WHERE DOCTO_CO_ID = " + coId, "APLICADO"), "S");

    // Cancelling the invoice cancels its charge and returns its goods.
    run("UPDATE DOCTOS_VE SET ESTATUS = 'C' WHERE DOCTO_VE_ID = 750");
    // No charge is listed any more, although the payment of 150 credited to it was never removed.
    EXPECT_EQ(row("SELECT * FROM CARGOS_CLIENTE(7, CURRENT_DATE, CURRENT_DATE, 'N', 'N')", {"SALDO_CARGO"}),
              "<no row>");
    EXPECT_EQ(std::stod(value("SELECT EXISTENCIA FROM CALC_DISP_ARTALM_S(1001, 1, 0)", "EXISTENCIA")), stock);
}

// A ticket paid with a credit form is owed: a charge of the ticket, which a receipt pays; the
// CFDI it pays is that of the point-of-sale invoice made from the ticket.
TEST_F(ReceivablesTest, TicketOnCreditInvoicedAtThePointOfSale) {
    run("INSERT INTO DOCTOS_PV (DOCTO_PV_ID, CAJA_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID, CLAVE_CLIENTE, ALMACEN_ID) "
        "VALUES (760, 1, 'V', 'TK9000760', 'TODAY', 8, 'C0008', 1)");
    // 10 units at 10 plus 16% tax make a ticket of 116, which the two payments below cover as 16 +
    // 100.
    run("INSERT INTO DOCTOS_PV_DET (DOCTO_PV_DET_ID, DOCTO_PV_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
        "PRECIO_UNITARIO, "
        "POSICION) VALUES (7601, 760, 'CUA-001', 1001, 10, 10, -1)");
    run("EXECUTE PROCEDURE CALC_TOTALES_DOCTO_PV(760, 'N', 'N', 1)");
    run("INSERT INTO DOCTOS_PV_COBROS (DOCTO_PV_COBRO_ID, DOCTO_PV_ID, TIPO, FORMA_COBRO_ID, IMPORTE) "
        "VALUES (7602, 760, 'C', 1, 16)");
    // Form 7 is the credit one: only these 100 become a charge, while the 16 paid with form 1 do
    // not.
    run("INSERT INTO DOCTOS_PV_COBROS (DOCTO_PV_COBRO_ID, DOCTO_PV_ID, TIPO, FORMA_COBRO_ID, IMPORTE) "
        "VALUES (7603, 760, 'C', 7, 100)");
    run("EXECUTE PROCEDURE APLICA_DOCTO_PV(760)");
    const std::string cargo = value(
        "SELECT DOCTO_DEST_ID FROM DOCTOS_ENTRE_SIS WHERE DOCTO_FTE_ID = 760 AND CLAVE_SIS_FTE = 'PV' AND "
        "CLAVE_SIS_DEST = 'CC'",
        "DOCTO_DEST_ID");
    ASSERT_NE(cargo, "<no row>");
    // The charge splits the 100 in the ticket's own proportion: 100 / 1.16 = 86.21 and 13.79 of
    // tax.
    EXPECT_EQ(
        row("SELECT IMPORTE, IMPUESTO FROM IMPORTES_DOCTOS_CC WHERE DOCTO_CC_ID = " + cargo, {"IMPORTE", "IMPUESTO"}),
        "IMPORTE=86.21 IMPUESTO=13.79");

    // The point-of-sale invoice of the ticket, with its fiscal folio.
    run("INSERT INTO DOCTOS_PV (DOCTO_PV_ID, CAJA_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID, ALMACEN_ID) "
        "VALUES (761, 1, 'F', 'FP0000761', 'TODAY', 8, 1)");
    // The invoice gets its content from ticket 760, so the header has to exist first and the
    // totals are computed after the copy.
    run("EXECUTE PROCEDURE COPIA_FTE_A_DEST_PV(760, 761, 'S')");
    run("EXECUTE PROCEDURE CALC_TOTALES_DOCTO_PV(761, 'N', 'N', 0)");
    // Ties invoice 761 to its fiscal folio and to CFDI 7612, the values expected below from the
    // receipt's list of paid CFDIs.
    run("INSERT INTO USOS_FOLIOS_FISCALES (USO_FOLIO_ID, FOLIOS_FISCALES_ID, FOLIO, FECHA, SISTEMA, DOCTO_ID, CFDI_ID) "
        "VALUES (7611, 2, 761, 'TODAY', 'PV', 761, 7612)");
    run("UPDATE DOCTOS_PV SET APLICADO = 'S' WHERE DOCTO_PV_ID = 761");
    // The invoice covers the whole ticket, 116, and not just the 100 left on credit.
    EXPECT_EQ(value("SELECT TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_PV(761, 'S', 'N', 0)", "TOTAL_A_PAGAR"), "116");
    // Invoicing the ticket moves no more goods and makes no second charge.
    EXPECT_EQ(value("SELECT COUNT(*) AS N FROM DOCTOS_ENTRE_SIS WHERE DOCTO_FTE_ID = 761", "N"), "0");

    run("INSERT INTO DOCTOS_CC (DOCTO_CC_ID, CONCEPTO_CC_ID, FOLIO, NATURALEZA_CONCEPTO, FECHA, CLIENTE_ID) "
        "VALUES (762, 10, 'CB0000762', 'R', 'TODAY', 8)");
    // The receipt pays the charge made by the ticket, since the invoice has none of its own.
    run("INSERT INTO IMPORTES_DOCTOS_CC (IMPTE_DOCTO_CC_ID, DOCTO_CC_ID, TIPO_IMPTE, DOCTO_CC_ACR_ID, IMPORTE, "
        "IMPUESTO) "
        "VALUES (7621, 762, 'R', " +
        cargo + ", 86.21, 13.79)");
    // The charge came from ticket 760, yet the document reported is invoice 761: the lookup has to
    // go on from the ticket to the invoice made from it.
    EXPECT_EQ(row("SELECT * FROM CARGOS_ACREDITADOS_CFDI_CC(762)",
                  {"DOCTO_CC_ACR_ID", "SISTEMA_ORIGEN", "DOCTO_ID", "CFDI_ID", "SERIE", "FOLIO"}),
              "DOCTO_CC_ACR_ID=" + cargo + " SISTEMA_ORIGEN=PV DOCTO_ID=761 CFDI_ID=7612 SERIE=FP FOLIO=761");
    EXPECT_EQ(value("EXECUTE PROCEDURE SALDO_CARGO_CC(" + cargo + ", 'NOW', 0, 'S')", "SALDO_CARGO"), "0");

    // A ticket paid in full at the register owes nothing.
    EXPECT_EQ(
        value("SELECT COUNT(*) AS N FROM DOCTOS_ENTRE_SIS WHERE DOCTO_FTE_ID = 32001 AND CLAVE_SIS_DEST = 'CC'", "N"),
        "0");
}

// The demo company's own documents already hold together: its invoices are charges and its
// balances agree across the procedures.
TEST_F(ReceivablesTest, DemoBalancesAgree) {
    // No amounts are fixed here: the closing balance of the first procedure is the reference that
    // the other two must match, so the demo's figures can change without touching the test.
    for (int cliente : {2, 3, 4, 5}) {
        SCOPED_TRACE(cliente);
        std::string c = std::to_string(cliente);
        std::string fin =
            value("SELECT SALDO_FIN_CXC FROM ORSP_CL_AUX_CLI_EX(" + c + ", CURRENT_DATE - 365, 'NOW', 'S', 'N', 'S')",
                  "SALDO_FIN_CXC");
        EXPECT_EQ(
            value("SELECT SALDO_CXC FROM ORSP_CL_ANTSAL_CLI_EX(" + c + ", CURRENT_DATE - 365, 'NOW', 30, 'N', 'S')",
                  "SALDO_CXC"),
            fin);
        // A client with no open charges gives no rows, and SUM over none is NULL; COALESCE turns
        // it into the 0 that the other balances show.
        EXPECT_EQ(value("SELECT COALESCE(SUM(SALDO_CARGO), 0) AS S FROM CARGOS_CLIENTE(" + c +
                            ", CURRENT_DATE, CURRENT_DATE, 'N', 'N')",
                        "S"),
                  fin);
    }
    // Counts the applied invoices without a link to a charge; a single one is enough to fail.
    EXPECT_EQ(
        value("SELECT COUNT(*) AS N FROM DOCTOS_VE V WHERE V.TIPO_DOCTO = 'F' AND V.APLICADO = 'S' AND NOT EXISTS "
              "(SELECT 1 FROM DOCTOS_ENTRE_SIS S WHERE S.DOCTO_FTE_ID = V.DOCTO_VE_ID AND S.TIPO_DOCTO = 'C')",
              "N"),
        "0");
}

}  // namespace
