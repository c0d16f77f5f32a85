// The company and client groups that the statement (EstadoCuenta) and the document detail
// (DocumentoVentas) hold alike: each document declares its own Empresa and Cliente types on
// these.
#pragma once

#include "api/documents/portal_document.h"

namespace documents {

// Shared base for the company group. An accessor added or renamed here changes the Empresa of each
// document built on it, so check both the statement and the document detail.
class CompanyElement : public Element {
public:
    using Element::Element;
    std::string Get_Nombre() const { return text("Nombre"); }
    std::string Get_RFC() const { return text("RFC"); }
    std::string Get_Ciudad() const { return text("Ciudad"); }
    std::string Get_Pais() const { return text("Pais"); }
    std::string Get_Estado() const { return text("Estado"); }
    // Kept as text so that leading zeros survive: 01000 is read back as 01000, where a
    // whole-number element would lose the first digit.
    std::string Get_CP() const { return text("CP"); }
    std::string Get_RegimenFiscal() const { return text("RegimenFiscal"); }
    std::string Get_Calle() const { return text("Calle"); }
    // Setting a value again replaces the element's text instead of adding a second Nombre.
    void Set_Nombre(std::string_view v) const { setText("Nombre", v); }
    void Set_RFC(std::string_view v) const { setText("RFC", v); }
    void Set_Ciudad(std::string_view v) const { setText("Ciudad", v); }
    void Set_Pais(std::string_view v) const { setText("Pais", v); }
    void Set_Estado(std::string_view v) const { setText("Estado", v); }
    void Set_CP(std::string_view v) const { setText("CP", v); }
    void Set_RegimenFiscal(std::string_view v) const { setText("RegimenFiscal", v); }
    void Set_Calle(std::string_view v) const { setText("Calle", v); }
};

// Not derived from CompanyElement although Nombre, Ciudad, CP and RFC occur in both: the client
// has Domicilio where the company has Calle, and no accessor for Pais, Estado or RegimenFiscal.
class ClientElement : public Element {
public:
    using Element::Element;
    std::string Get_Nombre() const { return text("Nombre"); }
    std::string Get_Domicilio() const { return text("Domicilio"); }
    std::string Get_Ciudad() const { return text("Ciudad"); }
    std::string Get_CP() const { return text("CP"); }
    // No clash with the company's RFC, because the tag is searched under the Cliente element this
    // handle points to.
    std::string Get_RFC() const { return text("RFC"); }
    void Set_Nombre(std::string_view v) const { setText("Nombre", v); }
    void Set_Domicilio(std::string_view v) const { setText("Domicilio", v); }
    void Set_Ciudad(std::string_view v) const { setText("Ciudad", v); }
    void Set_CP(std::string_view v) const { setText("CP", v); }
    void Set_RFC(std::string_view v) const { setText("RFC", v); }
};

}  // namespace documents
