// The order endpoint with "DIVIDIR_PEDIDOS=S": one order per delivery-route series. The demo's
// route series PA takes the stationery and computer lines, PB the grocery and cleaning ones;
// the services line (SER-001) belongs to none.
#include <gtest/gtest.h>

#include "documento_request.h"
#include "support/service_fixture.h"

namespace {

using zq::test::con;
using zq::test::documentoXml;
using zq::test::encabezadoPedido;

class OrderSplitTest : public testsupport::ServiceTest {
protected:
    static void SetUpTestSuite() {
        ServiceTest::SetUpTestSuite();
        service().writeFile("Conexion.ini", "[CONEXION]\r\nDATOS=" + database().folder() +
                                                "/\r\nUSUARIO=SYSDBA\r\nDIVIDIR_PEDIDOS=S\r\n");
    }

    static testsupport::HttpReply pedido(const std::vector<zq::test::Linea>& lineas) {
        return call("POST", "PEDIDOS", {key(), documentoXml(encabezadoPedido(), lineas)});
    }
    static std::string value(const std::string& sql) { return firstValue(key(), sql); }
    static std::string mensaje(const testsupport::HttpReply& reply) {
        auto body = json(reply);
        if (!body.is_object() || !body.contains("resultado")) return "<no error body> " + text(reply);
        return body["resultado"]["mensaje"].get<std::string>();
    }
    // What a request may leave behind: documents, staging rows and the route series' numbers.
    static std::string state() {
        return value(
            "SELECT (SELECT COUNT(*) FROM DOCTOS_VE) || '/' || (SELECT COUNT(*) FROM ZQRUTA_DOCTOS_VE_DET) || "
            "'/' || (SELECT LIST(CONSECUTIVO) FROM FOLIOS_VENTAS WHERE SERIE IN ('PA', 'PB')) FROM RDB$DATABASE");
    }
};

TEST_F(OrderSplitTest, OneOrderPerRouteSeries) {
    auto reply = pedido({{"CUA-001", "3", "12.5", "10", "0", "Nota _[PRCNJ]_ A"},
                         {"LIM-001", "2", "20", "0", "0"},
                         {"ESC-002", "1", "6.9", "0", "0"}});
    auto body = json(reply);
    ASSERT_TRUE(body.contains("folio")) << text(reply);
    // The reply names the last order and echoes the lines of the last route series.
    EXPECT_EQ(body["folio"], "PB0000001");
    EXPECT_EQ(body["TipoDocto"], "P");
    ASSERT_EQ(body["Detalle"].size(), 1u);
    EXPECT_EQ(body["Detalle"][0]["ClaveArticulo"], "LIM-001");
    EXPECT_EQ(body["Detalle"][0]["PrecioTotalNeto"], 40);

    EXPECT_EQ(value("SELECT LIST(CLAVE_ARTICULO || ':' || PRECIO_TOTAL_NETO || ':' || COALESCE(NOTAS, ''), ' ') FROM "
                    "(SELECT L.* FROM DOCTOS_VE_DET L JOIN DOCTOS_VE D ON D.DOCTO_VE_ID = L.DOCTO_VE_ID "
                    "WHERE D.FOLIO = 'PA0000001' ORDER BY L.POSICION)"),
              "CUA-001:33.75:Nota % A ESC-002:6.90:");
    EXPECT_EQ(value("SELECT LIST(FOLIO || APLICADO || ALMACEN_ID || SUCURSAL_ID) FROM (SELECT * FROM DOCTOS_VE "
                    "WHERE FOLIO IN ('PA0000001', 'PB0000001') ORDER BY FOLIO)"),
              "PA0000001S11,PB0000001S11");
    EXPECT_EQ(value("SELECT IMPORTE_NETO FROM DOCTOS_VE WHERE FOLIO = 'PA0000001'"), "40.65");
    EXPECT_EQ(value("SELECT COUNT(*) FROM ZQRUTA_DOCTOS_VE_DET"), "0");
}

TEST_F(OrderSplitTest, LinesOfOneRouteSeriesOnly) {
    auto body = json(pedido({{"CUA-002", "1", "38.5", "0", "0"}}));
    EXPECT_EQ(body["folio"], "PA0000002");
    // The last route series got no lines: no echoes.
    EXPECT_EQ(body["Detalle"], nlohmann::ordered_json::array());
}

TEST_F(OrderSplitTest, RequestsWithLinesNoOrderTakesWriteNothing) {
    const std::string before = state();
    struct Case {
        std::vector<zq::test::Linea> lineas;
        std::string message;
    } cases[] = {
        {{{"SER-001", "1", "650", "0", "0"}},
         "Ninguno de los articulos pertenece a las series y lineas configuradas en Kalvor ruta, se rechaza la "
         "operación."},
        {{{"CUA-001", "1", "38.5", "0", "0"}, {"SER-001", "1", "650", "0", "0"}},
         "El artículo con clave SER-001 no pertenece a las series y lineas configuradas en Kalvor ruta, se rechaza la "
         "operación."},
        {{{"CUA-001", "1", "38.5", "0", "0"}, {"NO-EXISTE", "1", "1", "0", "0"}},
         "El artículo con clave NO-EXISTE no se encuentra registrado."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mensaje(pedido(c.lineas)), c.message + "   ::exception");
        EXPECT_EQ(state(), before);
    }
}

// The client's key is read as a single order reads it, trimmed: with blanks around it, it still
// names the client, and the orders store it without them.
TEST_F(OrderSplitTest, AClientKeyWithBlanksNamesTheClient) {
    for (const std::string clave : {" C0002 ", "C0002 "}) {
        SCOPED_TRACE("[" + clave + "]");
        auto reply = call("POST", "PEDIDOS",
                          {key(), documentoXml(con(encabezadoPedido(), "ClaveCliente", clave),
                                               {{"CUA-001", "1", "38.5", "0", "0"}})});
        auto body = json(reply);
        ASSERT_TRUE(body.is_object() && body.contains("folio")) << text(reply);
        EXPECT_EQ(value("SELECT '[' || CLAVE_CLIENTE || ']' || CLIENTE_ID FROM DOCTOS_VE WHERE TIPO_DOCTO = 'P' AND "
                        "FOLIO = '" +
                        body["folio"].get<std::string>() + "'"),
                  "[C0002]2");
    }
}

}  // namespace
