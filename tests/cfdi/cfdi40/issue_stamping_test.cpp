// A sales invoice and a ticket invoice made by the issue operations, stamped end to end by the
// test provider's 4.0 endpoint (which checks the schema, the cadena, the seal and the amounts),
// in the order a caller drives the engine: GetDatosFac, AbrirSellos, the ERP document and its
// XML, commit, TimbrarFac40, commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

#include "api/invoicing_orders.h"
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
        world().writeConexionIni("PRUEBAS=" + provider_->provider().hostAndPort() +
                                 "\r\nCAFILE=" + provider_->ca().caFile() + "\r\n");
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

    // Stamps the committed document `id` and returns the provider's answer's body, after
    // expecting it stamped ("000") with the Total the ERP computes for the document now
    // (CALC_TOTALES_DOCTO_VE, or _PV for "VM").
    static std::string timbraAlTotal(int id, const std::string& sisOrigen) {
        auto e = emisor();
        const std::size_t antes = provider_->provider().answers().size();
        timbra(*e, id, sisOrigen, "F");
        const auto answers = provider_->provider().answers();
        if (answers.size() != antes + 1) {
            ADD_FAILURE() << "not sent to the provider";
            return {};
        }
        EXPECT_EQ(answers.back().code, "000") << answers.back().message;
        const std::string total =
            sisOrigen == "VM"
                ? value("SELECT TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_PV(" + std::to_string(id) + ", 'S', 'N', 0)")
                : value("SELECT TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_VE(" + std::to_string(id) + ", 'S')");
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(answers.back().body.c_str()));
        EXPECT_EQ(std::llround(std::stod(doc.document_element().attribute("Total").value()) * 100),
                  std::llround(std::stod(total) * 100));
        return answers.back().body;
    }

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
             EXPECT_FALSE(cfdi40_test::completaFacturaPv(e, id, 21501, error).empty()) << error;
             return id;
         },
         "VM", "PV", "SELECT CFDI_CERTIFICADO FROM DOCTOS_PV WHERE DOCTO_PV_ID = "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = emisor();
        const int id = c.issue(*e);
        ASSERT_NE(id, 0);
        const std::string sealed = value("SELECT XML FROM USOS_FOLIOS_FISCALES WHERE SISTEMA = '" +
                                         std::string(c.sistema) + "' AND DOCTO_ID = " + std::to_string(id));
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
        EXPECT_EQ(
            value("SELECT R.UUID FROM REPOSITORIO_CFDI R INNER JOIN USOS_FOLIOS_FISCALES U ON U.CFDI_ID = R.CFDI_ID "
                  "WHERE U.SISTEMA = '" +
                  std::string(c.sistema) + "' AND U.DOCTO_ID = " + std::to_string(id)),
            answer.uuid);
        EXPECT_EQ(value(c.flag + std::to_string(id)), "S");
    }
}

// Every pending demo order (but those to the general public, whose receiver is the generic RFC's
// own case) as a 4.0 sales invoice, the IEPS cases among them (a client subject
// to IEPS, one that is not with the IEPS folded into the price, and client 23's 13 bags of chips
// at 162.56 less 10 %, whose folded amounts fall a cent short of the ERP's total), and the
// demo's tickets as point-of-sale invoices: each stamped by the test provider at the ERP
// document's total.
TEST_F(IssueStampingTest, EveryDemoOrderAndTicketIsStampedAtTheErpTotal) {
    world().sql(
        "INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, HORA, CLAVE_CLIENTE, CLIENTE_ID, DIR_CLI_ID, "
        "DIR_CONSIG_ID, ALMACEN_ID, LUGAR_EXPEDICION_ID, MONEDA_ID, TIPO_CAMBIO, TIPO_DSCTO, DSCTO_PCTJE, ESTATUS, "
        "APLICADO, COND_PAGO_ID, VENDEDOR_ID, SUCURSAL_ID, SISTEMA_ORIGEN, USUARIO_CREADOR, FECHA_HORA_CREACION) "
        "VALUES (95001, 'P', 'PI0000001', CURRENT_DATE, '12:00', 'C0023', 23, 2123, 2123, 1, 1, 1, 1, 'P', 0, 'P', "
        "'S', 1, 1, 1, 'VE', 'SYSDBA', CURRENT_TIMESTAMP)");
    world().sql(
        "INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, DOCTO_VE_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
        "PRECIO_UNITARIO, PCTJE_DSCTO, PRECIO_TOTAL_NETO, ROL, POSICION) VALUES (95002, 95001, 'BOT-001', 1049, 13, "
        "162.56, 10, 2113.28, 'N', 1)");
    world().sql("EXECUTE PROCEDURE CALC_TOTALES_DOCTO_VE(95001, 'N')");
    // The fiscal names of the demo's older clients, as the company registers them from the
    // authority's list before it issues 4.0 documents to them.
    world().sql(
        "INSERT INTO RFCS_LCO (RFC, NOMBRE_FISCAL, DOMICILIO_FISCAL) SELECT A.RFC_CURP, MAX(C.NOMBRE), "
        "MAX(A.CODIGO_POSTAL) FROM DOCTOS_VE D JOIN DIRS_CLIENTES A ON A.DIR_CLI_ID = D.DIR_CLI_ID JOIN CLIENTES C "
        "ON C.CLIENTE_ID = D.CLIENTE_ID WHERE D.TIPO_DOCTO = 'P' AND A.RFC_CURP <> 'XAXX010101000' AND NOT EXISTS "
        "(SELECT 1 FROM RFCS_LCO R WHERE R.RFC = A.RFC_CURP) GROUP BY A.RFC_CURP");
    const std::string pendientes = value(
        "SELECT LIST(DOCTO_VE_ID, ' ') FROM (SELECT DOCTO_VE_ID FROM DOCTOS_VE D WHERE TIPO_DOCTO = 'P' AND "
        "ESTATUS = 'P' AND (SELECT ESTATUS FROM CLIENTES C WHERE C.CLIENTE_ID = D.CLIENTE_ID) = 'A' AND "
        "(SELECT RFC_CURP FROM DIRS_CLIENTES A WHERE A.DIR_CLI_ID = D.DIR_CLI_ID) <> 'XAXX010101000' AND EXISTS "
        "(SELECT 1 FROM DOCTOS_VE_DET T WHERE T.DOCTO_VE_ID = D.DOCTO_VE_ID) AND NOT EXISTS (SELECT 1 FROM "
        "DOCTOS_VE_LIGAS L WHERE L.DOCTO_VE_FTE_ID = D.DOCTO_VE_ID) ORDER BY DOCTO_VE_ID)");
    std::vector<int> pedidos;
    std::istringstream ids(pendientes);
    for (int id; ids >> id;) pedidos.push_back(id);
    EXPECT_GE(pedidos.size(), 11u) << pendientes;
    EXPECT_NE(std::find(pedidos.begin(), pedidos.end(), 95001), pedidos.end());

    for (int pedido : pedidos) {
        SCOPED_TRACE("order " + std::to_string(pedido));
        auto e = emisor();
        std::string error;
        const int id = e->CreaDoctoVe(pedido, 0, 0, 0, "F", "G03", "", error);
        ASSERT_NE(id, 0) << error;
        e->trTrans().commit();
        const std::string body = timbraAlTotal(id, "RE");
        if (pedido != 95001) continue;
        // 13 x 175.5648 = 2282.3424 less 228.24 leaves 2054.10, a cent short of the ERP's net
        // 2054.11 + IEPS; the IVA on 2054.11 can be 328.65 or 328.66, so the Importe takes the
        // cent within 13.00 x 175.5648's bounds.
        pugi::xml_document doc;
        doc.load_string(body.c_str());
        const struct {
            const char *xpath, *atributo, *esperado;
        } valores[] = {
            {"/*", "Total", "2382.77"},
            {"/*", "SubTotal", "2282.35"},
            {"/*", "Descuento", "228.24"},
            {"//*[local-name()='Concepto']", "ValorUnitario", "175.5648"},
            {"//*[local-name()='Concepto']", "Importe", "2282.35"},
            {"//*[local-name()='Concepto']//*[local-name()='Traslado']", "Base", "2054.11"},
            {"//*[local-name()='Concepto']//*[local-name()='Traslado']", "Importe", "328.66"},
            {"/*/*[local-name()='Impuestos']", "TotalImpuestosTrasladados", "328.66"},
        };
        for (const auto& v : valores)
            EXPECT_EQ(std::string(doc.select_node(v.xpath).node().attribute(v.atributo).value()), v.esperado)
                << v.xpath << " " << v.atributo;
    }
    for (int ticket : {21501, 21502}) {
        SCOPED_TRACE("ticket " + std::to_string(ticket));
        auto e = emisor();
        std::string error;
        const int id = e->NuevaFacturaPv(cfdi40_test::facturaPv("FP"), error);
        ASSERT_NE(id, 0) << error;
        EXPECT_FALSE(cfdi40_test::completaFacturaPv(*e, id, ticket, error).empty()) << error;
        e->trTrans().commit();
        timbraAlTotal(id, "VM");
    }
}

// Generated orders (a fixed sequence): clients subject and not subject to IEPS, one that
// withholds, IEPS, 16 %, 0 % and exempt articles, line and document discounts, pesos, dollars
// and euros, quantities
// with up to five decimals and prices below a cent, and tickets of such lines. Each becomes a 4.0
// invoice the provider stamps at the ERP's total.
TEST_F(IssueStampingTest, GeneratedOrdersAreStampedAtTheErpTotal) {
    std::uint32_t semilla = 20261215;
    std::vector<int> pedidos;
    for (int i = 0; i < 40; ++i) {
        pedidos.push_back(96000 + 10 * i);
        for (const std::string& statement : invoicing_test::generatedOrderStatements(pedidos.back(), i, semilla))
            world().sql(statement);
    }
    for (int pedido : pedidos) {
        SCOPED_TRACE("order " + std::to_string(pedido));
        auto e = emisor();
        std::string error;
        const int id = e->CreaDoctoVe(pedido, 0, 0, 0, "F", "G03", "", error);
        EXPECT_NE(id, 0)
            << error << "\n  lines: "
            << value(
                   "SELECT LIST(ARTICULO_ID || ' x' || UNIDADES || ' @' || PRECIO_UNITARIO || ' -' || PCTJE_DSCTO "
                   "|| '%', '; ') FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = " +
                   std::to_string(pedido));
        if (id == 0) continue;
        e->trTrans().commit();
        timbraAlTotal(id, "RE");
    }

    // Tickets of the same articles, quantities and prices, invoiced at the point of sale to
    // client 2, who is not subject to IEPS.
    const int articulos[] = {1049, 1050, 1001, 1054, 2101};
    const char* cantidades[] = {"1", "3", "13", "2.5", "0.125", "1.12345", "7.00125", "250"};
    const char* precios[] = {"17.50", "162.56", "0.004", "38.505", "1499.99", "12.3457", "0.0099", "29.90"};
    for (int i = 0; i < 15; ++i) {
        const int ticket = 98000 + 10 * i;
        SCOPED_TRACE("ticket " + std::to_string(ticket));
        world().sql(
            "INSERT INTO DOCTOS_PV (DOCTO_PV_ID, CAJA_ID, TIPO_DOCTO, FOLIO, FECHA, HORA, CAJERO_ID, CLAVE_CLIENTE, "
            "CLIENTE_ID, DIR_CLI_ID, ALMACEN_ID, LUGAR_EXPEDICION_ID, MONEDA_ID, IMPUESTO_INCLUIDO, TIPO_CAMBIO, "
            "TIPO_DSCTO, DSCTO_PCTJE, DSCTO_IMPORTE, ESTATUS, APLICADO, IMPORTE_DONATIVO, TOTAL_FPGC, TICKET_EMITIDO, "
            "SISTEMA_ORIGEN, VENDEDOR_ID, PERSONA, SUCURSAL_ID, USUARIO_CREADOR, FECHA_HORA_CREACION) VALUES (" +
            std::to_string(ticket) + ", 1, 'V', 'TG" + std::to_string(1000000 + i) +
            "', CURRENT_DATE, '11:00', 1, "
            "'C0001', 1, 301, 1, 1, 1, 'N', 1, 'P', " +
            (i % 3 == 0 ? "5" : "0") +
            ", 0, 'N', 'N', 0, 0, 'S', 'PV', 1, "
            "'Mostrador', 1, 'SYSDBA', CURRENT_TIMESTAMP)");
        for (int r = 0; r < 1 + i % 3; ++r) {
            const std::uint32_t k = semilla = semilla * 1103515245u + 12345u;
            world().sql(
                "INSERT INTO DOCTOS_PV_DET (DOCTO_PV_DET_ID, DOCTO_PV_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
                "UNIDADES_DEV, PRECIO_UNITARIO, PRECIO_UNITARIO_IMPTO, PCTJE_DSCTO, PRECIO_TOTAL_NETO, "
                "PRECIO_MODIFICADO, VENDEDOR_ID, ROL, POSICION) VALUES (" +
                std::to_string(ticket + 1 + r) + ", " + std::to_string(ticket) + ", 'X', " +
                std::to_string(articulos[(k >> 8) % 5]) + ", " + cantidades[(k >> 12) % 8] + ", 0, " +
                precios[(k >> 16) % 8] + ", 0, " + ((k >> 20) % 2 ? "10" : "0") + ", 0, 'N', 1, 'N', " +
                std::to_string(r + 1) + ")");
        }
        world().sql("EXECUTE PROCEDURE CALC_TOTALES_DOCTO_PV(" + std::to_string(ticket) + ", 'N', 'N', 1)");
        auto e = emisor();
        std::string error;
        const int id = e->NuevaFacturaPv(cfdi40_test::facturaPv("FP"), error);
        ASSERT_NE(id, 0) << error;
        const bool escrito = !cfdi40_test::completaFacturaPv(*e, id, ticket, error).empty();
        EXPECT_TRUE(escrito) << error << "\n  lines: "
                             << value(
                                    "SELECT LIST(ARTICULO_ID || ' x' || UNIDADES || ' @' || PRECIO_UNITARIO || ' -' || "
                                    "PCTJE_DSCTO || '%', '; ') FROM DOCTOS_PV_DET WHERE DOCTO_PV_ID = " +
                                    std::to_string(ticket));
        if (!escrito) continue;
        e->trTrans().commit();
        timbraAlTotal(id, "VM");
    }
}

}  // namespace
