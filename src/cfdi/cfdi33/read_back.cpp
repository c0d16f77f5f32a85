/*
 * Ties the engine's members to the shared routines that build the original string and read back a
 * stamped document. Each reading method first gathers the engine's XML documents, stamp data and
 * original string in one bundle, then passes it on, so the engine's own fields are the state these
 * calls share.
 */
#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/common/stamped_reader.h"

namespace cfdi33 {
namespace {

// The order must match the fields of StampedDocuments, since the list is positional. The approval
// number and year go as addresses.
cfdi::StampedDocuments stampedDocuments(TFacturaEFormV33& e) {
    return {e.xmlTimbre, e.xmlFac, e.xmlFacCopy, e.datosTimbrado,  e.gCadenaOriginal,
            e.CFDI33,    e.CFDI,   e.CFD22,      &e.gNoAprobacion, &e.gAnoAprob};
}

}  // namespace

void TFacturaEFormV33::GeneraCadenaOriginalCFDI33(xml::Document& CFDIxml) {
    cfdi::GeneraCadenaOriginalCFDI33(CFDIxml, gCadenaOriginal);
}
void TFacturaEFormV33::GeneraCadenaOriginalCFDI(xml::Document& CFDIxml) {
    cfdi::GeneraCadenaOriginalCFDI(CFDIxml, gCadenaOriginal);
}
void TFacturaEFormV33::GeneraCadenaOriginalCFD(xml::Document& CFDxml) {
    cfdi::GeneraCadenaOriginalCFD(CFDxml, gCadenaOriginal);
}

void TFacturaEFormV33::ObtenerDatosFact33() {
    auto d = stampedDocuments(*this);
    cfdi::ObtenerDatosFact33(d);
}

void TFacturaEFormV33::ObtenerDatosFact33Pago() {
    auto d = stampedDocuments(*this);
    cfdi::ObtenerDatosFact33Pago(d);
}

void TFacturaEFormV33::ObtenerDatosFact() {
    auto d = stampedDocuments(*this);
    cfdi::ObtenerDatosFact(d);
}

// The text argument is ignored: the answer comes from the engine's own documents.
std::string TFacturaEFormV33::VensionXML(std::string_view) {
    auto d = stampedDocuments(*this);
    return cfdi::VensionXML(d);
}

std::string TFacturaEFormV33::NumLet(util::Currency mNum, int iIdioma, int iModo) {
    return util::NumLet(mNum, iIdioma, iModo);
}

}  // namespace cfdi33
