// The portal's configuration and the lists of its screen over HTTP, on the demo company (row 1:
// series P and C, warehouse 1 "Almacén General"; branches 1 (head office), 2 and 3 in set 1).
#include <gtest/gtest.h>

#include "support/service_fixture.h"

namespace {

using nlohmann::ordered_json;

// Each test sends requests through call() and checks two sides: the reply, and the columns of
// ZQVXQWEB_CONFIG read by SQL with configColumn(). Tests that only change row 1 through the
// service or its flag work on key(). Those that delete rows, drop a column or change catalogues
// work on a company of their own from addCompany(), so the demo keeps its catalogue and schema.
class ConfigTest : public testsupport::ServiceTest {
protected:
    // ACTUALIZA_CONFIGURACION with these values and the rest as the demo has them.
    static ordered_json update(const std::string& company, const std::string& passEmail, const std::string& rfc,
                               const std::string& confId, const std::string& serie = "P") {
        // The service takes these by position, so their order is part of the contract. The 1.25
        // ends up in FACTOR_VENTAS, the "2" after the RFC flag in ALMACEN_ID, and the last value
        // is the CONFIG_ID addressed.
        auto reply = call("PUT", "ACTUALIZA_CONFIGURACION",
                          {company, serie, "C", "OV", "S", "smtp.kemper-urgate.mx", "portal@kemper-urgate.mx",
                           passEmail, "1.25", rfc, "2", confId});
        // A failed update answers 201 as well, with its error in the body, so callers compare the
        // returned JSON too. EXPECT is needed here because ASSERT cannot be used in a function
        // that returns a value.
        EXPECT_EQ(reply.status, 201);
        return json(reply);
    }

    // Reads the table directly, which shows what GET_CONFIG hides, such as the stored password. A
    // missing row gives the text "<no row>" instead of an empty value.
    static std::string configColumn(const std::string& company, const std::string& column, int configId = 1) {
        return firstValue(company,
                          "SELECT " + column + " FROM ZQVXQWEB_CONFIG WHERE CONFIG_ID = " + std::to_string(configId));
    }
};

TEST_F(ConfigTest, ReadBackWithoutThePassword) {
    EXPECT_EQ(update(key(), "Secreta-1", "N", "1"), ordered_json::parse(R"({"resultado": true })"));
    EXPECT_EQ(configColumn(key(), "PASS_MAIL"), "Secreta-1");

    auto reply = call("GET", "GET_CONFIG", {key()});
    // Compared as raw text, so key order and the uneven blanks count: there is none before
    // "serie_pedido". The password comes back empty although the column holds it, and the
    // warehouse name is that of warehouse 2, the id just sent.
    EXPECT_EQ(text(reply),
              "{\"almacen_id\": 2,\"serie_pedido\": \"P\", \"smtp_mail\": \"smtp.kemper-urgate.mx\", "
              "\"mail\": \"portal@kemper-urgate.mx\", \"pass_mail\": \"\", \"serie_cot\": \"C\", "
              "\"existencias\": \"S\", \"nombre_almacen\": \"Almacén Monterrey\", \"rfc_clientes_obligatorio\": \"N\", "
              "\"error\": \"\"}");
    EXPECT_TRUE(json(reply).is_object());

    // A form sent back with the password empty keeps the stored one.
    update(key(), "", "S", "1", "PA");
    // The series changed to "PA" in the same request proves that the update ran, so the password
    // was kept by rule and not because nothing was written.
    EXPECT_EQ(configColumn(key(), "PASS_MAIL"), "Secreta-1");
    EXPECT_EQ(configColumn(key(), "SERIE"), "PA");
    EXPECT_EQ(configColumn(key(), "FACTOR_VENTAS"), "1.25");
    EXPECT_EQ(configColumn(key(), "ALMACEN_ID"), "2");
    EXPECT_EQ(configColumn(key(), "RFC_CLIENTES_OBLIGATORIO"), "S");
}

TEST_F(ConfigTest, RfcFlagRules) {
    // On update: "N" or "S" (blanks around them aside) are stored, anything else leaves the column.
    for (auto [sent, stored] : std::vector<std::pair<std::string, std::string>>{
             {"N", "N"}, {"x", "N"}, {" S ", "S"}, {"s", "S"}, {"", "S"}}) {
        // The cases build on each other, so their order matters: "N" is stored, "x" leaves that N,
        // " S " is trimmed and stored as S, then "s" and "" leave the S. The empty password keeps
        // the stored one throughout.
        update(key(), "", sent, "1");
        EXPECT_EQ(configColumn(key(), "RFC_CLIENTES_OBLIGATORIO"), stored) << "'" << sent << "'";
    }
    // Read back, an empty or unknown flag is "N".
    execute(key(), "UPDATE ZQVXQWEB_CONFIG SET RFC_CLIENTES_OBLIGATORIO = NULL WHERE CONFIG_ID = 1");
    // NULL and 'Q' are written by SQL because the update skips unknown flags and could not put
    // them in the column.
    EXPECT_EQ(json(call("GET", "GET_CONFIG", {key()}))["rfc_clientes_obligatorio"], "N");
    execute(key(), "UPDATE ZQVXQWEB_CONFIG SET RFC_CLIENTES_OBLIGATORIO = 'Q' WHERE CONFIG_ID = 1");
    EXPECT_EQ(json(call("GET", "GET_CONFIG", {key()}))["rfc_clientes_obligatorio"], "N");
    // Puts a valid flag back in place of the 'Q' on the demo company.
    update(key(), "", "S", "1");
}

TEST_F(ConfigTest, UpdateOfAnotherRowChangesNothing) {
    // The reply is true even though CONFIG_ID 2 does not exist, so the two checks below carry the
    // test: row 1 keeps its series, and no row 2 is inserted.
    EXPECT_EQ(update(key(), "Otra", "N", "2", "ZZ"), ordered_json::parse(R"({"resultado": true })"));
    EXPECT_NE(configColumn(key(), "SERIE"), "ZZ");
    EXPECT_EQ(configColumn(key(), "SERIE", 2), "<no row>");
}

TEST_F(ConfigTest, InsertIntoAnEmptyTable) {
    std::string company = addCompany("SINCONFIG");
    // With the table empty, the same request that updates elsewhere has to insert the row.
    execute(company, "DELETE FROM ZQVXQWEB_CONFIG");

    // Without row 1 the reply still has a number for the warehouse.
    auto empty = call("GET", "GET_CONFIG", {company});
    // Parsing makes blanks irrelevant, but ordered_json also compares key order, so the fields
    // must come in this sequence.
    EXPECT_EQ(json(empty), ordered_json::parse(R"({"almacen_id": 0, "serie_pedido": "", "smtp_mail": "", "mail": "",
        "pass_mail": "", "serie_cot": "", "existencias": "", "nombre_almacen": "", "rfc_clientes_obligatorio": "N",
        "error": ""})"));

    EXPECT_EQ(update(company, "Nueva-1", "x", "1"), ordered_json::parse(R"({"resultado": true })"));
    // On insert there is no earlier flag to keep, so the unknown "x" becomes "S", whereas on
    // update it leaves the column alone.
    EXPECT_EQ(configColumn(company, "RFC_CLIENTES_OBLIGATORIO"), "S");
    EXPECT_EQ(configColumn(company, "PASS_MAIL"), "Nueva-1");
    EXPECT_EQ(configColumn(company, "EXISTENCIAS"), "S");
    auto config = json(call("GET", "GET_CONFIG", {company}));
    EXPECT_EQ(config["almacen_id"], 2);
    EXPECT_EQ(config["serie_pedido"], "P");
    EXPECT_EQ(config["pass_mail"], "");

    // A row without a warehouse reads as warehouse 0 too.
    execute(company, "UPDATE ZQVXQWEB_CONFIG SET ALMACEN_ID = NULL");
    // The warehouse id must stay a JSON number, so a NULL is read as 0 and not as null or an empty
    // text.
    EXPECT_EQ(json(call("GET", "GET_CONFIG", {company}))["almacen_id"], 0);
}

TEST_F(ConfigTest, QuotesInTextsKeepTheReplyJson) {
    std::string company = addCompany("COMILLAS");
    // The stored server is smtp"1\x. Left unescaped, the quote would end the JSON string early and
    // \x would be an invalid escape, so both characters need escaping.
    execute(company,
            "UPDATE ZQVXQWEB_CONFIG SET SMTP_MAIL = 'smtp\"1\\x', MAIL = 'a\"b@c.mx', "
            "EXISTENCIAS = 'S\"', SERIE = 'P\"' WHERE CONFIG_ID = 1");
    execute(company, "UPDATE ALMACENES SET NOMBRE = 'Almacén \"Norte\"' WHERE ALMACEN_ID = 1");
    auto config = json(call("GET", "GET_CONFIG", {company}));
    EXPECT_EQ(config["smtp_mail"], "smtp\"1\\x");
    EXPECT_EQ(config["mail"], "a\"b@c.mx");
    EXPECT_EQ(config["existencias"], "S\"");
    EXPECT_EQ(config["serie_pedido"], "P\"");
    EXPECT_EQ(config["nombre_almacen"], "Almacén \"Norte\"");

    auto listas = json(call("GET", "GET_LISTAS", {company}));
    ASSERT_TRUE(listas.is_array());
    bool found = false;
    // Warehouses and series share one array and the series have no "almacen_id". The contains()
    // test must come first, since reading a missing key of a const JSON object is undefined.
    for (const auto& item : listas)
        if (item.contains("almacen_id") && item["almacen_id"] == 1) found = item["nombre"] == "Almacén \"Norte\"";
    EXPECT_TRUE(found);
}

TEST_F(ConfigTest, ColumnUnknownAsksForTheConfigurator) {
    std::string company = addCompany("SINCOLUMNA");
    // Dropping one column that the service needs makes both the read and the update fail with the
    // same message.
    execute(company, "ALTER TABLE ZQVXQWEB_CONFIG DROP FACTOR_VENTAS");
    const std::string body =
        "{\"resultado\":{\"mensaje\": \"Actualice los metadatos de la aplicación abriendo la última versión del "
        "configurador de Dorvane 2024. ::exception\", \"status\": 500}}";
    EXPECT_EQ(text(call("GET", "GET_CONFIG", {company})), body);
    auto put = call("PUT", "ACTUALIZA_CONFIGURACION", {company, "P", "C", "", "S", "", "", "", "1", "S", "1", "1"});
    // The HTTP status stays 201 while the body reports 500, so a client has to look inside the
    // body to see the failure.
    EXPECT_EQ(put.status, 201);
    EXPECT_EQ(text(put), body);
}

TEST_F(ConfigTest, Lists) {
    std::string company = addCompany("LISTAS");
    // Warehouse 5 is in no branch catalogue: it shows the head office. A second quotation series.
    // Names are ordered by their bytes, capitals first.
    execute(company, "INSERT INTO ALMACENES (ALMACEN_ID, NOMBRE) VALUES (5, 'Almacén Sin Sucursal')");
    execute(company,
            "INSERT INTO FOLIOS_VENTAS (FOLIO_VENTAS_ID, SISTEMA, TIPO_DOCTO, SERIE, CONSECUTIVO, "
            "SUCURSAL_ID) VALUES (20, 'VE', 'C', 'CA', 41, 1)");
    // Byte order puts "Almacén Sin" before "Almacén de", since S is 0x53 and d is 0x64, so
    // warehouse 5 comes ahead of 4. After the warehouses come the order series, then the quotation
    // series.
    auto expected = ordered_json::parse(R"([
        {"almacen_id": 1, "nombre": "Almacén General", "sucursal": "Matriz Villahermosa", "sucursal_id": "1", "conjunto_id": "1"},
        {"almacen_id": 3, "nombre": "Almacén Guadalajara", "sucursal": "Sucursal Guadalajara", "sucursal_id": "3", "conjunto_id": "1"},
        {"almacen_id": 2, "nombre": "Almacén Monterrey", "sucursal": "Sucursal Monterrey", "sucursal_id": "2", "conjunto_id": "1"},
        {"almacen_id": 5, "nombre": "Almacén Sin Sucursal", "sucursal": "Matriz Villahermosa", "sucursal_id": "1", "conjunto_id": "1"},
        {"almacen_id": 4, "nombre": "Almacén de Tránsito", "sucursal": "Matriz Villahermosa", "sucursal_id": "1", "conjunto_id": "1"},
        {"serie_ped": "P", "consecutivo_ped": 6},
        {"serie_ped": "PA", "consecutivo_ped": 1},
        {"serie_ped": "PB", "consecutivo_ped": 1},
        {"serie_cot": "C", "consecutivo_cot": 3},
        {"serie_cot": "CA", "consecutivo_cot": 41}])");
    auto reply = call("GET", "GET_LISTAS", {company});
    EXPECT_EQ(json(reply), expected);
    // The parsed comparison cannot see blanks, so the start and end are checked as text:
    // "sucursal" has none after its colon, and a warehouse closes with a blank before the brace.
    EXPECT_TRUE(
        text(reply).starts_with("[{\"almacen_id\": 1, \"nombre\": \"Almacén General\", "
                                "\"sucursal\":\"Matriz Villahermosa\", \"sucursal_id\":\"1\", "
                                "\"conjunto_id\":\"1\" },{"));
    EXPECT_TRUE(text(reply).ends_with("},{\"serie_cot\": \"CA\", \"consecutivo_cot\": 41}]"));

    // Branch 3 in no set gives set "0"; without a head office warehouse 5 has no branch and set "0".
    execute(company, "DELETE FROM CONJUNTOS_SUCURSALES_DET WHERE SUCURSAL_ID = 3");
    execute(company, "UPDATE SUCURSALES SET ES_MATRIZ = FALSE");
    auto lists = json(call("GET", "GET_LISTAS", {company}));
    // The positions used below rest on an unchanged list: index 1 is Guadalajara, of branch 3, and
    // index 3 is warehouse 5. ASSERT stops the test before a shorter list is indexed.
    ASSERT_EQ(lists.size(), expected.size());
    EXPECT_EQ(lists[1]["conjunto_id"], "0");
    EXPECT_EQ(lists[3], ordered_json::parse(R"({"almacen_id": 5, "nombre": "Almacén Sin Sucursal", "sucursal": "",
        "sucursal_id": "", "conjunto_id": "0"})"));
}

TEST_F(ConfigTest, NoWarehousesAndNoSeries) {
    auto settings = database().utf8();
    // The file goes into the company folder, and its name without the extension is what the
    // request below passes as the company.
    settings.database = database().folder() + "/VACIA.fdb";
    auto cn = db::Connection::create(settings);
    db::Transaction tr(cn);
    tr.start();
    db::Statement(tr).sql("CREATE TABLE ALMACENES (ALMACEN_ID INTEGER, NOMBRE VARCHAR(50))").execute();
    db::Statement(tr)
        .sql("CREATE TABLE FOLIOS_VENTAS (SERIE VARCHAR(3), CONSECUTIVO INTEGER, TIPO_DOCTO CHAR(1))")
        .execute();
    // The tables must be committed before the service, on a connection of its own, can see them.
    tr.commit();
    cn.detach();
    // Both queries find no rows, and the reply must still be a complete empty array without stray
    // commas. The database has no branch tables, and that must not turn into an error here.
    EXPECT_EQ(text(call("GET", "GET_LISTAS", {"VACIA"})), "[]");
}

}  // namespace
