// Point-of-sale documents over HTTP, on the demo company: the portal configuration names
// register 1 (series "TK", next number 2, opened today), cashier 1 and salesperson 1; register 2
// was opened and closed two days ago.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "documento_request.h"
#include "support/files.h"
#include "support/service_fixture.h"

namespace {

using nlohmann::ordered_json;
using zq::test::con;
using zq::test::documentoXml;
using zq::test::Elements;
using zq::test::Linea;

// A header that passes every check, with C0001 as the customer. EachCheckOfTheRequest spoils one
// value at a time with con(), so the other values must stay valid or a case would stop at a
// different check.
Elements encabezadoVenta() {
    return {{"TipoDocumento", "V"},
            {"Cliente", "Público en general"},
            {"ClaveCliente", "C0001"},
            {"Almacen", "Almacén General"},
            {"TipoDescuento", "P"}};
}

// The tests compare row counts and register numbers with values they read at their start, and put
// back the register and the stored procedure they change. ASaleOfTwoLinesAtTheRegister is
// stricter: it expects the literal folio TK0000002, so no sale may have been made at register 1
// before it on the same data.
class PosTest : public testsupport::ServiceTest {
protected:
    // Refusals also arrive as HTTP 200, so the status tells nothing about the sale. Callers must
    // look at the body, through text() for a folio or mensaje() for an error.
    static testsupport::HttpReply venta(const std::string& documento) {
        auto reply = call("POST", "GENERA_DOCUMENTO_VENTAS_PV", {key(), documento});
        EXPECT_EQ(reply.status, 200);
        return reply;
    }
    // The message of an error reply.
    static std::string mensaje(const testsupport::HttpReply& reply) {
        auto body = json(reply);
        // A reply of another shape, such as the folio of a sale that should have been refused,
        // comes back as readable text. The caller's comparison then fails showing the body instead
        // of throwing on a missing member.
        if (!body.is_object() || !body.contains("resultado")) return "<no error reply: " + text(reply) + ">";
        EXPECT_EQ(body["resultado"]["status"], 500);
        return body["resultado"]["mensaje"].get<std::string>();
    }
    static std::string value(const std::string& sql) { return firstValue(key(), sql); }
    static int count(const std::string& table) { return std::stoi(value("SELECT COUNT(*) FROM " + table)); }
    // The number the register's next sale will take, as text, which is why the tests compare it
    // with strings such as "3".
    static std::string consecutivo(int caja) {
        return value("SELECT CONSECUTIVO FROM FOLIOS_CAJAS WHERE TIPO_DOCTO = 'V' AND CAJA_ID = " +
                     std::to_string(caja));
    }
    // There is no WHERE, so every configuration row changes, and the choice holds for later sales
    // until caja(1) is called.
    static void caja(int id) { execute(key(), "UPDATE ZQVXQWEB_CONFIG SET CAJA_ID = " + std::to_string(id)); }
    // Matches on the start of the name, and counts a file in the service's folder whichever call
    // left it there.
    static bool logFile(const std::string& prefix) {
        for (const auto& e : std::filesystem::directory_iterator(service().folder()))
            if (e.path().filename().string().starts_with(prefix)) return true;
        return false;
    }
};

TEST_F(PosTest, ASaleOfTwoLinesAtTheRegister) {
    // The fourth value is the discount percentage. In the line check further down, total and
    // position are joined without a separator: 232.001 is 232.00 at position 1, and 58.002 is
    // 58.00 at position 2.
    auto reply = venta(documentoXml(encabezadoVenta(), {{"CUA-001", "2", "116", "10", "0"}, {"BOT-001", "1", "58"}}));
    EXPECT_EQ(text(reply), "TK0000002");
    EXPECT_EQ(consecutivo(1), "3");
    const std::string id = value("SELECT DOCTO_PV_ID FROM DOCTOS_PV WHERE FOLIO = 'TK0000002'");
    // Net amount: 2 x 116 less 10% is 208.80, plus 58 gives 266.80. Taxes: 16% of 208.80 is 33.41;
    // BOT-001 adds 8% of 58, 4.64, and then 16% of 62.64, 10.02; together 48.07. PERSONA is
    // expected to hold the folio, and 'hoy' replaces the date so that the result does not depend
    // on the day of the run.
    EXPECT_EQ(
        value("SELECT TIPO_DOCTO || CAJA_ID || CAJERO_ID || VENDEDOR_ID || '|' || CLAVE_CLIENTE || '|' || "
              "CLIENTE_ID || '|' || DIR_CLI_ID || '|' || ALMACEN_ID || SUCURSAL_ID || MONEDA_ID || '|' || "
              "ESTATUS || APLICADO || TICKET_EMITIDO || IMPUESTO_INCLUIDO || TIPO_DSCTO || '|' || SISTEMA_ORIGEN "
              "|| '|' || PERSONA || '|' || IIF(FECHA = CAST(FECHA_HORA_CREACION AS DATE), 'hoy', FECHA) || '|' || "
              "IMPORTE_NETO || '|' || TOTAL_IMPUESTOS "
              "FROM DOCTOS_PV WHERE DOCTO_PV_ID = " +
              id),
        "V111|C0001|1|301|111|NSSSP|PV|TK0000002|hoy|266.80|48.07");
    // The lines keep the price as given and units x price as their net total; the discount
    // reaches the totals only, which the ERP computes (here with 16% IVA, and 8% IEPS on BOT-001).
    EXPECT_EQ(
        value("SELECT LIST(CLAVE_ARTICULO || ':' || UNIDADES || 'x' || PRECIO_UNITARIO || '-' || PCTJE_DSCTO || "
              "'=' || PRECIO_TOTAL_NETO || POSICION, ' ') FROM (SELECT * FROM DOCTOS_PV_DET WHERE DOCTO_PV_ID = " +
              id + " ORDER BY POSICION)"),
        "CUA-001:2.00000x116.000000-10.000000=232.001 BOT-001:1.00000x58.000000-0.000000=58.002");
    EXPECT_FALSE(logFile("Log_GENERA_DOCUMENTO_VENTAS_PV"));
}

TEST_F(PosTest, ARegisterWithoutAnOpenOpeningRefusesTheSale) {
    const std::string consecutivo2 = consecutivo(2);
    caja(2);
    auto reply = venta(documentoXml(encabezadoVenta(), {{"CUA-001", "1", "38.5"}}));
    // Register 1 is put back before the reply is examined, so a failing check cannot leave the
    // configuration on register 2.
    caja(1);
    EXPECT_EQ(mensaje(reply),
              "Encabezado: Error al generar el encabezado de la venta. La caja no cuenta con una "
              "apertura en el periodo indicado.   ::exception");
    EXPECT_EQ(consecutivo(2), consecutivo2);
    EXPECT_TRUE(logFile("Log_Err-GET_ESTADO_DE_CUENTA_Fecha_"));
}

// A register without folios, or with a series too long for the folio, is refused instead of
// numbering its sale "000000000" or with the series alone.
TEST_F(PosTest, ARegisterMustHaveAFolioOfItsOwn) {
    execute(key(), "INSERT INTO CAJAS (CAJA_ID, NOMBRE, ALMACEN_ID, SUCURSAL_ID) VALUES (3, 'Caja 3', 1, 1)");
    // The opening, dated one day back, gets the sale past the check that refuses register 2, so
    // that the folio checks are the ones reached.
    execute(key(),
            "INSERT INTO MOVTOS_CAJAS (MOVTO_CAJA_ID, CAJA_ID, CAJERO_ID, TIPO_MOVTO, FECHA_HORA_CREACION) "
            "VALUES (30, 3, 1, 'A', CURRENT_TIMESTAMP - 1)");
    const int documentos = count("DOCTOS_PV");
    caja(3);
    auto sinFolios = venta(documentoXml(encabezadoVenta(), {{"CUA-001", "1", "38.5"}}));
    // Makes room for CAJA, whose four letters are one more than the three the service accepts.
    execute(key(), "ALTER TABLE FOLIOS_CAJAS ALTER SERIE TYPE VARCHAR(5)");
    execute(key(),
            "INSERT INTO FOLIOS_CAJAS (FOLIO_CAJA_ID, CAJA_ID, TIPO_DOCTO, SERIE, CONSECUTIVO) "
            "VALUES (30, 3, 'V', 'CAJA', 7)");
    auto serieLarga = venta(documentoXml(encabezadoVenta(), {{"CUA-001", "1", "38.5"}}));
    caja(1);
    EXPECT_EQ(mensaje(sinFolios),
              "Encabezado: Error al generar el encabezado de la venta. La caja 3 no tiene folios "
              "de venta; configure su serie y su consecutivo.   ::exception");
    EXPECT_EQ(mensaje(serieLarga),
              "Encabezado: Error al generar el encabezado de la venta. La serie CAJA de la caja "
              "3 excede el máximo de 3 caracteres.   ::exception");
    EXPECT_EQ(consecutivo(3), "7");
    EXPECT_EQ(count("DOCTOS_PV"), documentos);
}

// The first line is valid in each case, so the failure comes from the second one. The header, the
// first line and the step of the register's number must all be undone together.
TEST_F(PosTest, AFailureAtTheSecondLineLeavesNothingBehind) {
    const int documentos = count("DOCTOS_PV"), lineas = count("DOCTOS_PV_DET");
    const std::string antes = consecutivo(1);
    struct Case {
        Linea segunda;
        const char* message;
    } cases[] = {
        {{"CUA-001", "1", "38.5", "x"}, "'x' is not a valid floating point value"},
        {{"CUA-001", "1", "38.5", ""}, "'' is not a valid floating point value"},
        {{"NO-EXISTE", "1", "38.5"},
         "Error al generar el detalle del pedido.Error al generar el detalle de la Venta "
         "Mostrador: "},
    };
    for (const Case& c : cases) {
        auto reply = venta(documentoXml(encabezadoVenta(), {{"CUA-001", "1", "38.5"}, c.segunda}));
        // Only the start is compared, because the message goes on after these words.
        EXPECT_TRUE(mensaje(reply).starts_with(c.message)) << mensaje(reply);
    }
    EXPECT_EQ(count("DOCTOS_PV"), documentos);
    EXPECT_EQ(count("DOCTOS_PV_DET"), lineas);
    EXPECT_EQ(consecutivo(1), antes);
}

// The header cases carry no lines, which shows that the header is checked first. The cases with
// c0001 and "almacén general" show that both look-ups distinguish upper and lower case, and a
// single space counts as an empty value.
TEST_F(PosTest, EachCheckOfTheRequest) {
    const int documentos = count("DOCTOS_PV");
    struct Case {
        std::string documento;
        const char* message;
    } cases[] = {
        {documentoXml(con(encabezadoVenta(), "TipoDocumento", " "), {}),
         "El tipo de documento es incorrecto, verifique su información."},
        {documentoXml(con(encabezadoVenta(), "Cliente", ""), {}), "Ingrese el nombre del Cliente."},
        {documentoXml(con(encabezadoVenta(), "ClaveCliente", ""), {}), "Ingrese la clave del Cliente (-.-) "},
        {documentoXml(con(encabezadoVenta(), "ClaveCliente", "<x/>"), {}), "Error al leer la clave del cliente (~.~) "},
        {documentoXml(con(encabezadoVenta(), "Almacen", ""), {}), "Ingrese el nombre del almacén."},
        {documentoXml(con(encabezadoVenta(), "TipoDescuento", ""), {}), "Ingrese el tipo de descuento."},
        {documentoXml(con(encabezadoVenta(), "ClaveCliente", "c0001"), {}),
         "No se encontró ningún cliente con la clave: c0001"},
        {documentoXml(con(encabezadoVenta(), "Almacen", "almacén general"), {}),
         "El almacén almacén general no se encuentra registrado en la empresa."},
        {documentoXml(encabezadoVenta(), {{" ", "1", "38.5"}}), "Ingrese la clave del artículo."},
        {documentoXml(encabezadoVenta(), {{"CUA-001", "0", "38.5"}}), "Ingrese las unidades."},
        {documentoXml(encabezadoVenta(), {{"CUA-001", "1", "-1"}}), "Ingrese el precio unitario."},
        {documentoXml(encabezadoVenta(), {{"CUA-001", "1,5", "38.5"}}), "'1,5' is not a valid floating point value"},
    };
    for (const Case& c : cases) EXPECT_EQ(mensaje(venta(c.documento)), std::string(c.message) + "   ::exception");
    EXPECT_EQ(count("DOCTOS_PV"), documentos);
}

TEST_F(PosTest, ConcurrentSalesAtOneRegisterGetDistinctFolios) {
    const int primero = std::stoi(consecutivo(1));
    constexpr int kSales = 10;
    const std::string xml = documentoXml(encabezadoVenta(), {{"CUA-001", "1", "38.5"}, {"BOT-001", "2", "15"}});
    std::vector<std::string> folios(kSales);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of a vector sized beforehand, so the results need no
    // lock.
    for (int i = 0; i < kSales; ++i) threads.emplace_back([&, i] { folios[i] = text(venta(xml)); });
    for (auto& t : threads) t.join();

    std::set<std::string> distinct(folios.begin(), folios.end()), expected;
    // Starting from 3, ten sales must give exactly TK0000003 to TK0000012. A repeated folio makes
    // the set smaller, and a skipped number or an error message puts a foreign entry in it.
    for (int n = primero; n < primero + kSales; ++n)
        expected.insert("TK" + std::string(7 - std::to_string(n).size(), '0') + std::to_string(n));
    EXPECT_EQ(distinct, expected);
    EXPECT_EQ(consecutivo(1), std::to_string(primero + kSales));
}

// A sale's date, time and creation stamp tell one instant however long its checks take: here the
// look-up of the register's closing takes over a second, so that a second reading of the clock
// would give another time (and near midnight another day).
TEST_F(PosTest, ASalesDateTimeAndCreationStampAreOneInstant) {
    const std::string original = zq::test::demoProcedure("04_inventory.sql", "GET_CIERRE_APERTURA");
    std::string lento = original;
    const std::string inicio = "\nAS\nBEGIN\n";
    const std::size_t at = lento.find(inicio);
    // The edit relies on the script's exact layout, with no variables declared between AS and
    // BEGIN. If that changes, the test stops here, before the procedure is touched.
    ASSERT_NE(at, std::string::npos) << original;
    // CAST('NOW' AS TIMESTAMP) reads the clock at each evaluation, while CURRENT_TIMESTAMP stays
    // fixed during the procedure and the loop would never end. The assignment in the body does
    // nothing; it only gives the loop a statement.
    lento.replace(at, inicio.size(),
                  "\nAS\nDECLARE VARIABLE ZQ_DESDE TIMESTAMP;\nBEGIN\n"
                  "  ZQ_DESDE = CAST('NOW' AS TIMESTAMP);\n"
                  "  WHILE (DATEDIFF(MILLISECOND FROM ZQ_DESDE TO CAST('NOW' AS TIMESTAMP)) < 1500) DO\n"
                  "    ZQ_DESDE = ZQ_DESDE;\n");
    execute(key(), lento);
    const std::string folio = text(venta(documentoXml(encabezadoVenta(), {{"CUA-001", "1", "38.5"}})));
    // The procedure is restored before the ASSERT below, which leaves the test at once on failure
    // and would otherwise keep the slow version in place.
    execute(key(), original);

    ASSERT_TRUE(folio.starts_with("TK")) << folio;
    const std::string where = " FROM DOCTOS_PV WHERE TIPO_DOCTO = 'V' AND FOLIO = '" + folio + "'";
    EXPECT_EQ(value("SELECT HORA" + where), value("SELECT CAST(FECHA_HORA_CREACION AS TIME)" + where));
    EXPECT_EQ(value("SELECT FECHA" + where), value("SELECT CAST(FECHA_HORA_CREACION AS DATE)" + where));
}

}  // namespace
