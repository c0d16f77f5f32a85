// CreaFactura: the invoicing request, the order to invoice and how (GENERA_FACTURA).
//
//   <CreaFactura>
//     <FolioFac/><CondicionPago/><FormaCobro/><MetodoPago/><Embarque/><ClaveVendedor/><UsoCFDI/>
//     <CamposParticulares><Campo><Nombre/><Tipo/><Valor/></Campo>...</CamposParticulares>
//   </CreaFactura>
#pragma once

#include "api/documents/portal_document.h"

namespace crea_factura {

// A custom field of the invoice, as name, type and value. It has setters as well as getters, so
// the same type serves to build a request and to read one.
class IXMLCampoType : public documents::Element {
public:
    using Element::Element;
    std::string Get_Nombre() const { return text("Nombre"); }
    std::string Get_Tipo() const { return text("Tipo"); }
    std::string Get_Valor() const { return text("Valor"); }
    // The setters can be const because they change the element in the document, not the wrapper
    // that points to it.
    void Set_Nombre(std::string_view value) const { setText("Nombre", value); }
    void Set_Tipo(std::string_view value) const { setText("Tipo", value); }
    void Set_Valor(std::string_view value) const { setText("Valor", value); }
};

// The custom fields, with Campo fixed as the item tag by the constructor below.
class IXMLCamposParticularesType : public documents::List<IXMLCampoType> {
public:
    IXMLCamposParticularesType() = default;
    explicit IXMLCamposParticularesType(pugi::xml_node element) : List(element, "Campo") {}
    IXMLCampoType Get_Campo(int index) const { return item(index); }
};

// The request's root. A getter and its setter must use the same tag string, or a value written
// through one is not found by the other.
class IXMLCreaFacturaType : public documents::Element {
public:
    using Element::Element;
    std::string Get_FolioFac() const { return text("FolioFac"); }
    std::string Get_CondicionPago() const { return text("CondicionPago"); }
    std::string Get_FormaCobro() const { return text("FormaCobro"); }
    std::string Get_MetodoPago() const { return text("MetodoPago"); }
    std::string Get_Embarque() const { return text("Embarque"); }
    std::string Get_ClaveVendedor() const { return text("ClaveVendedor"); }
    std::string Get_UsoCFDI() const { return text("UsoCFDI"); }
    // There is no setter for this part; fields are reached through the list it returns.
    IXMLCamposParticularesType Get_CamposParticulares() const {
        return child<IXMLCamposParticularesType>("CamposParticulares");
    }
    void Set_FolioFac(std::string_view value) const { setText("FolioFac", value); }
    void Set_CondicionPago(std::string_view value) const { setText("CondicionPago", value); }
    void Set_FormaCobro(std::string_view value) const { setText("FormaCobro", value); }
    void Set_MetodoPago(std::string_view value) const { setText("MetodoPago", value); }
    void Set_Embarque(std::string_view value) const { setText("Embarque", value); }
    void Set_ClaveVendedor(std::string_view value) const { setText("ClaveVendedor", value); }
    void Set_UsoCFDI(std::string_view value) const { setText("UsoCFDI", value); }
};

// Wrappers point into the document passed in, so keep it alive while they are in use.
IXMLCreaFacturaType GetCreaFactura(xml::Document& document);

}  // namespace crea_factura
