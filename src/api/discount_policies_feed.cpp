// DESCUENTOS: the ERP's price and discount policies in one reply, so that client applications
// can price offline: client price policies, product discounts, promotions, volume discounts and
// maximum discounts, each with its lines of article groups and articles.
#include "api/frame.h"
#include "api/registry.h"
#include "data/discount_policies.h"

using rest::ArgType;

namespace api {

void registerDiscountPoliciesFeed(MetodoBuilder& b) {
    b.method("DESCUENTOS", {rest::in(api::kStrConexion), rest::in("SincIni", ArgType::Integer), rest::out("Error")},
             ArgType::Text, &Metodo::DESCUENTOS);
}

}  // namespace api

// SincIni is accepted and changes nothing.
void Metodo::DESCUENTOS(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    api::runFrame(call,
                  {.label = "DESCUENTOS", .logInput = key, .errorLabel = "Err-ARTICULOS", .jsonContentType = true},
                  [](data::TfrmDataModule& dm) { return data::discounts::policiesReply(dm); });
}
