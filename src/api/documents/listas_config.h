// ListasConfig: the lists of the portal's configuration screen (warehouses, order series,
// quotation series), filled by GET_LISTAS on the call's own document beside its JSON reply.
//
//   <ListasConfig>
//     <Almacenes><Almacen><ALMACEN_ID/><NOMBRE/></Almacen>...</Almacenes>
//     <SeriesPedido><Serie><Valor/><Consecutivo/></Serie>...</SeriesPedido>
//     <SeriesCotizacion><Serie>...</Serie>...</SeriesCotizacion>
//   </ListasConfig>
#pragma once

#include "api/documents/portal_document.h"

namespace listas_config {

class IXMLAlmacenType : public documents::Element {
public:
    using Element::Element;
    // Set the id before reading it: on a fresh Almacen the getter meets an empty element and
    // throws the conversion error, where Get_NOMBRE would return an empty text.
    std::int32_t Get_ALMACEN_ID() const { return integer("ALMACEN_ID"); }
    std::string Get_NOMBRE() const { return text("NOMBRE"); }
    void Set_ALMACEN_ID(std::int32_t value) const { setInteger("ALMACEN_ID", value); }
    void Set_NOMBRE(std::string_view value) const { setText("NOMBRE", value); }
};

// The item type of both series lists. Valor is text and may hold letters or leading zeros;
// Consecutivo must be a whole number.
class IXMLSerieType : public documents::Element {
public:
    using Element::Element;
    std::string Get_Valor() const { return text("Valor"); }
    std::int32_t Get_Consecutivo() const { return integer("Consecutivo"); }
    void Set_Valor(std::string_view value) const { setText("Valor", value); }
    void Set_Consecutivo(std::int32_t value) const { setInteger("Consecutivo", value); }
};

class IXMLAlmacenesType : public documents::List<IXMLAlmacenType> {
public:
    IXMLAlmacenesType() = default;
    // Items are the children tagged Almacen, in the singular, inside Almacenes.
    explicit IXMLAlmacenesType(pugi::xml_node element) : List(element, "Almacen") {}
    IXMLAlmacenType Get_Almacen(int index) const { return item(index); }
};

// Shares its item type and the Serie tag with SeriesCotizacion; the parent element alone tells the
// two apart, so an item added here does not appear there.
class IXMLSeriesPedidoType : public documents::List<IXMLSerieType> {
public:
    IXMLSeriesPedidoType() = default;
    explicit IXMLSeriesPedidoType(pugi::xml_node element) : List(element, "Serie") {}
    IXMLSerieType Get_Serie(int index) const { return item(index); }
};

class IXMLSeriesCotizacionType : public documents::List<IXMLSerieType> {
public:
    IXMLSeriesCotizacionType() = default;
    // The same tag as in SeriesPedido is intended by the layout: the lookup stays within this
    // list's own element.
    explicit IXMLSeriesCotizacionType(pugi::xml_node element) : List(element, "Serie") {}
    IXMLSerieType Get_Serie(int index) const { return item(index); }
};

// Holds no values itself; each getter returns one list, creating its container when absent, ready
// for Add.
class IXMLListasConfigType : public documents::Element {
public:
    using Element::Element;
    IXMLAlmacenesType Get_Almacenes() const { return child<IXMLAlmacenesType>("Almacenes"); }
    IXMLSeriesPedidoType Get_SeriesPedido() const { return child<IXMLSeriesPedidoType>("SeriesPedido"); }
    IXMLSeriesCotizacionType Get_SeriesCotizacion() const {
        return child<IXMLSeriesCotizacionType>("SeriesCotizacion");
    }
};

// The returned handle and the lists taken from it point into the document and must not outlive it.
IXMLListasConfigType GetListasConfig(xml::Document& document);

}  // namespace listas_config
