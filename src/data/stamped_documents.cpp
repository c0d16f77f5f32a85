#include "cfdi/common/cadena_original.h"
#include "cfdi/common/document.h"
#include "cfdi/common/read_back.h"
#include "data/data_module.h"

namespace data {

std::string TfrmDataModule::VensionXML(std::string_view) {
    xmlTimbre.Activate();
    if (!xmlTimbre.DocumentElement()) {
        cfdv33::GetComprobante33(xmlTimbre);
        return {};
    }
    return cfdi::VensionXML(xmlTimbre.GetXML());
}

void TfrmDataModule::loadWorkingCopies(const std::string& xml) {
    CFDI33 = {};
    CFDI = {};
    CFD = {};
    xmlFacCopy.LoadFromXML(xml);
    // The values are read from a fresh parse of the copy, never from a document a caller may
    // have changed through a binding.
    xmlFac.LoadFromXML(xmlFacCopy.GetXML());
}

void TfrmDataModule::ObtenerDatosFact33() {
    xmlTimbre.Activate();
    const std::string xml = xmlTimbre.GetXML();
    cfdi::LecturaCfdi lectura = cfdi::ObtenerDatosFact33(xml);
    loadWorkingCopies(xml);
    CFDI33 = cfdv33::GetComprobante33(xmlFac);
    datosTimbrado = std::move(lectura.datos);
    gCadenaOriginal = std::move(lectura.gCadenaOriginal);
}

void TfrmDataModule::ObtenerDatosFact() {
    xmlTimbre.Activate();
    const std::string xml = xmlTimbre.GetXML();
    cfdi::LecturaCfdi lectura = cfdi::ObtenerDatosFact(xml);
    loadWorkingCopies(xml);
    if (cfdi::versionOf(xmlFac.dom().document_element()) == cfdi::CfdVersion::Cfdi32) {
        CFDI = cfdv32::GetComprobante(xmlFac);
        datosTimbrado = std::move(lectura.datos);
    } else {
        CFD = cfdv22::GetComprobanteCFD(xmlFac);
        auto& d = datosTimbrado;
        d.gSelloDigital = std::move(lectura.datos.gSelloDigital);
        d.gCertificado = std::move(lectura.datos.gCertificado);
        d.gNoCertificado = std::move(lectura.datos.gNoCertificado);
        d.gFechaXml = std::move(lectura.datos.gFechaXml);
        for (std::string* stamp : {&d.gUUID, &d.gSelloSat, &d.gCertificadoSAT, &d.gFechaTimbrado, &d.gSelloCFD})
            stamp->clear();
    }
    gCadenaOriginal = std::move(lectura.gCadenaOriginal);
}

namespace {

std::string buildCadena(xml::Document& document, std::string (*builder)(pugi::xml_node)) {
    document.Activate();
    return builder(document.dom());
}

}  // namespace

void TfrmDataModule::GeneraCadenaOriginalCFDI33(xml::Document& CFDIxml) {
    gCadenaOriginal.clear();
    gCadenaOriginal = buildCadena(CFDIxml, cfdi::GeneraCadenaOriginalCFDI33);
}

void TfrmDataModule::GeneraCadenaOriginalCFDI(xml::Document& CFDIxml) {
    gCadenaOriginal.clear();
    gCadenaOriginal = buildCadena(CFDIxml, cfdi::GeneraCadenaOriginalCFDI);
}

void TfrmDataModule::GeneraCadenaOriginalCFD(xml::Document& CFDxml) {
    gCadenaOriginal.clear();
    gCadenaOriginal = buildCadena(CFDxml, cfdi::GeneraCadenaOriginalCFD);
}

std::string TfrmDataModule::NumLet(util::Currency mNum, int iIdioma, int iModo) {
    return util::NumLet(mNum, iIdioma, iModo);
}

}  // namespace data
