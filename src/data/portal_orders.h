// Orders ("P") from the portal's request, and their cancellation, in the call's transaction; the
// caller commits. Every failure raises its message for the frame's error reply.
#pragma once

#include <string>
#include <vector>

#include "data/data_module.h"
#include "data/portal_documents.h"
#include "erp/deferred.h"

namespace data {

// The header's checked values and the warehouse's name. The series, the warehouse's id and
// whatever a pending quotation gives are the operation's to fill.
struct OrderHeader {
    PedidoNuevo pedido{.TipoDocto = "P"};
    std::string almacen;
};

// The description, purchase order and its date of an order's request.
struct OrderTexts {
    std::string descripcion = {}, ordenCompra = {}, fechaOrdenCompra = {};
};

// An order's request as its endpoint read it.
struct OrderRequest {
    // The pending quotation the order is made from, its folio as the ERP writes it; "" for none.
    std::string folioCotizacion{};
    // Read once the quotation is found pending: with a quotation, the delivery date, the
    // salesperson and the warehouse only; without one, the branch, shipping method, addresses
    // and client key besides.
    erp::Deferred<OrderHeader> encabezado{};
    std::string tipoDocumento{};         // as the request writes it: it selects the configured series
    erp::Deferred<OrderTexts> textos{};  // read once the warehouse is found
    erp::Deferred<CamposParticulares> campos{};
    std::vector<RequestLine> lineas{};  // each read: article, notes, discount, net amount, position
};

// What an order's reply gives: the folio, and the lines as the line writer echoed them.
struct OrderWritten {
    std::string folio;
    std::vector<std::string> detalle;
};

// One order, applied. Made from a pending quotation (one of another status fails with "El
// estatus de la cotización es diferente a pendiente."), it takes the quotation's client,
// branch, shipping method and addresses and is linked to it, each of its lines to the
// quotation's line at the position the request gives when that line is of the same article.
// A warehouse or article key the company lacks fails the request.
OrderWritten writeOrder(TfrmDataModule& dm, const OrderRequest& request);

// How an order's cancellation ended: cancelled, or refused because the order is not there, is
// cancelled already, has been supplied, or has an invoice that stands.
enum class OrderCancellation { kCancelled, kNotFound, kAlreadyCancelled, kSupplied, kInvoiced };

// Cancels the order of that folio (as the ERP writes it), which stays locked till the call ends.
OrderCancellation cancelOrder(TfrmDataModule& dm, const std::string& folio);

}  // namespace data
