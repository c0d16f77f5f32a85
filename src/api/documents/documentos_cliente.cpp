/*
 * Binds a document's root as the DoctosFacRem list and hands back its handle.
 */
#include "api/documents/documentos_cliente.h"

namespace documentos_cliente {

IXMLDoctosFacRemType GetDoctosFacRem(xml::Document& document) {
    return documents::bindRoot<IXMLDoctosFacRemType>(document, "DoctosFacRem");
}

}  // namespace documentos_cliente
