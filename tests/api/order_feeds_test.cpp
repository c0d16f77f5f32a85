// The order, quotation and pending-order feeds over HTTP, on the demo company plus orders of
// the suite's own: A00000012 (created 01/01/2024, fulfilled by invoices, a cancelled invoice,
// an invoiced remission and an order), B00000007 (created 31/12/2023) and B00000009 (2022), quotation
// C00000010 (status "S", turned into order P00000041) and a few more quotations.
#include <gtest/gtest.h>

#include "api/feed_test.h"

namespace {

using feedtest::FeedTest;
using nlohmann::ordered_json;

// The fourteen columns fix the order of the values in each document row below. A row gives its
// type as 'P', 'C', 'F' or 'R', and NULL where the test needs a missing address, salesperson or
// shipping way.
const char* const kDocument =
    "INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLIENTE_ID, DIR_CLI_ID, DIR_CONSIG_ID, ALMACEN_ID, "
    "VENDEDOR_ID, VIA_EMBARQUE_ID, ESTATUS, DESCRIPCION, FECHA_HORA_CREACION, FECHA_HORA_ULT_MODIF) VALUES ";
const char* const kLine =
    "INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, DOCTO_VE_ID, ARTICULO_ID, UNIDADES, UNIDADES_COMPROM, "
    "UNIDADES_SURT_DEV, PRECIO_UNITARIO, PCTJE_DSCTO, NOTAS, POSICION) VALUES ";

// Links two documents, from the source to the one made out of it: order 40001 to invoice 40003,
// for example.
std::string link(int id, int from, int to) {
    return "INSERT INTO DOCTOS_VE_LIGAS (DOCTO_VE_LIGA_ID, DOCTO_VE_FTE_ID, DOCTO_VE_DEST_ID) VALUES (" +
           std::to_string(id) + ", " + std::to_string(from) + ", " + std::to_string(to) + ")";
}

// Links two lines, not two documents, and takes the id of the document link it belongs to: 40901
// is used in both tables. A document link may stand without one, as 40904 and 40905 do, and then
// no quantities are tied together.
std::string lineLink(int id, int from, int to) {
    return "INSERT INTO DOCTOS_VE_LIGAS_DET (DOCTO_VE_LIGA_ID, DOCTO_VE_DET_FTE_ID, DOCTO_VE_DET_DEST_ID) VALUES (" +
           std::to_string(id) + ", " + std::to_string(from) + ", " + std::to_string(to) + ")";
}

// All tests share one set of rows and one Conexion.ini. The rows are only read after the setup,
// but a test that changes the ini has to put it back.
class OrderFeedsTest : public FeedTest {
protected:
    static void SetUpTestSuite() {
        FeedTest::SetUpTestSuite();
        // The copies are strings because two character pointers cannot be joined with +.
        const std::string d = kDocument, l = kLine;
        // Documents come before their lines, and links after both of their ends, so no row names
        // one that is not there yet. CURRENT_TIMESTAMP - 0.01 is a hundredth of a day, about 14
        // minutes ago, which puts those orders inside the window of the last 24 hours.
        addRows({
            d + "(40001, 'P', 'A00000012', '2024-01-01', 2, 302, NULL, 1, NULL, NULL, 'P', "
                "'Pedido \"urgente\" \\ ruta' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'Calle #95', "
                "'2024-01-01 00:00:00', CURRENT_TIMESTAMP)",
            l + "(40101, 40001, 1001, 10, 10, 0, 34.65, 10, 'Entregar \"ya\"', 1)",
            l + "(40102, 40001, 1007, 5, 3, 2, 4.05, 0, NULL, 2)",
            d + "(40002, 'P', 'B00000007', '2023-12-31', 4, 304, 304, 2, 2, 2, 'P', 'Pedido de fin de año', "
                "'2023-12-31 23:59:59', CURRENT_TIMESTAMP)",
            l + "(40201, 40002, 1001, 2, 2, 0, 34.65, 0, 'Nota vieja', 1)",
            l + "(40202, 40002, 1007, 3, 3, 0, 4.05, 0, 'Otra nota', 2)",
            d + "(40009, 'P', 'B00000009', '2022-06-01', 4, 304, 304, 1, 2, NULL, 'P', 'Pedido sin partidas', "
                "'2022-06-01 10:00:00', CURRENT_TIMESTAMP)",
            // What became of A00000012: 12 units invoiced of a line of 10, a cancelled invoice,
            // a remission that was invoiced, one that was not, and an order.
            d + "(40003, 'F', 'FX0000001', '2024-02-10', 2, 302, 302, 1, 1, 1, 'N', NULL, '2024-02-10 09:00:00', NULL)",
            l + "(40301, 40003, 1001, 12, 0, 0, 34.65, 0, NULL, 1)",
            d + "(40004, 'F', 'FX0000002', '2024-02-11', 2, 302, 302, 1, 1, 1, 'C', NULL, '2024-02-11 09:00:00', NULL)",
            l + "(40401, 40004, 1007, 8, 0, 0, 4.05, 0, NULL, 1)",
            d + "(40006, 'R', 'RX0000001', '2024-02-12', 2, 302, 302, 1, 1, 1, 'N', NULL, '2024-02-12 09:00:00', NULL)",
            l + "(40601, 40006, 1007, 1, 0, 0, 4.05, 0, NULL, 1)",
            d + "(40007, 'F', 'FX0000003', '2024-02-13', 2, 302, 302, 1, 1, 1, 'N', NULL, '2024-02-13 09:00:00', NULL)",
            d + "(40008, 'R', 'RX0000002', '2024-02-14', 2, 302, 302, 1, 1, 1, 'N', NULL, '2024-02-14 09:00:00', NULL)",
            d + "(40005, 'P', 'P00000040', CURRENT_DATE, 2, 302, 302, 1, 1, 1, 'P', 'Pedido derivado', "
                "CURRENT_TIMESTAMP - 0.01, CURRENT_TIMESTAMP)",
            l + "(40501, 40005, 1001, 5, 5, 0, 34.65, 0, NULL, 1)",
            link(40901, 40001, 40003),
            lineLink(40901, 40101, 40301),
            link(40902, 40001, 40004),
            lineLink(40902, 40102, 40401),
            link(40903, 40001, 40006),
            lineLink(40903, 40102, 40601),
            link(40904, 40006, 40007),
            link(40905, 40001, 40008),
            link(40906, 40001, 40005),
            lineLink(40906, 40101, 40501),
            // Quotations: C00000010 fulfilled ("S") by order P00000041, three more of today and
            // one last changed in 2020.
            d + "(40010, 'C', 'C00000010', '2024-03-01', 7, 307, NULL, 1, NULL, 2, 'S', "
                "'Cotización \"especial\"' || ASCII_CHAR(13) || ASCII_CHAR(10) || '#10 fin', '2024-03-01 12:00:00', "
                "CURRENT_TIMESTAMP)",
            l + "(40801, 40010, 1022, 10, 0, 0, 249, 5, 'Línea \"A\"', 1)",
            d + "(40011, 'P', 'P00000041', CURRENT_DATE, 7, 307, 307, 1, 2, 2, 'P', 'De la cotización', "
                "CURRENT_TIMESTAMP - 0.01, CURRENT_TIMESTAMP)",
            l + "(40811, 40011, 1022, 15, 15, 0, 249, 5, NULL, 1)",
            link(40907, 40010, 40011),
            lineLink(40907, 40801, 40811),
            d + "(40012, 'C', 'C00000012', CURRENT_DATE, 2, 302, 302, 1, 1, 1, 'P', 'Tercera', CURRENT_TIMESTAMP, "
                "CURRENT_TIMESTAMP)",
            l + "(41201, 40012, 1007, 7, 0, 0, 4.05, 0, NULL, 1)",
            d + "(40013, 'C', 'C00000013', CURRENT_DATE, 2, 302, 302, 1, 1, 1, 'E', 'Cuarta', CURRENT_TIMESTAMP, "
                "CURRENT_TIMESTAMP)",
            d + "(40014, 'C', 'C00000014', CURRENT_DATE, 2, 302, 302, 1, 1, 1, 'C', 'Quinta', CURRENT_TIMESTAMP, "
                "CURRENT_TIMESTAMP)",
            d + "(40015, 'C', 'C00000015', '2020-05-05', 2, 302, 302, 1, 1, 1, 'P', 'Antigua', '2020-05-05 08:00:00', "
                "'2020-05-05 08:00:00')",
        });
    }

    // Expects status 200 whatever the body holds, since a folio error also arrives with 200. Tests
    // about a refused type use call directly, as that one answers 500.
    static ordered_json pending(const std::string& tipo, const std::string& ids) {
        auto reply = call("GET", "PEDIDOS_PENDIENTES", {key(), tipo, ids});
        EXPECT_EQ(reply.status, 200);
        return json(reply);
    }

    // The related documents of an order as "type folio" texts.
    static std::multiset<std::string> related(const ordered_json& order) {
        // A multiset keeps repeated entries, so a document listed twice makes the comparison fail,
        // while the order of the list does not matter. An order without the member
        // doctoRelacionado throws at this point.
        std::multiset<std::string> docs;
        for (const auto& d : order.at("doctoRelacionado"))
            docs.insert(d.at("tipoDocto").get<std::string>() + " " + d.at("folio").get<std::string>());
        return docs;
    }

    // Rewrites the whole file, so the extra lines of an earlier call are gone. They land in the
    // CONEXION section because it is the last one, and an empty text brings back the plain file.
    static void writeIni(const std::string& extra) {
        service().writeFile("Conexion.ini",
                            "[CONEXION]\r\nDATOS=" + database().folder() + "/\r\nUSUARIO=SYSDBA\r\n" + extra);
    }
};

TEST_F(OrderFeedsTest, OrderWithFulfilmentAndLinkedDocuments) {
    // A window of 0 asks for the initial load, so the old orders of the suite are included
    // whatever the day of the run. The 50 is a page size large enough for the orders looked up
    // here.
    auto items = page("PEDIDOS", 50, 0, 0);
    auto order = find(items, "pedido_id", 40001);
    ASSERT_TRUE(order.is_object());
    EXPECT_EQ(order["estatus"], "Pendiente");
    // The line break in the stored description is removed with nothing in its place, so "ruta" and
    // "Calle" run together; the quotes and the backslash survive.
    EXPECT_EQ(order["notas"], "Pedido \"urgente\" \\ rutaCalle #95");
    EXPECT_EQ(order["cliente_id"], 2);
    EXPECT_EQ(order["folio"], "A00000012");
    EXPECT_EQ(order["almacen_id"], 1);
    EXPECT_EQ(order["almacen"], "Almacén General");
    // No shipping way, ship-to address or salesperson: 0, never a member without a value.
    EXPECT_EQ(order["via_embarque_id"], 0);
    EXPECT_EQ(order["via_embarque"], "");
    EXPECT_EQ(order["direccionEnvioId"], 0);
    EXPECT_EQ(order["direccionFacturacionId"], 302);
    EXPECT_EQ(order["vendedorId"], 0);
    EXPECT_EQ(order["fechaCreacion"], "2024-01-01 00:00:00");

    ASSERT_EQ(order["articulos"].size(), 2u);
    const auto& invoiced = order["articulos"][0];
    EXPECT_EQ(invoiced["articulo_id"], 1001);
    // The quantity is the larger of what was ordered and what was invoiced, max(10, 12) = 12, and
    // the surplus 12 - 10 = 2 goes to surtidos_extras. Counting the derived order too would give
    // 17.
    EXPECT_EQ(invoiced["cantidad"], 12.0);  // 10 ordered, 12 invoiced; the order line of 5 does not count
    EXPECT_EQ(invoiced["surtidos_extras"], 2.0);
    // Still the stored UNIDADES_COMPROM of 10; invoicing 12 units does not change it in the reply.
    EXPECT_EQ(invoiced["cantidadPendiente"], 10.0);
    EXPECT_EQ(invoiced["notas"], "Entregar \"ya\"");
    EXPECT_EQ(invoiced["precio"], 34.65);
    EXPECT_EQ(invoiced["totalPorcentajeDescuento"], 10.0);
    const auto& other = order["articulos"][1];
    // With only the remission's unit, max(5, 1) leaves the 5 ordered and no surplus. If the
    // cancelled invoice counted, it would be 8 + 1 = 9 and a surplus of 4.
    EXPECT_EQ(other["cantidad"], 5.0);  // the cancelled invoice's 8 units do not count, the remission's 1 does
    EXPECT_EQ(other["surtidos_extras"], 0.0);
    EXPECT_EQ(other["cantidadSurtida"], 2.0);
    EXPECT_EQ(other["cantidadPendiente"], 3.0);
    EXPECT_EQ(other["notas"], "");

    // The invoiced remission stands as its invoice; orders are not listed by this feed.
    EXPECT_EQ(related(order), (std::multiset<std::string>{"F FX0000001", "F FX0000002", "F FX0000003", "R RX0000002"}));
    // The date of a related document is written day first, without a time. The loop alone would
    // pass if the folio were absent; the comparison above rules that out.
    for (const auto& d : order["doctoRelacionado"]) {
        if (d["folio"] == "FX0000003") {
            EXPECT_EQ(d["fecha"], "13/02/2024");
        }
    }

    // The reply's layout, on an order without lines.
    auto reply = call("GET", "PEDIDOS_PENDIENTES", {key(), "P", "b9"});
    // The short "b9" finds B00000009: the letter is raised to upper case and the number filled
    // with zeros to nine characters. The raw text shows that the total is a bare number with two
    // decimals and that an order without lines has an empty articulos.
    EXPECT_EQ(text(reply),
              "[{\"estatus\": \"Pendiente\",\"articulos\": [],\"notas\": \"Pedido sin partidas\",\"cliente_id\": 4,"
              "\"documento_id\": 40009,\"total\": 0.00,\"folio\": \"B00000009\",\"almacen_id\": 1,"
              "\"almacen\": \"Almacén General\",\"via_embarque_id\": 0,\"via_embarque\": \"\","
              "\"fechaCreacion\": \"2022-06-01 10:00:00\",\"direccionEnvioId\": 304,\"direccionFacturacionId\": 304,"
              "\"vendedorId\": 2,\"doctoRelacionado\": []}]");
    EXPECT_EQ(reply.headerValues("Content-Type").back(), "application/json; charset=ISO-8859-1");
}

// The limit is exact to the second: 40002, created at 23:59:59 on 31/12/2023, loses its notes,
// while 40001, created at 00:00:00 the next day, keeps them in the test above.
TEST_F(OrderFeedsTest, OrdersOf2023WriteNoNotes) {
    auto items = page("PEDIDOS", 50, 0, 0);
    auto old = find(items, "pedido_id", 40002);
    ASSERT_TRUE(old.is_object());
    EXPECT_EQ(old["notas"], "");
    for (const auto& line : old["articulos"]) EXPECT_EQ(line["notas"], "");
    EXPECT_EQ(old["via_embarque"], "Paquetería");
    EXPECT_EQ(find(items, "pedido_id", 40009)["notas"], "Pedido sin partidas");  // no lines: keeps its description

    // The follow-up of the same order writes them.
    auto followed = pending("P", "B7");
    // The size is asserted before element 0 is read, because an empty reply would have none.
    ASSERT_EQ(followed.size(), 1u);
    EXPECT_EQ(followed[0]["notas"], "Pedido de fin de año");
    EXPECT_EQ(followed[0]["articulos"][0]["notas"], "Nota vieja");
}

TEST_F(OrderFeedsTest, PendingOrdersByFolio) {
    auto orders = pending("P", "A12,B7");
    ASSERT_TRUE(orders.is_array());
    // The ids go into a set because the order of the reply is not fixed to that of the folios
    // asked for.
    std::set<long long> ids;
    for (const auto& o : orders) ids.insert(o["documento_id"].get<long long>());
    EXPECT_EQ(ids, (std::set<long long>{40001, 40002}));
    auto a12 = find(orders, "documento_id", 40001);
    // The same order carries its id as documento_id here and as pedido_id in the PEDIDOS feed.
    EXPECT_FALSE(a12.contains("pedido_id"));
    EXPECT_EQ(a12["articulos"][0]["cantidad"], 12.0);
    // Unlike PEDIDOS, this feed also lists the order made from this one, P00000040. Its 5 units
    // still do not count, so the quantity stays at 12.
    EXPECT_EQ(related(a12),
              (std::multiset<std::string>{"F FX0000001", "F FX0000002", "F FX0000003", "R RX0000002", "P P00000040"}));

    // Blanks around the pieces and the type are dropped; folios that name nothing are absent.
    EXPECT_EQ(pending(" P ", " a12 , Z99 ,000000001").size(), 1u);
    // A folio with a quote is only a value: nothing matches and nothing else happens.
    EXPECT_EQ(pending("P", "A'12,'OR''='").dump(), "[]");
    // The suite inserts fifteen documents with ids 40001 to 40015, and all must still be there
    // after the quoted folios. A new document in that range changes this number.
    EXPECT_EQ(firstValue(key(), "SELECT COUNT(*) FROM DOCTOS_VE WHERE DOCTO_VE_ID BETWEEN 40001 AND 40015"), "15");
}

// For a quotation the orders made from it do count, unlike for an order: 10 units were quoted and
// 15 ordered, which gives a quantity of 15 and a surplus of 5.
TEST_F(OrderFeedsTest, PendingQuotationsCountOrdersMadeFromThem) {
    auto quotations = pending("C", "C10");
    ASSERT_EQ(quotations.size(), 1u);
    const auto& q = quotations[0];
    EXPECT_EQ(q["documento_id"], 40010);
    // This feed turns the status "S" into a word, while COTIZACIONES gives the same quotation with
    // the bare code.
    EXPECT_EQ(q["estatus"], "Surtido");
    EXPECT_EQ(q["articulos"][0]["cantidad"], 15.0);
    EXPECT_EQ(q["articulos"][0]["surtidos_extras"], 5.0);
    EXPECT_EQ(related(q), (std::multiset<std::string>{"P P00000041"}));
    EXPECT_EQ(q["via_embarque"], "Paquetería");
    // An order's folio is no quotation.
    EXPECT_EQ(pending("C", "A12").dump(), "[]");
}

// One bad piece refuses the whole request: "A12,,B7" gives no partial answer for its two good
// folios. A comma at the end and an empty text count as an empty piece. The length is measured
// after trimming, so the last case has ten characters, one too many.
TEST_F(OrderFeedsTest, PendingFolioErrors) {
    struct Case {
        const char* ids;
        const char* message;
    } cases[] = {
        {"A12,,B7", "Error: Folio incorrecto"},
        {"A12,", "Error: Folio incorrecto"},
        {"", "Error: Folio incorrecto"},
        {"A123456789", "Error: Folio incorrecto, es mayor a 9 caracteres A123456789"},
        {"A12, A\"12345678 ", "Error: Folio incorrecto, es mayor a 9 caracteres A\"12345678"},
    };
    const int logs = errorLogs("Err-PEDIDOS");
    for (const auto& c : cases) {
        auto reply = call("GET", "PEDIDOS_PENDIENTES", {key(), "C", c.ids});
        EXPECT_EQ(reply.status, 200);
        auto body = json(reply);
        // A folio error answers HTTP 200 and carries its 500 only inside the body, with the
        // offending piece repeated in the message when it is too long.
        EXPECT_EQ(body["resultado"]["mensaje"], std::string("Internal Server Error - ") + c.message + "   ::exception")
            << c.ids;
        EXPECT_EQ(body["resultado"]["status"], 500);
    }
    // One log for each of the five cases; a new case in the table has to raise this number.
    EXPECT_EQ(errorLogs("Err-PEDIDOS"), logs + 5);

    // A type other than "P" or "C", after trimming and with its case, is refused before anything else.
    for (const char* tipo : {" p ", "X", ""}) {
        // Here the HTTP status itself is 500 and the body has a plain "error" member. The type " p
        // " fails for its lower case, not for its blanks, although folios accept lower case.
        auto reply = call("GET", "PEDIDOS_PENDIENTES", {key(), tipo, "A12"});
        EXPECT_EQ(reply.status, 500) << tipo;
        EXPECT_EQ(json(reply)["error"], "Ingrese un tipo de documento valido");
    }
    // The count has not moved since the last check, so a refused type leaves no log.
    EXPECT_EQ(errorLogs("Err-PEDIDOS"), logs + 5);
}

TEST_F(OrderFeedsTest, Quotations) {
    auto items = page("COTIZACIONES", 50, 0, 0);
    // The quantity stays at the 10 quoted, although the order made from it has 15 and
    // PEDIDOS_PENDIENTES reports 15. The total fits the line: 10 x 249 less 5 percent is 2365.50,
    // and times 1.16 that is 2743.98. The NULL address and salesperson come back as 0.
    auto q = find(items, "pedido_id", 40010);
    ASSERT_TRUE(q.is_object());
    // A quotation keeps the code "S"; its description loses its quotes, its line texts keep them.
    EXPECT_EQ(
        q.dump(),
        "{\"estatus\":\"S\",\"articulos\":[{\"articulo_id\":1022,\"cantidad\":10.0,\"notas\":\"Línea \\\"A\\\"\","
        "\"precio\":249.0,\"totalPorcentajeDescuento\":5.0,\"posicion\":1}],\"notas\":\"Cotización especial#10 fin\","
        "\"cliente_id\":7,\"pedido_id\":40010,\"total\":2743.98,\"folio\":\"C00000010\","
        "\"fechaCreacion\":\"2024-03-01 12:00:00\",\"direccionEnvioId\":0,\"direccionFacturacionId\":307,"
        "\"vendedorId\":0}");
    // The codes "E" and "C" are written as words, and neither a closed nor a cancelled quotation
    // is left out of the feed.
    EXPECT_EQ(find(items, "pedido_id", 40013)["estatus"], "Cerrado");
    EXPECT_EQ(find(items, "pedido_id", 40014)["estatus"], "Cancelado");
    EXPECT_EQ(find(items, "pedido_id", 40012)["articulos"][0]["cantidad"], 7.0);
    EXPECT_EQ(find(items, "pedido_id", 40013)["articulos"].size(), 0u);
    EXPECT_TRUE(find(items, "pedido_id", 40015).is_object());  // changed in 2020, after 01/01/1999
}

// The two feeds measure the start date differently. Quotations go by their last change, so 40015,
// last touched in 2020, drops out. Orders go by their creation: 40009 was changed just now but
// created in 2022, and it drops out too.
TEST_F(OrderFeedsTest, InitialLoadStartsOnTheConfiguredDate) {
    writeIni("IO_PET=15/03/2023\r\n");
    auto items = page("COTIZACIONES", 50, 0, 0);
    EXPECT_TRUE(find(items, "pedido_id", 40010).is_object());
    EXPECT_TRUE(find(items, "pedido_id", 40015).is_null());
    // The total must apply the same start date as the page. The comparison works only while all
    // quotations fit in one page of 50.
    EXPECT_EQ(total("COTIZACIONES", 0), static_cast<long long>(items.size()));
    // Orders from the same date on: those of 2023 before it are left out.
    auto orders = page("PEDIDOS", 50, 0, 0);
    EXPECT_TRUE(find(orders, "pedido_id", 40001).is_object());
    EXPECT_TRUE(find(orders, "pedido_id", 40009).is_null());

    // A date that does not read as one starts on 01/01/1999.
    writeIni("IO_PET=mañana\r\n");
    EXPECT_TRUE(find(page("COTIZACIONES", 50, 0, 0), "pedido_id", 40015).is_object());
    // Puts the plain file back for the tests that follow. The checks above are EXPECT, so a failed
    // one does not skip this step.
    writeIni("");
}

TEST_F(OrderFeedsTest, WindowsOfRecentChanges) {
    // Orders created within the last day; a negative window looks ahead of the server's time.
    auto recent = distinctIds(page("PEDIDOS", 50, 0, 24), "pedido_id");
    EXPECT_TRUE(recent.count(40005) && recent.count(40011));
    EXPECT_FALSE(recent.count(40001) || recent.count(40002) || recent.count(40009));
    // With -5 the window starts five hours from now, so no order can have been created since then,
    // and the total has to agree with the empty page.
    EXPECT_TRUE(page("PEDIDOS", 50, 0, -5).empty());
    EXPECT_EQ(total("PEDIDOS", -5), 0);

    // Quotations are chosen by their last change: 40010 dates from March 2024 but was changed when
    // the setup ran, so one hour is enough to include it.
    auto changed = distinctIds(page("COTIZACIONES", 50, 0, 1), "pedido_id");
    EXPECT_TRUE(changed.count(40010) && changed.count(40012));
    EXPECT_FALSE(changed.count(40015));
}

// Comparing distinct ids with a query shows that nothing is missing, but would hide a document
// delivered twice. The comparison of the total with the number of items delivered closes that gap.
// Requiring three pages or more makes sure that paging really took place.
TEST_F(OrderFeedsTest, PagesDeliverEveryDocumentOnce) {
    int pages = 0;
    auto orders = allPages("PEDIDOS", 3, 0, &pages);
    EXPECT_GE(pages, 3);
    // Only orders with status 'P' are expected here, while the quotations below are expected in
    // every status.
    EXPECT_EQ(distinctIds(orders, "pedido_id"),
              idsOf("SELECT DOCTO_VE_ID FROM DOCTOS_VE WHERE TIPO_DOCTO = 'P' AND ESTATUS = 'P'"));
    EXPECT_EQ(total("PEDIDOS", 0), static_cast<long long>(orders.size()));

    auto quotations = allPages("COTIZACIONES", 2, 0, &pages);
    EXPECT_GE(pages, 3);
    EXPECT_EQ(distinctIds(quotations, "pedido_id"), idsOf("SELECT DOCTO_VE_ID FROM DOCTOS_VE WHERE TIPO_DOCTO = 'C'"));
    EXPECT_EQ(total("COTIZACIONES", 0), static_cast<long long>(quotations.size()));

    // "s" asks for a page; a page size below 1 gives an empty page.
    auto reply = call("GET", "COTIZACIONES", {key(), "2", "0", "0", "s"});
    // The flag is accepted in lower case, and the reply holds exactly the two items of the page
    // size.
    EXPECT_EQ(json(reply).size(), 2u);
    EXPECT_TRUE(page("COTIZACIONES", 0, 0, 0).empty());
}

// Both feeds answer HTTP 200 with the 500 inside the body, and their message has a prefix that the
// catalogue lists do not write. Both also log under Err-PEDIDOS, so the two calls add 2 to the
// count taken at the start.
TEST_F(OrderFeedsTest, FailuresAnswerTheFeedsErrorBody) {
    const int logs = errorLogs("Err-PEDIDOS");
    for (const char* method : {"PEDIDOS", "COTIZACIONES"}) {
        auto reply = call("GET", method, {"NOEXISTE", "10", "0", "0", "N"});
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(text(reply),
                  "{\"resultado\":{\"mensaje\": \"Internal Server Error - El nombre de la base de datos "
                  "es incorrecto.   ::exception\", \"status\": 500}}");
    }
    EXPECT_EQ(errorLogs("Err-PEDIDOS"), logs + 2);
}

}  // namespace
