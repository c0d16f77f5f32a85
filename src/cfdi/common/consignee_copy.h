// A client's address (DIRS_CLIENTES) copied for another client, as both engines' AgregaConsig
// do: read the source, then insert the copy. How the copy is named and how an existing copy is
// found differ between the engines and stay with them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/db/db.h"

namespace cfdi {

// The columns copied as they are.
inline constexpr std::array<const char*, 16> kConsigTextos = {
    "CALLE",      "NOMBRE_CALLE",  "NUM_EXTERIOR",     "NUM_INTERIOR", "COLONIA", "POBLACION",
    "REFERENCIA", "CODIGO_POSTAL", "TELEFONO1",        "TELEFONO2",    "FAX",     "EMAIL",
    "RFC_CURP",   "CONTACTO",      "USAR_PARA_ENVIOS", "GLN"};

struct ConsigFuente {
    std::array<std::string, kConsigTextos.size()> textos;
    std::int64_t ciudadId = 0, estadoId = 0, paisId = 0, viaEmbarqueId = 0;  // 0 for NULL
    std::string nombreConsig, nombreCliente, esDirPpal, rfc;
};

// The address `consigId` with its client's name (NOMBRE_CLIENTE); throws "No existe el
// consignatario fuente." when there is none.
ConsigFuente leeConsig(db::Statement& q, int consigId);

// Inserts the copy `id` of `fuente` for `clienteId`, named `nombre`: not a main address, used
// for invoicing. A shipping method of 0 is NULL; city, state and country ids of 0 are NULL
// when `ceroEsNulo`, else written as 0.
void insertaConsig(db::Statement& q, int id, int clienteId, const std::string& nombre, const ConsigFuente& fuente,
                   bool ceroEsNulo);

}  // namespace cfdi
