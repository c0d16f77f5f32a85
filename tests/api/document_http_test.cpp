// A client's document lists and a document's detail over HTTP, on client 13 of the demo
// company (db/demo/06_account_history.sql): sales and point-of-sale invoices, a remission
// invoiced later, a cancelled invoice.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "support/service_fixture.h"

namespace {

// Helpers for the filtered list: documents returns the reply's exact text, for comparing format,
// and folios reduces it to the folios, for comparing selection and order.
class DocumentListTest : public testsupport::ServiceTest {
protected:
    // The values travel in the order the endpoint takes them, with the client last although it is
    // a number here. The dates are day-month-year text and go out unchecked, so a test can send
    // words or impossible dates.
    static std::string documents(const std::string& estatus, const std::string& tipo, const std::string& inicio,
                                 const std::string& fin, const std::string& folio, int cliente) {
        return text(
            call("GET", "GET_DOCUMENTOS_CLIENTE", {key(), estatus, tipo, inicio, fin, folio, std::to_string(cliente)}));
    }
    // Keeps the order of the reply, so comparing the result checks the sorting as well as the
    // filter. It expects an array whose items have a folio; "[]" gives an empty vector, and the
    // error object must be compared as text instead.
    static std::vector<std::string> folios(const std::string& reply) {
        std::vector<std::string> out;
        for (const auto& item : nlohmann::json::parse(reply)) out.push_back(item["folio"]);
        return out;
    }
};

TEST_F(DocumentListTest, InvoicesOfAClientNewestFirstWithTheNameInSmallLetters) {
    // In a raw string the backslashes are real characters, so this is the name as it is escaped in
    // the reply. Parsing the reply further down turns it back into plain quotes.
    const std::string name = R"j(librería álvaro obregón \"el estudiante\", s.a. de c.v.)j";
    const std::string reply = text(call("GET", "GET_DOCTOS_VE_CLI", {key(), "13"}));
    // The comparison is on the whole text, so spacing counts too, such as the blank before each
    // closing brace. Dates are day first here: 06/02/2024 is 6 February, which puts FPM000002
    // ahead of 4 December. The cancelled FA0000004 and the remission RA0000001 must not appear.
    EXPECT_EQ(reply, R"j([{"docto_id": 22001, "nombrecliente": ")j" + name +
                         R"j(", "fecha": "06/02/2024", "folio": "FPM000002" },)j"
                         R"j({"docto_id": 16004, "nombrecliente": ")j" +
                         name +
                         R"j(", "fecha": "04/12/2023", "folio": "FA0000003" },)j"
                         R"j({"docto_id": 16502, "nombrecliente": ")j" +
                         name +
                         R"j(", "fecha": "15/11/2023", "folio": "FPM000001" },)j"
                         R"j({"docto_id": 16003, "nombrecliente": ")j" +
                         name +
                         R"j(", "fecha": "20/10/2023", "folio": "FA0000002" },)j"
                         R"j({"docto_id": 16001, "nombrecliente": ")j" +
                         name + R"j(", "fecha": "12/09/2023", "folio": "FA0000001" }])j");
    EXPECT_EQ(nlohmann::json::parse(reply)[0]["nombrecliente"],
              "librería álvaro obregón \"el estudiante\", s.a. de c.v.");

    // A client without invoices gets an object with a message, not an empty array, so a caller has
    // to tell the two shapes apart.
    EXPECT_EQ(text(call("GET", "GET_DOCTOS_VE_CLI", {key(), "7"})),
              R"j({"resultado": "El cliente no tiene facturas" })j");
}

// Invoices and remissions of the period with their state in the ERP: the cancelled invoice
// shows "C", the invoiced remission its own status and no charge, the point-of-sale invoice the
// charge of the ticket it was made from; balances are today's (the credit note of January
// lowered FA0000003's).
TEST_F(DocumentListTest, InvoicesAndRemissionsWithDueDatesAndBalances) {
    // The period is sent day first, but the reply writes its dates month first: "12/04/2023" is 4
    // December. Kind "F" brings remissions as well, marked "R". FPM000002, of 6 February 2024,
    // falls outside the period.
    const std::string reply = documents("xprcntjx", "F", "01-09-2023", "31-01-2024", "", 13);
    // Due dates can be checked by hand: FA0000003 is due 30 days after 4 December, on 3 January,
    // and FA0000001 60 days after 12 September, on 11 November. The credit note took 127.60 off
    // FA0000003, 1823.52 down to 1695.92. The remission has neither "fechaVencimiento" nor
    // "saldo". The slash in "Limpieza \/ higiene" is escaped in the reply, which parsing would
    // hide.
    EXPECT_EQ(
        reply,
        R"j([{"fecha": "12/04/2023 09:15:47", "tipo": "F", "folio": "FA0000003", "estatus": "N", )j"
        R"j("importe": "1823.52", "xml": "S", "pdf": "16004", )j"
        R"j("descripcion": "Limpieza \/ higiene: pedido de diciembre", "fechaVencimiento": "01/03/2024", )j"
        R"j("saldo": "1695.92"},)j"
        R"j({"fecha": "11/15/2023 12:36:40", "tipo": "F", "folio": "FPM000001", "estatus": "N", )j"
        R"j("importe": "796.92", "xml": "S", "pdf": "16502", "descripcion": "Factura del ticket TM0000001", )j"
        R"j("fechaVencimiento": "12/15/2023", "saldo": "796.92"},)j"
        R"j({"fecha": "11/08/2023 17:05:12", "tipo": "F", "folio": "FA0000004", "estatus": "C", )j"
        R"j("importe": "754.00", "xml": "S", "pdf": "16005", )j"
        R"j("descripcion": "Instalación de equipo (cancelada: datos fiscales erróneos)", )j"
        R"j("fechaVencimiento": "11/08/2023", "saldo": "0.00"},)j"
        R"j({"fecha": "10/20/2023 11:40:05", "tipo": "F", "folio": "FA0000002", "estatus": "N", )j"
        R"j("importe": "2373.36", "xml": "S", "pdf": "16003", "descripcion": "Factura de la remisión RA0000001", )j"
        R"j("fechaVencimiento": "11/19/2023", "saldo": "0.00"},)j"
        R"j({"fecha": "10/05/2023 16:02:10", "tipo": "R", "folio": "RA0000001", "estatus": "F", )j"
        R"j("importe": "2373.36", "xml": "N", "pdf": "16002", "descripcion": "Remisión de papelería"},)j"
        R"j({"fecha": "09/12/2023 10:24:31", "tipo": "F", "folio": "FA0000001", "estatus": "N", )j"
        R"j("importe": "5394.00", "xml": "S", "pdf": "16001", "descripcion": "Papel y mantenimiento de \"septiembre\"", )j"
        R"j("fechaVencimiento": "11/11/2023", "saldo": "2697.00"}])j");
    EXPECT_EQ(nlohmann::json::parse(reply).size(), 6u);
    const std::string log = service().readFile("Log_GET_DOCUMENTOS_CLIENTE.txt");
    // Compares from the first "Valor" to the end of the file. What the log holds before it is
    // ignored, but a second entry after it would fail the test. The folio is blank because none
    // was asked for.
    EXPECT_EQ(log.substr(log.find("Valor")), "Valor entrada: \r\nDB: " + key() + "  Folio de docto: \r\n");
}

TEST_F(DocumentListTest, FiltersByStatusKindAndFolio) {
    // The invoices of the period with status "N". The cancelled FA0000004 has "C" and the
    // remission RA0000001 has "F", so the status filter drops both.
    const std::vector<std::string> normal{"FA0000003", "FPM000001", "FA0000002", "FA0000001"};
    EXPECT_EQ(folios(documents("N", "F", "01-09-2023", "31-01-2024", "", 13)), normal);
    // Only the whole word in small letters stands for every status.
    EXPECT_EQ(documents("XPRCNTJX", "F", "01-09-2023", "31-01-2024", "", 13), "[]");
    // Part of a folio is enough: "FA" keeps the four FA invoices, the cancelled one included, and
    // leaves out FPM000001 and RA0000001.
    EXPECT_EQ(folios(documents("xprcntjx", "F", "01-09-2023", "31-01-2024", "FA", 13)),
              (std::vector<std::string>{"FA0000003", "FA0000004", "FA0000002", "FA0000001"}));
    // Of the six documents, two are dated in November, on the 15th and the 8th.
    EXPECT_EQ(folios(documents("xprcntjx", "F", "01-11-2023", "30-11-2023", "", 13)),
              (std::vector<std::string>{"FPM000001", "FA0000004"}));
    // Another kind needs no dates at all.
    for (const std::string tipo : {"f", "R", ""})
        EXPECT_EQ(documents("xprcntjx", tipo, "nunca", "jamás", "", 13), "[]") << tipo;
    // Kind "P" selects orders, and client 13 has none in this period. The answer is an empty
    // array, not the message object of the invoice list.
    EXPECT_EQ(documents("xprcntjx", "P", "01-09-2023", "31-01-2024", "", 13), "[]");

    // Orders carry no due date; client 2's pending order is dated a few days ago.
    const auto orders = nlohmann::json::parse(documents("xprcntjx", "P", "01-01-2000", "31-12-2099", "", 2));
    // Looked up by folio rather than by position, so other orders of client 2 in this wide period
    // do not disturb the test.
    auto order = std::find_if(orders.begin(), orders.end(), [](const auto& o) { return o["folio"] == "P00000001"; });
    // Has to stop the test here, because the checks below dereference the iterator.
    ASSERT_NE(order, orders.end());
    EXPECT_EQ((*order)["tipo"], "P");
    EXPECT_EQ((*order)["estatus"], "P");
    EXPECT_EQ((*order)["descripcion"], "Pedido del portal: útiles de temporada");
    EXPECT_FALSE(order->contains("saldo"));

    // 31 February does not exist. The message shows the date with slashes although it was sent
    // with dashes, and the 500 is a field of the JSON body.
    EXPECT_EQ(documents("xprcntjx", "F", "31-02-2023", "31-01-2024", "", 13),
              R"j({"resultado":{"mensaje": "'31/02/2023' is not a valid date   ::exception", "status": 500}})j");
}

class DocumentDetailTest : public testsupport::ServiceTest {
protected:
    // Takes the document before the client, the order the endpoint expects, and returns the body
    // as UTF-8 text so a test can compare it whole or parse it.
    static std::string detail(int docto, int cliente) {
        return text(call("POST", "GET_DOCUMENTO_PDF", {key(), std::to_string(docto), std::to_string(cliente)}));
    }
};

// The company block as client 13 sees it. Its via_embarque_id depends on the client asked for ("2"
// here, "1" for client 2, "0" for a client without an address), so this constant does not fit
// other clients. The closing comma lets the blocks be joined.
const std::string kEmpresa =
    R"j("empresa": [{"nombre": "ESCUELA KEMPER URGATE", "rfc": "EKU9003173C9", "ciudad": "Villahermosa", )j"
    R"j("pais": "México", "estado": "Tabasco", "cp": "86000", "regimenfiscal": "General de Ley Personas Morales", )j"
    R"j("calle": "Av. Paseo Tabasco 1203, Col. Tabasco 2000", "via_embarque_id": "2"}],)j";
// The name keeps its capitals here, whereas the invoice list gives it in small letters. The parts
// of the address run together with nothing between them, as in "#95Col.".
const std::string kCliente =
    R"j("cliente": [{"nombre": "LIBRERÍA ÁLVARO OBREGÓN \"EL ESTUDIANTE\", S.A. DE C.V.", )j"
    R"j("domicilio": "Av. Juárez #95Col. CentroVillahermosa, Tabasco", "ciudad": "VILLAHERMOSA", "cp": "86000", )j"
    R"j("rfc": "LAO970423PX5"}],)j";

TEST_F(DocumentDetailTest, SalesInvoice) {
    const std::string reply = detail(16001, 13);
    // The figures agree with each other: 40 x 95.00 = 3800.00, plus 850.00 makes the subtotal
    // 4650, and 744 of tax makes 5394. The heading writes them as bare numbers while the lines
    // keep two decimals. Each line has its own numbered key, partidas0 and partidas1, holding an
    // array of one item.
    EXPECT_EQ(reply,
              "{" + kEmpresa +
                  R"j("datosdocumento": [{"fecha": "12/09/2023", "regimen": "General de Ley Personas Morales", )j"
                  R"j("subtotal": 4650, "impuestos": 744, "total": 5394, "folio": "FA0000001"}],)j" +
                  kCliente +
                  R"j("partidas0": [{"cantidad": 40, "umed": "Pieza", "clavearticulo": "CON-003", )j"
                  R"j("nombrearticulo": "Papel bond carta 75 g (paquete 500 hojas)", "precio": 95.00, )j"
                  R"j("importe": 3800.00 }],)j"
                  R"j("partidas1": [{"cantidad": 1, "umed": "Servicio", "clavearticulo": "SER-002", )j"
                  R"j("nombrearticulo": "Mantenimiento preventivo de impresora", "precio": 850.00, )j"
                  R"j("importe": 850.00 }]})j");
    EXPECT_EQ(nlohmann::json::parse(reply)["cliente"][0]["domicilio"],
              "Av. Juárez #95Col. CentroVillahermosa, Tabasco");
    const std::string log = service().readFile("Log_GET_DOCUMENTO_PDF.txt");
    // Unlike the log of the document list, this entry has no folio after the key.
    EXPECT_EQ(log.substr(log.find("Valor")), "Valor entrada: \r\nDB: " + key() + "\r\n");
}

TEST_F(DocumentDetailTest, PointOfSaleInvoice) {
    const auto json = nlohmann::json::parse(detail(16502, 13));
    // Compared as parsed values, so spacing and key order do not matter here; the exact text is
    // checked on the sales invoice. 687 plus 109.92 makes 796.92.
    EXPECT_EQ(
        json["datosdocumento"][0],
        nlohmann::json::parse(R"j({"fecha": "15/11/2023", "regimen": "General de Ley Personas Morales", )j"
                              R"j("subtotal": 687, "impuestos": 109.92, "total": 796.92, "folio": "FPM000001"})j"));
    EXPECT_EQ(json["partidas0"][0]["nombrearticulo"], "Ratón óptico inalámbrico");
    // dump shows how the number was parsed: "189.0" means the reply wrote it with decimals, since
    // a whole number would come back as "189".
    EXPECT_EQ(json["partidas1"][0]["importe"].dump(), "189.0");
    // Two lines give partidas0 and partidas1, and the numbering must end there.
    EXPECT_FALSE(json.contains("partidas2"));
}

// The document is found by its id alone; the client block is whichever client was asked for.
TEST_F(DocumentDetailTest, ClientBlockOfTheClientAskedFor) {
    auto json = nlohmann::json::parse(detail(16001, 2));
    EXPECT_EQ(json["cliente"][0]["nombre"], "Papelería La Pluma de Oro, S.A. de C.V.");
    EXPECT_EQ(json["empresa"][0]["via_embarque_id"], "1");
    EXPECT_EQ(json["datosdocumento"][0]["folio"], "FA0000001");

    // The new client has a name but no address, so the address fields must come back as empty
    // strings rather than be left out, and the shipping id as "0".
    execute(key(), "INSERT INTO CLIENTES (CLIENTE_ID, NOMBRE) VALUES (16990, 'Cliente sin dirección')");
    json = nlohmann::json::parse(detail(16001, 16990));
    EXPECT_EQ(json["cliente"][0], nlohmann::json::parse(R"j({"nombre": "Cliente sin dirección", "domicilio": "", )j"
                                                        R"j("ciudad": "", "cp": "", "rfc": ""})j"));
    EXPECT_EQ(json["empresa"][0]["via_embarque_id"], "0");
    // A client id that does not exist is no error either: the document is still returned, with an
    // empty client name.
    json = nlohmann::json::parse(detail(16001, 99999));
    EXPECT_EQ(json["cliente"][0]["nombre"], "");
    EXPECT_EQ(json["empresa"][0]["via_embarque_id"], "0");
}

TEST_F(DocumentDetailTest, UnknownDocumentAnswersTheEnvelope) {
    // The key is "result" with an array of two strings, unlike the "resultado" object of the
    // invoice list.
    EXPECT_EQ(text(call("POST", "GET_DOCUMENTO_PDF", {key(), "99999", "13"})),
              R"j({"result":["El cliente no tiene facturas.",""]})j");
}

// Quotes, backslashes, TABs and line breaks in the data keep every reply valid JSON, and the
// text "#95" is data like any other.
class DocumentTextTest : public testsupport::ServiceTest {};

TEST_F(DocumentTextTest, EveryReplyParsesWhateverTheDataHolds) {
    // ASCII_CHAR puts real control characters in the data, while '#9#9' and '#$A#$D#$A' are plain
    // text that merely looks like control codes. Having both in one value shows whether the
    // service mixes them up.
    execute(
        key(),
        "UPDATE DATOS_EMPRESA SET NOMBRE = 'La \"Única\" \\ S.A.' || ASCII_CHAR(9) || '#9#9', "
        "CALLE = 'Av. Juárez #95' || ASCII_CHAR(13) || 'Centro' || ASCII_CHAR(13) || ASCII_CHAR(10) || '#$A#$D#$A'");
    // Article 1031 is the first line of invoice 16001, so its changed name must show up in
    // partidas0 below.
    execute(key(), "UPDATE ARTICULOS SET NOMBRE = 'Papel \"bond\" carta\\oficio' WHERE ARTICULO_ID = 1031");
    execute(key(),
            "UPDATE DOCTOS_CC SET DESCRIPCION = 'Anticipo' || ASCII_CHAR(13) || 'de \"temporada\"' WHERE DOCTO_CC_ID = "
            "16202");

    const auto detail = json(call("POST", "GET_DOCUMENTO_PDF", {key(), "16001", "13"}));
    EXPECT_EQ(detail["empresa"][0]["nombre"], "La \"Única\" \\ S.A.\t#9#9");
    // The single CR after "#95" survives, the CR LF pair after "Centro" is dropped, and the
    // literal "#$A#$D#$A" stays as it was written.
    EXPECT_EQ(detail["empresa"][0]["calle"], "Av. Juárez #95\rCentro#$A#$D#$A");
    EXPECT_EQ(detail["partidas0"][0]["nombrearticulo"], "Papel \"bond\" carta\\oficio");

    const auto statement = json(call("GET", "GET_ESTADO_DE_CUENTA", {key(), "01-10-2023", "31-12-2023", "13"}));
    EXPECT_EQ(statement["empresa"][0]["nombre"], "La \"Única\" \\ S.A.\t#9#9");
    // The advance payment changed above is the first row of detalles2 in this period, and its CR
    // is kept here too.
    EXPECT_EQ(statement["detalles2"][0]["descripcion"], "Anticipo\rde \"temporada\"");

    // Parsing alone would not be enough, because an error reply is valid JSON as well; being an
    // array shows that the list itself came back.
    EXPECT_TRUE(json(call("GET", "GET_DOCTOS_VE_CLI", {key(), "13"})).is_array());
    EXPECT_TRUE(
        json(call("GET", "GET_DOCUMENTOS_CLIENTE", {key(), "xprcntjx", "F", "01-09-2023", "31-01-2024", "", "13"}))
            .is_array());
}

}  // namespace
