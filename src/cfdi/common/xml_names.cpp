/*
 * Matches pugixml elements by namespace URI and local name, so that the prefix a document chose
 * does not matter. isElement is the single test behind the child, first-child and descendant
 * searches; it splits the written name at its colon and looks the prefix up in the declarations of
 * the element and its ancestors. The returned views point into the document's own text, so they
 * are valid only while the document lives and the names stay unchanged.
 */
#include "cfdi/common/xml_names.h"

#include <string>

namespace cfdi {
namespace {

// The XML standard binds the prefix "xml" to this URI without any declaration, so a search for
// xmlns:xml could come back empty.
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

std::string_view prefixOf(std::string_view name) {
    auto colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

// Adds a match before going into its children, which gives document order, and goes into matches
// too, so nested ones are also found.
void collect(pugi::xml_node parent, std::string_view uri, std::string_view local, std::vector<pugi::xml_node>& out) {
    for (auto child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        if (isElement(child, uri, local)) out.push_back(child);
        collect(child, uri, local, out);
    }
}

}  // namespace

std::string_view localName(pugi::xml_node element) {
    std::string_view name = element.name();
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view namespaceOf(pugi::xml_node element) {
    std::string_view prefix = prefixOf(element.name());
    if (prefix == "xml") return kXmlNamespace;
    std::string declaration = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    // Climbs from the element itself, so the nearest declaration wins over an outer one. An
    // xmlns="" also ends the climb and gives an empty URI.
    for (auto n = element; n && n.type() == pugi::node_element; n = n.parent()) {
        if (auto a = n.attribute(declaration.c_str())) return a.value();
    }
    return {};
}

bool isElement(pugi::xml_node node, std::string_view uri, std::string_view local) {
    return node.type() == pugi::node_element && localName(node) == local && namespaceOf(node) == uri;
}

std::vector<pugi::xml_node> children(pugi::xml_node parent, std::string_view uri, std::string_view local) {
    std::vector<pugi::xml_node> out;
    for (auto child = parent.first_child(); child; child = child.next_sibling())
        if (isElement(child, uri, local)) out.push_back(child);
    return out;
}

pugi::xml_node firstChild(pugi::xml_node parent, std::string_view uri, std::string_view local) {
    for (auto child = parent.first_child(); child; child = child.next_sibling())
        if (isElement(child, uri, local)) return child;
    return {};
}

std::vector<pugi::xml_node> descendants(pugi::xml_node parent, std::string_view uri, std::string_view local) {
    std::vector<pugi::xml_node> out;
    collect(parent, uri, local, out);
    return out;
}

}  // namespace cfdi
