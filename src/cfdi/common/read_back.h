// Read-back of stored fiscal documents: the twelve stamp values, the document's own cadena
// original and, for CFD 2.2, the approval data. One implementation serves the data module and
// both invoicing engines, whose members of the same names wrap these functions.
//
// Each function takes the document's XML text and either returns every value of the document or
// raises CfdiError: text that does not parse, a root of another version, a missing RFC, and,
// where a stamp is required, a missing stamp or stamp attribute. The stamp is the
// TimbreFiscalDigital element (by namespace and name) inside the root's Complemento, wherever it
// stands among the complements; its attributes are read with the names of its own version (1.0:
// "selloSAT", "noCertificadoSAT", "selloCFD"; 1.1: "SelloSAT", "NoCertificadoSAT", "SelloCFD").
#pragma once

#include "cfdi/common/datos_timbrado.h"

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace cfdi {

struct LecturaCfdi {
    DatosTimbrado datos;
    // The document's cadena original; empty when the document carries a complement the builder
    // does not support, in which case `errorCadena` says which.
    std::string gCadenaOriginal;
    std::string errorCadena;
    // CFD 2.2 only: the approval number and the approval year, in decimal.
    std::string gNoAprobacion;
    std::string gAnoAprob;
};

// Each reads the text, or a document already parsed (as the holders' xml::Document keeps it).
// A stamped CFDI 3.3.
LecturaCfdi ObtenerDatosFact33(std::string_view xml);
LecturaCfdi ObtenerDatosFact33(const pugi::xml_document& document);
// A CFDI 3.3 payment receipt, which may not be stamped yet: without a stamp its five stamp
// values and the stamp's cadena come back empty.
LecturaCfdi ObtenerDatosFact33Pago(std::string_view xml);
LecturaCfdi ObtenerDatosFact33Pago(const pugi::xml_document& document);
// A stamped CFDI 3.2, or a CFD 2.2 (which has no stamp: the stamp values come back empty).
LecturaCfdi ObtenerDatosFact(std::string_view xml);
LecturaCfdi ObtenerDatosFact(const pugi::xml_document& document);
// A stamped CFDI 4.0.
LecturaCfdi ObtenerDatosFact40(std::string_view xml);
LecturaCfdi ObtenerDatosFact40(const pugi::xml_document& document);
// A CFDI 4.0 payment receipt or other document that may carry other complements and may not be
// stamped yet: without a stamp its five stamp values and the stamp's cadena come back empty.
LecturaCfdi ObtenerDatosFact40Pago(std::string_view xml);
LecturaCfdi ObtenerDatosFact40Pago(const pugi::xml_document& document);

// The "Version" attribute of a CFD/CFDI root (empty when absent, as in CFDI 3.2 and CFD 2.2,
// which write "version"); an empty or blank text gives an empty version. Raises CfdiError for
// text that does not parse or a root that is no fiscal document.
std::string VensionXML(std::string_view xml);

}  // namespace cfdi
