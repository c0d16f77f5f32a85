// DocumentoVentas: the detail of one sales or point-of-sale document (company, header data,
// client, lines), filled by GET_DOCUMENTO_PDF on the call's own document; its JSON reply
// reads every value back.
//
//   <DocumentoVentas>
//     <Empresa/> <DatosDocumento/> <Cliente/>
//     <Partidas><Partida>...</Partida>...</Partidas>
//   </DocumentoVentas>
#pragma once

#include "api/documents/party_elements.h"
#include "api/documents/portal_document.h"

namespace docto_cliente {

// Adds nothing to the shared company element; the getters and setters come from CompanyElement,
// and a change there reaches this document too.
class IXMLEmpresaType : public documents::CompanyElement {
public:
    using CompanyElement::CompanyElement;
};

// Likewise takes its whole behaviour from ClientElement, including the constructors.
class IXMLClienteType : public documents::ClientElement {
public:
    using ClientElement::ClientElement;
};

// Header figures of the document, all held as text. detailReply sets Fecha, Regimen, Subtotal,
// Impuestos, Total and Folio and then builds its JSON from the getters, so each pair must agree on
// its tag.
class IXMLDatosDocumentoType : public documents::Element {
public:
    using Element::Element;
    std::string Get_Fecha() const { return text("Fecha"); }
    std::string Get_CertificadoEmisor() const { return text("CertificadoEmisor"); }
    std::string Get_FechaCertificado() const { return text("FechaCertificado"); }
    std::string Get_FolioSAT() const { return text("FolioSAT"); }
    std::string Get_CertificadoSAT() const { return text("CertificadoSAT"); }
    std::string Get_Regimen() const { return text("Regimen"); }
    std::string Get_Subtotal() const { return text("Subtotal"); }
    std::string Get_Descuentos() const { return text("Descuentos"); }
    std::string Get_Impuestos() const { return text("Impuestos"); }
    std::string Get_Total() const { return text("Total"); }
    std::string Get_Folio() const { return text("Folio"); }
    // Stores the text as given, with no formatting: the caller has already turned the date into
    // dd/mm/yyyy.
    void Set_Fecha(std::string_view v) const { setText("Fecha", v); }
    void Set_CertificadoEmisor(std::string_view v) const { setText("CertificadoEmisor", v); }
    void Set_FechaCertificado(std::string_view v) const { setText("FechaCertificado", v); }
    void Set_FolioSAT(std::string_view v) const { setText("FolioSAT", v); }
    void Set_CertificadoSAT(std::string_view v) const { setText("CertificadoSAT", v); }
    void Set_Regimen(std::string_view v) const { setText("Regimen", v); }
    // Figures arrive as text too, and the reply puts them out unquoted, so what is stored here has
    // to be a valid JSON number.
    void Set_Subtotal(std::string_view v) const { setText("Subtotal", v); }
    void Set_Descuentos(std::string_view v) const { setText("Descuentos", v); }
    void Set_Impuestos(std::string_view v) const { setText("Impuestos", v); }
    void Set_Total(std::string_view v) const { setText("Total", v); }
    void Set_Folio(std::string_view v) const { setText("Folio", v); }
};

// One line of the document. Precio is the unit price and Importe the net total of the line; both
// are turned into text by data::amount before they are set.
class IXMLPartidaType : public documents::Element {
public:
    using Element::Element;
    std::string Get_Cantidad() const { return text("Cantidad"); }
    std::string Get_UMed() const { return text("UMed"); }
    std::string Get_ClaveArticulo() const { return text("ClaveArticulo"); }
    std::string Get_NombreArticulo() const { return text("NombreArticulo"); }
    std::string Get_Precio() const { return text("Precio"); }
    std::string Get_Importe() const { return text("Importe"); }
    void Set_Cantidad(std::string_view v) const { setText("Cantidad", v); }
    void Set_UMed(std::string_view v) const { setText("UMed", v); }
    void Set_ClaveArticulo(std::string_view v) const { setText("ClaveArticulo", v); }
    // detailReply stores the name already passed through jsonLine, so a reader of this element
    // gets the JSON form and must not convert it again.
    void Set_NombreArticulo(std::string_view v) const { setText("NombreArticulo", v); }
    void Set_Precio(std::string_view v) const { setText("Precio", v); }
    void Set_Importe(std::string_view v) const { setText("Importe", v); }
};

// The lines in document order: detailReply calls Add once for each line it was given and fills the
// element that comes back.
class IXMLPartidasType : public documents::List<IXMLPartidaType> {
public:
    IXMLPartidasType() = default;
    // Fixes Partida as the item tag, so callers never name it.
    explicit IXMLPartidasType(pugi::xml_node element) : List(element, "Partida") {}
    IXMLPartidaType Get_Partida(int index) const { return item(index); }
};

// The root, which holds no values of its own and only leads to its four parts. Each getter returns
// a small wrapper by value.
class IXMLDocumentoVentasType : public documents::Element {
public:
    using Element::Element;
    IXMLEmpresaType Get_Empresa() const { return child<IXMLEmpresaType>("Empresa"); }
    IXMLDatosDocumentoType Get_DatosDocumento() const { return child<IXMLDatosDocumentoType>("DatosDocumento"); }
    IXMLClienteType Get_Cliente() const { return child<IXMLClienteType>("Cliente"); }
    // Returns the Partidas container, not a line; single lines come from Get_Partida or from Add.
    IXMLPartidasType Get_Partidas() const { return child<IXMLPartidasType>("Partidas"); }
};

// The returned wrapper refers to nodes of the given document, so that document must stay alive and
// must not be reset while the wrapper is used.
IXMLDocumentoVentasType GetDocumentoVentas(xml::Document& document);

}  // namespace docto_cliente
