// The checks that the endpoints reading a Documento make, with their messages. Each reads its
// element trimmed and returns what the endpoint goes on with; the first check that fails ends
// the request: it raises std::runtime_error with the message, which becomes the error reply.
// Each endpoint makes its own subset, in its own order.
#pragma once

#include <string>
#include <string_view>

#include "api/documents/documento.h"

namespace documento {

// An element that must not be empty: its trimmed text, or `empty`; `unreadable` when the
// element holds more than a text.
std::string requireText(const xml::Node& node, std::string_view tag, std::string_view empty,
                        std::string_view unreadable);

// The header.
std::string checkTipoDocumento(const IXMLEncabezadoType& enc);
int checkSucursalID(const IXMLEncabezadoType& enc);  // an empty one is set to "0"
int checkViaEmbarqueID(const IXMLEncabezadoType& enc);
int checkDirCliID(const IXMLEncabezadoType& enc);
int checkDirFacID(const IXMLEncabezadoType& enc);
std::string checkCliente(const IXMLEncabezadoType& enc);
std::string checkClaveCliente(const IXMLEncabezadoType& enc);
std::string checkAlmacen(const IXMLEncabezadoType& enc);
std::string checkTipoDescuento(const IXMLEncabezadoType& enc);
// Empty, unreadable or no whole number: 0, the default salesperson.
int readVendedorID(const IXMLEncabezadoType& enc);
// At most 35 characters; the trimmed number.
std::string checkOrdenCompra(const IXMLEncabezadoType& enc);
// With a purchase order: present, and a "dd/mm/yyyy" date.
void checkFechaOrdenCompra(const IXMLEncabezadoType& enc, std::string_view ordenCompra);
// When given: a "dd/mm/yyyy" date not before today; the trimmed text.
std::string checkFechaEntrega(const IXMLEncabezadoType& enc);

// A line.
std::string checkClaveArt(const IXMLDetalleType& det);
double checkUnidades(const IXMLDetalleType& det);
double checkPrecioU(const IXMLDetalleType& det);
// Numbers without a range; a text that is no number fails with the conversion's message.
double readDescuento(const IXMLDetalleType& det);
double readImporteNeto(const IXMLDetalleType& det);

}  // namespace documento
