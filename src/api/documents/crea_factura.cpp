/*
 * Binds the CreaFactura root of an XML document to its typed wrapper.
 */
#include "api/documents/crea_factura.h"

namespace crea_factura {

IXMLCreaFacturaType GetCreaFactura(xml::Document& document) {
    return documents::bindRoot<IXMLCreaFacturaType>(document, "CreaFactura");
}

}  // namespace crea_factura
