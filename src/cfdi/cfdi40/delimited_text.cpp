// A CFDI 4.0 document as the "|"-delimited text of the CFDI 3.3 layout, for the programs that
// still read that layout. It is not a cadena original: the values 4.0 added stay out, empty
// values leave no field, and the document's transfers are written even when all are exempt.
#include <span>

#include "cfdi/cfdi40/factura_e_form_v40.h"
#include "cfdi/common/xml_names.h"
#include "util/replace.h"

namespace cfdi40 {
namespace {

using Names = std::span<const char* const>;

constexpr const char* kComprobante[] = {
    "Version",        "Serie",  "Folio",      "Fecha", "FormaPago",         "NoCertificado", "SubTotal",
    "Descuento",      "Moneda", "TipoCambio", "Total", "TipoDeComprobante", "MetodoPago",    "CondicionesDePago",
    "LugarExpedicion"};
constexpr const char* kEmisor[] = {"Rfc", "Nombre", "RegimenFiscal"};
constexpr const char* kReceptor[] = {"Rfc", "Nombre", "UsoCFDI"};
constexpr const char* kConcepto[] = {"ClaveProdServ", "NoIdentificacion", "Cantidad", "ClaveUnidad", "Unidad",
                                     "Descripcion",   "ValorUnitario",    "Importe",  "Descuento"};
constexpr const char* kTrasladoConcepto[] = {"Base", "Impuesto", "TipoFactor", "TasaOCuota", "Importe"};
constexpr const char* kNumeroPedimento[] = {"NumeroPedimento"};
constexpr const char* kNumero[] = {"Numero"};
constexpr const char* kRetencion[] = {"Impuesto", "Importe"};
constexpr const char* kTotalRetenidos[] = {"TotalImpuestosRetenidos"};
constexpr const char* kTraslado[] = {"Impuesto", "TipoFactor", "TasaOCuota", "Importe"};
constexpr const char* kTotalTrasladados[] = {"TotalImpuestosTrasladados"};

// Appends to the engine's text as it goes, so that a failure leaves what was built.
class Texto {
public:
    explicit Texto(std::string& out) : out_(out) {}

    void AgregaDato(std::string_view dato) {
        if (dato.empty()) return;
        out_ += '|';
        out_ += dato;
    }

    void valores(pugi::xml_node element, Names names) {
        for (const char* name : names) AgregaDato(element.attribute(name).value());
    }

    // The elements named `item` inside the first `list` child of `parent`.
    void lista(pugi::xml_node parent, const char* list, const char* item, Names names) {
        for (auto e : cfdi::children(cfdi::firstChild(parent, cfdi::ns::kCfdi4, list), cfdi::ns::kCfdi4, item))
            valores(e, names);
    }

private:
    std::string& out_;
};

}  // namespace

void TFacturaEFormV40::GeneraJSonMongo(xml::Document& CFDIxml) {
    namespace ns = cfdi::ns;
    gCadenaOriginal = "|";
    CFDIxml.Activate();
    // Read without the typed model, whose reads would add every absent value to the document.
    pugi::xml_node root = CFDIxml.DocumentElement().dom();
    if (root && !cfdi::isElement(root, ns::kCfdi4, "Comprobante")) throw xml::Error("Interface not supported");

    Texto t(gCadenaOriginal);
    t.valores(root, kComprobante);
    t.valores(cfdi::firstChild(root, ns::kCfdi4, "Emisor"), kEmisor);
    t.valores(cfdi::firstChild(root, ns::kCfdi4, "Receptor"), kReceptor);
    for (auto concepto : cfdi::children(cfdi::firstChild(root, ns::kCfdi4, "Conceptos"), ns::kCfdi4, "Concepto")) {
        t.valores(concepto, kConcepto);
        for (auto hijo = concepto.first_child(); hijo; hijo = hijo.next_sibling()) {
            if (cfdi::isElement(hijo, ns::kCfdi4, "InformacionAduanera")) t.valores(hijo, kNumeroPedimento);
            else if (cfdi::isElement(hijo, ns::kCfdi4, "CuentaPredial")) t.valores(hijo, kNumero);
            else if (cfdi::isElement(hijo, ns::kCfdi4, "Impuestos"))
                t.lista(hijo, "Traslados", "Traslado", kTrasladoConcepto);
        }
    }
    const pugi::xml_node impuestos = cfdi::firstChild(root, ns::kCfdi4, "Impuestos");
    t.lista(impuestos, "Retenciones", "Retencion", kRetencion);
    t.valores(impuestos, kTotalRetenidos);
    t.lista(impuestos, "Traslados", "Traslado", kTraslado);
    t.valores(impuestos, kTotalTrasladados);
    t.AgregaDato("|");

    std::string& s = gCadenaOriginal;
    s = util::RemplazaCad(" ", "\b", s);
    s = util::RemplazaCad(" ", "\n", s);
    s = util::RemplazaCad(" ", "\r", s);
    s = util::RemplazaCad("|", " |", s);
    s = util::RemplazaCad("|", "| ", s);
    s = util::RemplazaCad(" ", "  ", s);
}

}  // namespace cfdi40
