// The route split of an order's request ("DIVIDIR_PEDIDOS" = "S" in Conexion.ini): the
// request's lines go to one order per delivery-route series, by the article lines each route
// series selects.
#pragma once

#include <vector>

#include "data/data_module.h"
#include "data/portal_documents.h"
#include "data/portal_orders.h"
#include "erp/deferred.h"

namespace data {

// The request as its endpoint read it.
struct RouteOrderRequest {
    std::vector<RequestLine> lineas{};  // each read: article, notes, then the discount
    // Every header value, the description and purchase order among them; read once the lines
    // are staged.
    erp::Deferred<OrderHeader> encabezado{};
};

// Stages the lines, then writes and applies the orders in the call's transaction, and removes
// the staged lines; the reply's values are the last order's folio and the line echoes of the
// last route series. A line whose key names no article, or whose article no route series
// selects, fails the whole request.
OrderWritten pedidosPorRuta(TfrmDataModule& dm, const RouteOrderRequest& request);

}  // namespace data
