// The engine's other CFDI 3.3 writers on the demo's invoice F00000022 (24001, made from remission
// R00000001) and ticket TK2200001 (24501), changed case by case inside the engine's own
// transaction: what they store held against the tax authority's tools, their edge cases as
// tables on the XML text, their refusals, GeneraCFD, InsertaAdd and ValidaCadena.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <pugixml.hpp>

#include "../common/sat_transform.h"
#include "erp/program_folder.h"
#include "fixture.h"
#include "platform/text/base64.h"
#include "support/files.h"

namespace {

using cfdi33_test::InvoicingTest;

// The detail rows of both documents have fixed ids as well, which line() works out.
constexpr int kFactura = 24001;
constexpr int kTicket = 24501;
const std::string kFacturaId = std::to_string(kFactura);
const std::string kTicketId = std::to_string(kTicket);

// Runs a writer inside an engine's open transaction and compares what it stored. Changes made this
// way are never committed, so the cases need no clean-up and cannot affect one another.
// Conversely, value() reads committed data and does not see them.
class OtherWritersTest : public InvoicingTest {
protected:
    // `returned` is what the writer gave back and `stored` what the folio use holds afterwards;
    // they need not be equal. `error` also carries a caught exception, marked "raised: ". `sello`
    // is filled for tickets only.
    struct Result {
        std::string returned, stored, error, cadena, sello;
    };

    enum class Writer { Ventas, Ticket };

    // Runs the changes in the engine's transaction, recomputes the document's totals, writes its
    // XML and reads back what the transaction stored; the engine's end rolls it all back.
    static Result write(Writer w, const std::vector<std::string>& changes, bool sellos = true) {
        auto e = engine();
        std::string error;
        // Without this step the engine has no certificate or key, which is how the refusal cases
        // get an engine that cannot seal.
        if (sellos) {
            EXPECT_TRUE(e->AbrirSellos("csd.cer", "csd.key", "12345678a", error)) << error;
        }
        // The changes come before the totals are recomputed, so a new price, discount or article
        // already counts in the amounts that the writer reads.
        for (const auto& statement : changes) {
            auto& q = e->IBQuery4();
            q.sql(statement);
            q.execute();
        }
        Result r;
        auto& q = e->IBQuery4();
        if (w == Writer::Ventas) {
            e->CalcTotVe(kFactura, "S");
            r.returned = e->GeneraXmlVE33(kFactura, "F", r.error);
        } else {
            // The procedure is run by selecting from it; its result is not used, only its
            // recalculation of the ticket.
            q.sql("SELECT TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_PV(" + kTicketId + ", 'N', 'N', 1)");
            q.open();
            q.close();
            try {
                r.returned = e->GeneraXML33(kTicket, "F", r.error);
            } catch (const std::exception& x) {
                // The mark lets a table of cases tell a refusal that was raised from one returned
                // through the error argument.
                r.error = std::string("raised: ") + x.what();
            }
            r.sello = e->gSello;
        }
        r.cadena = e->gCadenaOriginal;
        // Read through the engine's own query, since the row is not committed and another
        // connection would not see it.
        q.sql("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE DOCTO_ID = :ID AND SISTEMA = :SISTEMA");
        q.setInt("ID", w == Writer::Ventas ? kFactura : kTicket).setText("SISTEMA", w == Writer::Ventas ? "VE" : "PV");
        q.open();
        r.stored = q.eof() ? std::string() : q.field("XML").asString();
        return r;
    }

    // The attribute of the n-th element of that local name in document order, "(none)" when absent.
    static std::string attribute(const std::string& xml, const std::string& element, const std::string& name,
                                 int n = 0) {
        pugi::xml_document doc;
        doc.load_string(xml.c_str());
        // Matches by local name because prefixes vary: the sales writer can emit a Traslado with a
        // default namespace where the ticket writer uses the cfdi prefix.
        auto nodes = doc.select_nodes(("//*[local-name()='" + element + "']").c_str());
        // Differs from "(none)", so a failed check shows whether the element or only its attribute
        // was missing.
        if (n >= static_cast<int>(nodes.size())) return "(no element)";
        pugi::xml_attribute a = nodes[n].node().attribute(name.c_str());
        return a ? a.value() : "(none)";
    }

    // The stored document passes xmllint with the schema, its cadena is xsltproc's and its seal
    // verifies with the certificate it carries.
    static void expectAuthorityAccepts(const Result& r) {
        EXPECT_EQ(cfdi_test::schemaErrors33(r.stored), "");
        // Computes the cadena a second time with the authority's own stylesheet. Trailing newlines
        // are dropped because they belong to the tool's output and not to the text that was
        // sealed.
        const std::string cadena = cfdi_test::withoutTrailingNewlines(
            cfdi_test::xsltproc(cfdi_test::satTransform("3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt"), r.stored));
        EXPECT_EQ(cadena, r.cadena);
        // The certificate is taken from the document, so this also proves that the embedded
        // certificate belongs to the key that made the seal.
        EXPECT_EQ(cfdi_test::signatureErrors(text::base64Decode(attribute(r.stored, "Comprobante", "Certificado")),
                                             attribute(r.stored, "Comprobante", "Sello"), cadena),
                  "");
    }

    // The texts are searched in the raw XML, so they also fix the order of attributes and the
    // number of decimals wherever they span them.
    struct Case {
        const char* name;
        std::vector<std::string> changes;
        std::vector<std::string> present;  // texts the stored document holds
        std::vector<std::string> absent;   // texts it does not
    };
    // Each case gets its own engine through write(), so its changes are gone before the next one
    // starts. The ASSERT leaves only this function: after an unexpected error the remaining cases
    // of the table are skipped.
    static void expectCases(Writer w, const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            Result r = write(w, c.changes);
            ASSERT_EQ(r.error, "") << c.name;
            for (const auto& text : c.present)
                EXPECT_NE(r.stored.find(text), std::string::npos) << c.name << ": " << text;
            for (const auto& text : c.absent)
                EXPECT_EQ(r.stored.find(text), std::string::npos) << c.name << ": " << text;
        }
    }

    static std::string line(int docto, int n) { return std::to_string(docto == kFactura ? 24100 + n : 24510 + n); }
};

// The unchanged invoice, first against the schema, stylesheet and seal checks, then value by
// value. Because nothing is changed, the committed totals in the database can serve as the
// expected ones.
TEST_F(OtherWritersTest, SalesDocumentPassesTheTaxAuthoritysTools) {
    Result r = write(Writer::Ventas, {});
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.returned.starts_with("<?xml version=\"1.0\"?>")) << r.returned.substr(0, 60);
    // The two texts differ from their first line: the returned declaration names no encoding, the
    // stored one names UTF-8. An ASSERT, because the checks that follow parse the stored text.
    ASSERT_TRUE(r.stored.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << r.stored.substr(0, 60);
    expectAuthorityAccepts(r);

    EXPECT_EQ(attribute(r.stored, "Comprobante", "Serie"), "F");
    EXPECT_EQ(attribute(r.stored, "Comprobante", "Folio"), "22");
    EXPECT_EQ(attribute(r.stored, "Comprobante", "FormaPago"), "03");  // the 300.00 payment
    EXPECT_EQ(attribute(r.stored, "Comprobante", "MetodoPago"), "PUE");
    EXPECT_EQ(attribute(r.stored, "Comprobante", "TipoCambio"), "1");
    EXPECT_EQ(attribute(r.stored, "Comprobante", "Descuento"), "0.00");
    EXPECT_EQ(attribute(r.stored, "Comprobante", "LugarExpedicion"), "86000");
    EXPECT_EQ(attribute(r.stored, "Emisor", "Rfc"), "EKU9003173C9");
    EXPECT_EQ(attribute(r.stored, "Receptor", "UsoCFDI"), "G03");
    // 1.5 notebooks keep their decimals; whole quantities are written without them.
    EXPECT_EQ(attribute(r.stored, "Concepto", "Cantidad", 0), "1.50");
    // 1.50 times 80.1000 gives 120.15. The unit value has four decimals, the amount two.
    EXPECT_EQ(attribute(r.stored, "Concepto", "Importe", 0), "120.15");
    EXPECT_EQ(attribute(r.stored, "Concepto", "ValorUnitario", 0), "80.1000");
    EXPECT_EQ(attribute(r.stored, "Concepto", "Cantidad", 1), "10");
    // The sales writer states a discount of 0.00 on every line, where the ticket writer leaves the
    // attribute out of the document.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(attribute(r.stored, "Concepto", "Descuento", i), "0.00") << i;

    // Two lines of IVA 16 % and one of IEPS 8 % (with its IVA): the document level sums them by
    // tax and rate, and its total is the ERP's.
    pugi::xml_document doc;
    doc.load_string(r.stored.c_str());
    // Starts from the root's direct children, so it selects only the document's own tax rows;
    // those of the lines lie deeper, inside Conceptos.
    auto traslados = doc.select_nodes("/*/*[local-name()='Impuestos']/*/*");
    ASSERT_EQ(traslados.size(), 2u);
    // Sums the invoice's tax rows of one kind and rounds the sum to two decimals, as the document
    // states it. It goes through value() and sees committed rows only, which is enough because
    // this test changes nothing.
    auto suma = [&](const char* impuesto) {
        return value(
            "SELECT CAST(SUM(A.IMPORTE_IMPUESTO) AS NUMERIC(18,2)) FROM IMPUESTOS_DOCTOS_VE_DET A JOIN IMPUESTOS C "
            "ON C.IMPUESTO_ID = A.IMPUESTO_ID JOIN TIPOS_IMPUESTOS B ON B.TIPO_IMPTO_ID = C.TIPO_IMPTO_ID "
            "WHERE A.DOCTO_VE_ID = " +
            kFacturaId + " AND B.NOMBRE = '" + impuesto + "'");
    };
    // The rows are expected with IEPS (003) before IVA (002), so the positions matter here.
    EXPECT_EQ(std::string(traslados[0].node().attribute("Impuesto").value()), "003");
    EXPECT_EQ(std::string(traslados[0].node().attribute("TasaOCuota").value()), "0.080000");
    // Compared as numbers, so that the way each side writes its decimals plays no part; the number
    // of decimals is checked separately at the end.
    EXPECT_EQ(std::stod(traslados[0].node().attribute("Importe").value()), std::stod(suma("IEPS")));
    EXPECT_EQ(std::string(traslados[1].node().attribute("Impuesto").value()), "002");
    EXPECT_EQ(std::string(traslados[1].node().attribute("TasaOCuota").value()), "0.160000");
    EXPECT_EQ(std::stod(traslados[1].node().attribute("Importe").value()), std::stod(suma("IVA")));
    const std::string total =
        doc.select_node("/*/*[local-name()='Impuestos']").node().attribute("TotalImpuestosTrasladados").value();
    EXPECT_EQ(std::stod(total),
              std::stod(value("SELECT TOTAL_IMPUESTOS FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + kFacturaId)));
    // Counts the point and what follows it: "12.34" has five characters with the point at index 2,
    // which leaves 3, that is two decimals.
    EXPECT_EQ(total.size() - total.find('.'), 3u) << total;
}

// The ticket's counterpart of the sales test. It shows where this writer differs: it returns
// exactly what it stores, keeps the seal in the engine, and omits the exchange rate and a discount
// of zero.
TEST_F(OtherWritersTest, TicketPassesTheTaxAuthoritysTools) {
    Result r = write(Writer::Ticket, {});
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.returned.starts_with("<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" Version=\"3.3\""))
        << r.returned.substr(0, 100);
    EXPECT_EQ(r.stored, r.returned);
    expectAuthorityAccepts(r);
    EXPECT_EQ(r.sello, attribute(r.stored, "Comprobante", "Sello"));

    EXPECT_EQ(attribute(r.stored, "Comprobante", "Serie"), "FP");
    EXPECT_EQ(attribute(r.stored, "Comprobante", "Folio"), "1");
    EXPECT_EQ(attribute(r.stored, "Comprobante", "FormaPago"), "01");
    EXPECT_EQ(attribute(r.stored, "Comprobante", "MetodoPago"), "PUE");
    EXPECT_EQ(attribute(r.stored, "Comprobante", "TipoCambio"), "(none)");
    EXPECT_EQ(attribute(r.stored, "Comprobante", "Descuento"), "(none)");
    // The address is the main one: the customer's own name.
    EXPECT_EQ(attribute(r.stored, "Receptor", "Nombre"), value("SELECT NOMBRE FROM CLIENTES WHERE CLIENTE_ID = 1"));
    EXPECT_EQ(attribute(r.stored, "Receptor", "UsoCFDI"), "G03");
    EXPECT_EQ(attribute(r.stored, "Concepto", "Cantidad", 0), "2");
    EXPECT_EQ(attribute(r.stored, "Concepto", "Cantidad", 1), "1.50");
    EXPECT_EQ(attribute(r.stored, "Concepto", "Importe", 1), "57.75");
    // Every element carries the root's prefix; a line's IEPS and IVA rows (written in this
    // order) in one Traslados, the row read last first; the ticket's own rows likewise.
    EXPECT_NE(r.stored.find("<cfdi:Concepto ClaveProdServ="), std::string::npos);
    // IEPS enters the base of IVA: 35.00 at 8 % is 2.80, so the IVA base is 37.80. 16 % of that is
    // 6.048, which is rounded to 6.05 and written with four decimals.
    EXPECT_NE(r.stored.find("<cfdi:Impuestos><cfdi:Traslados><cfdi:Traslado Base=\"37.80\" Impuesto=\"002\" "
                            "TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" Importe=\"6.0500\"/><cfdi:Traslado "
                            "Base=\"35.00\" Impuesto=\"003\" TipoFactor=\"Tasa\" TasaOCuota=\"0.080000\" "
                            "Importe=\"2.8000\"/></cfdi:Traslados></cfdi:Impuestos>"),
              std::string::npos)
        << r.stored;
    // At document level the amounts have two decimals. IVA is 6.05 from the first line and 9.24
    // from the second (57.75 at 16 %), together 15.29; with the IEPS of 2.80 the total is 18.09.
    EXPECT_NE(r.stored.find("<cfdi:Impuestos TotalImpuestosTrasladados=\"18.09\"><cfdi:Traslados><cfdi:Traslado "
                            "Impuesto=\"003\" TipoFactor=\"Tasa\" TasaOCuota=\"0.080000\" Importe=\"2.80\"/>"
                            "<cfdi:Traslado Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" "
                            "Importe=\"15.29\"/></cfdi:Traslados></cfdi:Impuestos></cfdi:Comprobante>"),
              std::string::npos);
}

TEST_F(OtherWritersTest, SalesDocumentEdgeCases) {
    // Fallbacks the table covers: "@" as series means that no Serie is written; without a payment,
    // or when the form of the largest one has no fiscal key, FormaPago is 99; the place of issue
    // comes from the warehouse of the linked source document, and is empty when there is no link
    // either.
    const std::string f = kFacturaId;
    // Rounding, traced: 2.4 times 10.12346 is 24.296304, written 24.30, while the unit value
    // becomes 10.1235. A customer without taxes loses every row that has a Base, but the document
    // level still states one IVA row of 0. Hyphens and blanks leave the RFC, and its small letters
    // stay as they are.
    expectCases(
        Writer::Ventas,
        {
            {"series @",
             {"UPDATE FOLIOS_FISCALES SET SERIE = '@' WHERE FOLIOS_FISCALES_ID = 1"},
             {"Folio=\"22\""},
             {"Serie="}},
            {"dollars at their rate",
             {"UPDATE DOCTOS_VE SET MONEDA_ID = 2, TIPO_CAMBIO = 17.25 WHERE DOCTO_VE_ID = " + f},
             {"Moneda=\"USD\"", "TipoCambio=\"17.25\""},
             {}},
            {"quantities and unit values",
             {"UPDATE DOCTOS_VE_DET SET UNIDADES = 2.4, PRECIO_UNITARIO = 10.12346 WHERE DOCTO_VE_DET_ID = " +
              line(kFactura, 1)},
             {"Cantidad=\"2.40\"", "ValorUnitario=\"10.1235\"", "Importe=\"24.30\""},
             {}},
            {"a discount",
             {"UPDATE DOCTOS_VE SET DSCTO_PCTJE = 10 WHERE DOCTO_VE_ID = " + f},
             {"Descuento=\"38.02\""},
             {"Descuento=\"0.00\""}},
            {"no payment", {"DELETE FROM FORMAS_COBRO_DOCTOS WHERE DOCTO_ID = " + f}, {"FormaPago=\"99\""}, {}},
            {"largest payment's form without a fiscal key",
             {"UPDATE FORMAS_COBRO_CC SET CLAVE_FISCAL = NULL WHERE FORMA_COBRO_CC_ID = 3"},
             {"FormaPago=\"99\""},
             {}},
            {"place of issue from the source's warehouse",
             {"UPDATE DOCTOS_VE SET LUGAR_EXPEDICION_ID = NULL WHERE DOCTO_VE_ID = " + f,
              "UPDATE DOCTOS_VE SET ALMACEN_ID = 2 WHERE DOCTO_VE_ID = 30010"},
             {"LugarExpedicion=\"64000\""},
             {}},
            {"no place of issue at all",
             {"UPDATE DOCTOS_VE SET LUGAR_EXPEDICION_ID = NULL WHERE DOCTO_VE_ID = " + f,
              "DELETE FROM DOCTOS_VE_LIGAS WHERE DOCTO_VE_DEST_ID = " + f},
             {"LugarExpedicion=\"\""},
             {}},
            {"a tax row of 0",
             {"UPDATE DOCTOS_VE_DET SET ARTICULO_ID = 1054 WHERE DOCTO_VE_DET_ID = " + line(kFactura, 2)},
             {"TasaOCuota=\"0.000000\" Importe=\"0.00\"/>"},
             {}},
            {"no taxes",
             {"UPDATE CLIENTES SET COBRAR_IMPUESTOS = 'N' WHERE CLIENTE_ID = 2"},
             {"TotalImpuestosTrasladados=\"0.00\"><cfdi:Traslados><Traslado xmlns=\"http://www.sat.gob.mx/cfd/3\" "
              "Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.000000\" Importe=\"0.00\"/></cfdi:Traslados>"},
             {"Base="}},
            {"an RFC in small letters",
             {"UPDATE DIRS_CLIENTES SET RFC_CURP = 'plo-950315 kj2' WHERE DIR_CLI_ID = 302"},
             {"Rfc=\"plo950315kj2\""},
             {}},
        });
}

TEST_F(OtherWritersTest, TicketEdgeCases) {
    const std::string t = kTicketId;
    // A second payment with another form, added to the one the ticket already has, so that the
    // writer has two keys to state.
    const std::string payment =
        "INSERT INTO FORMAS_COBRO_DOCTOS (FORMA_COBRO_DOC_ID, NOM_TABLA_DOCTOS, DOCTO_ID, "
        "FORMA_COBRO_ID, CLAVE_SIS_FORMA_COB, IMPORTE) VALUES (-1, 'DOCTOS_PV', " +
        t + ", 4, 'PV', 1)";
    // Where the rules differ from the sales writer's: the ticket joins the keys of its payments
    // with a comma ("01,04"), rounds the unit value to two decimals (10.12346 gives 10.12, not
    // 10.1235), and writes the lines' tax amounts with four. A missing CFDI use becomes G01, and
    // the consignee's name replaces the customer's when the address has one.
    expectCases(
        Writer::Ticket,
        {
            {"payments 01 and 04", {payment}, {"FormaPago=\"01,04\""}, {}},
            {"no payment", {"DELETE FROM FORMAS_COBRO_DOCTOS WHERE DOCTO_ID = " + t}, {"FormaPago=\"99\""}, {}},
            {"a consignee of its own",
             {"UPDATE DIRS_CLIENTES SET NOMBRE_CONSIG = 'Sucursal Centro' WHERE DIR_CLI_ID = 301"},
             {"Nombre=\"Sucursal Centro\""},
             {}},
            {"no CFDI use", {"UPDATE DOCTOS_PV SET USO_CFDI = NULL WHERE DOCTO_PV_ID = " + t}, {"UsoCFDI=\"G01\""}, {}},
            {"unit values with two decimals",
             {"UPDATE DOCTOS_PV_DET SET PRECIO_UNITARIO = 10.12346 WHERE DOCTO_PV_DET_ID = " + line(kTicket, 2)},
             {"ValorUnitario=\"10.12\""},
             {}},
            {"a discount under a peso",
             {"UPDATE DOCTOS_PV SET TIPO_DSCTO = 'I', DSCTO_IMPORTE = 0.40 WHERE DOCTO_PV_ID = " + t},
             {"Descuento=\"0.40\""},
             {}},
            {"a tax row of 0",
             {"UPDATE DOCTOS_PV_DET SET ARTICULO_ID = 1054 WHERE DOCTO_PV_DET_ID = " + line(kTicket, 2)},
             {"TasaOCuota=\"0.000000\" Importe=\"0.0000\"/>"},
             {}},
            {"no taxes",
             {"UPDATE CLIENTES SET COBRAR_IMPUESTOS = 'N' WHERE CLIENTE_ID = 1"},
             {"TotalImpuestosTrasladados=\"0.00\"><cfdi:Traslados><cfdi:Traslado Impuesto=\"002\" TipoFactor=\"Tasa\" "
              "TasaOCuota=\"0.000000\" Importe=\"0.00\"/></cfdi:Traslados>"},
             {"Base="}},
            {"series @",
             {"UPDATE FOLIOS_FISCALES SET SERIE = '@' WHERE FOLIOS_FISCALES_ID = 2"},
             {"Folio=\"1\""},
             {"Serie="}},
        });
}

// Each refusal has to leave its message, an empty result and no stored XML. The last is read
// inside the writer's own transaction, so the document must not have been stored even
// provisionally.
TEST_F(OtherWritersTest, RefusedDocumentsStoreNothing) {
    // Hides the class's Case: here a row also names its writer and the exact message, and can ask
    // for an engine without the issuer's key. That last field defaults to true, so most rows leave
    // it out.
    struct Case {
        const char* name;
        Writer writer;
        std::vector<std::string> changes;
        std::string error;
        bool sellos = true;
    } cases[] = {
        {"sales line without additional data",
         Writer::Ventas,
         {"DELETE FROM DATOS_ADICIONALES WHERE ELEM_ID = 1049 AND NOM_TABLA = 'ARTICULOS'"},
         "El artículo BOT-001 (renglón 3) no tiene clave SAT registrada en Microsip."},
        {"sales line whose unit has no row",
         Writer::Ventas,
         {"UPDATE ARTICULOS SET UNIDAD_VENTA = 'Bulto' WHERE ARTICULO_ID = 1049"},
         "La unidad de venta Bulto del artículo BOT-001 (renglón 3) no tiene clave SAT registrada en Microsip."},
        {"sales document without the issuer's key",
         Writer::Ventas,
         {},
         "No se han abierto el certificado y la llave privada del emisor.",
         false},
        {"ticket line without product key",
         Writer::Ticket,
         {"UPDATE DATOS_ADICIONALES SET CLAVE = NULL WHERE ELEM_ID = 1001 AND NOM_TABLA = 'ARTICULOS'"},
         "El y/o artículo(s), no tienen clave SAT registrada en Microsip."},
        {"ticket line without additional data",
         Writer::Ticket,
         {"DELETE FROM DATOS_ADICIONALES WHERE ELEM_ID = 1049 AND NOM_TABLA = 'ARTICULOS'"},
         "El artículo BOT-001 (renglón 1) no tiene clave SAT registrada en Microsip."},
        {"ticket without the issuer's key",
         Writer::Ticket,
         {},
         "raised: No se han abierto el certificado y la llave privada del emisor.",
         false},
    };
    // A missing key shows the two styles side by side: the sales writer returns the message
    // through its error argument, the ticket writer raises it, hence the "raised: " in the
    // expected text.
    for (const auto& c : cases) {
        Result r = write(c.writer, c.changes, c.sellos);
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(r.returned, "") << c.name;
        EXPECT_EQ(r.stored, "") << c.name;
    }
}

// Follows GeneraCFD through its outcomes: no key file, success, a refusal of the writer and an
// exception. The result is only true or false, so the reasons are looked for in the error log.
TEST_F(OtherWritersTest, GeneraCfdNeedsTheKeyFileAndReportsByItsResult) {
    const std::string keyFile = folder() + "/pkey.key.pem";
    const std::string logs = folder();
    // Returns the text of all GeneraCFD error logs and deletes them, so each call reports only
    // what was logged since the one before.
    auto errorLogs = [&] {
        std::string all;
        for (const auto& f : std::filesystem::directory_iterator(logs))
            if (f.path().filename().string().starts_with("Log_Err-GeneraCFD_")) {
                std::ifstream in(f.path(), std::ios::binary);
                all += std::string(std::istreambuf_iterator<char>(in), {});
                std::filesystem::remove(f.path());
            }
        return all;
    };
    // Uses the engine's own query, because GeneraCFD's row is still uncommitted when the test
    // looks for it.
    auto stored = [&](cfdi33::TFacturaEFormV33& e) {
        auto& q = e.IBQuery4();
        q.sql("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE DOCTO_ID = " + kTicketId + " AND SISTEMA = 'PV'");
        q.open();
        return q.text("XML");
    };
    std::filesystem::remove(keyFile);
    // Called only for its deletion, so that logs from earlier work cannot be taken for this
    // test's.
    errorLogs();
    {
        // Without the key file nothing is read or written: the notice, and False.
        auto e = engine();
        std::string error;
        // The certificate and key are open, so the missing file is the only reason left for the
        // refusal below.
        ASSERT_TRUE(e->AbrirSellos("csd.cer", "csd.key", "12345678a", error)) << error;
        EXPECT_FALSE(e->GeneraCFD(kTicket));
        EXPECT_EQ(stored(*e), "");
        const std::string log = errorLogs();
        // The log is Windows-1252: "Se encontró un error." and the notice.
        EXPECT_NE(
            log.find("Se encontr\xF3 un error.\r\nFalta el archivo pkey.key.pem\r\nVuelva a cargar su certificado: "),
            std::string::npos)
            << log;
    }
    { std::ofstream(keyFile) << "key"; }
    {
        // Any content will do for the key file: it holds just a word, and the document is still
        // sealed with the key that AbrirSellos opened.
        auto e = engine();
        std::string error;
        ASSERT_TRUE(e->AbrirSellos("csd.cer", "csd.key", "12345678a", error)) << error;
        EXPECT_TRUE(e->GeneraCFD(kTicket));
        EXPECT_NE(stored(*e), "");
        EXPECT_EQ(e->CFDAux.Get_Folio(), "1");
        EXPECT_EQ(errorLogs(), "");
    }
    {
        // The writer's refusal and an exception: False, the message in the error log.
        auto e = engine();
        std::string error;
        ASSERT_TRUE(e->AbrirSellos("csd.cer", "csd.key", "12345678a", error)) << error;
        // Done in the engine's transaction, so the article has its data again once this engine is
        // gone.
        e->IBQuery4().sql("DELETE FROM DATOS_ADICIONALES WHERE ELEM_ID = 1049 AND NOM_TABLA = 'ARTICULOS'");
        e->IBQuery4().execute();
        EXPECT_FALSE(e->GeneraCFD(kTicket));
        EXPECT_EQ(stored(*e), "");
        EXPECT_NE(errorLogs().find("BOT-001 (rengl\xF3n 1)"), std::string::npos);
        // A second engine that never opened the seals. The ticket writer raises in that case, and
        // GeneraCFD has to turn the exception into false and a log entry.
        auto unsealed = engine();
        EXPECT_FALSE(unsealed->GeneraCFD(kTicket));
        EXPECT_NE(errorLogs().find("No se han abierto el certificado"), std::string::npos);
    }
    // The program folder is shared by the suite, so the file does not stay behind for the other
    // tests.
    std::filesystem::remove(keyFile);
}

// Adds small hand-written documents for InsertaAdd, which reads the XML stored in a folio use. The
// helpers take the engine as an argument, so a test can store, call and check within one
// transaction.
class InsertaAddTest : public OtherWritersTest {
protected:
    // A short 3.3 document in dollars. `tipoCambio` is pasted straight after the Moneda attribute,
    // so it has to begin with a blank; empty, it leaves the exchange rate out. `complemento` goes
    // in as the last child of the root.
    static std::string documento(const std::string& complemento, const std::string& tipoCambio = "") {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<cfdi:Comprobante "
               "xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" "
               "Version=\"3.3\" Serie=\"F\" Folio=\"12\" Fecha=\"2019-03-07T10:00:00\" SubTotal=\"100.00\" "
               "Moneda=\"USD\"" +
               tipoCambio +
               " Total=\"116.00\" TipoDeComprobante=\"I\" LugarExpedicion=\"86000\">"
               "<cfdi:Emisor Rfc=\"AAA010101AAA\" Nombre=\"EMISORA\" RegimenFiscal=\"601\"/>"
               "<cfdi:Receptor Rfc=\"PLO950315KJ2\" Nombre=\"Papelería La Pluma de Oro\" UsoCFDI=\"G01\"/>" +
               complemento + "</cfdi:Comprobante>";
    }
    static constexpr const char* kTimbre =
        "<cfdi:Complemento><tfd:TimbreFiscalDigital xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" "
        "Version=\"1.1\" UUID=\"6F2B7D9A-1C3E-4F5A-8B9C-0D1E2F3A4B5C\" FechaTimbrado=\"2019-03-07T10:01:00\" "
        "RfcProvCertif=\"SPR190613I52\" SelloCFD=\"c2VsbG8=\" NoCertificadoSAT=\"30001000000500003456\" "
        "SelloSAT=\"c2F0\"/></cfdi:Complemento>";

    static void store(cfdi33::TFacturaEFormV33& e, const std::string& xml) {
        auto& q = e.IBQuery4();
        q.sql("UPDATE USOS_FOLIOS_FISCALES SET XML = :XML WHERE DOCTO_ID = " + kFacturaId + " AND SISTEMA = 'VE'");
        q.setText("XML", xml);
        q.execute();
    }
    // The query has to name its column V, which is the name read back here. Without a row the
    // result is "".
    static std::string inTransaction(cfdi33::TFacturaEFormV33& e, const std::string& query) {
        auto& q = e.IBQuery4();
        q.sql(query);
        q.open();
        std::string v = q.eof() ? std::string() : q.text("V");
        q.close();
        return v;
    }
};

TEST_F(InsertaAddTest, RecordsTheStoredDocumentAndLinksEveryFolioUse) {
    auto e = engine();
    const std::string xml = documento(kTimbre);
    store(*e, xml);
    // A second folio use of the same document id, in another system.
    e->IBQuery4().sql(
        "INSERT INTO USOS_FOLIOS_FISCALES (USO_FOLIO_ID, FOLIOS_FISCALES_ID, FOLIO, FECHA, SISTEMA, DOCTO_ID) "
        "VALUES (24999, 3, 1, CURRENT_DATE, 'CC', " +
        kFacturaId + ")");
    e->IBQuery4().execute();
    // InsertaAdd reports by its text: empty means success, anything else is the reason.
    ASSERT_EQ(e->InsertaAdd(kFactura, "VE"), "");

    // Takes the new repository id from the folio uses themselves. The count of 2 then shows that
    // both rows, 'VE' and 'CC', point to this same id, although the call named only "VE".
    const std::string id =
        inTransaction(*e, "SELECT MAX(CFDI_ID) AS V FROM USOS_FOLIOS_FISCALES WHERE DOCTO_ID = " + kFacturaId);
    EXPECT_EQ(inTransaction(*e, "SELECT COUNT(*) AS V FROM USOS_FOLIOS_FISCALES WHERE DOCTO_ID = " + kFacturaId +
                                    " AND CFDI_ID = " + id),
              "2");
    auto column = [&](const std::string& c) {
        return inTransaction(*e, "SELECT " + c + " AS V FROM REPOSITORIO_CFDI WHERE CFDI_ID = " + id);
    };
    // The series and folio of the XML joined, "F" and "12"; the invoice's own folio in the
    // database plays no part.
    EXPECT_EQ(column("FOLIO"), "F12");
    // Compared inside SQL, so the result does not depend on how a date is turned into text.
    EXPECT_EQ(column("CASE WHEN FECHA = '2019-03-07' THEN 'yes' ELSE 'no' END"), "yes");
    // Made of the issuer's RFC, the kind of document, series with folio, and the date without
    // hyphens.
    EXPECT_EQ(column("NOM_ARCH"), "AAA010101AAA_Factura_F12_20190307.xml");
    EXPECT_EQ(column("RFC"), "AAA010101AAA");
    EXPECT_EQ(column("UUID"), "6F2B7D9A-1C3E-4F5A-8B9C-0D1E2F3A4B5C");
    EXPECT_EQ(column("\"VERSION\""), "3.3");
    EXPECT_EQ(column("TIPO_COMPROBANTE"), "I");
    // The document is in dollars but states no exchange rate, and 1 is recorded in its place.
    EXPECT_EQ(column("CAST(TIPO_CAMBIO AS VARCHAR(20))"), "1.000000");
    EXPECT_EQ(column("SELLO_VALIDADO"), "M");
    EXPECT_EQ(column("NOMBRE"), "Papelería La Pluma de Oro");
    EXPECT_EQ(column("XML"), xml);  // without TipoCambio, as stored
}

// Failures from the earliest to the latest step. The number of repository rows is taken first and
// compared at the end, so a row left by any of them shows.
TEST_F(InsertaAddTest, FailuresLeaveNothing) {
    const std::string repositorio = value("SELECT COUNT(*) FROM REPOSITORIO_CFDI");
    auto e = engine();
    // Two ways of finding nothing: an id that has no folio use, and the invoice's id under a
    // system it does not belong to.
    EXPECT_EQ(e->InsertaAdd(999999, "VE"), "No se encontró el XML.");
    EXPECT_EQ(e->InsertaAdd(kFactura, "PV"), "No se encontró el XML.");
    // Without a Complemento there is no stamp to read, and the reason returned is the text of the
    // list error itself.
    store(*e, documento(""));
    EXPECT_EQ(e->InsertaAdd(kFactura, "VE"), "List index out of bounds (0)");

    // The link fails after the repository row is written: the row goes too.
    store(*e, documento(kTimbre, " TipoCambio=\"17.5\""));
    // Commits the stored XML, because the engine opened below works in a transaction of its own
    // and would not see it otherwise.
    e->trTrans().commit();
    sql("CREATE EXCEPTION ZQ_TEST_NO_LINK 'sin enlace'");
    // Fires only when CFDI_ID changes, so it blocks the linking step and lets other updates of the
    // table through, such as the one that clears the XML at the end.
    sql("CREATE TRIGGER ZQ_TEST_NO_LINK FOR USOS_FOLIOS_FISCALES BEFORE UPDATE AS BEGIN "
        "IF (NEW.CFDI_ID IS DISTINCT FROM OLD.CFDI_ID) THEN EXCEPTION ZQ_TEST_NO_LINK; END");
    auto failing = engine();
    const std::string reason = failing->InsertaAdd(kFactura, "VE");
    EXPECT_NE(reason.find("sin enlace"), std::string::npos) << reason;
    // A commit and not a rollback: whatever InsertaAdd had left in the transaction would become
    // permanent and show in the final count, so the check proves that it undid its own row.
    failing->trTrans().commit();
    // The trigger goes first, because it uses the exception and Firebird does not drop an object
    // that another one depends on.
    sql("DROP TRIGGER ZQ_TEST_NO_LINK");
    sql("DROP EXCEPTION ZQ_TEST_NO_LINK");
    // This XML was committed above, so no engine's end removes it and it has to be cleared by
    // hand.
    sql("UPDATE USOS_FOLIOS_FISCALES SET XML = NULL WHERE DOCTO_ID = " + kFacturaId);
    EXPECT_EQ(value("SELECT COUNT(*) FROM REPOSITORIO_CFDI"), repositorio);
}

// Blanks go at the ends as well as inside, and letters outside ASCII pass through whole: " Ñoño-8
// " gives "Ñoño8".
TEST(ValidaCadena, RemovesHyphensAndBlanksAndKeepsTheCase) {
    EXPECT_EQ(cfdi33::TFacturaEFormV33::ValidaCadena("aaa-010101 aaa"), "aaa010101aaa");
    EXPECT_EQ(cfdi33::TFacturaEFormV33::ValidaCadena(" Ñoño-8 "), "Ñoño8");
}

}  // namespace
