// The route sheets feed over HTTP, on the demo company's sheets (E1 with two rows of today,
// 7 without series of the day before) plus sheets of the suite's own: a third, earlier row of
// E1, a sheet whose order is no applied order, one with an empty series, one whose driver is
// missing, and three created at the same moment.
#include <gtest/gtest.h>

#include <algorithm>

#include "api/feed_test.h"

namespace {

using feedtest::FeedTest;
using nlohmann::ordered_json;

std::string sheetRow(int id, int entrega, const std::string& serie, int folio, const std::string& fecha,
                     const std::string& hora, int chofer, int unidad, int empaque, int surtido) {
    return "INSERT INTO ZQ_PEDIDOS_ENRUTADOS (ZQ_PEDIDO_ENRUTADO_ID, ZQ_DOCTO_ENTREGA_ID, SERIE, FOLIO, "
           "FECHA_CREACION, "
           "HORA_CREACION, CHOFER_ID, UNIDAD_REPARTO_ID, NUMERO_EMPAQUE, ZQ_PEDIDO_SURTIDO_ID) VALUES (" +
           std::to_string(id) + ", " + std::to_string(entrega) + ", " + serie + ", " + std::to_string(folio) + ", " +
           fecha + ", '" + hora + "', " + std::to_string(chofer) + ", " + std::to_string(unidad) + ", " +
           std::to_string(empaque) + ", " + std::to_string(surtido) + ")";
}

class RouteSheetsTest : public FeedTest {
protected:
    static void SetUpTestSuite() {
        FeedTest::SetUpTestSuite();
        const std::string dayBeforeE1 =
            "(SELECT FECHA_CREACION - 1 FROM ZQ_PEDIDOS_ENRUTADOS WHERE ZQ_PEDIDO_ENRUTADO_ID = 1)";
        addRows({
            "INSERT INTO ZQ_CHOFERES (CHOFER_ID, CLAVE, NOMBRE) VALUES (3, 'CH\"03', 'Juan \"El Rápido\" Pérez \\ "
            "Jr.')",
            "INSERT INTO ZQ_UNIDADES_REPARTO (UNIDAD_REPARTO_ID, CLAVE, NOMBRE, PLACA, MARCA) "
            "VALUES (3, 'U03', 'Pick-up', 'ABC' || ASCII_CHAR(31) || '123', 'Ford')",
            "INSERT INTO ZQ_PEDIDOS_SURTIDOS (ZQ_PEDIDO_SURTIDO_ID, FOLIO) VALUES (3, 'P00000004')",
            "INSERT INTO ZQ_PEDIDOS_SURTIDOS (ZQ_PEDIDO_SURTIDO_ID, FOLIO) VALUES (4, 'F00000001')",
            sheetRow(4, 1, "'E'", 1, dayBeforeE1, "18:00", 2, 2, 5, 3),
            sheetRow(5, 60, "'F'", 2, "'2024-06-01'", "09:00", 3, 3, 1, 4),
            sheetRow(6, 61, "''", 8, "CURRENT_DATE", "11:00", 1, 1, 4, 1),
            sheetRow(7, 62, "'H'", 1, "'2024-06-01'", "09:00", 99, 1, 1, 1),
            sheetRow(8, 70, "'G'", 3, "'2024-05-05'", "10:00", 1, 1, 1, 2),
            sheetRow(9, 70, "'G'", 1, "'2024-05-05'", "10:00", 1, 1, 1, 2),
            sheetRow(10, 70, "'G'", 2, "'2024-05-05'", "10:00", 1, 1, 1, 2),
        });
    }

    static ordered_json sheet(const ordered_json& sheets, const std::string& folio) {
        for (const auto& s : sheets)
            if (s["folio_entrega"] == folio) return s;
        return nullptr;
    }

    static std::vector<std::string> orders(const ordered_json& sheet) {
        std::vector<std::string> out;
        for (const auto& o : sheet.at("pedidos"))
            out.push_back(o.at("folio_pedido").get<std::string>() + "/" + o.at("numero_empaque").get<std::string>());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(RouteSheetsTest, EachSheetOnceWithItsLatestRowAndAllItsOrders) {
    auto sheets = page("HOJAS_RUTAS", 50, 0, 0);
    auto e1 = sheet(sheets, "E1");
    ASSERT_TRUE(e1.is_object());
    EXPECT_EQ(e1["zq_docto_entrega_id"], 1);
    EXPECT_EQ(e1["hora"], "07:35:00");
    EXPECT_EQ(e1["chofer_id"], 1);
    EXPECT_EQ(e1["clave_chofer"], "CH01");
    EXPECT_EQ(e1["nom_unidad_repartor"], "Camioneta de reparto 1");
    EXPECT_EQ(orders(e1), (std::vector<std::string>{"P00000001/3", "P00000002/2", "P00000004/5"}));
    EXPECT_EQ(e1["total_pedidos"], 3);

    // Without series: found through the null series. An empty series finds no orders.
    auto seven = sheet(sheets, "7");
    EXPECT_EQ(orders(seven), (std::vector<std::string>{"P00000002/1"}));
    EXPECT_EQ(sheet(sheets, "8")["pedidos"].size(), 0u);

    // Texts as stored, escaped, without the unit separator; an invoice is no order of the sheet.
    const std::string all = text(call("GET", "HOJAS_RUTAS", {key(), "50", "0", "0", "N"}));
    EXPECT_NE(all.find("{\"zq_docto_entrega_id\": 60,\"folio_entrega\": \"F2\",\"fecha\": \"01/06/2024\","
                       "\"hora\": \"09:00:00\",\"chofer_id\": 3,\"clave_chofer\": \"CH\\\"03\","
                       "\"nom_chofer\": \"Juan \\\"El Rápido\\\" Pérez \\\\ Jr.\",\"unidad_reparto_id\": 3,"
                       "\"clave_unidad_reparto\": \"U03\",\"nom_unidad_repartor\": \"Pick-up\",\"placa\": \"ABC123\","
                       "\"marca\": \"Ford\",\"pedidos\": [],\"total_pedidos\": 0}"),
              std::string::npos)
        << all;

    // A sheet whose driver is missing is not delivered, but counted.
    EXPECT_TRUE(sheet(sheets, "H1").is_null());
    EXPECT_EQ(sheets.size(), 7u);
    EXPECT_EQ(total("HOJAS_RUTAS", 0), 8);
}

TEST_F(RouteSheetsTest, PagesInCreationOrderWithoutGapsOrRepeats) {
    int pages = 0;
    auto sheets = allPages("HOJAS_RUTAS", 3, 0, &pages);
    EXPECT_EQ(pages, 3);
    std::vector<std::string> folios;
    for (const auto& s : sheets) folios.push_back(s["folio_entrega"]);
    // Sheets of one moment and delivery keep the order of their series and number.
    ASSERT_EQ(folios.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(folios.begin(), folios.begin() + 4),
              (std::vector<std::string>{"G1", "G2", "G3", "F2"}));
    EXPECT_EQ(std::set<std::string>(folios.begin(), folios.end()).size(), 7u);
    // A negative or zero window loads everything.
    EXPECT_EQ(page("HOJAS_RUTAS", 50, 0, -5).size(), 7u);
}

TEST_F(RouteSheetsTest, WindowFromTheServersDay) {
    auto recent = page("HOJAS_RUTAS", 50, 0, 24);
    EXPECT_TRUE(sheet(recent, "8").is_object());
    EXPECT_TRUE(sheet(recent, "F2").is_null());
    EXPECT_TRUE(sheet(recent, "G1").is_null());
    EXPECT_EQ(total("HOJAS_RUTAS", 24), static_cast<long long>(recent.size()));
}

TEST_F(RouteSheetsTest, FailureAnswersTheCommonErrorBody) {
    const int logs = errorLogs("Err-CLIENTES");
    auto reply = call("GET", "HOJAS_RUTAS", {"NOEXISTE", "10", "0", "0", "N"});
    EXPECT_EQ(text(reply),
              "{\"resultado\":{\"mensaje\": \"El nombre de la base de datos es incorrecto.   ::exception\", "
              "\"status\": 500}}");
    EXPECT_EQ(errorLogs("Err-CLIENTES"), logs + 1);
}

}  // namespace
