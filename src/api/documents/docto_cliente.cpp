/*
 * Binds the DocumentoVentas root of an XML document to its typed wrapper.
 */
#include "api/documents/docto_cliente.h"

namespace docto_cliente {

IXMLDocumentoVentasType GetDocumentoVentas(xml::Document& document) {
    return documents::bindRoot<IXMLDocumentoVentasType>(document, "DocumentoVentas");
}

}  // namespace docto_cliente
