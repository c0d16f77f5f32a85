// The two quotation endpoints: COTIZACIONES (the portal's, answering the folio) and
// GENERA_DOCUMENTOS_VENTAS_C (answering the new id, with fewer checks and no "%" escapes).
#include <gtest/gtest.h>

#include <filesystem>

#include "documento_request.h"
#include "support/files.h"
#include "support/service_fixture.h"

namespace {

using zq::test::con;
using zq::test::documentoXml;

// Calls both quotation endpoints over HTTP with the same header, then checks the reply text, the
// rows written to DOCTOS_VE and DOCTOS_VE_DET, and the log files in the service's folder. The
// header carries deliberate oddities, so the two tests show where the endpoints agree (blanks
// trimmed) and where they differ ("%" escapes decoded or kept).
class QuotationsTest : public testsupport::ServiceTest {
protected:
    static zq::test::Elements encabezado() {
        // The blanks around ClaveCliente and Descripcion, the lower-case escape and the zero
        // address ids are all inputs under test: the expected values below depend on them.
        return {{"TipoDocumento", "C"},      {"Cliente", "Universidad del Golfo"},
                {"ClaveCliente", " C0007 "}, {"Almacen", "Almacén General"},
                {"TipoDescuento", "P"},      {"Descripcion", " Equipo al 5_[prcnj]_ "},
                {"ViaEmbarqueID", "2"},      {"DirCliID", "0"},
                {"DirFacID", "0"},           {"SucursalID", ""}};
    }
    static std::string value(const std::string& sql) { return firstValue(key(), sql); }
    static std::string mensaje(const testsupport::HttpReply& reply) {
        auto body = json(reply);
        // A reply without "resultado" comes back as marked text instead of throwing, so the failed
        // comparison prints what the service really answered.
        if (!body.is_object() || !body.contains("resultado")) return "<no error body> " + text(reply);
        return body["resultado"]["mensaje"].get<std::string>();
    }
    // For logs whose names go on after the prefix with a part the test cannot predict.
    static bool fileStartingWith(const std::string& prefix) {
        for (const auto& e : std::filesystem::directory_iterator(service().folder()))
            if (e.path().filename().string().starts_with(prefix)) return true;
        return false;
    }
};

TEST_F(QuotationsTest, PortalQuotation) {
    auto reply = call("POST", "COTIZACIONES",
                      {key(), documentoXml(encabezado(), {{"COM-001", "2", "249", "5", "473.1", "Nota 10_[PRCNJ]_"},
                                                          {"PAQ-001", "1", "129", "0", "129"}})});
    // Compared as raw text because the spacing counts too: there is a blank after the first colon
    // and none after the second.
    EXPECT_EQ(text(reply), "{ \"folio\": \"C00000003\", \"TipoDocto\":\"C\" }");
    EXPECT_TRUE(json(reply).is_object());
    const std::string where = " FROM DOCTOS_VE WHERE FOLIO = 'C00000003' AND TIPO_DOCTO = 'C'";
    // Reads as ESTATUS P, APLICADO S, client 7 (found from " C0007 "), address 307 although
    // DirCliID was sent as 0, shipping way 2 and seller 2.
    EXPECT_EQ(value("SELECT ESTATUS || APLICADO || CLIENTE_ID || '/' || DIR_CLI_ID || '/' || VIA_EMBARQUE_ID || '/' || "
                    "VENDEDOR_ID" +
                    where),
              "PS7/307/2/2");
    // A null would turn the whole concatenation null, hence the COALESCE. The warehouse named in
    // the header is not stored.
    EXPECT_EQ(value("SELECT COALESCE(ALMACEN_ID, -1) || '/' || COALESCE(FECHA_VIGENCIA_ENTREGA, 'null')" + where),
              "-1/null");
    EXPECT_EQ(value("SELECT DESCRIPCION" + where), "Equipo al 5%");
    // 2 x 249 less 5 % is 473.10, plus 129 for the kit.
    EXPECT_EQ(value("SELECT IMPORTE_NETO" + where), "602.1");
    // LIST joins the notes of all rows at position 1, so a second row with notes there would break
    // the equality.
    EXPECT_EQ(value("SELECT LIST(NOTAS) FROM DOCTOS_VE_DET L JOIN DOCTOS_VE D ON D.DOCTO_VE_ID = L.DOCTO_VE_ID WHERE "
                    "D.FOLIO = 'C00000003' AND L.POSICION = 1"),
              "Nota 10%");
    // The kit is exploded on quotations too.
    EXPECT_EQ(value("SELECT COUNT(*) FROM DOCTOS_VE_DET L JOIN DOCTOS_VE D ON D.DOCTO_VE_ID = L.DOCTO_VE_ID WHERE "
                    "D.FOLIO = 'C00000003' AND L.ROL = 'C'"),
              "3");
    auto log = zq::test::readFile(service().folder() + "/Log_GENERA_DOCUMENTOS_VENTAS.txt");
    EXPECT_NE(log.find("Valor entrada: \r\nDB: " + key() + "  Docto a generar: <Documento>"), std::string::npos);

    // The key is looked up as written: an escaped "%" in it stays escaped.
    reply = call("POST", "COTIZACIONES", {key(), documentoXml(encabezado(), {{"CUA_[PRCNJ]_1", "1", "1"}})});
    EXPECT_EQ(mensaje(reply), "El artículo con clave CUA_[PRCNJ]_1 no se encuentra registrado.   ::exception");
    // Without lines: an applied quotation without lines.
    reply = call("POST", "COTIZACIONES", {key(), documentoXml(encabezado(), {})});
    // Follows C00000003 directly: the refused request in between used up no folio.
    EXPECT_EQ(json(reply)["folio"], "C00000004");
    EXPECT_EQ(value("SELECT APLICADO || IMPORTE_NETO FROM DOCTOS_VE WHERE FOLIO = 'C00000004' AND TIPO_DOCTO = 'C'"),
              "S0.00");
}

TEST_F(QuotationsTest, QuotationAnsweringItsId) {
    auto reply = call("POST", "GENERA_DOCUMENTOS_VENTAS_C",
                      {key(), documentoXml(encabezado(), {{"COM-001", "1", "249", "0", "249", "10_[PRCNJ]_"}})});
    auto body = json(reply);
    // Stops the test here, since reading a missing id below would throw.
    ASSERT_TRUE(body.contains("id")) << text(reply);
    const std::string id = body["id"].get<std::string>();
    EXPECT_EQ(text(reply), "{ \"id\": \"" + id + "\" }");
    // The description is trimmed as in the portal's quotation, but its escape is stored as sent.
    EXPECT_EQ(value("SELECT TIPO_DOCTO || APLICADO || VENDEDOR_ID || ' ' || DESCRIPCION FROM DOCTOS_VE WHERE "
                    "DOCTO_VE_ID = " +
                    id),
              "CS2 Equipo al 5_[prcnj]_");
    EXPECT_EQ(value("SELECT NOTAS FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = " + id), "10_[PRCNJ]_");
    EXPECT_TRUE(std::filesystem::exists(service().folder() + "/Log_GENERA_DOCUMENTOS_VENTAS_C.txt"));

    reply = call("POST", "GENERA_DOCUMENTOS_VENTAS_C", {key(), documentoXml(con(encabezado(), "Almacen", " "), {})});
    EXPECT_EQ(mensaje(reply), "Ingrese el nombre del almacén.   ::exception");
    EXPECT_TRUE(fileStartingWith("Log_Err-GENERA_DOCUMENTOS_VENTAS_C_Fecha_"));
    // An unknown key reaches the line writer, which the database refuses.
    reply = call("POST", "GENERA_DOCUMENTOS_VENTAS_C", {key(), documentoXml(encabezado(), {{"NO-EXISTE", "1", "1"}})});
    // Only the start is compared; the database's own text follows it.
    EXPECT_TRUE(
        mensaje(reply).starts_with("Error al generar el detalle del pedido.Al insertar el detalle de la "
                                   "factura.  \r"))
        << mensaje(reply);
}

}  // namespace
