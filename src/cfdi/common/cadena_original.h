// The cadena original of a fiscal document and of its stamp, as the tax authority's transforms
// define it: "||", the document's values in the version's order separated by "|", "||".
//
// Every value is written with its white space normalised (runs of blanks, tabs and line breaks
// become one blank; none at either end). An optional attribute is written whenever it is present,
// even empty; a required one always, as an empty field when absent. Elements are recognised by
// namespace and local name, whatever their prefix. The builders read the document without
// changing it.
//
// Complements: local taxes (implocal) in every version, payments (Pagos 1.0) in 3.3 and
// (Pagos 2.0) in 4.0; the stamp adds nothing, as in the transform. Any other complement, or a
// concept complement, raises UnsupportedComplement rather than give a cadena the tax authority
// would not accept. A root of another version raises CfdiError.
#pragma once

#include <pugixml.hpp>

#include <string>

namespace cfdi {

// Each takes the document or its root element.
std::string GeneraCadenaOriginalCFDI40(pugi::xml_node document);
std::string GeneraCadenaOriginalCFDI33(pugi::xml_node document);
std::string GeneraCadenaOriginalCFDI(pugi::xml_node document);  // CFDI 3.2
std::string GeneraCadenaOriginalCFD(pugi::xml_node document);   // CFD 2.2
// The builder of the document's own version (see versionOf).
std::string GeneraCadenaOriginal(pugi::xml_node document);

// The stamp's cadena: for a stamp of version 1.1 (attribute "Version") the values Version, UUID,
// FechaTimbrado, RfcProvCertif, Leyenda (when present), SelloCFD and NoCertificadoSAT; for
// version 1.0 version, UUID, FechaTimbrado, selloCFD and noCertificadoSAT.
std::string CadenaOriginalTimbre(pugi::xml_node timbre);

}  // namespace cfdi
