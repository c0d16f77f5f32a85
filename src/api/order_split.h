// The order endpoint's route-split mode ("DIVIDIR_PEDIDOS" = "S" in Conexion.ini): the
// request's lines go to one order per delivery-route series, by the article lines each route
// series selects.
#pragma once

#include <string>

#include "api/documents/documento.h"
#include "data/data_module.h"

namespace api {

// Writes the orders in the call's transaction and returns the reply: the last order's folio
// and the line echoes of the last route series. A line whose key names no article, or whose
// article no route series selects, fails the whole request.
std::string pedidosPorRuta(data::TfrmDataModule& dm, const documento::IXMLDocumentoType& doc);

}  // namespace api
