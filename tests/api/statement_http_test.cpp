// The account statement and the credit balance over HTTP, on client 13 of the demo company,
// whose history lies on fixed dates (db/demo/06_account_history.sql).
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/service_fixture.h"

namespace {

namespace fs = std::filesystem;

// Wraps the two endpoints and their logs so that the tests compare whole reply bodies. The
// arguments go by position, with the company key first.
class StatementTest : public testsupport::ServiceTest {
protected:
    static std::string statement(const std::string& inicio, const std::string& fin, int cliente) {
        return text(call("GET", "GET_ESTADO_DE_CUENTA", {key(), inicio, fin, std::to_string(cliente)}));
    }
    static std::string saldoCredito(const std::string& fecha, int cliente) {
        return text(call("POST", "GET_SALDOCRE", {key(), fecha, std::to_string(cliente)}));
    }
    // Finds the log by the start of its name, because more text follows _Fecha_. It answers ""
    // when there is no such file, which is how a test proves that nothing was logged. With several
    // matches the one returned is unspecified, as directory order is.
    static std::string errorLogOf(const std::string& label) {
        for (const auto& e : fs::directory_iterator(service().folder()))
            if (e.path().filename().string().starts_with("Log_" + label + "_Fecha_"))
                return zq::test::readFile(e.path().string());
        return "";
    }
};

// The last quarter of 2023: FA0000001 of September is the previous balance; FA0000002 and the
// interest were paid, the advance waits, the ticket and FA0000003 are open. Movements come
// newest first, open charges oldest first; descriptions keep their quotes, backslash and TAB
// and lose their line break.
const std::string kQuarter =
    R"j({"empresa": [{"nombre": "ESCUELA KEMPER URGATE", "rfc": "EKU9003173C9", "ciudad": "Villahermosa", )j"
    R"j("pais": "México", "estado": "Tabasco", "cp": "86000", "regimenfiscal": "General de Ley Personas Morales", )j"
    R"j("calle": "Av. Paseo Tabasco 1203, Col. Tabasco 2000", "via_embarque_id": "2"}],)j"
    R"j("cliente": [{"nombre": "LIBRERÍA ÁLVARO OBREGÓN \"EL ESTUDIANTE\", S.A. DE C.V.", )j"
    R"j("domicilio": "Av. Juárez #95Col. CentroVillahermosa, Tabasco", "ciudad": "VILLAHERMOSA", "cp": "86000", )j"
    R"j("rfc": "LAO970423PX5"}],)j"
    R"j("saldos": [{"anticipos": 1500.00, "saldoanterior": 5394.00, "creditos": 6750.36, "cargos": 5173.80, )j"
    R"j("saldoactual": 3817.44, "saldovencido": 5317.44}],)j"
    R"j("saldo": [{"actual": 5317.44, "anticipos": 1500.00, "poracreditar": 1500.00 }],)j"
    R"j("vencido": [{"actual": 3493.92, "prctjactual": 65.71, "dias1_30": 796.92, "prctj_dias1_30": 14.99, )j"
    R"j("dias31_60": 2697.00, "prctj_dias31_60": 50.72, "dias61_mas": 0.00, "prctj_dias61_mas": 0.00 }],)j"
    R"j("porvencer": [{"actual": 1823.52, "prctjactual": 34.29, "dias1_30": 1823.52, "prctj_dias1_30": 34.29, )j"
    R"j("dias31_60": 0.00, "prctj_dias31_60": 0.00, "dias61_mas": 0.00, "prctj_dias61_mas": 0.00 }],)j"
    R"j("detalles0": [{"fecha": "15/12/2023", "concepto": "Cobro por transferencia", "folio": "CT0000002", )j"
    R"j("descripcion": "Pago de FA0000002 e intereses moratorios", "cargos": 0.00, "creditos": 2553.36, )j"
    R"j("saldofinal": 5317.44 , "fecha_vencimiento": "" }],)j"
    R"j("detalles1": [{"fecha": "04/12/2023", "concepto": "Venta", "folio": "FA0000003", )j"
    R"j("descripcion": "Factura: FA0000003", "cargos": 1823.52, "creditos": 0.00, "saldofinal": 7870.80 , )j"
    R"j("fecha_vencimiento": "03/01/2024" }],)j"
    R"j("detalles2": [{"fecha": "28/11/2023", "concepto": "Anticipo", "folio": "AN0000002", )j"
    R"j("descripcion": "Anticipo del pedido\t\"Regreso a clases 2024\"", "cargos": 0.00, "creditos": 1500.00, )j"
    R"j("saldofinal": 6047.28 , "fecha_vencimiento": "" }],)j"
    R"j("detalles3": [{"fecha": "20/11/2023", "concepto": "Cargo por intereses", "folio": "INT000001", )j"
    R"j("descripcion": "Intereses moratorios de FA0000001 (convenio 11\\2023)", "cargos": 180.00, )j"
    R"j("creditos": 180.00, "saldofinal": 6047.28 , "fecha_vencimiento": "20/11/2023" }],)j"
    R"j("detalles4": [{"fecha": "15/11/2023", "concepto": "Venta", "folio": "TM0000001", )j"
    R"j("descripcion": "Venta de mostrador: TM0000001", "cargos": 796.92, "creditos": 0.00, "saldofinal": 5867.28 , )j"
    R"j("fecha_vencimiento": "15/12/2023" }],)j"
    R"j("detalles5": [{"fecha": "20/10/2023", "concepto": "Venta", "folio": "FA0000002", )j"
    R"j("descripcion": "Factura: FA0000002", "cargos": 2373.36, "creditos": 2373.36, "saldofinal": 5070.36 , )j"
    R"j("fecha_vencimiento": "19/11/2023" }],)j"
    R"j("detalles6": [{"fecha": "12/10/2023", "concepto": "Cobro por transferencia", "folio": "CT0000001", )j"
    R"j("descripcion": "Pago de la factura FA0000001, primer vencimientoSPEI \"ref. 771203\"", "cargos": 0.00, )j"
    R"j("creditos": 2697.00, "saldofinal": 2697.00 , "fecha_vencimiento": "" }],)j"
    R"j("CargosVencidos0": [{"FechaCV": "12/09/2023", "ConceptoCV": "Venta", "FolioCV": "FA0000001", )j"
    R"j("VenceCV": "11/11/2023", "CargoCV": 2697.00, "CreditoCV": 2697.00}],)j"
    R"j("CargosVencidos1": [{"FechaCV": "15/11/2023", "ConceptoCV": "Venta", "FolioCV": "TM0000001", )j"
    R"j("VenceCV": "15/12/2023", "CargoCV": 796.92, "CreditoCV": 0.00}],)j"
    R"j("CargosVencidos2": [{"FechaCV": "04/12/2023", "ConceptoCV": "Venta", "FolioCV": "FA0000003", )j"
    R"j("VenceCV": "03/01/2024", "CargoCV": 1823.52, "CreditoCV": 0.00}]})j";

// The aging can be checked by hand at 31/12/2023: 2697.00 due 11/11 is 50 days late, 796.92 due
// 15/12 is 16 days late, and 1823.52 falls due three days later. Overdue is thus 3493.92 and not
// yet due 1823.52, together the balance of 5317.44.
TEST_F(StatementTest, QuarterWithChargesCreditsAdvanceAndAging) {
    const std::string reply = statement("01/10/2023", "31/12/2023", 13);
    EXPECT_EQ(reply, kQuarter);
    // The byte comparison alone would accept malformed JSON if the expected text were malformed
    // too; parsing shows that the escapes decode back to the real tab and quotes.
    const auto json = nlohmann::json::parse(reply);
    EXPECT_EQ(json["detalles2"][0]["descripcion"], "Anticipo del pedido\t\"Regreso a clases 2024\"");
    EXPECT_EQ(json["cliente"][0]["domicilio"], "Av. Juárez #95Col. CentroVillahermosa, Tabasco");

    // Dashes stand for slashes.
    EXPECT_EQ(statement("01-10-2023", "31-12-2023", 13), kQuarter);

    const std::string log = service().readFile("Log_GET_ESTADO_DE_CUENTA.txt");
    // This line comes from the logInput the endpoint hands to its frame, with the key and the
    // client but not the dates.
    EXPECT_NE(log.find("Valor entrada: \r\nDB: " + key() + "  ID de cliente: 13"), std::string::npos) << log;
}

// Client 7 has no documents: every object, zero balances and percentages, nothing listed.
TEST_F(StatementTest, ClientWithoutDocumentsHasZeroBalances) {
    const auto json = nlohmann::json::parse(statement("01-01-2023", "31-12-2023", 7));
    for (const char* member : {"empresa", "cliente", "saldos", "saldo", "vencido", "porvencer"})
        EXPECT_TRUE(json.contains(member)) << member;
    // Exactly the six members above: with no movements and no open charges, neither detalles0 nor
    // CargosVencidos0 is written.
    EXPECT_EQ(json.size(), 6u);
    // The parser keeps the kind of number: 0.00 becomes a float and dumps as 0.0, whereas the
    // unpadded balance below is an integer and dumps as 0.
    EXPECT_EQ(json["vencido"][0]["prctjactual"].dump(), "0.0");
    EXPECT_EQ(json["saldo"][0]["actual"].dump(), "0");
    EXPECT_EQ(json["cliente"][0]["nombre"], "Colegio Ángeles de Querétaro, A.C.");
}

// Differs from client 7 in that the balances have no row at all, which is an ordinary answer and
// not a failure.
TEST_F(StatementTest, UnknownClientHasNoBalancesAndNoErrorLog) {
    EXPECT_EQ(statement("01-10-2023", "31-12-2023", 9999), R"j({ "resultado": "El cliente no tiene facturas." })j");
    // Holds only while no failure has been logged under this label in the same folder, so where
    // the tests share a service this one must run before FailuresNameTheirStep. GoogleTest runs
    // them in the order written unless told to shuffle.
    EXPECT_EQ(errorLogOf("Err-GET_ESTADO_DE_CUENTA"), "");
}

// The error body names how far the statement came: "0" before connecting, "1" at the dates.
TEST_F(StatementTest, FailuresNameTheirStep) {
    // Month 13 is in the end date, which is parsed after the company has been read, hence X1. The
    // message shows slashes because the dashes are replaced before parsing.
    EXPECT_EQ(statement("01-10-2023", "31-13-2023", 13),
              R"j({"resultado":{"mensaje": "'31/13/2023' is not a valid date- X1   ::exception", "status": 500}})j");
    EXPECT_NE(errorLogOf("Err-GET_ESTADO_DE_CUENTA").find("is not a valid date- X1"), std::string::npos);
    // The database name is refused before the step first advances, so the step is still 0.
    EXPECT_EQ(text(call("GET", "GET_ESTADO_DE_CUENTA", {"NOEXISTE", "01-10-2023", "31-12-2023", "13"})),
              R"j({"resultado":{"mensaje": "El nombre de la base de datos es incorrecto.- X0   ::exception", )j"
              R"j("status": 500}})j");
}

// The current balances agree with the statement's running ones: 5070.36 is the balance after the
// movement of 20/10/2023 and 5867.28 the one after 15/11/2023.
TEST_F(StatementTest, CreditBalance) {
    // Nothing was overdue on 31/10/2023; on 15/11/2023 the second half of FA0000001 was,
    // 2697.00 written with its significant digits only.
    EXPECT_EQ(saldoCredito("31/10/2023", 13),
              R"j({"SaldoCredito": {"SaldoVencido": 0, "SaldoActual": 5070.36, "LimiteCredito": 30000} })j");
    EXPECT_EQ(saldoCredito("15/11/2023", 13),
              R"j({"SaldoCredito": {"SaldoVencido": 2697, "SaldoActual": 5867.28, "LimiteCredito": 30000} })j");
    // By the year's end the ticket of 796.92 is overdue as well: 2697.00 + 796.92 = 3493.92, the
    // same figure as the overdue total of the statement.
    EXPECT_EQ(saldoCredito("31/12/2023", 13),
              R"j({"SaldoCredito": {"SaldoVencido": 3493.92, "SaldoActual": 5317.44, "LimiteCredito": 30000} })j");
    // Here an unknown client gets zeros, including the credit limit, where the statement answers
    // with a message.
    EXPECT_EQ(saldoCredito("31/12/2023", 9999),
              R"j({"SaldoCredito": {"SaldoVencido": 0, "SaldoActual": 0, "LimiteCredito": 0} })j");
    EXPECT_NO_THROW(nlohmann::json::parse(saldoCredito("31/12/2023", 13)));
    const std::string log = service().readFile("Log_GET_SALDOCRE.txt");
    // Everything from the first "Valor" to the end must be a single entry, although several calls
    // came before, so the log may not accumulate them. If the word were absent, substr would throw
    // and fail the test.
    EXPECT_EQ(log.substr(log.find("Valor")), "Valor entrada: \r\n" + key() + "\r\n");
    // This endpoint's error body carries no X step, and the accented letter of the bad date must
    // come back intact.
    EXPECT_EQ(saldoCredito("mañana", 13),
              R"j({"resultado":{"mensaje": "'mañana' is not a valid date   ::exception", "status": 500}})j");
}

}  // namespace
