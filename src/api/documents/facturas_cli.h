// Facturas: a client's invoices, one Factura per document, filled by GET_DOCTOS_VE_CLI on the
// call's own document; its JSON reply reads every value back from the item.
//
//   <Facturas><Factura><DoctoPvId/><Cliente/><Folio/><Fecha/></Factura>...</Facturas>
//
// Estatus, CFDI_Certificado and Tipo_docto belong to the item too; nothing writes them.
#pragma once

#include "api/documents/portal_document.h"

namespace facturas_cli {

class IXMLFacturaType : public documents::Element {
public:
    using Element::Element;
    std::int32_t Get_DoctoPvId() const { return integer("DoctoPvId"); }
    std::string Get_Cliente() const { return text("Cliente"); }
    std::string Get_Folio() const { return text("Folio"); }
    std::string Get_Fecha() const { return text("Fecha"); }
    std::string Get_Estatus() const { return text("Estatus"); }
    std::string Get_CFDI_Certificado() const { return text("CFDI_Certificado"); }
    std::string Get_Tipo_docto() const { return text("Tipo_docto"); }
    void Set_DoctoPvId(std::int32_t v) const { setInteger("DoctoPvId", v); }
    void Set_Cliente(std::string_view v) const { setText("Cliente", v); }
    void Set_Folio(std::string_view v) const { setText("Folio", v); }
    void Set_Fecha(std::string_view v) const { setText("Fecha", v); }
    void Set_Estatus(std::string_view v) const { setText("Estatus", v); }
    void Set_CFDI_Certificado(std::string_view v) const { setText("CFDI_Certificado", v); }
    void Set_Tipo_docto(std::string_view v) const { setText("Tipo_docto", v); }
};

class IXMLFacturasType : public documents::List<IXMLFacturaType> {
public:
    IXMLFacturasType() = default;
    explicit IXMLFacturasType(pugi::xml_node element) : List(element, "Factura") {}
    IXMLFacturaType Get_Factura(int index) const { return item(index); }
};

IXMLFacturasType GetFacturas(xml::Document& document);

}  // namespace facturas_cli
