// The company and a client as the account statement and the document detail read them: the
// company's fiscal data and the client with an address, in plain rows.
#pragma once

#include <string>
#include <string_view>

#include "platform/db/db.h"

namespace data {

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
// of the statement, the columns the caller selects.
ClientRow readClient(db::Statement& q, std::string_view selectLine, int clienteId);

}  // namespace data
