// Documento: the portal's request for a new sales order, quotation or point-of-sale document.
//
//   <Documento>
//     <Encabezado><TipoDocumento/><Cliente/><ClaveCliente/>...<Campo10/></Encabezado>
//     <Detalles><Detalle><ClaveArt/><Articulo/><Unidades/>...</Detalle>...</Detalles>
//   </Documento>
//
// Every value is text; the endpoints trim and convert it (documento_checks.h holds the checks
// and messages they share). Inside the document a "%" travels as "_[PRCNJ]_"; each endpoint
// decides where it turns it back.
#pragma once

#include "api/documents/portal_document.h"

namespace documento {

// The request's header. Getters return the raw text, spaces included; trimming, required values
// and number formats are dealt with by the functions of documento_checks.cpp, which take this
// type.
class IXMLEncabezadoType : public documents::Element {
public:
    using Element::Element;
    std::string Get_TipoDocumento() const { return text("TipoDocumento"); }
    std::string Get_Cliente() const { return text("Cliente"); }
    std::string Get_ClaveCliente() const { return text("ClaveCliente"); }
    std::string Get_Almacen() const { return text("Almacen"); }
    std::string Get_TipoDescuento() const { return text("TipoDescuento"); }
    std::string Get_Descripcion() const { return text("Descripcion"); }
    std::string Get_ViaEmbarqueID() const { return text("ViaEmbarqueID"); }
    std::string Get_OrdenCompra() const { return text("OrdenCompra"); }
    // Required only when OrdenCompra is filled in; see checkFechaOrdenCompra.
    std::string Get_FechaOrdenCompra() const { return text("FechaOrdenCompra"); }
    std::string Get_DirCliID() const { return text("DirCliID"); }
    std::string Get_DirFacID() const { return text("DirFacID"); }
    std::string Get_VendedorID() const { return text("VendedorID"); }
    std::string Get_SucursalID() const { return text("SucursalID"); }
    std::string Get_UsoCFDI() const { return text("UsoCFDI"); }
    std::string Get_FolioCotizacion() const { return text("FolioCotizacion"); }
    // Optional: checkFechaEntrega lets a blank value through.
    std::string Get_FechaEntrega() const { return text("FechaEntrega"); }
    // Campo1 .. Campo10, by number.
    std::string Get_Campo(int n) const { return text("Campo" + std::to_string(n)); }
    // The one setter of the header. checkSucursalID uses it to put "0" in place of a blank branch,
    // which changes the request document itself.
    void Set_SucursalID(std::string_view value) const { setText("SucursalID", value); }
};

// One requested line. Quantities, prices and discounts are text here and become numbers in
// checkUnidades, checkPrecioU, readDescuento and readImporteNeto.
class IXMLDetalleType : public documents::Element {
public:
    using Element::Element;
    std::string Get_ClaveArt() const { return text("ClaveArt"); }
    std::string Get_Articulo() const { return text("Articulo"); }
    std::string Get_Unidades() const { return text("Unidades"); }
    std::string Get_PrecioU() const { return text("PrecioU"); }
    std::string Get_Descuento() const { return text("Descuento"); }
    std::string Get_ImporteNeto() const { return text("ImporteNeto"); }
    std::string Get_NotaAdicional() const { return text("NotaAdicional"); }
    std::string Get_PosicionCotizacion() const { return text("PosicionCotizacion"); }
};

// The requested lines, read by index, with Detalle as the fixed item tag.
class IXMLDetallesType : public documents::List<IXMLDetalleType> {
public:
    IXMLDetallesType() = default;
    explicit IXMLDetallesType(pugi::xml_node element) : List(element, "Detalle") {}
    IXMLDetalleType Get_Detalle(int index) const { return item(index); }
};

// The root, split into one header and one list of lines, which are checked separately.
class IXMLDocumentoType : public documents::Element {
public:
    using Element::Element;
    IXMLEncabezadoType Get_Encabezado() const { return child<IXMLEncabezadoType>("Encabezado"); }
    IXMLDetallesType Get_Detalles() const { return child<IXMLDetallesType>("Detalles"); }
};

// The header and line wrappers point into this document, so it has to outlive them.
IXMLDocumentoType GetDocumento(xml::Document& document);

}  // namespace documento
