// Clientes: the portal's request to create clients in the ERP or to bring existing ones up to
// date, read by updateNUEVO_CLIENTE.
//
//   <Clientes>
//     <Cliente>
//       <Nombre/><RFC/><Clave/><Estatus/><TipoCliente/><Zona/><Calle/>...<ViaEmbarque/><Notas/>
//       <Campos>
//         <Campo><Tipo/><Nombre/><Valor/><Valores><ValorLista><Atri/></ValorLista>...</Valores>
//                <Seleccionado/></Campo>...
//       </Campos>
//     </Cliente>...
//   </Clientes>
//
// Every value is text. A Campo's Tipo is "Lista", "Fecha", "Numerico", "Logico" or "Texto";
// a list's value is the displayed text of the chosen entry (Seleccionado), the choices under
// Valores only show what the portal offered.
#pragma once

#include "api/documents/portal_document.h"

namespace clientes {

// One choice of a list field. Like the other types of this request it has getters only, since the
// document is read and not filled.
class IXMLValorListaType : public documents::Element {
public:
    using Element::Element;
    std::string Get_Atri() const { return text("Atri"); }
};

// The choices under Valores, reached by index.
class IXMLValoresType : public documents::List<IXMLValorListaType> {
public:
    IXMLValoresType() = default;
    // Fixes the item tag, so whoever builds the list supplies just the element. The constructors
    // are written out instead of inherited because of this extra argument.
    explicit IXMLValoresType(pugi::xml_node element) : List(element, "ValorLista") {}
    IXMLValorListaType Get_ValorLista(int index) const { return item(index); }
};

// One custom field. Its getters hand over plain text whatever Tipo says, so the reader must look
// at Tipo before converting a value, and must take a list's value from Seleccionado.
class IXMLCampoType : public documents::Element {
public:
    using Element::Element;
    std::string Get_Tipo() const { return text("Tipo"); }
    std::string Get_Nombre() const { return text("Nombre"); }
    std::string Get_Valor() const { return text("Valor"); }
    // Returns another typed wrapper instead of text; the choices are then read through
    // Get_ValorLista and Get_Atri.
    IXMLValoresType Get_Valores() const { return child<IXMLValoresType>("Valores"); }
    std::string Get_Seleccionado() const { return text("Seleccionado"); }
};

// The custom fields of one client, each item being a Campo element.
class IXMLCamposType : public documents::List<IXMLCampoType> {
public:
    IXMLCamposType() = default;
    explicit IXMLCamposType(pugi::xml_node element) : List(element, "Campo") {}
    IXMLCampoType Get_Campo(int index) const { return item(index); }
};

// One client to create or update. Each getter names its tag as a string, and XML names are
// case-sensitive, so a misspelt tag still compiles and shows up only when a request is read.
class IXMLClienteType : public documents::Element {
public:
    using Element::Element;
    std::string Get_Nombre() const { return text("Nombre"); }
    std::string Get_RFC() const { return text("RFC"); }
    std::string Get_Clave() const { return text("Clave"); }
    std::string Get_Estatus() const { return text("Estatus"); }
    std::string Get_TipoCliente() const { return text("TipoCliente"); }
    std::string Get_Zona() const { return text("Zona"); }
    std::string Get_Calle() const { return text("Calle"); }
    std::string Get_NumInt() const { return text("NumInt"); }
    std::string Get_NumExt() const { return text("NumExt"); }
    std::string Get_Colonia() const { return text("Colonia"); }
    std::string Get_Poblacion() const { return text("Poblacion"); }
    std::string Get_Referencia() const { return text("Referencia"); }
    std::string Get_Ciudad() const { return text("Ciudad"); }
    std::string Get_Estado() const { return text("Estado"); }
    std::string Get_Pais() const { return text("Pais"); }
    std::string Get_Telefono1() const { return text("Telefono1"); }
    std::string Get_Telefono2() const { return text("Telefono2"); }
    std::string Get_Fax() const { return text("Fax"); }
    std::string Get_Email() const { return text("Email"); }
    std::string Get_Moneda() const { return text("Moneda"); }
    std::string Get_CondicionPago() const { return text("CondicionPago"); }
    std::string Get_Vendedor() const { return text("Vendedor"); }
    std::string Get_Cobrador() const { return text("Cobrador"); }
    // Text like the rest, although it is an amount: conversion and its failures are left to the
    // caller.
    std::string Get_LimiteCredito() const { return text("LimiteCredito"); }
    std::string Get_CodigoPostal() const { return text("CodigoPostal"); }
    std::string Get_ViaEmbarque() const { return text("ViaEmbarque"); }
    std::string Get_Notas() const { return text("Notas"); }
    // The one getter here that leads to a nested level: Campos, then Campo, then Valores, then
    // ValorLista.
    IXMLCamposType Get_Campos() const { return child<IXMLCamposType>("Campos"); }
};

// The root is itself the list, because the Cliente elements sit directly under Clientes with no
// container between them.
class IXMLClientesType : public documents::List<IXMLClienteType> {
public:
    IXMLClientesType() = default;
    explicit IXMLClientesType(pugi::xml_node element) : List(element, "Cliente") {}
    IXMLClienteType Get_Cliente(int index) const { return item(index); }
};

// The wrappers are built on pugi::xml_node, a handle that does not own its data, so the document
// must outlive each wrapper taken from it.
IXMLClientesType GetClientes(xml::Document& document);

}  // namespace clientes
