/*
 * Takes a CFDI 4.0 document as text and returns it newly sealed: the old seal is emptied,
 * certificate and schema are written, then the cadena is built and sealed. A failure returns empty
 * text with the reason in Error.
 */
#include "cfdi/cfdi40/factura_e_form_v40.h"
#include "cfdi/common/comprobante_parts.h"
#include "cfdi/common/errors.h"
#include "cfdi/common/xml_names.h"

namespace cfdi40 {

std::string TFacturaEFormV40::ProcesaFactura(std::string_view CadenaXML, std::string& Error) {
    try {
        xml::Document factura;
        factura.LoadFromXML(CadenaXML);
        if (factura.DocumentElement().IsNull()) throw cfdi::CfdiError("El documento XML está vacío.");
        auto c = cfdv40::GetComprobante(factura);
        c.Set_Sello("");
        cfdi::partes::escribeCertificado(c, gSellos.gNoCertificado, gSellos.gCertificado);
        cfdi::partes::declaraEsquema(c, cfdi::ns::kSchemaLocation40);
        // The cadena is built on a copy, as the builder is handed every document.
        xml::Document copia;
        copia.LoadFromXML(factura.GetXML());
        // Must follow the certificate step, since the certificate number is part of the cadena.
        GeneraCadenaOriginalCFDI40(copia);
        c.Set_Sello(SellaFactura(gSellos, gCadenaOriginal));
        Error.clear();
        return factura.GetXML();
    } catch (const std::exception& e) {
        Error = e.what();
        return {};
    }
}

}  // namespace cfdi40
