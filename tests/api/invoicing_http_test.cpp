// GENERA_FACTURA over HTTP against the service executable, with the test provider on loopback:
// the demo's order P00000001 invoiced and stamped (the reply, the stamp's rows, the stored XML
// held against xmllint, xsltproc and openssl, what the provider got), the provider's refusals and
// the failed connections (the invoice stays committed, sealed and unstamped), the failures after
// the provider accepted (its answer on record), an unknown code taken as an acceptance, and one
// invoice per order however many requests come at once.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "../cfdi/common/sat_transform.h"
#include "invoicing_orders.h"
#include "platform/text/base64.h"
#include "platform/text/encoding.h"
#include "support/files.h"
#include "support/service_fixture.h"
#include "support/stamping/stamping_provider.h"

namespace {

using testsupport::StampingSwitches;

const std::string kFallo = "Ocurrió un error al momento de timbrar la factura electrónica";
const std::string kUsuario = "kemper-pac";
const std::string kPassword = "Pac-2024-x";

class InvoicingHttpTest : public testsupport::ServiceTest {
protected:
    static void SetUpTestSuite() {
        ServiceTest::SetUpTestSuite();
        testsupport::StampingProviderOptions account;
        account.user = kUsuario;
        account.password = kPassword;
        pac_ = std::make_unique<testsupport::ProviderWithCa>(account);
        service().writeFile("csd.cer", zq::test::readFixture("cfdi/certs/EKU9003173C9.cer"));
        service().writeFile("csd.key", zq::test::readFixture("cfdi/certs/EKU9003173C9.key"));
        service().writeFile("pac-ca.pem", zq::test::readFile(pac_->ca().caFile()));
        conexion(pac_->provider().hostAndPort());
        // The configured stamping address is not where the invoice goes.
        execute(key(), "UPDATE ZQVXQWEB_CONFIG SET PathCert = 'csd.cer', PathLlave = 'csd.key', PassLlave = '12345678a', "
                       "DirTimbre = 'http://timbrado.example/otro', UsuarioTimbre = '" + kUsuario + "', PassTimbre = '" +
                           kPassword + "'");
    }
    static void TearDownTestSuite() {
        ServiceTest::TearDownTestSuite();
        pac_.reset();
    }
    void TearDown() override { restore(); }

    // The provider answering as itself, where the suite set it up.
    static void restore() {
        pac_->provider().setSwitches({});
        conexion(pac_->provider().hostAndPort());
        execute(key(), "UPDATE ZQVXQWEB_CONFIG SET PassTimbre = '" + kPassword + "'");
    }

    // "Conexion.ini" with the provider's host and, unless told otherwise, its CA (relative to the program).
    static void conexion(const std::string& host, bool caFile = true) {
        service().writeFile("Conexion.ini", "[CONEXION]\r\nDATOS=" + database().folder() + "/\r\nUSUARIO=SYSDBA\r\n[TIMBRADO]\r\nPRODUCCION=" +
                                                host + "\r\n" + (caFile ? "CAFILE=pac-ca.pem\r\n" : ""));
    }

    static std::string value(const std::string& sql) { return firstValue(key(), sql); }
    static void order(int id, const std::string& folio) {
        for (const std::string& statement : invoicing_test::orderStatements(id, folio, 2, 302, "3", "19.90")) execute(key(), statement);
    }
    static testsupport::HttpReply invoice(const std::string& folio) {
        return call("POST", "GENERA_FACTURA",
                    {key(), "<CreaFactura><FolioFac>" + folio + "</FolioFac><CondicionPago>Contado</CondicionPago>"
                            "<FormaCobro>Efectivo</FormaCobro><MetodoPago>PUE</MetodoPago><UsoCFDI>G03</UsoCFDI></CreaFactura>"});
    }
    // The message of an error body, which must be the frame's JSON, without the exception's class.
    static std::string message(const testsupport::HttpReply& reply) {
        EXPECT_EQ(reply.status, 200);
        auto body = json(reply);
        if (!body.is_object() || !body.contains("resultado")) return "<no error body> " + text(reply);
        EXPECT_EQ(body["resultado"]["status"], 500);
        std::string m = body["resultado"]["mensaje"];
        const std::string suffix = "   ::exception";
        EXPECT_TRUE(m.ends_with(suffix)) << m;
        return m.substr(0, m.size() - std::min(m.size(), suffix.size()));
    }
    // The bytes of the answer on record under `folio` (the connection reads them as Latin-1
    // characters, one per byte).
    static std::string history(const std::string& folio) {
        return text::utf8ToLatin1(value("SELECT XML_TIMBRE_RECIBIDO FROM ZQFACTURA_HIST_TIMBRES WHERE FOLIO = '" + folio + "'"));
    }
    // What a failure reply after the invoice's commit says of the invoice `factura` (its id).
    static std::string sinTimbrar(const std::string& factura) {
        return " La factura " + value("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + factura) +
               " quedó guardada y sellada, sin timbrar.";
    }
    // The invoice the order became.
    static std::string invoiceOf(int order) {
        return value("SELECT DOCTO_VE_DEST_ID FROM DOCTOS_VE_LIGAS WHERE DOCTO_VE_FTE_ID = " + std::to_string(order));
    }
    // Its certified flag, and whether its stored XML is sealed and stamped.
    static std::string state(const std::string& factura) {
        return value("SELECT TRIM(D.CFDI_CERTIFICADO || IIF(U.XML CONTAINING ' Sello=\"', ' sealed', '') || "
                     "IIF(U.XML CONTAINING 'TimbreFiscalDigital', ' stamped', '')) FROM DOCTOS_VE D JOIN USOS_FOLIOS_FISCALES U "
                     "ON U.DOCTO_ID = D.DOCTO_VE_ID AND U.SISTEMA = 'VE' WHERE D.DOCTO_VE_ID = " + factura);
    }
    static std::string count(const std::string& table, const std::string& where = "") {
        return value("SELECT COUNT(*) FROM " + table + (where.empty() ? "" : " WHERE " + where));
    }
    // The units of the goods taken out for the invoices made from `order`.
    static std::string unitsOut(int order) {
        return value("SELECT COALESCE(SUM(I.UNIDADES), 0) FROM DOCTOS_VE_LIGAS L JOIN DOCTOS_ENTRE_SIS S ON "
                     "S.CLAVE_SIS_FTE = 'VE' AND S.DOCTO_FTE_ID = L.DOCTO_VE_DEST_ID AND S.CLAVE_SIS_DEST = 'IN' "
                     "JOIN DOCTOS_IN_DET I ON I.DOCTO_IN_ID = S.DOCTO_DEST_ID WHERE L.DOCTO_VE_FTE_ID = " +
                     std::to_string(order));
    }

    static std::string attribute(const std::string& xml, const char* element, const char* name) {
        pugi::xml_document doc;
        doc.load_string(xml.c_str());
        return doc.select_node((std::string("//*[local-name()='") + element + "']").c_str()).node().attribute(name).value();
    }
    // The document as pugixml writes it, so that two serialisations of one document compare equal.
    static std::string canonical(const std::string& xml) {
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(xml.c_str()));
        std::ostringstream out;
        doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
        return out.str();
    }
    static bool hasLine(const testsupport::ReceivedRequest& request, const std::string& line) {
        return std::find(request.headerLines.begin(), request.headerLines.end(), line) != request.headerLines.end();
    }

    static inline std::unique_ptr<testsupport::ProviderWithCa> pac_;
};

TEST_F(InvoicingHttpTest, TheDemoOrderIsInvoicedStampedAndAnsweredWithItsStampedXml) {
    const std::string repositoryRows = count("REPOSITORIO_CFDI");
    const std::size_t asked = pac_->provider().received().size();
    const testsupport::HttpReply reply = invoice("P1");
    ASSERT_EQ(reply.status, 200);
    const std::string factura = invoiceOf(30001);
    const std::string folio = value("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + factura);
    const std::string fiscal = value("SELECT U.FOLIO FROM USOS_FOLIOS_FISCALES U WHERE U.SISTEMA = 'VE' AND U.DOCTO_ID = " + factura);
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(reply.body, parts, std::regex("<Folio>([^<]*)</Folio><XML>([A-Za-z0-9+/=]+)</XML>")))
        << text(reply).substr(0, 300);
    EXPECT_EQ(parts[1].str(), folio);

    // What the provider got: the sealed document in UTF-8, the credentials as two exact lines.
    ASSERT_EQ(pac_->provider().received().size(), asked + 1);
    const testsupport::ReceivedRequest got = pac_->provider().received().back();
    const testsupport::StampingAnswer answer = pac_->provider().answers().back();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, "/timbre/timbrarV5.aspx");
    EXPECT_TRUE(hasLine(got, "usrws:" + kUsuario));
    EXPECT_TRUE(hasLine(got, "pwdws:" + kPassword));
    EXPECT_EQ(got.header("Content-Type"), "text/plain");
    EXPECT_FALSE(got.hasHeader("Expect"));
    EXPECT_EQ(attribute(got.body, "Receptor", "Nombre"), "Papelería La Pluma de Oro, S.A. de C.V.");
    EXPECT_EQ(answer.code, "000");

    // The stamp's rows, all committed.
    const std::string stamped = value("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = 'VE' AND DOCTO_ID = " + factura);
    EXPECT_EQ(stamped, answer.body);
    EXPECT_EQ(state(factura), "S sealed stamped");
    EXPECT_EQ(value("SELECT PROV_CERT || '|' || UUID || '|' || FECHA_HORA_TIMBRADO FROM USOS_FOLIOS_FISCALES WHERE "
                    "SISTEMA = 'VE' AND DOCTO_ID = " + factura),
              "CDIGITAL|" + answer.uuid + "|" + attribute(stamped, "TimbreFiscalDigital", "FechaTimbrado"));
    EXPECT_EQ(count("REPOSITORIO_CFDI"), std::to_string(std::stoi(repositoryRows) + 1));
    const std::string row =
        " FROM REPOSITORIO_CFDI WHERE CFDI_ID = (SELECT CFDI_ID FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = 'VE' AND DOCTO_ID = " +
        factura + ")";
    const std::string fecha = attribute(stamped, "Comprobante", "Fecha");
    EXPECT_EQ(value("SELECT UUID || '|' || FOLIO || '|' || RFC || '|' || NOMBRE || '|' || IMPORTE || '|' || MONEDA || '|' || "
                    "CAST(TIPO_CAMBIO AS NUMERIC(18, 2)) || '|' || NOM_ARCH || '|' || SELLO_VALIDADO || MODALIDAD_FACTURACION "
                    "|| NATURALEZA || TIPO_COMPROBANTE || ES_PARCIALIDAD || '|' || TIPO_DOCTO_MSP || '|' || "
                    "IIF(TAXID IS NULL AND USUARIO_CREADOR IS NULL, 'nulls', 'set')" + row),
              answer.uuid + "|F" + fiscal + "|PLO950315KJ2|Papelería La Pluma de Oro, S.A. de C.V.|" +
                  attribute(stamped, "Comprobante", "Total") + "|MXN|1.00|PLO950315KJ2_FacturaF" + fiscal + "_" +
                  fecha.substr(0, 4) + fecha.substr(5, 2) + fecha.substr(8, 2) + ".xml|MCFDIEIN|Factura|nulls");
    EXPECT_EQ(value("SELECT XML" + row), answer.body);
    EXPECT_EQ(value("SELECT XML FROM ZQFACTURA_HIST_TIMBRES WHERE FOLIO = 'F" + fiscal + "'"), got.body);
    EXPECT_EQ(history("F" + fiscal), answer.body);

    // The stored XML by the authority's own tools: schema, cadenas and both seals.
    EXPECT_EQ(cfdi_test::schemaErrors33(stamped), "");
    const std::string cadena = cfdi_test::xsltproc(cfdi_test::satTransform("3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt"), stamped);
    ASSERT_TRUE(cadena.starts_with("||3.3|F|" + fiscal + "|")) << cadena;
    EXPECT_EQ(cfdi_test::signatureErrors(text::base64Decode(attribute(stamped, "Comprobante", "Certificado")),
                                         attribute(stamped, "Comprobante", "Sello"), cadena),
              "");
    const std::string cadenaTfd = cfdi_test::xsltproc(cfdi_test::satTransform("TimbreFiscalDigital/cadenaoriginal_TFD_1_1.xslt"),
                                                      cfdi_test::timbreAsDocument(stamped));
    ASSERT_TRUE(cadenaTfd.starts_with("||1.1|" + answer.uuid + "|")) << cadenaTfd;
    EXPECT_EQ(attribute(stamped, "TimbreFiscalDigital", "NoCertificadoSAT"), pac_->provider().certificateNumber());
    EXPECT_EQ(cfdi_test::signatureErrors(zq::test::readFile(pac_->provider().options().signer.certFile),
                                         attribute(stamped, "TimbreFiscalDigital", "SelloSAT"), cadenaTfd),
              "");
    EXPECT_EQ(attribute(stamped, "TimbreFiscalDigital", "SelloCFD"), attribute(stamped, "Comprobante", "Sello"));

    // The reply carries the stored document, written again, in Windows-1252.
    const std::string sent = text::base64Decode(parts[2].str());
    EXPECT_TRUE(sent.starts_with("<?xml version=\"1.0\"?>")) << sent.substr(0, 60);
    EXPECT_NE(sent.find("Papeler\xED" "a La Pluma de Oro"), std::string::npos);
    EXPECT_EQ(canonical(text::cp1252ToUtf8(sent)), canonical(stamped));

    // The provider's password is in no file the service wrote and in no reply.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(service().folder())) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            EXPECT_EQ(zq::test::readFile(entry.path()).find(kPassword), std::string::npos) << entry.path();
        }
    }
    EXPECT_EQ(reply.body.find(kPassword), std::string::npos);

    // The order is invoiced: a second call is refused and stamps nothing.
    EXPECT_EQ(message(invoice("P1")), "Error al validar el ticket, error: El ticket P00000001 ya se facturó anteriormente. ");
    EXPECT_EQ(pac_->provider().received().size(), asked + 1);
}

TEST_F(InvoicingHttpTest, WithoutTheProvidersStampTheInvoiceStaysSealedAndUnstamped) {
    const std::string repositoryRows = count("REPOSITORIO_CFDI");
    const std::string recorded = count("ZQFACTURA_HIST_TIMBRES");
    testsupport::StampingProviderOptions otherName;
    const testsupport::KeyPair otro = pac_->ca().issueServer("otro", {.dnsNames = {"otro.example"}, .ipAddresses = {}});
    otherName.server = {.certFile = otro.certFile, .keyFile = otro.keyFile};
    otherName.signer = pac_->provider().options().signer;
    testsupport::StampingProvider wrongName(otherName);
    testsupport::StampingProviderOptions oldTls = otherName;
    const testsupport::KeyPair pac = pac_->ca().issueServer("pac-tls11");
    oldTls.server = {.certFile = pac.certFile, .keyFile = pac.keyFile, .tls11Only = true};
    testsupport::StampingProvider tls11(oldTls);
    const int down = testsupport::freePort();
    const std::string wrongUser = "Combinación de usuario/contraseña invalida (No Aplica para Superusuario).";
    const std::string badSeal =
        "Sello mal formado o Invalido; al verificar el sello contra el HASH generado por la Cadena Original no coinciden "
        "puede ser problema de Cadena Original mal formada, mal generado el HASH de la cadena original o mal generado el "
        "sello del HASH.";
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::string message{};      // exact, or ...
        std::string clientError{};  // ... the client's message holds this
    };
    const std::vector<Case> cases = {
        {"an empty password: 702 without a text",
         [] { execute(key(), "UPDATE ZQVXQWEB_CONFIG SET PassTimbre = ''"); },
         kFallo + ":  **** " + wrongUser + " Post: 200"},
        {"a forced 302", [] { pac_->provider().setSwitches({.code = "302", .message = "sello roto"}); },
         kFallo + ": sello roto **** " + badSeal + " Post: 200"},
        {"no CA file", [] { conexion(pac_->provider().hostAndPort(), false); }, "", "certificate"},
        {"a certificate for another name", [&] { conexion(wrongName.hostAndPort()); }, "", "127.0.0.1"},
        {"TLS 1.1 only", [&] { conexion(tls11.hostAndPort()); }, "", ""},
        {"a redirection to http",
         [] { pac_->provider().setSwitches({.redirectTo = "http://127.0.0.1:1/timbre/timbrarV5.aspx"}); },
         kFallo + ": Redirection to an address that is not HTTPS refused: http://127.0.0.1:1/timbre/timbrarV5.aspx ****  Post: 0"},
        {"the provider down", [&] { conexion("127.0.0.1:" + std::to_string(down)); }, "", "127.0.0.1"},
    };
    int id = 94000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folio = "PW" + std::to_string(1000000 + id);
        order(id, folio);
        c.setup();
        const std::string m = message(invoice(folio));
        restore();
        const std::string factura = invoiceOf(id);
        const std::string estado = sinTimbrar(factura);
        if (!c.message.empty()) {
            EXPECT_EQ(m, c.message + estado);
        } else {
            EXPECT_TRUE(m.starts_with(kFallo + ": ")) << m;
            EXPECT_TRUE(m.ends_with(" ****  Post: 0" + estado)) << m;
            EXPECT_NE(m.find(c.clientError), std::string::npos) << m;
        }
        EXPECT_EQ(state(factura), "N sealed") << factura;
        id += 10;
    }
    const auto received = pac_->provider().received();
    EXPECT_TRUE(std::any_of(received.begin(), received.end(), [](const auto& r) { return hasLine(r, "pwdws:"); }));
    EXPECT_EQ(count("REPOSITORIO_CFDI"), repositoryRows);
    EXPECT_EQ(count("ZQFACTURA_HIST_TIMBRES"), recorded);
}

TEST_F(InvoicingHttpTest, AfterTheProviderAcceptedItsAnswerIsOnRecordAndTheInvoiceUnstamped) {
    execute(key(), "CREATE EXCEPTION ZQ_TEST_REPOSITORIO 'repositorio cerrado'");
    execute(key(), "CREATE TRIGGER ZQ_TEST_REPOSITORIO_BI FOR REPOSITORIO_CFDI INACTIVE BEFORE INSERT AS "
                   "BEGIN EXCEPTION ZQ_TEST_REPOSITORIO; END");
    const std::string repositoryRows = count("REPOSITORIO_CFDI");
    struct Case {
        const char* name;
        StampingSwitches switches;
        bool refuseRepository;
        std::function<std::string(const testsupport::StampingAnswer&)> message;
    };
    const std::vector<Case> cases = {
        {"an empty body", {.emptyBody = true}, false,
         [](const testsupport::StampingAnswer& a) { return kFallo + "." + a.uuid + " *** "; }},
        {"no stamp", {.noStamp = true}, false,
         [](const testsupport::StampingAnswer& a) {
             return kFallo + ": la respuesta del proveedor no trae el timbre fiscal digital (uuid " + a.uuid +
                    "); quedó registrada en el historial de timbrado.";
         }},
        {"the repository row refused", {}, true,
         [](const testsupport::StampingAnswer&) {
             return std::string("Error al inserta repositorio 3.3: - ");
         }},
    };
    int id = 95000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folio = "PX" + std::to_string(1000000 + id);
        order(id, folio);
        pac_->provider().setSwitches(c.switches);
        execute(key(), std::string("ALTER TRIGGER ZQ_TEST_REPOSITORIO_BI ") + (c.refuseRepository ? "ACTIVE" : "INACTIVE"));
        const std::string m = message(invoice(folio));
        const testsupport::StampingAnswer answer = pac_->provider().answers().back();
        const std::string factura = invoiceOf(id);
        if (c.refuseRepository) {
            EXPECT_TRUE(m.starts_with(c.message(answer))) << m;
            EXPECT_TRUE(m.ends_with(sinTimbrar(factura))) << m;
            EXPECT_NE(m.find("repositorio cerrado"), std::string::npos) << m;
        } else {
            EXPECT_EQ(m, c.message(answer) + sinTimbrar(factura));
        }
        EXPECT_EQ(state(factura), "N sealed");
        const std::string fiscal = value("SELECT FOLIO FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = 'VE' AND DOCTO_ID = " + factura);
        EXPECT_EQ(history("F" + fiscal), c.switches.emptyBody ? "" : answer.body);
        EXPECT_EQ(count("REPOSITORIO_CFDI"), repositoryRows);
        id += 10;
    }
    execute(key(), "DROP TRIGGER ZQ_TEST_REPOSITORIO_BI");
    execute(key(), "DROP EXCEPTION ZQ_TEST_REPOSITORIO");
}

TEST_F(InvoicingHttpTest, AnUnknownCodeWithoutATextIsAnAcceptance) {
    order(96000, "PY0000001");
    pac_->provider().setSwitches({.code = "999"});
    const testsupport::HttpReply reply = invoice("PY1");
    const std::string factura = invoiceOf(96000);
    EXPECT_TRUE(reply.body.starts_with("<Folio>" + value("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + factura) +
                                       "</Folio><XML>"))
        << text(reply);
    EXPECT_EQ(state(factura), "S sealed stamped");
    EXPECT_EQ(value("SELECT UUID FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = 'VE' AND DOCTO_ID = " + factura),
              pac_->provider().answers().back().uuid);
}

// Eight requests for one order at once (a double click, many tabs): one invoice, stamped once,
// its goods out once; the seven others wait for it and are refused with nothing written.
TEST_F(InvoicingHttpTest, EightRequestsForOneOrderMakeOneInvoice) {
    // The 3.3 writer prints the ERP's tax amounts, rounded to cents, outside the bounds at four decimals.
    order(97000, "PR0000001");
    const std::string invoices = count("DOCTOS_VE", "TIPO_DOCTO = 'F'");
    const std::string uses = count("USOS_FOLIOS_FISCALES");
    const std::size_t asked = pac_->provider().received().size();

    std::vector<testsupport::HttpReply> replies(8);
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < replies.size(); ++i) clients.emplace_back([&, i] { replies[i] = invoice("PR1"); });
    for (std::thread& t : clients) t.join();

    int invoiced = 0;
    std::multiset<std::string> refusals;
    for (const testsupport::HttpReply& r : replies) {
        if (r.body.starts_with("<Folio>")) ++invoiced;
        else refusals.insert(message(r));
    }
    EXPECT_EQ(invoiced, 1);
    const std::vector<std::string> seven(7, "Error al validar el ticket, error: El ticket PR0000001 ya se facturó anteriormente. ");
    EXPECT_EQ(refusals, std::multiset<std::string>(seven.begin(), seven.end()));
    EXPECT_EQ(count("DOCTOS_VE_LIGAS", "DOCTO_VE_FTE_ID = 97000"), "1");
    EXPECT_EQ(count("DOCTOS_VE", "TIPO_DOCTO = 'F'"), std::to_string(std::stoi(invoices) + 1));
    EXPECT_EQ(count("USOS_FOLIOS_FISCALES"), std::to_string(std::stoi(uses) + 1));
    EXPECT_EQ(pac_->provider().received().size(), asked + 1);
    EXPECT_EQ(unitsOut(97000), "3");
}

// A cancellation that meets the order locked by an invoice in progress waits for it, then
// answers as for the order the invoice left, rather than with a conflict.
TEST_F(InvoicingHttpTest, ACancellationWaitsForTheInvoiceInProgress) {
    // The 3.3 writer prints the ERP's tax amounts, rounded to cents, outside the bounds at four decimals.
    order(97100, "PR0000002");
    db::Connection cn = connect(key());
    db::Transaction tr(cn);
    tr.start();
    db::Statement lock(tr);
    lock.sql("SELECT ESTATUS FROM DOCTOS_VE WHERE DOCTO_VE_ID = 97100 WITH LOCK");
    lock.open();
    lock.close();

    std::string reply;
    std::thread cancel([&] { reply = text(call("POST", "CANCELA_DOCUMENTO", {key(), "PR2"})); });
    // The invoice takes its time; what it writes is committed while the cancellation waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    db::Statement touch(tr);
    touch.sql("UPDATE DOCTOS_VE SET USUARIO_ULT_MODIF = 'FACTURA' WHERE DOCTO_VE_ID = 97100");
    touch.execute();
    tr.commit();
    cancel.join();
    EXPECT_EQ(reply, "Cancelado");
    EXPECT_EQ(value("SELECT ESTATUS || APLICADO || USUARIO_ULT_MODIF FROM DOCTOS_VE WHERE DOCTO_VE_ID = 97100"), "CSFACTURA");

    // Raced for real: whichever comes first, the other judges what it left.
    for (int id : {97200, 97300, 97400}) {
        const std::string folio = "PR" + std::to_string(10000000 + id).substr(1);
        order(id, folio);
        testsupport::HttpReply invoiced;
        std::string cancelled;
        std::thread a([&] { invoiced = invoice(folio); });
        std::thread b([&] { cancelled = text(call("POST", "CANCELA_DOCUMENTO", {key(), folio})); });
        a.join();
        b.join();
        EXPECT_EQ(cancelled, "Cancelado") << folio;
        const std::string links = count("DOCTOS_VE_LIGAS", "DOCTO_VE_FTE_ID = " + std::to_string(id));
        if (invoiced.body.starts_with("<Folio>")) {
            EXPECT_EQ(links, "1") << folio;
        } else {
            EXPECT_EQ(message(invoiced), "Error al validar el ticket, error: El ticket " + folio + " está cancelado. ");
            EXPECT_EQ(links, "0") << folio;
        }
    }
}

// The provider's odd answers, each for an order of its own: a byte-order mark before the answer
// and characters Latin-1 lacks are stamped and kept (the history holds the bytes, the ERP's
// copies the document, which GET_PDF_XML then serves); a body cut short after the headers and
// an answer for another document leave the invoice sealed and unstamped, with the answer on
// record and the reply saying so.
TEST_F(InvoicingHttpTest, OddAnswersOfTheProvider) {
    // The 3.3 writer prints the ERP's tax amounts, rounded to cents, outside the bounds at four decimals.
    for (const auto& f : std::filesystem::directory_iterator(std::string(std::getenv("ZQ_SOURCE_DIR")) + "/templates"))
        if (f.path().extension() == ".fr3") service().writeFile(f.path().filename().string(), zq::test::readFile(f.path().string()));
    const std::string leyenda = "Timbrado \u2713 \u2014 cuota 20 \u20AC";
    auto stored = [](const std::string& factura) {
        return value("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = 'VE' AND DOCTO_ID = " + factura);
    };
    auto fiscal = [](const std::string& factura) {
        return "F" + value("SELECT FOLIO FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = 'VE' AND DOCTO_ID = " + factura);
    };
    auto servedXml = [](const std::string& factura) {
        const auto reply = call("POST", "GET_PDF_XML", {key(), factura, "XML"});
        const auto body = json(reply);
        EXPECT_TRUE(body.is_object() && body.contains("resultado") && body["resultado"].is_string()) << reply.body;
        return body.is_object() && body.contains("resultado") && body["resultado"].is_string()
                   ? text::base64Decode(body["resultado"].get<std::string>())
                   : std::string();
    };

    // Stamped and kept.
    std::string firstStamped;
    struct Stamped {
        const char* name;
        StampingSwitches switches;
        int id;
    };
    for (const Stamped& c : std::vector<Stamped>{{"a byte-order mark", {.byteOrderMark = true}, 97500},
                                                 {"characters Latin-1 lacks", {.leyenda = leyenda}, 97600}}) {
        SCOPED_TRACE(c.name);
        const std::string folio = "PZ" + std::to_string(10000000 + c.id).substr(1);
        order(c.id, folio);
        pac_->provider().setSwitches(c.switches);
        const testsupport::HttpReply reply = invoice(folio);
        const testsupport::StampingAnswer answer = pac_->provider().answers().back();
        const std::string factura = invoiceOf(c.id);
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(reply.body, parts, std::regex("<Folio>([^<]*)</Folio><XML>([A-Za-z0-9+/=]+)</XML>")))
            << text(reply).substr(0, 300);
        EXPECT_EQ(parts[1].str(), value("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + factura));
        EXPECT_EQ(history(fiscal(factura)), answer.body);
        std::string document = answer.body;
        if (c.switches.byteOrderMark) {
            ASSERT_TRUE(document.starts_with("\xEF\xBB\xBF"));
            document = document.substr(3);
        } else {
            ASSERT_NE(document.find(leyenda), std::string::npos);
            document = std::regex_replace(document, std::regex(leyenda), "Timbrado &#x2713; &#x2014; cuota 20 &#x20AC;");
        }
        EXPECT_EQ(stored(factura), document);
        EXPECT_EQ(value("SELECT R.XML FROM REPOSITORIO_CFDI R JOIN USOS_FOLIOS_FISCALES U ON U.CFDI_ID = R.CFDI_ID WHERE "
                        "U.SISTEMA = 'VE' AND U.DOCTO_ID = " + factura),
                  document);
        EXPECT_EQ(state(factura), "S sealed stamped");
        EXPECT_EQ(value("SELECT UUID || '|' || CODIGO FROM ZQFACTURA_HIST_TIMBRES WHERE FOLIO = '" + fiscal(factura) + "'"),
                  answer.uuid + "|000");
        EXPECT_EQ(attribute(text::cp1252ToUtf8(text::base64Decode(parts[2].str())), "TimbreFiscalDigital", "UUID"), answer.uuid);
        const std::string served = servedXml(factura);
        EXPECT_EQ(canonical(text::cp1252ToUtf8(served)), canonical(stored(factura)));
        if (!c.switches.byteOrderMark) EXPECT_EQ(attribute(stored(factura), "TimbreFiscalDigital", "Leyenda"), leyenda);
        const auto pdf = call("POST", "GET_PDF_XML", {key(), factura, "PDF"});
        const auto pdfBody = json(pdf);
        ASSERT_TRUE(pdfBody.is_object() && pdfBody.contains("resultado") && pdfBody["resultado"].is_string()) << pdf.body;
        EXPECT_TRUE(text::base64Decode(pdfBody["resultado"].get<std::string>()).starts_with("%PDF-"));
        if (firstStamped.empty()) firstStamped = answer.body;
    }

    // Not stamped, on record.
    pugi::xml_document first;
    ASSERT_TRUE(first.load_string(firstStamped.substr(3).c_str()));
    const std::string firstUuid = attribute(firstStamped.substr(3), "TimbreFiscalDigital", "UUID");
    struct Refused {
        const char* name;
        StampingSwitches switches;
        int id;
        std::function<std::string(const testsupport::StampingAnswer&)> start;
    };
    const std::vector<Refused> cases = {
        {"the body cut short after the headers", {.stallAfter = 200, .stallFor = std::chrono::milliseconds(300)}, 97700,
         [](const testsupport::StampingAnswer& a) {
             return kFallo + ": el proveedor de timbrado anunció el UUID " + a.uuid + " con el código 000, pero su respuesta no llegó completa (";
         }},
        {"another document's stamp", {.answerWith = firstStamped}, 97800,
         [&](const testsupport::StampingAnswer&) {
             return kFallo + ": la respuesta del proveedor no corresponde a la factura enviada (su cadena original es la de otro documento; uuid " +
                    firstUuid + "); quedó registrada en el historial de timbrado y la factura no se marcó como timbrada.";
         }},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folio = "PZ" + std::to_string(10000000 + c.id).substr(1);
        order(c.id, folio);
        const std::string repositoryRows = count("REPOSITORIO_CFDI");
        pac_->provider().setSwitches(c.switches);
        const std::string m = message(invoice(folio));
        const testsupport::StampingAnswer answer = pac_->provider().answers().back();
        const std::string factura = invoiceOf(c.id);
        EXPECT_TRUE(m.starts_with(c.start(answer))) << m;
        EXPECT_TRUE(m.ends_with(sinTimbrar(factura))) << m;
        EXPECT_EQ(state(factura), "N sealed");
        EXPECT_EQ(count("REPOSITORIO_CFDI"), repositoryRows);
        EXPECT_EQ(count("REPOSITORIO_CFDI", "UUID = '" + firstUuid + "'"), "1");
        EXPECT_EQ(value("SELECT COALESCE(UUID, '-') FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = 'VE' AND DOCTO_ID = " + factura), "-");
        if (c.switches.stallAfter) {
            EXPECT_NE(m.find("Es posible que el proveedor haya timbrado la factura"), std::string::npos) << m;
            EXPECT_EQ(history(fiscal(factura)), answer.body.substr(0, 200));
            EXPECT_EQ(value("SELECT UUID || '|' || CODIGO FROM ZQFACTURA_HIST_TIMBRES WHERE FOLIO = '" + fiscal(factura) + "'"),
                      answer.uuid + "|000");
        } else {
            EXPECT_EQ(history(fiscal(factura)), firstStamped);
        }
    }
}

}  // namespace
