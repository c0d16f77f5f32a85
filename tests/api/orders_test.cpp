// The order endpoint in its normal mode, the checks of the portal's Documento, and order
// cancellation, over HTTP against the service on a fresh demo company.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "documento_request.h"
#include "platform/text/datetime.h"
#include "platform/text/format.h"
#include "support/files.h"
#include "support/service_fixture.h"

namespace {

using zq::test::con;
using zq::test::documentoXml;
using zq::test::encabezadoPedido;
using zq::test::Linea;

// Each test posts a document over HTTP and then reads the stored rows back with SQL. The tests
// share the company's database, so folio counters, added series and cancelled orders carry over
// from one to the next. That is why the rows added to FOLIOS_VENTAS use separate ids and why the
// order of the tests matters.
class OrdersTest : public testsupport::ServiceTest {
protected:
    // Hands back the raw reply, because some tests compare the exact text or the HTTP status and
    // others only the parsed body.
    static testsupport::HttpReply pedido(const std::string& xml) { return call("POST", "PEDIDOS", {key(), xml}); }
    // The first value comes back as text, so amounts and ids are compared as strings: "363.75",
    // not a number.
    static std::string value(const std::string& sql) { return firstValue(key(), sql); }
    static void run(const std::string& sql) { execute(key(), sql); }
    // The order series of the portal configuration.
    static void serieDePedidos(const std::string& serie) {
        // The change is written to the database and outlasts the test that makes it; TearDown puts
        // the series back.
        run("UPDATE ZQVXQWEB_CONFIG SET SERIE = '" + serie + "' WHERE CONFIG_ID = 1");
    }
    // Takes the message out of an error body. If the reply has none, for example because the order
    // was accepted, the raw text is returned behind a marker, so the comparison fails showing the
    // whole reply instead of throwing on a missing field.
    static std::string mensaje(const testsupport::HttpReply& reply) {
        auto body = json(reply);
        if (!body.is_object() || !body.contains("resultado")) return "<no error body> " + text(reply);
        return body["resultado"]["mensaje"].get<std::string>();
    }
    static int count(const std::string& table) { return std::stoi(value("SELECT COUNT(*) FROM " + table)); }

    // Runs after a failed ASSERT too. Without it the folios beginning with P expected by later
    // tests would be numbered from whatever series the previous test had chosen.
    void TearDown() override { serieDePedidos("P"); }
};

// Follows one order through everything it touches: the exact reply, the header, the totals, the
// lines, the free fields, the folio counter and the log.
TEST_F(OrdersTest, TwoLinesWrittenTotalledAppliedAndEchoed) {
    // CONSECUTIVO is the next number to hand out, not the last one used: 57 here gives PED000057
    // and leaves 58.
    run("INSERT INTO FOLIOS_VENTAS (FOLIO_VENTAS_ID, SISTEMA, TIPO_DOCTO, SERIE, CONSECUTIVO, SUCURSAL_ID) "
        "VALUES (101, 'VE', 'P', 'PED', 57, 1)");
    serieDePedidos("PED");
    // The percent placeholder is sent in lower case here and in upper case in the first line's
    // note; both must be stored as a % sign. The blanks around the description must be gone as
    // well.
    auto enc = con(con(encabezadoPedido(), "Descripcion", "  Pedido al 10_[prcnj]_ de descuento "), "Campo1",
                   "Papelería La Pluma de Oro");
    // This order number has exactly 35 characters, the longest one accepted, and must be stored
    // uncut. An order number also requires its date.
    enc = con(con(enc, "OrdenCompra", "OC-123456789-123456789-123456789-12"), "FechaOrdenCompra", "05/01/2024");
    // Today is the earliest delivery date accepted, so it has to be computed at run time; a fixed
    // date would be refused once it had passed.
    enc = con(enc, "FechaEntrega", text::formatDate(text::now().date));
    // The line totals agree with their parts: 10 x 38.5 less 10% is 346.5, and 2.5 x 6.90 without
    // discount is 17.25.
    const std::string xml = documentoXml(enc, {{"CUA-001", "10", "38.5", "10", "346.5", " Cajas _[PRCNJ]_ cerradas"},
                                               {"ESC-002", "2.5", "6.90", "0", "17.25"}});

    auto reply = pedido("  " + xml + "  ");
    ASSERT_EQ(reply.status, 200);
    const std::string id = value("SELECT DOCTO_VE_ID FROM DOCTOS_VE WHERE FOLIO = 'PED000057' AND TIPO_DOCTO = 'P'");
    // The database assigns the line ids, so they are read back by position to build the expected
    // reply.
    const std::string l1 =
        value("SELECT DOCTO_VE_DET_ID FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = " + id + " AND POSICION = 1");
    const std::string l2 =
        value("SELECT DOCTO_VE_DET_ID FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = " + id + " AND POSICION = 2");
    // Compared as text, not as parsed JSON, so the uneven spacing, the order of the fields and the
    // number format are all fixed: 6.90 is sent and 6.9 comes back.
    EXPECT_EQ(text(reply),
              "{ \"folio\": \"PED000057\", \"TipoDocto\":\"P\", \"Detalle\": [{\"DoctoVeDetId\": " + l1 +
                  ",\"DoctoVeId\": " + id +
                  ",\"ClaveArticulo\": \"CUA-001\",\"ArticuloId\": 1001,\"Unidades\": 10,\"PrecioUnitario\": 38.5,"
                  "\"PorcentajeDscto\": 10,\"PrecioTotalNeto\": 346.5,\"Rol\": \"N\",\"Posicion\": 1},"
                  "{\"DoctoVeDetId\": " +
                  l2 + ",\"DoctoVeId\": " + id +
                  ",\"ClaveArticulo\": \"ESC-002\",\"ArticuloId\": 1008,\"Unidades\": 2.5,\"PrecioUnitario\": 6.9,"
                  "\"PorcentajeDscto\": 0,\"PrecioTotalNeto\": 17.25,\"Rol\": \"N\",\"Posicion\": 2}] }");
    EXPECT_TRUE(json(reply).is_object());

    const std::string where = " FROM DOCTOS_VE WHERE DOCTO_VE_ID = " + id;
    EXPECT_EQ(value("SELECT ESTATUS || APLICADO || TIPO_DOCTO" + where), "PSP");
    // Seven columns are checked in one string. In SQL a NULL in any of them makes the whole
    // concatenation NULL, so a missing id fails the check too.
    EXPECT_EQ(value("SELECT CLIENTE_ID || '/' || ALMACEN_ID || '/' || DIR_CLI_ID || '/' || DIR_CONSIG_ID || '/' || "
                    "VIA_EMBARQUE_ID || '/' || SUCURSAL_ID || '/' || VENDEDOR_ID" +
                    where),
              "2/1/302/302/1/1/1");
    EXPECT_EQ(value("SELECT DESCRIPCION" + where), "Pedido al 10% de descuento");
    EXPECT_EQ(value("SELECT ORDEN_COMPRA" + where), "OC-123456789-123456789-123456789-12");
    EXPECT_EQ(value("SELECT FECHA_ORDEN_COMPRA" + where), "05/01/2024");
    EXPECT_EQ(value("SELECT FECHA_VIGENCIA_ENTREGA" + where), text::formatDate(text::now().date));
    // The totals are the ERP procedure's: the lines net of their discounts, and 16% IVA on each.
    EXPECT_EQ(value("SELECT IMPORTE_NETO" + where), "363.75");
    // 16% of 346.5 is 55.44 and 16% of 17.25 is 2.76, together 58.2 on a net amount of 363.75.
    EXPECT_EQ(value("SELECT TOTAL_IMPUESTOS" + where), "58.2");
    EXPECT_EQ(value("SELECT NOTAS FROM DOCTOS_VE_DET WHERE DOCTO_VE_DET_ID = " + l1), "Cajas % cerradas");
    EXPECT_EQ(value("SELECT UNIDADES_COMPROM FROM DOCTOS_VE_DET WHERE DOCTO_VE_DET_ID = " + l2), "2.5");
    EXPECT_EQ(value("SELECT UF_RAZONSOCIAL FROM LIBRES_PED_VE WHERE DOCTO_VE_ID = " + id), "Papelería La Pluma de Oro");
    EXPECT_EQ(value("SELECT CONSECUTIVO FROM FOLIOS_VENTAS WHERE FOLIO_VENTAS_ID = 101"), "58");

    // The log has to show the company key and the document as input, which lets a request be
    // traced afterwards.
    auto log = zq::test::readFile(service().folder() + "/Log_GENERA_DOCUMENTOS_VENTAS.txt");
    EXPECT_NE(log.find("Valor entrada: \r\nDB: " + key() + "  Docto a generar:   <Documento>"), std::string::npos);
}

TEST_F(OrdersTest, OrderFromAPendingQuotationTakesItsClientAndLinksTheLines) {
    // Only the quotation's folio (as a person types it), the warehouse and the discount type
    // are needed from the header.
    const zq::test::Elements enc = {
        {"TipoDocumento", "P"}, {"FolioCotizacion", " c1 "}, {"Almacen", "Almacén General"}, {"TipoDescuento", "P"}};
    // The last field of each line is the position in the quotation that it comes from. Prices
    // follow the same rule as elsewhere: 30 x 329 less 5% is 9376.5.
    auto reply = pedido(documentoXml(enc, {{"COM-002", "30", "329", "5", "9376.5", "", "1"},
                                           {"COM-001", "10", "249", "5", "2365.5", "", "2"},
                                           {"SER-001", "1", "650", "0", "650", "", "1"}}));
    // One letter leaves eight digits for the number. The expected 6 holds only while no earlier
    // test takes a number from series P; the test before this one uses PED.
    ASSERT_EQ(json(reply)["folio"], "P00000006") << text(reply);
    const std::string id = value("SELECT DOCTO_VE_ID FROM DOCTOS_VE WHERE FOLIO = 'P00000006' AND TIPO_DOCTO = 'P'");
    // None of these values is in the request: the client, its addresses and the shipping method
    // have to come by way of the quotation.
    EXPECT_EQ(value("SELECT CLIENTE_ID || '/' || CLAVE_CLIENTE || '/' || DIR_CLI_ID || '/' || DIR_CONSIG_ID || '/' || "
                    "VIA_EMBARQUE_ID || '/' || SUCURSAL_ID FROM DOCTOS_VE WHERE DOCTO_VE_ID = " +
                    id),
              "7/C0007/307/307/2/1");
    EXPECT_EQ(value("SELECT DOCTO_VE_FTE_ID FROM DOCTOS_VE_LIGAS WHERE DOCTO_VE_DEST_ID = " + id), "30005");
    // The third line names position 1, which holds another article: no line link.
    EXPECT_EQ(value("SELECT LIST(D.DOCTO_VE_DET_FTE_ID) FROM DOCTOS_VE_LIGAS_DET D JOIN DOCTOS_VE_LIGAS L ON "
                    "L.DOCTO_VE_LIGA_ID = D.DOCTO_VE_LIGA_ID WHERE L.DOCTO_VE_DEST_ID = " +
                    id),
              "30501,30502");
    // Two columns in one string: the status is still P, pending, and the user of the last change
    // is SYSDBA. The pending status is what allows the second order below.
    EXPECT_EQ(value("SELECT ESTATUS || USUARIO_ULT_MODIF FROM DOCTOS_VE WHERE DOCTO_VE_ID = 30005"), "PSYSDBA");

    // A quotation may be turned into several orders one after the other.
    reply = pedido(documentoXml(enc, {{"COM-002", "5", "329", "5", "1562.75", "", "1"}}));
    EXPECT_EQ(json(reply)["folio"], "P00000007") << text(reply);
    // One link per order: the second order adds its own and leaves the first one in place.
    EXPECT_EQ(value("SELECT COUNT(*) FROM DOCTOS_VE_LIGAS WHERE DOCTO_VE_FTE_ID = 30005"), "2");
}

// The kit line has role J and its components role C; an ordinary line has role N. Component units
// are multiplied by the kits ordered: for 2 kits, 6, 4 and 2 units mean 3, 2 and 1 per kit.
TEST_F(OrdersTest, AKitLineIsExplodedIntoItsComponentsUnlessTheKitIsStocked) {
    auto reply = pedido(documentoXml(encabezadoPedido(), {{"PAQ-001", "2", "129", "0", "258"}}));
    auto body = json(reply);
    ASSERT_TRUE(body.contains("Detalle")) << text(reply);
    EXPECT_EQ(body["Detalle"][0]["Rol"], "J");
    const std::string id = body["Detalle"][0]["DoctoVeId"].dump();
    // The inner query sorts by position so that LIST joins the lines in that order, and the cast
    // drops the decimals from the units.
    EXPECT_EQ(value("SELECT LIST(CLAVE_ARTICULO || ':' || ROL || ':' || CAST(UNIDADES AS INTEGER), ' ') FROM "
                    "(SELECT * FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = " +
                    id + " ORDER BY POSICION)"),
              "PAQ-001:J:2 CUA-001:C:6 ESC-001:C:4 ESC-006:C:2");

    run("UPDATE ARTICULOS SET ES_ALMACENABLE = 'S' WHERE ARTICULO_ID = 1062");
    body = json(pedido(documentoXml(encabezadoPedido(), {{"PAQ-001", "2", "129", "0", "258"}})));
    // The flag is put back before the reply is examined, because the article's row outlives the
    // test and a stocked kit is no longer exploded.
    run("UPDATE ARTICULOS SET ES_ALMACENABLE = 'N' WHERE ARTICULO_ID = 1062");
    EXPECT_EQ(body["Detalle"][0]["Rol"], "N");
    EXPECT_EQ(value("SELECT COUNT(*) FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = " + body["Detalle"][0]["DoctoVeId"].dump()),
              "1");
}

TEST_F(OrdersTest, EchoedTextsAreEscaped) {
    // Gives article 1001, the one CUA-001 names, a second key holding a double quote and a
    // backslash, the two characters that would break a JSON string if echoed as they are.
    run("INSERT INTO CLAVES_ARTICULOS (CLAVE_ARTICULO_ID, CLAVE_ARTICULO, ARTICULO_ID, ROL_CLAVE_ART_ID) "
        "VALUES (95001, 'CUA\"1\\x', 1001, 18)");
    auto reply = pedido(documentoXml(encabezadoPedido(), {{"CUA\"1\\x", "1", "38.5", "0", "38.5"}}));
    auto body = json(reply);
    ASSERT_TRUE(body.contains("Detalle")) << text(reply);
    // Parsing has to give back the very key that was sent, which shows that both characters were
    // escaped, and escaped once.
    EXPECT_EQ(body["Detalle"][0]["ClaveArticulo"], "CUA\"1\\x");

    // So is a failure's message that carries the key.
    reply = pedido(documentoXml(encabezadoPedido(), {{"NO\"HAY", "1", "1", "0", "1"}}));
    EXPECT_EQ(mensaje(reply), "El artículo con clave NO\"HAY no se encuentra registrado.   ::exception");
}

// Each case spoils one part of an otherwise valid request, so the message can be blamed on that
// part alone. No case may store a document or use up a folio.
TEST_F(OrdersTest, EveryCheckOfTheRequest) {
    const std::vector<Linea> linea = {{"CUA-001", "1", "38.5", "0", "38.5"}};
    struct Case {
        std::string xml;
        std::string message;
    };
    // Sets a single header field. Values such as "<a>b</a>" go in as markup, which makes the field
    // unreadable rather than empty and brings a different message.
    auto header = [&](const std::string& name, const std::string& v) {
        return documentoXml(con(encabezadoPedido(), name, v), linea);
    };
    auto line = [&](Linea l) { return documentoXml(encabezadoPedido(), {l}); };
    // Several values sit right at a limit: 36 characters is the first length refused, and
    // 31/02/2099 lies in the future, so it fails as a date and not as a past delivery. The
    // messages are compared letter by letter, their spelling included.
    const std::vector<Case> cases = {
        {header("TipoDocumento", " "), "El tipo de documento es incorrecto, verifique su información."},
        {header("TipoDocumento", "P<x/>"), "Error el tipo de documento r."},
        {header("SucursalID", "uno"), "El Id de la sucursal es incorrecto."},
        {header("ViaEmbarqueID", ""), "El Id de la vía de embarque es incorrecto."},
        {header("ViaEmbarqueID", "1.5"), "El Id de la vía de embarque es incorrecto."},
        {header("DirCliID", "x"), "El Id de la dirección de envio es incorrecto."},
        {header("DirFacID", ""), "El Id de la dirección de facturación es incorrecto."},
        {header("Cliente", ""), "Ingrese el nombre del Cliente."},
        {header("Cliente", "<a>b</a>"), "Error al leer el nombre del cliente."},
        {header("ClaveCliente", "  "), "Ingrese la clave del Cliente."},
        {header("ClaveCliente", "<a/><b/>"), "Error al leer la clave del cliente."},
        {header("FechaEntrega", "01/01/2001"),
         "Le fecha entrega es incorrecta. La fecha de entrega es menor al día de hoy."},
        {header("FechaEntrega", "31/02/2099"), "Le fecha entrega es incorrecta. '31/02/2099' is not a valid date"},
        {header("OrdenCompra", std::string(36, 'X')),
         "El folio de la orden de compra excede el máximo de 35 caracteres."},
        {header("OrdenCompra", "OC-1"), "Indique la fecha de la orden de compra."},
        {documentoXml(con(con(encabezadoPedido(), "OrdenCompra", "OC-1"), "FechaOrdenCompra", "2024-01-05"), linea),
         "El formato de la fecha es incorrecto. Formato permitido: dd/mm/yyyy"},
        {header("Almacen", ""), "Ingrese el nombre del almacén."},
        {header("Almacen", "<n>x</n>"), "Error al leer el nombre del almacén."},
        {header("Almacen", "Bodega Norte"), "El almacén Bodega Norte no se encuentra registrado en la empresa."},
        {header("TipoDescuento", ""), "Ingrese el tipo de descuento."},
        {header("FolioCotizacion", "C99"), "El estatus de la cotización es diferente a pendiente."},
        {line({" ", "1", "1"}), "Ingrese la clave del artículo."},
        {line({"CUA-001", "0", "1"}), "Ingrese las unidades."},
        {line({"CUA-001", "-2", "1"}), "Ingrese las unidades."},
        {line({"CUA-001", "1,5", "1"}), "'1,5' is not a valid floating point value"},
        {line({"CUA-001", "1", "0"}), "Ingrese el precio unitario."},
        {line({"CUA-001", "1", "diez"}), "'diez' is not a valid floating point value"},
        {line({"XYZ-999", "1", "1"}), "El artículo con clave XYZ-999 no se encuentra registrado."},
        {line({"CUA-001", "1", "1", ""}), "'' is not a valid floating point value"},
        {line({"CUA-001", "1", "1", "0", "n/a"}), "'n/a' is not a valid floating point value"},
        {"<Documento><Encabezado>", "XML parse error"},
    };
    const int documentos = count("DOCTOS_VE");
    const std::string consecutivo = value("SELECT CONSECUTIVO FROM FOLIOS_VENTAS WHERE FOLIO_VENTAS_ID = 1");
    for (const auto& c : cases) {
        auto reply = pedido(c.xml);
        // A refused order is still answered with status 200; only the body tells success from
        // failure.
        EXPECT_EQ(reply.status, 200);
        const std::string m = mensaje(reply);
        // Only the start is compared for broken XML, since the rest of the message is the parser's
        // own detail.
        if (c.message == "XML parse error") EXPECT_TRUE(m.starts_with("XML parse error")) << m;
        else EXPECT_EQ(m, c.message + "   ::exception") << c.xml;
    }
    EXPECT_EQ(count("DOCTOS_VE"), documentos);
    // An unchanged counter means that refused requests leave no gaps in the folios.
    EXPECT_EQ(value("SELECT CONSECUTIVO FROM FOLIOS_VENTAS WHERE FOLIO_VENTAS_ID = 1"), consecutivo);
    EXPECT_FALSE(zq::test::readFile(service().folder() + "/Log_GENERA_DOCUMENTOS_VENTAS.txt").empty());

    // What passes: an order number of exactly 35 characters, a delivery today, a blank branch
    // (the first one) and an unreadable salesperson (the client's).
    auto enc = con(con(encabezadoPedido(), "OrdenCompra", std::string(35, 'X')), "FechaOrdenCompra", "5/1/2024");
    enc = con(con(con(enc, "FechaEntrega", text::formatDate(text::now().date)), "SucursalID", " "), "VendedorID", "x");
    auto reply = pedido(documentoXml(enc, linea));
    // The order date in this request, 5/1/2024, has no leading zeros and is accepted too, while
    // 2024-01-05 was refused above.
    EXPECT_TRUE(json(reply).contains("folio")) << text(reply);
}

// An order is stored whole or not at all. The counts cover the header, the lines, the free fields
// and the folio counter, so a partial write in any of them shows.
TEST_F(OrdersTest, AFailingSecondLineLeavesNothingBehind) {
    const int documentos = count("DOCTOS_VE"), lineas = count("DOCTOS_VE_DET"), libres = count("LIBRES_PED_VE");
    const std::string consecutivo = value("SELECT CONSECUTIVO FROM FOLIOS_VENTAS WHERE FOLIO_VENTAS_ID = 1");
    // The first line is valid and only the second one's discount cannot be read. Campo1 is filled
    // in so that the free-fields row is at stake as well.
    auto reply = pedido(documentoXml(con(encabezadoPedido(), "Campo1", "Libre"),
                                     {{"CUA-001", "1", "38.5", "0", "38.5"}, {"CUA-001", "1", "38.5", "x", "38.5"}}));
    EXPECT_EQ(mensaje(reply), "'x' is not a valid floating point value   ::exception");
    EXPECT_EQ(count("DOCTOS_VE"), documentos);
    EXPECT_EQ(count("DOCTOS_VE_DET"), lineas);
    EXPECT_EQ(count("LIBRES_PED_VE"), libres);
    EXPECT_EQ(value("SELECT CONSECUTIVO FROM FOLIOS_VENTAS WHERE FOLIO_VENTAS_ID = 1"), consecutivo);

    bool errorLog = false;
    // The error log's name goes on after this prefix, so the folder is searched instead of opening
    // a fixed name.
    for (const auto& e : std::filesystem::directory_iterator(service().folder()))
        errorLog = errorLog || e.path().filename().string().starts_with("Log_Err-GENERA_DOCUMENTOS_VENTAS_Fecha_");
    EXPECT_TRUE(errorLog);
}

TEST_F(OrdersTest, ConcurrentOrdersOfOneSeriesGetDistinctConsecutiveFolios) {
    run("INSERT INTO FOLIOS_VENTAS (FOLIO_VENTAS_ID, SISTEMA, TIPO_DOCTO, SERIE, CONSECUTIVO, SUCURSAL_ID) "
        "VALUES (102, 'VE', 'P', 'WEB', 1, 1)");
    serieDePedidos("WEB");
    constexpr int kOrders = 20;
    const std::string xml =
        documentoXml(encabezadoPedido(), {{"CUA-001", "1", "38.5", "0", "38.5"}, {"ESC-002", "3", "6.9", "0", "20.7"}});
    // Sized before the threads start: each thread writes only its own element, so no lock is
    // needed and the vector never reallocates under them.
    std::vector<std::string> folios(kOrders);
    std::vector<std::thread> threads;
    // The index is captured by value, because the loop goes on changing it while the threads run.
    for (int i = 0; i < kOrders; ++i) threads.emplace_back([&, i] { folios[i] = text(pedido(xml)); });
    for (auto& t : threads) t.join();

    std::set<std::string> distinct;
    for (const auto& reply : folios) {
        // Parsing without exceptions turns a bad reply into a value that is not an object, and the
        // ASSERT then prints the raw text.
        auto body = nlohmann::json::parse(reply, nullptr, false);
        ASSERT_TRUE(body.is_object() && body.contains("folio")) << reply;
        distinct.insert(body["folio"].get<std::string>());
    }
    std::set<std::string> expected;
    // Three letters leave six digits, padded with zeros: 7 gives WEB000007 and 20 gives WEB000020.
    for (int i = 1; i <= kOrders; ++i)
        expected.insert("WEB" + std::string(6 - std::to_string(i).size(), '0') + std::to_string(i));
    // Equal sets rule out both faults at once: a repeated folio would leave fewer than 20
    // elements, and a skipped one would put a number outside the expected range.
    EXPECT_EQ(distinct, expected);
    EXPECT_EQ(value("SELECT CONSECUTIVO FROM FOLIOS_VENTAS WHERE FOLIO_VENTAS_ID = 102"), std::to_string(kOrders + 1));
}

// An ERP transaction that altered a procedure the order does not run (the client feed's
// balances) and is left open: the order takes no procedure up meanwhile (its attachment holds the
// ones it runs), so it is stored as usual, once, with the next folio. (An order that takes one up
// while a change is open is refused: ProcedureChange.DuringAChangeLeftOpenACallIsAnsweredRightOrRefused.)
TEST_F(OrdersTest, AnOrderWhileAnUpdateOfAnotherProcedureIsLeftOpenIsStoredOnce) {
    run("INSERT INTO FOLIOS_VENTAS (FOLIO_VENTAS_ID, SISTEMA, TIPO_DOCTO, SERIE, CONSECUTIVO, SUCURSAL_ID) "
        "VALUES (110, 'VE', 'P', 'UPD', 1, 1)");
    serieDePedidos("UPD");
    const std::string xml = documentoXml(encabezadoPedido(), {{"CUA-001", "1", "38.5", "0", "38.5"}});
    // This first order has to come before the change: it makes the service take up the procedures
    // an order runs, so the second order does not need to do so while the change is open.
    ASSERT_EQ(pedido(xml).status, 200);  // UPD000001
    const int orders = count("DOCTOS_VE");
    // A connection apart from the service's plays the part of the ERP; its transaction stays open,
    // with the procedure altered, while the order is posted.
    db::Connection erp = connect(key());
    db::Transaction update(erp);
    update.start();
    db::Statement alter(update);
    alter.sql(zq::test::demoProcedure("05_receivables.sql", "ORSP_CL_AUX_CLI_EX")).execute();

    const testsupport::HttpReply reply = pedido(xml);
    // Ended before the checks, so that a failing ASSERT does not leave the change open and the
    // queries below run without it.
    update.rollback();
    EXPECT_EQ(reply.status, 200);
    const auto body = json(reply);
    ASSERT_TRUE(body.is_object() && body.contains("folio")) << text(reply);
    EXPECT_EQ(body["folio"], "UPD000002");
    EXPECT_EQ(count("DOCTOS_VE"), orders + 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM DOCTOS_VE WHERE FOLIO = 'UPD000002'"), "1");
    // The counter started at 1 and two orders were stored, so it must be 3. A hidden second
    // attempt that took another number would show here even if only one order had been kept.
    EXPECT_EQ(value("SELECT CONSECUTIVO FROM FOLIOS_VENTAS WHERE FOLIO_VENTAS_ID = 110"), "3");
}

TEST_F(OrdersTest, TheSeriesWithoutLettersAndSeriesThatNameNoFolio) {
    // Folios are nine characters long, letters and digits together. The series "@" adds no
    // letters, so 58 fills all nine places: 000000058.
    run("INSERT INTO FOLIOS_VENTAS (FOLIO_VENTAS_ID, SISTEMA, TIPO_DOCTO, SERIE, CONSECUTIVO, SUCURSAL_ID) "
        "VALUES (103, 'VE', 'P', '@', 58, 1)");
    serieDePedidos("@");
    const std::vector<Linea> linea = {{"CUA-001", "1", "38.5", "0", "38.5"}};
    EXPECT_EQ(json(pedido(documentoXml(encabezadoPedido(), linea)))["folio"], "000000058");

    // A document type other than "P" and "C" has no configured series; an empty series
    // numbers nothing and writes nothing.
    const int documentos = count("DOCTOS_VE");
    EXPECT_EQ(mensaje(pedido(documentoXml(con(encabezadoPedido(), "TipoDocumento", "X"), linea))),
              "Error al generar el encabezado.\rError: Insertar encabezadoSerie: La serie del documento está vacía; "
              "configure una serie de una a tres letras.\r Version BD: 2020   ::exception");
    // A series with no row in FOLIOS_VENTAS is refused by name, unlike the empty series above,
    // which has its own message.
    serieDePedidos("ZZ");
    EXPECT_EQ(mensaje(pedido(documentoXml(encabezadoPedido(), linea))),
              "Error al generar el encabezado.\rError: Insertar encabezadoSerie: No existe la serie ZZ.\r Version BD: "
              "2020   ::exception");
    EXPECT_EQ(count("DOCTOS_VE"), documentos);
    // Of the three requests only the first took a number, from 58 to 59.
    EXPECT_EQ(value("SELECT CONSECUTIVO FROM FOLIOS_VENTAS WHERE FOLIO_VENTAS_ID = 103"), "59");
}

TEST_F(OrdersTest, TheErpVersionDecidesTheHeaderAndTheConnection) {
    // The service picks up the rewritten file without a restart, so each request runs under the
    // version written just before it.
    service().writeFile("Conexion.ini",
                        "[CONEXION]\r\nDATOS=" + database().folder() + "/\r\nUSUARIO=SYSDBA\r\nVERSIONMSP=2019\r\n");
    auto reply = pedido(documentoXml(encabezadoPedido(), {{"CUA-001", "1", "38.5", "0", "38.5"}}));
    auto failed = pedido(documentoXml(con(encabezadoPedido(), "ClaveCliente", "C9999"), {}));
    service().writeFile("Conexion.ini",
                        "[CONEXION]\r\nDATOS=" + database().folder() + "/\r\nUSUARIO=SYSDBA\r\nVERSIONMSP=2021\r\n");
    auto refused = pedido(documentoXml(encabezadoPedido(), {}));
    // The file is restored before anything is checked, so a failing ASSERT cannot leave the later
    // tests with version 2021, which refuses to connect.
    service().writeFile("Conexion.ini", "[CONEXION]\r\nDATOS=" + database().folder() + "/\r\nUSUARIO=SYSDBA\r\n");
    auto folio = json(reply)["folio"];
    ASSERT_TRUE(folio.is_string()) << text(reply);
    // With version 2019 the order is stored without a branch; COALESCE turns that NULL into -1 so
    // it can be compared as text.
    EXPECT_EQ(value("SELECT COALESCE(SUCURSAL_ID, -1) FROM DOCTOS_VE WHERE TIPO_DOCTO = 'P' AND FOLIO = '" +
                    folio.get<std::string>() + "'"),
              "-1");
    // A key that names no client leaves the client 0, which the database refuses.
    EXPECT_TRUE(mensaje(failed).starts_with("Error al generar el encabezado.\rError: Insertar encabezado"))
        << mensaje(failed);
    EXPECT_NE(mensaje(failed).find("\r Version BD: 2019   ::exception"), std::string::npos) << mensaje(failed);
    EXPECT_EQ(mensaje(refused), "Conexión:Version 2021 incorrecta para establecer conexion   ::exception");
}

TEST_F(OrdersTest, Cancellation) {
    auto cancela = [](const std::string& folio) { return text(call("POST", "CANCELA_DOCUMENTO", {key(), folio})); };
    // A short folio is completed before the search: "p1" becomes P00000001, as the next call with
    // the full folio confirms by finding the order already cancelled.
    EXPECT_EQ(cancela("p1"), "Cancelado");
    EXPECT_EQ(value("SELECT ESTATUS || APLICADO FROM DOCTOS_VE WHERE DOCTO_VE_ID = 30001"), "CS");
    EXPECT_EQ(cancela("P00000001"), "El pedido ya se encuentra cancelado.");
    EXPECT_EQ(cancela("P4"), "No es posible cancelar un pedido surtido.");
    // C00000001 exists, but as a quotation. Cancellation looks only among orders, and the
    // quotation must stay pending.
    EXPECT_EQ(cancela("c1"), "El pedido C00000001 no se encuentra registrado.");
    EXPECT_EQ(value("SELECT ESTATUS FROM DOCTOS_VE WHERE DOCTO_VE_ID = 30005"), "P");
    // A series has at most three letters, so "ABCD1" forms no folio and the message has an empty
    // space where the folio would go.
    EXPECT_EQ(cancela("ABCD1"), "El pedido  no se encuentra registrado.");

    auto log = zq::test::readFile(service().folder() + "/Log_CANCELA_DOCUMENTO.txt");
    // The log keeps the folio as it was received, even though the reply could not name it.
    EXPECT_NE(log.find("Valor entrada: \r\n" + key() + "  ABCD1\r\n"), std::string::npos) << log;
}

}  // namespace
