// The catalogue search and the article, image, stock and variant feeds over HTTP, on the
// service executable and a copy of the demo company.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/text/base64.h"
#include "support/service_fixture.h"

namespace {

// A call of Metodo: the method and its arguments (each URL-encoded by the fixture).
struct Request {
    std::string method;
    std::vector<std::string> args;
};

// Calls the service over HTTP and checks its replies against literal text or against values read
// straight from the database. The builders turn plain arguments into a Request that carries the
// key; get() sends it, and the reply is then taken as parsed JSON or as raw text. The SQL helpers
// bypass the service, so an expected value does not depend on the reply it judges. Tests also use
// them to set up rows and options, and several put these back at their end.
class CatalogueTest : public testsupport::ServiceTest {
protected:
    static testsupport::HttpReply get(const Request& r) { return call("GET", r.method, r.args); }
    // The reply as JSON (keys sorted); every reply the feeds send is one.
    static nlohmann::json getJson(const Request& r) {
        // The status is checked without stopping, so the body is still parsed and shown. Text that
        // does not parse gives a null value of size 0, which stops the tests that assert the size
        // before they index an item.
        auto reply = get(r);
        EXPECT_EQ(reply.status, 200) << r.method;
        try {
            return nlohmann::json::parse(text(reply));
        } catch (const nlohmann::json::exception& e) {
            ADD_FAILURE() << r.method << ": " << e.what() << "\n" << text(reply);
            return nlohmann::json();
        }
    }
    // Checks neither status nor syntax. Needed where JSON would hide a difference, such as key
    // order or 6.00 against 6, and for replies such as "{Total: 3 }", whose unquoted key does not
    // parse.
    static std::string body(const Request& r) { return text(get(r)); }

    static Request search(const std::string& buscar, const std::string& tipo, int cliente) {
        return {"BUSQUEDA_ARTICULOS", {key(), buscar, tipo, std::to_string(cliente)}};
    }
    // The argument after the key is sent as "0" in each request built here, and likewise in
    // variantes().
    static Request articulos(int cantidad, int pagina, int articulo, int horas, const std::string& total) {
        return {"ARTICULOS",
                {key(), "0", std::to_string(cantidad), std::to_string(pagina), std::to_string(articulo),
                 std::to_string(horas), total}};
    }
    static Request imagenes(int cantidad, int pagina, const std::string& total) {
        return {"IMAGENES", {key(), std::to_string(cantidad), std::to_string(pagina), total}};
    }
    static Request variantes(int cantidad, int pagina, const std::string& total) {
        return {"VARIANTES", {key(), "0", std::to_string(cantidad), std::to_string(pagina), total}};
    }

    static void run(const std::string& sql) { database().run(sql); }
    static std::vector<std::string> column(const std::string& sql) { return database().column(sql); }
    static std::string value(const std::string& sql) {
        auto values = column(sql);
        // The placeholder makes a text comparison fail readably when a query finds nothing; passed
        // to std::stoul it throws instead.
        return values.empty() ? "<no row>" : values.front();
    }

    // Every user table with its number of rows.
    static std::map<std::string, std::int64_t> tableCounts() {
        // The counts are read on a connection of its own. The objects are declared in the order
        // they depend on each other, so the statement goes before the transaction and the
        // transaction before the connection.
        db::Connection cn = database().connect();
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        std::map<std::string, std::int64_t> counts;
        // Views are left out by their definition column. The name column is padded with blanks,
        // hence the TRIM before a name is used as text and as a map key.
        for (const auto& t : column("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0 "
                                    "AND RDB$VIEW_BLR IS NULL")) {
            // The name is pasted unquoted, so a table whose name needs quotes would make this
            // statement fail. The one statement object is given new text for each table.
            q.sql("SELECT COUNT(*) AS N FROM " + t).open();
            counts[t] = q.field("N").asInt64();
        }
        return counts;
    }
};

// errorBody("x") gives {"resultado":{"mensaje": "x   ::exception", "status": 500}}; the three
// blanks are part of the expected text. The message is pasted as it is, so one with quotes would
// have to come escaped.
std::string errorBody(const std::string& message) {
    return "{\"resultado\":{\"mensaje\": \"" + message + "   ::exception\", \"status\": 500}}";
}

TEST_F(CatalogueTest, SearchByNameWithTheClientsPriceDiscountAndStock) {
    // Client 2 sees every article (option "T"), buys at the wholesale list with 10% off notebooks.
    auto items = getJson(search("profesional raya", "N", 2));
    ASSERT_EQ(items.size(), 1u);
    // Read from the database, so the expectation follows the stock on hand. The literal below
    // appends ".00", which works as long as this stock is a whole number.
    const std::string stock = value("SELECT EXIS_DISP FROM CALC_DISP_ARTALM_S(1001, 1, 0)");
    // The figures agree with a wholesale price of 34.65: 10% of it is 3.465, printed 3.47, and the
    // rest is 31.185, printed 31.19. The amount with tax is 36.17, as 16% on the unrounded 31.185
    // gives; on 31.19 it would be 36.18. Compared as text because the two decimals are part of the
    // reply.
    EXPECT_EQ(
        body(search("profesional raya", "N", 2)),
        "[{\"clave\": \"CUA-001\", \"nombre\": \"Cuaderno profesional raya 100 hojas\", \"unidadmed\": \"Pieza\", "
        "\"precioreal\": 38.50, \"precioconimpto\": 36.17, \"preciounitario\": 31.19, \"importedescuento\": 3.47, "
        "\"prctjdescuento\": 10.00, \"existencia\": " +
            stock + ".00, \"multiplo\": 1.00 }]");

    // Client 1 has no option of his own: the general list, at list price without discount.
    items = getJson(search("PROFESIONAL RAYA", "N", 1));
    // The same words in capitals find the same article, so the name search ignores case.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["preciounitario"], 38.5);
    EXPECT_EQ(items[0]["importedescuento"], 0.0);
    EXPECT_EQ(items[0]["prctjdescuento"], 0.0);

    // Quotes and backslashes arrive escaped; an article with three images is listed three times.
    items = getJson(search("oxford", "N", 2));
    // One item per image, not per article. The count further down therefore left joins the images:
    // an article with three counts three times, one with none still counts once.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["nombre"], "Carpeta \"Oxford\" 1\\2 carta, niño");
    EXPECT_EQ(items[0]["clave"], "CAR-\"01");
    EXPECT_EQ(items[0]["unidadmed"], "Pza \"A\"");
    EXPECT_EQ(items[0]["multiplo"], 6.0);
    EXPECT_EQ(items[0]["existencia"], 3.0);

    // An empty text matches every active article of the source with a main key and a list price.
    EXPECT_EQ(
        getJson(search("", "N", 2)).size(),
        std::stoul(value("SELECT COUNT(*) FROM ARTICULOS A JOIN CLAVES_ARTICULOS B ON B.ARTICULO_ID = A.ARTICULO_ID "
                         "AND B.ROL_CLAVE_ART_ID = 17 JOIN PRECIOS_ARTICULOS C ON C.ARTICULO_ID = A.ARTICULO_ID "
                         "AND C.PRECIO_EMPRESA_ID = 42 LEFT JOIN IMAGENES_ARTICULOS D ON D.ARTICULO_ID = A.ARTICULO_ID "
                         "WHERE A.ESTATUS = 'A'")));
    // Names longer than any article's match nothing rather than fail.
    EXPECT_EQ(body(search(std::string(199, 'x'), "N", 2)), "[]");
    EXPECT_EQ(body(search(std::string(200, 'x'), "N", 2)), "[]");
}

TEST_F(CatalogueTest, SearchByKeyFollowsTheLengthRules) {
    // 19 characters get only a trailing "%", so a key that has them in the middle is not found.
    run("INSERT INTO CLAVES_ARTICULOS (CLAVE_ARTICULO_ID, CLAVE_ARTICULO, ARTICULO_ID, ROL_CLAVE_ART_ID) "
        "VALUES (5900, 'Q1234567890123456789', 1071, 18)");
    // The second key holds the 19 searched characters after its "X", so it would turn up if the
    // text were searched anywhere. Both keys have role 18 and not the main key's 17, which shows
    // that the key search also covers other roles.
    run("INSERT INTO CLAVES_ARTICULOS (CLAVE_ARTICULO_ID, CLAVE_ARTICULO, ARTICULO_ID, ROL_CLAVE_ART_ID) "
        "VALUES (5901, 'XQ123456789012345678', 1071, 18)");
    // Keeps the order of the reply, so comparing the vectors checks the sorting too.
    auto claves = [&](const std::string& text) {
        std::vector<std::string> out;
        for (const auto& item : getJson(search(text, "C", 2))) out.push_back(item["clave"]);
        return out;
    };
    // "Q" and 18 digits make 19 characters: the first key starts with them, the second has them
    // one place later and is left out.
    EXPECT_EQ(claves("Q123456789012345678"), (std::vector<std::string>{"Q1234567890123456789"}));
    // All 20 characters, in lower case: the whole key is found whatever its case.
    EXPECT_EQ(claves("q1234567890123456789"), (std::vector<std::string>{"Q1234567890123456789"}));
    // Fifteen characters, short enough to be searched in the middle, where both keys have them.
    EXPECT_EQ(claves("234567890123456"), (std::vector<std::string>{"Q1234567890123456789", "XQ123456789012345678"}));
    // Reached even when an expectation above has failed, since EXPECT does not end the test.
    run("DELETE FROM CLAVES_ARTICULOS WHERE CLAVE_ARTICULO_ID IN (5900, 5901)");

    // Two characters are searched anywhere in any key, in key order.
    auto found = claves("-0");
    // An empty list also counts as sorted, so the test stops here rather than pass the next check
    // on nothing.
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
    EXPECT_NE(std::find(found.begin(), found.end(), "CUA-001-C12"), found.end());
}

TEST_F(CatalogueTest, SearchSourcesAndRefusals) {
    // Client 3 searches his own list (option "G"): notebooks are not on it.
    EXPECT_EQ(body(search("Cuaderno", "N", 3)), "[]");
    // The same client does find articles with an empty text, so the empty reply above comes from
    // what his list holds and not from an empty list.
    EXPECT_FALSE(getJson(search("", "N", 3)).empty());

    // A missing client is refused with a message, whereas the unknown types below just find
    // nothing.
    EXPECT_EQ(body(search("Cuaderno", "N", 0)), errorBody("Agregue un ID de cliente"));
    EXPECT_EQ(body(search("Cuaderno", "X", 2)), "[]");
    // The type is compared with its case: "n" is not "N".
    EXPECT_EQ(body(search("Cuaderno", "n", 2)), "[]");
    // An option that is none of the known ones gives an empty reply, unlike the empty option
    // further down, which is an error.
    run("INSERT INTO ZQVXQWEB_CLIENTES (CLIENTE_ID, OPCION_SINCRONIZAR) VALUES (8, 'Z')");
    EXPECT_EQ(body(search("Cuaderno", "N", 8)), "[]");
    run("DELETE FROM ZQVXQWEB_CLIENTES WHERE CLIENTE_ID = 8");

    // Client 1 has no option of his own and falls back on this general one, so emptying it leaves
    // him without any source.
    run("UPDATE ZQVXQWEB_PGENERALES SET OPCION_SINCRONIZAR = ''");
    // The message's replacement character has no form in ISO-8859-1.
    EXPECT_EQ(body(search("Cuaderno", "N", 1)), errorBody("No tinene art?culos configurados para sincronizar"));
    // Put back because searches for clients without an option of their own depend on it.
    run("UPDATE ZQVXQWEB_PGENERALES SET OPCION_SINCRONIZAR = 'G'");
}

TEST_F(CatalogueTest, SubscriptionConditionsAreParsedNotPasted) {
    // A set, because the search lists an article once per key; repeats and order do not matter to
    // these checks.
    auto nombres = [&](const std::string& condition) {
        std::set<std::string> out;
        for (const auto& item : getJson(search(condition, "ZNSUSCRIP", 2))) out.insert(item["nombre"]);
        return out;
    };
    // The leading WHERE is accepted, and so is a price column without its alias in lower case. The
    // parentheses keep the OR together before the AND.
    EXPECT_EQ(nombres("WHERE (B.CLAVE_ARTICULO = 'CUA-001' OR B.CLAVE_ARTICULO = 'ESC-001') AND precio > 1"),
              (std::set<std::string>{"Cuaderno profesional raya 100 hojas", "Lápiz de grafito Nº 2"}));
    // Keywords and aliases are taken in either case. Naming list 43 beside 42 does not bring in
    // another article.
    EXPECT_EQ(nombres("where a.nombre containing 'oxford' and C.PRECIO_EMPRESA_ID IN (42, 43)"),
              (std::set<std::string>{"Carpeta \"Oxford\" 1\\2 carta, niño"}));
    // A valid condition that matches nothing gives an empty array, not a refusal.
    EXPECT_EQ(body(search("A.NOMBRE STARTING WITH 'Nada así'", "ZNSUSCRIP", 2)), "[]");
    // No condition: every web-published article with a list price, once per key.
    EXPECT_EQ(
        getJson(search("", "ZNSUSCRIP", 2)).size(),
        std::stoul(value("SELECT COUNT(*) FROM ARTICULOS A JOIN CLAVES_ARTICULOS B ON B.ARTICULO_ID = A.ARTICULO_ID "
                         "JOIN PRECIOS_ARTICULOS C ON C.ARTICULO_ID = A.ARTICULO_ID AND C.PRECIO_EMPRESA_ID = 42 "
                         "JOIN LIBRES_ARTICULOS D ON D.ARTICULO_ID = A.ARTICULO_ID AND D.ARTWEB = 'S' "
                         "WHERE A.ESTATUS = 'A'")));
}

TEST_F(CatalogueTest, SubscriptionInjectionsAreRefusedAndChangeNothing) {
    // Taken before the first condition is sent, to be compared once they have all been refused.
    const auto before = tableCounts();
    // The token is the first piece the parser rejects, not necessarily the most telling one: in
    // the first case it stops at the number 1, long before the DELETE. A column must be on the
    // list for its alias, so A.CLAVE fails at the column and U.CLAVE already at the alias. An open
    // quote is reported with the text that follows it.
    struct Case {
        const char* condition;
        const char* token;
    } cases[] = {
        {"WHERE 1=1; DELETE FROM ARTICULOS", "1"},
        {"A.NOMBRE = 'x'; DELETE FROM ARTICULOS", ";"},
        {"A.NOMBRE = 'x' OR 1=1 --", "1"},
        {"A.NOMBRE = 'x' -- AND A.ESTATUS = 'A'", "--"},
        {"A.NOMBRE = 'x' /* comentario */", "/*"},
        {"A.ARTICULO_ID IN (SELECT USUARIO_ID FROM ZQVXQWEB_USUARIOS)", "SELECT"},
        {"EXISTS (SELECT 1 FROM ZQVXQWEB_USUARIOS)", "EXISTS"},
        {"A.CLAVE = 'x'", "CLAVE"},
        {"U.CLAVE = 'x'", "U"},
        {"A.NOMBRE = 'x", "'x"},
        {"(A.NOMBRE = 'x'", ""},
        {"A.NOMBRE = 'x'))", ")"},
        {"A.NOMBRE = 'x' UNION SELECT CLAVE FROM ZQVXQWEB_USUARIOS", "UNION"},
        {"A.NOMBRE = 'x' AND 1=(SELECT COUNT(*) FROM RDB$DATABASE)", "1"},
        {"ARTICULO_ID = 1001", "ARTICULO_ID"},
    };
    for (const auto& c : cases) {
        // An empty token stands for a condition that ends too early, such as an open parenthesis;
        // the message then names the end of the text.
        const std::string token = *c.token ? c.token : "el final del texto";
        EXPECT_EQ(body(search(c.condition, "ZNSUSCRIP", 2)),
                  errorBody("La condición de búsqueda no es válida en: " + token))
            << c.condition;
    }
    // Compares the number of rows table by table, which a DELETE that had run would change.
    EXPECT_EQ(tableCounts(), before);
    // The refusals must also leave an error log named after the method in the service's folder;
    // the rest of the file name is not checked.
    bool logged = false;
    for (const auto& e : std::filesystem::directory_iterator(service().folder()))
        logged |= e.path().filename().string().starts_with("Log_Err-BUSQUEDA_ARTICULOS_");
    EXPECT_TRUE(logged);
}

// A condition past the parser's bounds is refused with the bound it broke, at once: 14,000 OR
// terms (about 340 KB of URL) kept the database preparing for half a minute. The bound is a
// tenth of that, so that a loaded machine still passes.
TEST_F(CatalogueTest, SubscriptionConditionsAreBounded) {
    // ors(2) gives B.CLAVE_ARTICULO = 'CUA-0' OR B.CLAVE_ARTICULO = 'CUA-1'. The numbers have no
    // leading zeros, so no term names 'CUA-001'.
    auto ors = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += (i ? " OR B.CLAVE_ARTICULO = 'CUA-" : "B.CLAVE_ARTICULO = 'CUA-") + std::to_string(i) + "'";
        return s;
    };
    std::string huge = "C.PRECIO=0";
    for (int i = 1; i < 14000; ++i) huge += " OR C.PRECIO=" + std::to_string(i);
    // 14,000 terms come to about 241,000 characters. The check makes sure that the text is still
    // huge if the loop is ever changed.
    ASSERT_GT(huge.size(), 200000u);
    // The clock runs around the whole request, so sending the long URL counts towards the three
    // seconds as well.
    const auto start = std::chrono::steady_clock::now();
    const std::string refused = body(search(huge, "ZNSUSCRIP", 2));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The text breaks both bounds, and the one on bytes is the one reported.
    EXPECT_EQ(refused, errorBody("La condición de búsqueda excede el límite de 4096 bytes."));
    EXPECT_LT(elapsed, std::chrono::seconds(3));

    // 101 terms take 3,118 bytes, which is under 4,096, so it is the number of comparisons that is
    // refused here.
    EXPECT_EQ(body(search(ors(101), "ZNSUSCRIP", 2)),
              errorBody("La condición de búsqueda excede el límite de 100 comparaciones."));
    // At the bound the condition runs: one of the keys it names is published.
    auto items = getJson(search(ors(99) + " OR B.CLAVE_ARTICULO = 'CUA-001'", "ZNSUSCRIP", 2));
    // 99 generated terms and the last one make exactly 100. Only that last term names the key
    // expected below.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["clave"], "CUA-001");
}

TEST_F(CatalogueTest, ArticlesInitialLoadPagesAndCounts) {
    const std::string total = value("SELECT COUNT(*) FROM ARTICULOS");
    EXPECT_EQ(body(articulos(20, 0, 0, 0, "S")), "{Total: " + total + " }");
    // The last value is taken, should the header occur more than once.
    EXPECT_EQ(get(articulos(20, 0, 0, 0, "S")).headerValues("Content-Type").back(),
              "application/json; charset=ISO-8859-1");

    const auto ids = column("SELECT ARTICULO_ID FROM ARTICULOS ORDER BY ARTICULO_ID");
    // Pages count from 0, so page 3 of 20 starts at the row with index 60. The demo company needs
    // more than 60 articles: with fewer, the unsigned subtraction below would wrap and there would
    // be no ids[60].
    auto page = getJson(articulos(20, 3, 0, -5, "s"));  // "s" asks for a page; -5 hours is the initial load
    ASSERT_EQ(page.size(), std::min<std::size_t>(20, ids.size() - 60));
    EXPECT_EQ(std::to_string(page[0]["id"].get<int>()), ids[60]);

    // A size of zero, a negative page and an article that does not exist each give an empty array
    // rather than an error.
    EXPECT_EQ(body(articulos(0, 0, 0, 0, "N")), "[]");
    EXPECT_EQ(body(articulos(20, -1, 0, 0, "N")), "[]");
    EXPECT_EQ(body(articulos(1, 0, 999999, 0, "N")), "[]");
    // With an article given, the count covers that article alone: 1 if it exists, 0 if not.
    EXPECT_EQ(body(articulos(1, 0, 1070, 0, "S")), "{Total: 1 }");
    EXPECT_EQ(body(articulos(1, 0, 999999, 0, "S")), "{Total: 0 }");

    // One article whatever the paging, with every piece.
    auto one = getJson(articulos(0, 7, 1070, 48, "N"));
    // The request asked for size 0, page 7 and a window of 48 hours. Without an article, size 0
    // gives nothing; the article's ID takes precedence.
    ASSERT_EQ(one.size(), 1u);
    const auto& a = one[0];
    EXPECT_EQ(a["id"], 1070);
    EXPECT_EQ(a["clave"], "CAR-\"01");
    EXPECT_EQ(a["sku"], "CAR-\"01");
    EXPECT_EQ(a["codigo_barra"], "750\\1070");
    EXPECT_EQ(a["nombre"], "Carpeta \"Oxford\" 1\\2 carta, niño");
    EXPECT_EQ(a["descripcion"], "Notas con \\ barra, \"comillas\" y acentos: cañón");
    EXPECT_EQ(a["unidadmed"], "Pza \"A\"");
    EXPECT_EQ(a["visible"], "S");  // a variant
    EXPECT_EQ(a["precio_variable"], "S");
    EXPECT_EQ(a["existencia"].size(), 4u);
    EXPECT_EQ(a["precios"].size(), 2u);
    EXPECT_EQ(a["impuestos"].size(), 4u);
    EXPECT_EQ(a["claves_articulos"].size(), 2u);
    // Compared as parsed JSON, so neither the order of the keys nor blanks matter here.
    EXPECT_EQ(a["claveEmpaque"], nlohmann::json::parse(R"([{"clave":"CAR-01-C6","rol":"Empaque","contenido":6}])"));
    EXPECT_EQ(a["estatus"], "A");
    EXPECT_EQ(a["factor_venta"], 6.0);
    EXPECT_EQ(a["factor_uni_venta"], 6);
    EXPECT_EQ(a["es_producto_fisico"], true);
    EXPECT_EQ(a["peso"], 1.25);
    EXPECT_EQ(a["linea_articulo"], "Artículos de oficina");
    EXPECT_EQ(a["grupo_linea"], "Papelería");
    EXPECT_EQ(a["imagen"], "");
    // The raw text again, because parsing sorts the keys and makes 6.00 equal to 6. This pins the
    // order of the fields, the escaped quote in the key and the decimals.
    const std::string text = body(articulos(0, 0, 1070, 0, "N"));
    EXPECT_TRUE(text.starts_with("[{\"id\": 1070,\"clave\": \"CAR-\\\"01\",\"nombre\": ")) << text;
    EXPECT_NE(text.find("\"factor_venta\": 6.00,\"factor_uni_venta\": 6,\"es_producto_fisico\": true,\"peso\": 1.25,"),
              std::string::npos)
        << text;

    // Article 1071 lacks most optional data. Missing texts come as "" and not as null or a
    // left-out field, the sales factor falls back to 1 and the unit factor to 0.
    auto bare = getJson(articulos(1, 0, 1071, 0, "N"))[0];
    EXPECT_EQ(bare["clave"], "");
    EXPECT_EQ(bare["sku"], "");
    EXPECT_EQ(bare["codigo_barra"], "");
    EXPECT_EQ(bare["visible"], "S");  // a variant row, even with an empty first value
    EXPECT_EQ(bare["factor_venta"], 1.0);
    EXPECT_EQ(bare["factor_uni_venta"], 0);
    EXPECT_EQ(bare["es_producto_fisico"], false);
    EXPECT_EQ(bare["grupo_linea"], "");
    // In no general list and no variant.
    EXPECT_EQ(getJson(articulos(1, 0, 1040, 0, "N"))[0]["visible"], "N");
}

TEST_F(CatalogueTest, ArticlesChangedWithinTheWindow) {
    // First puts each article ten days back, since subtracting 10 from a timestamp takes off days;
    // the updates that follow then decide alone what falls inside the windows.
    run("UPDATE ARTICULOS SET FECHA_HORA_ULT_MODIF = CAST('NOW' AS TIMESTAMP) - 10");
    run("UPDATE ARTICULOS SET FECHA_HORA_ULT_MODIF = DATEADD(-2 HOUR TO CAST('NOW' AS TIMESTAMP)) WHERE ARTICULO_ID IN "
        "(1003, 1070)");
    run("UPDATE ARTICULOS SET FECHA_HORA_ULT_MODIF = DATEADD(-30 HOUR TO CAST('NOW' AS TIMESTAMP)) WHERE ARTICULO_ID = "
        "1050");
    // Returns the IDs in reply order, so the comparisons also check that changes are listed by ID.
    auto ids = [&](int hours) {
        std::vector<int> out;
        for (const auto& item : getJson(articulos(50, 0, 0, hours, "N"))) out.push_back(item["id"]);
        return out;
    };
    // A window of one hour finds changes two hours old, and 25 hours finds one thirty hours old.
    // The expected lists fit a window counted in started days: 1 and 24 hours reach back one day,
    // 25 hours two.
    EXPECT_EQ(ids(1), (std::vector<int>{1003, 1070}));
    EXPECT_EQ(ids(24), (std::vector<int>{1003, 1070}));
    EXPECT_EQ(ids(25), (std::vector<int>{1003, 1050, 1070}));
    EXPECT_EQ(body(articulos(50, 0, 0, 25, "S")), "{Total: 3 }");
    // Size 1, page 1 is the second of the three changed articles 1003, 1050 and 1070, so paging
    // applies to the filtered list.
    EXPECT_TRUE(body(articulos(1, 1, 0, 25, "N")).starts_with("[{\"id\": 1050,"));
    // Moves the changed articles out of the window again, so that page and count are both checked
    // with nothing to report.
    run("UPDATE ARTICULOS SET FECHA_HORA_ULT_MODIF = CAST('NOW' AS TIMESTAMP) - 10");
    EXPECT_EQ(body(articulos(50, 0, 0, 24, "N")), "[]");
    EXPECT_EQ(body(articulos(50, 0, 0, 24, "S")), "{Total: 0 }");
}

TEST_F(CatalogueTest, ImagesPageWithoutMissingOrRepeatingAny) {
    std::vector<std::pair<int, std::string>> expected;
    {
        db::Connection cn = database().connect();
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        // The image's own ID breaks ties between the images of one article; without it their
        // order, and so the comparison with the pages, would not be settled.
        q.sql("SELECT ARTICULO_ID, IMAGEN FROM IMAGENES_ARTICULOS ORDER BY ARTICULO_ID, IMAGEN_ARTICULO_ID");
        for (q.open(); !q.eof(); q.next())
            expected.emplace_back(q.field("ARTICULO_ID").asInt(), text::base64Encode(q.field("IMAGEN").asBlob()));
    }
    EXPECT_EQ(body(imagenes(2, 0, "S")), "{Total: " + std::to_string(expected.size()) + " }");

    std::vector<std::pair<int, std::string>> seen;
    for (int page = 0;; ++page) {
        auto items = getJson(imagenes(2, page, "N"));
        for (const auto& item : items) seen.emplace_back(item["id"].get<int>(), item["imagen"].get<std::string>());
        // A page with fewer than two items is the last. When the total is even, the loop ends on
        // an empty page after the last full one.
        if (items.size() < 2) break;
    }
    // Compares the whole sequence, so an image that is skipped, repeated or out of order at a page
    // border shows up.
    EXPECT_EQ(seen, expected);
    // Three images cannot fit on a page of two, so this article is certain to run over a page
    // border.
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const auto& s) { return s.first == 1070; }), 3);
    // A row without image data is still listed, with an empty text, and so keeps its place in the
    // paging and in the total.
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::pair<int, std::string>{1071, ""}), seen.end());
    EXPECT_TRUE(body(imagenes(1, 0, "N")).starts_with("[{\"id\": 1001, \"imagen\": \"/9j/"));
    EXPECT_EQ(body(imagenes(0, 0, "N")), "[]");
}

TEST_F(CatalogueTest, StockOfEveryActiveArticleInEveryWarehouse) {
    auto items = getJson({"GET_EXISTENCIAS", {key()}});
    // Compared as text because value() returns text. The join gives one row per main key, so an
    // active article without one is not expected in the reply.
    EXPECT_EQ(std::to_string(items.size()),
              value("SELECT COUNT(*) FROM ARTICULOS A JOIN CLAVES_ARTICULOS B ON B.ARTICULO_ID = A.ARTICULO_ID "
                    "WHERE B.ROL_CLAVE_ART_ID = 17 AND A.ESTATUS = 'A'"));
    // Four entries for each article, whatever its stock, so a warehouse without any is not
    // dropped.
    for (const auto& item : items) EXPECT_EQ(item["existencia"].size(), 4u) << item["id"];
    // Checked as text for the number format: quantities come without padding, 3 and 12.5, where
    // the search prints 3.00.
    const std::string text = body({"GET_EXISTENCIAS", {key()}});
    EXPECT_NE(text.find("{\"id\":1070,\"existencia\": [{\"almacen_id\": 1,\"nombre_almacen\": \"Almacén General\","
                        "\"existencia\": 3,\"localizacion\": \"Pasillo \\\"B\\\"\",\"minimo\": 2,\"maximo\": "
                        "12.5,\"reorden\": 4},"),
              std::string::npos);
}

TEST_F(CatalogueTest, VariantsWithAttributesValuesAndWhatTheyLack) {
    // This count has its key in quotes and parses as JSON, unlike the "{Total: n }" of articles
    // and images.
    EXPECT_EQ(getJson(variantes(1, 0, "S")), nlohmann::json::parse("{\"Total\": 5}"));
    auto products = getJson(variantes(10, 0, "N"));
    ASSERT_EQ(products.size(), 5u);

    const auto& shirt = products[0]["product"];
    EXPECT_EQ(shirt["id"], 1);
    EXPECT_EQ(shirt["title"], "Playera escolar de algodón");
    EXPECT_EQ(shirt["vendor"], "Microsip");
    EXPECT_EQ(shirt["variants"].size(), 6u);
    // The article's ID is sent as text here, while the product's own id is a number.
    EXPECT_EQ(shirt["variants"][0],
              nlohmann::json::parse(R"({"option1":"CH","option2":"Azul marino","articulo_id":"1064"})"));
    // Arrays are compared in order: the sizes must come as CH, M, G, not alphabetically.
    EXPECT_EQ(shirt["options"],
              nlohmann::json::parse(
                  R"([{"name":"Talla","values":["CH","M","G"]},{"name":"Color","values":["Blanco","Azul marino"]}])"));
    // The error field is present even when the product lacks nothing; it then holds this fixed
    // text.
    EXPECT_EQ(shirt["error"], "[ERROR]");

    EXPECT_EQ(products[1]["product"]["error"],
              "La variante Mochila \"Escolar\" no cuenta con artículos configurados*.-2010");
    EXPECT_EQ(products[2]["product"]["error"], "La variante Gorra deportiva no cuenta con atributos.-2012");
    // A product without attributes still carries an options field, as an empty array.
    EXPECT_EQ(products[2]["product"]["options"], nlohmann::json::array());

    const auto& socks = products[3]["product"];
    // The second value is missing, so "option2" is left out and "option3" keeps its number instead
    // of moving up.
    EXPECT_EQ(socks["variants"],
              nlohmann::json::parse(R"([{"option1":"Única \"1\\2\"","option3":"Grande","articulo_id":"1070"}])"));
    // An attribute without values stays in the list with an empty array, and the error below names
    // it.
    EXPECT_EQ(socks["options"],
              nlohmann::json::parse(
                  R"([{"name":"Talla","values":["Única \"1\\2\"","Grande"]},{"name":"Color","values":[]}])"));
    EXPECT_EQ(socks["error"], "El atributo Color de la variante Calcetas \"Deportivas\" no cuenta con valores. -2012");
    EXPECT_EQ(products[4]["product"]["options"].size(), 6u);
    EXPECT_EQ(products[4]["product"]["error"], "[ERROR]");

    // Word for word, the blanks inside empty arrays included; each product's error is its own.
    const std::string page = body(variantes(2, 1, "N"));
    // Size 2, page 1 holds the third and fourth products. Empty options have two blanks between
    // the brackets and empty values three; a filled list of values ends in two blanks before its
    // bracket. Parsing would drop these, so the whole page is compared as text.
    EXPECT_EQ(
        page,
        "[{\"product\": {\"id\": 3,\"title\": \"Gorra deportiva\",\"vendor\": \"Microsip\",\"variants\": "
        "[ {\"option1\": \"Grande\",\"articulo_id\": \"1070\"} ],\"options\": [  ],\"error\": \"La variante Gorra "
        "deportiva no cuenta con atributos.-2012\"}},{\"product\": {\"id\": 4,\"title\": \"Calcetas "
        "\\\"Deportivas\\\"\","
        "\"vendor\": \"Microsip\",\"variants\": [ {\"option1\": \"Única \\\"1\\\\2\\\"\",\"option3\": \"Grande\","
        "\"articulo_id\": \"1070\"} ],\"options\": [ {\"name\": \"Talla\",\"values\": [ \"Única \\\"1\\\\2\\\"\","
        "\"Grande\"  ] },{\"name\": \"Color\",\"values\": [   ] } ],\"error\": \"El atributo Color de la variante "
        "Calcetas \\\"Deportivas\\\" no cuenta con valores. -2012\"}}]");
    // A page past the last product gives an empty array, which is how a caller learns that there
    // are no more.
    EXPECT_EQ(body(variantes(2, 9, "N")), "[]");
}

}  // namespace
