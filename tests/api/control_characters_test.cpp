// Control characters stored in the company's texts, in a database error and in an echoed
// argument: every feed's reply stays JSON, and each value reads back, at its place, as stored.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/service_fixture.h"

namespace {

using nlohmann::ordered_json;

// The stored text of a column: its tag, then control characters between letters (inside the
// text, since the cleaned names are trimmed). TAB, LF and CR are left out: cleaning drops or
// turns them into blanks, as it always did; the error body below carries line breaks.
std::string marked(const std::string& tag) {
    // The literal is split after each escape because a hex escape takes all the hex digits that
    // follow: "\x01a" would be one character, 0x1a. For "an" the result has ten characters: the
    // tag, then 01 a 0c b 1e c 08 d.
    return tag +
           "\x01"
           "a\x0c"
           "b\x1e"
           "c\x08"
           "d";
}
// Builds the same text inside SQL, with ASCII_CHAR codes 1, 12, 30 and 8 for the bytes 01, 0c, 1e
// and 08. The two functions must change together, or the expected texts no longer match the stored
// ones.
std::string markedSql(const std::string& tag) {
    return "'" + tag +
           "' || ASCII_CHAR(1) || 'a' || ASCII_CHAR(12) || 'b' || ASCII_CHAR(30) || 'c' || "
           "ASCII_CHAR(8) || 'd'";
}

// Every row of a table gets the column's text.
struct Column {
    const char* table;
    const char* column;
    // Differs for each entry of kColumns, so a reply that shows the text of the wrong column fails
    // even though the control characters are the same.
    const char* tag;
};

// A column listed here must hold ten characters, the tag and the eight of marked(), or its UPDATE
// fails. It also cannot be unique, since all rows of the table receive the same text.
const Column kColumns[] = {
    {"ARTICULOS", "NOMBRE", "an"},
    {"ARTICULOS", "NOTAS_VENTAS", "ad"},
    {"ARTICULOS", "UNIDAD_VENTA", "au"},
    {"CLAVES_ARTICULOS", "CLAVE_ARTICULO", "ck"},
    {"ROLES_CLAVES_ARTICULOS", "NOMBRE", "rn"},
    {"LINEAS_ARTICULOS", "NOMBRE", "ln"},
    {"GRUPOS_LINEAS", "NOMBRE", "gn"},
    {"ALMACENES", "NOMBRE", "al"},
    {"NIVELES_ARTICULOS", "LOCALIZACION", "lo"},
    {"PRECIOS_EMPRESA", "NOMBRE", "pe"},
    {"MONEDAS", "NOMBRE", "mn"},
    {"IMPUESTOS", "NOMBRE", "im"},
    {"CONJUNTOS_SUCURSALES", "NOMBRE", "cs"},
    {"SUCURSALES", "NOMBRE", "su"},
    {"TIPOS_CLIENTES", "NOMBRE", "tc"},
    {"ZONAS_CLIENTES", "NOMBRE", "zc"},
    {"VIAS_EMBARQUE", "NOMBRE", "ve"},
    {"CONDICIONES_PAGO", "NOMBRE", "cp"},
    {"ZQVXQWEB_VARIANTES_ENC", "NOMBRE", "vn"},
    {"ZQVXQWEB_VARIANTES_ATRIBUTOS", "NOMBRE", "va"},
    {"ZQVXQWEB_ATRIBUTOS_VALORES", "NOMBRE", "av"},
    {"CLIENTES", "NOMBRE", "cn"},
    {"CLAVES_CLIENTES", "CLAVE_CLIENTE", "kc"},
    {"DIRS_CLIENTES", "NOMBRE_CONSIG", "d1"},
    {"DIRS_CLIENTES", "CALLE", "d2"},
    {"DIRS_CLIENTES", "NUM_INTERIOR", "d3"},
    {"DIRS_CLIENTES", "NUM_EXTERIOR", "d4"},
    {"DIRS_CLIENTES", "NOMBRE_CALLE", "d5"},
    {"DIRS_CLIENTES", "POBLACION", "d6"},
    {"DIRS_CLIENTES", "REFERENCIA", "d7"},
    {"DIRS_CLIENTES", "CODIGO_POSTAL", "d8"},
    {"DIRS_CLIENTES", "RFC_CURP", "d9"},
    {"DIRS_CLIENTES", "CONTACTO", "da"},
    {"DIRS_CLIENTES", "EMAIL", "db"},
    {"DIRS_CLIENTES", "TELEFONO1", "dc"},
    {"DIRS_CLIENTES", "COLONIA", "dd"},
    {"CIUDADES", "NOMBRE", "ci"},
    {"ESTADOS", "NOMBRE", "es"},
    {"PAISES", "NOMBRE", "pa"},
    {"COBRADORES", "NOMBRE", "co"},
    {"VENDEDORES", "NOMBRE", "vd"},
    {"DOCTOS_VE", "DESCRIPCION", "dv"},
    {"DOCTOS_VE_DET", "NOTAS", "dn"},
    {"POLITICAS_PRECIOS_CLIENTES", "NOMBRE", "p1"},
    {"POLITICAS_DSCTOS_ART_CLI", "NOMBRE", "p2"},
    {"POLITICAS_DSCTOS_PROMOCION", "NOMBRE", "p3"},
    {"POLITICAS_DSCTOS_VOLUMEN", "NOMBRE", "p4"},
    {"POLITICAS_DSCTOS_MAXIMOS", "NOMBRE", "p5"},
};

// The currency's short columns hold shorter texts.
const std::string kClaveFiscal =
    "U\x0c"
    "S";
// This and kClaveFiscal must match the values that SetUpTestSuite() builds for MONEDAS with
// ASCII_CHAR: here '$', 1, 12, '$'.
const std::string kSimbolo = "$\x01\x0c$";

// Where a reply holds a stored text ("/a/*/b", see at()), and the text.
struct Place {
    const char* path;
    std::string expected;
};

// The suite writes the marked texts once, and its tests then send only GET requests, so they do
// not depend on each other's order. get() proves that a reply parses, at() finds the values under
// a path, and expectAll() compares them with the text stored for that column. A new feed needs its
// columns in kColumns and its paths in a test.
class ControlCharactersTest : public testsupport::ServiceTest {
protected:
    static void SetUpTestSuite() {
        // This function hides the one of the base class, so GoogleTest would not run that one by
        // itself. It comes first because the connection below needs the company it prepares.
        ServiceTest::SetUpTestSuite();
        db::Connection cn = connect(key());
        db::Transaction tr(cn);
        tr.start();
        // All updates share one transaction. The service reads through other connections and sees
        // none of them until the commit.
        for (const Column& c : kColumns)
            db::Statement(tr)
                .sql(std::string("UPDATE ") + c.table + " SET " + c.column + " = " + markedSql(c.tag))
                .execute();
        // Ten characters would not fit these two columns, so they get the three and four
        // characters of kClaveFiscal and kSimbolo.
        db::Statement(tr)
            .sql(
                "UPDATE MONEDAS SET CLAVE_FISCAL = 'U' || ASCII_CHAR(12) || 'S', "
                "SIMBOLO = '$' || ASCII_CHAR(1) || ASCII_CHAR(12) || '$'")
            .execute();
        // Orders created before 2024 are sent without their notes.
        db::Statement(tr).sql("UPDATE DOCTOS_VE SET FECHA_HORA_CREACION = '2025-01-02 10:00:00'").execute();
        // Without this commit the feeds would still send the demo's own texts and the comparisons
        // would fail.
        tr.commit();
    }

    // The reply to a GET, parsed; a reply that is not JSON fails the test.
    static ordered_json get(const std::string& method, const std::vector<std::string>& args) {
        auto reply = call("GET", method, args);
        EXPECT_EQ(reply.status, 200) << method;
        try {
            // The parse is itself the check on escaping, because the parser rejects a raw control
            // character inside a string.
            return ordered_json::parse(text(reply));
        } catch (const nlohmann::json::exception& e) {
            ADD_FAILURE() << method << " is not JSON: " << e.what() << "\n" << text(reply);
            // Gives a JSON null, so the is_array() or is_object() assertion in the calling test
            // stops it before it reads into the reply.
            return nullptr;
        }
    }

    // The values at `path` ("/a/*/b": "*" is every element of an array, or every member).
    static std::vector<ordered_json> at(const ordered_json& j, const std::string& path) {
        std::vector<ordered_json> found;
        collect(j, path, 0, found);
        return found;
    }

    // Every value at `path` is the text `expected`, and there is at least one.
    static void expectAll(const ordered_json& j, const std::string& path, const std::string& expected) {
        const auto values = at(j, path);
        // Without this check a renamed or missing key would find no values, the loop would compare
        // nothing and the test would pass.
        EXPECT_FALSE(values.empty()) << path;
        for (const auto& v : values) EXPECT_EQ(v, expected) << path;
    }

private:
    // Walks the path one step per call. `pos` is the index of the slash before the next step, or
    // the path's length once all steps are used.
    static void collect(const ordered_json& j, const std::string& path, std::size_t pos,
                        std::vector<ordered_json>& found) {
        if (pos >= path.size()) {
            found.push_back(j);
            return;
        }
        // For "/0/nombre", pos 0 gives end 2 and step "0"; pos 2 finds no further slash, so end is
        // the length, 9, and step is "nombre". The min() turns npos into that length, which ends
        // the recursion.
        const std::size_t end = std::min(path.find('/', pos + 1), path.size());
        const std::string step = path.substr(pos + 1, end - pos - 1);
        if (step == "*") {
            // Iterating an object yields its member values, so "*" also works without knowing the
            // keys. On a plain value or null it adds nothing.
            if (j.is_array() || j.is_object())
                for (const auto& e : j) collect(e, path, end, found);
        } else if (j.is_array() && !step.empty() && std::isdigit(static_cast<unsigned char>(step[0]))) {
            // An array shorter than the index adds nothing. The bound has to be tested first,
            // since a const array does not check its index.
            if (std::stoul(step) < j.size()) collect(j[std::stoul(step)], path, end, found);
        } else if (j.is_object() && j.contains(step)) {
            // A key that is absent ends this branch silently, which lets one path run over
            // elements of different shapes. Callers must check that something was found.
            collect(j[step], path, end, found);
        }
    }
};

TEST_F(ControlCharactersTest, ArticlesAndStock) {
    // Article 1070 has prices, a tax limited to a set of branches, keys of every role and packages.
    const auto articles = get("ARTICULOS", {key(), "0", "1", "0", "1070", "0", "N"});
    // Paths and indexes below start at element 0, so exactly one article must have come back.
    ASSERT_TRUE(articles.is_array() && articles.size() == 1) << articles.dump();
    // The key, the SKU, the bar code and the package keys all expect the "ck" text, because each
    // row of CLAVES_ARTICULOS holds it. This shows that each place is escaped, not which key was
    // picked for it.
    const Place places[] = {
        {"/0/nombre", marked("an")},
        {"/0/descripcion", marked("ad")},
        {"/0/unidadmed", marked("au")},
        {"/0/clave", marked("ck")},
        {"/0/sku", marked("ck")},
        {"/0/codigo_barra", marked("ck")},
        {"/0/linea_articulo", marked("ln")},
        {"/0/grupo_linea", marked("gn")},
        {"/0/existencia/*/nombre_almacen", marked("al")},
        {"/0/precios/*/nombre_precio", marked("pe")},
        {"/0/precios/*/moneda", kClaveFiscal},
        {"/0/impuestos/*/nombre", marked("im")},
        {"/0/claves_articulos/*/clave", marked("ck")},
        {"/0/claves_articulos/*/rol", marked("rn")},
        {"/0/claveEmpaque/*/clave", marked("ck")},
        {"/0/claveEmpaque/*/rol", marked("rn")},
    };
    for (const auto& p : places) expectAll(articles, p.path, p.expected);
    // The tax limited to a set names the set; the others apply to all branches.
    std::set<std::string> conjuntos;
    // Collected into a set because the taxes of the article may differ here: one match with the
    // marked name is enough, and other values are accepted.
    for (const auto& c : at(articles, "/0/impuestos/*/conjunto")) conjuntos.insert(c.get<std::string>());
    EXPECT_TRUE(conjuntos.count(marked("cs"))) << articles["0"].dump();

    // A location shows where the article has levels in the warehouse, and is empty elsewhere.
    const auto levels = [&](int articulo) {
        // Asks the database which warehouses have a levels row for the article, so the expected
        // locations do not come from the reply under test.
        std::set<int> out;
        auto cn = connect(key());
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        q.sql("SELECT ALMACEN_ID FROM NIVELES_ARTICULOS WHERE ARTICULO_ID = " + std::to_string(articulo));
        for (q.open(); !q.eof(); q.next()) out.insert(q.field("ALMACEN_ID").asInt());
        return out;
    };
    const auto checkStock = [&](const ordered_json& item, int articulo) {
        const auto withLevels = levels(articulo);
        for (const auto& w : item["existencia"]) {
            EXPECT_EQ(w["nombre_almacen"], marked("al"));
            // A warehouse with a levels row must show the "lo" text and one without it an empty
            // text, so a location placed under the wrong warehouse fails.
            EXPECT_EQ(w["localizacion"], withLevels.count(w["almacen_id"].get<int>()) ? marked("lo") : "")
                << articulo << " " << w.dump();
        }
    };
    checkStock(articles[0], 1070);

    const auto stock = get("GET_EXISTENCIAS", {key()});
    ASSERT_TRUE(stock.is_array() && !stock.empty()) << stock.dump();
    // Applies the same rule to each article of the stock feed, with its own "id" as the key for
    // the levels query.
    for (const auto& item : stock) checkStock(item, item["id"].get<int>());
    // The loops in checkStock() pass on an empty "existencia", so this makes sure that the feed
    // held at least one location.
    EXPECT_TRUE(!at(stock, "/*/existencia/*/localizacion").empty());
}

TEST_F(ControlCharactersTest, CatalogueListsAndVariants) {
    const auto lists = get("LISTAS", {key()});
    ASSERT_TRUE(lists.is_array()) << lists.dump();
    // The first "*" runs over the elements of the reply, and those without the named list add
    // nothing. Each path therefore finds its list at whatever position it has.
    const Place places[] = {
        {"/*/monedas/*/nombre", marked("mn")},        {"/*/monedas/*/claveFiscal", kClaveFiscal},
        {"/*/monedas/*/simbolo", kSimbolo},           {"/*/preciosLista/*/nombre", marked("pe")},
        {"/*/lineasArticulo/*/nombre", marked("ln")}, {"/*/gruposLineas/*/nombre", marked("gn")},
        {"/*/tiposCliente/*/nombre", marked("tc")},   {"/*/zonasCliente/*/nombre", marked("zc")},
        {"/*/almacenes/*/nombre", marked("al")},      {"/*/almacenes/*/sucursal", marked("su")},
        {"/*/ViasEmbarque/*/nombre", marked("ve")},   {"/*/CondicionesPago/*/nombre", marked("cp")},
    };
    for (const auto& p : places) expectAll(lists, p.path, p.expected);

    const auto variants = get("VARIANTES", {key(), "0", "50", "0", "N"});
    ASSERT_TRUE(variants.is_array()) << variants.dump();
    expectAll(variants, "/*/product/title", marked("vn"));
    expectAll(variants, "/*/product/options/*/name", marked("va"));
    expectAll(variants, "/*/product/options/*/values/*", marked("av"));
    // A variant may have fewer than three options, so options 2 and 3 are compared where they
    // appear. The check after the loop demands that at least one option1 exists.
    for (int n = 1; n <= 3; ++n)
        for (const auto& v : at(variants, "/*/product/variants/*/option" + std::to_string(n)))
            EXPECT_EQ(v, marked("av"));
    EXPECT_FALSE(at(variants, "/*/product/variants/*/option1").empty());
}

TEST_F(ControlCharactersTest, Clients) {
    const auto clients = get("CLIENTES", {key(), "100", "0", "0", "N"});
    ASSERT_TRUE(clients.is_array() && !clients.empty()) << clients.dump();
    // The client's own email, phone and RFC expect the tags "db", "dc" and "d9", which were
    // written to DIRS_CLIENTES, so they must show the texts of an address.
    const Place places[] = {
        {"/*/clave", marked("kc")},
        {"/*/nombre", marked("cn")},
        {"/*/email", marked("db")},
        {"/*/telefono", marked("dc")},
        {"/*/rfc", marked("d9")},
        {"/*/direcciones/*/consignatario", marked("d1")},
        {"/*/direcciones/*/direccion", marked("d2")},
        {"/*/direcciones/*/num_interior", marked("d3")},
        {"/*/direcciones/*/num_exterior", marked("d4")},
        {"/*/direcciones/*/nombre_calle", marked("d5")},
        {"/*/direcciones/*/poblacion", marked("d6")},
        {"/*/direcciones/*/referencia", marked("d7")},
        {"/*/direcciones/*/codigo_postal", marked("d8")},
        {"/*/direcciones/*/rfc", marked("d9")},
        {"/*/direcciones/*/contacto", marked("da")},
        {"/*/direcciones/*/email", marked("db")},
        {"/*/direcciones/*/telefono", marked("dc")},
        {"/*/direcciones/*/colonia", marked("dd")},
        {"/*/moneda/moneda", kClaveFiscal},
    };
    for (const auto& p : places) expectAll(clients, p.path, p.expected);
    // Catalogue names show where the client or the address has the row.
    const Place named[] = {
        {"/*/direcciones/*/ciudad", marked("ci")},
        {"/*/direcciones/*/estado", marked("es")},
        {"/*/direcciones/*/pais", marked("pa")},
        {"/*/envio/envio_nombre", marked("ve")},
        {"/*/condicion_pago/nombre_condicion", marked("cp")},
        {"/*/tipo_cliente/nombre_tipo", marked("tc")},
        {"/*/zona_cliente/nombre_zona", marked("zc")},
        {"/*/cobrador/nombre_cobrador", marked("co")},
        {"/*/vendedor/nombre_vendedor", marked("vd")},
    };
    // expectAll() would fail on the empty names of clients without the catalogue row. This loop
    // skips them and counts the names that do appear.
    for (const auto& [path, expected] : named) {
        int shown = 0;
        for (const auto& v : at(clients, path)) {
            if (v == "") continue;
            EXPECT_EQ(v, expected) << path;
            ++shown;
        }
        // Keeps the skipping honest: if the feed sent each name empty, the loop would compare
        // nothing and pass.
        EXPECT_GT(shown, 0) << path;
    }
}

TEST_F(ControlCharactersTest, OrdersQuotationsAndDiscounts) {
    const auto orders = get("PEDIDOS", {key(), "100", "0", "0", "N"});
    ASSERT_TRUE(orders.is_array() && !orders.empty()) << orders.dump();
    // These notes appear because SetUpTestSuite() moved the creation dates to 2025; older orders
    // would come without them and fail here.
    expectAll(orders, "/*/notas", marked("dv"));
    expectAll(orders, "/*/articulos/*/notas", marked("dn"));
    expectAll(orders, "/*/almacen", marked("al"));
    // An order may have no shipping method, so empty is accepted beside the marked name.
    for (const auto& v : at(orders, "/*/via_embarque")) EXPECT_TRUE(v == "" || v == marked("ve")) << v;

    const auto quotations = get("COTIZACIONES", {key(), "100", "0", "0", "N"});
    ASSERT_TRUE(quotations.is_array() && !quotations.empty()) << quotations.dump();
    expectAll(quotations, "/*/notas", marked("dv"));
    expectAll(quotations, "/*/articulos/*/notas", marked("dn"));

    // The folio is taken from the feed instead of being fixed, but the series is sent as "P". The
    // first order listed must therefore be of that series and be found by PEDIDOS_PENDIENTES.
    const std::string folio = orders[0]["folio"];
    const auto pending = get("PEDIDOS_PENDIENTES", {key(), "P", folio});
    ASSERT_TRUE(pending.is_array() && pending.size() == 1) << pending.dump();
    expectAll(pending, "/0/notas", marked("dv"));
    expectAll(pending, "/0/articulos/*/notas", marked("dn"));
    expectAll(pending, "/0/almacen", marked("al"));

    const auto discounts = get("DESCUENTOS", {key(), "0"});
    ASSERT_TRUE(discounts.is_array()) << discounts.dump();
    // The last path uses "*" for the kind of discount and for the discount itself, so it gathers
    // the article lines from whichever kinds carry them and needs at least one.
    const Place titles[] = {
        {"/*/porCliente/*/titulo", marked("p1")},   {"/*/porProducto/*/titulo", marked("p2")},
        {"/*/porPromocion/*/titulo", marked("p3")}, {"/*/porVolumen/*/titulo", marked("p4")},
        {"/*/porMaximos/*/titulo", marked("p5")},   {"/*/*/*/lineaArticulos/*/linea", marked("ln")},
    };
    for (const auto& [path, expected] : titles) expectAll(discounts, path, expected);
}

// A database error of several lines, and an argument echoed in an error, keep the body JSON
// and read back whole.
TEST_F(ControlCharactersTest, ErrorBodiesWithLineBreaksAndEchoes) {
    // The argument of 300 digits provokes the database error. get() still expects HTTP 200, so the
    // failure is reported in the body alone.
    const auto error = get("GET_DOCUMENTOS_CLIENTE",
                           {key(), "xprcntjx", "F", "01-01-2020", "31-12-2030", std::string(300, '7'), "13"});
    ASSERT_TRUE(error.is_object()) << error.dump();
    const std::string mensaje = error["resultado"]["mensaje"];
    // Finding a line break after parsing means that it was sent escaped: raw, it would have failed
    // the parse, and removed, it would not be here.
    EXPECT_NE(mensaje.find('\n'), std::string::npos) << mensaje;
    EXPECT_TRUE(mensaje.ends_with("   ::exception")) << mensaje;
    EXPECT_EQ(error["resultado"]["status"], 500);

    // The folio has 13 characters, nine letters followed by 01, 0c, TAB and J, so it passes the
    // limit of nine and is echoed in the message. The TAB must survive here, unlike in the cleaned
    // names.
    const auto echo = get("PEDIDOS_PENDIENTES", {key(), "P", "ABCDEFGHI\x01\x0c\tJ"});
    EXPECT_EQ(echo, ordered_json::parse("{\"resultado\":{\"mensaje\": \"Internal Server Error - Error: Folio "
                                        "incorrecto, es mayor a 9 caracteres ABCDEFGHI\\u0001\\f\\tJ   "
                                        "::exception\", \"status\": 500}}"));
}

}  // namespace
