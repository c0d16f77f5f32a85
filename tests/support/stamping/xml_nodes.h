// Small read-only helpers over a libxml2 tree, shared by the test provider and its rules.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <vector>

namespace testsupport::xml {

inline bool named(xmlNode* node, const char* localName) {
    return node && node->type == XML_ELEMENT_NODE &&
           xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(localName));
}

inline bool inNamespace(xmlNode* node, const char* uri) {
    return node->ns && xmlStrEqual(node->ns->href, reinterpret_cast<const xmlChar*>(uri));
}

// Children with that local name in the node's own namespace.
inline std::vector<xmlNode*> children(xmlNode* parent, const char* localName) {
    std::vector<xmlNode*> out;
    for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next)
        if (named(n, localName) && n->ns && parent->ns && xmlStrEqual(n->ns->href, parent->ns->href)) out.push_back(n);
    return out;
}

inline xmlNode* child(xmlNode* parent, const char* localName) {
    auto list = children(parent, localName);
    return list.empty() ? nullptr : list.front();
}

inline std::optional<std::string> attribute(xmlNode* node, const char* name) {
    if (!node) return std::nullopt;
    xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return std::nullopt;
    std::string out(reinterpret_cast<char*>(value));
    xmlFree(value);
    return out;
}

}  // namespace testsupport::xml
