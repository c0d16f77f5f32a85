// BUSQUEDA_ARTICULOS: a business customer's article search by name ("N") or key ("C") over the
// article list that applies to him, or by a condition of his own over the web-published
// articles ("ZNSUSCRIP"), with his price, discount, the price with taxes and the stock.
#include "data/catalogue_search.h"
#include "api/frame.h"
#include "api/registry.h"

using rest::ArgType;

namespace api {

void registerCatalogueSearch(MetodoBuilder& b) {
    b.method("BUSQUEDA_ARTICULOS",
             {rest::in(api::kStrConexion), rest::in("Buscar"), rest::in("TipoBusqueda"),
              rest::in("ClienteID", ArgType::Integer), rest::out("Error")},
             ArgType::Text, &Metodo::BUSQUEDA_ARTICULOS);
}

}  // namespace api

void Metodo::BUSQUEDA_ARTICULOS(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const std::string buscar = call.text("Buscar");
    const std::string tipo = call.text("TipoBusqueda");
    const int clienteId = call.integer("ClienteID");
    const std::string logInput = "DB: " + key + "  ID de cliente: " + std::to_string(clienteId);
    api::runFrame(call, {.label = "BUSQUEDA_ARTICULOS", .logInput = logInput, .heavy = true},
                  [&](data::TfrmDataModule& dm) { return data::search::reply(dm, buscar, tipo, clienteId); });
}
