// The ERP's small catalogues in one call each: LISTAS (nine catalogues together), VENDEDORES
// (salespeople with their commission) and COBRADORES (collectors with their percentages).
#include "api/frame.h"
#include "api/registry.h"
#include "data/catalogue_lists.h"

using rest::ArgType;

namespace api {

// Each method declares Error because the frame puts a failure's body there as well as in the
// response content.
void registerCatalogueLists(MetodoBuilder& b) {
    b.method("LISTAS", {rest::in(api::kStrConexion), rest::out("Error")}, ArgType::Text, &Metodo::LISTAS);
    b.method("VENDEDORES", {rest::in(api::kStrConexion), rest::out("Error")}, ArgType::Text, &Metodo::VENDEDORES);
    b.method("COBRADORES", {rest::in(api::kStrConexion), rest::out("Error")}, ArgType::Text, &Metodo::COBRADORES);
}

}  // namespace api

namespace {

// The error label replaces the frame's default of "Err-" + label: a failed VENDEDORES call is
// logged under VENDEDORES but its error under Err-ARTICULOS.
api::FrameOptions listOptions(std::string label, std::string key) {
    return {
        .label = std::move(label), .logInput = std::move(key), .errorLabel = "Err-ARTICULOS", .jsonContentType = true};
}

}  // namespace

void Metodo::LISTAS(rest::Call& call) {
    // Read here for the call log; the frame picks the database through its default keyArgument,
    // the same StrConexion.
    const std::string key = call.text(api::kStrConexion);
    api::runFrame(call, listOptions("LISTAS", key),
                  [](data::TfrmDataModule& dm) { return data::lists::listsReply(dm); });
}

void Metodo::VENDEDORES(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    // The body runs once the module is connected and its transaction started; an exception in it
    // becomes the error reply.
    api::runFrame(call, listOptions("VENDEDORES", key),
                  [](data::TfrmDataModule& dm) { return data::lists::salespeopleReply(dm); });
}

void Metodo::COBRADORES(rest::Call& call) {
    const std::string key = call.text(api::kStrConexion);
    // With writer left false, the frame commits nothing after this body.
    api::runFrame(call, listOptions("COBRADORES", key),
                  [](data::TfrmDataModule& dm) { return data::lists::collectorsReply(dm); });
}
