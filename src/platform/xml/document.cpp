#include <cctype>

#include "platform/xml/internal.h"
#include "platform/xml/xml.h"

namespace xml {
namespace {

constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi;

// pugixml detects encodings from byte-order marks only; documents stored by the ERP may
// declare Latin-1 instead of UTF-8.
pugi::xml_encoding DeclaredEncoding(std::string_view text) {
  if (text.substr(0, 5) != "<?xml") return pugi::encoding_auto;
  auto end = text.find("?>");
  std::string declaration(text.substr(0, end));
  for (auto& c : declaration) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* latin : {"iso-8859-1", "iso8859-1", "latin1", "windows-1252"}) {
    if (declaration.find(latin) != std::string::npos) return pugi::encoding_latin1;
  }
  return pugi::encoding_auto;
}

}  // namespace

void Document::SetXML(std::string_view text) {
  text_ = std::string(text);
  dom_.reset();
  active_ = false;
}

void Document::LoadFromXML(std::string_view text) {
  SetXML(text);
  Activate();
}

void Document::Activate() {
  if (active_) return;
  dom_.reset();
  if (!text_.empty()) {
    auto result = dom_.load_buffer(text_.data(), text_.size(), kParseOptions, DeclaredEncoding(text_));
    if (!result) {
      dom_.reset();
      throw Error(std::string("XML parse error: ") + result.description() + " at offset " +
                  std::to_string(result.offset));
    }
  }
  active_ = true;
}

std::string Document::GetXML() const {
  if (!active_) return text_;
  return internal::Serialise(dom_);
}

Node Document::DocumentElement() const {
  return Node(dom_.document_element());
}

Node BindRoot(Document& document, std::string_view tag, std::string_view ns) {
  document.Activate();
  auto top = document.dom().first_child();
  while (top && top.type() != pugi::node_element) top = top.next_sibling();
  if (!top) {
    top = document.dom().append_child(std::string(tag).c_str());
    top.append_attribute("xmlns").set_value(std::string(ns).c_str());
  }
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
      case '>': out += attribute ? ">" : "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      // Written as references so that a value reads back as it was written: a parser turns
      // literal tabs and line breaks inside attribute values into blanks.
      case '\t': out += attribute ? "&#x9;" : "\t"; break;
      case '\n': out += attribute ? "&#xA;" : "\n"; break;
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
    case pugi::node_pcdata:
      Escape(out, n.value(), false);
      return;
    case pugi::node_cdata:
      out += "<![CDATA[";
      out += n.value();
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
        out += "\r\n";
      }
      return;
    default:
      return;
  }
}

}  // namespace

std::string Serialise(pugi::xml_node node) {
  std::string out;
  Write(out, node);
  return out;
}

}  // namespace internal
}  // namespace xml
