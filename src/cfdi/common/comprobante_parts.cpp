#include "cfdi/common/comprobante_parts.h"

#include <algorithm>
#include <stdexcept>

#include "cfdi/common/amounts.h"
#include "cfdi/common/text_rules.h"
#include "cfdi/common/xml_names.h"
#include "platform/text/format.h"

namespace cfdi::partes {

std::string importe(const Decimal& d) { return text::formatFixed(d, 2); }
std::string importe4(const Decimal& d) { return text::formatFixed(d, 4); }
std::string tasa(const Decimal& pct) { return text::formatFixed(cfdi::shiftPoint(pct, 2), 6); }
bool positive(const Decimal& d) { return cfdi::compare(d, {}) > 0; }

void escribeInicio(const xml::Node& comprobante, std::string_view version, std::string_view serie,
                   std::string_view folio, std::string_view fecha) {
    comprobante.SetAttribute("Version", std::string(version));
    if (serie != "@") comprobante.SetAttribute("Serie", std::string(serie));
    comprobante.SetAttribute("Folio", std::string(folio));
    comprobante.SetAttribute("Fecha", std::string(fecha));
    comprobante.SetAttribute("Sello", "");
}

void declaraEsquema(const xml::Node& comprobante, std::string_view schemaLocation) {
    comprobante.SetAttribute("xmlns:xsi", std::string(ns::kXsi));
    comprobante.SetAttribute("xsi:schemaLocation", std::string(schemaLocation));
}

void escribeCertificado(const xml::Node& comprobante, std::string_view noCertificado, std::string& certificado) {
    comprobante.SetAttribute("NoCertificado", std::string(noCertificado));
    certificado = LimpiaCertificado(certificado);
    comprobante.SetAttribute("Certificado", certificado);
}

void escribeEmisor(const xml::Node& emisor, std::string_view rfc, std::string_view nombre, std::string_view regimen) {
    emisor.SetAttribute("Rfc", std::string(rfc));
    emisor.SetAttribute("Nombre", std::string(nombre));
    emisor.SetAttribute("RegimenFiscal", std::string(regimen));
}

std::string fechaComprobante(const text::DateTime& fecha, const text::DateTime& creacion) {
    return text::formatDateTime("yyyy-mm-dd", fecha) + "T" + text::formatDateTime("hh:nn:ss", creacion);
}

std::string claveMoneda(std::int64_t monedaId, std::string_view clave, std::string_view nombre) {
    std::string m(monedaId == 1 ? std::string_view("MXN") : clave);
    if (m.empty()) throw std::runtime_error("La moneda " + std::string(nombre) + " no tiene clave SAT registrada en Microsip.");
    return m;
}

std::string articulo(std::string_view clave, std::string_view nombre, int posicion) {
    return std::string(clave.empty() ? nombre : clave) + " (renglón " + std::to_string(posicion) + ")";
}

std::string sinClaveSat(std::string_view articulo) {
    return "El artículo " + std::string(articulo) + " no tiene clave SAT registrada en Microsip.";
}

std::string sinUnidadSat(std::string_view unidad, std::string_view articulo) {
    return "La unidad de venta " + std::string(unidad) + " del artículo " + std::string(articulo) +
           " no tiene clave SAT registrada en Microsip.";
}

std::string claveTraslado(std::string_view nombre) { return nombre == "IVA" ? "002" : nombre == "IEPS" ? "003" : ""; }

std::string claveRetencion(std::string_view nombre) {
    return nombre == "ISR retenido" ? "001" : nombre == "IVA retenido" ? "002" : nombre == "IEPS retenido" ? "003" : "";
}

void escribeConcepto(const xml::Node& n, const Concepto& c) {
    n.SetAttribute("ClaveProdServ", c.claveProdServ);
    if (c.noIdentificacion) n.SetAttribute("NoIdentificacion", c.noIdentificacion);
    n.SetAttribute("Cantidad", c.cantidad);
    n.SetAttribute("ClaveUnidad", c.claveUnidad);
    if (c.unidad) n.SetAttribute("Unidad", c.unidad);
    n.SetAttribute("Descripcion", c.descripcion);
    n.SetAttribute("ValorUnitario", c.valorUnitario);
    n.SetAttribute("Importe", c.importe);
    if (c.descuento) n.SetAttribute("Descuento", c.descuento);
}

void escribeImpuesto(const xml::Node& n, const Impuesto& i) {
    if (i.base) n.SetAttribute("Base", i.base);
    n.SetAttribute("Impuesto", i.impuesto);
    n.SetAttribute("TipoFactor", i.tipoFactor);
    if (i.tasaOCuota) n.SetAttribute("TasaOCuota", i.tasaOCuota);
    if (i.importe) n.SetAttribute("Importe", i.importe);
}

void ImportesPendientes::agrega(const xml::Node& elemento, std::string grupo, const Limites& limites,
                                const Decimal& ideal, std::string atributo) {
    if (std::find(orden_.begin(), orden_.end(), grupo) == orden_.end()) orden_.push_back(grupo);
    lineas_.push_back({elemento, std::move(grupo), std::move(atributo), limites, ideal, ideal});
}

bool ImportesPendientes::escribe(std::vector<Linea*> lineas, const Decimal& total, int decimales) {
    std::vector<Limites> limites;
    std::vector<Decimal> ideales;
    for (const Linea* l : lineas) {
        limites.push_back(l->limites);
        ideales.push_back(l->ideal);
    }
    const auto valores = reparte(limites, ideales, total, decimales);
    if (!valores) return false;
    for (std::size_t i = 0; i < lineas.size(); ++i) {
        lineas[i]->valor = (*valores)[i];
        lineas[i]->elemento.SetAttribute(lineas[i]->atributo, text::formatFixed((*valores)[i], decimales));
    }
    return true;
}

void ImportesPendientes::escribePorGrupo(const std::map<std::string, Decimal>& totales, int decimales) {
    for (const std::string& grupo : orden_) {
        std::vector<Linea*> lineas;
        for (Linea& l : lineas_)
            if (l.grupo == grupo) lineas.push_back(&l);
        const auto it = totales.find(grupo);
        const Decimal total = it == totales.end() ? Decimal{} : it->second;
        if (!escribe(lineas, total, decimales))
            throw std::runtime_error("Ningún importe dentro de los límites que el SAT admite a cada impuesto " + grupo +
                                     " de los conceptos suma el del documento (" + text::formatFixed(total, decimales) + ").");
    }
}

bool ImportesPendientes::escribeJuntos(const Decimal& total, int decimales) {
    std::vector<Linea*> lineas;
    for (Linea& l : lineas_) lineas.push_back(&l);
    return escribe(lineas, total, decimales);
}

Decimal ImportesPendientes::sumaCercana(int decimales) const {
    Decimal s;
    for (const Linea& l : lineas_) {
        Decimal v = l.ideal.rounded(decimales);
        if (cfdi::compare(v, l.limites.inferior) < 0) v = l.limites.inferior;
        if (cfdi::compare(v, l.limites.superior) > 0) v = l.limites.superior;
        s = cfdi::add(s, v);
    }
    return s;
}

Decimal ImportesPendientes::suma(const std::string& grupo) const {
    Decimal s;
    for (const Linea& l : lineas_)
        if (grupo.empty() || l.grupo == grupo) s = cfdi::add(s, l.valor);
    return s;
}

}  // namespace cfdi::partes
