/*
 * Keeps an XML document as text until a tree is needed, then checks it and writes it back. SetXML
 * only stores the text; Activate parses it through ParseLimited, applies CheckDocument and sets
 * active_. That flag decides whether GetXML returns the stored text or serialises the tree.
 * BindRoot activates the document first and returns its top element, adding one if there is none.
 */
#include <cctype>

#include "platform/text/encoding.h"
#include "platform/xml/internal.h"
#include "platform/xml/xml.h"

namespace xml {
namespace {

// As a fragment, so that text outside the top element reaches CheckDocument instead of
// being skipped.
constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi | pugi::parse_fragment;

// Texts reach the layer in the service's UTF-8 whatever their declaration says (pugixml
// would follow a declared Latin-1 and garble them); only a text that is not UTF-8 and
// declares Latin-1 is read as Latin-1, as the ERP stored some documents.
pugi::xml_encoding DeclaredEncoding(std::string_view text) {
    if (text::isValidUtf8(text)) return pugi::encoding_utf8;
    if (text.substr(0, 5) != "<?xml") return pugi::encoding_auto;
    auto end = text.find("?>");
    // Lowered so that "ISO-8859-1" matches the names below. Without a closing "?>" the whole text
    // is searched.
    std::string declaration(text.substr(0, end));
    for (auto& c : declaration) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* latin : {"iso-8859-1", "iso8859-1", "latin1", "windows-1252"}) {
        if (declaration.find(latin) != std::string::npos) return pugi::encoding_latin1;
    }
    return pugi::encoding_auto;
}

// The offset counts in pugixml's UTF-8 buffer, so for a text converted from Latin-1 it can lie
// beyond the position in the source.
[[noreturn]] void Reject(const std::string& reason, pugi::xml_node at) {
    throw Error("XML parse error: " + reason + " at offset " + std::to_string(at.offset_debug()));
}

// pugixml checks only the syntax of elements; a namespace-aware parser also refuses what
// follows, and a document that passed here would not read back the same elsewhere.
void CheckElement(pugi::xml_node element) {
    for (auto a = element.first_attribute(); a; a = a.next_attribute()) {
        // Each attribute is compared only with those after it, which covers every pair once. Names
        // are compared as written, prefix included.
        for (auto b = a.next_attribute(); b; b = b.next_attribute()) {
            if (std::string_view(a.name()) == b.name()) {
                Reject("Duplicate attribute '" + std::string(a.name()) + "'", element);
            }
        }
        std::string_view prefix = internal::PrefixOf(a.name());
        // An "xmlns:" attribute declares a prefix rather than using one, so there is nothing to
        // resolve.
        if (prefix.empty() || prefix == "xmlns") continue;
        // A prefix bound to an empty namespace counts as undeclared, just like one that is not
        // found.
        if (internal::ResolvePrefix(element, prefix).value_or("").empty()) {
            Reject("Reference to undeclared namespace prefix '" + std::string(prefix) + "'", element);
        }
    }
    std::string_view prefix = internal::PrefixOf(element.name());
    if (!prefix.empty() && internal::ResolvePrefix(element, prefix).value_or("").empty()) {
        Reject("Reference to undeclared namespace prefix '" + std::string(prefix) + "'", element);
    }
    for (auto c = element.first_child(); c; c = c.next_sibling()) {
        // The recursion is bounded because Activate runs ParseLimited first, which refuses
        // elements nested deeper than kMaxDepth.
        if (c.type() == pugi::node_element) CheckElement(c);
    }
}

void CheckDocument(const pugi::xml_document& dom) {
    int elements = 0;
    for (auto c = dom.first_child(); c; c = c.next_sibling()) {
        // Blanks and line breaks between top-level nodes do not get here: the parse options do not
        // ask pugixml to keep text made only of white space.
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            Reject("Text is not allowed outside the top-level element", c);
        }
        if (c.type() != pugi::node_element) continue;
        if (++elements > 1) Reject("Only one top-level element is allowed", c);
        CheckElement(c);
    }
    // Fragment parsing accepts input without any element, so the check is made here. A text of
    // blanks only ends here, while an empty text is not parsed at all.
    if (elements == 0) Reject("No document element found", dom);
}

}  // namespace

// Returns nullopt on success. On failure `dom` is left empty and the result carries the reason and
// the offset.
std::optional<ParseFailure> ParseLimited(pugi::xml_document& dom, std::string_view text, unsigned options,
                                         pugi::xml_encoding encoding) {
    // Callers read the offset from the node as an argument, before reset() destroys that node.
    auto fail = [&](std::string reason, std::ptrdiff_t offset) {
        dom.reset();
        return std::optional<ParseFailure>(ParseFailure{std::move(reason), offset});
    };
    // Doctype parsing is forced on whatever the caller passes: without it pugixml drops the
    // declaration silently and the walk below could not refuse it.
    auto result = dom.load_buffer(text.data(), text.size(), options | pugi::parse_doctype, encoding);
    if (!result) return fail(result.description(), result.offset);
    int depth = 1;  // of `n`: the document's own children are at depth 1
    // Walks the tree in document order through parent links instead of recursion, so deep nesting
    // costs no stack. In a document where a holds b and b holds c, the depths are 1, 2 and 3.
    for (pugi::xml_node n = dom.first_child(); n;) {
        if (n.type() == pugi::node_doctype) return fail("A document type declaration is not allowed", n.offset_debug());
        if (n.type() == pugi::node_element && depth > kMaxDepth) {
            return fail("Elements are nested deeper than " + std::to_string(kMaxDepth) + " levels", n.offset_debug());
        }
        if (n.first_child()) {
            n = n.first_child();
            ++depth;
            continue;
        }
        // Climbs until a node has a next sibling. From the last node this passes the document
        // itself, whose parent is null, and that ends the outer loop.
        while (n && !n.next_sibling()) {
            n = n.parent();
            --depth;
        }
        if (n) n = n.next_sibling();
    }
    return std::nullopt;
}

// Nothing is parsed here, so malformed text is reported only by Activate. The old tree goes at
// once, and nodes taken from it become invalid.
void Document::SetXML(std::string_view text) {
    text_ = std::string(text);
    dom_.reset();
    active_ = false;
}

void Document::LoadFromXML(std::string_view text) {
    SetXML(text);
    Activate();
}

// The source is activated first, so if its text is refused this document keeps its content.
void Document::LoadFromDocument(Document& other) {
    other.Activate();
    // Needed before the reset below, which would empty the tree before copying it from itself.
    if (&other == this) return;
    // The copied tree is now the only source; old text must not remain beside it.
    text_.clear();
    dom_.reset(other.dom_);
    active_ = true;
}

// Does nothing once active. After a failure active_ stays false and text_ is kept, so GetXML still
// returns the text and another call reports the same error. An empty text gives an active document
// without nodes.
void Document::Activate() {
    if (active_) return;
    dom_.reset();
    if (!text_.empty()) {
        if (auto failure = ParseLimited(dom_, text_, kParseOptions, DeclaredEncoding(text_))) {
            throw Error("XML parse error: " + failure->reason + " at offset " + std::to_string(failure->offset));
        }
        try {
            CheckDocument(dom_);
        } catch (...) {
            // ParseLimited empties the tree on its own failures; this does the same when
            // CheckDocument refuses it.
            dom_.reset();
            throw;
        }
    }
    active_ = true;
}

std::string Document::GetXML() const {
    if (!active_) return text_;
    return internal::Serialise(dom_);
}

// Does not activate: after SetXML alone the tree is empty and the Node wraps a null handle.
Node Document::DocumentElement() const { return Node(dom_.document_element()); }

Node BindRoot(Document& document, std::string_view tag, std::string_view ns) {
    document.Activate();
    // The first child may be a declaration or a comment, so the loop moves on to the first
    // element.
    auto top = document.dom().first_child();
    while (top && top.type() != pugi::node_element) top = top.next_sibling();
    if (!top) {
        top = document.dom().append_child(std::string(tag).c_str());
        // The tag is created as given, so its namespace is declared as the default one.
        if (!ns.empty()) top.append_attribute("xmlns").set_value(std::string(ns).c_str());
    }
    // An existing top element is not altered to fit: a different name or namespace ends in the
    // error.
    if (!internal::Matches(top, tag, ns)) {
        throw Error("Interface not supported");
    }
    return Node(top);
}

namespace internal {

void Escape(std::string& out, const char* s, bool attribute) {
    for (; *s; ++s) {
        switch (*s) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            // Escaping it in text also prevents a literal "]]>", which XML forbids in character
            // data.
            case '>': out += attribute ? ">" : "&gt;"; break;
            case '"': out += attribute ? "&quot;" : "\""; break;
            // Written as references so that a value reads back as it was written: a parser turns
            // literal tabs and line breaks inside attribute values into blanks.
            case '\t': out += attribute ? "&#x9;" : "\t"; break;
            case '\n': out += attribute ? "&#xA;" : "\n"; break;
            // Escaped in text as well, because a parser turns a literal carriage return there into
            // a line feed.
            case '\r': out += "&#xD;"; break;
            default: out += *s;
        }
    }
}

namespace {

void Write(std::string& out, pugi::xml_node n) {
    switch (n.type()) {
        case pugi::node_element: {
            out += '<';
            out += n.name();
            for (auto a : n.attributes()) {
                out += ' ';
                out += a.name();
                out += "=\"";
                Escape(out, a.value(), true);
                out += '"';
            }
            // An element without children takes the short form, so one read with separate start
            // and end tags comes back shorter.
            if (!n.first_child()) {
                out += "/>";
                return;
            }
            out += '>';
            for (auto c : n.children()) Write(out, c);
            out += "</";
            out += n.name();
            out += '>';
            return;
        }
        case pugi::node_pcdata: Escape(out, n.value(), false); return;
        case pugi::node_cdata:
            out += "<![CDATA[";
            // A "]]>" inside the value would end the section early: split it across two sections.
            for (const char* v = n.value(); *v; ++v) {
                out += *v;
                // The value a]]>b becomes one section holding a] and a second holding ]>b. The
                // tests stop at the first mismatch, so they do not read past the terminating zero.
                if (v[0] == ']' && v[1] == ']' && v[2] == '>') {
                    out += "]]><![CDATA[";
                }
            }
            out += "]]>";
            return;
        case pugi::node_comment:
            out += "<!--";
            out += n.value();
            out += "-->";
            return;
        case pugi::node_pi:
            out += "<?";
            out += n.name();
            if (*n.value()) {
                out += ' ';
                out += n.value();
            }
            out += "?>";
            return;
        case pugi::node_declaration:
            // The DOM's text form leaves the encoding out: the text is no longer in any byte encoding.
            out += "<?xml version=\"";
            // The version is always written, as "1.0" when the node has none; standalone appears
            // only if present.
            out += n.attribute("version") ? n.attribute("version").value() : "1.0";
            out += '"';
            if (auto standalone = n.attribute("standalone")) {
                out += " standalone=\"";
                out += standalone.value();
                out += '"';
            }
            out += "?>";
            return;
        case pugi::node_doctype:
            out += "<!DOCTYPE ";
            out += n.value();
            out += '>';
            return;
        case pugi::node_document:
            for (auto c : n.children()) {
                Write(out, c);
                // Line breaks are added only between and after top-level nodes. Inside elements
                // nothing is inserted, as it would become part of their content.
                out += "\r\n";
            }
            return;
        default: return;
    }
}

}  // namespace

// Writes just the given subtree: a prefix declared on an ancestor is not declared again in the
// output. A null node gives an empty string.
std::string Serialise(pugi::xml_node node) {
    std::string out;
    Write(out, node);
    return out;
}

}  // namespace internal
}  // namespace xml
