// The company and the client as the statement and the document detail answer them: their
// "empresa" and "cliente" members, written into the call's document (Empresa, Cliente) and read
// back from it.
#pragma once

#include <string>

#include "api/documents/party_elements.h"
#include "data/party_rows.h"

namespace api {

// "\"empresa\": [{" ... "}]," with the company's values JSON-escaped in the document and the
// client's shipping way last.
std::string empresaMember(const documents::CompanyElement& empresa, const data::CompanyRow& company,
                          const std::string& viaEmbarque);

// "\"cliente\": [{" ... "}],": name, street and city escaped in the document, postal code and
// RFC escaped as they are written.
std::string clienteMember(const documents::ClientElement& cliente, const data::ClientRow& client);

}  // namespace api
