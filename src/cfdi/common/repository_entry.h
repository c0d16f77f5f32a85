// InsertaAdd of both engines: a stamped document already stored on its fiscal-folio row
// recorded in the ERP's CFDI repository (REPOSITORIO_CFDI), with every folio-use row of the
// document linked to it, in the engine's transaction.
#pragma once

#include <string>
#include <string_view>

#include "cfdi/common/document.h"
#include "cfdi/common/engine_query.h"
#include "platform/db/db.h"
#include "platform/xml/xml.h"

namespace cfdi {

// Reads the XML of the row (DOCTO_ID `doctoId`, SISTEMA `modulo`) into `xmlFac`, bound as a
// document of `version` (Cfdi33 or Cfdi40; a 3.3 one must carry its Complemento), and writes the
// repository row of its values (VERSION '3.3' or '4.0') and the links. "" on success; otherwise
// "No se encontró el XML." without a stored document, or the failure's message, with this
// call's writes undone (a savepoint). Never raises.
std::string InsertaAdd(db::Transaction& transaction, EngineQuery& dsQuery1, xml::Document& xmlFac, int doctoId,
                       std::string_view modulo, CfdVersion version);

}  // namespace cfdi
