/*
 * Binds a document's root as the Facturas list of invoices.
 */
#include "api/documents/facturas_cli.h"

namespace facturas_cli {

IXMLFacturasType GetFacturas(xml::Document& document) {
    return documents::bindRoot<IXMLFacturasType>(document, "Facturas");
}

}  // namespace facturas_cli
