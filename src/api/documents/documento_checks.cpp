/*
 * Turns the text values of a Documento request into trimmed strings and numbers, and stops at the
 * first bad one by throwing a runtime_error with the message for the user. The check functions
 * reject a bad value, while the read functions apply no rule of their own to the result. Most work
 * goes through three helpers, for ids, required texts and positive numbers. Two checks depend on
 * more than their own value: the purchase order's date needs the order folio first, and the branch
 * check may write to the header.
 */
#include "api/documents/documento_checks.h"

#include <stdexcept>

#include "data/conversions.h"
#include "platform/text/strings.h"

namespace documento {
namespace {

// Being noreturn lets value-returning functions such as requireId end in a call to it.
[[noreturn]] void fail(std::string_view message) { throw std::runtime_error(std::string(message)); }

// An id element: not empty and a whole number, one message for every failure.
int requireId(const xml::Node& node, std::string_view tag, std::string_view message) {
    int id = 0;
    try {
        // Zero is accepted, which the default branch "0" relies on. Text that does not parse and
        // an exception while reading both fall through to the single fail below.
        if (text::parseInt(text::trim(node.GetChildValue(tag)), id)) return id;
    } catch (const std::exception&) {
    }
    fail(message);
}

double positive(std::string_view value, std::string_view message) {
    double v = data::StrToFloat(value);
    // Written as !(v > 0) so that NaN is refused as well, which v <= 0 would let through. 0 and -2
    // fail, 0.5 is returned.
    if (!(v > 0)) fail(message);
    return v;
}

}  // namespace

std::string requireText(const xml::Node& node, std::string_view tag, std::string_view empty,
                        std::string_view unreadable) {
    std::string value;
    try {
        value = text::trim(node.GetChildValue(tag));
    } catch (const std::exception&) {
        fail(unreadable);
    }
    // Kept outside the try: thrown inside it, this message would be caught and replaced by the
    // "unreadable" one.
    if (value.empty()) fail(empty);
    return value;
}

std::string checkTipoDocumento(const IXMLEncabezadoType& enc) {
    return requireText(enc, "TipoDocumento", "El tipo de documento es incorrecto, verifique su información.",
                       "Error el tipo de documento r.");
}

int checkSucursalID(const IXMLEncabezadoType& enc) {
    constexpr std::string_view message = "El Id de la sucursal es incorrecto.";
    try {
        // A blank branch becomes "0" in the document, so requireId below returns 0 and later
        // readers of the header see the same value.
        if (text::trim(enc.Get_SucursalID()).empty()) enc.Set_SucursalID("0");
    } catch (const std::exception&) {
        fail(message);
    }
    return requireId(enc, "SucursalID", message);
}

// Unlike the branch, a blank id has no default here and is an error.
int checkViaEmbarqueID(const IXMLEncabezadoType& enc) {
    return requireId(enc, "ViaEmbarqueID", "El Id de la vía de embarque es incorrecto.");
}

int checkDirCliID(const IXMLEncabezadoType& enc) {
    return requireId(enc, "DirCliID", "El Id de la dirección de envio es incorrecto.");
}

int checkDirFacID(const IXMLEncabezadoType& enc) {
    return requireId(enc, "DirFacID", "El Id de la dirección de facturación es incorrecto.");
}

std::string checkCliente(const IXMLEncabezadoType& enc) {
    return requireText(enc, "Cliente", "Ingrese el nombre del Cliente.", "Error al leer el nombre del cliente.");
}

std::string checkClaveCliente(const IXMLEncabezadoType& enc) {
    return requireText(enc, "ClaveCliente", "Ingrese la clave del Cliente.", "Error al leer la clave del cliente.");
}

std::string checkAlmacen(const IXMLEncabezadoType& enc) {
    return requireText(enc, "Almacen", "Ingrese el nombre del almacén.", "Error al leer el nombre del almacén.");
}

std::string checkTipoDescuento(const IXMLEncabezadoType& enc) {
    return requireText(enc, "TipoDescuento", "Ingrese el tipo de descuento.", "Error al leer el tipo de descuento.");
}

// The seller is optional: a blank or unreadable id gives 0 instead of an error. The literal 0 is
// returned, so nothing depends on what a failed parse left in id.
int readVendedorID(const IXMLEncabezadoType& enc) {
    int id = 0;
    try {
        if (text::parseInt(text::trim(enc.Get_VendedorID()), id)) return id;
    } catch (const std::exception&) {
    }
    return 0;
}

std::string checkOrdenCompra(const IXMLEncabezadoType& enc) {
    std::string orden = text::trim(enc.Get_OrdenCompra());
    // Counts characters, not bytes, so accented letters do not use up the limit faster: 35 pass,
    // 36 fail. An empty folio is allowed and means no purchase order.
    if (text::characters(orden).size() > 35) fail("El folio de la orden de compra excede el máximo de 35 caracteres.");
    return orden;
}

// Takes the folio as returned by checkOrdenCompra, already trimmed; a folio of mere spaces would
// otherwise demand a date.
void checkFechaOrdenCompra(const IXMLEncabezadoType& enc, std::string_view ordenCompra) {
    if (ordenCompra.empty()) return;
    constexpr std::string_view missing = "Indique la fecha de la orden de compra.";
    std::string fecha = requireText(enc, "FechaOrdenCompra", missing, missing);
    try {
        // Parsed only to test the format; the date itself is dropped.
        data::StrToDate(fecha);
    } catch (const std::invalid_argument&) {
        fail("El formato de la fecha es incorrecto. Formato permitido: dd/mm/yyyy");
    }
}

// Returns the trimmed text, not the parsed date, and an empty string when no delivery date was
// given.
std::string checkFechaEntrega(const IXMLEncabezadoType& enc) {
    std::string fecha = text::trim(enc.Get_FechaEntrega());
    if (fecha.empty()) return fecha;
    constexpr std::string_view prefix = "Le fecha entrega es incorrecta. ";
    text::Date date;
    try {
        date = data::StrToDate(fecha);
    } catch (const std::invalid_argument& e) {
        // Adds the parser's own explanation to the common prefix.
        fail(std::string(prefix) + e.what());
    }
    // Strictly earlier than today fails, so delivery on the same day is accepted.
    if (date < text::now().date) fail(std::string(prefix) + "La fecha de entrega es menor al día de hoy.");
    return fecha;
}

std::string checkClaveArt(const IXMLDetalleType& det) {
    std::string clave = text::trim(det.Get_ClaveArt());
    if (clave.empty()) fail("Ingrese la clave del artículo.");
    return clave;
}

double checkUnidades(const IXMLDetalleType& det) {
    return positive(text::trim(det.Get_Unidades()), "Ingrese las unidades.");
}

// A price of 0 is refused, so a line cannot be given away through its unit price.
double checkPrecioU(const IXMLDetalleType& det) {
    return positive(text::trim(det.Get_PrecioU()), "Ingrese el precio unitario.");
}

// No range check, so a discount of 0 is valid; conversion errors reach the caller as StrToFloat
// throws them.
double readDescuento(const IXMLDetalleType& det) { return data::StrToFloat(text::trim(det.Get_Descuento())); }

double readImporteNeto(const IXMLDetalleType& det) { return data::StrToFloat(text::trim(det.Get_ImporteNeto())); }

}  // namespace documento
