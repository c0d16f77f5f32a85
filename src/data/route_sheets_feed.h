// The route sheets feed, answering the JSON text of HOJAS_RUTAS: a page of the route module's
// delivery sheets created in the window of bHoras hours, or from the start at the initial load
// (bHoras below 1), or their count. A sheet is the rows of ZQ_PEDIDOS_ENRUTADOS with one series
// and number; it writes its latest row's driver, vehicle, date and time, and the applied orders
// loaded on it with their package numbers. It reads through the module's IBQuery, IBQuery1 and
// IBQuery2 in its transaction; a failure raises with its message.
//
//   api::runFrame(call, options, [&](data::TfrmDataModule& dm) { return data::feed::routeSheets(dm, bHoras, page); });
#pragma once

#include <string>

#include "data/data_module.h"
#include "data/paged_feed.h"

namespace data::feed {

std::string routeSheets(TfrmDataModule& dm, int bHoras, const Page& page);

}  // namespace data::feed
