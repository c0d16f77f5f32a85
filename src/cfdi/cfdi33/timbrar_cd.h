// TimbrarCD: the stamping provider's SOAP interface `TimbrarSoap` as a description only: its
// request and response classes, what registration declares of them, and a request written as
// a SOAP 1.1 envelope (document/literal). Nothing in the service calls it; stamping goes
// through the HTTPS exchange.
//
// Text and byte members carry a "specified" flag that their setter raises, and only those
// set are written; integer and date-time members are always written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/datetime.h"

namespace cfdi33::timbrar_cd {

template <class T>
class Specified {
public:
    const T& get() const { return value_; }
    void set(T value) {
        value_ = std::move(value);
        specified_ = true;
    }
    bool specified() const { return specified_; }

private:
    T value_{};
    bool specified_ = false;
};

using Text = Specified<std::string>;
using Bytes = Specified<std::string>;  // raw bytes, written as base64

struct genera_dotnet {
    Text empresa, pwd, fe_xml;
};
struct genera_dotnetResponse {
    Text genera_dotnetResult, fe_xml_timbrada, uuid;
    text::DateTime dt6;
    Text sello_sat, serie_sat, cadena;
    std::int32_t saldo = 0;
    Text xml_tim;
};
struct genera_ut8 {
    Text empresa, pwd;
    Bytes xml_in;
};
struct genera_ut8Response {
    Text genera_ut8Result;
    Bytes xml_timbre;
    std::int32_t saldo = 0;
};
struct saldo {
    Text empresa, pwd;
};
struct saldoResponse {
    Text saldoResult;
    std::int32_t saldo = 0;
};
struct acuseSAT {
    Text rfc, pwd, uuid;
};
struct acuseSATResponse {
    Text acuseSATResult;
    Bytes acuse;
};

struct Operation {
    std::string_view name, request, response;
    std::string_view parameter = "parameters1", externalName = "parameters";
};

// What registration declares, in its order.
struct Registration {
    std::string_view interfaceName = "TimbrarSoap";
    std::string_view targetNamespace = "http://tempuri.org/Timbrar/";
    std::string_view encoding = "utf-8";
    std::string_view soapActionTemplate = "http://tempuri.org/Timbrar/%operationName%";
    std::string_view style = "document", use = "literal";
    std::vector<Operation> operations;
    std::vector<std::string_view> xmlTypes;  // each with its members as the message's children
};
const Registration& registration();

// The SOAPAction of an operation: the target namespace followed by its name.
std::string soapAction(std::string_view operation);

// The SOAP 1.1 envelope of a request, the request's members as children of its element.
std::string envelope(const genera_dotnet& request);
std::string envelope(const genera_ut8& request);
std::string envelope(const saldo& request);
std::string envelope(const acuseSAT& request);

}  // namespace cfdi33::timbrar_cd
