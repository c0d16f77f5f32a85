// What the CFDI writers of both engines write alike: number texts, the tables of a sales or
// point-of-sale document, the root's first attributes and schema declaration, the date and
// currency rules, the messages of a line that lacks its keys, and the concept and tax elements.
// Elements are written through xml::Node::SetAttribute, so typed and untyped elements share
// them; the concepts' discounts kept between nothing and their amount; and the concepts'
// amounts chosen within the authority's bounds to reach the document's total. What differs
// between the versions (ObjetoImp, the document level of exempt transfers, the unit values of
// IEPS folded into the price) stays with each writer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfdi/common/tax_bounds.h"
#include "platform/text/datetime.h"
#include "platform/text/decimal.h"
#include "platform/xml/xml.h"

namespace cfdi::partes {

using text::Decimal;

// Fixed notation with "." as the point, halves away from zero, whatever the size.
std::string importe(const Decimal& d);   // two decimals
std::string importe4(const Decimal& d);  // four decimals
// A rate in percent as the fraction the document writes ("16" gives "0.160000").
std::string tasa(const Decimal& pct);
bool positive(const Decimal& d);

// The tables of a document of sales (DOCTOS_VE) or of the point of sale (DOCTOS_PV).
struct Tablas {
    std::string clave;  // "VE", "PV": the system of its fiscal-folio use and repository row
    std::string doctos, det, idCol, detIdCol, impuestosDet, impuestoDetIdCol;
    bool pv() const { return clave == "PV"; }
};
inline const Tablas kVentas{"VE",
                            "DOCTOS_VE",
                            "DOCTOS_VE_DET",
                            "DOCTO_VE_ID",
                            "DOCTO_VE_DET_ID",
                            "IMPUESTOS_DOCTOS_VE_DET",
                            "IMPUESTO_DOCTO_VE_DET_ID"};
inline const Tablas kPuntoVenta{"PV",
                                "DOCTOS_PV",
                                "DOCTOS_PV_DET",
                                "DOCTO_PV_ID",
                                "DOCTO_PV_DET_ID",
                                "IMPUESTOS_DOCTOS_PV_DET",
                                "IMPUESTO_DOCTO_PV_DET_ID"};

// The root's first attributes: Version, Serie (unless it is "@"), Folio, Fecha and an empty
// Sello.
void escribeInicio(const xml::Node& comprobante, std::string_view version, std::string_view serie,
                   std::string_view folio, std::string_view fecha);
// The root's xmlns:xsi and xsi:schemaLocation.
void declaraEsquema(const xml::Node& comprobante, std::string_view schemaLocation);
// The issuer: Rfc, Nombre, RegimenFiscal.
void escribeEmisor(const xml::Node& emisor, std::string_view rfc, std::string_view nombre, std::string_view regimen);
// NoCertificado and Certificado, the certificate's text cleaned in place first.
void escribeCertificado(const xml::Node& comprobante, std::string_view noCertificado, std::string& certificado);

// "yyyy-mm-ddThh:nn:ss": the document's date with the time of its creation.
std::string fechaComprobante(const text::DateTime& fecha, const text::DateTime& creacion);
// "MXN" for the ERP's currency 1, else the currency's key; raises for a currency without one.
std::string claveMoneda(std::int64_t monedaId, std::string_view clave, std::string_view nombre);

// The article of a document line as messages name it: its key (or name) and the line's position.
std::string articulo(std::string_view clave, std::string_view nombre, int posicion);
// The messages of a line whose article or unit lacks its key; `articulo` as above.
std::string sinClaveSat(std::string_view articulo);
std::string sinUnidadSat(std::string_view unidad, std::string_view articulo);

// The tax authority's key of a transferred tax as the ERP names its kind; "" for one the
// document cannot carry.
std::string claveTraslado(std::string_view nombre);

// The tax authority's key of a withheld tax as the ERP names its kind ("ISR retenido" 001,
// "IVA retenido" 002, "IEPS retenido" 003); "" for one the document cannot carry.
std::string claveRetencion(std::string_view nombre);

// A concept's attributes in the order the document carries them; an absent optional is not written.
struct Concepto {
    std::string claveProdServ;
    std::optional<std::string> noIdentificacion;
    std::string cantidad, claveUnidad;
    std::optional<std::string> unidad;
    std::string descripcion, valorUnitario, importe;
    std::optional<std::string> descuento;
};
void escribeConcepto(const xml::Node& concepto, const Concepto& c);

// A line's discount as the ERP gives it: its own (DSCTO_ART) and its share of the document's
// (DSCTO_EXTRA), with the concept's Importe and the line's article as messages name it.
struct DescuentoErp {
    Decimal propio, delDocumento, importe;
    std::string articulo;
};
// The concepts' discounts as a document can state them: each from zero to the concept's
// Importe, adding up to the ERP's. The ERP spreads a document's discount over its lines, each
// share rounded to the cent and the last line taking what the others leave, which can leave a
// small last line below zero or above its Importe: what is beyond is carried by the line of the
// largest Importe that can take it (and by the next ones where one is not enough). Raises,
// naming the line, for a negative discount of the line's own (a charge the document cannot
// state as a discount) and for a share no other line can carry.
std::vector<Decimal> descuentosConceptos(const std::vector<DescuentoErp>& renglones);
// What a concept's discount (of descuentosConceptos) has over the ERP's for its line: a share
// carried for another line, by which its net sale, and so its tax bases, are less.
Decimal descuentoDeMas(const DescuentoErp& erp, const Decimal& concepto);

// A transferred or withheld tax, of a concept or of the document: Base (when given), Impuesto,
// TipoFactor, TasaOCuota and Importe (both absent for an exempt transfer).
struct Impuesto {
    std::optional<std::string> base;
    std::string impuesto;
    std::string tipoFactor = "Tasa";
    std::optional<std::string> tasaOCuota, importe;
};
void escribeImpuesto(const xml::Node& elemento, const Impuesto& i);

// Amounts written once every line is known: each line's element gets its Importe when the
// amounts that reach the document's totals within the authority's bounds are chosen.
class ImportesPendientes {
public:
    // A line of group `grupo` whose element's `atributo` is written later, within `limites`,
    // as near to `ideal` as the totals allow.
    void agrega(const xml::Node& elemento, std::string grupo, const Limites& limites, const Decimal& ideal,
                std::string atributo = "Importe");
    bool vacio() const { return lineas_.empty(); }
    // The groups, in the order of their first line.
    const std::vector<std::string>& grupos() const { return orden_; }
    // Writes the lines of `grupo` ("" for all) so that they add up to `total`, or where no
    // amounts within their bounds do, to the nearest total they reach; the total written.
    Decimal escribeCerca(const std::string& grupo, const Decimal& total, int decimales);
    // What the lines of `grupo` ("" for all) add up to at their ideals, each rounded and moved
    // into its bounds.
    Decimal sumaCercana(int decimales, const std::string& grupo = {}) const;
    // What the lines of a group (all lines for "") add up to as last written or as ideals.
    Decimal suma(const std::string& grupo = {}) const;

private:
    struct Linea {
        xml::Node elemento;
        std::string grupo, atributo;
        Limites limites;
        Decimal ideal, valor;
    };
    std::vector<Linea*> lineas(const std::string& grupo);
    std::vector<Linea> lineas_;
    std::vector<std::string> orden_;
};

// What a concept's Importe may move by from Cantidad x ValorUnitario rounded: a cent.
inline const Decimal kCentavo{1, 2};

// The bounds a concept's Importe is chosen within: those of Cantidad x ValorUnitario at two
// decimals, a cent at most from `importe`, that product rounded, and never below the concept's
// `descuento` (at most `importe`), which may not exceed it.
Limites limitesImporteConcepto(const Decimal& cantidad, const Decimal& valorUnitario, const Decimal& importe,
                               const Decimal& descuento);
// The Base of a concept's tax line at two decimals (baseImpuesto of tax_bounds.h) for the ERP's
// tax `nombre`, transferred when `tipo` is "I". A line whose base is nothing carries no tax: no
// tax can be stated on a zero base.
Decimal baseConcepto(std::string_view tipo, std::string_view nombre, const Decimal& ventaNeta, const Decimal& otros);
// The bounds of a concept's tax amount (two decimals) on `base` at `pctje` percent, at the rate
// tasa() writes.
Limites limitesImpuestoConcepto(const Decimal& base, const Decimal& pctje);

// The tax line a refusal names when no amounts reach the document's total: of the lines whose
// ERP amount lies outside the bounds of their rate on their base by more than a cent (a rate
// written to six decimals leaves a line a cent off, which other amounts make up for), the one
// furthest out. Such a line no amount within its bounds can state, and no six-decimal rate can
// carry the difference.
class LineaFuera {
public:
    // Looks at a line whose ERP amount is `importeErp`; `mensaje()` gives what a refusal says of
    // it, asked only for a line further out than any before.
    template <class Mensaje>
    void considera(const Limites& limites, const Decimal& importeErp, const Mensaje& mensaje) {
        const Decimal exceso = excede(limites, importeErp);
        if (!masFuera(exceso)) return;
        mensaje_ = mensaje();
        exceso_ = exceso;
    }
    // Looks at a tax line the writers leave out, its base being nothing (a line sold at nothing):
    // the ERP's amount `importeErp` on it lies outside bounds of nothing, and a refusal says
    // impuestoSinBase of it.
    void consideraSinBase(std::string_view articulo, std::string_view impuesto, const Decimal& importeErp,
                          std::string_view version);
    const std::optional<std::string>& mensaje() const { return mensaje_; }

private:
    // How far `importe` lies outside `limites`; nothing within them.
    static Decimal excede(const Limites& limites, const Decimal& importe);
    // Beyond the cent, and further out than the line kept.
    bool masFuera(const Decimal& exceso) const;
    std::optional<std::string> mensaje_;
    Decimal exceso_;
};

// What a refusal says of a line's tax amount that its rate on its base does not give: "El
// artículo <articulo> tiene <impuesto> de <importe> sobre <base>, que <porque>no es su tasa
// <tasa> (el SAT admite de <inferior> a <superior>): el CFDI <version> no puede expresarlo."
// followed by `remedio`.
std::string impuestoFueraDeLimites(std::string_view articulo, std::string_view impuesto, const Decimal& importeErp,
                                   const Decimal& base, const Decimal& pctje, const Limites& limites,
                                   std::string_view version, std::string_view porque = {},
                                   std::string_view remedio = {});

// What a refusal says of a line sold at nothing on which the ERP keeps a tax amount: "El artículo
// <articulo> se vende en 0.00 y tiene <impuesto> de <importe>: el CFDI <version> no puede
// expresar un impuesto sin base. Revise el descuento y los impuestos de ese renglón en Microsip."
std::string impuestoSinBase(std::string_view articulo, std::string_view impuesto, const Decimal& importeErp,
                            std::string_view version);

// Chooses the concepts' pending amounts so that the document adds up to `total` (the ERP's
// total to pay) as SubTotal - `descuento` + transferred - withheld, SubTotal being the sum of
// the `importes` sets:
//  - each withholding group at its amount in `objetivos` (the ERP's), else at its lines'
//    nearest, or the nearest to it its lines reach;
//  - each set of concept amounts at its lines' nearest;
//  - the transfers at their groups' amounts in `objetivos` where those add up to what Total
//    leaves them, else together at what Total leaves them, or the nearest they reach;
//  - what is still missing taken by the `importes` sets in their order, within their bounds.
// Where no amounts within the bounds reach the total, raises the message of `fuera`'s line, or
// one that says so when it has none.
void cuadraTotal(ImportesPendientes& trasladados, ImportesPendientes& retenidos,
                 const std::vector<ImportesPendientes*>& importes, const std::map<std::string, Decimal>& objetivos,
                 const Decimal& descuento, const Decimal& total, int decimales, const LineaFuera& fuera);

}  // namespace cfdi::partes
