// The receiver and payment-method rules of the CFDI 4.0 writers: the generic RFCs, the global
// document to the general public, the use a regime allows, and the point of sale's payment
// method. Each document issued is held against the authority's tools and stamped by the test
// provider; each refusal leaves nothing stored. Every engine works in its own transaction, rolled
// back when it goes.
#include <gtest/gtest.h>

#include <functional>

#include "issue_fixture.h"
#include "platform/text/datetime.h"
#include "support/stamping/stamping_provider.h"

namespace {

using cfdi40_test::attribute;
using cfdi40_test::count;
using cfdi40_test::Emisor;

class ReceiverRulesTest : public cfdi40_test::IssueTest {
protected:
    static void SetUpTestSuite() {
        IssueTest::SetUpTestSuite();
        provider_ = std::make_unique<testsupport::ProviderWithCa>();
    }
    static void TearDownTestSuite() {
        provider_.reset();
        IssueTest::TearDownTestSuite();
    }

    // The test provider's verdict on a sealed document.
    static testsupport::StampingAnswer stamp(const std::string& xml) {
        return provider_->provider().judge({"POST",
                                            provider_->provider().options().path,
                                            {"Content-Type: text/plain", "usrws:demo-pac", "pwdws:Pac-2024"},
                                            xml});
    }

    // An invoice of series F made from the order with the use `uso`; its stored XML, or "" with
    // the reason in `error`.
    static std::string facturaDe(Emisor& e, int pedido, const std::string& uso, std::string& error) {
        const int id = e.CreaDoctoVe(pedido, 0, 0, 0, "F", uso, "", error);
        if (id == 0) return {};
        return e.value("SELECT XML AS V FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = 'VE' AND DOCTO_ID = " +
                       std::to_string(id));
    }

    // A point-of-sale invoice of series FP made from ticket 21501 for the header `f`; its XML, or
    // "" with the reason in `error`, and the id of the invoice in `id`.
    static std::string facturaPvDe(Emisor& e, const cfdi40::NuevaFacturaPv& f, std::string& error, int& id) {
        id = e.NuevaFacturaPv(f, error);
        EXPECT_NE(id, 0) << error;
        return cfdi40_test::completaFacturaPv(e, id, 21501, error);
    }

    static inline std::unique_ptr<testsupport::ProviderWithCa> provider_;
};

std::string dosDigitos(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

TEST_F(ReceiverRulesTest, ReceiversTheRulesPutRight) {
    const text::Date hoy = text::now().date;
    struct Case {
        const char* name;
        int pedido;
        const char* uso;
        const char* setup;
        // Rfc, Nombre, DomicilioFiscalReceptor ("lugar": the document's LugarExpedicion),
        // RegimenFiscalReceptor, UsoCFDI, and the global document's values ("" for none).
        std::string rfc, nombre, domicilio, regimen, usoEscrito, global;
    } cases[] = {
        // Client 1, the general public, at an address of another postcode.
        {"general public", 26201, "G03", "UPDATE DIRS_CLIENTES SET CODIGO_POSTAL = '86100' WHERE DIR_CLI_ID = 301",
         "XAXX010101000", "PUBLICO EN GENERAL", "lugar", "616", "S01",
         "01|" + dosDigitos(hoy.month) + "|" + std::to_string(hoy.year)},
        {"general public under another name", 26201, "G03",
         "UPDATE CLIENTES SET NOMBRE = 'Juan Pérez' WHERE CLIENTE_ID = 1", "XAXX010101000", "JUAN PEREZ", "lugar",
         "616", "S01", ""},
        {"foreign receiver", 21007, "G01",
         "UPDATE DIRS_CLIENTES SET RFC_CURP = 'XEXX010101000', CODIGO_POSTAL = '97000', CLAVE_REGIMEN_FISCAL = '601' "
         "WHERE DIR_CLI_ID = 2123",
         "XEXX010101000", "TECNOLOGIA YUCATECA DE MERIDA, S.C.", "lugar", "616", "S01", ""},
        {"regime without obligations", 21008, "G03",
         "UPDATE DIRS_CLIENTES SET CLAVE_REGIMEN_FISCAL = '616' WHERE DIR_CLI_ID = 302", "PLO950315KJ2",
         "PAPELERIA LA PLUMA DE ORO", "86040", "616", "S01", ""},
        {"a use the regime allows", 21008, "I04", "", "PLO950315KJ2", "PAPELERIA LA PLUMA DE ORO", "86040", "601",
         "I04", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = emisor();
        if (*c.setup) e->run(c.setup);
        std::string error;
        const std::string xml = facturaDe(*e, c.pedido, c.uso, error);
        ASSERT_FALSE(xml.empty()) << error;
        cfdi40_test::expectIssued(xml, e->gCadenaOriginal);
        pugi::xml_document d;
        ASSERT_TRUE(d.load_string(xml.c_str()));
        const std::string lugar = attribute(d, "Comprobante", "LugarExpedicion");
        EXPECT_EQ(attribute(d, "Receptor", "Rfc"), c.rfc);
        EXPECT_EQ(attribute(d, "Receptor", "Nombre"), c.nombre);
        EXPECT_EQ(attribute(d, "Receptor", "DomicilioFiscalReceptor"), c.domicilio == "lugar" ? lugar : c.domicilio);
        EXPECT_EQ(attribute(d, "Receptor", "RegimenFiscalReceptor"), c.regimen);
        EXPECT_EQ(attribute(d, "Receptor", "UsoCFDI"), c.usoEscrito);
        if (c.global.empty()) {
            EXPECT_EQ(count(d, "InformacionGlobal"), 0);
        } else {
            // Right after the root's attributes, before Emisor, as the schema orders it.
            pugi::xml_node global = d.document_element().first_child();
            EXPECT_STREQ(global.name(), "cfdi:InformacionGlobal");
            EXPECT_EQ(std::string(global.attribute("Periodicidad").value()) + "|" + global.attribute("Meses").value() +
                          "|" + global.attribute("Año").value(),
                      c.global);
        }
        const testsupport::StampingAnswer answer = stamp(xml);
        EXPECT_EQ(answer.code, "000") << answer.message;
    }
}

// A use the receiver's regime does not allow is refused before sealing, naming the rule, and
// no invoice is left.
TEST_F(ReceiverRulesTest, AUseTheRegimeDoesNotAllowIsRefused) {
    auto e = emisor();
    const std::string antes = e->value("SELECT COUNT(*) AS V FROM DOCTOS_VE");
    std::string error;
    EXPECT_EQ(facturaDe(*e, 21008, "D01", error), "");
    EXPECT_EQ(
        error,
        "Error general al crear la factura: Ocurrió un error al momento de generar la factura electrónica. \rXml :"
        "El CFDI no cumple la regla del SAT de uso del CFDI por régimen: el UsoCFDI D01 no corresponde al régimen "
        "601 del receptor.");
    EXPECT_EQ(e->value("SELECT COUNT(*) AS V FROM DOCTOS_VE"), antes);
}

TEST_F(ReceiverRulesTest, PointOfSalePaymentMethod) {
    struct Case {
        const char* name;
        std::function<void(cfdi40::NuevaFacturaPv&)> change;
        std::string metodo, forma, rfc, error;
    } cases[] = {
        {"paid by check", [](cfdi40::NuevaFacturaPv&) {}, "PUE", "02", "PLO950315KJ2", ""},
        {"paid later", [](cfdi40::NuevaFacturaPv& f) { f.MetodoPagoSAT = "PPD"; }, "PPD", "99", "PLO950315KJ2", ""},
        {"general public",
         [](cfdi40::NuevaFacturaPv& f) {
             f.ClienteId = 1;
             f.ConsigId = 301;
             f.ClaveCli = "C0001";
         },
         "PUE", "02", "XAXX010101000", ""},
        {"no payment method", [](cfdi40::NuevaFacturaPv& f) { f.MetodoPagoSAT = ""; }, "", "", "",
         "La factura no tiene método de pago SAT (PUE o PPD); no es posible emitir el CFDI."},
        {"unknown payment method", [](cfdi40::NuevaFacturaPv& f) { f.MetodoPagoSAT = "PIP"; }, "", "", "",
         "El método de pago SAT PIP de la factura no es válido (PUE o PPD); no es posible emitir el CFDI."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = emisor();
        cfdi40::NuevaFacturaPv f = cfdi40_test::facturaPv("FP");
        c.change(f);
        std::string error;
        int id = 0;
        const std::string xml = facturaPvDe(*e, f, error, id);
        if (!c.error.empty()) {
            EXPECT_EQ(xml, "");
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(
                e->value(
                    "SELECT COALESCE(XML, '-') AS V FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = 'PV' AND DOCTO_ID = " +
                    std::to_string(id)),
                "-");
            continue;
        }
        ASSERT_FALSE(xml.empty()) << error;
        cfdi40_test::expectIssued(xml, e->gCadenaOriginal);
        pugi::xml_document d;
        ASSERT_TRUE(d.load_string(xml.c_str()));
        EXPECT_EQ(attribute(d, "Comprobante", "MetodoPago"), c.metodo);
        EXPECT_EQ(attribute(d, "Comprobante", "FormaPago"), c.forma);
        EXPECT_EQ(attribute(d, "Receptor", "Rfc"), c.rfc);
        EXPECT_EQ(count(d, "InformacionGlobal"), c.rfc == "XAXX010101000" ? 1 : 0);
        const testsupport::StampingAnswer answer = stamp(xml);
        EXPECT_EQ(answer.code, "000") << answer.message;
    }
}

}  // namespace
