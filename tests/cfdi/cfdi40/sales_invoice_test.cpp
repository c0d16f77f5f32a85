// Sales invoices from the demo's orders: folios and series, terms, the copied header and lines,
// failures that leave nothing, consignee copies, and two issuers racing for one series.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "data/data_module.h"
#include "issue_fixture.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace {

using cfdi40_test::Emisor;
using cfdi40_test::IssueTest;

// Checks how CreaDoctoVe turns an order into an invoice in one call, along with the folio padding
// in Rellena and the address copying in AgregaConsig. A typical case changes the demo's rows
// through an engine, makes the call and reads the result back through the same engine. Those
// changes are never committed, so they end with the engine. The tests with threads do commit,
// because there one run has to see what another has written. The two date helpers bring expected
// and stored due dates to the same text.
class SalesInvoiceTest : public IssueTest {
protected:
    static std::string hoyMas(int dias) { return text::formatDate(text::addDays(text::now().date, dias)); }
    // Works by position: the day is at 8, the month at 5 and the year at 0. Text under ten
    // characters, such as the empty value of a missing row, comes back unchanged.
    static std::string fecha(const std::string& value) {
        // A DATE made text by the database: "yyyy-mm-dd"; shown as dd/mm/yyyy to compare.
        return value.size() >= 10 ? value.substr(8, 2) + "/" + value.substr(5, 2) + "/" + value.substr(0, 4) : value;
    }
};

TEST_F(SalesInvoiceTest, RellenaPadsTheFolioAndGivesItsSeries) {
    // Folios are filled with zeros to nine characters between series and number: a12 gives A +
    // 00000012, with the letter in upper case. Digits alone have no series, yet in 1A2 the leading
    // 1 is the series and A2 the part that is padded. Four letters, or more than nine characters,
    // give an empty folio.
    struct Case {
        const char* cadena;
        const char* folio;
        const char* serie;
    } cases[] = {{"a12", "A00000012", "A"}, {"125", "000000125", ""},      {"", "000000000", ""},
                 {"1A2", "1000000A2", "1"}, {"ABCD12", "", "(as before)"}, {"F1234567890", "", "(as before)"}};
    for (const Case& c : cases) {
        // A marker that no call would return, so that a series left alone on refusal can be told
        // from one set to empty.
        std::string serie = "(as before)";
        EXPECT_EQ(data::TfrmDataModule::Rellena(c.cadena, serie), c.folio) << c.cadena;
        EXPECT_EQ(serie, c.serie) << c.cadena;
    }
}

TEST_F(SalesInvoiceTest, FoliosBySeries) {
    // Series @ puts no letter in the folio, so all nine characters go to the number. For G, the
    // row of type P with counter 900 has the lower id and must still be passed over: the folio is
    // G00000007 and the counter moves to 8. F with 123456789 would take ten characters and is
    // refused.
    struct Case {
        const char* name;
        std::vector<std::string> setup;
        const char* serie;
        const char* folio;         // "" when refused
        const char* counterAfter;  // FOLIOS_VENTAS row of the series, "" when it has none
    } cases[] = {
        {"series @ with counter 125",
         {"INSERT INTO FOLIOS_VENTAS (FOLIO_VENTAS_ID, SISTEMA, TIPO_DOCTO, SERIE, CONSECUTIVO, MODALIDAD_FACTURACION) "
          "VALUES (2190, 'VE', 'F', '@', 125, 'CFDI')"},
         "@",
         "000000125",
         "126"},
        {"series the ERP does not hold", {}, "B", "B00000000", ""},
        {"the invoice series' row before another type's",
         {"INSERT INTO FOLIOS_VENTAS (FOLIO_VENTAS_ID, SISTEMA, TIPO_DOCTO, SERIE, CONSECUTIVO, MODALIDAD_FACTURACION) "
          "VALUES (2189, 'VE', 'P', 'G', 900, NULL)",
          "INSERT INTO FOLIOS_VENTAS (FOLIO_VENTAS_ID, SISTEMA, TIPO_DOCTO, SERIE, CONSECUTIVO, MODALIDAD_FACTURACION) "
          "VALUES (2191, 'VE', 'F', 'G', 7, 'CFDI')"},
         "G",
         "G00000007",
         "8"},
        {"series of four characters", {}, "ABCD", "", ""},
        {"counter beyond nine characters",
         {"UPDATE FOLIOS_VENTAS SET CONSECUTIVO = 123456789 WHERE FOLIO_VENTAS_ID = 3"},
         "F",
         "",
         "123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = emisor();
        for (const auto& s : c.setup) e->run(s);
        // Counted after the setup and before the call, so the comparison covers the call alone.
        const std::string antes = e->value("SELECT COUNT(*) AS V FROM DOCTOS_VE");
        std::string error;
        const int id = e->CreaDoctoVe(21008, 0, 0, 0, c.serie, "G03", "", error);
        const std::string serie = c.serie;
        // The type filter matters for G, where the other row would answer 900. A series without a
        // row gives an empty text.
        const std::string counter = e->value("SELECT FIRST 1 CONSECUTIVO AS V FROM FOLIOS_VENTAS WHERE SERIE = '" +
                                             serie + "' AND TIPO_DOCTO = 'F'");
        if (std::string(c.folio).empty()) {
            EXPECT_EQ(id, 0);
            EXPECT_EQ(error,
                      "Error general al crear la factura: No es posible formar el folio de la serie " + serie + ".");
            EXPECT_EQ(e->value("SELECT COUNT(*) AS V FROM DOCTOS_VE"), antes);
        } else {
            ASSERT_NE(id, 0) << error;
            // The engine's own FolioFacVENuew and the stored header must agree, since callers such
            // as the concurrent test below take the folio from the engine.
            EXPECT_EQ(e->FolioFacVENuew, c.folio);
            EXPECT_EQ(e->value("SELECT FOLIO AS V FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + std::to_string(id)), c.folio);
            // The use of the folio leads from the invoice to its FOLIOS_FISCALES row. That row
            // exists even for B, which has no counter, and for @ it keeps the sign that the folio
            // leaves out.
            EXPECT_EQ(e->value("SELECT F.SERIE AS V FROM USOS_FOLIOS_FISCALES U INNER JOIN FOLIOS_FISCALES F ON "
                               "F.FOLIOS_FISCALES_ID = U.FOLIOS_FISCALES_ID WHERE U.SISTEMA = 'VE' AND U.DOCTO_ID = " +
                               std::to_string(id)),
                      text::upper(serie));
        }
        // Checked for both outcomes: one higher after an invoice from a counted series, unchanged
        // after a refusal.
        EXPECT_EQ(counter, c.counterAfter);
    }
}

TEST_F(SalesInvoiceTest, TermsGiveThePaymentMethodDueDatesAndPaymentForm) {
    // Instalments in the future make the invoice PPD, with no payment form. One instalment of 0
    // days, or no terms at all, makes it PUE with form 1. The difference between these two is that
    // without terms no due date is written.
    struct Case {
        const char* name;
        int pedido;
        std::vector<std::string> setup;
        const char* metodo;
        std::vector<std::string> vencimientos;  // dd/mm/yyyy:percentage
        const char* formaCobro;                 // "" for none
        bool condicion;
    } cases[] = {
        {"30 and 60 days", 21004, {}, "PPD", {hoyMas(30) + ":50", hoyMas(60) + ":50"}, "", true},
        // Cash terms still have their one instalment, due today.
        {"instalments of 0 days", 21001, {}, "PUE", {hoyMas(0) + ":100"}, "1", true},
        {"no terms",
         21008,
         {"UPDATE DOCTOS_VE SET COND_PAGO_ID = NULL WHERE DOCTO_VE_ID = 21008"},
         "PUE",
         {},
         "1",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = emisor();
        for (const auto& s : c.setup) e->run(s);
        std::string error;
        const int id = e->CreaDoctoVe(c.pedido, 0, 0, 0, "F", "G03", "", error);
        ASSERT_NE(id, 0) << error;
        const std::string doc = std::to_string(id);
        EXPECT_EQ(e->gmetodoPagoSat, c.metodo);
        EXPECT_EQ(e->value("SELECT METODO_PAGO_SAT AS V FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + doc), c.metodo);
        std::vector<std::string> vencimientos;
        // Each query returns a single value, so the instalments are fetched one row at a time by
        // position, ROWS 1 TO 1, then 2 TO 2, until an empty answer ends the loop.
        for (int i = 0;; ++i) {
            const std::string v = e->value(
                "SELECT FECHA_VENCIMIENTO || ':' || CAST(PCTJE_VEN AS INTEGER) AS V FROM "
                "VENCIMIENTOS_CARGOS_VE WHERE DOCTO_VE_ID = " +
                doc + " ORDER BY FECHA_VENCIMIENTO ROWS " + std::to_string(i + 1) + " TO " + std::to_string(i + 1));
            if (v.empty()) break;
            // Only the part before the colon is rearranged. The colon and percentage stay as they
            // are, which gives the same form as hoyMas(30) + ":50".
            vencimientos.push_back(fecha(v.substr(0, v.find(':'))) + v.substr(v.find(':')));
        }
        EXPECT_EQ(vencimientos, c.vencimientos);
        // The form is written with amount 0 and key CC, so form 1 reads 1/CC/0. A PPD invoice has
        // no row, and the query gives an empty text.
        EXPECT_EQ(
            e->value("SELECT FORMA_COBRO_ID || '/' || CLAVE_SIS_FORMA_COB || '/' || CAST(IMPORTE AS INTEGER) AS V "
                     "FROM FORMAS_COBRO_DOCTOS WHERE NOM_TABLA_DOCTOS = 'DOCTOS_VE' AND DOCTO_ID = " +
                     doc),
            std::string(c.formaCobro).empty() ? "" : std::string(c.formaCobro) + "/CC/0");
        // The three columns join to NULLNULLNULL only if all of them are NULL, which must be so
        // exactly when the order has no terms.
        EXPECT_EQ(
            e->value(
                "SELECT COALESCE(CAST(COND_PAGO_ID AS VARCHAR(9)), 'NULL') || COALESCE(CAST(PCTJE_DSCTO_PPAG AS "
                "VARCHAR(20)), 'NULL') || COALESCE(CAST(FECHA_DSCTO_PPAG AS VARCHAR(20)), 'NULL') AS V FROM DOCTOS_VE "
                "WHERE DOCTO_VE_ID = " +
                doc) == "NULLNULLNULL",
            !c.condicion);
    }
}

TEST_F(SalesInvoiceTest, TheHeaderAndLinesCopyTheSource) {
    auto e = emisor();
    // Both values are set to reach an edge: an exchange rate of 0, which the invoice must turn
    // into 1, and a description only five characters short of 200.
    e->run("UPDATE DOCTOS_VE SET TIPO_CAMBIO = 0, DESCRIPCION = '" + std::string(195, 'd') +
           "' WHERE DOCTO_VE_ID = 30001");
    std::string error;
    // P00000001: a kit with its components, no purchase order.
    const int id = e->CreaDoctoVe(30001, 2, 0, 0, "F", "G03", "0123456789", error);
    ASSERT_NE(id, 0) << error;
    const std::string doc = std::to_string(id);
    EXPECT_EQ(
        e->value("SELECT CAST(TIPO_CAMBIO AS INTEGER) || '/' || COALESCE(ORDEN_COMPRA, 'NULL') || '/' || "
                 "COALESCE(CAST(FECHA_ORDEN_COMPRA AS VARCHAR(30)), 'NULL') || '/' || LUGAR_EXPEDICION_ID || '/' || "
                 "DIR_CLI_ID || '/' || DIR_CONSIG_ID || '/' || USO_CFDI || '/' || ES_CFD || '/' || SISTEMA_ORIGEN AS V "
                 "FROM DOCTOS_VE WHERE DOCTO_VE_ID = " +
                 doc),
        "1/NULL/NULL/2/302/302/G03/S/VE");
    // The text passed to the call is added after a space and the result cut at 200: 195 + 1 + 4
    // leaves 0123 of 0123456789.
    EXPECT_EQ(e->value("SELECT DESCRIPCION AS V FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + doc),
              std::string(195, 'd') + " 0123");
    // The source's own count is the measure, kit components included. The invoice must have as
    // many lines, one link to the order, and one line link for each line.
    const std::string lineas = e->value("SELECT COUNT(*) AS V FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = 30001");
    EXPECT_EQ(e->value("SELECT COUNT(*) AS V FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = " + doc), lineas);
    EXPECT_EQ(
        e->value("SELECT COUNT(*) AS V FROM DOCTOS_VE_LIGAS WHERE DOCTO_VE_FTE_ID = 30001 AND DOCTO_VE_DEST_ID = " +
                 doc),
        "1");
    EXPECT_EQ(e->value("SELECT COUNT(*) AS V FROM DOCTOS_VE_LIGAS_DET D INNER JOIN DOCTOS_VE_LIGAS L ON "
                       "L.DOCTO_VE_LIGA_ID = D.DOCTO_VE_LIGA_ID WHERE L.DOCTO_VE_DEST_ID = " +
                       doc),
              lineas);

    // A purchase order and its date are copied together.
    const int otra = e->CreaDoctoVe(21004, 0, 0, 0, "F", "G03", "", error);
    ASSERT_NE(otra, 0) << error;
    EXPECT_EQ(e->value("SELECT ORDEN_COMPRA AS V FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + std::to_string(otra)),
              "OC-7781");
    // The order's date as the demo holds it: two days before the day the demo was made, which
    // need not be today.
    const std::string fechaOrden = "SELECT CAST(FECHA_ORDEN_COMPRA AS DATE) AS V FROM DOCTOS_VE WHERE DOCTO_VE_ID = ";
    // Without this check two missing dates would compare as equal and the next line would prove
    // nothing.
    ASSERT_NE(e->value(fechaOrden + "21004"), "");
    EXPECT_EQ(e->value(fechaOrden + std::to_string(otra)), e->value(fechaOrden + "21004"));
}

TEST_F(SalesInvoiceTest, AFailingRunLeavesNothing) {
    // The cases fail at different points: the folio, the header, and the electronic document,
    // which comes last and so has the most to undo. The shipping way has to be removed from the
    // order, from the client's addresses and from the catalogue before the call refuses.
    struct Case {
        const char* name;
        std::vector<std::string> setup;
        std::string error;
    } cases[] = {
        {"a folio already invoiced",
         {"UPDATE FOLIOS_VENTAS SET CONSECUTIVO = 2 WHERE FOLIO_VENTAS_ID = 3"},
         "Error general al crear la factura: La factura con folio \"F00000002\" ya existe en Microsip, no es posible "
         "continuar."},
        {"no shipping way",
         {"UPDATE DOCTOS_VE SET VIA_EMBARQUE_ID = NULL WHERE DOCTO_VE_ID = 21008",
          "UPDATE DIRS_CLIENTES SET VIA_EMBARQUE_ID = NULL WHERE CLIENTE_ID = 2", "DELETE FROM VIAS_EMBARQUE"},
         "Error general al crear la factura: [Encabezado] Docto: factura - Verifique la vía de embarque"},
        // Cash terms with no payment form to give: an income document cannot go without one.
        {"an empty catalogue of payment forms",
         {"DELETE FROM FORMAS_COBRO_CC"},
         "Error general al crear la factura: Ocurrió un error al momento de generar la factura electrónica. \r"
         "Xml :El CFDI no cumple la regla del SAT de método y forma de pago: un comprobante de ingreso lleva "
         "FormaPago."},
        {"the writer refuses the document",
         {"UPDATE DOCTOS_VE SET CLIENTE_ID = 4, CLAVE_CLIENTE = 'C0004', DIR_CLI_ID = 304 WHERE DOCTO_VE_ID = 21008"},
         "Error general al crear la factura: Ocurrió un error al momento de generar la factura electrónica. \r"
         "Xml :El RFC SAGL700812HT5 del receptor no tiene nombre fiscal registrado (RFCS_LCO)."},
    };
    // Besides the row counts, the list takes in the counter of series F and the status of the
    // order, which a failed run could change without adding a row.
    const char* counts[] = {"SELECT COUNT(*) AS V FROM DOCTOS_VE",
                            "SELECT COUNT(*) AS V FROM DOCTOS_VE_DET",
                            "SELECT COUNT(*) AS V FROM DOCTOS_VE_LIGAS",
                            "SELECT COUNT(*) AS V FROM USOS_FOLIOS_FISCALES",
                            "SELECT COUNT(*) AS V FROM FORMAS_COBRO_DOCTOS",
                            "SELECT COUNT(*) AS V FROM DOCTOS_IN",
                            "SELECT CONSECUTIVO AS V FROM FOLIOS_VENTAS WHERE FOLIO_VENTAS_ID = 3",
                            "SELECT ESTATUS AS V FROM DOCTOS_VE WHERE DOCTO_VE_ID = 21008"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = emisor();
        for (const auto& s : c.setup) e->run(s);
        std::vector<std::string> antes;
        for (const char* q : counts) antes.push_back(e->value(q));
        std::string error;
        EXPECT_EQ(e->CreaDoctoVe(21008, 0, 0, 0, "F", "G03", "", error), 0);
        EXPECT_EQ(error, c.error);
        std::vector<std::string> despues;
        for (const char* q : counts) despues.push_back(e->value(q));
        // Both readings come from the same open transaction, so they are equal only if CreaDoctoVe
        // has undone its own writes.
        EXPECT_EQ(despues, antes);
    }
}

TEST_F(SalesInvoiceTest, AgregaConsigCopiesOrFindsTheAddress) {
    auto e = emisor();
    // The preset text shows what each path does with the error: a new copy empties it, while
    // finding an existing address leaves it alone.
    std::string error = "untouched";
    // Client 2's main address to client 21: named after client 2, not a main address.
    const int copia = e->AgregaConsig(302, 21, error);
    ASSERT_NE(copia, 0) << error;
    EXPECT_EQ(error, "");
    // The copy can be used for invoicing though it is not a main address, and the line breaks
    // inside the street are kept.
    EXPECT_EQ(e->value("SELECT NOMBRE_CONSIG || '/' || ES_DIR_PPAL || '/' || USAR_PARA_FACTURAR || '/' || CALLE AS V "
                       "FROM DIRS_CLIENTES WHERE DIR_CLI_ID = " +
                       std::to_string(copia)),
              "Papelería La Pluma de Oro, S.A. de C.V./N/S/Calle Niños Héroes 145 Int. 3\r\nCol. Jesús García\r\n"
              "Villahermosa, Tabasco");
    // A consignee whose city is 0: NULL in the copy; its other values as they are.
    const int bodega = e->AgregaConsig(2124, 21, error);
    ASSERT_NE(bodega, 0) << error;
    EXPECT_EQ(
        e->value("SELECT COALESCE(CAST(CIUDAD_ID AS VARCHAR(9)), 'NULL') || '/' || ESTADO_ID || '/' || GLN || '/' || "
                 "NOMBRE_CONSIG AS V FROM DIRS_CLIENTES WHERE DIR_CLI_ID = " +
                 std::to_string(bodega)),
        "NULL/11/7501234500012/Bodega Tamulté");
    // The same name in other letter case: the existing address, nothing written, Error untouched.
    e->run("UPDATE DIRS_CLIENTES SET NOMBRE_CONSIG = 'BODEGA TAMULTÉ' WHERE DIR_CLI_ID = " + std::to_string(bodega));
    // Counted after the rename, so that an equal count afterwards shows no second copy was made.
    const std::string antes = e->value("SELECT COUNT(*) AS V FROM DIRS_CLIENTES");
    error = "untouched";
    EXPECT_EQ(e->AgregaConsig(2124, 21, error), bodega);
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(e->value("SELECT COUNT(*) AS V FROM DIRS_CLIENTES"), antes);

    // A source address that does not exist gives 0 with a message, and unlike the case above the
    // error is overwritten.
    EXPECT_EQ(e->AgregaConsig(999999, 21, error), 0);
    EXPECT_EQ(error, "No existe el consignatario fuente.");
}

// The runs below commit, which moves the counter of series F for good, so they are kept out of the
// suite whose tests count on the demo's values.
class ConcurrentSalesInvoiceTest : public IssueTest {};

TEST_F(ConcurrentSalesInvoiceTest, TwoRunsOnOneSeriesGetDistinctFolios) {
    // One slot for each thread, so neither writes where the other does; they are read only after
    // both have been joined.
    std::string folios[2], errors[2];
    std::vector<std::thread> runs;
    for (int i = 0; i < 2; ++i)
        runs.emplace_back([&, i] {
            auto e = emisor();
            // The orders differ, so the series is the only thing the two runs compete for and both
            // must succeed.
            if (e->CreaDoctoVe(i == 0 ? 21001 : 21008, 0, 0, 0, "F", "G03", "", errors[i]) != 0) {
                folios[i] = e->FolioFacVENuew;
                // The new counter reaches the other run only through this commit; an engine that
                // ends without it gives its folio back.
                e->tr().commit();
            }
        });
    for (auto& t : runs) t.join();
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], "");
    EXPECT_NE(folios[0], folios[1]);
    // Either run may be first, hence a set. The counter starts at 23, the runs take 23 and 24, and
    // 25 is left as the next number. This holds only if no invoice of series F was committed
    // earlier in the same database.
    EXPECT_EQ(std::set<std::string>({folios[0], folios[1]}), std::set<std::string>({"F00000023", "F00000024"}));
    EXPECT_EQ(value("SELECT CONSECUTIVO FROM FOLIOS_VENTAS WHERE FOLIO_VENTAS_ID = 3"), "25");
}

}  // namespace

namespace {

// Both this suite and the one above commit an invoice of order 21001. Since a second one is
// refused, the two tests cannot share one state of the database.
class OneInvoicePerSourceTest : public IssueTest {};

// Eight issuers of one order at once: the first makes the invoice, the others wait for its
// commit, find its link and are refused with nothing written.
TEST_F(OneInvoicePerSourceTest, EightRunsOnOneSourceMakeOneInvoice) {
    const std::string invoices = value("SELECT COUNT(*) FROM DOCTOS_VE WHERE TIPO_DOCTO = 'F'");
    // The refusal names the order by its folio, which is read here to build the expected message.
    const std::string source = value("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = 21001");
    std::vector<std::string> errors(8);
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < errors.size(); ++i)
        runs.emplace_back([&, i] {
            auto e = emisor();
            // The winner's commit makes its link to the order visible to the waiting runs. A
            // refused run has 0 here and goes without committing.
            if (e->CreaDoctoVe(21001, 0, 0, 0, "F", "G03", "", errors[i]) != 0) e->tr().commit();
        });
    for (auto& t : runs) t.join();
    // The order of the threads is open, so the messages are compared as a multiset: one empty,
    // seven refusals.
    std::multiset<std::string> got(errors.begin(), errors.end());
    std::multiset<std::string> expected{""};
    for (int i = 1; i < 8; ++i)
        expected.insert("Error general al crear la factura: El documento " + source + " ya se facturó anteriormente. ");
    EXPECT_EQ(got, expected);
    EXPECT_EQ(value("SELECT COUNT(*) FROM DOCTOS_VE WHERE TIPO_DOCTO = 'F'"), std::to_string(std::stoi(invoices) + 1));
    // Counts the invoices linked to the order, not the link rows, so it stays 1 however many links
    // one invoice has.
    EXPECT_EQ(value("SELECT COUNT(DISTINCT DOCTO_VE_DEST_ID) FROM DOCTOS_VE_LIGAS WHERE DOCTO_VE_FTE_ID = 21001"), "1");
}

}  // namespace
