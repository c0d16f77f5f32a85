/*
 * Binds a document's root as the holder of the configuration lists.
 */
#include "api/documents/listas_config.h"

namespace listas_config {

IXMLListasConfigType GetListasConfig(xml::Document& document) {
    return documents::bindRoot<IXMLListasConfigType>(document, "ListasConfig");
}

}  // namespace listas_config
