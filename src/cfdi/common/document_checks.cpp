#include "cfdi/common/document_checks.h"

#include <map>
#include <optional>
#include <tuple>

#include "cfdi/common/amounts.h"
#include "cfdi/common/document.h"
#include "cfdi/common/errors.h"
#include "cfdi/common/xml_names.h"
#include "platform/text/format.h"
#include "platform/xml/schema.h"
#include "platform/xml/xml.h"

namespace cfdi {
namespace {

using text::Decimal;

// A rule broken: the text that goes into the failure message.
struct Broken {
    std::string rule;
};

std::string show(const Decimal& d) { return d.toString(); }

Decimal amount(pugi::xml_node node, const char* attribute, std::string_view where) {
    pugi::xml_attribute a = node.attribute(attribute);
    if (!a) return {};
    auto value = parseAmount(a.value());
    if (!value) throw Broken{"el atributo " + std::string(attribute) + " de " + std::string(where) + " no es un importe (" + a.value() + ")."};
    return *value;
}

// The value rounded to the decimals `like` is written with.
Decimal atScaleOf(const Decimal& value, const Decimal& like) {
    return value.scale > like.scale ? value.rounded(like.scale) : value;
}

bool same(const Decimal& written, const Decimal& sum) { return compare(written, atScaleOf(sum, written)) == 0; }

using TaxKey = std::tuple<std::string, std::string, std::string>;  // Impuesto, TipoFactor, TasaOCuota

struct TaxSums {
    std::map<TaxKey, Decimal> transfers;
    std::map<TaxKey, Decimal> transferBases;
    std::map<TaxKey, Decimal> withholdings;
};

std::string describe(const TaxKey& key) {
    std::string s = std::get<0>(key);
    if (!std::get<1>(key).empty()) s += " " + std::get<1>(key);
    if (!std::get<2>(key).empty()) s += " " + std::get<2>(key);
    return s;
}

// A document's withholdings carry only Impuesto (3.3 and 4.0); those of the concepts are summed so.
TaxKey keyOf(pugi::xml_node line, bool byImpuestoOnly) {
    if (byImpuestoOnly) return {line.attribute("Impuesto").value(), "", ""};
    return {line.attribute("Impuesto").value(), line.attribute("TipoFactor").value(),
            line.attribute("TasaOCuota").value()};
}

void checkLines(const std::map<TaxKey, Decimal>& concepts, const std::map<TaxKey, Decimal>* bases,
                const std::vector<pugi::xml_node>& lines, bool byImpuestoOnly, const std::string& kind,
                Decimal& documentSum) {
    std::map<TaxKey, bool> seen;
    for (pugi::xml_node line : lines) {
        TaxKey key = keyOf(line, byImpuestoOnly);
        if (seen[key]) throw Broken{"el impuesto " + kind + " " + describe(key) + " aparece más de una vez en el comprobante."};
        seen[key] = true;
        // A 4.0 document's transfer also states its base, the sum of its concepts' bases.
        if (bases && line.attribute("Base")) {
            Decimal base = amount(line, "Base", "un impuesto " + kind + " del comprobante");
            auto b = bases->find(key);
            Decimal sum = b == bases->end() ? Decimal{} : b->second;
            if (!same(base, sum))
                throw Broken{"la base del impuesto " + kind + " " + describe(key) + " del comprobante (" + show(base) +
                             ") no es la suma de las bases de los conceptos (" + show(atScaleOf(sum, base)) + ")."};
        }
        Decimal written = amount(line, "Importe", "un impuesto " + kind + " del comprobante");
        documentSum = add(documentSum, written);
        auto it = concepts.find(key);
        Decimal sum = it == concepts.end() ? Decimal{} : it->second;
        if (!same(written, sum))
            throw Broken{"el impuesto " + kind + " " + describe(key) + " del comprobante (" + show(written) +
                         ") no es la suma de los conceptos (" + show(atScaleOf(sum, written)) + ")."};
    }
    for (const auto& [key, sum] : concepts)
        if (!seen[key])
            throw Broken{"el impuesto " + kind + " " + describe(key) + " de los conceptos (" + show(sum) +
                         ") no está en el comprobante."};
}

void checkTotal(pugi::xml_node impuestos, const char* attribute, const Decimal& sum, bool linesPresent,
                Decimal& total) {
    pugi::xml_attribute a = impuestos.attribute(attribute);
    if (!a) {
        if (linesPresent && compare(sum, {}) != 0)
            throw Broken{"falta " + std::string(attribute) + " (" + show(sum) + ")."};
        total = {};
        return;
    }
    total = amount(impuestos, attribute, "los impuestos del comprobante");
    if (!same(total, sum))
        throw Broken{std::string(attribute) + " " + show(total) + " no es la suma de los impuestos del comprobante (" +
                     show(atScaleOf(sum, total)) + ")."};
}

void check(pugi::xml_node root) {
    const std::string_view ns = namespaceOf(root);

    Decimal subTotal = amount(root, "SubTotal", "el comprobante");
    Decimal descuento = amount(root, "Descuento", "el comprobante");
    Decimal totalWritten = amount(root, "Total", "el comprobante");

    Decimal importes, descuentos;
    TaxSums sums;
    int n = 0;
    for (pugi::xml_node conceptos : children(root, ns, "Conceptos")) {
        for (pugi::xml_node concepto : children(conceptos, ns, "Concepto")) {
            std::string where = "el concepto " + std::to_string(++n);
            importes = add(importes, amount(concepto, "Importe", where));
            descuentos = add(descuentos, amount(concepto, "Descuento", where));
            for (pugi::xml_node imp : children(concepto, ns, "Impuestos")) {
                for (pugi::xml_node t : children(imp, ns, "Traslados"))
                    for (pugi::xml_node line : children(t, ns, "Traslado")) {
                        Decimal& s = sums.transfers[keyOf(line, false)];
                        s = add(s, amount(line, "Importe", where));
                        Decimal& b = sums.transferBases[keyOf(line, false)];
                        b = add(b, amount(line, "Base", where));
                    }
                for (pugi::xml_node r : children(imp, ns, "Retenciones"))
                    for (pugi::xml_node line : children(r, ns, "Retencion")) {
                        Decimal& s = sums.withholdings[keyOf(line, true)];
                        s = add(s, amount(line, "Importe", where));
                    }
            }
        }
    }
    if (!same(subTotal, importes))
        throw Broken{"el SubTotal " + show(subTotal) + " no es la suma de los importes de los conceptos (" +
                     show(atScaleOf(importes, subTotal)) + ")."};
    if (!same(descuento, descuentos))
        throw Broken{"el Descuento " + show(descuento) + " no es la suma de los descuentos de los conceptos (" +
                     show(atScaleOf(descuentos, descuento)) + ")."};

    pugi::xml_node impuestos = firstChild(root, ns, "Impuestos");
    std::vector<pugi::xml_node> traslados, retenciones;
    for (pugi::xml_node t : children(impuestos, ns, "Traslados"))
        for (pugi::xml_node line : children(t, ns, "Traslado")) traslados.push_back(line);
    for (pugi::xml_node r : children(impuestos, ns, "Retenciones"))
        for (pugi::xml_node line : children(r, ns, "Retencion")) retenciones.push_back(line);
    Decimal trasladadosSum, retenidosSum;
    checkLines(sums.transfers, &sums.transferBases, traslados, false, "trasladado", trasladadosSum);
    checkLines(sums.withholdings, nullptr, retenciones, true, "retenido", retenidosSum);
    Decimal trasladados, retenidos;
    checkTotal(impuestos, "TotalImpuestosTrasladados", trasladadosSum, !traslados.empty(), trasladados);
    checkTotal(impuestos, "TotalImpuestosRetenidos", retenidosSum, !retenciones.empty(), retenidos);

    Decimal expected = subtract(add(subtract(subTotal, descuento), trasladados), retenidos);
    if (!same(totalWritten, expected))
        throw Broken{"el Total " + show(totalWritten) +
                     " no es SubTotal - Descuento + impuestos trasladados - impuestos retenidos (" +
                     show(atScaleOf(expected, totalWritten)) + ")."};

    std::string moneda = root.attribute("Moneda").value();
    if (moneda != "MXN" && moneda != "XXX" && !root.attribute("TipoCambio"))
        throw Broken{"falta el TipoCambio de la moneda " + moneda + "."};
}

}  // namespace

std::string checkAmounts(pugi::xml_node document) {
    try {
        check(rootElement(document));
    } catch (const Broken& b) {
        return b.rule;
    }
    return {};
}

std::string checkSchema(const std::string& schemaFolder, std::string_view xml) {
    pugi::xml_document doc;
    parseDocument(xml, doc);
    std::string bundle;
    switch (versionOf(rootElement(doc))) {
        case CfdVersion::Cfdi33: bundle = "cfdi33-with-complements.xsd"; break;
        case CfdVersion::Cfdi40: bundle = "cfdi40-with-complements.xsd"; break;
        default: throw CfdiError("No hay esquema para revisar esta versión del comprobante.");
    }
    try {
        return xml::validateWithSchema(schemaFolder + "/" + bundle, xml);
    } catch (const xml::Error& e) {
        throw CfdiError("No se puede leer el esquema del SAT (" + schemaFolder + "/" + bundle + "): " + e.what());
    }
}

void checkBeforeSealing(const std::string& schemaFolder, std::string_view xml) {
    pugi::xml_document doc;
    parseDocument(xml, doc);
    std::string problem = checkAmounts(doc);
    if (problem.empty()) problem = checkSchema(schemaFolder, xml);
    if (!problem.empty()) throw CfdiError("Los importes del CFDI no cuadran: " + problem);
}

}  // namespace cfdi
