// Documento requests for the order and quotation tests: a header of element/value pairs (in
// the order written) and lines. A value is written as it stands, so a test can put markup in
// it (an element that holds more than text).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zq::test {

using Elements = std::vector<std::pair<std::string, std::string>>;

struct Linea {
    std::string clave, unidades = "1", precio = "10", descuento = "0", neto = "10", nota = {}, posicion = {};
};

// An order of client 2 (C0002) from warehouse 1, branch 1, to its principal address.
inline Elements encabezadoPedido() {
    return {{"TipoDocumento", "P"},    {"Cliente", "Papelería La Pluma de Oro"},
            {"ClaveCliente", "C0002"}, {"Almacen", "almacén general"},
            {"TipoDescuento", "P"},    {"Descripcion", "Pedido del portal"},
            {"ViaEmbarqueID", "1"},    {"OrdenCompra", ""},
            {"FechaOrdenCompra", ""},  {"DirCliID", "302"},
            {"DirFacID", "302"},       {"VendedorID", ""},
            {"SucursalID", "1"},       {"FechaEntrega", ""}};
}

// The header with `name` set to `value` (added at the end when absent).
inline Elements con(Elements e, const std::string& name, const std::string& value) {
    for (auto& [n, v] : e) {
        if (n == name) {
            v = value;
            return e;
        }
    }
    e.emplace_back(name, value);
    return e;
}

inline std::string documentoXml(const Elements& encabezado, const std::vector<Linea>& lineas) {
    std::string xml = "<Documento><Encabezado>";
    for (const auto& [n, v] : encabezado) xml += "<" + n + ">" + v + "</" + n + ">";
    xml += "</Encabezado><Detalles>";
    for (const auto& l : lineas) {
        xml += "<Detalle><ClaveArt>" + l.clave + "</ClaveArt><Unidades>" + l.unidades + "</Unidades><PrecioU>" +
               l.precio + "</PrecioU><Descuento>" + l.descuento + "</Descuento><ImporteNeto>" + l.neto +
               "</ImporteNeto><NotaAdicional>" + l.nota + "</NotaAdicional>";
        if (!l.posicion.empty()) xml += "<PosicionCotizacion>" + l.posicion + "</PosicionCotizacion>";
        xml += "</Detalle>";
    }
    return xml + "</Detalles></Documento>";
}

}  // namespace zq::test
