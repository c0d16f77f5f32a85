// Where an engine keeps a sealed fiscal document: the XML column of the document's fiscal-folio
// row (USOS_FOLIOS_FISCALES, by DOCTO_ID and SISTEMA), in the engine's transaction.
#pragma once

#include <string>
#include <string_view>

#include "cfdi/common/engine_query.h"
#include "platform/xml/xml.h"

namespace cfdi {

// Writes the document's text with `dsQuery1`, a bare declaration '<?xml version="1.0"?>' made
// '<?xml version="1.0" encoding="UTF-8"?>'. False with "Error al generar guardar la factura
// electrónica.  Error:" + the reason in `Error` (not cleared on success).
bool InsertFacturaElectronica(EngineQuery& dsQuery1, int DoctoId, xml::Document& xmlFactura, std::string_view Modulo,
                              std::string& Error);

}  // namespace cfdi
