/*
 * Reads the company's and a client's details into plain rows. When nothing is found the row keeps
 * its default values, so callers get no error for an unknown id.
 */
#include "data/party_rows.h"

namespace data {

CompanyRow readCompany(db::Statement& q) {
    q.clear();
    q.add("SELECT NOMBRE, RFC, CIUDAD, PAIS, ESTADO, CODIGO_POSTAL, REGIMEN_FISCAL, CALLE FROM DATOS_EMPRESA ");
    q.open();
    CompanyRow c;
    if (!q.eof()) {
        // Filled by position, so this order must match the members of CompanyRow.
        c = {q.field("NOMBRE").asString(),         q.field("RFC").asString(),    q.field("CIUDAD").asString(),
             q.field("PAIS").asString(),           q.field("ESTADO").asString(), q.field("CODIGO_POSTAL").asString(),
             q.field("REGIMEN_FISCAL").asString(), q.field("CALLE").asString()};
    }
    q.close();
    return c;
}

ClientRow readClient(db::Statement& q, std::string_view selectLine, int clienteId) {
    q.clear();
    // The caller's select list must yield the column names read below, and uses these aliases.
    // CIUDAD is the ESTADOS table here; the cities are CIU. A client with several addresses gives
    // several rows, of which the first is read.
    q.add(selectLine);
    q.add("FROM CLIENTES B ");
    q.add("LEFT JOIN DIRS_CLIENTES C ON (B.CLIENTE_ID = C.CLIENTE_ID) ");
    q.add("LEFT JOIN PAISES PAIS ON (C.PAIS_ID = PAIS.PAIS_ID) ");
    q.add("LEFT JOIN ESTADOS CIUDAD ON (C.ESTADO_ID = CIUDAD.ESTADO_ID) ");
    q.add("LEFT JOIN CIUDADES CIU ON (C.CIUDAD_ID = CIU.CIUDAD_ID) ");
    q.add("WHERE B.CLIENTE_ID = :CLIENTE_ID ");
    q.setInt("CLIENTE_ID", clienteId);
    q.open();
    ClientRow c;
    if (!q.eof()) {
        c.nombre = q.field("NOMBRE").asString();
        c.calle = q.field("CALLE").asString();
        c.rfc = q.field("RFC_CURP").asString();
        c.cp = q.field("CODIGO_POSTAL").asString();
        c.ciudad = q.field("CIUDAD_NOM").asString();
        std::string via = q.field("VIA_EMBARQUE_ID").asString();
        // An empty value keeps the default that ClientRow sets.
        if (!via.empty()) c.viaEmbarque = via;
    }
    q.close();
    return c;
}

}  // namespace data
