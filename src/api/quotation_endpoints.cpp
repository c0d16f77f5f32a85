/*
 * Registers and answers two calls that write a quotation from a Documento request. Each handler
 * gives its label, its mode and a reply maker to one shared runner, which takes the arguments,
 * opens the frame, loads the document, turns header and lines into a data::QuotationRequest and
 * hands that to data::writeQuotation. The mode decides which header checks run, in what order, and
 * how texts are decoded. The document is bound to the data module's XML object, so it is used only
 * inside the frame's callback.
 */
#include <functional>

#include "api/documents/documento_checks.h"
#include "api/frame.h"
#include "api/registry.h"
#include "api/sales_documents.h"
#include "data/json_text.h"
#include "data/portal_quotations.h"
#include "platform/text/strings.h"

using rest::ArgType;

namespace api {

void registerQuotationEndpoints(MetodoBuilder& b) {
    // The argument names are those runCotizacion asks the call for, so a name changed here has to
    // change there too.
    b.method("updateCOTIZACIONES", {rest::in(api::kStrConexion), rest::in("Documento"), rest::out("Error")},
             ArgType::Text, &Metodo::updateCOTIZACIONES);
    b.method("updateGENERA_DOCUMENTOS_VENTAS_C",
             {rest::in(api::kStrConexion), rest::in("Documento"), rest::out("Error")}, ArgType::Text,
             &Metodo::updateGENERA_DOCUMENTOS_VENTAS_C);
}

}  // namespace api

namespace {

using namespace documento;

// How the two quotation endpoints differ: the header checks they make, whether "_[PRCNJ]_"
// is turned back into "%" in the description and notes, and whether an unknown article key
// is refused before the line writer sees it.
struct ModoCotizacion {
    bool portal;  // updateCOTIZACIONES
};

data::QuotationRequest cotizacion(const IXMLDocumentoType& doc, ModoCotizacion modo) {
    const auto enc = doc.Get_Encabezado();
    data::QuotationRequest r{.encabezado = {.TipoDocto = "C"}, .refuseUnknownArticles = modo.portal};
    data::PedidoNuevo& p = r.encabezado;
    // The order of the checks decides which message a header with several faults gets: the portal
    // mode tells a bad document type before a bad branch, the other mode the branch first.
    if (modo.portal) {
        checkTipoDocumento(enc);
        api::checkDestino(enc, p);
        p.VendedorID = readVendedorID(enc);
        p.dClaveCliente = checkClaveCliente(enc);
        checkTipoDescuento(enc);
    } else {
        // VendedorID is not read in this mode and keeps the default of data::PedidoNuevo.
        p.SucursalID = checkSucursalID(enc);
        checkTipoDocumento(enc);
        p.ViaEmbarqueID = checkViaEmbarqueID(enc);
        checkCliente(enc);
        p.dClaveCliente = checkClaveCliente(enc);
        checkAlmacen(enc);
        checkTipoDescuento(enc);
        p.DirCliId = checkDirCliID(enc);
        p.DirFacId = checkDirFacID(enc);
    }
    r.tipoDocumento = enc.Get_TipoDocumento();
    // A failed reading is kept in place of the value, so it does not stop the readings that
    // follow.
    r.descripcion = erp::deferred(
        [&] { return modo.portal ? api::decodificado(enc.Get_Descripcion()) : text::trim(enc.Get_Descripcion()); });
    r.campos = api::readCampos(enc);
    // Article keys stay as checkClaveArt gives them in both modes; only the note follows the mode.
    r.lineas = api::readLines(doc, {.decodeClave = false, .decodeNota = modo.portal});
    return r;
}

// Both quotation endpoints run in the same frame; `respuesta` makes the reply of the new quotation.
void runCotizacion(
    rest::Call& call, const std::string& label, ModoCotizacion modo,
    const std::function<std::string(const data::QuotationWritten&, const IXMLDocumentoType&)>& respuesta) {
    const std::string key = call.text(api::kStrConexion);
    const std::string documento = call.text("Documento");
    api::runFrame(call, api::documentoFrame(label, key, documento), [&](data::TfrmDataModule& dm) {
        const auto doc = api::loadDocumento(dm, documento);
        // The reply maker runs only once writeQuotation has returned, and gets the document as
        // well because the portal's reply repeats the type from its header.
        return respuesta(data::writeQuotation(dm, cotizacion(doc, modo)), doc);
    });
}

}  // namespace

void Metodo::updateCOTIZACIONES(rest::Call& call) {
    runCotizacion(call, "GENERA_DOCUMENTOS_VENTAS", {.portal = true},
                  [](const data::QuotationWritten& c, const IXMLDocumentoType& doc) {
                      return api::respuestaCotizacion(c.folio, doc.Get_Encabezado().Get_TipoDocumento());
                  });
}

void Metodo::updateGENERA_DOCUMENTOS_VENTAS_C(rest::Call& call) {
    runCotizacion(call, "GENERA_DOCUMENTOS_VENTAS_C", {.portal = false},
                  [](const data::QuotationWritten& c, const IXMLDocumentoType&) {
                      // The id goes out as quoted text: 57 gives { "id": "57" }.
                      return data::JsonObject("{ ").text("id", std::to_string(c.id)).str(" }");
                  });
}
