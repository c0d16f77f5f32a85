/*
 * Presents the matching child elements of one DOM node as an indexed list. No index or count is
 * cached: each call scans the children with IsItem, so changes made elsewhere in the tree show at
 * once. The methods are const because they change the tree behind the handle, not the handle.
 */
#include "platform/xml/internal.h"
#include "platform/xml/xml.h"

namespace xml {

bool NodeCollection::IsItem(pugi::xml_node child, const std::string& ns) const {
    if (child.type() != pugi::node_element) return false;
    if (internal::LocalNameOf(child.name()) != itemTag_) return false;
    // A parent without a namespace accepts items of any namespace; otherwise the child's must
    // match.
    return ns.empty() || internal::SameNamespace(internal::NamespaceOf(child), ns);
}

int NodeCollection::GetCount() const {
    std::string ns = internal::NamespaceOf(node_);
    int count = 0;
    for (auto c = node_.first_child(); c; c = c.next_sibling()) {
        if (IsItem(c, ns)) ++count;
    }
    return count;
}

Node NodeCollection::GetNode(int index) const {
    std::string ns = internal::NamespaceOf(node_);
    int i = 0;
    for (auto c = node_.first_child(); c; c = c.next_sibling()) {
        // `i` advances only on items, so other children do not shift the index. A negative index
        // matches nothing.
        if (IsItem(c, ns) && i++ == index) return Node(c);
    }
    internal::ThrowIndex(index);
}

// Each removal moves the next item to index 0. Children that are not items stay.
void NodeCollection::Clear() const {
    while (GetCount() > 0) Delete(0);
}

void NodeCollection::Delete(int index) const { node_.remove_child(GetNode(index).dom()); }

int NodeCollection::Remove(const Node& item) const {
    std::string ns = internal::NamespaceOf(node_);
    int i = 0;
    for (auto c = node_.first_child(); c; c = c.next_sibling()) {
        if (!IsItem(c, ns)) continue;
        // Compares node identity, not content: an equal-looking item from elsewhere gives -1.
        if (c == item.dom()) {
            node_.remove_child(c);
            return i;
        }
        ++i;
    }
    return -1;
}

Node NodeCollection::AddItem() const { return InsertItem(-1); }

Node NodeCollection::InsertItem(int index) const {
    std::string ns = internal::NamespaceOf(node_);
    auto item = internal::InsertElement(node_, itemTag_, index);
    // The item has no prefix: unless the default namespace in scope is already the item
    // namespace, it declares it, as a serialiser must to keep the item in its namespace.
    auto inScope = internal::ResolvePrefix(node_, "").value_or(std::string());
    if (!internal::SameNamespace(inScope, ns)) item.append_attribute("xmlns").set_value(ns.c_str());
    return Node(item);
}

}  // namespace xml
