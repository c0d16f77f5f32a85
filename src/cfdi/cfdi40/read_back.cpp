#include "cfdi/common/read_back.h"
#include "cfdi/cfdi40/factura_e_form_v40.h"
#include "cfdi/common/cadena_original.h"

namespace cfdi40 {

namespace {

// gPaso set to the step reached. Taken as a string_view: GCC 12 reports an overlap that cannot
// happen (-Wrestrict) for a literal assigned to this member in a unit that inlines this much.
void paso(TFacturaEFormV40& e, std::string_view step) { e.gPaso.assign(step); }

// The working copies of the document read back, xmlFacCopy and xmlFac (bound in CFDI40): copies
// of what xmlTimbre holds, without writing and parsing it again.
void loadWorkingCopies(TFacturaEFormV40& e) {
    e.CFDI40 = {};
    e.xmlFacCopy.LoadFromDocument(e.xmlTimbre);
    e.xmlFac.LoadFromDocument(e.xmlTimbre);
}

}  // namespace

void TFacturaEFormV40::GeneraCadenaOriginalCFDI40(xml::Document& CFDIxml) {
    gCadenaOriginal.clear();
    CFDIxml.Activate();
    gCadenaOriginal = cfdi::GeneraCadenaOriginalCFDI40(CFDIxml.dom());
}

void TFacturaEFormV40::ObtenerDatosFact40() {
    paso(*this, "0");
    xmlTimbre.Activate();
    paso(*this, "3");
    cfdi::LecturaCfdi lectura = cfdi::ObtenerDatosFact40(xmlTimbre.dom());
    paso(*this, "5");
    loadWorkingCopies(*this);
    paso(*this, "6");
    gCadenaOriginal = std::move(lectura.gCadenaOriginal);
    paso(*this, "8");
    CFDI40 = cfdv40::GetComprobante(xmlFac);
    paso(*this, "10");
    datosTimbrado = std::move(lectura.datos);
    gPaso.clear();
    gAnoAprob.clear();
    gNoAprobacion.clear();
}

void TFacturaEFormV40::ObtenerDatosFact40Pago() {
    xmlTimbre.Activate();
    cfdi::LecturaCfdi lectura = cfdi::ObtenerDatosFact40Pago(xmlTimbre.dom());
    loadWorkingCopies(*this);
    gCadenaOriginal = std::move(lectura.gCadenaOriginal);
    CFDI40 = cfdv40::GetComprobante(xmlFac);
    cfdi::DatosTimbrado& d = datosTimbrado;
    cfdi::DatosTimbrado& read = lectura.datos;
    d.gSelloDigital = std::move(read.gSelloDigital);
    d.gCertificado = std::move(read.gCertificado);
    d.gNoCertificado = std::move(read.gNoCertificado);
    d.gFechaXml = std::move(read.gFechaXml);
    d.gRfcEmisor = std::move(read.gRfcEmisor);
    d.gRfcReceptor = std::move(read.gRfcReceptor);
    // A receipt not stamped yet keeps the stamp values the engine held.
    if (!read.gCadenaOriginalTimbre.empty()) {
        d.gCadenaOriginalTimbre = std::move(read.gCadenaOriginalTimbre);
        d.gUUID = std::move(read.gUUID);
        d.gSelloSat = std::move(read.gSelloSat);
        d.gCertificadoSAT = std::move(read.gCertificadoSAT);
        d.gFechaTimbrado = std::move(read.gFechaTimbrado);
        d.gSelloCFD = std::move(read.gSelloCFD);
    }
    gAnoAprob.clear();
    gNoAprobacion.clear();
}

std::string TFacturaEFormV40::VensionXML(std::string_view) {
    xmlTimbre.Activate();
    return cfdv40::GetComprobante(xmlTimbre).Get_Version();
}

}  // namespace cfdi40
