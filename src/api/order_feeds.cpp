// The order and quotation feeds: PEDIDOS and COTIZACIONES page through the sales orders and
// quotations from a start date on (or count them); PEDIDOS_PENDIENTES follows up the orders or
// quotations a client names by folio: status, lines with delivered and committed units, and the
// documents made from them. The feeds themselves are data::feed's (data/order_feeds.h).
#include <stdexcept>
#include <string>
#include <utility>

#include "api/frame.h"
#include "api/registry.h"
#include "data/order_feeds.h"
#include "data/paged_feed.h"
#include "platform/text/strings.h"

using rest::ArgType;

namespace api {

void registerOrderFeeds(MetodoBuilder& b) {
    const auto paged = [](const char* name, void (Metodo::*method)(rest::Call&), MetodoBuilder& builder) {
        builder.method(
            name,
            {rest::in(api::kStrConexion), rest::in("Cantidad", ArgType::Integer), rest::in("Pagina", ArgType::Integer),
             rest::in("bHoras", ArgType::Integer), rest::in("STotal"), rest::out("Error")},
            ArgType::Text, method);
    };
    paged("PEDIDOS", &Metodo::PEDIDOS, b);
    paged("COTIZACIONES", &Metodo::COTIZACIONES, b);
    b.method("PEDIDOS_PENDIENTES",
             {rest::in(api::kStrConexion), rest::in("TipoDocumento"), rest::in("IDS"), rest::out("Error")},
             ArgType::Text, &Metodo::PEDIDOS_PENDIENTES);
}

}  // namespace api

namespace {

// All three feeds answer a failure with the message behind this prefix and log it under one label.
api::FrameOptions feedOptions(std::string label, std::string key) {
    return {.label = std::move(label),
            .logInput = std::move(key),
            .errorLabel = "Err-PEDIDOS",
            .jsonContentType = true,
            .errorBody = {.messagePrefix = "Internal Server Error - "},
            .heavy = true};
}

}  // namespace

void Metodo::PEDIDOS(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const int bHoras = call.integer("bHoras");
    const data::feed::Page page{call.integer("Cantidad"), call.integer("Pagina"), call.text("STotal")};
    api::runFrame(call, feedOptions("PEDIDOS", key),
                  [&](data::TfrmDataModule& dm) { return data::feed::orders(dm, bHoras, page); });
}

void Metodo::COTIZACIONES(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const int bHoras = call.integer("bHoras");
    const data::feed::Page page{call.integer("Cantidad"), call.integer("Pagina"), call.text("STotal")};
    api::runFrame(call, feedOptions("COTIZACIONES", key),
                  [&](data::TfrmDataModule& dm) { return data::feed::quotations(dm, bHoras, page); });
}

// The document type is checked before anything else: a type other than "P" or "C" leaves the
// method, and the dispatcher answers with its own error reply.
void Metodo::PEDIDOS_PENDIENTES(rest::Call& call) {
    const std::string tipo = text::trim(call.text("TipoDocumento"));
    if (tipo != "P" && tipo != "C") throw std::runtime_error("Ingrese un tipo de documento valido");
    const std::string key = call.text(api::kStrConexion);
    const std::string ids = call.text("IDS");
    api::runFrame(call, feedOptions(tipo == "P" ? "PEDIDOS" : "COTIZACIONES", key),
                  [&](data::TfrmDataModule& dm) { return data::feed::pendingDocuments(dm, tipo, ids); });
}
