// DoctosFacRem: the list document of GET_DOCUMENTOS_CLIENTE, one DoctoFacRem per listed
// document. The endpoint only appends empty items; its reply is composed from the rows.
//
//   <DoctosFacRem><DoctoFacRem><Fecha/><Tipo/><Folio/><Estatus/><Importe/><XML/><PDF/></DoctoFacRem>...</DoctosFacRem>
#pragma once

#include "api/documents/portal_document.h"

namespace documentos_cliente {

// A handle on one item's element: copies of it share that element, and the setters can be const
// because they change the document, not the handle.
class IXMLDoctoFacRemType : public documents::Element {
public:
    using Element::Element;
    std::string Get_Fecha() const { return text("Fecha"); }
    std::string Get_Tipo() const { return text("Tipo"); }
    std::string Get_Folio() const { return text("Folio"); }
    std::string Get_Estatus() const { return text("Estatus"); }
    // Importe stays text in both directions, so it comes back as the caller formatted it, with no
    // number check.
    std::string Get_Importe() const { return text("Importe"); }
    std::string Get_XML() const { return text("XML"); }
    std::string Get_PDF() const { return text("PDF"); }
    void Set_Fecha(std::string_view v) const { setText("Fecha", v); }
    void Set_Tipo(std::string_view v) const { setText("Tipo", v); }
    void Set_Folio(std::string_view v) const { setText("Folio", v); }
    void Set_Estatus(std::string_view v) const { setText("Estatus", v); }
    void Set_Importe(std::string_view v) const { setText("Importe", v); }
    void Set_XML(std::string_view v) const { setText("XML", v); }
    void Set_PDF(std::string_view v) const { setText("PDF", v); }
};

class IXMLDoctosFacRemType : public documents::List<IXMLDoctoFacRemType> {
public:
    // Lets a list be declared before a document is bound; assign it the result of GetDoctosFacRem
    // before use.
    IXMLDoctosFacRemType() = default;
    // The tag given here must be the item's, not the container's, or existing items would not be
    // found.
    explicit IXMLDoctosFacRemType(pugi::xml_node element) : List(element, "DoctoFacRem") {}
    IXMLDoctoFacRemType Get_DoctoFacRem(int index) const { return item(index); }
};

// Keep the document alive as long as the list or one of its items is in use.
IXMLDoctosFacRemType GetDoctosFacRem(xml::Document& document);

}  // namespace documentos_cliente
