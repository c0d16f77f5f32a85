/*
 * Reads and edits attributes, text and child elements through handles that point into the live
 * pugixml tree. Typed access goes through ReachAttribute and Child, which append what they do not
 * find, while GetAttribute, HasAttribute and the namespace lookups go through the Find functions
 * and add nothing. Integers are read as text and pass through ToInteger, which checks form and
 * range. NodeList walks its owner's attributes or children afresh on each call, so its indexes
 * shift when the tree is edited.
 */
#include "platform/xml/internal.h"
#include "platform/xml/xml.h"

namespace xml {

using internal::LocalNameOf;
using internal::PrefixOf;

namespace {

std::string Str(std::string_view s) { return std::string(s); }

// Accepts blanks and tabs around one optional sign and digits: " -42 " gives -42, while "4 2" and
// "-" fail. `out` is written only on success.
bool ParseInteger(std::string_view s, std::int64_t& out) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Eighteen digits always fit in 64 bits, so the loop below cannot overflow. Leading zeros
    // count towards the limit.
    if (s.empty() || s.size() > 18) return false;
    std::int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = negative ? -value : value;
    return true;
}

[[noreturn]] void ThrowConversion(std::string_view from, std::string_view to) {
    throw Error("Could not convert variant of type (" + Str(from) + ") into type (" + Str(to) + ")");
}

std::int64_t ToInteger(std::optional<std::string_view> text, std::int64_t min, std::int64_t max,
                       std::string_view typeName) {
    // Missing and empty text are reported as "Null". Text made only of blanks passes this test and
    // fails in ParseInteger, so it is reported as "OleStr", like a number out of range.
    if (!text || text->empty()) ThrowConversion("Null", typeName);
    std::int64_t value = 0;
    if (!ParseInteger(*text, value) || value < min || value > max) ThrowConversion("OleStr", typeName);
    return value;
}

}  // namespace

// The first match in document order wins, by full or local name: "Version" also finds "x:Version"
// when that one stands earlier.
pugi::xml_attribute Node::FindAttribute(std::string_view name) const {
    for (auto a : node_.attributes()) {
        std::string_view n = a.name();
        if (n == name || LocalNameOf(n) == name) return a;
    }
    return {};
}

pugi::xml_attribute Node::ReachAttribute(std::string_view name) const {
    if (auto a = FindAttribute(name)) return a;
    return node_.append_attribute(Str(name).c_str());
}

std::optional<std::string> Node::GetAttribute(std::string_view name) const {
    if (auto a = FindAttribute(name)) return std::string(a.value());
    return std::nullopt;
}

void Node::SetAttribute(std::string_view name, const std::optional<std::string>& value) const {
    // Null removes the attribute, and does nothing when it is absent; an empty string is a value
    // and is written.
    if (!value) {
        if (auto a = FindAttribute(name)) node_.remove_attribute(a);
        return;
    }
    WriteText(name, *value);
}

// Without this overload a string literal would select the bool one, since a pointer converts to
// bool ahead of any class conversion. A null pointer writes an empty value; it does not remove the
// attribute.
void Node::SetAttribute(std::string_view name, const char* value) const {
    SetAttribute(name, std::optional<std::string>(value ? std::string(value) : std::string()));
}

void Node::SetAttribute(std::string_view name, bool value) const { WriteText(name, value ? "true" : "false"); }

bool Node::HasAttribute(std::string_view name) const { return bool(FindAttribute(name)); }

// Compares the URI, not the prefix, so two documents using different prefixes for one namespace
// give the same result. A prefix with no declaration in scope counts as no namespace.
pugi::xml_attribute Node::FindAttributeNS(std::string_view localName, std::string_view ns) const {
    for (auto a : node_.attributes()) {
        std::string_view n = a.name();
        if (LocalNameOf(n) != localName) continue;
        std::string_view prefix = PrefixOf(n);
        // Unprefixed attributes are in no namespace, whatever the default namespace.
        std::string uri = prefix.empty() ? std::string() : internal::ResolvePrefix(node_, prefix).value_or("");
        if (internal::SameNamespace(uri, ns)) return a;
    }
    return {};
}

bool Node::HasAttribute(std::string_view localName, std::string_view ns) const {
    return bool(FindAttributeNS(localName, ns));
}

std::optional<std::string> Node::GetAttributeNS(std::string_view localName, std::string_view ns) const {
    if (auto a = FindAttributeNS(localName, ns)) return std::string(a.value());
    return std::nullopt;
}

void Node::SetAttributeNS(std::string_view qualifiedName, std::string_view ns, std::string_view value) const {
    // An attribute already present under another prefix for the same namespace is reused and keeps
    // its own name; only the local part of `qualifiedName` matters then.
    auto a = FindAttributeNS(LocalNameOf(qualifiedName), ns);
    if (!a) {
        std::string_view prefix = PrefixOf(qualifiedName);
        // The declaration is written before the attribute is appended, so a new one stands ahead
        // of the attribute that needs it.
        if (!prefix.empty() && !internal::SameNamespace(internal::ResolvePrefix(node_, prefix).value_or(""), ns)) {
            DeclareNamespace(prefix, ns);
        }
        a = node_.append_attribute(Str(qualifiedName).c_str());
    }
    a.set_value(Str(value).c_str());
}

void Node::DeclareNamespace(std::string_view prefix, std::string_view uri) const {
    // Goes through the ordinary attribute write, so a declaration already on this element gets a
    // new value instead of being repeated.
    WriteText(prefix.empty() ? "xmlns" : "xmlns:" + Str(prefix), uri);
}

bool Node::GetIsTextElement() const {
    if (attr_ || node_.type() != pugi::node_element) return false;
    auto first = node_.first_child();
    return first && !first.next_sibling() && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata);
}

// The flag tells NodeList to walk attributes (true) or child nodes (false).
NodeList Node::GetAttributeNodes() const { return NodeList(node_, true); }

NodeList Node::GetChildNodes() const { return NodeList(node_, false); }

bool Node::GetHasChildNodes() const { return !attr_ && bool(node_.first_child()); }

std::string Node::GetNodeName() const {
    if (attr_) return attr_.name();
    switch (node_.type()) {
        case pugi::node_pcdata: return "#text";
        case pugi::node_cdata: return "#cdata-section";
        case pugi::node_comment: return "#comment";
        case pugi::node_document: return "#document";
        // Elements and processing instructions carry their own name; a null node gives an empty
        // one.
        default: return node_.name();
    }
}

std::string Node::GetLocalName() const { return Str(LocalNameOf(GetNodeName())); }

std::string Node::GetPrefix() const { return Str(PrefixOf(GetNodeName())); }

std::string Node::GetNamespaceURI() const {
    if (attr_) {
        std::string_view prefix = PrefixOf(attr_.name());
        if (prefix.empty()) return {};
        return internal::ResolvePrefix(node_, prefix).value_or(std::string());
    }
    return internal::NamespaceOf(node_);
}

std::optional<std::string> Node::FindNamespaceURI(std::string_view prefix) const {
    return internal::ResolvePrefix(node_, prefix);
}

NodeType Node::GetNodeType() const {
    if (attr_) return NodeType::Attribute;
    switch (node_.type()) {
        case pugi::node_element: return NodeType::Element;
        case pugi::node_pcdata: return NodeType::Text;
        case pugi::node_cdata: return NodeType::CData;
        case pugi::node_comment: return NodeType::Comment;
        case pugi::node_pi:
        // The XML declaration is reported as a processing instruction. A document type node falls
        // to Invalid.
        case pugi::node_declaration: return NodeType::ProcessingInstruction;
        case pugi::node_document: return NodeType::Document;
        default: return NodeType::Invalid;
    }
}

std::string Node::GetText() const {
    if (attr_) return attr_.value();
    if (node_.type() != pugi::node_element) return node_.value();
    auto first = node_.first_child();
    if (!first) {
        // This read changes the tree: afterwards GetHasChildNodes and GetIsTextElement are true
        // for the element.
        node_.append_child(pugi::node_pcdata);
        return {};
    }
    bool text = first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata;
    // Any second child fails, even a comment: text followed by a comment is not a single text
    // node.
    if (!text || first.next_sibling()) {
        throw Error("Element \"" + Str(node_.name()) + "\" does not contain a single text node");
    }
    return first.value();
}

void Node::SetText(std::string_view value) const {
    if (attr_) {
        attr_.set_value(Str(value).c_str());
        return;
    }
    if (node_.type() != pugi::node_element) {
        node_.set_value(Str(value).c_str());
        return;
    }
    auto first = node_.first_child();
    // An empty element gets its text node first, so that it passes the same check as an element
    // that already holds text.
    if (!first) first = node_.append_child(pugi::node_pcdata);
    bool text = first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata;
    if (!text || first.next_sibling()) {
        throw Error("Element \"" + Str(node_.name()) + "\" does not contain a single text node");
    }
    // The existing node takes the new value, so a CDATA section stays a CDATA section.
    first.set_value(Str(value).c_str());
}

std::optional<std::string> Node::GetNodeValue() const {
    // Relies on GetText, so it too can add an empty text node or throw on an element with mixed
    // content.
    std::string text = GetText();
    if (text.empty()) return std::nullopt;
    return text;
}

void Node::SetNodeValue(std::string_view value) const { SetText(value); }

void Node::SetNodeValue(bool value) const { SetText(value ? "true" : "false"); }

std::string Node::GetXML() const {
    // An attribute is written as name="value", with the value escaped for use inside quotes.
    if (attr_) {
        std::string out = Str(attr_.name()) + "=\"";
        internal::Escape(out, attr_.value(), true);
        return out + "\"";
    }
    return internal::Serialise(node_);
}

Node Node::AddChild(std::string_view tag, int index) const {
    std::string name(tag);
    std::string_view prefix = PrefixOf(tag);
    // A tag without a prefix takes this element's: under "a:List", "Item" becomes "a:Item". A tag
    // with its own prefix is used as given. Unlike Child, no existing element is looked for.
    if (prefix.empty()) {
        std::string_view own = PrefixOf(node_.name());
        if (!own.empty()) name = Str(own) + ":" + name;
    }
    return Node(internal::InsertElement(node_, name, index));
}

Node Node::GetParentNode() const {
    // An attribute has no parent node here, although the handle holds its owner element.
    if (attr_) return Node();
    return Node(node_.parent());
}

Node Node::NextSibling() const {
    // The end of the list must be tested first: a Node made from the owner and a null attribute
    // would act as the owner element itself.
    if (attr_) return attr_.next_attribute() ? Node(node_, attr_.next_attribute()) : Node();
    return Node(node_.next_sibling());
}

Node Node::PreviousSibling() const {
    if (attr_) return attr_.previous_attribute() ? Node(node_, attr_.previous_attribute()) : Node();
    return Node(node_.previous_sibling());
}

// A missing child is created by Child and then given an empty text node by GetText, so the result
// is "" and the tree has grown.
std::string Node::GetChildValue(std::string_view tag) const { return Child(tag).GetText(); }

void Node::SetChildValue(std::string_view tag, std::string_view value) const { Child(tag).SetText(value); }

std::int64_t Node::GetChildInteger(std::string_view tag, std::int64_t min, std::int64_t max,
                                   std::string_view typeName) const {
    // `value` must stay alive through the next statement, because ToInteger gets a view into it.
    // Empty text arrives as null and raises the "Null" conversion error.
    auto value = Child(tag).GetNodeValue();
    return ToInteger(value ? std::optional<std::string_view>(*value) : std::nullopt, min, max, typeName);
}

void Node::SetChildInteger(std::string_view tag, std::int64_t value) const {
    SetChildValue(tag, std::to_string(value));
}

std::string Node::ReadText(std::string_view name) const { return ReachAttribute(name).value(); }

// Both the typed and the untyped attribute writes end here, apart from SetAttributeNS, which sets
// its value directly.
void Node::WriteText(std::string_view name, std::string_view value) const {
    ReachAttribute(name).set_value(Str(value).c_str());
}

std::int64_t Node::ReadInteger(std::string_view name, std::int64_t min, std::int64_t max,
                               std::string_view typeName) const {
    // An absent attribute is appended empty before the conversion throws, so it remains in the
    // document after the error.
    return ToInteger(std::string_view(ReachAttribute(name).value()), min, max, typeName);
}

void Node::WriteInteger(std::string_view name, std::int64_t value) const { WriteText(name, std::to_string(value)); }

Node Node::Child(std::string_view tag) const {
    // An empty namespace makes Matches accept any namespace, so an element in none finds a child
    // by name alone.
    std::string ns = internal::NamespaceOf(node_);
    for (auto c = node_.first_child(); c; c = c.next_sibling()) {
        if (internal::Matches(c, tag, ns)) return Node(c);
    }
    std::string_view prefix = PrefixOf(node_.name());
    // Taking the parent's prefix puts the new element in the parent's namespace, so the next call
    // finds it instead of adding another.
    std::string name = prefix.empty() ? Str(tag) : Str(prefix) + ":" + Str(tag);
    return Node(internal::InsertElement(node_, name, -1));
}

int NodeList::GetCount() const {
    int count = 0;
    if (attributes_) {
        for (auto a = owner_.first_attribute(); a; a = a.next_attribute()) ++count;
    } else {
        for (auto c = owner_.first_child(); c; c = c.next_sibling()) ++count;
    }
    return count;
}

Node NodeList::GetNode(int index) const {
    int i = 0;
    if (attributes_) {
        for (auto a = owner_.first_attribute(); a; a = a.next_attribute(), ++i) {
            if (i == index) return Node(owner_, a);
        }
    } else {
        for (auto c = owner_.first_child(); c; c = c.next_sibling(), ++i) {
            if (i == index) return Node(c);
        }
    }
    // Reached for a negative index, an index equal to the count or beyond it, and for every index
    // on an empty list.
    internal::ThrowIndex(index);
}

Node NodeList::GetNode(std::string_view name) const {
    Node owner(owner_);
    if (attributes_) {
        // Called for its effect: it appends the attribute when absent, so the loop below can find
        // it. The loop repeats the match of FindAttribute, which is protected in Node.
        owner.ReadText(name);
        for (auto a : owner_.attributes()) {
            std::string_view n = a.name();
            if (n == name || LocalNameOf(n) == name) return Node(owner_, a);
        }
        return Node();
    }
    // For child nodes the lookup is by element name and may append, so asking for a name can raise
    // GetCount by one.
    return owner.Child(name);
}

}  // namespace xml
