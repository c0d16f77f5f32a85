// The invoicing request called in-process on a fresh copy of the demo company, with the test
// provider stamping: its refusals with their exact bodies (nothing written, no folio taken), the
// invoice it makes of the demo's kit order and of an order of the test's own, and twenty
// invoices of one series at once. The reply and the stamp's rows are shown over HTTP
// (invoicing_http_test.cpp).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "../cfdi/cfdi33/fixture.h"
#include "api/metodo.h"
#include "invoicing_orders.h"
#include "platform/rest/method_table.h"
#include "platform/text/base64.h"
#include "support/stamping/stamping_provider.h"

namespace {

using cfdi33_test::InvoicingTest;

// The three UTF-8 bytes of U+FFFD, the replacement character. Several expected messages carry it
// where an accented letter would stand, as in "condici", this, "n", and the comparison is byte for
// byte, so a proper "ó" there would fail.
const std::string kFFFD = "\xEF\xBF\xBD";

// The tests share one stamping provider, and each test numbers its own orders from a different
// base (91001, 92001, 93000, 94001, 97000), all above 90000, which is the limit the demo's own
// orders are told apart by. A new test needs a base of its own.
class InvoicingRequestTest : public InvoicingTest {
protected:
    // A static function of this name hides the base's, so the base setup has to be called by hand.
    // It goes first; the provider is then built and announced through useProvider.
    static void SetUpTestSuite() {
        InvoicingTest::SetUpTestSuite();
        // The account the fixture's ZQVXQWEB_CONFIG names.
        testsupport::StampingProviderOptions account;
        // User and password must match what the configuration sends. The tests that check stamping
        // expect the provider to answer with code "000" under this account.
        account.user = "demo";
        account.password = "secreto";
        pac_ = std::make_unique<testsupport::ProviderWithCa>(account);
        // Host, port and CA file are read from the provider just built, so this cannot move above
        // its construction.
        useProvider(pac_->provider().hostAndPort(), pac_->ca().caFile());
    }
    // Runs in the same order as the setup: the base fixture is torn down while the provider still
    // exists, and the provider goes last. The explicit reset ends it with the suite instead of at
    // static destruction, after main.
    static void TearDownTestSuite() {
        InvoicingTest::TearDownTestSuite();
        pac_.reset();
    }

    // Static because the suite's setup fills it before any test object exists. Tests also read its
    // list of answers, which grows through the suite, so they compare its size before and after a
    // call and never against a fixed number.
    static inline std::unique_ptr<testsupport::ProviderWithCa> pac_;

    // Both ways the method speaks: the response content and the value left in the Error argument.
    // A refusal puts the same JSON in both; an invoice leaves the error empty.
    struct Reply {
        std::string content, error;
    };

    // Builds the call as the method table would describe it: arguments are reached by position, 0
    // and 1 going in and 2 coming out, so the order in args must match the indices below. A new
    // Call and a new Metodo per invocation let threads run this side by side without sharing
    // either.
    static Reply call(const std::string& key, const std::string& datosFactura) {
        rest::MethodSpec spec;
        spec.name = "updateGENERA_FACTURA";
        spec.args = {rest::in("StrConexion"), rest::in("DatosFactura"), rest::out("Error")};
        spec.result = rest::ArgType::Text;
        rest::Call c(spec);
        c.set(0, key);
        c.set(1, datosFactura);
        Metodo().updateGENERA_FACTURA(c);
        return {c.responseContent(), std::get<std::string>(c.value(2))};
    }

    // The values are joined into the XML as they come, with no escaping, so a caller must not pass
    // "<" or "&" in them. Whatever is in extra must be whole elements, since it lands inside the
    // root after UsoCFDI.
    static std::string request(const std::string& folio, const std::string& extra = "",
                               const std::string& condicion = "30 y 60 días", const std::string& forma = "Efectivo",
                               const std::string& metodo = "PPD") {
        return "<CreaFactura><FolioFac>" + folio + "</FolioFac><CondicionPago>" + condicion +
               "</CondicionPago><FormaCobro>" + forma + "</FormaCobro><MetodoPago>" + metodo +
               "</MetodoPago><UsoCFDI>G03</UsoCFDI>" + extra + "</CreaFactura>";
    }

    // The message of an error body, which must be the frame's JSON.
    static std::string message(const Reply& r) {
        // Throws when the content is not JSON, so an invoice reply passed here by mistake fails
        // the test instead of returning an odd message.
        auto json = nlohmann::json::parse(r.content);
        EXPECT_EQ(json["resultado"]["status"], 500);
        EXPECT_EQ(r.error, r.content);
        std::string m = json["resultado"]["mensaje"];
        // The ending expected on every refusal. It is checked and then cut off, so the expected
        // texts in the tests are written without it.
        const std::string suffix = "   ::exception";
        EXPECT_TRUE(m.ends_with(suffix)) << m;
        // The expectations above do not stop the function, so a message shorter than the suffix
        // can get here. The min keeps the unsigned subtraction from wrapping: with 5 characters it
        // cuts 5 and returns an empty string.
        return m.substr(0, m.size() - std::min(m.size(), suffix.size()));
    }

    // What a refusal must leave as it was.
    static std::string invoicesAndCounters() {
        // One string made of the number of invoices, the counters of the invoice series, the
        // fiscal folios used and the links between documents. Comparing it before and after
        // catches both a leftover row and a folio number that was taken and not given back.
        return value(
            "SELECT COUNT(*) || '/' || (SELECT LIST(CONSECUTIVO) FROM FOLIOS_VENTAS WHERE TIPO_DOCTO = 'F') || "
            "'/' || (SELECT COUNT(*) FROM USOS_FOLIOS_FISCALES) || '/' || (SELECT COUNT(*) FROM DOCTOS_VE_LIGAS) "
            "FROM DOCTOS_VE WHERE TIPO_DOCTO = 'F'");
    }

    // Runs the header statement before the line that refers to it. An order uses two ids, id for
    // the header and id + 1 for the line, so orders of one test must be at least two apart; the
    // tests leave ten.
    static void order(int id, const std::string& folio, int cliente, int dir, const std::string& units = "2.5",
                      const std::string& price = "10.1234567", int articulo = 1001, int moneda = 1) {
        for (const std::string& statement :
             invoicing_test::orderStatements(id, folio, cliente, dir, units, price, articulo, moneda))
            sql(statement);
    }
};

// A table of refusals over a few orders inserted once. Most cases ask for the same order, PT1,
// which works because a refusal leaves it pending; if one case invoiced it, the later ones would
// get "already invoiced".
TEST_F(InvoicingRequestTest, RefusalsWriteNothing) {
    // Requests name orders in short form: the letters are put in capitals and the number is filled
    // with zeros to nine characters, so "PT1" finds PT0000001, "p4" finds P00000004 and an empty
    // folio is looked up as 000000000.
    order(91001, "PT0000001", 2, 302);
    // Client 12 is the one struck off and client 11, in the next order, the one suspended from
    // sales; the orders themselves are ordinary, so the refusal comes from the client.
    order(91010, "PT0000002", 12, 312);
    order(91020, "PT0000003", 11, 311);
    order(91030, "PT0000004", 2, 302, "1", "100", 1040);
    order(91040, "PT0000005", 2, 302, "1", "100", 1001, 3);
    // Amounts for the IEPS case: 3 x 17.3445 = 52.0335, less the line's 5 % gives 49.43, and 8 %
    // of that is 3.9544, which is why the message admits from 3.95 to 3.96.
    order(91050, "PT0000006", 2, 302, "3", "17.3445", 1049);
    // Kept apart because it is expected twice, in the table and when the same order is asked for
    // again. Its "\r" is a real carriage return, unlike the backslash and letter r that the
    // message about the sales unit spells out.
    const std::string kSinMetodo =
        "Ocurrió un error al momento de generar la factura electrónica. \r Error: El CFDI no cumple la regla del SAT "
        "de "
        "método y forma de pago: un comprobante de ingreso lleva MetodoPago (PUE o PPD).";
    // setup breaks one thing in the database just before the call and undo puts it back just
    // after. Both default to empty for the cases whose request or order is enough to be refused.
    struct Case {
        const char* name;
        std::string key, datos;
        std::string message;
        std::string setup = {}, undo = {};
    } cases[] = {
        {"unknown company", "NO_EXISTE", request("PT1"), "El nombre de la base de datos es incorrecto."},
        {"cancelled order", "DEMO", request("P3"),
         "Error al validar el ticket, error: El ticket P00000003 está cancelado. "},
        {"invoiced order", "DEMO", request("p4"),
         "Error al validar el ticket, error: El ticket P00000004 ya se facturó anteriormente. "},
        {"no order", "DEMO", request(""), "Error al validar el ticket, error: El ticket 000000000 no existe."},
        {"no stamping address", "DEMO", request("PT1"), "No se ha configurado correctamente (Datos de timbrado).",
         "UPDATE ZQVXQWEB_CONFIG SET DirTimbre = NULL", "UPDATE ZQVXQWEB_CONFIG SET DirTimbre = 'https://x/'"},
        {"no payment terms", "DEMO", request("PT1", "", " "), "Debe indicar la condici" + kFFFD + "n de pago."},
        {"no payment form", "DEMO", request("PT1", "", "Contado", ""), "Debe indicar la forma de cobro."},
        {"unknown payment terms", "DEMO", request("PT1", "", "A 90 días"),
         "La condici" + kFFFD + "n de pago es incorrecta."},
        {"unknown payment form", "DEMO", request("PT1", "", "Contado", "Trueque"), "La forma de pago es incorrecta."},
        {"dropped client", "DEMO", request("PT2"), "El cliente est" + kFFFD + " dado de baja."},
        {"suspended client", "DEMO", request("PT3"), "El cliente est" + kFFFD + " suspendido de ventas."},
        {"bad RFC", "DEMO", request("PT1"), "El rfc no es válido, el mes no es correcto.",
         "UPDATE DIRS_CLIENTES SET RFC_CURP = 'PLO951315KJ2' WHERE DIR_CLI_ID = 302",
         "UPDATE DIRS_CLIENTES SET RFC_CURP = 'PLO950315KJ2' WHERE DIR_CLI_ID = 302"},
        {"missing certificate", "DEMO", request("PT1"), "No existe el archivo " + folder() + "/no.cer.",
         "UPDATE ZQVXQWEB_CONFIG SET PathCert = 'no.cer'", "UPDATE ZQVXQWEB_CONFIG SET PathCert = 'csd.cer'"},
        {"wrong key password", "DEMO", request("PT1"),
         "La contraseña de la llave privada es incorrecta o la llave no es PKCS#8.",
         "UPDATE ZQVXQWEB_CONFIG SET PassLlave = 'otra'", "UPDATE ZQVXQWEB_CONFIG SET PassLlave = '12345678a'"},
        {"no CFDI series", "DEMO", request("PT1"), "Configure una serie para facturar en Microsip.",
         "UPDATE FOLIOS_VENTAS SET MODALIDAD_FACTURACION = 'CFD' WHERE TIPO_DOCTO = 'F'",
         "UPDATE FOLIOS_VENTAS SET MODALIDAD_FACTURACION = 'CFDI' WHERE TIPO_DOCTO = 'F'"},
        {"no payment method", "DEMO", request("PT1", "", "Contado", "Efectivo", " "),
         " El m" + kFFFD + "todo de pago es incorrecto."},
        {"a payment method the authority does not know", "DEMO", request("PT1", "", "Contado", "Efectivo", "XYZ"),
         kSinMetodo},
        {"article without a sales unit", "DEMO", request("PT1"),
         " 1Error: Al generar los detalles de la factura. \\rDetalle: Error al generar el detalle.  Error:El artículo "
         "CUA-001 no tiene asignada unidad de medida.",
         "UPDATE ARTICULOS SET UNIDAD_VENTA = NULL WHERE ARTICULO_ID = 1001",
         "UPDATE ARTICULOS SET UNIDAD_VENTA = 'Pieza' WHERE ARTICULO_ID = 1001"},
        {"order line without its unit row", "DEMO", request("PT4"),
         "Ocurrió un error al momento de generar la factura electrónica. \r Error: La unidad de venta Bulto del "
         "artículo " +
             value("SELECT CLAVE_ARTICULO FROM GET_CLAVE_ART(1040)") +
             " (renglón 1) no tiene clave SAT registrada en Microsip.",
         "UPDATE ARTICULOS SET UNIDAD_VENTA = 'Bulto' WHERE ARTICULO_ID = 1040",
         "UPDATE ARTICULOS SET UNIDAD_VENTA = 'Pieza' WHERE ARTICULO_ID = 1040"},
        // 17.3445 with IEPS at 8 % is 18.73206, which the factor rounds to 18.50 for a client
        // not subject to IEPS: the ERP's IEPS is what that price adds (3.26 on a net sale of
        // 49.43 after the line's 5 %), not its rate, which a CFDI 3.3 that lists the IEPS
        // cannot state, and nothing else on the order makes up for it.
        {"IEPS rounded to the article's reduction factor", "DEMO", request("PT6"),
         "Ocurrió un error al momento de generar la factura electrónica. \r Error: El artículo BOT-001 (renglón 1) "
         "tiene IEPS de 3.26 sobre 49.43, que con su precio redondeado al factor 0.5 del artículo "
         "(FACTOR_RED_PRECIO_CON_IMPTO) no es su tasa 0.080000 (el SAT admite de 3.95 a 3.96): el CFDI 3.3 no puede "
         "expresarlo. Revise ese factor en Microsip.",
         "UPDATE ARTICULOS SET FACTOR_RED_PRECIO_CON_IMPTO = 0.50 WHERE ARTICULO_ID = 1049",
         "UPDATE ARTICULOS SET FACTOR_RED_PRECIO_CON_IMPTO = 0 WHERE ARTICULO_ID = 1049"},
        {"currency without a key", "DEMO", request("PT5"),
         "Ocurrió un error al momento de generar la factura electrónica. \r Error: La moneda Euro no tiene clave SAT "
         "registrada en Microsip.",
         "DELETE FROM CLAVES_CAT_SEC WHERE NOMBRE_TABLA = 'MONEDAS' AND ELEM_ID = 3",
         "INSERT INTO CLAVES_CAT_SEC (CLAVE_CAT_SEC_ID, NOMBRE_TABLA, ELEM_ID, CLAVE) VALUES (3, 'MONEDAS', 3, 'EUR')"},
    };
    // Taken once, after the orders are in, and compared after each case. As nothing resets it, a
    // case that writes makes the following ones fail too: the first name reported is the one to
    // look at.
    const std::string before = invoicesAndCounters();
    for (const auto& c : cases) {
        if (!c.setup.empty()) sql(c.setup);
        Reply r = call(c.key, c.datos);
        // Restored before the expectations, so the next case starts from a good configuration
        // whatever this one answered.
        if (!c.undo.empty()) sql(c.undo);
        EXPECT_EQ(message(r), c.message) << c.name;
        EXPECT_EQ(invoicesAndCounters(), before) << c.name;
    }
    // The order the check before sealing refused is still there to invoice: asked again, it
    // reaches the same check rather than "already invoiced".
    EXPECT_EQ(message(call("DEMO", request("PT1", "", "Contado", "Efectivo", "XYZ"))), kSinMetodo);
    EXPECT_EQ(invoicesAndCounters(), before);

    // Without the provider's host in Conexion.ini the request is refused as without an address.
    writeConexionIni();
    // The address is filled in here so that the refusal below can come only from the missing host
    // in Conexion.ini and not from an empty DirTimbre.
    sql("UPDATE ZQVXQWEB_CONFIG SET DirTimbre = 'https://localhost/timbre/timbrarV5.aspx'");
    // Writes the file with the data folder alone. The stream is a temporary, so it is flushed and
    // closed at the end of this statement, before the call reads the file; binary mode keeps the
    // line ends exactly as written.
    std::ofstream(folder() + "/Conexion.ini", std::ios::binary)
        << "[CONEXION]\r\nDATOS=" << database().folder() << "/\r\n";
    EXPECT_EQ(message(call("DEMO", request("PT1"))), "No se ha configurado correctamente (Datos de timbrado).");
    // Puts the provider's host back for the tests that come after, which need to stamp.
    writeConexionIni();

    // Cut off in the middle of an element. The message is compared by its start, as the rest is
    // the parser's own detail.
    Reply bad = call("DEMO", "<CreaFactura><FolioFac>");
    EXPECT_TRUE(message(bad).starts_with("XML parse error")) << bad.content;
    EXPECT_EQ(invoicesAndCounters(), before);
}

TEST_F(InvoicingRequestTest, TheKitOrderBecomesASealedInvoice) {
    // One field per rule: spaces around a number are trimmed, a lower-case name still finds its
    // column, a value that is not a date for a field declared FECHA leaves the column empty, and
    // an unknown or blank name is passed over without refusing the invoice.
    const std::string campos =
        "<ClaveVendedor> V02 </ClaveVendedor><CamposParticulares>"
        "<Campo><Nombre>NUM_BULTOS</Nombre><Tipo>NUMERICO</Tipo><Valor> 12.5 </Valor></Campo>"
        "<Campo><Nombre>observaciones</Nombre><Tipo>CADENA</Tipo><Valor>Entregar en almacén</Valor></Campo>"
        "<Campo><Nombre>ORDEN_COMPRA_CLI</Nombre><Tipo>FECHA</Tipo><Valor>OC-1</Valor></Campo>"
        "<Campo><Nombre>NO_EXISTE</Nombre><Tipo>CADENA</Tipo><Valor>x</Valor></Campo>"
        "<Campo><Nombre> </Nombre><Tipo>CADENA</Tipo><Valor>x</Valor></Campo></CamposParticulares>";
    Reply r = call("DEMO", request("P1", campos, "30 y 60 días", "Transferencia electrónica"));
    // An assertion that stops the test, since everything below looks for the rows of this invoice.
    // The number 23 also requires that no earlier test has taken a folio of series F.
    ASSERT_TRUE(r.content.starts_with("<Folio>F00000023</Folio><XML>")) << r.content;
    ASSERT_EQ(r.error, "");

    // The link row from the order (30001) to its invoice is how the new document's id is found;
    // the queries that follow are built on it.
    const std::string id = value("SELECT DOCTO_VE_DEST_ID FROM DOCTOS_VE_LIGAS WHERE DOCTO_VE_FTE_ID = 30001");
    ASSERT_FALSE(id.empty());
    // Joins the header into one text to compare at once. The request's words have become keys: "30
    // y 60 días" is terms 4, and " V02 ", trimmed, is salesperson 2. A null in any column would
    // make the whole text null, so this also shows that none is.
    EXPECT_EQ(
        value("SELECT TIPO_DOCTO || '|' || FOLIO || '|' || CLIENTE_ID || '|' || DIR_CLI_ID || '|' || MONEDA_ID || '|' "
              "|| TIPO_CAMBIO || '|' || ESTATUS || APLICADO || '|' || USO_CFDI || METODO_PAGO_SAT || '|' || "
              "COND_PAGO_ID || '|' || VENDEDOR_ID || '|' || LUGAR_EXPEDICION_ID || '|' || ES_CFD || "
              "MODALIDAD_FACTURACION || '|' || IMPORTE_COBRO || '|' || CFDI_CERTIFICADO || '|' || "
              "IIF(FECHA = CURRENT_DATE, 'hoy', FECHA) FROM DOCTOS_VE WHERE DOCTO_VE_ID = " +
              id),
        "F|F00000023|2|302|1|1.000000|NS|G03PPD|4|2|1|SCFDI|0.00|S|hoy");
    // The order's lines, the kit's components once, each taken out of stock once.
    EXPECT_EQ(
        value("SELECT LIST(CLAVE_ARTICULO || ':' || ROL || ':' || UNIDADES, ' ') FROM (SELECT * FROM DOCTOS_VE_DET "
              "WHERE DOCTO_VE_ID = " +
              id + " ORDER BY DOCTO_VE_DET_ID)"),
        "CUA-001:N:50.00000 ESC-001:N:200.00000 PAQ-001:J:5.00000 CUA-001:C:15.00000 ESC-001:C:10.00000 "
        "ESC-006:C:5.00000");
    // Article 1001 leaves stock both ways: 50 sold on its own line and 15 as a component, 3 in
    // each of the 5 kits. A sum of 50 would mean the kit's part was missed, and 80 that it was
    // taken twice.
    EXPECT_EQ(value("SELECT SUM(I.UNIDADES) FROM DOCTOS_ENTRE_SIS S JOIN DOCTOS_IN_DET I ON I.DOCTO_IN_ID = "
                    "S.DOCTO_DEST_ID WHERE S.DOCTO_FTE_ID = " +
                    id + " AND S.CLAVE_SIS_DEST = 'IN' AND I.ARTICULO_ID = 1001"),
              "65");
    // One link for each of the order's own lines, two articles and the kit. The three component
    // rows have none.
    EXPECT_EQ(value("SELECT COUNT(*) FROM DOCTOS_VE_LIGAS_DET D JOIN DOCTOS_VE_LIGAS L ON L.DOCTO_VE_LIGA_ID = "
                    "D.DOCTO_VE_LIGA_ID WHERE L.DOCTO_VE_DEST_ID = " +
                    id),
              "3");
    EXPECT_EQ(value("SELECT FORMA_COBRO_ID || NOM_TABLA_DOCTOS FROM FORMAS_COBRO_DOCTOS WHERE DOCTO_ID = " + id),
              "3DOCTOS_VE");
    // Terms of 30 and 60 days split the charge into two due dates of half each, counted from
    // today.
    EXPECT_EQ(value("SELECT LIST((FECHA_VENCIMIENTO - CURRENT_DATE) || '=' || PCTJE_VEN, ' ') FROM (SELECT * FROM "
                    "VENCIMIENTOS_CARGOS_VE WHERE DOCTO_VE_ID = " +
                    id + " ORDER BY FECHA_VENCIMIENTO)"),
              "30=50.000000 60=50.000000");
    // Compared with the order's own row instead of fixed figures, so the invoice must keep the
    // totals already agreed on the order.
    EXPECT_EQ(value("SELECT IMPORTE_NETO || '/' || TOTAL_IMPUESTOS FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + id),
              value("SELECT IMPORTE_NETO || '/' || TOTAL_IMPUESTOS FROM DOCTOS_VE WHERE DOCTO_VE_ID = 30001"));
    EXPECT_EQ(value("SELECT NUM_BULTOS || '|' || OBSERVACIONES || '|' || ORDEN_COMPRA_CLI || '|' FROM LIBRES_FAC_VE "
                    "WHERE DOCTO_VE_ID = " +
                    id),
              "12.500000|Entregar en almacén||");
    // The counter holds the next number to give: 23 was used, so it now reads 24.
    EXPECT_EQ(value("SELECT CONSECUTIVO FROM FOLIOS_VENTAS WHERE SERIE = 'F' AND TIPO_DOCTO = 'F'"), "24");
    const std::string xml =
        value("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = 'VE' AND FOLIO = 23 AND DOCTO_ID = " + id);
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << xml.substr(0, 80);
    EXPECT_NE(xml.find("Descripcion=\"Paquete escolar básico\""), std::string::npos);
    // The search starts at the kit's name because the same notebook is also sold on an earlier
    // line, where its description is right. The check above makes sure the kit is there; without
    // it this search would start past the end and find nothing.
    EXPECT_EQ(xml.find("Descripcion=\"Cuaderno profesional raya 100 hojas\"", xml.find("Paquete escolar")),
              std::string::npos)
        << "components are not concepts";

    // A second call for the same order is refused.
    EXPECT_EQ(message(call("DEMO", request("P1"))),
              "Error al validar el ticket, error: El ticket P00000001 ya se facturó anteriormente. ");
}

TEST_F(InvoicingRequestTest, AnOrderOfTheTestsOwnInDollarsOnANewFiscalSeries) {
    order(92001, "PU0000001", 2, 302, "2.5", "10.1234567", 1001, 2);
    // Takes just series F out of CFDI, while the refusal case does it to every invoice series.
    // Another one therefore remains, FM, which has no fiscal folios yet and must get them during
    // the call.
    sql("UPDATE FOLIOS_VENTAS SET MODALIDAD_FACTURACION = 'CFD' WHERE SERIE = 'F' AND TIPO_DOCTO = 'F'");
    Reply r = call("DEMO", request("pu1", "", "Contado", "Efectivo", "PUE"));
    // Put back before the assertions, as a failed one leaves the test at once and would leave
    // series F switched off for the others.
    sql("UPDATE FOLIOS_VENTAS SET MODALIDAD_FACTURACION = 'CFDI' WHERE SERIE = 'F' AND TIPO_DOCTO = 'F'");
    ASSERT_TRUE(r.content.starts_with("<Folio>FM0000001</Folio><XML>")) << r.content;

    const std::string id = value("SELECT DOCTO_VE_DEST_ID FROM DOCTOS_VE_LIGAS WHERE DOCTO_VE_FTE_ID = 92001");
    // The request names no salesperson, so the order's own, 3, is kept, together with its currency
    // and exchange rate.
    EXPECT_EQ(value("SELECT FOLIO || '|' || MONEDA_ID || '|' || TIPO_CAMBIO || '|' || VENDEDOR_ID FROM DOCTOS_VE "
                    "WHERE DOCTO_VE_ID = " +
                    id),
              "FM0000001|2|17.500000|3");
    // The price is stored to six decimals, 10.1234567 becoming 10.123457. Times 2.5 it is 25.31,
    // and 5 % of that, 1.2655, is the 1.27 expected as Descuento in the XML below.
    EXPECT_EQ(value("SELECT UNIDADES || '|' || PRECIO_UNITARIO || '|' || PRECIO_TOTAL_NETO || '|' || PCTJE_DSCTO FROM "
                    "DOCTOS_VE_DET WHERE DOCTO_VE_ID = " +
                    id),
              "2.50000|10.123457|25.31|5.000000");
    // The row of fiscal folios made for the new series: from 1 up to 999999999, with approval
    // number and year both 1.
    EXPECT_EQ(value("SELECT FOLIO_INI || '/' || FOLIO_FIN || '/' || NUM_APROBACION || '/' || ANO_APROBACION FROM "
                    "FOLIOS_FISCALES WHERE SERIE = 'FM'"),
              "1/999999999/1/1");
    EXPECT_EQ(value("SELECT COUNT(*) FROM VENCIMIENTOS_CARGOS_VE WHERE DOCTO_VE_ID = " + id), "1");
    const std::string xml = value("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = 'VE' AND DOCTO_ID = " + id);
    for (const char* text : {"Serie=\"FM\"", "Folio=\"1\"", "FormaPago=\"01\"", "MetodoPago=\"PUE\"", "Moneda=\"USD\"",
                             "TipoCambio=\"17.5\"", "Cantidad=\"2.50\"", "ValorUnitario=\"10.123457\"",
                             "Importe=\"25.31\"", "Descuento=\"1.27\""})
        EXPECT_NE(xml.find(text), std::string::npos) << text;
}

// An order's discount by amount reaches its invoice as that amount: the CFDI's Descuento and
// Total are the order's, not what the percentage the order stores (rounded to six decimals)
// gives back on this net (1,234.65 instead of 1,234.56).
TEST_F(InvoicingRequestTest, AnAmountDiscountIsInvoicedAtTheOrdersAmount) {
    // The net has to be this large for the difference to show: 1,234.56 on 35,185,184.86 is
    // 0.00350875 %, which at six decimals is 0.003509 % and gives back 1,234.65.
    order(94001, "PD0000001", 2, 302, "3", "12345678.90");
    // The discount is changed before the totals are calculated in the next statement; the other
    // way round the order would keep totals without it.
    sql("UPDATE DOCTOS_VE SET TIPO_DSCTO = 'I', DSCTO_IMPORTE = 1234.56 WHERE DOCTO_VE_ID = 94001");
    sql("EXECUTE PROCEDURE CALC_TOTALES_DOCTO_VE(94001, 'N')");
    Reply r = call("DEMO", request("PD1", "", "Contado", "Efectivo", "PUE"));

    const std::string head = "</Folio><XML>", tail = "</XML>";
    const std::size_t from = r.content.find(head);
    // Checks both ends of the reply before cutting it. The lengths below are unsigned, and without
    // the closing tag the subtraction would take away characters of the document itself.
    ASSERT_TRUE(r.content.starts_with("<Folio>") && from != std::string::npos && r.content.ends_with(tail))
        << r.content;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(
        text::base64Decode(r.content.substr(from + head.size(), r.content.size() - from - head.size() - tail.size()))
            .c_str()));
    const pugi::xml_node c = doc.document_element();
    // 3 x 12,345,678.90 less 5 % (1,851,851.84) and 1,234.56, with IVA at 16 %.
    EXPECT_EQ(std::string(c.attribute("SubTotal").value()), "37037036.70");
    // 1,851,851.84 + 1,234.56 = 1,853,086.40: the line's discount and the document's are stated as
    // one figure.
    EXPECT_EQ(std::string(c.attribute("Descuento").value()), "1853086.40");
    // 37,037,036.70 - 1,853,086.40 = 35,183,950.30, whose 16 % is 5,629,432.05; together they make
    // this total.
    EXPECT_EQ(std::string(c.attribute("Total").value()), "40813382.35");
    EXPECT_EQ(value("SELECT TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_VE(94001, 'S')"), "40813382.35");
    EXPECT_EQ(value("SELECT F.TIPO_DSCTO || '|' || F.DSCTO_IMPORTE FROM DOCTOS_VE_LIGAS L JOIN DOCTOS_VE F ON "
                    "F.DOCTO_VE_ID = L.DOCTO_VE_DEST_ID WHERE L.DOCTO_VE_FTE_ID = 94001"),
              "I|1234.56");
}

TEST_F(InvoicingRequestTest, TwentyInvoicesOfOneSeriesAtOnce) {
    constexpr int n = 20;
    for (int i = 0; i < n; ++i) {
        // Fills the number with zeros to seven digits: i = 0 gives PV0000001 and i = 19 gives
        // PV0000020. The request in the thread uses the short form, PV1 to PV20.
        std::string folio = std::to_string(i + 1);
        order(93000 + 10 * i, "PV" + std::string(7 - folio.size(), '0') + folio, 4, 304, "3", "19.90", 1040);
    }
    const std::string before = value("SELECT CONSECUTIVO FROM FOLIOS_VENTAS WHERE SERIE = 'F' AND TIPO_DOCTO = 'F'");
    // Sized before the threads start, so each one writes its own element and the vector never
    // moves; no lock is needed.
    std::vector<Reply> replies(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([i, &replies] { replies[i] = call("DEMO", request("PV" + std::to_string(i + 1))); });
    // Nothing is read from the replies until all threads have ended.
    for (auto& t : threads) t.join();
    std::set<std::string> folios, uuids;
    for (int i = 0; i < n; ++i) {
        // Looks up the folio through the order's link and compares it with the reply of the same
        // index, so two callers that received each other's invoice would be noticed.
        const std::string folio = value(
            "SELECT D.FOLIO FROM DOCTOS_VE_LIGAS L JOIN DOCTOS_VE D ON D.DOCTO_VE_ID = L.DOCTO_VE_DEST_ID "
            "WHERE L.DOCTO_VE_FTE_ID = " +
            std::to_string(93000 + 10 * i));
        EXPECT_TRUE(replies[i].content.starts_with("<Folio>" + folio + "</Folio><XML>"))
            << i << ": " << replies[i].content;
        folios.insert(folio);
        uuids.insert(
            value("SELECT U.UUID FROM DOCTOS_VE_LIGAS L JOIN USOS_FOLIOS_FISCALES U ON U.DOCTO_ID = "
                  "L.DOCTO_VE_DEST_ID AND U.SISTEMA = 'VE' WHERE L.DOCTO_VE_FTE_ID = " +
                  std::to_string(93000 + 10 * i)));
    }
    EXPECT_EQ(folios.size(), static_cast<std::size_t>(n));
    // Invoices without a UUID would share the empty text. Removing it makes even a single
    // unstamped one leave 19 instead of 20.
    uuids.erase("");
    EXPECT_EQ(uuids.size(), static_cast<std::size_t>(n));
    // The counter must have moved by exactly twenty: with the twenty distinct folios above, this
    // means no number was skipped or given twice.
    EXPECT_EQ(value("SELECT CONSECUTIVO FROM FOLIOS_VENTAS WHERE SERIE = 'F' AND TIPO_DOCTO = 'F'"),
              std::to_string(std::stoi(before) + n));
}

// Every order the demo leaves pending (of a client not struck off) becomes an invoice the test provider stamps, each at the
// ERP order's totals.
TEST_F(InvoicingRequestTest, EveryPendingDemoOrderIsStamped) {
    // The limit of 90000 leaves out the orders the tests insert, and the last condition those
    // already invoiced, such as the kit order if its test ran first on the same data. LIST joins
    // the folios with spaces, which the stream below splits again.
    const std::string pendientes = value(
        "SELECT LIST(FOLIO, ' ') FROM (SELECT FOLIO FROM DOCTOS_VE D WHERE TIPO_DOCTO = 'P' AND ESTATUS = 'P' AND "
        "DOCTO_VE_ID < 90000 AND (SELECT ESTATUS FROM CLIENTES C WHERE C.CLIENTE_ID = D.CLIENTE_ID) = 'A' AND "
        "EXISTS (SELECT 1 FROM DOCTOS_VE_DET T WHERE T.DOCTO_VE_ID = D.DOCTO_VE_ID) AND NOT EXISTS (SELECT 1 FROM "
        "DOCTOS_VE_LIGAS L WHERE L.DOCTO_VE_FTE_ID = D.DOCTO_VE_ID) ORDER BY FOLIO)");
    std::istringstream folios(pendientes);
    int n = 0;
    for (std::string folio; folios >> folio; ++n) {
        SCOPED_TRACE(folio);
        // The provider's answers add up over the suite, so the count is noted here; after the call
        // there must be exactly one more, which also rules out a second attempt at stamping.
        const std::size_t antes = pac_->provider().answers().size();
        Reply r = call("DEMO", request(folio));
        EXPECT_TRUE(r.content.starts_with("<Folio>")) << r.content;
        const std::string fuente =
            value("SELECT DOCTO_VE_ID FROM DOCTOS_VE WHERE TIPO_DOCTO = 'P' AND FOLIO = '" + folio + "'");
        const std::string id = value("SELECT DOCTO_VE_DEST_ID FROM DOCTOS_VE_LIGAS WHERE DOCTO_VE_FTE_ID = " + fuente);
        ASSERT_FALSE(id.empty());
        const auto answers = pac_->provider().answers();
        ASSERT_EQ(answers.size(), antes + 1);
        EXPECT_EQ(answers.back().code, "000") << answers.back().message;
        // The UUID stored with the invoice must be the one the provider gave in this answer.
        EXPECT_EQ(value("SELECT UUID FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = 'VE' AND DOCTO_ID = " + id),
                  answers.back().uuid);
        // The document's totals are the ERP invoice's.
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(answers.back().body.c_str()));
        const pugi::xml_node c = doc.document_element();
        // Compared in whole cents. Text would fail on a different number of decimals, and rounding
        // matters because 19.99 * 100 is slightly under 1999 as a double, which a plain cast would
        // turn into 1998.
        EXPECT_EQ(
            std::llround(std::stod(c.attribute("Total").value()) * 100),
            std::llround(std::stod(value("SELECT TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_VE(" + id + ", 'S')")) * 100));
    }
    // Guards against a query that returns nothing, which would let the loop above pass without
    // invoicing a single order.
    EXPECT_GE(n, 11) << pendientes;

    // Values at their place: the IVA of P21000001's first concept on a base with IEPS (408.24 x
    // 0.16 = 65.3184, bounds [65.31, 65.32] at two decimals), and P21000006's withholdings, ISR
    // among them, each on the line's net sale.
    struct Valor {
        // One attribute to look up in a stamped invoice, found by its order's folio. The paths use
        // local-name() so they do not depend on the namespace prefix. For P21000001 the base is
        // the net 378.00 plus IEPS of 30.24, that is 408.24; for P21000006 the withholdings 300.00
        // and 320.00 add up to 620.00.
        const char *folio, *xpath, *atributo, *esperado;
    } valores[] = {
        {"P21000001", "//*[local-name()='Concepto'][1]//*[local-name()='Traslado'][@Impuesto='002']", "Base", "408.24"},
        {"P21000001", "//*[local-name()='Concepto'][1]//*[local-name()='Traslado'][@Impuesto='002']", "Importe",
         "65.32"},
        {"P21000001", "//*[local-name()='Concepto'][1]//*[local-name()='Traslado'][@Impuesto='003']", "Importe",
         "30.24"},
        {"P21000006", "//*[local-name()='Concepto'][1]//*[local-name()='Retencion'][@Impuesto='001']", "Base",
         "3000.00"},
        {"P21000006", "//*[local-name()='Concepto'][1]//*[local-name()='Retencion'][@Impuesto='001']", "TasaOCuota",
         "0.100000"},
        {"P21000006", "//*[local-name()='Concepto'][1]//*[local-name()='Retencion'][@Impuesto='001']", "Importe",
         "300.00"},
        {"P21000006", "//*[local-name()='Concepto'][1]//*[local-name()='Retencion'][@Impuesto='002']", "Base",
         "3000.00"},
        {"P21000006", "//*[local-name()='Concepto'][1]//*[local-name()='Retencion'][@Impuesto='002']", "Importe",
         "320.00"},
        {"P21000006", "/*/*[local-name()='Impuestos']/*[local-name()='Retenciones']/*[@Impuesto='001']", "Importe",
         "300.00"},
        {"P21000006", "/*/*[local-name()='Impuestos']", "TotalImpuestosRetenidos", "620.00"},
        {"P21000003", "//*[local-name()='Concepto'][1]//*[local-name()='Traslado']", "TipoFactor", "Exento"},
        {"P21000003", "//*[local-name()='Concepto'][1]//*[local-name()='Traslado']", "TasaOCuota", "(none)"},
    };
    for (const Valor& v : valores) {
        pugi::xml_document doc;
        doc.load_string(
            value("SELECT U.XML FROM DOCTOS_VE P JOIN DOCTOS_VE_LIGAS L ON L.DOCTO_VE_FTE_ID = P.DOCTO_VE_ID "
                  "JOIN USOS_FOLIOS_FISCALES U ON U.DOCTO_ID = L.DOCTO_VE_DEST_ID AND U.SISTEMA = 'VE' WHERE "
                  "P.TIPO_DOCTO = 'P' AND P.FOLIO = '" +
                  std::string(v.folio) + "'")
                .c_str());
        // pugixml gives an empty node or attribute when the path finds nothing, so a missing value
        // reads as "(none)" and does not crash. The exempt row relies on it for TasaOCuota, while
        // the row before it proves that the transfer is there.
        const pugi::xml_attribute a = doc.select_node(v.xpath).node().attribute(v.atributo);
        EXPECT_EQ(a ? std::string(a.value()) : "(none)", v.esperado) << v.folio << " " << v.xpath << " " << v.atributo;
    }
    // An exempt document lists no document-level transfer.
    pugi::xml_document exento;
    exento.load_string(value("SELECT U.XML FROM DOCTOS_VE_LIGAS L JOIN USOS_FOLIOS_FISCALES U ON U.DOCTO_ID = "
                             "L.DOCTO_VE_DEST_ID AND U.SISTEMA = 'VE' WHERE L.DOCTO_VE_FTE_ID = 21003")
                           .c_str());
    // The path goes just one level below the root, so the taxes listed inside a concept do not
    // count.
    EXPECT_FALSE(exento.select_node("/*/*[local-name()='Impuestos']"));
}

// The generated orders of every kind, invoiced in 3.3 and stamped by the test provider at the
// ERP invoice's total.
TEST_F(InvoicingRequestTest, GeneratedOrdersAreStampedAtTheErpTotal) {
    // Declared outside the loop because each generated order advances it; set inside, every order
    // would be drawn from the same start.
    std::uint32_t semilla = 20261215;
    for (int i = 0; i < 40; ++i) {
        // An order takes its own id and up to four more for its lines, so steps of ten keep them
        // from meeting.
        const int pedido = 97000 + 10 * i;
        for (const std::string& statement : invoicing_test::generatedOrderStatements(pedido, i, semilla))
            sql(statement);
        SCOPED_TRACE("order " + std::to_string(pedido));
        const std::size_t antes = pac_->provider().answers().size();
        // The same folio the generator wrote: for i = 7, 10000007 without its first digit is
        // 0000007, giving PG0000007.
        Reply r = call("DEMO", request("PG" + std::to_string(10000000 + i).substr(1)));
        // The query after the message runs only when the expectation fails; it lists the lines, so
        // a failing order can be worked out by hand.
        EXPECT_TRUE(r.content.starts_with("<Folio>")) << r.content << "\n  lines: "
                                                      << value(
                                                             "SELECT LIST(ARTICULO_ID || ' x' || UNIDADES || ' @' || "
                                                             "PRECIO_UNITARIO || ' -' || PCTJE_DSCTO || '%', '; ') "
                                                             "FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = " +
                                                             std::to_string(pedido));
        const std::string id =
            value("SELECT DOCTO_VE_DEST_ID FROM DOCTOS_VE_LIGAS WHERE DOCTO_VE_FTE_ID = " + std::to_string(pedido));
        // A refused order has been reported above and has no invoice to compare, so the loop goes
        // on and the remaining orders are still tried.
        if (id.empty()) continue;
        const auto answers = pac_->provider().answers();
        ASSERT_EQ(answers.size(), antes + 1);
        EXPECT_EQ(answers.back().code, "000") << answers.back().message;
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(answers.back().body.c_str()));
        // In whole cents again, the stamped document's Total against what the ERP calculates for
        // the invoice, not for the order it came from.
        EXPECT_EQ(
            std::llround(std::stod(doc.document_element().attribute("Total").value()) * 100),
            std::llround(std::stod(value("SELECT TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_VE(" + id + ", 'S')")) * 100));
    }
}

}  // namespace
