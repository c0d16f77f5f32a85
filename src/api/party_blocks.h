// The company and the client as the statement and the document detail read and answer them:
// the rows they select, and their "empresa" and "cliente" members, written into the call's
// document (Empresa, Cliente) and read back from it.
#pragma once

#include <string>
#include <string_view>

#include "api/documents/party_elements.h"
#include "platform/db/db.h"

namespace api {

struct CompanyRow {
    std::string nombre, rfc, ciudad, pais, estado, cp, regimenFiscal, calle;
};

// DATOS_EMPRESA's first row; empty values when it has none.
CompanyRow readCompany(db::Statement& q);

struct ClientRow {
    std::string nombre, calle, rfc, cp, ciudad;
    std::string viaEmbarque = "0";  // the address's VIA_EMBARQUE_ID, "0" when empty
};

// The client with the first address row the database returns (a client without one has his
// name and empty address values; an unknown one, empty values). `selectLine` is the first line
// of the statement, the columns the endpoint selects.
ClientRow readClient(db::Statement& q, std::string_view selectLine, int clienteId);

// "\"empresa\": [{" ... "}]," with the company's values JSON-escaped in the document and the
// client's shipping way last.
std::string empresaMember(const documents::CompanyElement& empresa, const CompanyRow& company,
                          const std::string& viaEmbarque);

// "\"cliente\": [{" ... "}],": name, street and city escaped in the document, postal code and
// RFC escaped as they are written.
std::string clienteMember(const documents::ClientElement& cliente, const ClientRow& client);

}  // namespace api
