/*
 * Binds the Clientes root of an XML document to its typed list.
 */
#include "api/documents/clientes.h"

namespace clientes {

IXMLClientesType GetClientes(xml::Document& document) {
    return documents::bindRoot<IXMLClientesType>(document, "Clientes");
}

}  // namespace clientes
