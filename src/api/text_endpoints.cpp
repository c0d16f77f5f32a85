#include "api/registry.h"
#include "erp/text_cleaning.h"

using rest::ArgType;

namespace api {

void registerTextEndpoints(MetodoBuilder& b) {
    b.method("CaracteresEsp", {rest::in("Cadena")}, ArgType::Text, &Metodo::CaracteresEsp);
    b.method("LimpiarCadena", {rest::inOut("Cadena")}, ArgType::Text, &Metodo::LimpiarCadena);
}

}  // namespace api

void Metodo::CaracteresEsp(rest::Call& call) { call.setResult(erp::CaracteresEsp(call.text("Cadena"))); }

// Cadena is in-out: the envelope answers [Cadena, result], both the cleaned text.
void Metodo::LimpiarCadena(rest::Call& call) {
    std::string cadena = call.text("Cadena");
    std::string result = erp::LimpiarCadena(cadena);
    call.set("Cadena", cadena);
    call.setResult(result);
}
