/*
 * Binds a document's root as the statement, from which its groups are reached.
 */
#include "api/documents/estado_cuenta.h"

namespace estado_cuenta {

IXMLEstadoCuentaType GetEstadoCuenta(xml::Document& document) {
    return documents::bindRoot<IXMLEstadoCuentaType>(document, "EstadoCuenta");
}

}  // namespace estado_cuenta
