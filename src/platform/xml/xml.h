// XML data binding over pugixml, with the node rules the CFDI models and the request documents
// rely on. pugixml knows nothing of namespaces; this layer resolves them from the xmlns
// declarations in scope and compares namespace URIs without regard to letter case.
//
// Handles (Node, NodeList, NodeCollection) are values, like pugixml's: they point into a
// Document that must outlive them. Nothing is cached; every value lives in the DOM.
//
// Rules kept on purpose, since documents built through the typed models depend on them:
//  - A typed read creates what it reads: an absent attribute is appended with an empty value,
//    an absent child element is appended as the last child, named with the parent's prefix and
//    in the parent's namespace. The untyped GetAttribute creates nothing and yields null.
//  - New attributes and elements go last in their parent, so the document keeps the order in
//    which each was first written or reached.
//  - A collection item is made with the bare item tag; when the default namespace in scope is
//    not the item namespace, it carries its own default declaration (xmlns) as first attribute.
//  - GetXML writes no indentation; a document's declaration is written as <?xml version="1.0"?>
//    and every top-level node is followed by CR LF.
//
// Errors are thrown as xml::Error with the texts callers see: "List index out of bounds (%d)",
// "Interface not supported", "Could not convert variant of type (%s) into type (%s)" and
// "Element "%s" does not contain a single text node"; a parse failure ("XML parse error: ...")
// carries the reason. Parsing refuses what a namespace-aware parser refuses (more than one top
// element, text outside it, a repeated attribute, an undeclared prefix), and what ParseLimited
// refuses; it reads the text as UTF-8 unless it is not UTF-8 and declares Latin-1.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace xml {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class NodeType {
    Invalid = 0,
    Element = 1,
    Attribute = 2,
    Text = 3,
    CData = 4,
    ProcessingInstruction = 7,
    Comment = 8,
    Document = 9,
};

class Node;
class NodeList;

// Elements nested deeper than this are refused, as libxml2 refuses them: every walk of a
// document (the checks, the writer, the fiscal readers) goes one level deeper per element.
inline constexpr int kMaxDepth = 256;

struct ParseFailure {
    std::string reason;
    std::ptrdiff_t offset = 0;
};

// Parses `text` into `dom` with pugixml's `options`, and keeps the limits every reader of
// outside text keeps: no document type declaration (no fiscal or portal document has one, and
// the entities it declares would be left unexpanded) and no element deeper than kMaxDepth.
// Checks without recursion. nullopt on success; on failure `dom` is left empty.
std::optional<ParseFailure> ParseLimited(pugi::xml_document& dom, std::string_view text, unsigned options,
                                         pugi::xml_encoding encoding = pugi::encoding_auto);

// A document owns its DOM. It starts inactive with no text; Activate parses the text given with
// SetXML (an empty text gives an empty DOM). LoadFromXML does both at once.
class Document {
public:
    Document() = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    void SetXML(std::string_view text);
    void LoadFromXML(std::string_view text);
    // The same DOM as `other` (activated first), copied node by node: what loading its GetXML()
    // would give, without writing and parsing the text.
    void LoadFromDocument(Document& other);
    void Activate();
    bool Active() const { return active_; }
    // The serialised DOM when active, else the text given.
    std::string GetXML() const;
    // The first element child of the document, or a null node.
    Node DocumentElement() const;
    pugi::xml_document& dom() { return dom_; }

private:
    pugi::xml_document dom_;
    std::string text_;
    bool active_ = false;
};

// Activates the document, creates the top element `tag` in `ns` (declared as the default
// namespace; an empty `ns` declares nothing) when the document has no element, and returns
// the top element when its name or local name is `tag` and its namespace is `ns`; else throws
// "Interface not supported".
Node BindRoot(Document& document, std::string_view tag, std::string_view ns);

// An element, an attribute (with its owner element) or another DOM node.
class Node {
public:
    Node() = default;
    explicit Node(pugi::xml_node node) : node_(node) {}
    Node(pugi::xml_node owner, pugi::xml_attribute attribute) : node_(owner), attr_(attribute) {}

    bool IsNull() const { return !node_; }
    explicit operator bool() const { return !IsNull(); }
    pugi::xml_node dom() const { return node_; }
    bool operator==(const Node& other) const { return node_ == other.node_ && attr_ == other.attr_; }

    // Untyped operations.
    std::optional<std::string> GetAttribute(std::string_view name) const;
    // A null value removes the attribute; otherwise as a typed write.
    void SetAttribute(std::string_view name, const std::optional<std::string>& value) const;
    void SetAttribute(std::string_view name, const char* value) const;
    void SetAttribute(std::string_view name, bool value) const;
    bool HasAttribute(std::string_view name) const;
    // Namespace-qualified attribute access: the attribute of that local name in `ns`.
    bool HasAttribute(std::string_view localName, std::string_view ns) const;
    std::optional<std::string> GetAttributeNS(std::string_view localName, std::string_view ns) const;
    // Writes in place when present; else appends `qualifiedName`, declaring its prefix for `ns`
    // on this element when no declaration in scope binds it so.
    void SetAttributeNS(std::string_view qualifiedName, std::string_view ns, std::string_view value) const;
    // Declares `prefix` ("" for the default namespace) for `uri` on this element.
    void DeclareNamespace(std::string_view prefix, std::string_view uri) const;
    NodeList GetAttributeNodes() const;
    NodeList GetChildNodes() const;
    bool GetHasChildNodes() const;
    // An element whose only child is one text or CDATA node.
    bool GetIsTextElement() const;
    std::string GetNodeName() const;
    std::string GetLocalName() const;
    std::string GetPrefix() const;
    std::string GetNamespaceURI() const;
    // The namespace declared for `prefix` on this element or an ancestor ("" for the default).
    std::optional<std::string> FindNamespaceURI(std::string_view prefix) const;
    NodeType GetNodeType() const;
    // The text, or null when the text is empty.
    std::optional<std::string> GetNodeValue() const;
    void SetNodeValue(std::string_view value) const;
    void SetNodeValue(bool value) const;
    // On an element that holds nothing, GetText first adds an empty text node.
    std::string GetText() const;
    void SetText(std::string_view value) const;
    std::string GetXML() const;
    // Always a new element at `index` among all child nodes (-1 or the count appends).
    Node AddChild(std::string_view tag, int index = -1) const;
    Node GetParentNode() const;
    Node NextSibling() const;
    Node PreviousSibling() const;
    // Text elements: the child found or created as a typed child read, holding one text node.
    std::string GetChildValue(std::string_view tag) const;
    void SetChildValue(std::string_view tag, std::string_view value) const;
    // Whole-number text elements: read through the node value, so an empty text holds no
    // number and fails with the conversion error, as an integer attribute does.
    std::int64_t GetChildInteger(std::string_view tag, std::int64_t min, std::int64_t max,
                                 std::string_view typeName) const;
    void SetChildInteger(std::string_view tag, std::int64_t value) const;

    // Typed access, as the binding classes use it.
    std::string ReadText(std::string_view name) const;
    void WriteText(std::string_view name, std::string_view value) const;
    // `typeName` names the target type in the conversion error ("Integer", "Smallint").
    std::int64_t ReadInteger(std::string_view name, std::int64_t min, std::int64_t max,
                             std::string_view typeName) const;
    void WriteInteger(std::string_view name, std::int64_t value) const;
    // The first child element named `tag` (qualified or local name) in this element's
    // namespace, appended when there is none.
    Node Child(std::string_view tag) const;

protected:
    pugi::xml_attribute FindAttribute(std::string_view name) const;
    pugi::xml_attribute ReachAttribute(std::string_view name) const;
    pugi::xml_attribute FindAttributeNS(std::string_view localName, std::string_view ns) const;

    // Mutable: a const handle still edits the document it points into, as pugixml handles do.
    mutable pugi::xml_node node_;
    mutable pugi::xml_attribute attr_;
};

// The attributes or the child nodes of an element.
class NodeList {
public:
    NodeList(pugi::xml_node owner, bool attributes) : owner_(owner), attributes_(attributes) {}
    int GetCount() const;
    Node GetNode(int index) const;
    // Finds, or creates as a typed read does.
    Node GetNode(std::string_view name) const;

private:
    pugi::xml_node owner_;
    bool attributes_;
};

// Items of one tag among an element's children: a collection element's own items, or a list
// that shares its parent's element. Items are the children whose local name is the item tag
// and that lie in the element's namespace (any namespace when the element has none).
class NodeCollection : public Node {
public:
    NodeCollection() = default;
    NodeCollection(pugi::xml_node element, std::string_view itemTag) : Node(element), itemTag_(itemTag) {}

    const std::string& ItemTag() const { return itemTag_; }
    int GetCount() const;
    Node GetNode(int index) const;
    void Clear() const;
    void Delete(int index) const;
    // The item's former index, or -1 when the node is not an item.
    int Remove(const Node& item) const;

protected:
    Node AddItem() const;
    Node InsertItem(int index) const;

private:
    bool IsItem(pugi::xml_node child, const std::string& ns) const;
    std::string itemTag_;
};

}  // namespace xml
