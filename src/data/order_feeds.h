// The order and quotation feeds, each answering the JSON text of its reply:
//
//   orders        PEDIDOS: a page of the sales orders from the start on (or their count), each
//                 with its lines, delivered and committed units, total, warehouse, shipping way
//                 and the invoices and remissions made from it
//   quotations    COTIZACIONES: a page of the quotations changed from the start on (or their
//                 count), each with its lines and total
//   pendingDocuments  PEDIDOS_PENDIENTES: the orders ("P") or quotations ("C") whose folios IDS
//                 names, written as orders, with the orders, invoices and remissions made from
//                 them
//
// The start is the window of bHoras hours before the server's time, or at the initial load
// (bHoras 0) the date "IO_PET" of Conexion.ini; 01/01/1999 without one or when either cannot be
// had. The feeds read through the module's IBQuery, IBQuery1 and IBQuery2 in its transaction;
// a failure raises with its message (a piece of IDS that names no folio: "Error: Folio
// incorrecto", or "Error: Folio incorrecto, es mayor a 9 caracteres " + the piece).
//
//   api::runFrame(call, options, [&](data::TfrmDataModule& dm) { return data::feed::orders(dm, bHoras, page); });
#pragma once

#include <string>
#include <string_view>

#include "data/data_module.h"
#include "data/paged_feed.h"

namespace data::feed {

std::string orders(TfrmDataModule& dm, int bHoras, const Page& page);
std::string quotations(TfrmDataModule& dm, int bHoras, const Page& page);

// `tipo` is "P" or "C" (the endpoint refuses any other); `ids` the folios separated by ",".
std::string pendingDocuments(TfrmDataModule& dm, std::string_view tipo, const std::string& ids);

}  // namespace data::feed
