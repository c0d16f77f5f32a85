// The read-back members that the data module and both invoicing engines share: each holds the
// same documents and fields (xmlTimbre, the working copies xmlFac and xmlFacCopy, the bound
// roots, the twelve stamp values and gCadenaOriginal) and hands them here by reference. The
// caller loads the stored XML into xmlTimbre; a read-back leaves it as it was, puts working
// copies of the document into xmlFac and xmlFacCopy, binds xmlFac's root into CFDI33, CFDI or
// CFD (the other two become null), and fills the values (read_back.h). Failures raise
// CfdiError or xml::Error and change nothing.
#pragma once

#include <string>
#include <string_view>

#include "cfdi/common/datos_timbrado.h"
#include "cfdi/model/model.h"
#include "platform/xml/xml.h"

namespace cfdi {

struct StampedDocuments {
    xml::Document& xmlTimbre;
    xml::Document& xmlFac;
    xml::Document& xmlFacCopy;
    DatosTimbrado& datos;
    std::string& gCadenaOriginal;
    cfdv33::IXMLComprobante33& CFDI33;
    cfdv32::IXMLComprobante& CFDI;
    cfdv22::IXMLComprobanteCFD& CFD;
    // CFD 2.2's approval number and year, for the holders that keep them (null otherwise).
    std::string* gNoAprobacion = nullptr;
    std::string* gAnoAprob = nullptr;
};

// The root's "Version" of what xmlTimbre holds ("" for CFDI 3.2 and CFD 2.2, which write
// "version"); an xmlTimbre holding no document is given an empty CFDI 3.3 root and gives "".
std::string VensionXML(StampedDocuments& d);
// A stamped CFDI 3.3.
void ObtenerDatosFact33(StampedDocuments& d);
// A CFDI 3.3 payment receipt: without a stamp, the stamp values come back empty.
void ObtenerDatosFact33Pago(StampedDocuments& d);
// A stamped CFDI 3.2; or a CFD 2.2, which has no stamp: it sets the seal, certificate,
// certificate number and date and the approval data, clears the five stamp values, and keeps
// the RFCs and gCadenaOriginalTimbre.
void ObtenerDatosFact(StampedDocuments& d);

// The document's cadena original of that version into `gCadenaOriginal` (cleared first; it
// stays empty when the builder raises).
void GeneraCadenaOriginalCFDI33(xml::Document& document, std::string& gCadenaOriginal);
void GeneraCadenaOriginalCFDI(xml::Document& document, std::string& gCadenaOriginal);
void GeneraCadenaOriginalCFD(xml::Document& document, std::string& gCadenaOriginal);

}  // namespace cfdi
