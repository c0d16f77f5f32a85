/*
 * Binds the Documento root of an XML document to its wrapper.
 */
#include "api/documents/documento.h"

namespace documento {

IXMLDocumentoType GetDocumento(xml::Document& document) {
    return documents::bindRoot<IXMLDocumentoType>(document, "Documento");
}

}  // namespace documento
