// The client feed and the balances over HTTP, on the demo company plus clients of the suite's
// own: 901 without a main address and without keys, 902 with texts to escape, a street with
// line breaks and literal "#9" texts, no catalogue links and only a key of a secondary role,
// and 903 with 51 addresses and a credit that names no charge (a balance of 0 beside an open
// charge). Demo clients 2 to 5 and the suite's three changed today; every other client in 2020.
#include <gtest/gtest.h>

#include "api/feed_test.h"

namespace {

using feedtest::FeedTest;
using nlohmann::ordered_json;

// Prefix for one address row; the value list that follows must keep this column order. The three
// flags are, in turn, main address, use for shipments and use for invoices.
const char* const kAddress =
    "INSERT INTO DIRS_CLIENTES (DIR_CLI_ID, CLIENTE_ID, NOMBRE_CONSIG, CALLE, CIUDAD_ID, VIA_EMBARQUE_ID, ES_DIR_PPAL, "
    "USAR_PARA_ENVIOS, USAR_PARA_FACTURAR, TELEFONO1, EMAIL) VALUES ";

// The rows are written once, before the first test, and the tests then only read them back, so
// they can run in any order. What a test expects of 901, 902 or 903 comes from the rows below:
// before changing one, look at each test that uses its client.
class ClientFeedsTest : public FeedTest {
protected:
    // The base set-up comes first, since the rows go into the company it prepares.
    static void SetUpTestSuite() {
        FeedTest::SetUpTestSuite();
        // After id, name and status come the credit limit, the currency and five catalogue links,
        // which 902 leaves NULL.
        const std::string client =
            "INSERT INTO CLIENTES (CLIENTE_ID, NOMBRE, ESTATUS, LIMITE_CREDITO, MONEDA_ID, COND_PAGO_ID, "
            "TIPO_CLIENTE_ID, ZONA_CLIENTE_ID, COBRADOR_ID, VENDEDOR_ID) VALUES ";
        const std::string a = kAddress;
        // Order matters: a client goes before its addresses, keys and charges, and the two UPDATEs
        // go last, the first to push every client back to 2020, the second to bring seven of them
        // to the present. The block adds addresses 9031 to 9080 to 9030, 51 in total; LPAD writes
        // 'Calle 02', which sorts before 'Calle 10', so text order is number order. The charge of
        // 150 falls due in 25 days, and nothing in the rows ties the credit of 150 to it.
        addRows({
            client + "(901, 'Cliente sin dirección principal', 'A', 100, 1, 1, 1, 1, 1, 1)",
            a + "(9011, 901, 'Bodega', 'Calle Sola 1', 101, 1, 'N', 'S', 'S', '111', 'bodega@sola.mx')",
            client + "(902, 'Comercial \"El Sol\" \\ Norte', '\"', 2500.5, 9, NULL, NULL, NULL, NULL, NULL)",
            a + "(9021, 902, 'Matriz \"Sol\"', '  Av. Uno #9 #$A#$D#$A' || ASCII_CHAR(13) || ASCII_CHAR(10) || "
                "ASCII_CHAR(9) || '#9' || ASCII_CHAR(10), NULL, 99, 'S', NULL, 'N', '55 \"1\"', 'sol@norte.mx')",
            "INSERT INTO CLAVES_CLIENTES (CLAVE_CLIENTE_ID, CLAVE_CLIENTE, CLIENTE_ID, ROL_CLAVE_CLI_ID) "
            "VALUES (9021, 'ANT/902', 902, 1)",
            client + "(903, 'Cliente de muchas direcciones', 'A', 0, 1, 3, 2, 2, 2, 2)",
            a + "(9030, 903, 'Principal', 'A0 principal', 102, 2, 'S', 'S', 'S', '222', NULL)",
            "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 50) DO BEGIN "
            "INSERT INTO DIRS_CLIENTES (DIR_CLI_ID, CLIENTE_ID, NOMBRE_CONSIG, CALLE, ES_DIR_PPAL) "
            "VALUES (9030 + :I, 903, 'Envío ' || :I, 'Calle ' || LPAD(:I, 2, '0'), 'N'); I = I + 1; END END",
            "INSERT INTO CLAVES_CLIENTES (CLAVE_CLIENTE_ID, CLAVE_CLIENTE, CLIENTE_ID, ROL_CLAVE_CLI_ID) "
            "VALUES (9030, 'C0903', 903, 2)",
            "INSERT INTO DOCTOS_CC (DOCTO_CC_ID, CONCEPTO_CC_ID, FOLIO, NATURALEZA_CONCEPTO, FECHA, CLIENTE_ID, "
            "DESCRIPCION) VALUES (9760, 1, 'F00009760', 'C', CURRENT_DATE - 5, 903, 'Cargo')",
            "INSERT INTO IMPORTES_DOCTOS_CC (IMPTE_DOCTO_CC_ID, DOCTO_CC_ID, TIPO_IMPTE, IMPORTE, IMPUESTO) "
            "VALUES (97601, 9760, 'C', 150, 0)",
            "INSERT INTO VENCIMIENTOS_CARGOS_CC (DOCTO_CC_ID, FECHA_VENCIMIENTO, PCTJE_VEN) "
            "VALUES (9760, CURRENT_DATE + 25, 100)",
            "INSERT INTO DOCTOS_CC (DOCTO_CC_ID, CONCEPTO_CC_ID, FOLIO, NATURALEZA_CONCEPTO, FECHA, CLIENTE_ID, "
            "DESCRIPCION) VALUES (9761, 10, 'CB0009761', 'R', CURRENT_DATE - 1, 903, 'Cobro sin cargo')",
            "INSERT INTO IMPORTES_DOCTOS_CC (IMPTE_DOCTO_CC_ID, DOCTO_CC_ID, TIPO_IMPTE, IMPORTE, IMPUESTO) "
            "VALUES (97611, 9761, 'R', 150, 0)",
            "UPDATE CLIENTES SET FECHA_HORA_ULT_MODIF = '2020-01-01 12:00:00'",
            "UPDATE CLIENTES SET FECHA_HORA_ULT_MODIF = CURRENT_TIMESTAMP WHERE CLIENTE_ID IN (2, 3, 4, 5, 901, 902, "
            "903)",
        });
    }

    // Returns the whole SALDOS array; the client's balances are its first item. The status is
    // checked with EXPECT, so the body is parsed even after a wrong one.
    static ordered_json saldos(const std::string& clienteId) {
        auto reply = call("GET", "SALDOS", {key(), clienteId});
        EXPECT_EQ(reply.status, 200);
        return json(reply);
    }
};

// The expected ids are read from the tables, so the test follows the demo data instead of a fixed
// list. The join gives one row per main address and DISTINCT folds them into one per client.
const char* const kWithMainAddress =
    "SELECT DISTINCT A.CLIENTE_ID FROM CLIENTES A JOIN DIRS_CLIENTES C ON (C.CLIENTE_ID = A.CLIENTE_ID) "
    "WHERE C.ES_DIR_PPAL = 'S'";

TEST_F(ClientFeedsTest, InitialLoadPagesEveryClientWithAMainAddressOnce) {
    const std::set<long long> expected = idsOf(kWithMainAddress);
    // Without this the test could pass while saying nothing about clients that lack a main
    // address.
    ASSERT_FALSE(expected.count(901));
    // Zero and a negative number of hours both mean no window: clients stamped in 2020 must come
    // too.
    for (int bHoras : {0, -5}) {
        int pages = 0;
        auto items = allPages("CLIENTES", 3, bHoras, &pages);
        // Makes sure that paging took place; a reply in one single page would satisfy the id
        // comparison as well.
        EXPECT_GE(pages, 3);
        EXPECT_EQ(distinctIds(items, "id"), expected) << bHoras;
        EXPECT_EQ(total("CLIENTES", bHoras), static_cast<long long>(expected.size()));
    }
}

TEST_F(ClientFeedsTest, WindowListsTheClientsChangedInItInNameOrder) {
    int pages = 0;
    auto items = allPages("CLIENTES", 3, 24, &pages);
    // Seven clients at three per page: 3 + 3 + 1.
    EXPECT_EQ(pages, 3);
    // The window lists a client without main address too: the procedure delivers it.
    EXPECT_EQ(distinctIds(items, "id"), (std::set<long long>{2, 3, 4, 5, 901, 902, 903}));
    // The pages are joined in items, so the order is also checked across page borders. The
    // comparison is by bytes, where an accented letter sorts after the plain ones; keep that in
    // mind when adding a client to the window.
    for (std::size_t i = 1; i < items.size(); ++i)
        EXPECT_LE(items[i - 1]["nombre"].get<std::string>(), items[i]["nombre"].get<std::string>());
    EXPECT_EQ(total("CLIENTES", 24), 7);
    // Doubling the window adds nobody, since every other client is stamped in 2020.
    EXPECT_EQ(total("CLIENTES", 48), 7);
}

TEST_F(ClientFeedsTest, ClientObjectWithEscapedTextsAndMissingLinks) {
    ordered_json c = find(ordered_json(allPages("CLIENTES", 50, 0)), "id", 902);
    // Stops here if 902 is not in the load, before its members are read.
    ASSERT_TRUE(c.is_object());
    EXPECT_EQ(c["clave"], "ANT/902");  // no key of the main role: any key of the client
    EXPECT_EQ(c["nombre"], "Comercial \"El Sol\" \\ Norte");
    EXPECT_EQ(c["estatus"], "\"");
    EXPECT_EQ(c["email"], "sol@norte.mx");
    EXPECT_EQ(c["telefono"], "55 \"1\"");
    EXPECT_EQ(c["envio"].dump(), R"({"envio_id":0,"envio_nombre":""})");
    // A NULL link still yields its object, with id 0 and an empty name. Comparing the dumped text
    // also fixes the member order and that the id is a number, not a string.
    EXPECT_EQ(c["condicion_pago"].dump(), R"({"condicion_id":0,"nombre_condicion":""})");
    EXPECT_EQ(c["tipo_cliente"].dump(), R"({"tipo_cliente_id":0,"nombre_tipo":""})");
    EXPECT_EQ(c["vendedor"].dump(), R"({"vendedor_id":0,"nombre_vendedor":""})");
    // The currency text is three characters: U, a backslash and a quote. In the dump the last two
    // each gain a backslash, and the raw literal shows them just so.
    EXPECT_EQ(c["moneda"].dump(), R"({"moneda_id":9,"moneda":"U\\\""})");
    EXPECT_EQ(c["limite_credito"]["limite_credito"], 2500.5);

    ASSERT_EQ(c["direcciones"].size(), 1u);
    // The stored street starts with two blanks, which go as well, and has a real CR, LF and TAB
    // between the literal #$A and the literal #9, so the two end up side by side.
    const auto& d = c["direcciones"][0];
    EXPECT_EQ(d["consignatario_id"], 9021);
    EXPECT_EQ(d["consignatario"], "Matriz \"Sol\"");
    // Line breaks and the TAB go; the literal texts stay.
    EXPECT_EQ(d["direccion"], "Av. Uno #9 #$A#$D#$A#9");
    EXPECT_EQ(d["ciudad"], "");
    EXPECT_EQ(d["usarParaEnvios"], false);  // NULL
    EXPECT_EQ(d["usarParaFacturar"], false);
    EXPECT_EQ(d["via_embarque_id"], 0);  // a shipping way that does not exist

    // A client with no key at all has an empty key.
    ordered_json lone = find(ordered_json(allPages("CLIENTES", 50, 1)), "id", 901);
    // 901 is searched in a window of one hour because the initial load leaves it out; the stamp
    // from the set-up puts it inside. Its only address is not a main one and is delivered all the
    // same.
    ASSERT_TRUE(lone.is_object());
    EXPECT_EQ(lone["clave"], "");
    EXPECT_EQ(lone["direcciones"][0]["usarParaEnvios"], true);
}

TEST_F(ClientFeedsTest, DemoClientInTheInitialLoad) {
    auto items = allPages("CLIENTES", 50, 0);
    ordered_json c = find(ordered_json(items), "id", 2);
    ASSERT_TRUE(c.is_object());
    // The full member list in reply order: ordered_json keeps the order of the text, where the
    // plain json type would sort the names.
    const std::vector<std::string> keys{"id",           "clave",    "nombre",   "email",          "estatus",
                                        "direcciones",  "telefono", "envio",    "condicion_pago", "tipo_cliente",
                                        "zona_cliente", "cobrador", "vendedor", "limite_credito", "moneda",
                                        "rfc"};
    std::vector<std::string> got;
    for (const auto& [k, v] : c.items()) got.push_back(k);
    EXPECT_EQ(got, keys);
    EXPECT_EQ(c["clave"], "C0002");  // the main role's key, not PLUMA-ORO
    EXPECT_EQ(c["nombre"], "Papelería La Pluma de Oro, S.A. de C.V.");
    EXPECT_EQ(c["condicion_pago"]["nombre_condicion"], "Crédito 30 días");
    EXPECT_EQ(c["moneda"]["moneda"], "MXN");
    EXPECT_EQ(c["rfc"], "PLO950315KJ2");
    ASSERT_EQ(c["direcciones"].size(), 3u);  // the third (2124) serves the CFDI 4.0 tests
    // The lines of the street run together, as in "310Col.", because a line break is dropped and
    // no blank takes its place.
    EXPECT_EQ(c["direcciones"][0]["direccion"],
              "Av. Prolongación Paseo Usumacinta 310Col. Tabasco 2000Villahermosa, Tabasco");
    EXPECT_EQ(c["direcciones"][1]["consignatario_id"], 302);
    EXPECT_EQ(c["direcciones"][1]["ciudad"], "VILLAHERMOSA");
    // The feed embeds the same object that SALDOS answers for the client, so both must change
    // together.
    EXPECT_EQ(c["limite_credito"], saldos("2")[0]);
}

TEST_F(ClientFeedsTest, FiftyAddressesInStreetOrder) {
    auto items = allPages("CLIENTES", 50, 0);
    ordered_json c = find(ordered_json(items), "id", 903);
    ASSERT_TRUE(c.is_object());
    const auto& dirs = c["direcciones"];
    // 51 addresses are stored and 50 delivered, so the cut falls after sorting, on the last
    // street.
    ASSERT_EQ(dirs.size(), 50u);
    // "A0" sorts before "Calle", which puts the main address at index 0 and "Calle 01" at index 1.
    EXPECT_EQ(dirs[0]["direccion"], "A0 principal");
    EXPECT_EQ(dirs[0]["via_embarque_id"], 2);
    EXPECT_EQ(dirs[1]["direccion"], "Calle 01");
    EXPECT_EQ(dirs[49]["direccion"], "Calle 49");  // "Calle 50" is the 51st
}

TEST_F(ClientFeedsTest, BalancesOfAClientWhoseBalanceIsZero) {
    // A credit that names no charge: the balance is 0 beside an open charge of 150.00.
    auto body = saldos("903");
    ASSERT_TRUE(body.is_array());
    ASSERT_EQ(body.size(), 1u);
    const auto& s = body[0];
    EXPECT_EQ(s["limite_credito"], 0.0);
    // 150 charged less 150 credited gives 0, while the charge, not yet due, still shows its full
    // 150. The percentage is expected as 0, although 150 over a balance of 0 has no quotient.
    EXPECT_EQ(s["saldo"]["actual"], 0.0);
    EXPECT_EQ(s["porvencer"]["actual"], 150.0);
    EXPECT_EQ(s["porvencer"]["prctjactual"], 0.0);

    auto items = allPages("CLIENTES", 50, 24);
    EXPECT_EQ(find(ordered_json(items), "id", 903)["limite_credito"], s);
}

TEST_F(ClientFeedsTest, FailuresAnswerTheErrorBodyAndLogUnderTheirLabel) {
    // The first argument takes the place of the company key and names a database that does not
    // exist, so each method fails before it has any data to answer.
    const struct {
        const char* method;
        std::vector<std::string> args;
        const char* label;
    } cases[] = {
        {"SALDOS", {"NO_EXISTE", "2"}, "Err-SALDOS"},
        {"CLIENTES", {"NO_EXISTE", "10", "0", "0", "N"}, "Err-CLIENTES"},
    };
    for (const auto& c : cases) {
        // Counted before the call, so entries left by earlier failures do not matter: exactly one
        // more is expected.
        const int before = errorLogs(c.label);
        auto reply = call("GET", c.method, c.args);
        // The failure travels in the body: HTTP still says 200 and resultado.status carries the
        // 500.
        EXPECT_EQ(reply.status, 200) << c.method;
        auto body = json(reply);
        EXPECT_EQ(body["resultado"]["status"], 500) << c.method;
        EXPECT_NE(body["resultado"]["mensaje"].get<std::string>().find("::"), std::string::npos) << c.method;
        EXPECT_EQ(errorLogs(c.label), before + 1) << c.method;
    }
}

}  // namespace
