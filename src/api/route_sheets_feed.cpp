// HOJAS_RUTAS: the route module's delivery sheets, page by page (or counted): for each sheet
// (the rows of ZQ_PEDIDOS_ENRUTADOS with one series and number) its latest row's driver, vehicle,
// date and time, and the applied orders loaded on it with their package numbers. The feed itself
// is data::feed::routeSheets (data/route_sheets_feed.h).
#include <string>

#include "api/frame.h"
#include "api/registry.h"
#include "data/paged_feed.h"
#include "data/route_sheets_feed.h"

using rest::ArgType;

namespace api {

void registerRouteSheetsFeed(MetodoBuilder& b) {
    b.method("HOJAS_RUTAS",
             {rest::in(api::kStrConexion), rest::in("Cantidad", ArgType::Integer), rest::in("Pagina", ArgType::Integer),
              rest::in("bHoras", ArgType::Integer), rest::in("STotal"), rest::out("Error")},
             ArgType::Text, &Metodo::HOJAS_RUTAS);
}

}  // namespace api

void Metodo::HOJAS_RUTAS(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const int bHoras = call.integer("bHoras");
    const data::feed::Page page{call.integer("Cantidad"), call.integer("Pagina"), call.text("STotal")};
    api::runFrame(call,
                  {.label = "HOJAS_RUTAS", .logInput = key, .errorLabel = "Err-CLIENTES", .jsonContentType = true},
                  [&](data::TfrmDataModule& dm) { return data::feed::routeSheets(dm, bHoras, page); });
}
