/*
 * Forwards the data module's stamped-invoice calls to the free functions in cfdi and util, passing
 * them the module's own documents and original-string member to work on.
 */
#include "cfdi/common/stamped_reader.h"
#include "data/data_module.h"

namespace data {

// The braces fill StampedDocuments by position, so this list must keep the order of its fields.
cfdi::StampedDocuments TfrmDataModule::stampedDocuments() {
    return {xmlTimbre, xmlFac, xmlFacCopy, datosTimbrado, gCadenaOriginal, CFDI33, CFDI, CFD};
}

// The argument is unnamed and ignored: the answer comes from the module's documents alone.
std::string TfrmDataModule::VensionXML(std::string_view) {
    auto d = stampedDocuments();
    return cfdi::VensionXML(d);
}

void TfrmDataModule::ObtenerDatosFact33() {
    auto d = stampedDocuments();
    cfdi::ObtenerDatosFact33(d);
}

void TfrmDataModule::ObtenerDatosFact() {
    auto d = stampedDocuments();
    cfdi::ObtenerDatosFact(d);
}

void TfrmDataModule::GeneraCadenaOriginalCFDI33(xml::Document& CFDIxml) {
    cfdi::GeneraCadenaOriginalCFDI33(CFDIxml, gCadenaOriginal);
}

void TfrmDataModule::GeneraCadenaOriginalCFDI(xml::Document& CFDIxml) {
    cfdi::GeneraCadenaOriginalCFDI(CFDIxml, gCadenaOriginal);
}

void TfrmDataModule::GeneraCadenaOriginalCFD(xml::Document& CFDxml) {
    cfdi::GeneraCadenaOriginalCFD(CFDxml, gCadenaOriginal);
}

std::string TfrmDataModule::NumLet(util::Currency mNum, int iIdioma, int iModo) {
    return util::NumLet(mNum, iIdioma, iModo);
}

}  // namespace data
