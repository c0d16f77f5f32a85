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
#include "invoicing_http.h"
#include "platform/text/base64.h"
#include "platform/text/encoding.h"
#include "platform/text/strings.h"
#include "support/files.h"
#include "support/service_fixture.h"
#include "support/stamping/stamping_provider.h"

namespace {

using invoicing_test::InvoicingHttpTest;
using invoicing_test::kFallo;
using invoicing_test::kPassword;
using invoicing_test::kUsuario;
using testsupport::StampingSwitches;

TEST_F(InvoicingHttpTest, TheDemoOrderIsInvoicedStampedAndAnsweredWithItsStampedXml) {
    const std::string repositoryRows = count("REPOSITORIO_CFDI");
    const std::size_t asked = pac_->provider().received().size();
    const testsupport::HttpReply reply = invoice("P1");
    ASSERT_EQ(reply.status, 200);
    const std::string factura = invoiceOf(30001);
    const std::string folio = value("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + factura);
    const std::string fiscal =
        value("SELECT U.FOLIO FROM USOS_FOLIOS_FISCALES U WHERE U.SISTEMA = 'VE' AND U.DOCTO_ID = " + factura);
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
    const std::string stamped =
        value("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = 'VE' AND DOCTO_ID = " + factura);
    EXPECT_EQ(stamped, answer.body);
    EXPECT_EQ(state(factura), "S sealed stamped");
    EXPECT_EQ(value("SELECT PROV_CERT || '|' || UUID || '|' || FECHA_HORA_TIMBRADO FROM USOS_FOLIOS_FISCALES WHERE "
                    "SISTEMA = 'VE' AND DOCTO_ID = " +
                    factura),
              "CDIGITAL|" + answer.uuid + "|" + attribute(stamped, "TimbreFiscalDigital", "FechaTimbrado"));
    EXPECT_EQ(count("REPOSITORIO_CFDI"), std::to_string(std::stoi(repositoryRows) + 1));
    const std::string row =
        " FROM REPOSITORIO_CFDI WHERE CFDI_ID = (SELECT CFDI_ID FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = 'VE' AND "
        "DOCTO_ID = " +
        factura + ")";
    const std::string fecha = attribute(stamped, "Comprobante", "Fecha");
    EXPECT_EQ(
        value(
            "SELECT UUID || '|' || FOLIO || '|' || RFC || '|' || NOMBRE || '|' || IMPORTE || '|' || MONEDA || '|' || "
            "CAST(TIPO_CAMBIO AS NUMERIC(18, 2)) || '|' || NOM_ARCH || '|' || SELLO_VALIDADO || MODALIDAD_FACTURACION "
            "|| NATURALEZA || TIPO_COMPROBANTE || ES_PARCIALIDAD || '|' || TIPO_DOCTO_MSP || '|' || "
            "IIF(TAXID IS NULL AND USUARIO_CREADOR IS NULL, 'nulls', 'set')" +
            row),
        answer.uuid + "|F" + fiscal + "|PLO950315KJ2|Papelería La Pluma de Oro, S.A. de C.V.|" +
            attribute(stamped, "Comprobante", "Total") + "|MXN|1.00|PLO950315KJ2_FacturaF" + fiscal + "_" +
            fecha.substr(0, 4) + fecha.substr(5, 2) + fecha.substr(8, 2) + ".xml|MCFDIEIN|Factura|nulls");
    EXPECT_EQ(value("SELECT XML" + row), answer.body);
    EXPECT_EQ(value("SELECT XML FROM ZQFACTURA_HIST_TIMBRES WHERE FOLIO = 'F" + fiscal + "'"), got.body);
    EXPECT_EQ(history("F" + fiscal), answer.body);

    // The stored XML by the authority's own tools: schema, cadenas and both seals.
    EXPECT_EQ(cfdi_test::schemaErrors33(stamped), "");
    const std::string cadena =
        cfdi_test::xsltproc(cfdi_test::satTransform("3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt"), stamped);
    ASSERT_TRUE(cadena.starts_with("||3.3|F|" + fiscal + "|")) << cadena;
    EXPECT_EQ(cfdi_test::signatureErrors(text::base64Decode(attribute(stamped, "Comprobante", "Certificado")),
                                         attribute(stamped, "Comprobante", "Sello"), cadena),
              "");
    const std::string cadenaTfd =
        cfdi_test::xsltproc(cfdi_test::satTransform("TimbreFiscalDigital/cadenaoriginal_TFD_1_1.xslt"),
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
    EXPECT_NE(sent.find("Papeler\xED"
                        "a La Pluma de Oro"),
              std::string::npos);
    EXPECT_EQ(canonical(text::cp1252ToUtf8(sent)), canonical(stamped));

    // The provider's password is in no file the service wrote and in no reply.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(service().folder())) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            EXPECT_EQ(zq::test::readFile(entry.path()).find(kPassword), std::string::npos) << entry.path();
        }
    }
    EXPECT_EQ(reply.body.find(kPassword), std::string::npos);

    // The order is invoiced: a second call is refused and stamps nothing.
    EXPECT_EQ(message(invoice("P1")),
              "Error al validar el ticket, error: El ticket P00000001 ya se facturó anteriormente. ");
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
        "Sello mal formado o Invalido; al verificar el sello contra el HASH generado por la Cadena Original no "
        "coinciden "
        "puede ser problema de Cadena Original mal formada, mal generado el HASH de la cadena original o mal generado "
        "el "
        "sello del HASH.";
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::string message{};      // exact, or ...
        std::string clientError{};  // ... the client's message holds this
    };
    const std::vector<Case> cases = {
        {"an empty password: 702 without a text", [] { execute(key(), "UPDATE ZQVXQWEB_CONFIG SET PassTimbre = ''"); },
         kFallo + ":  **** " + wrongUser + " Post: 200"},
        {"a forced 302", [] { pac_->provider().setSwitches({.code = "302", .message = "sello roto"}); },
         kFallo + ": sello roto **** " + badSeal + " Post: 200"},
        {"no CA file", [] { conexion(pac_->provider().hostAndPort(), false); }, "", "certificate"},
        {"a certificate for another name", [&] { conexion(wrongName.hostAndPort()); }, "", "127.0.0.1"},
        {"TLS 1.1 only", [&] { conexion(tls11.hostAndPort()); }, "", ""},
        {"a redirection to http",
         [] { pac_->provider().setSwitches({.redirectTo = "http://127.0.0.1:1/timbre/timbrarV5.aspx"}); },
         kFallo + ": Redirection to an address that is not HTTPS refused: http://127.0.0.1:1/timbre/timbrarV5.aspx "
                  "****  Post: 0"},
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
    execute(key(),
            "CREATE TRIGGER ZQ_TEST_REPOSITORIO_BI FOR REPOSITORIO_CFDI INACTIVE BEFORE INSERT AS "
            "BEGIN EXCEPTION ZQ_TEST_REPOSITORIO; END");
    const std::string repositoryRows = count("REPOSITORIO_CFDI");
    struct Case {
        const char* name;
        StampingSwitches switches;
        bool refuseRepository;
        std::function<std::string(const testsupport::StampingAnswer&)> message;
    };
    const std::vector<Case> cases = {
        {"an empty body",
         {.emptyBody = true},
         false,
         [](const testsupport::StampingAnswer& a) { return kFallo + "." + a.uuid + " *** " + accepted(a.uuid); }},
        {"no stamp",
         {.noStamp = true},
         false,
         [](const testsupport::StampingAnswer& a) {
             return kFallo + ": la respuesta del proveedor no trae el timbre fiscal digital." + accepted(a.uuid);
         }},
        {"the repository row refused",
         {},
         true,
         [](const testsupport::StampingAnswer&) { return std::string("Error al inserta repositorio 3.3: - "); }},
    };
    int id = 95000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folio = "PX" + std::to_string(1000000 + id);
        order(id, folio);
        pac_->provider().setSwitches(c.switches);
        execute(key(),
                std::string("ALTER TRIGGER ZQ_TEST_REPOSITORIO_BI ") + (c.refuseRepository ? "ACTIVE" : "INACTIVE"));
        const std::string m = message(invoice(folio));
        const testsupport::StampingAnswer answer = pac_->provider().answers().back();
        const std::string factura = invoiceOf(id);
        if (c.refuseRepository) {
            EXPECT_TRUE(m.starts_with(c.message(answer))) << m;
            EXPECT_TRUE(m.ends_with(accepted(answer.uuid) + sinTimbrar(factura))) << m;
            EXPECT_NE(m.find("repositorio cerrado"), std::string::npos) << m;
        } else {
            EXPECT_EQ(m, c.message(answer) + sinTimbrar(factura));
        }
        EXPECT_EQ(state(factura), "N sealed");
        const std::string fiscal =
            value("SELECT FOLIO FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = 'VE' AND DOCTO_ID = " + factura);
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
    const std::vector<std::string> seven(
        7, "Error al validar el ticket, error: El ticket PR0000001 ya se facturó anteriormente. ");
    EXPECT_EQ(refusals, std::multiset<std::string>(seven.begin(), seven.end()));
    EXPECT_EQ(count("DOCTOS_VE_LIGAS", "DOCTO_VE_FTE_ID = 97000"), "1");
    EXPECT_EQ(count("DOCTOS_VE", "TIPO_DOCTO = 'F'"), std::to_string(std::stoi(invoices) + 1));
    EXPECT_EQ(count("USOS_FOLIOS_FISCALES"), std::to_string(std::stoi(uses) + 1));
    EXPECT_EQ(pac_->provider().received().size(), asked + 1);
    EXPECT_EQ(unitsOut(97000), "3");
}

// A cancellation that meets the order locked by an invoice in progress waits for it, then
// answers as for the order the invoice left, rather than with a conflict: an order the invoice
// took is not cancelled.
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
    EXPECT_EQ(value("SELECT ESTATUS || APLICADO || USUARIO_ULT_MODIF FROM DOCTOS_VE WHERE DOCTO_VE_ID = 97100"),
              "CSFACTURA");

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
        const std::string links = count("DOCTOS_VE_LIGAS", "DOCTO_VE_FTE_ID = " + std::to_string(id));
        const std::string estatus = value("SELECT ESTATUS FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + std::to_string(id));
        if (invoiced.body.starts_with("<Folio>")) {
            EXPECT_EQ(cancelled, "El pedido " + folio + " ya se facturó; no se puede cancelar.");
            EXPECT_EQ(links, "1") << folio;
            EXPECT_EQ(estatus, "P") << folio;
        } else {
            EXPECT_EQ(cancelled, "Cancelado") << folio;
            EXPECT_EQ(message(invoiced), "Error al validar el ticket, error: El ticket " + folio + " está cancelado. ");
            EXPECT_EQ(links, "0") << folio;
            EXPECT_EQ(estatus, "C") << folio;
        }
    }
}

// An order with an invoice that stands is not cancelled, whichever of its links names that
// invoice and whatever status the ERP left the order in; once all its invoices are cancelled, it
// can be.
TEST_F(InvoicingHttpTest, AnInvoicedOrderIsNotCancelled) {
    order(97900, "PC0000001");
    ASSERT_TRUE(invoice("PC1").body.starts_with("<Folio>"));
    const std::string factura = invoiceOf(97900);
    // Every table's rows, and the two documents' own columns.
    const std::string tables =
        "SELECT LIST(TRIM(RDB$RELATION_NAME), ',') FROM (SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE "
        "RDB$SYSTEM_FLAG = 0 AND RDB$VIEW_BLR IS NULL ORDER BY RDB$RELATION_NAME)";
    auto snapshot = [&] {
        std::string all;
        for (const std::string& table : text::split(value(tables), ',')) all += table + "=" + count(table) + ";";
        return all + value(
                         "SELECT LIST(DOCTO_VE_ID || ESTATUS || APLICADO || CFDI_CERTIFICADO || "
                         "COALESCE(USUARIO_ULT_MODIF, '-') || COALESCE(FECHA_HORA_ULT_MODIF, '-'), ';') FROM "
                         "(SELECT * FROM DOCTOS_VE WHERE DOCTO_VE_ID IN (97900, " +
                         factura + ") ORDER BY DOCTO_VE_ID)");
    };
    auto cancela = [] { return text(call("POST", "CANCELA_DOCUMENTO", {key(), "pc1"})); };
    const std::string refused = "El pedido PC0000001 ya se facturó; no se puede cancelar.";

    const std::string before = snapshot();
    EXPECT_EQ(cancela(), refused);
    EXPECT_EQ(snapshot(), before);

    // A second invoice of the order, linked after the first: with the first cancelled, the
    // second still stands; then with both cancelled the order goes.
    execute(key(),
            "INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLAVE_CLIENTE, CLIENTE_ID, DIR_CLI_ID, "
            "DIR_CONSIG_ID, ALMACEN_ID, MONEDA_ID, TIPO_CAMBIO, ESTATUS, VENDEDOR_ID) VALUES (97910, 'F', 'FC0000001', "
            "CURRENT_DATE, 'C2', 2, 302, 302, 1, 1, 1, 'N', 3)");
    execute(key(),
            "INSERT INTO DOCTOS_VE_LIGAS (DOCTO_VE_LIGA_ID, DOCTO_VE_FTE_ID, DOCTO_VE_DEST_ID) VALUES (97911, 97900, "
            "97910)");
    execute(key(), "UPDATE DOCTOS_VE SET ESTATUS = 'C' WHERE DOCTO_VE_ID = " + factura);
    // The ERP may give an invoiced order another status: the refusal stands.
    execute(key(), "UPDATE DOCTOS_VE SET ESTATUS = 'F' WHERE DOCTO_VE_ID = 97900");
    const std::string secondBefore = snapshot();
    EXPECT_EQ(cancela(), refused);
    EXPECT_EQ(snapshot(), secondBefore);

    execute(key(), "UPDATE DOCTOS_VE SET ESTATUS = 'C' WHERE DOCTO_VE_ID = 97910");
    EXPECT_EQ(cancela(), "Cancelado");
    EXPECT_EQ(value("SELECT ESTATUS || APLICADO FROM DOCTOS_VE WHERE DOCTO_VE_ID = 97900"), "CS");
}

// The provider's odd answers, each for an order of its own: a byte-order mark before the answer
// and characters Latin-1 lacks are stamped and kept (the history holds the bytes, the ERP's
// copies the document, which GET_PDF_XML then serves); a body cut short after the headers and
// an answer for another document leave the invoice sealed and unstamped, with the answer on
// record and the reply saying so.
TEST_F(InvoicingHttpTest, OddAnswersOfTheProvider) {
    // The 3.3 writer prints the ERP's tax amounts, rounded to cents, outside the bounds at four decimals.
    for (const auto& f : std::filesystem::directory_iterator(std::string(std::getenv("ZQ_SOURCE_DIR")) + "/templates"))
        if (f.path().extension() == ".fr3")
            service().writeFile(f.path().filename().string(), zq::test::readFile(f.path().string()));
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
        ASSERT_TRUE(
            std::regex_match(reply.body, parts, std::regex("<Folio>([^<]*)</Folio><XML>([A-Za-z0-9+/=]+)</XML>")))
            << text(reply).substr(0, 300);
        EXPECT_EQ(parts[1].str(), value("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + factura));
        EXPECT_EQ(history(fiscal(factura)), answer.body);
        std::string document = answer.body;
        if (c.switches.byteOrderMark) {
            ASSERT_TRUE(document.starts_with("\xEF\xBB\xBF"));
            document = document.substr(3);
        } else {
            ASSERT_NE(document.find(leyenda), std::string::npos);
            document =
                std::regex_replace(document, std::regex(leyenda), "Timbrado &#x2713; &#x2014; cuota 20 &#x20AC;");
        }
        EXPECT_EQ(stored(factura), document);
        EXPECT_EQ(
            value("SELECT R.XML FROM REPOSITORIO_CFDI R JOIN USOS_FOLIOS_FISCALES U ON U.CFDI_ID = R.CFDI_ID WHERE "
                  "U.SISTEMA = 'VE' AND U.DOCTO_ID = " +
                  factura),
            document);
        EXPECT_EQ(state(factura), "S sealed stamped");
        EXPECT_EQ(
            value("SELECT UUID || '|' || CODIGO FROM ZQFACTURA_HIST_TIMBRES WHERE FOLIO = '" + fiscal(factura) + "'"),
            answer.uuid + "|000");
        EXPECT_EQ(attribute(text::cp1252ToUtf8(text::base64Decode(parts[2].str())), "TimbreFiscalDigital", "UUID"),
                  answer.uuid);
        const std::string served = servedXml(factura);
        EXPECT_EQ(canonical(text::cp1252ToUtf8(served)), canonical(stored(factura)));
        if (!c.switches.byteOrderMark) {
            EXPECT_EQ(attribute(stored(factura), "TimbreFiscalDigital", "Leyenda"), leyenda);
        }
        const auto pdf = call("POST", "GET_PDF_XML", {key(), factura, "PDF"});
        const auto pdfBody = json(pdf);
        ASSERT_TRUE(pdfBody.is_object() && pdfBody.contains("resultado") && pdfBody["resultado"].is_string())
            << pdf.body;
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
        {"the body cut short after the headers",
         {.stallAfter = 200, .stallFor = std::chrono::milliseconds(300)},
         97700,
         [](const testsupport::StampingAnswer& a) {
             return kFallo + ": el proveedor de timbrado anunció el UUID " + a.uuid +
                    " con el código 000, pero su respuesta no llegó completa (";
         }},
        {"another document's stamp",
         {.answerWith = firstStamped},
         97800,
         [&](const testsupport::StampingAnswer&) {
             return kFallo +
                    ": la respuesta del proveedor no corresponde a la factura enviada (su cadena original es la de "
                    "otro "
                    "documento); la factura no se marcó como timbrada." +
                    accepted(firstUuid);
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
        EXPECT_EQ(value("SELECT COALESCE(UUID, '-') FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = 'VE' AND DOCTO_ID = " +
                        factura),
                  "-");
        if (c.switches.stallAfter) {
            EXPECT_NE(m.find("Es posible que el proveedor haya timbrado la factura"), std::string::npos) << m;
            EXPECT_EQ(history(fiscal(factura)), answer.body.substr(0, 200));
            EXPECT_EQ(value("SELECT UUID || '|' || CODIGO FROM ZQFACTURA_HIST_TIMBRES WHERE FOLIO = '" +
                            fiscal(factura) + "'"),
                      answer.uuid + "|000");
        } else {
            EXPECT_EQ(history(fiscal(factura)), firstStamped);
        }
        // Asked again, the order's invoice stays as it is, and the reply says what the history holds.
        const std::string row =
            value("SELECT HIST_TIMBRE_ID FROM ZQFACTURA_HIST_TIMBRES WHERE FOLIO = '" + fiscal(factura) + "'");
        EXPECT_EQ(message(invoice(folio)),
                  "Error al validar el ticket, error: El ticket " + folio + " ya se facturó anteriormente." +
                      sinTimbrar(factura) + " El proveedor de timbrado dio el UUID " + answer.uuid +
                      "; su respuesta (" +
                      (c.switches.stallAfter ? "incompleta o ilegible" : "su cadena original es la de otro documento") +
                      ") está en el historial de timbrado (ZQFACTURA_HIST_TIMBRES, HIST_TIMBRE_ID " + row +
                      "): consulte ese UUID con el proveedor o con el SAT.");
        EXPECT_EQ(state(factura), "N sealed");
    }
}

}  // namespace
