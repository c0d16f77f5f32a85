// A sales invoice and a ticket invoice made by the issue operations, stamped end to end by the
// test provider's 4.0 endpoint (which checks the schema, the cadena, the seal and the amounts),
// in the order a caller drives the engine: GetDatosFac, AbrirSellos, the ERP document and its
// XML, commit, TimbrarFac40, commit.
#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"
#include "issue_fixture.h"
#include "support/stamping/stamping_provider.h"

namespace {

class IssueStampingTest : public cfdi40_test::EngineTest {
protected:
    static void SetUpTestSuite() {
        EngineTest::SetUpTestSuite();
        testsupport::StampingProviderOptions options;
        options.path = "/timbre4/timbrarV5";
        provider_ = std::make_unique<testsupport::ProviderWithCa>(options);
        world().writeConexionIni("PRUEBAS=" + provider_->provider().hostAndPort() + "\r\nCAFILE=" +
                                 provider_->ca().caFile() + "\r\n");
    }
    static void TearDownTestSuite() {
        provider_.reset();
        EngineTest::TearDownTestSuite();
    }

    // An engine with its settings read and its CSD opened.
    static std::unique_ptr<cfdi40::TFacturaEFormV40> emisor() {
        auto e = engine();
        e->GetDatosFac();
        std::string error;
        EXPECT_TRUE(e->AbrirSellos(e->gPathCertificado, e->gPathLlave, e->gContrasena, error)) << error;
        return e;
    }

    // Commits the document, then stamps it in a new transaction and commits the stamp.
    static void timbra(cfdi40::TFacturaEFormV40& e, int id, const std::string& sisOrigen, const std::string& serie) {
        e.trTrans().commit();
        e.trTrans().start();
        std::string error;
        EXPECT_TRUE(e.TimbrarFac40(id, sisOrigen, e.gUrlTimbre, e.gUsuarioTimbre, e.gPassTimbre, serie, error));
        EXPECT_EQ(error, "");
        e.trTrans().commit();
    }

    static std::string value(const std::string& query) { return world().value(query); }

    static inline std::unique_ptr<testsupport::ProviderWithCa> provider_;
};

TEST_F(IssueStampingTest, ASalesAndATicketInvoiceAreStamped) {
    struct Case {
        const char* name;
        std::function<int(cfdi40::TFacturaEFormV40&)> issue;
        const char* sisOrigen;
        const char* sistema;
        const char* flag;
    } cases[] = {
        {"sales invoice of an order",
         [](cfdi40::TFacturaEFormV40& e) {
             std::string error;
             const int id = e.CreaDoctoVe(21006, 0, 0, 0, "F", "G03", "", error);
             EXPECT_NE(id, 0) << error;
             return id;
         },
         "RE", "VE", "SELECT CFDI_CERTIFICADO FROM DOCTOS_VE WHERE DOCTO_VE_ID = "},
        {"point-of-sale invoice of a ticket",
         [](cfdi40::TFacturaEFormV40& e) {
             std::string error;
             const int id = e.NuevaFacturaPv(cfdi40_test::facturaPv("FP"), error);
             EXPECT_NE(id, 0) << error;
             EXPECT_TRUE(e.CopiarDetallePv(21501, id, "N", error)) << error;
             EXPECT_TRUE(e.FormasCobroPV(21501, id, error)) << error;
             EXPECT_TRUE(e.AplicaDoctoPv(id, "N", "N", error)) << error;
             EXPECT_FALSE(e.GeneraXmlPv40(id, "F", error).empty()) << error;
             return id;
         },
         "VM", "PV", "SELECT CFDI_CERTIFICADO FROM DOCTOS_PV WHERE DOCTO_PV_ID = "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = emisor();
        const int id = c.issue(*e);
        ASSERT_NE(id, 0);
        const std::string sealed = value("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = '" + std::string(c.sistema) +
                                         "' AND DOCTO_ID = " + std::to_string(id));
        EXPECT_TRUE(sealed.empty());  // not committed yet
        const std::string history = value("SELECT COUNT(*) FROM ZQFACTURA_HIST_TIMBRES");
        timbra(*e, id, c.sisOrigen, "F");

        const testsupport::StampingAnswer answer = provider_->provider().answers().back();
        ASSERT_EQ(answer.code, "000") << answer.body;
        const std::string where = " FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = '" + std::string(c.sistema) +
                                  "' AND DOCTO_ID = " + std::to_string(id);
        EXPECT_EQ(value("SELECT COUNT(*) FROM ZQFACTURA_HIST_TIMBRES"), std::to_string(std::stoi(history) + 1));
        EXPECT_EQ(value("SELECT UUID" + where), answer.uuid);
        EXPECT_EQ(value("SELECT XML" + where), answer.body);
        EXPECT_EQ(value("SELECT R.UUID FROM REPOSITORIO_CFDI R INNER JOIN USOS_FOLIOS_FISCALES U ON U.CFDI_ID = R.CFDI_ID "
                        "WHERE U.SISTEMA = '" + std::string(c.sistema) + "' AND U.DOCTO_ID = " + std::to_string(id)),
                  answer.uuid);
        EXPECT_EQ(value(c.flag + std::to_string(id)), "S");
    }
}

}  // namespace
