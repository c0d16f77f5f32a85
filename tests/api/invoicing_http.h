// The invoicing request over HTTP against the service executable, with the test provider on
// loopback: a suite's service and company set up for invoicing, and what its tests read of the
// company and of the replies.
#pragma once

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "invoicing_orders.h"
#include "platform/text/base64.h"
#include "platform/text/encoding.h"
#include "support/files.h"
#include "support/service_fixture.h"
#include "support/stamping/stamping_provider.h"

namespace invoicing_test {

inline const std::string kFallo = "Ocurrió un error al momento de timbrar la factura electrónica";
inline const std::string kUsuario = "kemper-pac";
inline const std::string kPassword = "Pac-2024-x";

class InvoicingHttpTest : public testsupport::ServiceTest {
protected:
    static void SetUpTestSuite() { startInvoicingSuite(false); }
    // The suite's service, its company (behind a Firebird server of its own, in `mode`, when
    // `onServer`) set up for invoicing with the test CSD, and the provider.
    static void startInvoicingSuite(bool onServer, const std::vector<std::string>& env = {},
                                    testsupport::FirebirdServer::Mode mode = testsupport::FirebirdServer::Mode::Super) {
        if (onServer) startSuiteOnServer(env, mode);
        else startSuite(env);
        testsupport::StampingProviderOptions account;
        account.user = kUsuario;
        account.password = kPassword;
        pac_ = std::make_unique<testsupport::ProviderWithCa>(account);
        service().writeFile("csd.cer", zq::test::readFixture("cfdi/certs/EKU9003173C9.cer"));
        service().writeFile("csd.key", zq::test::readFixture("cfdi/certs/EKU9003173C9.key"));
        service().writeFile("pac-ca.pem", zq::test::readFile(pac_->ca().caFile()));
        conexion(pac_->provider().hostAndPort());
        // The configured stamping address is not where the invoice goes.
        execute(key(),
                "UPDATE ZQVXQWEB_CONFIG SET PathCert = 'csd.cer', PathLlave = 'csd.key', PassLlave = '12345678a', "
                "DirTimbre = 'http://timbrado.example/otro', UsuarioTimbre = '" +
                    kUsuario + "', PassTimbre = '" + kPassword + "'");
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
        service().writeFile("Conexion.ini", conexionSection() + "[TIMBRADO]\r\nPRODUCCION=" + host + "\r\n" +
                                                (caFile ? "CAFILE=pac-ca.pem\r\n" : ""));
    }

    static std::string value(const std::string& sql) { return firstValue(key(), sql); }
    static void order(int id, const std::string& folio) {
        for (const std::string& statement : invoicing_test::orderStatements(id, folio, 2, 302, "3", "19.90"))
            execute(key(), statement);
    }
    // The order `folio` invoiced by the suite's service, or by the one that listens on `at`.
    static testsupport::HttpReply invoice(const std::string& folio, long timeoutSeconds = 60, int at = 0) {
        return callAt(
            at ? at : port(), "POST", "GENERA_FACTURA",
            {key(),
             "<CreaFactura><FolioFac>" + folio +
                 "</FolioFac><CondicionPago>Contado</CondicionPago>"
                 "<FormaCobro>Efectivo</FormaCobro><MetodoPago>PUE</MetodoPago><UsoCFDI>G03</UsoCFDI></CreaFactura>"},
            timeoutSeconds);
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
    // The order invoiced as usual: the invoice's folio and the stamped XML the reply carries,
    // "<Folio>...</Folio><XML>base64</XML>" (read without std::regex, whose matching of a long
    // body, a stamped invoice of 1 MiB, recurses as deep as the body is long).
    static std::pair<std::string, std::string> invoiced(const testsupport::HttpReply& reply) {
        const std::string& body = reply.body;
        const std::string open = "<Folio>", middle = "</Folio><XML>", close = "</XML>";
        const std::size_t folioEnd = body.find(middle);
        const bool framed = body.starts_with(open) && body.ends_with(close) && folioEnd != std::string::npos &&
                            body.find('<', open.size()) == folioEnd;
        const std::size_t xmlStart = folioEnd + middle.size();
        const std::string base64 = framed ? body.substr(xmlStart, body.size() - close.size() - xmlStart) : "";
        if (base64.empty() ||
            base64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
                std::string::npos) {
            ADD_FAILURE() << "not an invoice: " << text(reply).substr(0, 400);
            return {};
        }
        return {body.substr(open.size(), folioEnd - open.size()), text::cp1252ToUtf8(text::base64Decode(base64))};
    }

    // The bytes of the answer on record under `folio` (the connection reads them as Latin-1
    // characters, one per byte); a row still waiting for its answer holds none.
    static std::string history(const std::string& folio) {
        return text::utf8ToLatin1(value("SELECT XML_TIMBRE_RECIBIDO FROM ZQFACTURA_HIST_TIMBRES WHERE FOLIO = '" +
                                        folio + "' AND PENDIENTE IS DISTINCT FROM 'S'"));
    }
    // What a failure reply after the invoice's commit says of the invoice `factura` (its id).
    static std::string sinTimbrar(const std::string& factura) {
        return " La factura " + value("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + factura) +
               " quedó guardada y sellada, sin timbrar.";
    }
    // What every failure reply after the provider accepted says, before the invoice's state.
    static std::string accepted(const std::string& uuid) {
        return " El proveedor de timbrado aceptó la factura con el UUID " + uuid +
               "; su respuesta quedó registrada en el historial de timbrado (ZQFACTURA_HIST_TIMBRES).";
    }
    // The invoice the order became.
    static std::string invoiceOf(int order) {
        return value("SELECT DOCTO_VE_DEST_ID FROM DOCTOS_VE_LIGAS WHERE DOCTO_VE_FTE_ID = " + std::to_string(order));
    }
    // Its certified flag, and whether its stored XML is sealed and stamped.
    static std::string state(const std::string& factura) {
        return value(
            "SELECT TRIM(D.CFDI_CERTIFICADO || IIF(U.XML CONTAINING ' Sello=\"', ' sealed', '') || "
            "IIF(U.XML CONTAINING 'TimbreFiscalDigital', ' stamped', '')) FROM DOCTOS_VE D JOIN USOS_FOLIOS_FISCALES U "
            "ON U.DOCTO_ID = D.DOCTO_VE_ID AND U.SISTEMA = 'VE' WHERE D.DOCTO_VE_ID = " +
            factura);
    }
    static std::string count(const std::string& table, const std::string& where = "") {
        return value("SELECT COUNT(*) FROM " + table + (where.empty() ? "" : " WHERE " + where));
    }
    // The units of the goods taken out for the invoices made from `order`.
    static std::string unitsOut(int order) {
        return value(
            "SELECT COALESCE(SUM(I.UNIDADES), 0) FROM DOCTOS_VE_LIGAS L JOIN DOCTOS_ENTRE_SIS S ON "
            "S.CLAVE_SIS_FTE = 'VE' AND S.DOCTO_FTE_ID = L.DOCTO_VE_DEST_ID AND S.CLAVE_SIS_DEST = 'IN' "
            "JOIN DOCTOS_IN_DET I ON I.DOCTO_IN_ID = S.DOCTO_DEST_ID WHERE L.DOCTO_VE_FTE_ID = " +
            std::to_string(order));
    }

    static std::string attribute(const std::string& xml, const char* element, const char* name) {
        pugi::xml_document doc;
        doc.load_string(xml.c_str());
        return doc.select_node((std::string("//*[local-name()='") + element + "']").c_str())
            .node()
            .attribute(name)
            .value();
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

}  // namespace invoicing_test
