/*
 * Splits qualified names, resolves prefixes to namespace URIs and inserts elements by position.
 * Matching takes the prefix off the element's name, looks for its declaration on the element and
 * then its ancestors, and compares the URI found with the one wanted. No result is kept, so each
 * lookup reads the declarations as they stand in the tree.
 */
#include "platform/xml/internal.h"

#include "platform/xml/xml.h"

namespace xml::internal {

std::string_view PrefixOf(std::string_view name) {
    auto colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

std::string_view LocalNameOf(std::string_view name) {
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Folds the letters A to Z only; other bytes must be equal.
bool SameNamespace(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The walk goes upwards and stops at the first hit, so the nearest declaration wins. A declaration
// with an empty value gives an empty string, not nullopt.
std::optional<std::string> ResolvePrefix(pugi::xml_node element, std::string_view prefix) {
    std::string declaration = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    for (auto n = element; n && n.type() == pugi::node_element; n = n.parent()) {
        if (auto a = n.attribute(declaration.c_str())) return std::string(a.value());
    }
    if (prefix == "xml") return std::string("http://www.w3.org/XML/1998/namespace");
    return std::nullopt;
}

std::string NamespaceOf(pugi::xml_node element) {
    if (element.type() != pugi::node_element) return {};
    return ResolvePrefix(element, PrefixOf(element.name())).value_or(std::string());
}

bool Matches(pugi::xml_node element, std::string_view tag, std::string_view ns) {
    if (element.type() != pugi::node_element) return false;
    std::string_view name = element.name();
    if (name != tag && LocalNameOf(name) != tag) return false;
    return ns.empty() || SameNamespace(NamespaceOf(element), ns);
}

pugi::xml_node InsertElement(pugi::xml_node parent, const std::string& name, int index) {
    int count = 0;
    pugi::xml_node before;
    // The loop finds the insertion point and the count together. With three children, index 1
    // inserts before the second; index 3 or -1 leaves `before` null and appends.
    for (auto c = parent.first_child(); c; c = c.next_sibling(), ++count) {
        if (count == index) before = c;
    }
    if (index < -1 || index > count) ThrowIndex(index);
    pugi::xml_node made =
        before ? parent.insert_child_before(pugi::node_element, before) : parent.append_child(pugi::node_element);
    made.set_name(name.c_str());
    return made;
}

void ThrowIndex(int index) { throw Error("List index out of bounds (" + std::to_string(index) + ")"); }

}  // namespace xml::internal
