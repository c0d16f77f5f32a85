/*
 * Walks a document's XML tree in a fixed order and appends attribute values to one string, driven
 * by constant tables that list each element's attributes and say which are required. The public
 * functions check the root's version through rootOf, then call cadena3x with a Layout3x (4.0 and
 * 3.3) or cadena2x (3.2 and 2.2). Those builders fix the order of the elements and the tables the
 * order within one, while Cadena alone puts in separators and handles white space. Elements in a
 * complement that have no rule raise an exception, so a caller gets a finished text or none. The
 * stamp has its own entry point and tables.
 */
#include "cfdi/common/cadena_original.h"

#include "cfdi/common/document.h"
#include "cfdi/common/errors.h"
#include "cfdi/common/xml_names.h"

#include <span>
#include <string_view>
#include <vector>

namespace cfdi {
namespace {

// One attribute to write. The position in its array is the position in the output, so reordering a
// table changes the text. Names are matched with case, which is why "version" and "Version" both
// occur in the tables below.
struct Field {
    const char* name;
    bool required;
};
constexpr bool R = true;   // written always, "||" when absent
constexpr bool O = false;  // written only when present

// Field lists of the transforms, element by element.
constexpr Field kComprobante33[] = {{"Version", R},
                                    {"Serie", O},
                                    {"Folio", O},
                                    {"Fecha", R},
                                    {"FormaPago", O},
                                    {"NoCertificado", R},
                                    {"CondicionesDePago", O},
                                    {"SubTotal", R},
                                    {"Descuento", O},
                                    {"Moneda", R},
                                    {"TipoCambio", O},
                                    {"Total", R},
                                    {"TipoDeComprobante", R},
                                    {"MetodoPago", O},
                                    {"LugarExpedicion", R},
                                    {"Confirmacion", O}};
// The 3.3 list with Exportacion added between TipoDeComprobante and MetodoPago.
constexpr Field kComprobante40[] = {{"Version", R},
                                    {"Serie", O},
                                    {"Folio", O},
                                    {"Fecha", R},
                                    {"FormaPago", O},
                                    {"NoCertificado", R},
                                    {"CondicionesDePago", O},
                                    {"SubTotal", R},
                                    {"Descuento", O},
                                    {"Moneda", R},
                                    {"TipoCambio", O},
                                    {"Total", R},
                                    {"TipoDeComprobante", R},
                                    {"Exportacion", R},
                                    {"MetodoPago", O},
                                    {"LugarExpedicion", R},
                                    {"Confirmacion", O}};
// pugixml compares names byte for byte and holds the tree in UTF-8, so this source has to stay
// UTF-8 for "Año" to match. In another encoding the attribute would not be found and, being
// required, would come out as an empty field without any error.
constexpr Field kInformacionGlobal40[] = {{"Periodicidad", R}, {"Meses", R}, {"Año", R}};
constexpr Field kEmisor33[] = {{"Rfc", R}, {"Nombre", O}, {"RegimenFiscal", R}};
constexpr Field kEmisor40[] = {{"Rfc", R}, {"Nombre", R}, {"RegimenFiscal", R}, {"FacAtrAdquirente", O}};
constexpr Field kReceptor33[] = {
    {"Rfc", R}, {"Nombre", O}, {"ResidenciaFiscal", O}, {"NumRegIdTrib", O}, {"UsoCFDI", R}};
constexpr Field kReceptor40[] = {{"Rfc", R},
                                 {"Nombre", R},
                                 {"DomicilioFiscalReceptor", R},
                                 {"ResidenciaFiscal", O},
                                 {"NumRegIdTrib", O},
                                 {"RegimenFiscalReceptor", R},
                                 {"UsoCFDI", R}};
constexpr Field kConcepto33[] = {{"ClaveProdServ", R}, {"NoIdentificacion", O}, {"Cantidad", R},
                                 {"ClaveUnidad", R},   {"Unidad", O},           {"Descripcion", R},
                                 {"ValorUnitario", R}, {"Importe", R},          {"Descuento", O}};
constexpr Field kConcepto40[] = {
    {"ClaveProdServ", R}, {"NoIdentificacion", O}, {"Cantidad", R}, {"ClaveUnidad", R}, {"Unidad", O},
    {"Descripcion", R},   {"ValorUnitario", R},    {"Importe", R},  {"Descuento", O},   {"ObjetoImp", R}};
// TasaOCuota and Importe are optional here but required in the withholding list below. With only
// the first three attributes present, a transfer gives "|100|002|Exento", while a withholding
// gives "|100|002|Tasa||", with two empty fields at the end.
constexpr Field kTrasladoConcepto[] = {
    {"Base", R}, {"Impuesto", R}, {"TipoFactor", R}, {"TasaOCuota", O}, {"Importe", O}};
constexpr Field kRetencionConcepto[] = {
    {"Base", R}, {"Impuesto", R}, {"TipoFactor", R}, {"TasaOCuota", R}, {"Importe", R}};
constexpr Field kACuentaTerceros40[] = {{"RfcACuentaTerceros", R},
                                        {"NombreACuentaTerceros", R},
                                        {"RegimenFiscalACuentaTerceros", R},
                                        {"DomicilioFiscalACuentaTerceros", R}};
constexpr Field kParte[] = {{"ClaveProdServ", R}, {"NoIdentificacion", O}, {"Cantidad", R}, {"Unidad", O},
                            {"Descripcion", R},   {"ValorUnitario", O},    {"Importe", O}};
constexpr Field kNumeroPedimento[] = {{"NumeroPedimento", R}};
constexpr Field kCuentaPredial[] = {{"Numero", R}};
// Used for the document's withholdings in 3.3 and 4.0 and for those of a Pagos 1.0 payment, so a
// change here reaches all three.
constexpr Field kRetencion3x[] = {{"Impuesto", R}, {"Importe", R}};
constexpr Field kTraslado33[] = {{"Impuesto", R}, {"TipoFactor", R}, {"TasaOCuota", R}, {"Importe", R}};
constexpr Field kTraslado40[] = {{"Base", R}, {"Impuesto", R}, {"TipoFactor", R}, {"TasaOCuota", O}, {"Importe", O}};
// The two totals are separate one-field lists because cadena3x writes each after its own tax
// lines, not side by side.
constexpr Field kTotalRetenidos3x[] = {{"TotalImpuestosRetenidos", O}};
constexpr Field kTotalTrasladados3x[] = {{"TotalImpuestosTrasladados", O}};

// serie and folio are not in this list, so a 3.2 document's values for them do not enter the text;
// the 2.2 list below has both.
constexpr Field kComprobante32[] = {{"version", R},
                                    {"fecha", R},
                                    {"tipoDeComprobante", R},
                                    {"formaDePago", R},
                                    {"condicionesDePago", O},
                                    {"subTotal", R},
                                    {"descuento", O},
                                    {"TipoCambio", O},
                                    {"Moneda", O},
                                    {"total", R},
                                    {"metodoDePago", R},
                                    {"LugarExpedicion", R},
                                    {"NumCtaPago", O},
                                    {"FolioFiscalOrig", O},
                                    {"SerieFolioFiscalOrig", O},
                                    {"FechaFolioFiscalOrig", O},
                                    {"MontoFolioFiscalOrig", O}};
constexpr Field kComprobante22[] = {{"version", R},
                                    {"serie", O},
                                    {"folio", R},
                                    {"fecha", R},
                                    {"noAprobacion", R},
                                    {"anoAprobacion", R},
                                    {"tipoDeComprobante", R},
                                    {"formaDePago", R},
                                    {"condicionesDePago", O},
                                    {"subTotal", R},
                                    {"descuento", O},
                                    {"total", R},
                                    {"metodoDePago", R},
                                    {"LugarExpedicion", R},
                                    {"NumCtaPago", O},
                                    {"TipoCambio", O},
                                    {"Moneda", O},
                                    {"FolioFiscalOrig", O},
                                    {"SerieFolioFiscalOrig", O},
                                    {"FechaFolioFiscalOrig", O},
                                    {"MontoFolioFiscalOrig", O}};
constexpr Field kParte2x[] = {{"rfc", R}, {"nombre", O}};
constexpr Field kDomicilioFiscal[] = {{"calle", R},     {"noExterior", O},  {"noInterior", O}, {"colonia", O},
                                      {"localidad", O}, {"referencia", O},  {"municipio", R},  {"estado", R},
                                      {"pais", R},      {"codigoPostal", R}};
// Same attributes and order as kDomicilioFiscal, but only pais is required. An address with no
// attributes therefore still writes one empty field.
constexpr Field kDomicilio[] = {{"calle", O},     {"noExterior", O},  {"noInterior", O}, {"colonia", O},
                                {"localidad", O}, {"referencia", O},  {"municipio", O},  {"estado", O},
                                {"pais", R},      {"codigoPostal", O}};
constexpr Field kRegimen[] = {{"Regimen", R}};
constexpr Field kConcepto2x[] = {{"cantidad", R},    {"unidad", R},        {"noIdentificacion", O},
                                 {"descripcion", R}, {"valorUnitario", R}, {"importe", R}};
constexpr Field kAduana2x[] = {{"numero", R}, {"fecha", R}, {"aduana", O}};
constexpr Field kCuentaPredial2x[] = {{"numero", R}};
constexpr Field kRetencion2x[] = {{"impuesto", R}, {"importe", R}};
constexpr Field kTraslado2x[] = {{"impuesto", R}, {"tasa", R}, {"importe", R}};
constexpr Field kTotalRetenidos2x[] = {{"totalImpuestosRetenidos", O}};
constexpr Field kTotalTrasladados2x[] = {{"totalImpuestosTrasladados", O}};

constexpr Field kImpuestosLocales[] = {{"version", R}, {"TotaldeRetenciones", R}, {"TotaldeTraslados", R}};
constexpr Field kRetencionLocal[] = {{"ImpLocRetenido", R}, {"TasadeRetencion", R}, {"Importe", R}};
constexpr Field kTrasladoLocal[] = {{"ImpLocTrasladado", R}, {"TasadeTraslado", R}, {"Importe", R}};

constexpr Field kPagosVersion[] = {{"Version", R}};
// Shared by pagos10 and pagos20: the fields of the payment itself are the same in both, and only
// what hangs below it differs.
constexpr Field kPago[] = {{"FechaPago", R},    {"FormaDePagoP", R},    {"MonedaP", R},         {"TipoCambioP", O},
                           {"Monto", R},        {"NumOperacion", O},    {"RfcEmisorCtaOrd", O}, {"NomBancoOrdExt", O},
                           {"CtaOrdenante", O}, {"RfcEmisorCtaBen", O}, {"CtaBeneficiario", O}, {"TipoCadPago", O},
                           {"CertPago", O},     {"CadPago", O},         {"SelloPago", O}};
constexpr Field kDoctoRelacionado10[] = {
    {"IdDocumento", R},    {"Serie", O},          {"Folio", O},       {"MonedaDR", R},  {"TipoCambioDR", O},
    {"MetodoDePagoDR", R}, {"NumParcialidad", O}, {"ImpSaldoAnt", O}, {"ImpPagado", O}, {"ImpSaldoInsoluto", O}};
constexpr Field kImpuestosPago10[] = {{"TotalImpuestosRetenidos", O}, {"TotalImpuestosTrasladados", O}};
constexpr Field kTrasladoPago10[] = {{"Impuesto", R}, {"TipoFactor", R}, {"TasaOCuota", R}, {"Importe", R}};

constexpr Field kTotales20[] = {{"TotalRetencionesIVA", O},
                                {"TotalRetencionesISR", O},
                                {"TotalRetencionesIEPS", O},
                                {"TotalTrasladosBaseIVA16", O},
                                {"TotalTrasladosImpuestoIVA16", O},
                                {"TotalTrasladosBaseIVA8", O},
                                {"TotalTrasladosImpuestoIVA8", O},
                                {"TotalTrasladosBaseIVA0", O},
                                {"TotalTrasladosImpuestoIVA0", O},
                                {"TotalTrasladosBaseIVAExento", O},
                                {"MontoTotalPagos", R}};
constexpr Field kDoctoRelacionado20[] = {
    {"IdDocumento", R},    {"Serie", O},       {"Folio", O},     {"MonedaDR", R},         {"EquivalenciaDR", O},
    {"NumParcialidad", R}, {"ImpSaldoAnt", R}, {"ImpPagado", R}, {"ImpSaldoInsoluto", R}, {"ObjetoImpDR", R}};
constexpr Field kRetencionDR20[] = {
    {"BaseDR", R}, {"ImpuestoDR", R}, {"TipoFactorDR", R}, {"TasaOCuotaDR", R}, {"ImporteDR", R}};
constexpr Field kTrasladoDR20[] = {
    {"BaseDR", R}, {"ImpuestoDR", R}, {"TipoFactorDR", R}, {"TasaOCuotaDR", O}, {"ImporteDR", O}};
constexpr Field kRetencionP20[] = {{"ImpuestoP", R}, {"ImporteP", R}};
constexpr Field kTrasladoP20[] = {
    {"BaseP", R}, {"ImpuestoP", R}, {"TipoFactorP", R}, {"TasaOCuotaP", O}, {"ImporteP", O}};

constexpr Field kTimbre10[] = {
    {"version", R}, {"UUID", R}, {"FechaTimbrado", R}, {"selloCFD", R}, {"noCertificadoSAT", R}};
constexpr Field kTimbre11[] = {{"Version", R}, {"UUID", R},     {"FechaTimbrado", R},   {"RfcProvCertif", R},
                               {"Leyenda", O}, {"SelloCFD", R}, {"NoCertificadoSAT", R}};

constexpr std::string_view kPagos20 = "http://www.sat.gob.mx/Pagos20";

// Just the four white-space characters of XML. std::isspace would also take vertical tab and form
// feed and depends on the locale; the bytes of a UTF-8 no-break space are kept as part of the
// value.
bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

using Nodes = std::vector<pugi::xml_node>;

// The text being built; every value goes through normalize-space as in the transforms.
class Cadena {
public:
    // Starts with a single bar because value() puts one before each value, and the first value
    // supplies the second. Version 4.0 and Serie A give "|" + "|4.0" + "|A" + "||", that is
    // "||4.0|A||".
    Cadena() : text_("|") {}

    void field(pugi::xml_node element, const Field& f) { value(element.attribute(f.name), f.required); }

    void fields(pugi::xml_node element, std::span<const Field> list) {
        for (const auto& f : list) field(element, f);
    }

    // A field over several elements reads the first attribute of that name among them, as an
    // XPath node-set does.
    void fields(const Nodes& elements, std::span<const Field> list) {
        // The search starts again for each field, so one set of fields may draw on several
        // elements. With no elements at all, found stays null and each required field is written
        // empty; cadena2x relies on this for a receiver without an address.
        for (const auto& f : list) {
            pugi::xml_attribute found;
            for (auto e : elements)
                if ((found = e.attribute(f.name))) break;
            value(found, f.required);
        }
    }

    // The text content below an element that no rule of the transform matches.
    void textOf(pugi::xml_node element) {
        // Goes depth first, in document order, and skips comments and processing instructions. The
        // text is appended as it stands, with no bar before it and no normalising, so it follows
        // directly on the last value written.
        for (auto n = element.first_child(); n; n = n.next_sibling()) {
            if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text_ += n.value();
            else if (n.type() == pugi::node_element) textOf(n);
        }
    }

    // Callable only on an rvalue, hence std::move(c) at the call sites: the text is moved out, and
    // the object is not meant to be written to afterwards.
    std::string finish() && {
        text_ += "||";
        return std::move(text_);
    }

private:
    void value(pugi::xml_attribute a, bool required) {
        // Tests whether the attribute exists, not whether it has text. An absent required one goes
        // on with a null handle, whose value() is an empty string in pugixml, so only the bar is
        // added.
        if (!a && !required) return;
        text_ += '|';
        // A blank is remembered, not written, until another character follows. For "  A   B " the
        // leading run is ignored because started is still false, the middle run sets pendingBlank
        // and yields one blank before B, and the final run is never written, which leaves "A B".
        bool pendingBlank = false;
        bool started = false;
        for (const char* p = a.value(); *p; ++p) {
            if (isXmlSpace(*p)) {
                pendingBlank = started;
                continue;
            }
            if (pendingBlank) text_ += ' ';
            pendingBlank = false;
            started = true;
            text_ += *p;
        }
    }

    std::string text_;
};

// Namespace-aware paths: each step takes every matching child, in document order.
Nodes path(pugi::xml_node from, std::string_view uri, std::initializer_list<const char*> steps) {
    // Begins with the starting node itself and replaces the whole set at each step. Two
    // Retenciones holding two and one Retencion give three nodes after the second step; a step
    // that matches nothing leaves the set empty, and the result is then empty too.
    Nodes current{from};
    for (const char* step : steps) {
        Nodes next;
        for (auto n : current)
            for (auto c : children(n, uri, step)) next.push_back(c);
        current = std::move(next);
    }
    return current;
}

// Writes a full set of fields for each node, so no nodes means no output. Cadena::fields over
// Nodes instead writes one set for the whole list, with empty required fields even when the list
// is empty; the two are not interchangeable.
void eachFields(Cadena& c, const Nodes& nodes, std::span<const Field> list) {
    for (auto n : nodes) c.fields(n, list);
}

// Which payments complement a document version accepts; with None any payments element is refused
// by complemento.
enum class Pagos { None, V10, V20 };

// Withholdings are written first and then transfers, however the two are mixed in the document.
void impuestosLocales(Cadena& c, pugi::xml_node e) {
    c.fields(e, kImpuestosLocales);
    eachFields(c, children(e, ns::kImpLocal, "RetencionesLocales"), kRetencionLocal);
    eachFields(c, children(e, ns::kImpLocal, "TrasladosLocales"), kTrasladoLocal);
}

void pagos10(Cadena& c, pugi::xml_node e) {
    auto u = ns::kPagos10;
    c.fields(e, kPagosVersion);
    for (auto pago : children(e, u, "Pago")) {
        c.fields(pago, kPago);
        eachFields(c, children(pago, u, "DoctoRelacionado"), kDoctoRelacionado10);
        for (auto imp : children(pago, u, "Impuestos")) {
            // Both totals go before the tax lines here, unlike the document's own Impuestos in
            // cadena3x, where each total follows its lines.
            c.fields(imp, kImpuestosPago10);
            eachFields(c, path(imp, u, {"Retenciones", "Retencion"}), kRetencion3x);
            eachFields(c, path(imp, u, {"Traslados", "Traslado"}), kTrasladoPago10);
        }
    }
}

void pagos20(Cadena& c, pugi::xml_node e) {
    auto u = kPagos20;
    c.fields(e, kPagosVersion);
    eachFields(c, children(e, u, "Totales"), kTotales20);
    for (auto pago : children(e, u, "Pago")) {
        c.fields(pago, kPago);
        // An explicit loop rather than eachFields, because the taxes of each related document must
        // follow that document's own fields before the next one begins.
        for (auto docto : children(pago, u, "DoctoRelacionado")) {
            c.fields(docto, kDoctoRelacionado20);
            eachFields(c, path(docto, u, {"ImpuestosDR", "RetencionesDR", "RetencionDR"}), kRetencionDR20);
            eachFields(c, path(docto, u, {"ImpuestosDR", "TrasladosDR", "TrasladoDR"}), kTrasladoDR20);
        }
        // The taxes of the payment as a whole come after all its related documents.
        for (auto imp : children(pago, u, "ImpuestosP")) {
            eachFields(c, path(imp, u, {"RetencionesP", "RetencionP"}), kRetencionP20);
            eachFields(c, path(imp, u, {"TrasladosP", "TrasladoP"}), kTrasladoP20);
        }
    }
}

void complemento(Cadena& c, pugi::xml_node root, std::string_view uri, Pagos pagos) {
    for (auto comp : children(root, uri, "Complemento")) {
        // Complements are written in the order they have in the document, not in a fixed one, so
        // the same two in reverse order give a different text. Comments and blanks between them
        // are skipped.
        for (auto e = comp.first_child(); e; e = e.next_sibling()) {
            if (e.type() != pugi::node_element) continue;
            if (isElement(e, ns::kImpLocal, "ImpuestosLocales")) impuestosLocales(c, e);
            else if (pagos == Pagos::V10 && isElement(e, ns::kPagos10, "Pagos")) pagos10(c, e);
            else if (pagos == Pagos::V20 && isElement(e, kPagos20, "Pagos")) pagos20(c, e);
            else if (isElement(e, ns::kTimbre, "TimbreFiscalDigital"))
                c.textOf(e);  // the transform has no rule for the stamp: only its text, if any
            else throw UnsupportedComplement(e.name());
        }
    }
}

// No concept complement is supported: any element in one stops the build.
void complementoConcepto(pugi::xml_node concepto, std::string_view uri) {
    // An empty ComplementoConcepto, or one with only comments or text, passes and writes nothing.
    // The builders call this halfway through a concept, and the exception discards the text built
    // so far.
    for (auto cc : children(concepto, uri, "ComplementoConcepto"))
        for (auto e = cc.first_child(); e; e = e.next_sibling())
            if (e.type() == pugi::node_element) throw UnsupportedComplement(e.name());
}

// What sets 3.3 and 4.0 apart for cadena3x. The spans only point at the tables above, which live
// as long as the program; a list of shorter life would leave them dangling. An empty span marks an
// element that the version does not write.
struct Layout3x {
    std::string_view uri;
    std::span<const Field> comprobante, informacionGlobal, emisor, receptor, concepto, aCuentaTerceros, traslado;
    Pagos pagos;
};

// The values are positional and seven members have the same type, so two tables swapped by mistake
// would still compile. The two {} stand for informacionGlobal and aCuentaTerceros.
constexpr Layout3x kLayout33{ns::kCfdi3, kComprobante33, {},        kEmisor33, kReceptor33, kConcepto33,
                             {},         kTraslado33,    Pagos::V10};
constexpr Layout3x kLayout40{ns::kCfdi4,  kComprobante40,     kInformacionGlobal40, kEmisor40, kReceptor40,
                             kConcepto40, kACuentaTerceros40, kTraslado40,          Pagos::V20};

std::string cadena3x(pugi::xml_node root, const Layout3x& l) {
    auto u = l.uri;
    Cadena c;
    c.fields(root, l.comprobante);
    if (!l.informacionGlobal.empty()) eachFields(c, children(root, u, "InformacionGlobal"), l.informacionGlobal);
    // Each group writes its relation type once, followed by its UUIDs: type 04 with two documents
    // gives "|04|uuid1|uuid2". A second group starts again with its own type.
    for (auto rel : children(root, u, "CfdiRelacionados")) {
        c.field(rel, {"TipoRelacion", R});
        for (auto uuid : children(rel, u, "CfdiRelacionado")) c.field(uuid, {"UUID", R});
    }
    eachFields(c, children(root, u, "Emisor"), l.emisor);
    eachFields(c, children(root, u, "Receptor"), l.receptor);
    for (auto concepto : path(root, u, {"Conceptos", "Concepto"})) {
        c.fields(concepto, l.concepto);
        // In a concept transfers come before withholdings, the reverse of the document's totals
        // further down. The seal is computed over this text, so the order cannot be evened out.
        eachFields(c, path(concepto, u, {"Impuestos", "Traslados", "Traslado"}), kTrasladoConcepto);
        eachFields(c, path(concepto, u, {"Impuestos", "Retenciones", "Retencion"}), kRetencionConcepto);
        if (!l.aCuentaTerceros.empty()) eachFields(c, children(concepto, u, "ACuentaTerceros"), l.aCuentaTerceros);
        // Only the direct children of the concept; the customs entries inside a Parte are written
        // with that part below, so none appears twice.
        eachFields(c, children(concepto, u, "InformacionAduanera"), kNumeroPedimento);
        eachFields(c, children(concepto, u, "CuentaPredial"), kCuentaPredial);
        complementoConcepto(concepto, u);
        for (auto parte : descendants(concepto, u, "Parte")) {
            c.fields(parte, kParte);
            eachFields(c, descendants(parte, u, "InformacionAduanera"), kNumeroPedimento);
        }
    }
    // Direct children of the root only, so the Impuestos inside the concepts are not taken again.
    // In 3.3 a withholding of 10.00 and a transfer of 16.00 give
    // "|002|10.00|10.00|002|Tasa|0.160000|16.00|16.00": each line is followed by its total.
    for (auto imp : children(root, u, "Impuestos")) {
        eachFields(c, path(imp, u, {"Retenciones", "Retencion"}), kRetencion3x);
        c.fields(imp, kTotalRetenidos3x);
        eachFields(c, path(imp, u, {"Traslados", "Traslado"}), l.traslado);
        c.fields(imp, kTotalTrasladados3x);
    }
    complemento(c, root, u, l.pagos);
    return std::move(c).finish();
}

// CFDI 3.2 and CFD 2.2 differ in the namespace, the root's fields and whether the receiver's
// address is written when the receiver has none.
std::string cadena2x(pugi::xml_node root, std::string_view u, std::span<const Field> comprobante,
                     bool domicilioReceptorSiempre) {
    Cadena c;
    c.fields(root, comprobante);
    for (auto emisor : children(root, u, "Emisor")) {
        c.fields(emisor, kParte2x);
        eachFields(c, children(emisor, u, "DomicilioFiscal"), kDomicilioFiscal);
        // All ExpedidoEn elements together make one address. The test for empty is needed because
        // fields() over no nodes would still write an empty pais.
        auto expedido = children(emisor, u, "ExpedidoEn");
        if (!expedido.empty()) c.fields(expedido, kDomicilio);
        eachFields(c, children(emisor, u, "RegimenFiscal"), kRegimen);
    }
    for (auto receptor : children(root, u, "Receptor")) {
        c.fields(receptor, kParte2x);
        auto domicilio = children(receptor, u, "Domicilio");
        // When the flag is set and there is no Domicilio, the nine optional fields are skipped and
        // the required pais adds a lone bar. A receiver with only rfc ABC gives "|ABC|" in 2.2 and
        // "|ABC" in 3.2.
        if (!domicilio.empty() || domicilioReceptorSiempre) c.fields(domicilio, kDomicilio);
    }
    for (auto concepto : path(root, u, {"Conceptos", "Concepto"})) {
        c.fields(concepto, kConcepto2x);
        // Takes entries at any depth, so those inside a concept's parts are included, although the
        // fields of the parts themselves are not written in these versions.
        eachFields(c, descendants(concepto, u, "InformacionAduanera"), kAduana2x);
        eachFields(c, children(concepto, u, "CuentaPredial"), kCuentaPredial2x);
        complementoConcepto(concepto, u);
    }
    for (auto imp : children(root, u, "Impuestos")) {
        eachFields(c, path(imp, u, {"Retenciones", "Retencion"}), kRetencion2x);
        c.fields(imp, kTotalRetenidos2x);
        eachFields(c, path(imp, u, {"Traslados", "Traslado"}), kTraslado2x);
        c.fields(imp, kTotalTrasladados2x);
    }
    complemento(c, root, u, Pagos::None);
    return std::move(c).finish();
}

pugi::xml_node rootOf(pugi::xml_node document, CfdVersion expected, const char* name) {
    auto root = rootElement(document);
    bool matches = false;
    // A CfdiError from versionOf is treated as a mismatch, so the caller gets one message naming
    // the version it asked for. Whatever rootElement raises is outside the try and passes through.
    try {
        matches = versionOf(root) == expected;
    } catch (const CfdiError&) {
    }
    if (!matches) throw CfdiError(std::string("El documento no es un ") + name + ".");
    return root;
}

}  // namespace

std::string GeneraCadenaOriginalCFDI40(pugi::xml_node document) {
    return cadena3x(rootOf(document, CfdVersion::Cfdi40, "CFDI 4.0"), kLayout40);
}

std::string GeneraCadenaOriginalCFDI33(pugi::xml_node document) {
    return cadena3x(rootOf(document, CfdVersion::Cfdi33, "CFDI 3.3"), kLayout33);
}

// 3.2 has the same namespace as 3.3, so the version check in rootOf is what keeps a 3.3 document
// from being read with these lists.
std::string GeneraCadenaOriginalCFDI(pugi::xml_node document) {
    return cadena2x(rootOf(document, CfdVersion::Cfdi32, "CFDI 3.2"), ns::kCfdi3, kComprobante32, false);
}

std::string GeneraCadenaOriginalCFD(pugi::xml_node document) {
    return cadena2x(rootOf(document, CfdVersion::Cfd22, "CFD 2.2"), ns::kCfd2, kComprobante22, true);
}

// The builder chosen checks the version again through rootOf. An error from versionOf reaches the
// caller unchanged here, unlike in rootOf.
std::string GeneraCadenaOriginal(pugi::xml_node document) {
    switch (versionOf(rootElement(document))) {
        case CfdVersion::Cfdi40: return GeneraCadenaOriginalCFDI40(document);
        case CfdVersion::Cfdi33: return GeneraCadenaOriginalCFDI33(document);
        case CfdVersion::Cfdi32: return GeneraCadenaOriginalCFDI(document);
        case CfdVersion::Cfd22: return GeneraCadenaOriginalCFD(document);
    }
    // The switch has no default, so a compiler can warn when a CfdVersion value has no case; at
    // run time such a value ends here.
    throw CfdiError("Versión de comprobante desconocida.");
}

// Takes the stamp element itself, not the document that contains it.
std::string CadenaOriginalTimbre(pugi::xml_node timbre) {
    if (!isElement(timbre, ns::kTimbre, "TimbreFiscalDigital"))
        throw CfdiError("El nodo no es un timbre fiscal digital.");
    Cadena c;
    // The case of the name decides: 1.1 writes "Version" and 1.0 "version". A stamp with neither
    // uses the 1.0 list and starts with an empty field.
    if (timbre.attribute("Version")) c.fields(timbre, kTimbre11);
    else c.fields(timbre, kTimbre10);
    return std::move(c).finish();
}

}  // namespace cfdi
