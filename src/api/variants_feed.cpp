// VARIANTES: the product groups of the product's own tables (a product, its variants, each one
// ERP article, and up to six attributes with their values) page by page, shaped for an online
// shop, with a text that tells what the product's configuration lacks.
#include "data/variants_feed.h"
#include "api/frame.h"
#include "api/registry.h"
#include "data/paged_feed.h"

using rest::ArgType;

namespace api {

void registerVariantsFeed(MetodoBuilder& b) {
    b.method(
        "VARIANTES",
        {rest::in(api::kStrConexion), rest::in("SincIni", ArgType::Integer), rest::in("Cantidad", ArgType::Integer),
         rest::in("Pagina", ArgType::Integer), rest::in("STotal"), rest::out("Error")},
        ArgType::Text, &Metodo::VARIANTES);
}

}  // namespace api

void Metodo::VARIANTES(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const data::feed::Page page{call.integer("Cantidad"), call.integer("Pagina"), call.text("STotal")};
    api::runFrame(call, {.label = "VARIANTES", .logInput = key, .jsonContentType = true},
                  [&](data::TfrmDataModule& dm) { return data::variants::variantsReply(dm, page); });
}
