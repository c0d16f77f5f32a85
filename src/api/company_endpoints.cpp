/*
 * Answers the company's data, the service's version and the acceptance of an order, and registers
 * these methods together with a few others. The company reply is driven by a table pairing each
 * JSON key with a member of CompanyData, so the order of the table is the order of the reply. That
 * reply is built inside runFrame, which supplies the data module. The version and the acceptance
 * need no database, so they skip the frame and clear the call's outputs themselves.
 */
#include <array>

#include "api/frame.h"
#include "api/registry.h"
#include "data/company.h"
#include "data/json_values.h"
#include "erp/error_body.h"
#include "erp/text_cleaning.h"

using rest::ArgType;

namespace api {

void registerCompanyEndpoints(MetodoBuilder& b) {
    b.method("GET_DATOS_EMPRESA", {rest::in(api::kStrConexion), rest::out("Error")}, ArgType::Text,
             &Metodo::GET_DATOS_EMPRESA);
    b.method("VERSION", {rest::out("Error")}, ArgType::Text, &Metodo::VERSION);
    b.method("ACEPTAR_PEDIDO", {rest::in(api::kStrConexion), rest::in("Folio"), rest::out("Error")}, ArgType::Text,
             &Metodo::ACEPTAR_PEDIDO);
    b.method("UpdateOrders", {rest::in("StringConexion"), rest::out("Error")}, ArgType::Text, &Metodo::UpdateOrders);
    b.method("about", {rest::out("Error")}, ArgType::Text, &Metodo::about);
    b.method("UpdateDatosD", {rest::in("BaseName"), rest::in("Cadena"), rest::out("Error")}, ArgType::Text,
             &Metodo::UpdateDatosD);
    b.method("AcceptStatusVer", {rest::in("BaseName"), rest::in("Estatus"), rest::out("Error")}, ArgType::Text,
             &Metodo::AcceptStatusVer);
    // The one method registered here without an Error output.
    b.method("ParseJson", {rest::in("StrJson")}, ArgType::Text, &Metodo::ParseJson);
}

}  // namespace api

namespace {

struct CompanyField {
    const char* key;
    std::string data::CompanyData::*value;
};

// The size is written out, so it has to change with the rows. With fewer rows than the size, the
// rest would hold a null key, which the reply loop would pass to append.
constexpr std::array<CompanyField, 8> kCompanyFields{{
    {"nombre", &data::CompanyData::nombre},
    {"rfc", &data::CompanyData::rfc},
    {"ciudad", &data::CompanyData::ciudad},
    {"pais", &data::CompanyData::pais},
    {"estado", &data::CompanyData::estado},
    {"cp", &data::CompanyData::codigoPostal},
    {"regimen_fiscal", &data::CompanyData::regimenFiscal},
    {"calle", &data::CompanyData::calle},
}};

}  // namespace

// The values are written as they stand in the database but for line breaks, which the
// reply drops, and JSON escapes, so a quote in a company name keeps the reply valid.
void Metodo::GET_DATOS_EMPRESA(rest::Call& call) {
    std::string key = call.text(api::kStrConexion);
    api::runFrame(call, {.label = "GET_DATOS_EMPRESA", .logInput = key}, [](data::TfrmDataModule& dm) {
        const data::CompanyData company = data::companyData(dm);
        std::string reply = "{ ";
        for (std::size_t i = 0; i < kCompanyFields.size(); ++i) {
            if (i > 0) reply += ", ";
            reply.append("\"").append(kCompanyFields[i].key).append("\": \"");
            reply.append(data::jsonLine(company.*kCompanyFields[i].value)).append("\"");
        }
        reply += " }";
        return reply;
    });
}

void Metodo::VERSION(rest::Call& call) {
    // No frame runs here, so clearing the outputs and catching exceptions are done by hand.
    api::clearOutputs(call);
    try {
        std::string reply = "{\"Version\":\"V2.04.00\"}";
        call.setResult(reply);
        call.setResponseContent(reply);
        call.setResponseContentType(api::kJsonContentType);
    } catch (const std::exception& e) {
        // The same error text goes to the Error output and to the response body.
        std::string text = erp::RespuestaError(e);
        api::setError(call, text);
        call.setResponseContent(text);
    }
}

// Accepting an order needs nothing done: the reply is the envelope of the empty Error and result.
void Metodo::ACEPTAR_PEDIDO(rest::Call& call) { api::clearOutputs(call); }
