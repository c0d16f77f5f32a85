/*
 * Stores the engine's current xmlFac through the shared repository routine, tagged as version 3.3,
 * and lends the shared text check as a method.
 */
#include "cfdi/common/repository_entry.h"
#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/common/text_rules.h"

namespace cfdi33 {

std::string TFacturaEFormV33::InsertaAdd(int DoctoId, std::string_view Modulo) {
    return cfdi::InsertaAdd(trTrans(), dsQuery1(), xmlFac, DoctoId, Modulo, cfdi::CfdVersion::Cfdi33);
}

std::string TFacturaEFormV33::ValidaCadena(std::string_view Cadena) { return cfdi::ValidaCadena(Cadena); }

}  // namespace cfdi33
