// Helpers shared by the parts of the binding layer; not part of its interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace xml::internal {

std::string_view PrefixOf(std::string_view name);
std::string_view LocalNameOf(std::string_view name);
bool SameNamespace(std::string_view a, std::string_view b);
// The namespace bound to `prefix` at `element` by the declarations on it and its ancestors.
std::optional<std::string> ResolvePrefix(pugi::xml_node element, std::string_view prefix);
std::string NamespaceOf(pugi::xml_node element);
// Name or local name is `tag`, and the namespace is `ns` unless `ns` is empty.
bool Matches(pugi::xml_node element, std::string_view tag, std::string_view ns);
// Inserts `child` at `index` among all child nodes of `parent`; -1 or the count appends.
// Checks the index before anything is made, so a bad index leaves the document unchanged.
pugi::xml_node InsertElement(pugi::xml_node parent, const std::string& name, int index);
[[noreturn]] void ThrowIndex(int index);
std::string Serialise(pugi::xml_node node);
void Escape(std::string& out, const char* s, bool attribute);

}  // namespace xml::internal
