// The endpoints called through Metodo's method table in this process, as the dispatcher calls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "api/metodo.h"
#include "company_database.h"
#include "data/log_folder.h"
#include "erp/logs.h"
#include "erp/program_folder.h"

namespace {

using zq::test::LogFolder;
using zq::test::readFile;

// Keeps the call after the method has run, so a test can look at the response content, the
// returned value and the output arguments of the same run.
struct Invocation {
    rest::Call call;
    // Finds the argument by its name, so it is meant for the methods that declare Error;
    // ParseJson, CaracteresEsp and LimpiarCadena have none. A value that is not text reads as
    // "<not text>", which makes the comparison fail and show it instead of throwing.
    std::string error() const {
        std::size_t p = call.position("Error");
        const auto& v = call.value(p);
        return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::string("<not text>");
    }
    std::string result() const {
        const auto& v = call.result();
        return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::string("<not text>");
    }
};

// gtest builds a new fixture for each test, so each has its own folder and instance. The member
// order matters: instance_ is created from class_, so class_ must be declared before it, and both
// are destroyed before the folder.
class MetodoTest : public ::testing::Test {
protected:
    // Hands the inputs out in order to the arguments that take one and skips pure outputs. For
    // AcceptStatusVer, "DB1" and "A" go to positions 0 and 1, and Error is left for the method to
    // fill. Surplus inputs are ignored, and missing ones leave their arguments unset. An unknown
    // name throws with that name in the message.
    Invocation invoke(std::string_view name, std::vector<rest::Value> inputs) {
        const rest::MethodSpec* spec = class_.find(name);
        if (!spec) throw std::invalid_argument("no method " + std::string(name));
        Invocation inv{rest::Call(*spec)};
        std::size_t next = 0;
        for (std::size_t i = 0; i < spec->args.size() && next < inputs.size(); ++i)
            if (spec->args[i].isInput()) inv.call.set(i, inputs[next++]);
        spec->invoke(instance_.get(), inv.call);
        return inv;
    }

    // To be called before invoking a method that opens a company. The databases go into "datos"
    // under the test's folder, and Conexion.ini points there, with a slash at the end of the path;
    // the key EMPRESA1 stands for datos/EMPRESA1.fdb.
    void makeCompany() {
        auto datos = folder_.path() / "datos";
        zq::test::makeCompanyDatabase(datos);
        folder_.write("Conexion.ini", "[CONEXION]\r\nDATOS=" + datos.string() + "/\r\nUSUARIO=SYSDBA\r\n");
    }

    LogFolder folder_;
    rest::ServerClass class_ = metodoServerClass();
    std::shared_ptr<void> instance_ = class_.create();
};

TEST_F(MetodoTest, PublishesTheEndpointsWithTheirArguments) {
    struct Expected {
        const char* method;
        std::vector<std::string> args;  // "<" input, ">" output, "=" both
    } table[] = {
        {"GET_DATOS_EMPRESA", {"<StrConexion", ">Error"}},
        {"VERSION", {">Error"}},
        {"ACEPTAR_PEDIDO", {"<StrConexion", "<Folio", ">Error"}},
        {"UpdateOrders", {"<StringConexion", ">Error"}},
        {"about", {">Error"}},
        {"UpdateDatosD", {"<BaseName", "<Cadena", ">Error"}},
        {"AcceptStatusVer", {"<BaseName", "<Estatus", ">Error"}},
        {"ParseJson", {"<StrJson"}},
        {"CaracteresEsp", {"<Cadena"}},
        {"LimpiarCadena", {"=Cadena"}},
    };
    // Compares the names, directions and order of the arguments, because the values are set by
    // position. A method that is not found ends the test at the ASSERT, as spec is dereferenced
    // right after it.
    for (const auto& e : table) {
        const rest::MethodSpec* spec = class_.find(e.method);
        ASSERT_NE(spec, nullptr) << e.method;
        EXPECT_EQ(spec->name, e.method);
        std::vector<std::string> args;
        for (const auto& a : spec->args)
            args.push_back((a.mode == rest::ArgMode::In ? "<" : a.mode == rest::ArgMode::Out ? ">" : "=") + a.name);
        EXPECT_EQ(args, e.args) << e.method;
        EXPECT_EQ(spec->result, rest::ArgType::Text) << e.method;
    }
}

TEST_F(MetodoTest, VersionNeedsNoDatabase) {
    auto inv = invoke("VERSION", {});
    // The same text must come back both as the response content and as the method's result. No
    // company is set up here, so the method has to answer without one.
    EXPECT_EQ(inv.call.responseContent(), "{\"Version\":\"V2.04.00\"}");
    EXPECT_EQ(inv.result(), "{\"Version\":\"V2.04.00\"}");
    EXPECT_EQ(inv.call.responseContentType(), "application/json; charset=ISO-8859-1");
    EXPECT_EQ(inv.error(), "");
    EXPECT_EQ(folder_.fileCount(), 0u);  // no log
}

TEST_F(MetodoTest, CompanyDataEscapedAndWithoutLineBreaks) {
    makeCompany();
    auto inv = invoke("GET_DATOS_EMPRESA", {std::string("EMPRESA1")});
    const std::string expected =
        "{ \"nombre\": \"La \\\"Única\\\"\\tS.A.\", \"rfc\": \"AAA010101AAA\", \"ciudad\": \"Mérida\", "
        "\"pais\": \"México\", \"estado\": \"Yucatán\", \"cp\": \"97000\", \"regimen_fiscal\": \"601\", "
        "\"calle\": \"Calle #95Centro\" }";
    EXPECT_EQ(inv.call.responseContent(), expected);
    EXPECT_EQ(inv.result(), expected);
    EXPECT_EQ(inv.error(), "");
    // Parsing the answer again shows that the escapes form valid JSON and give back the quotes and
    // the TAB.
    auto json = nlohmann::json::parse(inv.call.responseContent());
    EXPECT_EQ(json["nombre"], "La \"Única\"\tS.A.");  // the TAB is kept
    // The time of the run is not fixed here, so only the first 45 characters are compared; they
    // end at the "F" that opens the time stamp.
    EXPECT_EQ(readFile(folder_.path() / "Log_GET_DATOS_EMPRESA.txt").substr(0, 45),
              "GET_DATOS_EMPRESA: Fecha y hora de proceso: F");
    EXPECT_NE(readFile(folder_.path() / "Log_GET_DATOS_EMPRESA.txt").find("\r\nValor entrada: \r\nEMPRESA1\r\n"),
              std::string::npos);
}

TEST_F(MetodoTest, EmptyCompanyDataAnswersEmptyValues) {
    makeCompany();
    {
        // The inner block closes this connection before the endpoint opens its own. The commit is
        // needed for the deletion to be seen there, since other connections do not see uncommitted
        // work.
        auto cn = db::Connection::attach({.database = (folder_.path() / "datos" / "EMPRESA1.fdb").string(),
                                          .user = "SYSDBA",
                                          .password = "",
                                          .charset = "UTF8"});
        db::Transaction tr(cn);
        tr.start();
        db::Statement(tr).sql("DELETE FROM DATOS_EMPRESA").execute();
        tr.commit();
    }
    // A company without its data row is no error: all eight members are written, each with an
    // empty text.
    EXPECT_EQ(invoke("GET_DATOS_EMPRESA", {std::string("EMPRESA1")}).call.responseContent(),
              "{ \"nombre\": \"\", \"rfc\": \"\", \"ciudad\": \"\", \"pais\": \"\", \"estado\": \"\", "
              "\"cp\": \"\", \"regimen_fiscal\": \"\", \"calle\": \"\" }");
}

TEST_F(MetodoTest, MissingOrRefusedDatabaseAnswersTheErrorBodyAndLogsIt) {
    makeCompany();
    const std::string body =
        "{\"resultado\":{\"mensaje\": \"El nombre de la base de datos es incorrecto.   ::exception\", \"status\": "
        "500}}";
    // A fixed clock makes the log's file name predictable: 3 January 2025, 09:05:07 and 4 give
    // Fecha_03_01_25_Hora_09_05_07_04.
    text::setClock([] { return text::DateTime{{2025, 1, 3}, {9, 5, 7, 4}}; });
    // The second key would lead to a file that does exist, and the third puts a host before the
    // name; both must get the same answer as a company that is not there. The three runs share one
    // log name, and the exact comparison holds only if each log replaces the one before.
    for (const char* key : {"NOEXISTE", "../datos/EMPRESA1", "host:EMPRESA1"}) {
        auto inv = invoke("GET_DATOS_EMPRESA", {std::string(key)});
        EXPECT_EQ(inv.call.responseContent(), body) << key;
        EXPECT_EQ(inv.error(), body) << key;
        EXPECT_EQ(readFile(folder_.path() / "Log_Err-GET_DATOS_EMPRESA_Fecha_03_01_25_Hora_09_05_07_04.txt"),
                  "Err-GET_DATOS_EMPRESA: Fecha y hora de proceso: Fecha_03_01_25_Hora_09_05_07_04\r\n"
                  "Valor Salida: \r\n" +
                      body + "\r\n")
            << key;
    }
    // The clock does not belong to the fixture, so the fixed time has to be taken away here or it
    // would stay for later tests. The checks above are EXPECT, so a failed one still reaches this
    // line.
    text::setClock({});
}

TEST_F(MetodoTest, TextUtilities) {
    // The input shows each rule once: the blanks at both ends go, CR and LF are dropped without a
    // blank in their place, and the quote and the slash get a backslash.
    auto limpiar = invoke("LimpiarCadena", {std::string(" a\r\nb\"c/ ")});
    EXPECT_EQ(limpiar.result(), "ab\\\"c\\/");
    EXPECT_EQ(std::get<std::string>(limpiar.call.value(0)), "ab\\\"c\\/");  // in-out Cadena
    EXPECT_EQ(limpiar.call.responseContent(), "");                          // answered by the envelope

    // The marker _[prcnj]_ stands for a percent sign inside a text, so "100_[prcnj]_" reads
    // "100%".
    EXPECT_EQ(invoke("CaracteresEsp", {std::string("100_[prcnj]_")}).result(), "100%");
}

TEST_F(MetodoTest, SampleEndpoints) {
    // The answer is what stands between the quotes of the input; without quotes it is empty, not
    // an error.
    EXPECT_EQ(invoke("UpdateOrders", {std::string("x\"abc\"y")}).call.responseContent(), "abc");
    EXPECT_EQ(invoke("UpdateOrders", {std::string("sin comillas")}).call.responseContent(), "");
    EXPECT_EQ(invoke("UpdateDatosD", {std::string("DB1"), std::string("hola")}).call.responseContent(),
              "Recibimos en DB DB1 la siguiente informacion: hola");
    // The expected text really contains the replacement character U+FFFD, so it must be kept as it
    // is.
    EXPECT_EQ(invoke("AcceptStatusVer", {std::string("DB1"), std::string("A")}).call.responseContent(),
              "Actializ\uFFFD de la BD: DB1 el estado: A");
    // The text itself is left open: it must not be empty, and a second call must give the same
    // one.
    auto about1 = invoke("about", {}).call.responseContent();
    EXPECT_FALSE(about1.empty());
    EXPECT_EQ(invoke("about", {}).call.responseContent(), about1);

    auto accept = invoke("ACEPTAR_PEDIDO", {std::string("DB1"), std::string("P00000001")});
    EXPECT_EQ(accept.call.responseContent(), "");
    EXPECT_EQ(accept.error(), "");
    EXPECT_EQ(accept.result(), "");

    auto parsed = invoke("ParseJson", {std::string("{\"products\": {\"Zeta\": {\"precio\": 10.5, \"activo\": true}, "
                                                   "\"Año\": {\"nombre\": \"x\", \"n\": false}}}")});
    // Only "Año" appears, although "Zeta" was sent too: it is the last product in the text, though
    // the first by name. Its ñ comes back as a single question mark.
    EXPECT_EQ(parsed.result(), "Product Name A?o  nombre : x  n : false");
    // A top-level array and an object without "products" both throw out of the method, so the
    // caller gets an exception and not an error body.
    EXPECT_THROW(invoke("ParseJson", {std::string("[1]")}), std::exception);
    EXPECT_THROW(invoke("ParseJson", {std::string("{\"x\": 1}")}), std::exception);
    EXPECT_EQ(folder_.fileCount(), 0u);
}

}  // namespace

#include "data/json_values.h"

namespace {

// A half cent rounds up: 1234567.005 gives 1234567.01. That value is parsed as a Decimal because a
// double cannot hold it exactly.
TEST(JsonConventions, AmountsQuotesAndLists) {
    EXPECT_EQ(data::amount(1234.5), "1234.50");
    EXPECT_EQ(data::amount(0.0), "0.00");
    EXPECT_EQ(data::amount(*text::Decimal::parse("1234567.005")), "1234567.01");
    EXPECT_EQ(data::escapeQuotes("a \"b\""), "a \\\"b\\\"");
    // The list is built as a loop would write it, with a comma after each object. closeJsonLists
    // removes the one left before the bracket, so "{...},]" ends as "{...}]", and an empty list
    // passes unchanged.
    std::string list = "[";
    for (int i = 0; i < 2; ++i) list += "{\"id\": " + std::to_string(i) + "},";
    EXPECT_EQ(data::closeJsonLists(list + "]"), "[{\"id\": 0},{\"id\": 1}]");
    EXPECT_EQ(data::closeJsonLists("[]"), "[]");
}

}  // namespace
