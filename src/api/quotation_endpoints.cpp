#include <functional>
#include <stdexcept>

#include "api/documents/documento_checks.h"
#include "api/frame.h"
#include "api/registry.h"
#include "api/sales_documents.h"
#include "data/json_text.h"
#include "platform/text/strings.h"

using rest::ArgType;

namespace api {

void registerQuotationEndpoints(MetodoBuilder& b) {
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

struct CotizacionGrabada {
    int id = 0;
    std::string folio;
};

CotizacionGrabada cotizacion(data::TfrmDataModule& dm, const IXMLDocumentoType& doc, ModoCotizacion modo) {
    const auto enc = doc.Get_Encabezado();
    data::PedidoNuevo p{.TipoDocto = "C"};
    if (modo.portal) {
        checkTipoDocumento(enc);
        api::checkDestino(enc, p);
        p.VendedorID = readVendedorID(enc);
        p.dClaveCliente = checkClaveCliente(enc);
        checkTipoDescuento(enc);
    } else {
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
    p.dSerie = api::serieConfigurada(dm, enc.Get_TipoDocumento());
    p.dDescripcion = modo.portal ? api::decodificado(enc.Get_Descripcion()) : text::trim(enc.Get_Descripcion());

    std::string error;
    CotizacionGrabada c;
    c.id = dm.NuevoPedido(p, error, c.folio);
    api::requireWritten(c.id, error);

    api::camposParticulares(dm, enc, c.id);

    const auto detalles = doc.Get_Detalles();
    for (int i = 0, n = api::lineCount(detalles); i < n; ++i) {
        const auto det = detalles.Get_Detalle(i);
        const std::string clave = checkClaveArt(det);
        const double unidades = checkUnidades(det);
        const double precio = checkPrecioU(det);
        const int articuloId = api::articuloDeClave(dm, clave);
        if (modo.portal && articuloId == 0) throw std::runtime_error(api::articuloNoRegistrado(clave));
        const double descuento = readDescuento(det);
        const double neto = readImporteNeto(det);
        const std::string nota =
            modo.portal ? api::decodificado(det.Get_NotaAdicional()) : text::trim(det.Get_NotaAdicional());
        std::string sinEco;
        const int lineaId =
            dm.DetallePedido(c.id, articuloId, unidades, precio, descuento, neto, clave, nota, error, sinEco);
        api::requireWritten(lineaId, error, "Error al generar el detalle del pedido.");
    }

    error.clear();
    if (!dm.AplicaDoctoVe(c.id, "N", error))
        throw std::runtime_error("Ocurrió un error al aplicar la factura. \rError: " + error);
    return c;
}

// Both quotation endpoints run in the same frame; `respuesta` makes the reply of the new quotation.
void runCotizacion(rest::Call& call, const std::string& label, ModoCotizacion modo,
                   const std::function<std::string(const CotizacionGrabada&, const IXMLDocumentoType&)>& respuesta) {
    const std::string key = call.text(api::kStrConexion);
    const std::string documento = call.text("Documento");
    api::runFrame(call, api::documentoFrame(label, key, documento), [&](data::TfrmDataModule& dm) {
        const auto doc = api::loadDocumento(dm, documento);
        return respuesta(cotizacion(dm, doc, modo), doc);
    });
}

}  // namespace

void Metodo::updateCOTIZACIONES(rest::Call& call) {
    runCotizacion(call, "GENERA_DOCUMENTOS_VENTAS", {.portal = true},
                  [](const CotizacionGrabada& c, const IXMLDocumentoType& doc) {
                      return api::respuestaCotizacion(c.folio, doc.Get_Encabezado().Get_TipoDocumento());
                  });
}

void Metodo::updateGENERA_DOCUMENTOS_VENTAS_C(rest::Call& call) {
    runCotizacion(call, "GENERA_DOCUMENTOS_VENTAS_C", {.portal = false},
                  [](const CotizacionGrabada& c, const IXMLDocumentoType&) {
                      return data::JsonObject("{ ").text("id", std::to_string(c.id)).str(" }");
                  });
}
