// EstadoCuenta: one client's account statement (company, client, balances, aging, the
// period's movements and the open charges), filled by GET_ESTADO_DE_CUENTA on the call's own
// document beside its JSON reply, whose values it reads back.
//
//   <EstadoCuenta>
//     <Empresa/> <Cliente/> <Saldos/> <Saldo/> <Vencido/> <PorVencer/>
//     <Detalles><Detalle>...</Detalle>...</Detalles>
//     <CargosVencidos><CargoVencido>...</CargoVencido>...</CargosVencidos>
//   </EstadoCuenta>
#pragma once

#include "api/documents/party_elements.h"
#include "api/documents/portal_document.h"

namespace estado_cuenta {

// Adds nothing to CompanyElement; being a type of its own keeps this Empresa apart from another
// document's in function signatures.
class IXMLEmpresaType : public documents::CompanyElement {
public:
    using CompanyElement::CompanyElement;
};

// Its accessors come from ClientElement, so a change there reaches the other documents that build
// on it as well.
class IXMLClienteType : public documents::ClientElement {
public:
    using ClientElement::ClientElement;
};

// The values are plain texts: amounts are kept as the caller formatted them, and nothing in this
// class adds them up or checks one against another.
class IXMLSaldosType : public documents::Element {
public:
    using Element::Element;
    // Reading can change the document too, since a getter adds a missing element. On an empty
    // Saldos, calling Get_Cargos before Set_SaldoAnterior leaves Cargos ahead of SaldoAnterior in
    // the XML.
    std::string Get_SaldoAnterior() const { return text("SaldoAnterior"); }
    std::string Get_Cargos() const { return text("Cargos"); }
    std::string Get_Creditos() const { return text("Creditos"); }
    // Not computed from the other balances: it returns the text last set, so a caller that changes
    // Cargos or Creditos must set SaldoActual again itself.
    std::string Get_SaldoActual() const { return text("SaldoActual"); }
    std::string Get_Anticipos() const { return text("Anticipos"); }
    std::string Get_SaldoVencido() const { return text("SaldoVencido"); }
    void Set_SaldoAnterior(std::string_view v) const { setText("SaldoAnterior", v); }
    void Set_Cargos(std::string_view v) const { setText("Cargos", v); }
    void Set_Creditos(std::string_view v) const { setText("Creditos", v); }
    void Set_SaldoActual(std::string_view v) const { setText("SaldoActual", v); }
    void Set_Anticipos(std::string_view v) const { setText("Anticipos", v); }
    void Set_SaldoVencido(std::string_view v) const { setText("SaldoVencido", v); }
};

// A separate element from Saldos, despite the near-identical name. Both have an Anticipos, looked
// up under its own parent, so setting one leaves the other as it was.
class IXMLSaldoType : public documents::Element {
public:
    using Element::Element;
    std::string Get_Actual() const { return text("Actual"); }
    std::string Get_Anticipos() const { return text("Anticipos"); }
    std::string Get_PorAcreditar() const { return text("PorAcreditar"); }
    void Set_Actual(std::string_view v) const { setText("Actual", v); }
    void Set_Anticipos(std::string_view v) const { setText("Anticipos", v); }
    void Set_PorAcreditar(std::string_view v) const { setText("PorAcreditar", v); }
};

// The aging of one side of the balance: Vencido (overdue) and PorVencer (not yet due) hold the
// same elements but are types of their own.
class AgingElement : public documents::Element {
public:
    using Element::Element;
    std::string Get_Actual() const { return text("Actual"); }
    // The tag is PrctjActual in mixed case, while the ones below begin with PRCTJ_. Names are
    // matched exactly, so unifying the spelling in a getter alone would make it add and read a new
    // empty element.
    std::string Get_PrctjActual() const { return text("PrctjActual"); }
    // Dias1_30 and PRCTJ_Dias1_30 are independent texts; setting one does not recompute the other,
    // and the same goes for the later pairs.
    std::string Get_Dias1_30() const { return text("Dias1_30"); }
    std::string Get_PRCTJ_Dias1_30() const { return text("PRCTJ_Dias1_30"); }
    std::string Get_Dias31_60() const { return text("Dias31_60"); }
    std::string Get_PRCTJ_Dias31_60() const { return text("PRCTJ_Dias31_60"); }
    std::string Get_Dias61_mas() const { return text("Dias61_mas"); }
    std::string Get_PRCTJ_Dias61_mas() const { return text("PRCTJ_Dias61_mas"); }
    // Each setter must use the same tag string as its getter; with a mismatch the value would be
    // written to one element and read back empty from another.
    void Set_Actual(std::string_view v) const { setText("Actual", v); }
    void Set_PrctjActual(std::string_view v) const { setText("PrctjActual", v); }
    void Set_Dias1_30(std::string_view v) const { setText("Dias1_30", v); }
    void Set_PRCTJ_Dias1_30(std::string_view v) const { setText("PRCTJ_Dias1_30", v); }
    void Set_Dias31_60(std::string_view v) const { setText("Dias31_60", v); }
    void Set_PRCTJ_Dias31_60(std::string_view v) const { setText("PRCTJ_Dias31_60", v); }
    void Set_Dias61_mas(std::string_view v) const { setText("Dias61_mas", v); }
    void Set_PRCTJ_Dias61_mas(std::string_view v) const { setText("PRCTJ_Dias61_mas", v); }
};

// Code that treats both sides alike can take an AgingElement; code meant for the overdue side
// alone can ask for this type.
class IXMLVencidoType : public AgingElement {
public:
    using AgingElement::AgingElement;
};

class IXMLPorVencerType : public AgingElement {
public:
    using AgingElement::AgingElement;
};

// One movement. Its Cargos and Creditos are looked up under this Detalle, so they do not collide
// with the elements of the same names under Saldos.
class IXMLDetalleType : public documents::Element {
public:
    using Element::Element;
    std::string Get_Fecha() const { return text("Fecha"); }
    std::string Get_Concepto() const { return text("Concepto"); }
    std::string Get_Folio() const { return text("Folio"); }
    std::string Get_Descripcion() const { return text("Descripcion"); }
    std::string Get_Cargos() const { return text("Cargos"); }
    std::string Get_Creditos() const { return text("Creditos"); }
    // The balance after the movement is stored as given; inserting or removing a row does not
    // update the SaldoFinal of the rows after it.
    std::string Get_SaldoFinal() const { return text("SaldoFinal"); }
    void Set_Fecha(std::string_view v) const { setText("Fecha", v); }
    void Set_Concepto(std::string_view v) const { setText("Concepto", v); }
    void Set_Folio(std::string_view v) const { setText("Folio", v); }
    void Set_Descripcion(std::string_view v) const { setText("Descripcion", v); }
    void Set_Cargos(std::string_view v) const { setText("Cargos", v); }
    void Set_Creditos(std::string_view v) const { setText("Creditos", v); }
    void Set_SaldoFinal(std::string_view v) const { setText("SaldoFinal", v); }
};

// The CV ending belongs to the element names. Asking this item for Fecha instead of FechaCV would
// not find the date but add an empty Fecha beside it.
class IXMLCargoVencidoType : public documents::Element {
public:
    using Element::Element;
    std::string Get_FechaCV() const { return text("FechaCV"); }
    std::string Get_ConceptoCV() const { return text("ConceptoCV"); }
    std::string Get_FolioCV() const { return text("FolioCV"); }
    std::string Get_VenceCV() const { return text("VenceCV"); }
    std::string Get_CargoCV() const { return text("CargoCV"); }
    void Set_FechaCV(std::string_view v) const { setText("FechaCV", v); }
    void Set_ConceptoCV(std::string_view v) const { setText("ConceptoCV", v); }
    void Set_FolioCV(std::string_view v) const { setText("FolioCV", v); }
    void Set_VenceCV(std::string_view v) const { setText("VenceCV", v); }
    void Set_CargoCV(std::string_view v) const { setText("CargoCV", v); }
};

// Rows keep the order in which they were added or inserted; nothing here sorts them by Fecha.
class IXMLDetallesType : public documents::List<IXMLDetalleType> {
public:
    // Gives an unbound list to assign later; Get_Detalles returns one that is ready for use.
    IXMLDetallesType() = default;
    // Takes the element alone because Element::child builds its result from one argument; the item
    // tag therefore has to be supplied here.
    explicit IXMLDetallesType(pugi::xml_node element) : List(element, "Detalle") {}
    // Unlike the getters for single elements, this creates nothing: an index outside the items
    // throws, so check GetCount first or use Add.
    IXMLDetalleType Get_Detalle(int index) const { return item(index); }
};

class IXMLCargosVencidosType : public documents::List<IXMLCargoVencidoType> {
public:
    IXMLCargosVencidosType() = default;
    // The container is CargosVencidos and the item CargoVencido; passing the plural here would
    // leave the existing items uncounted.
    explicit IXMLCargosVencidosType(pugi::xml_node element) : List(element, "CargoVencido") {}
    // Returns a handle by value, yet a setter called on it changes the item inside the document.
    IXMLCargoVencidoType Get_CargoVencido(int index) const { return item(index); }
};

// The root of the statement. A group getter finds its element or creates it, so calling one twice
// gives two handles on the same element, and calling it once is enough to put an empty group in
// the XML.
class IXMLEstadoCuentaType : public documents::Element {
public:
    using Element::Element;
    // The groups end up in the order of their first call, not of these declarations: on an empty
    // document, Get_Saldos followed by Get_Empresa writes Saldos first.
    IXMLEmpresaType Get_Empresa() const { return child<IXMLEmpresaType>("Empresa"); }
    IXMLClienteType Get_Cliente() const { return child<IXMLClienteType>("Cliente"); }
    IXMLSaldosType Get_Saldos() const { return child<IXMLSaldosType>("Saldos"); }
    IXMLSaldoType Get_Saldo() const { return child<IXMLSaldoType>("Saldo"); }
    IXMLVencidoType Get_Vencido() const { return child<IXMLVencidoType>("Vencido"); }
    IXMLPorVencerType Get_PorVencer() const { return child<IXMLPorVencerType>("PorVencer"); }
    // Fetching the list creates the Detalles container even when no row follows, so a period
    // without movements can still have an empty one.
    IXMLDetallesType Get_Detalles() const { return child<IXMLDetallesType>("Detalles"); }
    IXMLCargosVencidosType Get_CargosVencidos() const { return child<IXMLCargosVencidosType>("CargosVencidos"); }
};

// Can be called again on the same document: it then finds the existing root, with whatever was
// already filled in.
IXMLEstadoCuentaType GetEstadoCuenta(xml::Document& document);

}  // namespace estado_cuenta
