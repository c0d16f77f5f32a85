// The detail of one sales or point-of-sale document: company, header figures, a client and the
// lines. The document is found by its id alone; the client block is the one asked for.
#include "api/documents/docto_cliente.h"
#include "api/frame.h"
#include "api/party_blocks.h"
#include "api/registry.h"
#include "data/document_detail.h"
#include "data/json_values.h"

using rest::ArgType;

namespace api {

// The names declared here are the ones the handler passes to call.text and call.integer, so a
// rename has to be made in both places. The method is registered with the "update" prefix, while
// its frame label is plain GET_DOCUMENTO_PDF.
void registerDocumentDetailEndpoints(MetodoBuilder& b) {
    b.method("updateGET_DOCUMENTO_PDF",
             {rest::in(api::kStrConexion), rest::in("DoctoID", ArgType::Integer),
              rest::in("ClienteID", ArgType::Integer), rest::out("Error")},
             ArgType::Text, &Metodo::updateGET_DOCUMENTO_PDF);
}

}  // namespace api

namespace {

const char* const kNotFound = "El cliente no tiene facturas.";

// The detail written into the call's DocumentoVentas document and answered from it.
std::string detailReply(xml::Document& document, const data::DocumentDetail& detail) {
    const docto_cliente::IXMLDocumentoVentasType doc = docto_cliente::GetDocumentoVentas(document);
    std::string reply = "{";
    reply += api::empresaMember(doc.Get_Empresa(), detail.company, detail.client.viaEmbarque);

    const auto datos = doc.Get_DatosDocumento();
    // Day first: 5 March 2024 is stored as "05/03/2024".
    datos.Set_Fecha(text::formatDateTime("dd/mm/yyyy", detail.fecha));
    // Stored after jsonLine, so the reply below reads it back without a second pass. Fecha and
    // Folio are stored raw and go through jsonLine only when read. Keep each text value to one
    // pass.
    datos.Set_Regimen(data::jsonLine(detail.company.regimenFiscal));
    datos.Set_Subtotal(detail.subtotal);
    datos.Set_Impuestos(detail.impuestos);
    datos.Set_Total(detail.total);
    datos.Set_Folio(detail.folio);
    data::JsonObject datosObject("{", ", ");
    datosObject.text("fecha", data::jsonLine(datos.Get_Fecha()))
        .text("regimen", datos.Get_Regimen())
        .bare("subtotal", datos.Get_Subtotal())
        .bare("impuestos", datos.Get_Impuestos())
        .bare("total", datos.Get_Total())
        .text("folio", data::jsonLine(datos.Get_Folio()));
    reply += data::listMember("datosdocumento", datosObject.str());

    reply += api::clienteMember(doc.Get_Cliente(), detail.client);

    const auto partidas = doc.Get_Partidas();
    // Numbers the members: three lines give partidas0, partidas1 and partidas2, and a document
    // without lines gets no partidas member.
    int n = 0;
    for (const data::DocumentDetailLine& line : detail.lines) {
        const auto p = partidas.Add();
        p.Set_Cantidad(line.unidades);
        p.Set_UMed(line.unidadVenta);
        p.Set_ClaveArticulo(line.claveArticulo);
        // The name passes through jsonLine on the way in, the unit and the article key on the way
        // out.
        p.Set_NombreArticulo(data::jsonLine(line.nombre));
        p.Set_Precio(data::amount(line.precioUnitario));
        p.Set_Importe(data::amount(line.precioTotalNeto));
        data::JsonObject o("{", ", ");
        o.bare("cantidad", p.Get_Cantidad())
            .text("umed", data::jsonLine(p.Get_UMed()))
            .text("clavearticulo", data::jsonLine(p.Get_ClaveArticulo()))
            .text("nombrearticulo", p.Get_NombreArticulo())
            .bare("precio", p.Get_Precio())
            .bare("importe", p.Get_Importe());
        reply += data::listMember("partidas" + std::to_string(n++), o.str(" }"));
    }
    reply += "}";
    return data::closeJsonObject(reply);
}

}  // namespace

void Metodo::updateGET_DOCUMENTO_PDF(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    // The callback can only hand back a string, so this flag, captured by reference, carries "not
    // found" out of the frame. It stays true when the frame fails before the detail is read, which
    // keeps such a failure apart from a missing document.
    bool found = true;
    api::runFrame(call, {.label = "GET_DOCUMENTO_PDF", .logInput = "DB: " + key}, [&](data::TfrmDataModule& dm) {
        // The document belongs to the data module, so it is reset before detailReply binds its
        // root.
        dm.xmlWebservice.SetXML("");
        const std::optional<data::DocumentDetail> detail =
            data::readDocumentDetail(dm, call.integer("DoctoID"), call.integer("ClienteID"));
        if (!detail) {
            found = false;
            return std::string();
        }
        return detailReply(dm.xmlWebservice, *detail);
    });
    // Not found is no failure: the reply is the envelope of these outputs.
    if (!found && call.responseContent().empty()) {
        // Reached only while no response content exists, so a reply already written by the frame
        // is not replaced.
        api::setError(call, kNotFound);
        call.setResult(std::string());
    }
}
