// The article, image and stock feeds: ARTICULOS and IMAGENES page through the catalogue (or
// count it), GET_EXISTENCIAS lists the stock of every active article in one reply.
#include "data/catalogue_feeds.h"
#include "api/frame.h"
#include "api/registry.h"
#include "data/paged_feed.h"

using rest::ArgType;

namespace api {

// The names listed here are the ones the handlers pass to call.text and call.integer. They are
// plain strings in both places, so a rename has to be made twice and the compiler won't notice a
// miss.
void registerCatalogueFeeds(MetodoBuilder& b) {
    b.method(
        "ARTICULOS",
        {rest::in(api::kStrConexion), rest::in("SincIni", ArgType::Integer), rest::in("Cantidad", ArgType::Integer),
         rest::in("Pagina", ArgType::Integer), rest::in("bArticuloID", ArgType::Integer),
         rest::in("bHoras", ArgType::Integer), rest::in("STotal"), rest::out("Error")},
        ArgType::Text, &Metodo::ARTICULOS);
    b.method("IMAGENES",
             {rest::in(api::kStrConexion), rest::in("Cantidad", ArgType::Integer), rest::in("Pagina", ArgType::Integer),
              rest::in("STotal"), rest::out("Error")},
             ArgType::Text, &Metodo::IMAGENES);
    // The database key arrives as NombreBD here rather than under kStrConexion, so the handler
    // also has to name it to the frame.
    b.method("GET_EXISTENCIAS", {rest::in("NombreBD"), rest::out("Error")}, ArgType::Text, &Metodo::GET_EXISTENCIAS);
}

}  // namespace api

void Metodo::ARTICULOS(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const int articuloId = call.integer("bArticuloID");
    const int bHoras = call.integer("bHoras");
    // Page is filled by position. Cantidad and Pagina are both integers, so swapping them would
    // still compile and would exchange page size and page number.
    const data::feed::Page page{call.integer("Cantidad"), call.integer("Pagina"), call.text("STotal")};
    api::runFrame(
        call, {.label = "ARTICULOS", .logInput = key, .writer = true, .jsonContentType = true, .heavy = true},
        [&](data::TfrmDataModule& dm) { return data::catalogue::articlesReply(dm, articuloId, bHoras, page); });
}

void Metodo::IMAGENES(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const data::feed::Page page{call.integer("Cantidad"), call.integer("Pagina"), call.text("STotal")};
    // Unlike the article feed, this one sets neither writer nor heavy.
    api::runFrame(call, {.label = "IMAGENES", .logInput = key, .jsonContentType = true},
                  [&](data::TfrmDataModule& dm) { return data::catalogue::imagesReply(dm, page); });
}

void Metodo::GET_EXISTENCIAS(rest::Call& call) {
    const std::string key = call.text("NombreBD");
    // The lambda captures nothing, because the stock reply depends on the database alone.
    api::runFrame(call, {.label = "GET_EXISTENCIAS", .logInput = key, .keyArgument = "NombreBD", .heavy = true},
                  [](data::TfrmDataModule& dm) { return data::catalogue::stockReply(dm); });
}
