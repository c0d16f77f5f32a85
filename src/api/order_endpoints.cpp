/*
 * Takes in portal orders and cancels orders by folio. An order's document is parsed and turned
 * into one of two requests for the data layer: a single order, which may draw on a quotation, or a
 * set of lines to be split by delivery route. Both share the same header checks, and the data
 * layer's result supplies the folio and line detail of the reply. A cancellation passes a
 * normalised folio down and puts the outcome into words.
 */
#include <stdexcept>

#include "api/documents/documento_checks.h"
#include "api/frame.h"
#include "api/registry.h"
#include "api/sales_documents.h"
#include "data/order_split.h"
#include "data/portal_orders.h"
#include "erp/text_cleaning.h"
#include "platform/text/strings.h"

using rest::ArgType;

namespace api {

void registerOrderEndpoints(MetodoBuilder& b) {
    b.method("updatePEDIDOS", {rest::in(api::kStrConexion), rest::in("Documento"), rest::out("Error")}, ArgType::Text,
             &Metodo::updatePEDIDOS);
    b.method("updateCANCELA_DOCUMENTO", {rest::in(api::kStrConexion), rest::in("Folio"), rest::inOut("Error")},
             ArgType::Text, &Metodo::updateCANCELA_DOCUMENTO);
}

}  // namespace api

namespace {

using namespace documento;

// The quotation's folio an order names, normalised; "" when there is none (or it cannot be read).
std::string folioCotizacion(const IXMLEncabezadoType& enc, const std::string& tipo) {
    // Only type "P" can draw on a quotation; another type gets "" and so goes through the full
    // header checks.
    if (tipo != "P") return {};
    try {
        std::string folio = text::trim(enc.Get_FolioCotizacion());
        return folio.empty() ? folio : data::TfrmDataModule::Rellena(folio);
    } catch (const std::exception&) {
        // An unreadable folio counts as none, so the order must then bring its own client,
        // destination and delivery date.
        return {};
    }
}

// The header's checks after the document type. An order made from a quotation takes the
// quotation's client and destination, and its delivery date unchecked.
data::OrderHeader encabezado(const IXMLEncabezadoType& enc, bool conCotizacion) {
    data::OrderHeader h;
    data::PedidoNuevo& p = h.pedido;
    if (conCotizacion) {
        p.dFechaVigenciaEntrega = text::trim(enc.Get_FechaEntrega());
    } else {
        api::checkDestino(enc, p);
        p.dClaveCliente = checkClaveCliente(enc);
        p.dFechaVigenciaEntrega = checkFechaEntrega(enc);
    }
    p.VendedorID = readVendedorID(enc);
    // The inner call runs first and its result feeds the date check. Neither value is kept in h:
    // the purchase order's number and date reach the request through textos().
    checkFechaOrdenCompra(enc, checkOrdenCompra(enc));
    h.almacen = checkAlmacen(enc);
    checkTipoDescuento(enc);
    return h;
}

// Only the description is decoded; the purchase order's number and date are passed on as the
// document gives them.
data::OrderTexts textos(const IXMLEncabezadoType& enc) {
    return {.descripcion = api::decodificado(enc.Get_Descripcion()),
            .ordenCompra = enc.Get_OrdenCompra(),
            .fechaOrdenCompra = enc.Get_FechaOrdenCompra()};
}

// One order, possibly made from a pending quotation.
data::OrderRequest pedido(const IXMLDocumentoType& doc) {
    const auto enc = doc.Get_Encabezado();
    // The type is checked here, outside the deferred blocks, and the folio has to be set before
    // the header is built, because whether it is empty decides which header checks apply.
    data::OrderRequest r{.folioCotizacion = folioCotizacion(enc, checkTipoDocumento(enc))};
    r.encabezado = erp::deferred([&] { return encabezado(enc, !r.folioCotizacion.empty()); });
    r.tipoDocumento = enc.Get_TipoDocumento();
    r.textos = erp::deferred([&] { return textos(enc); });
    r.campos = api::readCampos(enc);
    r.lineas = api::readLines(doc, {.decodeClave = true, .decodeNota = true});
    return r;
}

// The route split: the lines are staged before the header is read.
data::RouteOrderRequest pedidosPorRuta(const IXMLDocumentoType& doc) {
    data::RouteOrderRequest r{.lineas = api::readLines(doc, {.decodeClave = true, .decodeNota = true})};
    const auto enc = doc.Get_Encabezado();
    // No quotation folio is read on this path, so client, destination and delivery date get the
    // full checks. Unlike in pedido(), the type check sits inside the deferred block with them.
    r.encabezado = erp::deferred([&] {
        checkTipoDocumento(enc);
        // The client's key is the checked one, trimmed, as a single order takes it.
        data::OrderHeader h = encabezado(enc, false);
        data::PedidoNuevo& p = h.pedido;
        // This request is given no separate texts, so they are copied into the order's own header
        // fields.
        const data::OrderTexts t = textos(enc);
        p.dDescripcion = t.descripcion;
        p.OrdenCompra = t.ordenCompra;
        p.FechaOC = t.fechaOrdenCompra;
        return h;
    });
    return r;
}

// A refused cancellation is an ordinary reply text, not an exception. A new enum value needs its
// own case, since an unhandled one would end at "Cancelado".
std::string cancelacion(data::OrderCancellation result, const std::string& folio) {
    switch (result) {
        case data::OrderCancellation::kNotFound: return "El pedido " + folio + " no se encuentra registrado.";
        case data::OrderCancellation::kAlreadyCancelled: return "El pedido ya se encuentra cancelado.";
        case data::OrderCancellation::kSupplied: return "No es posible cancelar un pedido surtido.";
        case data::OrderCancellation::kInvoiced: return "El pedido " + folio + " ya se facturó; no se puede cancelar.";
        case data::OrderCancellation::kCancelled: break;
    }
    return "Cancelado";
}

}  // namespace

void Metodo::updatePEDIDOS(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const std::string documento = call.text("Documento");
    api::runFrame(call, api::documentoFrame("GENERA_DOCUMENTOS_VENTAS", key, documento), [&](data::TfrmDataModule& dm) {
        const auto doc = api::loadDocumento(dm, erp::CaracteresEsp(text::trim(documento)));
        // The unqualified pedidosPorRuta builds the request and data::pedidosPorRuta writes it.
        // Only the chosen branch is evaluated, so the document is read in one form, never both.
        const auto pedidos = dm.AplicarDivPedidosIni() == "S" ? data::pedidosPorRuta(dm, pedidosPorRuta(doc))
                                                              : data::writeOrder(dm, pedido(doc));
        return api::respuestaPedido(pedidos.folio, doc.Get_Encabezado().Get_TipoDocumento(), pedidos.detalle);
    });
}

void Metodo::updateCANCELA_DOCUMENTO(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const std::string folioTecleado = call.text("Folio");
    api::runFrame(call, {.label = "CANCELA_DOCUMENTO", .logInput = key + "  " + folioTecleado, .writer = true},
                  [&](data::TfrmDataModule& dm) -> std::string {
                      // The log keeps the folio as typed, while the normalised one serves both the
                      // lookup and the reply.
                      const std::string folio = data::TfrmDataModule::Rellena(folioTecleado);
                      return cancelacion(data::cancelOrder(dm, folio), folio);
                  });
}
