// The typed CFDI document models: cfdv22 (CFD 2.2), cfdv32 (CFDI 3.2), cfdv33 (CFDI 3.3) and
// cfdv40 (CFDI 4.0). Each module is generated at build time from its table beside this file
// (cfdvNN.table) into <build>/generated/cfdi/model/cfdvNN.h.
//
// Mapping of the binding interfaces to C++:
//  - every interface IXMLx is a value class IXMLx over one element (xml::Node, or
//    xml::NodeCollection for collections and lists), valid while its xml::Document lives;
//  - a text attribute P gives `std::string Get_P()` and `void Set_P(std::string_view)`; an
//    integer attribute the same with std::int32_t (2.2) or std::int16_t (4.0's Año);
//  - a child element P gives `Get_P()`, found or appended; a list P gives `Get_P()`, which
//    creates nothing, with `GetCount()`, `Get_Item(i)`, `Add()`, `Insert(i)`;
//  - a collection's items are read with `Get_<item>(i)` and made with `Add()` and `Insert(i)`;
//  - the untyped node operations (GetAttribute, GetChildNodes, AddChild...) are xml::Node's.
// Root functions: cfdv22::GetComprobanteCFD, cfdv32::GetComprobante, cfdv33::GetComprobante33,
// cfdv40::GetComprobante; each binds the document's top element or throws xml::Error
// "Interface not supported".
#pragma once

#include "cfdi/model/cfdv22.h"
#include "cfdi/model/cfdv32.h"
#include "cfdi/model/cfdv33.h"
#include "cfdi/model/cfdv40.h"
