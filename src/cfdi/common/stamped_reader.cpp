/*
 * Fills a StampedDocuments from the stamped XML it holds in xmlTimbre. The read-back functions
 * extract the values first; then the working copies are reloaded, the binding of the right version
 * is made on xmlFac, and the values are moved in. Each document is activated before its DOM is
 * used.
 */
#include "cfdi/common/stamped_reader.h"

#include "cfdi/common/cadena_original.h"
#include "cfdi/common/document.h"
#include "cfdi/common/read_back.h"

namespace cfdi {
namespace {

// Copies of the document as xmlTimbre holds it, without writing and parsing it again (a large
// invoice's text is megabytes).
void loadWorkingCopies(StampedDocuments& d) {
    // The bindings are made on xmlFac, so the old ones are dropped before its content is replaced.
    d.CFDI33 = {};
    d.CFDI = {};
    d.CFD = {};
    d.xmlFacCopy.LoadFromDocument(d.xmlTimbre);
    d.xmlFac.LoadFromDocument(d.xmlTimbre);
}

// Clearing first means a builder that raises leaves an empty cadena and not the one of an earlier
// document.
void buildCadena(xml::Document& document, std::string& out, std::string (*builder)(pugi::xml_node)) {
    out.clear();
    document.Activate();
    out = builder(document.dom());
}

}  // namespace

std::string VensionXML(StampedDocuments& d) {
    d.xmlTimbre.Activate();
    if (!d.xmlTimbre.DocumentElement()) {
        cfdv33::GetComprobante33(d.xmlTimbre);
        return {};
    }
    return VensionXML(d.xmlTimbre.GetXML());
}

namespace {

// The reader runs before the copies, bindings and values are touched, so a document it refuses
// leaves the previous ones in place.
void readCfdi33(StampedDocuments& d, LecturaCfdi (*reader)(const pugi::xml_document&)) {
    d.xmlTimbre.Activate();
    LecturaCfdi lectura = reader(d.xmlTimbre.dom());
    loadWorkingCopies(d);
    d.CFDI33 = cfdv33::GetComprobante33(d.xmlFac);
    d.datos = std::move(lectura.datos);
    d.gCadenaOriginal = std::move(lectura.gCadenaOriginal);
}

}  // namespace

// The parameter type of readCfdi33 selects the overload that takes a pugi document, not this
// function of the same name.
void ObtenerDatosFact33(StampedDocuments& d) { readCfdi33(d, &ObtenerDatosFact33); }
void ObtenerDatosFact33Pago(StampedDocuments& d) { readCfdi33(d, &ObtenerDatosFact33Pago); }

void ObtenerDatosFact(StampedDocuments& d) {
    d.xmlTimbre.Activate();
    LecturaCfdi lectura = ObtenerDatosFact(d.xmlTimbre.dom());
    loadWorkingCopies(d);
    // The reader has already refused every version but 3.2 and 2.2, so the else branch is a CFD
    // 2.2.
    if (versionOf(d.xmlFac.dom().document_element()) == CfdVersion::Cfdi32) {
        d.CFDI = cfdv32::GetComprobante(d.xmlFac);
        d.datos = std::move(lectura.datos);
    } else {
        d.CFD = cfdv22::GetComprobanteCFD(d.xmlFac);
        // Only the fields named here change for a CFD 2.2; the others in d.datos keep what they
        // held.
        auto& t = d.datos;
        t.gSelloDigital = std::move(lectura.datos.gSelloDigital);
        t.gCertificado = std::move(lectura.datos.gCertificado);
        t.gNoCertificado = std::move(lectura.datos.gNoCertificado);
        t.gFechaXml = std::move(lectura.datos.gFechaXml);
        for (std::string* stamp : {&t.gUUID, &t.gSelloSat, &t.gCertificadoSAT, &t.gFechaTimbrado, &t.gSelloCFD})
            stamp->clear();
        // Both targets are optional pointers and are skipped when null.
        if (d.gNoAprobacion) *d.gNoAprobacion = lectura.gNoAprobacion;
        if (d.gAnoAprob) *d.gAnoAprob = lectura.gAnoAprob;
    }
    d.gCadenaOriginal = std::move(lectura.gCadenaOriginal);
}

void GeneraCadenaOriginalCFDI33(xml::Document& document, std::string& out) {
    // The builder's type picks the overload taking a node, so this does not call itself.
    buildCadena(document, out, GeneraCadenaOriginalCFDI33);
}
void GeneraCadenaOriginalCFDI(xml::Document& document, std::string& out) {
    buildCadena(document, out, GeneraCadenaOriginalCFDI);
}
void GeneraCadenaOriginalCFD(xml::Document& document, std::string& out) {
    buildCadena(document, out, GeneraCadenaOriginalCFD);
}

}  // namespace cfdi
