/*
 * Turns XML text into a pugixml tree and decides which fiscal version its root is. Failures
 * surface as CfdiError with a Spanish message, so callers need no null or error-code checks.
 */
#include "cfdi/common/document.h"

#include "cfdi/common/errors.h"
#include "cfdi/common/xml_names.h"
#include "platform/xml/xml.h"

#include <string>

namespace cfdi {

void parseDocument(std::string_view xml, pugi::xml_document& out) {
    if (auto failure = xml::ParseLimited(out, xml, pugi::parse_default | pugi::parse_ws_pcdata))
        throw CfdiError("El XML del comprobante no es válido: " + failure->reason + " (posición " +
                        std::to_string(failure->offset) + ").");
    if (!out.document_element()) throw CfdiError("El XML del comprobante no tiene elemento raíz.");
}

pugi::xml_node rootElement(pugi::xml_node node) {
    if (node.type() != pugi::node_document) return node;
    // A document handle can hold comments or processing instructions before its root, so node
    // types are tested rather than taking the first child.
    for (auto child = node.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element) return child;
    return {};
}

CfdVersion versionOf(pugi::xml_node root) {
    std::string_view uri = namespaceOf(root);
    if (root.type() == pugi::node_element && localName(root) == "Comprobante") {
        // XML attribute names are case-sensitive, so both spellings are read; an absent one gives
        // an empty string and matches no version.
        std::string_view upper = root.attribute("Version").value();
        std::string_view lower = root.attribute("version").value();
        if (uri == ns::kCfdi4 && upper == "4.0") return CfdVersion::Cfdi40;
        if (uri == ns::kCfdi3 && upper == "3.3") return CfdVersion::Cfdi33;
        if (uri == ns::kCfdi3 && lower == "3.2") return CfdVersion::Cfdi32;
        if (uri == ns::kCfd2 && lower == "2.2") return CfdVersion::Cfd22;
    }
    throw CfdiError("El documento no es un CFD 2.2 ni un CFDI 3.2, 3.3 o 4.0.");
}

}  // namespace cfdi
