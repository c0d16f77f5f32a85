// What the engine's CFDI 3.3 writers (the invoice, the other sales documents and the
// point-of-sale ticket) read and write alike: the company, a sales document's header, totals,
// lines with their taxes and customs numbers, the 3.3 root's first attributes, and the seal;
// with what both engines write alike (cfdi/common/comprobante_parts.h). Internal to the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfdi/common/comprobante_parts.h"
#include "cfdi/common/datos_timbrado.h"
#include "cfdi/common/engine_query.h"
#include "platform/text/datetime.h"
#include "platform/text/decimal.h"
#include "platform/xml/xml.h"

namespace cfdi33 {

class TFacturaEFormV33;

namespace partes {

using text::Decimal;
// What both engines write alike.
using namespace cfdi::partes;

// A quantity: a whole one without decimals ("2"), any other with two ("1.50"), so that the
// quantity written is the one the line's amount is for.
std::string cantidad(const Decimal& d);
// A document's exchange rate as plain decimals, at most six.
std::string tipoCambio(const Decimal& d);

// The text a sales document starts from.
inline constexpr std::string_view kPlantilla =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\"/>";

// The root's first attributes of a CFDI 3.3 (Version "3.3", Serie unless it is "@", Folio,
// Fecha, an empty Sello) and its schema declaration without complements.
void escribeInicio(const xml::Node& comprobante, std::string_view serie, std::string_view folio,
                   std::string_view fecha);
void declaraEsquema(const xml::Node& comprobante);
// NoCertificado and Certificado, the certificate's text cleaned in place first.
void escribeCertificado(const xml::Node& comprobante, cfdi::DatosTimbrado& datos);
// The receiver of a CFDI 3.3: Rfc, Nombre, UsoCFDI.
void escribeReceptor(const xml::Node& receptor, std::string_view rfc, std::string_view nombre,
                     std::string_view usoCfdi);

struct Empresa {
    std::string rfc, nombre, regimen;
};
Empresa leeEmpresa(cfdi::EngineQuery& q);

// The header of a sales document (DOCTOS_VE) with its fiscal folio of system "VE".
struct Encabezado {
    std::string serie, metodoPago, moneda, claveMoneda, rfc, clienteFac, cliente, usoCfdi, retiene;
    std::int64_t folio = 0, monedaId = 0;
    text::DateTime fecha, creacion;
    Decimal tipoCambio;
};
Encabezado leeEncabezado(cfdi::EngineQuery& q, int doctoVeId);
// "MXN" for the ERP's currency 1, else the currency's key; raises for a currency without one.
std::string moneda(const Encabezado& h);
// The customer's name for the receiver: the consignee's, unless it is the main address.
std::string nombreReceptor(std::string_view consignatario, std::string_view cliente);

// CALC_TOTALES_DOCTO_VE computed without writing.
struct Totales {
    Decimal subtotal, descuentoArts, descuentoExtra, total, impuestos, retenciones;
};
Totales leeTotales(cfdi::EngineQuery& sp, int doctoVeId);

// The postal code of the document's place of issue, "" without one.
std::string codigoPostalLugar(cfdi::EngineQuery& q, const Tablas& t, int doctoId);
// The company's postal code in REGISTRY.
std::string codigoPostalRegistro(cfdi::EngineQuery& q);

// A document line, also when its article has no additional data or its unit no row.
struct Renglon {
    std::int64_t id = 0;
    int posicion = 0;
    Decimal unidades, precio, dsctoArt, dsctoExtra;
    Decimal factorRed;  // the step the article's price with IEPS is rounded to (0: none)
    std::string unidad, clave, articulo, claveSat, medidaSat;
    bool conDatosAdicionales = false, conUnidad = false;
};
// Every line of a document but the kit components, by position. The article's key is the
// line's own, or its main key when `claveDelArticulo`.
std::vector<Renglon> leeRenglones(cfdi::EngineQuery& q, const Tablas& t, int doctoId, bool claveDelArticulo);
// The article of a line as messages name it: its key (or name) and the line's position.
std::string articulo(const Renglon& r);
// The messages of a line whose article or unit lacks its key.
std::string sinClaveSat(const Renglon& r);
std::string sinUnidadSat(const Renglon& r);

struct ImpuestoRenglon {
    Decimal importe, ventaNeta, pctje;
    std::string nombre, tipo;  // tipo "I" transferred, "R" withheld
    std::string tipoIva;       // "4" for an exempt IVA
};
// The tax rows of a document's line, transferred ones first, each kind in the order written.
std::vector<ImpuestoRenglon> leeImpuestosRenglon(cfdi::EngineQuery& q, const Tablas& t, std::int64_t lineId);
// Only the transferred ones.
std::vector<ImpuestoRenglon> trasladados(std::vector<ImpuestoRenglon> impuestos);
// What the line's other transferred taxes add up to: the part of an IVA base they make.
Decimal otrosTrasladados(const std::vector<ImpuestoRenglon>& impuestos, std::string_view salvo = "IVA");

// The inventory line of a line at `posicion` among the exit of document `doctoVeId` (of an
// invoice only when `soloFacturas`): the one at that place, else the last; `anterior` when the
// document has no exit.
std::int64_t lineaInventario(cfdi::EngineQuery& q, std::int64_t doctoVeId, int posicion, std::int64_t anterior,
                             bool soloFacturas);
// The customs numbers of that inventory line, empty when its first layer has none.
std::vector<std::string> pedimentos(cfdi::EngineQuery& q, std::int64_t doctoVeId, std::int64_t inventario);

// The document level's transfer of a document without taxes.
inline const Impuesto kTrasladoCero{std::nullopt, "002", "Tasa", "0.000000", "0.00"};

// The seal of the document's text: its cadena original (left in gCadenaOriginal) signed with
// the issuer's key. Raises as SellaFactura.
std::string sella(TFacturaEFormV33& engine, const xml::Document& doc);

}  // namespace partes
}  // namespace cfdi33
