// The detail of one sales or point-of-sale document: company, header figures, a client and the
// lines. The document is found by its id alone; the client block is the one asked for.
#include <vector>

#include "api/documents/docto_cliente.h"
#include "api/frame.h"
#include "api/party_blocks.h"
#include "api/registry.h"
#include "data/json_values.h"

using rest::ArgType;

namespace api {

void registerDocumentDetailEndpoints(MetodoBuilder& b) {
    b.method("updateGET_DOCUMENTO_PDF",
             {rest::in(api::kStrConexion), rest::in("DoctoID", ArgType::Integer),
              rest::in("ClienteID", ArgType::Integer), rest::out("Error")},
             ArgType::Text, &Metodo::updateGET_DOCUMENTO_PDF);
}

}  // namespace api

namespace {

// The statements of one kind of document, sales ("VE") or point of sale ("PV"), line by line;
// the document id is their one parameter.
struct DocumentKind {
    const char* idParam;
    std::vector<const char*> header;
    std::vector<const char*> totals;
    std::vector<const char*> lines;  // after the select line both kinds share
};

const DocumentKind kSales{
    "DOCTO_VE_ID",
    {"SELECT A.FOLIO, A.FECHA, A.CLAVE_CLIENTE, A.IMPORTE_NETO, A.FLETES, A.OTROS_CARGOS, A.TOTAL_IMPUESTOS, "
     "A.TOTAL_RETENCIONES, ",
     "B.NOMBRE, C.CALLE, C.RFC_CURP, C.CODIGO_POSTAL, PAIS.NOMBRE AS NOM_PAIS, CIUDAD.NOMBRE AS NO_CIUDAD, "
     "D.FECHA_HORA_TIMBRADO, D.UUID, CIU.NOMBRE AS CIUDAD_NOM ",
     "FROM DOCTOS_VE A ", "INNER JOIN CLIENTES B ON (A.CLIENTE_ID = B.CLIENTE_ID) ",
     "LEFT JOIN DIRS_CLIENTES C ON (A.DIR_CONSIG_ID = C.DIR_CLI_ID) ",
     "LEFT JOIN PAISES PAIS ON (C.PAIS_ID = PAIS.PAIS_ID) ",
     "LEFT JOIN ESTADOS CIUDAD ON (C.ESTADO_ID = CIUDAD.ESTADO_ID) ",
     "LEFT JOIN CIUDADES CIU ON (C.CIUDAD_ID = CIU.CIUDAD_ID) ",
     "LEFT JOIN USOS_FOLIOS_FISCALES D ON (A.DOCTO_VE_ID = D.DOCTO_ID) ", "WHERE A.DOCTO_VE_ID = :DOCTO_VE_ID "},
    {"SELECT NUM_RENGLONES, SUBTOTAL, DSCTO_ARTS, DSCTO_ARTS_CLI, DSCTO_ARTS_VOL, DSCTO_ARTS_PROMO, ",
     "DSCTO_EXTRA_PCTJE, DSCTO_EXTRA_IMPORTE, IMPORTE_NETO, FLETES, OTROS_CARGOS, TOTAL_IMPUESTOS, "
     "TOTAL_RETENCIONES, TOTAL_A_PAGAR, PESO_TOTAL",
     "FROM CALC_TOTALES_DOCTO_VE(:DOCTO_VE_ID, 'S') "},
    {"FROM DOCTOS_VE_DET A ", "INNER JOIN ARTICULOS B ON (A.ARTICULO_ID = B.ARTICULO_ID) ",
     "WHERE A.DOCTO_VE_ID = :DOCTO_VE_ID "},
};

const DocumentKind kPointOfSale{
    "DOCTO_PV_ID",
    {"SELECT A.FOLIO, A.FECHA, A.CLAVE_CLIENTE, A.IMPORTE_NETO, A.TOTAL_IMPUESTOS, ",
     "B.NOMBRE, C.CALLE, C.RFC_CURP, C.CODIGO_POSTAL, PAIS.NOMBRE AS NOM_PAIS, CIUDAD.NOMBRE AS NO_CIUDAD, ",
     "D.FECHA_HORA_TIMBRADO, D.UUID, CIU.NOMBRE AS CIUDAD_NOM ", "FROM DOCTOS_PV A ",
     "INNER JOIN CLIENTES B ON (A.CLIENTE_ID = B.CLIENTE_ID) ",
     "LEFT JOIN DIRS_CLIENTES C ON (A.DIR_CLI_ID = C.DIR_CLI_ID) ",
     "LEFT JOIN PAISES PAIS ON (C.PAIS_ID = PAIS.PAIS_ID) ",
     "LEFT JOIN ESTADOS CIUDAD ON (C.ESTADO_ID = CIUDAD.ESTADO_ID) ",
     "LEFT JOIN CIUDADES CIU ON (C.CIUDAD_ID = CIU.CIUDAD_ID) ",
     "LEFT JOIN USOS_FOLIOS_FISCALES D ON (A.DOCTO_PV_ID = D.DOCTO_ID) ", "WHERE A.DOCTO_PV_ID = :DOCTO_PV_ID "},
    {"SELECT NUM_RENGLONES, NUM_ARTICULOS, SUBTOTAL, DSCTO_ARTS, DSCTO_EXTRA_PCTJE, ",
     "DSCTO_EXTRA_IMPORTE, IMPORTE_NETO, TOTAL_IMPUESTOS, TOTAL_A_PAGAR, TOTAL_FPGC ",
     "FROM CALC_TOTALES_DOCTO_PV(:DOCTO_PV_ID, 'S', 'S', 0) "},
    {"FROM DOCTOS_PV_DET A ", "INNER JOIN ARTICULOS B ON (A.ARTICULO_ID = B.ARTICULO_ID) ",
     "WHERE A.DOCTO_PV_ID = :DOCTO_PV_ID "},
};

const char* const kNotFound = "El cliente no tiene facturas.";

void openWithId(db::Statement& q, const DocumentKind& kind, const std::vector<const char*>& lines, int doctoId) {
    q.clear();
    for (const char* line : lines) q.add(line);
    q.setInt(kind.idParam, doctoId);
    q.open();
}

}  // namespace

void Metodo::updateGET_DOCUMENTO_PDF(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    bool found = true;
    api::runFrame(call, {.label = "GET_DOCUMENTO_PDF", .logInput = "DB: " + key}, [&](data::TfrmDataModule& dm) {
        dm.xmlWebservice.SetXML("");
        const int doctoId = call.integer("DoctoID");
        auto& q = dm.IBQuery();
        q.clear();
        q.add("SELECT FOLIO FROM DOCTOS_VE WHERE DOCTO_VE_ID = :DOCTO_VE_ID ");
        q.setInt("DOCTO_VE_ID", doctoId);
        q.open();
        const DocumentKind& kind = (!q.eof() && !q.field("FOLIO").asString().empty()) ? kSales : kPointOfSale;

        const api::CompanyRow company = api::readCompany(q);
        const api::ClientRow client = api::readClient(
            q,
            "SELECT B.NOMBRE, C.CALLE, C.RFC_CURP, C.CODIGO_POSTAL, PAIS.NOMBRE AS NOM_PAIS, CIUDAD.NOMBRE AS "
            "NO_CIUDAD, CIU.NOMBRE AS CIUDAD_NOM, C.VIA_EMBARQUE_ID ",
            call.integer("ClienteID"));

        openWithId(q, kind, kind.header, doctoId);
        auto& totals = dm.IBQuery2();
        openWithId(totals, kind, kind.totals, doctoId);
        if (q.eof()) {
            found = false;
            return std::string();
        }

        const docto_cliente::IXMLDocumentoVentasType doc = docto_cliente::GetDocumentoVentas(dm.xmlWebservice);
        std::string reply = "{";
        reply += api::empresaMember(doc.Get_Empresa(), company, client.viaEmbarque);

        const auto datos = doc.Get_DatosDocumento();
        datos.Set_Fecha(text::formatDateTime("dd/mm/yyyy", q.field("FECHA").asDateTime()));
        datos.Set_Regimen(data::jsonLine(company.regimenFiscal));
        datos.Set_Subtotal(totals.field("SUBTOTAL").asString());
        datos.Set_Impuestos(totals.field("TOTAL_IMPUESTOS").asString());
        datos.Set_Total(totals.field("TOTAL_A_PAGAR").asString());
        datos.Set_Folio(q.field("FOLIO").asString());
        data::JsonObject datosObject("{", ", ");
        datosObject.text("fecha", data::jsonLine(datos.Get_Fecha()))
            .text("regimen", datos.Get_Regimen())
            .bare("subtotal", datos.Get_Subtotal())
            .bare("impuestos", datos.Get_Impuestos())
            .bare("total", datos.Get_Total())
            .text("folio", data::jsonLine(datos.Get_Folio()));
        reply += data::listMember("datosdocumento", datosObject.str());

        reply += api::clienteMember(doc.Get_Cliente(), client);

        const auto partidas = doc.Get_Partidas();
        auto& lines = dm.IBQuery3();
        std::vector<const char*> lineSql{
            "SELECT A.CLAVE_ARTICULO, A.UNIDADES, A.PRECIO_UNITARIO, "
            "A.PRECIO_TOTAL_NETO, A.PCTJE_COMIS, A.ROL, A.NOTAS, A.POSICION, B.NOMBRE, "
            "B.UNIDAD_VENTA "};
        lineSql.insert(lineSql.end(), kind.lines.begin(), kind.lines.end());
        openWithId(lines, kind, lineSql, doctoId);
        for (int n = 0; !lines.eof(); lines.next(), ++n) {
            const auto p = partidas.Add();
            p.Set_Cantidad(lines.field("UNIDADES").asString());
            p.Set_UMed(lines.field("UNIDAD_VENTA").asString());
            p.Set_ClaveArticulo(lines.field("CLAVE_ARTICULO").asString());
            p.Set_NombreArticulo(data::jsonLine(lines.field("NOMBRE").asString()));
            p.Set_Precio(data::amount(lines.field("PRECIO_UNITARIO").asDecimal()));
            p.Set_Importe(data::amount(lines.field("PRECIO_TOTAL_NETO").asDecimal()));
            data::JsonObject line("{", ", ");
            line.bare("cantidad", p.Get_Cantidad())
                .text("umed", data::jsonLine(p.Get_UMed()))
                .text("clavearticulo", data::jsonLine(p.Get_ClaveArticulo()))
                .text("nombrearticulo", p.Get_NombreArticulo())
                .bare("precio", p.Get_Precio())
                .bare("importe", p.Get_Importe());
            reply += data::listMember("partidas" + std::to_string(n), line.str(" }"));
        }
        reply += "}";
        return data::closeJsonObject(reply);
    });
    // Not found is no failure: the reply is the envelope of these outputs.
    if (!found && call.responseContent().empty()) {
        api::setError(call, kNotFound);
        call.setResult(std::string());
    }
}
