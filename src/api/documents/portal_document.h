// How the portal's XML documents are read and written: the requests the portal sends
// (Documento, Clientes, CreaFactura) and the documents some endpoints fill beside their JSON
// reply (Facturas, DoctosFacRem, DocumentoVentas, EstadoCuenta, ListasConfig). One convention
// serves them all:
//  - every value is the text of a child element found by its exact name; a getter creates an
//    absent element empty and reads it as ""; a setter creates the element or replaces its text;
//  - a whole-number element is written and read as the element's value, so an empty or
//    non-numeric one fails with the conversion error
//    ("Could not convert variant of type (Null) into type (Integer)");
//  - elements appear in the order in which they are first touched; a list appends its items at
//    the end (Add) or puts one at a position (Insert);
//  - the root has no namespace; binding a document that has no element creates the root, one
//    whose top element is another fails with "Interface not supported".
//
// A document lives in its own file and namespace (src/api/documents/listas_config.h:
// namespace listas_config), with one value class per element type named as the binding
// interface (IXMLListasConfigType) and a root function (GetListasConfig). Accessors are
// one-liners over Element and List:
//
//   class IXMLSerieType : public documents::Element {
//   public:
//       using Element::Element;
//       std::string Get_Valor() const { return text("Valor"); }
//       void Set_Valor(std::string_view v) const { setText("Valor", v); }
//       std::int32_t Get_Consecutivo() const { return integer("Consecutivo"); }
//       void Set_Consecutivo(std::int32_t v) const { setInteger("Consecutivo", v); }
//   };
//   class IXMLSeriesPedidoType : public documents::List<IXMLSerieType> {
//   public:
//       explicit IXMLSeriesPedidoType(pugi::xml_node e) : List(e, "Serie") {}
//       IXMLSerieType Get_Serie(int index) const { return item(index); }
//   };
//   IXMLListasConfigType GetListasConfig(xml::Document& d) { return documents::bindRoot<IXMLListasConfigType>(d, "ListasConfig"); }
//
// Handles are values pointing into their xml::Document, which must outlive them; a call keeps
// its document (as a rule the data module's xmlWebservice) to itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/xml/xml.h"

namespace documents {

class Element : public xml::Node {
public:
    Element() = default;
    explicit Element(pugi::xml_node element) : xml::Node(element) {}

protected:
    std::string text(std::string_view tag) const { return GetChildValue(tag); }
    void setText(std::string_view tag, std::string_view value) const { SetChildValue(tag, value); }
    std::int32_t integer(std::string_view tag) const {
        return static_cast<std::int32_t>(GetChildInteger(tag, INT32_MIN, INT32_MAX, "Integer"));
    }
    void setInteger(std::string_view tag, std::int64_t value) const { SetChildInteger(tag, value); }
    // A child element of type T, created when absent.
    template <class T>
    T child(std::string_view tag) const {
        return T(Child(tag).dom());
    }
};

// The items named `itemTag` among an element's children. GetCount, Clear and Delete come
// from xml::NodeCollection.
template <class Item>
class List : public xml::NodeCollection {
public:
    List() = default;
    List(pugi::xml_node element, std::string_view itemTag) : xml::NodeCollection(element, itemTag) {}

    // Throws "List index out of bounds (n)" for an index outside the items.
    Item item(int index) const { return Item(GetNode(index).dom()); }
    Item Add() const { return Item(AddItem().dom()); }
    Item Insert(int index) const { return Item(InsertItem(index).dom()); }
};

// The document's root element `tag`, without namespace, created when the document has none.
template <class Root>
Root bindRoot(xml::Document& document, std::string_view tag) {
    return Root(xml::BindRoot(document, tag, "").dom());
}

}  // namespace documents
