/*
 * Fills in the attributes of a CFDI's elements and settles their amounts so that the document adds
 * up exactly to the ERP's total. The amounts follow a fixed path: descuentosConceptos settles the
 * discounts, the limites functions turn quantities, rates and discounts into bounds, and
 * ImportesPendientes keeps the elements with those bounds until the last line is known. LineaFuera
 * meanwhile remembers the tax line furthest outside its bounds. cuadraTotal has to come last,
 * since it writes the pending amounts and raises when they cannot reach the total. Arithmetic
 * stays in Decimal throughout, so the comparisons against zero are exact.
 */
#include "cfdi/common/comprobante_parts.h"

#include <algorithm>
#include <numeric>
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

// Takes the day from `fecha` and the time from `creacion`; a document created on a later day still
// carries its own date.
std::string fechaComprobante(const text::DateTime& fecha, const text::DateTime& creacion) {
    return text::formatDateTime("yyyy-mm-dd", fecha) + "T" + text::formatDateTime("hh:nn:ss", creacion);
}

std::string claveMoneda(std::int64_t monedaId, std::string_view clave, std::string_view nombre) {
    // Currency 1 ignores `clave`, so an empty key is no error for it; the check below concerns the
    // other currencies.
    std::string m(monedaId == 1 ? std::string_view("MXN") : clave);
    if (m.empty())
        throw std::runtime_error("La moneda " + std::string(nombre) + " no tiene clave SAT registrada en Microsip.");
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

// The match is exact, case included. A caller has to test for "" before writing the key.
std::string claveTraslado(std::string_view nombre) { return nombre == "IVA" ? "002" : nombre == "IEPS" ? "003" : ""; }

std::string claveRetencion(std::string_view nombre) {
    return nombre == "ISR retenido" ? "001" : nombre == "IVA retenido" ? "002" : nombre == "IEPS retenido" ? "003" : "";
}

// The optionals are tested for presence and not for content: one that holds an empty string is
// still written, so a caller leaves it unset to omit the attribute.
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

std::vector<Decimal> descuentosConceptos(const std::vector<DescuentoErp>& renglones) {
    std::vector<Decimal> descuentos;
    for (const DescuentoErp& r : renglones) {
        // Tested before the two parts are added: an own discount of -1.00 is refused even where a
        // document share of 3.00 would make the sum positive.
        if (cfdi::compare(r.propio, {}) < 0)
            throw std::runtime_error("El artículo " + r.articulo + " tiene descuento negativo (" + importe(r.propio) +
                                     "): un CFDI no admite importes negativos.");
        descuentos.push_back(cfdi::add(r.propio, r.delDocumento));
    }
    // The lines by Importe, largest first, the first written first among equals.
    std::vector<std::size_t> porImporte(renglones.size());
    // Indices are sorted and not the lines, so the result keeps the order of `renglones`. The
    // stable sort makes the choice of a carrying line repeatable when amounts are equal.
    std::iota(porImporte.begin(), porImporte.end(), std::size_t{0});
    std::stable_sort(porImporte.begin(), porImporte.end(), [&](std::size_t a, std::size_t b) {
        return cfdi::compare(renglones[a].importe, renglones[b].importe) > 0;
    });
    // Moves up to `monto` of discount from the largest lines that have it (or to those that have
    // room for it, when `aOtros`); what could not be moved.
    const auto mueve = [&](std::size_t i, Decimal monto, bool aOtros) {
        for (std::size_t j : porImporte) {
            if (!positive(monto)) break;
            if (j == i) continue;
            // What line j can take part in: its free room up to its Importe when it receives
            // discount, or the discount it has when it gives some up. A line that is itself out of
            // range in that direction yields a negative figure and is skipped.
            const Decimal cabe = aOtros ? cfdi::subtract(renglones[j].importe, descuentos[j]) : descuentos[j];
            if (!positive(cabe)) continue;
            // Moving the smaller of the two keeps line j within zero and its Importe, so a line
            // already settled stays settled and one pass over the lines is enough.
            const Decimal lleva = cfdi::compare(cabe, monto) < 0 ? cabe : monto;
            descuentos[j] = aOtros ? cfdi::add(descuentos[j], lleva) : cfdi::subtract(descuentos[j], lleva);
            monto = cfdi::subtract(monto, lleva);
        }
        return monto;
    };
    for (std::size_t i = 0; i < renglones.size(); ++i) {
        const DescuentoErp& r = renglones[i];
        if (cfdi::compare(descuentos[i], {}) < 0) {
            // The negative discount is turned into a positive amount to take away from other
            // lines; setting this line to zero afterwards keeps the sum unchanged.
            const Decimal falta = mueve(i, cfdi::subtract({}, descuentos[i]), false);
            if (positive(falta))
                throw std::runtime_error("El artículo " + r.articulo + " tiene una parte negativa (" +
                                         importe(r.delDocumento) +
                                         ") del descuento del documento, que ningún otro renglón puede llevar: un "
                                         "CFDI no admite importes negativos.");
            descuentos[i] = Decimal{0, 2};
        } else if (cfdi::compare(descuentos[i], r.importe) > 0) {
            // The opposite case: a discount of 0.03 on an Importe of 0.01 hands 0.02 to other
            // lines and stays at 0.01. The line's entry is lowered after the check, so the message
            // can still show the original discount.
            const Decimal sobra = mueve(i, cfdi::subtract(descuentos[i], r.importe), true);
            if (positive(sobra))
                throw std::runtime_error("El artículo " + r.articulo + " tiene descuento de " + importe(descuentos[i]) +
                                         ", mayor que su importe de " + importe(r.importe) +
                                         ", y ningún otro renglón puede llevar la diferencia: un CFDI no admite un "
                                         "descuento mayor que el importe.");
            descuentos[i] = r.importe;
        }
    }
    return descuentos;
}

// The result is signed: 5.02 against the ERP's 5.00 gives 0.02, while a line that gave up a cent,
// 4.99 against 5.00, gives -0.01.
Decimal descuentoDeMas(const DescuentoErp& erp, const Decimal& concepto) {
    return cfdi::subtract(concepto, cfdi::add(erp.propio, erp.delDocumento));
}

namespace {

// An amount of the documents is never negative (the schema's t_Importe): the bounds of a
// product with a factor near zero reach below it, which nothing may choose.
Limites sinNegativos(Limites l) {
    if (cfdi::compare(l.inferior, {}) < 0) l.inferior = Decimal{0, 2};
    // Raising the lower bound can carry it past the upper one: -0.02 to -0.01 would become 0.00 to
    // -0.01. Lifting the upper bound too leaves the single value 0.00.
    if (cfdi::compare(l.superior, l.inferior) < 0) l.superior = l.inferior;
    return l;
}

}  // namespace

Limites limitesImporteConcepto(const Decimal& cantidad, const Decimal& valorUnitario, const Decimal& importe,
                               const Decimal& descuento) {
    Limites l = sinNegativos(cerca(limitesImporte(cantidad, valorUnitario, 2), importe, kCentavo));
    // The discount is already settled when amounts are chosen, so the lower bound must not let
    // Importe fall under it. With bounds of 9.99 to 10.01 and a discount of 10.00, the range
    // becomes 10.00 to 10.01.
    if (cfdi::compare(l.inferior, descuento.rounded(2)) < 0) l.inferior = descuento.rounded(2);
    if (cfdi::compare(l.superior, l.inferior) < 0) l.superior = l.inferior;
    return l;
}

Decimal baseConcepto(std::string_view tipo, std::string_view nombre, const Decimal& ventaNeta, const Decimal& otros) {
    // A withheld tax's name, such as "IVA retenido", has no transfer key, so baseImpuesto receives
    // "" for it.
    return baseImpuesto(tipo == "I", claveTraslado(nombre), ventaNeta, otros).rounded(2);
}

Limites limitesImpuestoConcepto(const Decimal& base, const Decimal& pctje) {
    // Base and rate are rounded to the decimals the document shows before the bounds are computed,
    // so the bounds belong to the written figures: 10.66667 percent counts as 0.106667. This
    // rounding has to stay in step with tasa().
    return sinNegativos(limitesImpuesto(base.rounded(2), cfdi::shiftPoint(pctje, 2).rounded(6), 2));
}

void ImportesPendientes::agrega(const xml::Node& elemento, std::string grupo, const Limites& limites,
                                const Decimal& ideal, std::string atributo) {
    // The search keeps each group once, in order of first appearance. It has to run before the
    // next statement, which moves `grupo` away.
    if (std::find(orden_.begin(), orden_.end(), grupo) == orden_.end()) orden_.push_back(grupo);
    // The ideal is stored twice: the second copy is the starting `valor`, which gives suma() a
    // meaning before escribeCerca has run.
    lineas_.push_back({elemento, std::move(grupo), std::move(atributo), limites, ideal, ideal});
}

// The pointers lead into `lineas_`, so a later agrega() can invalidate them; they are meant for
// use within one call. As "" selects the whole set, a group named "" cannot be picked out alone.
std::vector<ImportesPendientes::Linea*> ImportesPendientes::lineas(const std::string& grupo) {
    std::vector<Linea*> r;
    for (Linea& l : lineas_)
        if (grupo.empty() || l.grupo == grupo) r.push_back(&l);
    return r;
}

// Clamps the wanted total to the sum of the lines' rounded bounds, then has reparte split it.
// Example: bounds of 1.59 to 1.61 and 3.19 to 3.21 reach 4.78 to 4.82, so a total of 5.00 writes
// and returns 4.82. The caller must compare the result with what it asked for, since falling short
// raises nothing.
Decimal ImportesPendientes::escribeCerca(const std::string& grupo, const Decimal& total, int decimales) {
    const std::vector<Linea*> ls = lineas(grupo);
    std::vector<Limites> limites;
    std::vector<Decimal> ideales;
    Decimal inferior, superior;
    for (const Linea* l : ls) {
        limites.push_back(l->limites);
        ideales.push_back(l->ideal);
        inferior = cfdi::add(inferior, l->limites.inferior.rounded(decimales));
        superior = cfdi::add(superior, l->limites.superior.rounded(decimales));
    }
    Decimal objetivo = total.rounded(decimales);
    if (cfdi::compare(objetivo, inferior) < 0) objetivo = inferior;
    if (cfdi::compare(objetivo, superior) > 0) objetivo = superior;
    const auto valores = reparte(limites, ideales, objetivo, decimales);
    // The target was clamped just above, so having no split is reported as a logic_error, apart
    // from the runtime_error used for documents that are refused.
    if (!valores) throw std::logic_error("Importes fuera de su alcance");
    for (std::size_t i = 0; i < ls.size(); ++i) {
        // `valor` is updated together with the attribute so that suma() agrees with the document.
        // A later call for the same line replaces both.
        ls[i]->valor = (*valores)[i];
        ls[i]->elemento.SetAttribute(ls[i]->atributo, text::formatFixed((*valores)[i], decimales));
    }
    return objetivo;
}

Decimal ImportesPendientes::sumaCercana(int decimales, const std::string& grupo) const {
    Decimal s;
    for (const Linea& l : lineas_) {
        if (!grupo.empty() && l.grupo != grupo) continue;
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

// The distance is positive on either side: for bounds of 1.59 to 1.61, an amount of 1.50 gives
// 0.09 and one of 1.65 gives 0.04.
Decimal LineaFuera::excede(const Limites& limites, const Decimal& importe) {
    if (cfdi::compare(importe, limites.inferior) < 0) return cfdi::subtract(limites.inferior, importe);
    if (cfdi::compare(importe, limites.superior) > 0) return cfdi::subtract(importe, limites.superior);
    return {};
}

// Both comparisons are strict: exactly a cent does not count, and on a tie the earlier line is
// kept. `exceso_` has a meaning only once `mensaje_` is set, hence the order of the test.
bool LineaFuera::masFuera(const Decimal& exceso) const {
    return cfdi::compare(exceso, kCentavo) > 0 && (!mensaje_ || cfdi::compare(exceso, exceso_) > 0);
}

void LineaFuera::consideraSinBase(std::string_view articulo, std::string_view impuesto, const Decimal& importeErp,
                                  std::string_view version) {
    // Against empty bounds the excess is the size of the tax itself, so 0.01 is passed over and
    // 0.16 is a candidate. The message is built inside considera, while the captured views are
    // still valid.
    considera(Limites{}, importeErp, [&] { return impuestoSinBase(articulo, impuesto, importeErp, version); });
}

std::string impuestoSinBase(std::string_view articulo, std::string_view impuesto, const Decimal& importeErp,
                            std::string_view version) {
    return "El artículo " + std::string(articulo) + " se vende en 0.00 y tiene " + std::string(impuesto) + " de " +
           importe(importeErp) + ": el CFDI " + std::string(version) +
           " no puede expresar un impuesto sin base. Revise el descuento y los impuestos de ese renglón en Microsip.";
}

std::string impuestoFueraDeLimites(std::string_view articulo, std::string_view impuesto, const Decimal& importeErp,
                                   const Decimal& base, const Decimal& pctje, const Limites& limites,
                                   std::string_view version, std::string_view porque, std::string_view remedio) {
    // `porque` is placed directly before "no es", so a non-empty one must end with a space;
    // `remedio` follows the full stop and must bring its own leading space.
    return "El artículo " + std::string(articulo) + " tiene " + std::string(impuesto) + " de " + importe(importeErp) +
           " sobre " + importe(base) + ", que " + std::string(porque) + "no es su tasa " + tasa(pctje) +
           " (el SAT admite de " + importe(limites.inferior) + " a " + importe(limites.superior) + "): el CFDI " +
           std::string(version) + " no puede expresarlo." + std::string(remedio);
}

// Settles withholdings first, then the concept amounts, and derives from both what the transfers
// must add up to. What the transfers cannot absorb goes back to the concept amounts. The order
// matters because each stage uses the totals actually written by the one before, not the ones
// requested.
void cuadraTotal(ImportesPendientes& trasladados, ImportesPendientes& retenidos,
                 const std::vector<ImportesPendientes*>& importes, const std::map<std::string, Decimal>& objetivos,
                 const Decimal& descuento, const Decimal& total, int decimales, const LineaFuera& fuera) {
    auto objetivo = [&](ImportesPendientes& p, const std::string& g) {
        const auto it = objetivos.find(g);
        return it != objetivos.end() ? it->second : p.sumaCercana(decimales, g);
    };
    Decimal retenido;
    for (const std::string& g : retenidos.grupos())
        retenido = cfdi::add(retenido, retenidos.escribeCerca(g, objetivo(retenidos, g), decimales));
    Decimal subTotal;
    for (ImportesPendientes* p : importes)
        subTotal = cfdi::add(subTotal, p->escribeCerca({}, p->sumaCercana(decimales), decimales));

    // Total = SubTotal - discount + transferred - withheld, solved for transferred. With a total
    // of 94.80, a SubTotal of 100.00, a discount of 10.00 and 9.60 withheld, the transfers must
    // give 94.80 - 90.00 + 9.60 = 14.40.
    const Decimal necesario = cfdi::add(cfdi::subtract(total, cfdi::subtract(subTotal, descuento)), retenido);
    // The ERP's own amount of each transferred tax, where they add up to what Total leaves.
    bool porGrupo = !trasladados.grupos().empty();
    Decimal suma;
    for (const std::string& g : trasladados.grupos()) {
        // Once a group has no amount in `objetivos`, the flag stays false and at() is not reached
        // for it or for later groups, where a missing key would throw.
        porGrupo = porGrupo && objetivos.contains(g);
        if (porGrupo) suma = cfdi::add(suma, objetivos.at(g));
    }
    if (porGrupo && cfdi::compare(suma, necesario) == 0) {
        // The sum can match while a group's own bounds do not reach its amount. The first such
        // group stops the writing here, and the joint split below then sets the lines of every
        // group again.
        for (const std::string& g : trasladados.grupos())
            porGrupo = porGrupo &&
                       cfdi::compare(trasladados.escribeCerca(g, objetivos.at(g), decimales), objetivos.at(g)) == 0;
        if (porGrupo) return;
    }
    // Signed: positive when the transfers stop short of what is needed, negative when their lower
    // bounds exceed it. Needing 14.43 where they reach 14.41 leaves 0.02.
    Decimal falta = cfdi::subtract(necesario, trasladados.escribeCerca({}, necesario, decimales));
    for (ImportesPendientes* p : importes) {
        if (cfdi::compare(falta, {}) == 0) break;
        const Decimal antes = p->suma();
        // A cent more in SubTotal is a cent more in the total, so the set is asked for its present
        // sum plus the gap. Only what it really moved is subtracted: if a gap of 0.02 takes the
        // set from 100.00 to 100.01, the next set is left 0.01.
        falta = cfdi::subtract(falta, cfdi::subtract(p->escribeCerca({}, cfdi::add(antes, falta), decimales), antes));
    }
    // A line noted in `fuera` does not refuse the document by itself; it is consulted only when a
    // gap remains. By then the elements already hold amounts, so after either exception below the
    // XML does not add up.
    if (cfdi::compare(falta, {}) == 0) return;
    // No amounts reach the total: the line whose tax the document cannot state is the reason.
    if (fuera.mensaje()) throw std::runtime_error(*fuera.mensaje());
    throw std::runtime_error(
        "Ningún importe dentro de los límites que el SAT admite a los conceptos y sus impuestos "
        "suma el total del documento (" +
        text::formatFixed(total, decimales) + ").");
}

}  // namespace cfdi::partes
