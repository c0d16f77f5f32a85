// Parsing of a fiscal document's text and recognition of its version.
#pragma once

#include <pugixml.hpp>

#include <string_view>

namespace cfdi {

enum class CfdVersion { Cfd22, Cfdi32, Cfdi33, Cfdi40 };

// Parses XML text keeping every text node, as the tax authority's transforms see them.
// Throws CfdiError when the text is not well-formed or has no root element.
void parseDocument(std::string_view xml, pugi::xml_document& out);

// The root element of a document handle, or the node itself when it already is an element.
pugi::xml_node rootElement(pugi::xml_node documentOrRoot);

// The version of a `Comprobante` root: the namespace together with "Version" ("version" before
// 3.3). Throws CfdiError for any other root or version.
CfdVersion versionOf(pugi::xml_node root);

}  // namespace cfdi
