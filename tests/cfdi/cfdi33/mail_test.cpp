// The 3.3 engine's e-mail delivery through a real SMTP server on loopback: each sender in each
// transport, the recipient rules, the placeholders, and the failures that send nothing, leave no
// file and never show the password.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <pugixml.hpp>

#include "cfdi/common/mail_world.h"
#include "fixture.h"
#include "platform/text/base64.h"
#include "support/files.h"
#include "support/pdf_reading.h"
#include "support/printed_form.h"

namespace {

using cfdi33_test::InvoicingTest;
using cfdi_test::kClaveCorreo;
using testsupport::SinkMode;
namespace fs = std::filesystem;

// The engine method that envia calls for a document; the kind cannot be told from the module,
// since "VE" serves both invoices and credit notes.
enum class Emisor { Facturas, NotasCredito, Pago };

// Adds a mail world to the invoicing world and points the company's mail settings at it. The
// database is shared by the whole suite and sql() commits, so a test that changes an address, the
// password or a stored document puts it back, and each test that sends calls transporte first to
// direct the mail to its own sink.
class MailTest : public InvoicingTest {
protected:
    static void SetUpTestSuite() {
        // The base comes first: useProvider and sql() below need the world and database that it
        // creates.
        InvoicingTest::SetUpTestSuite();
        mail_ = std::make_unique<cfdi_test::MailWorld>();
        // Only the CA file matters here; the stamping host keeps its default. The engine needs
        // this CA to accept the sink's certificate, as the "untrusted certificate" case of
        // FailedSends shows by leaving it out.
        useProvider("localhost:1", mail_->caFile());
        // The password is stored between blanks, yet EachSenderInEachTransport expects every login
        // to succeed, so the sender has to cope with the padding. Subject and message carry the
        // placeholders whose replaced text that test compares in full.
        sql("UPDATE ZQVXQWEB_CONFIG SET SMPT = 'localhost', UsuarioMail = 'facturacion@kemper-urgate.mx', "
            "PassMail = ' " +
            std::string(kClaveCorreo) +
            " ', EnviadoPorMail = 'Facturación Kemper', "
            "AsuntoMail = 'Factura [FACTURA] de [EMPRESA]', "
            "MensajeMail = 'Estimado [CLIENTE]: le enviamos su comprobante [FACTURA]. ¡Gracias!', "
            "CarpetaArchivos = '" +
            mail_->archivos() + "'");
        // A sales credit note of client 13 carrying a stamped 3.3 document, and the stamped
        // payment document of the demo's receipt CT0000001.
        sql("INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID, DIR_CLI_ID, "
            "MODALIDAD_FACTURACION) VALUES (20901, 'D', 'NC0000001', CURRENT_DATE, 13, 16301, 'CFDI')");
        // Copies the XML of invoice 16004 into a folio use of the new credit note, so 20901 has a
        // stamped document of its own to attach.
        sql("INSERT INTO USOS_FOLIOS_FISCALES (USO_FOLIO_ID, FOLIO, FECHA, SISTEMA, DOCTO_ID, XML) SELECT 20902, 1, "
            "CURRENT_DATE, 'VE', 20901, XML FROM USOS_FOLIOS_FISCALES WHERE DOCTO_ID = 16004");
        // The receipt's folio use is filed under system 'CC', although the tests send it with
        // module "PA".
        sql("INSERT INTO USOS_FOLIOS_FISCALES (USO_FOLIO_ID, FOLIO, FECHA, SISTEMA, DOCTO_ID, XML) VALUES (20903, 1, "
            "CURRENT_DATE, 'CC', 16201, '" +
            cfdi_test::reciboPago33("9D3C1B2A-4E5F-4A6B-8C7D-0E1F2A3B4C5D") + "')");
    }
    static void TearDownTestSuite() {
        // Undone in the reverse order of set-up: the mail world goes while the database and
        // program folder still exist.
        mail_.reset();
        InvoicingTest::TearDownTestSuite();
    }

    // Takes the port from the sink itself, so it has to be called again whenever a test opens
    // another one. The two flags are stored as given, even when both are 1.
    static void transporte(const testsupport::SmtpSink& s, int ssl, int tls) {
        sql("UPDATE ZQVXQWEB_CONFIG SET PuertoMail = '" + std::to_string(s.port()) + "', SslMail = '" +
            std::to_string(ssl) + "', TlsMail = '" + std::to_string(tls) + "'");
    }

    // Opens a new engine for each send, so every send starts from the settings last committed
    // through sql() and nothing carries over from the previous one. Exceptions of the engine pass
    // through to the test, which matters for the invoice sender, whose early failures are raised.
    static bool envia(Emisor emisor, int id, const std::string& folio, const std::string& modulo,
                      const std::string& alterno, std::string& error) {
        auto e = engine();
        switch (emisor) {
            case Emisor::Facturas: return e->EnviaFacturas(id, folio, modulo, alterno, error);
            case Emisor::NotasCredito: return e->EnviaNotasCredito(id, folio, modulo, alterno, error);
            case Emisor::Pago: return e->EnviaPago(id, folio, modulo, alterno, error);
        }
        // Reached only with a value outside the enum; the three cases above all return.
        return false;
    }

    // Hides the fixture's function of the same name, which defaults to "VE"; here the system has
    // to be named in each call.
    static std::string storedXml(int id, const std::string& sistema) {
        return value("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE DOCTO_ID = " + std::to_string(id) +
                     " AND SISTEMA = '" + sistema + "'");
    }

    // Shared by the tests of the suite, built in SetUpTestSuite and released in TearDownTestSuite.
    static inline std::unique_ptr<cfdi_test::MailWorld> mail_;
};

// Sends the four documents through each of four transports. One sink serves a whole transport, so
// its messages are expected in the order of the table and are matched to it by index.
TEST_F(MailTest, EachSenderInEachTransport) {
    // `modulo` is what the sender receives and `sistema` is where the XML is stored. They differ
    // for the payment: "PA" against "CC".
    struct Documento {
        Emisor emisor;
        int id;
        std::string folio, modulo, sistema, xml, pdf;
    };
    // The payment's file names do not follow one pattern: the XML has an underscore after "Pago"
    // and the PDF has none.
    const std::vector<Documento> documentos = {
        {Emisor::Facturas, 16004, "FA0000003", "VE", "VE", "Factura_FA0000003.xml", "Factura_FA0000003.pdf"},
        {Emisor::Facturas, 16502, "FPM000001", "PV", "PV", "Factura_FPM000001.xml", "Factura_FPM000001.pdf"},
        {Emisor::NotasCredito, 20901, "NC0000001", "VE", "VE", "NotaCredito_NC0000001.xml",
         "NotaCredito_NC0000001.pdf"},
        {Emisor::Pago, 16201, "CT0000001", "PA", "CC", "Pago_CT0000001.xml", "PagoCT0000001.pdf"},
    };
    struct Transporte {
        SinkMode mode;
        int ssl, tls;
        bool cifrado;
    };
    // The last row sets both flags against a sink that speaks TLS from the first byte, so the SSL
    // flag has to win over STARTTLS.
    for (const Transporte& t : {Transporte{SinkMode::Plain, 0, 0, false}, Transporte{SinkMode::StartTls, 0, 1, true},
                                Transporte{SinkMode::Smtps, 1, 0, true}, Transporte{SinkMode::Smtps, 1, 1, true}}) {
        auto s = mail_->sink(t.mode);
        transporte(*s, t.ssl, t.tls);
        for (const Documento& d : documentos) {
            const std::string what = d.folio + " ssl " + std::to_string(t.ssl) + " tls " + std::to_string(t.tls);
            // Starts with text in it, so the check for an empty error proves that a successful
            // send clears what was there.
            std::string error = "previo";
            ASSERT_TRUE(envia(d.emisor, d.id, d.folio, d.modulo, "", error)) << what << ": " << error;
            EXPECT_EQ(error, "") << what;
            EXPECT_TRUE(mail_->leftovers().empty()) << what;
        }
        const auto got = s->messages();
        // Stops the test on a wrong count, because the loop below indexes both lists with the same
        // position.
        ASSERT_EQ(got.size(), documentos.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            const Documento& d = documentos[i];
            const auto& m = got[i];
            EXPECT_EQ(m["tls"], t.cifrado) << d.folio;
            EXPECT_EQ(m["from_name"], "Facturación Kemper");
            EXPECT_EQ(m["from_address"], "facturacion@kemper-urgate.mx");
            EXPECT_EQ(m["rcpt_tos"], nlohmann::json::array({"cobranza@elestudiante.mx"})) << d.folio;
            EXPECT_EQ(m["subject"], "Factura " + d.folio + " de ESCUELA KEMPER URGATE");
            // The placeholders of MensajeMail replaced by the customer's name and the folio. The
            // accents, the quotes and the opening exclamation mark have to survive the mail
            // encoding unchanged.
            EXPECT_EQ(m["body"],
                      "Estimado LIBRERÍA ÁLVARO OBREGÓN \"EL ESTUDIANTE\", S.A. DE C.V.: le enviamos su "
                      "comprobante " +
                          d.folio + ". ¡Gracias!");
            const auto& a = m["attachments"];
            // Guards the two accesses below. The PDF is expected first and the XML second.
            ASSERT_EQ(a.size(), 2u) << d.folio;
            EXPECT_EQ(a[0]["filename"], d.pdf);
            EXPECT_EQ(a[1]["filename"], d.xml);
            // The attached XML has to equal the stored one byte for byte, since any change to a
            // sealed document would break its seal.
            EXPECT_EQ(text::base64Decode(a[1]["data"].get<std::string>()), storedXml(d.id, d.sistema)) << d.folio;
            const std::string pdf = text::base64Decode(a[0]["data"].get<std::string>());
            EXPECT_TRUE(pdf.starts_with("%PDF")) << d.folio;
            // The folio is looked for in the invoices' PDF only; for the other two kinds this test
            // checks just that the attachment begins as a PDF.
            if (d.emisor == Emisor::Facturas) {
                EXPECT_NE(zq::test::pdfText(pdf, folder()).find(d.folio), std::string::npos) << d.folio;
            }
        }
        // One accepted login per document: four sends give four entries, none of them a retry.
        EXPECT_EQ(s->authAttempts(),
                  std::vector<std::string>(documentos.size(), "LOGIN facturacion@kemper-urgate.mx ok"));
    }
}

// EmailAlterno replaces the customer's address for credit notes, receipts and point-of-sale
// invoices; a sales invoice still goes to the customer.
TEST_F(MailTest, AlternativeAddress) {
    auto s = mail_->sink(SinkMode::Plain);
    transporte(*s, 0, 0);
    struct Case {
        Emisor emisor;
        int id;
        std::string folio, modulo, to;
    };
    // Both Facturas rows use the same sender method; one passes module "VE" and keeps the
    // customer's address, the other passes "PV" and takes the alternative one.
    const std::vector<Case> cases = {
        {Emisor::Facturas, 16004, "FA0000003", "VE", "cobranza@elestudiante.mx"},
        {Emisor::Facturas, 16502, "FPM000001", "PV", "otro@correo.mx"},
        {Emisor::NotasCredito, 20901, "NC0000001", "VE", "otro@correo.mx"},
        {Emisor::Pago, 16201, "CT0000001", "PA", "otro@correo.mx"},
    };
    for (const Case& c : cases) {
        std::string error;
        ASSERT_TRUE(envia(c.emisor, c.id, c.folio, c.modulo, "otro@correo.mx", error)) << c.folio << ": " << error;
    }
    const auto got = s->messages();
    // Needed before the loop, which pairs each message with its case by position.
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(got[i]["rcpt_tos"], nlohmann::json::array({cases[i].to})) << cases[i].folio;
}

// The same missing address is reported in two ways: the receipt's sender returns false with the
// text in `error`, the invoice's raises an exception with the same text. Neither delivers anything
// or leaves a file.
TEST_F(MailTest, NoAddressFailsTheReceiptAndRaisesForTheInvoice) {
    auto s = mail_->sink(SinkMode::Plain);
    transporte(*s, 0, 0);
    sql("UPDATE DIRS_CLIENTES SET EMAIL = NULL WHERE DIR_CLI_ID = 16301");
    std::string error;
    EXPECT_FALSE(envia(Emisor::Pago, 16201, "CT0000001", "PA", "", error));
    EXPECT_EQ(error, "El cliente no tiene correo configurado.");
    try {
        envia(Emisor::Facturas, 16004, "FA0000003", "VE", "", error);
        // Runs whenever the call comes back at all, so returning false instead of raising also
        // fails the test.
        ADD_FAILURE() << "sent";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "El cliente no tiene correo configurado.");
    }
    // The NULL was committed, and the other tests mail documents of this same address row, so it
    // gets its address back.
    sql("UPDATE DIRS_CLIENTES SET EMAIL = 'cobranza@elestudiante.mx' WHERE DIR_CLI_ID = 16301");
    EXPECT_TRUE(s->messages().empty());
    EXPECT_TRUE(mail_->leftovers().empty());
}

// A send the server or the client refuses: nothing delivered, the reason in `Error` (after
// "Envio: --" for invoices), no password in it nor in any file, no file left behind.
TEST_F(MailTest, FailedSends) {
    // An empty `to` means no alternative address, so the mail would go to the customer. `what`
    // also selects the expected number of logins further down, so renaming the "wrong password"
    // case changes that check.
    struct Case {
        std::string what;
        SinkMode mode;
        int ssl, tls;
        std::string caFile, password, to;
    };
    const std::string ca = mail_->caFile();
    // Each row spoils one thing: the CA file, the transport, the password or the recipient. The
    // last two rows need an otherwise working set-up, so that the refusal can only come from the
    // address.
    const std::vector<Case> cases = {
        {"untrusted certificate", SinkMode::Smtps, 1, 0, "", kClaveCorreo, ""},
        {"STARTTLS not offered", SinkMode::Plain, 0, 1, ca, kClaveCorreo, ""},
        {"wrong password", SinkMode::StartTls, 0, 1, ca, "Otra-Clave-78", ""},
        {"no password", SinkMode::Plain, 0, 0, ca, "", ""},
        {"address with a line break", SinkMode::Plain, 0, 0, ca, kClaveCorreo, "a@b.mx\r\nRCPT TO:<c@d.mx>"},
        {"address with angle brackets", SinkMode::Plain, 0, 0, ca, kClaveCorreo, "Otro <c@d.mx>"},
    };
    for (const Case& c : cases) {
        // A new sink for each case, so that the messages and logins counted below belong to this
        // case alone.
        auto s = mail_->sink(c.mode);
        transporte(*s, c.ssl, c.tls);
        useProvider("localhost:1", c.caFile);
        sql("UPDATE ZQVXQWEB_CONFIG SET PassMail = '" + c.password + "'");
        for (Emisor emisor : {Emisor::Facturas, Emisor::NotasCredito, Emisor::Pago}) {
            // Invoices use the point-of-sale document 16502, because a sales invoice ignores the
            // alternative address and the two recipient cases would then test nothing.
            const int id = emisor == Emisor::Facturas ? 16502 : emisor == Emisor::NotasCredito ? 20901 : 16201;
            const std::string modulo = emisor == Emisor::Facturas ? "PV" : emisor == Emisor::NotasCredito ? "VE" : "PA";
            std::string error;
            EXPECT_FALSE(envia(emisor, id, "X0000001", modulo, c.to, error)) << c.what;
            // The size has to exceed the prefix, so an error that names no reason fails as well.
            const std::string prefix = emisor == Emisor::Facturas ? "Envio: --Error: " : "Error: ";
            EXPECT_TRUE(error.starts_with(prefix) && error.size() > prefix.size()) << c.what << ": " << error;
            EXPECT_EQ(error.find(kClaveCorreo), std::string::npos) << c.what << ": " << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << c.what << ": " << error;
        }
        EXPECT_TRUE(s->messages().empty()) << c.what;
        // A wrong password is noticed only at login, once for each of the three senders. The other
        // cases have to stop before any login is tried, hence 0.
        EXPECT_EQ(s->authAttempts().size(), c.what == "wrong password" ? 3u : 0u) << c.what;
        EXPECT_TRUE(mail_->leftovers().empty()) << c.what;
    }
    // Later tests need the working CA file and password again.
    useProvider("localhost:1", ca);
    sql("UPDATE ZQVXQWEB_CONFIG SET PassMail = '" + std::string(kClaveCorreo) + "'");
    // Done once after all cases, so it covers whatever any of the failed sends wrote in the
    // program folder or below it.
    for (const auto& f : fs::recursive_directory_iterator(folder()))
        if (f.is_regular_file()) {
            EXPECT_EQ(zq::test::readFile(f.path()).find(kClaveCorreo), std::string::npos) << f.path();
        }
}

// Steps that fail before the message: the invoice senders raise, the receipt's returns False;
// none leaves a file.
TEST_F(MailTest, FailuresBeforeSending) {
    auto s = mail_->sink(SinkMode::Plain);
    transporte(*s, 0, 0);
    struct Case {
        std::string what, folio, puerto, message;
    };
    // An empty `puerto` leaves the working port in place, so the first case fails for its folio
    // alone; the second keeps a plain folio and fails for the port.
    const std::vector<Case> cases = {
        {"folio leading out of the folder", "../X0000001", "",
         "El folio ../X0000001 no es válido como nombre de archivo."},
        {"port that is no number", "X0000001", "25a", "'25a' is not a valid integer value"},
    };
    for (const Case& c : cases) {
        if (!c.puerto.empty()) sql("UPDATE ZQVXQWEB_CONFIG SET PuertoMail = '" + c.puerto + "'");
        std::string error;
        EXPECT_FALSE(envia(Emisor::Pago, 16201, c.folio, "PA", "", error)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
        try {
            envia(Emisor::Facturas, 16004, c.folio, "VE", "", error);
            ADD_FAILURE() << c.what << ": sent";
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), c.message) << c.what;
        }
        EXPECT_TRUE(mail_->leftovers().empty()) << c.what;
        // Puts back the sink's port, which the case may have replaced, so that the steps after the
        // loop do not fail for that reason.
        transporte(*s, 0, 0);
    }
    // With its template moved aside the receipt cannot be rendered. The file is moved back a few
    // lines below, so only checks that let the test go on may stand in between.
    fs::rename(mail_->archivos() + "/Pago_CFDI.fr3", mail_->archivos() + "/aparte");
    std::string error;
    EXPECT_FALSE(envia(Emisor::Pago, 16201, "CT0000001", "PA", "", error));
    EXPECT_TRUE(error.starts_with("Ocurrió un error al generar el PDF. Error: ")) << error;
    fs::rename(mail_->archivos() + "/aparte", mail_->archivos() + "/Pago_CFDI.fr3");
    EXPECT_TRUE(s->messages().empty());
    // Looks one level above the program folder, where the ".." of the first case points.
    EXPECT_TRUE(fs::exists(folder() + "/../X0000001.xml") == false);
}

// A payment receipt whose customer's name has accents and eñes, as the payment road stores it
// (not stamped) and stamped: the mailed PDF prints every value as the stored XML holds it, each
// at its place, the heading "Pago" whole, and a QR code made of the XML's parties and stamp.
TEST_F(MailTest, TheMailedReceiptPrintsAsItsXml) {
    auto s = mail_->sink(SinkMode::Plain);
    transporte(*s, 0, 0);
    // Kept to restore row 20903 at the end, as both rounds overwrite it and other tests send the
    // same receipt.
    const std::string antes = storedXml(16201, "CC");
    const std::string nombre = "ÁNGELA PEÑALOZA ORDÓÑEZ";
    for (const std::string uuid : {"", "9D3C1B2A-4E5F-4A6B-8C7D-0E1F2A3B4C5D"}) {
        SCOPED_TRACE(uuid.empty() ? "not stamped" : "stamped");
        std::string xml = cfdi_test::reciboPago33(uuid);
        const std::string receptor = "<cfdi:Receptor Rfc=\"LAO970423PX5\"";
        // Without this check a missing text would give npos, and the insertion below would land at
        // a meaningless position.
        ASSERT_NE(xml.find(receptor), std::string::npos);
        xml.insert(xml.find(receptor) + receptor.size(), " Nombre=\"" + nombre + "\"");
        sql("UPDATE USOS_FOLIOS_FISCALES SET XML = '" + xml + "' WHERE USO_FOLIO_ID = 20903");
        std::string error;
        ASSERT_TRUE(envia(Emisor::Pago, 16201, "CT0000001", "PA", "", error)) << error;
        // The sink keeps the messages of both rounds, so the last one belongs to this round.
        const auto got = s->messages();
        ASSERT_FALSE(got.empty());
        const std::string pdf = text::base64Decode(got.back()["attachments"][0]["data"].get<std::string>());

        pugi::xml_document doc;
        // The expected values come from what the database holds and not from the string built
        // above, so they are the values the engine had to print.
        ASSERT_TRUE(doc.load_string(storedXml(16201, "CC").c_str()));
        const pugi::xml_node raiz = doc.document_element();
        ASSERT_EQ(std::string(raiz.child("cfdi:Receptor").attribute("Nombre").value()), nombre);
        const std::vector<zq::test::PdfLine> lines = zq::test::pdfLines(zq::test::pdfWords(pdf, folder()));
        zq::test::cadaValorEnSuLugar(lines, raiz);
        zq::test::bajoEtiqueta(lines, "Receptor:", nombre);
        // Records that the heading line was found at all; without it the loop would pass on a PDF
        // that lacks the line.
        bool encabezado = false;
        for (const zq::test::PdfLine& l : lines)
            if (l.text().find("Documento pagado (UUID)") != std::string::npos) {
                encabezado = true;
                // The first word of the line has to be exactly "Pago", so a heading that is
                // clipped or split into pieces fails.
                EXPECT_EQ(l.words.front().text, "Pago") << l.text();
            }
        EXPECT_TRUE(encabezado);

        char total[32];
        // The QR total has six decimals whatever the column holds: 1500 would be expected as
        // 1500.000000.
        std::snprintf(total, sizeof total, "%.6f",
                      std::stod(value("SELECT IMPORTE FROM IMPORTES_DOCTOS_CC WHERE DOCTO_CC_ID = 16201")));
        // In the round without a stamp this is a null node. pugixml then gives an empty attribute
        // value, so the expected QR text simply ends in "&id=".
        const pugi::xml_node tfd = raiz.child("cfdi:Complemento").child("tfd:TimbreFiscalDigital");
        EXPECT_EQ(zq::test::qrText(pdf, folder()), std::string("?re=") +
                                                       raiz.child("cfdi:Emisor").attribute("Rfc").value() +
                                                       "&rr=" + raiz.child("cfdi:Receptor").attribute("Rfc").value() +
                                                       "&tt=" + total + "&id=" + tfd.attribute("UUID").value());
    }
    sql("UPDATE USOS_FOLIOS_FISCALES SET XML = '" + antes + "' WHERE USO_FOLIO_ID = 20903");
}

TEST_F(MailTest, Placeholders) {
    struct Case {
        std::string cadena, expected;
    };
    // Rows two and three belong together: "[factura]" alone stays as it is, but once the text also
    // holds "[FACTURA]" in capitals, every spelling of it is replaced. Placeholders that the
    // function does not know are left in the text, and an empty text stays empty.
    const std::vector<Case> cases = {
        {"Factura [FACTURA] de [EMPRESA] para [CLIENTE]", "Factura FA1 de EMPRESA Ñ para Señor Núñez"},
        {"Solo [factura] en minúsculas", "Solo [factura] en minúsculas"},
        {"[FACTURA] y [factura] y [Factura]", "FA1 y FA1 y FA1"},
        {"Clave: [CONTRASENA]", "Clave: secreta"},
        {"[NOTA_CREDITO] [PAGO]", "[NOTA_CREDITO] [PAGO]"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cfdi33::TFacturaEFormV33::ReemplazaPalabrasReservadas(c.cadena, "Señor Núñez", "secreta", "EMPRESA Ñ",
                                                                        "FA1"),
                  c.expected)
            << c.cadena;
}

// A payment receipt carries the payment complement before the stamp; one not yet stamped gives
// empty stamp values, not those of the document read before.
TEST_F(MailTest, PaymentReceiptReadBack) {
    // One engine reads all three documents in turn, so a value left over from an earlier one would
    // show in the later checks.
    auto e = engine();
    e->xmlTimbre.LoadFromXML(storedXml(16004, "VE"));
    e->ObtenerDatosFact33();
    // Proves that the engine really holds the invoice's stamp before the receipt is read over it;
    // otherwise the later checks would show nothing about replacement.
    ASSERT_EQ(e->datosTimbrado.gUUID, "2B7E9C41-D0A3-4E65-A1F8-5C3B6D9E0F72");
    e->xmlTimbre.LoadFromXML(cfdi_test::reciboPago33("9D3C1B2A-4E5F-4A6B-8C7D-0E1F2A3B4C5D"));
    e->ObtenerDatosFact33Pago();
    EXPECT_EQ(e->datosTimbrado.gUUID, "9D3C1B2A-4E5F-4A6B-8C7D-0E1F2A3B4C5D");
    EXPECT_EQ(e->datosTimbrado.gSelloSat, "SELLOSATPAGO");
    e->xmlTimbre.LoadFromXML(cfdi_test::reciboPago33(""));
    e->ObtenerDatosFact33Pago();
    const cfdi::DatosTimbrado& d = e->datosTimbrado;
    // The issuer's seal and the recipient belong to the document itself, so they are read even
    // without a stamp; the values in the loop below come from the stamp and have to be empty.
    EXPECT_EQ(d.gSelloDigital, "SELLOPAGO12345678");
    EXPECT_EQ(d.gRfcReceptor, "LAO970423PX5");
    for (const std::string* v :
         {&d.gUUID, &d.gSelloSat, &d.gCertificadoSAT, &d.gFechaTimbrado, &d.gSelloCFD, &d.gCadenaOriginalTimbre})
        EXPECT_EQ(*v, "");
}

}  // namespace
