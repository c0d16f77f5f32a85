/*
 * Answers simple calls from their own arguments or from fixed text, without a data module. Most
 * handlers pass their body to runSample, which clears the outputs, runs it and turns a standard
 * exception into an error body. ParseJson stands apart: its exceptions leave the method, and it
 * answers through setResult instead of the response content.
 */
#include <nlohmann/json.hpp>

#include "api/frame.h"
#include "api/metodo.h"
#include "erp/error_body.h"
#include "erp/text_cleaning.h"
#include "platform/rest/json_limits.h"

// Sample endpoints that echo their arguments or return fixed text; no portal client calls
// them. A failure is answered with the "message" body and writes no log.

namespace {

// The body sets the response itself. Only exceptions derived from std::exception are answered
// here; anything else passes through to the caller.
template <class Fn>
void runSample(rest::Call& call, Fn&& fn) {
    api::clearOutputs(call);
    try {
        fn();
    } catch (const std::exception& e) {
        std::string text = erp::RespuestaError(erp::ErrorKind::Other, e.what(),
                                               {.messageKey = "message", .inputParametersRule = false});
        // The same error body goes to the error output and to the response, so a client finds it
        // in either place.
        api::setError(call, text);
        call.setResponseContent(text);
    }
}

// Every character outside ASCII becomes one "?".
std::string toAscii(std::string_view utf8) {
    std::string out;
    for (char ch : utf8) {
        auto c = static_cast<unsigned char>(ch);
        // Only the first byte of a UTF-8 sequence writes the "?"; continuation bytes, whose top
        // bits are 10, are skipped. The two bytes C3 A9 thus give one "?".
        if (c < 0x80) out += static_cast<char>(c);
        else if ((c & 0xC0) != 0x80) out += '?';
    }
    return out;
}

// A string comes out without its quotes; null, numbers, arrays and nested objects come out as
// compact JSON text.
std::string attributeText(const nlohmann::ordered_json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    return v.dump();
}

}  // namespace

void Metodo::UpdateOrders(rest::Call& call) {
    runSample(call, [&] { call.setResponseContent(erp::LeerParams(call.text("StringConexion"), 1)); });
}

void Metodo::about(rest::Call& call) {
    runSample(call, [&] {
        call.setResponseContent(
            "This is a sample service method. It answers with a fixed paragraph of text so that a client can check "
            "that the service is reachable and that replies arrive whole. It reads no data and changes nothing.");
    });
}

void Metodo::UpdateDatosD(rest::Call& call) {
    runSample(call, [&] {
        call.setResponseContent("Recibimos en DB " + call.text("BaseName") +
                                " la siguiente informacion: " + call.text("Cadena"));
    });
}

void Metodo::AcceptStatusVer(rest::Call& call) {
    runSample(call, [&] {
        call.setResponseContent("Actializ\uFFFD de la BD: " + call.text("BaseName") +
                                " el estado: " + call.text("Estatus"));
    });
}

// Not guarded: a text that is no JSON object with a "products" object fails the call.
void Metodo::ParseJson(rest::Call& call) {
    const std::string text = toAscii(call.text("StrJson"));
    // Depth is tested on the raw text, before the parser builds anything from it.
    if (rest::jsonNestedTooDeep(text))
        throw std::invalid_argument("The JSON text is nested deeper than " + std::to_string(rest::kMaxJsonDepth) +
                                    " levels");
    // ordered_json keeps members in the order of the text, so attributes are listed as they were
    // sent.
    auto json = nlohmann::ordered_json::parse(text);
    if (!json.is_object()) throw std::invalid_argument("The JSON text is not an object");
    // at() throws when "products" is missing, so that case needs no test of its own.
    const auto& products = json.at("products");
    if (!products.is_object()) throw std::invalid_argument("\"products\" is not an object");
    std::string result;
    for (const auto& [name, attributes] : products.items()) {
        result = "Product Name " + name;
        if (!attributes.is_object()) throw std::invalid_argument("Product " + name + " is not an object");
        for (const auto& [attribute, value] : attributes.items())
            result += "  " + attribute + " : " + attributeText(value);
    }
    call.setResult(result);
}
