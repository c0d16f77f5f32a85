/*
 * Checks a fiscal document before it is sealed: first against the schema, then its sums, then a
 * table of further rules. The three checks return an empty string when nothing is wrong, or the
 * text of the first problem, which checkBeforeSealing turns into a CfdiError. Inside, a failed
 * rule throws Broken, and checkAmounts and checkRules catch it at the boundary, so one breach ends
 * the check. Amounts are handled as Decimal, whose scale is the number of decimals written, and an
 * absent amount reads as zero.
 */
#include "cfdi/common/document_checks.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include "cfdi/common/amounts.h"
#include "cfdi/common/document.h"
#include "cfdi/common/errors.h"
#include "cfdi/common/receiver_rules.h"
#include "cfdi/common/tax_bounds.h"
#include "cfdi/common/xml_names.h"
#include "platform/text/format.h"
#include "platform/xml/schema.h"
#include "platform/xml/xml.h"

namespace cfdi {
namespace {

using text::Decimal;

// A rule broken: the text that goes into the failure message.
struct Broken {
    // Goes back to the caller as it stands from checkAmounts, and behind the rule's name from
    // checkRules, so it is worded to read well in both places.
    std::string rule;
};

std::string show(const Decimal& d) { return d.toString(); }

// The decimals each currency's amounts may have; a currency not listed is taken at two.
int decimalesMoneda(std::string_view moneda) {
    static const std::pair<std::string_view, int> kMonedas[] = {
        {"MXN", 2}, {"USD", 2}, {"EUR", 2}, {"CAD", 2}, {"GBP", 2}, {"CHF", 2}, {"CNY", 2},
        {"JPY", 0}, {"KRW", 0}, {"CLP", 0}, {"PYG", 0}, {"XXX", 0}, {"BHD", 3}, {"KWD", 3}};
    for (const auto& [clave, d] : kMonedas)
        if (clave == moneda) return d;
    // An empty code ends up here too, which is how a missing Moneda attribute reads.
    return 2;
}

// An absent attribute counts as zero, so optional amounts such as Descuento can go straight into a
// sum. Rules for which absence differs from zero must test the attribute themselves before calling
// this. An attribute that is present but does not parse throws Broken, naming the attribute and
// the place given in `where`.
Decimal amount(pugi::xml_node node, const char* attribute, std::string_view where) {
    pugi::xml_attribute a = node.attribute(attribute);
    if (!a) return {};
    auto value = parseAmount(a.value());
    if (!value)
        throw Broken{"el atributo " + std::string(attribute) + " de " + std::string(where) + " no es un importe (" +
                     a.value() + ")."};
    return *value;
}

// The value rounded to the decimals `like` is written with, and at least to the currency's
// `decimales`: a sum written short of them must still equal the sum at the currency's decimals.
Decimal atScaleOf(const Decimal& value, const Decimal& like, int decimales) {
    // With MXN (2 decimals), a total written "100.5" has scale 1, so a sum of 100.504 is rounded
    // at scale 2 to 100.50 and matches. Written as "100.504" the scale is 3 and the sum is
    // compared unrounded. A sum that already has few enough decimals is returned untouched.
    const int scale = std::max(like.scale, decimales);
    return value.scale > scale ? value.rounded(scale) : value;
}

// The arguments are not interchangeable: the computed sum is rounded, the written amount is not.
// At two decimals, a written 10.00 matches a sum of 9.996, while a written 10.001 does not match a
// sum of 10.00.
bool same(const Decimal& written, const Decimal& sum, int decimales) {
    return compare(written, atScaleOf(sum, written, decimales)) == 0;
}

using TaxKey = std::tuple<std::string, std::string, std::string>;  // Impuesto, TipoFactor, TasaOCuota

// Sums over the concepts' tax lines, filled by check and compared with the document's own lines by
// checkLines. Both transfer maps receive the same keys; the withholdings use keys whose last two
// parts are empty.
struct TaxSums {
    std::map<TaxKey, Decimal> transfers;
    std::map<TaxKey, Decimal> transferBases;
    std::map<TaxKey, Decimal> withholdings;
};

// Empty parts are left out, so a transfer reads "002 Tasa 0.160000" and a withholding just "001".
std::string describe(const TaxKey& key) {
    std::string s = std::get<0>(key);
    if (!std::get<1>(key).empty()) s += " " + std::get<1>(key);
    if (!std::get<2>(key).empty()) s += " " + std::get<2>(key);
    return s;
}

// A document's withholdings carry only Impuesto (3.3 and 4.0); those of the concepts are summed so.
TaxKey keyOf(pugi::xml_node line, bool byImpuestoOnly) {
    if (byImpuestoOnly) return {line.attribute("Impuesto").value(), "", ""};
    // The rate is keyed by its text, not its value: "0.16" and "0.160000" would be two different
    // taxes, so a document line must write the rate as its concepts do.
    return {line.attribute("Impuesto").value(), line.attribute("TipoFactor").value(),
            line.attribute("TasaOCuota").value()};
}

// Matches the document's tax lines with the concepts' sums in both directions: a document line
// must be unique, have a counterpart in the concepts and equal its sum, and a concept tax must
// appear in the document. Two concepts with 16.00 and 8.00 of the same tax need one document line
// of 24.00. `bases` is null for withholdings, whose bases are not compared. `documentSum` is added
// to, so the caller passes it in at zero.
void checkLines(const std::map<TaxKey, Decimal>& concepts, const std::map<TaxKey, Decimal>* bases,
                const std::vector<pugi::xml_node>& lines, bool byImpuestoOnly, const std::string& kind, int decimales,
                Decimal& documentSum) {
    std::map<TaxKey, bool> seen;
    for (pugi::xml_node line : lines) {
        TaxKey key = keyOf(line, byImpuestoOnly);
        // Looking up a new key inserts it as false, so the first line of a tax passes and a second
        // one with the same key is refused.
        if (seen[key])
            throw Broken{"el impuesto " + kind + " " + describe(key) + " aparece más de una vez en el comprobante."};
        seen[key] = true;
        // Even at zero, a document's tax line sums its concepts' lines: one no concept carries is summed from nothing.
        if (!concepts.count(key))
            throw Broken{"el impuesto " + kind + " " + describe(key) + " del comprobante no está en los conceptos."};
        // A 4.0 document's transfer also states its base, the sum of its concepts' bases.
        if (bases && line.attribute("Base")) {
            Decimal base = amount(line, "Base", "un impuesto " + kind + " del comprobante");
            auto b = bases->find(key);
            Decimal sum = b == bases->end() ? Decimal{} : b->second;
            if (!same(base, sum, decimales))
                throw Broken{"la base del impuesto " + kind + " " + describe(key) + " del comprobante (" + show(base) +
                             ") no es la suma de las bases de los conceptos (" + show(atScaleOf(sum, base, decimales)) +
                             ")."};
        }
        Decimal written = amount(line, "Importe", "un impuesto " + kind + " del comprobante");
        // The amounts as written are added up, not the concepts' sums, because checkTotal compares
        // the declared total with the lines the document shows.
        documentSum = add(documentSum, written);
        auto it = concepts.find(key);
        Decimal sum = it == concepts.end() ? Decimal{} : it->second;
        if (!same(written, sum, decimales))
            throw Broken{"el impuesto " + kind + " " + describe(key) + " del comprobante (" + show(written) +
                         ") no es la suma de los conceptos (" + show(atScaleOf(sum, written, decimales)) + ")."};
    }
    // The opposite direction: a tax found in the concepts needs a document line even when its sum
    // is zero.
    for (const auto& [key, sum] : concepts)
        if (!seen[key])
            throw Broken{"el impuesto " + kind + " " + describe(key) + " de los conceptos (" + show(sum) +
                         ") no está en el comprobante."};
}

// Checks a declared tax total against the sum of the document's lines and hands it back in `total`
// for the final Total formula. It relies on checkLines having filled `sum` beforehand.
void checkTotal(pugi::xml_node impuestos, const char* attribute, const Decimal& sum, bool linesPresent, int decimales,
                Decimal& total) {
    // A document without Impuestos passes a null node here; pugixml then gives a null attribute,
    // which is handled as an absent total.
    pugi::xml_attribute a = impuestos.attribute(attribute);
    if (!a) {
        // The total may be left out when there are no lines or when they sum to zero, as with a
        // document that has only exempt transfers; it then counts as zero.
        if (linesPresent && compare(sum, {}) != 0)
            throw Broken{"falta " + std::string(attribute) + " (" + show(sum) + ")."};
        total = {};
        return;
    }
    total = amount(impuestos, attribute, "los impuestos del comprobante");
    if (!same(total, sum, decimales))
        throw Broken{std::string(attribute) + " " + show(total) + " no es la suma de los impuestos del comprobante (" +
                     show(atScaleOf(sum, total, decimales)) + ")."};
}

// Recomputes the document from the bottom up: concept amounts against SubTotal and Descuento,
// concept taxes against the document's tax lines, those lines against the declared tax totals, and
// finally everything against Total. The first mismatch throws Broken, so later steps can rely on
// the figures already matched.
void check(pugi::xml_node root) {
    const std::string_view ns = namespaceOf(root);

    // The currency's decimals set the least precision at which the comparisons below are made.
    const int decimales = decimalesMoneda(root.attribute("Moneda").value());
    Decimal subTotal = amount(root, "SubTotal", "el comprobante");
    Decimal descuento = amount(root, "Descuento", "el comprobante");
    Decimal totalWritten = amount(root, "Total", "el comprobante");

    // A 3.3 document lists no exempt transfer: its concepts' exempt lines are summed nowhere.
    const bool exentosAlComprobante = ns != ns::kCfdi3;
    Decimal importes, descuentos;
    TaxSums sums;
    int n = 0;
    for (pugi::xml_node conceptos : children(root, ns, "Conceptos")) {
        for (pugi::xml_node concepto : children(conceptos, ns, "Concepto")) {
            // The count starts at one and runs on across the concepts, so messages give positions
            // as a reader would count them.
            std::string where = "el concepto " + std::to_string(++n);
            importes = add(importes, amount(concepto, "Importe", where));
            descuentos = add(descuentos, amount(concepto, "Descuento", where));
            for (pugi::xml_node imp : children(concepto, ns, "Impuestos")) {
                for (pugi::xml_node t : children(imp, ns, "Traslados"))
                    for (pugi::xml_node line : children(t, ns, "Traslado")) {
                        // Skipping the line keeps its key out of the sums; otherwise checkLines
                        // would demand a document line that a 3.3 document does not carry.
                        if (!exentosAlComprobante && std::string_view(line.attribute("TipoFactor").value()) == "Exento")
                            continue;
                        // The lookup creates the key at zero. A 4.0 exempt transfer, which has no
                        // Importe, is therefore still recorded, and checkLines requires the
                        // document to list it with the sum of its bases when it states Base.
                        Decimal& s = sums.transfers[keyOf(line, false)];
                        s = add(s, amount(line, "Importe", where));
                        Decimal& b = sums.transferBases[keyOf(line, false)];
                        b = add(b, amount(line, "Base", where));
                    }
                for (pugi::xml_node r : children(imp, ns, "Retenciones"))
                    for (pugi::xml_node line : children(r, ns, "Retencion")) {
                        // Withholdings of the same tax at different rates fall into one sum, since
                        // the document's line does not tell the rates apart.
                        Decimal& s = sums.withholdings[keyOf(line, true)];
                        s = add(s, amount(line, "Importe", where));
                    }
            }
        }
    }
    // The concepts' amounts may carry more decimals than SubTotal, so the rounding is done once on
    // the sum and not per concept: 0.333 three times gives 0.999, which matches a SubTotal of
    // 1.00.
    if (!same(subTotal, importes, decimales))
        throw Broken{"el SubTotal " + show(subTotal) + " no es la suma de los importes de los conceptos (" +
                     show(atScaleOf(importes, subTotal, decimales)) + ")."};
    if (!same(descuento, descuentos, decimales))
        throw Broken{"el Descuento " + show(descuento) + " no es la suma de los descuentos de los conceptos (" +
                     show(atScaleOf(descuentos, descuento, decimales)) + ")."};

    // These are the root's own taxes, not the ones inside the concepts that were summed above.
    pugi::xml_node impuestos = firstChild(root, ns, "Impuestos");
    std::vector<pugi::xml_node> traslados, retenciones;
    for (pugi::xml_node t : children(impuestos, ns, "Traslados"))
        for (pugi::xml_node line : children(t, ns, "Traslado")) traslados.push_back(line);
    for (pugi::xml_node r : children(impuestos, ns, "Retenciones"))
        for (pugi::xml_node line : children(r, ns, "Retencion")) retenciones.push_back(line);
    Decimal trasladadosSum, retenidosSum;
    // Both checkLines calls must come before the checkTotal calls, which compare against the sums
    // gathered here.
    checkLines(sums.transfers, &sums.transferBases, traslados, false, "trasladado", decimales, trasladadosSum);
    checkLines(sums.withholdings, nullptr, retenciones, true, "retenido", decimales, retenidosSum);
    Decimal trasladados, retenidos;
    checkTotal(impuestos, "TotalImpuestosTrasladados", trasladadosSum, !traslados.empty(), decimales, trasladados);
    checkTotal(impuestos, "TotalImpuestosRetenidos", retenidosSum, !retenciones.empty(), decimales, retenidos);

    // Uses the declared figures, already matched to their sums, so rounding differences in the
    // concepts do not reach the Total. For example, 100.00 - 10.00 + 14.40 - 0 requires a Total of
    // 104.40.
    Decimal expected = subtract(add(subtract(subTotal, descuento), trasladados), retenidos);
    if (!same(totalWritten, expected, decimales))
        throw Broken{"el Total " + show(totalWritten) +
                     " no es SubTotal - Descuento + impuestos trasladados - impuestos retenidos (" +
                     show(atScaleOf(expected, totalWritten, decimales)) + ")."};
}

// ---- The authority's other rules: one row of kReglas each. A rule throws Broken with what
// breaks it; checkRules names the rule before it.

struct Documento {
    // What a rule gets to see: the root element, its namespace and whether that is the 4.0 one. It
    // holds handles into the parsed tree, so the pugi::xml_document must outlive it.
    pugi::xml_node root;
    std::string_view ns;
    bool v40;
    // A missing attribute gives an empty string, the same as an empty one; rules that need to tell
    // them apart use the node's attribute() directly.
    std::string attr(pugi::xml_node n, const char* a) const { return n.attribute(a).value(); }
    // Keeps document order, so index i here is the concept that check reports as i + 1.
    std::vector<pugi::xml_node> conceptos() const {
        std::vector<pugi::xml_node> r;
        for (pugi::xml_node c : children(root, ns, "Conceptos"))
            for (pugi::xml_node concepto : children(c, ns, "Concepto")) r.push_back(concepto);
        return r;
    }
    // The transfers and withholdings of a concept, or of the document (of its root), with
    // whether each is a transfer.
    std::vector<std::pair<pugi::xml_node, bool>> impuestos(pugi::xml_node concepto) const {
        std::vector<std::pair<pugi::xml_node, bool>> r;
        for (pugi::xml_node imp : children(concepto, ns, "Impuestos")) {
            for (pugi::xml_node t : children(imp, ns, "Traslados"))
                for (pugi::xml_node line : children(t, ns, "Traslado")) r.emplace_back(line, true);
            for (pugi::xml_node t : children(imp, ns, "Retenciones"))
                for (pugi::xml_node line : children(t, ns, "Retencion")) r.emplace_back(line, false);
        }
        return r;
    }
};

// Both helpers take a zero-based index and show it from one: index 0 becomes "el concepto 1".
std::string concepto(std::size_t i) { return "el concepto " + std::to_string(i + 1); }
std::string delConcepto(std::size_t i) { return "del concepto " + std::to_string(i + 1); }

// Importe does not have to equal Cantidad × ValorUnitario exactly. It has to lie within the bounds
// limitesImporte derives from the two factors and from the number of decimals Importe is written
// with.
void importesEnLimites(const Documento& d) {
    const auto conceptos = d.conceptos();
    for (std::size_t i = 0; i < conceptos.size(); ++i) {
        const Decimal cantidad = amount(conceptos[i], "Cantidad", concepto(i));
        const Decimal valor = amount(conceptos[i], "ValorUnitario", concepto(i));
        const Decimal importe = amount(conceptos[i], "Importe", concepto(i));
        const Limites l = limitesImporte(cantidad, valor, importe.scale);
        if (!l.contiene(importe))
            throw Broken{"el Importe " + show(importe) + " " + delConcepto(i) +
                         " está fuera de los límites de Cantidad × ValorUnitario [" + show(l.inferior) + ", " +
                         show(l.superior) + "]."};
        // A discount equal to the Importe is accepted, which leaves the line at zero; only a
        // larger one breaks the rule.
        if (conceptos[i].attribute("Descuento") && compare(amount(conceptos[i], "Descuento", concepto(i)), importe) > 0)
            throw Broken{"el Descuento " + delConcepto(i) + " es mayor que su Importe."};
    }
}

// The same idea as importesEnLimites, applied to concept taxes: the amount must lie within the
// bounds for its base and rate. The document's own tax lines are left to checkLines, because they
// are sums and not products.
void impuestosEnLimites(const Documento& d) {
    const auto conceptos = d.conceptos();
    for (std::size_t i = 0; i < conceptos.size(); ++i)
        for (const auto& [line, traslado] : d.impuestos(conceptos[i])) {
            // Without an Importe there is nothing to bound. Whether it may be missing is decided
            // by formaExento, which comes later in kReglas.
            if (d.attr(line, "TipoFactor") == "Exento" || !line.attribute("Importe")) continue;
            const Decimal base = amount(line, "Base", concepto(i));
            const Decimal tasa = amount(line, "TasaOCuota", concepto(i));
            const Decimal importe = amount(line, "Importe", concepto(i));
            const Limites l = limitesImpuesto(base, tasa, importe.scale);
            if (!l.contiene(importe))
                throw Broken{"el impuesto " + std::string(traslado ? "trasladado " : "retenido ") +
                             d.attr(line, "Impuesto") + " " + delConcepto(i) + " (" + show(importe) +
                             " sobre la base " + show(base) + " a " + show(tasa) + ") está fuera de sus límites [" +
                             show(l.inferior) + ", " + show(l.superior) + "]."};
        }
}

// Ties the exempt factor to the absence of both rate and amount, in both directions. Presence is
// what counts: an exempt line with TasaOCuota "0.000000" is refused just like one with a real
// rate.
void formaExento(const Documento& d) {
    const auto conceptos = d.conceptos();
    for (std::size_t i = 0; i < conceptos.size(); ++i)
        for (const auto& [line, traslado] : d.impuestos(conceptos[i])) {
            const bool exento = d.attr(line, "TipoFactor") == "Exento";
            if (exento && !traslado) throw Broken{"una retención " + delConcepto(i) + " es exenta."};
            if (exento && (line.attribute("TasaOCuota") || line.attribute("Importe")))
                throw Broken{"el traslado exento " + delConcepto(i) + " lleva TasaOCuota o Importe."};
            if (!exento && (!line.attribute("TasaOCuota") || !line.attribute("Importe")))
                throw Broken{"un impuesto " + delConcepto(i) + " sin TasaOCuota o sin Importe no es exento."};
        }
    for (const auto& [line, traslado] : d.impuestos(d.root)) {
        // The document's withholdings carry no TipoFactor or TasaOCuota, so the test for
        // non-exempt lines would wrongly refuse them.
        if (!traslado) continue;
        const bool exento = d.attr(line, "TipoFactor") == "Exento";
        // Agrees with check, which leaves exempt transfers out of the sums of a 3.3 document.
        if (exento && !d.v40) throw Broken{"un traslado exento figura en los impuestos del comprobante."};
        if (exento && (line.attribute("TasaOCuota") || line.attribute("Importe")))
            throw Broken{"el traslado exento del comprobante lleva TasaOCuota o Importe."};
        if (!exento && (!line.attribute("TasaOCuota") || !line.attribute("Importe")))
            throw Broken{"un traslado del comprobante sin TasaOCuota o sin Importe no es exento."};
    }
}

// The authority's catalogue of rates (c_TasaOCuota) for a tax, its factor and whether it is
// transferred: fixed values, or a range from `minimo` to `maximo`.
struct Tasas {
    // A tax has either fixed values or a range. An empty `minimo` means there is no range, and an
    // empty `fijas` means there are no fixed values. The views point at string literals, so the
    // tables can stay static.
    std::vector<std::string_view> fijas;
    std::string_view minimo{}, maximo{};
};

// Returns a pointer to a static table, or null when the combination of tax, factor and direction
// is not in the catalogue; tasaOCuota treats null as a breach. A transferred ISR (001) is one such
// combination.
const Tasas* tasasPermitidas(std::string_view impuesto, std::string_view factor, bool traslado) {
    static const Tasas ivaTraslado{{"0.000000", "0.080000", "0.160000"}};
    static const Tasas ivaRetencion{{}, "0.000000", "0.160000"};
    static const Tasas iepsTasa{{"0.265000", "0.300000", "0.530000", "0.500000", "1.600000", "0.304000", "0.250000",
                                 "0.090000", "0.080000", "0.070000", "0.060000", "0.030000", "0.000000"}};
    static const Tasas iepsCuota{{}, "0.000000", "59.144900"};
    static const Tasas isrRetencion{{}, "0.000000", "0.350000"};
    // Transferred IVA accepts just three rates, whereas withheld IVA accepts any rate from 0 to
    // 0.16, so 0.106667 passes as a withholding and fails as a transfer.
    if (impuesto == "002" && factor == "Tasa") return traslado ? &ivaTraslado : &ivaRetencion;
    if (impuesto == "003" && factor == "Tasa") return &iepsTasa;
    if (impuesto == "003" && factor == "Cuota") return &iepsCuota;
    if (impuesto == "001" && factor == "Tasa" && !traslado) return &isrRetencion;
    return nullptr;
}

bool tasaPermitida(const Tasas& tasas, const Decimal& tasa) {
    // Rates are compared as numbers, not as text. The parse result is dereferenced unchecked, so
    // an entry added to the tables must be a well-formed amount.
    for (std::string_view fija : tasas.fijas)
        if (compare(*parseAmount(fija), tasa) == 0) return true;
    // Both ends of the range are included: a withheld ISR of 0.350000 passes and 0.350001 does
    // not.
    return !tasas.minimo.empty() && compare(tasa, *parseAmount(tasas.minimo)) >= 0 &&
           compare(tasa, *parseAmount(tasas.maximo)) <= 0;
}

// Applies one check to the tax lines of the concepts and of the document; `donde` just places the
// line in the message.
void tasaOCuota(const Documento& d) {
    auto revisa = [&](pugi::xml_node line, bool traslado, const std::string& donde) {
        const std::string factor = d.attr(line, "TipoFactor");
        if (factor == "Exento" || !line.attribute("TasaOCuota")) return;  // the exempt-tax rule covers what is missing
        const Tasas* tasas = tasasPermitidas(d.attr(line, "Impuesto"), factor, traslado);
        // The null test must come first, since the table is dereferenced in the second half of the
        // condition.
        if (!tasas || !tasaPermitida(*tasas, amount(line, "TasaOCuota", donde)))
            throw Broken{"el impuesto " + std::string(traslado ? "trasladado " : "retenido ") +
                         d.attr(line, "Impuesto") + " " + factor + " " + d.attr(line, "TasaOCuota") + " " + donde +
                         " no está en el catálogo c_TasaOCuota."};
    };
    const auto conceptos = d.conceptos();
    for (std::size_t i = 0; i < conceptos.size(); ++i)
        for (const auto& [line, traslado] : d.impuestos(conceptos[i])) revisa(line, traslado, delConcepto(i));
    // The document's withholdings pass through here as well, but state no rate and so return
    // early.
    for (const auto& [line, traslado] : d.impuestos(d.root)) revisa(line, traslado, "del comprobante");
}

// Limits the decimals of the document-level amounts; concept amounts are not covered and may be
// finer. The decimals are counted as written, so 10.505 is refused in USD and 10.5 is refused in
// JPY.
void decimalesDeLaMoneda(const Documento& d) {
    const std::string moneda = d.attr(d.root, "Moneda");
    const int decimales = decimalesMoneda(moneda);
    auto revisa = [&](pugi::xml_node n, const char* a, const std::string& donde) {
        // Optional attributes are skipped when absent, such as Base on a document transfer, which
        // 3.3 does not have.
        if (!n.attribute(a)) return;
        const Decimal v = amount(n, a, donde);
        if (v.scale > decimales)
            throw Broken{"el atributo " + std::string(a) + " " + donde + " (" + show(v) +
                         ") tiene más decimales de los " + std::to_string(decimales) + " de la moneda " + moneda + "."};
    };
    for (const char* a : {"SubTotal", "Descuento", "Total"}) revisa(d.root, a, "del comprobante");
    for (pugi::xml_node imp : children(d.root, d.ns, "Impuestos")) {
        for (const char* a : {"TotalImpuestosTrasladados", "TotalImpuestosRetenidos"})
            revisa(imp, a, "del comprobante");
        for (pugi::xml_node t : children(imp, d.ns, "Traslados"))
            for (pugi::xml_node line : children(t, d.ns, "Traslado")) {
                revisa(line, "Importe", "de un traslado del comprobante");
                revisa(line, "Base", "de un traslado del comprobante");
            }
        for (pugi::xml_node t : children(imp, d.ns, "Retenciones"))
            for (pugi::xml_node line : children(t, d.ns, "Retencion"))
                revisa(line, "Importe", "de una retención del comprobante");
    }
}

// Three cases: XXX must not state an exchange rate, MXN may omit it or state 1, and any other
// currency must state one.
void tipoDeCambio(const Documento& d) {
    const std::string moneda = d.attr(d.root, "Moneda");
    const pugi::xml_attribute tc = d.root.attribute("TipoCambio");
    // A missing Moneda reads as empty and falls in with the foreign currencies, so it also needs a
    // TipoCambio to pass.
    if (moneda != "MXN" && moneda != "XXX" && !tc) throw Broken{"falta el TipoCambio de la moneda " + moneda + "."};
    if (moneda == "XXX" && tc) throw Broken{"la moneda XXX no lleva TipoCambio."};
    if (moneda == "MXN" && tc && compare(amount(d.root, "TipoCambio", "el comprobante"), Decimal{1, 0}) != 0)
        throw Broken{"el TipoCambio de la moneda MXN no es 1."};
}

void valorUnitarioPositivo(const Documento& d) {
    // Income, credit notes and payroll state what is charged: no line of theirs is free.
    static const std::pair<std::string_view, std::string_view> kTipos[] = {
        {"I", "ingreso"}, {"E", "egreso"}, {"N", "nómina"}};
    const std::string tipo = d.attr(d.root, "TipoDeComprobante");
    const auto found =
        std::find_if(std::begin(kTipos), std::end(kTipos), [&](const auto& t) { return t.first == tipo; });
    // Other types, such as a payment (P), may have lines at zero.
    if (found == std::end(kTipos)) return;
    const auto conceptos = d.conceptos();
    // A missing ValorUnitario reads as zero and is therefore refused too.
    for (std::size_t i = 0; i < conceptos.size(); ++i)
        if (compare(amount(conceptos[i], "ValorUnitario", concepto(i)), {}) <= 0)
            throw Broken{"el ValorUnitario " + delConcepto(i) + " de un comprobante de " + std::string(found->second) +
                         " no es mayor que cero."};
}

// In both versions an income document states how and by what means it is paid.
void metodoYForma(const Documento& d) {
    if (d.attr(d.root, "TipoDeComprobante") == "I") {
        if (d.attr(d.root, "MetodoPago").empty())
            throw Broken{"un comprobante de ingreso lleva MetodoPago (PUE o PPD)."};
        if (d.attr(d.root, "FormaPago").empty()) throw Broken{"un comprobante de ingreso lleva FormaPago."};
    }
    // This part holds for any document type. It works in one direction: PPD requires 99, but 99
    // does not require PPD.
    if (d.attr(d.root, "MetodoPago") == "PPD" && d.attr(d.root, "FormaPago") != "99")
        throw Broken{"con MetodoPago PPD la FormaPago debe ser 99, no \"" + d.attr(d.root, "FormaPago") + "\"."};
}

// A receiver with a generic RFC must carry fixed values: regime 616, use S01 (CP01 in a payment
// document) and the place of issue as its fiscal address.
void receptorGenerico(const Documento& d) {
    // The receiver's regime and fiscal address are 4.0 attributes, so on a 3.3 document they would
    // read as empty and fail.
    if (!d.v40) return;
    pugi::xml_node r = firstChild(d.root, d.ns, "Receptor");
    const std::string rfc = d.attr(r, "Rfc");
    if (!esRfcGenerico(rfc)) return;
    if (d.attr(r, "RegimenFiscalReceptor") != kRegimenSinObligaciones)
        throw Broken{"el RFC genérico " + rfc + " lleva el régimen 616, no " + d.attr(r, "RegimenFiscalReceptor") +
                     "."};
    // A payment's use is CP01, whoever receives it.
    const std::string uso = d.attr(r, "UsoCFDI");
    // CP01 is let through only when TipoDeComprobante is P; on any other type it is reported as
    // not being S01.
    if (uso != kUsoSinEfectos && !(uso == "CP01" && d.attr(d.root, "TipoDeComprobante") == "P"))
        throw Broken{"el RFC genérico " + rfc + " lleva el UsoCFDI S01, no " + uso + "."};
    // Postal codes are compared as text, so leading zeros count.
    if (d.attr(r, "DomicilioFiscalReceptor") != d.attr(d.root, "LugarExpedicion"))
        throw Broken{"el domicilio fiscal del RFC genérico " + rfc + " debe ser el LugarExpedicion " +
                     d.attr(d.root, "LugarExpedicion") + ", no " + d.attr(r, "DomicilioFiscalReceptor") + "."};
}

// The global information node and the general-public receiver must go together: either one without
// the other breaks the rule.
void informacionGlobal(const Documento& d) {
    if (!d.v40) return;
    pugi::xml_node r = firstChild(d.root, d.ns, "Receptor");
    // Both the RFC and the name must match exactly. The same RFC with another name is an ordinary
    // receiver and must not carry InformacionGlobal.
    const bool publico = d.attr(r, "Rfc") == kRfcPublicoGeneral && d.attr(r, "Nombre") == kNombrePublicoGeneral;
    const bool global = !firstChild(d.root, d.ns, "InformacionGlobal").empty();
    if (publico && !global) throw Broken{"un comprobante al público en general lleva InformacionGlobal."};
    if (global && !publico)
        throw Broken{
            "solo un comprobante al RFC XAXX010101000 con el nombre PUBLICO EN GENERAL lleva InformacionGlobal."};
}

// The pairs of use and regime come from usoPermitido; a missing attribute is passed to it as an
// empty string.
void usoPorRegimen(const Documento& d) {
    if (!d.v40) return;
    pugi::xml_node r = firstChild(d.root, d.ns, "Receptor");
    if (!usoPermitido(d.attr(r, "UsoCFDI"), d.attr(r, "RegimenFiscalReceptor")))
        throw Broken{"el UsoCFDI " + d.attr(r, "UsoCFDI") + " no corresponde al régimen " +
                     d.attr(r, "RegimenFiscalReceptor") + " del receptor."};
}

void objetoDelImpuesto(const Documento& d) {
    if (!d.v40) return;
    const auto conceptos = d.conceptos();
    for (std::size_t i = 0; i < conceptos.size(); ++i) {
        const std::string objeto = d.attr(conceptos[i], "ObjetoImp");
        // What counts is whether the Impuestos element is there, not what it contains.
        const bool conImpuestos = !children(conceptos[i], d.ns, "Impuestos").empty();
        if (objeto == "02" && !conImpuestos)
            throw Broken{concepto(i) + " es objeto de impuesto (02) y no lleva impuestos."};
        // Every code other than 02 is treated alike, an empty one included: it must come without
        // taxes.
        if (objeto != "02" && conImpuestos)
            throw Broken{concepto(i) + " lleva impuestos con ObjetoImp " + objeto + "; solo 02 los lleva."};
    }
}

// The catalogue's payment forms. 99 belongs to the list, and pagos, which must not accept it,
// excludes it separately.
bool formaPagoConocida(std::string_view forma) {
    static const std::string_view kFormas[] = {"01", "02", "03", "04", "05", "06", "08", "12", "13", "14", "15",
                                               "17", "23", "24", "25", "26", "27", "28", "29", "30", "31", "99"};
    return std::find(std::begin(kFormas), std::end(kFormas), forma) != std::end(kFormas);
}

// The payment complements (Pagos 1.0 and 2.0): the document that carries them, and each
// payment's form, currency, amount, rates and balances.
void pagos(const Documento& d) {
    // Becomes true at the first Pago of either version and decides whether the document-level
    // rules at the end apply.
    bool conPagos = false;
    for (std::string_view pns :
         {std::string_view("http://www.sat.gob.mx/Pagos"), std::string_view("http://www.sat.gob.mx/Pagos20")}) {
        // The version is read off the end of the namespace, so the two URIs in the list must keep
        // differing there.
        const bool v20 = pns.ends_with("20");
        // Units of MonedaDR per one unit of MonedaP: TipoCambioDR in 1.0, EquivalenciaDR in 2.0.
        const char* tasaDR = v20 ? "EquivalenciaDR" : "TipoCambioDR";
        // Payments sit inside the complement and not directly under the root, hence the search
        // through all descendants.
        for (pugi::xml_node p : descendants(d.root, pns, "Pago")) {
            conPagos = true;
            const std::string monedaP = d.attr(p, "MonedaP");
            const std::string forma = d.attr(p, "FormaDePagoP");
            if (forma == "99" || !formaPagoConocida(forma))
                throw Broken{"la FormaDePagoP \"" + forma +
                             "\" de un pago no es una forma de pago del catálogo (ni 99)."};
            if (monedaP == "XXX") throw Broken{"un pago no se hace en la moneda XXX."};
            const Decimal monto = amount(p, "Monto", "un pago");
            if (compare(monto, {}) <= 0) throw Broken{"el Monto de un pago no es mayor que cero."};
            // The payment's own currency sets the limit here; the root's Moneda plays no part.
            if (monto.scale > decimalesMoneda(monedaP))
                throw Broken{"el Monto " + show(monto) + " de un pago tiene más decimales que la moneda " + monedaP +
                             "."};
            if (monedaP != "MXN" && !p.attribute("TipoCambioP"))
                throw Broken{"falta el TipoCambioP del pago en " + monedaP + "."};
            if (monedaP == "MXN" && p.attribute("TipoCambioP") &&
                compare(amount(p, "TipoCambioP", "un pago"), Decimal{1, 0}) != 0)
                throw Broken{"el TipoCambioP de un pago en MXN no es 1."};
            // Starts at zero for each payment, so one payment's surplus cannot cover another's
            // excess.
            Decimal pagado;  // in units of MonedaP, at 18 decimals at most
            for (pugi::xml_node dr : children(p, pns, "DoctoRelacionado")) {
                const std::string monedaDR = d.attr(dr, "MonedaDR");
                const std::string uuid = d.attr(dr, "IdDocumento");
                // Reads as zero when ImpPagado is absent, which then adds nothing to the payment;
                // the test for a positive amount further down applies when it is present.
                const Decimal imp = amount(dr, "ImpPagado", "el documento " + uuid);
                const bool otraMoneda = monedaDR != monedaP;
                const bool conTasa = !dr.attribute(tasaDR).empty();
                if (otraMoneda && !conTasa)
                    throw Broken{"falta el " + std::string(tasaDR) + " del documento " + uuid + " en " + monedaDR +
                                 " pagado en " + monedaP + "."};
                // Zero when the rate is absent. The division below runs only with a rate present,
                // and the next test has by then refused zero and negative ones, so it cannot
                // divide by zero.
                const Decimal tc = amount(dr, tasaDR, uuid);
                if (conTasa && compare(tc, {}) <= 0)
                    throw Broken{"el " + std::string(tasaDR) + " del documento " + uuid + " no es mayor que cero."};
                // In 2.0 a document in the payment's own currency states 1; in 1.0 it states none.
                if (!otraMoneda && (v20 ? !conTasa || compare(tc, Decimal{1, 0}) != 0 : conTasa))
                    throw Broken{v20 ? "el EquivalenciaDR del documento " + uuid + " en la moneda del pago no es 1."
                                     : "el documento " + uuid + " en la moneda del pago lleva TipoCambioDR."};
                // The balances are in the related document's currency, so MonedaDR sets their
                // decimals and not MonedaP.
                for (const char* a : {"ImpSaldoAnt", "ImpPagado", "ImpSaldoInsoluto"})
                    if (dr.attribute(a) && amount(dr, a, uuid).scale > decimalesMoneda(monedaDR))
                        throw Broken{"el " + std::string(a) + " del documento " + uuid +
                                     " tiene más decimales que la moneda " + monedaDR + "."};
                if (dr.attribute("ImpPagado") && compare(imp, {}) <= 0)
                    throw Broken{"el ImpPagado del documento " + uuid + " no es mayor que cero."};
                if (dr.attribute("ImpSaldoAnt") && compare(amount(dr, "ImpSaldoAnt", uuid), {}) <= 0)
                    throw Broken{"el ImpSaldoAnt del documento " + uuid + " no es mayor que cero."};
                // Zero is allowed here, unlike for the other two amounts: it means the document is
                // fully paid.
                if (dr.attribute("ImpSaldoInsoluto") && compare(amount(dr, "ImpSaldoInsoluto", uuid), {}) < 0)
                    throw Broken{"el ImpSaldoInsoluto del documento " + uuid + " es negativo."};
                // The comparison is exact, with no rounding: 1000.00 - 400.00 must leave 600.00.
                // It is skipped unless both balances are stated.
                if (dr.attribute("ImpSaldoAnt") && dr.attribute("ImpSaldoInsoluto") &&
                    compare(subtract(amount(dr, "ImpSaldoAnt", uuid), imp), amount(dr, "ImpSaldoInsoluto", uuid)) != 0)
                    throw Broken{"ImpSaldoAnt - ImpPagado no es ImpSaldoInsoluto en el documento " + uuid + "."};
                // The amount in MonedaP is ImpPagado / the rate, taken at the payment's decimals.
                pagado = add(pagado, conTasa ? divide(imp, tc, monto.scale) : imp);
            }
            // Paying less than the Monto is allowed, exceeding it is not. For a payment of USD
            // 100.00 against a document in MXN at a rate of 20, an ImpPagado of 2000.00 converts
            // to 100.00 and passes, while 2000.20 converts to 100.01 and fails.
            if (compare(pagado, monto) > 0)
                throw Broken{"lo pagado de los documentos relacionados (" + show(pagado) + ") excede el Monto " +
                             show(monto) + "."};
        }
    }
    // The rules that follow depend on payments being found, not on TipoDeComprobante. They compare
    // SubTotal and Total as text, so "0.00" is refused.
    if (!conPagos) return;
    // The document that carries payments states no amount or currency of its own.
    if (d.attr(d.root, "Moneda") != "XXX" || d.attr(d.root, "SubTotal") != "0" || d.attr(d.root, "Total") != "0")
        throw Broken{"un comprobante de pago lleva Moneda XXX, SubTotal 0 y Total 0."};
    // Presence alone breaks the rule, even with an empty or zero value.
    for (const char* a : {"FormaPago", "MetodoPago", "CondicionesDePago", "Descuento", "TipoCambio"})
        if (d.root.attribute(a)) throw Broken{"un comprobante de pago no lleva " + std::string(a) + "."};
}

struct Regla {
    // Printed before the breach's text, as in "tipo de cambio: falta el TipoCambio de la moneda
    // USD."
    std::string_view nombre;
    // Returns normally when the rule holds or does not apply, and throws Broken otherwise. It must
    // not keep state, since the rules run independently of one another.
    void (*revisa)(const Documento&);
};

// The rules in the order they are checked; a new one is a function above and a row here.
constexpr Regla kReglas[] = {
    {"límites del importe de los conceptos", importesEnLimites},
    {"límites de los impuestos", impuestosEnLimites},
    {"impuestos exentos", formaExento},
    {"tasa o cuota", tasaOCuota},
    {"decimales de la moneda", decimalesDeLaMoneda},
    {"tipo de cambio", tipoDeCambio},
    {"valor unitario", valorUnitarioPositivo},
    {"método y forma de pago", metodoYForma},
    {"RFC genérico", receptorGenerico},
    {"información global", informacionGlobal},
    {"uso del CFDI por régimen", usoPorRegimen},
    {"objeto del impuesto", objetoDelImpuesto},
    {"pagos", pagos},
};

}  // namespace

// Accepts a document handle or its root element. Only Broken becomes a returned text; any other
// exception goes on to the caller.
std::string checkAmounts(pugi::xml_node document) {
    try {
        check(rootElement(document));
    } catch (const Broken& b) {
        return b.rule;
    }
    return {};
}

// Runs the rules in table order and stops at the first one broken, so a document with several
// faults shows them one at a time as they are corrected.
std::string checkRules(pugi::xml_node document) {
    const pugi::xml_node root = rootElement(document);
    const Documento d{root, namespaceOf(root), namespaceOf(root) == ns::kCfdi4};
    for (const Regla& regla : kReglas) {
        // The try sits inside the loop so that the handler still knows which rule was running and
        // can name it.
        try {
            regla.revisa(d);
        } catch (const Broken& b) {
            return std::string(regla.nombre) + ": " + b.rule;
        }
    }
    return {};
}

// Parses the text just to pick the schema for its version; the validation itself runs on the
// original text. A breach of the schema is returned as text, whereas malformed XML, an unsupported
// version or an unreadable schema throws CfdiError.
std::string checkSchema(const std::string& schemaFolder, std::string_view xml) {
    pugi::xml_document doc;
    parseDocument(xml, doc);
    std::string bundle;
    switch (versionOf(rootElement(doc))) {
        case CfdVersion::Cfdi33: bundle = "cfdi33-with-complements.xsd"; break;
        case CfdVersion::Cfdi40: bundle = "cfdi40-with-complements.xsd"; break;
        // CFD 2.2 and CFDI 3.2 are recognised by versionOf but end here, so checkBeforeSealing
        // refuses them as well.
        default: throw CfdiError("No hay esquema para revisar esta versión del comprobante.");
    }
    try {
        return xml::validateWithSchema(schemaFolder + "/" + bundle, xml);
    } catch (const xml::Error& e) {
        throw CfdiError("No se puede leer el esquema del SAT (" + schemaFolder + "/" + bundle + "): " + e.what());
    }
}

// Returns quietly when all three checks pass and throws CfdiError at the first that fails. The
// schema comes first because the later checks read absent attributes as zero or empty and skip
// elements they do not find, so they count on the structure having been verified.
void checkBeforeSealing(const std::string& schemaFolder, std::string_view xml) {
    pugi::xml_document doc;
    parseDocument(xml, doc);
    if (std::string problem = checkSchema(schemaFolder, xml); !problem.empty())
        throw CfdiError("El CFDI no cumple el esquema del SAT: " + problem);
    // This check and the next share the tree parsed above, while checkSchema takes the text and
    // parses its own.
    if (std::string problem = checkAmounts(doc); !problem.empty())
        throw CfdiError("Los importes del CFDI no cuadran: " + problem);
    if (std::string problem = checkRules(doc); !problem.empty())
        throw CfdiError("El CFDI no cumple la regla del SAT de " + problem);
}

}  // namespace cfdi
