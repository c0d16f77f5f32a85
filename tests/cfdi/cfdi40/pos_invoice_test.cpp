// Point-of-sale invoices from the demo's tickets: folios by series length, the header's values,
// failures that leave nothing, the ticket's payments as payment forms, and the application.
#include <gtest/gtest.h>

#include "issue_fixture.h"

#include <set>
#include <thread>
#include <vector>

namespace {

using cfdi40_test::Emisor;
using cfdi40_test::IssueTest;

// Runs the engine's point-of-sale calls against the demo's database and reads the stored rows
// back. NuevaFacturaPv takes a folio and writes the header, CopiarDetallePv brings in the ticket's
// lines, FormasCobroPV its payments, and AplicaDoctoPv marks the invoice applied; the later calls
// need the id that the first returns. The tests of this fixture never commit, so what a case
// changes goes with its engine. Results are read through the same engine, because its uncommitted
// rows are visible there.
class PosInvoiceTest : public IssueTest {
protected:
    // The values are pasted into the statement as they are, so serie and modalidad must hold no
    // quotes. The row is of type F, and with modalidad "CFD" it is one that the numbering does not
    // draw from.
    static std::string insertaSerie(int id, const std::string& serie, int consecutivo,
                                    const std::string& modalidad = "CFDI") {
        return "INSERT INTO FOLIOS_VENTAS (FOLIO_VENTAS_ID, SISTEMA, TIPO_DOCTO, SERIE, CONSECUTIVO, "
               "MODALIDAD_FACTURACION) "
               "VALUES (" +
               std::to_string(id) + ", 'PV', 'F', '" + serie + "', " + std::to_string(consecutivo) + ", '" + modalidad +
               "')";
    }
};

TEST_F(PosInvoiceTest, FoliosBySeries) {
    // A folio has nine characters: the series, then the counter padded with zeros. AB with counter
    // 5 gives AB + 0000005, and F with 123 gives F + 00000123. Without a CFDI row the number is 0
    // and no counter moves, so the CFD row of FC stays at 9. F with 123456789 would need ten
    // characters and is refused, its counter kept.
    struct Case {
        const char* name;
        std::vector<std::string> setup;
        std::string serie;
        std::string folio;    // "" when refused
        std::string uso;      // USOS_FOLIOS_FISCALES.FOLIO
        std::string counter;  // the series' counter afterwards ("" without a row)
    } cases[] = {
        {"one letter",
         {"UPDATE FOLIOS_VENTAS SET CONSECUTIVO = 123 WHERE FOLIO_VENTAS_ID = 3"},
         "F",
         "F00000123",
         "123",
         "124"},
        {"two letters", {insertaSerie(2181, "AB", 5)}, "AB", "AB0000005", "5", "6"},
        {"three letters", {insertaSerie(2182, "ABC", 5)}, "ABC", "ABC000005", "5", "6"},
        {"no CFDI row of the series", {}, "Z", "Z00000000", "0", ""},
        {"a series in mode CFD", {insertaSerie(2183, "FC", 9, "CFD")}, "FC", "FC0000000", "0", "9"},
        {"empty series", {}, "", "", "", ""},
        {"four letters", {}, "ABCD", "", "", ""},
        {"nine digits after one letter",
         {"UPDATE FOLIOS_VENTAS SET CONSECUTIVO = 123456789 WHERE FOLIO_VENTAS_ID = 3"},
         "F",
         "",
         "",
         "123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case keeps the setups apart: two cases set the counter of row 3 to
        // different values, and neither may see the other's.
        auto e = emisor();
        for (const auto& s : c.setup) e->run(s);
        const std::string usos = e->value("SELECT COUNT(*) AS V FROM USOS_FOLIOS_FISCALES");
        const std::string facturas = e->value("SELECT COUNT(*) AS V FROM DOCTOS_PV");
        std::string error;
        const int id = e->NuevaFacturaPv(cfdi40_test::facturaPv(c.serie), error);
        // The lowest id makes the choice of row definite when a series has several of type F. For
        // F it must be row 3, the one the setups change.
        const std::string counter = e->value("SELECT FIRST 1 CONSECUTIVO AS V FROM FOLIOS_VENTAS WHERE SERIE = '" +
                                             c.serie + "' AND TIPO_DOCTO = 'F' ORDER BY FOLIO_VENTAS_ID");
        EXPECT_EQ(counter, c.counter);
        // A refusal gives id 0 and an exact message, prefixes and spaces included. The counts are
        // read in the still open transaction, so they match only if the call left no rows of its
        // own behind.
        if (c.folio.empty()) {
            EXPECT_EQ(id, 0);
            EXPECT_EQ(error, "Al asignar el folio   Al asignar folio No es posible formar el folio de la serie " +
                                 c.serie + ".");
            EXPECT_EQ(e->value("SELECT COUNT(*) AS V FROM USOS_FOLIOS_FISCALES"), usos);
            EXPECT_EQ(e->value("SELECT COUNT(*) AS V FROM DOCTOS_PV"), facturas);
            continue;
        }
        ASSERT_NE(id, 0) << error;
        const std::string doc = std::to_string(id);
        EXPECT_EQ(e->value("SELECT FOLIO AS V FROM DOCTOS_PV WHERE DOCTO_PV_ID = " + doc), c.folio);
        // The folio's use keeps the bare number, without series or padding: 123 where the invoice
        // has F00000123.
        EXPECT_EQ(e->value("SELECT FOLIO AS V FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = 'PV' AND DOCTO_ID = " + doc),
                  c.uso);
    }
}

TEST_F(PosInvoiceTest, TheHeaderTakesTheArgumentsAndTheSeriesMode) {
    // The expected text joins eight columns with slashes. "Factura del ticket" has 18 characters
    // and is stored whole, while 250 are cut to 200. A CFD series changes only the mode: ES_CFD is
    // S in that case too.
    struct Case {
        const char* name;
        std::vector<std::string> setup;
        std::string serie;
        std::string descripcion;
        std::string expected;  // ES_CFD/MODALIDAD/LUGAR/DESCRIPCION length/TIPO/SISTEMA_ORIGEN/USO_CFDI/METODO
    } cases[] = {
        {"a CFDI series", {}, "FP", "Factura del ticket", "S/CFDI/1/18/F/PV/G03/PUE"},
        {"a series in mode CFD", {insertaSerie(2185, "FC", 1, "CFD")}, "FC", "Factura", "S/CFD/1/7/F/PV/G03/PUE"},
        {"no main place of issue",
         {"UPDATE LUGARES_EXPEDICION SET ES_PPAL = 'N'"},
         "FP",
         std::string(250, 'x'),
         "S/CFDI/NULL/200/F/PV/G03/PUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = emisor();
        for (const auto& s : c.setup) e->run(s);
        auto f = cfdi40_test::facturaPv(c.serie);
        f.dDescripcion = c.descripcion;
        std::string error;
        const int id = e->NuevaFacturaPv(f, error);
        ASSERT_NE(id, 0) << error;
        // A NULL in a || chain would make the whole text NULL, so the place of issue, which one
        // case leaves out, is turned into the word NULL first.
        EXPECT_EQ(
            e->value(
                "SELECT ES_CFD || '/' || MODALIDAD_FACTURACION || '/' || COALESCE(CAST(LUGAR_EXPEDICION_ID AS "
                "VARCHAR(9)), 'NULL') || '/' || CHAR_LENGTH(DESCRIPCION) || '/' || TIPO_DOCTO || '/' || "
                "SISTEMA_ORIGEN || '/' || USO_CFDI || '/' || METODO_PAGO_SAT AS V FROM DOCTOS_PV WHERE DOCTO_PV_ID = " +
                std::to_string(id)),
            c.expected);
    }
}

TEST_F(PosInvoiceTest, AHeaderThatCannotBeWrittenLeavesNoFolioBehind) {
    auto e = emisor();
    const std::string usos = e->value("SELECT COUNT(*) AS V FROM USOS_FOLIOS_FISCALES");
    // Row 21 holds the counter that an invoice of series FP would move. It is read before and
    // after in one transaction, so the failed call must put it back itself, without help from the
    // engine's rollback.
    const std::string counter = e->value("SELECT CONSECUTIVO AS V FROM FOLIOS_VENTAS WHERE FOLIO_VENTAS_ID = 21");
    auto f = cfdi40_test::facturaPv("FP");
    f.CajaId = 999;  // no such register
    std::string error;
    EXPECT_EQ(e->NuevaFacturaPv(f, error), 0);
    // Only the part of the database's message that names the broken constraint is looked for, not
    // the whole text.
    EXPECT_NE(error.find("FOREIGN KEY"), std::string::npos) << error;
    EXPECT_EQ(e->value("SELECT COUNT(*) AS V FROM USOS_FOLIOS_FISCALES"), usos);
    EXPECT_EQ(e->value("SELECT CONSECUTIVO AS V FROM FOLIOS_VENTAS WHERE FOLIO_VENTAS_ID = 21"), counter);
}

TEST_F(PosInvoiceTest, PaymentsBecomeThePaymentFormsAndTheInvoiceIsApplied) {
    auto e = emisor();
    std::string error;
    const int id = e->NuevaFacturaPv(cfdi40_test::facturaPv("FP"), error);
    ASSERT_NE(id, 0) << error;
    const std::string doc = std::to_string(id);
    ASSERT_TRUE(e->CopiarDetallePv(21501, id, "N", error)) << error;
    ASSERT_TRUE(e->FormasCobroPV(21501, id, error)) << error;
    // The forms are listed by descending id. The ticket's payment with form 2 carries account 9876
    // and 200.00; the one with form 1 has an empty account, not a NULL one, which would print as
    // NULL. Its amount is compared with the payment's IMPORTE_MON_DOC.
    EXPECT_EQ(
        e->value("SELECT LIST(FORMA_COBRO_ID || ':' || COALESCE(NUM_CTA_PAGO, 'NULL') || ':' || REFERENCIA || ':' || "
                 "CLAVE_SIS_FORMA_COB || ':' || IMPORTE, ',') AS V FROM (SELECT * FROM FORMAS_COBRO_DOCTOS WHERE "
                 "NOM_TABLA_DOCTOS = 'DOCTOS_PV' AND DOCTO_ID = " +
                 doc + " ORDER BY FORMA_COBRO_ID DESC)"),
        "2:9876::PV:200.00,1:::PV:" +
            e->value("SELECT IMPORTE_MON_DOC AS V FROM DOCTOS_PV_COBROS WHERE DOCTO_PV_COBRO_ID = 21522"));
    ASSERT_TRUE(e->AplicaDoctoPv(id, "N", "N", error)) << error;
    // Applied means APLICADO is S, and net plus taxes must equal the ticket's own sum, so copying
    // the lines has lost no amount.
    EXPECT_EQ(
        e->value("SELECT APLICADO || '/' || (IMPORTE_NETO + TOTAL_IMPUESTOS) AS V FROM DOCTOS_PV WHERE DOCTO_PV_ID = " +
                 doc),
        "S/" + e->value("SELECT IMPORTE_NETO + TOTAL_IMPUESTOS AS V FROM DOCTOS_PV WHERE DOCTO_PV_ID = 21501"));

    // Payments that are not received ("C") give no payment forms.
    e->run("UPDATE DOCTOS_PV_COBROS SET TIPO = 'D' WHERE DOCTO_PV_ID = 21502");
    EXPECT_TRUE(e->FormasCobroPV(21502, id, error));
    // The two rows are those copied from ticket 21501 above: the call for 21502 succeeded without
    // adding to them or removing them.
    EXPECT_EQ(
        e->value("SELECT COUNT(*) AS V FROM FORMAS_COBRO_DOCTOS WHERE NOM_TABLA_DOCTOS = 'DOCTOS_PV' AND DOCTO_ID = " +
                 doc),
        "2");

    // Cleared so that the text compared next can only come from the failing call.
    error.clear();
    EXPECT_FALSE(e->CopiarDetallePv(21501, 999999, "N", error));
    EXPECT_EQ(error, "Al generar los detalles de la factura.");
}

}  // namespace

namespace {

// This test commits, so its invoice outlives the engine that made it. As a suite of its own it
// goes through the suite set-up apart from the tests above.
class OneInvoicePerTicketTest : public IssueTest {};

// Eight self-invoicings of one ticket at once, each checking the ticket and then writing its
// invoice: the first is accepted, the others wait for its commit and are refused as invoiced.
TEST_F(OneInvoicePerTicketTest, EightRunsOnOneTicketMakeOneInvoice) {
    sql("UPDATE DOCTOS_PV SET FECHA = CURRENT_DATE WHERE DOCTO_PV_ID = 26001");
    const std::string invoices = value("SELECT COUNT(*) FROM DOCTOS_PV WHERE TIPO_DOCTO = 'F'");
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock.
    std::vector<std::string> errors(8);
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < errors.size(); ++i)
        runs.emplace_back([&, i] {
            // Each thread has its own engine and so its own transaction; without that there would
            // be no commit for the others to wait for.
            auto e = emisor();
            std::string folDoc, tipo, oCompra;
            // The check and the writing below share one transaction. A refused run returns here
            // without committing, and its engine rolls back.
            const int ticket = e->ValidacionesTicket("123", "VM", errors[i], folDoc, tipo, oCompra);
            if (ticket == 0) return;
            const int factura = e->NuevaFacturaPv(cfdi40_test::facturaPv("FP"), errors[i]);
            // The commit comes only after both header and lines are written, so no other run can
            // see an invoice without its lines.
            if (factura != 0 && e->CopiarDetallePv(ticket, factura, "N", errors[i])) e->tr().commit();
        });
    for (auto& t : runs) t.join();
    // Which thread wins is not fixed, so the messages are compared without order: one empty and
    // seven equal refusals. Any other failure in a thread would show up as a different text.
    std::multiset<std::string> expected{""};
    for (int i = 1; i < 8; ++i) expected.insert("El ticket 000000123 ya se facturó anteriormente. ");
    EXPECT_EQ(std::multiset<std::string>(errors.begin(), errors.end()), expected);
    EXPECT_EQ(value("SELECT COUNT(*) FROM DOCTOS_PV WHERE TIPO_DOCTO = 'F'"), std::to_string(std::stoi(invoices) + 1));
    EXPECT_EQ(value("SELECT COUNT(*) FROM DOCTOS_PV_LIGAS WHERE DOCTO_PV_FTE_ID = 26001"), "1");
}

}  // namespace
