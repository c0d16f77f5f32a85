// The catalogue lists (LISTAS, VENDEDORES, COBRADORES) and the discount policies (DESCUENTOS)
// over HTTP, on the demo company plus rows of the suite's own: a currency without rates, a
// warehouse no branch lists, a salesperson and a collector without commission policy, texts with
// quotes and backslashes, and policies of every kind with and without lines.
#include <gtest/gtest.h>

#include "api/feed_test.h"

namespace {

using feedtest::FeedTest;
using nlohmann::ordered_json;

// The rows are inserted once for the whole suite and shared by its tests. The tests only send GET
// requests, so they can run in any order. A new row can change the full texts compared below, such
// as the lists inside a discount policy.
class ListFeedsTest : public FeedTest {
protected:
    // This static function hides the base's one of the same name, and gtest calls only the one it
    // finds here. The base's setup therefore has to be called by hand, and before addRows, which
    // writes into the company it prepares.
    static void SetUpTestSuite() {
        FeedTest::SetUpTestSuite();
        // Date and id disagree on purpose in the dollar's two rates: id 10 is today's with 17.25,
        // while id 12 is nine days older with 18.1. The tests expect 18.10, so a feed that picked
        // its rate by date would fail.
        addRows({
            // The local currency's own rate is never written; the dollar's latest is 18.1 (id 12).
            "INSERT INTO HISTORIA_CAMBIARIA (HISTORIA_CAMB_ID, MONEDA_ID, FECHA, TIPO_CAMBIO) VALUES (20, 1, "
            "CURRENT_DATE, 20)",
            "INSERT INTO HISTORIA_CAMBIARIA (HISTORIA_CAMB_ID, MONEDA_ID, FECHA, TIPO_CAMBIO) VALUES (10, 2, "
            "CURRENT_DATE, 17.25)",
            "INSERT INTO HISTORIA_CAMBIARIA (HISTORIA_CAMB_ID, MONEDA_ID, FECHA, TIPO_CAMBIO) VALUES (12, 2, "
            "CURRENT_DATE - 9, 18.1)",
            "INSERT INTO MONEDAS (MONEDA_ID, NOMBRE, CLAVE_FISCAL, SIMBOLO, ES_MONEDA_LOCAL) VALUES (4, 'Libra "
            "\"GB\"', 'GBP', '£', 'N')",
            "INSERT INTO ALMACENES (ALMACEN_ID, NOMBRE, ES_PPAL, ES_PREDET) VALUES (5, 'Almacén \"Norte\" \\ 2', 'N', "
            "'N')",
            "INSERT INTO VENDEDORES (VENDEDOR_ID, NOMBRE, OCULTO) VALUES (5, 'Ana \\ \"La Jefa\"', 'N')",
            "INSERT INTO COBRADORES (COBRADOR_ID, NOMBRE, OCULTO) VALUES (3, 'Cobrador sin política', 'S')",
            // A price policy without start (left out) and one without lines or end.
            "INSERT INTO POLITICAS_PRECIOS_CLIENTES (POLITICA_PRECIOS_CLI_ID, NOMBRE, PRECIO_EMPRESA_ID, "
            "POLITICA_DSCTO_ART_CLI_ID, HABILITADA, FECHA_INI_VIGENCIA, FECHA_FIN_VIGENCIA) "
            "VALUES (3, 'Sin vigencia', 42, NULL, 'S', NULL, NULL)",
            "INSERT INTO POLITICAS_PRECIOS_CLIENTES (POLITICA_PRECIOS_CLI_ID, NOMBRE, PRECIO_EMPRESA_ID, "
            "POLITICA_DSCTO_ART_CLI_ID, HABILITADA, FECHA_INI_VIGENCIA, FECHA_FIN_VIGENCIA) "
            "VALUES (4, 'Política \"nueva\"', NULL, NULL, 'N', '2024-02-01', NULL)",
            "INSERT INTO DSCTOS_ARTCLI_ARTS (DSCTO_ARTCLI_ART_ID, POLITICA_DSCTO_ART_CLI_ID, ARTICULO_ID, DESCUENTO) "
            "VALUES (1, 2, 1001, 12.5)",
            "INSERT INTO DSCTOS_PROMO_LINEAS (DSCTO_PROMO_LINEA_ID, POLITICA_DSCTO_PROMO_ID, LINEA_ARTICULO_ID, "
            "PRECIO_EMPRESA_ID, DESCUENTO) VALUES (3, 1, 13, NULL, 5)",
            "INSERT INTO DSCTOS_PROMO_ARTS (DSCTO_PROMO_ART_ID, POLITICA_DSCTO_PROMO_ID, ARTICULO_ID, "
            "PRECIO_EMPRESA_ID, "
            "DESCUENTO) VALUES (1, 1, 1007, 43, 3.75)",
            "INSERT INTO POLITICAS_DSCTOS_PROMOCION (POLITICA_DSCTO_PROMO_ID, NOMBRE, PRECIO_EMPRESA_ID, "
            "FECHA_INI_VIGENCIA) VALUES (3, 'Sin fecha', 42, NULL)",
            "INSERT INTO DSCTOS_VOL_ARTS (DSCTO_VOL_ART_ID, POLITICA_DSCTO_VOLUMEN_ID, ARTICULO_ID, PRECIO_EMPRESA_ID, "
            "UNIDADES, DESCUENTO) VALUES (1, 1, 1001, 42, 50, 1.5)",
            "INSERT INTO DSCTOS_MAX_ARTS (DSCTO_MAX_ART_ID, POLITICA_DSCTO_MAXIMO_ID, ARTICULO_ID, DESCUENTO_MAXIMO) "
            "VALUES (1, 1, 1001, 15)",
        });
        // A company whose line groups and volume discounts are empty.
        addCompany("VACIA");
        // The lines are detached from their groups, not deleted, so this company has an empty
        // gruposLineas beside a full lineasArticulo. The detaching comes before the groups are
        // deleted, so no line is left naming a group that is gone.
        addRows({"UPDATE LINEAS_ARTICULOS SET GRUPO_LINEA_ID = NULL", "DELETE FROM ZQVXQWEB_PG_GRUPOS_LINEAS",
                 "DELETE FROM GRUPOS_LINEAS", "DELETE FROM POLITICAS_DSCTOS_VOLUMEN"},
                "VACIA");
    }

    // Puts the suite's company in front of the arguments, so callers pass only what follows it.
    // Tests that need another company, such as VACIA, use call directly. The checks are EXPECT, so
    // the body is still parsed after a wrong status or content type.
    static ordered_json get(const std::string& method, std::vector<std::string> args = {}) {
        args.insert(args.begin(), key());
        auto reply = call("GET", method, args);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.headerValues("Content-Type").back(), "application/json; charset=ISO-8859-1");
        return json(reply);
    }

    // The array under `list` in a reply made of one-member objects.
    static ordered_json listOf(const ordered_json& reply, const std::string& list) {
        // Takes the first object that has the member and returns a copy of its array. A missing
        // list marks the test as failed without stopping it, and the caller goes on with a null
        // value.
        for (const auto& object : reply)
            if (object.contains(list)) return object[list];
        ADD_FAILURE() << "no list " << list;
        return nullptr;
    }
};

// The position of each list is part of what is checked: element i must be an object with a single
// member named order[i]. Adding a list to the feed means changing the size, the array and the
// loop's bound together.
TEST_F(ListFeedsTest, CataloguesInTheirOrder) {
    auto listas = get("LISTAS");
    // This has to be an ASSERT, because the loop below indexes up to element 8 and a shorter reply
    // would be read past its end.
    ASSERT_EQ(listas.size(), 9u);
    const char* const order[] = {"monedas",   "preciosLista", "lineasArticulo", "gruposLineas",   "tiposCliente",
                                 "almacenes", "ViasEmbarque", "zonasCliente",   "CondicionesPago"};
    for (std::size_t i = 0; i < 9; ++i) {
        ASSERT_EQ(listas[i].size(), 1u);
        EXPECT_TRUE(listas[i].contains(order[i])) << listas[i].dump();
    }

    auto monedas = listOf(listas, "monedas");
    // Rates are texts with two decimals. Currency 1 is the local one and gives "1.00" although the
    // suite stored a rate of 20 for it; currency 4 has no rate at all and gives "0.00".
    EXPECT_EQ(find(monedas, "moneda_id", 1)["tipo_cambio"], "1.00");
    EXPECT_EQ(find(monedas, "moneda_id", 2)["tipo_cambio"], "18.10");
    // An ordered_json keeps the members in the order they were read, so comparing the dump also
    // checks their order and whether each value is a number or a quoted text.
    EXPECT_EQ(find(monedas, "moneda_id", 4).dump(),
              "{\"moneda_id\":4,\"nombre\":\"Libra \\\"GB\\\"\",\"claveFiscal\":\"GBP\",\"simbolo\":\"£\","
              "\"tipo_cambio\":\"0.00\"}");

    auto almacenes = listOf(listas, "almacenes");
    // The warehouse's own id is a bare number, while the ids of its branch and set are quoted
    // texts.
    EXPECT_EQ(find(almacenes, "id", 2).dump(),
              "{\"id\":2,\"nombre\":\"Almacén Monterrey\",\"sucursal\":\"Sucursal Monterrey\",\"sucursal_id\":\"2\","
              "\"conjunto_id\":\"1\"}");
    // Listed by no branch: the main branch, without a set.
    EXPECT_EQ(find(almacenes, "id", 5).dump(),
              "{\"id\":5,\"nombre\":\"Almacén \\\"Norte\\\" \\\\ 2\",\"sucursal\":\"Matriz Villahermosa\","
              "\"sucursal_id\":\"1\",\"conjunto_id\":\"0\"}");
    EXPECT_EQ(find(listOf(listas, "CondicionesPago"), "id", 2)["nombre"], "Crédito 15 días");

    // An empty table gives its list empty; the others are still written.
    auto vacia = json(call("GET", "LISTAS", {"VACIA"}));
    // The parsed reply shows that only the emptied table lost its rows: the lines still number as
    // many as in the main company, since the setup only cleared their group.
    EXPECT_EQ(listOf(vacia, "gruposLineas").dump(), "[]");
    EXPECT_EQ(listOf(vacia, "lineasArticulo").size(), listOf(listas, "lineasArticulo").size());
    // Parsing drops blanks, so the exact layout of an empty list, with its blank after the colon,
    // can only be seen in the raw text.
    EXPECT_NE(text(call("GET", "LISTAS", {"VACIA"})).find("{\"gruposLineas\": []}"), std::string::npos);
}

TEST_F(ListFeedsTest, SalespeopleAndCollectors) {
    auto reply = call("GET", "VENDEDORES", {key()});
    const std::string body = text(reply);
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix: the reply must open with salesperson 1, including the blank before the closing
    // brace.
    EXPECT_EQ(
        body.rfind("[{\"vendedor_id\": 1,\"nombre\": \"José Hernández Pérez\",\"oculto\": \"N\",\"comision\": 3 },", 0),
        0u);
    // Without a commission policy the commission is 0, never a member without a value.
    EXPECT_NE(body.find("{\"vendedor_id\": 4,\"nombre\": \"Lucía Gómez Ordóñez\",\"oculto\": \"S\",\"comision\": 0 }"),
              std::string::npos);
    auto vendedores = json(reply);
    // The commission is a JSON number, fraction included, not a quoted text.
    EXPECT_EQ(find(vendedores, "vendedor_id", 3)["comision"], 1.5);
    EXPECT_EQ(find(vendedores, "vendedor_id", 5)["nombre"], "Ana \\ \"La Jefa\"");

    auto cobradores = get("COBRADORES");
    // The two percentages differ in type: porc_saldo_xven is a quoted text and porc_saldo_vencido
    // a bare number. Without a policy, as for collector 3 below, the first becomes an empty text
    // and the second 0.
    EXPECT_EQ(find(cobradores, "cobrador_id", 1).dump(),
              "{\"cobrador_id\":1,\"nombre\":\"Andrés Martínez Ávila\",\"oculto\":\"N\",\"porc_saldo_xven\":\"1\","
              "\"porc_saldo_vencido\":0.5}");
    EXPECT_EQ(find(cobradores, "cobrador_id", 3).dump(),
              "{\"cobrador_id\":3,\"nombre\":\"Cobrador sin política\",\"oculto\":\"S\",\"porc_saldo_xven\":\"\","
              "\"porc_saldo_vencido\":0}");
}

// Checks the order of the five kinds first, then one policy or more of each, since each kind has
// its own members and its own way of writing missing values.
TEST_F(ListFeedsTest, DiscountPoliciesOfEachKind) {
    auto descuentos = get("DESCUENTOS", {"0"});
    ASSERT_EQ(descuentos.size(), 5u);
    const char* const kinds[] = {"porCliente", "porProducto", "porPromocion", "porVolumen", "porMaximos"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(descuentos[i].contains(kinds[i])) << descuentos[i].dump();

    // Client price policies with a start date: by type, zone and client.
    auto porCliente = listOf(descuentos, "porCliente");
    EXPECT_TRUE(find(porCliente, "id", 3).is_null());
    auto mayoristas = find(porCliente, "id", 1);
    EXPECT_EQ(mayoristas["tipo"], "Por cliente");
    EXPECT_EQ(mayoristas["precioListaId"], "43");
    EXPECT_EQ(mayoristas["descuento"], "2");
    // Each client entry repeats the policy's own price list and discount, here 43 and 2.
    EXPECT_EQ(mayoristas["clientes"].dump(),
              "[{\"clienteId\":\"2\",\"precioListaId\":\"43\",\"descuentoId\":\"2\"},"
              "{\"clienteId\":\"8\",\"precioListaId\":\"43\",\"descuentoId\":\"2\"}]");
    EXPECT_EQ(find(porCliente, "id", 2)["tiposCliente"].dump(),
              "[{\"tipoClienteId\":\"3\",\"precioListaId\":\"44\",\"descuentoId\":\"3\"}]");
    // Policy 4 has NULL in its price list, discount and end date, and they are not written alike:
    // the price list gives "0", the other two an empty text. The start 2024-02-01 becomes
    // 01/02/2024, day first, and the three lists stay as empty arrays.
    EXPECT_EQ(find(porCliente, "id", 4).dump(),
              "{\"id\":4,\"titulo\":\"Política \\\"nueva\\\"\",\"fechaInicio\":\"01/02/2024\",\"fechaFin\":\"\","
              "\"tipo\":\"Por cliente\",\"precioListaId\":\"0\",\"descuento\":\"\",\"habilitada\":\"N\","
              "\"tiposCliente\":[],\"zonasCliente\":[],\"clientes\":[]}");

    // Product discounts: all of them, without dates.
    auto mayorista = find(listOf(descuentos, "porProducto"), "id", 2);
    // Here the dates are JSON nulls, not empty texts as in the client policies. Lines are given by
    // name but articles by id; the article's 12.5 comes from the row the suite adds.
    EXPECT_EQ(mayorista.dump(),
              "{\"id\":2,\"titulo\":\"Descuento mayorista\",\"fechaInicio\":null,\"fechaFin\":null,"
              "\"tipo\":\"Por artículo\",\"esExclusiva\":\"N\",\"descuento\":\"5\","
              "\"lineaArticulos\":[{\"linea\":\"Cuadernos y libretas\",\"porcentaje\":\"10\"}],"
              "\"articulos\":[{\"articulo\":\"1001\",\"porcentaje\":\"12.5\"}]}");

    // Promotions with a start date; a line without price list gives "0".
    auto porPromocion = listOf(descuentos, "porPromocion");
    EXPECT_TRUE(find(porPromocion, "id", 3).is_null());
    auto regreso = find(porPromocion, "id", 1);
    EXPECT_EQ(regreso["tipo"], "Por promoción");
    // The second entry is the suite's own row, stored with a NULL price list, which is why it
    // shows "0" beside the 42 of the first.
    EXPECT_EQ(regreso["lineaArticulos"].dump(),
              "[{\"linea\":\"Escritura\",\"precioListaId\":\"42\",\"porcentaje\":\"7\"},"
              "{\"linea\":\"Artículos de oficina\",\"precioListaId\":\"0\",\"porcentaje\":\"5\"}]");
    EXPECT_EQ(regreso["articulos"].dump(),
              "[{\"articulo\":\"1007\",\"precioListaId\":\"43\",\"porcentaje\":\"3.75\"}]");

    auto volumen = find(listOf(descuentos, "porVolumen"), "id", 1);
    // The minimum quantity is the row's UNIDADES: the suite's 50 comes back as "50", next to its
    // price list 42 and its discount 1.5.
    EXPECT_EQ(volumen["articulos"].dump(),
              "[{\"articulo\":\"1001\",\"precioListaId\":\"42\",\"porcentaje\":\"1.5\",\"cantidadMinima\":\"50\"}]");
    EXPECT_EQ(volumen["volumenes"].dump(),
              "[{\"precioListaId\":\"42\",\"porcentaje\":\"2\",\"cantidadMinima\":\"500\"}]");

    // A maximum's article carries a bare number, its line a quoted one.
    auto tope = find(listOf(descuentos, "porMaximos"), "id", 1);
    EXPECT_EQ(tope["lineaArticulos"].dump(), "[{\"linea\":\"Accesorios de cómputo\",\"descuentoMaximo\":\"10\"}]");
    EXPECT_EQ(tope["articulos"].dump(), "[{\"articulo\":\"1001\",\"descuentoMaximo\":15}]");
}

// The replies for "0", "1" and "-7" must match as raw text, so the argument may change neither the
// content nor the layout. In VACIA the volume policies were deleted, yet their kind stays as an
// empty list and the reply still has five elements.
TEST_F(ListFeedsTest, DiscountPoliciesIgnoreSincIniAndKeepEmptyKinds) {
    const std::string reply = text(call("GET", "DESCUENTOS", {key(), "0"}));
    for (const char* sincIni : {"1", "-7"}) EXPECT_EQ(text(call("GET", "DESCUENTOS", {key(), sincIni})), reply);
    const std::string vacia = text(call("GET", "DESCUENTOS", {"VACIA", "0"}));
    EXPECT_NE(vacia.find("{\"porVolumen\": []}"), std::string::npos);
    EXPECT_EQ(json(call("GET", "DESCUENTOS", {"VACIA", "0"})).size(), 5u);
}

TEST_F(ListFeedsTest, FailuresAnswerTheCommonErrorBody) {
    // The count is taken before the calls and compared as a difference, so logs written earlier do
    // not matter. The three calls of the loop and the DESCUENTOS call add 4, all under the one
    // name Err-ARTICULOS.
    const int logs = errorLogs("Err-ARTICULOS");
    for (const char* method : {"LISTAS", "VENDEDORES", "COBRADORES"}) {
        EXPECT_EQ(text(call("GET", method, {"NOEXISTE"})),
                  "{\"resultado\":{\"mensaje\": \"El nombre de la base de datos es incorrecto.   ::exception\", "
                  "\"status\": 500}}");
    }
    EXPECT_EQ(json(call("GET", "DESCUENTOS", {"NOEXISTE", "0"}))["resultado"]["status"], 500);
    EXPECT_EQ(errorLogs("Err-ARTICULOS"), logs + 4);
}

}  // namespace
