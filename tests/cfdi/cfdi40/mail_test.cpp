// The 4.0 engine's e-mail delivery through a real SMTP server on loopback: where it differs from
// the 3.3 engine (settings per kind, EmailAlterno in both modules, padded folios, the reader of
// each document's own version, the engine's record of the last message) and its failures.
#include <gtest/gtest.h>

#include "cfdi/common/mail_world.h"
#include "fixture.h"
#include "platform/text/base64.h"
#include "support/files.h"
#include "support/pdf_reading.h"

namespace {

using cfdi40_test::EngineTest;
using cfdi_test::kClaveCorreo;
using testsupport::SinkMode;

// A CFDI 4.0 payment receipt (Pagos 2.0 before the stamp) of the demo's receipt CT0000001.
std::string reciboPago40(const std::string& uuid) {
    // The text is pasted into a single-quoted SQL literal by the suite's set-up, so it must stay
    // free of apostrophes. The `uuid` argument goes into the TimbreFiscalDigital node, from which
    // the first test expects `datosTimbrado.gUUID` to be filled.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" "
           "xmlns:pago20=\"http://www.sat.gob.mx/Pagos20\" Version=\"4.0\" Serie=\"CT\" Folio=\"1\" "
           "Fecha=\"2023-10-12T13:05:00\" Sello=\"SELLOPAGO40ABCDEFG\" NoCertificado=\"30001000000500003416\" "
           "Certificado=\"\" SubTotal=\"0\" Moneda=\"XXX\" Total=\"0\" TipoDeComprobante=\"P\" Exportacion=\"01\" "
           "LugarExpedicion=\"86000\"><cfdi:Emisor Rfc=\"EKU9003173C9\" Nombre=\"ESCUELA KEMPER URGATE\" "
           "RegimenFiscal=\"601\"/><cfdi:Receptor Rfc=\"LAO970423PX5\" Nombre=\"LIBRERIA\" "
           "DomicilioFiscalReceptor=\"86000\" RegimenFiscalReceptor=\"601\" UsoCFDI=\"CP01\"/><cfdi:Conceptos>"
           "<cfdi:Concepto ClaveProdServ=\"84111506\" Cantidad=\"1\" ClaveUnidad=\"ACT\" Descripcion=\"Pago\" "
           "ValorUnitario=\"0\" Importe=\"0\" ObjetoImp=\"01\"/></cfdi:Conceptos><cfdi:Complemento>"
           "<pago20:Pagos Version=\"2.0\"><pago20:Totales MontoTotalPagos=\"2697.00\"/><pago20:Pago "
           "FechaPago=\"2023-10-12T13:05:00\" FormaDePagoP=\"03\" MonedaP=\"MXN\" TipoCambioP=\"1\" "
           "Monto=\"2697.00\"/></pago20:Pagos><tfd:TimbreFiscalDigital "
           "xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" Version=\"1.1\" UUID=\"" +
           uuid +
           "\" FechaTimbrado=\"2023-10-12T13:06:00\" RfcProvCertif=\"AAA010101AAA\" SelloCFD=\"SELLOPAGO40ABCDEFG\" "
           "NoCertificadoSAT=\"30001000000500003416\" SelloSAT=\"SELLOSATPAGO40\"/></cfdi:Complemento>"
           "</cfdi:Comprobante>";
}

// The two invoice UUIDs have to match the stamps in the demo's stored XML for documents 16003
// (4.0) and 16004 (3.3), because the tests look for them in the engine and in the PDF text.
// `kUuidPago40` is free to change, since the set-up writes it into the receipt itself.
const std::string kUuidFactura40 = "A84D3E90-5C17-4F2B-8B6A-1E9F27C0D4B3";
const std::string kUuidFactura33 = "2B7E9C41-D0A3-4E65-A1F8-5C3B6D9E0F72";
const std::string kUuidPago40 = "7E1D2C3B-4A59-4F68-9E7D-6C5B4A3F2E1D";

// One mail world and one database serve the whole suite, so a test that alters a shared setting,
// address or XML puts it back before it ends. The port is the exception: a test that sends mail
// opens its own sink and points `PuertoMail` at it first.
class MailTest : public EngineTest {
protected:
    // The base set-up runs first because the settings and rows below are written through
    // `world()`. No `PuertoMail` is set here, since the port is known once a test has opened its
    // sink.
    static void SetUpTestSuite() {
        EngineTest::SetUpTestSuite();
        mail_ = std::make_unique<cfdi_test::MailWorld>();
        world().writeConexionIni("CAFILE=" + mail_->caFile() + "\r\n");
        // `PassMail` is stored with a space on each side, while the first test expects its logins
        // to be accepted, so the padding must not count as part of the password. `TlsMail` 1 with
        // `SslMail` 0 goes with the sinks' StartTls mode.
        for (const auto& [nombre, valor] :
             std::vector<std::pair<std::string, std::string>>{{"CarpetaArchivos", mail_->archivos()},
                                                              {"SMPT", "localhost"},
                                                              {"UsuarioMail", cfdi_test::kUsuarioCorreo},
                                                              {"PassMail", " " + std::string(kClaveCorreo) + " "},
                                                              {"EnviadoPorMail", "Facturación Kemper"},
                                                              {"SslMail", "0"},
                                                              {"TlsMail", "1"}})
            setPrefer(nombre, valor);
        // Subjects and bodies live in ZQFACTURA_CONFIG, one pair per kind of document, with
        // wording different enough to show which pair a message used. MATCHING (NOMBRE) overwrites
        // a row the demo may already have instead of adding a second one. The values are joined
        // into the SQL unescaped, so they cannot contain an apostrophe.
        for (const auto& [nombre, valor] : std::vector<std::pair<std::string, std::string>>{
                 {"AsuntoMail", "Factura [FACTURA]"},
                 {"MensajeMail", "Estimado [CLIENTE]: su factura [FACTURA] de [EMPRESA]."},
                 {"AsuntoMailNC", "Nota de crédito [NOTA_CREDITO]"},
                 {"MensajeMailNC", "Le enviamos la nota [NOTA_CREDITO]."},
                 {"AsuntoMailPago", "Pago [PAGO]"},
                 {"MensajeMailPago", "Recibo [PAGO] de [EMPRESA]."}})
            world().sql("UPDATE OR INSERT INTO ZQFACTURA_CONFIG (NOMBRE, VALOR_BLOB) VALUES ('" + nombre + "', '" +
                        valor + "') MATCHING (NOMBRE)");
        // A ticket credit note numbered 125 that carries a stamped 4.0 document, and the stamped
        // Pagos 2.0 document of the demo's receipt CT0000001.
        world().sql(
            "INSERT INTO DOCTOS_PV (DOCTO_PV_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID, DIR_CLI_ID, "
            "MODALIDAD_FACTURACION) VALUES (20911, 'C', '000000125', CURRENT_DATE, 13, 16301, 'CFDI')");
        // The credit note borrows the XML of invoice 16003, so its stamp carries the invoice's
        // UUID. That is enough for the mail path, which needs a stamped 4.0 document under SISTEMA
        // 'PV' and this DOCTO_ID.
        world().sql(
            "INSERT INTO USOS_FOLIOS_FISCALES (USO_FOLIO_ID, FOLIO, FECHA, SISTEMA, DOCTO_ID, XML) SELECT 20912, "
            "125, CURRENT_DATE, 'PV', 20911, XML FROM USOS_FOLIOS_FISCALES WHERE DOCTO_ID = 16003");
        // The receipt is filed under SISTEMA 'CC', although the tests call `EnviaPago` with module
        // "PA". The stored row and `storedXml` must both use 'CC'.
        world().sql(
            "INSERT INTO USOS_FOLIOS_FISCALES (USO_FOLIO_ID, FOLIO, FECHA, SISTEMA, DOCTO_ID, XML) VALUES "
            "(20913, 1, CURRENT_DATE, 'CC', 16201, '" +
            reciboPago40(kUuidPago40) + "')");
    }
    // Teardown reverses the set-up: the mail world goes before the base world it was built after.
    static void TearDownTestSuite() {
        mail_.reset();
        EngineTest::TearDownTestSuite();
    }

    // Must run before the send, because the engine finds the sink through this setting. A port
    // left from an earlier test belongs to a sink that is already gone.
    static void puerto(const testsupport::SmtpSink& s) { setPrefer("PuertoMail", std::to_string(s.port())); }
    // Selects by id and module together, since sales and point-of-sale documents are kept in
    // separate tables and the id alone does not say which one is meant.
    static std::string storedXml(int id, const std::string& sistema) {
        return world().value("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE DOCTO_ID = " + std::to_string(id) +
                             " AND SISTEMA = '" + sistema + "'");
    }

    static inline std::unique_ptr<cfdi_test::MailWorld> mail_;
};

// Four sends share one engine on purpose: the checks between them show which fields a send
// replaces and which it leaves from the one before.
TEST_F(MailTest, EachSenderWithItsNamesSettingsAndStamp) {
    auto s = mail_->sink(SinkMode::StartTls);
    puerto(*s);
    auto e = engine();
    // Starts non-empty so that the check after the first send proves a success clears the text,
    // not merely that nothing was written.
    std::string error = "previo";

    // A 4.0 invoice, then a 3.3 invoice on the same engine: each PDF shows its own stamp.
    ASSERT_TRUE(e->EnviaFacturas(16003, "FA0000002", "VE", "", error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(e->FolioFacVENuew, "FA0000002");
    EXPECT_EQ(e->gEmailEnvio, "cobranza@elestudiante.mx");
    ASSERT_TRUE(e->EnviaFacturas(16004, "FA0000003", "VE", "", error)) << error;
    EXPECT_EQ(e->datosTimbrado.gUUID, kUuidFactura33);
    ASSERT_TRUE(e->EnviaNotasCredito(20911, "125", "PV", "", error)) << error;
    EXPECT_EQ(e->gEmailEnvio, "cobranza@elestudiante.mx");
    // A credit note does not touch the recorded invoice folio, which still names the invoice sent
    // before it.
    EXPECT_EQ(e->FolioFacVENuew, "FA0000003");
    ASSERT_TRUE(e->EnviaPago(16201, "CT0000001", "PA", "", error)) << error;
    EXPECT_EQ(e->datosTimbrado.gUUID, kUuidPago40);
    // The PDF and XML are written to disk for attaching, and a successful send has to remove them.
    EXPECT_TRUE(mail_->leftovers().empty());

    // An empty `uuid` skips the search of the PDF text; the other fields are compared for every
    // message.
    struct Esperado {
        std::string subject, body, pdf, xml, xmlGuardado, uuid;
    };
    // The entries follow the order of the sends, because they are matched by index. The credit
    // note was sent as "125": the subject, body and PDF name show it padded to nine digits,
    // 000000125, while the XML name keeps 125. The receipt's PDF name has no underscore after
    // "Pago", but its XML name does.
    const std::vector<Esperado> esperados = {
        {"Factura FA0000002",
         "Estimado LIBRERÍA ÁLVARO OBREGÓN \"EL ESTUDIANTE\", S.A. DE C.V.: su factura FA0000002 de ESCUELA KEMPER "
         "URGATE.",
         "Factura_FA0000002.pdf", "Factura_FA0000002.xml", storedXml(16003, "VE"), kUuidFactura40},
        {"Factura FA0000003",
         "Estimado LIBRERÍA ÁLVARO OBREGÓN \"EL ESTUDIANTE\", S.A. DE C.V.: su factura FA0000003 de ESCUELA KEMPER "
         "URGATE.",
         "Factura_FA0000003.pdf", "Factura_FA0000003.xml", storedXml(16004, "VE"), kUuidFactura33},
        {"Nota de crédito 000000125", "Le enviamos la nota 000000125.", "NotaCredito_000000125.pdf",
         "NotaCredito_125.xml", storedXml(20911, "PV"), ""},
        {"Pago CT0000001", "Recibo CT0000001 de ESCUELA KEMPER URGATE.", "PagoCT0000001.pdf", "Pago_CT0000001.xml",
         storedXml(16201, "CC"), ""},
    };
    const auto got = s->messages();
    // Stops the test on a missing or extra message, as the loop indexes `esperados` by the
    // position in `got`.
    ASSERT_EQ(got.size(), esperados.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const Esperado& x = esperados[i];
        const auto& m = got[i];
        EXPECT_EQ(m["tls"], true);
        EXPECT_EQ(m["rcpt_tos"], nlohmann::json::array({"cobranza@elestudiante.mx"})) << x.subject;
        EXPECT_EQ(m["subject"], x.subject);
        EXPECT_EQ(m["body"], x.body);
        const auto& a = m["attachments"];
        ASSERT_EQ(a.size(), 2u) << x.subject;
        EXPECT_EQ(a[0]["filename"], x.pdf);
        EXPECT_EQ(a[1]["filename"], x.xml);
        // The XML attachment must equal the stored document byte for byte, because any rewriting
        // would break its seal.
        EXPECT_EQ(text::base64Decode(a[1]["data"].get<std::string>()), x.xmlGuardado) << x.subject;
        const std::string pdf = text::base64Decode(a[0]["data"].get<std::string>());
        ASSERT_TRUE(pdf.starts_with("%PDF")) << x.subject;
        if (!x.uuid.empty()) {
            const std::string texto = zq::test::squeezed(zq::test::pdfText(pdf, world().folder()));
            EXPECT_NE(texto.find(x.uuid), std::string::npos) << x.subject << "\n" << texto;
            // Looks for the other invoice's UUID as well, so a stamp kept from the previous send
            // on the same engine would fail here even if the right one were also printed.
            const std::string otro = x.uuid == kUuidFactura40 ? kUuidFactura33 : kUuidFactura40;
            EXPECT_EQ(texto.find(otro), std::string::npos) << x.subject;
        }
    }
    // Four messages give four accepted logins: a login per message, with no retries.
    EXPECT_EQ(s->authAttempts(), std::vector<std::string>(esperados.size(), "LOGIN facturacion@kemper-urgate.mx ok"));
}

// The mailed PDF states the amount in words in the invoice's own currency.
TEST_F(MailTest, TheAmountInWordsNamesTheCurrency) {
    auto s = mail_->sink(SinkMode::StartTls);
    puerto(*s);
    // %1 and %2 are filled in by `reemplaza`. REPLACE changes every occurrence in the stored XML
    // and does nothing if the text is absent, in which case the PDF would still say pesos and the
    // test would fail.
    const std::string cambia =
        "UPDATE USOS_FOLIOS_FISCALES SET XML = REPLACE(XML, '%1', '%2') WHERE DOCTO_ID = 16003 AND SISTEMA = 'VE'";
    // %1 is filled before %2 is searched for, so `de` must not itself contain "%2". Double quotes
    // are fine inside the SQL literal, but an apostrophe would end it.
    const auto reemplaza = [&](const std::string& de, const std::string& a) {
        std::string q = cambia;
        q.replace(q.find("%1"), 2, de);
        q.replace(q.find("%2"), 2, a);
        world().sql(q);
    };
    reemplaza("Moneda=\"MXN\"", "Moneda=\"USD\" TipoCambio=\"17.2345\"");
    auto e = engine();
    std::string error;
    // The result is kept rather than asserted at once, because a failing ASSERT returns from the
    // test and would leave the shared invoice in dollars for the tests that follow.
    const bool enviado = e->EnviaFacturas(16003, "FA0000002", "VE", "", error);
    // Undoes the change by replacing the whole inserted text, exchange rate included, so the
    // stored XML is again exactly what it was.
    reemplaza("Moneda=\"USD\" TipoCambio=\"17.2345\"", "Moneda=\"MXN\"");
    ASSERT_TRUE(enviado) << error;
    const auto got = s->messages();
    ASSERT_EQ(got.size(), 1u);
    const std::string pdf = text::base64Decode(got[0]["attachments"][0]["data"].get<std::string>());
    const std::string texto = zq::test::squeezed(zq::test::pdfText(pdf, world().folder()));
    EXPECT_NE(texto.find("DOLARES"), std::string::npos) << texto;
    EXPECT_NE(texto.find("/100 USD"), std::string::npos) << texto;
    EXPECT_EQ(texto.find("PESOS"), std::string::npos) << texto;
}

// Unlike the 3.3 engine, EmailAlterno replaces the customer's address for sales invoices too.
TEST_F(MailTest, AlternativeAddressInBothModules) {
    auto s = mail_->sink(SinkMode::StartTls);
    puerto(*s);
    std::string error;
    // A fresh engine per send keeps an address recorded by one call from influencing the next.
    ASSERT_TRUE(engine()->EnviaFacturas(16003, "FA0000002", "VE", "otro@correo.mx", error)) << error;
    ASSERT_TRUE(engine()->EnviaNotasCredito(20911, "125", "PV", "otro@correo.mx", error)) << error;
    ASSERT_TRUE(engine()->EnviaPago(16201, "CT0000001", "PA", "otro@correo.mx", error)) << error;
    const auto got = s->messages();
    ASSERT_EQ(got.size(), 3u);
    for (const auto& m : got) EXPECT_EQ(m["rcpt_tos"], nlohmann::json::array({"otro@correo.mx"}));
}

// A refused send: nothing delivered, the reason without the password ("Envio: --" before it for
// invoices), the files gone, and no recipient recorded for an invoice.
TEST_F(MailTest, FailedSendsAndFailedSteps) {
    auto s = mail_->sink(SinkMode::StartTls);
    puerto(*s);
    // Any value other than the sink's password makes the login fail, and "Clave" inside it is the
    // marker searched for in the error below.
    setPrefer("PassMail", "Otra-Clave-78");
    auto e = engine();
    // A leftover recipient is planted so that the empty value after the refused invoice proves the
    // send cleared it. The refused credit note behaves differently and does record the customer's
    // address.
    e->gEmailEnvio = "anterior@correo.mx";
    std::string error;
    EXPECT_FALSE(e->EnviaFacturas(16003, "FA0000002", "VE", "", error));
    EXPECT_TRUE(error.starts_with("Envio: --Error: ")) << error;
    EXPECT_EQ(e->gEmailEnvio, "");
    EXPECT_FALSE(e->EnviaNotasCredito(20911, "125", "PV", "", error));
    EXPECT_TRUE(error.starts_with("Error: ")) << error;
    EXPECT_EQ(e->gEmailEnvio, "cobranza@elestudiante.mx");
    EXPECT_FALSE(e->EnviaPago(16201, "CT0000001", "PA", "", error));
    EXPECT_TRUE(error.starts_with("Error: ")) << error;
    EXPECT_EQ(error.find("Clave"), std::string::npos) << error;
    // The right password is restored before the next failures, so that they come from the steps
    // ahead of the login and not from the login itself.
    setPrefer("PassMail", kClaveCorreo);

    // Failures of the steps: returned after "XML: " for invoices, raised for credit notes,
    // returned as they are for receipts.
    world().sql("UPDATE DIRS_CLIENTES SET EMAIL = NULL WHERE DIR_CLI_ID = 16301");
    EXPECT_FALSE(e->EnviaFacturas(16003, "FA0000002", "VE", "", error));
    EXPECT_EQ(error, "XML: El cliente no tiene correo configurado.");
    EXPECT_FALSE(e->EnviaPago(16201, "CT0000001", "PA", "", error));
    EXPECT_EQ(error, "El cliente no tiene correo configurado.");
    try {
        e->EnviaNotasCredito(20911, "125", "PV", "", error);
        ADD_FAILURE() << "sent";
    } catch (const std::exception& ex) {
        EXPECT_STREQ(ex.what(), "El cliente no tiene correo configurado.");
    }
    // Other tests send to this same address row, so the e-mail is put back.
    world().sql("UPDATE DIRS_CLIENTES SET EMAIL = 'cobranza@elestudiante.mx' WHERE DIR_CLI_ID = 16301");
    // The folio becomes part of the attachments' file names, so one with a path in it is refused
    // during the XML step, before any login.
    EXPECT_FALSE(e->EnviaFacturas(16003, "../FA0000002", "VE", "", error));
    EXPECT_EQ(error, "XML: El folio ../FA0000002 no es válido como nombre de archivo.");

    EXPECT_TRUE(s->messages().empty());
    // The three logins belong to the three sends with the wrong password. The four later failures,
    // three for the missing address and one for the folio, ended before reaching the server.
    EXPECT_EQ(s->authAttempts().size(), 3u);
    EXPECT_TRUE(mail_->leftovers().empty());
}

TEST_F(MailTest, Placeholders) {
    struct Case {
        std::string cadena, expected;
    };
    // A single folio argument fills [NOTA_CREDITO], [PAGO] and [FACTURA] alike. Letter case is
    // ignored for [NOTA_CREDITO] but matters for [PAGO], so lower-case [pago] stays as written.
    const std::vector<Case> cases = {
        {"Nota [NOTA_CREDITO], pago [PAGO], factura [FACTURA]", "Nota 000000125, pago 000000125, factura 000000125"},
        {"[nota_credito] y [NOTA_CREDITO]", "000000125 y 000000125"},
        {"solo [pago] en minúsculas", "solo [pago] en minúsculas"},
        {"[CLIENTE] de [EMPRESA]", "Señor Núñez de EMPRESA Ñ"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cfdi40::TFacturaEFormV40::ReemplazaPalabrasReservadas(c.cadena, "Señor Núñez", "", "EMPRESA Ñ",
                                                                        "000000125"),
                  c.expected)
            << c.cadena;
}

}  // namespace
