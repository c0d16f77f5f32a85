// The client feeds: CLIENTES pages through the clients changed in a time window, or every
// client with a main address at the initial load (or counts them), each with its key, status,
// addresses, terms, salesperson, collector and balances; SALDOS gives one client's balances.
// The feeds themselves are data::feed's (data/client_feeds.h).
#include <string>

#include "api/frame.h"
#include "api/registry.h"
#include "data/client_feeds.h"
#include "data/json_text.h"
#include "data/paged_feed.h"

using rest::ArgType;

namespace api {

void registerClientFeeds(MetodoBuilder& b) {
    b.method("CLIENTES",
             {rest::in(api::kStrConexion), rest::in("Cantidad", ArgType::Integer), rest::in("Pagina", ArgType::Integer),
              rest::in("bHoras", ArgType::Integer), rest::in("STotal"), rest::out("Error")},
             ArgType::Text, &Metodo::CLIENTES);
    b.method("SALDOS", {rest::in(api::kStrConexion), rest::in("Cliente_Id", ArgType::Integer), rest::out("Error")},
             ArgType::Text, &Metodo::SALDOS);
}

}  // namespace api

void Metodo::CLIENTES(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const int bHoras = call.integer("bHoras");
    const data::feed::Page page{call.integer("Cantidad"), call.integer("Pagina"), call.text("STotal")};
    const api::FrameOptions options{.label = "CLIENTES", .logInput = key, .jsonContentType = true, .heavy = true};
    api::runFrame(call, options, [&](data::TfrmDataModule& dm) { return data::feed::clients(dm, bHoras, page); });
}

void Metodo::SALDOS(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    const int clienteId = call.integer("Cliente_Id");
    api::runFrame(call, {.label = "SALDOS", .logInput = key, .jsonContentType = true}, [&](data::TfrmDataModule& dm) {
        return data::enclosed("[", data::feed::clientBalances(dm, clienteId), "]");
    });
}
